// The collector's set-up and teardown, parameters, timers and module dump,
// driven as the SDK's process drives it.
#include <gtest/gtest.h>

#include <unistd.h>

#include "gc_sdk_fake.h"
#include "log_capture.h"
#include "qz_log.h"
#include "qz_utils_debug_cmd.h"
#include "qz_utils_debug_cmd_internal.h"
#include "status_print.h"

namespace {

using namespace gcfake;
using testsupport::kb_status;
using testsupport::LogCapture;

// Tests the garbage collector's set-up and teardown through the GcTest fixture, which supplies a
// fake SDK whose sdk.timers log records every timer get, put and start, along with default
// parameters and ops and the bring_up/take_down helpers. Each test calls gc_init, gc_get_params,
// gc_deinit or gc_debug_dump, then checks the returned status, the captured log lines and the
// timer log together. The validation tests rely on gc_init checking its arguments and parameters
// before taking any timer. A test that gets a successful set-up mid-loop must tear it down itself,
// because a second gc_init is refused while the module is up.
class GcSetup : public GcTest {};

TEST_F(GcSetup, RefusesMissingArguments)
{
    gc_init_params_t p = default_params();
    gc_ops_t ops = default_ops();
    LogCapture cap;
    // Each null argument is rejected with PARAM_NULL and logs its own message, in call order.
    EXPECT_EQ(kb_status(gc_init(nullptr, &ops)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(gc_init(&p, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"gc_params is NULL\n", "ops is NULL\n"}));
    gc_init_params_t out;
    // Reading the parameters still reports NOT_INITIALIZED, so neither rejected call left the
    // module up.
    EXPECT_EQ(kb_status(gc_get_params(&out)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(sdk.timers.gets.empty()) << "nothing is taken before the checks pass";
}

TEST_F(GcSetup, ValidatesParametersInOrder)
{
    // edit changes a copy of the default parameters, handler installs the post-queue handler in
    // the ops, and a null log means gc_init must succeed.
    struct Case {
        const char *what;
        std::function<void(gc_init_params_t &)> edit;
        bool handler;
        const char *log; // null: accepted
    };
    // The case order mirrors the validation order: when two fields are zeroed, only the first
    // failing rule is logged, e.g. zeroing both slow and fast reports only the slow interval.
    const std::vector<Case> cases = {
        {"all zero: only the first rule is reported", [](gc_init_params_t &p) { p = {}; }, false,
         "GC timer interval must be larger than 0\n"},
        {"slow before fast", [](gc_init_params_t &p) { p.slow_fence_interval_ms = p.fast_fence_interval_ms = 0; },
         false, "Slow fence timer interval must be larger than 0\n"},
        {"fast", [](gc_init_params_t &p) { p.fast_fence_interval_ms = 0; }, false,
         "Fast fence timer interval must be larger than 0\n"},
        {"sync slow before sync fast",
         [](gc_init_params_t &p) { p.sync_slow_fence_timeout = p.sync_fast_fence_timeout = 0; }, false,
         "Synchronous slow fence timer interval must be larger than 0\n"},
        {"sync fast", [](gc_init_params_t &p) { p.sync_fast_fence_timeout = 0; }, false,
         "Synchronous fast fence timer interval must be larger than 0\n"},
        {"max hw operations", [](gc_init_params_t &p) { p.max_hw_operations = 0; }, false,
         "Max HW operations must be larger than 0\n"},
        {"GC interval must exceed the slow fence interval",
         [](gc_init_params_t &p) {
             // 2 s is 2000 ms, equal to the slow interval, so the strict "larger than" rule
             // rejects it; the next case shows 1999 ms passes.
             p.gc_interval_s = 2;
             p.slow_fence_interval_ms = 2000;
         },
         false,
         "GC timer interval (2 s) must be larger than slow fence timer interval (2000 ms) and fast fence timer "
         "interval (100 ms)\n"},
        {"strictly",
         [](gc_init_params_t &p) {
             p.gc_interval_s = 2;
             p.slow_fence_interval_ms = 1999;
         },
         false, nullptr},
        {"and the fast one",
         [](gc_init_params_t &p) {
             // A 1 s interval against a 1000 ms fast interval fails the same strict rule, and the
             // message shows the default slow value of 500 ms.
             p.gc_interval_s = 1;
             p.fast_fence_interval_ms = 1000;
         },
         false,
         "GC timer interval (1 s) must be larger than slow fence timer interval (500 ms) and fast fence timer "
         "interval (1000 ms)\n"},
        {"post-queue rules need the handler",
         [](gc_init_params_t &p) {
             // With no post-queue handler, a zero post-queue interval and an out-of-range delete
             // limit of 150 are both accepted.
             p.post_queue_interval = 0;
             p.background_delete_limit = 150;
         },
         false, nullptr},
        {"post-queue interval first",
         [](gc_init_params_t &p) {
             // With the handler, the same edit reports only the interval, even though the limit is
             // also out of range.
             p.post_queue_interval = 0;
             p.background_delete_limit = 150;
         },
         true, "GC post queue timer interval must be larger than 0\n"},
        {"delete limit", [](gc_init_params_t &p) { p.background_delete_limit = 101; }, true,
         "GC background delete limit should be in range 0..100\n"},
        {"delete limit 100", [](gc_init_params_t &p) { p.background_delete_limit = 100; }, true, nullptr},
    };
    // Every case starts from fresh default parameters and ops, so edits never carry over.
    for (const auto &c : cases) {
        gc_init_params_t p = default_params();
        c.edit(p);
        gc_ops_t ops = default_ops();
        if (c.handler)
            ops.gc_handle_post_queue_pfn = handle_post_queue;
        LogCapture cap;
        utils_status_t rc = gc_init(&p, &ops);
        // An accepted case is taken down straight away, otherwise the next gc_init would return
        // ALREADY_INITIALIZED.
        if (!c.log) {
            EXPECT_EQ(kb_status(rc), UTILS_STATUS_SUCCESS) << c.what;
            take_down();
            thread_joined = false;
            continue;
        }
        EXPECT_EQ(kb_status(rc), UTILS_STATUS_PARAM_ERROR) << c.what;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.log}) << c.what;
    }
    // Only accepted set-ups take timers, so equal get and put counts mean each one released what
    // it took.
    EXPECT_TRUE(sdk.timers.puts.size() == sdk.timers.gets.size()) << "every accepted set-up released its timers";
}

TEST_F(GcSetup, TakesAndStartsTheGlobalAndCompletionTimers)
{
    gc_init_params_t p = default_params();
    p.gc_interval_s = 5;
    bring_up(p);
    // Exactly two timers are taken, in this order: the one-shot global timer, then the periodic
    // completion timer.
    ASSERT_EQ(sdk.timers.gets.size(), 2u);
    const auto &global = sdk.timers.gets[0];
    EXPECT_EQ(global.cmd, 0u);
    EXPECT_EQ(global.type, SDK_TIMER_TYPE_ONE_SHOT_E);
    EXPECT_EQ(global.data, nullptr);
    EXPECT_EQ(global.data_len, 0u);
    EXPECT_EQ(global.priority, 1u);
    const auto &completion = sdk.timers.gets[1];
    EXPECT_EQ(completion.cmd, 0u);
    EXPECT_EQ(completion.type, SDK_TIMER_TYPE_PERIODIC_E);
    EXPECT_EQ(completion.data, &g_completion_object_context);
    EXPECT_EQ(completion.data_len, 4u);
    EXPECT_EQ(completion.priority, 1u);
    // The completion timer is passed a pointer to g_completion_object_context with a length of 4,
    // and the test checks the value held there.
    EXPECT_EQ(g_completion_object_context, 148u);

    // Seconds for the global timer, the same number as milliseconds for the
    // completion timer.
    EXPECT_EQ(sdk.timers.starts_of(global_timer()), std::vector<uint32_t>{5000});
    // gc_interval_s = 5 starts the global timer at 5 * 1000 = 5000, while the completion timer
    // gets the raw 5.
    EXPECT_EQ(sdk.timers.starts_of(completion_timer()), std::vector<uint32_t>{5});
    // The completion timer really runs: its expiries reach the job callback.
    EXPECT_TRUE(wait_job([](const Job &j) {
        return j.cmd == 0 && j.data == &g_completion_object_context && j.data_len == 4 && j.priority == 1;
    }));
}

TEST_F(GcSetup, SecondInitChangesNothing)
{
    bring_up();
    gc_init_params_t other = default_params();
    // The value 7 differs from the default of 1, so reading 1 afterwards proves the refused call
    // did not overwrite the stored parameters.
    other.lazy_delete_mode = 7;
    gc_ops_t ops = default_ops();
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_init(&other, &ops)), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC module is already initialized\n"});
    gc_init_params_t got;
    ASSERT_EQ(kb_status(gc_get_params(&got)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(got.lazy_delete_mode, 1u);
    // The count of 2 gets shows the refused call took no extra timers.
    EXPECT_EQ(sdk.timers.gets.size(), 2u);
}

TEST_F(GcSetup, ParametersComeBackWhole)
{
    gc_init_params_t p = default_params();
    bring_up(p);
    gc_init_params_t got{};
    ASSERT_EQ(kb_status(gc_get_params(&got)), UTILS_STATUS_SUCCESS);
    // The parameters are compared byte for byte across the whole struct, so any field that is not
    // copied back would show a difference.
    EXPECT_EQ(std::memcmp(&got, &p, sizeof p), 0) << "the reserved field is kept too";
    uint32_t lazy = 0;
    ASSERT_EQ(kb_status(gc_lazy_delete_mode_get(&lazy)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(lazy, 1u);

    LogCapture cap;
    EXPECT_EQ(kb_status(gc_get_params(nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(gc_lazy_delete_mode_get(nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"gc_params_p is NULL\n", "lazy_del_mode_p is NULL\n"}));

    // The lazy mode is read without an initialisation check.
    take_down();
    lazy = 0;
    EXPECT_EQ(kb_status(gc_lazy_delete_mode_get(&lazy)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(lazy, 1u);
    cap.clear();
    EXPECT_EQ(kb_status(gc_get_params(&got)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC is not initialized\n"});
}

TEST_F(GcSetup, FailedTimerStepsRollBack)
{
    struct Case {
        const char *what;
        std::function<void()> fault;
        kb_status rc;
        const char *log;
        // The number of timer puts expected after this failure, i.e. how many timers had already
        // been taken and must be returned.
        size_t puts;
    };
    // Each fault lets the earlier steps succeed, so the expected puts rise 0, 1, 2 as the failure
    // moves later in gc_init.
    const std::vector<Case> cases = {
        {"global timer", [this] { sdk.timers.fail_get_at = 0; }, UTILS_STATUS_NO_RESOURCES,
         "Failed to get global timer, err = [No resource]\n", 0},
        {"completion timer", [this] { sdk.timers.fail_get_at = 1; }, UTILS_STATUS_NO_RESOURCES,
         "Failed to get global completion timer, err = [No resource]\n", 1},
        {"starting the completion timer",
         [this] { sdk.timers.fail_start_of = 1; }, // slots 0 and 1 are handed out first
         UTILS_STATUS_ERROR, "Failed to start timer for handle 1, err = [Internal Error]\n", 2},
    };
    for (const auto &c : cases) {
        // Clearing the log makes fail_get_at and fail_start_of count from the first timer of this
        // attempt.
        sdk.timers = {};
        c.fault();
        LogCapture cap;
        gc_init_params_t p = default_params();
        gc_ops_t ops = default_ops();
        EXPECT_EQ(kb_status(gc_init(&p, &ops)), c.rc) << c.what;
        EXPECT_TRUE(cap.logged(c.log)) << c.what;
        EXPECT_EQ(sdk.timers.puts.size(), c.puts) << c.what;
        gc_init_params_t got;
        EXPECT_EQ(kb_status(gc_get_params(&got)), UTILS_STATUS_NOT_INITIALIZED) << c.what;
        // The database went down with the rest: a new set-up succeeds.
        sdk.timers = {};
        // A clean init after the failure shows that the rollback left no module or database state
        // behind.
        EXPECT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS) << c.what;
        EXPECT_EQ(kb_status(gc_deinit()), UTILS_STATUS_SUCCESS) << c.what;
    }
}

TEST_F(GcSetup, DeinitReleasesBothTimersOnce)
{
    bring_up();
    LogCapture cap;
    ASSERT_EQ(kb_status(gc_deinit()), UTILS_STATUS_SUCCESS);
    // Deinit returns the global timer first, then the completion timer, each exactly once.
    EXPECT_EQ(sdk.timers.puts, (std::vector<sdk_timer_handle_t>{global_timer(), completion_timer()}));
    EXPECT_EQ(kb_status(gc_deinit()), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC module is not initialized\n"});

    // A new set-up starts from scratch with new timers.
    bring_up();
    // The gets log is cumulative: 2 from the first bring_up plus 2 from the new one.
    EXPECT_EQ(sdk.timers.gets.size(), 4u);
}

TEST_F(GcSetup, VerbosityReachesTheDatabaseToo)
{
    bring_up();
    LogCapture cap;
    // At verbosity 4 the database's own message for an empty global queue is logged, showing the
    // level was passed through to it.
    gc_log_verbosity_level_set(4);
    gc_object_data_t d;
    EXPECT_EQ(kb_status(gc_db_global_queue_top(&d)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(cap.logged("GC global queue is empty\n"));
    // Level 5 is set before take_down so that its "Deinitialized GC module" line is captured.
    gc_log_verbosity_level_set(5);
    take_down();
    EXPECT_TRUE(cap.logged_containing("Deinitialized GC module\n"));
}

TEST_F(GcSetup, DumpOfAnInitialisedCollector)
{
    bring_up();
    TextDump dump;
    ASSERT_EQ(kb_status(gc_debug_dump(dump.key())), UTILS_STATUS_SUCCESS);
    const std::string text = dump.text();
    // These values are the defaults: a 10 s GC interval, 100 ms fast, 500 ms slow and 100 HW
    // operations, with both fence sequences still at 0.
    for (const char *line :
         {"Module initialized                       TRUE\n", "GC timer interval                        10\n",
          "Fast fence timer interval                100\n", "Slow fence timer interval                500\n",
          "Max HW operations                        100\n", "Fast fence sequence number               0\n",
          "Slow fence sequence number               0\n", "Current fence state                      NONE\n",
          "DB initialized                           TRUE\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_NE(text.find("Garbage collector module"), std::string::npos);
    const size_t counters = text.find("GC threshold pass counters");
    ASSERT_NE(counters, std::string::npos);
    const std::string tail = text.substr(counters);
    // The difference counts the newlines from "KVD LINEAR" to the end of the dump (148); if "KVD
    // LINEAR" is missing, substr takes the whole tail and the difference is 0.
    EXPECT_EQ(occurrences(tail, "\n") - occurrences(tail.substr(0, tail.find("KVD LINEAR")), "\n"), 148u) << tail;
    EXPECT_NE(tail.find("TRAP GROUP                               0\nUENGINE_UTCAM0 "), std::string::npos);
    EXPECT_TRUE(tail.ends_with("\nUENGINE_UTCAM128                         0\n")) << tail;
    // default_ops installs no post-queue handler, so the dump has no post-queue section.
    EXPECT_EQ(text.find("GC Post Queue"), std::string::npos) << "no post queue without a handler";
}

TEST_F(GcSetup, DumpOfACollectorThatIsDown)
{
    TextDump dump;
    ASSERT_EQ(kb_status(gc_debug_dump(dump.key())), UTILS_STATUS_SUCCESS);
    const std::string text = dump.text();
    EXPECT_NE(text.find("Garbage collector module"), std::string::npos);
    // When the module is down, the dump stops after the "Module initialized FALSE" line.
    EXPECT_TRUE(text.ends_with("\nModule initialized                       FALSE\n")) << text;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_debug_dump(nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"stream is NULL\n"});
}

TEST_F(GcSetup, TracedCalls)
{
    gc_log_verbosity_level_set(5);
    // Function entry and exit tracing is on only during bring_up, so no traces from other calls
    // are captured.
    g_qz_log_module_func_enable = 1;
    LogCapture cap;
    bring_up();
    g_qz_log_module_func_enable = 0;
    std::vector<std::string> traced;
    // Database traces are dropped, and each remaining trace is cut after its "]: " prefix so only
    // the function name and event are compared.
    for (const auto &t : cap.traces())
        if (t.find(" - entered") != std::string::npos || t.find(" - left") != std::string::npos)
            if (t.find("gc_db") == std::string::npos)
                traced.push_back(t.substr(t.find("]: ") + 3));
    EXPECT_EQ(traced, (std::vector<std::string>{"gc_init - entered \n", "__validate_gc_params - entered \n",
                                                "__validate_gc_params - left \n", "gc_init - left \n"}));
    EXPECT_TRUE(cap.logged_containing("Initialized GC module\n"));
}

// Every timer the collector took was given back.
void expect_timers_returned(const TimerLog &t)
{
    for (const auto &g : t.gets) {
        // Gets recorded with handle UINT32_MAX are skipped; every other handle must appear among
        // the puts.
        if (g.handle != UINT32_MAX) {
            EXPECT_NE(std::find(t.puts.begin(), t.puts.end(), g.handle), t.puts.end()) << "timer " << g.handle;
        }
    }
}

TEST_F(GcSetup, SetUpAndTeardownWithFailingAllocations)
{
    gc_ops_t ops = default_ops();
    // All three optional callbacks are installed so that set-up also covers the post-queue and
    // time paths.
    ops.gc_handle_post_queue_pfn = handle_post_queue;
    ops.gc_post_queue_cleanup_pfn = post_queue_cleanup;
    ops.gc_sll_time_get_pfn = sll_time_get;
    const gc_init_params_t p = default_params();
    // The commands are registered on a channel that is up.
    char dir[] = "/tmp/gcoom-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string sock = std::string(dir) + "/dbg_cmd.sock";
    ASSERT_TRUE(qz_utils_debug_cmd_socket_path_set(sock.c_str()));
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_SUCCESS);
    // oom_sweep gets an empty first callback, a body that records each call's status in OomCalls,
    // and a check that reads those statuses back.
    oom_sweep(
        ops, [] {},
        [&](OomCalls &calls) {
            if (calls.add("init", gc_init(&p, &ops)) != UTILS_STATUS_SUCCESS)
                return;
            // The thread is stopped before gc_deinit, and deinit is reached only after a
            // successful init.
            stop_thread();
            calls.add("deinit", gc_deinit());
        },
        [&](const OomCalls &calls) {
            const utils_status_t init = calls.rc_of("init");
            // The element pools, the timers and the thread: each reports ERROR.
            EXPECT_TRUE(init == UTILS_STATUS_SUCCESS || init == UTILS_STATUS_ERROR) << kb_status(init);
            if (init == UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(kb_status(calls.rc_of("deinit")), UTILS_STATUS_SUCCESS);
            }
            gc_init_params_t out;
            // Whether init failed or deinit ran, the module must end up down.
            EXPECT_EQ(kb_status(gc_get_params(&out)), UTILS_STATUS_NOT_INITIALIZED) << "a failed set-up rolls back";
            expect_timers_returned(sdk.timers);
            // The fixture's joined flag is reset so the next round starts clean.
            thread_joined = false;
        });
    // The debug-command channel is shut down, the socket path is cleared and the temporary
    // directory is removed after the sweep.
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);
    qz_utils_debug_cmd_socket_path_set(nullptr);
    rmdir(dir);
}

} // namespace
