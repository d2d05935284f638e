// The post queue: entries of completed KVD objects, their subtype counters,
// the pause, the cleanup operation and the thread that calls the SDK's
// handler.
#include <gtest/gtest.h>

#include <pthread.h>

#include "gc_sdk_fake.h"
#include "log_capture.h"
#include "status_print.h"

namespace {

using namespace gcfake;
using testsupport::kb_status;
using testsupport::LogCapture;

// Fixture brought up with the post-queue operations, so the post queue and its thread exist. Each
// test starts with the KVD type registered in the DB.
class PostQueue : public GcUpTest {
protected:
    PostQueue() { up_ops = post_queue_ops(); }

    void SetUp() override
    {
        GcUpTest::SetUp();
        // Post-queue pushes need the KVD type's DB record; PushRefusals shows them refused once it
        // is deinitialized.
        register_kvd();
    }

    static void register_kvd()
    {
        gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E);
        // Registered through the DB call directly, with the NONE fence and both callbacks.
        ASSERT_EQ(kb_status(
                      gc_db_object_init(GC_OBJECT_TYPE_KVD_LINEAR_E, &a, completion_cb, post_completion_cb, nullptr)),
                  UTILS_STATUS_SUCCESS);
    }

    static utils_status_t push_entry(uint32_t subtype, uint64_t data, uint32_t size = 1, uint32_t type = 0)
    {
        // The fields in order are type, two zero stamps, the object data, state 3 (PENDING_FENCE),
        // size and subtype. The last is an extra 0x5A that top hands back unchanged.
        gc_object_data_t d = {type, 0, 0, data, GC_STATE_PENDING_FENCE_E, size, subtype, 0x5A};
        return gc_post_queue_push(&d, completion_cb, post_completion_cb);
    }

    // by_subtype 1 restricts the size to one subtype; any other flag gives the whole queue's size,
    // as SizeQueries shows.
    static uint32_t size_of(uint32_t by_subtype, uint32_t subtype)
    {
        return got(gc_post_queue_size_get, by_subtype, subtype);
    }
    static uint32_t paused() { return got(gc_post_queue_is_on_pause); }

    // The post-queue thread may call the handler at any time, so its record is read under the
    // fake's mutex.
    size_t handler_calls()
    {
        std::lock_guard<std::mutex> g(sdk.mu);
        return sdk.handler_limits.size();
    }

    bool wait_handler_calls(size_t n)
    {
        // Polls until the handler has been called n times, and answers false if that never happens
        // within eventually's wait.
        return eventually([&] { return handler_calls() >= n; });
    }
};

TEST_F(PostQueue, PushRefusals)
{
    // Only argument checks run on this record, so its type 0 and subtype 0 are accepted values.
    gc_object_data_t d = {0, 0, 0, 1, 3, 1, 0, 0};
    // clang-format off
    expect_refusals({
        {"object", [] { return gc_post_queue_push(nullptr, completion_cb, post_completion_cb); },
         UTILS_STATUS_PARAM_ERROR, {"NULL Pointer (object_data_p)\n"}},
        {"completion", [&] { return gc_post_queue_push(&d, nullptr, post_completion_cb); }, UTILS_STATUS_PARAM_ERROR,
         {"NULL Pointer (completion_cb)\n"}},
        {"post-completion", [&] { return gc_post_queue_push(&d, completion_cb, nullptr); }, UTILS_STATUS_PARAM_ERROR,
         {"NULL Pointer (post_completion_cb)\n"}},
        {"type", [] { return push_entry(0, 1, 1, 5); }, UTILS_STATUS_PARAM_ERROR,
         {"Invalid object type 5 given. Post queue supports only KVD objects.\n"}},
        {"subtype that has no counter", [] { return push_entry(10, 1); }, UTILS_STATUS_PARAM_ERROR,
         {"Invalid object subtype 10 given\n"}},
    });
    // clang-format on
    ASSERT_EQ(kb_status(gc_db_object_deinit(GC_OBJECT_TYPE_KVD_LINEAR_E)), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    EXPECT_EQ(kb_status(push_entry(0, 1)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Object DB for object type KVD LINEAR is not initialized\n"});
    EXPECT_EQ(size_of(0, 0), 0u);
}

TEST_F(PostQueue, TopAndPopBySubtype)
{
    // Sizes 2, 3 and 4 make a total of 9; the two subtype-1 entries make 6.
    ASSERT_EQ(kb_status(push_entry(1, 10, 2)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(push_entry(3, 11, 3)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(push_entry(1, 12, 4)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(size_of(0, 0), 9u);
    EXPECT_EQ(size_of(1, 1), 6u);

    gc_post_queue_entry_t e{};
    // Top with flag 1 and subtype 3 finds the first entry of that subtype and copies it out with
    // its callbacks, leaving it queued.
    ASSERT_EQ(kb_status(gc_post_queue_top(&e, 1, 3)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(e.object_data, 11u);
    EXPECT_EQ(e.type, 0u);
    EXPECT_EQ(e.subtype, 3u);
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(e.extra, 0x5Au);
    EXPECT_EQ(e.completion_cb, completion_cb);
    EXPECT_EQ(e.post_completion_cb, post_completion_cb);

    // Pop with subtype 1 removes the earliest subtype-1 entry, data 10 of size 2. Subtype 1 falls
    // to 4 and the total to 7.
    ASSERT_EQ(kb_status(gc_post_queue_pop(&e, 1, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(e.object_data, 10u);
    EXPECT_EQ(size_of(1, 1), 4u);
    EXPECT_EQ(size_of(0, 0), 7u);
    TextDump dump;
    ASSERT_EQ(kb_status(gc_post_queue_dump(dump.key())), UTILS_STATUS_SUCCESS);
    // The dump's row for subtype 1 shows count 1 and size 4 after the pop.
    EXPECT_NE(dump.text().find("RATR_RTDP           |              1|              4|"), std::string::npos)
        << dump.text();

    // Without a subtype the head comes first.
    ASSERT_EQ(kb_status(gc_post_queue_pop(nullptr, 0, 7)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_post_queue_top(&e, 0, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(e.object_data, 12u);
}

TEST_F(PostQueue, EmptyAnswersFiveAndLeavesTheRecord)
{
    // At verbosity 4 the not-found answers are logged, which the capture checks.
    gc_log_verbosity_level_set(4);
    LogCapture cap;
    gc_post_queue_entry_t e{};
    e.object_data = 77;
    // An empty queue answers ENTRY_NOT_FOUND to both top and pop and leaves e.object_data at 77.
    EXPECT_EQ(kb_status(gc_post_queue_top(&e, 0, 0)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(gc_post_queue_pop(&e, 2, 1)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(e.object_data, 77u);
    ASSERT_EQ(kb_status(push_entry(2, 1)), UTILS_STATUS_SUCCESS);
    // With only a subtype-2 entry queued, a top for subtype 9 also finds nothing.
    EXPECT_EQ(kb_status(gc_post_queue_top(&e, 1, 9)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"GC post queue is empty.\n",
                                                    "GC post queue doesn't contain elements with subtype RATR_RTDP.\n",
                                                    "GC post queue doesn't contain elements with subtype TNUMT.\n"}));
    cap.clear();
    // An out-of-range subtype is refused even with a null record. Top needs a record, but pop
    // accepts null and just drops the entry.
    EXPECT_EQ(kb_status(gc_post_queue_top(&e, 1, 10)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_post_queue_pop(nullptr, 1, 10)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_post_queue_top(nullptr, 0, 0)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"Invalid object subtype 10 given\n",
                                                    "Invalid object subtype 10 given\n", "NULL Pointer (data_p)\n"}));
    // Starting at 5 shows that the call writes 0 and later 1, instead of leaving the value.
    uint32_t empty = 5;
    ASSERT_EQ(kb_status(gc_post_queue_is_empty(&empty)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(empty, 0u);
    // Pop with flag 0 removes the single entry, emptying the queue.
    ASSERT_EQ(kb_status(gc_post_queue_pop(nullptr, 0, 0)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_post_queue_is_empty(&empty)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(empty, 1u);
    EXPECT_EQ(kb_status(gc_post_queue_is_empty(nullptr)), UTILS_STATUS_PARAM_ERROR);
}

TEST_F(PostQueue, SizeQueries)
{
    ASSERT_EQ(kb_status(push_entry(4, 1, 8)), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    uint32_t v = 0;
    EXPECT_EQ(kb_status(gc_post_queue_size_get(1, 10, &v)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(gc_post_queue_size_get(1, 10, nullptr)), UTILS_STATUS_PARAM_ERROR)
        << "the subtype is tested first";
    // With a valid subtype, the null pointer is reported as PARAM_NULL rather than PARAM_ERROR.
    EXPECT_EQ(kb_status(gc_post_queue_size_get(0, 4, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"Invalid object subtype 10 given\n",
                                                    "Invalid object subtype 10 given\n", "total_size is NULL\n"}));
    // The total, 8, comes from the single subtype-4 entry of size 8.
    EXPECT_EQ(size_of(0, 55), 8u) << "flag 0 writes the total whatever the subtype";
    EXPECT_EQ(size_of(1, 4), 8u);
    EXPECT_EQ(size_of(1, 5), 0u);
    EXPECT_EQ(size_of(2, 5), 8u) << "only flag 1 selects a subtype";
}

TEST_F(PostQueue, PauseDecidesWhetherTheHandlerRuns)
{
    EXPECT_EQ(paused(), 0u) << "set-up ends unpaused";
    // With nothing queued, the handler is not called and the call still succeeds.
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(handler_calls(), 0u) << "an empty queue needs no handler";

    // With draining off, the fake handler leaves the entry queued, so every call finds the queue
    // non-empty.
    sdk.handler_drains = false;
    ASSERT_EQ(kb_status(push_entry(1, 1)), UTILS_STATUS_SUCCESS);
    // Pause value 1 skips the handler. Value 2 is stored and read back as given, but it does not
    // pause.
    ASSERT_EQ(kb_status(gc_post_queue_set_on_pause(1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(handler_calls(), 0u);
    ASSERT_EQ(kb_status(gc_post_queue_set_on_pause(2)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(paused(), 2u);
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(handler_calls(), 1u) << "only 1 means paused";
    // The handler receives 50 as its limit, the background delete limit the dump prints.
    EXPECT_EQ(sdk.handler_limits[0], 50u) << "the background delete limit";
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_post_queue_is_on_pause(nullptr)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"NULL Pointer (is_on_pause_p)\n"});
}

TEST_F(PostQueue, HandlerFailures)
{
    sdk.handler_drains = false;
    ASSERT_EQ(kb_status(push_entry(1, 1)), UTILS_STATUS_SUCCESS);
    // The fake handler answers 10 and then 3; they come back as NO_RESOURCES and
    // ALREADY_INITIALIZED.
    sdk.handler_answers = {10, 3};
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_NO_RESOURCES);
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_ALREADY_INITIALIZED);
    const auto lines = cap.lines();
    std::vector<std::pair<unsigned, std::string>> logged;
    // Only log-channel lines are compared, with their severities: 3 for the no-resource failure, 1
    // for the other.
    for (const auto &l : lines)
        if (l.channel == QZ_LOG_CHANNEL_LOG)
            logged.push_back({l.severity, l.text});
    EXPECT_EQ(logged,
              (std::vector<std::pair<unsigned, std::string>>{
                  {3, "g_gc_ops.gc_handle_post_queue_pfn failed with No resource\n"},
                  {1, "g_gc_ops.gc_handle_post_queue_pfn failed with Vantrel Utils Library already Initialized\n"}}));
}

TEST_F(PostQueue, CleanupRunsTheOperationPaused)
{
    // All three entries have size 2. Data 1 and 3 have subtype 9; data 2 has subtype 8.
    ASSERT_EQ(kb_status(push_entry(9, 1, 2)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(push_entry(8, 2, 2)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(push_entry(9, 3, 2)), UTILS_STATUS_SUCCESS);
    // The cleanup operation receives flag 1, subtype 9 and amount 2. The fake then completes entry
    // 1 of size 2 through its post-completion callback.
    ASSERT_EQ(kb_status(gc_post_queue_cleanup_amount(1, 9, 2)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(sdk.cleanups.size(), 1u);
    EXPECT_EQ(sdk.cleanups[0], (std::array<uint32_t, 3>{1, 9, 2}));
    EXPECT_EQ(completed('p'), std::vector<uint64_t>{1});
    // The pause taken for the cleanup is lifted again afterwards.
    EXPECT_EQ(paused(), 0u);

    // Cleanup with flag 0 passes UINT32_MAX as the amount, so the whole queue is cleaned.
    ASSERT_EQ(kb_status(gc_post_queue_cleanup(0, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.cleanups[1], (std::array<uint32_t, 3>{0, 0, UINT32_MAX}));
    EXPECT_EQ(completed('p'), (std::vector<uint64_t>{1, 2, 3}));
    // Every cleaned entry had both its post-completion and its completion callback called.
    EXPECT_EQ(completed('c'), (std::vector<uint64_t>{1, 2, 3}));

    LogCapture cap;
    // An out-of-range subtype is refused before the operation is called.
    EXPECT_EQ(kb_status(gc_post_queue_cleanup(1, 10)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Invalid object subtype 10 given\n"});
}

TEST_F(PostQueue, FailedCleanupLiftsThePause)
{
    ASSERT_EQ(kb_status(push_entry(9, 1)), UTILS_STATUS_SUCCESS);
    // The cleanup operation answers 1, which comes back as ERROR.
    sdk.cleanup_rc = 1;
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_post_queue_cleanup(1, 9)), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{
                              "Failed to process GC post queue of object subtype TNUMT, err = [Internal Error]\n"});
    EXPECT_EQ(paused(), 0u) << "the thread's handler must not stay stopped";
    sdk.handler_drains = false;
    // The handler runs again, which shows the pause was lifted.
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(handler_calls(), 1u);
}

TEST_F(PostQueue, DumpFollowsTheQueue)
{
    {
        TextDump dump;
        ASSERT_EQ(kb_status(gc_post_queue_dump(dump.key())), UTILS_STATUS_SUCCESS);
        const std::string text = dump.text();
        EXPECT_NE(text.find("GC Post Queue\n"), std::string::npos) << text;
        // The defaults are an interval of 1000, a background delete limit of 50 and no pause.
        EXPECT_NE(text.find("GC Post Queue timer interval (us)        1000\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Max KVD Utilization for background delete (%) 50\n"), std::string::npos) << text;
        EXPECT_NE(text.find("GC Post Queue is on pause                FALSE\n"), std::string::npos) << text;
        // On an empty queue the dump ends with a zero count, a zero size and the empty line, with
        // no subtype table.
        EXPECT_TRUE(text.ends_with("Object count                             0\n"
                                   "Total Size                               0\n"
                                   "GC Post Queue is empty\n"))
            << text;
    }
    ASSERT_EQ(kb_status(push_entry(5, 1, 6)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_post_queue_set_on_pause(1)), UTILS_STATUS_SUCCESS);
    TextDump dump;
    ASSERT_EQ(kb_status(gc_post_queue_dump(dump.key())), UTILS_STATUS_SUCCESS);
    const std::string text = dump.text();
    EXPECT_NE(text.find("GC Post Queue is on pause                TRUE\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Object count                             1\n"), std::string::npos);
    EXPECT_NE(text.find("Total Size                               6\n"), std::string::npos);
    size_t rows = 0;
    // Each subtype name is padded to 20 columns before its '|': ten rows, from NONE (0) to TNUMT
    // (9).
    for (const char *name : {"NONE", "RATR_RTDP", "MPLS_NHLFE", "ACL ACTION SET", "PPBD_HMCB", "MPLS_ILM", "RIGR_V2",
                             "RPF GROUP", "IPV6", "TNUMT"})
        rows +=
            text.find("\n" + std::string(name) + std::string(20 - std::strlen(name), ' ') + "|") != std::string::npos;
    EXPECT_EQ(rows, 10u) << text;
    // Subtype 5 is MPLS_ILM, with one entry of size 6.
    EXPECT_NE(text.find("MPLS_ILM            |              1|              6|"), std::string::npos);

    LogCapture cap;
    // A null stream is refused.
    EXPECT_EQ(kb_status(gc_post_queue_dump(nullptr)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"NULL Pointer (stream)\n"});
}

TEST_F(PostQueue, TheModuleDumpIncludesIt)
{
    TextDump dump;
    ASSERT_EQ(kb_status(gc_debug_dump(dump.key())), UTILS_STATUS_SUCCESS);
    const std::string text = dump.text();
    const size_t pq = text.find("GC Post Queue\n");
    ASSERT_NE(pq, std::string::npos) << text;
    // The module dump puts the post-queue section after the global fence queue and before the
    // threshold pass counters.
    EXPECT_LT(text.find("Global Fence Queue"), pq);
    EXPECT_LT(pq, text.find("GC threshold pass counters"));
}

TEST_F(PostQueue, ThreadCallsTheHandlerEachPeriod)
{
    ASSERT_EQ(kb_status(push_entry(1, 41)), UTILS_STATUS_SUCCESS);
    // kick wakes the thread so that it runs a period without waiting out the interval.
    kick();
    ASSERT_TRUE(wait_handler_calls(1));
    // The fake handler drained the queue, which called the post-completion callback for 41.
    EXPECT_EQ(completed('p'), std::vector<uint64_t>{41}) << "the handler worked the queue off";
    ASSERT_EQ(kb_status(push_entry(1, 42)), UTILS_STATUS_SUCCESS);
    kick();
    ASSERT_TRUE(wait_handler_calls(2));
    // Both periods passed the same limit of 50.
    EXPECT_EQ(sdk.handler_limits, (std::vector<uint32_t>{50, 50}));
    // The thread is the one the process can join.
    pthread_t tid = gc_post_queue_timer_thread_tid();
    EXPECT_NE(tid, pthread_t{});
    // The thread object's OS id equals the reported tid.
    EXPECT_EQ(gc_post_queue_timer_thread_obj()->osd.id, tid);

    LogCapture cap;
    // Stopping the thread makes it end through its normal path, which logs the graceful end.
    stop_thread();
    EXPECT_TRUE(cap.logged("Thread __gc_post_queue_timer_thread is gracefully ending.\n"));
}

TEST_F(PostQueue, ThreadKeepsRunningOnNoResourceAndEndsOnOtherFailures)
{
    sdk.handler_drains = false;
    ASSERT_EQ(kb_status(push_entry(1, 1)), UTILS_STATUS_SUCCESS);
    // The first answer, 10, is no resource; the second, 3, is the failure that ends the thread.
    sdk.handler_answers = {10, 3};
    LogCapture cap;
    kick();
    ASSERT_TRUE(wait_handler_calls(1));
    kick();
    ASSERT_TRUE(wait_handler_calls(2)) << "no resource is retried next period";
    // The failing answer ends the thread: the join needs no exit signal.
    cl_thread_destroy(gc_post_queue_timer_thread_obj());
    qz_comp_health_release(health());
    thread_joined = true;
    EXPECT_TRUE(cap.logged("Failed to handle gc post queue, err=[Vantrel Utils Library already Initialized]\n"));
    // A thread that ends on a failure does not log the graceful end.
    EXPECT_FALSE(cap.logged("Thread __gc_post_queue_timer_thread is gracefully ending.\n"));
}

TEST_F(PostQueue, DeinitCleansTheWholeQueueFirst)
{
    ASSERT_EQ(kb_status(push_entry(1, 1)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(push_entry(2, 2)), UTILS_STATUS_SUCCESS);
    // The thread is stopped first, so only deinit's own cleanup touches the queue.
    stop_thread();
    sdk.cleanup_rc = 5;
    LogCapture cap;
    // A full cleanup failing with 5 makes deinit answer ENTRY_NOT_FOUND and leaves the collector
    // up with both entries.
    EXPECT_EQ(kb_status(gc_deinit()), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(cap.logged("Failed to cleanup GC post queue, err = [Entry not found]\n"));
    EXPECT_EQ(size_of(0, 0), 2u) << "still up";
    sdk.cleanup_rc = 0;
    // Once the cleanup succeeds, deinit passes flag 0 and UINT32_MAX, completes both entries, and
    // clears the thread object and the tid.
    ASSERT_EQ(kb_status(gc_deinit()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(sdk.cleanups.back(), (std::array<uint32_t, 3>{0, 0, UINT32_MAX}));
    EXPECT_EQ(completed('p'), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(gc_post_queue_timer_thread_obj(), nullptr);
    EXPECT_EQ(gc_post_queue_timer_thread_tid(), pthread_t{});
}

TEST_F(PostQueue, CallsOnACollectorThatIsDown)
{
    take_down();
    gc_post_queue_entry_t e;
    uint32_t v;
    const std::vector<std::function<utils_status_t()>> calls = {
        [] { return push_entry(0, 1); },
        [&] { return gc_post_queue_top(&e, 0, 0); },
        [] { return gc_post_queue_pop(nullptr, 0, 0); },
        [&] { return gc_post_queue_is_empty(&v); },
        [] { return gc_post_queue_set_on_pause(1); },
        [&] { return gc_post_queue_is_on_pause(&v); },
        [&] { return gc_post_queue_size_get(0, 0, &v); },
        [] { return gc_post_queue_cleanup(0, 0); },
    };
    // Every post-queue call, including a pop with a null record, is refused with the same log
    // while the collector is down.
    for (size_t i = 0; i < calls.size(); i++) {
        LogCapture cap;
        EXPECT_EQ(kb_status(calls[i]()), UTILS_STATUS_NOT_INITIALIZED) << i;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC is not initialized\n"}) << i;
    }
    LogCapture cap;
    // The handler call reports the down collector with its own message.
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC is not initialized for gc_post_queue\n"});
    TextDump dump;
    // The dump still succeeds with the collector down.
    EXPECT_EQ(kb_status(gc_post_queue_dump(dump.key())), UTILS_STATUS_SUCCESS) << "the dump needs no collector";
}

// Fixture that does not bring the collector up, so each test chooses its own operations.
class NoPostQueue : public GcTest {};

TEST_F(NoPostQueue, WithoutAHandlerThereIsNoQueueToUse)
{
    gc_ops_t ops = default_ops();
    // Only the cleanup operation is given, with no handler.
    ops.gc_post_queue_cleanup_pfn = post_queue_cleanup;
    bring_up(default_params(), ops);
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E);
    ASSERT_EQ(kb_status(gc_db_object_init(0, &a, completion_cb, post_completion_cb, nullptr)), UTILS_STATUS_SUCCESS);
    // Without a handler, no thread is created and no post queue is set up.
    EXPECT_EQ(gc_post_queue_timer_thread_obj(), nullptr);
    EXPECT_EQ(gc_post_queue_timer_thread_tid(), pthread_t{});

    LogCapture cap;
    gc_object_data_t d = {0, 0, 0, 1, 3, 1, 0, 0};
    // Pushes and tops are refused because the queue does not exist.
    EXPECT_EQ(kb_status(gc_post_queue_push(&d, completion_cb, post_completion_cb)), UTILS_STATUS_NOT_INITIALIZED);
    gc_post_queue_entry_t e;
    EXPECT_EQ(kb_status(gc_post_queue_top(&e, 0, 0)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{"GC post queue is not initialized\n", "GC post queue is not initialized\n"}));
    // Handling with no handler succeeds and does nothing.
    EXPECT_EQ(kb_status(gc_handle_post_queue()), UTILS_STATUS_SUCCESS);
    // The pause and the cleanup operation work without the queue.
    EXPECT_EQ(kb_status(gc_post_queue_cleanup(0, 0)), UTILS_STATUS_SUCCESS);
    // The cleanup operation is still called once.
    EXPECT_EQ(sdk.cleanups.size(), 1u);
    uint32_t v = 9;
    EXPECT_EQ(kb_status(gc_post_queue_is_on_pause(&v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
}

TEST_F(NoPostQueue, WithoutCleanupOperationCleanupDoesNothing)
{
    const gc_ops_t ops = handler_ops();
    bring_up(default_params(), ops);
    ASSERT_EQ(kb_status(gc_post_queue_set_on_pause(1)), UTILS_STATUS_SUCCESS);
    // With no cleanup operation the call succeeds without checking anything, not even the
    // out-of-range subtype 99.
    EXPECT_EQ(kb_status(gc_post_queue_cleanup(1, 99)), UTILS_STATUS_SUCCESS) << "nothing is checked either";
    uint32_t v = 0;
    ASSERT_EQ(kb_status(gc_post_queue_is_on_pause(&v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 1u) << "the pause is left as it was";
}

TEST_F(NoPostQueue, FailedSetUpOfTheQueueRollsBack)
{
    const gc_ops_t ops = handler_ops();
    gc_init_params_t p = default_params();
    struct Case {
        const char *what;
        uint32_t fault;
        uint32_t skip;
        const char *log;
    };
    // Each case fails one step of the post queue's set-up, its pool or its thread, and the log
    // names that step.
    const std::vector<Case> cases = {
        {"pool", QZ_COMP_FAULT_POOL_INIT, 1, "Failed to initialize GC post queue qpool, cl_err = ["},
        {"thread", QZ_COMP_FAULT_THREAD_INIT, 0, "Could not create GC post queue handling thread.\n"},
    };
    for (const auto &c : cases) {
        // Timer records are reset so that each case counts only its own puts.
        sdk.timers = {};
        LogCapture cap;
        qz_comp_fault_inject(c.fault, c.skip, 1);
        EXPECT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_ERROR) << c.what;
        qz_comp_fault_clear();
        EXPECT_TRUE(cap.logged_containing(c.log)) << c.what;
        // Both timers taken during the failed init are put back.
        EXPECT_EQ(sdk.timers.puts.size(), 2u) << c.what;
        gc_init_params_t got;
        // The parameters are not kept, so the collector counts as down.
        EXPECT_EQ(kb_status(gc_get_params(&got)), UTILS_STATUS_NOT_INITIALIZED) << c.what;
        EXPECT_EQ(gc_post_queue_timer_thread_obj(), nullptr) << c.what;
    }
    ASSERT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS) << "nothing was left behind";
}

// The thread's period when post_queue_interval is 1, on the library's clock.
constexpr uint64_t kOneSecondPeriodUs = 1000000;

// Without a descriptor the thread sleeps on the library's clock: the test
// moves the clock on by one period and the handler runs once.
TEST_F(NoPostQueue, ThreadWithoutHealthDescriptorSleepsItsPeriod)
{
    // Health handling is turned off in the library, and the fixture's flag is matched to it.
    qz_comp_health_handles(0);
    health_handles = false;
    const gc_ops_t ops = handler_ops();
    gc_init_params_t p = default_params();
    p.post_queue_interval = 1; // one second with the stand-in's health control
    bring_up(p, ops);
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E);
    ASSERT_EQ(kb_status(gc_db_object_init(0, &a, completion_cb, post_completion_cb, nullptr)), UTILS_STATUS_SUCCESS);
    gc_object_data_t d = {0, 0, 0, 7, 3, 1, 0, 0};
    ASSERT_EQ(kb_status(gc_post_queue_push(&d, completion_cb, post_completion_cb)), UTILS_STATUS_SUCCESS);
    // The thread's first sleep is one period, 1000000 µs.
    ASSERT_TRUE(eventually([&] { return sdk.thread_sleeps_seen().first == 1; }));
    EXPECT_EQ(sdk.thread_sleeps_seen().second, kOneSecondPeriodUs);
    EXPECT_EQ(completed('p'), std::vector<uint64_t>{}) << "nothing before the period has passed";
    // Advancing the clock by exactly one period wakes the thread once. It handles the queue,
    // completes 7 and sleeps again.
    sdk.advance_clock(kOneSecondPeriodUs);
    ASSERT_TRUE(eventually([&] { return sdk.thread_sleeps_seen().first == 2; })) << "one round, then the next period";
    EXPECT_EQ(completed('p'), std::vector<uint64_t>{7});
    stop_thread();
}

// The thread's health registration is the last allocation of a set-up: when
// it fails, the thread waits its period without a descriptor and still
// serves the queue.
TEST_F(NoPostQueue, ThreadWhoseHealthRegistrationFailsStillServes)
{
    const gc_ops_t ops = handler_ops();
    gc_init_params_t p = default_params();
    p.post_queue_interval = 1; // one second with the stand-in's health control
    sdk.reserve_records();
    // Every allocation of a set-up, the thread's included, counted over all
    // threads (the second time: the first also sets up the runtimes); the
    // set-up itself makes none after the thread starts.
    unsigned long total = 0;
    for (int i = 0; i < 2; i++) {
        alloc_fault_arm(0, ALLOC_FAULT_ONCE, 0);
        bring_up(p, ops);
        ASSERT_NE(health(), nullptr);
        // disarm answers the number of allocations counted since arming.
        total = alloc_fault_disarm();
        take_down();
        thread_joined = false;
    }

    health_handles = false;
    // Arming at that count puts the single failure on the last allocation, the thread's health
    // registration.
    alloc_fault_arm(total, ALLOC_FAULT_ONCE, 0);
    bring_up(p, ops);
    // Asleep on the library's clock: the registration is behind it.
    ASSERT_TRUE(eventually([&] { return sdk.thread_sleeps_seen().first == 1; }));
    alloc_fault_disarm();
    // Exactly one allocation failed.
    ASSERT_EQ(alloc_fault_failed(), 1u);
    gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E);
    ASSERT_EQ(kb_status(gc_db_object_init(0, &a, completion_cb, post_completion_cb, nullptr)), UTILS_STATUS_SUCCESS);
    gc_object_data_t d = {0, 0, 0, 7, 3, 1, 0, 0};
    ASSERT_EQ(kb_status(gc_post_queue_push(&d, completion_cb, post_completion_cb)), UTILS_STATUS_SUCCESS);
    // The thread without a descriptor still wakes after one period and completes object 7.
    sdk.advance_clock(kOneSecondPeriodUs);
    ASSERT_TRUE(eventually([&] { return sdk.thread_sleeps_seen().first == 2; }));
    EXPECT_EQ(completed('p'), std::vector<uint64_t>{7});
    // No health handle was kept for the thread.
    EXPECT_EQ(gc_post_queue_health_handle(), nullptr);
    stop_thread();
}

// Fixture for the allocation sweep; each run brings the collector up itself.
class PostQueueSweep : public GcTest {};

// KVD objects completed into the post queue while allocations fail: both
// element pools grow by 64, so 70 objects make each grow twice. Every object
// pushed is queued, waits in the post queue or was cleaned, exactly once.
TEST_F(PostQueueSweep, CompletionIntoThePostQueueWithFailingAllocations)
{
    const gc_ops_t ops = post_queue_ops();
    // KVD completions stay in the post queue, so the checks below can find them there.
    keep_kvd_in_post_queue();
    constexpr uint32_t kObjects = 70;
    uint32_t pushed = 0;
    const gc_init_params_t p = default_params();
    oom_sweep(
        ops,
        [&] {
            ASSERT_EQ(kb_status(gc_init(&p, &ops)), UTILS_STATUS_SUCCESS);
            const gc_object_attributes_t a = attrs(GC_FENCE_TYPE_NONE_E, 0);
            ASSERT_EQ(kb_status(gc_object_init(GC_OBJECT_TYPE_KVD_LINEAR_E, &a, completion_cb, post_completion_cb)),
                      UTILS_STATUS_SUCCESS);
            pushed = 0;
        },
        [&](OomCalls &calls) {
            // Holds the last failing status, or 0 when every push succeeded.
            utils_status_t push = 0;
            for (uint32_t i = 0; i < kObjects; i++) {
                const utils_status_t rc =
                    gc_object_push(GC_OBJECT_TYPE_KVD_LINEAR_E, i, GC_STATE_PENDING_FENCE_E, 1, 1 + i % 3, 0, nullptr);
                if (rc == UTILS_STATUS_SUCCESS)
                    pushed++;
                else
                    push = rc;
            }
            calls.add("push", push);
            calls.add("process", gc_object_process_queue(GC_OBJECT_TYPE_KVD_LINEAR_E));
            // Only subtype 2 is cleaned, so entries of subtypes 1 and 3 can stay in the post
            // queue.
            calls.add("cleanup", gc_post_queue_cleanup(1, 2));
        },
        [&](const OomCalls &calls) {
            const utils_status_t push = calls.rc_of("push");
            EXPECT_TRUE(push == UTILS_STATUS_SUCCESS || push == UTILS_STATUS_ERROR || push == UTILS_STATUS_NO_MEMORY)
                << kb_status(push);
            const utils_status_t process = calls.rc_of("process");
            // A post-queue pool that cannot grow answers ERROR.
            EXPECT_TRUE(process == UTILS_STATUS_SUCCESS || process == UTILS_STATUS_ERROR) << kb_status(process);
            EXPECT_EQ(kb_status(calls.rc_of("cleanup")), UTILS_STATUS_SUCCESS);
            // paused starts at 9, so the call must write it.
            uint32_t in_post_queue = 0, paused = 9;
            ASSERT_EQ(kb_status(gc_post_queue_size_get(0, 0, &in_post_queue)), UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_post_queue_is_on_pause(&paused)), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(paused, 0u);
            // Every successful push is in exactly one place: still in the type queue, waiting in
            // the post queue, or completed through the completion callback.
            EXPECT_EQ(queued(GC_OBJECT_TYPE_KVD_LINEAR_E) + in_post_queue + completed('c').size(), pushed);
            // The type queue is empty exactly when processing succeeded.
            EXPECT_EQ(queued(GC_OBJECT_TYPE_KVD_LINEAR_E) == 0, process == UTILS_STATUS_SUCCESS)
                << "a failed push stays at the head";
        });
}

} // namespace
