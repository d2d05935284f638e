// Internals of the priority-sorted table's database unit, for the unit
// itself and its tests; libkitbag does not export them.
#ifndef PSORT_DB_INTERNAL_H
#define PSORT_DB_INTERNAL_H

#include "psort_db.h"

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

// Releases the whole table: elements with their slot objects, pools, record.
utils_status_t __psort_db_free_table(psort_table_t *table);
// Unlinks the element, frees its slot objects and returns it to the pool.
utils_status_t __psort_db_remove_region_from_table(psort_table_t *table, psort_region_t *region);
void __psort_db_region_object_put(psort_table_t *table, psort_region_t *region);
// Moves count empty slots from src across its border with dst.
utils_status_t __psort_db_region_hole_reassign_empty_space(psort_region_t *dst, psort_region_t *src,
                                                           uint32_t count);
// 0 and the slot; 9 outside the element; 5 (and null) when not used / empty.
utils_status_t psort_db_region_hole_get_used_entry(psort_region_t *region, uint32_t index,
                                                   psort_db_entry_t **entry_p);
utils_status_t psort_db_region_hole_get_empty_entry(psort_region_t *region, uint32_t index,
                                                    psort_db_entry_t **entry_p);
// Moves the slots src..src+count-1 of a region to dst..dst+count-1 (the two
// ranges must not overlap) and reports a block with a user entry (event 2).
utils_status_t __psort_db_region_shift_entries(psort_table_t *table, psort_region_t *region, uint32_t dst,
                                               uint32_t src, uint32_t count);
// Links a hole beside region: after it when the hole starts later.
utils_status_t __psort_db_add_hole_exact_location(psort_table_t *table, psort_region_t *hole,
                                                  psort_region_t *region);
// Passes the slots of the element from cut onward to the element after it.
utils_status_t __psort_db_resize_compact_region(psort_table_t *table, psort_region_t *region, uint32_t cut);
// Cuts the slots of a hole from its end down to new_end + 1.
utils_status_t __psort_db_resize_region_empty_space(psort_table_t *table, psort_region_t *hole, uint32_t new_end);

#endif
