// Moves of the priority-sorted tables' database: entry shifts inside a
// region, region slides into a neighbouring hole, defragmentation, region
// shrinks, priority changes and the optimal hole size.
#include <complib/cl_qlist.h>

#include <algorithm>
#include <cstdint>

#include "kb_callback.h"
#include "psort_db.h"
#include "psort_db_internal.h"

using psort_db_detail::count_new_hole;
using psort_db_detail::empty_count;
using psort_db_detail::first_elem;
using psort_db_detail::first_missing_empty;
using psort_db_detail::is_hole;
using psort_db_detail::is_region;
using psort_db_detail::last_elem;
using psort_db_detail::link_by_start;
using psort_db_detail::LOG;
using psort_db_detail::map_end;
using psort_db_detail::map_get;
using psort_db_detail::map_move;
using psort_db_detail::new_empty_hole;
using psort_db_detail::next_elem;
using psort_db_detail::prev_elem;
using psort_db_detail::prio_key;
using psort_db_detail::slot_of;
using psort_db_detail::used_count;

namespace {

// The first slot of the map whose index is at least index.
psort_db_entry_t *map_lower_bound(const cl_qmap_t *map, uint32_t index)
{
    // cl_qmap_get_next returns the first item whose key is above the given one, so asking for
    // index - 1 finds the first key at or above index; e.g. index 5 asks for keys above 4. Index 0
    // starts at the head instead, since 0 - 1 would wrap.
    cl_map_item_t *item = index == 0 ? cl_qmap_head(map) : cl_qmap_get_next(map, index - 1u);
    return map_end(map, item) ? nullptr : slot_of(item);
}

// Slots taken out of a map, in the order taken. The link is the one the map
// used, so holding them costs nothing.
struct slot_list {
    // An intrusive queue threaded through the pool_item link inside each slot's map item, which is
    // unused while the slot is out of its map. A slot is therefore never in a map and a slot_list
    // at once.
    cl_qlist_t q;
    slot_list() { cl_qlist_init(&q); }
    bool empty() const { return cl_is_qlist_empty(&q); }
    void take(cl_qmap_t *from, psort_db_entry_t *slot)
    {
        // Removal from the map comes first because the same link then carries the slot in the
        // queue.
        cl_qmap_remove_item(from, &slot->map_item);
        cl_qlist_insert_tail(&q, &slot->map_item.pool_item.list_item);
    }
    psort_db_entry_t *pop()
    {
        cl_list_item_t *li = cl_qlist_remove_head(&q);
        // Two steps back from the list link: first to the pool item that holds it, then to the
        // slot that holds that map item.
        return PARENT_STRUCT(PARENT_STRUCT(li, cl_pool_item_t, list_item), psort_db_entry_t, map_item);
    }
    // Puts every slot into map under index remap(old index).
    template <typename Remap>
    void put_all(cl_qmap_t *map, Remap remap)
    {
        while (!empty()) {
            psort_db_entry_t *slot = pop();
            // The index is rewritten before insertion so the map key and slot->index stay equal.
            slot->index = remap(slot->index);
            cl_qmap_insert(map, slot->index, &slot->map_item);
        }
    }
    void put_back(cl_qmap_t *map)
    {
        put_all(map, [](uint32_t i) { return i; });
    }
};

} // namespace

utils_status_t __psort_db_region_shift_entries(psort_table_t *table, psort_region_t *region, uint32_t dst, uint32_t src,
                                               uint32_t count)
{
    // Slots are parked in these lists and go back under new indexes only after every check and the
    // callback have passed, so any failure restores the region as it was.
    slot_list t1, t2, t3; // destination slots, moving entries, moving empty slots
    // Restores every parked slot under its unchanged index: destination slots and moving empties
    // to the empty map, entries to the used map.
    auto put_back = [&] {
        t1.put_back(&region->empty_map);
        t2.put_back(&region->used_map);
        t3.put_back(&region->empty_map);
    };
    // Every destination index must hold an empty slot of this region; the whole destination range
    // is taken out first.
    for (uint32_t i = 0; i < count; i++) {
        psort_db_entry_t *slot = map_get(&region->empty_map, dst + i);
        if (!slot) {
            put_back();
            SDK_ERR(LOG, "Error shifting entries into non-empty index %u\n", dst + i);
            return UTILS_STATUS_ERROR;
        }
        t1.take(&region->empty_map, slot);
    }
    // Each source index must hold a used or an empty slot; an index in neither map lies outside
    // the region.
    for (uint32_t i = 0; i < count; i++) {
        if (psort_db_entry_t *used = map_get(&region->used_map, src + i)) {
            t2.take(&region->used_map, used);
        } else if (psort_db_entry_t *empty = map_get(&region->empty_map, src + i)) {
            t3.take(&region->empty_map, empty);
        } else {
            put_back();
            SDK_ERR(LOG, "Error shifting entries from non-existing index %u\n", src + i);
            return UTILS_STATUS_ERROR;
        }
    }
    // The callback runs only when at least one user entry moves. A block of empty slots moves
    // silently and leaves num_of_shifts unchanged.
    if (!t2.empty()) {
        // The first slot taken is the lowest-index entry.
        const psort_db_entry_t *first_used =
            PARENT_STRUCT(PARENT_STRUCT(cl_qlist_head(&t2.q), cl_pool_item_t, list_item), psort_db_entry_t, map_item);
        // The event carries the key of the lowest moved entry, the source and destination starts
        // and the block length.
        const psort_shift_info_t info = {first_used->key, src, dst, count, 0};
        if (table->notification_cb) {
            // A callback that deletes the table only marks it.
            psort_db_take_ref(table);
            utils_status_t rc = kitbag::callback_or(UTILS_STATUS_ERROR, table->notification_cb, PSORT_EVENT_SHIFT,
                                                    static_cast<const void *>(&info), table->cookie);
            // allow_free is 0, so if the callback deleted the table, the release only logs and the
            // table stays marked rather than being freed in the middle of this move.
            psort_db_release_ref(table, 0);
            if (rc != UTILS_STATUS_SUCCESS) {
                put_back();
                SDK_ERR(LOG, "Error at psort notification callback handle\n");
                return rc;
            }
        }
        // Counts the whole block, empty slots included, once any entry is in it.
        table->num_of_shifts += count;
    }
    // Entries and empties keep their offset in the block, and the destination slot objects take
    // the vacated source indexes, so no slot is allocated or freed. E.g. src 10, dst 20, count 2:
    // the entry at 11 goes to 21, and the empty slot object from 20 comes back as index 10.
    t2.put_all(&region->used_map, [&](uint32_t i) { return dst + (i - src); });
    t3.put_all(&region->empty_map, [&](uint32_t i) { return dst + (i - src); });
    t1.put_all(&region->empty_map, [&](uint32_t i) { return src + (i - dst); });
    return UTILS_STATUS_SUCCESS;
}

namespace {

// Links a hole beside region: after it when the hole starts later.
utils_status_t __psort_db_add_hole_exact_location(psort_table_t *table, psort_region_t *hole, psort_region_t *region)
{
    // Only holes may be placed this way; other element types are rejected before the list is
    // touched.
    if (hole->type != PSORT_DB_TYPE_HOLE) {
        SDK_ERR(LOG, "Wrong pool element type. Only holes are allowed \n");
        SDK_ERR(LOG, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    // Comparing starts decides the side: a hole that starts after the region goes right after it
    // in the list, any other right before it.
    const bool after = hole->start > region->start;
    cl_status_t st = after ? cl_list_insert_next(&table->element_list, region->list_item, hole)
                           : cl_list_insert_prev(&table->element_list, region->list_item, hole);
    if (st != CL_SUCCESS) {
        SDK_ERR(LOG, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    // The insert returns only a status, so the hole's iterator is read back from the region's
    // neighbour on the side just used.
    hole->list_item = after ? cl_list_next(region->list_item) : cl_list_prev(region->list_item);
    return UTILS_STATUS_SUCCESS;
}

// The name the resize steps log under.
const char *const RESIZE_FN = "psort_db_resize_region";

// Gathers t empty slots of the region at its top or bottom edge.
utils_status_t gather_at_edge(psort_table_t *table, psort_region_t *region, bool top, uint32_t t, uint32_t step_mode,
                              int32_t *moved)
{
    // Top clears the region's first slots, walking up from region->start. Bottom walks down from
    // region->end, with the zone starting t slots before the end. In step mode at most one entry
    // moves.
    utils_status_t rc =
        top ? psort_db_defrag_region_empty_space_list(table, PSORT_DB_DIR_DOWN, region, region->start,
                                                      region->start + t - 1u, step_mode, moved)
            : psort_db_defrag_region_empty_space_list(table, PSORT_DB_DIR_UP, region, region->end - t + 1u, region->end,
                                                      step_mode, moved);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR_AS(LOG, RESIZE_FN, "Error defrag region priority [%d] from psort table handle [%p]\n", region->priority,
                   static_cast<void *>(table));
    return rc;
}

// Hands the t edge slots to the hole beside that edge, opening one there if
// the neighbour is not a hole; *rcv is that hole.
utils_status_t hand_edge_to_hole(psort_table_t *table, psort_region_t *region, bool top, uint32_t t,
                                 psort_region_t **rcv_p)
{
    // The slots handed over are the region's first t (top) or last t (bottom). The receiver is the
    // neighbour on that side when it is a hole.
    const uint32_t first = top ? region->start : region->end - t + 1u;
    psort_region_t *rcv = top ? prev_elem(table, region) : next_elem(table, region);
    const bool new_hole = !is_hole(rcv);
    if (new_hole) {
        // A new hole is built at the first handed index but linked only after the check below, so
        // a failed check just returns the object to the pool.
        rcv = new_empty_hole(table, first, RESIZE_FN);
        if (!rcv)
            return UTILS_STATUS_NO_RESOURCES;
    }
    bool missing = false;
    // All t edge slots must be empty before anything moves; otherwise the first missing index is
    // logged.
    const uint32_t idx = first_missing_empty(region, first, t, &missing);
    if (missing) {
        if (new_hole)
            __psort_db_region_object_put(table, rcv);
        SDK_ERR_AS(LOG, RESIZE_FN, "Cannot find entry %u in empty space of region\n", idx);
        return UTILS_STATUS_ERROR;
    }
    if (new_hole && !link_by_start(table, rcv)) {
        __psort_db_region_object_put(table, rcv);
        SDK_ERR_AS(LOG, RESIZE_FN, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    for (uint32_t i = 0; i < t; i++) {
        psort_db_entry_t *slot = map_get(&region->empty_map, first + i);
        // Each slot takes the priority of its new owner as it crosses.
        slot->priority = rcv->priority;
        map_move(&region->empty_map, &rcv->empty_map, slot);
    }
    // Bounds follow the handed slots: e.g. region 100..109 giving 3 at the top becomes 103..109,
    // and a hole above that ended at 99 now ends at 102. A new hole's end is set to first + t - 1;
    // its start comes from new_empty_hole.
    if (top) {
        region->start += t;
        if (new_hole)
            rcv->end = first + t - 1u;
        else
            rcv->end += t;
    } else {
        region->end -= t;
        if (new_hole)
            rcv->end = first + t - 1u;
        else
            rcv->start -= t;
    }
    region->size -= t;
    rcv->size += t;
    // Every handed slot now belongs to a hole, so the table's hole total grows by t.
    table->sum_of_holes += t;
    if (new_hole)
        count_new_hole(table);
    *rcv_p = rcv;
    return UTILS_STATUS_SUCCESS;
}

// Removes the emptied region and joins the holes that now touch.
utils_status_t drop_emptied(psort_table_t *table, psort_region_t *region, psort_region_t *rcv)
{
    // The edge test and both neighbours are read before the removal, since the region's list item
    // is gone afterwards.
    const bool at_end = region == first_elem(table) || region == last_elem(table);
    psort_region_t *below = next_elem(table, region);
    psort_region_t *above = prev_elem(table, region);
    const int32_t prio = region->priority;
    utils_status_t rc = __psort_db_remove_region_from_table(table, region);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR_AS(LOG, RESIZE_FN, "Error removing region priority [%d] from psort table handle [%p]\n", prio,
                   static_cast<void *>(table));
        return rc;
    }
    // A region at either end of the list has a neighbour on one side only, so no two holes can
    // meet.
    if (at_end)
        return UTILS_STATUS_SUCCESS;
    // Removing the region left two holes side by side; psort_db_expand_region is asked to grow the
    // lower one upward by the upper one's empty count.
    if (is_hole(above) && is_hole(below)) {
        rc = psort_db_expand_region(table, below, PSORT_DB_DIR_UP, empty_count(above));
    } else {
        // Otherwise only the receiving hole may touch another hole: the element after it is tried
        // first, then the one before it.
        psort_region_t *g = rcv;
        if (g == first_elem(table) || g == last_elem(table))
            return UTILS_STATUS_SUCCESS;
        psort_region_t *gb = next_elem(table, g);
        psort_region_t *ga = prev_elem(table, g);
        if (is_hole(gb))
            rc = psort_db_expand_region(table, gb, PSORT_DB_DIR_UP, empty_count(g));
        else if (is_hole(ga))
            rc = psort_db_expand_region(table, g, PSORT_DB_DIR_UP, empty_count(ga));
    }
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR_AS(LOG, RESIZE_FN, "Error while trying to expand hole to above hole rc [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

// Slides a region by up to count slots into the hole beside it. The hole's slots join the region
// on that side, the entries at the far end move into them, and the freed far slots pass to the
// hole on the other side or to a new one, so the region keeps its size.
utils_status_t psort_db_shift_region(psort_table_t *table, psort_region_t *region, uint32_t count, uint32_t direction,
                                     int32_t *moved_p)
{
    if (!region || !moved_p)
        return psort_null_params(LOG, __func__);
    *moved_p = 0;
    if (!region->list_item) {
        SDK_ERR(LOG, "Validation Error region list item is NULL!\n");
        return UTILS_STATUS_ERROR;
    }
    if (!table)
        return psort_null_params(LOG, __func__);
    // UP uses the element before the region, DOWN the one after; with no hole there, or an empty
    // one, nothing can slide.
    psort_region_t *h = direction == PSORT_DB_DIR_UP ? prev_elem(table, region) : next_elem(table, region);
    if (!h || h->type == PSORT_DB_TYPE_REGION || h->size == 0)
        return UTILS_STATUS_NO_RESOURCES;
    psort_region_t *far = direction == PSORT_DB_DIR_UP ? next_elem(table, region) : prev_elem(table, region);
    psort_region_t *far_hole = is_hole(far) ? far : nullptr;
    // The slide is bounded by the request, the region and the hole; e.g. count 5, region size 10
    // and hole size 3 give k = 3.
    const uint32_t k = std::min({count, region->size, h->size});
    if (k == 0)
        return UTILS_STATUS_SUCCESS;

    // The region first grows by k into the hole so that the destination slots belong to it.
    utils_status_t rc = __psort_db_region_hole_reassign_empty_space(region, h, k);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to move empty space from hole to region\n");
        return rc;
    }
    table->sum_of_holes -= k;
    // E.g. hole 90..99 and region 100..109, UP, k = 3: the region grows to 97..109, entries at
    // 107..109 move to 97..99, and 107..109 go to the far side, leaving the region at 97..106.
    const uint32_t src = direction == PSORT_DB_DIR_UP ? region->end - k + 1u : region->start;
    const uint32_t dst = direction == PSORT_DB_DIR_UP ? region->start : region->end - k + 1u;
    rc = __psort_db_region_shift_entries(table, region, dst, src, k);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to shift %u entries from %u to %u\n", k, src, dst);
        // Nothing moved: the hole gets its slots back rather than stay
        // behind with none.
        if (__psort_db_region_hole_reassign_empty_space(h, region, k) == UTILS_STATUS_SUCCESS)
            table->sum_of_holes += k;
        return rc;
    }
    *moved_p = 1;

    // The emptied hole goes first: its pool object may be the one the far
    // side needs, and a hole of no slots must not stay in the list.
    if (h->size == 0) {
        rc = __psort_db_remove_region_from_table(table, h);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing region/hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    if (far_hole) {
        rc = __psort_db_region_hole_reassign_empty_space(far_hole, region, k);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to move empty space from hole to region\n");
            return rc;
        }
    } else {
        // With no hole on the far side, a new one is made at the edge the region gives up: after
        // its end for UP, at its start for DOWN.
        const uint32_t at = direction == PSORT_DB_DIR_UP ? region->end + 1u : region->start;
        psort_region_t *nh = new_empty_hole(table, at, __func__);
        if (!nh)
            return UTILS_STATUS_NO_RESOURCES;
        rc = __psort_db_region_hole_reassign_empty_space(nh, region, k);
        if (rc != UTILS_STATUS_SUCCESS) {
            __psort_db_region_object_put(table, nh);
            SDK_ERR(LOG, "Failed to move empty space from hole to region\n");
            return rc;
        }
        // If the hole cannot be linked, its slots go back to the region and the object to the
        // pool, undoing the handover.
        if (__psort_db_add_hole_exact_location(table, nh, region) != UTILS_STATUS_SUCCESS) {
            __psort_db_region_hole_reassign_empty_space(region, nh, k);
            __psort_db_region_object_put(table, nh);
            return UTILS_STATUS_ERROR;
        }
        count_new_hole(table);
    }
    // The k slots taken from the hole earlier now sit in a hole again, so the total is back where
    // it started.
    table->sum_of_holes += k;
    return UTILS_STATUS_SUCCESS;
}

// Clears a zone of the region, as wide as its count of empty slots and starting at zone_start, by
// moving each entry found there to the lowest empty slot outside the zone; the slot object vacated
// there comes back into the zone.
utils_status_t psort_db_defrag_region_empty_space_list(psort_table_t *table, uint32_t direction, psort_region_t *region,
                                                       uint32_t zone_start, uint32_t walk_start, uint32_t step_mode,
                                                       int32_t *moved_p)
{
    if (moved_p)
        *moved_p = 0;
    if (!table || !region)
        return psort_null_params(LOG, __func__);
    // With no empty slot there is no target, and the cursor below reads the head of the empty map.
    const uint32_t e = empty_count(region);
    if (e == 0) {
        SDK_ERR(LOG, "No free space for defragging [%lu]\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
        return UTILS_STATUS_ERROR;
    }
    // Computed in 64 bits so a zone near the top of the index range cannot wrap.
    const uint64_t zone_end = uint64_t{zone_start} + e - 1u;
    auto in_zone = [&](uint32_t i) { return i >= zone_start && i <= zone_end; };
    // The search starts at the region's lowest empty index and only moves forward.
    uint64_t cursor = slot_of(cl_qmap_head(&region->empty_map))->index;
    for (uint32_t v = 0; v < e; v++) {
        // DOWN walks the zone upward from zone_start; UP walks e slots down from walk_start.
        const uint32_t x = direction != PSORT_DB_DIR_UP ? zone_start + v : walk_start - v;
        psort_db_entry_t *used = nullptr;
        // Indexes holding no entry, whether empty or outside the region, need no move.
        if (psort_db_region_hole_get_used_entry(region, x, &used) != UTILS_STATUS_SUCCESS)
            continue;
        // Entries only go forward: to the lowest empty slot outside the zone.
        psort_db_entry_t *to = nullptr;
        // An empty slot inside the zone is no target, so the search jumps past the zone's end.
        // E.g. region 100..109 with empties at 102, 105 and 108 and zone 100..102: the entry at
        // 100 skips 102 and goes to 105, then the one at 101 goes to 108.
        while (cursor <= region->end) {
            to = map_lower_bound(&region->empty_map, static_cast<uint32_t>(cursor));
            if (!to || !in_zone(to->index))
                break;
            cursor = zone_end + 1u;
            to = nullptr;
        }
        // The search ran past the region's end or found nothing, so there are too few empty slots
        // outside the zone.
        if (!to || cursor > region->end) {
            SDK_ERR(LOG, "Not enough free space for defragging [%lu]\n",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
            return UTILS_STATUS_ERROR;
        }
        // The cursor stays at the target; that slot holds an entry after the shift, so the next
        // search moves past it.
        cursor = to->index;
        if (__psort_db_region_shift_entries(table, region, to->index, x, 1) != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to shift entry %u to %u when splitting a hole [%lu]\n", x,
                    static_cast<uint32_t>(cursor), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
            return UTILS_STATUS_ERROR;
        }
        if (moved_p)
            (*moved_p)++;
        // Step mode ends after the first move, whatever remains.
        if (step_mode == PSORT_DB_STEP_ONE)
            return UTILS_STATUS_SUCCESS;
    }
    return UTILS_STATUS_SUCCESS;
}

// Only for tables whose minimum and maximum priority are equal; all entries then share one region.
utils_status_t psort_db_defrag_single_priority(psort_table_t *table, uint32_t step_mode, int32_t *moved_p)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    uint32_t single = 0;
    utils_status_t rc = psort_db_is_single_priority(table, &single);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to check if single-priority\n");
        return rc;
    }
    if (!single) {
        SDK_ERR(LOG, "Not single-priority\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    psort_region_t *r = nullptr;
    // No region yet means no entries and nothing to gather.
    if (!psort_db_find_region(table, table->min_priority, &r)) {
        if (moved_p)
            *moved_p = 0;
        return UTILS_STATUS_SUCCESS;
    }
    const uint32_t e = empty_count(r);
    // Gathers all empty slots at the region's end, the zone being its last e indexes. E.g. region
    // 0..9 with empties at 3 and 7 and entries at 8 and 9: 9 moves to 3, then 8 moves to 7,
    // leaving 8..9 empty.
    if (e && used_count(r)) {
        rc = psort_db_defrag_region_empty_space_list(table, PSORT_DB_DIR_UP, r, r->end - e + 1u, r->end, step_mode,
                                                     moved_p);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error defrag region priority [%d] from psort table handle [%p]\n", r->priority,
                    static_cast<void *>(table));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Gives up to count of the region's empty slots to the hole at one edge. Entries are first moved
// away from that edge, then the edge slots are handed over, and a region left with no slots is
// removed.
utils_status_t psort_db_resize_region(psort_table_t *table, psort_region_t *region, uint32_t count, uint32_t edge,
                                      uint32_t step_mode, int32_t *moved_p)
{
    if (!table || !region)
        return psort_null_params(LOG, __func__);
    if (moved_p)
        *moved_p = 0;
    const uint32_t e = empty_count(region);
    // A region with no empty slot has nothing to give.
    if (e == 0)
        return UTILS_STATUS_NO_RESOURCES;
    uint32_t t = std::min(count, e);
    if (t == 0)
        return UTILS_STATUS_SUCCESS;

    // Any edge value other than PSORT_DB_EDGE_BOTTOM means the top.
    const bool top = edge != PSORT_DB_EDGE_BOTTOM;
    int32_t moved = 0;
    utils_status_t rc = gather_at_edge(table, region, top, t, step_mode, &moved);
    if (moved_p)
        *moved_p = moved;
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // In step mode only as many slots as entries moved in this call are handed over, e.g. one
    // after a single move.
    if (step_mode == PSORT_DB_STEP_ONE && moved)
        t = static_cast<uint32_t>(moved);

    psort_region_t *rcv = nullptr;
    rc = hand_edge_to_hole(table, region, top, t, &rcv);
    // The region is dropped only when it has given away all its slots.
    if (rc != UTILS_STATUS_SUCCESS || region->size != 0)
        return rc;
    return drop_emptied(table, region, rcv);
}

// Shifts every region whose priority lies in [min_prio, max_prio] by prio_change, re-keying it in
// the priority map and updating the priority copied into each of its slots.
utils_status_t psort_db_prio_change(psort_table_t *table, int32_t min_prio, int32_t max_prio, int32_t prio_change)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    if (max_prio < min_prio) {
        SDK_ERR(LOG, "Min prio can't be bigger than Max prio\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Sums are formed in 64 bits so max_prio + prio_change cannot overflow; the moved range must
    // stay within the table's priorities.
    const int64_t d = prio_change;
    if (max_prio + d > table->max_priority || min_prio + d < table->min_priority) {
        SDK_ERR(LOG,
                "Failed psort_db_prio_change - priority is have to be in the range [table.min_priority, "
                "table.max_priority], err [%s]\n",
                UTILS_STATUS_STR(UTILS_STATUS_PARAM_ERROR));
        return UTILS_STATUS_PARAM_ERROR;
    }
    auto in_range = [&](const psort_region_t *e) {
        return is_region(e) && e->priority >= min_prio && e->priority <= max_prio;
    };
    bool any = false;
    int64_t lo = 0, hi = 0;
    // lo and hi become the lowest and highest priorities actually in use within the range.
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e)) {
        if (!in_range(e))
            continue;
        lo = any ? std::min<int64_t>(lo, e->priority) : e->priority;
        hi = any ? std::max<int64_t>(hi, e->priority) : e->priority;
        any = true;
    }
    if (!any)
        return UTILS_STATUS_SUCCESS;
    // The band the moved regions will newly cover must hold no other region. E.g. regions 5, 6 and
    // 20, range 5..6, change +3: the band 7..9 is free, so 5 and 6 become 8 and 9; with change +14
    // the band 7..20 holds 20 and the call fails.
    const int64_t band_lo = d > 0 ? int64_t{max_prio} + 1 : lo + d;
    const int64_t band_hi = d > 0 ? hi + d : int64_t{min_prio} - 1;
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e)) {
        if (is_region(e) && e->priority >= band_lo && e->priority <= band_hi) {
            SDK_ERR(LOG,
                    "Failed psort_db_prio_change - The priority can be changed only if there is no other rules in "
                    "range [max_prio + 1 , max exist priority + change]if prio_change > 0, and in range [min exist "
                    "priority + change, min_prio - 1] if prio_change < 0 , err [%s]\n",
                    UTILS_STATUS_STR(UTILS_STATUS_PARAM_ERROR));
            return UTILS_STATUS_PARAM_ERROR;
        }
    }
    // Highest priorities first when raising, lowest first when lowering, so
    // no region takes a key still held by another.
    for (psort_region_t *e = d > 0 ? first_elem(table) : last_elem(table); e;
         e = d > 0 ? next_elem(table, e) : prev_elem(table, e)) {
        if (!in_range(e))
            continue;
        // The item leaves the map before its key changes; cl_qmap_insert does not add a second
        // item under a key already present.
        cl_qmap_remove_item(&table->prio_map, &e->prio_map_item);
        e->priority += prio_change;
        cl_qmap_insert(&table->prio_map, prio_key(e->priority), &e->prio_map_item);
        // Slots carry their own copy of the priority, used and empty alike.
        for (cl_qmap_t *map : {&e->used_map, &e->empty_map})
            for (cl_map_item_t *it = cl_qmap_head(map); !map_end(map, it); it = cl_qmap_next(it))
                slot_of(it)->priority += prio_change;
    }
    return UTILS_STATUS_SUCCESS;
}

// Suggests a hole size for spreading the holes among the regions: three times delta when the holes
// already hold that much each, otherwise their total split over the gaps between regions.
utils_status_t psort_db_get_table_optimal_hole_size(psort_table_t *table, uint32_t *size_p, uint32_t *remainder_p)
{
    if (!table || !size_p || !remainder_p)
        return psort_null_params(LOG, __func__);
    // With fewer than two regions there is no gap between regions.
    if (table->region_count < 2) {
        *size_p = 0;
        *remainder_p = 0;
        return UTILS_STATUS_SUCCESS;
    }
    // E.g. 2 holes and delta 4: a hole total of 24 or more gives size 12.
    if (table->sum_of_holes >= table->hole_count * 3u * table->delta) {
        *size_p = 3u * table->delta;
        *remainder_p = 0;
        return UTILS_STATUS_SUCCESS;
    }
    // E.g. 4 regions and a hole total of 20: 3 gaps give size 6, remainder 2.
    const uint32_t gaps = table->region_count - 1u;
    if (gaps >= 0x80000000u)
        return UTILS_STATUS_ERROR;
    *size_p = table->sum_of_holes / gaps;
    *remainder_p = table->sum_of_holes % gaps;
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
