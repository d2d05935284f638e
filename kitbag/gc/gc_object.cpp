// Garbage collector: object types and their records, pushes with their
// fence stamps, sync-on-delete and the thresholds that start a type's timer,
// removal and the queued sizes.
#include "gc.h"

#include "gc_internal.h"

using gcunit::__process_queue_sync;
using gcunit::check_module_and_type;
using gcunit::failed_for_type;
using gcunit::g_gc;
using gcunit::initialized;
using gcunit::kNoLimit;
using gcunit::kTimerCmd;
using gcunit::module_not_initialized;
using gcunit::null_param;
using gcunit::op_post_queue_type;
using gcunit::put_timer;
using gcunit::seq_of;
using gcunit::set_timer_started;
using gcunit::start_timer;
using gcunit::type_timer_handle;

namespace {

// The collector's shared log module, so this unit's messages appear under the same module as the
// other parts.
const sdk_log_module &LOG = g_gc_log;

// Priority given to the one-shot timer that gc_object_init creates for each type.
constexpr uint32_t kTypeTimerPriority = 0;

// Stamps of an object pushed now. A fence that is already running may have
// started before the object was deleted, so it does not count for it: the
// object waits for the fence after it.
void stamp(uint32_t fence_type, uint32_t *seq_num, uint32_t *alt_seq_num)
{
    // current(kind) is the kind's sequence number, plus one while a fence of that kind is started
    // and not yet seen complete. Example: slow seq 7 with a slow fence running gives 8, so the
    // object waits for the next fence; with no slow fence running it gives 7.
    auto current = [](uint32_t kind) { return seq_of(kind) + (g_gc.fence_type == kind ? 1u : 0u); };
    *seq_num = 0;
    *alt_seq_num = 0;
    // A slow-fence type carries only the slow stamp, and a fast-fence type carries the fast stamp
    // plus the slow one in alt_seq_num. Any other fence type leaves both stamps at 0.
    if (fence_type == GC_FENCE_TYPE_SLOW_E) {
        *seq_num = current(GC_FENCE_TYPE_SLOW_E);
    } else if (fence_type == GC_FENCE_TYPE_FAST_E) {
        *seq_num = current(GC_FENCE_TYPE_FAST_E);
        *alt_seq_num = current(GC_FENCE_TYPE_SLOW_E);
    }
}

// Accepts 0 through GC_OBJECT_TYPE_MAX_E inclusive. The type later indexes arrays such as
// g_gc.threshold_pass, so every public entry point passes through here first.
utils_status_t check_type(uint32_t type)
{
    if (type <= GC_OBJECT_TYPE_MAX_E)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Invalid object type %u given\n", type);
    return UTILS_STATUS_PARAM_ERROR;
}

} // namespace

namespace gcunit {

// Initialised collector and a type in range.
utils_status_t check_module_and_type(uint32_t type)
{
    // The collector is checked before the type, so an uninitialised module is reported as such
    // whatever type is given.
    if (!initialized())
        return module_not_initialized();
    return check_type(type);
}

} // namespace gcunit

namespace {

// The type's total queued size from the DB. On failure, failed_for_type logs the step and type,
// and the code is returned.
utils_status_t queued_size(uint32_t type, uint32_t *size)
{
    return failed_for_type(gc_db_object_type_total_size_get(type, size), "get GC object total size", type);
}

// Reads the type record's timer-started flag. Threshold checks use it so a type's timer is not
// started again while it is set.
utils_status_t timer_started(uint32_t type, uint32_t *started)
{
    return failed_for_type(gc_db_object_timer_started_get(type, started), "get timer started field", type);
}

} // namespace

namespace gcunit {

// Reads the handle that gc_object_init stored in the type record.
utils_status_t type_timer_handle(uint32_t type, uint32_t *handle)
{
    return failed_for_type(gc_db_object_timer_handle_get(type, handle), "get timer handle", type);
}

// Writes the flag that start_type_timer_now sets to 1 once the timer has started.
utils_status_t set_timer_started(uint32_t type, uint32_t started)
{
    return failed_for_type(gc_db_object_timer_started_set(type, started), "set timer started field", type);
}

} // namespace gcunit

namespace {

// A passed threshold runs the type's queue at once.
utils_status_t start_type_timer_now(uint32_t type)
{
    // The steps stop at the first failure. The flag is set only after the timer start succeeds, so
    // a failed start leaves it clear and a later check can try again.
    uint32_t handle = 0;
    utils_status_t rc = type_timer_handle(type, &handle);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = start_timer(handle, 0);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = set_timer_started(type, 1);
    return rc;
}

// A DB failure is logged and returned. On gc_object_init's error paths the result is dropped, so
// the caller still sees the earlier error.
utils_status_t free_type_record(uint32_t type)
{
    utils_status_t rc = gc_db_object_deinit(type);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to deinit object type %s in DB, err = [%s]\n", gc_object_type_name(type),
                UTILS_STATUS_STR(rc));
    return rc;
}

// Utilisation of the type's capacity in percent, saturated rather than
// wrapped when the queued size is far above the capacity.
uint32_t utilization(uint32_t size, uint32_t capacity)
{
    // Computed in double so that size * 100 cannot wrap 32 bits. Example: size 50 with capacity
    // 200 gives 25. Capacity is never 0 here, because sync_on_delete returns before calling this
    // when it is.
    const double u = static_cast<double>(size) * 100.0 / capacity;
    return u >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(u);
}

// Sync-on-delete: a type above its utilisation limit completes an amount of
// its queue (and of the post queue) before another object joins it.
utils_status_t sync_on_delete(uint32_t type, const gc_object_attributes_t &attr)
{
    const uint32_t limit = g_gc.params.sync_on_delete_utilization;
    // A limit of 0 turns sync-on-delete off. A capacity of 0 is skipped because utilisation would
    // divide by it.
    if (limit == 0 || attr.capacity == 0)
        return UTILS_STATUS_SUCCESS;
    uint32_t size = 0;
    utils_status_t rc = queued_size(type, &size);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    const uint32_t used = utilization(size, attr.capacity);
    // Only strictly above the limit triggers: a limit of 80 with 80 percent used does nothing.
    if (used <= limit)
        return UTILS_STATUS_SUCCESS;
    // A tenth of the capacity, at least 1. Example: capacity 250 gives 25, and any capacity of 9
    // or less gives 1.
    const uint32_t amount = attr.capacity > 9 ? attr.capacity / 10 : 1;
    SDK_DBG(LOG, "Triggering Sync fence on Delete: Utilization [%u] for Object [%s] process amount [%u]\n", used,
            gc_object_type_name(type), amount);
    rc = __process_queue_sync(type, amount);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in synchronous global queue processing, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    bool to_post = false;
    // The post queue is cleaned by the same amount only when op_post_queue_type reports that this
    // type's completed objects go there.
    rc = op_post_queue_type(type, &to_post);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (to_post) {
        // by_subtype 0 makes the cleanup cover every subtype.
        rc = gc_post_queue_cleanup_amount(0, 0, amount);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to process GC post queue: err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

// Validates, creates the DB record, then gets a one-shot timer and stores its handle. A failure at
// either later step undoes the earlier ones in reverse order, so no half-built type remains.
utils_status_t gc_object_init(gc_object_type_t type, const gc_object_attributes_t *object_attr,
                              gc_completion_cb_t completion_cb, gc_completion_cb_t post_completion_cb)
{
    if (!initialized())
        return module_not_initialized();
    if (!object_attr)
        return null_param("object_attr");
    utils_status_t rc = check_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (object_attr->fence_type > GC_FENCE_TYPE_MAX_E) {
        SDK_ERR(LOG, "Invalid fence type %u given\n", object_attr->fence_type);
        return UTILS_STATUS_PARAM_ERROR;
    }
    const char *name = gc_object_type_name(type);
    uint32_t *type_field = nullptr;
    rc = gc_db_object_init(type, object_attr, completion_cb, post_completion_cb, &type_field);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize object type %s in DB, err = [%s]\n", name, UTILS_STATUS_STR(rc));
        return rc;
    }
    sdk_timer_handle_t handle = 0;
    // The timer's data is the record's type field that gc_db_object_init returned, given with that
    // field's size.
    rc = failed_for_type(gc_timer.get(kTimerCmd, SDK_TIMER_TYPE_ONE_SHOT_E, type_field, sizeof *type_field,
                                      kTypeTimerPriority, &handle),
                         "get timer handle", type);
    if (rc != UTILS_STATUS_SUCCESS) {
        free_type_record(type);
        return rc;
    }
    rc = gc_db_object_timer_handle_set(type, handle);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to set timer handle %u to object type %s, err = %s\n", handle, name, UTILS_STATUS_STR(rc));
        put_timer(handle);
        free_type_record(type);
        return rc;
    }
    SDK_DBG(LOG, "Initialized GC object type %s\n", name);
    return UTILS_STATUS_SUCCESS;
}

// The type's whole queue is completed synchronously before its timer is put and its record freed.
// If the drain fails, the type, timer and record all stay in place.
utils_status_t gc_object_deinit(gc_object_type_t type)
{
    utils_status_t rc = check_module_and_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    const char *name = gc_object_type_name(type);
    rc = failed_for_type(__process_queue_sync(type, kNoLimit), "synchronously process queue", type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    uint32_t handle = 0;
    rc = type_timer_handle(type, &handle);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = put_timer(handle);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = free_type_record(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    SDK_DBG(LOG, "Deinitialized GC object type %s\n", name);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_object_push(gc_object_type_t type, uint64_t object_data, uint32_t state, uint32_t size,
                              uint32_t subtype, uint32_t extra, gc_handle_t *handle_p)
{
    utils_status_t rc = check_module_and_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    const char *name = gc_object_type_name(type);
    if (state > GC_STATE_MAX_E) {
        SDK_ERR(LOG, "Invalid GC state %u given\n", state);
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (subtype > GC_OBJECT_SUBTYPE_MAX_E) {
        SDK_ERR(LOG, "Invalid object subtype %u given\n", subtype);
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Push only takes PENDING_FENCE. The range checks above it decide only which message is logged
    // for a bad value.
    if (state != GC_STATE_PENDING_FENCE_E) {
        SDK_ERR(LOG, "Object GC state must be PENDING_FENCE when pushing to queue, given %s\n", gc_state_name(state));
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Only KVD linear objects may carry a subtype other than NONE.
    if (type != GC_OBJECT_TYPE_KVD_LINEAR_E && subtype != GC_OBJECT_SUBTYPE_NONE_E) {
        SDK_ERR(LOG, "Given subtype %s is not a valid subtype of object type %s\n", gc_subtype_name(subtype), name);
        return UTILS_STATUS_PARAM_ERROR;
    }
    gc_object_attributes_t attr;
    rc = failed_for_type(gc_db_object_type_attributes_get(type, &attr), "get object attributes", type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    uint32_t seq_num, alt_seq_num;
    stamp(attr.fence_type, &seq_num, &alt_seq_num);
    // Sync-on-delete runs before the push, so the new object is not yet in the queue it completes.
    rc = sync_on_delete(type, attr);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = gc_db_queue_push(type, GC_STATE_PENDING_FENCE_E, seq_num, alt_seq_num, object_data, size, subtype, extra,
                          handle_p);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to push object type %s to GC queue, err = [%s]\n", name, UTILS_STATUS_STR(rc));
        return rc;
    }
    // A type with skip_threshold_timer 1 bypasses its timer, and its whole queue is processed
    // synchronously right after each push.
    if (attr.skip_threshold_timer == 1) {
        SDK_DBG(LOG, "Triggering Sync Fence for %s object type\n", name);
        __process_queue_sync(type, kNoLimit);
    } else {
        uint32_t queued = 0, started = 0;
        rc = queued_size(type, &queued);
        // Strictly greater: with per_object_threshold 100, the timer starts when the queued size
        // reaches 101, and only if it is not already started.
        if (rc == UTILS_STATUS_SUCCESS && attr.per_object_threshold < queued) {
            rc = timer_started(type, &started);
            if (rc == UTILS_STATUS_SUCCESS && !started) {
                SDK_DBG(LOG, "%s threshold passed: object_queue_cnt = %u\n", name, queued);
                rc = start_type_timer_now(type);
            }
        }
        // The object stays queued whatever the threshold step answered.
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
    }
    SDK_DBG(LOG, "Pushed object of type %s (size %u) to GC queue\n", name, size);
    return UTILS_STATUS_SUCCESS;
}

// Passes when the queued size exceeds per_object_threshold, or when free_objects is below
// free_object_threshold and something is queued. Example: free threshold 10, free_objects 5,
// queued 0 does not pass, since there is nothing to collect.
utils_status_t gc_object_check_thresholds(gc_object_type_t type, uint32_t free_objects)
{
    utils_status_t rc = check_module_and_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    const char *name = gc_object_type_name(type);
    uint32_t started = 0;
    rc = timer_started(type, &started);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (started) {
        SDK_DBG(LOG, "Timer for object type %s already started, aborting threshold check\n", name);
        return UTILS_STATUS_SUCCESS;
    }
    uint32_t queued = 0;
    rc = failed_for_type(gc_db_object_type_total_size_get(type, &queued), "get GC object count", type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    gc_object_attributes_t attr;
    rc = gc_db_object_type_attributes_get(type, &attr);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get attributes of object type %s, err = [%s]\n", name, UTILS_STATUS_STR(rc));
        return rc;
    }
    const bool passed =
        attr.per_object_threshold < queued || (free_objects < attr.free_object_threshold && queued != 0);
    if (!passed)
        return UTILS_STATUS_SUCCESS;
    SDK_DBG(LOG, "%s threshold passed: object_queue_cnt = %u, free_object_cnt = %u\n", name, queued, free_objects);
    // Counted before the timer start, so a pass is counted even if the start then fails.
    g_gc.threshold_pass[type]++;
    return start_type_timer_now(type);
}

utils_status_t gc_object_remove(gc_handle_t gc_handle)
{
    if (!initialized())
        return module_not_initialized();
    utils_status_t rc = gc_db_object_remove(gc_handle);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to remove GC handle, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    SDK_DBG(LOG, "Removed GC handle\n");
    return UTILS_STATUS_SUCCESS;
}

// Reads the object data stored with the handle directly from the DB, with no module check.
utils_status_t gc_context_get(gc_handle_t gc_handle, uint64_t *object_data_p)
{
    return gc_db_context_get(gc_handle, object_data_p);
}

// The same DB reading as queued_size, with a message of its own.
utils_status_t gc_object_type_total_size_get(gc_object_type_t type, uint32_t *total_size)
{
    utils_status_t rc = check_module_and_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = gc_db_object_type_total_size_get(type, total_size);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to get object type %s total size, err = [%s]\n", gc_object_type_name(type),
                UTILS_STATUS_STR(rc));
    return rc;
}

} // extern "C"
