// Regions and holes of the priority-sorted tables' database: element and
// slot objects, the elements' slots, and entries put into and taken out of a
// region.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "psort_db.h"
#include "psort_db_internal.h"

using psort_db_detail::empty_count;
using psort_db_detail::free_slot;
using psort_db_detail::link_by_start;
using psort_db_detail::LOG;
using psort_db_detail::map_end;
using psort_db_detail::map_get;
using psort_db_detail::map_move;
using psort_db_detail::next_elem;
using psort_db_detail::prev_elem;
using psort_db_detail::prio_key;
using psort_db_detail::region_object_get;
using psort_db_detail::slot_of;

namespace psort_db_detail {

// The caller must already have unlinked the slot from every map and list; a failed release is only
// logged, under the caller's name, and the slot is not reused.
void free_slot(psort_db_entry_t *slot, const char *func)
{
    if (gen_utils_memory_put(slot, kMemType) != UTILS_STATUS_SUCCESS)
        SDK_ERR_AS(LOG, func, "Failure - %s.\n", "Free pSort entry memory");
}

// Returns nullptr when the region pool is exhausted; otherwise every field the caller does not set
// stays zero, so size starts at 0.
psort_region_t *region_object_get(psort_table_t *t, const char *func)
{
    cl_pool_item_t *item = cl_qpool_get(&t->region_pool);
    if (!item) {
        SDK_ERR_AS(LOG, func, "No resources in regions holes free pool\n");
        return nullptr;
    }
    auto *e = PARENT_STRUCT(item, psort_region_t, pool_item);
    // Zeroes every byte after the first sizeof(cl_pool_item_t) bytes, so the pool link survives
    // only while pool_item sits at the start of psort_region_t.
    std::memset(reinterpret_cast<char *>(e) + sizeof(cl_pool_item_t), 0, sizeof(*e) - sizeof(cl_pool_item_t));
    // The maps are set up after the clear, so the object starts with two valid empty maps.
    cl_qmap_init(&e->empty_map);
    cl_qmap_init(&e->used_map);
    return e;
}

// An empty hole of no slots just before index start.
psort_region_t *new_empty_hole(psort_table_t *t, uint32_t start, const char *func)
{
    // The hole is neither linked into the element list nor counted; the caller must do both.
    psort_region_t *h = region_object_get(t, func);
    if (!h)
        return nullptr;
    h->type = PSORT_DB_TYPE_HOLE;
    h->start = start;
    // Size stays 0 from the clear, so start 100 gives [100..99], and a reassign from an element
    // ending at 99 can grow it downward. Start 0 makes end wrap to UINT32_MAX.
    h->end = start - 1u;
    return h;
}

// Links the element before the first element that starts at or after it.
bool link_by_start(psort_table_t *t, psort_region_t *e)
{
    cl_list_t *list = &t->element_list;
    // The list stays sorted by start, and a tie goes in front of the element already there;
    // list_item is kept so removal needs no search.
    for (cl_list_iterator_t it = cl_list_head(list); it != cl_list_end(list); it = cl_list_next(it)) {
        if (static_cast<psort_region_t *>(cl_list_obj(it))->start >= e->start) {
            if (cl_list_insert_prev(list, it, e) != CL_SUCCESS)
                return false;
            e->list_item = cl_list_prev(it);
            return true;
        }
    }
    if (cl_list_insert_tail(list, e) != CL_SUCCESS)
        return false;
    e->list_item = cl_list_tail(list);
    return true;
}

// Slots first..first+count-1 of the element's empty map, all present?
uint32_t first_missing_empty(const psort_region_t *e, uint32_t first, uint32_t count, bool *missing)
{
    // A return of 0 is also a valid index, so callers must read *missing; count 0 reports nothing
    // missing.
    for (uint32_t i = 0; i < count; i++) {
        if (!map_get(&e->empty_map, first + i)) {
            *missing = true;
            return first + i;
        }
    }
    *missing = false;
    return 0;
}

} // namespace psort_db_detail

namespace {

// Frees every slot object of the map and empties it.
void free_map_slots(cl_qmap_t *map, const char *func)
{
    cl_map_item_t *item = cl_qmap_head(map);
    while (!map_end(map, item)) {
        // The next item is read first because the current one lives inside the slot that is about
        // to be freed; remove_all then resets the map whose items are already gone.
        cl_map_item_t *next = cl_qmap_next(item);
        free_slot(slot_of(item), func);
        item = next;
    }
    cl_qmap_remove_all(map);
}

// Gives slot objects back to the front of the entry pool, in the order they
// were taken from it.
void entry_pool_return(psort_table_t *t, cl_qmap_t *map)
{
    // The highest index is taken first and pushed to the head, so the lowest index ends up at the
    // head. A slot that cannot be pooled is freed and dropped from entry_obj_count.
    while (!cl_is_qmap_empty(map)) {
        psort_db_entry_t *slot = slot_of(cl_qmap_tail(map));
        cl_qmap_remove_item(map, &slot->map_item);
        if (cl_list_insert_head(&t->entry_pool, slot) != CL_SUCCESS) {
            free_slot(slot, "psort_db_allocate_region");
            t->entry_obj_count--;
        }
    }
}

} // namespace

// The caller must already have unlinked the element from element_list and emptied both maps.
void __psort_db_region_object_put(psort_table_t *table, psort_region_t *region)
{
    SDK_ASSERT(LOG, cl_is_qmap_empty(&region->empty_map));
    SDK_ASSERT(LOG, cl_is_qmap_empty(&region->used_map));
    region->list_item = nullptr;
    cl_qpool_put(&table->region_pool, &region->pool_item);
}

utils_status_t __psort_db_remove_region_from_table(psort_table_t *table, psort_region_t *region)
{
    // An unknown type returns before anything changes. Slots of both maps go back to memory, not
    // to entry_pool, and entry_obj_count is left for the caller to adjust.
    if (region->type == PSORT_DB_TYPE_REGION) {
        table->region_count--;
        cl_qmap_remove_item(&table->prio_map, &region->prio_map_item);
    } else if (region->type == PSORT_DB_TYPE_HOLE) {
        region->priority = 0;
        table->hole_count--;
        table->sum_of_holes -= region->size;
    } else {
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    free_map_slots(&region->empty_map, __func__);
    free_map_slots(&region->used_map, __func__);
    cl_list_remove_item(&table->element_list, region->list_item);
    table->element_count--;
    __psort_db_region_object_put(table, region);
    return UTILS_STATUS_SUCCESS;
}

// If src ends just before dst, its top count slots move and dst grows down. Example: src [10..19],
// dst [20..29], count 3 moves 17..19, giving src [10..16] and dst [17..29]. If src starts just
// after dst, its bottom slots move: dst [0..9], src [10..19] moves 10..12. Moved slots take dst's
// priority. sum_of_holes is left to the caller.
utils_status_t __psort_db_region_hole_reassign_empty_space(psort_region_t *dst, psort_region_t *src, uint32_t count)
{
    if (count > src->size) {
        SDK_ERR(LOG, "Error moving empty space, count %u is larger than source " ELEM_FMT "\n", count, ELEM_ARGS(src));
        return UTILS_STATUS_PARAM_ERROR;
    }
    uint32_t first;
    const bool src_above = src->end + 1u == dst->start;
    if (src_above) {
        first = src->end - count + 1u;
    } else if (dst->end + 1u == src->start) {
        first = src->start;
    } else {
        SDK_ERR(LOG, "Error moving empty space, source " ELEM_FMT "and destination " ELEM_FMT "not consecutive\n",
                ELEM_ARGS(src), ELEM_ARGS(dst));
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (count == 0)
        return UTILS_STATUS_SUCCESS;
    const uint32_t last = first + count - 1u;
    if (last < src->start || last > src->end) {
        SDK_ERR(LOG, "Error moving empty space, end index %u is not in source " ELEM_FMT "\n", last, ELEM_ARGS(src));
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Every slot is checked before any moves, so a refusal changes nothing.
    for (uint32_t i = 0; i < count; i++) {
        if (!map_get(&src->empty_map, first + i)) {
            SDK_ERR(LOG, "Error reassigning empty space, Index %u not found in source " ELEM_FMT " empty space\n",
                    first + i, ELEM_ARGS(src));
            return UTILS_STATUS_PARAM_ERROR;
        }
    }
    for (uint32_t i = 0; i < count; i++) {
        psort_db_entry_t *slot = map_get(&src->empty_map, first + i);
        slot->priority = dst->priority;
        map_move(&src->empty_map, &dst->empty_map, slot);
    }
    if (src_above) {
        src->end -= count;
        dst->start -= count;
    } else {
        src->start += count;
        dst->end += count;
    }
    dst->size += count;
    src->size -= count;
    return UTILS_STATUS_SUCCESS;
}

// Range is checked first, and size 0 always counts as out of range, because end may have wrapped.
// A hole yields ENTRY_NOT_FOUND, the same status as an unused index inside a region, so callers
// can treat both as empty.
utils_status_t psort_db_region_hole_get_used_entry(psort_region_t *region, uint32_t index, psort_db_entry_t **entry_p)
{
    *entry_p = nullptr;
    if (region->size == 0 || index < region->start || index > region->end) {
        SDK_ERR(LOG, "Index %u is not in " ELEM_FMT "\n", index, ELEM_ARGS(region));
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    if (region->type == PSORT_DB_TYPE_HOLE)
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    *entry_p = map_get(&region->used_map, index);
    return *entry_p ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ENTRY_NOT_FOUND;
}

// Unlike the used lookup, this also works on holes, whose slots all sit in empty_map.
utils_status_t psort_db_region_hole_get_empty_entry(psort_region_t *region, uint32_t index, psort_db_entry_t **entry_p)
{
    *entry_p = nullptr;
    if (region->size == 0 || index < region->start || index > region->end) {
        SDK_ERR(LOG, "Index %u is not in " ELEM_FMT "\n", index, ELEM_ARGS(region));
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    *entry_p = map_get(&region->empty_map, index);
    return *entry_p ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ENTRY_NOT_FOUND;
}

extern "C" {

// Slots are taken from the head of entry_pool with indexes start..start+size-1, key 0 and the
// region's priority (0 for a hole). If the pool runs short or linking fails, the slots go back to
// the pool, the object goes back to its pool, and the table is unchanged. total_free_entries and
// entry_obj_count are left to the caller.
utils_status_t psort_db_allocate_region(psort_table_t *table, uint32_t type, int32_t priority, uint32_t start,
                                        uint32_t size)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    if (type != PSORT_DB_TYPE_REGION && type != PSORT_DB_TYPE_HOLE)
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    psort_region_t *e = region_object_get(table, __func__);
    if (!e)
        return UTILS_STATUS_NO_RESOURCES;
    e->type = type;
    e->priority = type == PSORT_DB_TYPE_REGION ? priority : 0;
    e->start = start;
    e->size = size;
    // Start 5 and size 3 give end 7; size 0 gives end 4.
    e->end = start + size - 1u;
    for (uint32_t i = 0; i < size; i++) {
        auto *slot = static_cast<psort_db_entry_t *>(cl_list_remove_head(&table->entry_pool));
        if (!slot) {
            SDK_ERR(LOG, "Not enough entry elements in psort pool\n");
            entry_pool_return(table, &e->empty_map);
            __psort_db_region_object_put(table, e);
            return UTILS_STATUS_NO_RESOURCES;
        }
        slot->priority = e->priority;
        slot->index = start + i;
        slot->key = 0;
        cl_qmap_insert(&e->empty_map, slot->index, &slot->map_item);
    }
    if (!link_by_start(table, e)) {
        entry_pool_return(table, &e->empty_map);
        __psort_db_region_object_put(table, e);
        return UTILS_STATUS_NO_MEMORY;
    }
    if (type == PSORT_DB_TYPE_REGION) {
        table->region_count++;
        cl_qmap_insert(&table->prio_map, prio_key(priority), &e->prio_map_item);
    } else {
        table->hole_count++;
        table->sum_of_holes += size;
    }
    table->element_count++;
    return UTILS_STATUS_SUCCESS;
}

// UP borrows from the previous element (lower indexes), any other direction from the next one. The
// neighbour must be a hole with empty slots. Example: region [20..29], hole [10..19], UP, count 4:
// slots 16..19 move, giving region [16..29] and hole [10..15], and sum_of_holes drops by 4. With
// count 15 only 10 move, the hole empties and is removed.
utils_status_t psort_db_expand_region(psort_table_t *table, psort_region_t *region, uint32_t direction, uint32_t count)
{
    if (!table || !region)
        return psort_null_params(LOG, __func__);
    psort_region_t *n = direction == PSORT_DB_DIR_UP ? prev_elem(table, region) : next_elem(table, region);
    if (!n || n->type == PSORT_DB_TYPE_REGION || empty_count(n) == 0)
        return UTILS_STATUS_NO_RESOURCES;
    const uint32_t c = std::min(count, empty_count(n));
    utils_status_t rc = __psort_db_region_hole_reassign_empty_space(region, n, c);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error reassigning empty space for region expansion [%p]\n", static_cast<void *>(table));
        return rc;
    }
    if (region->type != n->type) {
        if (region->type == PSORT_DB_TYPE_REGION)
            table->sum_of_holes -= c;
        else
            table->sum_of_holes += c;
    }
    if (n->size == 0) {
        rc = __psort_db_remove_region_from_table(table, n);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// worker_state is reset before the checks, so even a refused insert marks it unknown. Example:
// region [10..19] with 10 and 11 used takes 12. With 15 and 16 used, the lowest empty slot, 10,
// lies below 15, so the tail, 19, is taken.
utils_status_t psort_db_insert_entry_to_region(psort_table_t *table, psort_region_t *region, psort_entry_t *entry)
{
    if (!table || !region || !entry)
        return psort_null_params(LOG, __func__);
    table->worker_state = PSORT_BACKGROUND_STATE_UNKNOWN_E;
    if (cl_is_qmap_empty(&region->empty_map)) {
        SDK_ERR(LOG, "Failed to insert entry. No empty space in region\n");
        return UTILS_STATUS_ERROR;
    }
    if (entry->priority != region->priority) {
        SDK_ERR(LOG, "Failed to insert entry with different priority to region\n");
        return UTILS_STATUS_ERROR;
    }
    // Fill from the top, unless empty slots lie above the first entry: then
    // keep the entries packed from the bottom.
    psort_db_entry_t *slot = slot_of(cl_qmap_head(&region->empty_map));
    if (!cl_is_qmap_empty(&region->used_map) && slot->index < slot_of(cl_qmap_head(&region->used_map))->index)
        slot = slot_of(cl_qmap_tail(&region->empty_map));
    map_move(&region->empty_map, &region->used_map, slot);
    slot->key = entry->key;
    slot->priority = entry->priority;
    entry->index = slot->index;
    table->total_free_entries--;
    return UTILS_STATUS_SUCCESS;
}

// Lookup failures pass through unchanged: an index out of range or a hole gives no move. The slot
// goes back to empty_map with its old key and priority still set.
utils_status_t psort_db_remove_entry_from_region(psort_table_t *table, psort_region_t *region,
                                                 const psort_entry_t *entry)
{
    if (!table || !region || !entry)
        return psort_null_params(LOG, __func__);
    table->worker_state = PSORT_BACKGROUND_STATE_UNKNOWN_E;
    psort_db_entry_t *slot = nullptr;
    utils_status_t rc = psort_db_region_hole_get_used_entry(region, entry->index, &slot);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    map_move(&region->used_map, &region->empty_map, slot);
    table->total_free_entries++;
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
