// The collector's database: type records, the shared global and per-type
// queues, their counters and the dumps.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gc_sdk_fake.h"
#include "log_capture.h"
#include "qz_log.h"
#include "status_print.h"

namespace {

using gcfake::expect_refusals;
using gcfake::got;
using gcfake::occurrences;
using gcfake::TextDump;
using testsupport::kb_status;
using testsupport::LogCapture;

// Default attributes for add_type. The full dump prints its first four fields under Per Obj
// Thresh, Free Obj Thresh, Fence Type and HW Op Needed, so a type added with it shows the row 10,
// 2, SLOW, TRUE.
constexpr gc_object_attributes_t kAttr = {10, 2, GC_FENCE_TYPE_SLOW_E, 1, 0, 0};

// Two distinct callbacks whose addresses, not results, the tests compare:
// TypeRecordKeepsWhatInitGave tells them apart to prove the record kept the one it was given.
utils_status_t completion_a(uint64_t)
{
    return 0;
}

utils_status_t completion_b(uint64_t)
{
    return 0;
}

// Every TEST_F starts with an initialized database. TearDown ignores gc_db_deinit's status, so a
// test that already took the database down just gets NOT_INITIALIZED back. Resetting verbosity to
// 3 keeps a raised level from reaching the next test, whose log expectations assume the default.
class GcDb : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kb_status(gc_db_init()), UTILS_STATUS_SUCCESS); }
    void TearDown() override
    {
        gc_db_deinit();
        gc_db_log_verbosity_level_set(3);
    }

    // Registers a type with both callbacks and no out pointer for the record's type field. The
    // ASSERT inside a void helper returns from the helper only, so a failed registration is
    // recorded but the calling test carries on.
    static void add_type(uint32_t type, gc_object_attributes_t attr = kAttr)
    {
        ASSERT_EQ(kb_status(gc_db_object_init(type, &attr, completion_a, completion_b, nullptr)), UTILS_STATUS_SUCCESS);
    }

    // Queues one object in PENDING_FENCE state with alt sequence, subtype and extra at zero.
    // EXPECT rather than ASSERT lets the helper still return; on failure the handle stays nullptr,
    // which callers that need it check with ASSERT_NE.
    static gc_handle_t push(uint32_t type, uint64_t data, uint32_t size = 1, uint32_t seq = 0)
    {
        gc_handle_t h = nullptr;
        EXPECT_EQ(kb_status(gc_db_queue_push(type, GC_STATE_PENDING_FENCE_E, seq, 0, data, size, 0, 0, &h)),
                  UTILS_STATUS_SUCCESS);
        return h;
    }

    // Both go through got, which passes an out pointer to the getter and returns what it wrote.
    // Passing 148 asks for the whole database: the queue tests expect count(148) to equal every
    // object queued over all types.
    static uint32_t count(uint32_t type) { return got(gc_db_object_type_count_get, type); }
    static uint32_t total_size(uint32_t type) { return got(gc_db_object_type_total_size_get, type); }

    // Object data of the global queue, head first, popping it empty.
    static std::vector<uint64_t> drain_global()
    {
        std::vector<uint64_t> out;
        gc_object_data_t d;
        // Stops at the first failing pop, which on an empty queue is ENTRY_NOT_FOUND. A global pop
        // unlinks the element from its type queue too, so the type counts are zero afterwards.
        while (gc_db_global_queue_pop(&d) == UTILS_STATUS_SUCCESS)
            out.push_back(d.object_data);
        return out;
    }
};

// Runs without the fixture so it controls init itself. A second init and a second deinit are
// refused. Once down, every entry point answers NOT_INITIALIZED with exactly that one log line,
// even for null pointers that an initialized database would refuse differently (remove with
// nullptr gives PARAM_ERROR there). So the initialized check comes before any argument check.
TEST(GcDbLifecycle, InitTwiceDeinitTwiceAndCallsBeforeInit)
{
    LogCapture cap;
    ASSERT_EQ(kb_status(gc_db_init()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(gc_db_init()), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(cap.logged("GC DB is already initialized\n"));
    EXPECT_EQ(kb_status(gc_db_deinit()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(gc_db_deinit()), UTILS_STATUS_NOT_INITIALIZED);

    gc_object_data_t d;
    uint32_t v;
    gc_completion_cb_t cb;
    // Each entry pairs a name, streamed into failure messages, with a lambda; the ones writing to
    // d, v or cb capture them by reference so the pointers stay valid while the loop runs.
    const std::vector<std::pair<const char *, std::function<utils_status_t()>>> calls = {
        {"object_init", [] { return gc_db_object_init(1, &kAttr, nullptr, nullptr, nullptr); }},
        {"object_deinit", [] { return gc_db_object_deinit(1); }},
        {"push", [] { return gc_db_queue_push(1, 3, 0, 0, 0, 1, 0, 0, nullptr); }},
        {"global_top", [&] { return gc_db_global_queue_top(&d); }},
        {"type_top", [&] { return gc_db_object_type_queue_top(1, &d); }},
        {"global_pop", [] { return gc_db_global_queue_pop(nullptr); }},
        {"type_pop", [] { return gc_db_object_type_queue_pop(1, nullptr); }},
        {"remove", [] { return gc_db_object_remove(nullptr); }},
        {"count", [&] { return gc_db_object_type_count_get(148, &v); }},
        {"is_initialized", [&] { return gc_db_object_type_is_initialized(1, &v); }},
        {"completion_cb_get", [&] { return gc_db_object_completion_cb_get(1, &cb, &cb); }},
        {"timer_handle_set", [] { return gc_db_object_timer_handle_set(1, 3); }},
    };
    for (const auto &[name, call] : calls) {
        // Cleared per call so the comparison below sees only that call's lines, not the init and
        // deinit messages above.
        cap.clear();
        EXPECT_EQ(kb_status(call()), UTILS_STATUS_NOT_INITIALIZED) << name;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC DB is not initialized\n"}) << name;
    }
}

// Each expect_refusals entry gives a call, the status it must return and the exact log it must
// leave. The entries fix the order of checks. Callbacks are checked completion pointer, then
// post-completion pointer, then type. The type queue top checks the type range before the pointer,
// but the pointer before the record state. Queue dump checks the stream before the type, and
// refuses 149 where 148 is accepted elsewhere.
TEST_F(GcDb, RefusalsNameWhatIsWrong)
{
    // Only type 3 is registered, so 4, 5, 18 and 147 reach free records and are refused as not
    // initialized, with the log naming the type by its label.
    add_type(3);
    gc_object_data_t d;
    uint32_t v;
    gc_completion_cb_t cb;
    // clang-format off
    expect_refusals({
        {"push, type out of range", [] { return gc_db_queue_push(148, 3, 0, 0, 0, 1, 0, 0, nullptr); },
         UTILS_STATUS_PARAM_ERROR, {"Invalid object type 148 given\n"}},
        {"push, free record", [] { return gc_db_queue_push(4, 3, 0, 0, 0, 1, 0, 0, nullptr); },
         UTILS_STATUS_NOT_INITIALIZED, {"Object DB for object type VRID is not initialized\n"}},
        {"init, null attributes", [] { return gc_db_object_init(148, nullptr, nullptr, nullptr, nullptr); },
         UTILS_STATUS_PARAM_NULL, {"object_attr is NULL\n"}},
        {"attributes", [] { return gc_db_object_type_attributes_get(3, nullptr); }, UTILS_STATUS_PARAM_NULL,
         {"object_attr is NULL\n"}},
        {"callbacks, completion first", [] { return gc_db_object_completion_cb_get(200, nullptr, nullptr); },
         UTILS_STATUS_PARAM_NULL, {"completion_cb is NULL\n"}},
        {"callbacks, post-completion before type", [&] { return gc_db_object_completion_cb_get(200, &cb, nullptr); },
         UTILS_STATUS_PARAM_NULL, {"post_completion_cb is NULL\n"}},
        {"callbacks, type", [&] { return gc_db_object_completion_cb_get(200, &cb, &cb); }, UTILS_STATUS_PARAM_ERROR,
         {"Invalid object type 200 given\n"}},
        {"timer handle", [] { return gc_db_object_timer_handle_get(3, nullptr); }, UTILS_STATUS_PARAM_NULL,
         {"timer_handle is NULL\n"}},
        {"timer started", [] { return gc_db_object_timer_started_get(3, nullptr); }, UTILS_STATUS_PARAM_NULL,
         {"timer_started is NULL\n"}},
        {"total size", [] { return gc_db_object_type_total_size_get(3, nullptr); }, UTILS_STATUS_PARAM_NULL,
         {"total_size is NULL\n"}},
        {"count", [] { return gc_db_object_type_count_get(3, nullptr); }, UTILS_STATUS_PARAM_NULL, {"count is NULL\n"}},
        {"count of a free record", [&] { return gc_db_object_type_count_get(18, &v); }, UTILS_STATUS_NOT_INITIALIZED,
         {"Object DB for object type TRAP GROUP is not initialized\n"}},
        {"is_initialized", [] { return gc_db_object_type_is_initialized(3, nullptr); }, UTILS_STATUS_PARAM_NULL,
         {"is_initialized is NULL\n"}},
        {"is_initialized, type", [&] { return gc_db_object_type_is_initialized(148, &v); }, UTILS_STATUS_PARAM_ERROR,
         {"Invalid object type 148 given\n"}},
        {"global top", [] { return gc_db_global_queue_top(nullptr); }, UTILS_STATUS_PARAM_NULL,
         {"object_data is NULL\n"}},
        {"type top, type before pointer", [] { return gc_db_object_type_queue_top(150, nullptr); },
         UTILS_STATUS_PARAM_ERROR, {"Invalid object type 150 given\n"}},
        {"type top, pointer before record", [] { return gc_db_object_type_queue_top(5, nullptr); },
         UTILS_STATUS_PARAM_NULL, {"object_data is NULL\n"}},
        {"type pop, free record", [] { return gc_db_object_type_queue_pop(5, nullptr); }, UTILS_STATUS_NOT_INITIALIZED,
         {"Object DB for object type GLOBAL POLICER is not initialized\n"}},
        {"type deinit, free record", [] { return gc_db_object_deinit(147); }, UTILS_STATUS_NOT_INITIALIZED,
         {"Object DB for object type UENGINE_UTCAM is not initialized\n"}},
        {"remove, null handle", [] { return gc_db_object_remove(nullptr); }, UTILS_STATUS_PARAM_ERROR,
         {"Invalid handle given!\n"}},
        {"context, null handle", [&] { return gc_db_context_get(nullptr, nullptr); }, UTILS_STATUS_PARAM_NULL,
         {"gc_handle is NULL\n"}},
        {"dump", [] { return gc_db_dump(nullptr); }, UTILS_STATUS_PARAM_NULL, {"stream is NULL\n"}},
        {"queue dump, stream first", [] { return gc_db_dump_queues(nullptr, 500, 0); }, UTILS_STATUS_PARAM_NULL,
         {"stream is NULL\n"}},
        {"queue dump, type", [] { return gc_db_dump_queues(stdout, 149, 0); }, UTILS_STATUS_PARAM_ERROR,
         {"Unknown resource is received - 149 \n"}},
    });
    // clang-format on
    EXPECT_EQ(count(148), 0u) << "nothing was queued";
    (void)d;
}

TEST_F(GcDb, TypeRecordKeepsWhatInitGave)
{
    gc_object_attributes_t attr = {7, 3, GC_FENCE_TYPE_FAST_E, 0, 1, 500};
    uint32_t *type_field = nullptr;
    // The last argument receives a pointer to the record's type field, which must read back the
    // type that was initialized.
    ASSERT_EQ(kb_status(gc_db_object_init(42, &attr, completion_a, nullptr, &type_field)), UTILS_STATUS_SUCCESS);
    ASSERT_NE(type_field, nullptr);
    EXPECT_EQ(*type_field, 42u);

    gc_object_attributes_t got{};
    ASSERT_EQ(kb_status(gc_db_object_type_attributes_get(42, &got)), UTILS_STATUS_SUCCESS);
    // Byte-wise comparison, so every attribute field must come back as given, including the last
    // three that no other check here reads.
    EXPECT_EQ(std::memcmp(&got, &attr, sizeof attr), 0);
    // Both outputs start as completion_b so a getter that left them untouched would fail: c must
    // turn into completion_a and p into nullptr.
    gc_completion_cb_t c = completion_b, p = completion_b;
    ASSERT_EQ(kb_status(gc_db_object_completion_cb_get(42, &c, &p)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(c, completion_a);
    EXPECT_EQ(p, nullptr) << "a null callback is stored unchanged";

    // Preset to 9 so the test sees is_initialized actually wrote 1, and then 0 for the
    // unregistered 43.
    uint32_t v = 9;
    ASSERT_EQ(kb_status(gc_db_object_type_is_initialized(42, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(kb_status(gc_db_object_type_is_initialized(43, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u) << "a free record is no failure here";

    // A second init is refused, logged only at debug level, and changes nothing.
    LogCapture cap;
    gc_object_attributes_t other = {1, 1, GC_FENCE_TYPE_NONE_E, 1, 0, 0};
    EXPECT_EQ(kb_status(gc_db_object_init(42, &other, nullptr, nullptr, nullptr)), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(cap.logs().empty());
    // At verbosity 5 the same refusal is logged; at the default 3 the first refusal left the
    // capture empty.
    gc_db_log_verbosity_level_set(5);
    EXPECT_EQ(kb_status(gc_db_object_init(42, &other, nullptr, nullptr, nullptr)), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(cap.logged_containing("Object DB for object type UENGINE_UTCAM is already initialized\n"));
    // FAST comes from attr, not from other's NONE, so neither refused init touched the record.
    ASSERT_EQ(kb_status(gc_db_object_type_attributes_get(42, &got)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(got.fence_type, GC_FENCE_TYPE_FAST_E);

    // The timer setters and getters round-trip raw values; each read reuses v, so each EXPECT sees
    // only what that getter wrote.
    ASSERT_EQ(kb_status(gc_db_object_timer_handle_set(42, 17)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_db_object_timer_started_set(42, 5)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_db_object_timer_handle_get(42, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 17u);
    ASSERT_EQ(kb_status(gc_db_object_timer_started_get(42, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 5u) << "the flag is stored unchanged";
}

// Each pushed object is linked on the global queue and on its type's queue at once. Push order is
// 100 (type 1), 200 (type 2), 101 (type 1), so the type 1 head is 100 and the global order is 100,
// 200, 101. Removing an object from either queue must unlink it from the other, which the tops and
// counts below check.
TEST_F(GcDb, QueuesShareElementsAndKeepPushOrder)
{
    add_type(1);
    add_type(2);
    push(1, 100);
    push(2, 200);
    push(1, 101);
    // 148 counts over all types, giving the three pushes; type 1 alone holds two.
    EXPECT_EQ(count(148), 3u);
    EXPECT_EQ(count(1), 2u);

    gc_object_data_t d{};
    // Top reads without removing, so type 2 still holds 200 for the global checks below.
    ASSERT_EQ(kb_status(gc_db_object_type_queue_top(2, &d)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(d.object_data, 200u);
    // Popping the head of type 1 also takes it off the global queue.
    ASSERT_EQ(kb_status(gc_db_object_type_queue_pop(1, &d)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(d.object_data, 100u);
    ASSERT_EQ(kb_status(gc_db_global_queue_top(&d)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(d.object_data, 200u);
    EXPECT_EQ(count(1), 1u);

    // A global pop unlinks from the type queue as well.
    ASSERT_EQ(kb_status(gc_db_global_queue_pop(nullptr)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(count(2), 0u);
    // After type 1's 100 and the global pop of 200, only 101 is left in the global queue.
    EXPECT_EQ(drain_global(), std::vector<uint64_t>{101});
    EXPECT_EQ(count(1), 0u);
}

// gc_db_queue_push takes type, state, seq, alt seq, data, size, subtype, extra and the handle out
// pointer, in that order. A distinct value for each lets the reads below show that each lands in
// its own field of the global top.
TEST_F(GcDb, PushStoresTheRecordAsGiven)
{
    add_type(0);
    gc_handle_t h = nullptr;
    ASSERT_EQ(kb_status(gc_db_queue_push(0, 7, 11, 12, 0x1122334455667788ull, 13, 9, 14, &h)), UTILS_STATUS_SUCCESS);
    EXPECT_NE(h, nullptr);
    gc_object_data_t d{};
    ASSERT_EQ(kb_status(gc_db_global_queue_top(&d)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(d.type, 0u);
    EXPECT_EQ(d.seq_num, 11u);
    EXPECT_EQ(d.alt_seq_num, 12u);
    EXPECT_EQ(d.object_data, 0x1122334455667788ull);
    EXPECT_EQ(d.state, 7u) << "arguments are not validated here";
    EXPECT_EQ(d.size, 13u);
    EXPECT_EQ(d.subtype, 9u);
    EXPECT_EQ(d.extra, 14u);
}

// An empty global or type queue answers ENTRY_NOT_FOUND from top and pop alike and leaves the
// caller's buffer alone, which the 77 preset in object_data shows after all four calls. At
// verbosity 4 each call logs one line, the type queue's naming the type by its label.
TEST_F(GcDb, EmptyQueuesAnswerFiveAndWriteNothing)
{
    add_type(6);
    gc_db_log_verbosity_level_set(4);
    LogCapture cap;
    gc_object_data_t d{};
    d.object_data = 77;
    EXPECT_EQ(kb_status(gc_db_global_queue_top(&d)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(gc_db_global_queue_pop(&d)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(gc_db_object_type_queue_top(6, &d)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(gc_db_object_type_queue_pop(6, &d)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(d.object_data, 77u);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"GC global queue is empty\n", "GC global queue is empty\n",
                                                    "GC object [HOST IFC POLICER] queue is empty\n",
                                                    "GC object [HOST IFC POLICER] queue is empty\n"}));
    // ASSERT before indexing lines()[0], so an empty capture fails here rather than reading past
    // the end.
    ASSERT_FALSE(cap.lines().empty());
    EXPECT_EQ(cap.lines()[0].severity, 15u) << "info level";

    // At the default level the empty queue is not worth a message.
    gc_db_log_verbosity_level_set(3);
    cap.clear();
    EXPECT_EQ(kb_status(gc_db_global_queue_pop(nullptr)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(cap.logs().empty());
}

// Odd i goes to type 1 and even i to type 2, so the two types grow the shared pool by different
// steps while their elements interleave. 200 pushes force several growths, and the drain must
// still return 0..199 in push order. The 50 pushes after the drain must count exactly 50, so the
// drained elements carry nothing over.
TEST_F(GcDb, PoolGrowsOnDemandAndReusesElements)
{
    // Threshold 0 grows by 64 at a time, a small threshold by its own step.
    add_type(1, {0, 0, GC_FENCE_TYPE_NONE_E, 0, 0, 0});
    add_type(2, {3, 0, GC_FENCE_TYPE_NONE_E, 0, 0, 0});
    std::vector<uint64_t> expect;
    for (uint64_t i = 0; i < 200; i++) {
        push(i % 2 ? 1 : 2, i);
        expect.push_back(i);
    }
    EXPECT_EQ(count(148), 200u);
    EXPECT_EQ(drain_global(), expect);
    for (uint64_t i = 0; i < 50; i++)
        push(2, i);
    EXPECT_EQ(count(2), 50u);
}

// Sizes are summed per type: type 1 gets 4, 5 and 7 (total 16), and type 2's 6 is kept apart.
// Removing the middle handle subtracts its 5, giving 11, and unlinks it from both queues, so the
// type pop yields 10 and the global drain 12 then 13. After the pops both totals are back to 0, so
// pops subtract sizes too.
TEST_F(GcDb, RemoveFromTheMiddleKeepsTheOthersInOrder)
{
    add_type(1);
    add_type(2);
    push(1, 10, 4);
    gc_handle_t mid = push(1, 11, 5);
    push(2, 12, 6);
    push(1, 13, 7);
    ASSERT_EQ(total_size(1), 16u);
    ASSERT_EQ(kb_status(gc_db_object_remove(mid)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(total_size(1), 11u);
    EXPECT_EQ(count(1), 2u);
    gc_object_data_t d{};
    ASSERT_EQ(kb_status(gc_db_object_type_queue_pop(1, &d)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(d.object_data, 10u);
    EXPECT_EQ(drain_global(), (std::vector<uint64_t>{12, 13}));
    EXPECT_EQ(total_size(1), 0u);
    EXPECT_EQ(total_size(2), 0u);
}

// The first context_get hands out the pushed data and the second returns 0, so the data is cleared
// once read. The v preset of 1 shows that the second call writes 0 rather than leaving v alone.
TEST_F(GcDb, ContextGetHandsOutTheDataOnce)
{
    add_type(17);
    gc_handle_t h = push(17, 0xABCDEF);
    uint64_t v = 1;
    ASSERT_EQ(kb_status(gc_db_context_get(h, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0xABCDEFu);
    ASSERT_EQ(kb_status(gc_db_context_get(h, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(count(17), 1u) << "the object stays queued";

    LogCapture cap;
    // A null out pointer is refused with a log naming the parameter.
    EXPECT_EQ(kb_status(gc_db_context_get(h, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"object_data_p is NULL\n"});
}

// Type 1 holds two objects of size 3 and has timer fields set; type 2 holds one. Deinit of type 1
// takes both of its objects off the global queue too, leaving one object overall. Re-adding type 1
// must start from a blank record: size 0, timer handle 0, started 0 and, in the dump, a high
// watermark of 0 instead of the earlier 2.
TEST_F(GcDb, TypeDeinitDropsItsObjectsAndResetsTheRecord)
{
    add_type(1);
    add_type(2);
    push(1, 1, 3);
    push(2, 2);
    push(1, 3, 3);
    ASSERT_EQ(kb_status(gc_db_object_timer_handle_set(1, 9)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_db_object_timer_started_set(1, 1)), UTILS_STATUS_SUCCESS);

    ASSERT_EQ(kb_status(gc_db_object_deinit(1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(count(148), 1u);
    // Preset to 7 so a zero read back must have come from the getter.
    uint32_t v = 7;
    ASSERT_EQ(kb_status(gc_db_object_type_is_initialized(1, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);

    add_type(1);
    EXPECT_EQ(total_size(1), 0u);
    ASSERT_EQ(kb_status(gc_db_object_timer_handle_get(1, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(kb_status(gc_db_object_timer_started_get(1, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    TextDump dump;
    // The third argument 1 asks for the type's section even though it is empty; the queue dump
    // tests show that 0 would leave it out.
    ASSERT_EQ(kb_status(gc_db_dump_queues(dump.key(), 1, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_NE(dump.text().find("High WM                                  0\n"), std::string::npos) << dump.text();
    EXPECT_EQ(drain_global(), std::vector<uint64_t>{2});
}

// Deinit with five objects queued must drop them and the type record. After init the record reads
// uninitialized, the total count is 0, and the full dump shows the global high watermark back at
// 0.
TEST_F(GcDb, DeinitDropsEverythingAndInitStartsAfresh)
{
    add_type(1);
    for (uint64_t i = 0; i < 5; i++)
        push(1, i);
    ASSERT_EQ(kb_status(gc_db_deinit()), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_db_init()), UTILS_STATUS_SUCCESS);
    uint32_t v = 7;
    ASSERT_EQ(kb_status(gc_db_object_type_is_initialized(1, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(count(148), 0u);
    TextDump dump;
    ASSERT_EQ(kb_status(gc_db_dump(dump.key())), UTILS_STATUS_SUCCESS);
    EXPECT_NE(dump.text().find("Global High Watermark                    0\n"), std::string::npos) << dump.text();
}

// Four pushes raise both watermarks to 4. A type pop and a global pop drop the count to 2, and one
// more push brings it to 3. The dump must show count 3 with the global watermark 4 right below it,
// and likewise count 3 above the type's High WM 4, so neither watermark follows the count down.
TEST_F(GcDb, HighWatermarksStayAtTheirPeak)
{
    add_type(5);
    for (uint64_t i = 0; i < 4; i++)
        push(5, i);
    ASSERT_EQ(kb_status(gc_db_object_type_queue_pop(5, nullptr)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_db_global_queue_pop(nullptr)), UTILS_STATUS_SUCCESS);
    push(5, 9);
    TextDump dump;
    ASSERT_EQ(kb_status(gc_db_dump(dump.key())), UTILS_STATUS_SUCCESS);
    const std::string text = dump.text();
    EXPECT_NE(text.find("Object count                             3\n"
                        "Global High Watermark                    4\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Object count                             3\n"
                        "High WM                                  4\n"),
              std::string::npos)
        << text;
}

// The full dump starts with the DB initialized line, then per-type sections (label, then the
// attribute table from kAttr for type 17), then a global table. Each row of that table gives the
// label cut to 15 characters, seq, alt seq, state and size. The type 17 push has seq 4, alt seq 0,
// state 3 and size 2, and its state prints as PENDING FENCE. The type 147 push has seq 1, alt seq
// 2, state 9 and size 3, and 9 prints as UNKNOWN.
TEST_F(GcDb, DumpShowsTypesAndQueues)
{
    add_type(17);
    add_type(147, {0, 0, 7, 0, 0, 0});
    ASSERT_EQ(kb_status(gc_db_queue_push(17, 3, 4, 0, 1, 2, 0, 0, nullptr)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gc_db_queue_push(147, 9, 1, 2, 1, 3, 0, 0, nullptr)), UTILS_STATUS_SUCCESS);
    TextDump dump;
    ASSERT_EQ(kb_status(gc_db_dump(dump.key())), UTILS_STATUS_SUCCESS);
    const std::string text = dump.text();
    EXPECT_EQ(text.find("DB initialized                           TRUE\n"), 0u) << text;
    EXPECT_NE(text.find("\nObject Type TRUNCATION PROFILE\n"), std::string::npos);
    EXPECT_NE(text.find("Per Obj Thresh|Free Obj Thresh|Fence Type|HW Op Needed|\n"), std::string::npos);
    EXPECT_NE(text.find("            10|              2|SLOW      |TRUE        |\n"), std::string::npos);
    // The last type has neither a type section nor a queue section in the
    // full dump, although its objects are in the global table.
    EXPECT_EQ(text.find("UENGINE_UTCAM128"), std::string::npos);
    EXPECT_NE(text.find("UENGINE_UTCAM  |         1|         2|UNKNOWN        |         3|\n"), std::string::npos);
    EXPECT_NE(text.find("TRUNCATION PROF|         4|         0|PENDING FENCE  |         2|\n"), std::string::npos);
    // Type 17's queue section appears exactly once in the full dump.
    EXPECT_EQ(occurrences(text, "Object Type TRUNCATION PROFILE Queue\n"), 1u);

    // Asked for by itself, the last type's queue section is written.
    TextDump one;
    ASSERT_EQ(kb_status(gc_db_dump_queues(one.key(), 147, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(one.text().find("\nObject Type UENGINE_UTCAM128 Queue\n"), 0u) << one.text();
}

// Only type 2 holds an object. Dumping 148 with print-empty 0 writes the global table and type 2's
// section, two Seq Num headlines in all. With 1, every registered type gets a section, three here.
TEST_F(GcDb, QueueDumpOfAllSkipsEmptyTypesUnlessAsked)
{
    add_type(1);
    add_type(2);
    add_type(30);
    push(2, 1);
    TextDump skip;
    ASSERT_EQ(kb_status(gc_db_dump_queues(skip.key(), 148, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(occurrences(skip.text(), " Queue\n"), 1u) << skip.text();
    EXPECT_NE(skip.text().find("Object Type COUNTERS Queue\n"), std::string::npos);
    EXPECT_EQ(occurrences(skip.text(), "|Seq Num   |"), 2u) << "global table and one section";

    TextDump all;
    ASSERT_EQ(kb_status(gc_db_dump_queues(all.key(), 148, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(occurrences(all.text(), " Queue\n"), 3u) << all.text();
    EXPECT_NE(all.text().find("Object Type UENGINE_UTCAM11 Queue\n"), std::string::npos);

    // An empty type asked for without print-empty writes nothing.
    TextDump none;
    ASSERT_EQ(kb_status(gc_db_dump_queues(none.key(), 1, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(none.text(), "");
}

// Runs without the fixture. gc_db_dump still succeeds before init and writes only the flag line,
// while gc_db_dump_queues refuses with NOT_INITIALIZED and its log line.
TEST(GcDbDump, BeforeInitReportsTheFlagOnly)
{
    TextDump dump;
    ASSERT_EQ(kb_status(gc_db_dump(dump.key())), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(dump.text(), "DB initialized                           FALSE\n");
    LogCapture cap;
    EXPECT_EQ(kb_status(gc_db_dump_queues(dump.key(), 148, 1)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"GC DB is not initialized\n"});
}

// With verbosity 5 and the module function flag set, a traced call logs an entered and a left
// line, while the global queue top logs neither. The flag is cleared right after the two calls so
// nothing later is traced.
TEST_F(GcDb, TracedCallsWriteEntryAndExit)
{
    add_type(1);
    gc_db_log_verbosity_level_set(5);
    g_qz_log_module_func_enable = 1;
    LogCapture cap;
    uint32_t v;
    EXPECT_EQ(kb_status(gc_db_object_type_count_get(1, &v)), UTILS_STATUS_SUCCESS);
    gc_object_data_t d;
    EXPECT_EQ(kb_status(gc_db_global_queue_top(&d)), UTILS_STATUS_ENTRY_NOT_FOUND); // not traced
    g_qz_log_module_func_enable = 0;
    std::vector<std::string> traced;
    for (const auto &t : cap.traces())
        if (t.find(" - entered") != std::string::npos || t.find(" - left") != std::string::npos)
            traced.push_back(t.substr(t.find("]: ") + 3));
    EXPECT_EQ(traced, (std::vector<std::string>{"gc_db_object_type_count_get - entered \n",
                                                "gc_db_object_type_count_get - left \n"}));
}

// The database on a failing heap: set-up, type records, pushes that grow the
// element pool (by one for the first type, by 64 for the second), pops and
// a dump. A failed set-up leaves it down and ready for another; a push whose
// pool cannot grow answers 1 and queues nothing; the queues hold exactly the
// objects pushed and not popped.
TEST_F(GcDb, FailingAllocations)
{
    // The fixture's database is taken down because every pass of sequence brings up its own.
    // Logging to stderr is off so the sweep's many failure logs stay out of the test output.
    ASSERT_EQ(kb_status(gc_db_deinit()), UTILS_STATUS_SUCCESS);
    qz_log_set_stderr(0);
    constexpr gc_object_attributes_t one = {1, 0, GC_FENCE_TYPE_SLOW_E, 1, 0, 0};
    constexpr gc_object_attributes_t sixty_four = {0, 0, GC_FENCE_TYPE_FAST_E, 1, 0, 0};
    // One pass's statuses and handles, kept so check can judge them after the fault injector is
    // disarmed. It is reset at the start of each pass so nothing carries over.
    struct Run {
        utils_status_t init = 0, dump = 0;
        std::array<utils_status_t, 8> push{};
        std::array<gc_handle_t, 8> handle{};
        uint32_t popped = 0;
    };
    // Runs at verbosity 0 and again at 5 with function tracing, so the sweep also covers the paths
    // where logging and tracing are on.
    for (uint32_t level : {0u, 5u}) {
        gc_db_log_verbosity_level_set(level);
        g_qz_log_module_func_enable = level == 5 ? 1 : 0;
        TextDump dump;
        Run run;
        auto sequence = [&] {
            run = Run{};
            run.init = gc_db_init();
            if (run.init != UTILS_STATUS_SUCCESS)
                return;
            gc_db_object_init(3, &one, completion_a, completion_b, nullptr);
            gc_db_object_init(4, &sixty_four, completion_a, completion_b, nullptr);
            // Pushes alternate types 3 and 4 (3 + i % 2) with data i and size 1, storing each
            // handle so check can see that failed pushes left theirs null.
            for (size_t i = 0; i < run.push.size(); i++) {
                run.push[i] = gc_db_queue_push(3 + i % 2, GC_STATE_PENDING_FENCE_E, 0, 0, i, 1, 0, 0, &run.handle[i]);
                // After the fourth push two global pops run. Only successful ones are counted, so
                // popped matches what actually left the queues.
                if (i == 3) {
                    for (int k = 0; k < 2; k++)
                        run.popped += gc_db_global_queue_pop(nullptr) == UTILS_STATUS_SUCCESS ? 1 : 0;
                }
            }
            run.dump = gc_db_dump(dump.key());
        };
        // Judges one pass once allocation works again. A failed init must be ERROR and leave the
        // database down, shown by a refused count and by a fresh init and deinit that succeed.
        // Otherwise each push must have succeeded or failed with ERROR or NO_MEMORY, with a failed
        // push leaving its handle null. The queues must hold pushed minus popped, counted globally
        // and as the sum of both types.
        auto check = [&] {
            if (run.init != UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(kb_status(run.init), UTILS_STATUS_ERROR) << "the pool could not be set up";
                uint32_t n = 0;
                EXPECT_EQ(kb_status(gc_db_object_type_count_get(GC_OBJECT_TYPE_ALL_E, &n)),
                          UTILS_STATUS_NOT_INITIALIZED);
                ASSERT_EQ(kb_status(gc_db_init()), UTILS_STATUS_SUCCESS);
                ASSERT_EQ(kb_status(gc_db_deinit()), UTILS_STATUS_SUCCESS);
                return;
            }
            uint32_t pushed = 0;
            for (size_t i = 0; i < run.push.size(); i++) {
                EXPECT_TRUE(run.push[i] == UTILS_STATUS_SUCCESS || run.push[i] == UTILS_STATUS_ERROR ||
                            run.push[i] == UTILS_STATUS_NO_MEMORY)
                    << kb_status(run.push[i]);
                if (run.push[i] == UTILS_STATUS_SUCCESS)
                    pushed++;
                else
                    EXPECT_EQ(run.handle[i], nullptr);
            }
            EXPECT_EQ(kb_status(run.dump), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(count(GC_OBJECT_TYPE_ALL_E), pushed - run.popped);
            EXPECT_EQ(count(3) + count(4), pushed - run.popped);
            // Still usable: one more object goes in and comes out.
            gc_handle_t h = push(4, 99);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(kb_status(gc_db_object_remove(h)), UTILS_STATUS_SUCCESS);
            ASSERT_EQ(kb_status(gc_db_deinit()), UTILS_STATUS_SUCCESS);
        };
        sequence(); // the runtimes' first-use set-up
        check();
        // total, taken by alloc_fault::count over one pass, is the range the sweep walks. It must
        // be positive or the sweep would test nothing.
        const unsigned long total = alloc_fault::count(sequence);
        check();
        ASSERT_GT(total, 0u);
        // For each allocation n, the sweep runs a pass with that allocation failing, once or from
        // then on as mode says. Disarming before check lets the checks' own allocations succeed.
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            sequence();
            alloc_fault_disarm();
            SCOPED_TRACE("verbosity " + std::to_string(level) + ", allocation " + std::to_string(n) +
                         (mode == ALLOC_FAULT_ONCE ? " once" : " and later"));
            check();
        });
    }
    // Restores tracing and stderr, and brings the database back up so the fixture's TearDown has
    // one to take down.
    g_qz_log_module_func_enable = 0;
    qz_log_set_stderr(1);
    ASSERT_EQ(kb_status(gc_db_init()), UTILS_STATUS_SUCCESS);
}

} // namespace
