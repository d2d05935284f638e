// The collector's timer jobs: the global run, the per-type run and the
// completion run, with asynchronous fences, the hardware-operation limit and
// the adapted GC period.
#include <gtest/gtest.h>

#include "gc_sdk_fake.h"
#include "log_capture.h"
#include "status_print.h"

namespace {

using namespace gcfake;
using testsupport::kb_status;
using testsupport::LogCapture;

class GcJobs : public GcUpTest {
protected:
    uint32_t last_start(sdk_timer_handle_t h) const
    {
        auto starts = sdk.timers.starts_of(h);
        return starts.empty() ? UINT32_MAX : starts.back();
    }

    size_t starts(sdk_timer_handle_t h) const { return sdk.timers.starts_of(h).size(); }
};

// No GcUpTest fixture runs here, so the module is down. The global and type runs each log the same
// "not initialized" line and return NOT_INITIALIZED. The completion run fails one step later, when
// it reads the head of the GC queue from the database, and logs that failure instead.
TEST(GcJobsDown, GlobalRunBeforeInitTouchesNoTimer)
{
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(gc_object_activate(3)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>(2, "GC module is not initialized\n"));
    cap.clear();
    EXPECT_EQ(kb_status(gc_completion_activate()), UTILS_STATUS_NOT_INITIALIZED) << "the database refuses";
    EXPECT_TRUE(cap.logged("Failed to get top of GC queue, err = [Vantrel Utils wasn't Initialized]\n"));
}

// Verbosity is raised before capturing so the timer-start message is among the captured lines.
// With nothing queued, the run only re-arms the global timer with the GC period of 10000 ms and
// starts no fence.
TEST_F(GcJobs, EmptyGlobalQueueReArmsWithTheGcPeriod)
{
    gc_log_verbosity_level_set(5);
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(last_start(global_timer()), 10000u);
    EXPECT_TRUE(cap.logged_containing("Global timer started for timer handle 0\n"));
    EXPECT_TRUE(sdk.fence.starts.empty());
}

// Three runs trace a SLOW object. Run one starts a slow fence and re-arms with the slow fence
// interval of 500 ms. Run two finds the fence running, starts nothing new and re-arms with 500
// again. Run three finds the fence done: the slow sequence goes to 1, the object completes and the
// timer returns to 10000.
TEST_F(GcJobs, SlowObjectWaitsForItsFenceAcrossRuns)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    push(17, 1);
    // One fence-state check reports the fence as running before the next reports it done, which is
    // why completion takes a third run.
    sdk.fence.ongoing_reads = 1;
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_SLOW_E});
    EXPECT_EQ(last_start(global_timer()), 500u) << "the slow fence interval";
    EXPECT_TRUE(completed().empty());
    EXPECT_EQ(fence_state(), "SLOW");

    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS); // fence still running
    EXPECT_EQ(sdk.fence.starts.size(), 1u);
    EXPECT_EQ(last_start(global_timer()), 500u);
    EXPECT_TRUE(completed().empty());

    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS); // fence done
    EXPECT_EQ(slow_seq(), 1u);
    EXPECT_EQ(fence_state(), "NONE");
    EXPECT_EQ(completed(), std::vector<uint64_t>{1});
    EXPECT_EQ(last_start(global_timer()), 10000u);
    EXPECT_EQ(sdk.fence.starts.size(), 1u);
}

// Five slow and three fast fences are issued first, so the sequence counters are past zero when
// object 9 is pushed. One more slow fence completes after the push. The run then completes the
// FAST-type object without starting any fence, because a slow fence finished after it was queued.
TEST_F(GcJobs, FastObjectTakesACompletedSlowFence)
{
    add_type(2, attrs(GC_FENCE_TYPE_FAST_E));
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_SUCCESS);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_FAST_E)), UTILS_STATUS_SUCCESS);
    push(2, 9);
    ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_SUCCESS);
    // Cleared so the check below sees only fences the global run itself starts.
    sdk.fence.starts.clear();
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), std::vector<uint64_t>{9});
    EXPECT_TRUE(sdk.fence.starts.empty());
}

TEST_F(GcJobs, ObjectPushedWhileItsFenceRunsWaitsForTheNextFence)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    push(17, 1);
    sdk.fence.ongoing_reads = 1;
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS); // fence 1 starts for object 1
    // Object 2 is queued after fence 1 began, so fence 1 finishing does not cover it.
    push(17, 2);                                               // deleted while fence 1 runs
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS); // still running
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS); // fence 1 done
    EXPECT_EQ(completed(), std::vector<uint64_t>{1});
    // The run that sees fence 1 finish starts a second fence for object 2.
    EXPECT_EQ(sdk.fence.starts.size(), 2u) << "object 2 needs a fence of its own";
    // One run sees fence 2 still running and the next sees it done; only then does object 2
    // complete.
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 2}));
}

TEST_F(GcJobs, FenceStateFailureKeepsTheGlobalTimerRunning)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    push(17, 1);
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    // The first run already started a fence, so this run's state query is the one made to fail.
    // The run returns SDK_ERROR but still re-arms the timer with the 10 s default, as the third
    // log line states.
    sdk.fence.state_rc = 2;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_SDK_ERROR);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{
                              "Failed to get fence state, err = [SDK Error]\n",
                              "Failed in performing asynchronous fence check, err = [SDK Error]\n",
                              "Global timer not reset when completing GC cycle! Starting with default: 10s\n"}));
    EXPECT_EQ(last_start(global_timer()), 10000u);
}

TEST_F(GcJobs, UnknownFenceStateIsTreatedAsRunning)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    push(17, 1);
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    // 7 matches no known fence state. The run logs an assertion, treats the fence as running,
    // returns success, re-arms with 500 and leaves the state at SLOW.
    sdk.fence.forced_state = 7;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(cap.logged_containing("ASSERT in "));
    EXPECT_EQ(last_start(global_timer()), 500u);
    EXPECT_EQ(fence_state(), "SLOW");
}

TEST_F(GcJobs, FailingCallbackStaysAtTheHeadAndTheTimerGetsTheDefault)
{
    add_type(12, attrs(GC_FENCE_TYPE_NONE_E));
    push(12, 1);
    push(12, 2);
    // The first completion callback answers with a failure, and later ones succeed.
    sdk.completion_answers = {1};
    LogCapture cap;
    // With a NONE fence type the callback runs in the first run. Its failure stops the run with
    // ERROR before object 2 is reached, and the timer falls back to the default.
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{
                              "Completion callback for object type SPAN (sequence number 0) failed, err = [Internal "
                              "Error]\n",
                              "Failed in processing global GC queue, err = [Internal Error]\n",
                              "Global timer not reset when completing GC cycle! Starting with default: 10s\n"}));
    // The failed object is not removed; it is still first in the queue.
    EXPECT_EQ(head().object_data, 1u);
    EXPECT_EQ(last_start(global_timer()), 10000u);
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    // completed() records the failed call too, so object 1 appears twice: once for the failure and
    // once for the retry that succeeds, followed by object 2.
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 1, 2}));
}

TEST_F(GcJobs, FenceStartFailureInTheGlobalRun)
{
    add_type(13, attrs(GC_FENCE_TYPE_FAST_E));
    push(13, 1);
    // The fast fence start fails. The run returns ERROR, no fence is recorded as pending and the
    // object stays queued.
    sdk.fence.start_rc = 1;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_ERROR);
    EXPECT_TRUE(cap.logged("Failed to perform fast fence, err = [Internal Error]\n"));
    EXPECT_EQ(fence_state(), "NONE");
    EXPECT_EQ(queued(), 1u);
}

class SmallRuns : public GcJobs {
protected:
    // The module comes up with at most two hardware operations per run, using the ops from
    // handler_ops().
    SmallRuns()
    {
        up_params.max_hw_operations = 2;
        up_ops = handler_ops();
    }
};

// Five objects against a limit of two: the run completes 0 and 1, then re-arms with the full GC
// period rather than running again at once.
TEST_F(SmallRuns, GlobalRunYieldsAfterTheLimit)
{
    add_type(3, attrs(GC_FENCE_TYPE_NONE_E));
    for (uint64_t i = 0; i < 5; i++)
        push(3, i);
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(last_start(global_timer()), 10000u) << "the rest waits for the next period";
}

// The type run re-arms its timer with 0 after reaching the limit, so work continues at once. Run
// one completes 0 and 1 and starts the timer with 0. Run two completes 2 and 3 and starts it with
// 0 again. Run three completes 4 and, with the queue now empty, does not re-arm, which leaves two
// starts.
TEST_F(SmallRuns, TypeRunYieldsAndGoesOnAtOnce)
{
    add_type(3, attrs(GC_FENCE_TYPE_NONE_E));
    for (uint64_t i = 0; i < 5; i++)
        push(3, i);
    const sdk_timer_handle_t timer = type_timer(3);
    ASSERT_EQ(kb_status(gc_object_activate(3)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(sdk.timers.starts_of(timer), std::vector<uint32_t>{0});
    ASSERT_EQ(kb_status(gc_object_activate(3)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_object_activate(3)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed().size(), 5u);
    EXPECT_EQ(sdk.timers.starts_of(timer).size(), 2u) << "an emptied queue is not re-armed";
}

TEST_F(SmallRuns, OnlyHardwareCompletionsCount)
{
    // This type completes without a hardware operation, so its completions do not count toward the
    // limit.
    add_type(3, attrs(GC_FENCE_TYPE_NONE_E, 1000, 0)); // no hardware operation
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E);
    // Type 4 is registered with no callbacks and added to the fixture's type list by hand.
    ASSERT_EQ(kb_status(gc_object_init(4, &a, nullptr, nullptr)), UTILS_STATUS_SUCCESS); // no callback
    types.push_back(4);
    add_type(0, attrs(GC_FENCE_TYPE_NONE_E)); // to the post queue
    // Objects of type 0 are moved to the post queue instead of being completed.
    sdk.post_queue_types = {0};
    push(3, 1);
    push(4, 2);
    push(0, 3);
    push(3, 4);
    push(4, 5);
    push(0, 6);
    add_type(5, attrs(GC_FENCE_TYPE_NONE_E));
    push(5, 7);
    push(5, 8);
    push(5, 9);
    // Queue order is 1, 2, 3, 4, 5, 6, 7, 8, 9. Objects 1 and 4 complete without counting. Objects
    // 2 and 5 have no callback, and 3 and 6 move to the post queue; none of these count. Objects 7
    // and 8 use up the two hardware operations, so 9 stays queued.
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 4, 7, 8}));
    uint32_t v = 0;
    ASSERT_EQ(kb_status(gc_post_queue_size_get(0, 0, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(queued(), 1u);
    // Reset so type 0 routes normally after this test.
    sdk.post_queue_types.clear();
}

TEST_F(GcJobs, CompletionRunCompletesWhatPassedAndNeverFences)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(3, attrs(GC_FENCE_TYPE_NONE_E));
    push(3, 1);
    push(17, 2);
    push(3, 3);
    // The completion run completes object 1 and stops at object 2, which waits for a slow fence.
    // It starts no fence itself.
    EXPECT_EQ(kb_status(gc_completion_activate()), UTILS_STATUS_SUCCESS) << "stops at the object that waits";
    EXPECT_EQ(completed(), std::vector<uint64_t>{1});
    EXPECT_TRUE(sdk.fence.starts.empty());

    // A fence the global run started completes: the completion run counts it.
    sdk.fence.ongoing_reads = 1;
    // The global run starts the slow fence for object 2, which is now at the head.
    ASSERT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    // This first check reports the fence running, so nothing completes and the state stays SLOW.
    EXPECT_EQ(kb_status(gc_completion_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(fence_state(), "SLOW");
    // The fence is now done. The completion run bumps the slow sequence, completes 2 and 3, and
    // reports ENTRY_NOT_FOUND once the queue is empty; a further run reports the same.
    EXPECT_EQ(kb_status(gc_completion_activate()), UTILS_STATUS_ENTRY_NOT_FOUND) << "emptied the global queue";
    EXPECT_EQ(slow_seq(), 1u);
    EXPECT_EQ(fence_state(), "NONE");
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(kb_status(gc_completion_activate()), UTILS_STATUS_ENTRY_NOT_FOUND);
}

TEST_F(GcJobs, TypeRunWithAFenceOutstanding)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    push(17, 1);
    const sdk_timer_handle_t timer = type_timer(17);
    // The started flag is set beforehand so the run's effect on it can be checked.
    ASSERT_EQ(kb_status(gc_db_object_timer_started_set(17, 1)), UTILS_STATUS_SUCCESS);
    sdk.fence.ongoing_reads = 1;
    // The run starts the fence and re-arms the type timer with the slow interval.
    ASSERT_EQ(kb_status(gc_object_activate(17)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.timers.starts_of(timer), std::vector<uint32_t>{500});
    // Preset to a nonzero value so a get that writes 0 can be told apart from one that leaves the
    // flag untouched.
    uint32_t flag = 9;
    ASSERT_EQ(kb_status(gc_db_object_timer_started_get(17, &flag)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(flag, 0u) << "cleared although the run re-armed the timer";
    // The fence is still running, so the run re-arms with 500 a second time.
    ASSERT_EQ(kb_status(gc_object_activate(17)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.timers.starts_of(timer), (std::vector<uint32_t>{500, 500}));
    // The fence is done: object 1 completes, and the emptied queue gets no third start.
    ASSERT_EQ(kb_status(gc_object_activate(17)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), std::vector<uint64_t>{1});
    EXPECT_EQ(sdk.timers.starts_of(timer).size(), 2u);

    LogCapture cap;
    // 148 is rejected with a logged error, while the unregistered type 30 returns success
    // silently.
    EXPECT_EQ(kb_status(gc_object_activate(148)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_object_activate(30)), UTILS_STATUS_SUCCESS) << "an unregistered type is left alone";
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Invalid object type 148 given\n"});
}

TEST_F(GcJobs, TimersDriveAnObjectToCompletion)
{
    // As the process runs it: the threshold starts the type timer, its job
    // starts a fence and re-arms with the fast interval, the next job sees the
    // fence done and completes the object.
    add_type(7, attrs(GC_FENCE_TYPE_FAST_E, 0));
    // The fence reports done on its first state check.
    sdk.fence.ongoing_reads = 0;
    push(7, 70);
    auto type_job = [](const Job &j) {
        // The completion job's context is excluded first, so only a type job's payload is read as
        // a type number.
        return j.data && j.data != &g_completion_object_context && *static_cast<uint32_t *>(j.data) == 7;
    };
    ASSERT_TRUE(wait_job(type_job));
    // The matching job is copied under sdk.mu, the lock guarding the fake's job list.
    Job job = [&] {
        std::lock_guard<std::mutex> g(sdk.mu);
        auto it = std::find_if(sdk.jobs.begin(), sdk.jobs.end(), type_job);
        Job j = *it;
        // Cleared so the second wait_job matches only a job posted after this point.
        sdk.jobs.clear();
        return j;
    }();
    EXPECT_EQ(job.cmd, 0u);
    // The payload is the 4-byte type number.
    EXPECT_EQ(job.data_len, 4u);
    // Running the job starts a fast fence and re-arms the type timer with the fast interval of 100
    // ms.
    ASSERT_EQ(kb_status(run_job(job)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_FAST_E});
    EXPECT_EQ(sdk.timers.starts_of(type_timer(7)).back(), 100u);
    ASSERT_TRUE(wait_job(type_job)) << "the fast fence interval passed";
    // The saved copy is run again because the list was cleared; its payload names the same type.
    ASSERT_EQ(kb_status(run_job(job)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), std::vector<uint64_t>{70});
}

class Sll : public GcJobs {
protected:
    // The global run now reads its SLL time from sdk.sll_time through this hook.
    Sll() { up_ops.gc_sll_time_get_pfn = sll_time_get; }

    // Sets the SLL time, runs the global job once and returns the period the timer was re-armed
    // with.
    uint32_t period_after(uint64_t sll)
    {
        sdk.sll_time = sll;
        EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
        return last_start(global_timer());
    }

    // Reads the module's current GC interval in seconds back through gc_get_params.
    static uint32_t interval()
    {
        gc_init_params_t p{};
        EXPECT_EQ(kb_status(gc_get_params(&p)), UTILS_STATUS_SUCCESS);
        return p.gc_interval_s;
    }
};

// The candidate period is twice the SLL time in microseconds plus one second. A zero time keeps 10
// s. 10000000 gives 21 s, which is above the current interval and ignored. 2500000 gives 2 × 2.5 +
// 1 = 6 s, which lowers the stored interval. Later the same 6 s and a 21 s candidate leave it at
// 6, and 500000 gives 2 s.
TEST_F(Sll, PeriodFollowsTwiceTheSllTimePlusOneSecond)
{
    EXPECT_EQ(period_after(0), 10000u) << "no SLL time: the GC period";
    EXPECT_EQ(period_after(10000000), 10000u) << "21 s is above the configured 10 s";
    EXPECT_EQ(interval(), 10u);
    gc_log_verbosity_level_set(5);
    LogCapture cap;
    EXPECT_EQ(period_after(2500000), 6000u);
    EXPECT_TRUE(cap.logged_containing("Sll time 2500000 GC Time 6\n"));
    EXPECT_TRUE(cap.logged_containing("Changing GC timers Sll time 2500000 GC Time 6\n"));
    EXPECT_EQ(interval(), 6u);
    EXPECT_EQ(period_after(2500000), 6000u) << "equal to the current interval";
    EXPECT_EQ(period_after(10000000), 6000u) << "a lowered interval stays lowered";
    EXPECT_EQ(interval(), 6u);
    EXPECT_EQ(period_after(500000), 2000u);

    gc_init_params_t p{};
    ASSERT_EQ(kb_status(gc_get_params(&p)), UTILS_STATUS_SUCCESS);
    gc_init_params_t expect = default_params();
    expect.gc_interval_s = 2;
    // The whole parameter block matches the defaults except gc_interval_s.
    EXPECT_EQ(std::memcmp(&p, &expect, sizeof p), 0) << "only the interval changes";
    EXPECT_EQ(last_start(completion_timer()), 10u) << "the completion timer keeps its period";
}

TEST_F(Sll, ReadFailureWarnsAndUsesWhatWasRead)
{
    // The SLL read reports failure. The run logs a warning with severity 3 and still uses the
    // 2500000 it was handed, giving 6 s.
    sdk.sll_rc = 1;
    LogCapture cap;
    EXPECT_EQ(period_after(2500000), 6000u);
    EXPECT_TRUE(cap.logged("Failed to read SLL time for handle 0 starting with default, err = [Internal Error]\n"));
    const auto lines = cap.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].severity, 3u) << "a warning";
}

class SllSlowFloor : public Sll {
protected:
    // The slow fence interval is raised to 1500 ms, above a one-second period.
    SllSlowFloor() { up_params.slow_fence_interval_ms = 1500; }
};

TEST_F(SllSlowFloor, PeriodStaysAboveTheSlowFenceInterval)
{
    // A time of 100 gives 1 s, or 1000 ms, which is below the 1500 ms slow fence interval. It is
    // rejected, and both the period and the interval stay at 10 s.
    EXPECT_EQ(period_after(100), 10000u) << "1 s is below 1500 ms";
    EXPECT_EQ(interval(), 10u);
}

TEST_F(Sll, OneSecondIsAcceptedAboveTheSlowFenceInterval)
{
    // With the fixture's own slow fence interval, a 1000 ms period is accepted and the interval
    // becomes 1 s.
    EXPECT_EQ(period_after(100), 1000u);
    EXPECT_EQ(interval(), 1u);
}

// GcTest does not bring the module up, so each sweep iteration calls gc_init in its setup.
class GcJobsSweep : public GcTest {};

// The three timer jobs while allocations fail: the global run hands KVD
// objects to the post queue (whose pool grows) and starts a fence for the
// first SLOW object, the completion run completes the rest, a type run goes
// over what a failure left. Every run of the global job re-arms its timer.
TEST_F(GcJobsSweep, TimerJobsWithFailingAllocations)
{
    const gc_ops_t ops = post_queue_ops();
    keep_kvd_in_post_queue();
    const gc_init_params_t p = default_params();
    constexpr uint32_t kKvd = GC_OBJECT_TYPE_KVD_LINEAR_E, kSlow = GC_OBJECT_TYPE_TRUNCATION_PROFILE_E;
    constexpr uint32_t kKvdObjects = 70, kSlowObjects = 3;
    // Taken after setup, so the check counts only timer starts made by the jobs themselves.
    size_t global_starts = 0;
    oom_sweep(
        ops,
        [&] {
            ASSERT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS);
            const gc_object_attributes_t kvd = attrs(GC_FENCE_TYPE_NONE_E, 0), slow = attrs(GC_FENCE_TYPE_SLOW_E);
            ASSERT_EQ(kb_status(gc_object_init(kKvd, &kvd, completion_cb, post_completion_cb)), UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_object_init(kSlow, &slow, completion_cb, post_completion_cb)), UTILS_STATUS_SUCCESS);
            // Queued on a healthy heap: the jobs are what fails here.
            for (uint32_t i = 0; i < kKvdObjects; i++)
                ASSERT_EQ(kb_status(gc_object_push(kKvd, i, GC_STATE_PENDING_FENCE_E, 1, 1, 0, nullptr)),
                          UTILS_STATUS_SUCCESS);
            for (uint32_t i = 0; i < kSlowObjects; i++)
                ASSERT_EQ(kb_status(gc_object_push(kSlow, 100 + i, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr)),
                          UTILS_STATUS_SUCCESS);
            global_starts = sdk.timers.starts_of(global_timer()).size();
        },
        [&](OomCalls &calls) {
            calls.add("global", gc_activate());
            // ENTRY_NOT_FOUND: the run emptied the global queue, its success here.
            const utils_status_t completion = gc_completion_activate();
            // Recorded as 0 so an emptied queue is not treated as a failure.
            calls.add("completion", completion == UTILS_STATUS_ENTRY_NOT_FOUND ? 0 : completion);
            calls.add("type", gc_object_activate(kKvd));
        },
        [&](const OomCalls &calls) {
            // A post-queue pool that cannot grow answers ERROR and the object
            // stays at the head.
            const utils_status_t global = calls.rc_of("global"), type = calls.rc_of("type");
            EXPECT_TRUE(global == UTILS_STATUS_SUCCESS || global == UTILS_STATUS_ERROR) << kb_status(global);
            EXPECT_TRUE(type == UTILS_STATUS_SUCCESS || type == UTILS_STATUS_ERROR) << kb_status(type);
            const utils_status_t completion = calls.rc_of("completion");
            EXPECT_TRUE(completion == UTILS_STATUS_SUCCESS || completion == UTILS_STATUS_ERROR)
                << kb_status(completion);
            // Whatever fails, the global run starts its timer at least once more.
            EXPECT_GT(sdk.timers.starts_of(global_timer()).size(), global_starts) << "the global timer runs on";
            uint32_t in_post_queue = 0;
            ASSERT_EQ(kb_status(gc_post_queue_size_get(0, 0, &in_post_queue)), UTILS_STATUS_SUCCESS);
            // No object is lost or counted twice: the 73 pushed are split among the GC queue, the
            // post queue and completions.
            EXPECT_EQ(queued() + in_post_queue + completed().size(), kKvdObjects + kSlowObjects);
            if (global == UTILS_STATUS_SUCCESS && type == UTILS_STATUS_SUCCESS) {
                // When the global and type runs both succeed, every KVD object ends up in the post
                // queue.
                EXPECT_EQ(in_post_queue, kKvdObjects);
            }
        });
}

} // namespace
