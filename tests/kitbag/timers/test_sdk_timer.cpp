// Timer registry on real component-library timers with short intervals. The
// job callback only queues jobs, as an SDK process does; tests wait for
// conditions with generous limits and use short fixed waits only to see that
// nothing more happens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fault.h"
#include "log_capture.h"
#include "oom_levels.h"
#include "qz_log.h"
#include "sdk_timer.h"
#include "status_print.h"

namespace {

using namespace std::chrono_literals;
using testsupport::kb_status;
using testsupport::LogCapture;

// Default limit for wait_count and eventually; both return as soon as their condition holds, so
// this long limit only costs time when a test is about to fail.
constexpr auto kPatience = 5s; // limit for things that must happen
// Longer than every interval these tests start (0 to 5 ms), so a timer that was wrongly still
// armed would add several jobs within it.
constexpr auto kQuiet = 60ms;  // wait to see that nothing more happens

// The four job-callback arguments exactly as received; data is stored as an address and never
// followed, so tests compare the pointer itself.
struct Job {
    uint32_t cmd;
    void *data;
    uint32_t data_len;
    uint8_t priority;
};

// The SDK's job queue as the job callback sees it. Answers are scripted per
// command: the n-th job of a command gets the n-th answer, the last answer
// repeats, and a command without a script is always taken.
class JobQueue {
public:
    // Called from SetUp and TearDown, so a script or job from one test can never answer or be
    // counted in the next.
    void reset()
    {
        std::lock_guard<std::mutex> g(mu_);
        jobs_.clear();
        script_.clear();
    }

    // Replaces any earlier script for cmd; an empty vector behaves like no script, because push
    // then answers success.
    void script(uint32_t cmd, std::vector<utils_status_t> answers)
    {
        std::lock_guard<std::mutex> g(mu_);
        script_[cmd] = std::move(answers);
    }

    // Runs on the timer thread for every expiry. nth is counted before the job is appended, so the
    // first job of a command gets answers[0]; for a script {10, 10, 0} the jobs are answered 10,
    // 10, 0, and a fourth would also get 0, since the last answer repeats.
    utils_status_t push(const Job &job)
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t nth = 0;
        for (const auto &j : jobs_)
            nth += j.cmd == job.cmd;
        jobs_.push_back(job);
        // Waiters are woken while mu_ is still held, so they see the new job as soon as push
        // returns and unlocks.
        cv_.notify_all();
        auto it = script_.find(job.cmd);
        if (it == script_.end() || it->second.empty())
            return UTILS_STATUS_SUCCESS;
        return nth < it->second.size() ? it->second[nth] : it->second.back();
    }

    size_t count(uint32_t cmd)
    {
        std::lock_guard<std::mutex> g(mu_);
        return count_locked(cmd);
    }

    // Returns true once at least n jobs of cmd were pushed, or false when limit passes; the
    // predicate is checked under mu_, so a push between checks cannot be missed.
    bool wait_count(uint32_t cmd, size_t n, std::chrono::milliseconds limit = kPatience)
    {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, limit, [&] { return count_locked(cmd) >= n; });
    }

    // Returns a copy, so callers can inspect jobs while the timer thread keeps pushing.
    std::vector<Job> jobs()
    {
        std::lock_guard<std::mutex> g(mu_);
        return jobs_;
    }

private:
    // Caller must already hold mu_; count and wait_count both take it before calling.
    size_t count_locked(uint32_t cmd) const
    {
        size_t n = 0;
        for (const auto &j : jobs_)
            n += j.cmd == cmd;
        return n;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Job> jobs_;
    std::map<uint32_t, std::vector<utils_status_t>> script_;
};

// Global because the job callback is a plain function pointer and cannot carry a reference to a
// queue.
JobQueue g_queue;

// The value returned here is the scripted answer, and the timer module uses it to decide whether
// the timer is armed again.
utils_status_t queue_job(uint32_t cmd, void *data, uint32_t data_len, uint8_t priority)
{
    return g_queue.push({cmd, data, data_len, priority});
}

// Polls pred every millisecond and fails only after limit has passed with pred still false; pred
// is evaluated at least once even when limit is zero.
bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit = kPatience)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class Timer : public ::testing::Test {
protected:
    // The queue is cleared before init so no stale job is counted, and the callback is registered
    // only after init, because a registration before init is not stored.
    void SetUp() override
    {
        g_queue.reset();
        ASSERT_EQ(kb_status(sdk_timer_init()), UTILS_STATUS_SUCCESS);
        sdk_timer_register_cb(queue_job);
    }
    // Deinit comes first so no timer thread can push after the queue is cleared; its status is
    // ignored because some tests end in a state where deinit is refused.
    void TearDown() override
    {
        sdk_timer_deinit();
        g_queue.reset();
    }

    // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function that
    // returns a value; on failure the test goes on with the sentinel 0xFFFF.
    sdk_timer_handle_t take(uint32_t cmd, sdk_timer_type_t type, void *data = nullptr, uint32_t len = 0,
                            uint32_t prio = 0)
    {
        sdk_timer_handle_t h = 0xFFFF;
        EXPECT_EQ(kb_status(sdk_timer_get(cmd, type, data, len, prio, &h)), UTILS_STATUS_SUCCESS);
        return h;
    }
};

// A plain TEST without the fixture, so nothing is initialised beforehand and this test drives init
// and deinit itself.
TEST(TimerLifecycle, InitTwiceAndCallsBeforeInit)
{
    LogCapture cap;
    ASSERT_EQ(kb_status(sdk_timer_init()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_timer_init()), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(cap.logged("SDK timer module is already initialized\n"));
    EXPECT_EQ(kb_status(sdk_timer_deinit()), UTILS_STATUS_SUCCESS);

    cap.clear();
    EXPECT_EQ(kb_status(sdk_timer_deinit()), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(cap.logged("SDK timer module is not initialized\n"));
    sdk_timer_handle_t h = 0;
    // After deinit, every entry point is refused with NOT_INITIALIZED before its arguments are
    // looked at: handle 0 and interval 10 would be valid otherwise.
    EXPECT_EQ(kb_status(sdk_timer_get(1, SDK_TIMER_TYPE_ONE_SHOT_E, nullptr, 0, 0, &h)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(sdk_timer_put(0)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(sdk_timer_start(0, 10)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(sdk_timer_stop(0)), UTILS_STATUS_NOT_INITIALIZED);

    // Registering before init is only an information message.
    cap.clear();
    // Verbosity is raised to 4 only around the registration, so its information message is
    // printed, then set back to 3.
    sdk_timer_log_verbosity_level_set(4);
    sdk_timer_register_cb(queue_job);
    sdk_timer_log_verbosity_level_set(3);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"SDK timer module is not initialized\n"});
    ASSERT_EQ(cap.lines().size(), 2u);
    EXPECT_EQ(cap.lines()[0].severity, 15u);
}

// Every case uses cmd 4. The order of the checks follows from the cases: case 1 has an invalid
// type and priority yet reports the null handle, and case 4 has both invalid yet reports the type,
// so the handle is checked before the type, and the type before the priority.
TEST_F(Timer, GetRefusesBadArguments)
{
    struct Case {
        uint32_t type;
        uint32_t prio;
        bool null_handle;
        kb_status rc;
        const char *log;
    } cases[] = {
        {9, 9, true, UTILS_STATUS_PARAM_NULL, "p_timer_hdl is NULL\n"}, // the handle is checked first
        {2, 0, false, UTILS_STATUS_PARAM_ERROR, "Invalid timer type 2 given\n"},
        {1, 3, false, UTILS_STATUS_PARAM_ERROR, "Invalid priority 3 given\n"},
        {5, 9, false, UTILS_STATUS_PARAM_ERROR, "Invalid timer type 5 given\n"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        // Preset so a handle written on a failed get would show up as a changed value.
        sdk_timer_handle_t h = 77;
        EXPECT_EQ(kb_status(sdk_timer_get(4, static_cast<sdk_timer_type_t>(c.type), nullptr, 0, c.prio,
                                          c.null_handle ? nullptr : &h)),
                  c.rc)
            << c.log;
        // Each refusal logs exactly one line, the message given in its case.
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.log});
        EXPECT_EQ(h, 77u) << "no handle written on failure";
    }
}

// Each of the three handle-taking calls gets the same three bad handles; the expected log shows
// SDK_TIMER_MAX_TIMERS printed as 158, the first value out of range.
TEST_F(Timer, BadHandles)
{
    using Call = std::function<utils_status_t(sdk_timer_handle_t)>;
    const std::vector<std::pair<const char *, Call>> calls = {
        {"put", sdk_timer_put},
        {"start", [](sdk_timer_handle_t h) { return sdk_timer_start(h, 10); }},
        {"stop", sdk_timer_stop},
    };
    for (const auto &[name, call] : calls) {
        LogCapture cap;
        EXPECT_EQ(kb_status(call(SDK_TIMER_MAX_TIMERS)), UTILS_STATUS_PARAM_ERROR) << name;
        EXPECT_EQ(kb_status(call(0xFFFFFFFFu)), UTILS_STATUS_PARAM_ERROR) << name;
        // Slot 5 is in range, but the fixture's init left every slot free, so it is reported as
        // not found rather than as a parameter error.
        EXPECT_EQ(kb_status(call(5)), UTILS_STATUS_ENTRY_NOT_FOUND) << name << ": slot never taken";
        EXPECT_EQ(cap.logs(),
                  (std::vector<std::string>{"Invalid timer handle 158 given\n",
                                            "Invalid timer handle 4294967295 given\n", "Timer handle 5 not found\n"}))
            << name;
    }
}

// Handles are given out lowest free slot first: the i-th get on a fresh registry returns i, and
// after slots 120 and 42 are freed the next two gets return 42 and then 120, by index and not by
// the order in which they were freed.
TEST_F(Timer, AllSlotsThenRefusedAndLowestFreeReused)
{
    std::vector<sdk_timer_handle_t> handles;
    for (uint32_t i = 0; i < SDK_TIMER_MAX_TIMERS; i++)
        handles.push_back(take(i, SDK_TIMER_TYPE_ONE_SHOT_E));
    for (uint32_t i = 0; i < SDK_TIMER_MAX_TIMERS; i++)
        ASSERT_EQ(handles[i], i);

    LogCapture cap;
    sdk_timer_handle_t h = 0;
    EXPECT_EQ(kb_status(sdk_timer_get(777, SDK_TIMER_TYPE_PERIODIC_E, nullptr, 0, 0, &h)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"No timer resources remaining for cmd 777\n"});

    EXPECT_EQ(kb_status(sdk_timer_put(120)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_timer_put(42)), UTILS_STATUS_SUCCESS);
    // The second put of the same handle fails: a freed slot is treated like one never taken.
    EXPECT_EQ(kb_status(sdk_timer_put(42)), UTILS_STATUS_ENTRY_NOT_FOUND) << "a freed slot is not found again";
    EXPECT_EQ(take(1000, SDK_TIMER_TYPE_ONE_SHOT_E), 42u);
    EXPECT_EQ(take(1001, SDK_TIMER_TYPE_ONE_SHOT_E), 120u);
}

// A 5 ms periodic timer with a 4-byte payload at priority 2; three jobs show it re-arms after each
// expiry.
TEST_F(Timer, PeriodicFiresUntilStoppedAndCanRestart)
{
    uint32_t data = 148;
    sdk_timer_handle_t h = take(3, SDK_TIMER_TYPE_PERIODIC_E, &data, sizeof data, 2);
    ASSERT_EQ(kb_status(sdk_timer_start(h, 5)), UTILS_STATUS_SUCCESS);
    ASSERT_TRUE(g_queue.wait_count(3, 3));

    // Every job in the queue here is for cmd 3, so the first one is the first expiry.
    Job first = g_queue.jobs().front();
    EXPECT_EQ(first.cmd, 3u);
    EXPECT_EQ(first.data, &data) << "the data pointer is handed on unchanged";
    EXPECT_EQ(first.data_len, 4u);
    EXPECT_EQ(first.priority, 2u);

    // Stop waits for an expiry in progress, so nothing comes after it.
    ASSERT_EQ(kb_status(sdk_timer_stop(h)), UTILS_STATUS_SUCCESS);
    // Counted right after stop returns; any later job would be an expiry that outlived stop.
    size_t after_stop = g_queue.count(3);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(g_queue.count(3), after_stop);

    ASSERT_EQ(kb_status(sdk_timer_start(h, 5)), UTILS_STATUS_SUCCESS);
    // Two jobs beyond the count at stop prove the restarted timer fires and re-arms again.
    EXPECT_TRUE(g_queue.wait_count(3, after_stop + 2)) << "a stopped slot starts again";
}

// Interval 0 is refused for periodic timers but accepted for one-shots; cmd 1 having no job shows
// the refused start left that timer unarmed.
TEST_F(Timer, ZeroInterval)
{
    LogCapture cap;
    sdk_timer_handle_t p = take(1, SDK_TIMER_TYPE_PERIODIC_E);
    EXPECT_EQ(kb_status(sdk_timer_start(p, 0)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Timer interval can't be 0 for periodic timers\n"});

    sdk_timer_handle_t o = take(2, SDK_TIMER_TYPE_ONE_SHOT_E);
    ASSERT_EQ(kb_status(sdk_timer_start(o, 0)), UTILS_STATUS_SUCCESS);
    ASSERT_TRUE(g_queue.wait_count(2, 1)) << "a one-shot timer with 0 ms expires at once";
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(g_queue.count(2), 1u);
    EXPECT_EQ(g_queue.count(1), 0u);
}

// The callback's answers decide the re-arm: 0 re-arms periodic timers only,
// 10 re-arms any timer, anything else stops it with an error.
struct AnswerCase {
    // Also used as the test name suffix by the name generator passed to INSTANTIATE_TEST_SUITE_P.
    const char *name;
    sdk_timer_type_t type;
    uint32_t interval_ms;
    std::vector<utils_status_t> answers;
    // Total jobs for cmd 9 until the timer stops for good; checked with equality after the quiet
    // wait.
    size_t expected_jobs;
    const char *error; // expected error, or null
};

// Combines the fixture with parameters, so SetUp and TearDown run around every case.
class TimerAnswers : public Timer, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TimerAnswers, ReArmByAnswer)
{
    const AnswerCase &c = GetParam();
    LogCapture cap;
    // Scripted before the timer is taken and started, so the very first expiry already gets the
    // first answer.
    g_queue.script(9, c.answers);
    sdk_timer_handle_t h = take(9, c.type, nullptr, 0, 1);
    ASSERT_EQ(kb_status(sdk_timer_start(h, c.interval_ms)), UTILS_STATUS_SUCCESS);
    // The job count is awaited first; the error log may come after the failing job was counted, so
    // it is polled rather than checked at once.
    ASSERT_TRUE(g_queue.wait_count(9, c.expected_jobs));
    if (c.error) {
        EXPECT_TRUE(eventually([&] { return cap.logged(c.error); })) << c.error;
    }
    // Waits kQuiet plus four intervals (80 ms for 5 ms), time for several more expiries if the
    // timer were wrongly re-armed.
    std::this_thread::sleep_for(kQuiet + std::chrono::milliseconds(4 * c.interval_ms));
    EXPECT_EQ(g_queue.count(9), c.expected_jobs);
    if (!c.error) {
        EXPECT_TRUE(cap.logs().empty());
    }
}

// Traced counts: OneShotRetriedUntilTaken gets 10, 10, 0, so it re-arms twice and stops after 3
// jobs; OneShotZeroRetriedAtOnce repeats at 0 ms for 4 jobs; PeriodicStopsOnFailure re-arms on the
// two 0s and stops on the third answer; RetryThenFailure re-arms once on 10 and stops on 5 after 2
// jobs.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimerAnswers,
    ::testing::Values(
        AnswerCase{"OneShotTaken", SDK_TIMER_TYPE_ONE_SHOT_E, 5, {0}, 1, nullptr},
        AnswerCase{"OneShotRetriedUntilTaken", SDK_TIMER_TYPE_ONE_SHOT_E, 5, {10, 10, 0}, 3, nullptr},
        AnswerCase{"OneShotZeroRetriedAtOnce", SDK_TIMER_TYPE_ONE_SHOT_E, 0, {10, 10, 10, 0}, 4, nullptr},
        AnswerCase{"PeriodicStopsOnFailure",
                   SDK_TIMER_TYPE_PERIODIC_E,
                   5,
                   {0, 0, 2},
                   3,
                   "Failed to add internal job with command 9 to queue with priority 1, err = [SDK Error]\n"},
        AnswerCase{"RetryThenFailure",
                   SDK_TIMER_TYPE_PERIODIC_E,
                   5,
                   {10, 5},
                   2,
                   "Failed to add internal job with command 9 to queue with priority 1, err = [Entry not found]\n"},
        AnswerCase{"UnknownStatusText",
                   SDK_TIMER_TYPE_ONE_SHOT_E,
                   5,
                   {19},
                   1,
                   "Failed to add internal job with command 9 to queue with priority 1, err = [Unknown return "
                   "code]\n"}),
    [](const ::testing::TestParamInfo<AnswerCase> &i) { return std::string(i.param.name); });

// Both timers expire while no callback is set; restoring queue_job afterwards shows that neither
// was left armed, since a second quiet wait still yields no job.
TEST_F(Timer, WithoutCallbackExpiryDoesNothingAndDoesNotReArm)
{
    sdk_timer_register_cb(nullptr);
    sdk_timer_handle_t o = take(5, SDK_TIMER_TYPE_ONE_SHOT_E);
    sdk_timer_handle_t p = take(6, SDK_TIMER_TYPE_PERIODIC_E);
    ASSERT_EQ(kb_status(sdk_timer_start(o, 0)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(sdk_timer_start(p, 5)), UTILS_STATUS_SUCCESS);
    std::this_thread::sleep_for(kQuiet);
    // With a callback back in place, a timer that were still armed would fire.
    sdk_timer_register_cb(queue_job);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_TRUE(g_queue.jobs().empty());

    // Only an explicit start arms the periodic timer again; two jobs show it then re-arms
    // normally.
    ASSERT_EQ(kb_status(sdk_timer_start(p, 5)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(g_queue.wait_count(6, 2)) << "a start arms it again";
}

// A job callback that throws on the timer thread is a failed answer: the
// timer stops and the failure is logged; the process goes on.
TEST_F(Timer, ThrowingCallbackStopsItsTimer)
{
    LogCapture cap;
    // Static because the callback lambda below must be captureless to convert to the callback's
    // function-pointer type.
    static std::atomic<int> calls;
    calls = 0;
    sdk_timer_register_cb([](uint32_t, void *, uint32_t, uint8_t) -> utils_status_t {
        calls++;
        throw std::bad_alloc();
    });
    sdk_timer_handle_t p = take(9, SDK_TIMER_TYPE_PERIODIC_E, nullptr, 0, 1);
    ASSERT_EQ(kb_status(sdk_timer_start(p, 5)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(eventually([] { return calls.load() >= 1; }));
    std::this_thread::sleep_for(kQuiet);
    // Exactly one call: the periodic timer was not re-armed after the throw.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(
        cap.logged("Failed to add internal job with command 9 to queue with priority 1, err = [Internal Error]\n"));
}

// The fixture's init is undone here so the test can register while uninitialised; the queue_job
// registered by SetUp survives both the refused registration and the deinit/init cycle, since the
// one-shot below still reaches the queue.
TEST_F(Timer, CallbackKeptAcrossDeinitAndInit)
{
    ASSERT_EQ(kb_status(sdk_timer_deinit()), UTILS_STATUS_SUCCESS);
    sdk_timer_register_cb(nullptr); // not initialised: nothing is stored
    ASSERT_EQ(kb_status(sdk_timer_init()), UTILS_STATUS_SUCCESS);

    sdk_timer_handle_t h = take(11, SDK_TIMER_TYPE_ONE_SHOT_E);
    // A fresh init frees every slot, so the first get returns 0.
    EXPECT_EQ(h, 0u) << "init starts with every slot free";
    ASSERT_EQ(kb_status(sdk_timer_start(h, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(g_queue.wait_count(11, 1));
}

// Put on an armed 2 ms periodic timer: no job arrives after put returns, and the freed handle (0,
// the first slot) is then unknown to start and stop.
TEST_F(Timer, PutOfRunningTimerEndsItsExpiries)
{
    sdk_timer_handle_t h = take(12, SDK_TIMER_TYPE_PERIODIC_E);
    ASSERT_EQ(kb_status(sdk_timer_start(h, 2)), UTILS_STATUS_SUCCESS);
    ASSERT_TRUE(g_queue.wait_count(12, 2));
    ASSERT_EQ(kb_status(sdk_timer_put(h)), UTILS_STATUS_SUCCESS);
    size_t after_put = g_queue.count(12);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(g_queue.count(12), after_put);
    LogCapture cap;
    EXPECT_EQ(kb_status(sdk_timer_start(h, 2)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(sdk_timer_stop(h)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(cap.logs(), std::vector<std::string>(2, "Timer handle 0 not found\n"));
}

// Eight timers, one-shots on even i and periodics on odd i, with intervals cycling 1, 2 and 3 ms;
// waiting for two jobs of cmd 21 (i = 1) makes sure they are running when deinit is called.
TEST_F(Timer, DeinitWithRunningTimers)
{
    for (uint32_t i = 0; i < 8; i++) {
        sdk_timer_handle_t h = take(20 + i, i % 2 ? SDK_TIMER_TYPE_PERIODIC_E : SDK_TIMER_TYPE_ONE_SHOT_E);
        ASSERT_EQ(kb_status(sdk_timer_start(h, 1 + i % 3)), UTILS_STATUS_SUCCESS);
    }
    ASSERT_TRUE(g_queue.wait_count(21, 2));
    ASSERT_EQ(kb_status(sdk_timer_deinit()), UTILS_STATUS_SUCCESS);
    size_t total = g_queue.jobs().size();
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(g_queue.jobs().size(), total);
    // Re-initialised so TearDown's deinit finds an initialised module.
    ASSERT_EQ(kb_status(sdk_timer_init()), UTILS_STATUS_SUCCESS);
}

// Slots put, taken again and restarted while their timers keep expiring on
// the timer thread: an expiry must never re-arm a destroyed timer.
TEST_F(Timer, PutAndStartRaceWithExpiries)
{
    // busy takes slot 0, so every take(30) below reuses slot 1, the lowest slot freed by the
    // previous round's put.
    g_queue.script(31, {10}); // the one-shot is retried at once, forever
    sdk_timer_handle_t busy = take(31, SDK_TIMER_TYPE_ONE_SHOT_E);
    ASSERT_EQ(kb_status(sdk_timer_start(busy, 0)), UTILS_STATUS_SUCCESS);

    // Each round restarts an armed timer with a new interval, sometimes after a 1 ms pause that
    // lets expiries happen, stops it in every fifth round, and otherwise puts it back while still
    // armed.
    for (int round = 0; round < 200; round++) {
        sdk_timer_handle_t h = take(30, SDK_TIMER_TYPE_PERIODIC_E);
        ASSERT_EQ(kb_status(sdk_timer_start(h, 1)), UTILS_STATUS_SUCCESS);
        if (round % 3 == 0)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(kb_status(sdk_timer_start(h, 1 + round % 2)), UTILS_STATUS_SUCCESS);
        if (round % 5 == 0) {
            ASSERT_EQ(kb_status(sdk_timer_stop(h)), UTILS_STATUS_SUCCESS);
        }
        ASSERT_EQ(kb_status(sdk_timer_put(h)), UTILS_STATUS_SUCCESS);
        // Restarting busy while its zero-interval retries keep running adds a second stream of
        // expiries racing with the calls above.
        ASSERT_EQ(kb_status(sdk_timer_start(busy, 0)), UTILS_STATUS_SUCCESS);
    }
    ASSERT_EQ(kb_status(sdk_timer_put(busy)), UTILS_STATUS_SUCCESS);
    size_t total = g_queue.jobs().size();
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(g_queue.jobs().size(), total) << "no timer outlived its put";
    // Jobs for cmd 31 show that busy really expired during the loop, so the races were exercised.
    EXPECT_GT(g_queue.count(31), 0u);
}

// Verbosity 0 hides even this error message; after setting 3 the same refusal is logged again.
TEST_F(Timer, VerbositySetterGovernsMessages)
{
    LogCapture cap;
    EXPECT_EQ(kb_status(sdk_timer_log_verbosity_level_set(0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_timer_put(200)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.lines().empty());
    EXPECT_EQ(kb_status(sdk_timer_log_verbosity_level_set(3)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_timer_put(200)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Invalid timer handle 200 given\n"));
}

// At verbosity 5 with the module function flag set, stop logs entry and exit lines around its
// error; start logs only its error, giving four lines in all.
TEST_F(Timer, TracedCallsAtDebugWithFlag)
{
    LogCapture cap;
    sdk_timer_log_verbosity_level_set(5);
    g_qz_log_module_func_enable = 1;
    sdk_timer_stop(200);
    sdk_timer_start(200, 1); // not traced
    g_qz_log_module_func_enable = 0;
    sdk_timer_log_verbosity_level_set(3);

    std::vector<std::string> logs = cap.logs();
    ASSERT_EQ(logs.size(), 4u);
    // find rather than equality because the trace lines carry a prefix before the function name.
    EXPECT_NE(logs[0].find("- sdk_timer_stop: sdk_timer_stop - entered \n"), std::string::npos) << logs[0];
    EXPECT_EQ(logs[1], "Invalid timer handle 200 given\n");
    EXPECT_NE(logs[2].find("- sdk_timer_stop: sdk_timer_stop - left \n"), std::string::npos) << logs[2];
    EXPECT_EQ(logs[3], "Invalid timer handle 200 given\n");
}

// Jobs counted without any allocation: the callback runs on the timer thread
// while the test thread's heap fails.
std::atomic<uint32_t> g_oom_jobs[3];

// Commands 0 to 2 are counted and others ignored; always answering success keeps the periodic
// timer re-arming.
utils_status_t count_job(uint32_t cmd, void *, uint32_t, uint8_t)
{
    if (cmd < 3)
        g_oom_jobs[cmd].fetch_add(1);
    return UTILS_STATUS_SUCCESS;
}

// Waits without allocating: polls the counter, sleeping a millisecond.
bool jobs_reach(uint32_t cmd, uint32_t n)
{
    // 5000 polls of about 1 ms give a limit of roughly 5 s, close to kPatience.
    for (int i = 0; i < 5000; i++) {
        if (g_oom_jobs[cmd].load() >= n)
            return true;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return false;
}

// The registry's life on a caller whose heap fails (only the calling
// thread's allocations are counted and failed; the timer thread runs
// healthy): init, register, a periodic and a one-shot timer taken, started,
// seen to expire, stopped, put back, deinit. Every call answers a status,
// the registry still works afterwards, and a run beyond the sequence's last
// allocation succeeds as a whole.
TEST(TimerOom, SweepLifecycle)
{
    // Statuses of every call in one run; static so the captureless sequence lambda can reach it
    // and the sweep body can check it afterwards.
    struct Result {
        utils_status_t init, get[2], start[2], stop, put[2], deinit;
        bool fired[2];
        sdk_timer_handle_t hdl[2];
    };
    static Result r;
    auto sequence = [] {
        // Reset at the start of every run so a value from an earlier run can never be checked for
        // this one.
        r = {};
        for (auto &j : g_oom_jobs)
            j.store(0);
        r.init = sdk_timer_init();
        // A failed init ends the run; the remaining fields keep their reset values and the checks
        // below skip them.
        if (r.init != UTILS_STATUS_SUCCESS)
            return;
        sdk_timer_register_cb(count_job);
        r.get[0] = sdk_timer_get(1, SDK_TIMER_TYPE_PERIODIC_E, nullptr, 0, 0, &r.hdl[0]);
        r.get[1] = sdk_timer_get(2, SDK_TIMER_TYPE_ONE_SHOT_E, nullptr, 0, 2, &r.hdl[1]);
        r.start[0] = r.get[0] == UTILS_STATUS_SUCCESS ? sdk_timer_start(r.hdl[0], 1) : 0;
        r.start[1] = r.get[1] == UTILS_STATUS_SUCCESS ? sdk_timer_start(r.hdl[1], 0) : 0;
        // The periodic timer must deliver two jobs and the one-shot one job; a timer whose get or
        // start failed is not waited on.
        r.fired[0] = r.start[0] == UTILS_STATUS_SUCCESS && r.get[0] == UTILS_STATUS_SUCCESS && jobs_reach(1, 2);
        r.fired[1] = r.start[1] == UTILS_STATUS_SUCCESS && r.get[1] == UTILS_STATUS_SUCCESS && jobs_reach(2, 1);
        r.stop = r.get[0] == UTILS_STATUS_SUCCESS ? sdk_timer_stop(r.hdl[0]) : 0;
        for (int i = 0; i < 2; i++)
            r.put[i] = r.get[i] == UTILS_STATUS_SUCCESS ? sdk_timer_put(r.hdl[i]) : 0;
        r.deinit = sdk_timer_deinit();
    };
    testsupport::at_lowest_and_highest_verbosity(sdk_timer_log_verbosity_level_set, 5, [&] {
        // One run of the sequence to learn how many allocations it makes on the calling thread.
        const unsigned long total = alloc_fault::count(sequence);
        // n = total + 1 lies beyond the sequence's allocations: nothing fails.
        // (The registry allocates nothing on its caller's thread today, so
        // that run, "from 1", is one where every allocation would fail.)
        alloc_fault::sweep(total + 1, [&](unsigned long n, alloc_fault_mode mode) {
            sequence();
            // Disarmed right after the sequence so the checks and the healthy-heap run below
            // allocate normally.
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message()
                         << "allocation " << n << " of " << total << " " << testsupport::mode_name(mode));
            // A call may succeed or fail cleanly with ERROR or NO_MEMORY; any other status fails
            // the run.
            auto ok_or_failed = [](utils_status_t rc) {
                return rc == UTILS_STATUS_SUCCESS || rc == UTILS_STATUS_ERROR || rc == UTILS_STATUS_NO_MEMORY;
            };
            EXPECT_TRUE(ok_or_failed(r.init)) << kb_status(r.init);
            if (r.init == UTILS_STATUS_SUCCESS) {
                for (int i = 0; i < 2; i++) {
                    EXPECT_TRUE(ok_or_failed(r.get[i])) << kb_status(r.get[i]);
                    EXPECT_TRUE(ok_or_failed(r.start[i])) << kb_status(r.start[i]);
                    // Put, stop and deinit must succeed even when earlier allocations failed, so
                    // cleanup never depends on the heap.
                    EXPECT_EQ(kb_status(r.put[i]), UTILS_STATUS_SUCCESS);
                    if (r.get[i] == UTILS_STATUS_SUCCESS && r.start[i] == UTILS_STATUS_SUCCESS) {
                        EXPECT_TRUE(r.fired[i]) << "timer " << i;
                    }
                }
                EXPECT_EQ(kb_status(r.stop), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(kb_status(r.deinit), UTILS_STATUS_SUCCESS);
            }
            // In the run beyond the last allocation nothing fails, so init, both gets and both
            // starts must succeed.
            if (n > total) {
                EXPECT_EQ(kb_status(r.init), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(kb_status(r.get[0] | r.get[1] | r.start[0] | r.start[1]), UTILS_STATUS_SUCCESS);
            }
            // The registry works on a healthy heap.
            ASSERT_EQ(kb_status(sdk_timer_init()), UTILS_STATUS_SUCCESS);
            sdk_timer_register_cb(count_job);
            sdk_timer_handle_t h = 0;
            g_oom_jobs[2].store(0);
            ASSERT_EQ(kb_status(sdk_timer_get(2, SDK_TIMER_TYPE_ONE_SHOT_E, nullptr, 0, 0, &h)), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(sdk_timer_start(h, 0)), UTILS_STATUS_SUCCESS);
            EXPECT_TRUE(jobs_reach(2, 1));
            EXPECT_EQ(kb_status(sdk_timer_put(h)), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(sdk_timer_deinit()), UTILS_STATUS_SUCCESS);
        });
    });
}

} // namespace
