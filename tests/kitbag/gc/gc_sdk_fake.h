// Test helper: the SDK process around the garbage collector. It brings the
// timer registry up with a job callback that only queues jobs (the test runs
// them), gives the collector an operations table over a controllable fence,
// records every timer the collector takes and starts, and replaces the clock
// so that synchronous fences poll in simulated time and the post-queue
// thread without a descriptor waits its period until the test moves the
// clock on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_fault.h"
#include "dbg_utils_pprinter.h"
#include "gc.h"
#include "gc_internal.h"
#include "kb_time.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "qz_comp_test.h"
#include "qz_log.h"
#include "qz_log_capture.h"
#include "qz_types.h"
#include "sdk_process.h"
#include "sdk_timer.h"
#include "status_print.h"

namespace gcfake {

using namespace std::chrono_literals;

// The fence hardware behind operation slots 0 and 1. Each started fence
// answers ONGOING for `ongoing_reads` state reads, then NONE.
struct Fence {
    std::vector<uint32_t> starts;
    utils_status_t start_rc = 0;
    utils_status_t state_rc = 0;
    uint32_t ongoing_reads = 0;
    uint32_t left = 0;
    std::optional<uint32_t> forced_state; // answered instead, when set
    uint32_t state_reads = 0;
};

struct Completion {
    char cb; // 'c' completion, 'p' post-completion
    uint64_t data;
};

// Timer-registry calls of the collector, made on the test's thread.
struct TimerLog {
    struct Get {
        uint32_t cmd;
        sdk_timer_type_t type;
        void *data;
        uint32_t data_len;
        uint32_t priority;
        sdk_timer_handle_t handle;
    };
    std::vector<Get> gets;
    std::vector<std::pair<sdk_timer_handle_t, uint32_t>> starts;
    std::vector<sdk_timer_handle_t> puts;
    std::optional<sdk_timer_handle_t> fail_start_of; // that handle's starts fail with 1
    uint32_t fail_get_at = UINT32_MAX;               // the n-th get (0-based) fails with 10

    std::vector<uint32_t> starts_of(sdk_timer_handle_t h) const
    {
        std::vector<uint32_t> out;
        for (const auto &[handle, ms] : starts)
            if (handle == h)
                out.push_back(ms);
        return out;
    }
};

struct Job {
    uint32_t cmd;
    void *data;
    uint32_t data_len;
    uint8_t priority;
};

// Everything the fake process observes; one per test.
struct Sdk {
    Fence fence;
    TimerLog timers;
    std::set<uint32_t> post_queue_types; // slot 2 answers 1 for these
    std::vector<uint32_t> post_type_checks;

    std::mutex mu; // guards what other threads reach
    std::vector<Completion> completions;
    std::vector<utils_status_t> completion_answers; // consumed in order, then 0
    std::vector<uint32_t> handler_limits;
    std::vector<utils_status_t> handler_answers; // consumed in order, then 0
    bool handler_drains = true;                  // handler pops and completes entries
    std::vector<std::array<uint32_t, 3>> cleanups;
    utils_status_t cleanup_rc = 0;
    uint64_t sll_time = 0;
    utils_status_t sll_rc = 0;
    uint32_t sll_reads = 0;

    std::vector<Job> jobs;
    std::condition_variable jobs_cv;

    // The library's clock, guarded by clock_mu. Sleeps on the test's thread
    // (a synchronous fence's polls) move it on themselves and are recorded in
    // `sleeps`; a sleep on another thread (the post-queue thread without a
    // descriptor) waits until the test has moved it past its end, or until
    // the clock is released for the thread's end.
    std::mutex clock_mu;
    std::condition_variable clock_cv;
    std::thread::id clock_owner; // the test's thread
    uint64_t now_us = 1000000;
    std::vector<uint64_t> sleeps;
    uint32_t thread_sleeps = 0;   // begun on other threads
    uint64_t thread_sleep_us = 0; // the last of them
    bool clock_released = false;

    void advance_clock(uint64_t us)
    {
        std::lock_guard<std::mutex> g(clock_mu);
        now_us += us;
        clock_cv.notify_all();
    }
    void release_clock(bool released)
    {
        std::lock_guard<std::mutex> g(clock_mu);
        clock_released = released;
        clock_cv.notify_all();
    }
    // Sleeps begun on other threads so far, and the length of the last.
    std::pair<uint32_t, uint64_t> thread_sleeps_seen()
    {
        std::lock_guard<std::mutex> g(clock_mu);
        return {thread_sleeps, thread_sleep_us};
    }

    // The records of the test's thread get room before an allocation fault
    // sweep arms the injector: the fake itself then allocates nothing, and
    // only the collector's allocations are counted and failed.
    void reserve_records()
    {
        constexpr size_t n = 4096;
        fence.starts.reserve(n);
        timers.gets.reserve(n);
        timers.starts.reserve(n);
        timers.puts.reserve(n);
        post_type_checks.reserve(n);
        std::lock_guard<std::mutex> g(mu);
        completions.reserve(n);
        cleanups.reserve(n);
        handler_limits.reserve(n);
        jobs.reserve(n); // the timer thread's
        sleeps.reserve(n);
    }

    // Forgets what was recorded, keeping the room.
    void clear_records()
    {
        fence.starts.clear();
        fence.state_reads = 0;
        fence.left = 0;
        timers.gets.clear();
        timers.starts.clear();
        timers.puts.clear();
        post_type_checks.clear();
        std::lock_guard<std::mutex> g(mu);
        completions.clear();
        cleanups.clear();
        sleeps.clear();
        handler_limits.clear();
        jobs.clear();
        sll_reads = 0;
    }
};

inline Sdk *g_sdk = nullptr;

inline utils_status_t fence_start(gc_fence_type_t kind)
{
    Fence &f = g_sdk->fence;
    f.starts.push_back(kind);
    if (f.start_rc == UTILS_STATUS_SUCCESS)
        f.left = f.ongoing_reads;
    return f.start_rc;
}

inline utils_status_t fence_state_get(gc_fence_state_t *state)
{
    Fence &f = g_sdk->fence;
    f.state_reads++;
    if (f.state_rc != UTILS_STATUS_SUCCESS)
        return f.state_rc;
    if (f.forced_state) {
        *state = *f.forced_state;
        return 0;
    }
    if (f.left > 0) {
        f.left--;
        *state = GC_FENCE_STATE_ONGOING_E;
    } else {
        *state = GC_FENCE_STATE_NONE_E;
    }
    return 0;
}

inline int32_t post_queue_type_check(gc_object_type_t type)
{
    g_sdk->post_type_checks.push_back(type);
    return g_sdk->post_queue_types.count(type) ? 1 : 0;
}

inline utils_status_t record_completion(char cb, uint64_t data)
{
    std::lock_guard<std::mutex> g(g_sdk->mu);
    g_sdk->completions.push_back({cb, data});
    auto &answers = g_sdk->completion_answers;
    if (cb != 'c' || answers.empty())
        return 0;
    utils_status_t rc = answers.front();
    answers.erase(answers.begin());
    return rc;
}

inline utils_status_t completion_cb(uint64_t data)
{
    return record_completion('c', data);
}

inline utils_status_t post_completion_cb(uint64_t data)
{
    return record_completion('p', data);
}

// Works the post queue off as an SDK handler does: top, pop, callbacks.
inline void drain_post_queue(uint32_t by_subtype, uint32_t subtype, uint32_t amount)
{
    uint32_t done = 0;
    gc_post_queue_entry_t e;
    while (done < amount && gc_post_queue_top(&e, by_subtype, subtype) == UTILS_STATUS_SUCCESS &&
           gc_post_queue_pop(nullptr, by_subtype, subtype) == UTILS_STATUS_SUCCESS) {
        e.completion_cb(e.object_data);
        e.post_completion_cb(e.object_data);
        done += e.size ? e.size : 1;
    }
}

inline utils_status_t handle_post_queue(uint32_t limit)
{
    utils_status_t rc = 0;
    bool drains;
    {
        std::lock_guard<std::mutex> g(g_sdk->mu);
        g_sdk->handler_limits.push_back(limit);
        if (!g_sdk->handler_answers.empty()) {
            rc = g_sdk->handler_answers.front();
            g_sdk->handler_answers.erase(g_sdk->handler_answers.begin());
        }
        drains = g_sdk->handler_drains;
    }
    if (rc == UTILS_STATUS_SUCCESS && drains)
        drain_post_queue(0, 0, UINT32_MAX);
    return rc;
}

inline utils_status_t post_queue_cleanup(uint32_t by_subtype, uint32_t subtype, uint32_t amount)
{
    utils_status_t rc;
    {
        std::lock_guard<std::mutex> g(g_sdk->mu);
        g_sdk->cleanups.push_back({by_subtype, subtype, amount});
        rc = g_sdk->cleanup_rc;
    }
    if (rc == UTILS_STATUS_SUCCESS)
        drain_post_queue(by_subtype, subtype, amount);
    return rc;
}

inline utils_status_t sll_time_get(uint64_t *t)
{
    g_sdk->sll_reads++;
    *t = g_sdk->sll_time;
    return g_sdk->sll_rc;
}

inline utils_status_t queue_job(uint32_t cmd, void *data, uint32_t data_len, uint8_t priority)
{
    std::lock_guard<std::mutex> g(g_sdk->mu);
    g_sdk->jobs.push_back({cmd, data, data_len, priority});
    g_sdk->jobs_cv.notify_all();
    return 0;
}

inline utils_status_t timer_get(uint32_t cmd, sdk_timer_type_t type, void *data, uint32_t len, uint32_t prio,
                                sdk_timer_handle_t *h)
{
    TimerLog &t = g_sdk->timers;
    if (t.gets.size() == t.fail_get_at) {
        t.gets.push_back({cmd, type, data, len, prio, UINT32_MAX});
        return UTILS_STATUS_NO_RESOURCES;
    }
    utils_status_t rc = sdk_timer_get(cmd, type, data, len, prio, h);
    t.gets.push_back({cmd, type, data, len, prio, rc == UTILS_STATUS_SUCCESS ? *h : UINT32_MAX});
    return rc;
}

inline utils_status_t timer_put(sdk_timer_handle_t h)
{
    g_sdk->timers.puts.push_back(h);
    return sdk_timer_put(h);
}

inline utils_status_t timer_start(sdk_timer_handle_t h, uint32_t ms)
{
    TimerLog &t = g_sdk->timers;
    t.starts.push_back({h, ms});
    if (t.fail_start_of && *t.fail_start_of == h)
        return UTILS_STATUS_ERROR;
    return sdk_timer_start(h, ms);
}

inline uint64_t fake_now()
{
    std::lock_guard<std::mutex> g(g_sdk->clock_mu);
    return g_sdk->now_us;
}

inline void fake_sleep(uint64_t us)
{
    Sdk &sdk = *g_sdk;
    std::unique_lock<std::mutex> g(sdk.clock_mu);
    if (std::this_thread::get_id() == sdk.clock_owner) {
        sdk.sleeps.push_back(us);
        sdk.now_us += us;
        sdk.clock_cv.notify_all();
        return;
    }
    sdk.thread_sleeps++;
    sdk.thread_sleep_us = us;
    const uint64_t wake = sdk.now_us + us;
    sdk.clock_cv.wait(g, [&] { return sdk.now_us >= wake || sdk.clock_released; });
}

// Waits until pred holds, which another thread brings about; false when it
// does not within the limit.
inline bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit = 5s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The collector's parameters of the tests: the process's own.
inline gc_init_params_t default_params()
{
    return testsupport::collector_params();
}

inline gc_ops_t default_ops()
{
    gc_ops_t ops{};
    ops.gc_fence_start_pfn = fence_start;
    ops.gc_fence_state_get_pfn = fence_state_get;
    ops.gc_post_queue_type_check_pfn = post_queue_type_check;
    return ops;
}

// The default operations and the SDK's post-queue handler.
inline gc_ops_t handler_ops()
{
    gc_ops_t ops = default_ops();
    ops.gc_handle_post_queue_pfn = handle_post_queue;
    return ops;
}

// The default operations, the post-queue handler and the cleanup operation.
inline gc_ops_t post_queue_ops()
{
    gc_ops_t ops = handler_ops();
    ops.gc_post_queue_cleanup_pfn = post_queue_cleanup;
    return ops;
}

// Attributes of an object type; fence kind first, as tests vary it most.
inline gc_object_attributes_t attrs(uint32_t fence_type, uint32_t per_object_threshold = 1000,
                                    uint32_t hw_operation_needed = 1, uint32_t skip_threshold_timer = 0,
                                    uint32_t capacity = 0, uint32_t free_object_threshold = 0)
{
    return {per_object_threshold, free_object_threshold, fence_type,
            hw_operation_needed,  skip_threshold_timer,  capacity};
}

// A text dump through the pretty printer.
class TextDump {
public:
    TextDump()
    {
        static const bool ready = dbg_utils_pprinter_init() == UTILS_STATUS_SUCCESS;
        EXPECT_TRUE(ready);
        dbg_utils_pprinter_params_t p = {out_.fp(), nullptr, 0, nullptr};
        EXPECT_EQ(testsupport::kb_status(dbg_utils_pprinter_add(key(), &p)), UTILS_STATUS_SUCCESS);
    }
    ~TextDump() { dbg_utils_pprinter_remove(key()); }
    FILE *key() { return reinterpret_cast<FILE *>(&key_); }
    std::string text() { return out_.str(); }

private:
    testsupport::MemStream out_;
    int key_ = 0;
};

// A call that must be refused with a status and exactly these messages.
struct Refusal {
    const char *what;
    std::function<utils_status_t()> call;
    testsupport::kb_status rc;
    std::vector<std::string> logs;
};

inline void expect_refusals(const std::vector<Refusal> &cases)
{
    for (const auto &c : cases) {
        testsupport::LogCapture cap;
        EXPECT_EQ(testsupport::kb_status(c.call()), c.rc) << c.what;
        EXPECT_EQ(cap.logs(), c.logs) << c.what;
    }
}

// What a getter of the form get(args..., &value) writes; the call must
// succeed.
template <typename Get, typename... Args>
uint32_t got(Get get, Args... args)
{
    uint32_t v = 0xDEAD;
    EXPECT_EQ(testsupport::kb_status(get(args..., &v)), UTILS_STATUS_SUCCESS);
    return v;
}

inline size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        n++;
    return n;
}

// The statuses of the calls of one run under the allocation fault injector,
// kept in fixed storage so that recording them allocates nothing.
struct OomCalls {
    struct Call {
        const char *what;
        utils_status_t rc;
    };
    std::array<Call, 64> calls{};
    size_t n = 0;

    utils_status_t add(const char *what, utils_status_t rc)
    {
        if (n < calls.size())
            calls[n++] = {what, rc};
        return rc;
    }
    utils_status_t rc_of(const char *what) const
    {
        for (size_t i = 0; i < n; i++)
            if (std::strcmp(calls[i].what, what) == 0)
                return calls[i].rc;
        return UINT32_MAX;
    }
    // The calls that did not succeed, as "what PARAM_NULL (8); ...".
    std::string failures() const
    {
        std::string out;
        for (size_t i = 0; i < n; i++)
            if (calls[i].rc != UTILS_STATUS_SUCCESS)
                out += std::string(calls[i].what) + " " + testing::PrintToString(testsupport::kb_status(calls[i].rc)) +
                       "; ";
        return out;
    }
};

// The SDK process for one test: clock and timer seam, then what the
// collector stands on (health descriptors, registry and job callback, and the
// channel where `steps` asks for it) in SetUp; in TearDown the post-queue
// thread, the owners' types and the collector go down in the order the
// process keeps.
class GcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sdk = &sdk;
        sdk.clock_owner = std::this_thread::get_id();
        kb_time = {fake_now, fake_sleep, kb_time_default.wall_time};
        gc_timer = {timer_get, timer_put, timer_start};
        ASSERT_EQ(testsupport::kb_status(sdk_process.start(steps)), UTILS_STATUS_SUCCESS) << sdk_process.failed_step();
    }

    void TearDown() override
    {
        stop_thread();
        // The owners and the process go down with working operations.
        sdk.cleanup_rc = 0;
        sdk.completion_answers.clear();
        sdk.fence.start_rc = sdk.fence.state_rc = 0;
        sdk.fence.forced_state.reset();
        sdk.fence.ongoing_reads = sdk.fence.left = 0;
        sdk.timers.fail_start_of.reset();
        testsupport::LogCapture quiet;
        if (gc_get_params(&params_seen) == UTILS_STATUS_SUCCESS) {
            EXPECT_EQ(testsupport::kb_status(sdk_process.collector_down(types)), UTILS_STATUS_SUCCESS);
        }
        sdk_process.stop();
        gc_timer = gc_timer_default;
        kb_time = kb_time_default;
        gc_log_verbosity_level_set(3);
        g_sdk = nullptr;
    }

    void bring_up(const gc_init_params_t &p = default_params(), const gc_ops_t &ops = default_ops())
    {
        ASSERT_EQ(testsupport::kb_status(sdk_process.collector_up(p, ops)), UTILS_STATUS_SUCCESS);
    }

    // KVD objects go to the post queue, where the thread's handler leaves
    // them to the test.
    void keep_kvd_in_post_queue()
    {
        sdk.post_queue_types = {GC_OBJECT_TYPE_KVD_LINEAR_E};
        std::lock_guard<std::mutex> g(sdk.mu);
        sdk.handler_drains = false;
    }

    void add_type(uint32_t type, const gc_object_attributes_t &a)
    {
        ASSERT_EQ(testsupport::kb_status(gc_object_init(type, &a, completion_cb, post_completion_cb)),
                  UTILS_STATUS_SUCCESS);
        types.push_back(type);
    }

    gc_handle_t push(uint32_t type, uint64_t data, uint32_t size = 1, uint32_t subtype = 0)
    {
        gc_handle_t h = nullptr;
        EXPECT_EQ(testsupport::kb_status(gc_object_push(type, data, GC_STATE_PENDING_FENCE_E, size, subtype, 0, &h)),
                  UTILS_STATUS_SUCCESS);
        return h;
    }

    // The descriptor the post-queue thread waits on, once it registered.
    static void *health()
    {
        void *h = nullptr;
        if (eventually([&] { return (h = gc_post_queue_health_handle()) != nullptr; }))
            return h;
        ADD_FAILURE() << "the post-queue thread registered no health handle";
        return nullptr;
    }

    // Wakes the post-queue thread for one cycle.
    static void kick() { qz_comp_health_kick(health()); }

    // Ends the post-queue thread as the process does before gc_deinit.
    void stop_thread()
    {
        cl_thread_t *obj = gc_post_queue_timer_thread_obj();
        if (!obj || thread_joined)
            return;
        // A thread asleep on the test's clock wakes to read the signal.
        gc_post_queue_timer_thread_exit_signal_issued(1);
        sdk.release_clock(true);
        testsupport::SdkProcess::stop_post_queue_thread(health_handles ? health() : nullptr);
        sdk.release_clock(false);
        thread_joined = true;
    }

    // Takes the collector down as the process does.
    void take_down()
    {
        stop_thread();
        ASSERT_EQ(testsupport::kb_status(sdk_process.collector_down()), UTILS_STATUS_SUCCESS);
    }

    // Takes down whatever a run left, as the process would, and keeps the
    // timer registry: the thread, every registered type, the collector.
    void settle()
    {
        stop_thread();
        gc_init_params_t p;
        if (gc_get_params(&p) == UTILS_STATUS_SUCCESS) {
            for (uint32_t t = 0; t <= GC_OBJECT_TYPE_MAX_E; t++) {
                uint32_t reg = 0;
                if (gc_db_object_type_is_initialized(t, &reg) == UTILS_STATUS_SUCCESS && reg) {
                    EXPECT_EQ(testsupport::kb_status(gc_object_deinit(t)), UTILS_STATUS_SUCCESS) << "type " << t;
                }
            }
            EXPECT_EQ(testsupport::kb_status(gc_deinit()), UTILS_STATUS_SUCCESS);
        }
        types.clear();
        thread_joined = false;
        sdk.clear_records();
    }

    static void set_verbosity(uint32_t level)
    {
        gc_log_verbosity_level_set(level);
        sdk_timer_log_verbosity_level_set(level);
        g_qz_log_module_func_enable = level >= QZ_VERBOSITY_LEVEL_DEBUG ? 1 : 0;
    }

    // After a run, disarmed: the collector is up and completes a pushed
    // object through a fence, or it is down and comes up again.
    void expect_working(const gc_ops_t &ops)
    {
        static uint64_t probe_data = 0x600D0000;
        const uint32_t probe = GC_OBJECT_TYPE_RIF_E;
        gc_init_params_t p;
        if (gc_get_params(&p) != UTILS_STATUS_SUCCESS) {
            p = default_params();
            ASSERT_EQ(testsupport::kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS)
                << "the collector cannot come up again";
        }
        uint32_t reg = 0;
        ASSERT_EQ(testsupport::kb_status(gc_db_object_type_is_initialized(probe, &reg)), UTILS_STATUS_SUCCESS);
        if (reg == 0) {
            const gc_object_attributes_t a = attrs(GC_FENCE_TYPE_SLOW_E);
            ASSERT_EQ(testsupport::kb_status(gc_object_init(probe, &a, completion_cb, post_completion_cb)),
                      UTILS_STATUS_SUCCESS);
        }
        const uint64_t data = ++probe_data;
        ASSERT_EQ(testsupport::kb_status(gc_object_push(probe, data, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr)),
                  UTILS_STATUS_SUCCESS);
        ASSERT_EQ(testsupport::kb_status(gc_object_process_queue(probe)), UTILS_STATUS_SUCCESS);
        const std::vector<uint64_t> done = completed();
        EXPECT_NE(std::find(done.begin(), done.end(), data), done.end()) << "the probe was not completed";
    }

    // The allocation fault sweep of a call sequence: `prepare` sets the scene
    // on a healthy heap, `run` makes the calls with the injector armed for
    // this thread (each of its allocations failing in turn, once and from
    // then on, at verbosity 0 and at the highest), `check` judges the
    // statuses and the state left, disarmed. Then the collector must still
    // work (or come up again) and go down cleanly.
    void oom_sweep(const gc_ops_t &ops, const std::function<void()> &prepare,
                   const std::function<void(OomCalls &)> &run, const std::function<void(const OomCalls &)> &check)
    {
        sdk.reserve_records();
        qz_log_set_stderr(0);
        for (uint32_t level : {QZ_VERBOSITY_LEVEL_NONE, QZ_VERBOSITY_LEVEL_DEBUG}) {
            set_verbosity(level);
            // Once on a healthy heap first: what the C and C++ runtimes set
            // up on first use is not the collector's and would not recur.
            {
                prepare();
                OomCalls warm;
                run(warm);
                settle();
            }
            prepare();
            OomCalls clean;
            alloc_fault_arm(0, ALLOC_FAULT_ONCE, 1);
            run(clean);
            const unsigned long total = alloc_fault_disarm();
            EXPECT_EQ(clean.failures(), "") << "verbosity " << level;
            check(clean);
            expect_working(ops);
            settle();
            EXPECT_GT(total, 0u);
            for (alloc_fault_mode mode : {ALLOC_FAULT_ONCE, ALLOC_FAULT_FROM}) {
                for (unsigned long n = 1; n <= total && !HasFailure(); n++) {
                    prepare();
                    OomCalls calls;
                    alloc_fault_arm(n, mode, 1);
                    run(calls);
                    const unsigned long failed = alloc_fault_failed();
                    alloc_fault_disarm();
                    SCOPED_TRACE("verbosity " + std::to_string(level) + ", allocation " + std::to_string(n) +
                                 (mode == ALLOC_FAULT_ONCE ? " once" : " and later"));
                    EXPECT_GT(failed, 0u) << "the run allocates differently each time";
                    check(calls);
                    expect_working(ops);
                    settle();
                }
            }
        }
        set_verbosity(QZ_VERBOSITY_LEVEL_NOTICE);
        qz_log_set_stderr(1);
    }

    std::vector<uint64_t> completed(char cb = 'c')
    {
        std::lock_guard<std::mutex> g(sdk.mu);
        std::vector<uint64_t> out;
        for (const auto &c : sdk.completions)
            if (c.cb == cb)
                out.push_back(c.data);
        return out;
    }

    uint32_t queued(uint32_t type = GC_OBJECT_TYPE_ALL_E)
    {
        uint32_t n = 0xDEAD;
        EXPECT_EQ(testsupport::kb_status(gc_db_object_type_count_get(type, &n)), UTILS_STATUS_SUCCESS);
        return n;
    }

    gc_object_data_t head(uint32_t type = GC_OBJECT_TYPE_ALL_E)
    {
        gc_object_data_t d{};
        if (type == GC_OBJECT_TYPE_ALL_E)
            EXPECT_EQ(testsupport::kb_status(gc_db_global_queue_top(&d)), UTILS_STATUS_SUCCESS);
        else
            EXPECT_EQ(testsupport::kb_status(gc_db_object_type_queue_top(type, &d)), UTILS_STATUS_SUCCESS);
        return d;
    }

    // A field of the module dump, as text: "Slow fence sequence number" -> "1";
    // with an anchor, the first such field after it.
    static std::string dump_field(const std::string &name, const std::string &anchor = "")
    {
        TextDump dump;
        EXPECT_EQ(testsupport::kb_status(gc_debug_dump(dump.key())), UTILS_STATUS_SUCCESS);
        const std::string text = dump.text();
        const size_t at = text.find("\n" + name + " ", anchor.empty() ? 0 : text.find(anchor));
        if (at == std::string::npos)
            return "<missing>";
        const size_t value = text.find_first_not_of(' ', at + 1 + name.size());
        return text.substr(value, text.find('\n', value) - value);
    }

    static uint32_t slow_seq() { return static_cast<uint32_t>(std::stoul(dump_field("Slow fence sequence number"))); }
    static uint32_t fast_seq() { return static_cast<uint32_t>(std::stoul(dump_field("Fast fence sequence number"))); }
    static std::string fence_state() { return dump_field("Current fence state"); }
    // How often a threshold check found the type's threshold passed.
    static std::string threshold_passes(const std::string &type_label)
    {
        return dump_field(type_label, "GC threshold pass counters");
    }

    // The handle of the timer the collector took with these data.
    sdk_timer_handle_t handle_of(const void *data) const
    {
        for (const auto &g : sdk.timers.gets)
            if (g.data == data)
                return g.handle;
        ADD_FAILURE() << "no timer with these data";
        return UINT32_MAX;
    }

    sdk_timer_handle_t global_timer() const { return sdk.timers.gets.at(0).handle; }
    sdk_timer_handle_t completion_timer() const { return sdk.timers.gets.at(1).handle; }
    sdk_timer_handle_t type_timer(uint32_t type) const
    {
        for (const auto &g : sdk.timers.gets)
            if (g.data && g.data != &g_completion_object_context && *static_cast<uint32_t *>(g.data) == type)
                return g.handle;
        ADD_FAILURE() << "no timer for type " << type;
        return UINT32_MAX;
    }

    // Waits until the job callback has queued a job whose data match.
    bool wait_job(const std::function<bool(const Job &)> &match, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock<std::mutex> g(sdk.mu);
        return sdk.jobs_cv.wait_for(g, limit, [&] { return std::any_of(sdk.jobs.begin(), sdk.jobs.end(), match); });
    }

    // Runs a due job as the process's job thread would.
    static utils_status_t run_job(const Job &j)
    {
        if (!j.data)
            return gc_activate();
        if (j.data == &g_completion_object_context)
            return gc_completion_activate();
        return gc_object_activate(*static_cast<uint32_t *>(j.data));
    }

    Sdk sdk;
    // What SetUp brings up; a fixture may add steps before calling it.
    testsupport::SdkProcessSteps steps{.job_cb = queue_job, .thread_health = true};
    testsupport::SdkProcess sdk_process;
    std::vector<uint32_t> types; // registered through add_type
    bool thread_joined = false;
    bool health_handles = true; // the thread waits on a descriptor tests kick
    gc_init_params_t params_seen{};
};

// The collector up for every test, with the parameters and operations that a
// fixture's constructor may change first.
class GcUpTest : public GcTest {
protected:
    void SetUp() override
    {
        GcTest::SetUp();
        bring_up(up_params, up_ops);
    }

    gc_init_params_t up_params = default_params();
    gc_ops_t up_ops = default_ops();
};

} // namespace gcfake
