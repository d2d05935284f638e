// Table size of the priority-sorted tables' database: growth into the last
// hole, and the shrinks that pack the entries below the new end first.
#include <algorithm>
#include <cstdint>

#include "psort_db.h"
#include "psort_db_internal.h"

using psort_db_detail::count_new_hole;
using psort_db_detail::empty_count;
using psort_db_detail::first_elem;
using psort_db_detail::free_slot;
using psort_db_detail::is_hole;
using psort_db_detail::kMemType;
using psort_db_detail::last_elem;
using psort_db_detail::link_by_start;
using psort_db_detail::LOG;
using psort_db_detail::map_get;
using psort_db_detail::new_empty_hole;
using psort_db_detail::next_elem;
using psort_db_detail::prev_elem;
using psort_db_detail::threshold_of;

namespace {

// Passes the slots of the element from cut onward to the element after it.
utils_status_t __psort_db_resize_compact_region(psort_table_t *table, psort_region_t *region, uint32_t cut)
{
    if (region->size == 0 || region->end < cut)
        return UTILS_STATUS_SUCCESS;
    psort_region_t *rcv = next_elem(table, region);
    bool made = false;
    if (!rcv) {
        rcv = new_empty_hole(table, table->table_size, __func__);
        if (!rcv)
            return UTILS_STATUS_NO_RESOURCES;
        if (!link_by_start(table, rcv)) {
            __psort_db_region_object_put(table, rcv);
            return UTILS_STATUS_ERROR;
        }
        count_new_hole(table);
        made = true;
    }
    const uint32_t k = std::min(region->end + 1u - cut, empty_count(region));
    utils_status_t rc = __psort_db_region_hole_reassign_empty_space(rcv, region, k);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG,
                "Cannot resize compacted region. Failed to reassign %u empty space from " ELEM_FMT " to " ELEM_FMT "\n",
                k, ELEM_ARGS(region), ELEM_ARGS(rcv));
        if (made)
            __psort_db_remove_region_from_table(table, rcv);
        return rc;
    }
    if (region->type != rcv->type) {
        if (rcv->type == PSORT_DB_TYPE_HOLE)
            table->sum_of_holes += k;
        else
            table->sum_of_holes -= k;
    }
    if (region->size == 0) {
        psort_region_t gone = *region;
        rc = __psort_db_remove_region_from_table(table, region);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to remove a leftover empty " ELEM_FMT "\n", ELEM_ARGS(&gone));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Cuts the slots of a hole from its end down to new_end + 1.
utils_status_t __psort_db_resize_region_empty_space(psort_table_t *table, psort_region_t *hole, uint32_t new_end)
{
    while (hole->size && hole->end > new_end) {
        psort_db_entry_t *slot = map_get(&hole->empty_map, hole->end);
        if (!slot) {
            SDK_ERR(LOG, "Error at __psort_db_resize_region_empty_space. Entry at index %u is not unused.\n",
                    hole->end);
            return UTILS_STATUS_ERROR;
        }
        cl_qmap_remove_item(&hole->empty_map, &slot->map_item);
        free_slot(slot, __func__);
        hole->end--;
        hole->size--;
        table->sum_of_holes--;
    }
    return UTILS_STATUS_SUCCESS;
}

// The name the shrink steps log under.
const char *const DECREASE_FN = "psort_db_decrease_table_size";

void set_size(psort_table_t *t, uint32_t n)
{
    t->table_size = n;
    t->almost_full_threshold = threshold_of(n, t->almost_full_percent);
    t->almost_empty_threshold = threshold_of(n, t->almost_empty_percent);
}

psort_region_t *holder_of(const psort_table_t *t, psort_region_t *from, uint32_t index)
{
    psort_region_t *e = from;
    while (e && (e->size == 0 || index > e->end))
        e = next_elem(t, e);
    return e;
}

// The single-priority shrink: the region gives its bottom, the hole below
// it is cut.
utils_status_t shrink_single(psort_table_t *t, uint32_t m, uint32_t step_mode, int32_t *moved_p, bool *cut_done)
{
    *cut_done = false;
    const char *fn = DECREASE_FN;
    const uint32_t n = t->table_size;
    psort_region_t *r = nullptr;
    psort_db_get_region(t, t->min_priority, &r);
    if (r && r->end >= m) {
        const psort_region_t before = *r;
        int32_t local = 0;
        utils_status_t rc = psort_db_resize_region(t, r, r->end - m + 1u, PSORT_DB_EDGE_BOTTOM, step_mode, &local);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, fn, "Error shifting " ELEM_FMT " to top\n", ELEM_ARGS(&before));
            return rc;
        }
        if (moved_p)
            *moved_p = local;
        if (step_mode == PSORT_DB_STEP_ONE && local)
            return UTILS_STATUS_SUCCESS;
        psort_db_get_region(t, t->min_priority, &r); // the region may be gone
    }
    psort_region_t *h = r ? next_elem(t, r) : first_elem(t);
    if (!h || h->type != PSORT_DB_TYPE_HOLE) {
        const psort_region_t *shown = h ? h : r;
        if (shown)
            SDK_ERR_AS(LOG, fn, "Cannot decrease table size if last region is not a hole but " ELEM_FMT "\n",
                       ELEM_ARGS(shown));
        return UTILS_STATUS_ERROR;
    }
    if (m < h->start) {
        SDK_ERR_AS(LOG, fn, "Cannot decrease table size if last hole starts after diff area " ELEM_FMT "\n",
                   ELEM_ARGS(h));
        return UTILS_STATUS_ERROR;
    }
    if (h->end + 1u != n) {
        SDK_ERR_AS(LOG, fn, "Cannot decrease table size if last hole does not end at end of table %u: " ELEM_FMT "\n",
                   n, ELEM_ARGS(h));
        return UTILS_STATUS_ERROR;
    }
    utils_status_t rc;
    if (h->start < m) {
        rc = __psort_db_resize_region_empty_space(t, h, m - 1u);
    } else {
        const psort_region_t gone = *h;
        rc = __psort_db_remove_region_from_table(t, h);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR_AS(LOG, fn, "Error removing " ELEM_FMT " from single-priority psort table handle [%p]\n",
                       ELEM_ARGS(&gone), static_cast<void *>(t));
    }
    *cut_done = rc == UTILS_STATUS_SUCCESS;
    return rc;
}

// Walks up from the end counting used slots until the slots below m match
// them: *a is the start of the fill zone [a .. m-1], *fill false when nothing
// is at m or beyond. *e is left at the element holding the stop index.
utils_status_t find_fill_zone(psort_table_t *t, uint32_t m, psort_region_t **e, bool *fill, uint32_t *a)
{
    const char *fn = DECREASE_FN;
    const uint32_t n = t->table_size;
    uint32_t u = 0, b = 0;
    *fill = false;
    *a = 0;
    *e = last_elem(t);
    for (uint32_t i = n; i-- > 0;) {
        while (*e && ((*e)->size == 0 || i < (*e)->start))
            *e = prev_elem(t, *e);
        if (!*e)
            return UTILS_STATUS_ERROR;
        if (i < m && i == m - 1u && u == 0)
            break; // nothing at m or beyond
        psort_db_entry_t *slot = nullptr;
        utils_status_t rc = psort_db_region_hole_get_used_entry(*e, i, &slot);
        if (rc == UTILS_STATUS_SUCCESS) {
            u++;
        } else if (rc != UTILS_STATUS_ENTRY_NOT_FOUND) {
            SDK_ERR_AS(LOG, fn, "Failed to find used index %u in region " ELEM_FMT "\n", i, ELEM_ARGS(*e));
            return rc;
        }
        if (i < m && ++b == u) {
            *fill = true;
            *a = i;
            break;
        }
        if (i == 0)
            return UTILS_STATUS_PARAM_EXCEEDS_RANGE; // more entries than slots below m
    }
    return UTILS_STATUS_SUCCESS;
}

// The first used slot *j above the empty slot idx; elements passed on the way
// are compacted so that *e, the next one, comes to hold idx.
utils_status_t next_used_above(psort_table_t *t, psort_region_t **e, uint32_t idx, uint32_t *j)
{
    const char *fn = DECREASE_FN;
    const uint32_t n = t->table_size;
    psort_db_entry_t *slot = nullptr;
    for (*j = idx + 1u;; (*j)++) {
        if (*j >= n) {
            SDK_ERR_AS(LOG, fn, "Index overflow %u while compacting table for decrease\n", *j);
            return UTILS_STATUS_ERROR;
        }
        while (*j > (*e)->end) {
            if (*e == last_elem(t)) {
                SDK_ERR_AS(LOG, fn, "Table overflow while compacting table for decrease\n");
                return UTILS_STATUS_ERROR;
            }
            psort_region_t *nxt = next_elem(t, *e);
            const psort_region_t shown = **e;
            if (__psort_db_resize_compact_region(t, *e, idx) != UTILS_STATUS_SUCCESS) {
                SDK_ERR_AS(LOG, fn, "Failed to resize a compact " ELEM_FMT "\n", ELEM_ARGS(&shown));
                return UTILS_STATUS_ERROR;
            }
            *e = nxt; // it now holds idx
        }
        utils_status_t rc = psort_db_region_hole_get_used_entry(*e, *j, &slot);
        if (rc == UTILS_STATUS_SUCCESS)
            return UTILS_STATUS_SUCCESS;
        if (rc != UTILS_STATUS_ENTRY_NOT_FOUND) {
            SDK_ERR_AS(LOG, fn, "Failed to find used index %u in region " ELEM_FMT "\n", *j, ELEM_ARGS(*e));
            return rc;
        }
    }
}

// Fills every empty slot of [a .. m-1] with the next used slot above it.
// *stopped when a step-mode move ended the call.
utils_status_t fill_zone(psort_table_t *t, psort_region_t *e, uint32_t a, uint32_t m, uint32_t step_mode,
                         int32_t *moved_p, bool *stopped)
{
    const char *fn = DECREASE_FN;
    *stopped = false;
    for (uint32_t idx = a; idx < m; idx++) {
        e = holder_of(t, e, idx);
        psort_db_entry_t *slot = nullptr;
        utils_status_t rc =
            e ? psort_db_region_hole_get_empty_entry(e, idx, &slot) : static_cast<utils_status_t>(UTILS_STATUS_ERROR);
        if (rc != UTILS_STATUS_SUCCESS) {
            if (e)
                SDK_ERR_AS(LOG, fn, "Failed to find empty index %u in region " ELEM_FMT "\n", idx, ELEM_ARGS(e));
            return rc;
        }
        uint32_t j = 0;
        rc = next_used_above(t, &e, idx, &j);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        rc = __psort_db_region_shift_entries(t, e, idx, j, 1);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, fn, "Failed to shift index %u to %u in " ELEM_FMT "\n", j, idx, ELEM_ARGS(e));
            return rc;
        }
        if (moved_p)
            (*moved_p)++;
        if (step_mode == PSORT_DB_STEP_ONE) {
            *stopped = true;
            return UTILS_STATUS_SUCCESS;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Collects every slot from m on into one hole at the end.
utils_status_t gather_tail(psort_table_t *t, uint32_t m)
{
    psort_region_t *e = holder_of(t, first_elem(t), m - 1u);
    while (e) {
        const bool was_last = e == last_elem(t);
        psort_region_t *nxt = next_elem(t, e);
        const psort_region_t shown = *e;
        if (__psort_db_resize_compact_region(t, e, m) != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, DECREASE_FN, "Failed to resize a compact " ELEM_FMT "\n", ELEM_ARGS(&shown));
            return UTILS_STATUS_ERROR;
        }
        if (was_last)
            break;
        e = nxt;
    }
    return UTILS_STATUS_SUCCESS;
}

// Removes the last hole, which must hold exactly the slots from m on.
utils_status_t cut_tail_hole(psort_table_t *t, uint32_t m)
{
    const char *fn = DECREASE_FN;
    const uint32_t n = t->table_size;
    psort_region_t *h = last_elem(t);
    if (!is_hole(h)) {
        if (h)
            SDK_ERR_AS(LOG, fn, "Failed to reduce psort, last element is not a hole: " ELEM_FMT "\n", ELEM_ARGS(h));
        return UTILS_STATUS_ERROR;
    }
    if (h->size != n - m) {
        SDK_ERR_AS(LOG, fn, "Failed to reduce psort, " ELEM_FMT " is not diff_size %u\n", ELEM_ARGS(h), n - m);
        return UTILS_STATUS_ERROR;
    }
    const psort_region_t gone = *h;
    utils_status_t rc = __psort_db_remove_region_from_table(t, h);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR_AS(LOG, fn, "Failed to reduce psort, error removing " ELEM_FMT "\n", ELEM_ARGS(&gone));
        return rc;
    }
    return UTILS_STATUS_SUCCESS;
}

// The shrink of a table with several priorities: the entries at m and beyond
// are packed into the last slots below m, then everything from m on is
// gathered into one hole at the end and cut. *cut_done tells whether the
// table is ready to be cut (not when a step-mode move ended the call).
utils_status_t shrink_multi(psort_table_t *t, uint32_t m, uint32_t step_mode, int32_t *moved_p, bool *cut_done)
{
    *cut_done = false;
    psort_region_t *e = nullptr;
    bool fill = false;
    uint32_t a = 0;
    utils_status_t rc = find_fill_zone(t, m, &e, &fill, &a);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (fill) {
        bool stopped = false;
        rc = fill_zone(t, e, a, m, step_mode, moved_p, &stopped);
        if (rc != UTILS_STATUS_SUCCESS || stopped)
            return rc;
    }
    rc = gather_tail(t, m);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = cut_tail_hole(t, m);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    *cut_done = true;
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

utils_status_t psort_db_increase_table_size(psort_table_t *table, uint32_t new_size)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    if (new_size < table->table_size)
        return UTILS_STATUS_PARAM_ERROR;
    const uint32_t n = new_size - table->table_size;
    if (n == 0)
        return UTILS_STATUS_SUCCESS;
    // The slots come first: a growth that cannot have them changes nothing,
    // and gives back what it made, so that a huge request leaves no memory
    // tied up in the pool.
    const size_t pooled = cl_list_count(&table->entry_pool);
    auto give_back = [&] {
        while (cl_list_count(&table->entry_pool) > pooled)
            free_slot(static_cast<psort_db_entry_t *>(cl_list_remove_tail(&table->entry_pool)), __func__);
    };
    while (cl_list_count(&table->entry_pool) < n) {
        void *slot = nullptr;
        if (gen_utils_clr_memory_get(&slot, 1, sizeof(psort_db_entry_t), kMemType) != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
            give_back();
            return UTILS_STATUS_NO_MEMORY;
        }
        // The pool's list grows only by allocating: this too is lack of memory.
        if (cl_list_insert_tail(&table->entry_pool, slot) != CL_SUCCESS) {
            free_slot(static_cast<psort_db_entry_t *>(slot), __func__);
            SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
            give_back();
            return UTILS_STATUS_NO_MEMORY;
        }
    }
    const uint32_t old = table->table_size;
    psort_region_t *last = last_elem(table);
    if (!is_hole(last)) {
        utils_status_t rc = psort_db_allocate_region(table, PSORT_DB_TYPE_HOLE, 0, old, n);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Allocate pSort Hole offset [%d]\n", static_cast<int>(old));
            give_back();
            return rc;
        }
    } else {
        for (uint32_t i = 0; i < n; i++) {
            auto *slot = static_cast<psort_db_entry_t *>(cl_list_remove_head(&table->entry_pool));
            slot->priority = 0;
            slot->key = 0;
            slot->index = last->end + 1u + i;
            cl_qmap_insert(&last->empty_map, slot->index, &slot->map_item);
        }
        last->size += n;
        last->end += n;
        table->sum_of_holes += n;
    }
    table->total_free_entries += n;
    table->entry_obj_count += n;
    set_size(table, new_size);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_decrease_table_size(psort_table_t *table, uint32_t new_size, uint32_t step_mode,
                                            int32_t *moved_p)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    const uint32_t n = table->table_size;
    if (new_size > n) {
        SDK_ERR(LOG, "Cannot decrease from %u to %u\n", n, new_size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (new_size == 0) {
        // Every later operation needs at least one slot.
        SDK_ERR(LOG, "Cannot decrease from %u to %u\n", n, new_size);
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    if (new_size == n)
        return UTILS_STATUS_SUCCESS;
    uint32_t single = 0;
    utils_status_t rc = psort_db_is_single_priority(table, &single);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error at psort_db_is_single_priority rc [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    bool cut = false;
    rc = single ? shrink_single(table, new_size, step_mode, moved_p, &cut)
                : shrink_multi(table, new_size, step_mode, moved_p, &cut);
    if (rc != UTILS_STATUS_SUCCESS || !cut)
        return rc;
    table->total_free_entries -= n - new_size;
    table->entry_obj_count -= n - new_size;
    set_size(table, new_size);
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
