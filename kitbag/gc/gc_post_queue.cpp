// Garbage collector: the post queue of completed KVD objects, with its own
// lock, its subtype counters and pause, and the thread that calls the
// process's handler once per period.
#include "gc.h"

#include <complib/cl_qlist.h>
#include <complib/cl_qpool.h>
#include <complib/cl_spinlock.h>

#include <atomic>
#include <cstring>
#include <new>

#include "dbg_utils_pprinter.h"
#include "gc_internal.h"
#include "gen_utils.h"
#include "kb_callback.h"
#include "kb_time.h"
#include "qz_comp.h"

using gcunit::g_gc;
using gcunit::initialized;
using gcunit::kNoLimit;
using gcunit::null_param;

namespace {

// The collector's shared log module, used for all post-queue and thread messages.
const sdk_log_module &LOG = g_gc_log;

// Pool item and list link live in one element. PARENT_STRUCT maps either one back to the element,
// and the entry holds a copy of the pushed data.
struct post_queue_element {
    cl_pool_item_t pool_item;
    cl_list_item_t link;
    gc_post_queue_entry_t entry;
};

// The post queue exists from gc_init (with a handler) to gc_deinit; the lock
// guards the list, the counters and the pause flag.
struct post_queue_t {
    // Set last in post_queue_setup and cleared in teardown. pq_lock and the public calls test it
    // before touching the lock, pool or list.
    bool exists;
    cl_spinlock_t lock;
    cl_qpool_t pool;
    cl_qlist_t list;
    // 1 makes gc_handle_post_queue skip its handler. It is held at 1 during setup and while
    // gc_post_queue_cleanup_amount runs the cleanup handler.
    uint32_t pause;
    // Sums of entry sizes: overall, and per subtype together with entry counts. Push adds and pop
    // subtracts, both under the lock.
    uint32_t total_size;
    uint32_t sub_size[GC_OBJECT_SUBTYPE_NUM_E];
    uint32_t sub_count[GC_OBJECT_SUBTYPE_NUM_E];
    // Multiplied by 1000 to give the thread's period.
    uint32_t interval;     // kept for the thread
    // Passed to the handle callback on each period.
    uint32_t delete_limit; // kept for the thread
    cl_thread_t thread;
    // The thread's health-control block. Setup zeroes it and the thread registers its period in
    // it.
    cl_dbg_bp_ctl_thread_t health;
};

post_queue_t g_pq;
// The thread ends once this reads 1 after a wait. gc_post_queue_timer_thread_exit_signal_issued
// stores into it.
std::atomic<int32_t> g_pq_exit{0};
std::atomic<void *> g_pq_health_handle{nullptr}; // as the thread registered it

// The pool starts with no items and grows by this many entries whenever push finds it exhausted.
constexpr uint32_t kPostQueueGrowStep = 64;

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

// Any failure from gen_utils_check_pointer becomes PARAM_ERROR.
utils_status_t check_pointer(const void *p, const char *name)
{
    return gen_utils_check_pointer(p, name) == UTILS_STATUS_SUCCESS ? UTILS_STATUS_SUCCESS : UTILS_STATUS_PARAM_ERROR;
}

utils_status_t check_subtype(uint32_t by_subtype, uint32_t subtype)
{
    // The subtype is validated only when by_subtype is exactly 1.
    if (by_subtype != 1 || subtype <= GC_OBJECT_SUBTYPE_MAX_E)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Invalid object subtype %u given\n", subtype);
    return UTILS_STATUS_PARAM_ERROR;
}

// Holds the post-queue lock when the queue exists.
class pq_lock {
public:
    // held_ records whether the lock was taken, so the destructor releases only what the
    // constructor acquired. With no queue, no lock is taken.
    pq_lock() : held_(g_pq.exists)
    {
        if (held_)
            cl_spinlock_acquire(&g_pq.lock);
    }
    ~pq_lock()
    {
        if (held_)
            cl_spinlock_release(&g_pq.lock);
    }
    pq_lock(const pq_lock &) = delete;
    pq_lock &operator=(const pq_lock &) = delete;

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
    // Walks from the head, so the oldest matching entry is found first, in FIFO order.
    for (cl_list_item_t *it = cl_qlist_head(&g_pq.list); it != cl_qlist_end(&g_pq.list); it = cl_qlist_next(it)) {
        post_queue_element *el = pq_element(it);
        if (!by_subtype || el->entry.subtype == subtype)
            return el;
    }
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
    // The subtype is checked before the queue's existence.
    utils_status_t rc = check_subtype(by_subtype, subtype);
    if (rc == UTILS_STATUS_SUCCESS && !g_pq.exists)
        rc = pq_missing();
    return rc;
}

// The health registration allocates; without memory for it the thread
// waits its period without a descriptor.
void register_health_period(cl_dbg_bp_ctl_thread_t *ctl, uint32_t *period) noexcept
{
    // Anything the registration throws is caught, and the handle is cleared so the loop falls back
    // to plain sleeps.
    try {
        cl_dbg_bp_ctl_thread_period_register(ctl, period, 1);
    } catch (...) {
        ctl->handle = nullptr;
    }
}

void post_queue_timer_loop()
{
    // Example: an interval of 5 gives a period of 5000.
    uint32_t period = g_pq.interval * 1000u;
    cl_dbg_bp_ctl_thread_t *ctl = &g_pq.health;
    cl_dbg_bp_ctl_thread_mutable_set(ctl, 1);
    register_health_period(ctl, &period);
    void *handle = ctl->handle;
    // Published with release ordering, so gc_post_queue_health_handle readers see the registered
    // handle.
    g_pq_health_handle.store(handle, std::memory_order_release);
    // With no handle there is no descriptor, and -1 selects the sleep branch below.
    const int fd = handle ? cl_dbg_bp_handle_fd(handle) : -1;
    for (;;) {
        const uint64_t wait_us = cl_dbg_bp_ctl_thread_period_get(handle, period);
        fd_set read_set;
        FD_ZERO(&read_set);
        if (fd < 0) {
            kb_time.sleep_us(wait_us);
        } else {
            FD_SET(fd, &read_set);
            int result = 0;
            cl_fd_wait_on(fd, &read_set, nullptr, wait_us, &result);
            // A failed wait is reported to health with the error flag, then the regular update
            // follows.
            if (result < 0) {
                SDK_ERR(LOG, "GC POST QUEUE TIMER thread: select() failed [err=%d]\n", result);
                cl_dbg_bp_hc_thread_update(handle, fd, &read_set, 1);
            }
            cl_dbg_bp_hc_thread_update(handle, fd, &read_set, 0);
        }
        cl_dbg_bp_ctl_thread_sync(ctl);
        // The exit flag is checked after every wait and before the handler runs, so the thread
        // ends within about one period of the signal.
        if (g_pq_exit.load(std::memory_order_acquire) == 1) {
            SDK_NOTICE(LOG, "Thread __gc_post_queue_timer_thread is gracefully ending.\n");
            return;
        }
        // While the collector is not initialised, the handler is skipped and the loop keeps
        // waiting.
        if (initialized()) {
            utils_status_t rc = gc_handle_post_queue();
            // "No resource" asks for the next period, not for an end.
            if (rc != UTILS_STATUS_SUCCESS && rc != UTILS_STATUS_NO_RESOURCES) {
                SDK_ERR(LOG, "Failed to handle gc post queue, err=[%s]\n", UTILS_STATUS_STR(rc));
                // Any other failure is reported to health and ends the thread, which is not
                // restarted here.
                cl_dbg_bp_hc_thread_update(handle, fd, &read_set, 1);
                return;
            }
        }
    }
}

// Nothing may leave the thread: whatever the handler or the health calls
// throw ends the thread as a failed handler does.
void __gc_post_queue_timer_thread(void *)
{
    // Exceptions are logged with the status they map to, and the thread then returns.
    try {
        post_queue_timer_loop();
    } catch (const std::bad_alloc &) {
        SDK_ERR(LOG, "Failed to handle gc post queue, err=[%s]\n", UTILS_STATUS_STR(UTILS_STATUS_NO_MEMORY));
    } catch (...) {
        SDK_ERR(LOG, "Failed to handle gc post queue, err=[%s]\n", UTILS_STATUS_STR(UTILS_STATUS_ERROR));
    }
}

} // namespace

namespace gcunit {

// Creates the lock, pool, list and thread; 1 on failure, with the lock and
// the pool gone again.
utils_status_t post_queue_setup(const gc_init_params_t &p)
{
    // The lock is created first and held through the whole setup. Failures undo what was built so
    // far, in reverse order.
    cl_status_t cl_rc = cl_spinlock_init(&g_pq.lock);
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize GC post queue lock, cl_err = [%s]\n", UTILS_CL_STATUS_STR(cl_rc));
        return UTILS_STATUS_ERROR;
    }
    cl_spinlock_acquire(&g_pq.lock);
    g_pq.pause = 1;
    // Element-sized pool that starts empty. Push grows it on demand.
    cl_rc = cl_qpool_init_wrap(&g_pq.pool, 0, 0, 0, sizeof(post_queue_element), nullptr, nullptr, nullptr, __func__,
                               __LINE__);
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize GC post queue qpool, cl_err = [%s]\n", UTILS_CL_STATUS_STR(cl_rc));
        cl_spinlock_release(&g_pq.lock);
        cl_spinlock_destroy(&g_pq.lock);
        return UTILS_STATUS_ERROR;
    }
    cl_qlist_init(&g_pq.list);
    g_pq.interval = p.post_queue_interval;
    g_pq.delete_limit = p.background_delete_limit;
    // Health state and the published handle are reset before the thread starts, so no handle from
    // an earlier run is seen.
    std::memset(&g_pq.health, 0, sizeof g_pq.health);
    g_pq_health_handle.store(nullptr, std::memory_order_release);
    // Cleared before the thread can look at it.
    g_pq_exit.store(0, std::memory_order_release);
    // The thread starts before exists is set. Until setup finishes, its handler calls find the
    // queue missing and return an error, which ends the loop.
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
    // Set last, after the counters are cleared, so the public calls find a complete queue.
    g_pq.exists = true;
    cl_spinlock_release(&g_pq.lock);
    return UTILS_STATUS_SUCCESS;
}

// Pool and flag are cleared under the lock, then the lock is destroyed. Elements still listed go
// away with the pool.
void post_queue_teardown()
{
    cl_spinlock_acquire(&g_pq.lock);
    cl_qpool_destroy_wrap(&g_pq.pool);
    g_pq.exists = false;
    cl_spinlock_release(&g_pq.lock);
    cl_spinlock_destroy(&g_pq.lock);
}

bool post_queue_exists()
{
    return g_pq.exists;
}

} // namespace gcunit

void *gc_post_queue_health_handle(void)
{
    return g_pq_health_handle.load(std::memory_order_acquire);
}

extern "C" {

// After validation, the data is copied into a pool element, appended at the tail, and added to the
// counters, all under one lock.
utils_status_t gc_post_queue_push(const gc_object_data_t *object_data_p, gc_completion_cb_t completion_cb,
                                  gc_completion_cb_t post_completion_cb)
{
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
    // The KVD linear type must have been registered through gc_object_init.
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
    if (!g_pq.exists)
        return pq_missing();

    // Held until return, covering the pool growth and counter updates. Every early return releases
    // it through the destructor.
    pq_lock lock;
    cl_pool_item_t *item = cl_qpool_get(&g_pq.pool);
    if (!item) {
        // Pool exhausted: grow by kPostQueueGrowStep, then try once more.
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
    auto *el = PARENT_STRUCT(item, post_queue_element, pool_item);
    el->entry = {GC_OBJECT_TYPE_KVD_LINEAR_E, object_data_p->subtype, completion_cb,       post_completion_cb,
                 object_data_p->object_data,  object_data_p->size,    object_data_p->extra};
    cl_qlist_insert_tail(&g_pq.list, &el->link);
    g_pq.total_size += el->entry.size;
    // The subtype was range-checked above, so it is a valid counter index.
    g_pq.sub_size[el->entry.subtype] += el->entry.size;
    g_pq.sub_count[el->entry.subtype]++;
    return UTILS_STATUS_SUCCESS;
}

// Copies the first matching entry and leaves the queue unchanged.
utils_status_t gc_post_queue_top(gc_post_queue_entry_t *data_p, uint32_t by_subtype, uint32_t subtype)
{
    utils_status_t rc = pq_check_out(data_p, "data_p");
    if (rc == UTILS_STATUS_SUCCESS)
        rc = pq_lookup_checks(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    pq_lock lock;
    post_queue_element *el = pq_find(by_subtype, subtype);
    if (!el)
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    *data_p = el->entry;
    return UTILS_STATUS_SUCCESS;
}

// data_p may be null, in which case the entry is removed and discarded.
utils_status_t gc_post_queue_pop(gc_post_queue_entry_t *data_p, uint32_t by_subtype, uint32_t subtype)
{
    if (!initialized())
        return pq_not_initialized();
    utils_status_t rc = pq_lookup_checks(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    pq_lock lock;
    post_queue_element *el = pq_find(by_subtype, subtype);
    if (!el)
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    if (data_p)
        *data_p = el->entry;
    // Subtracts exactly the size that push added for this entry, which keeps the sums consistent.
    g_pq.total_size -= el->entry.size;
    g_pq.sub_size[el->entry.subtype] -= el->entry.size;
    g_pq.sub_count[el->entry.subtype]--;
    cl_qlist_remove_item(&g_pq.list, &el->link);
    // The element goes back to the pool for reuse by later pushes.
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
    pq_lock lock;
    *is_empty_p = cl_qlist_count(&g_pq.list) == 0 ? 1 : 0;
    return UTILS_STATUS_SUCCESS;
}

// The value is stored as given, but gc_handle_post_queue skips its handler only when the value
// equals 1.
utils_status_t gc_post_queue_set_on_pause(int32_t value)
{
    if (!initialized())
        return pq_not_initialized();
    pq_lock lock;
    g_pq.pause = static_cast<uint32_t>(value);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_is_on_pause(uint32_t *is_on_pause_p)
{
    utils_status_t rc = pq_check_out(is_on_pause_p, "is_on_pause_p");
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    pq_lock lock;
    *is_on_pause_p = g_pq.pause;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_post_queue_size_get(uint32_t by_subtype, uint32_t subtype, uint32_t *total_size)
{
    if (!initialized())
        return pq_not_initialized();
    utils_status_t rc = check_subtype(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!total_size)
        return null_param("total_size");
    // A consistent reading while the handler works the queue off. The
    // subtype's bound, which check_subtype made sure of, is repeated for
    // GCC's -O3 array-bounds analysis, which loses it.
    pq_lock lock;
    *total_size = by_subtype == 1 && subtype < GC_OBJECT_SUBTYPE_NUM_E ? g_pq.sub_size[subtype] : g_pq.total_size;
    return UTILS_STATUS_SUCCESS;
}

// With no cleanup callback this returns success and does nothing. Otherwise the queue is paused
// around the callback so the thread's handler is skipped while it works, and a failure path also
// unpauses.
utils_status_t gc_post_queue_cleanup_amount(uint32_t by_subtype, uint32_t subtype, uint32_t amount)
{
    if (!initialized())
        return pq_not_initialized();
    if (!g_gc.ops.gc_post_queue_cleanup_pfn)
        return UTILS_STATUS_SUCCESS;
    utils_status_t rc = check_subtype(by_subtype, subtype);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = gc_post_queue_set_on_pause(1);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to pause processing GC post queue, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    rc = kitbag::callback_or(UTILS_STATUS_ERROR, g_gc.ops.gc_post_queue_cleanup_pfn, by_subtype, subtype, amount);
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

// Cleanup with no amount limit.
utils_status_t gc_post_queue_cleanup(uint32_t by_subtype, uint32_t subtype)
{
    return gc_post_queue_cleanup_amount(by_subtype, subtype, kNoLimit);
}

// Values are copied under the lock and printed after it is released, so slow output never holds
// the spinlock. With no queue the count is 0 and only the summary is printed.
utils_status_t gc_post_queue_dump(FILE *stream)
{
    utils_status_t rc = check_pointer(stream, "stream");
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // Read under the lock, printed after it.
    uint32_t interval, limit, pause, count, total;
    uint32_t sub_count[GC_OBJECT_SUBTYPE_NUM_E], sub_size[GC_OBJECT_SUBTYPE_NUM_E];
    {
        pq_lock lock;
        interval = g_pq.interval;
        limit = g_pq.delete_limit;
        pause = g_pq.pause;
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
    if (count == 0) {
        dbg_utils_pprinter_print(stream, "GC Post Queue is empty\n");
        return UTILS_STATUS_SUCCESS;
    }
    dbg_utils_table_column_t cols[] = {
        {"GC object subtype", 20, PARAM_STRING_E, ""},
        {"Total Count", 15, PARAM_UINT32_E, nullptr},
        {"Total Size", 15, PARAM_UINT32_E, nullptr},
        {nullptr, 0, PARAM_LAST_E, nullptr},
    };
    dbg_utils_pprinter_table_headline_with_name_print(stream, cols, "subtype_size_columns");
    // One row per subtype, including subtypes with nothing queued.
    for (uint32_t st = 0; st < GC_OBJECT_SUBTYPE_NUM_E; st++) {
        cols[0].data_p = gc_subtype_name(st);
        cols[1].data_p = &sub_count[st];
        cols[2].data_p = &sub_size[st];
        dbg_utils_pprinter_table_data_line_print(stream, cols);
    }
    return UTILS_STATUS_SUCCESS;
}

// Calls the handle callback only when one is set, the queue is non-empty and not paused, and
// returns its status. NO_RESOURCES is logged as a warning, and the thread then waits for its next
// period.
utils_status_t gc_handle_post_queue(void)
{
    if (!initialized()) {
        SDK_ERR(LOG, "GC is not initialized for gc_post_queue\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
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
    if (empty || pause == 1)
        return UTILS_STATUS_SUCCESS;
    // The callback receives the delete limit saved at setup.
    rc = kitbag::callback_or(UTILS_STATUS_ERROR, g_gc.ops.gc_handle_post_queue_pfn, g_pq.delete_limit);
    if (rc == UTILS_STATUS_NO_RESOURCES)
        SDK_WARN(LOG, "g_gc_ops.gc_handle_post_queue_pfn failed with %s\n", UTILS_STATUS_STR(rc));
    else if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "g_gc_ops.gc_handle_post_queue_pfn failed with %s\n", UTILS_STATUS_STR(rc));
    return rc;
}

// 0 when no queue exists.
pthread_t gc_post_queue_timer_thread_tid(void)
{
    return g_pq.exists ? g_pq.thread.osd.id : 0;
}

cl_thread_t *gc_post_queue_timer_thread_obj(void)
{
    // Null when no queue exists.
    return g_pq.exists ? &g_pq.thread : nullptr;
}

// Any value is stored, but the thread ends only on 1.
void gc_post_queue_timer_thread_exit_signal_issued(int32_t value)
{
    g_pq_exit.store(value, std::memory_order_release);
}

} // extern "C"
