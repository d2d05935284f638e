// Public interface of the priority-sorted tables: argument checks, the
// initial layout, messages and the debug dump over the database layer. The
// background maintenance that the owner drives is in psort_background.cpp.
#include "psort.h"

#include <algorithm>
#include <cstdint>

#include "dbg_utils_pprinter.h"
#include "sdk_log.h"
#include "psort_db.h"
#include "psort_db_internal.h"
#include "psort_internal.h"
#include "qz_types.h"

using psort_detail::drop_from_background;
using psort_detail::handle_num;
using psort_detail::LOG;

// The level of "PSORT", which the database layer logs under too.
uint32_t qz_PSORT_verb_level = QZ_VERBOSITY_LEVEL_NOTICE;

namespace {

// Looks up the label by the raw worker_state value; any value past the five labels prints as
// "N/A".
const char *state_name(uint32_t state)
{
    static const char *const names[] = {"Unknown", "Resizing Enlarged", "Resizing Reduced", "Not steady", "Steady"};
    return state < sizeof names / sizeof names[0] ? names[state] : "N/A";
}

} // namespace

extern "C" {

// Checks the parameters, creates the table, then lays slots 0..n-1 out as regions and holes in
// index order: the max-priority region first, the min-priority region at the end, and holes
// filling the rest. With n = 100 and d = 10 this gives a max region at 0..9, a hole at 10..89 and
// a min region at 90..99. With n < d no region is made and the whole table becomes one hole.
utils_status_t psort_init(psort_table_t **handle_p, const psort_init_params_t *params)
{
    if (!handle_p || !params)
        return psort_null_params(LOG, __func__);
    SDK_DBG(LOG,
            "psort_init table_size [%d] delta_size [%d] max_priority [%d] min_priority [%d] "
            "table_almost_full_precentage_threshold [%d] table_almost_empty_precentage_threshold [%d]\n",
            static_cast<int>(params->table_size), static_cast<int>(params->delta_size), params->max_priority,
            params->min_priority, static_cast<int>(params->table_almost_full_precentage_threshold),
            static_cast<int>(params->table_almost_empty_precentage_threshold));
    // A table of no slots could hold no element at all.
    if (params->table_size == 0) {
        SDK_ERR(LOG, "Error pSort table size [%d] is too small\n", static_cast<int>(params->table_size));
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    // Regions of no slots would leave every later add without room.
    if (params->delta_size == 0) {
        SDK_ERR(LOG, "Error pSort delta size [%d] is too small\n", static_cast<int>(params->delta_size));
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    // On success psort_db_init writes the new table to *handle_p; the layout below reads it from
    // there.
    utils_status_t rc = psort_db_init(handle_p, params);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "pSort Init");
        return rc;
    }
    psort_table_t *t = *handle_p;
    const uint32_t n = params->table_size, d = params->delta_size;
    uint32_t offset = 0;
    // The max-priority region is placed only when a full delta fits; otherwise offset stays 0 and
    // the tail step makes one hole of n slots.
    if (n >= d) {
        rc = psort_db_allocate_region(t, PSORT_DB_TYPE_REGION, params->max_priority, 0, d);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Allocate pSort region priority [%d] offset [%d]\n", params->max_priority, 0);
            return rc;
        }
        offset = d;
        // With one priority there is no min region: after the region at 0..d-1 the tail step adds
        // a single hole of n - d slots.
        if (params->min_priority != params->max_priority) {
            // A middle hole is made only when strictly more than two deltas fit. Its size n - 2d
            // leaves exactly d slots at the end for the min region, so offset jumps to n - d.
            if (2u * d < n) {
                rc = psort_db_allocate_region(t, PSORT_DB_TYPE_HOLE, 0, d, n - 2u * d);
                if (rc != UTILS_STATUS_SUCCESS) {
                    SDK_ERR(LOG, "Allocate pSort Hole offset [%d]\n", static_cast<int>(d));
                    return rc;
                }
                offset = n - d;
            }
            // At 2d == n no middle hole exists and the min region sits right after the max one (n
            // = 20, d = 10: regions 0..9 and 10..19). At d <= n < 2d the min region is skipped.
            // For n = 15 the tail step then gives a hole at 10..14.
            if (2u * d <= n) {
                rc = psort_db_allocate_region(t, PSORT_DB_TYPE_REGION, params->min_priority, offset, d);
                if (rc != UTILS_STATUS_SUCCESS) {
                    SDK_ERR(LOG, "Allocate pSort region priority [%d] offset [%d]\n", params->min_priority,
                            static_cast<int>(offset));
                    return rc;
                }
                offset += d;
            }
        }
    }
    // Covers whatever the steps above left unplaced, so the element list spans every slot without
    // gaps.
    if (offset < n) {
        rc = psort_db_allocate_region(t, PSORT_DB_TYPE_HOLE, 0, offset, n - offset);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Allocate pSort Hole offset [%d]\n", static_cast<int>(offset));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// The priority is validated before either command, so a bad priority fails an ADD or a DELETE the
// same way. Commands other than ADD and DELETE get UTILS_STATUS_CMD_UNSUPPORTED.
utils_status_t psort_entry_set(psort_table_t *handle, uint32_t cmd, psort_entry_t *entry)
{
    if (!handle || !entry)
        return psort_null_params(LOG, __func__);
    utils_status_t rc = psort_db_validate_priority(handle, entry->priority);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error validate bad priority [%d] for entry [%d] rc [%s]\n", entry->priority, 0,
                UTILS_STATUS_STR(rc));
        return rc;
    }
    switch (cmd) {
    case PSORT_ENTRY_ADD:
        rc = psort_db_add_entry(handle, entry);
        // A full table is reported only at info level; every other add failure is logged as an
        // error. Both are returned to the caller.
        if (rc == UTILS_STATUS_NO_RESOURCES)
            SDK_INFO(LOG, "psort_db_add_entries rc [%s]\n", UTILS_STATUS_STR(rc));
        else if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Error psort_db_add_entries rc [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    case PSORT_ENTRY_DELETE: {
        psort_region_t *region = nullptr;
        // With no region for the priority no entry of it can exist, so this returns not-found
        // without logging.
        if (!psort_db_find_region(handle, entry->priority, &region))
            return UTILS_STATUS_ENTRY_NOT_FOUND;
        // Checks that entry->index is an index of this region before anything is removed.
        rc = psort_db_validate_index_exist(region, entry);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error validate bad index [%d] for entry [%d] rc [%s]\n", static_cast<int>(entry->index), 0,
                    UTILS_STATUS_STR(rc));
            return rc;
        }
        rc = psort_db_remove_entry_from_region(handle, region, entry);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Error removing entry region priority [%d] index [%d] rc [%s]\n", entry->priority,
                    static_cast<int>(entry->index), UTILS_STATUS_STR(rc));
        return rc;
    }
    default:
        return UTILS_STATUS_CMD_UNSUPPORTED;
    }
}

// No argument is checked here; psort_db_prio_change receives all four values as given.
utils_status_t psort_prio_change(psort_table_t *handle, int32_t min_prio, int32_t max_prio, int32_t prio_change)
{
    return psort_db_prio_change(handle, min_prio, max_prio, prio_change);
}

utils_status_t psort_get_table_free_space(psort_table_t *handle, uint32_t *free_p)
{
    if (!handle || !free_p)
        return psort_null_params(LOG, __func__);
    *free_p = psort_db_get_table_actual_free_space(handle);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_get_table_used_space(psort_table_t *handle, uint32_t *used_p)
{
    if (!handle || !used_p)
        return psort_null_params(LOG, __func__);
    *used_p = psort_db_get_table_size(handle) - psort_db_get_table_actual_free_space(handle);
    return UTILS_STATUS_SUCCESS;
}

// Growing goes straight to the database layer. Shrinking is refused when the new size could not
// hold every used slot. An equal size returns success without touching *moved_p.
utils_status_t psort_table_resize(psort_table_t *handle, uint32_t new_size, uint32_t step_mode, int32_t *moved_p)
{
    if (!handle)
        return psort_null_params(LOG, __func__);
    const uint32_t free_entries = psort_db_get_table_actual_free_space(handle);
    const uint32_t size = psort_db_get_table_size(handle);
    if (new_size == size)
        return UTILS_STATUS_SUCCESS;
    utils_status_t rc;
    if (new_size > size) {
        rc = psort_db_increase_table_size(handle, new_size);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Error increasing table size handle [%lu] rc [%s]\n", handle_num(handle),
                    UTILS_STATUS_STR(rc));
        return rc;
    }
    // Example: size 100 with 30 free gives 70 used; a new size of 69 is refused, while 70 goes on
    // to psort_db_decrease_table_size.
    if (new_size < size - free_entries) {
        SDK_ERR(LOG, "Cannot decrease table size without data loss\n");
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    rc = psort_db_decrease_table_size(handle, new_size, step_mode, moved_p);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Error decreasing table size handle [%lu] rc [%s]\n", handle_num(handle), UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t psort_clear_table(psort_table_t *handle)
{
    if (!handle)
        return psort_null_params(LOG, __func__);
    // Read before the call, since at a reference count of 0 psort_db_clear_table frees the table
    // and its fields can no longer be read.
    const bool frees_now = handle->refcount == 0;
    utils_status_t rc = psort_db_clear_table(handle);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error at psort_db_clear_table\n");
        return rc;
    }
    // A freed table must not stay where the checker would reach it.
    if (frees_now)
        drop_from_background(handle);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_dump_table(psort_table_t *handle, psort_table_record_t *records, uint32_t *count_p)
{
    if (!handle)
        return psort_null_params(LOG, __func__);
    utils_status_t rc = psort_db_get_table(handle, records, count_p);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Error at psort_db_get_table\n");
    return rc;
}

// Prints the table's counters as named fields, then one row per element of the element list in
// index order.
utils_status_t psort_debug_dump(psort_table_t *handle, FILE *stream)
{
    if (!handle)
        return psort_null_params(LOG, __func__);
    psort_table_t *t = handle;
    // Live counts of the region pool, the entry pool and the priority map are read out so they can
    // be compared with the stored counters below.
    const uint32_t pool_count = static_cast<uint32_t>(cl_qpool_count(&t->region_pool));
    const uint32_t entry_pool_count = static_cast<uint32_t>(cl_list_count(&t->entry_pool));
    const uint32_t map_count = cl_qmap_count(&t->prio_map);
    // The destroy flag is turned into 0 or 1 in a local so it can be printed through a pointer as
    // a bool.
    const int32_t destroy = t->destroy ? 1 : 0;
    struct dump_field {
        const char *name;
        const void *value;
        dbg_utils_param_type type;
    } const fields[] = {
        {"Region-Hole pool count", &pool_count, PARAM_UINT32_E},
        {"Num of entries", &t->entry_obj_count, PARAM_UINT32_E},
        {"Entry pool count", &entry_pool_count, PARAM_UINT32_E},
        {"Region-Hole map count", &map_count, PARAM_UINT32_E},
        {"Delta", &t->delta, PARAM_UINT32_E},
        {"Minimum priority", &t->min_priority, PARAM_INT_E},
        {"Maximum priority", &t->max_priority, PARAM_INT_E},
        {"Region-Holes", &t->element_count, PARAM_UINT32_E},
        {"Regions", &t->region_count, PARAM_UINT32_E},
        {"Holes", &t->hole_count, PARAM_UINT32_E},
        {"Background non-complete", &t->background_non_complete, PARAM_UINT32_E},
        {"Almost-empty threshold", &t->almost_empty_threshold, PARAM_UINT32_E},
        {"Almost-full threshold", &t->almost_full_threshold, PARAM_UINT32_E},
        {"Almost-empty %", &t->almost_empty_percent, PARAM_UINT32_E},
        {"Almost-full %", &t->almost_full_percent, PARAM_UINT32_E},
        {"Sum of holes", &t->sum_of_holes, PARAM_UINT32_E},
        {"Total free entries", &t->total_free_entries, PARAM_UINT32_E},
        {"Table Size", &t->table_size, PARAM_UINT32_E},
        {"Number of shifts", &t->num_of_shifts, PARAM_UINT32_E},
        {"State", state_name(t->worker_state), PARAM_STRING_E},
        {"Refcount", &t->refcount, PARAM_UINT32_E},
        {"Destroy", &destroy, PARAM_BOOL_E},
    };
    for (const dump_field &f : fields)
        dbg_utils_pprinter_field_print(stream, f.name, f.value, f.type);

    // The columns point at these locals, so each row is printed by overwriting them and printing
    // the same columns again.
    uint32_t num = 0, start = 0, end = 0, size = 0, empty = 0, used = 0;
    int32_t prio = 0;
    const char *type = "";
    dbg_utils_table_column_t columns[] = {
        {"Num", 4, PARAM_UINT32_E, &num},     {"Type", 6, PARAM_STRING_E, nullptr}, {"Prio", 10, PARAM_INT_E, &prio},
        {"Start", 5, PARAM_UINT32_E, &start}, {"End", 5, PARAM_UINT32_E, &end},     {"Size", 5, PARAM_UINT32_E, &size},
        {"Empty", 5, PARAM_UINT32_E, &empty}, {"Used", 5, PARAM_UINT32_E, &used},   {nullptr, 0, PARAM_LAST_E, nullptr},
    };
    dbg_utils_pprinter_table_headline_with_name_print(stream, columns, "region_hole_table");
    // num is the row number and rises once per element, regions and holes alike.
    for (cl_list_iterator_t it = cl_list_head(&t->element_list); it != cl_list_end(&t->element_list);
         it = cl_list_next(it), num++) {
        const auto *e = static_cast<const psort_region_t *>(cl_list_obj(it));
        type = e->type == PSORT_DB_TYPE_REGION ? "Region" : "Hole";
        // The type column holds its string directly, so its data pointer is set again for each row
        // instead of pointing at a local.
        columns[1].data_p = type;
        prio = e->priority;
        start = e->start;
        end = e->end;
        size = e->size;
        // Empty and used are the live sizes of the element's two slot maps; for a hole the used
        // count is 0.
        empty = cl_qmap_count(&e->empty_map);
        used = cl_qmap_count(&e->used_map);
        dbg_utils_pprinter_table_data_line_nosep_print(stream, columns);
    }
    return UTILS_STATUS_SUCCESS;
}

// Fills the caller's stats from the table's counters and the summed size of all regions; on
// failure the shift count may already have been written.
utils_status_t psort_info_stats_get(psort_table_t *handle, psort_info_stats_t *stats_p)
{
    if (!handle || !stats_p)
        return psort_null_params(LOG, __func__);
    stats_p->shifts = handle->num_of_shifts;
    utils_status_t rc = psort_db_get_table_total_regions_size(handle, &stats_p->total_regions_size);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error get table total regions size handle [%lu] rc [%s]\n", handle_num(handle),
                UTILS_STATUS_STR(rc));
        return rc;
    }
    stats_p->regions = handle->region_count;
    stats_p->region_holes = handle->element_count;
    return UTILS_STATUS_SUCCESS;
}

// Takes no parameters and changes nothing; it always returns success.
utils_status_t psort_params_set(void)
{
    return UTILS_STATUS_SUCCESS;
}

// Orders two regions by size, smallest first, returning -1, 0 or 1. It compares the sizes rather
// than subtracting them, since the difference of two uint32_t values would wrap.
int __psort_compare_region_func(const void *a, const void *b)
{
    const uint32_t sa = static_cast<const psort_region_t *>(a)->size;
    const uint32_t sb = static_cast<const psort_region_t *>(b)->size;
    return sa < sb ? -1 : (sa > sb ? 1 : 0);
}

} // extern "C"
