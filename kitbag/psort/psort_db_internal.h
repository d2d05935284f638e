// Internals of the priority-sorted table's database unit, for its files, for
// the public unit's files above it (psort.cpp, psort_background.cpp: the
// element walk, the directions, edges and step modes, the null-argument
// answer and the region look-up) and for its tests; libkitbag does not
// export them.
#ifndef PSORT_DB_INTERNAL_H
#define PSORT_DB_INTERNAL_H

#include <complib/cl_qmap.h>

#include <cstdint>

#include "gen_utils.h"
#include "psort_db.h"
#include "sdk_log.h"

// Walking the element list: null past either end.
namespace psort_elem {

inline psort_region_t *at(const psort_table_t *t, cl_list_iterator_t it)
{
    return it == cl_list_end(&t->element_list) ? nullptr : static_cast<psort_region_t *>(cl_list_obj(it));
}
inline psort_region_t *first(const psort_table_t *t)
{
    return at(t, cl_list_head(&t->element_list));
}
inline psort_region_t *last(const psort_table_t *t)
{
    return at(t, cl_list_tail(&t->element_list));
}
inline psort_region_t *prev(const psort_table_t *t, const psort_region_t *e)
{
    return at(t, cl_list_prev(e->list_item));
}
inline psort_region_t *next(const psort_table_t *t, const psort_region_t *e)
{
    return at(t, cl_list_next(e->list_item));
}
inline bool is_hole(const psort_region_t *e)
{
    return e && e->type == PSORT_DB_TYPE_HOLE;
}
inline bool is_region(const psort_region_t *e)
{
    return e && e->type == PSORT_DB_TYPE_REGION;
}

} // namespace psort_elem

// The element walk's short names, for the files that walk elements.
namespace psort_elem_names {

using psort_elem::is_hole;
using psort_elem::is_region;
constexpr auto first_elem = psort_elem::first;
constexpr auto last_elem = psort_elem::last;
constexpr auto prev_elem = psort_elem::prev;
constexpr auto next_elem = psort_elem::next;

} // namespace psort_elem_names

// Directions of the moves and walks over the elements: toward index 0 (the
// element before in the list) or toward the end of the table.
constexpr uint32_t PSORT_DB_DIR_UP = 0;
constexpr uint32_t PSORT_DB_DIR_DOWN = 1;
// The edge of a region that psort_db_resize_region hands slots from: its
// first slots (top) or its last ones (bottom).
constexpr uint32_t PSORT_DB_EDGE_BOTTOM = 0;
constexpr uint32_t PSORT_DB_EDGE_TOP = 1;
// A step-mode call ends after its first entry move.
constexpr uint32_t PSORT_DB_STEP_ALL = 0;
constexpr uint32_t PSORT_DB_STEP_ONE = 1;

// The answer to a null argument, logged under the name of the public call.
inline utils_status_t psort_null_params(const sdk_log_module &log, const char *func)
{
    SDK_ERR_AS(log, func, "NULL params\n");
    return UTILS_STATUS_PARAM_NULL;
}

// Looks the region of a priority up: true and the region when there is one.
// (psort_db_get_region answers 1 for found, 0 for not, 8 for a null table.)
inline bool psort_db_find_region(psort_table_t *table, int32_t priority, psort_region_t **region_p)
{
    return (psort_db_get_region(table, priority, region_p) & 0xFFu) == 1u;
}

// Shared by the database's files; nothing here leaves the library.
namespace psort_db_detail {

// The database writes its errors whatever the level.
inline const sdk_log_module LOG = {"PSORT", &qz_PSORT_verb_level, 1};

using psort_elem_names::first_elem;
using psort_elem_names::is_hole;
using psort_elem_names::is_region;
using psort_elem_names::last_elem;
using psort_elem_names::next_elem;
using psort_elem_names::prev_elem;

constexpr gen_utils_memory_type_t kMemType = GEN_UTILS_MEM_TYPE_PSORT_E;

#define ELEM_FMT "%s P%d [%u..%u] size %u"
#define ELEM_ARGS(e) psort_db_detail::type_name(e), (e)->priority, (e)->start, (e)->end, (e)->size

inline const char *type_name(const psort_region_t *e)
{
    return e->type == PSORT_DB_TYPE_REGION ? "Region" : "Hole";
}

inline uint32_t empty_count(const psort_region_t *e)
{
    return cl_qmap_count(&e->empty_map);
}

inline uint32_t used_count(const psort_region_t *e)
{
    return cl_qmap_count(&e->used_map);
}

inline psort_db_entry_t *slot_of(cl_map_item_t *item)
{
    return PARENT_STRUCT(item, psort_db_entry_t, map_item);
}

inline bool map_end(const cl_qmap_t *map, const cl_map_item_t *item)
{
    return item == cl_qmap_end(map);
}

inline psort_db_entry_t *map_get(const cl_qmap_t *map, uint32_t index)
{
    cl_map_item_t *item = cl_qmap_get(map, index);
    return map_end(map, item) ? nullptr : slot_of(item);
}

inline void map_move(cl_qmap_t *from, cl_qmap_t *to, psort_db_entry_t *slot)
{
    cl_qmap_remove_item(from, &slot->map_item);
    cl_qmap_insert(to, slot->index, &slot->map_item);
}

inline uint64_t prio_key(int32_t priority)
{
    return static_cast<uint64_t>(static_cast<int64_t>(priority));
}

inline uint32_t threshold_of(uint32_t size, uint32_t percent)
{
    return (size * percent) / 100u; // wraps modulo 2^32 by design
}

inline void count_new_hole(psort_table_t *t)
{
    t->hole_count++;
    t->element_count++;
}

// Element and slot objects (psort_db_region.cpp).
void free_slot(psort_db_entry_t *slot, const char *func);
psort_region_t *region_object_get(psort_table_t *t, const char *func);
// An empty hole of no slots just before index start.
psort_region_t *new_empty_hole(psort_table_t *t, uint32_t start, const char *func);
// Links the element before the first element that starts at or after it.
bool link_by_start(psort_table_t *t, psort_region_t *e);
// Slots first..first+count-1 of the element's empty map, all present?
uint32_t first_missing_empty(const psort_region_t *e, uint32_t first, uint32_t count, bool *missing);

} // namespace psort_db_detail

// Unlinks the element, frees its slot objects and returns it to the pool.
utils_status_t __psort_db_remove_region_from_table(psort_table_t *table, psort_region_t *region);
void __psort_db_region_object_put(psort_table_t *table, psort_region_t *region);
// Moves count empty slots from src across its border with dst.
utils_status_t __psort_db_region_hole_reassign_empty_space(psort_region_t *dst, psort_region_t *src, uint32_t count);
// 0 and the slot; 9 outside the element; 5 (and null) when not used / empty.
utils_status_t psort_db_region_hole_get_used_entry(psort_region_t *region, uint32_t index, psort_db_entry_t **entry_p);
utils_status_t psort_db_region_hole_get_empty_entry(psort_region_t *region, uint32_t index, psort_db_entry_t **entry_p);
// Moves the slots src..src+count-1 of a region to dst..dst+count-1 (the two
// ranges must not overlap) and reports a block with a user entry (event 2).
utils_status_t __psort_db_region_shift_entries(psort_table_t *table, psort_region_t *region, uint32_t dst, uint32_t src,
                                               uint32_t count);

#endif
