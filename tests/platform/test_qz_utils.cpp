// SDK utilities stand-in: status and command texts, debug-dump targets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qz_utils.h"
#include "status_print.h"

namespace {

TEST(QzUtils, StatusTexts)
{
    // Statuses are written as numbers rather than enum names, so the table fixes which value each
    // text belongs to. Numbers between named ones, such as 2, 34 and 103, and the 32-bit maximum
    // fall back to the generic text.
    const struct {
        uint32_t status;
        const char *text;
    } cases[] = {
        {0, "Success"},
        {1, "Internal Error"},
        {12, "NULL Parameter"},
        {13, "Parameter Error"},
        {33, "Module Not Initialized"},
        {35, "Utilities Error"},
        {102, "Register Access Error"},
        // values without a name of their own
        {2, "Unknown Status"},
        {34, "Unknown Status"},
        {103, "Unknown Status"},
        {0xFFFFFFFFu, "Unknown Status"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(qz_status_str(static_cast<qz_status_t>(c.status)), c.text) << c.status;
}

TEST(QzUtils, AccessCommandNames)
{
    // Values 3 and 4 map to SET and GET LEVEL, while 6 and 99 have no name and read UNKNOWN.
    const struct {
        uint32_t cmd;
        const char *name;
    } cases[] = {{0, "NONE"},     {3, "SET"},     {4, "GET LEVEL"}, {12, "CREATE"},
                 {13, "DESTROY"}, {6, "UNKNOWN"}, {99, "UNKNOWN"}};
    for (const auto &c : cases)
        EXPECT_STREQ(qz_access_cmd_str(static_cast<qz_access_cmd_t>(c.cmd)), c.name) << c.cmd;
}

TEST(QzUtils, DumpTargetNeedsAStream)
{
    // Only the stream member is set. A null struct pointer and a null stream both give the
    // null-parameter status, and stdout passes.
    dbg_dump_params_t none = {nullptr};
    dbg_dump_params_t out = {stdout};
    EXPECT_EQ(utils_check_dbg_params(nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(utils_check_dbg_params(&none), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(utils_check_dbg_params(&out), QZ_STATUS_SUCCESS);
}

} // namespace
