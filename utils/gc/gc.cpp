// Garbage collector: set-up and parameters, object types and pushes, fences
// with synchronous and timer-driven processing, the post queue with its
// thread, and the module dump.
#include "gc.h"

#include <complib/cl_qlist.h>
#include <complib/cl_qpool.h>
#include <complib/cl_spinlock.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "dbg_utils_pprinter.h"
#include "gc_internal.h"
#include "gen_utils.h"
#include "qz_comp.h"
#include "qz_types.h"

namespace {
// The level starts at NOTICE. g_gc_log points at this variable, so gc_log_verbosity_level_set
// changes the module's level by storing here.
uint32_t g_gc_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
}

const sdk_log_module g_gc_log = {"GC", &g_gc_verbosity_level, 0};

namespace {

// The log module that every SDK_ERR, SDK_WARN, SDK_INFO and SDK_DBG call in this file names.
const sdk_log_module &LOG = g_gc_log;

// The command value passed to gc_timer.get for the global, completion and per-type timers alike.
constexpr uint32_t kTimerCmd = 0;
// The global and completion timers are taken with priority 1, the per-type timers with priority 0.
constexpr uint32_t kGlobalTimerPriority = 1;
constexpr uint32_t kTypeTimerPriority = 0;
// The overall bound handed to gen_utils_timed_poll for each synchronous fence wait, next to the
// per-kind poll interval taken from the parameters.
constexpr uint32_t kSyncFenceTimeoutUs = 10000000;

// The collector's single state. At most one fence is outstanding at a time, recorded in
// fence_type. The two sequence counters count completed fences per kind, and pushed objects are
// stamped against them.
struct gc_module_t {
    gc_ops_t ops;
    gc_init_params_t params;       // current: gc_interval_s may be adapted
    uint32_t configured_interval_s; // as given to gc_init
    uint32_t fence_type;           // of the fence started and not yet seen complete
    // Completed slow and fast fences. An object stamped n is released once the counter exceeds n.
    // With fast_seq 3 and no fence running, a FAST push is stamped 3 and passes after one more
    // fast fence brings fast_seq to 4.
    uint32_t slow_seq;
    uint32_t fast_seq;
    // A one-shot timer that each gc_activate run re-arms, either with a fence interval or with the
    // GC period.
    sdk_timer_handle_t global_timer;
    // A periodic timer whose context is g_completion_object_context; its runs go to
    // gc_completion_activate.
    sdk_timer_handle_t completion_timer;
    // Counted by gc_object_check_thresholds for each pass, and read only by gc_debug_dump.
    uint32_t threshold_pass[GC_OBJECT_TYPE_NUM_E];
};

gc_module_t g_gc;
// Also read by the post-queue thread.
std::atomic<uint32_t> g_initialized{0};

// One pool item carries the pool link, the list link and the entry together. PARENT_STRUCT steps
// back from either link to the element.
struct post_queue_element {
    cl_pool_item_t pool_item;
    cl_list_item_t link;
    gc_post_queue_entry_t entry;
};

// The post queue exists from gc_init (with a handler) to gc_deinit; the lock
// guards the list, the counters and the pause flag.
struct post_queue_t {
    // Set last in post_queue_setup and cleared in post_queue_teardown, both under the lock. The
    // accessors check it before touching the lock, pool or list, either directly or through
    // PqLock.
    bool exists;
    cl_spinlock_t lock;
    cl_qpool_t pool;
    cl_qlist_t list;
    // 1 while setup runs and while the cleanup callback works the queue. gc_handle_post_queue
    // skips its handler while the value is 1.
    uint32_t pause;
    // Sizes and counts, in total and per subtype, that push adds and pop takes away, both under
    // the lock.
    uint32_t total_size;
    uint32_t sub_size[GC_OBJECT_SUBTYPE_NUM_E];
    uint32_t sub_count[GC_OBJECT_SUBTYPE_NUM_E];
    uint32_t interval;     // kept for the thread
    // Handed to the handler on each period, and shown in the dump.
    uint32_t delete_limit; // kept for the thread
    cl_thread_t thread;
    // Zeroed in setup. The thread registers its period through it.
    cl_dbg_bp_ctl_thread_t health;
};

post_queue_t g_pq;
// Written by gc_post_queue_timer_thread_exit_signal_issued and read by the thread after each wait.
// Only the value 1 ends the thread.
std::atomic<int32_t> g_pq_exit{0};
std::atomic<void *> g_pq_health_handle{nullptr}; // as the thread registered it

// The number of elements added to the pool when push finds none free.
constexpr uint32_t kPostQueueGrowStep = 64;
// As an amount, UINT32_MAX makes __process_queue_sync run until the queue is empty, unless the
// processed sizes add up to that much first.
constexpr uint32_t kNoLimit = UINT32_MAX;

// The acquire load pairs with the release stores in gc_init and gc_deinit. A thread that reads 1
// therefore also sees the state that was stored before the flag.
bool initialized()
{
    return g_initialized.load(std::memory_order_acquire) == 1;
}

utils_status_t module_not_initialized()
{
    SDK_ERR(LOG, "GC module is not initialized\n");
    return UTILS_STATUS_NOT_INITIALIZED;
}

utils_status_t null_param(const char *name)
{
    SDK_ERR(LOG, "%s is NULL\n", name);
    return UTILS_STATUS_PARAM_NULL;
}

// Logs a failed start. arm, further down, starts without a log so that its callers can name the
// timer themselves.
utils_status_t start_timer(sdk_timer_handle_t handle, uint32_t interval_ms)
{
    utils_status_t rc = gc_timer.start(handle, interval_ms);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to start timer for handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t put_timer(sdk_timer_handle_t handle)
{
    utils_status_t rc = gc_timer.put(handle);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to put timer handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    return rc;
}

// Each interval and max_hw_operations must be non-zero, and both fence intervals must be shorter
// than the GC interval. With gc_interval_s 2 (2000 ms), a slow fence interval of 2000 ms is
// refused and one of 1999 is accepted.
utils_status_t __validate_gc_params(const gc_init_params_t *p, const gc_ops_t *ops)
{
    GC_TRACE(LOG);
    // The else-if chain keeps only the first zero field, so a single message is logged.
    const char *broken = nullptr;
    if (p->gc_interval_s == 0)
        broken = "GC timer interval must be larger than 0\n";
    else if (p->slow_fence_interval_ms == 0)
        broken = "Slow fence timer interval must be larger than 0\n";
    else if (p->fast_fence_interval_ms == 0)
        broken = "Fast fence timer interval must be larger than 0\n";
    else if (p->sync_slow_fence_timeout == 0)
        broken = "Synchronous slow fence timer interval must be larger than 0\n";
    else if (p->sync_fast_fence_timeout == 0)
        broken = "Synchronous fast fence timer interval must be larger than 0\n";
    else if (p->max_hw_operations == 0)
        broken = "Max HW operations must be larger than 0\n";
    if (broken) {
        SDK_ERR(LOG, "%s", broken);
        return UTILS_STATUS_PARAM_ERROR;
    }
    const uint32_t fence_max = p->slow_fence_interval_ms > p->fast_fence_interval_ms ? p->slow_fence_interval_ms
                                                                                       : p->fast_fence_interval_ms;
    // The fence intervals are compared with the GC interval in milliseconds.
    if (fence_max >= p->gc_interval_s * 1000u) {
        SDK_ERR(LOG,
               "GC timer interval (%u s) must be larger than slow fence timer interval (%u ms) and fast fence timer "
               "interval (%u ms)\n",
               p->gc_interval_s, p->slow_fence_interval_ms, p->fast_fence_interval_ms);
        return UTILS_STATUS_PARAM_ERROR;
    }
    // The post-queue interval and delete limit matter only when a handler is given, so they are
    // checked only then.
    if (ops->gc_handle_post_queue_pfn) {
        if (p->post_queue_interval == 0) {
            SDK_ERR(LOG, "GC post queue timer interval must be larger than 0\n");
            return UTILS_STATUS_PARAM_ERROR;
        }
        // The limit is a percentage, as the message says, so 0 and 100 are both accepted.
        if (p->background_delete_limit > 100) {
            SDK_ERR(LOG, "GC background delete limit should be in range 0..100\n");
            return UTILS_STATUS_PARAM_ERROR;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Gives the same status as module_not_initialized, in the wording that the post-queue entry points
// log.
utils_status_t pq_not_initialized()
{
    SDK_ERR(LOG, "GC is not initialized\n");
    return UTILS_STATUS_NOT_INITIALIZED;
}

// Without a handler the queue has no lock, pool or list: nothing may use them.
utils_status_t pq_missing()
{
    SDK_ERR(LOG, "GC post queue is not initialized\n");
    return UTILS_STATUS_NOT_INITIALIZED;
}

// Any failure of gen_utils_check_pointer becomes PARAM_ERROR.
utils_status_t check_pointer(const void *p, const char *name)
{
    return gen_utils_check_pointer(p, name) == UTILS_STATUS_SUCCESS ? UTILS_STATUS_SUCCESS
                                                                     : UTILS_STATUS_PARAM_ERROR;
}

utils_status_t check_subtype(uint32_t by_subtype, uint32_t subtype)
{
    // The subtype is checked only when by_subtype equals 1. A value of 0, or any other value, lets
    // every subtype through. The size getter likewise reads the per-subtype counters only for 1.
    if (by_subtype != 1 || subtype <= GC_OBJECT_SUBTYPE_MAX_E)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Invalid object subtype %u given\n", subtype);
    return UTILS_STATUS_PARAM_ERROR;
}

// Holds the post-queue lock when the queue exists.
class PqLock {
public:
    // held_ records whether the lock was taken, so the destructor releases exactly what the
    // constructor acquired, even if exists changes in between.
    PqLock() : held_(g_pq.exists)
    {
        if (held_)
            cl_spinlock_acquire(&g_pq.lock);
    }
    ~PqLock()
    {
        if (held_)
            cl_spinlock_release(&g_pq.lock);
    }
    // Not copyable, so the lock is released once for each acquisition.
    PqLock(const PqLock &) = delete;
    PqLock &operator=(const PqLock &) = delete;

private:
    bool held_;
};

post_queue_element *pq_element(cl_list_item_t *item)
{
    return PARENT_STRUCT(item, post_queue_element, link);
}

// The first entry, or the first of the subtype; null when there is none
// (the info message said why). Called with the lock held.
post_queue_element *pq_find(uint32_t by_subtype, uint32_t subtype)
{
    // The scan starts at the head, and push inserts at the tail, so it finds the oldest matching
    // entry. Without a subtype filter, that is simply the head.
    for (cl_list_item_t *it = cl_qlist_head(&g_pq.list); it != cl_qlist_end(&g_pq.list); it = cl_qlist_next(it)) {
        post_queue_element *el = pq_element(it);
        if (!by_subtype || el->entry.subtype == subtype)
            return el;
    }
    // An empty queue, or one with no entry of the subtype, is logged as information, not as an
    // error.
    if (!by_subtype)
        SDK_INFO(LOG, "GC post queue is empty.\n");
    else
        SDK_INFO(LOG, "GC post queue doesn't contain elements with subtype %s.\n", gc_subtype_name(subtype));
    return nullptr;
}

// The collector up and an output pointer given.
utils_status_t pq_check_out(const void *out, const char *name)
{
    if (!initialized())
        return pq_not_initialized();
    return check_pointer(out, name);
}

// Checks shared by top and pop.
utils_status_t pq_lookup_checks(uint32_t by_subtype, uint32_t subtype)
{
    // The subtype is checked before the queue's existence, so a bad subtype is reported even when
    // there is no queue.
    utils_status_t rc = check_subtype(by_subtype, subtype);
    if (rc == UTILS_STATUS_SUCCESS && !g_pq.exists)
        rc = pq_missing();
    return rc;
}

// The health registration allocates; without memory for it the thread
// waits its period without a descriptor.
void register_health_period(cl_dbg_bp_ctl_thread_t *ctl, uint32_t *period) noexcept
{
    // noexcept with a catch-all: a registration that throws leaves a null handle, and the loop
    // then sleeps instead of waiting on a descriptor.
    try {
        cl_dbg_bp_ctl_thread_period_register(ctl, period, 1);
    } catch (...) {
        ctl->handle = nullptr;
    }
}

void post_queue_timer_loop()
{
    // The configured interval times 1000 is the period handed to the health registration and to
    // each wait. An interval of 5 gives 5000.
    uint32_t period = g_pq.interval * 1000u;
    cl_dbg_bp_ctl_thread_t *ctl = &g_pq.health;
    cl_dbg_bp_ctl_thread_mutable_set(ctl, 1);
    register_health_period(ctl, &period);
    void *handle = ctl->handle;
    // Published for gc_post_queue_health_handle; the release store pairs with that function's
    // acquire load.
    g_pq_health_handle.store(handle, std::memory_order_release);
    // Without a handle there is no descriptor, and -1 selects the plain sleep below.
    const int fd = handle ? cl_dbg_bp_handle_fd(handle) : -1;
    for (;;) {
        // The wait is recomputed on each pass from the handle and the registered period.
        const uint64_t wait_us = cl_dbg_bp_ctl_thread_period_get(handle, period);
        fd_set read_set;
        FD_ZERO(&read_set);
        // Without a descriptor, the thread just sleeps for the wait.
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(wait_us));
        } else {
            FD_SET(fd, &read_set);
            int result = 0;
            cl_fd_wait_on(fd, &read_set, nullptr, wait_us, &result);
            // A failed wait is reported through the health update with its last argument set to 1.
            // The usual update with 0 follows in either case.
            if (result < 0) {
                SDK_ERR(LOG, "GC POST QUEUE TIMER thread: select() failed [err=%d]\n", result);
                cl_dbg_bp_hc_thread_update(handle, fd, &read_set, 1);
            }
            cl_dbg_bp_hc_thread_update(handle, fd, &read_set, 0);
        }
        cl_dbg_bp_ctl_thread_sync(ctl);
        // The flag is read only after a wait, so a signal ends the thread once the current wait is
        // over.
        if (g_pq_exit.load(std::memory_order_acquire) == 1) {
            SDK_NOTICE(LOG, "Thread __gc_post_queue_timer_thread is gracefully ending.\n");
            return;
        }
        // While the collector is down, the thread keeps waiting without calling the handler. This
        // is also what happens at the end of gc_init, before the flag is set.
        if (initialized()) {
            utils_status_t rc = gc_handle_post_queue();
            // "No resource" asks for the next period, not for an end.
            if (rc != UTILS_STATUS_SUCCESS && rc != UTILS_STATUS_NO_RESOURCES) {
                SDK_ERR(LOG, "Failed to handle gc post queue, err=[%s]\n", UTILS_STATUS_STR(rc));
                cl_dbg_bp_hc_thread_update(handle, fd, &read_set, 1);
                // Any other failure ends the thread for good, after the health update is called
                // with 1.
                return;
            }
        }
    }
}

// Nothing may leave the thread: whatever the handler or the health calls
// throw ends the thread as a failed handler does.
void __gc_post_queue_timer_thread(void *)
{
    // A bad_alloc is logged as NO_MEMORY and any other exception as ERROR, in the words used for a
    // failed handler. Either way the thread ends.
    try {
        post_queue_timer_loop();
    } catch (const std::bad_alloc &) {
        SDK_ERR(LOG, "Failed to handle gc post queue, err=[%s]\n", UTILS_STATUS_STR(UTILS_STATUS_NO_MEMORY));
    } catch (...) {
        SDK_ERR(LOG, "Failed to handle gc post queue, err=[%s]\n", UTILS_STATUS_STR(UTILS_STATUS_ERROR));
    }
}

// Creates the lock, pool, list and thread; 1 on failure, with the lock and
// the pool gone again.
utils_status_t post_queue_setup(const gc_init_params_t &p)
{
    // The lock is held through the whole setup, and exists is set just before the lock is
    // released, so no accessor sees a half-built queue.
    cl_status_t cl_rc = cl_spinlock_init(&g_pq.lock);
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize GC post queue lock, cl_err = [%s]\n", UTILS_CL_STATUS_STR(cl_rc));
        return UTILS_STATUS_ERROR;
    }
    cl_spinlock_acquire(&g_pq.lock);
    // Paused until the thread exists; the pause is cleared together with the counters once it
    // does.
    g_pq.pause = 1;
    // Pool elements are sized as post_queue_element. Push grows the pool whenever get finds no
    // free element.
    cl_rc = cl_qpool_init_wrap(&g_pq.pool, 0, 0, 0, sizeof(post_queue_element), nullptr, nullptr, nullptr, __func__,
                               __LINE__);
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize GC post queue qpool, cl_err = [%s]\n", UTILS_CL_STATUS_STR(cl_rc));
        // Each failure undoes the steps before it: the lock is released and destroyed, and the
        // pool is destroyed once it exists.
        cl_spinlock_release(&g_pq.lock);
        cl_spinlock_destroy(&g_pq.lock);
        return UTILS_STATUS_ERROR;
    }
    cl_qlist_init(&g_pq.list);
    g_pq.interval = p.post_queue_interval;
    g_pq.delete_limit = p.background_delete_limit;
    // The health state and its published handle are cleared, so the getter answers null until the
    // new thread registers.
    std::memset(&g_pq.health, 0, sizeof g_pq.health);
    g_pq_health_handle.store(nullptr, std::memory_order_release);
    // Cleared before the thread can look at it.
    g_pq_exit.store(0, std::memory_order_release);
    // The thread may run at once. It sees g_initialized at 0 and only waits until gc_init sets the
    // flag.
    cl_rc = cl_thread_init(&g_pq.thread, __gc_post_queue_timer_thread, nullptr, "gcPostQueueTimer", 5);
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "Could not create GC post queue handling thread.\n");
        cl_spinlock_release(&g_pq.lock);
        cl_qpool_destroy_wrap(&g_pq.pool);
        cl_spinlock_destroy(&g_pq.lock);
        return UTILS_STATUS_ERROR;
    }
    g_pq.pause = 0;
    g_pq.total_size = 0;
    std::memset(g_pq.sub_size, 0, sizeof g_pq.sub_size);
    std::memset(g_pq.sub_count, 0, sizeof g_pq.sub_count);
    // exists is set last, once the lock, pool, list and thread all exist.
    g_pq.exists = true;
    cl_spinlock_release(&g_pq.lock);
    return UTILS_STATUS_SUCCESS;
}

void post_queue_teardown()
{
    cl_spinlock_acquire(&g_pq.lock);
    // Entries still listed go away with the pool. gc_deinit runs the cleanup before it calls this.
    cl_qpool_destroy_wrap(&g_pq.pool);
    g_pq.exists = false;
    cl_spinlock_release(&g_pq.lock);
    cl_spinlock_destroy(&g_pq.lock);
}

uint32_t &seq_of(uint32_t kind)
{
    // Any kind other than SLOW selects the fast counter.
    return kind == GC_FENCE_TYPE_SLOW_E ? g_gc.slow_seq : g_gc.fast_seq;
}

// Stamps of an object pushed now. A fence that is already running may have
// started before the object was deleted, so it does not count for it: the
// object waits for the fence after it.
void stamp(uint32_t fence_type, uint32_t *seq_num, uint32_t *alt_seq_num)
{
    // A running fence of the same kind adds one. With slow_seq 5 and a slow fence outstanding, an
    // object is stamped 6, so it needs slow_seq 7, which is the fence after the running one.
    auto current = [](uint32_t kind) { return seq_of(kind) + (g_gc.fence_type == kind ? 1u : 0u); };
    *seq_num = 0;
    *alt_seq_num = 0;
    // A FAST object also records the slow stamp, so a completed slow fence releases it in
    // timer-driven runs. A NONE object keeps both stamps at 0.
    if (fence_type == GC_FENCE_TYPE_SLOW_E) {
        *seq_num = current(GC_FENCE_TYPE_SLOW_E);
    } else if (fence_type == GC_FENCE_TYPE_FAST_E) {
        *seq_num = current(GC_FENCE_TYPE_FAST_E);
        *alt_seq_num = current(GC_FENCE_TYPE_SLOW_E);
    }
}

bool fence_passed_sync(const gc_object_data_t &o, uint32_t fence_type)
{
    // The test is strictly less: an object stamped 6 passes once slow_seq reaches 7. A fence type
    // of NONE always passes.
    if (fence_type == GC_FENCE_TYPE_SLOW_E)
        return o.seq_num < g_gc.slow_seq;
    if (fence_type == GC_FENCE_TYPE_FAST_E)
        return o.seq_num < g_gc.fast_seq;
    return true;
}

// Timer-driven runs also take a completed slow fence for a FAST object.
bool fence_passed_async(const gc_object_data_t &o, uint32_t fence_type)
{
    // A FAST object stamped fast 2 and slow 4 passes as soon as slow_seq reaches 5, even while
    // fast_seq is still 2.
    if (fence_type == GC_FENCE_TYPE_FAST_E)
        return o.seq_num < g_gc.fast_seq || o.alt_seq_num < g_gc.slow_seq;
    SDK_ASSERT(LOG, fence_type <= GC_FENCE_TYPE_MAX_E);
    return fence_passed_sync(o, fence_type);
}

// Operation slots 0 to 2 may be missing from the table: the step that needs
// one is refused instead of calling through null.
utils_status_t op_fence_start(uint32_t kind)
{
    // Answers ERROR when the start operation is absent.
    if (!g_gc.ops.gc_fence_start_pfn)
        return UTILS_STATUS_ERROR;
    return g_gc.ops.gc_fence_start_pfn(kind);
}

utils_status_t op_fence_state(uint32_t *state)
{
    if (!g_gc.ops.gc_fence_state_get_pfn)
        return UTILS_STATUS_ERROR;
    return g_gc.ops.gc_fence_state_get_pfn(state);
}

// Without the check, no type goes to the post queue.
bool op_post_queue_type(uint32_t type)
{
    // Objects of a type go to the post queue only when the check operation exists and answers
    // non-zero.
    return g_gc.ops.gc_post_queue_type_check_pfn && g_gc.ops.gc_post_queue_type_check_pfn(type) != 0;
}

// The poll callback. A state of NONE means the fence is done, and the callback answers SUCCESS.
// ONGOING answers PARTIALLY_COMPLETE. A failed state read passes its status through. The argument
// is unused.
utils_status_t __check_fence_sync_cb(uint64_t)
{
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_state_get_pfn != nullptr);
    uint32_t state = GC_FENCE_STATE_NONE_E;
    utils_status_t rc = op_fence_state(&state);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get fence state, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    if (state == GC_FENCE_STATE_NONE_E)
        return UTILS_STATUS_SUCCESS;
    SDK_ASSERT(LOG, state == GC_FENCE_STATE_ONGOING_E);
    return UTILS_STATUS_PARTIALLY_COMPLETE;
}

utils_status_t poll_fence(uint32_t kind)
{
    // The per-kind sync timeout parameter serves as the poll interval, and kSyncFenceTimeoutUs
    // bounds the whole wait.
    const uint32_t interval =
        kind == GC_FENCE_TYPE_SLOW_E ? g_gc.params.sync_slow_fence_timeout : g_gc.params.sync_fast_fence_timeout;
    return gen_utils_timed_poll(interval, kSyncFenceTimeoutUs, __check_fence_sync_cb, 0);
}

// Only one fence is outstanding at a time, so an earlier one is waited out before this one starts.
// The kind's counter rises only once the fence started here is seen finished. With slow_seq 5, an
// object stamped 5 passes after that, since 5 < 6.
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
        // The earlier fence is cleared once it has finished.
        g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    }
    // A start failure leaves no fence outstanding.
    rc = op_fence_start(kind);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to perform %s fence type, err = [%s]\n", gc_fence_type_name(kind), UTILS_STATUS_STR(rc));
        return rc;
    }
    // Recorded before polling, so a timed-out fence stays visible to the timer runs that later see
    // it finish.
    g_gc.fence_type = kind;
    rc = poll_fence(kind);
    if (rc != UTILS_STATUS_SUCCESS) {
        // Still outstanding: the timer jobs keep watching it.
        SDK_ERR(LOG, "Failed to poll synchronous fence, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // Counted only after the poll succeeds. After a timeout, __check_fence_async or
    // gc_completion_activate counts it instead.
    seq_of(kind)++;
    g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    return UTILS_STATUS_SUCCESS;
}

// A failed step on one type, in the collector's words: "Failed to <step> for
// object type <name>, err = [<status>]".
utils_status_t failed_for_type(utils_status_t rc, const char *step, uint32_t type)
{
    // Passes rc through unchanged and logs only a failure, so callers can wrap a database call in
    // it.
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to %s for object type %s, err = [%s]\n", step, gc_object_type_name(type),
               UTILS_STATUS_STR(rc));
    return rc;
}

// Hands a fenced object to the post queue or to its completion callback. A
// timer-driven run reports in its own words and counts hardware operations.
utils_status_t complete_object(const gc_object_data_t &obj, const gc_object_attributes_t &attr, bool timer_run,
                               uint32_t *hw_ops)
{
    const char *name = gc_object_type_name(obj.type);
    gc_completion_cb_t completion = nullptr, post_completion = nullptr;
    utils_status_t rc = failed_for_type(gc_db_object_completion_cb_get(obj.type, &completion, &post_completion),
                                        "get completion callback", obj.type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // A post-queue type is handed over with both callbacks, and it is neither completed nor
    // counted here. gc_post_queue_push refuses null callbacks and any type other than KVD_LINEAR.
    if (op_post_queue_type(obj.type)) {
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
    // No completion callback means there is nothing to run: the answer is success, and no hardware
    // operation is counted.
    if (!completion)
        return UTILS_STATUS_SUCCESS;
    rc = completion(obj.object_data);
    if (rc != UTILS_STATUS_SUCCESS) {
        if (timer_run)
            SDK_ERR(LOG, "Completion callback for object type %s (sequence number %u) failed, err = [%s]\n", name,
                   obj.seq_num, UTILS_STATUS_STR(rc));
        else
            SDK_ERR(LOG, "Completion callback for object failed, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // Only a successful completion of a type that needs hardware counts toward max_hw_operations.
    if (hw_ops && attr.hw_operation_needed)
        (*hw_ops)++;
    return UTILS_STATUS_SUCCESS;
}

// Reads the head with top and pops it only after completion, so a failed fence or completion
// leaves it first in the queue. An empty queue is a success.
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
        // Synchronous runs wait for a fence of the object's own kind and never use the alternate
        // slow stamp. Objects behind it with the same stamp then pass without another fence.
        if (!fence_passed_sync(obj, attr.fence_type)) {
            rc = __do_sync_fence(attr.fence_type);
            if (rc != UTILS_STATUS_SUCCESS) {
                SDK_ERR(LOG, "Failed to perform synchronous fence of type %s, err = [%s]\n",
                       gc_fence_type_name(attr.fence_type), UTILS_STATUS_STR(rc));
                return rc;
            }
        }
        // Synchronous completions log in their own words and count no hardware operations.
        rc = complete_object(obj, attr, false, nullptr);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // The completed head is taken off without asking for a copy.
        rc = gc_db_object_type_queue_pop(type, nullptr);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to pop object from GC queue, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        SDK_DBG(LOG, "Removed object of type %s from GC queue\n", gc_object_type_name(obj.type));
        processed += obj.size;
        // Sizes add up until they reach amount. With amount 10 and objects of size 4, the third
        // object completes and the run stops at 12. An amount of 0 still completes one object.
        if (processed >= amount)
            return UTILS_STATUS_SUCCESS;
    }
}

utils_status_t check_type(uint32_t type)
{
    // The type must not exceed GC_OBJECT_TYPE_MAX_E; whether it is registered is not checked here.
    if (type <= GC_OBJECT_TYPE_MAX_E)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Invalid object type %u given\n", type);
    return UTILS_STATUS_PARAM_ERROR;
}

// Initialised collector and a type in range.
utils_status_t check_module_and_type(uint32_t type)
{
    if (!initialized())
        return module_not_initialized();
    return check_type(type);
}

utils_status_t queued_size(uint32_t type, uint32_t *size)
{
    return failed_for_type(gc_db_object_type_total_size_get(type, size), "get GC object total size", type);
}

utils_status_t timer_started(uint32_t type, uint32_t *started)
{
    return failed_for_type(gc_db_object_timer_started_get(type, started), "get timer started field", type);
}

utils_status_t type_timer_handle(uint32_t type, uint32_t *handle)
{
    return failed_for_type(gc_db_object_timer_handle_get(type, handle), "get timer handle", type);
}

utils_status_t set_timer_started(uint32_t type, uint32_t started)
{
    return failed_for_type(gc_db_object_timer_started_set(type, started), "set timer started field", type);
}

// A passed threshold runs the type's queue at once.
utils_status_t start_type_timer_now(uint32_t type)
{
    // The type's timer is started with 0 ms and marked started. Further pushes and checks leave it
    // alone until gc_object_activate clears the mark.
    uint32_t handle = 0;
    utils_status_t rc = type_timer_handle(type, &handle);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = start_timer(handle, 0);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = set_timer_started(type, 1);
    return rc;
}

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
    // Computed in double, so size times 100 cannot overflow. Size 50 with capacity 200 gives 25,
    // and a size far above a capacity of 1 saturates at UINT32_MAX. The only caller rules out a
    // zero capacity.
    const double u = static_cast<double>(size) * 100.0 / capacity;
    return u >= static_cast<double>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(u);
}

// Sync-on-delete: a type above its utilisation limit completes an amount of
// its queue (and of the post queue) before another object joins it.
utils_status_t sync_on_delete(uint32_t type, const gc_object_attributes_t &attr)
{
    const uint32_t limit = g_gc.params.sync_on_delete_utilization;
    // A limit of 0 switches the feature off, and a capacity of 0 leaves nothing to measure.
    if (limit == 0 || attr.capacity == 0)
        return UTILS_STATUS_SUCCESS;
    uint32_t size = 0;
    utils_status_t rc = queued_size(type, &size);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    const uint32_t used = utilization(size, attr.capacity);
    if (used <= limit)
        return UTILS_STATUS_SUCCESS;
    // The amount is a tenth of the capacity, and at least 1. Capacity 200, limit 80 and a queued
    // size of 170 give 85 % and an amount of 20; a capacity of 5 gives 1.
    const uint32_t amount = attr.capacity > 9 ? attr.capacity / 10 : 1;
    SDK_DBG(LOG, "Triggering Sync fence on Delete: Utilization [%u] for Object [%s] process amount [%u]\n", used,
           gc_object_type_name(type), amount);
    rc = __process_queue_sync(type, amount);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in synchronous global queue processing, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    if (op_post_queue_type(type)) {
        // by_subtype is 0, so the post queue is cleaned up to the same amount across all subtypes.
        rc = gc_post_queue_cleanup_amount(0, 0, amount);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to process GC post queue: err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Starts a timer; the callers name the failure in their own words.
utils_status_t arm(sdk_timer_handle_t handle, uint32_t interval_ms)
{
    return gc_timer.start(handle, interval_ms);
}

utils_status_t arm_fence_timer(sdk_timer_handle_t handle, uint32_t kind)
{
    utils_status_t rc;
    // Any kind other than SLOW uses the fast fence interval.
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

utils_status_t arm_gc_timer(sdk_timer_handle_t handle, uint32_t interval_ms)
{
    utils_status_t rc = arm(handle, interval_ms);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to start GC timer for handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    return rc;
}

void set_flag(uint32_t *flag)
{
    // Accepts null, so type runs can pass no started flag.
    if (flag)
        *flag = 1;
}

const char *fence_state_name(uint32_t state)
{
    static const char *const names[] = {"NONE", "ONGOING"};
    // The table is indexed by the state value, for values up to ONGOING; anything above prints
    // UNKNOWN.
    return state <= GC_FENCE_STATE_ONGOING_E ? names[state] : "UNKNOWN";
}

// Reads the outstanding fence: re-arms the timer with the fence interval
// while it runs, and counts it once it has completed.
utils_status_t __check_fence_async(sdk_timer_handle_t timer, uint32_t *state_p, uint32_t *timer_started_p)
{
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_state_get_pfn != nullptr);
    uint32_t state = GC_FENCE_STATE_NONE_E;
    utils_status_t rc = op_fence_state(&state);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get fence state, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    SDK_DBG(LOG, "Fence state is %s\n", fence_state_name(state));
    *state_p = state;
    // While the fence runs, the same timer is re-armed with the interval of the outstanding kind.
    // The caller learns the state and skips processing this time.
    if (state != GC_FENCE_STATE_NONE_E) {
        SDK_ASSERT(LOG, state == GC_FENCE_STATE_ONGOING_E);
        rc = arm_fence_timer(timer, g_gc.fence_type);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        set_flag(timer_started_p);
        SDK_DBG(LOG, "%s fence is ongoing, waiting for fence to complete\n", gc_fence_type_name(g_gc.fence_type));
        return UTILS_STATUS_SUCCESS;
    }
    // A finished fence is counted for its kind and cleared, which releases the objects stamped
    // below the new count.
    seq_of(g_gc.fence_type)++;
    g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    return UTILS_STATUS_SUCCESS;
}

// The global timer's next period, adapted to the SLL time when the process
// reports one: twice the SLL time plus one second, between the slow fence
// interval and the configured GC interval.
uint32_t global_period(sdk_timer_handle_t timer)
{
    // The current interval may already be an adapted one. Without an SLL operation, it stays as it
    // is.
    const uint32_t current_ms = g_gc.params.gc_interval_s * 1000u;
    if (!g_gc.ops.gc_sll_time_get_pfn)
        return current_ms;
    uint64_t sll = 0;
    utils_status_t rc = g_gc.ops.gc_sll_time_get_pfn(&sll);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_WARN(LOG, "Failed to read SLL time for handle %u starting with default, err = [%s]\n", timer,
                UTILS_STATUS_STR(rc));
    // A zero reading keeps the current period. This includes a failed read that wrote nothing.
    if (sll == 0)
        return current_ms;
    // The fraction is dropped: sll 1600000 gives 1.6 × 2 + 1 = 4.2, that is 4, and 1900000 gives
    // 4.8, that is 4 as well.
    const uint32_t gc_time = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(sll) * 1e-6 * 2 + 1));
    SDK_DBG(LOG, "Sll time %lu GC Time %u\n", sll, gc_time);
    if (gc_time == g_gc.params.gc_interval_s)
        return gc_time * 1000u;
    // Kept unchanged when the result is at or above the configured interval, or shorter than the
    // slow fence interval. With a configured 10 s and a 1000 ms slow fence, 4 is taken and the
    // period becomes 4000 ms, while 10 or more keeps the current period.
    if (gc_time >= g_gc.configured_interval_s || gc_time * 1000u < g_gc.params.slow_fence_interval_ms)
        return current_ms;
    // The adapted value stays in the parameters, where gc_get_params and the dump also see it.
    g_gc.params.gc_interval_s = gc_time;
    SDK_DBG(LOG, "Changing GC timers Sll time %lu GC Time %u\n", sll, gc_time);
    return gc_time * 1000u;
}

utils_status_t queue_top(bool global, uint32_t type, gc_object_data_t *obj)
{
    // global reads the queue across all types; otherwise the type's own queue is read.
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
    // Completion comes before the pop, so a failed completion leaves the head queued for the next
    // run.
    utils_status_t rc = complete_object(obj, attr, true, hw_ops);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // The pop goes to the same queue the head came from.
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
    // Callers run this only when no fence is outstanding, so a fence started below never overlaps
    // another.
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_start_pfn != nullptr);
    SDK_ASSERT(LOG, g_gc.ops.gc_post_queue_type_check_pfn != nullptr);
    uint32_t hw_ops = 0;
    for (;;) {
        gc_object_data_t obj;
        utils_status_t rc = queue_top(global, type, &obj);
        if (rc == UTILS_STATUS_ENTRY_NOT_FOUND) {
            // An empty type queue ends the run and leaves its timer idle until a push or a
            // threshold check starts it. For the global queue, the loop breaks out to re-arm the
            // global timer.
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
        // The first head that still waits starts a fence of its kind and ends the run. Objects
        // behind it wait too, which keeps queue order. The next timer run sees the fence through
        // __check_fence_async.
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
            // Recorded at once, so every later activation checks this fence before it processes
            // anything.
            g_gc.fence_type = kind;
            // The same timer that ran this pass waits out the fence, with the interval of its
            // kind.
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
        // With max_hw_operations 8, the run yields after the eighth completion that needed
        // hardware. Post-queue hand-overs and types without hardware work do not count.
        if (hw_ops >= g_gc.params.max_hw_operations) {
            SDK_DBG(LOG, "HW operation count exceeds max\n");
            break;
        }
    }
    // Here the global queue is empty or a run yields.
    utils_status_t rc;
    // The global timer takes the adaptive period from global_period. A type queue that yielded is
    // re-armed at 0 ms.
    if (global) {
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
    set_flag(timer_started_p);
    return UTILS_STATUS_SUCCESS;
}

// What gc_init holds so far, released in order when a later step fails.
struct InitRollback {
    // Each flag is set once its timer has been obtained. run puts back those timers and then
    // deinitialises the database.
    bool global_timer = false;
    bool completion_timer = false;

    void run() const
    {
        if (global_timer)
            put_timer(g_gc.global_timer);
        if (completion_timer)
            put_timer(g_gc.completion_timer);
        utils_status_t rc = gc_db_deinit();
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Failed to deinitialize GC DB, err = [%s]\n", UTILS_STATUS_STR(rc));
    }
};

} // namespace

void *gc_post_queue_health_handle(void)
{
    // Null until the thread has registered, null again after each setup, and null for good when
    // registration failed.
    return g_pq_health_handle.load(std::memory_order_acquire);
}

// Every timer get, put and start in this file goes through gc_timer, so replacing its members
// redirects all of them. gc_timer_default holds the same three functions.
gc_timer_ops gc_timer = {sdk_timer_get, sdk_timer_put, sdk_timer_start};
const gc_timer_ops gc_timer_default = {sdk_timer_get, sdk_timer_put, sdk_timer_start};

extern "C" {

// The completion timer's context: the value of GC_OBJECT_TYPE_ALL_E, passed by address and size.
const uint32_t g_completion_object_context = GC_OBJECT_TYPE_ALL_E;

utils_status_t gc_init(const gc_init_params_t *gc_params, const gc_ops_t *ops)
{
    GC_TRACE(LOG);
    // A second init is refused before anything is reset.
    if (initialized()) {
        SDK_ERR(LOG, "GC module is already initialized\n");
        return UTILS_STATUS_ALREADY_INITIALIZED;
    }
    // The ops and sequence counters are reset before any argument check, so an init refused for a
    // null argument leaves an empty operation table.
    std::memset(&g_gc.ops, 0, sizeof g_gc.ops);
    g_gc.slow_seq = 0;
    g_gc.fast_seq = 0;
    if (!gc_params)
        return null_param("gc_params");
    if (!ops)
        return null_param("ops");
    // Stored before validation. A refused set stays in g_gc.ops, but the flag stays at 0.
    g_gc.ops = *ops;

    utils_status_t rc = __validate_gc_params(gc_params, ops);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;

    // The database comes before the timers, so the rollback always has a database to deinitialise.
    rc = gc_db_init();
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize GC DB, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // The threshold counters restart with every successful database init.
    std::memset(g_gc.threshold_pass, 0, sizeof g_gc.threshold_pass);

    InitRollback rollback;
    // The global timer is one-shot and has no context, since each run re-arms it. The completion
    // timer below is periodic.
    rc = gc_timer.get(kTimerCmd, SDK_TIMER_TYPE_ONE_SHOT_E, nullptr, 0, kGlobalTimerPriority, &g_gc.global_timer);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get global timer, err = [%s]\n", UTILS_STATUS_STR(rc));
        rollback.run();
        return rc;
    }
    rollback.global_timer = true;
    rc = gc_timer.get(kTimerCmd, SDK_TIMER_TYPE_PERIODIC_E, const_cast<uint32_t *>(&g_completion_object_context),
                      sizeof g_completion_object_context, kGlobalTimerPriority, &g_gc.completion_timer);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get global completion timer, err = [%s]\n", UTILS_STATUS_STR(rc));
        rollback.run();
        return rc;
    }
    rollback.completion_timer = true;

    // The parameters are stored only once both timers are held. configured_interval_s is the
    // ceiling that global_period adapts below.
    g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    g_gc.params = *gc_params;
    g_gc.configured_interval_s = gc_params->gc_interval_s;

    // The global timer's first period is gc_interval_s times 1000, for example 5000 for 5. A
    // failure of either start puts both timers back and deinitialises the database.
    rc = start_timer(g_gc.global_timer, g_gc.params.gc_interval_s * 1000u);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = start_timer(g_gc.completion_timer, g_gc.params.gc_interval_s);
    if (rc != UTILS_STATUS_SUCCESS) {
        rollback.run();
        return rc;
    }

    // The post queue and its thread exist only when a handler operation is given.
    if (g_gc.ops.gc_handle_post_queue_pfn) {
        rc = post_queue_setup(*gc_params);
        if (rc != UTILS_STATUS_SUCCESS) {
            // The commands stay: they report the collector down.
            gc_debug_cmds_register();
            rollback.run();
            return rc;
        }
    }

    // The flag is set last, with release ordering, so a caller or the post-queue thread that sees
    // it also sees the complete setup.
    g_initialized.store(1, std::memory_order_release);
    SDK_DBG(LOG, "Initialized GC module\n");
    gc_debug_cmds_register();
    return UTILS_STATUS_SUCCESS;
}

// Teardown runs in reverse order: the post queue is drained and destroyed, the timers are put
// back, the database is deinitialised, and the flag is cleared last. Any failure returns early
// with the collector still marked initialised.
utils_status_t gc_deinit(void)
{
    GC_TRACE(LOG);
    if (!initialized())
        return module_not_initialized();
    utils_status_t rc;
    if (g_gc.ops.gc_handle_post_queue_pfn) {
        // Runs the cleanup operation, if there is one, over the whole post queue, with the
        // thread's handler paused, before the pool is destroyed.
        rc = gc_post_queue_cleanup(0, 0);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to cleanup GC post queue, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        post_queue_teardown();
    }
    // Both timers are put back; a failure of the first skips the second.
    rc = put_timer(g_gc.global_timer);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = put_timer(g_gc.completion_timer);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = gc_db_deinit();
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to deinitialize GC DB, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // The flag drops only after every step has succeeded.
    g_initialized.store(0, std::memory_order_release);
    gc_debug_cmds_unregister();
    SDK_DBG(LOG, "Deinitialized GC module\n");
    return UTILS_STATUS_SUCCESS;
}

// Answers the parameters as they stand, including an interval that global_period has adapted.
utils_status_t gc_get_params(gc_init_params_t *gc_params_p)
{
    GC_TRACE(LOG);
    if (!initialized()) {
        SDK_ERR(LOG, "GC is not initialized\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    if (!gc_params_p)
        return null_param("gc_params_p");
    *gc_params_p = g_gc.params;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_lazy_delete_mode_get(uint32_t *lazy_del_mode_p)
{
    GC_TRACE(LOG);
    // There is no initialisation check: the answer comes from the last stored parameters, which
    // are zero before any gc_init.
    if (!lazy_del_mode_p)
        return null_param("lazy_del_mode_p");
    *lazy_del_mode_p = g_gc.params.lazy_delete_mode;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_log_verbosity_level_set(uint32_t level)
{
    // Stored atomically because other threads may log meanwhile. The database module gets the same
    // level.
    __atomic_store_n(&g_gc_verbosity_level, level, __ATOMIC_RELAXED);
    return gc_db_log_verbosity_level_set(level);
}

utils_status_t gc_debug_dump(FILE *stream)
{
    GC_TRACE(LOG);
    if (!stream)
        return null_param("stream");
    uint32_t init = initialized() ? 1 : 0;
    dbg_utils_pprinter_module_header_print(stream, "Garbage collector module");
    dbg_utils_pprinter_field_print(stream, "Module initialized", &init, PARAM_BOOL_E);
    // An uninitialised collector prints only the header and the flag.
    if (!init)
        return UTILS_STATUS_SUCCESS;

    dbg_utils_pprinter_field_print(stream, "GC timer interval", &g_gc.params.gc_interval_s, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Fast fence timer interval", &g_gc.params.fast_fence_interval_ms,
                                   PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Slow fence timer interval", &g_gc.params.slow_fence_interval_ms,
                                   PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Max HW operations", &g_gc.params.max_hw_operations, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Fast fence sequence number", &g_gc.fast_seq, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Slow fence sequence number", &g_gc.slow_seq, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Current fence state", gc_fence_type_name(g_gc.fence_type),
                                   PARAM_STRING_E);
    dbg_utils_pprinter_field_print(stream, "Global timer handle", &g_gc.global_timer, PARAM_UINT32_E);

    utils_status_t rc = gc_db_dump(stream);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to generate GC DB dump, err = [%s]\n", UTILS_STATUS_STR(rc));
        // A failed database or post-queue dump is logged and ends the dump early, yet the call
        // still answers SUCCESS.
        return UTILS_STATUS_SUCCESS;
    }
    if (g_pq.exists) {
        rc = gc_post_queue_dump(stream);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to generate GC post queue dump, err = [%s]\n", UTILS_STATUS_STR(rc));
            return UTILS_STATUS_SUCCESS;
        }
    }

    dbg_utils_pprinter_general_header_print(stream, "GC threshold pass counters");
    for (uint32_t type = 0; type < GC_OBJECT_TYPE_NUM_E; type++) {
        char label[32];
        // Types before the UTCAM range print by name. From the range start on, the offset is
        // appended, so the type three past the start prints its name followed by 3. Labels longer
        // than 31 characters are cut.
        if (type < GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E)
            snprintf(label, sizeof label, "%s", gc_object_type_name(type));
        else
            snprintf(label, sizeof label, "%s%d", gc_object_type_name(type),
                     static_cast<int>(type - GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E));
        dbg_utils_pprinter_field_print(stream, label, &g_gc.threshold_pass[type], PARAM_UINT32_E);
    }
    return UTILS_STATUS_SUCCESS;
}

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
    // The database record comes first. type_field, which the database gives back, becomes the
    // timer's context, sized as one uint32_t. Each later failure undoes the steps before it.
    rc = gc_db_object_init(type, object_attr, completion_cb, post_completion_cb, &type_field);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize object type %s in DB, err = [%s]\n", name, UTILS_STATUS_STR(rc));
        return rc;
    }
    sdk_timer_handle_t handle = 0;
    rc = failed_for_type(gc_timer.get(kTimerCmd, SDK_TIMER_TYPE_ONE_SHOT_E, type_field, sizeof *type_field,
                                      kTypeTimerPriority, &handle),
                         "get timer handle", type);
    if (rc != UTILS_STATUS_SUCCESS) {
        free_type_record(type);
        return rc;
    }
    rc = gc_db_object_timer_handle_set(type, handle);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to set timer handle %u to object type %s, err = %s\n", handle, name,
               UTILS_STATUS_STR(rc));
        put_timer(handle);
        free_type_record(type);
        return rc;
    }
    SDK_DBG(LOG, "Initialized GC object type %s\n", name);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_object_deinit(gc_object_type_t type)
{
    utils_status_t rc = check_module_and_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    const char *name = gc_object_type_name(type);
    // The queue is drained synchronously, with fences run as needed, before the timer and the
    // record go. A failure leaves the type registered.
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
    // Only objects that wait for a fence may be pushed, and only KVD_LINEAR objects may carry a
    // subtype.
    if (state != GC_STATE_PENDING_FENCE_E) {
        SDK_ERR(LOG, "Object GC state must be PENDING_FENCE when pushing to queue, given %s\n", gc_state_name(state));
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (type != GC_OBJECT_TYPE_KVD_LINEAR_E && subtype != GC_OBJECT_SUBTYPE_NONE_E) {
        SDK_ERR(LOG, "Given subtype %s is not a valid subtype of object type %s\n", gc_subtype_name(subtype), name);
        return UTILS_STATUS_PARAM_ERROR;
    }
    gc_object_attributes_t attr;
    rc = failed_for_type(gc_db_object_type_attributes_get(type, &attr), "get object attributes", type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    uint32_t seq_num, alt_seq_num;
    // The stamp is taken before sync_on_delete may complete older objects, and before the object
    // joins the queue.
    stamp(attr.fence_type, &seq_num, &alt_seq_num);
    rc = sync_on_delete(type, attr);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // The object is queued with the stamps taken above, in the PENDING_FENCE state.
    rc = gc_db_queue_push(type, GC_STATE_PENDING_FENCE_E, seq_num, alt_seq_num, object_data, size, subtype, extra,
                          handle_p);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to push object type %s to GC queue, err = [%s]\n", name, UTILS_STATUS_STR(rc));
        return rc;
    }
    // With skip_threshold_timer 1, the whole queue is processed at once instead of by the timer.
    // The push answers SUCCESS whatever that processing returns.
    if (attr.skip_threshold_timer == 1) {
        SDK_DBG(LOG, "Triggering Sync Fence for %s object type\n", name);
        __process_queue_sync(type, kNoLimit);
    } else {
        uint32_t queued = 0, started = 0;
        rc = queued_size(type, &queued);
        // The test is strictly above the threshold: with per_object_threshold 100, a queued total
        // size of 101 starts the timer, unless it is already running.
        if (rc == UTILS_STATUS_SUCCESS && attr.per_object_threshold < queued) {
            rc = timer_started(type, &started);
            // A timer already started needs no second start.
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
    // A running timer will process the queue anyway, so nothing is checked or counted.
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
    // Passes when the queued size exceeds per_object_threshold, or when free objects fall below
    // free_object_threshold while something is queued. With a free threshold of 10, 9 free objects
    // and an empty queue do not pass.
    const bool passed =
        attr.per_object_threshold < queued || (free_objects < attr.free_object_threshold && queued != 0);
    if (!passed)
        return UTILS_STATUS_SUCCESS;
    SDK_DBG(LOG, "%s threshold passed: object_queue_cnt = %u, free_object_cnt = %u\n", name, queued, free_objects);
    // The counter rises only here, not for the threshold start inside gc_object_push.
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

utils_status_t gc_context_get(gc_handle_t gc_handle, uint64_t *object_data_p)
{
    // There is no initialisation check; the database answers alone.
    return gc_db_context_get(gc_handle, object_data_p);
}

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

utils_status_t gc_object_fence(uint32_t fence_type)
{
    if (!initialized())
        return module_not_initialized();
    if (fence_type > GC_FENCE_TYPE_MAX_E) {
        SDK_ERR(LOG, "Invalid fence type %u given\n", fence_type);
        return UTILS_STATUS_PARAM_ERROR;
    }
    // A NONE fence has nothing to wait for, so it is refused.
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
    return gc_object_process_queue_amount(type, kNoLimit);
}

utils_status_t gc_clean(void)
{
    if (!initialized())
        return module_not_initialized();
    SDK_DBG(LOG, "Starting synchronous processing of GC queue of all type \n");
    // Every registered type is drained in turn. The first failure stops the sweep and leaves the
    // later types untouched.
    for (uint32_t type = 0; type <= GC_OBJECT_TYPE_MAX_E; type++) {
        uint32_t registered = 0;
        utils_status_t rc = gc_db_object_type_is_initialized(type, &registered);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in object type initialization check, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        // An unregistered type is skipped rather than processed.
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

utils_status_t gc_activate(void)
{
    if (!initialized())
        return module_not_initialized();
    SDK_DBG(LOG, "Activating global GC queue\n");
    uint32_t started = 0;
    // kept holds the last failure, which is the answer even when the timer was re-armed. started
    // records whether some step armed the global timer.
    utils_status_t kept = UTILS_STATUS_SUCCESS;
    bool process = true;
    if (g_gc.fence_type != GC_FENCE_TYPE_NONE_E) {
        uint32_t state = GC_FENCE_STATE_NONE_E;
        utils_status_t rc = __check_fence_async(g_gc.global_timer, &state, &started);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in performing asynchronous fence check, err = [%s]\n", UTILS_STATUS_STR(rc));
            kept = rc;
        }
        // Processing goes on only when the outstanding fence is confirmed finished.
        process = rc == UTILS_STATUS_SUCCESS && state == GC_FENCE_STATE_NONE_E;
    }
    if (process) {
        utils_status_t rc = __process_queue_async(true, GC_OBJECT_TYPE_ALL_E, g_gc.global_timer, &started);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in processing global GC queue, err = [%s]\n", UTILS_STATUS_STR(rc));
            kept = rc;
        }
    }
    if (!started) {
        // Whatever failed, the global timer keeps running.
        SDK_WARN(LOG, "Global timer not reset when completing GC cycle! Starting with default: %us\n",
                g_gc.params.gc_interval_s);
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
    rc = failed_for_type(gc_db_object_type_is_initialized(type, &registered), "get initialized status", type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // A type with no record has nothing to process, and that is not an error.
    if (!registered) {
        SDK_DBG(LOG, "Object %s is not initialized - aborting queue activation\n", name);
        return UTILS_STATUS_SUCCESS;
    }
    gc_object_attributes_t attr;
    uint32_t handle = 0;
    rc = type_attributes(type, &attr);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = type_timer_handle(type, &handle);
    // Cleared even when this run re-arms: a push or a check may start it again.
    if (rc == UTILS_STATUS_SUCCESS)
        rc = set_timer_started(type, 0);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    SDK_DBG(LOG, "Activating GC queue for object type %s\n", name);
    // The type's own timer carries the fence check: it is re-armed while the fence runs, and the
    // queue is processed only once the fence has finished.
    if (g_gc.fence_type != GC_FENCE_TYPE_NONE_E) {
        uint32_t state = GC_FENCE_STATE_NONE_E;
        rc = __check_fence_async(handle, &state, nullptr);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in performing asynchronous fence check, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        if (state != GC_FENCE_STATE_NONE_E)
            return UTILS_STATUS_SUCCESS;
    }
    // Unlike gc_activate, a failure here arms nothing. The type timer stays idle until a push or a
    // threshold check starts it.
    rc = __process_queue_async(false, type, handle, nullptr);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in processing GC queue of object %s, err = [%s]\n", name, UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t gc_completion_activate(void)
{
    // Driven by the periodic completion timer. It counts a finished fence, then completes global
    // heads whose fence has passed. It never starts a fence or arms a timer.
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_start_pfn != nullptr);
    SDK_ASSERT(LOG, g_gc.ops.gc_post_queue_type_check_pfn != nullptr);
    SDK_ASSERT(LOG, g_gc.ops.gc_fence_state_get_pfn != nullptr);
    // A fence seen finished here is counted and cleared, as in __check_fence_async, but nothing is
    // re-armed while it still runs.
    if (g_gc.fence_type != GC_FENCE_TYPE_NONE_E) {
        uint32_t state = GC_FENCE_STATE_NONE_E;
        utils_status_t rc = op_fence_state(&state);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to get fence state, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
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
        // An empty global queue answers ENTRY_NOT_FOUND rather than SUCCESS.
        if (rc == UTILS_STATUS_ENTRY_NOT_FOUND)
            return rc;
        if (rc != UTILS_STATUS_SUCCESS)
            return report_top_failure(rc);
        gc_object_attributes_t attr;
        rc = type_attributes(obj.type, &attr);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // The first head that still waits stops the run; starting its fence is left to the
        // timer-driven activations.
        if (!fence_passed_async(obj, attr.fence_type))
            return UTILS_STATUS_SUCCESS;
        rc = complete_head(true, GC_OBJECT_TYPE_ALL_E, obj, attr, &hw_ops);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
        // Yields after max_hw_operations completions that needed hardware, leaving the rest for
        // the next period.
        if (hw_ops >= g_gc.params.max_hw_operations) {
            SDK_DBG(LOG, "HW operation count exceeds max\n");
            return UTILS_STATUS_SUCCESS;
        }
    }
}

utils_status_t gc_post_queue_push(const gc_object_data_t *object_data_p, gc_completion_cb_t completion_cb,
                                  gc_completion_cb_t post_completion_cb)
{
    // Refused unless the collector is up, all three pointers are given, the type is KVD_LINEAR,
    // the subtype is in range, KVD_LINEAR is registered and the queue is built.
    if (!initialized())
        return pq_not_initialized();
    utils_status_t rc = check_pointer(object_data_p, "object_data_p");
    if (rc == UTILS_STATUS_SUCCESS)
        rc = check_pointer(reinterpret_cast<const void *>(completion_cb), "completion_cb");
    if (rc == UTILS_STATUS_SUCCESS)
        rc = check_pointer(reinterpret_cast<const void *>(post_completion_cb), "post_completion_cb");
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (object_data_p->type != GC_OBJECT_TYPE_KVD_LINEAR_E) {
        SDK_ERR(LOG, "Invalid object type %u given. Post queue supports only KVD objects.\n", object_data_p->type);
        return UTILS_STATUS_PARAM_ERROR;
    }
    // The subtype indexes the counters.
    rc = check_subtype(1, object_data_p->subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    uint32_t registered = 0;
    rc = gc_db_object_type_is_initialized(GC_OBJECT_TYPE_KVD_LINEAR_E, &registered);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get DB status for object type %s\n", gc_object_type_name(GC_OBJECT_TYPE_KVD_LINEAR_E));
        return rc;
    }
    if (!registered) {
        SDK_ERR(LOG, "Object DB for object type %s is not initialized\n",
               gc_object_type_name(GC_OBJECT_TYPE_KVD_LINEAR_E));
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    // The queue exists only when gc_init was given a handler.
    if (!g_pq.exists)
        return pq_missing();

    PqLock lock;
    cl_pool_item_t *item = cl_qpool_get(&g_pq.pool);
    if (!item) {
        // An empty pool grows by 64 elements, and get is tried once more.
        cl_status_t cl_rc = cl_qpool_grow(&g_pq.pool, kPostQueueGrowStep);
        if (cl_rc != CL_SUCCESS) {
            SDK_ERR(LOG, "Failed to grow GC post queue pool by %u entries, cl_err = [%s]\n", kPostQueueGrowStep,
                   UTILS_CL_STATUS_STR(cl_rc));
            return UTILS_STATUS_ERROR;
        }
        item = cl_qpool_get(&g_pq.pool);
        if (!item) {
            SDK_ERR(LOG, "No memory left in GC post queue qpool\n");
            return UTILS_STATUS_ERROR;
        }
    }
    // The element is found from its pool item. The entry keeps the type, subtype, both callbacks,
    // the object data, size and extra.
    auto *el = PARENT_STRUCT(item, post_queue_element, pool_item);
    el->entry = {GC_OBJECT_TYPE_KVD_LINEAR_E, object_data_p->subtype, completion_cb, post_completion_cb,
                 object_data_p->object_data, object_data_p->size,  object_data_p->extra};
    // Tail insertion keeps the queue in push order for top and pop.
    cl_qlist_insert_tail(&g_pq.list, &el->link);
    // The subtype was range-checked above, so it is a valid index into the counters.
    g_pq.total_size += el->entry.size;
    g_pq.sub_size[el->entry.subtype] += el->entry.size;
    g_pq.sub_count[el->entry.subtype]++;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_top(gc_post_queue_entry_t *data_p, uint32_t by_subtype, uint32_t subtype)
{
    utils_status_t rc = pq_check_out(data_p, "data_p");
    if (rc == UTILS_STATUS_SUCCESS)
        rc = pq_lookup_checks(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // The entry is copied under the lock and stays queued.
    PqLock lock;
    post_queue_element *el = pq_find(by_subtype, subtype);
    if (!el)
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    *data_p = el->entry;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_pop(gc_post_queue_entry_t *data_p, uint32_t by_subtype, uint32_t subtype)
{
    if (!initialized())
        return pq_not_initialized();
    utils_status_t rc = pq_lookup_checks(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    PqLock lock;
    post_queue_element *el = pq_find(by_subtype, subtype);
    if (!el)
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    // data_p may be null when only the removal is wanted.
    if (data_p)
        *data_p = el->entry;
    g_pq.total_size -= el->entry.size;
    g_pq.sub_size[el->entry.subtype] -= el->entry.size;
    g_pq.sub_count[el->entry.subtype]--;
    cl_qlist_remove_item(&g_pq.list, &el->link);
    // The element goes back to the pool for a later push.
    cl_qpool_put(&g_pq.pool, &el->pool_item);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_is_empty(uint32_t *is_empty_p)
{
    utils_status_t rc = pq_check_out(is_empty_p, "is_empty_p");
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!g_pq.exists)
        return pq_missing();
    // Answers 1 for an empty list, otherwise 0.
    PqLock lock;
    *is_empty_p = cl_qlist_count(&g_pq.list) == 0 ? 1 : 0;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_set_on_pause(int32_t value)
{
    if (!initialized())
        return pq_not_initialized();
    PqLock lock;
    // Any value is stored, but the handler stops only for exactly 1. A value of 2 reads back as 2
    // and leaves the handler running.
    g_pq.pause = static_cast<uint32_t>(value);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_is_on_pause(uint32_t *is_on_pause_p)
{
    utils_status_t rc = pq_check_out(is_on_pause_p, "is_on_pause_p");
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    PqLock lock;
    *is_on_pause_p = g_pq.pause;
    return UTILS_STATUS_SUCCESS;
}

// The size is read under the lock. by_subtype 1 gives the subtype's size, and any other value
// gives the total.
utils_status_t gc_post_queue_size_get(uint32_t by_subtype, uint32_t subtype, uint32_t *total_size)
{
    if (!initialized())
        return pq_not_initialized();
    utils_status_t rc = check_subtype(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!total_size)
        return null_param("total_size");
    // A consistent reading while the handler works the queue off.
    PqLock lock;
    *total_size = by_subtype == 1 ? g_pq.sub_size[subtype] : g_pq.total_size;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_cleanup_amount(uint32_t by_subtype, uint32_t subtype, uint32_t amount)
{
    if (!initialized())
        return pq_not_initialized();
    // Without a cleanup operation there is nothing to run, so success is returned.
    if (!g_gc.ops.gc_post_queue_cleanup_pfn)
        return UTILS_STATUS_SUCCESS;
    utils_status_t rc = check_subtype(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // The queue is paused while the cleanup callback works on it, so the thread skips its handler
    // meanwhile.
    rc = gc_post_queue_set_on_pause(1);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to pause processing GC post queue, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // The callback receives the filter and the amount unchanged.
    rc = g_gc.ops.gc_post_queue_cleanup_pfn(by_subtype, subtype, amount);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to process GC post queue of object subtype %s, err = [%s]\n", gc_subtype_name(subtype),
               UTILS_STATUS_STR(rc));
        // A pause left behind would stop the thread's handler for good.
        gc_post_queue_set_on_pause(0);
        return rc;
    }
    rc = gc_post_queue_set_on_pause(0);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to resume processing GC post queue, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_cleanup(uint32_t by_subtype, uint32_t subtype)
{
    return gc_post_queue_cleanup_amount(by_subtype, subtype, kNoLimit);
}

utils_status_t gc_post_queue_dump(FILE *stream)
{
    utils_status_t rc = check_pointer(stream, "stream");
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // Read under the lock, printed after it.
    uint32_t interval, limit, pause, count, total;
    uint32_t sub_count[GC_OBJECT_SUBTYPE_NUM_E], sub_size[GC_OBJECT_SUBTYPE_NUM_E];
    {
        PqLock lock;
        interval = g_pq.interval;
        limit = g_pq.delete_limit;
        pause = g_pq.pause;
        // The count reads 0 when the queue does not exist; the other fields are read as they
        // stand.
        count = g_pq.exists ? static_cast<uint32_t>(cl_qlist_count(&g_pq.list)) : 0;
        total = g_pq.total_size;
        std::memcpy(sub_count, g_pq.sub_count, sizeof sub_count);
        std::memcpy(sub_size, g_pq.sub_size, sizeof sub_size);
    }
    dbg_utils_pprinter_secondary_header_print(stream, "GC Post Queue");
    dbg_utils_pprinter_field_print(stream, "GC Post Queue timer interval (us)", &interval, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Max KVD Utilization for background delete (%)", &limit, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "GC Post Queue is on pause", &pause, PARAM_BOOL_E);
    dbg_utils_pprinter_field_print(stream, "Object count", &count, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Total Size", &total, PARAM_UINT32_E);
    // An empty queue prints no table.
    if (count == 0) {
        dbg_utils_pprinter_print(stream, "GC Post Queue is empty\n");
        return UTILS_STATUS_SUCCESS;
    }
    // The entry with a null name ends the column list; the data pointers are set for each row.
    dbg_utils_table_column_t cols[] = {
        {"GC object subtype", 20, PARAM_STRING_E, ""}, {"Total Count", 15, PARAM_UINT32_E, nullptr},
        {"Total Size", 15, PARAM_UINT32_E, nullptr},   {nullptr, 0, PARAM_LAST_E, nullptr},
    };
    dbg_utils_pprinter_table_headline_with_name_print(stream, cols, "subtype_size_columns");
    // One row for each subtype, zero counts included.
    for (uint32_t st = 0; st < GC_OBJECT_SUBTYPE_NUM_E; st++) {
        cols[0].data_p = gc_subtype_name(st);
        cols[1].data_p = &sub_count[st];
        cols[2].data_p = &sub_size[st];
        dbg_utils_pprinter_table_data_line_print(stream, cols);
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_handle_post_queue(void)
{
    if (!initialized()) {
        SDK_ERR(LOG, "GC is not initialized for gc_post_queue\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    // Without a handler operation, each period does nothing.
    if (!g_gc.ops.gc_handle_post_queue_pfn)
        return UTILS_STATUS_SUCCESS;
    uint32_t empty = 0, pause = 0;
    utils_status_t rc = gc_post_queue_is_empty(&empty);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Cannot check if GC post queue is empty, err=[%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    rc = gc_post_queue_is_on_pause(&pause);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Cannot check if GC post queue is on pause, err=[%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // An empty or paused queue waits for the next period.
    if (empty || pause == 1)
        return UTILS_STATUS_SUCCESS;
    // The handler receives the delete limit, a percentage from 0 to 100.
    rc = g_gc.ops.gc_handle_post_queue_pfn(g_pq.delete_limit);
    // NO_RESOURCES is only a warning, and the thread goes on with the next period; any other
    // failure ends the thread.
    if (rc == UTILS_STATUS_NO_RESOURCES)
        SDK_WARN(LOG, "g_gc_ops.gc_handle_post_queue_pfn failed with %s\n", UTILS_STATUS_STR(rc));
    else if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "g_gc_ops.gc_handle_post_queue_pfn failed with %s\n", UTILS_STATUS_STR(rc));
    return rc;
}

pthread_t gc_post_queue_timer_thread_tid(void)
{
    // 0 when no queue exists, and so no thread.
    return g_pq.exists ? g_pq.thread.osd.id : 0;
}

cl_thread_t *gc_post_queue_timer_thread_obj(void)
{
    return g_pq.exists ? &g_pq.thread : nullptr;
}

void gc_post_queue_timer_thread_exit_signal_issued(int32_t value)
{
    // The thread ends after its current wait, and only when it reads 1.
    g_pq_exit.store(value, std::memory_order_release);
}

} // extern "C"
