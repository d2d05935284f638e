// Statuses print by name, in a value of their own and in a failed
// comparison, for each of the four families.
#include "status_print.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

namespace {

using flowdigest::ST_MISSING;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using testing::PrintToString;
using testsupport::fd_status;
using testsupport::kb_status;
using testsupport::reg_status;

TEST(StatusPrint, EachFamilyPrintsNameAndValue)
{
    // Each case keeps the text printed when the table is built and the expected form "NAME
    // (value)". Values that no name covers, such as 19 for libkitbag or -1 for flowdigest, print
    // as "unnamed (value)", and a default kb_status() prints as SUCCESS (0).
    struct Case {
        std::string printed;
        const char *expected;
    };
    // clang-format off
    const Case cases[] = {
        {PrintToString(kb_status(UTILS_STATUS_PARAM_NULL)),        "PARAM_NULL (8)"},
        {PrintToString(UTILS_STATUS_PARAM_NULL),                   "PARAM_NULL (8)"},
        {PrintToString(kb_status(UTILS_STATUS_SUCCESS)),           "SUCCESS (0)"},
        {PrintToString(kb_status(UTILS_STATUS_RESOURCE_IN_USE)),   "RESOURCE_IN_USE (18)"},
        {PrintToString(kb_status(19)),                             "unnamed (19)"},
        {PrintToString(kb_status()),                               "SUCCESS (0)"},
        {PrintToString(QZ_STATUS_PARAM_NULL),                      "PARAM_NULL (12)"},
        {PrintToString(QZ_STATUS_UNKNOWN_REG_STATUS),              "UNKNOWN_REG_STATUS (102)"},
        {PrintToString(static_cast<qz_status_t>(2)),               "unnamed (2)"},
        {PrintToString(static_cast<qz_status_t>(4294967295u)),     "unnamed (4294967295)"},
        {PrintToString(reg_status(QZD_ACCESS_REG_STATUS_FW_BUSY)), "FW_BUSY (16)"},
        {PrintToString(QZD_ACCESS_REG_STATUS_TIMEOUT),             "TIMEOUT (12)"},
        {PrintToString(reg_status(20)),                            "unnamed (20)"},
        {PrintToString(fd_status(ST_MISSING)),                     "MISSING (3)"},
        {PrintToString(fd_status(ST_OK)),                          "OK (0)"},
        {PrintToString(fd_status(-1)),                             "unnamed (-1)"},
        {(testing::Message() << kb_status(UTILS_STATUS_NO_MEMORY)).GetString(), "NO_MEMORY (11)"},
        {(testing::Message() << fd_status(ST_REFUSED)).GetString(),            "REFUSED (4)"},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(c.printed, c.expected);
}

// A constant added to an enumeration without a name here would print as
// unnamed; a name copied twice would print for the wrong value.
TEST(StatusPrint, EveryStatusHasOneName)
{
    // Every value from 0 to UTILS_STATUS_LAST must have a name, so a gap in the range fails with
    // the value streamed after it.
    for (uint32_t v = 0; v <= UTILS_STATUS_LAST; ++v)
        EXPECT_EQ(PrintToString(kb_status(v)).find("unnamed"), std::string::npos) << v;
    for (uint32_t v = 0; v <= QZD_ACCESS_REG_STATUS_LAST; ++v)
        EXPECT_EQ(PrintToString(reg_status(v)).find("unnamed"), std::string::npos) << v;
    // The flowdigest range runs from ST_OK to ST_REFUSED inclusive. qz_status_t gets no such
    // sweep: its values have gaps (2 prints unnamed), so it is checked only through its name table
    // below.
    for (int v = ST_OK; v <= ST_REFUSED; ++v)
        EXPECT_EQ(PrintToString(fd_status(v)).find("unnamed"), std::string::npos) << v;

    // The same duplicate check runs over each of the four name tables in turn.
    for (const auto names : {std::span<const testsupport::status_name>(testsupport::kb_status_names),
                             std::span<const testsupport::status_name>(testsupport::qz_status_names),
                             std::span<const testsupport::status_name>(testsupport::reg_status_names),
                             std::span<const testsupport::status_name>(testsupport::fd_status_names)}) {
        std::set<int64_t> values;
        std::set<std::string> texts;
        for (const testsupport::status_name &n : names) {
            // insert reports false in .second when the value or the text is already in the set, so
            // a repeated entry fails with its name.
            EXPECT_TRUE(values.insert(n.value).second) << n.name;
            EXPECT_TRUE(texts.insert(n.name).second) << n.name;
        }
    }
}

TEST(StatusPrint, WrappersCompareByValue)
{
    // The wrappers compare with raw constants and with each other by numeric value: kb_status(8)
    // equals UTILS_STATUS_PARAM_NULL, which prints as 8.
    EXPECT_TRUE(kb_status(8) == UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(kb_status(7) != UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(reg_status(12) == QZD_ACCESS_REG_STATUS_TIMEOUT);
    EXPECT_TRUE(fd_status(3) == fd_status(ST_MISSING));
    EXPECT_TRUE(fd_status(4) != fd_status(ST_MISSING));
}

// The message of the one failure that the assertion reports.
std::string failure_of(const std::function<void()> &assertion)
{
    // The fake reporter captures this thread's failures into results instead of failing the
    // running test. It is scoped, so the normal reporter is back before the results are read.
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        assertion();
    }
    // Zero failures or several give a text that matches no expected message, so the calling EXPECT
    // fails too.
    return results.size() == 1 ? results.GetTestPartResult(0).message() : "no single failure";
}

TEST(StatusPrint, FailedComparisonNamesBothSides)
{
    // what names the case in the outer failure, and assertion runs inside failure_of. message is
    // the whole expected text, with each side's expression and its printed status.
    struct Case {
        const char *what;
        std::function<void()> assertion;
        const char *message;
    };
    // The statuses sit in short local variables, and the expected messages quote those expressions
    // (kb_status(rc), qrc) as Google Test prints them.
    const uint32_t rc = UTILS_STATUS_PARAM_ERROR;
    const qz_status_t qrc = QZ_STATUS_ENTRY_NOT_FOUND;
    const uint32_t rrc = QZD_ACCESS_REG_STATUS_FW_ERROR;
    const int frc = ST_REFUSED;
    // The not-equal case compares PARAM_ERROR with itself, so it fails and both sides appear as
    // "PARAM_ERROR (7)".
    const Case cases[] = {
        {"libkitbag", [&] { EXPECT_EQ(kb_status(rc), UTILS_STATUS_PARAM_NULL); },
         "Expected equality of these values:\n"
         "  kb_status(rc)\n"
         "    Which is: PARAM_ERROR (7)\n"
         "  UTILS_STATUS_PARAM_NULL\n"
         "    Which is: PARAM_NULL (8)"},
        {"libkitbag, not equal", [&] { EXPECT_NE(kb_status(rc), UTILS_STATUS_PARAM_ERROR); },
         "Expected: (kb_status(rc)) != (UTILS_STATUS_PARAM_ERROR), actual: PARAM_ERROR (7) vs PARAM_ERROR (7)"},
        {"qz_status_t", [&] { EXPECT_EQ(qrc, QZ_STATUS_SUCCESS); },
         "Expected equality of these values:\n"
         "  qrc\n"
         "    Which is: ENTRY_NOT_FOUND (21)\n"
         "  QZ_STATUS_SUCCESS\n"
         "    Which is: SUCCESS (0)"},
        {"register access", [&] { EXPECT_EQ(reg_status(rrc), QZD_ACCESS_REG_STATUS_SUCCESS); },
         "Expected equality of these values:\n"
         "  reg_status(rrc)\n"
         "    Which is: FW_ERROR (15)\n"
         "  QZD_ACCESS_REG_STATUS_SUCCESS\n"
         "    Which is: SUCCESS (0)"},
        {"flowdigest", [&] { EXPECT_EQ(fd_status(frc), fd_status(ST_MISSING)); },
         "Expected equality of these values:\n"
         "  fd_status(frc)\n"
         "    Which is: REFUSED (4)\n"
         "  fd_status(ST_MISSING)\n"
         "    Which is: MISSING (3)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failure_of(c.assertion), c.message) << c.what;
}

} // namespace
