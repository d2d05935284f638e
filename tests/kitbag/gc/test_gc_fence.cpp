// Synchronous fences and synchronous processing of type queues; fences poll
// in simulated time.
#include <gtest/gtest.h>

#include <map>

#include "gc_sdk_fake.h"
#include "log_capture.h"
#include "status_print.h"
#include "throw_at.h"

namespace {

using namespace gcfake;
using testsupport::kb_status;
using testsupport::LogCapture;

// Tests synchronous fences and synchronous queue processing of the GC module, run against the fake
// SDK, whose fence reads and sleeps advance a simulated clock. The GcFence fixture brings the
// module up before each test, and the tests call gc_object_fence,
// gc_object_process_queue(_amount), gc_clean and post-queue routing. They check the returned
// statuses, the exact captured log lines, the fake's recorded fence starts and sleeps, and the
// per-kind sequence numbers. A second fixture, GcThrowingCallbacks, wraps every process callback
// so that a global table of ThrowAt objects can make any one of them throw on a chosen call.
class GcFence : public GcTest {
protected:
    // The module is brought up for every test, so a test that needs other parameters or ops must
    // call take_down first and then bring it up again.
    void SetUp() override
    {
        GcTest::SetUp();
        bring_up();
    }

    // Leaves a fence of that kind outstanding: its synchronous poll expires.
    void leave_outstanding(uint32_t kind)
    {
        // A forced ONGOING state makes every state read report the fence as unfinished, so the
        // synchronous poll runs until its 10 s timer expires and the fence is left outstanding.
        sdk.fence.forced_state = GC_FENCE_STATE_ONGOING_E;
        LogCapture quiet;
        ASSERT_EQ(kb_status(gc_object_fence(kind)), UTILS_STATUS_ERROR);
        // Forcing and the fake's remaining-read count are cleared so later reads are not forced; a
        // test sets left itself when the outstanding fence should need more reads.
        sdk.fence.forced_state.reset();
        sdk.fence.left = 0;
    }

    // Each successful fence advances that kind's sequence number by one, so fences(SLOW, 4) takes
    // a fresh module to slow number 4. A failing ASSERT here returns only from the helper, not
    // from the test.
    void fences(uint32_t kind, int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(kb_status(gc_object_fence(kind)), UTILS_STATUS_SUCCESS);
    }
};

// The NONE kind and an unknown value are both refused before any fence reaches the SDK, and each
// has its own message. Once the module is down, even a valid kind fails as not initialized.
TEST_F(GcFence, RefusesKindsThatAreNoFence)
{
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_NONE_E)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_object_fence(3)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{"Fence type must be SLOW or FAST\n", "Invalid fence type 3 given\n"}));
    EXPECT_TRUE(sdk.fence.starts.empty());
    take_down();
    // Cleared so that only the message logged after take_down is compared.
    cap.clear();
    EXPECT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC module is not initialized\n"});
}

// With two ongoing reads the first read happens at once, and each ongoing answer costs one sleep
// of the kind's interval: 5000 us twice for SLOW, then 1000 us twice for FAST.
TEST_F(GcFence, SynchronousFenceAdvancesItsOwnNumber)
{
    sdk.fence.ongoing_reads = 2;
    // Verbosity is raised so the success message is logged, then put back.
    gc_log_verbosity_level_set(5);
    LogCapture cap;
    ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(cap.logged_containing("Performed synchronous SLOW fence\n"));
    gc_log_verbosity_level_set(3);
    EXPECT_EQ(sdk.fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_SLOW_E});
    EXPECT_EQ(sdk.sleeps, (std::vector<uint64_t>{5000, 5000})) << "read at once, then every slow interval";
    // SLOW and FAST keep separate counters, so the slow fence moves only slow_seq. A finished
    // synchronous fence leaves no fence outstanding.
    EXPECT_EQ(slow_seq(), 1u);
    EXPECT_EQ(fast_seq(), 0u);
    EXPECT_EQ(fence_state(), "NONE");

    sdk.sleeps.clear();
    ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_FAST_E)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.sleeps, (std::vector<uint64_t>{1000, 1000}));
    EXPECT_EQ(slow_seq(), 1u);
    EXPECT_EQ(fast_seq(), 1u);
}

// The clock difference is measured in simulated microseconds. The failed fence stays outstanding
// as FAST, and its number is not advanced.
TEST_F(GcFence, FenceThatNeverEndsFailsAfterTenSecondsAndStaysOutstanding)
{
    sdk.fence.forced_state = GC_FENCE_STATE_ONGOING_E;
    LogCapture cap;
    const uint64_t start = sdk.now_us;
    EXPECT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_FAST_E)), UTILS_STATUS_ERROR);
    EXPECT_EQ(sdk.now_us - start, 10000000u);
    EXPECT_TRUE(cap.logged("Polling timer ([10000000] us) expired\n"));
    EXPECT_TRUE(cap.logged("Failed to poll synchronous fence, err = [Internal Error]\n"));
    EXPECT_EQ(fence_state(), "FAST");
    EXPECT_EQ(fast_seq(), 0u);
}

// A new fence first waits for the outstanding FAST fence at the FAST interval, then starts and
// polls its own SLOW fence. The outstanding fence is not started again and, once it ends, does not
// raise fast_seq.
TEST_F(GcFence, OutstandingFenceIsWaitedForFirstWithoutCountingIt)
{
    leave_outstanding(GC_FENCE_TYPE_FAST_E);
    sdk.sleeps.clear();
    sdk.fence.left = 1; // the outstanding FAST fence needs one more read
    sdk.fence.ongoing_reads = 1;
    ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.sleeps, (std::vector<uint64_t>{1000, 5000})) << "FAST interval first, then the SLOW one";
    EXPECT_EQ(sdk.fence.starts, (std::vector<uint32_t>{GC_FENCE_TYPE_FAST_E, GC_FENCE_TYPE_SLOW_E}));
    EXPECT_EQ(slow_seq(), 1u);
    EXPECT_EQ(fast_seq(), 0u);
    EXPECT_EQ(fence_state(), "NONE");
}

// Each case injects one fault into the fake and lists the exact log chain and the fence state left
// behind. A failed start leaves no fence outstanding. A failed state read happens after the start,
// so the SLOW fence stays outstanding.
TEST_F(GcFence, FailuresOfTheOperations)
{
    struct Case {
        const char *what;
        std::function<void(Fence &)> fault;
        kb_status rc;
        std::vector<std::string> logs;
        const char *state_after;
    };
    const std::vector<Case> cases = {
        {"start",
         [](Fence &f) { f.start_rc = UTILS_STATUS_SDK_ERROR; },
         UTILS_STATUS_SDK_ERROR,
         {"Failed to perform SLOW fence type, err = [SDK Error]\n"},
         "NONE"},
        {"state read",
         [](Fence &f) { f.state_rc = UTILS_STATUS_ENTRY_NOT_FOUND; },
         UTILS_STATUS_ENTRY_NOT_FOUND,
         {"Failed to get fence state, err = [Entry not found]\n", "Polling callback failed, err = [Entry not found]\n",
          "Failed to poll synchronous fence, err = [Entry not found]\n"},
         "SLOW"},
    };
    for (const auto &c : cases) {
        // The fake is reset before each case so one case's fault cannot carry into the next.
        sdk.fence = {};
        c.fault(sdk.fence);
        LogCapture cap;
        EXPECT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), c.rc) << c.what;
        EXPECT_EQ(cap.logs(), c.logs) << c.what;
        // Reset again so the injected fault cannot affect the state query.
        sdk.fence = {};
        EXPECT_EQ(fence_state(), c.state_after) << c.what;
        EXPECT_EQ(slow_seq(), 0u);
    }
}

// The forced value is not one the module expects. It trips a logged consistency assertion and is
// treated as not finished, so polling continues until the timer expires.
TEST_F(GcFence, UnexpectedStateIsReportedAndPolledAgain)
{
    sdk.fence.forced_state = 5;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_ERROR);
    EXPECT_TRUE(cap.logged_containing("ASSERT in ")) << "consistency check";
    EXPECT_TRUE(cap.logged("Polling timer ([10000000] us) expired\n"));
}

// The parameter is accepted at bring-up, but each synchronous fence compares it with its 10 000
// 000 us timeout, and equal values fail the strict larger-than check.
TEST_F(GcFence, SyncIntervalOfTenSecondsMakesEveryFenceFail)
{
    take_down();
    gc_init_params_t p = default_params();
    p.sync_slow_fence_timeout = 10000000;
    bring_up(p);
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Timeout [10000000] must be larger than than polling interval [10000000]\n"));
}

// After four slow fences a pushed object is stamped 4, and one more fence makes the number 5.
// Because 4 < 5 the object has already passed, so processing starts no fence. Object 11 is then
// stamped 5, which has not passed, so one fence is taken (number 6) before it completes.
TEST_F(GcFence, ProcessingFencesOnlyWhatHasNotPassed)
{
    add_type(1, attrs(GC_FENCE_TYPE_SLOW_E));
    fences(GC_FENCE_TYPE_SLOW_E, 4);
    push(1, 10);
    EXPECT_EQ(head(1).seq_num, 4u);
    fences(GC_FENCE_TYPE_SLOW_E, 1);
    const size_t starts = sdk.fence.starts.size();
    ASSERT_EQ(kb_status(gc_object_process_queue(1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.fence.starts.size(), starts) << "stamp 4 passed once the number is 5";
    EXPECT_EQ(completed(), std::vector<uint64_t>{10});

    push(1, 11);
    ASSERT_EQ(kb_status(gc_object_process_queue(1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.fence.starts.size(), starts + 1);
    EXPECT_EQ(slow_seq(), 6u);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{10, 11}));
    EXPECT_EQ(queued(), 0u);
}

// The FAST object is stamped with fast number 2 and slow number 7. After a further slow fence,
// processing still starts only a FAST fence, because the object's own kind decides which fence it
// waits for.
TEST_F(GcFence, SynchronousProcessingTakesNoSlowFenceForAFastObject)
{
    add_type(2, attrs(GC_FENCE_TYPE_FAST_E));
    fences(GC_FENCE_TYPE_SLOW_E, 7);
    fences(GC_FENCE_TYPE_FAST_E, 2);
    push(2, 20);
    EXPECT_EQ(head(2).seq_num, 2u);
    EXPECT_EQ(head(2).alt_seq_num, 7u);
    fences(GC_FENCE_TYPE_SLOW_E, 1);
    sdk.fence.starts.clear();
    ASSERT_EQ(kb_status(gc_object_process_queue(2)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_FAST_E});
    EXPECT_EQ(completed(), std::vector<uint64_t>{20});
}

// Objects are completed until their summed size reaches the amount, and at least one is always
// completed. With size 2 and amount 5, two objects reach 4 < 5, so a third is taken (6), giving 3.
// With amount 4, two objects reach exactly 4. Amount 0 still completes one object.
TEST_F(GcFence, AmountLimitsTheSizeCompleted)
{
    add_type(3, attrs(GC_FENCE_TYPE_NONE_E));
    struct Case {
        uint32_t size;
        uint32_t amount;
        size_t completed;
    };
    for (const Case c : {Case{1, 0, 1}, Case{2, 5, 3}, Case{2, 4, 2}, Case{3, 100, 5}}) {
        for (uint64_t i = 0; i < 5; i++)
            push(3, i, c.size);
        // Earlier completions are cleared so only this amount run is counted.
        sdk.completions.clear();
        ASSERT_EQ(kb_status(gc_object_process_queue_amount(3, c.amount)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(completed().size(), c.completed) << c.size << " " << c.amount;
        // The remaining objects are drained so the next case starts with an empty queue.
        ASSERT_EQ(kb_status(gc_object_process_queue(3)), UTILS_STATUS_SUCCESS);
    }
}

// The first completion call answers 1, so the run stops with the object left at the head of both
// its type queue and the global queue. The next run calls it again, which is why 1 appears twice
// in the completions.
TEST_F(GcFence, FailingCallbackLeavesTheObjectAtTheHead)
{
    add_type(4, attrs(GC_FENCE_TYPE_NONE_E));
    push(4, 1);
    push(4, 2);
    sdk.completion_answers = {1};
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_process_queue(4)), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"Completion callback for object failed, err = [Internal Error]\n",
                                                    "Failed in synchronous global queue processing, err = [Internal "
                                                    "Error]\n"}));
    EXPECT_EQ(head(4).object_data, 1u);
    EXPECT_EQ(head().object_data, 1u);
    EXPECT_EQ(queued(), 2u);
    ASSERT_EQ(kb_status(gc_object_process_queue(4)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 1, 2})) << "tried again by the next run";
}

// The type is initialized directly rather than through add_type, so it is added to the fixture's
// type list by hand. With no completion callback the object leaves the queue and no completion is
// recorded.
TEST_F(GcFence, NullCompletionCallbackCompletesSilently)
{
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E);
    ASSERT_EQ(kb_status(gc_object_init(5, &a, nullptr, nullptr)), UTILS_STATUS_SUCCESS);
    types.push_back(5);
    push(5, 1);
    ASSERT_EQ(kb_status(gc_object_process_queue(5)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(sdk.completions.empty());
}

// Type 148 is out of range and refused at once. Type 6 is valid but was never initialized, so the
// pop from its database fails and the error travels up through the logged chain.
TEST_F(GcFence, ProcessingRefusals)
{
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_process_queue_amount(148, 1)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_object_process_queue(6)), UTILS_STATUS_NOT_INITIALIZED)
        << "an unregistered type fails in the database";
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{
                  "Invalid object type 148 given\n", "Object DB for object type HOST IFC POLICER is not initialized\n",
                  "Failed to pop object from GC queue, err = [Vantrel Utils wasn't Initialized]\n",
                  "Failed in synchronous global queue processing, err = [Vantrel Utils wasn't "
                  "Initialized]\n"}));
}

// gc_clean walks the registered types in ascending number order: 9 (FAST), 20 (NONE), then 147
// (SLOW), which gives completions 2, 3, 1.
TEST_F(GcFence, CleanProcessesEveryRegisteredTypeInOrder)
{
    add_type(147, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(9, attrs(GC_FENCE_TYPE_FAST_E));
    add_type(20, attrs(GC_FENCE_TYPE_NONE_E));
    push(147, 1);
    push(9, 2);
    push(20, 3);
    ASSERT_EQ(kb_status(gc_clean()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{2, 3, 1})) << "type order, not push order";
    EXPECT_EQ(queued(), 0u);

    push(9, 4);
    push(147, 5);
    // The FAST fence needed for type 9 fails to start, and clean stops there, so type 147's object
    // stays queued.
    sdk.fence.start_rc = 1;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_clean()), UTILS_STATUS_ERROR);
    EXPECT_TRUE(cap.logged("Failed to perform synchronous fence of type FAST, err = [Internal Error]\n"));
    EXPECT_EQ(queued(147), 1u) << "later types are not visited";
}

TEST_F(GcFence, PostQueueTypesGoToThePostQueue)
{
    take_down();
    gc_ops_t ops = default_ops();
    ops.gc_handle_post_queue_pfn = handle_post_queue;
    bring_up(default_params(), ops);
    // Types listed in post_queue_types are routed by the fake's type check.
    thread_joined = false;
    sdk.post_queue_types = {0};
    add_type(0, attrs(GC_FENCE_TYPE_NONE_E));
    push(0, 7, 3, 2);
    // A routed object is moved to the post queue instead of being completed. The entry it leaves
    // keeps the object's data, size and both callbacks.
    ASSERT_EQ(kb_status(gc_object_process_queue(0)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(sdk.completions.empty()) << "no callback runs here";
    gc_post_queue_entry_t e{};
    ASSERT_EQ(kb_status(gc_post_queue_top(&e, 1, 2)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(e.object_data, 7u);
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(e.completion_cb, completion_cb);
    EXPECT_EQ(e.post_completion_cb, post_completion_cb);
}

// Default ops have no post-queue handler, so pushing to the post queue is refused as not
// initialized and the object remains in its type queue.
TEST_F(GcFence, RefusedPostQueuePushLeavesTheObjectQueued)
{
    sdk.post_queue_types = {0};
    add_type(0, attrs(GC_FENCE_TYPE_NONE_E));
    push(0, 7);
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_process_queue(0)), UTILS_STATUS_NOT_INITIALIZED) << "no post queue without a handler";
    EXPECT_TRUE(cap.logged("Failed to push the element #[0] with type [KVD LINEAR] to post processing queue, "
                           "err[Vantrel Utils wasn't Initialized]\n"));
    EXPECT_EQ(queued(0), 1u);
    // Cleared so the fake stops routing type 0 to the post queue.
    sdk.post_queue_types.clear();
}

// Pushes, synchronous fences and synchronous processing while allocations
// fail (the pool grows by one element per push of these types). Every object
// that was queued is completed once or still queued; a run that succeeded
// leaves nothing behind and no fence outstanding.
TEST_F(GcFence, SynchronousProcessingWithFailingAllocations)
{
    // The sweep's setup lambda runs gc_init itself, so the fixture's module is taken down first.
    take_down();
    const gc_ops_t ops = default_ops();
    const gc_init_params_t p = default_params();
    constexpr uint32_t kSlow = GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, kFast = GC_OBJECT_TYPE_COUNTERS_E;
    uint32_t pushed = 0;
    oom_sweep(
        ops,
        [&] {
            ASSERT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS);
            const gc_object_attributes_t slow = attrs(GC_FENCE_TYPE_SLOW_E, 1), fast = attrs(GC_FENCE_TYPE_FAST_E, 1);
            ASSERT_EQ(kb_status(gc_object_init(kSlow, &slow, completion_cb, post_completion_cb)), UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_object_init(kFast, &fast, completion_cb, post_completion_cb)), UTILS_STATUS_SUCCESS);
            pushed = 0;
        },
        [&](OomCalls &calls) {
            // Holds the last failing push status, while pushed counts successful pushes for
            // comparison with the completions.
            utils_status_t push = 0;
            auto push_some = [&](uint64_t from) {
                for (uint64_t i = from; i < from + 3; i++) {
                    for (uint32_t type : {kSlow, kFast}) {
                        const utils_status_t rc = gc_object_push(type, i, GC_STATE_PENDING_FENCE_E, 2, 0, 0, nullptr);
                        if (rc == UTILS_STATUS_SUCCESS)
                            pushed++;
                        else
                            push = rc;
                    }
                }
            };
            push_some(0);
            calls.add("fast fence", gc_object_fence(GC_FENCE_TYPE_FAST_E));
            calls.add("amount", gc_object_process_queue_amount(kSlow, 3));
            push_some(10);
            calls.add("queue", gc_object_process_queue(kFast));
            calls.add("clean", gc_clean());
            // Only the last push failure is recorded; the check accepts success or a memory-type
            // failure for it.
            calls.add("push", push);
        },
        [&](const OomCalls &calls) {
            const utils_status_t push = calls.rc_of("push");
            // Allocation failures may make pushes fail, but the fence and all processing steps
            // must still succeed, drain the queues, complete each pushed object and leave no fence
            // outstanding.
            EXPECT_TRUE(push == UTILS_STATUS_SUCCESS || push == UTILS_STATUS_ERROR || push == UTILS_STATUS_NO_MEMORY)
                << kb_status(push);
            for (const char *what : {"fast fence", "amount", "queue", "clean"}) {
                EXPECT_EQ(kb_status(calls.rc_of(what)), UTILS_STATUS_SUCCESS) << what;
            }
            EXPECT_EQ(queued(), 0u);
            EXPECT_EQ(completed().size(), pushed);
            EXPECT_EQ(fence_state(), "NONE");
        });
}

// The callbacks of the process, each of which a sweep makes throw.
enum Slot { kCompletion, kFenceStart, kFenceState, kTypeCheck, kSllTime, kHandler, kCleanup, kSlots };
// One entry per slot; a null entry means that callback never throws.
testsupport::ThrowAt *g_throw[kSlots] = {};

void hit(Slot s)
{
    if (g_throw[s])
        g_throw[s]->call();
}

// Each wrapper first lets its slot's thrower fire and then delegates to the fake's normal
// callback. The completion wrapper is installed per type through gc_object_init, not through the
// ops.
utils_status_t throwing_completion(uint64_t data)
{
    hit(kCompletion);
    return completion_cb(data);
}
utils_status_t throwing_fence_start(gc_fence_type_t kind)
{
    hit(kFenceStart);
    return fence_start(kind);
}
utils_status_t throwing_fence_state(gc_fence_state_t *state)
{
    hit(kFenceState);
    return fence_state_get(state);
}
int32_t throwing_type_check(gc_object_type_t type)
{
    hit(kTypeCheck);
    return post_queue_type_check(type);
}
utils_status_t throwing_sll_time(uint64_t *t)
{
    hit(kSllTime);
    return sll_time_get(t);
}
utils_status_t throwing_handler(uint32_t limit)
{
    hit(kHandler);
    return handle_post_queue(limit);
}
utils_status_t throwing_cleanup(uint32_t by_subtype, uint32_t subtype, uint32_t amount)
{
    hit(kCleanup);
    return post_queue_cleanup(by_subtype, subtype, amount);
}

// No setup of its own: the test brings the module up inside each sweep run.
class GcThrowingCallbacks : public GcTest {};

// A callback of the process that throws counts as one that failed. A life
// of pushes (with sync-on-delete), fences, timer jobs, synchronous
// processing and post-queue work runs with each call of one callback
// throwing in turn: every call answers as on the healthy run or fails with
// UTILS_STATUS_ERROR, the queues stay consistent (the global queue holds
// what the type queues hold), no object is completed twice, and once the
// callbacks behave every object is completed exactly once.
TEST_F(GcThrowingCallbacks, EveryCallbackThatThrowsIsAFailure)
{
    // Positional initialization, so the order must match the fields of gc_ops_t.
    gc_ops_t ops = {throwing_fence_start, throwing_fence_state, throwing_type_check, nullptr,
                    throwing_handler,     throwing_cleanup,     throwing_sll_time};
    gc_init_params_t p = default_params();
    p.sync_on_delete_utilization = 50;
    constexpr uint32_t kRif = GC_OBJECT_TYPE_RIF_E, kKvd = GC_OBJECT_TYPE_KVD_LINEAR_E;
    const char *const kNames[kSlots] = {"completion", "fence start", "fence state", "type check",
                                        "SLL time",   "handler",     "cleanup"};
    // A fixed sequence of steps that each run replays in order; the statuses are compared step by
    // step with the first run's.
    const std::vector<std::pair<const char *, std::function<utils_status_t()>>> life = {
        {"push 1", [] { return gc_object_push(kRif, 1, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr); }},
        {"push 2", [] { return gc_object_push(kRif, 2, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr); }},
        {"push 10", [] { return gc_object_push(kKvd, 10, GC_STATE_PENDING_FENCE_E, 1, 1, 0, nullptr); }},
        {"push 3", [] { return gc_object_push(kRif, 3, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr); }},
        {"push 4", [] { return gc_object_push(kRif, 4, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr); }},
        {"fence", [] { return gc_object_fence(GC_FENCE_TYPE_SLOW_E); }},
        {"push 11", [] { return gc_object_push(kKvd, 11, GC_STATE_PENDING_FENCE_E, 1, 2, 0, nullptr); }},
        {"push 5", [] { return gc_object_push(kRif, 5, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr); }},
        {"global job", [] { return gc_activate(); }},
        {"type job", [] { return gc_object_activate(kRif); }},
        {"completion job", [] { return gc_completion_activate(); }},
        {"global job again", [] { return gc_activate(); }},
        {"process kvd", [] { return gc_object_process_queue(kKvd); }},
        {"push 6", [] { return gc_object_push(kRif, 6, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr); }},
        {"handler", [] { return gc_handle_post_queue(); }},
        {"push 12", [] { return gc_object_push(kKvd, 12, GC_STATE_PENDING_FENCE_E, 1, 3, 0, nullptr); }},
        {"process rif", [] { return gc_object_process_queue(kRif); }},
        {"clean", [] { return gc_clean(); }},
        {"cleanup", [] { return gc_post_queue_cleanup(0, 0); }},
    };
    // The data of every object pushed in the sequence; all of them must be completed on the run
    // without a throw.
    const std::vector<uint64_t> all = {1, 2, 3, 4, 5, 6, 10, 11, 12};
    // Filled by the first run and used as the reference answers for every later run of every slot.
    std::vector<kb_status> healthy;
    LogCapture quiet; // failed steps are logged

    for (int slot = 0; slot < kSlots; slot++) {
        SCOPED_TRACE(kNames[slot]);
        testsupport::ThrowAt thrower;
        // k is zero on the run the checks treat as healthy; other runs make a different call of
        // the slot's callback throw.
        testsupport::throw_at_every_call(thrower, [&](unsigned long k) {
            bring_up(p, ops);
            sdk.post_queue_types = {kKvd};
            const gc_object_attributes_t rif = attrs(GC_FENCE_TYPE_SLOW_E, 1000, 1, 0, 4);
            const gc_object_attributes_t kvd = attrs(GC_FENCE_TYPE_NONE_E);
            ASSERT_EQ(kb_status(gc_object_init(kRif, &rif, throwing_completion, post_completion_cb)),
                      UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_object_init(kKvd, &kvd, completion_cb, post_completion_cb)), UTILS_STATUS_SUCCESS);
            std::vector<kb_status> rcs;
            // Armed only after bring-up and type init, so only the sequence steps meet the throw.
            g_throw[slot] = &thrower;
            for (const auto &[what, call] : life) {
                rcs.push_back(call());
                uint32_t sum = 0;
                for (uint32_t t : {kRif, kKvd})
                    sum += queued(t);
                // The global queue must hold exactly the sum of the type queues after every step,
                // whether it failed or not.
                EXPECT_EQ(queued(), sum) << what << ": the global queue holds what the type queues hold";
            }
            // Disarmed before the drain below so the final cleanup runs with callbacks that
            // behave.
            g_throw[slot] = nullptr;
            if (healthy.empty())
                healthy = rcs;
            for (size_t i = 0; i < life.size(); i++) {
                // A step must answer as on the healthy run, or, on a run with a throw, fail with
                // ERROR.
                EXPECT_TRUE(rcs[i] == healthy[i] || (k != 0 && rcs[i] == UTILS_STATUS_ERROR))
                    << life[i].first << " answered " << rcs[i];
            }
            std::map<uint64_t, int> times;
            for (uint64_t data : completed())
                times[data]++;
            for (const auto &[data, n] : times)
                EXPECT_EQ(n, 1) << "object " << data << " completed twice";

            // Pushes that failed queued nothing; the rest completes once.
            EXPECT_EQ(kb_status(gc_clean()), UTILS_STATUS_SUCCESS);
            // Drains the KVD objects that processing moved to the post queue.
            EXPECT_EQ(kb_status(gc_post_queue_cleanup(0, 0)), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(queued(), 0u);
            uint32_t empty = 0;
            EXPECT_EQ(kb_status(gc_post_queue_is_empty(&empty)), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(empty, 1u);
            times.clear();
            for (uint64_t data : completed())
                times[data]++;
            for (size_t i = 0; i < life.size(); i++) {
                const std::string what = life[i].first;
                // Only push steps queue objects. Their data is parsed from the name after the
                // five-character prefix, so "push 10" gives 10.
                if (what.rfind("push ", 0) != 0)
                    continue;
                const uint64_t data = std::stoull(what.substr(5));
                // A successful push must end up completed exactly once, and a failed push never.
                EXPECT_EQ(times[data], rcs[i] == UTILS_STATUS_SUCCESS ? 1 : 0) << "object " << data;
            }
            if (k == 0) {
                for (uint64_t data : all)
                    EXPECT_EQ(times[data], 1) << "object " << data;
            }
            // Cleared so the next run sets up routing afresh.
            sdk.post_queue_types.clear();
            settle();
        });
    }
}

} // namespace
