// Garbage collector: the three timer jobs. The global job and a type's job
// complete heads whose fence has passed, start a fence for the first that
// waits and re-arm their timer; the completion job only completes.
#include "gc.h"

#include "gc_internal.h"
#include "kb_callback.h"

using gcunit::check_module_and_type;
using gcunit::complete_object;
using gcunit::failed_for_type;
using gcunit::fence_passed_sync;
using gcunit::g_gc;
using gcunit::initialized;
using gcunit::module_not_initialized;
using gcunit::op_fence_start;
using gcunit::read_fence_state;
using gcunit::seq_of;
using gcunit::set_timer_started;
using gcunit::type_timer_handle;

namespace {

// Every log call in this file goes through this module handle.
const sdk_log_module &LOG = g_gc_log;

// Timer-driven runs also take a completed slow fence for a FAST object.
bool fence_passed_async(const gc_object_data_t &o, uint32_t fence_type)
{
    // A FAST object passes once fast_seq has moved past its seq_num, or slow_seq past its
    // alt_seq_num. For example, seq_num 5 passes at fast_seq 6, and alt_seq_num 3 passes at
    // slow_seq 4 even if no fast fence has completed.
    if (fence_type == GC_FENCE_TYPE_FAST_E)
        return o.seq_num < g_gc.fast_seq || o.alt_seq_num < g_gc.slow_seq;
    // All other fence kinds get the same answer as the synchronous check.
    SDK_ASSERT(LOG, fence_type <= GC_FENCE_TYPE_MAX_E);
    return fence_passed_sync(o, fence_type);
}

// Starts a timer; the callers name the failure in their own words.
utils_status_t arm(sdk_timer_handle_t handle, uint32_t interval_ms)
{
    return gc_timer.start(handle, interval_ms);
}

// Only SLOW takes the slow interval; every other kind re-arms with the fast interval. The status
// is returned so callers stop on a failed arm.
utils_status_t arm_fence_timer(sdk_timer_handle_t handle, uint32_t kind)
{
    utils_status_t rc;
    if (kind == GC_FENCE_TYPE_SLOW_E) {
        rc = arm(handle, g_gc.params.slow_fence_interval_ms);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Failed to start slow fence timer for handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    } else {
        rc = arm(handle, g_gc.params.fast_fence_interval_ms);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Failed to start fast fence timer for handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    }
    return rc;
}

// Same as arm, plus an error log. gc_activate's fallback depends on this log because it ignores
// the returned status.
utils_status_t arm_gc_timer(sdk_timer_handle_t handle, uint32_t interval_ms)
{
    utils_status_t rc = arm(handle, interval_ms);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to start GC timer for handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    return rc;
}

// Callers pass null when they don't track whether the timer was armed; the type jobs do this.
void set_flag(uint32_t *flag)
{
    if (flag)
        *flag = 1;
}

const char *fence_state_name(uint32_t state)
{
    static const char *const names[] = {"NONE", "ONGOING"};
    // Only 0 and 1 index the table; any other state gives "UNKNOWN" instead of reading past the
    // array.
    return state <= GC_FENCE_STATE_ONGOING_E ? names[state] : "UNKNOWN";
}

// Reads the outstanding fence: re-arms the timer with the fence interval
// while it runs, and counts it once it has completed.
utils_status_t __check_fence_async(sdk_timer_handle_t timer, uint32_t *state_p, uint32_t *timer_started_p)
{
    // g_gc.fence_type names the one outstanding fence, whichever job started it. A type job can
    // therefore complete a fence that the global job started, and the reverse.
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_state_get_pfn != nullptr);
    uint32_t state = GC_FENCE_STATE_NONE_E;
    // On a failed read, *state_p is left unwritten, so callers that preset NONE must also check rc
    // before processing.
    utils_status_t rc = read_fence_state(&state, __func__);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    SDK_DBG(LOG, "Fence state is %s\n", fence_state_name(state));
    *state_p = state;
    // Still ongoing: re-arm at the interval of the outstanding kind and set the caller's flag, so
    // the caller skips its queue this run.
    if (state != GC_FENCE_STATE_NONE_E) {
        SDK_ASSERT(LOG, state == GC_FENCE_STATE_ONGOING_E);
        rc = arm_fence_timer(timer, g_gc.fence_type);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        set_flag(timer_started_p);
        SDK_DBG(LOG, "%s fence is ongoing, waiting for fence to complete\n", gc_fence_type_name(g_gc.fence_type));
        return UTILS_STATUS_SUCCESS;
    }
    // Completed: bumping that kind's sequence makes the objects waiting on it pass
    // fence_passed_async. Clearing the kind lets the next run start a new fence.
    seq_of(g_gc.fence_type)++;
    g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    return UTILS_STATUS_SUCCESS;
}

// The global timer's next period, adapted to the SLL time when the process
// reports one: twice the SLL time plus one second, between the slow fence
// interval and the configured GC interval.
uint32_t global_period(sdk_timer_handle_t timer)
{
    const uint32_t current_ms = g_gc.params.gc_interval_s * 1000u;
    // With no SLL operation, the period stays at the current interval.
    if (!g_gc.ops.gc_sll_time_get_pfn)
        return current_ms;
    uint64_t sll = 0;
    // A failed read is only a warning; whatever sll holds afterwards is still used.
    utils_status_t rc = kitbag::callback_or(UTILS_STATUS_ERROR, g_gc.ops.gc_sll_time_get_pfn, &sll);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_WARN(LOG, "Failed to read SLL time for handle %u starting with default, err = [%s]\n", timer,
                 UTILS_STATUS_STR(rc));
    // An SLL time of zero keeps the current interval.
    if (sll == 0)
        return current_ms;
    // The result is truncated toward zero. For example, sll 2,000,000 gives 2*2+1 = 5, and sll
    // 700,000 gives 2.4, which becomes 2.
    const uint32_t gc_time = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(sll) * 1e-6 * 2 + 1));
    SDK_DBG(LOG, "Sll time %lu GC Time %u\n", sll, gc_time);
    // An unchanged value returns without touching params.
    if (gc_time == g_gc.params.gc_interval_s)
        return gc_time * 1000u;
    // Accepted only when it is below the configured interval and not below the slow fence
    // interval. With configured 30 s and slow 1000 ms, 5 is taken, while 30 or 40 keeps the
    // current period.
    if (gc_time >= g_gc.configured_interval_s || gc_time * 1000u < g_gc.params.slow_fence_interval_ms)
        return current_ms;
    // Storing it changes current_ms on later calls, what gc_get_params reports, and the completion
    // timer's period.
    g_gc.params.gc_interval_s = gc_time;
    SDK_DBG(LOG, "Changing GC timers Sll time %lu GC Time %u\n", sll, gc_time);
    return gc_time * 1000u;
}

utils_status_t queue_top(bool global, uint32_t type, gc_object_data_t *obj)
{
    return global ? gc_db_global_queue_top(obj) : gc_db_object_type_queue_top(type, obj);
}

utils_status_t report_top_failure(utils_status_t rc)
{
    SDK_ERR(LOG, "Failed to get top of GC queue, err = [%s]\n", UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t type_attributes(uint32_t type, gc_object_attributes_t *attr)
{
    return failed_for_type(gc_db_object_type_attributes_get(type, attr), "get attributes", type);
}

// Completes the head of a queue and takes it off.
utils_status_t complete_head(bool global, uint32_t type, const gc_object_data_t &obj,
                             const gc_object_attributes_t &attr, uint32_t *hw_ops)
{
    // The entry is popped only after a successful completion, so a failed completion leaves it at
    // the head for the next run. obj already holds the data, so the pop copies nothing out.
    utils_status_t rc = complete_object(obj, attr, true, hw_ops);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = global ? gc_db_global_queue_pop(nullptr) : gc_db_object_type_queue_pop(type, nullptr);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to pop entry from GC queue, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    SDK_DBG(LOG, "Removed object of type %s from GC queue\n", gc_object_type_name(obj.type));
    return UTILS_STATUS_SUCCESS;
}

// One run over the global queue or a type queue: completes heads whose fence
// has passed, starts a fence for the first that waits, and yields after
// max_hw_operations.
utils_status_t __process_queue_async(bool global, uint32_t type, sdk_timer_handle_t timer, uint32_t *timer_started_p)
{
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_start_pfn != nullptr);
    SDK_ASSERT(LOG, g_gc.ops.gc_post_queue_type_check_pfn != nullptr);
    // One counter spans the whole run, so max_hw_operations bounds all completions made before the
    // timer is re-armed.
    uint32_t hw_ops = 0;
    for (;;) {
        gc_object_data_t obj;
        utils_status_t rc = queue_top(global, type, &obj);
        // An empty type queue returns without re-arming; its timer stays stopped until something
        // starts it again. An empty global queue still re-arms below.
        if (rc == UTILS_STATUS_ENTRY_NOT_FOUND) {
            if (!global)
                return UTILS_STATUS_SUCCESS;
            break;
        }
        if (rc != UTILS_STATUS_SUCCESS)
            return report_top_failure(rc);
        gc_object_attributes_t attr;
        rc = type_attributes(obj.type, &attr);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // The first head whose fence has not passed ends the run. A fence of its kind is started
        // and the fence timer takes over until __check_fence_async sees it complete.
        if (!fence_passed_async(obj, attr.fence_type)) {
            const uint32_t kind = attr.fence_type;
            rc = op_fence_start(kind);
            if (rc != UTILS_STATUS_SUCCESS) {
                if (kind == GC_FENCE_TYPE_SLOW_E)
                    SDK_ERR(LOG, "Failed to perform slow fence, err = [%s]\n", UTILS_STATUS_STR(rc));
                else
                    SDK_ERR(LOG, "Failed to perform fast fence, err = [%s]\n", UTILS_STATUS_STR(rc));
                return rc;
            }
            // Recorded only after the start succeeded, so a failed start leaves no outstanding
            // fence to poll.
            g_gc.fence_type = kind;
            rc = arm_fence_timer(timer, kind);
            if (rc != UTILS_STATUS_SUCCESS)
                return rc;
            if (kind == GC_FENCE_TYPE_SLOW_E)
                SDK_DBG(LOG, "Slow timer started for timer handle %u\n", timer);
            else
                SDK_DBG(LOG, "Fast timer started for timer handle %u\n", timer);
            set_flag(timer_started_p);
            return UTILS_STATUS_SUCCESS;
        }
        rc = complete_head(global, type, obj, attr, &hw_ops);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // Yielding here leads to the re-arm below, so a long queue never holds the caller for more
        // than max_hw_operations completions.
        if (hw_ops >= g_gc.params.max_hw_operations) {
            SDK_DBG(LOG, "HW operation count exceeds max\n");
            break;
        }
    }
    // Here the global queue is empty or a run yields.
    utils_status_t rc;
    if (global) {
        // global_period may also adapt the GC interval as a side effect.
        rc = arm_gc_timer(timer, global_period(timer));
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        SDK_DBG(LOG, "Global timer started for timer handle %u\n", timer);
    } else {
        // A long type queue goes on at once, in bounded slices.
        rc = arm_gc_timer(timer, 0);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        SDK_DBG(LOG, "Zero-timer started for timer handle %u\n", timer);
    }
    // Reached only after a successful arm; a failed arm returned above with the flag unset.
    set_flag(timer_started_p);
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

utils_status_t gc_activate(void)
{
    if (!initialized())
        return module_not_initialized();
    SDK_DBG(LOG, "Activating global GC queue\n");
    // started records whether any step armed the global timer; kept holds the last failure, which
    // is returned after the timer is secured.
    uint32_t started = 0;
    utils_status_t kept = UTILS_STATUS_SUCCESS;
    bool process = true;
    // While a fence is recorded, it is checked first. The queue is processed only when the check
    // succeeded and the fence has completed.
    if (g_gc.fence_type != GC_FENCE_TYPE_NONE_E) {
        uint32_t state = GC_FENCE_STATE_NONE_E;
        utils_status_t rc = __check_fence_async(g_gc.global_timer, &state, &started);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in performing asynchronous fence check, err = [%s]\n", UTILS_STATUS_STR(rc));
            kept = rc;
        }
        process = rc == UTILS_STATUS_SUCCESS && state == GC_FENCE_STATE_NONE_E;
    }
    if (process) {
        utils_status_t rc = __process_queue_async(true, GC_OBJECT_TYPE_ALL_E, g_gc.global_timer, &started);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in processing global GC queue, err = [%s]\n", UTILS_STATUS_STR(rc));
            kept = rc;
        }
    }
    // Covers every path that did not arm: a failed check, failed processing or a failed arm.
    if (!started) {
        // Whatever failed, the global timer keeps running.
        SDK_WARN(LOG, "Global timer not reset when completing GC cycle! Starting with default: %us\n",
                 g_gc.params.gc_interval_s);
        // The return is ignored; arm_gc_timer has already logged any failure.
        arm_gc_timer(g_gc.global_timer, g_gc.params.gc_interval_s * 1000u);
    }
    return kept;
}

utils_status_t gc_object_activate(gc_object_type_t type)
{
    utils_status_t rc = check_module_and_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    const char *name = gc_object_type_name(type);
    uint32_t registered = 0;
    // An unregistered type is not an error: the job ends successfully and its timer stays stopped.
    rc = failed_for_type(gc_db_object_type_is_initialized(type, &registered), "get initialized status", type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!registered) {
        SDK_DBG(LOG, "Object %s is not initialized - aborting queue activation\n", name);
        return UTILS_STATUS_SUCCESS;
    }
    gc_object_attributes_t attr;
    uint32_t handle = 0;
    // The steps chain, so the first failure skips the rest and is returned.
    rc = type_attributes(type, &attr);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = type_timer_handle(type, &handle);
    // Cleared even when this run re-arms: a push or a check may start it again.
    if (rc == UTILS_STATUS_SUCCESS)
        rc = set_timer_started(type, 0);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    SDK_DBG(LOG, "Activating GC queue for object type %s\n", name);
    if (g_gc.fence_type != GC_FENCE_TYPE_NONE_E) {
        uint32_t state = GC_FENCE_STATE_NONE_E;
        rc = __check_fence_async(handle, &state, nullptr);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in performing asynchronous fence check, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        // An ongoing fence has already re-armed this type's timer with the fence interval, so the
        // queue waits for the next run.
        if (state != GC_FENCE_STATE_NONE_E)
            return UTILS_STATUS_SUCCESS;
    }
    // Passing null means the type job does not track whether a timer was armed.
    rc = __process_queue_async(false, type, handle, nullptr);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in processing GC queue of object %s, err = [%s]\n", name, UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t gc_completion_activate(void)
{
    // Unlike the other two jobs, this one does not check that the module is initialized; it only
    // asserts the operations it uses.
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_start_pfn != nullptr);
    SDK_ASSERT(LOG, g_gc.ops.gc_post_queue_type_check_pfn != nullptr);
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_state_get_pfn != nullptr);
    // Same bookkeeping as __check_fence_async on completion, but an ongoing fence arms nothing
    // here.
    if (g_gc.fence_type != GC_FENCE_TYPE_NONE_E) {
        uint32_t state = GC_FENCE_STATE_NONE_E;
        utils_status_t rc = read_fence_state(&state, __func__);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        if (state == GC_FENCE_STATE_NONE_E) {
            seq_of(g_gc.fence_type)++;
            g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
        }
    }
    // Completes what became completable; never starts a fence.
    uint32_t hw_ops = 0;
    for (;;) {
        gc_object_data_t obj;
        utils_status_t rc = gc_db_global_queue_top(&obj);
        // Empty is reported to the caller as ENTRY_NOT_FOUND rather than success.
        if (rc == UTILS_STATUS_ENTRY_NOT_FOUND)
            return rc;
        if (rc != UTILS_STATUS_SUCCESS)
            return report_top_failure(rc);
        gc_object_attributes_t attr;
        rc = type_attributes(obj.type, &attr);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // The first waiting head ends the run without starting a fence; fences are left to the
        // global and type jobs.
        if (!fence_passed_async(obj, attr.fence_type))
            return UTILS_STATUS_SUCCESS;
        rc = complete_head(true, GC_OBJECT_TYPE_ALL_E, obj, attr, &hw_ops);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // The same max_hw_operations bound applies as in the other two jobs, but the return
        // re-arms nothing.
        if (hw_ops >= g_gc.params.max_hw_operations) {
            SDK_DBG(LOG, "HW operation count exceeds max\n");
            return UTILS_STATUS_SUCCESS;
        }
    }
}

} // extern "C"
