// Test and benchmark helper: an SDK process's bring-up and teardown of the
// libraries, in the order they rely on. Up: the component library's thread
// health descriptors (stand-in hook), the timer registry with the process's
// job callback, the debug-command channel, the pretty printer, reference
// counting, then the collector. Down: the post-queue thread is ended and
// joined, the owners' types and the collector go down, then the rest in
// reverse. Each step answers a status: tests assert on it, benchmarks check
// it. Needs no GoogleTest and only the libraries' public headers.
#pragma once

#include <cstdint>
#include <vector>

#include "dbg_utils_pprinter.h"
#include "gc.h"
#include "qz_utils_debug_cmd.h"
#include "sdk_refcount.h"
#include "sdk_timer.h"
#include "utils_status.h"

#if __has_include("qz_comp_test.h")
#include "qz_comp_test.h"
#define SDK_PROCESS_HEALTH_HOOKS 1
#endif

namespace testsupport {

// What a process brings up besides the timer registry and the collector.
struct SdkProcessSteps {
    sdk_timer_job_cb_t job_cb = nullptr; // the process's job callback
    bool thread_health = false;          // descriptors the post-queue thread waits on (component library stand-in)
    bool debug_channel = false;          // on the socket path set beforehand
    bool pretty_printer = false;         // once per program: registrations outlive a test
    bool refcount = false;
};

// The collector's parameters of a test or benchmark process; a caller
// changes what it needs otherwise. With a health descriptor, the post-queue
// thread's period (1000 s) never passes on its own: it runs when kicked.
inline gc_init_params_t collector_params()
{
    gc_init_params_t p{};
    p.gc_interval_s = 10;
    p.fast_fence_interval_ms = 100;
    p.slow_fence_interval_ms = 500;
    p.sync_fast_fence_timeout = 1000;
    p.sync_slow_fence_timeout = 5000;
    p.max_hw_operations = 100;
    p.post_queue_interval = 1000;
    p.background_delete_limit = 50;
    p.lazy_delete_mode = 1;
    p.sync_on_delete_utilization = 0;
    p.reserved = 99; // kept by the collector, read by nobody
    return p;
}

class SdkProcess {
public:
    SdkProcess() = default;
    SdkProcess(const SdkProcess &) = delete;
    SdkProcess &operator=(const SdkProcess &) = delete;

    // Everything the collector stands on. The first failing step's status;
    // what came up before it stays up for stop().
    utils_status_t start(const SdkProcessSteps &steps)
    {
        steps_ = steps;
        if (steps_.thread_health && !health_hooks(1))
            return fail("thread health", UTILS_STATUS_CMD_UNSUPPORTED);
        utils_status_t rc = sdk_timer_init();
        if (rc != UTILS_STATUS_SUCCESS)
            return fail("sdk_timer_init", rc);
        timers_up_ = true;
        sdk_timer_register_cb(steps_.job_cb);
        if (steps_.debug_channel) {
            rc = qz_utils_debug_cmd_init();
            if (rc != UTILS_STATUS_SUCCESS)
                return fail("qz_utils_debug_cmd_init", rc);
            channel_up_ = true;
        }
        if (steps_.pretty_printer) {
            static const utils_status_t printer = dbg_utils_pprinter_init();
            if (printer != UTILS_STATUS_SUCCESS)
                return fail("dbg_utils_pprinter_init", printer);
        }
        if (steps_.refcount) {
            rc = sdk_refcount_system_init();
            if (rc != UTILS_STATUS_SUCCESS)
                return fail("sdk_refcount_system_init", rc);
            refcount_up_ = true;
        }
        return UTILS_STATUS_SUCCESS;
    }

    // After start(), before any owner registers a type.
    utils_status_t collector_up(const gc_init_params_t &params, const gc_ops_t &ops)
    {
        const utils_status_t rc = gc_init(&params, &ops);
        return rc == UTILS_STATUS_SUCCESS ? rc : fail("gc_init", rc);
    }

    // Ends the post-queue thread and joins it, as the process does before
    // gc_deinit. `health` is the descriptor the thread waits on, kicked so
    // that it sees the signal at once, then released; null when it has none.
    static void stop_post_queue_thread(void *health)
    {
        cl_thread_t *thread = gc_post_queue_timer_thread_obj();
        if (!thread)
            return;
        gc_post_queue_timer_thread_exit_signal_issued(1);
#ifdef SDK_PROCESS_HEALTH_HOOKS
        qz_comp_health_kick(health);
#endif
        cl_thread_destroy(thread);
#ifdef SDK_PROCESS_HEALTH_HOOKS
        qz_comp_health_release(health);
#else
        (void)health;
#endif
    }

    // The owners' types, then the collector; the post-queue thread must be
    // stopped already. Owners that took their type down themselves get a
    // refusal here, which is not the collector's status.
    utils_status_t collector_down(const std::vector<uint32_t> &types = {})
    {
        for (uint32_t type : types)
            gc_object_deinit(static_cast<gc_object_type_t>(type));
        const utils_status_t rc = gc_deinit();
        return rc == UTILS_STATUS_SUCCESS ? rc : fail("gc_deinit", rc);
    }

    // What start() brought up, in reverse; every step runs, the first
    // failing status is answered.
    utils_status_t stop()
    {
        utils_status_t first = UTILS_STATUS_SUCCESS;
        auto keep = [&](const char *step, utils_status_t rc) {
            if (rc != UTILS_STATUS_SUCCESS && first == UTILS_STATUS_SUCCESS)
                first = fail(step, rc);
        };
        if (refcount_up_)
            keep("sdk_refcount_system_deinit", sdk_refcount_system_deinit(1));
        if (channel_up_)
            keep("qz_utils_debug_cmd_deinit", qz_utils_debug_cmd_deinit());
        if (timers_up_)
            keep("sdk_timer_deinit", sdk_timer_deinit());
        if (steps_.thread_health)
            health_hooks(0);
        steps_ = SdkProcessSteps{};
        refcount_up_ = channel_up_ = timers_up_ = false;
        return first;
    }

    // The step that answered the last failure, for assertion messages.
    const char *failed_step() const
    {
        return failed_step_;
    }

private:
    utils_status_t fail(const char *step, utils_status_t rc)
    {
        failed_step_ = step;
        return rc;
    }

    static bool health_hooks(int enable)
    {
#ifdef SDK_PROCESS_HEALTH_HOOKS
        qz_comp_health_handles(enable);
        return true;
#else
        (void)enable;
        return false;
#endif
    }

    SdkProcessSteps steps_;
    bool timers_up_ = false;
    bool channel_up_ = false;
    bool refcount_up_ = false;
    const char *failed_step_ = "";
};

} // namespace testsupport
