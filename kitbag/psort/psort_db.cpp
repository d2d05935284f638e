// Database layer of the priority-sorted tables. Slot objects are made once
// per table index (at creation or growth) and then only travel between the
// index-ordered maps of the elements, so adds, deletes and moves allocate
// nothing; element objects come from a pool sized at creation.
//
// The layer spans psort_db*.cpp: the table record and look-ups here, then
// regions and holes, moves, placement and the table size, with their shared
// helpers in psort_db_internal.h.
#include "psort_db.h"

#include <algorithm>
#include <cstdint>

#include "gen_utils.h"
#include "kb_callback.h"
#include "sdk_log.h"
#include "psort_db_internal.h"
#include "qz_comp.h"

using psort_db_detail::empty_count;
using psort_db_detail::first_elem;
using psort_db_detail::free_slot;
using psort_db_detail::is_hole;
using psort_db_detail::is_region;
using psort_db_detail::kMemType;
using psort_db_detail::LOG;
using psort_db_detail::map_end;
using psort_db_detail::next_elem;
using psort_db_detail::prev_elem;
using psort_db_detail::prio_key;
using psort_db_detail::slot_of;
using psort_db_detail::threshold_of;
using psort_db_detail::used_count;

namespace {

// Almost-full and almost-empty notifications.
utils_status_t notify(psort_table_t *t, uint32_t event, void *data, const char *func)
{
    // A null table is reported under the caller's name. A table without a callback counts as
    // notified, so both events are optional for the user.
    if (!t)
        return psort_null_params(LOG, func);
    if (!t->notification_cb)
        return UTILS_STATUS_SUCCESS;
    // The callback gets the event, the caller's data and the cookie stored at init;
    // UTILS_STATUS_ERROR is the fallback value handed to kitbag::callback_or.
    utils_status_t rc = kitbag::callback_or(UTILS_STATUS_ERROR, t->notification_cb, event, data, t->cookie);
    if (rc == UTILS_STATUS_SUCCESS)
        return rc;
    // The table's address, printed as an unsigned number, identifies the table in the error line.
    // Only almost-full gets its own wording; every other event is logged as almost empty.
    const unsigned long handle = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(t));
    if (event == PSORT_EVENT_ALMOST_FULL)
        SDK_ERR_AS(LOG, func, "Error notify almost full notification callback handle [%lu]\n", handle);
    else
        SDK_ERR_AS(LOG, func, "Error notify almost empty notification callback handle [%lu]\n", handle);
    return rc;
}

// ---------------------------------------------------------------------------
// Table record: creation, release, references.

// Releases the whole table: elements with their slot objects, pools, record.
utils_status_t __psort_db_free_table(psort_table_t *table)
{
    // Elements go first, each through __psort_db_remove_region_from_table, so their slot and pool
    // objects are released before the pools themselves are destroyed. A failed removal stops here
    // and leaves the rest of the table in place.
    psort_region_t *e;
    while ((e = first_elem(table)) != nullptr) {
        utils_status_t rc = __psort_db_remove_region_from_table(table, e);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing region/hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    // Destroyed only after the loop above has handed every element object back to it.
    cl_qpool_destroy_wrap(&table->region_pool);
    // Slot objects still waiting in the pool belong to the table as well.
    while (!cl_is_list_empty(&table->entry_pool))
        free_slot(static_cast<psort_db_entry_t *>(cl_list_remove_head(&table->entry_pool)), __func__);
    cl_list_destroy(&table->entry_pool);
    cl_list_destroy(&table->element_list);
    // The record itself is released last; a failure is logged and its status still returned.
    utils_status_t rc = gen_utils_memory_put(table, kMemType);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failure - %s.\n", "Free pSort table memory");
    return rc;
}

} // namespace

extern "C" {

// Builds a table of table_size slots: one slot object per index, kept in the entry pool until
// elements take them, plus a pool of element objects whose size follows from the priority range.
utils_status_t psort_db_init(psort_table_t **table_p, const psort_init_params_t *params)
{
    if (!table_p || !params)
        return psort_null_params(LOG, __func__);
    const uint32_t n = params->table_size;
    // Every element but a transient one holds a slot and priorities bound the
    // element count; counted in 64 bits so that a wide priority range cannot
    // wrap it to a handful of elements.
    int64_t m = (static_cast<int64_t>(params->max_priority) - params->min_priority) * 2 + 3;
    // Clamped for an inverted range (max below min), which would make m negative.
    if (m < 3)
        m = 3;
    // The initial pool is the smaller of the two bounds on element objects; e.g. priorities 0..10
    // and 100 slots give m = 23 and pool_min = min(23, 101) = 23.
    const uint64_t pool_min = std::min<uint64_t>(static_cast<uint64_t>(m), uint64_t{n} + 1u);
    // Growth step: an eighth of the initial size for large pools, 64 objects otherwise; e.g.
    // pool_min 1000 grows by 125.
    const uint64_t pool_grow = pool_min > 511u ? pool_min / 8u : 64u;

    void *mem = nullptr;
    // The record is zero-filled, so fields not set below start at zero.
    if (gen_utils_clr_memory_get(&mem, 1, sizeof(psort_table_t), kMemType) != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
        return UTILS_STATUS_NO_MEMORY;
    }
    auto *t = static_cast<psort_table_t *>(mem);

    // All three containers are constructed before any is initialised, so the failure paths below
    // can destroy them whatever state they reached.
    cl_list_construct(&t->element_list);
    cl_list_construct(&t->entry_pool);
    cl_qpool_construct(&t->region_pool);
    // The element list grows on demand; reserving every element a wide
    // priority range could ever need would take the memory of a huge table.
    if (cl_list_init(&t->element_list, static_cast<size_t>(pool_min)) != CL_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "cl_list_init");
        gen_utils_memory_put(t, kMemType);
        return UTILS_STATUS_NO_MEMORY;
    }
    // Regions are found by priority through this map, keyed by prio_key, which sign-extends the
    // priority to 64 bits so each int32 priority gets its own key.
    cl_qmap_init(&t->prio_map);

    t->element_count = 0;
    t->region_count = 0;
    t->hole_count = 0;
    t->sum_of_holes = 0;
    t->delta = params->delta_size;
    t->max_priority = params->max_priority;
    t->min_priority = params->min_priority;
    t->almost_full_percent = params->table_almost_full_precentage_threshold;
    t->almost_empty_percent = params->table_almost_empty_precentage_threshold;
    t->cookie = params->cookie;
    t->notification_cb = params->notification_cb;
    // The whole table starts free; the getters below report these counts.
    t->total_free_entries = n;
    t->table_size = n;
    t->background_non_complete = 0;
    t->num_of_shifts = 0;
    t->worker_state = PSORT_BACKGROUND_STATE_UNKNOWN_E;
    t->refcount = 0;
    t->destroy = 0;
    // Thresholds are counts of slots: e.g. 1000 slots at 80 percent give 800.
    t->almost_full_threshold = threshold_of(n, t->almost_full_percent);
    t->almost_empty_threshold = threshold_of(n, t->almost_empty_percent);

    if (cl_list_init(&t->entry_pool, n) != CL_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "cl_list_init");
        cl_list_destroy(&t->element_list);
        gen_utils_memory_put(t, kMemType);
        return UTILS_STATUS_NO_MEMORY;
    }
    t->entry_obj_count = n;
    // One slot object per table index is allocated up front; a failed allocation is logged and the
    // loop goes on with the next index.
    for (uint32_t i = 0; i < n; i++) {
        void *slot = nullptr;
        if (gen_utils_clr_memory_get(&slot, 1, sizeof(psort_db_entry_t), kMemType) != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
            continue;
        }
        // A slot that cannot be queued is freed at once rather than lost.
        if (cl_list_insert_tail(&t->entry_pool, slot) != CL_SUCCESS)
            free_slot(static_cast<psort_db_entry_t *>(slot), __func__);
    }

    // Element objects: pool_min up front, at most m in total, grown pool_grow at a time.
    if (cl_qpool_init_wrap(&t->region_pool, static_cast<size_t>(pool_min), static_cast<size_t>(m),
                           static_cast<size_t>(pool_grow), sizeof(psort_region_t), nullptr, nullptr, nullptr,
                           "psort_db_init", __LINE__) != CL_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "Allocate PSORT regions pool");
        // The full release path also frees the slot objects already queued in the entry pool.
        __psort_db_free_table(t);
        return UTILS_STATUS_NO_MEMORY;
    }
    *table_p = t;
    return UTILS_STATUS_SUCCESS;
}

// Tables hold all their state, so there is nothing global to release.
utils_status_t psort_db_deinit(void)
{
    return UTILS_STATUS_SUCCESS;
}

// A referenced table is only marked; the last psort_db_release_ref with allow_free set frees it. A
// second request while still referenced is logged and otherwise ignored.
utils_status_t psort_db_clear_table(psort_table_t *table)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    if (table->refcount == 0)
        return __psort_db_free_table(table);
    if (table->destroy)
        SDK_ERR(LOG, "Trying to delete psort table twice while referenced\n");
    table->destroy = 1;
    return UTILS_STATUS_SUCCESS;
}

// No null check. References keep psort_db_clear_table from freeing the table under their holder.
utils_status_t psort_db_take_ref(psort_table_t *table)
{
    table->refcount++;
    return UTILS_STATUS_SUCCESS;
}

// An unbalanced release asserts and leaves the count at zero instead of wrapping it.
utils_status_t psort_db_release_ref(psort_table_t *table, uint32_t allow_free)
{
    if (table->refcount == 0) {
        SDK_ASSERT(LOG, table->refcount != 0);
        return UTILS_STATUS_SUCCESS;
    }
    table->refcount--;
    // The last reference to a table marked for deletion frees it only when the caller allows it.
    // Otherwise the table stays marked with no references, and a later psort_db_clear_table frees
    // it at once.
    if (table->refcount == 0 && table->destroy) {
        if (allow_free)
            return __psort_db_free_table(table);
        SDK_ERR(LOG, "Psort table deleted while referenced, in a flow where it is not allowed\n");
    }
    return UTILS_STATUS_SUCCESS;
}

// Meant for holders of a reference: a nonzero answer means psort_db_clear_table was called while
// they held it.
uint32_t psort_db_is_deleted(psort_table_t *table)
{
    SDK_ASSERT(LOG, table->refcount != 0);
    return table->destroy;
}

// ---------------------------------------------------------------------------
// Lookups, getters, notifications, export.

utils_status_t psort_db_get_region(psort_table_t *table, int32_t priority, psort_region_t **region_p)
{
    // Answers 1 with the region or 0 with null rather than a status code; psort_db_find_region
    // reads the low byte of this answer.
    if (!table || !region_p)
        return psort_null_params(LOG, __func__);
    cl_map_item_t *item = cl_qmap_get(&table->prio_map, prio_key(priority));
    if (map_end(&table->prio_map, item)) {
        *region_p = nullptr;
        return 0;
    }
    *region_p = PARENT_STRUCT(item, psort_region_t, prio_map_item);
    return 1;
}

// Both bounds are inclusive.
utils_status_t psort_db_validate_priority(psort_table_t *table, int32_t priority)
{
    if (!table)
        return psort_null_params(LOG, __func__);
    if (priority < table->min_priority || priority > table->max_priority)
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    return UTILS_STATUS_SUCCESS;
}

// The status of psort_db_region_hole_get_used_entry is the answer; the slot it finds is discarded.
utils_status_t psort_db_validate_index_exist(psort_region_t *region, const psort_entry_t *entry)
{
    if (!region || !entry)
        return psort_null_params(LOG, __func__);
    psort_db_entry_t *slot = nullptr;
    return psort_db_region_hole_get_used_entry(region, entry->index, &slot);
}

// Each getter returns the field as is; a null table yields the null-parameter status converted to
// uint32_t.
#define PSORT_DB_GETTER(name, field)                 \
    uint32_t name(psort_table_t *table)              \
    {                                                \
        if (!table)                                  \
            return psort_null_params(LOG, __func__); \
        return table->field;                         \
    }

PSORT_DB_GETTER(psort_db_get_table_actual_free_space, total_free_entries)
PSORT_DB_GETTER(psort_db_get_table_size, table_size)
PSORT_DB_GETTER(psort_db_get_table_almost_full_threshold_num, almost_full_threshold)
PSORT_DB_GETTER(psort_db_get_table_almost_empty_threshold_num, almost_empty_threshold)

#undef PSORT_DB_GETTER

uint32_t psort_db_get_region_free_space(psort_region_t *region)
{
    return empty_count(region);
}

uint32_t psort_db_get_region_used_space(psort_region_t *region)
{
    return used_count(region);
}

// UP looks at the element before the region (toward index 0), any other direction at the one
// after. A region on that side, or no element at all, gives 0.
uint32_t psort_db_get_hole_free_space(psort_table_t *table, psort_region_t *region, uint32_t direction)
{
    if (!table || !region)
        return psort_null_params(LOG, __func__);
    psort_region_t *n = direction == PSORT_DB_DIR_UP ? prev_elem(table, region) : next_elem(table, region);
    return is_hole(n) ? empty_count(n) : 0u;
}

utils_status_t psort_db_get_table_total_regions_size(psort_table_t *table, uint32_t *size_p)
{
    if (!table || !size_p)
        return psort_null_params(LOG, __func__);
    // Only regions count, so holes' slots are left out; the sum is kept in 32 bits.
    uint32_t sum = 0;
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e))
        if (is_region(e))
            sum += e->size;
    *size_p = sum;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_is_single_priority(psort_table_t *table, uint32_t *is_single_p)
{
    if (!table || !is_single_p)
        return psort_null_params(LOG, __func__);
    *is_single_p = table->max_priority == table->min_priority ? 1u : 0u;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_notify_almost_full_event(psort_table_t *table, void *data)
{
    return notify(table, PSORT_EVENT_ALMOST_FULL, data, __func__);
}

utils_status_t psort_db_notify_almost_empty_event(psort_table_t *table, void *data)
{
    return notify(table, PSORT_EVENT_ALMOST_EMPTY, data, __func__);
}

utils_status_t psort_db_get_table(psort_table_t *table, psort_table_record_t *records, uint32_t *count_p)
{
    // *count_p is the capacity of records on entry and the number written on return; records may
    // be null only when that capacity is 0.
    if (!table || !count_p || (!records && *count_p))
        return psort_null_params(LOG, __func__);
    const uint32_t cap = *count_p;
    uint32_t n = 0;
    auto put = [&](const cl_qmap_t *map, uint8_t used) {
        for (cl_map_item_t *it = cl_qmap_head(map); n < cap && !map_end(map, it); it = cl_qmap_next(it)) {
            const psort_db_entry_t *s = slot_of(it);
            records[n++] = psort_table_record_t{used, s->key, s->priority, s->index};
        }
    };
    // Only regions are exported, so holes' slots never appear. Each region gives its used slots,
    // then its empty ones, each map in index order.
    for (psort_region_t *e = first_elem(table); e && n < cap; e = next_elem(table, e)) {
        if (!is_region(e))
            continue;
        put(&e->used_map, 1);
        put(&e->empty_map, 0);
    }
    *count_p = n;
    // Used and empty slots of a region interleave by index, so the records are sorted by index at
    // the end; e.g. a used slot at 5 and an empty one at 4 come out as 5, 4 and are sorted to 4,
    // 5. When the capacity runs out first, the records kept follow the walk order, not the lowest
    // indexes.
    if (n > 1)
        std::sort(records, records + n,
                  [](const psort_table_record_t &a, const psort_table_record_t &b) { return a.index < b.index; });
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
