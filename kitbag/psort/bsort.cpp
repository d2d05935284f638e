// Two-priority sorted table: four indexes and a size; the owner keeps the
// entries and moves them when told. A refused notification puts the indexes
// back, so the table and the owner's slots never disagree.
#include "bsort.h"

#include <algorithm>
#include <cstring>

#include "dbg_utils_pprinter.h"
#include "kb_callback.h"
#include "sdk_log.h"
#include "qz_comp.h"

qz_verbosity_level_t qz_BSORT_verb_level = QZ_VERBOSITY_LEVEL_NOTICE;

namespace {

const sdk_log_module LOG = {"BSORT", &qz_BSORT_verb_level, 0};

constexpr uint32_t kAllBits = 0xFFFFFFFFu;

// The indexes and size an operation may have to put back.
struct layout {
    uint32_t size;
    int32_t high;
    uint32_t next_high;
    uint32_t low;
    uint32_t next_low;
};

layout save(const bsort_handle_t *h)
{
    return {h->current_table_size, h->high_priority_index, h->next_high_priority_index, h->low_priority_index,
            h->next_low_priority_index};
}

void restore(bsort_handle_t *h, const layout &l)
{
    h->current_table_size = l.size;
    h->high_priority_index = l.high;
    h->next_high_priority_index = l.next_high;
    h->low_priority_index = l.low;
    h->next_low_priority_index = l.next_low;
}

uint32_t free_slots(const bsort_handle_t *h)
{
    return h->low_priority_index - h->next_high_priority_index;
}

utils_status_t notify(const bsort_handle_t *h, bsort_notify_type_t type, const void *data)
{
    return kitbag::callback_or(UTILS_STATUS_ERROR, h->notify_cb, type, data, h->context);
}

// The owner answers "no room" for a resize or move as a matter of course.
int owner_failure_severity(utils_status_t rc)
{
    return rc == UTILS_STATUS_NO_RESOURCES ? SDK_SEV_NOTICE : SDK_SEV_ERROR;
}

// The null checks of an add or a delete, logged under its name.
utils_status_t check_args(const bsort_handle_t *h, const bsort_entry_t *entry, const char *fn)
{
    if (!h) {
        SDK_ERR_AS(LOG, fn, "bsort handle is NULL.\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (!entry) {
        SDK_ERR_AS(LOG, fn, "init param is NULL.\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    return UTILS_STATUS_SUCCESS;
}

} // namespace

// Grows a full table by one step at its end; the low block's top entries move
// into the new slots, which shifts the block down by the step.
static utils_status_t __bsort_extend_table(bsort_handle_t *h)
{
    const uint32_t size = h->current_table_size;
    const uint32_t step = h->step;
    const uint32_t low = h->low_priority_index;
    SDK_DBG(LOG, "table_size=%u\n", size);
    // A step of 0 would add no slot and the next placement would land on a
    // taken one; past 2^32 - 1 slots the size would wrap.
    if (step == 0 || step > kAllBits - size) {
        SDK_ERR(LOG, "Cannot enlarge table of %u entries by %u\n", size, step);
        return UTILS_STATUS_NO_RESOURCES;
    }
    const uint32_t moved = std::min(step, size - low);
    const layout before = save(h);
    h->low_priority_index = low + step;
    h->next_low_priority_index = low + step - 1;
    h->current_table_size = size + step;

    const bsort_notify_resize_t resize = {size, size + step};
    utils_status_t rc = notify(h, BSORT_NOTIFY_TYPE_RESIZE_E, &resize);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_LOG_AS_(LOG, owner_failure_severity(rc), __func__, "Failed to enlarge table to %u\n", size + step);
        restore(h, before);
        SDK_LOG_AS_(LOG, owner_failure_severity(rc), __func__, "Failed to enlarge table to %u\n", size);
        return rc;
    }
    if (moved) {
        const bsort_notify_move_t move = {low, size + step - moved, moved};
        rc = notify(h, BSORT_NOTIFY_TYPE_MOVE_E, &move);
        if (rc != UTILS_STATUS_SUCCESS) {
            // The owner keeps the larger table: it is not told to shrink.
            SDK_ERR(LOG, "Failed to move entries\n");
            restore(h, before);
            SDK_LOG_AS_(LOG, owner_failure_severity(rc), __func__, "Failed to enlarge table to %u\n", size);
            return rc;
        }
    }
    SDK_DBG(LOG, "new table_size=%u\n", size + step);
    return UTILS_STATUS_SUCCESS;
}

// Shrinks by one step at the end; the low block's bottom entries move up
// just above it, which shifts the block up by the step.
static utils_status_t __bsort_reduce_table(bsort_handle_t *h)
{
    const uint32_t size = h->current_table_size;
    const uint32_t step = h->step;
    const uint32_t low = h->low_priority_index;
    SDK_DBG(LOG, "table_size=%u, empty slots number=%u\n", size, free_slots(h));
    const layout before = save(h);
    h->low_priority_index = low - step;
    h->next_low_priority_index = low - step - 1;
    h->current_table_size = size - step;
    if (low != size) {
        const uint32_t moved = std::min(step, size - low);
        const bsort_notify_move_t move = {size - moved, low - step, moved};
        utils_status_t rc = notify(h, BSORT_NOTIFY_TYPE_MOVE_E, &move);
        if (rc != UTILS_STATUS_SUCCESS) {
            // The entries did not move: without the old size they would lie
            // outside the table.
            SDK_ERR(LOG, "Failed to move entries\n");
            SDK_ERR(LOG, "Failed to reduce table\n");
            restore(h, before);
            return rc;
        }
    }
    // The owner's table may stay larger than the handle's: no harm done.
    const bsort_notify_resize_t resize = {size, size - step};
    kitbag::callback_unread(LOG, __func__, "Notification callback", h->notify_cb, BSORT_NOTIFY_TYPE_RESIZE_E,
                            static_cast<const void *>(&resize), h->context);
    return UTILS_STATUS_SUCCESS;
}

extern "C" {

utils_status_t bsort_init(const bsort_init_params_t *params, bsort_handle_t **handle_p)
{
    if (!handle_p) {
        SDK_ERR(LOG, "bsort handle is NULL.\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (!params) {
        SDK_ERR(LOG, "init param is NULL.\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    // Every operation but deinit notifies.
    if (!params->notify_cb) {
        SDK_ERR(LOG, "notify_cb is NULL.\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    auto *h = static_cast<bsort_handle_t *>(cl_malloc(sizeof(bsort_handle_t)));
    if (!h)
        return UTILS_STATUS_NO_MEMORY;
    std::memset(h, 0, sizeof *h);
    h->step = params->step;
    h->reduce_threshold = params->reduce_threshold;
    h->current_table_size = params->table_size;
    h->high_priority_index = -1;
    h->next_high_priority_index = 0;
    h->low_priority_index = params->table_size;
    h->next_low_priority_index = params->table_size - 1;
    h->context = params->context;
    h->notify_cb = params->notify_cb;
    *handle_p = h;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bsort_deinit(bsort_handle_t *handle)
{
    if (!handle) {
        SDK_ERR(LOG, "bsort handle is NULL.\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    cl_free(handle);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bsort_add_entry(bsort_handle_t *handle, bsort_entry_t *entry)
{
    if (utils_status_t rc = check_args(handle, entry, __func__); rc != UTILS_STATUS_SUCCESS)
        return rc;
    SDK_DBG(LOG, "priority=%u\n", entry->priority);
    if (entry->priority != BSORT_PRIORITY_HIGH && entry->priority != BSORT_PRIORITY_LOW) {
        SDK_ERR(LOG, "Invalid priority %u\n", entry->priority);
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (free_slots(handle) == 0) {
        utils_status_t rc = __bsort_extend_table(handle);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
    }

    const layout before = save(handle);
    uint32_t index;
    if (entry->priority == BSORT_PRIORITY_HIGH) {
        index = handle->next_high_priority_index;
        handle->high_priority_index = static_cast<int32_t>(index);
        handle->next_high_priority_index = index + 1;
    } else {
        index = handle->next_low_priority_index;
        handle->low_priority_index = index;
        handle->next_low_priority_index = index == 0 ? kAllBits : index - 1;
    }
    if (index == kAllBits)
        sdk_assert_log(LOG.name, "bsort.c", __LINE__, __func__);

    SDK_DBG(LOG, "index=%u\n", index);
    utils_status_t rc = notify(handle, BSORT_NOTIFY_TYPE_ADD_E, &index);
    if (rc != UTILS_STATUS_SUCCESS) {
        // The caller never learns the index: keeping the slot would lose it.
        SDK_ERR(LOG, "Failed to add entry to %u\n", index);
        restore(handle, before);
        return rc;
    }
    entry->index = index;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bsort_delete_entry(bsort_handle_t *handle, const bsort_entry_t *entry)
{
    if (utils_status_t rc = check_args(handle, entry, __func__); rc != UTILS_STATUS_SUCCESS)
        return rc;
    const uint32_t index = entry->index;
    SDK_DBG(LOG, "index=%u\n", index);
    if (index >= handle->current_table_size)
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    // A free slot holds nothing to delete; "deleting" it would move an edge
    // entry into the free run and leave a taken slot counted as free.
    if (index >= handle->next_high_priority_index && index < handle->low_priority_index) {
        SDK_ERR(LOG, "No entry at index %u\n", index);
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    }

    const layout before = save(handle);
    bsort_notify_type_t type = BSORT_NOTIFY_TYPE_DELETE_E;
    bsort_notify_move_t move = {0, index, 1};
    if (index == static_cast<uint32_t>(handle->high_priority_index)) {
        handle->next_high_priority_index = index;
        // Unsigned arithmetic: slot numbers may pass 2^31 in the signed field.
        handle->high_priority_index = static_cast<int32_t>(index - 1u);
    } else if (index == handle->low_priority_index) {
        handle->next_low_priority_index = index;
        handle->low_priority_index = index + 1;
    } else if (index < handle->next_high_priority_index) {
        type = BSORT_NOTIFY_TYPE_MOVE_E;
        move.from = static_cast<uint32_t>(handle->high_priority_index);
        handle->high_priority_index = static_cast<int32_t>(move.from - 1u);
        handle->next_high_priority_index--;
    } else {
        type = BSORT_NOTIFY_TYPE_MOVE_E;
        move.from = handle->low_priority_index;
        handle->low_priority_index++;
        handle->next_low_priority_index++;
    }
    utils_status_t rc =
        notify(handle, type,
               type == BSORT_NOTIFY_TYPE_MOVE_E ? static_cast<const void *>(&move) : static_cast<const void *>(&index));
    if (rc != UTILS_STATUS_SUCCESS) {
        // The entry stays where the owner still has it; the caller may retry.
        SDK_ERR(LOG, "Failed to manipulate entry, notify_type = %u.\n", static_cast<uint32_t>(type));
        restore(handle, before);
        return rc;
    }

    // A shrink by less than the free run would hand high-block slots to the
    // low block.
    const uint32_t free_count = free_slots(handle);
    if (handle->step != 0 && free_count >= handle->step && free_count >= handle->reduce_threshold)
        return __bsort_reduce_table(handle);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bsort_debug_dump(const bsort_handle_t *handle, FILE *stream)
{
    SDK_ENTER(LOG);
    if (!stream) {
        SDK_ERR(LOG, "stream is NULL\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (!handle) {
        SDK_ERR(LOG, "bsort handle is NULL.\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    dbg_utils_pprinter_field_print(stream, "high_priority_index", &handle->high_priority_index, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "low_priority_index", &handle->low_priority_index, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "next_high_priority_index", &handle->next_high_priority_index,
                                   PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "next_low_priority_index", &handle->next_low_priority_index, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "current_table_size", &handle->current_table_size, PARAM_UINT32_E);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bsort_log_verbosity_level_set(uint32_t level)
{
    __atomic_store_n(&qz_BSORT_verb_level, level, __ATOMIC_RELAXED);
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
