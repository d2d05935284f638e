// Timer registry: component-library timers whose expiries become jobs of the
// SDK's job queue through the one registered job callback.
#include "sdk_timer.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include <complib/cl_spinlock.h>
#include <complib/cl_timer.h>
#include <complib/cl_types.h>

#include "kb_callback.h"
#include "sdk_log.h"
#include "qz_types.h"

namespace {

uint32_t g_sdk_timer_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module LOG = {"TIMER", &g_sdk_timer_verbosity_level, 0};

struct sdk_timer_slot_t {
    cl_timer_t timer; // expiry function __timer_cb, context the slot
    uint32_t type;
    uint32_t cmd;
    uint32_t interval_ms; // set by every start, used by every re-arm
    uint32_t in_use;
    void *data;
    uint32_t data_len;
    uint32_t priority;
};

struct sdk_timer_registry_t {
    sdk_timer_slot_t slots[SDK_TIMER_MAX_TIMERS];
    cl_spinlock_t lock;
};

// The lock guards the slots' fields, the in-use flags and the job callback.
// The timer thread re-arms under it, and put/start check the in-use flag
// under it, so no one re-arms a timer that is being destroyed.
sdk_timer_registry_t g_registry;
sdk_timer_job_cb_t g_job_cb; // kept across deinit and init
std::atomic<bool> g_initialized{false};

class registry_lock {
public:
    registry_lock() { cl_spinlock_acquire(&g_registry.lock); }
    ~registry_lock() { unlock(); }
    registry_lock(const registry_lock &) = delete;
    registry_lock &operator=(const registry_lock &) = delete;
    void unlock()
    {
        if (held_) {
            held_ = false;
            cl_spinlock_release(&g_registry.lock);
        }
    }

private:
    bool held_ = true;
};

bool initialized()
{
    return g_initialized.load(std::memory_order_acquire);
}

// An expiry that re-armed its own timer leaves it queued, so stopping it does
// not wait for the timer thread, which still touches the timer after the
// expiry function returns. Before a timer is destroyed, this fence waits
// until the (single) timer thread has run one more expiry: its own. The
// fence's timer lives as long as the process, so nothing ever destroys it
// under the timer thread.
class timer_thread_fence {
public:
    cl_status_t setup()
    {
        std::lock_guard<std::mutex> g(mu_);
        if (ready_)
            return CL_SUCCESS;
        cl_status_t rc = cl_timer_init(&timer_, expired, this);
        ready_ = rc == CL_SUCCESS;
        return rc;
    }

    void pass()
    {
        std::unique_lock<std::mutex> g(mu_);
        const uint64_t ticket = ++requested_;
        g.unlock();
        if (cl_timer_start(&timer_, 0) != CL_SUCCESS)
            return;
        g.lock();
        cv_.wait(g, [&] { return passed_ >= ticket; });
    }

private:
    static void expired(void *context)
    {
        auto *self = static_cast<timer_thread_fence *>(context);
        std::lock_guard<std::mutex> g(self->mu_);
        self->passed_ = self->requested_;
        self->cv_.notify_all();
    }

    cl_timer_t timer_{};
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false;
    uint64_t requested_ = 0;
    uint64_t passed_ = 0;
};

timer_thread_fence g_fence;

// Checks shared by put, start and stop that need no lock.
utils_status_t check_handle(sdk_timer_handle_t timer_hdl)
{
    if (!initialized()) {
        SDK_ERR(LOG, "SDK timer module is not initialized\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    if (timer_hdl >= SDK_TIMER_MAX_TIMERS) {
        SDK_ERR(LOG, "Invalid timer handle %u given\n", timer_hdl);
        return UTILS_STATUS_PARAM_ERROR;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t slot_not_found(sdk_timer_handle_t timer_hdl)
{
    SDK_ERR(LOG, "Timer handle %u not found\n", timer_hdl);
    return UTILS_STATUS_ENTRY_NOT_FOUND;
}

// The slot of a handle in use, returned with the registry lock held.
utils_status_t find_slot(sdk_timer_handle_t timer_hdl, std::optional<registry_lock> &lock, sdk_timer_slot_t **slot_p)
{
    utils_status_t rc = check_handle(timer_hdl);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    sdk_timer_slot_t &slot = g_registry.slots[timer_hdl];
    lock.emplace();
    if (!slot.in_use) {
        lock.reset();
        return slot_not_found(timer_hdl);
    }
    *slot_p = &slot;
    return UTILS_STATUS_SUCCESS;
}

void __timer_cb(void *context)
{
    auto *slot = static_cast<sdk_timer_slot_t *>(context);
    if (!slot) {
        SDK_ERR(LOG, "NULL context given!\n");
        return;
    }
    if (!initialized()) {
        SDK_ERR(LOG, "SDK timer module is not initialized\n");
        return;
    }

    registry_lock lock;
    // Put while this expiry waited for the lock: the timer is being destroyed.
    if (!slot->in_use || !g_job_cb)
        return;

    const uint32_t cmd = slot->cmd;
    const uint32_t priority = slot->priority;
    // This runs on the component library's timer thread: a job callback that
    // throws (say, on a failed allocation) counts as a failed answer instead
    // of ending the process.
    const utils_status_t rc = kitbag::callback_or(UTILS_STATUS_ERROR, g_job_cb, cmd, slot->data, slot->data_len,
                                                  static_cast<uint8_t>(priority));
    bool rearm;
    if (rc == UTILS_STATUS_SUCCESS) {
        rearm = slot->type == SDK_TIMER_TYPE_PERIODIC_E;
    } else if (rc == UTILS_STATUS_NO_RESOURCES) {
        rearm = true;
    } else {
        SDK_ERR(LOG, "Failed to add internal job with command %u to queue with priority %u, err = [%s]\n", cmd,
                priority, UTILS_STATUS_STR(rc));
        rearm = false;
    }
    cl_status_t cl_rc = CL_SUCCESS;
    if (rearm)
        cl_rc = cl_timer_start(&slot->timer, slot->interval_ms);
    lock.unlock();

    if (cl_rc != CL_SUCCESS)
        SDK_ERR(LOG, "cl_timer_start failed for cmd %u, cl_err = [%s]\n", cmd, UTILS_CL_STATUS_STR(cl_rc));
}

} // namespace

extern "C" {

utils_status_t sdk_timer_init(void)
{
    utils_status_t rc = UTILS_STATUS_SUCCESS;
    SDK_ENTER(LOG);
    if (initialized()) {
        SDK_ERR(LOG, "SDK timer module is already initialized\n");
        rc = UTILS_STATUS_ALREADY_INITIALIZED;
    } else {
        cl_status_t cl_rc = g_fence.setup();
        if (cl_rc != CL_SUCCESS) {
            SDK_ERR(LOG, "cl_timer_init failed, cl_err = [%s]\n", UTILS_CL_STATUS_STR(cl_rc));
            rc = UTILS_STATUS_ERROR;
        } else {
            std::memset(&g_registry, 0, sizeof g_registry);
            cl_rc = cl_spinlock_init(&g_registry.lock);
            if (cl_rc != CL_SUCCESS) {
                SDK_ERR(LOG, "cl_spinlock_init failed, cl_err = [%s]\n", UTILS_CL_STATUS_STR(cl_rc));
                rc = UTILS_STATUS_ERROR;
            } else {
                g_initialized.store(true, std::memory_order_release);
            }
        }
    }
    SDK_LEAVE(LOG);
    return rc;
}

utils_status_t sdk_timer_deinit(void)
{
    utils_status_t rc = UTILS_STATUS_SUCCESS;
    SDK_ENTER(LOG);
    if (!initialized()) {
        SDK_ERR(LOG, "SDK timer module is not initialized\n");
        rc = UTILS_STATUS_NOT_INITIALIZED;
    } else {
        // Unused slots are never re-armed; stopping waits for a running
        // expiry, and after the fence no expiry can still want the lock.
        bool used[SDK_TIMER_MAX_TIMERS];
        for (uint32_t i = 0; i < SDK_TIMER_MAX_TIMERS; i++) {
            registry_lock lock;
            used[i] = g_registry.slots[i].in_use != 0;
            g_registry.slots[i].in_use = 0;
        }
        for (uint32_t i = 0; i < SDK_TIMER_MAX_TIMERS; i++)
            if (used[i])
                cl_timer_stop(&g_registry.slots[i].timer);
        g_fence.pass();
        for (uint32_t i = 0; i < SDK_TIMER_MAX_TIMERS; i++)
            if (used[i])
                cl_timer_destroy(&g_registry.slots[i].timer);
        cl_spinlock_destroy(&g_registry.lock);
        std::memset(&g_registry, 0, sizeof g_registry);
        g_initialized.store(false, std::memory_order_release);
    }
    SDK_LEAVE(LOG);
    return rc;
}

void sdk_timer_register_cb(sdk_timer_job_cb_t job_cb)
{
    if (!initialized()) {
        SDK_INFO(LOG, "SDK timer module is not initialized\n");
        return;
    }
    registry_lock lock;
    g_job_cb = job_cb;
}

utils_status_t sdk_timer_get(uint32_t cmd, sdk_timer_type_t type, void *data, uint32_t data_len, uint32_t priority,
                             sdk_timer_handle_t *p_timer_hdl)
{
    utils_status_t rc = UTILS_STATUS_SUCCESS;
    SDK_ENTER(LOG);
    if (!initialized()) {
        SDK_ERR(LOG, "SDK timer module is not initialized\n");
        rc = UTILS_STATUS_NOT_INITIALIZED;
    } else if (!p_timer_hdl) {
        SDK_ERR(LOG, "p_timer_hdl is NULL\n");
        rc = UTILS_STATUS_PARAM_NULL;
    } else if (static_cast<uint32_t>(type) > SDK_TIMER_TYPE_MAX_E) {
        SDK_ERR(LOG, "Invalid timer type %u given\n", static_cast<uint32_t>(type));
        rc = UTILS_STATUS_PARAM_ERROR;
    } else if (priority > SDK_TIMER_PRIORITY_MAX) {
        SDK_ERR(LOG, "Invalid priority %u given\n", priority);
        rc = UTILS_STATUS_PARAM_ERROR;
    } else {
        registry_lock lock;
        uint32_t hdl = 0;
        while (hdl < SDK_TIMER_MAX_TIMERS && g_registry.slots[hdl].in_use)
            hdl++;
        if (hdl == SDK_TIMER_MAX_TIMERS) {
            lock.unlock();
            SDK_ERR(LOG, "No timer resources remaining for cmd %u\n", cmd);
            rc = UTILS_STATUS_NO_RESOURCES;
        } else {
            sdk_timer_slot_t &slot = g_registry.slots[hdl];
            cl_status_t cl_rc = cl_timer_init(&slot.timer, __timer_cb, &slot);
            if (cl_rc != CL_SUCCESS) {
                lock.unlock();
                SDK_ERR(LOG, "cl_timer_init failed for cmd %u, cl_err = [%s]\n", cmd, UTILS_CL_STATUS_STR(cl_rc));
                rc = UTILS_STATUS_ERROR;
            } else {
                slot.type = static_cast<uint32_t>(type);
                slot.in_use = 1;
                slot.cmd = cmd;
                slot.interval_ms = 0;
                slot.data = data;
                slot.data_len = data_len;
                slot.priority = priority;
                *p_timer_hdl = hdl;
            }
        }
    }
    SDK_LEAVE(LOG);
    return rc;
}

utils_status_t sdk_timer_put(sdk_timer_handle_t timer_hdl)
{
    SDK_ENTER(LOG);
    std::optional<registry_lock> lock;
    sdk_timer_slot_t *slot = nullptr;
    utils_status_t rc = find_slot(timer_hdl, lock, &slot);
    if (rc == UTILS_STATUS_SUCCESS) {
        // Free the slot first: an expiry that comes after this sees it unused
        // and leaves the timer alone.
        slot->type = slot->cmd = slot->interval_ms = slot->in_use = 0;
        slot->data = nullptr;
        slot->data_len = slot->priority = 0;
        lock.reset();
        // Outside the lock: stopping waits for a running expiry, which may be
        // waiting for the lock.
        cl_timer_stop(&slot->timer);
        g_fence.pass();
        cl_timer_destroy(&slot->timer);
        std::memset(&slot->timer, 0, sizeof slot->timer);
    }
    SDK_LEAVE(LOG);
    return rc;
}

utils_status_t sdk_timer_start(sdk_timer_handle_t timer_hdl, uint32_t interval_ms)
{
    std::optional<registry_lock> lock;
    sdk_timer_slot_t *slot = nullptr;
    utils_status_t rc = find_slot(timer_hdl, lock, &slot);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (interval_ms == 0 && slot->type == SDK_TIMER_TYPE_PERIODIC_E) {
        lock.reset();
        SDK_ERR(LOG, "Timer interval can't be 0 for periodic timers\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    slot->interval_ms = interval_ms;
    cl_status_t cl_rc = cl_timer_start(&slot->timer, interval_ms);
    lock.reset();
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "cl_timer_start failed for handle %u, cl_err = [%s]\n", timer_hdl, UTILS_CL_STATUS_STR(cl_rc));
        return UTILS_STATUS_ERROR;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_timer_stop(sdk_timer_handle_t timer_hdl)
{
    SDK_ENTER(LOG);
    std::optional<registry_lock> lock;
    sdk_timer_slot_t *slot = nullptr;
    utils_status_t rc = find_slot(timer_hdl, lock, &slot);
    if (rc == UTILS_STATUS_SUCCESS) {
        lock.reset();
        // Outside the lock, as for put; an expiry that re-armed meanwhile is
        // taken off again.
        cl_timer_stop(&slot->timer);
    }
    SDK_LEAVE(LOG);
    return rc;
}

utils_status_t sdk_timer_log_verbosity_level_set(uint32_t level)
{
    __atomic_store_n(&g_sdk_timer_verbosity_level, level, __ATOMIC_RELAXED);
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
