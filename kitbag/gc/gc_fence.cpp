// Garbage collector: the fence sequence numbers, the process's fence
// operations, synchronous fences and the synchronous processing of a type's
// queue, which the timer jobs share for completing an object.
#include "gc.h"

#include "gc_internal.h"
#include "gen_utils.h"
#include "kb_callback.h"

using gcunit::__process_queue_sync;
using gcunit::check_module_and_type;
using gcunit::g_gc;
using gcunit::initialized;
using gcunit::kNoLimit;
using gcunit::module_not_initialized;
using gcunit::op_fence_start;
using gcunit::read_fence_state;
using gcunit::seq_of;

namespace {

// Shorthand for the collector's log module, used by every message in this file.
const sdk_log_module &LOG = g_gc_log;

// The overall limit passed to every synchronous fence poll; the per-kind parameter is passed
// alongside it as the poll interval.
constexpr uint32_t kSyncFenceTimeoutUs = 10000000;

} // namespace

namespace gcunit {

// Returns a reference so that callers can advance the counter in place. Any kind other than SLOW,
// NONE included, selects the fast counter.
uint32_t &seq_of(uint32_t kind)
{
    return kind == GC_FENCE_TYPE_SLOW_E ? g_gc.slow_seq : g_gc.fast_seq;
}

// An object has passed its fence once the matching counter has moved beyond its stamp: an object
// stamped 5 passes when slow_seq reaches 6. Any other fence type, such as NONE, needs no fence and
// always passes.
bool fence_passed_sync(const gc_object_data_t &o, uint32_t fence_type)
{
    if (fence_type == GC_FENCE_TYPE_SLOW_E)
        return o.seq_num < g_gc.slow_seq;
    if (fence_type == GC_FENCE_TYPE_FAST_E)
        return o.seq_num < g_gc.fast_seq;
    return true;
}

// Operation slots 0 to 2 may be missing from the table: the step that needs
// one is refused instead of calling through null. An operation that throws
// has failed.
utils_status_t op_fence_start(uint32_t kind)
{
    if (!g_gc.ops.gc_fence_start_pfn)
        return UTILS_STATUS_ERROR;
    return kitbag::callback_or(UTILS_STATUS_ERROR, g_gc.ops.gc_fence_start_pfn, kind);
}

// A missing state operation counts as an error. The message is logged under the caller's function
// name, not this helper's.
utils_status_t read_fence_state(uint32_t *state, const char *func)
{
    utils_status_t rc = UTILS_STATUS_ERROR;
    if (g_gc.ops.gc_fence_state_get_pfn)
        rc = kitbag::callback_or(UTILS_STATUS_ERROR, g_gc.ops.gc_fence_state_get_pfn, state);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR_AS(LOG, func, "Failed to get fence state, err = [%s]\n", UTILS_STATUS_STR(rc));
    return rc;
}

// Without the check, no type goes to the post queue. The check has no
// failure answer: one that throws fails the step that asked, which leaves
// the object where it is.
utils_status_t op_post_queue_type(uint32_t type, bool *to_post)
{
    *to_post = false;
    if (!g_gc.ops.gc_post_queue_type_check_pfn)
        return UTILS_STATUS_SUCCESS;
    int32_t answer = 0;
    if (!kitbag::callback_ran([&] { answer = g_gc.ops.gc_post_queue_type_check_pfn(type); })) {
        SDK_ERR(LOG, "Post queue type check failed for object type %s\n", gc_object_type_name(type));
        return UTILS_STATUS_ERROR;
    }
    *to_post = answer != 0;
    return UTILS_STATUS_SUCCESS;
}

} // namespace gcunit

namespace {

// Poll callback that returns SUCCESS once the fence state is NONE and PARTIALLY_COMPLETE while it
// is ONGOING; any other state trips the assertion.
utils_status_t __check_fence_sync_cb(uint64_t)
{
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_state_get_pfn != nullptr);
    uint32_t state = GC_FENCE_STATE_NONE_E;
    utils_status_t rc = read_fence_state(&state, __func__);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (state == GC_FENCE_STATE_NONE_E)
        return UTILS_STATUS_SUCCESS;
    SDK_ASSERT(LOG, state == GC_FENCE_STATE_ONGOING_E);
    return UTILS_STATUS_PARTIALLY_COMPLETE;
}

utils_status_t poll_fence(uint32_t kind)
{
    // The slow-fence parameter is used only for SLOW; every other kind takes the fast one.
    const uint32_t interval =
        kind == GC_FENCE_TYPE_SLOW_E ? g_gc.params.sync_slow_fence_timeout : g_gc.params.sync_fast_fence_timeout;
    return gen_utils_timed_poll(interval, kSyncFenceTimeoutUs, __check_fence_sync_cb, 0);
}

// Brings the given fence kind to completion synchronously, first waiting out any fence still
// outstanding. The sequence counter advances only after completion is observed.
utils_status_t __do_sync_fence(uint32_t kind)
{
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_start_pfn != nullptr);
    utils_status_t rc;
    if (g_gc.fence_type != GC_FENCE_TYPE_NONE_E) {
        // The outstanding fence may have started before what we fence for.
        rc = poll_fence(g_gc.fence_type);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to poll for synchronous fence, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    }
    rc = op_fence_start(kind);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to perform %s fence type, err = [%s]\n", gc_fence_type_name(kind), UTILS_STATUS_STR(rc));
        return rc;
    }
    // Recorded before polling, so that if the poll fails the fence stays marked as outstanding for
    // later callers and timer jobs.
    g_gc.fence_type = kind;
    rc = poll_fence(kind);
    if (rc != UTILS_STATUS_SUCCESS) {
        // Still outstanding: the timer jobs keep watching it.
        SDK_ERR(LOG, "Failed to poll synchronous fence, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // Advanced only after the fence completes, so objects stamped before this fence now pass: with
    // slow_seq at 6, an object stamped 6 fails the check until this line makes it 7.
    seq_of(kind)++;
    g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    return UTILS_STATUS_SUCCESS;
}

} // namespace

namespace gcunit {

// Hands a fenced object to the post queue or to its completion callback. A
// timer-driven run reports in its own words and counts hardware operations.
utils_status_t complete_object(const gc_object_data_t &obj, const gc_object_attributes_t &attr, bool timer_run,
                               uint32_t *hw_ops)
{
    const char *name = gc_object_type_name(obj.type);
    gc_completion_cb_t completion = nullptr, post_completion = nullptr;
    // The callbacks are fetched before the post-queue check, so both are available to pass along
    // with a pushed object.
    utils_status_t rc = failed_for_type(gc_db_object_completion_cb_get(obj.type, &completion, &post_completion),
                                        "get completion callback", obj.type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    bool to_post = false;
    rc = op_post_queue_type(obj.type, &to_post);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // A post-queue object returns here, success or not, and is never counted in hw_ops.
    if (to_post) {
        rc = gc_post_queue_push(&obj, completion, post_completion);
        if (rc != UTILS_STATUS_SUCCESS) {
            if (timer_run)
                SDK_ERR(LOG, "Failed to push the element #[%d] with type [%s] to GC post processing queue, err[%s]\n",
                        static_cast<int>(obj.seq_num), name, UTILS_STATUS_STR(rc));
            else
                SDK_ERR(LOG, "Failed to push the element #[%d] with type [%s] to post processing queue, err[%s]\n",
                        static_cast<int>(obj.seq_num), name, UTILS_STATUS_STR(rc));
        }
        return rc;
    }
    // A type with no completion callback counts as completed and adds nothing to hw_ops.
    if (!completion)
        return UTILS_STATUS_SUCCESS;
    rc = kitbag::callback_or(UTILS_STATUS_ERROR, completion, obj.object_data);
    if (rc != UTILS_STATUS_SUCCESS) {
        if (timer_run)
            SDK_ERR(LOG, "Completion callback for object type %s (sequence number %u) failed, err = [%s]\n", name,
                    obj.seq_num, UTILS_STATUS_STR(rc));
        else
            SDK_ERR(LOG, "Completion callback for object failed, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // Counted only after a successful callback on a type whose attributes ask for hardware work,
    // and only when the caller supplied a counter.
    if (hw_ops && attr.hw_operation_needed)
        (*hw_ops)++;
    return UTILS_STATUS_SUCCESS;
}

// Completes objects from one type's queue in order until the queue empties or the completed sizes
// reach `amount`. Each object is first read from the head, fenced if needed, completed, and only
// then popped.
utils_status_t __process_queue_sync(uint32_t type, uint32_t amount)
{
    uint64_t processed = 0;
    for (;;) {
        gc_object_data_t obj;
        utils_status_t rc = gc_db_object_type_queue_top(type, &obj);
        if (rc == UTILS_STATUS_ENTRY_NOT_FOUND)
            return UTILS_STATUS_SUCCESS;
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to pop object from GC queue, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        gc_object_attributes_t attr;
        rc = gc_db_object_type_attributes_get(obj.type, &attr);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to get attributes of object type %s, err = [%s]\n", gc_object_type_name(obj.type),
                    UTILS_STATUS_STR(rc));
            return rc;
        }
        // Only a head object whose fence has not passed costs a synchronous fence; once it
        // completes, later objects with older stamps pass without another one.
        if (!fence_passed_sync(obj, attr.fence_type)) {
            rc = __do_sync_fence(attr.fence_type);
            if (rc != UTILS_STATUS_SUCCESS) {
                SDK_ERR(LOG, "Failed to perform synchronous fence of type %s, err = [%s]\n",
                        gc_fence_type_name(attr.fence_type), UTILS_STATUS_STR(rc));
                return rc;
            }
        }
        rc = complete_object(obj, attr, false, nullptr);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // Popped only after completion succeeds, so any earlier failure leaves the object at the
        // head to be retried by the next run.
        rc = gc_db_object_type_queue_pop(type, nullptr);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to pop object from GC queue, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        SDK_DBG(LOG, "Removed object of type %s from GC queue\n", gc_object_type_name(obj.type));
        // `amount` limits the total object size, not the number of objects: with an amount of 10
        // and sizes 4, 4, 4, the loop stops after the third (12 ≥ 10). An amount of 0 still
        // processes one object.
        processed += obj.size;
        if (processed >= amount)
            return UTILS_STATUS_SUCCESS;
    }
}

} // namespace gcunit

extern "C" {

utils_status_t gc_object_fence(uint32_t fence_type)
{
    if (!initialized())
        return module_not_initialized();
    // Values above the maximum and NONE are rejected separately so that each gets its own message.
    if (fence_type > GC_FENCE_TYPE_MAX_E) {
        SDK_ERR(LOG, "Invalid fence type %u given\n", fence_type);
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (fence_type == GC_FENCE_TYPE_NONE_E) {
        SDK_ERR(LOG, "Fence type must be SLOW or FAST\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    utils_status_t rc = __do_sync_fence(fence_type);
    if (rc == UTILS_STATUS_SUCCESS)
        SDK_DBG(LOG, "Performed synchronous %s fence\n", gc_fence_type_name(fence_type));
    return rc;
}

utils_status_t gc_object_process_queue_amount(gc_object_type_t type, uint32_t amount)
{
    utils_status_t rc = check_module_and_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    SDK_DBG(LOG, "Starting synchronous processing of GC queue of type %s\n", gc_object_type_name(type));
    rc = __process_queue_sync(type, amount);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in synchronous global queue processing, err = [%s]\n", UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t gc_object_process_queue(gc_object_type_t type)
{
    // Passes kNoLimit, so the run ends when the queue empties or when the size total reaches that
    // value.
    return gc_object_process_queue_amount(type, kNoLimit);
}

utils_status_t gc_clean(void)
{
    if (!initialized())
        return module_not_initialized();
    SDK_DBG(LOG, "Starting synchronous processing of GC queue of all type \n");
    // Walks every type id from 0 through the maximum inclusive, skipping those not registered. It
    // stops at the first failure, which leaves later types unprocessed.
    for (uint32_t type = 0; type <= GC_OBJECT_TYPE_MAX_E; type++) {
        uint32_t registered = 0;
        utils_status_t rc = gc_db_object_type_is_initialized(type, &registered);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in object type initialization check, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        if (!registered)
            continue;
        rc = __process_queue_sync(type, kNoLimit);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in synchronous global queue processing, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
