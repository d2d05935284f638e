// The two-call logging convention, verbosity thresholds, traces, the
// assertion log and messages held back, through a module of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sdk_log.h"
#include "log_capture.h"

namespace {

// The threshold for both test modules. Tests that change it set it back to 3, the starting value,
// before they finish.
uint32_t g_level = 3;
// kMod's third field is 0 and is filtered by g_level for every severity. kForced sets it to 1,
// which ForcedErrorsIgnoreTheLevel shows lets errors through at level 0, while its other
// severities stay filtered.
const sdk_log_module kMod = {"TESTMOD", &g_level, 0};
const sdk_log_module kForced = {"FORCED", &g_level, 1};

// One message per severity from error to debug. Each text ends in a distinct four characters, such
// as "e 1\n", which LogLevels compares.
void write_all(const sdk_log_module &m)
{
    SDK_ERR(m, "e %d\n", 1);
    SDK_WARN(m, "w %d\n", 2);
    SDK_NOTICE(m, "n %d\n", 3);
    SDK_INFO(m, "i %d\n", 4);
    SDK_DBG(m, "d %d\n", 5);
}

void traced_function()
{
    SDK_ENTER(kMod);
    SDK_LEAVE(kMod);
}

struct LevelCase {
    uint32_t level;
    std::vector<std::string> expected;
};

class LogLevels : public ::testing::TestWithParam<LevelCase> {};

// Only the last four characters of each log line are kept, since other text may come before the
// message. Each message written also produces one trace, so the trace count must equal the log
// count.
TEST_P(LogLevels, WritesOnlyWhatTheLevelAllows)
{
    testsupport::LogCapture cap;
    g_level = GetParam().level;
    write_all(kMod);
    std::vector<std::string> got;
    for (const auto &t : cap.logs())
        got.push_back(t.substr(t.size() - 4));
    EXPECT_EQ(got, GetParam().expected);
    EXPECT_EQ(cap.traces().size(), GetParam().expected.size());
    g_level = 3;
}

// A level n admits the first n severities: 0 writes nothing, 3 writes error, warning and notice,
// and 9 writes the same as 5.
INSTANTIATE_TEST_SUITE_P(Thresholds, LogLevels,
                         ::testing::Values(LevelCase{0, {}}, LevelCase{1, {"e 1\n"}}, LevelCase{2, {"e 1\n", "w 2\n"}},
                                           LevelCase{3, {"e 1\n", "w 2\n", "n 3\n"}},
                                           LevelCase{4, {"e 1\n", "w 2\n", "n 3\n", "i 4\n"}},
                                           LevelCase{5, {"e 1\n", "w 2\n", "n 3\n", "i 4\n", "d 5\n"}},
                                           LevelCase{9, {"e 1\n", "w 2\n", "n 3\n", "i 4\n", "d 5\n"}}),
                         [](const auto &tc) { return "level" + std::to_string(tc.param.level); });

TEST(KbLog, BothCallsCarryTheConventionTexts)
{
    testsupport::LogCapture cap;
    g_level = 5;
    // The number of the SDK_WARN line below, and the SDK_DBG line is line+1; both appear in the
    // expected texts.
    int line = __LINE__ + 1;
    SDK_WARN(kMod, "value %u\n", 7u);
    SDK_DBG(kMod, "dbg %s\n", "x");
    g_level = 3;
    auto lines = cap.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].channel, QZ_LOG_CHANNEL_LOG);
    // The log severity is the mask of the message's severity, 2^k−1 for index k: warning (2) gives
    // 3, and debug (5) gives 31 below.
    EXPECT_EQ(lines[0].severity, 3u);
    EXPECT_EQ(lines[0].module, "TESTMOD");
    EXPECT_EQ(lines[0].text, "value 7\n");
    EXPECT_EQ(lines[1].channel, QZ_LOG_CHANNEL_TRACE);
    EXPECT_EQ(lines[1].text, "[WARN   ] [TESTMOD] - TestBody[" + std::to_string(line) + "]: value 7\n");
    EXPECT_EQ(lines[2].severity, 31u);
    // A debug log line is prefixed with file[line]- function, while the warning log line above
    // carries only the message. Each trace line carries the padded tag, module, function and line.
    EXPECT_EQ(lines[2].text, "test_sdk_log.cpp[" + std::to_string(line + 1) + "]- TestBody: dbg x\n");
    EXPECT_EQ(lines[3].text, "[DEBUG  ] [TESTMOD] - TestBody[" + std::to_string(line + 1) + "]: dbg x\n");
}

TEST(KbLog, ForcedErrorsIgnoreTheLevel)
{
    testsupport::LogCapture cap;
    g_level = 0;
    write_all(kForced);
    g_level = 3;
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"e 1\n"});
}

TEST(KbLog, EntryAndExitTracesNeedFlagAndDebugLevel)
{
    struct {
        uint32_t flag, level;
        size_t logs;
    } cases[] = {{0, 5, 0}, {1, 4, 0}, {1, 5, 2}};
    for (auto c : cases) {
        testsupport::LogCapture cap;
        g_qz_log_module_func_enable = c.flag;
        g_level = c.level;
        traced_function();
        g_qz_log_module_func_enable = 0;
        g_level = 3;
        auto logs = cap.logs();
        ASSERT_EQ(logs.size(), c.logs) << "flag " << c.flag << " level " << c.level;
        if (c.logs) {
            EXPECT_NE(logs[0].find(": traced_function - entered \n"), std::string::npos) << logs[0];
            EXPECT_NE(logs[1].find(": traced_function - left \n"), std::string::npos) << logs[1];
        }
    }
}

TEST(KbLog, SeverityTags)
{
    // Each tag is padded to seven characters; an index past the table gives "UNKNOWN".
    const char *tags[] = {"NONE   ", "ERROR  ", "WARN   ", "NOTICE ", "INFO   ",
                          "DEBUG  ", "FUNCS  ", "FRAMES ", "ALL    "};
    for (uint32_t i = 0; i < 9; i++)
        EXPECT_STREQ(sdk_sev_tag(i), tags[i]);
    EXPECT_STREQ(sdk_sev_tag(9), "UNKNOWN");
    EXPECT_EQ(sdk_sev_mask(SDK_SEV_ERROR), 1u);
    EXPECT_EQ(sdk_sev_mask(SDK_SEV_NOTICE), 7u);
    EXPECT_EQ(sdk_sev_mask(SDK_SEV_DEBUG), 31u);
}

// A hold on kMod for the scope of a test, keeping what it takes; it refuses
// messages while `full`.
class TestHold final : public sdk_log_hold {
public:
    struct Held {
        int idx;
        std::string log, trace;
    };
    // What take() accepted, in arrival order, with the severity index and both finished texts.
    std::vector<Held> held;
    bool full = false;

    // The hold installs itself as the active one and saves the previous hold, which the destructor
    // puts back, so holds can nest by scope.
    TestHold() : sdk_log_hold(kMod), saved_(sdk_log_hold_active) { sdk_log_hold_active = this; }
    ~TestHold() { sdk_log_hold_active = saved_; }

    // Returning false makes the logger write the message at once instead of keeping it.
    bool take(int idx, const char *log_text, const char *trace_text) noexcept override
    {
        if (full)
            return false;
        held.push_back({idx, log_text, trace_text});
        return true;
    }

private:
    sdk_log_hold *saved_;
};

void write_with_origins(const sdk_log_module &m)
{
    SDK_ERR(m, "error %d of %s\n", 1, "two");
    SDK_WARN(m, "warning without arguments\n");
    SDK_DBG(m, "debug %u\n", 3u);
    SDK_DBG_IN_(m, "unit.cpp", "named_function", 77, "debug in %s\n", "a named unit");
    SDK_ERR_AS(m, "public_call", "on behalf of %s\n", "a public call");
    // Each of the six messages gives one log line and one trace line, hence 12 lines. The
    // 3000-character notice is longer than a trace entry; its held log text is 3001 characters,
    // the newline included.
    SDK_NOTICE(m, "%s\n", std::string(3000, 'x').c_str()); // longer than a trace entry
}

// Held messages are written later exactly as they would have been: both
// texts, severity, module, function and line; other modules pass by.
TEST(KbLog, HeldMessagesComeOutAsWritten)
{
    g_level = 5;
    testsupport::LogCapture cap;
    write_with_origins(kMod);
    const std::vector<testsupport::LogLine> direct = cap.lines();
    ASSERT_EQ(direct.size(), 12u);

    cap.clear();
    std::vector<TestHold::Held> held;
    {
        TestHold hold;
        write_with_origins(kMod);
        // kForced is another module, so the hold on kMod lets this message through to be written
        // at once.
        SDK_ERR(kForced, "another module\n");
        held = hold.held;
    }
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"another module\n"});
    ASSERT_EQ(held.size(), 6u);
    EXPECT_EQ(held[0].idx, SDK_SEV_ERROR);
    EXPECT_EQ(held[1].idx, SDK_SEV_WARNING);
    EXPECT_EQ(held[2].idx, SDK_SEV_DEBUG);
    cap.clear();
    for (const auto &h : held)
        sdk_log_write_held(&kMod, h.idx, h.log.c_str(), h.trace.c_str());
    const std::vector<testsupport::LogLine> later = cap.lines();
    ASSERT_EQ(later.size(), direct.size());
    for (size_t i = 0; i < direct.size(); i++) {
        SCOPED_TRACE(direct[i].text);
        EXPECT_EQ(later[i].channel, direct[i].channel);
        EXPECT_EQ(later[i].severity, direct[i].severity);
        EXPECT_EQ(later[i].module, direct[i].module);
        EXPECT_EQ(later[i].text, direct[i].text);
    }
    // SDK_ERR_AS names the given function in the trace instead of the one it was called from.
    EXPECT_EQ(held[4].trace.rfind("[ERROR  ] [TESTMOD] - public_call[", 0), 0u) << held[4].trace;
    EXPECT_EQ(held[5].log.size(), 3001u);

    // A message the hold cannot keep is written at once; one the level
    // drops never reaches the hold.
    cap.clear();
    {
        TestHold hold;
        hold.full = true;
        SDK_WARN(kMod, "kept nowhere %d\n", 1);
        // With the level at 1, the warning is dropped before the hold is asked, so it is neither
        // kept nor written.
        g_level = 1;
        hold.full = false;
        SDK_WARN(kMod, "dropped\n");
        EXPECT_TRUE(hold.held.empty());
    }
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"kept nowhere 1\n"});
    g_level = 3;
}

TEST(KbLog, FailedCheckLogsBacktraceAndContinues)
{
    testsupport::LogCapture cap;
    g_level = 0; // the assertion log consults no level
    bool continued = false;
    // A failed check logs and execution goes on to the next statement.
    SDK_ASSERT(kMod, 1 == 2);
    continued = true;
    g_level = 3;
    EXPECT_TRUE(continued);
    auto lines = cap.lines();
    ASSERT_GE(lines.size(), 2u);
    for (const auto &l : lines) {
        EXPECT_EQ(l.channel, QZ_LOG_CHANNEL_LOG) << "nothing goes to the trace buffer";
        EXPECT_EQ(l.severity, 1u);
        EXPECT_EQ(l.module, "TESTMOD");
    }
    EXPECT_EQ(lines[0].text.rfind("ASSERT in test_sdk_log.cpp[", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find("]- TestBody"), std::string::npos);
    size_t n = 0;
    // The second line gives the backtrace length n. The test expects 1 to 20 frames, with one line
    // per frame after the two header lines.
    ASSERT_EQ(sscanf(lines[1].text.c_str(), "ASSERT - Retrieved a list of %zu elements.", &n), 1);
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, 20u);
    EXPECT_EQ(lines.size(), n + 2);
    EXPECT_EQ(lines[2].text.rfind("ASSERT - Element 0: ", 0), 0u);
}

TEST(KbLog, PassingCheckIsSilent)
{
    testsupport::LogCapture cap;
    SDK_ASSERT(kMod, 1 == 1);
    EXPECT_TRUE(cap.lines().empty());
}

} // namespace
