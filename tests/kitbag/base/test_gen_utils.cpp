// Status texts, pointer checks, the "GEN_UTILS" level, accounted memory,
// population count and the timed poll.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <complib/cl_types.h>

#include "gen_utils.h"
#include "gen_utils_internal.h"
#include "kb_time.h"
#include "alloc_fault.h"
#include "log_capture.h"
#include "oom_levels.h"
#include "qz_comp_test.h"
#include "status_print.h"
#include "throw_at.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;

// Codes 12 and 13 share one text, 18 is the last known code, and everything from 19 up to
// 0xFFFFFFFF falls to the unknown text.
TEST(UtilsStatus, TextsAtTheirBounds)
{
    EXPECT_STREQ(UTILS_STATUS_STR(0), "Success");
    EXPECT_STREQ(UTILS_STATUS_STR(3), "Vantrel Utils Library already Initialized");
    EXPECT_STREQ(UTILS_STATUS_STR(4), "Vantrel Utils wasn't Initialized");
    EXPECT_STREQ(UTILS_STATUS_STR(12), "Message Size Exceeds Limit");
    EXPECT_STREQ(UTILS_STATUS_STR(13), "Message Size Exceeds Limit");
    EXPECT_STREQ(UTILS_STATUS_STR(18), "Resource in use");
    EXPECT_STREQ(UTILS_STATUS_STR(19), "Unknown return code");
    EXPECT_STREQ(UTILS_STATUS_STR(0xFFFFFFFFu), "Unknown return code");
}

TEST(UtilsStatus, ComponentLibraryTexts)
{
    // Codes 0 to 20 index the component library's own text table; 21 and negative codes get the
    // invalid text instead.
    EXPECT_STREQ(UTILS_CL_STATUS_STR(CL_SUCCESS), cl_status_text[0]);
    EXPECT_STREQ(UTILS_CL_STATUS_STR(20), cl_status_text[20]);
    EXPECT_STREQ(UTILS_CL_STATUS_STR(21), "invalid status code");
    EXPECT_STREQ(UTILS_CL_STATUS_STR(-1), "invalid status code");
}

TEST(GenUtils, CheckPointer)
{
    LogCapture cap;
    int x = 0;
    // A valid pointer is silent: it writes neither a log line nor a trace.
    EXPECT_EQ(kb_status(gen_utils_check_pointer(&x, nullptr)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(cap.lines().empty());

    EXPECT_EQ(kb_status(gen_utils_check_pointer(nullptr, nullptr)), UTILS_STATUS_PARAM_NULL);
    // With a null description the message says so in parentheses; the separate trace line carries
    // the level, the module name and the function.
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"NULL Pointer (no pointer description)\n"});
    ASSERT_EQ(cap.traces().size(), 1u);
    EXPECT_EQ(cap.traces()[0].rfind("[ERROR  ] [GEN_UTILS] - gen_utils_check_pointer[", 0), 0u);

    cap.clear();
    EXPECT_EQ(kb_status(gen_utils_check_pointer(nullptr, "ops")), UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(cap.logged("NULL Pointer (ops)\n"));
}

TEST(GenUtils, CheckPointerAtLevelZeroIsSilent)
{
    LogCapture cap;
    qz_verbosity_level_t lvl = 0, old = 0;
    // The old level is read first and put back at the end, since the level is shared by every test
    // in the process.
    ASSERT_EQ(kb_status(gen_utils_log_verbosity_level(QZ_ACCESS_CMD_GET_LEVEL, &old)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &lvl)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(gen_utils_check_pointer(nullptr, "x")), UTILS_STATUS_PARAM_NULL);
    // At level 0 the null pointer is still refused, but nothing is written.
    EXPECT_TRUE(cap.lines().empty());
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &old);
}

TEST(GenUtils, VerbosityLevelCommands)
{
    LogCapture cap;
    qz_verbosity_level_t old = 0;
    ASSERT_EQ(kb_status(gen_utils_log_verbosity_level(QZ_ACCESS_CMD_GET_LEVEL, &old)), UTILS_STATUS_SUCCESS);
    // 3 is the level this test expects to find; 5 is then written and read back, which shows that
    // SET and GET_LEVEL round-trip.
    EXPECT_EQ(old, 3u);
    qz_verbosity_level_t v = 5;
    EXPECT_EQ(kb_status(gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &v)), UTILS_STATUS_SUCCESS);
    v = 0;
    EXPECT_EQ(kb_status(gen_utils_log_verbosity_level(QZ_ACCESS_CMD_GET_LEVEL, &v)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v, 5u);

    struct {
        uint32_t cmd;
        const char *name;
    } refused[] = {{0, "NONE"}, {1, "ADD"}, {2, "MODIFY"}, {5, "GET"}, {6, "UNKNOWN"}, {12, "UNKNOWN"}};
    for (auto r : refused) {
        cap.clear();
        v = 1;
        EXPECT_EQ(kb_status(gen_utils_log_verbosity_level(static_cast<qz_access_cmd_t>(r.cmd), &v)),
                  UTILS_STATUS_CMD_UNSUPPORTED);
        EXPECT_TRUE(cap.logged(std::string("Reached default access command: [") + r.name + "]\n")) << r.cmd;
    }
    v = 0;
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_GET_LEVEL, &v);
    EXPECT_EQ(v, 5u) << "a refused command leaves the level";

    // Both accepted commands need the value pointer, one to read from it and one to write to it.
    EXPECT_EQ(kb_status(gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(gen_utils_log_verbosity_level(QZ_ACCESS_CMD_GET_LEVEL, nullptr)), UTILS_STATUS_PARAM_NULL);
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &old);
}

TEST(GenUtils, LogExitTracesOnlyWithFlagAndDebug)
{
    LogCapture cap;
    qz_verbosity_level_t v = 5, old = 3;
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &v);
    // log_exit hands back the status it is given (9 comes back as PARAM_EXCEEDS_RANGE) and stays
    // quiet at level 5 while the function-trace flag is off.
    EXPECT_EQ(kb_status(gen_utils_qz_log_exit(9, "caller_fn")), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_TRUE(cap.lines().empty());
    g_qz_log_module_func_enable = 1;
    // With the flag on at level 5 it logs one line naming the caller; the flag is reset at once
    // because it is a global that later tests read.
    EXPECT_EQ(kb_status(gen_utils_qz_log_exit(7, "caller_fn")), UTILS_STATUS_PARAM_ERROR);
    g_qz_log_module_func_enable = 0;
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &old);
    ASSERT_EQ(cap.logs().size(), 1u);
    EXPECT_NE(cap.logs()[0].find("- gen_utils_qz_log_exit: caller_fn: ]\n"), std::string::npos) << cap.logs()[0];
}

class Memory : public ::testing::Test {
protected:
    // Clearing after each test keeps an injected fault that was never hit from failing an
    // allocation in a later test.
    void TearDown() override { qz_comp_fault_clear(); }
};

TEST_F(Memory, CountersPerType)
{
    // Counters are read first and compared by difference, since other tests in the process leave
    // their own totals; counter 0 sums every type.
    uint32_t all0 = gen_utils_mem_count(0), t1 = gen_utils_mem_count(1), t4 = gen_utils_mem_count(4);
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(kb_status(gen_utils_memory_get(&a, 100, GEN_UTILS_MEM_TYPE_PSORT_E)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(gen_utils_memory_get(&b, 50, GEN_UTILS_MEM_TYPE_BIT_VECTOR_E)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(gen_utils_mem_count(1) - t1, 100u);
    EXPECT_EQ(gen_utils_mem_count(4) - t4, 50u);
    EXPECT_EQ(gen_utils_mem_count(0) - all0, 150u);
    // Both blocks start on 16-byte boundaries even though a 4-byte size header sits just before
    // them.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u) << "bit vectors keep 64-bit words here";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    uint32_t stored;
    memcpy(&stored, static_cast<char *>(a) - 4, 4);
    EXPECT_EQ(stored, 100u) << "the size sits in the four bytes before the pointer";
    EXPECT_EQ(kb_status(gen_utils_memory_put(a, GEN_UTILS_MEM_TYPE_PSORT_E)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(gen_utils_memory_put(b, GEN_UTILS_MEM_TYPE_BIT_VECTOR_E)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(gen_utils_mem_count(0), all0);
    EXPECT_EQ(gen_utils_mem_count(1), t1);
}

TEST_F(Memory, ZeroSizeBlock)
{
    void *p = nullptr;
    uint32_t before = gen_utils_mem_count(3);
    ASSERT_EQ(kb_status(gen_utils_memory_get(&p, 0, GEN_UTILS_MEM_TYPE_BIN_E)), UTILS_STATUS_SUCCESS);
    EXPECT_NE(p, nullptr);
    // A zero-size block is still a real pointer that must be put back, and it adds nothing to its
    // counter.
    EXPECT_EQ(gen_utils_mem_count(3), before);
    EXPECT_EQ(kb_status(gen_utils_memory_put(p, GEN_UTILS_MEM_TYPE_BIN_E)), UTILS_STATUS_SUCCESS);
}

TEST_F(Memory, TypeRange)
{
    void *p = nullptr;
    // Type 0 serves only as the counter index for the total, so get, cleared get and put all
    // refuse it, as they refuse 7 and above; 5 and 6 are the highest types accepted.
    for (uint32_t t : {0u, 7u, 100u}) {
        EXPECT_EQ(kb_status(gen_utils_memory_get(&p, 8, static_cast<gen_utils_memory_type_t>(t))),
                  UTILS_STATUS_PARAM_EXCEEDS_RANGE);
        EXPECT_EQ(kb_status(gen_utils_clr_memory_get(&p, 1, 8, static_cast<gen_utils_memory_type_t>(t))),
                  UTILS_STATUS_PARAM_EXCEEDS_RANGE);
        EXPECT_EQ(kb_status(gen_utils_memory_put(&p, static_cast<gen_utils_memory_type_t>(t))),
                  UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    }
    for (uint32_t t : {5u, 6u}) {
        ASSERT_EQ(kb_status(gen_utils_memory_get(&p, 8, static_cast<gen_utils_memory_type_t>(t))),
                  UTILS_STATUS_SUCCESS);
        EXPECT_EQ(kb_status(gen_utils_memory_put(p, static_cast<gen_utils_memory_type_t>(t))), UTILS_STATUS_SUCCESS);
    }
}

TEST_F(Memory, NullPointers)
{
    LogCapture cap;
    // A null out-pointer on get is logged with its description; put refuses a null block too.
    EXPECT_EQ(kb_status(gen_utils_memory_get(nullptr, 8, GEN_UTILS_MEM_TYPE_PSORT_E)), UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(cap.logged("NULL Pointer (Buffer pointer)\n"));
    EXPECT_EQ(kb_status(gen_utils_memory_put(nullptr, GEN_UTILS_MEM_TYPE_PSORT_E)), UTILS_STATUS_PARAM_NULL);
}

TEST_F(Memory, PutLargerThanOutstandingIsRefused)
{
    LogCapture cap;
    void *p = nullptr;
    ASSERT_EQ(kb_status(gen_utils_memory_get(&p, 64, GEN_UTILS_MEM_TYPE_6_E)), UTILS_STATUS_SUCCESS);
    // The type 5 counter is below 64, so a 64-byte block returned against it would take it below
    // zero; put refuses with MEMORY_ERROR and leaves every counter as it was.
    uint32_t t5 = gen_utils_mem_count(5), all = gen_utils_mem_count(0);
    ASSERT_LT(t5, 64u) << "type 5 is never used by another test";
    EXPECT_EQ(kb_status(gen_utils_memory_put(p, GEN_UTILS_MEM_TYPE_5_E)), UTILS_STATUS_MEMORY_ERROR);
    EXPECT_TRUE(cap.logged("Block size exceeds total size for memory type TYPE_5\n"));
    EXPECT_EQ(gen_utils_mem_count(5), t5);
    EXPECT_EQ(gen_utils_mem_count(0), all);
    // The refused put did not free the block, so it can still go back under its real type 6.
    EXPECT_EQ(kb_status(gen_utils_memory_put(p, GEN_UTILS_MEM_TYPE_6_E)), UTILS_STATUS_SUCCESS)
        << "the block stayed allocated";
}

TEST_F(Memory, AllocationFailure)
{
    LogCapture cap;
    // Preset to a non-null value so the test can see that a failed get writes null instead of
    // leaving the old pointer.
    void *p = reinterpret_cast<void *>(0x1);
    uint32_t all = gen_utils_mem_count(0);
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(gen_utils_memory_get(&p, 32, GEN_UTILS_MEM_TYPE_PSORT_E)), UTILS_STATUS_NO_MEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(gen_utils_mem_count(0), all);
    EXPECT_EQ(qz_comp_fault_hits(), 1u);

    p = reinterpret_cast<void *>(0x1);
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(gen_utils_clr_memory_get(&p, 4, 8, GEN_UTILS_MEM_TYPE_PSORT_E)), UTILS_STATUS_NO_MEMORY);
    EXPECT_EQ(p, nullptr);
    // Running out of memory returns NO_MEMORY without writing an error log, unlike the argument
    // errors.
    EXPECT_TRUE(cap.logs().empty()) << "allocation failure has no error message";
}

TEST_F(Memory, ClearedBlockAndProductOverflow)
{
    void *p = nullptr;
    // 10 elements of 12 bytes make a 120-byte block, which comes back zeroed and records 120 as
    // its size.
    ASSERT_EQ(kb_status(gen_utils_clr_memory_get(&p, 10, 12, GEN_UTILS_MEM_TYPE_BIN_E)), UTILS_STATUS_SUCCESS);
    auto *bytes = static_cast<unsigned char *>(p);
    for (int i = 0; i < 120; i++)
        ASSERT_EQ(bytes[i], 0) << i;
    uint32_t stored;
    memcpy(&stored, bytes - 4, 4);
    EXPECT_EQ(stored, 120u);
    EXPECT_EQ(kb_status(gen_utils_memory_put(p, GEN_UTILS_MEM_TYPE_BIN_E)), UTILS_STATUS_SUCCESS);

    // 0x10000 * 0x10001 wraps to 0x10000 in 32 bits.
    p = nullptr;
    uint32_t all = gen_utils_mem_count(0);
    // The overflow is refused before anything is allocated: no block comes back and no counter
    // moves.
    EXPECT_EQ(kb_status(gen_utils_clr_memory_get(&p, 0x10000, 0x10001, GEN_UTILS_MEM_TYPE_BIN_E)),
              UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(gen_utils_mem_count(0), all);
}

TEST_F(Memory, ConcurrentGetPutBalances)
{
    uint32_t all = gen_utils_mem_count(0), t2 = gen_utils_mem_count(2);
    std::vector<std::thread> threads;
    // Eight threads each run 2000 get/put pairs of sizes 1 to 97 on type 2; both counters return
    // to their start only if no concurrent update is lost.
    for (int t = 0; t < 8; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; i++) {
                void *p = nullptr;
                if (gen_utils_memory_get(&p, 1 + i % 97, GEN_UTILS_MEM_TYPE_LINEAR_MANAGER_E) == UTILS_STATUS_SUCCESS)
                    gen_utils_memory_put(p, GEN_UTILS_MEM_TYPE_LINEAR_MANAGER_E);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(gen_utils_mem_count(0), all);
    EXPECT_EQ(gen_utils_mem_count(2), t2);
}

TEST(GenUtils, Bits)
{
    struct {
        uint64_t w;
        uint32_t n;
    } cases[] = {{0, 0}, {~0ull, 64}, {0x8000000000000001ull, 2}, {0xF0F0ull, 8}, {0x5555555555555555ull, 32}};
    for (auto c : cases)
        EXPECT_EQ(gen_utils_bits(c.w), c.n) << std::hex << c.w;
}

// The timed poll runs against a simulated clock: each sleep advances it by
// exactly the interval, so call counts are exact.
class TimedPoll : public ::testing::Test {
protected:
    // Static because cb, fake_now and fake_sleep are handed to the library as plain function
    // pointers with no context argument.
    static inline uint64_t now = 0;
    static inline std::vector<utils_status_t> answers;
    static inline size_t calls = 0;
    static inline uint64_t slept = 0;
    static inline testsupport::ThrowAt *thrower = nullptr;

    static uint64_t fake_now() { return now; }
    static void fake_sleep(uint64_t us)
    {
        slept += us;
        now += us;
    }
    static utils_status_t cb(uint64_t data)
    {
        EXPECT_EQ(data, 0xABCDu);
        // Once the scripted answers run out, the last one repeats, so {17} means the callback
        // keeps answering 17.
        utils_status_t rc = calls < answers.size() ? answers[calls] : answers.back();
        calls++;
        // The throw comes after the call is counted, so calls includes the call that threw.
        if (thrower)
            thrower->call();
        return rc;
    }

    void SetUp() override
    {
        now = 1000000;
        calls = 0;
        slept = 0;
        // Only the clock and the sleep are replaced; the wall-time entry keeps its default.
        kb_time = {fake_now, fake_sleep, kb_time_default.wall_time};
    }
    void TearDown() override
    {
        // Restoring the default clock here keeps later tests off the simulated one.
        kb_time = kb_time_default;
        thrower = nullptr;
    }
};

TEST_F(TimedPoll, ArgumentErrors)
{
    LogCapture cap;
    EXPECT_EQ(kb_status(gen_utils_timed_poll(100, 1000, nullptr, 0)), UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(cap.logged("polling_cb is NULL\n"));
    answers = {0};
    // answers is set so that cb has an answer if it is reached; calls still being 0 at the end
    // shows that none of the three bad calls reached it.
    EXPECT_EQ(kb_status(gen_utils_timed_poll(0, 1000, cb, 0xABCD)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Polling interval must be larger than 0\n"));
    EXPECT_EQ(kb_status(gen_utils_timed_poll(1000, 1000, cb, 0xABCD)), UTILS_STATUS_PARAM_ERROR);
    // The timeout must be strictly larger than the interval, so 1000 against 1000 is refused.
    EXPECT_TRUE(cap.logged("Timeout [1000] must be larger than than polling interval [1000]\n"));
    EXPECT_EQ(calls, 0u);
}

TEST_F(TimedPoll, CallCounts)
{
    // Trace of {17}, 100000, 350000: calls at 0, 100000, 200000 and 300000 all answer 17, and the
    // next would fall at 400000, past the timeout, so there are 4 calls and ERROR; with 100 and
    // 1000 the calls run from 0 through 1000 inclusive, 11 in all, while 5 and 9 end the poll at
    // once and come back unchanged.
    struct {
        std::vector<utils_status_t> answers;
        uint32_t interval, timeout;
        kb_status rc;
        size_t calls;
    } cases[] = {
        {{0}, 100, 1000, UTILS_STATUS_SUCCESS, 1},         {{17, 17, 0}, 100000, 350000, UTILS_STATUS_SUCCESS, 3},
        {{17}, 100000, 350000, UTILS_STATUS_ERROR, 4},     {{17}, 100, 1000, UTILS_STATUS_ERROR, 11},
        {{5}, 100, 1000, UTILS_STATUS_ENTRY_NOT_FOUND, 1}, {{17, 9}, 100, 1000, UTILS_STATUS_PARAM_EXCEEDS_RANGE, 2},
    };
    for (const auto &c : cases) {
        // SetUp is rerun for each case to reset the clock and the counters, since gtest runs it
        // only once per test.
        SetUp();
        answers = c.answers;
        EXPECT_EQ(kb_status(gen_utils_timed_poll(c.interval, c.timeout, cb, 0xABCD)), c.rc);
        EXPECT_EQ(calls, c.calls);
        // No sleep follows the last call, so n calls sleep n - 1 intervals.
        EXPECT_EQ(slept, static_cast<uint64_t>(c.calls - 1) * c.interval);
    }
}

TEST_F(TimedPoll, FailureAndExpiryMessages)
{
    LogCapture cap;
    answers = {5};
    EXPECT_EQ(kb_status(gen_utils_timed_poll(100, 1000, cb, 0xABCD)), UTILS_STATUS_ENTRY_NOT_FOUND);
    // The failing status is logged by its text.
    EXPECT_TRUE(cap.logged("Polling callback failed, err = [Entry not found]\n"));
    answers = {17};
    EXPECT_EQ(kb_status(gen_utils_timed_poll(100000, 350000, cb, 0xABCD)), UTILS_STATUS_ERROR);
    // The expiry message gives the timeout in the same microseconds the sleep takes.
    EXPECT_TRUE(cap.logged("Polling timer ([350000] us) expired\n"));
}

// A polling callback that throws counts as one that answered
// UTILS_STATUS_ERROR: the poll ends at that call with the failure message.
TEST_F(TimedPoll, ThrowingCallbackFailsThePoll)
{
    testsupport::ThrowAt t;
    thrower = &t;
    answers = {17, 17, 17, 0};
    // k is the call that throws, with 0 the run where none does: answers 17, 17, 17, 0 then give 4
    // calls and success, while k = 2 stops after 2 calls and 100 µs of sleep with ERROR.
    testsupport::throw_at_every_call(t, [&](unsigned long k) {
        SetUp();
        LogCapture cap;
        EXPECT_EQ(kb_status(gen_utils_timed_poll(100, 1000, cb, 0xABCD)),
                  k ? UTILS_STATUS_ERROR : UTILS_STATUS_SUCCESS);
        const size_t made = k ? k : answers.size();
        EXPECT_EQ(calls, made);
        EXPECT_EQ(slept, (made - 1) * 100u);
        EXPECT_EQ(cap.logs(), k ? std::vector<std::string>{"Polling callback failed, err = [Internal Error]\n"}
                                : std::vector<std::string>{});
    });
}

TEST(TimedPollRealClock, SleepsBetweenCalls)
{
    // Static so the lambda captures nothing and converts to a plain function pointer.
    static int n;
    n = 0;
    auto cb = [](uint64_t) -> utils_status_t { return ++n < 3 ? 17u : 0u; };
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kb_status(gen_utils_timed_poll(2000, 1000000, cb, 0)), UTILS_STATUS_SUCCESS);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(n, 3);
    // Two sleeps of 2000 µs sit between the three calls, so the real clock must show at least 4000
    // µs.
    EXPECT_GE(us, 4000);
}

} // namespace

namespace {

// Matches the level setter that the verbosity helper below calls.
void set_gen_utils_level(uint32_t level)
{
    qz_verbosity_level_t l = level;
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &l);
}

// Accounted blocks under a failing heap: every get answers 0 or 11, a failed
// get leaves the caller's pointer null, and the counters end where they
// started once the blocks that were handed out go back.
TEST(MemoryOom, SweepGetClearedGetPut)
{
    const uint32_t all = gen_utils_mem_count(0);
    // The cleared get asks for 10 × 8 = 80 bytes; each put runs only if its get succeeded, and
    // otherwise its slot holds 0, so the later checks still see success.
    auto sequence = [](void **a, void **b, utils_status_t *rc) {
        rc[0] = gen_utils_memory_get(a, 100, GEN_UTILS_MEM_TYPE_PSORT_E);
        rc[1] = gen_utils_clr_memory_get(b, 10, 8, GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
        rc[2] = rc[0] == UTILS_STATUS_SUCCESS ? gen_utils_memory_put(*a, GEN_UTILS_MEM_TYPE_PSORT_E) : 0;
        rc[3] = rc[1] == UTILS_STATUS_SUCCESS ? gen_utils_memory_put(*b, GEN_UTILS_MEM_TYPE_BIT_VECTOR_E) : 0;
    };
    // The sweep runs at the lowest level and again at 5, so both the logging and the silent error
    // paths meet the failing heap.
    testsupport::at_lowest_and_highest_verbosity(set_gen_utils_level, 5, [&] {
        const unsigned long total = alloc_fault::count([&] {
            void *a = nullptr, *b = nullptr;
            utils_status_t rc[4];
            sequence(&a, &b, rc);
        });
        // Exactly two allocations per run, one for each get.
        ASSERT_EQ(total, 2u);
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            void *a = reinterpret_cast<void *>(0x1), *b = reinterpret_cast<void *>(0x1);
            utils_status_t rc[4];
            sequence(&a, &b, rc);
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
            // At least one allocation must really have been refused, or the step tested nothing.
            EXPECT_GE(failed, 1u);
            // The first get fails only at step 1; the second fails at step 2 and, in the mode that
            // keeps failing from step n on, at step 1 as well.
            EXPECT_EQ(kb_status(rc[0]), n == 1 ? UTILS_STATUS_NO_MEMORY : UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(rc[1]),
                      n == 2 || mode == ALLOC_FAULT_FROM ? UTILS_STATUS_NO_MEMORY : UTILS_STATUS_SUCCESS);
            if (rc[0] != UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(a, nullptr);
            }
            if (rc[1] != UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(b, nullptr);
            }
            EXPECT_EQ(kb_status(rc[2]), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(rc[3]), UTILS_STATUS_SUCCESS);
            // Whichever gets failed, the total ends where it started, so a failed get accounts
            // nothing.
            EXPECT_EQ(gen_utils_mem_count(0), all);
        });
    });
}

} // namespace
