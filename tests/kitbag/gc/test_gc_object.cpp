// Object types, pushes with their stamps, sync-on-delete and thresholds,
// removal, as an owner of hardware objects uses them.
#include <gtest/gtest.h>

#include "gc_sdk_fake.h"
#include "log_capture.h"
#include "status_print.h"

namespace {

using namespace gcfake;
using testsupport::kb_status;
using testsupport::LogCapture;

// Fixture on a collector that GcUpTest has already brought up. The three static helpers each read
// one per-type value from the DB through got, so a test can assert on a plain number instead of a
// status plus an out-parameter.
class GcObject : public GcUpTest {
protected:
    // Runs one allocation-failure sweep with the given parameters. Only capacity 0 lets the check
    // compare the queued count with the successful pushes, because a nonzero capacity with
    // SyncOnDelete lets pushes complete objects.
    void push_sweep(const gc_init_params_t &params, uint32_t capacity);

    static uint32_t timer_started_flag(uint32_t type) { return got(gc_db_object_timer_started_get, type); }
    static uint32_t total_size(uint32_t type) { return got(gc_object_type_total_size_get, type); }
    // A nonzero DB flag means the type is registered. Tests use it to see whether a failed init or
    // deinit left the registration behind.
    static bool registered(uint32_t type) { return got(gc_db_object_type_is_initialized, type) != 0; }
};

TEST_F(GcObject, InitRefusals)
{
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_SLOW_E);
    gc_object_attributes_t bad = attrs(3);
    // Each refusal is checked with its status and its single log line. The first case passes the
    // invalid type 200 with null attributes and still gets PARAM_NULL, so the attribute pointer is
    // checked before the type.
    expect_refusals({
        {"attributes before type",
         [] { return gc_object_init(200, nullptr, nullptr, nullptr); },
         UTILS_STATUS_PARAM_NULL,
         {"object_attr is NULL\n"}},
        {"type",
         [&] { return gc_object_init(148, &a, nullptr, nullptr); },
         UTILS_STATUS_PARAM_ERROR,
         {"Invalid object type 148 given\n"}},
        {"fence type",
         [&] { return gc_object_init(3, &bad, nullptr, nullptr); },
         UTILS_STATUS_PARAM_ERROR,
         {"Invalid fence type 3 given\n"}},
    });
    // Bring-up itself took two timers. A count still at 2 proves that none of the refused inits
    // reached the timer request.
    EXPECT_EQ(sdk.timers.gets.size(), 2u) << "no type timer was taken";
}

TEST_F(GcObject, InitTakesAStoppedTimerForTheType)
{
    add_type(3, attrs(GC_FENCE_TYPE_SLOW_E));
    // The third timer request, index 2, belongs to type 3; the first two come from bring-up.
    ASSERT_EQ(sdk.timers.gets.size(), 3u);
    const auto &t = sdk.timers.gets[2];
    EXPECT_EQ(t.cmd, 0u);
    EXPECT_EQ(t.type, SDK_TIMER_TYPE_ONE_SHOT_E);
    ASSERT_NE(t.data, nullptr);
    // The timer's payload is the 4-byte type number, so its expiry can name the type whose queue
    // is due.
    EXPECT_EQ(*static_cast<uint32_t *>(t.data), 3u) << "the data are the type number";
    EXPECT_EQ(t.data_len, 4u);
    EXPECT_EQ(t.priority, 0u);
    // Registration only takes the timer; it is started later, when a threshold passes.
    EXPECT_TRUE(sdk.timers.starts_of(t.handle).empty());
    uint32_t handle = 0;
    ASSERT_EQ(kb_status(gc_db_object_timer_handle_get(3, &handle)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(handle, t.handle);

    // A second registration is refused and keeps the first.
    LogCapture cap;
    gc_object_attributes_t other = attrs(GC_FENCE_TYPE_NONE_E);
    // The DB refuses the duplicate, so init logs it and asks for no new timer, and the count stays
    // 3. The first registration's SLOW fence type survives instead of NONE.
    EXPECT_EQ(kb_status(gc_object_init(3, &other, nullptr, nullptr)), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Failed to initialize object type RIF in DB, err = [Vantrel Utils "
                                                   "Library already Initialized]\n"});
    EXPECT_EQ(sdk.timers.gets.size(), 3u);
    gc_object_attributes_t got;
    ASSERT_EQ(kb_status(gc_db_object_type_attributes_get(3, &got)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(got.fence_type, GC_FENCE_TYPE_SLOW_E);
}

TEST_F(GcObject, InitWithoutATimerLeavesTheTypeFree)
{
    // The type's own timer request, which comes after bring-up's two, is made to fail.
    sdk.timers.fail_get_at = 2;
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_SLOW_E);
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_init(17, &a, completion_cb, nullptr)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{
                              "Failed to get timer handle for object type TRUNCATION PROFILE, err = [No resource]\n"});
    // Without a timer the registration is undone, so type 17 can be initialized again later.
    EXPECT_FALSE(registered(17));
}

TEST_F(GcObject, DeinitCompletesTheQueueAndReleasesTheTimer)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(18, attrs(GC_FENCE_TYPE_NONE_E));
    push(17, 1);
    push(18, 2);
    push(17, 3);
    const sdk_timer_handle_t timer = type_timer(17);
    // Deinit processes the type's queue synchronously. Objects 1 and 3 complete in push order
    // behind a single SLOW fence, the type's timer is put back, and type 18's object stays queued.
    ASSERT_EQ(kb_status(gc_object_deinit(17)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 3}));
    EXPECT_EQ(sdk.fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_SLOW_E});
    EXPECT_EQ(sdk.timers.puts, std::vector<sdk_timer_handle_t>{timer});
    EXPECT_FALSE(registered(17));
    EXPECT_EQ(queued(), 1u);
    // The fixture's list of types is narrowed to 18, the only type still registered.
    types = {18};

    LogCapture cap;
    // A second deinit fails in its queue-processing step because type 17 is no longer registered,
    // and that step's failure is what gets logged.
    EXPECT_EQ(kb_status(gc_object_deinit(17)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(cap.logged("Failed to synchronously process queue for object type TRUNCATION PROFILE, err = "
                           "[Vantrel Utils wasn't Initialized]\n"));
}

TEST_F(GcObject, DeinitThatCannotCompleteKeepsTheType)
{
    add_type(17, attrs(GC_FENCE_TYPE_SLOW_E));
    push(17, 1);
    // A fence that fails to start stops the deinit before anything is released. The type stays
    // registered, its object stays queued and no timer is put back.
    sdk.fence.start_rc = 1;
    EXPECT_EQ(kb_status(gc_object_deinit(17)), UTILS_STATUS_ERROR);
    EXPECT_TRUE(registered(17));
    EXPECT_EQ(queued(17), 1u);
    EXPECT_TRUE(sdk.timers.puts.empty());
}

TEST_F(GcObject, PushRefusals)
{
    add_type(12, attrs(GC_FENCE_TYPE_NONE_E));
    struct Case {
        const char *what;
        uint32_t type, state, subtype;
        kb_status rc;
        const char *log;
    };
    // The cases show the order of checks: type range first, then state range. Type 13 is not
    // registered yet, but its state is still reported first. Next come subtype range, state
    // PENDING_FENCE (3), and whether the subtype belongs to the type; the registration lookup
    // comes last.
    const std::vector<Case> cases = {
        {"type", 148, 3, 0, UTILS_STATUS_PARAM_ERROR, "Invalid object type 148 given\n"},
        {"state out of range, before registration", 13, 5, 0, UTILS_STATUS_PARAM_ERROR, "Invalid GC state 5 given\n"},
        {"subtype out of range", 13, 3, 10, UTILS_STATUS_PARAM_ERROR, "Invalid object subtype 10 given\n"},
        {"state other than pending fence", 13, 2, 0, UTILS_STATUS_PARAM_ERROR,
         "Object GC state must be PENDING_FENCE when pushing to queue, given PENDING DELETE\n"},
        {"subtype of another type", 12, 3, 3, UTILS_STATUS_PARAM_ERROR,
         "Given subtype ACL ACTION SET is not a valid subtype of object type SPAN\n"},
        {"unregistered type", 13, 3, 0, UTILS_STATUS_NOT_INITIALIZED,
         "Failed to get object attributes for object type ERP, err = [Vantrel Utils wasn't Initialized]\n"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        // A nonzero sentinel shows that a refused push leaves the caller's handle unwritten.
        gc_handle_t h = reinterpret_cast<gc_handle_t>(0x1);
        EXPECT_EQ(kb_status(gc_object_push(c.type, 1, c.state, 1, c.subtype, 0, &h)), c.rc) << c.what;
        EXPECT_EQ(cap.logs().back(), c.log) << c.what;
        EXPECT_EQ(h, reinterpret_cast<gc_handle_t>(0x1)) << c.what;
    }
    // None of the refused pushes queued anything for any type.
    EXPECT_EQ(queued(), 0u);
    add_type(0, attrs(GC_FENCE_TYPE_NONE_E));
    // Subtype 9 is the last valid one, since 10 is refused above. It is accepted for type 0 and
    // stored as given.
    push(0, 1, 1, GC_OBJECT_SUBTYPE_TNUMT_E);
    EXPECT_EQ(head(0).subtype, 9u);
}

TEST_F(GcObject, PushStampsByFenceKind)
{
    add_type(1, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(2, attrs(GC_FENCE_TYPE_FAST_E));
    add_type(3, attrs(GC_FENCE_TYPE_NONE_E));
    // Five SLOW and three FAST fences set the counters to 5 and 3 before any push.
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_SUCCESS);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_FAST_E)), UTILS_STATUS_SUCCESS);
    push(1, 1, 4);
    push(2, 2, 5);
    push(3, 3, 6);
    const gc_object_data_t slow = head(1), fast = head(2), none = head(3);
    // A SLOW-type object stamps only the SLOW count. A FAST-type object stamps the FAST count 3,
    // with the SLOW count 5 as its alternate. A NONE-type object stamps nothing.
    EXPECT_EQ(std::make_pair(slow.seq_num, slow.alt_seq_num), std::make_pair(5u, 0u));
    EXPECT_EQ(std::make_pair(fast.seq_num, fast.alt_seq_num), std::make_pair(3u, 5u));
    EXPECT_EQ(std::make_pair(none.seq_num, none.alt_seq_num), std::make_pair(0u, 0u));
    EXPECT_EQ(slow.state, GC_STATE_PENDING_FENCE_E);
    EXPECT_EQ(fast.size, 5u);
    // The type total is the sum of its queued sizes, here the single object of size 6.
    EXPECT_EQ(total_size(3), 6u);
}

TEST_F(GcObject, PushDuringARunningFenceWaitsForTheNextOne)
{
    add_type(1, attrs(GC_FENCE_TYPE_SLOW_E));
    add_type(2, attrs(GC_FENCE_TYPE_FAST_E));
    // A SLOW fence is left running (its synchronous poll expired).
    sdk.fence.forced_state = GC_FENCE_STATE_ONGOING_E;
    {
        LogCapture quiet;
        // The fence poll expires with the fence still running, so the call answers ERROR; its log
        // is swallowed.
        ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_ERROR);
    }
    sdk.fence.forced_state.reset();
    push(1, 1);
    push(2, 2);
    // The running fence already counts in the SLOW number, so the SLOW-type object is stamped 1
    // and waits for a later fence. The FAST-type object takes FAST 0, with SLOW 1 as its
    // alternate.
    EXPECT_EQ(head(1).seq_num, 1u) << "the running fence may have started before the deletion";
    EXPECT_EQ(head(2).seq_num, 0u);
    EXPECT_EQ(head(2).alt_seq_num, 1u);
}

class SyncOnDelete : public GcObject {
protected:
    // With 80 set, a push processes part of the queue synchronously once the queued size, as a
    // percentage of the type's capacity, is above 80.
    SyncOnDelete() { up_params.sync_on_delete_utilization = 80; }
};

TEST_F(SyncOnDelete, ProcessesATenthOfTheCapacityAboveTheLimit)
{
    // The last value, 1000, is the capacity used for the utilisation.
    add_type(5, attrs(GC_FENCE_TYPE_SLOW_E, 100000, 1, 0, 1000));
    for (uint64_t i = 0; i < 8; i++)
        push(5, i, 100);
    push(5, 8, 10); // queued size before this push: 800, utilisation 80
    // 800 of 1000 is exactly 80, not above the limit, so nothing completes.
    EXPECT_TRUE(completed().empty());
    EXPECT_EQ(total_size(5), 810u);
    gc_log_verbosity_level_set(5);
    LogCapture cap;
    push(5, 9, 1); // 810: utilisation 81
    EXPECT_TRUE(cap.logged_containing(
        "Triggering Sync fence on Delete: Utilization [81] for Object [GLOBAL POLICER] process amount [100]\n"));
    EXPECT_EQ(completed(), std::vector<uint64_t>{0}) << "one object of size 100 makes the amount";
    // 810 were queued before; the completed 100 is taken out and the new 1 added, giving 711.
    EXPECT_EQ(total_size(5), 711u);
    EXPECT_EQ(head(5).seq_num, 0u) << "stamps are read before the fence";
}

TEST_F(SyncOnDelete, SmallCapacityProcessesOneUnitAndCleansThePostQueue)
{
    take_down();
    // Brought up again with the post-queue operations, so completed type-0 objects go through the
    // post queue.
    bring_up(up_params, post_queue_ops());
    thread_joined = false;
    sdk.post_queue_types = {0};
    // Capacity 5 with objects of size 3 gives utilisations of 0, 60 and then 120 before the third
    // push.
    add_type(0, attrs(GC_FENCE_TYPE_NONE_E, 100000, 1, 0, 5));
    push(0, 1, 3, 1);
    push(0, 2, 3, 1); // 3 of 5: 60
    EXPECT_TRUE(sdk.cleanups.empty());
    push(0, 3, 3, 1); // 6 of 5: 120
    // A tenth of 5 is 0 in integer terms, yet processing still runs. The cleanup receives flag 0,
    // subtype 0 and an amount of one unit.
    ASSERT_EQ(sdk.cleanups.size(), 1u);
    EXPECT_EQ(sdk.cleanups[0], (std::array<uint32_t, 3>{0, 0, 1}));
    EXPECT_EQ(completed('p'), std::vector<uint64_t>{1}) << "through the post queue and its cleanup";
    // Objects 2 and 3 stay queued, because the third push is queued after the processing.
    EXPECT_EQ(queued(0), 2u);
}

TEST_F(SyncOnDelete, UtilisationFarAboveTheCapacityStillCounts)
{
    add_type(6, attrs(GC_FENCE_TYPE_NONE_E, 1000, 1, 0, 1));
    // 42949673 × 100 = 4294967300, above the 32-bit maximum of 4294967295. The next push must
    // still see the type as far above its capacity of 1.
    push(6, 1, 42949673); // x 100 does not fit 32 bits
    push(6, 2, 1);
    EXPECT_EQ(completed(), std::vector<uint64_t>{1});
}

TEST_F(SyncOnDelete, FailedProcessingQueuesNothing)
{
    add_type(7, attrs(GC_FENCE_TYPE_SLOW_E, 100000, 1, 0, 1));
    push(7, 1, 1);
    // One object of size 1 against capacity 1 puts the next push at 100, so it processes
    // synchronously, and the fence start fails there.
    sdk.fence.start_rc = 2;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_push(7, 2, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr)), UTILS_STATUS_SDK_ERROR);
    EXPECT_TRUE(cap.logged("Failed in synchronous global queue processing, err = [SDK Error]\n"));
    // The failed push added nothing; only the first object stays queued.
    EXPECT_EQ(queued(7), 1u);
}

TEST_F(GcObject, ThresholdStartsTheTypeTimerOnce)
{
    add_type(8, attrs(GC_FENCE_TYPE_SLOW_E, 10));
    const sdk_timer_handle_t timer = type_timer(8);
    // Ten pushes with the 10 given to attrs do not start the timer.
    for (uint64_t i = 0; i < 10; i++)
        push(8, i);
    EXPECT_TRUE(sdk.timers.starts_of(timer).empty());
    EXPECT_EQ(timer_started_flag(8), 0u);
    push(8, 10);
    // The eleventh push starts the timer once and sets the DB's started flag to 1.
    EXPECT_EQ(sdk.timers.starts_of(timer), std::vector<uint32_t>{0});
    EXPECT_EQ(timer_started_flag(8), 1u);
    push(8, 11);
    // While the flag is set, further pushes do not start the timer again.
    EXPECT_EQ(sdk.timers.starts_of(timer).size(), 1u);
    // The timer really expires at once: its job carries the type number.
    EXPECT_TRUE(wait_job([](const Job &j) {
        return j.data && j.data != &g_completion_object_context && *static_cast<uint32_t *>(j.data) == 8 &&
               j.priority == 0;
    }));
    // Starts caused by pushes are not counted as threshold passes; only gc_object_check_thresholds
    // counts them, as CheckThresholds shows.
    EXPECT_EQ(threshold_passes("RMPE"), "0") << "a push does not count as a threshold pass";
}

TEST_F(GcObject, FailedThresholdStartIsReportedWithTheObjectQueued)
{
    // With 0 given, the first push already starts the timer.
    add_type(8, attrs(GC_FENCE_TYPE_SLOW_E, 0));
    sdk.timers.fail_start_of = type_timer(8);
    gc_handle_t h = nullptr;
    LogCapture cap;
    // The start failure is what the push returns, even though the object was queued and the handle
    // written. The started flag stays 0, so a later pass can try again.
    EXPECT_EQ(kb_status(gc_object_push(8, 5, GC_STATE_PENDING_FENCE_E, 1, 0, 0, &h)), UTILS_STATUS_ERROR);
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(queued(8), 1u);
    EXPECT_EQ(timer_started_flag(8), 0u);
}

TEST_F(GcObject, SkipThresholdTimerProcessesEveryPushAtOnce)
{
    // With the fourth value 1, each push processes the queue at once instead of starting the
    // type's timer.
    add_type(9, attrs(GC_FENCE_TYPE_FAST_E, 0, 1, 1));
    for (uint64_t i = 0; i < 3; i++) {
        push(9, i);
        // Each push empties the queue again, with one FAST fence and one completion per push.
        EXPECT_EQ(queued(9), 0u);
    }
    EXPECT_EQ(completed(), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(sdk.fence.starts.size(), 3u);
    EXPECT_TRUE(sdk.timers.starts_of(type_timer(9)).empty());

    // A failure there is not the push's: the object stays queued.
    sdk.fence.start_rc = 1;
    LogCapture quiet;
    // The fence failure stays inside the push: the push still answers SUCCESS.
    EXPECT_EQ(kb_status(gc_object_push(9, 3, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(queued(9), 1u);
}

TEST_F(GcObject, CheckThresholds)
{
    // 5 bounds the queued size and 4 the free count given to the check.
    add_type(10, attrs(GC_FENCE_TYPE_SLOW_E, 5, 1, 0, 0, 4));
    const sdk_timer_handle_t timer = type_timer(10);
    ASSERT_EQ(kb_status(gc_object_check_thresholds(10, 1)), UTILS_STATUS_SUCCESS);
    // With nothing queued, the check does not start the timer, whatever the free count.
    EXPECT_TRUE(sdk.timers.starts_of(timer).empty()) << "nothing queued";

    push(10, 1);
    ASSERT_EQ(kb_status(gc_object_check_thresholds(10, 4)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(sdk.timers.starts_of(timer).empty()) << "free count not below the threshold";
    // A free count of 3 is below 4 and one object is queued, so the timer starts and FID's pass
    // counter becomes 1.
    ASSERT_EQ(kb_status(gc_object_check_thresholds(10, 3)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.timers.starts_of(timer), std::vector<uint32_t>{0});
    EXPECT_EQ(timer_started_flag(10), 1u);
    EXPECT_EQ(threshold_passes("FID"), "1");

    gc_log_verbosity_level_set(5);
    LogCapture cap;
    ASSERT_EQ(kb_status(gc_object_check_thresholds(10, 0)), UTILS_STATUS_SUCCESS);
    // Once the timer is started, the check stops early and logs at verbosity 5, leaving the
    // counter at 1.
    EXPECT_TRUE(cap.logged_containing("Timer for object type FID already started, aborting threshold check\n"));
    EXPECT_EQ(sdk.timers.starts_of(timer).size(), 1u);
    EXPECT_EQ(threshold_passes("FID"), "1");

    // The queued size above the per-object threshold passes too.
    ASSERT_EQ(kb_status(gc_db_object_timer_started_set(10, 0)), UTILS_STATUS_SUCCESS);
    // With the flag cleared, queued size alone restarts the timer: 1 + 5 = 6 objects pass 5 on the
    // last push.
    for (uint64_t i = 0; i < 5; i++)
        push(10, i);
    EXPECT_EQ(sdk.timers.starts_of(timer).size(), 2u) << "the sixth push started it";
    ASSERT_EQ(kb_status(gc_db_object_timer_started_set(10, 0)), UTILS_STATUS_SUCCESS);
    // A free count of 100 is not below 4, but the 6 queued objects pass, so the check starts the
    // timer and counts a second pass.
    ASSERT_EQ(kb_status(gc_object_check_thresholds(10, 100)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.timers.starts_of(timer).size(), 3u);
    EXPECT_EQ(threshold_passes("FID"), "2");
}

TEST_F(GcObject, CallsOnOneTypeRefuseBadTypesAndADownCollector)
{
    LogCapture cap;
    uint32_t v;
    // Type 148 is refused by range before any lookup; type 18 is in range but not registered.
    EXPECT_EQ(kb_status(gc_object_check_thresholds(148, 0)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_object_type_total_size_get(148, &v)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_object_deinit(148)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_object_type_total_size_get(18, &v)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(
        cap.logged("Failed to get object type TRAP GROUP total size, err = [Vantrel Utils wasn't Initialized]\n"));
    // With the collector down, every call answers NOT_INITIALIZED with the same log, before its
    // arguments are examined. Remove gets a null handle and still reports the collector.
    take_down();
    cap.clear();
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E);
    EXPECT_EQ(kb_status(gc_object_init(1, &a, nullptr, nullptr)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(gc_object_push(1, 1, 3, 1, 0, 0, nullptr)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(gc_object_check_thresholds(1, 0)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(gc_object_remove(nullptr)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(gc_object_deinit(1)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(gc_object_type_total_size_get(1, &v)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>(6, "GC module is not initialized\n"));
}

TEST_F(GcObject, RemoveTakesTheObjectOutWithoutCompletingIt)
{
    add_type(11, attrs(GC_FENCE_TYPE_SLOW_E));
    // Sizes 2, 3 and 4 make a total of 9; removing the middle object leaves 6.
    push(11, 1, 2);
    gc_handle_t h = push(11, 2, 3);
    push(11, 3, 4);
    ASSERT_EQ(kb_status(gc_object_remove(h)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(total_size(11), 6u);
    EXPECT_EQ(queued(), 2u);
    // Removal neither calls the completion callback nor starts a fence.
    EXPECT_TRUE(sdk.completions.empty());
    EXPECT_TRUE(sdk.fence.starts.empty());
    ASSERT_EQ(kb_status(gc_object_process_queue(11)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), (std::vector<uint64_t>{1, 3}));

    LogCapture cap;
    EXPECT_EQ(kb_status(gc_object_remove(nullptr)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Failed to remove GC handle, err = [Parameter Error]\n"));
}

TEST_F(GcObject, ContextGetYieldsTheDataOnce)
{
    add_type(11, attrs(GC_FENCE_TYPE_SLOW_E));
    gc_handle_t h = push(11, 0x77);
    uint64_t v = 0;
    ASSERT_EQ(kb_status(gc_context_get(h, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0x77u);
    // The first read hands out the context value and clears it. The second read gets 0, and so
    // does the completion callback.
    ASSERT_EQ(kb_status(gc_context_get(h, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(kb_status(gc_object_process_queue(11)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(completed(), std::vector<uint64_t>{0}) << "the callback gets what was left";
}

// Registration and pushes of three kinds of type while allocations fail: the
// element pool grows by each type's step (64 when it is 0) on the pushes that
// find it empty. A push that fails queues nothing and writes no handle.
void GcObject::push_sweep(const gc_init_params_t &params, uint32_t capacity)
{
    struct Kind {
        uint32_t type;
        uint32_t fence;
        uint32_t step;
    };
    // One type per fence kind; the third has step 0, the case where the pool grows by 64.
    static constexpr Kind kinds[] = {{GC_OBJECT_TYPE_KVD_LINEAR_E, GC_FENCE_TYPE_FAST_E, 1},
                                     {GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, GC_FENCE_TYPE_SLOW_E, 1},
                                     {GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_END_E, GC_FENCE_TYPE_NONE_E, 0}};
    constexpr int kPushes = 3;
    const gc_ops_t ops = default_ops();
    std::array<int, 3> pushed{};
    std::array<std::array<gc_handle_t, kPushes>, 3> handles{};
    std::array<std::array<utils_status_t, kPushes>, 3> push_rc{};
    // For each run, the first lambda brings the collector up fresh and the second makes the calls
    // whose statuses are recorded. The third checks what those calls left behind.
    oom_sweep(
        ops,
        [&] {
            ASSERT_EQ(kb_status(gc_init(&params, &ops)), UTILS_STATUS_SUCCESS);
            // Stamps that differ from the zeros of a fresh collector.
            ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_SUCCESS);
            // Two SLOW fences and one FAST give the stamps (1, 2) to FAST-type objects, (2, 0) to
            // SLOW-type objects and (0, 0) to NONE-type objects, as checked at the end.
            ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_SLOW_E)), UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_object_fence(GC_FENCE_TYPE_FAST_E)), UTILS_STATUS_SUCCESS);
            // Per-run records are cleared, so a failed push's handle must still be null to pass
            // the check below.
            pushed = {};
            handles = {};
            push_rc = {};
        },
        [&](OomCalls &calls) {
            for (const Kind &k : kinds) {
                const gc_object_attributes_t a = attrs(k.fence, k.step, 1, 0, capacity);
                calls.add("object init", gc_object_init(k.type, &a, completion_cb, post_completion_cb));
            }
            for (int i = 0; i < kPushes; i++) {
                for (size_t k = 0; k < 3; k++) {
                    // The data 100 * k + i differs for every type and push.
                    const utils_status_t rc = push_rc[k][i] =
                        calls.add("push", gc_object_push(kinds[k].type, 100 * k + i, GC_STATE_PENDING_FENCE_E, 1, 0, 0,
                                                         &handles[k][i]));
                    if (rc == UTILS_STATUS_SUCCESS)
                        pushed[k]++;
                }
            }
        },
        [&](const OomCalls &calls) {
            for (size_t i = 0; i < calls.n; i++) {
                const utils_status_t rc = calls.calls[i].rc;
                // A pool that cannot grow: ERROR; grown but still empty: NO_MEMORY.
                EXPECT_TRUE(rc == UTILS_STATUS_SUCCESS || rc == UTILS_STATUS_ERROR || rc == UTILS_STATUS_NO_MEMORY ||
                            (rc == UTILS_STATUS_NOT_INITIALIZED && std::strcmp(calls.calls[i].what, "push") == 0))
                    << calls.calls[i].what << " " << kb_status(rc);
            }
            for (size_t k = 0; k < 3; k++) {
                uint32_t reg = 0, count = 0;
                ASSERT_EQ(kb_status(gc_db_object_type_is_initialized(kinds[k].type, &reg)), UTILS_STATUS_SUCCESS);
                // An unregistered type must have taken no pushes.
                if (reg == 0) {
                    EXPECT_EQ(pushed[k], 0);
                    continue;
                }
                ASSERT_EQ(kb_status(gc_db_object_type_count_get(kinds[k].type, &count)), UTILS_STATUS_SUCCESS);
                // Only without a capacity is every successful push still queued; the SyncOnDelete
                // run completes objects during pushes.
                if (capacity == 0) {
                    EXPECT_EQ(count, static_cast<uint32_t>(pushed[k])) << kinds[k].type;
                }
                for (int i = 0; i < kPushes; i++) {
                    if (push_rc[k][i] != UTILS_STATUS_SUCCESS) {
                        EXPECT_EQ(handles[k][i], nullptr) << "a failed push queues nothing";
                    }
                }
                gc_object_data_t d{};
                if (count > 0) {
                    // Whatever allocation failed, the head carries the stamps produced by the
                    // set-up's fences.
                    ASSERT_EQ(kb_status(gc_db_object_type_queue_top(kinds[k].type, &d)), UTILS_STATUS_SUCCESS);
                    const std::pair<uint32_t, uint32_t> stamps =
                        kinds[k].fence == GC_FENCE_TYPE_FAST_E   ? std::make_pair(1u, 2u)
                        : kinds[k].fence == GC_FENCE_TYPE_SLOW_E ? std::make_pair(2u, 0u)
                                                                 : std::make_pair(0u, 0u);
                    EXPECT_EQ(std::make_pair(d.seq_num, d.alt_seq_num), stamps) << kinds[k].type;
                }
            }
        });
}

TEST_F(GcObject, RegistrationAndPushesWithFailingAllocations)
{
    // The sweep brings the collector up itself in each run.
    take_down();
    push_sweep(default_params(), 0);
}

TEST_F(SyncOnDelete, PushesThatProcessTheQueueWithFailingAllocations)
{
    take_down();
    // A capacity of 2: from the second push on, every push first completes
    // one object, fenced synchronously.
    push_sweep(up_params, 2);
}

} // namespace
