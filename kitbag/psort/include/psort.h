/* Priority-sorted tables: the slots 0..N-1 of a hardware lookup table, kept
 * so that every entry of a higher priority sits at a lower index than every
 * entry of a lower priority.
 *
 * The table keeps one region of slots per priority in use and holes of free
 * slots between them. When an add has to make room, entries move; every move
 * is reported through the notification callback (event 2, a
 * psort_shift_info_t), and the owner moves the hardware contents of
 * from..from+size-1 to to..to+size-1 before the callback returns.
 *
 * A typical owner:
 *     psort_init_params_t p = {1024, 16, 100, 0, 90, 10, cookie, my_cb};
 *     psort_table_t *t;
 *     psort_init(&t, &p);
 *     psort_entry_t e = {key, prio, 0};
 *     psort_entry_set(t, PSORT_ENTRY_ADD, &e);     // e.index is the slot
 *     psort_entry_set(t, PSORT_ENTRY_DELETE, &e);  // by priority and index
 *     psort_background_register(t, PSORT_BACKGROUND_ADD);
 *     periodically: psort_background_checker(&all_complete);
 *     psort_background_register(t, PSORT_BACKGROUND_REMOVE);
 *     psort_clear_table(t);
 *
 * Nothing here takes a lock: the owner serialises every call on a table and
 * on the background list. The callback runs inside those calls and may call
 * psort_clear_table, which then only marks the table for deletion. */
#ifndef PSORT_H
#define PSORT_H

#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

typedef struct psort_table psort_table_t;
typedef struct psort_region psort_region_t;

/* Notification events. */
#define PSORT_EVENT_ALMOST_FULL 0u
#define PSORT_EVENT_ALMOST_EMPTY 1u
#define PSORT_EVENT_SHIFT 2u

/* Event 0 and 1: data points to a 32-bit flag (0) that the callback may set
 * to stop the maintenance pass; event 2: data is a psort_shift_info_t.
 * Answers other than UTILS_STATUS_SUCCESS are failures that the caller
 * passes on; a callback that throws (C++) counts as one that answered
 * UTILS_STATUS_ERROR. */
typedef utils_status_t (*psort_notification_cb_t)(uint32_t event, const void *data, uint64_t cookie);

/* One block move: the user entry of key sits at the lowest used index of
 * the block. */
typedef struct psort_shift_info {
    uint64_t key;
    uint32_t from;
    uint32_t to;
    uint32_t size;
    uint32_t reserved; /* always 0 */
} psort_shift_info_t;

typedef struct psort_init_params {
    uint32_t table_size;
    uint32_t delta_size;  /* default region size and growth step */
    int32_t max_priority; /* its region is nearest to index 0 */
    int32_t min_priority;
    uint32_t table_almost_full_precentage_threshold;
    uint32_t table_almost_empty_precentage_threshold;
    uint64_t cookie;
    psort_notification_cb_t notification_cb; /* or null */
} psort_init_params_t;

typedef struct psort_entry {
    uint64_t key;
    int32_t priority;
    uint32_t index; /* written by an add, read by a delete */
} psort_entry_t;

/* One exported slot of a region. */
typedef struct psort_table_record {
    uint8_t used;
    uint64_t key;
    int32_t priority;
    uint32_t index;
} psort_table_record_t;

typedef struct psort_info_stats {
    uint32_t shifts;
    uint32_t total_regions_size;
    uint32_t regions;
    uint32_t region_holes;
} psort_info_stats_t;

typedef enum psort_background_state {
    PSORT_BACKGROUND_STATE_UNKNOWN_E = 0,
    PSORT_BACKGROUND_STATE_RESIZING_ENLARGED_E = 1,
    PSORT_BACKGROUND_STATE_RESIZING_REDUCED_E = 2,
    PSORT_BACKGROUND_STATE_NOT_STEADY_E = 3,
    PSORT_BACKGROUND_STATE_STEADY_E = 4,
} psort_background_state_t;

/* Commands of psort_entry_set and psort_background_register. */
#define PSORT_ENTRY_ADD 0u
#define PSORT_ENTRY_DELETE 2u
#define PSORT_BACKGROUND_ADD 0u
#define PSORT_BACKGROUND_REMOVE 2u

/* Tables the background list holds at most. */
#define PSORT_BACKGROUND_MAX_TABLES 11u

/* The level of "PSORT"; initially 3. */
SDK_EXPORT extern uint32_t qz_PSORT_verb_level;

/* UTILS_STATUS_SUCCESS; UTILS_STATUS_PARAM_EXCEEDS_RANGE for a table size or
 * delta of 0; or the status of a failed creation or layout step (the handle
 * is then written when a table exists, and the caller deletes it with
 * psort_clear_table). */
SDK_EXPORT utils_status_t psort_init(psort_table_t **handle_p, const psort_init_params_t *params);
/* Add (writes entry->index; UTILS_STATUS_NO_RESOURCES when no room can be
 * made) or delete (by priority and index; UTILS_STATUS_ENTRY_NOT_FOUND when
 * not there). Another command: UTILS_STATUS_CMD_UNSUPPORTED. */
SDK_EXPORT utils_status_t psort_entry_set(psort_table_t *handle, uint32_t cmd, psort_entry_t *entry);
/* Moves the regions of priorities [min_prio..max_prio] by change; no entry
 * moves. */
SDK_EXPORT utils_status_t psort_prio_change(psort_table_t *handle, int32_t min_prio, int32_t max_prio,
                                            int32_t prio_change);
SDK_EXPORT utils_status_t psort_get_table_free_space(psort_table_t *handle, uint32_t *free_p);
SDK_EXPORT utils_status_t psort_get_table_used_space(psort_table_t *handle, uint32_t *used_p);
/* Grows or shrinks to new_size. Step mode 1 shrinks one entry move per
 * call: repeat with the same size until a call moves nothing (that call cuts
 * the table). moved_p, when given, grows by the entries moved. */
SDK_EXPORT utils_status_t psort_table_resize(psort_table_t *handle, uint32_t new_size, uint32_t step_mode,
                                             int32_t *moved_p);
/* Frees the table, or marks it while a callback holds it. */
SDK_EXPORT utils_status_t psort_clear_table(psort_table_t *handle);
/* The slots of all regions (used and empty), sorted by index, at most
 * *count_p of them; *count_p becomes the number written. */
SDK_EXPORT utils_status_t psort_dump_table(psort_table_t *handle, psort_table_record_t *records, uint32_t *count_p);
/* Writes the counters and the region/hole table through the pretty printer
 * registered under stream. */
SDK_EXPORT utils_status_t psort_debug_dump(psort_table_t *handle, FILE *stream);
SDK_EXPORT utils_status_t psort_info_stats_get(psort_table_t *handle, psort_info_stats_t *stats_p);
SDK_EXPORT utils_status_t psort_params_set(void);
/* Orders two regions by size: -1, 0 or 1. */
SDK_EXPORT int __psort_compare_region_func(const void *a, const void *b);

/* Background maintenance, driven by the owner. A table leaves the list
 * before it is deleted. Add: UTILS_STATUS_ENTRY_ALREADY_EXISTS when listed,
 * UTILS_STATUS_NO_RESOURCES when PSORT_BACKGROUND_MAX_TABLES are listed;
 * remove: UTILS_STATUS_ENTRY_NOT_FOUND when not listed; another command:
 * UTILS_STATUS_CMD_UNSUPPORTED. */
SDK_EXPORT utils_status_t psort_background_register(psort_table_t *handle, uint32_t cmd);
/* One pass over every listed table; *all_complete_p is 1 when none needs
 * another pass. */
SDK_EXPORT utils_status_t psort_background_checker(uint32_t *all_complete_p);
SDK_EXPORT utils_status_t psort_background_worker(psort_table_t *handle, uint32_t *complete_p);
SDK_EXPORT utils_status_t __psort_get_background_worker_state(psort_table_t *handle, uint32_t *state_p);
/* From start, walking up (0) or down (1), the first region between a smaller
 * hole on the near side and a larger one on the far side. */
SDK_EXPORT utils_status_t __psort_optimal_hole_size_find_region_to_shift(uint32_t direction, psort_table_t *handle,
                                                                         psort_region_t *start, uint32_t *found_p,
                                                                         psort_region_t **region_p);

SDK_END_DECLS

#endif
