/* Database layer of the priority-sorted tables: the table record, its
 * regions and holes, and the operations that place, move and resize them.
 *
 * The table's slots 0..N-1 are covered, without gaps and in index order, by
 * the element list: regions (all slots of one priority, used or empty) and
 * holes (free slots of no priority). Each element owns one slot object per
 * index, in its empty map or (regions only) its used map, keyed by index.
 * Slot objects not yet given to an element wait in the entry pool.
 *
 * Every error is logged under "PSORT" whatever the level. Callers serialise
 * every call on a table (the public interface in psort.h does). */
#ifndef PSORT_DB_H
#define PSORT_DB_H

#include <stdint.h>

#include <complib/cl_list.h>
#include <complib/cl_qmap.h>
#include <complib/cl_qpool.h>

#include "sdk_export.h"
#include "psort.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Element types. */
#define PSORT_DB_TYPE_HOLE 0u
#define PSORT_DB_TYPE_REGION 1u

struct psort_table {
    cl_qpool_t region_pool;   /* psort_region_t objects */
    uint32_t entry_obj_count; /* slot objects of the table (= table_size) */
    cl_list_t entry_pool;     /* slot objects not in any element */
    cl_qmap_t prio_map;       /* priority -> region's prio_map_item */
    cl_list_t element_list;   /* regions and holes by first index */
    uint32_t delta;           /* default growth step of a region */
    int32_t max_priority;
    int32_t min_priority;
    uint32_t element_count; /* regions + holes */
    uint32_t region_count;
    uint32_t hole_count;
    uint32_t background_non_complete;
    uint32_t almost_full_threshold;  /* in slots */
    uint32_t almost_empty_threshold; /* in slots */
    uint32_t almost_full_percent;
    uint32_t almost_empty_percent;
    uint32_t sum_of_holes;
    uint32_t total_free_entries; /* slots without a user entry */
    uint32_t table_size;
    uint64_t cookie;
    psort_notification_cb_t notification_cb;
    uint32_t num_of_shifts;
    uint32_t worker_state; /* psort_background_state_t */
    uint32_t refcount;
    uint32_t destroy; /* deletion asked while referenced */
};

struct psort_region {
    cl_pool_item_t pool_item;
    int32_t priority; /* 0 for a hole */
    uint32_t size;    /* end - start + 1 */
    uint32_t start;
    uint32_t end;                 /* start - 1 while the size is 0 */
    cl_qmap_t empty_map;          /* index -> psort_db_entry_t without entry */
    cl_qmap_t used_map;           /* index -> psort_db_entry_t with entry */
    uint32_t type;                /* PSORT_DB_TYPE_* */
    cl_map_item_t prio_map_item;  /* regions only */
    cl_list_iterator_t list_item; /* position in the element list */
};

/* One slot object per table index. */
typedef struct psort_db_entry {
    cl_map_item_t map_item;
    uint64_t key; /* kept when the entry is removed */
    int32_t priority;
    uint32_t index;
} psort_db_entry_t;

/* Creation, release and references. */
SDK_EXPORT utils_status_t psort_db_init(psort_table_t **table_p, const psort_init_params_t *params);
SDK_EXPORT utils_status_t psort_db_deinit(void);
/* Frees now at reference count 0, else marks for destruction. */
SDK_EXPORT utils_status_t psort_db_clear_table(psort_table_t *table);
SDK_EXPORT utils_status_t psort_db_take_ref(psort_table_t *table);
/* Frees a marked table when the count reaches 0 and allow_free is set. */
SDK_EXPORT utils_status_t psort_db_release_ref(psort_table_t *table, uint32_t allow_free);
SDK_EXPORT uint32_t psort_db_is_deleted(psort_table_t *table);

/* Lookups and getters. get_region answers 1 and the region, or 0 and null
 * (a found flag, not a status; callers test the low byte against 1), or
 * UTILS_STATUS_PARAM_NULL for a null table. */
SDK_EXPORT utils_status_t psort_db_get_region(psort_table_t *table, int32_t priority, psort_region_t **region_p);
SDK_EXPORT utils_status_t psort_db_validate_priority(psort_table_t *table, int32_t priority);
SDK_EXPORT utils_status_t psort_db_validate_index_exist(psort_region_t *region, const psort_entry_t *entry);
/* These four yield the value itself; a null table yields
 * UTILS_STATUS_PARAM_NULL. */
SDK_EXPORT uint32_t psort_db_get_table_actual_free_space(psort_table_t *table);
SDK_EXPORT uint32_t psort_db_get_table_size(psort_table_t *table);
SDK_EXPORT uint32_t psort_db_get_table_almost_full_threshold_num(psort_table_t *table);
SDK_EXPORT uint32_t psort_db_get_table_almost_empty_threshold_num(psort_table_t *table);
SDK_EXPORT uint32_t psort_db_get_region_free_space(psort_region_t *region);
SDK_EXPORT uint32_t psort_db_get_region_used_space(psort_region_t *region);
/* Empty slots of the neighbouring hole above (0) or below (nonzero). */
SDK_EXPORT uint32_t psort_db_get_hole_free_space(psort_table_t *table, psort_region_t *region, uint32_t direction);
SDK_EXPORT utils_status_t psort_db_get_table_total_regions_size(psort_table_t *table, uint32_t *size_p);
SDK_EXPORT utils_status_t psort_db_is_single_priority(psort_table_t *table, uint32_t *is_single_p);
SDK_EXPORT utils_status_t psort_db_notify_almost_full_event(psort_table_t *table, void *data);
SDK_EXPORT utils_status_t psort_db_notify_almost_empty_event(psort_table_t *table, void *data);
SDK_EXPORT utils_status_t psort_db_get_table(psort_table_t *table, psort_table_record_t *records, uint32_t *count_p);

/* Regions and holes. */
SDK_EXPORT utils_status_t psort_db_allocate_region(psort_table_t *table, uint32_t type, int32_t priority,
                                                   uint32_t start, uint32_t size);
/* Grows the element into its neighbouring hole above (0) or below. */
SDK_EXPORT utils_status_t psort_db_expand_region(psort_table_t *table, psort_region_t *region, uint32_t direction,
                                                 uint32_t count);
SDK_EXPORT utils_status_t psort_db_insert_entry_to_region(psort_table_t *table, psort_region_t *region,
                                                          psort_entry_t *entry);
SDK_EXPORT utils_status_t psort_db_remove_entry_from_region(psort_table_t *table, psort_region_t *region,
                                                            const psort_entry_t *entry);

/* Moves. Direction 0 is toward index 0 (the element before in the list). */
SDK_EXPORT utils_status_t psort_db_shift_region(psort_table_t *table, psort_region_t *region, uint32_t count,
                                                uint32_t direction, int32_t *moved_p);
/* Hands up to count empty slots at the top (edge nonzero) or bottom edge to
 * the hole beside it. */
SDK_EXPORT utils_status_t psort_db_resize_region(psort_table_t *table, psort_region_t *region, uint32_t count,
                                                 uint32_t edge, uint32_t step_mode, int32_t *moved_p);
SDK_EXPORT utils_status_t psort_db_defrag_region_empty_space_list(psort_table_t *table, uint32_t direction,
                                                                  psort_region_t *region, uint32_t zone_start,
                                                                  uint32_t walk_start, uint32_t step_mode,
                                                                  int32_t *moved_p);
SDK_EXPORT utils_status_t psort_db_defrag_single_priority(psort_table_t *table, uint32_t step_mode, int32_t *moved_p);
SDK_EXPORT utils_status_t psort_db_prio_change(psort_table_t *table, int32_t min_prio, int32_t max_prio,
                                               int32_t prio_change);
SDK_EXPORT utils_status_t psort_db_get_table_optimal_hole_size(psort_table_t *table, uint32_t *size_p,
                                                               uint32_t *remainder_p);

/* Entry placement. */
SDK_EXPORT utils_status_t psort_db_add_entry(psort_table_t *table, psort_entry_t *entry);
SDK_EXPORT utils_status_t psort_db_get_new_region_space(psort_table_t *table, uint32_t *offset_p,
                                                        psort_region_t **hole_p, psort_region_t **neighbour_p,
                                                        int32_t priority);
SDK_EXPORT utils_status_t psort_db_split_hole_and_allocate_region(psort_table_t *table, psort_region_t *hole,
                                                                  uint32_t type, int32_t priority, uint32_t offset);
/* Mode 0: a free slot next to region; mode 1: room for a new region next to
 * it (flag 1 above it, 0 below it). */
SDK_EXPORT utils_status_t psort_db_move_regions_for_insertion(psort_table_t *table, psort_region_t *region,
                                                              uint32_t mode, uint32_t flag);
SDK_EXPORT utils_status_t psort_db_resize_regions_for_insertion(psort_table_t *table, psort_region_t *region,
                                                                uint32_t flag);

/* Table size. */
SDK_EXPORT utils_status_t psort_db_increase_table_size(psort_table_t *table, uint32_t new_size);
SDK_EXPORT utils_status_t psort_db_decrease_table_size(psort_table_t *table, uint32_t new_size, uint32_t step_mode,
                                                       int32_t *moved_p);

SDK_END_DECLS

#endif
