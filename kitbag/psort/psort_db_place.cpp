// Entry placement of the priority-sorted tables' database: an entry goes
// into its region, which may first need room from its neighbours, or into a
// new region split out of a hole.
#include <algorithm>
#include <cstdint>

#include "psort_db.h"
#include "psort_db_internal.h"
#include "qz_comp.h"

using psort_db_detail::count_new_hole;
using psort_db_detail::empty_count;
using psort_db_detail::first_elem;
using psort_db_detail::first_missing_empty;
using psort_db_detail::is_hole;
using psort_db_detail::is_region;
using psort_db_detail::last_elem;
using psort_db_detail::link_by_start;
using psort_db_detail::LOG;
using psort_db_detail::map_get;
using psort_db_detail::map_move;
using psort_db_detail::new_empty_hole;
using psort_db_detail::next_elem;
using psort_db_detail::prev_elem;
using psort_db_detail::prio_key;
using psort_db_detail::region_object_get;

namespace {

// What psort_db_move_regions_for_insertion makes room for.
constexpr uint32_t PSORT_DB_MOVE_FOR_ENTRY = 0;
constexpr uint32_t PSORT_DB_MOVE_FOR_REGION = 1;

// Takes the slots first..first+count-1 out of from's empty map into to's.
void move_empty_range(psort_region_t *from, psort_region_t *to, uint32_t first, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        psort_db_entry_t *slot = map_get(&from->empty_map, first + i);
        slot->priority = to->priority;
        map_move(&from->empty_map, &to->empty_map, slot);
    }
}

// The first element from start, walking toward index 0 (up) or toward the
// end, that satisfies pred; passed counts the elements before it.
template <typename Pred>
psort_region_t *search(const psort_table_t *t, psort_region_t *start, bool up, Pred pred, uint32_t *passed)
{
    *passed = 0;
    for (psort_region_t *e = start; e; e = up ? prev_elem(t, e) : next_elem(t, e)) {
        if (pred(e))
            return e;
        (*passed)++;
    }
    return nullptr;
}

bool hole_with_room(const psort_region_t *e)
{
    return is_hole(e) && empty_count(e) > 0;
}

bool any_with_room(const psort_region_t *e)
{
    return empty_count(e) > 0;
}

// Shifts the n elements from first onward (walking away from the hole) by
// one slot toward the hole, the one nearest to the hole first. Without
// memory for the working list nothing moves and *no_list is set.
utils_status_t shift_chain(psort_table_t *t, psort_region_t *first, uint32_t n, bool up, bool *no_list)
{
    *no_list = false;
    auto **chain = static_cast<psort_region_t **>(cl_malloc(sizeof(psort_region_t *) * n));
    if (!chain) {
        SDK_ERR_AS(LOG, "psort_db_move_regions_for_insertion", "Error allocating memory!\n");
        *no_list = true;
        return UTILS_STATUS_SUCCESS; // nothing moved: the placement ends with no room
    }
    psort_region_t *e = first;
    for (uint32_t i = 0; i < n; i++, e = up ? prev_elem(t, e) : next_elem(t, e))
        chain[i] = e;
    utils_status_t rc = UTILS_STATUS_SUCCESS;
    for (uint32_t i = n; i-- > 0;) {
        int32_t moved = 0;
        rc = psort_db_shift_region(t, chain[i], 1, up ? PSORT_DB_DIR_UP : PSORT_DB_DIR_DOWN, &moved);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, "psort_db_move_regions_for_insertion", "Error shifting region\n");
            break;
        }
    }
    cl_free(chain);
    return rc;
}

// The steps of psort_db_add_entry, which log under its name.
constexpr const char *kAddEntry = "psort_db_add_entry";

utils_status_t move_failed(int32_t p, utils_status_t rc)
{
    SDK_ERR_AS(LOG, kAddEntry, "Error moving regions for insertion entry to region priority [%d] rc [%s]\n", p,
               UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t resize_failed(int32_t p, utils_status_t rc)
{
    SDK_ERR_AS(LOG, kAddEntry, "Error resize regions for insertion entry to region priority [%d] rc [%s]\n", p,
               UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t insert_into(psort_table_t *table, psort_region_t *region, psort_entry_t *entry)
{
    utils_status_t rc = psort_db_insert_entry_to_region(table, region, entry);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR_AS(LOG, kAddEntry, "Error inserting entry to region priority [%d] rc [%s]\n", entry->priority,
                   UTILS_STATUS_STR(rc));
    return rc;
}

// A full region with no hole beside it: the neighbours move to open one,
// shrinking to make room for that first when they must.
utils_status_t open_hole_beside(psort_table_t *table, psort_region_t *r, int32_t p)
{
    utils_status_t rc = psort_db_move_regions_for_insertion(table, r, PSORT_DB_MOVE_FOR_ENTRY, 0);
    if (rc == UTILS_STATUS_NO_RESOURCES) {
        rc = psort_db_resize_regions_for_insertion(table, r, 0);
        if (rc == UTILS_STATUS_NO_RESOURCES)
            return rc;
        if (rc != UTILS_STATUS_SUCCESS)
            return resize_failed(p, rc);
        rc = psort_db_move_regions_for_insertion(table, r, PSORT_DB_MOVE_FOR_ENTRY, 0);
        if (rc == UTILS_STATUS_NO_RESOURCES)
            return rc;
    }
    if (rc != UTILS_STATUS_SUCCESS)
        return move_failed(p, rc);
    return UTILS_STATUS_SUCCESS;
}

// Grows a full region by delta slots into the larger of the holes beside it,
// opening one first when there is none.
utils_status_t grow_full_region(psort_table_t *table, psort_region_t *r, int32_t p)
{
    uint32_t above = psort_db_get_hole_free_space(table, r, PSORT_DB_DIR_UP);
    uint32_t below = psort_db_get_hole_free_space(table, r, PSORT_DB_DIR_DOWN);
    if (above == 0 && below == 0) {
        utils_status_t rc = open_hole_beside(table, r, p);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        above = psort_db_get_hole_free_space(table, r, PSORT_DB_DIR_UP);
        below = psort_db_get_hole_free_space(table, r, PSORT_DB_DIR_DOWN);
        if (above == 0 && below == 0)
            return UTILS_STATUS_NO_RESOURCES;
    }
    if (above < below) {
        utils_status_t rc = psort_db_expand_region(table, r, PSORT_DB_DIR_DOWN, table->delta);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR_AS(LOG, kAddEntry,
                       "Error while inserting entry and trying to expand region priority [%d] to bottom hole rc "
                       "[%s]\n",
                       p, UTILS_STATUS_STR(rc));
        return rc;
    }
    utils_status_t rc = psort_db_expand_region(table, r, PSORT_DB_DIR_UP, table->delta);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR_AS(LOG, kAddEntry,
                   "Error while inserting entry and trying to expand region priority [%d] to above hole rc [%s]\n", p,
                   UTILS_STATUS_STR(rc));
    return rc;
}

// Where a new region of priority p would go: a hole to split (and the offset
// in it), else the region to make room beside.
struct new_region_space {
    int32_t p;
    uint32_t offset = 0;
    psort_region_t *hole = nullptr;
    psort_region_t *nb = nullptr;

    utils_status_t find(psort_table_t *table)
    {
        utils_status_t rc = psort_db_get_new_region_space(table, &offset, &hole, &nb, p);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR_AS(LOG, kAddEntry, "Error while inserting entry, error get space for new region rc [%s]\n",
                       UTILS_STATUS_STR(rc));
        return rc;
    }
};

// No room beside the neighbour even after moving: the neighbours shrink, then
// the moves are tried again, twice at most. The first retry keeps the side
// chosen for the first neighbour; the second chooses it afresh.
utils_status_t retry_after_resize(psort_table_t *table, uint32_t flag, new_region_space *s)
{
    utils_status_t rc = psort_db_resize_regions_for_insertion(table, s->nb, flag);
    if (rc == UTILS_STATUS_NO_RESOURCES)
        return rc;
    if (rc != UTILS_STATUS_SUCCESS)
        return resize_failed(s->p, rc);
    if ((rc = s->find(table)) != UTILS_STATUS_SUCCESS)
        return rc;
    if (!s->hole) {
        rc = psort_db_move_regions_for_insertion(table, s->nb, PSORT_DB_MOVE_FOR_REGION, flag);
        if (rc != UTILS_STATUS_SUCCESS)
            return move_failed(s->p, rc);
    }
    if ((rc = s->find(table)) != UTILS_STATUS_SUCCESS)
        return rc;
    if (s->hole)
        return UTILS_STATUS_SUCCESS;
    const uint32_t side = s->nb && s->nb->priority <= s->p ? 1u : 0u;
    rc = psort_db_move_regions_for_insertion(table, s->nb, PSORT_DB_MOVE_FOR_REGION, side);
    if (rc != UTILS_STATUS_SUCCESS)
        return move_failed(s->p, rc);
    if ((rc = s->find(table)) != UTILS_STATUS_SUCCESS)
        return rc;
    return s->hole ? UTILS_STATUS_SUCCESS : UTILS_STATUS_NO_RESOURCES;
}

// A hole for a new region of priority s->p: found, or opened beside its
// neighbour by moving (and if need be shrinking) the regions around.
utils_status_t hole_for_new_region(psort_table_t *table, new_region_space *s)
{
    utils_status_t rc = s->find(table);
    if (rc != UTILS_STATUS_SUCCESS || s->hole)
        return rc;
    if (!s->nb) {
        SDK_ERR_AS(LOG, kAddEntry, "Error No closest region entry, cannot allocate new region priority [%d]\n", s->p);
        return UTILS_STATUS_NO_RESOURCES;
    }
    const uint32_t flag = s->nb->priority <= s->p ? 1u : 0u;
    rc = psort_db_move_regions_for_insertion(table, s->nb, PSORT_DB_MOVE_FOR_REGION, flag);
    if (rc == UTILS_STATUS_NO_RESOURCES)
        return retry_after_resize(table, flag, s);
    if (rc != UTILS_STATUS_SUCCESS)
        return move_failed(s->p, rc);
    if ((rc = s->find(table)) != UTILS_STATUS_SUCCESS)
        return rc;
    return s->hole ? UTILS_STATUS_SUCCESS : UTILS_STATUS_NO_RESOURCES;
}

// The name the split steps log under.
const char *const SPLIT_FN = "psort_db_split_hole_and_allocate_region";

// Both objects are taken first, so that a lack of one changes nothing. At
// the hole's start the hole itself keeps the part below, so no *rest.
bool take_split_objects(psort_table_t *table, uint32_t rest_start, bool want_rest, psort_region_t **x,
                        psort_region_t **rest)
{
    *x = region_object_get(table, SPLIT_FN);
    if (!*x)
        return false;
    if (want_rest && (*rest = new_empty_hole(table, rest_start, SPLIT_FN)) == nullptr) {
        __psort_db_region_object_put(table, *x);
        return false;
    }
    return true;
}

// Both links come before any slot moves: a link may need memory. The part
// below goes in first, right after the hole; x then lands between.
utils_status_t link_split(psort_table_t *table, psort_region_t *x, psort_region_t *rest)
{
    if (rest && !link_by_start(table, rest)) {
        __psort_db_region_object_put(table, x);
        __psort_db_region_object_put(table, rest);
        SDK_ERR_AS(LOG, SPLIT_FN, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    if (!link_by_start(table, x)) {
        if (rest) {
            cl_list_remove_item(&table->element_list, rest->list_item);
            __psort_db_region_object_put(table, rest);
        }
        __psort_db_region_object_put(table, x);
        return UTILS_STATUS_NO_MEMORY;
    }
    return UTILS_STATUS_SUCCESS;
}

// Moves the n slots of x out of the hole, from its start or from its end,
// and counts the new element.
void carve_from_hole(psort_table_t *table, psort_region_t *hole, psort_region_t *x, uint32_t n, bool at_start)
{
    move_empty_range(hole, x, x->start, n);
    x->size = n;
    if (at_start)
        hole->start += n;
    else
        hole->end -= n;
    hole->size -= n;
    if (x->type == PSORT_DB_TYPE_REGION) {
        table->region_count++;
        cl_qmap_insert(&table->prio_map, prio_key(x->priority), &x->prio_map_item);
        table->sum_of_holes -= n;
    } else {
        table->hole_count++;
    }
    table->element_count++;
}

// The part of the hole below the new element becomes a hole of its own.
void split_off_rest(psort_table_t *table, psort_region_t *hole, psort_region_t *rest, uint32_t s, uint32_t offset,
                    uint32_t rsize)
{
    hole->size = offset;
    hole->end = s + offset - 1u;
    move_empty_range(hole, rest, rest->start, rsize);
    rest->size = rsize;
    rest->end = rest->start + rsize - 1u;
    count_new_hole(table);
}

} // namespace

extern "C" {

utils_status_t psort_db_get_new_region_space(psort_table_t *table, uint32_t *offset_p, psort_region_t **hole_p,
                                             psort_region_t **neighbour_p, int32_t priority)
{
    if (!table || !offset_p || !hole_p || !neighbour_p)
        return psort_null_params(LOG, __func__);
    *hole_p = nullptr;
    *neighbour_p = nullptr;
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e)) {
        if (!is_region(e) || e->priority >= priority)
            continue;
        *neighbour_p = e;
        psort_region_t *above = prev_elem(table, e);
        if (is_hole(above)) {
            *hole_p = above;
            // A region of delta slots goes in the middle of the hole.
            *offset_p = above->size < table->delta ? 0u : (above->size - table->delta) / 2u;
        }
        return UTILS_STATUS_SUCCESS;
    }
    psort_region_t *last = last_elem(table);
    if (is_region(last))
        *neighbour_p = last;
    else if (last)
        *hole_p = last;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_split_hole_and_allocate_region(psort_table_t *table, psort_region_t *hole, uint32_t type,
                                                       int32_t priority, uint32_t offset)
{
    if (!table || !hole)
        return psort_null_params(LOG, __func__);
    if (type != PSORT_DB_TYPE_REGION && type != PSORT_DB_TYPE_HOLE)
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    const uint32_t s = hole->start;
    const uint32_t f = empty_count(hole);
    const uint32_t a = std::min(offset, f);
    const uint32_t n = std::min(table->delta, f - a);
    if (n == 0)
        return UTILS_STATUS_NO_RESOURCES; // an element of no slots would break the layout
    const int64_t r = int64_t{f} - offset - n;

    bool missing = false;
    const uint32_t idx = first_missing_empty(hole, s + a, n, &missing);
    if (missing) {
        SDK_ERR(LOG, "Failed to find empty entry at index %u\n", idx);
        return UTILS_STATUS_ERROR;
    }
    psort_region_t *x = nullptr, *rest = nullptr;
    if (!take_split_objects(table, s + offset + n, a > 0 && r >= 1, &x, &rest))
        return UTILS_STATUS_NO_RESOURCES;
    x->type = type;
    x->priority = type == PSORT_DB_TYPE_REGION ? priority : 0;
    x->start = s + a;
    x->end = s + a + n - 1u;
    utils_status_t rc = link_split(table, x, rest);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    carve_from_hole(table, hole, x, n, a == 0);
    if (rest)
        split_off_rest(table, hole, rest, s, offset, static_cast<uint32_t>(r));
    if (hole->size == 0) {
        rc = __psort_db_remove_region_from_table(table, hole);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_move_regions_for_insertion(psort_table_t *table, psort_region_t *region, uint32_t mode,
                                                   uint32_t flag)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    const bool for_region = mode == PSORT_DB_MOVE_FOR_REGION;
    if (!region && for_region) {
        SDK_ERR(LOG, "NULL region specified with Move For Allocate\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    psort_region_t *first = first_elem(table), *last = last_elem(table);
    psort_region_t *up_start = nullptr;
    if (!region) {
        if (!last || last == first)
            return UTILS_STATUS_NO_RESOURCES;
        up_start = last;
    } else if (region != first) {
        up_start = (flag == 0 && region == last) ? region : prev_elem(table, region);
    }
    uint32_t up = 0, down = 0;
    psort_region_t *up_hole = up_start ? search(table, up_start, true, hole_with_room, &up) : nullptr;
    psort_region_t *down_hole = nullptr;
    if (region && region != last)
        down_hole = search(table, next_elem(table, region), false, hole_with_room, &down);
    if (!up_hole && !down_hole)
        return UTILS_STATUS_NO_RESOURCES;
    const bool go_up = up_hole && (!down_hole || down >= up);

    utils_status_t rc = UTILS_STATUS_SUCCESS;
    int32_t moved = 0;
    if (go_up) {
        if (up == 0) {
            if (for_region &&
                (rc = psort_db_shift_region(table, region, 1, PSORT_DB_DIR_UP, &moved)) != UTILS_STATUS_SUCCESS)
                SDK_ERR(LOG, "Error shifting region\n");
            return rc;
        }
        bool no_list = false;
        return shift_chain(table, up_start, up, true, &no_list);
    }
    if (down == 0) {
        if (for_region &&
            (rc = psort_db_shift_region(table, region, 1, PSORT_DB_DIR_DOWN, &moved)) != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Error shifting region\n");
        return rc;
    }
    bool no_list = false;
    rc = shift_chain(table, next_elem(table, region), down, false, &no_list);
    // The region itself moves only into the slot the chain freed.
    if (no_list)
        return UTILS_STATUS_SUCCESS;
    if (rc == UTILS_STATUS_SUCCESS && for_region &&
        (rc = psort_db_shift_region(table, region, 1, PSORT_DB_DIR_DOWN, &moved)) != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Error shifting region\n");
    return rc;
}

utils_status_t psort_db_resize_regions_for_insertion(psort_table_t *table, psort_region_t *region, uint32_t flag)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    psort_region_t *first = first_elem(table), *last = last_elem(table);
    psort_region_t *up_start = nullptr;
    if (!region)
        up_start = last;
    else if (region != first)
        up_start = flag == 0 ? prev_elem(table, region) : region;
    uint32_t up = 0, down = 0;
    psort_region_t *up_found = up_start ? search(table, up_start, true, any_with_room, &up) : nullptr;
    psort_region_t *down_found = nullptr;
    if (region) {
        if (region == last)
            down_found = any_with_room(region) ? region : nullptr;
        else
            down_found = search(table, region, false, any_with_room, &down);
    }
    if (!up_found && !down_found)
        return UTILS_STATUS_NO_RESOURCES;
    const bool go_up = up_found && (!down_found || down >= up);
    // The element above gives its bottom slot, the one below its top slot.
    utils_status_t rc =
        go_up ? psort_db_resize_region(table, up_found, 1, PSORT_DB_EDGE_BOTTOM, PSORT_DB_STEP_ALL, nullptr)
              : psort_db_resize_region(table, down_found, 1, PSORT_DB_EDGE_TOP, PSORT_DB_STEP_ALL, nullptr);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Error shifting region\n");
    return rc;
}

utils_status_t psort_db_add_entry(psort_table_t *table, psort_entry_t *entry)
{
    if (!table || !entry)
        return psort_null_params(LOG, __func__);
    const int32_t p = entry->priority;
    psort_region_t *r = nullptr;
    if (psort_db_find_region(table, p, &r)) {
        if (empty_count(r) == 0) {
            utils_status_t rc = grow_full_region(table, r, p);
            if (rc != UTILS_STATUS_SUCCESS)
                return rc;
        }
        return insert_into(table, r, entry);
    }
    new_region_space space{p};
    utils_status_t rc = hole_for_new_region(table, &space);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = psort_db_split_hole_and_allocate_region(table, space.hole, PSORT_DB_TYPE_REGION, p, space.offset);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error split hole and allocate region entry with priority [%d] rc [%s]\n", p,
                UTILS_STATUS_STR(rc));
        return rc;
    }
    psort_db_get_region(table, p, &r);
    return insert_into(table, r, entry);
}
} // extern "C"
