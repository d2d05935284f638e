// Logging stand-in: capture, trace ring and concurrent writers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "alloc_fault.h"
#include "log_capture.h"
#include "qz_log.h"

TEST(QzLog, CapturesBothChannels)
{
    testsupport::LogCapture cap;
    // The capture records warning severity as 3 and keeps the module and the formatted text,
    // trailing newline included.
    qz_log(QZ_LOG_SEV_WARNING, "MOD", "a %d\n", 1);
    qz_trace_cbuff_log("[%s] b\n", "X");
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].channel, QZ_LOG_CHANNEL_LOG);
    EXPECT_EQ(lines[0].severity, 3u);
    EXPECT_EQ(lines[0].module, "MOD");
    EXPECT_EQ(lines[0].text, "a 1\n");
    EXPECT_EQ(lines[1].channel, QZ_LOG_CHANNEL_TRACE);
    EXPECT_EQ(lines[1].text, "[X] b\n");
}

TEST(QzLog, TraceRingKeepsTheNewest)
{
    testsupport::LogCapture cap;
    // 2000 entries overflow the trace ring. The dump must end with the last entry and no longer
    // contain the first.
    for (int i = 0; i < 2000; i++)
        qz_trace_cbuff_log("t%d;", i);
    // A dump with a null buffer and size 0 returns the length needed. One extra byte is allocated
    // for the terminator the dump writes, and resize drops it again.
    std::string all(qz_log_trace_dump(nullptr, 0) + 1, '\0');
    qz_log_trace_dump(all.data(), all.size());
    all.resize(all.size() - 1);
    EXPECT_EQ(all.rfind("t1999;"), all.size() - 6);
    EXPECT_EQ(all.find("t0;"), std::string::npos);
}

TEST(QzLog, LongMessagesAreNotTruncatedOnTheWay)
{
    testsupport::LogCapture cap;
    std::string big(3000, 'x');
    qz_log(QZ_LOG_SEV_ERROR, "MOD", "%s", big.c_str());
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 1u);
    // sizeof on a temporary's member gives the record's text buffer size without declaring a
    // record. The 3000-byte message arrives cut to that size minus the terminator.
    EXPECT_EQ(lines[0].text.size(), sizeof(qz_log_record_t{}.text) - 1)
        << "the capture record cuts, the log does not fail";
}

// Logging is how an allocation failure gets reported: it must work, and never
// throw, on a heap that refuses everything.
TEST(QzLog, WritesWithoutTheHeap)
{
    testsupport::LogCapture cap;
    std::string big(20000, 'y');
    // Every heap request fails from the first on. A short message, a 20000-byte message and a
    // trace write must each still return 0, and the trace text must be in the ring once allocation
    // works again.
    alloc_fault_arm(1, ALLOC_FAULT_FROM, 1);
    EXPECT_EQ(qz_log(QZ_LOG_SEV_ERROR, "MOD", "no memory %d\n", 11), 0);
    EXPECT_EQ(qz_log(QZ_LOG_SEV_ERROR, "MOD", "%s", big.c_str()), 0);
    EXPECT_EQ(qz_trace_cbuff_log("trace %s\n", "kept"), 0);
    alloc_fault_disarm();
    std::string all(qz_log_trace_dump(nullptr, 0) + 1, '\0');
    qz_log_trace_dump(all.data(), all.size());
    EXPECT_NE(all.find("trace kept\n"), std::string::npos);
}

TEST(QzLog, ConcurrentWriters)
{
    testsupport::LogCapture cap;
    // Each of the 8 threads makes 500 iterations, and each iteration writes one log line and one
    // trace line. The capture records both channels, so 8 × 500 × 2 = 8000 lines are expected.
    std::vector<std::thread> th;
    for (int t = 0; t < 8; t++)
        th.emplace_back([t] {
            for (int i = 0; i < 500; i++) {
                qz_log(QZ_LOG_SEV_INFO, "MOD", "%d-%d\n", t, i);
                qz_trace_cbuff_log("%d-%d\n", t, i);
            }
        });
    for (auto &t : th)
        t.join();
    EXPECT_EQ(cap.lines().size(), 8000u);
}

TEST(QzLog, InitAndCloseAccept)
{
    // Init with a null context and null callbacks, and close, both return 0.
    EXPECT_EQ(qz_log_init(1, nullptr, nullptr), 0);
    EXPECT_EQ(qz_log_close(), 0);
}
