// libsnipshape's checks and conversions: status conversion tables, the
// module-initialised check, the key check and the attribute check against the
// SDK core's limits, and the label bitmaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sdk_core_sim.h"
#include "status_print.h"
#include "trunc_support.h"
#include "truncation_profile.h"
#include "truncation_profile_internal.h"

namespace {

using testsupport::LogCapture;
using namespace trunctest;
using testsupport::kb_status;

// The fixture gives every test the same start: the SDK core simulator is reset, the module is
// marked initialised, and verbosity is NOTICE, the level the expected log lines below are written
// for. TearDown undoes both globals and resets the simulator again, so limits, mirror counts or a
// cleared flag set by one test never reach the next.
class Checks : public ::testing::Test {
protected:
    void SetUp() override
    {
        sdk_core_sim_reset();
        // Without this flag the validate entry point answers MODULE_NOT_INITIALIZED before it
        // looks at any key, as NotInitialisedAnswers33WithoutLookingAtTheKey shows, so no key or
        // attribute case could be reached.
        g_truncation_profile_initialized = 1;
        g_truncation_profile_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
    }
    void TearDown() override
    {
        g_truncation_profile_initialized = 0;
        g_truncation_profile_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
        sdk_core_sim_reset();
    }

    // Starts from the simulator's default resources and overrides only the five truncation and
    // masking limits, so every other resource keeps its default. For example, limits(64, 4, 512,
    // 128, 2) makes sizes valid from 64 in steps of 4, masked sizes valid up to 512, and masking
    // offsets valid in steps of 2 up to 128.
    static void limits(uint16_t min, uint8_t gran, uint16_t max_masked, uint16_t off_max, uint8_t off_gran)
    {
        rm_resources_t rm;
        sdk_core_sim_resources_default(&rm);
        rm.truncation_size_min = min;
        rm.truncation_size_granularity = gran;
        rm.truncation_size_max_masking = max_masked;
        rm.masking_additional_offset_max = off_max;
        rm.masking_additional_offset_granularity = off_gran;
        sdk_core_sim_resources_set(&rm);
    }

    static void mirror_profiles(uint8_t n)
    {
        // Copies the resources currently in force rather than the defaults, so limits set earlier
        // in the same test survive and only the mirror profile count changes.
        rm_resources_t rm = rm_resource_global;
        rm.truncation_profiles_mirror_num = n;
        sdk_core_sim_resources_set(&rm);
    }
};

// Each case is a status as the module's status conversion names it, by its
// name and its number there, and the SDK status it becomes, likewise.
struct Conversion {
    // The two number fields pin each enumerator's value. A renumbered enum then fails the test
    // even when the conversion still maps the names correctly.
    uint32_t from;
    uint32_t from_number;
    qz_status_t to;
    uint32_t to_number;
};

// Each utilities status maps to the SDK status of the same name, except SDK_ERROR, which falls to
// the generic ERROR (1). Every value from 19 up, including the all-ones value, becomes
// UNKNOWN_UTILS_STATUS (35).
TEST(Conversions, UtilsStatusToSdk)
{
    // clang-format off
    const Conversion cases[] = {
        {UTILS_STATUS_SUCCESS,                   0,  QZ_STATUS_SUCCESS,                   0},
        {UTILS_STATUS_ERROR,                     1,  QZ_STATUS_ERROR,                     1},
        {UTILS_STATUS_SDK_ERROR,                 2,  QZ_STATUS_ERROR,                     1},
        {UTILS_STATUS_ALREADY_INITIALIZED,       3,  QZ_STATUS_ALREADY_INITIALIZED,       17},
        {UTILS_STATUS_NOT_INITIALIZED,           4,  QZ_STATUS_NOT_INITIALIZED,           18},
        {UTILS_STATUS_ENTRY_NOT_FOUND,           5,  QZ_STATUS_ENTRY_NOT_FOUND,           21},
        {UTILS_STATUS_CMD_UNSUPPORTED,           6,  QZ_STATUS_CMD_UNSUPPORTED,           10},
        {UTILS_STATUS_PARAM_ERROR,               7,  QZ_STATUS_PARAM_ERROR,               13},
        {UTILS_STATUS_PARAM_NULL,                8,  QZ_STATUS_PARAM_NULL,                12},
        {UTILS_STATUS_PARAM_EXCEEDS_RANGE,       9,  QZ_STATUS_PARAM_EXCEEDS_RANGE,       14},
        {UTILS_STATUS_NO_RESOURCES,              10, QZ_STATUS_NO_RESOURCES,              5},
        {UTILS_STATUS_NO_MEMORY,                 11, QZ_STATUS_NO_MEMORY,                 6},
        {UTILS_STATUS_MESSAGE_SIZE_ZERO,         12, QZ_STATUS_MESSAGE_SIZE_ZERO,         15},
        {UTILS_STATUS_MESSAGE_SIZE_EXCEEDS_LIMIT, 13, QZ_STATUS_MESSAGE_SIZE_EXCEEDS_LIMIT, 16},
        {UTILS_STATUS_ENTRY_ALREADY_EXISTS,      14, QZ_STATUS_ENTRY_ALREADY_EXISTS,      22},
        {UTILS_STATUS_DB_NOT_EMPTY,              15, QZ_STATUS_DB_NOT_EMPTY,              19},
        {UTILS_STATUS_MEMORY_ERROR,              16, QZ_STATUS_MEMORY_ERROR,              7},
        {UTILS_STATUS_PARTIALLY_COMPLETE,        17, QZ_STATUS_PARTIALLY_COMPLETE,        36},
        {UTILS_STATUS_RESOURCE_IN_USE,           18, QZ_STATUS_RESOURCE_IN_USE,           29},
        // Beyond the last utilities status: unknown.
        {19,                                     19, QZ_STATUS_UNKNOWN_UTILS_STATUS,      35},
        {20,                                     20, QZ_STATUS_UNKNOWN_UTILS_STATUS,      35},
        {0xFFFFFFFFu,                    0xFFFFFFFFu, QZ_STATUS_UNKNOWN_UTILS_STATUS,     35},
    };
    // clang-format on
    for (const Conversion &c : cases) {
        SCOPED_TRACE(testing::Message() << kb_status(c.from));
        // The numbering is checked before the conversion, so a failure shows whether an enum moved
        // or the mapping changed.
        EXPECT_EQ(c.from, c.from_number);
        EXPECT_EQ(static_cast<uint32_t>(c.to), c.to_number);
        EXPECT_EQ(utils_to_sdk_status(c.from), c.to);
    }
}

// Only some register statuses have an SDK twin. The device and firmware errors without one become
// UNKNOWN_REG_STATUS (102). NOT_INITIALIZED becomes plain ERROR, both firmware resource errors
// fold into NO_RESOURCES, and ALREADY_INITIALIZED becomes MODULE_ALREADY_INITIALIZED (31). Every
// value from 20 up is unknown.
TEST(Conversions, RegisterStatusToSdk)
{
    // clang-format off
    const Conversion cases[] = {
        {QZD_ACCESS_REG_STATUS_SUCCESS,                  0,  QZ_STATUS_SUCCESS,                    0},
        {QZD_ACCESS_REG_STATUS_ERROR,                    1,  QZ_STATUS_ERROR,                      1},
        {QZD_ACCESS_REG_STATUS_NO_RESOURCES,             2,  QZ_STATUS_NO_RESOURCES,               5},
        {QZD_ACCESS_REG_STATUS_NO_MEMORY,                3,  QZ_STATUS_NO_MEMORY,                  6},
        {QZD_ACCESS_REG_STATUS_PARAM_ERROR,              4,  QZ_STATUS_PARAM_ERROR,                13},
        {QZD_ACCESS_REG_STATUS_NOT_INITIALIZED,          5,  QZ_STATUS_ERROR,                      1},
        {QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR,           6,  QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {QZD_ACCESS_REG_STATUS_DEV_CLOSE_ERROR,          7,  QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {QZD_ACCESS_REG_STATUS_DEV_GET_ERROR,            8,  QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {QZD_ACCESS_REG_STATUS_DEV_IOCTL_ERROR,          9,  QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {QZD_ACCESS_REG_STATUS_HANDLE_ERROR,             10, QZ_STATUS_INVALID_HANDLE,             3},
        {QZD_ACCESS_REG_STATUS_INVALID_ACCESS_CMD,       11, QZ_STATUS_CMD_ERROR,                  8},
        {QZD_ACCESS_REG_STATUS_TIMEOUT,                  12, QZ_STATUS_TIMEOUT,                    32},
        {QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED,          13, QZ_STATUS_CMD_UNSUPPORTED,            10},
        {QZD_ACCESS_REG_STATUS_NO_PATH_TO_DEVICE,        14, QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {QZD_ACCESS_REG_STATUS_FW_ERROR,                 15, QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {QZD_ACCESS_REG_STATUS_FW_BUSY,                  16, QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {QZD_ACCESS_REG_STATUS_FW_NO_RESOURCES,          17, QZ_STATUS_NO_RESOURCES,               5},
        {QZD_ACCESS_REG_STATUS_FW_END_OF_PROFILE_MEMORY, 18, QZ_STATUS_NO_RESOURCES,               5},
        {QZD_ACCESS_REG_STATUS_ALREADY_INITIALIZED,      19, QZ_STATUS_MODULE_ALREADY_INITIALIZED, 31},
        // Beyond the last register status: unknown.
        {20,                                             20, QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {25,                                             25, QZ_STATUS_UNKNOWN_REG_STATUS,         102},
        {0xFFFFFFFFu,                           0xFFFFFFFFu, QZ_STATUS_UNKNOWN_REG_STATUS,         102},
    };
    // clang-format on
    for (const Conversion &c : cases) {
        SCOPED_TRACE(testing::Message() << testsupport::reg_status(c.from));
        EXPECT_EQ(c.from, c.from_number);
        EXPECT_EQ(static_cast<uint32_t>(c.to), c.to_number);
        EXPECT_EQ(reg_access_to_sdk_status(c.from), c.to);
    }
}

// The reverse direction loses detail. SDK statuses with no utilities twin (generic ERROR, both
// module statuses and UNKNOWN_REG_STATUS) become SDK_ERROR. Numbers beyond the named ones, such as
// 103 (one above UNKNOWN_REG_STATUS's 102), 4096 or all ones, become the generic utilities ERROR.
TEST(Conversions, SdkStatusToUtils)
{
    const struct {
        uint32_t sdk; // a qz_status_t, or a value beyond the named ones
        kb_status utils;
    } cases[] = {
        {QZ_STATUS_SUCCESS, UTILS_STATUS_SUCCESS},
        {QZ_STATUS_NO_RESOURCES, UTILS_STATUS_NO_RESOURCES},
        {QZ_STATUS_CMD_UNSUPPORTED, UTILS_STATUS_CMD_UNSUPPORTED},
        {QZ_STATUS_PARAM_NULL, UTILS_STATUS_PARAM_NULL},
        {QZ_STATUS_PARAM_ERROR, UTILS_STATUS_PARAM_ERROR},
        {QZ_STATUS_PARAM_EXCEEDS_RANGE, UTILS_STATUS_PARAM_EXCEEDS_RANGE},
        {QZ_STATUS_ALREADY_INITIALIZED, UTILS_STATUS_ALREADY_INITIALIZED},
        {QZ_STATUS_NOT_INITIALIZED, UTILS_STATUS_NOT_INITIALIZED},
        {QZ_STATUS_ENTRY_NOT_FOUND, UTILS_STATUS_ENTRY_NOT_FOUND},
        {QZ_STATUS_RESOURCE_IN_USE, UTILS_STATUS_RESOURCE_IN_USE},
        {QZ_STATUS_PARTIALLY_COMPLETE, UTILS_STATUS_PARTIALLY_COMPLETE},
        {QZ_STATUS_ERROR, UTILS_STATUS_SDK_ERROR},
        {QZ_STATUS_MODULE_NOT_INITIALIZED, UTILS_STATUS_SDK_ERROR},
        {QZ_STATUS_MODULE_ALREADY_INITIALIZED, UTILS_STATUS_SDK_ERROR},
        {QZ_STATUS_UNKNOWN_REG_STATUS, UTILS_STATUS_SDK_ERROR},
        {103, UTILS_STATUS_ERROR},
        {4096, UTILS_STATUS_ERROR},
        {0xFFFFFFFFu, UTILS_STATUS_ERROR},
    };
    // The cast lets numbers beyond the enumerators reach the conversion. The streamed status names
    // the failing case.
    for (const auto &c : cases)
        EXPECT_EQ(kb_status(sdk_to_utils_status(static_cast<qz_status_t>(c.sdk))), c.utils)
            << testing::PrintToString(static_cast<qz_status_t>(c.sdk));
}

// A valid mirror key, an ACL ID of 9 (above the ACL range of 4) and an unsupported type all get
// the same status and the same two log lines, none naming the key. This shows the initialised
// check runs before the key is read.
TEST_F(Checks, NotInitialisedAnswers33WithoutLookingAtTheKey)
{
    g_truncation_profile_initialized = 0;
    for (const auto &key : {mirror_key(0), acl_key(9), key_of_type(2, 0)}) {
        LogCapture log;
        EXPECT_EQ(truncation_profile_validate(&key), QZ_STATUS_MODULE_NOT_INITIALIZED);
        EXPECT_EQ(log.logs(), (std::vector<std::string>{
                                  "Truncation-Profile module is not initialized. err: Module Not Initialized\n",
                                  "Failed in __validate_truncation_profile_initialized, err: Module Not Initialized\n",
                              }));
    }
    // The inner check alone gives the same status, so the entry point passes it on unchanged.
    EXPECT_EQ(__validate_truncation_profile_initialized(), QZ_STATUS_MODULE_NOT_INITIALIZED);
}

// At the simulator's default resources, mirror IDs 0 to 7 and ACL IDs 0 to 3 pass and log nothing.
// An out-of-range ID or unsupported type gives PARAM_ERROR and two lines: a specific message, then
// the generic key-validation failure. Messages must match byte for byte, spacing included, and the
// 32-bit ACL ID 0x100 is printed whole as 256.
TEST_F(Checks, KeyCheck)
{
    const struct {
        qz_truncation_profile_key_t key;
        qz_status_t rc;
        const char *message;
    } cases[] = {
        {mirror_key(0), QZ_STATUS_SUCCESS, nullptr},
        {mirror_key(7), QZ_STATUS_SUCCESS, nullptr},
        {mirror_key(8), QZ_STATUS_PARAM_ERROR, "Mirror's truncation-profile ID 8 exceeds range.\n"},
        {mirror_key(255), QZ_STATUS_PARAM_ERROR, "Mirror's truncation-profile ID 255 exceeds range.\n"},
        {acl_key(3), QZ_STATUS_SUCCESS, nullptr},
        {acl_key(4), QZ_STATUS_PARAM_ERROR, "ACL's truncation-profile ID 4 exceeds range .\n"},
        {acl_key(0x100), QZ_STATUS_PARAM_ERROR, "ACL's truncation-profile ID 256 exceeds range .\n"},
        {key_of_type(2, 0), QZ_STATUS_PARAM_ERROR, "Unsupported truncation-profile type: [2].\n"},
    };
    for (const auto &c : cases) {
        LogCapture log;
        // Streaming the type and acl_id identifies which case failed.
        EXPECT_EQ(truncation_profile_validate(&c.key), c.rc) << c.key.type << "/" << c.key.id.acl_id;
        // A fresh LogCapture per case keeps each case's lines apart, so an accepted key must leave
        // its capture empty.
        if (c.message)
            EXPECT_EQ(log.logs(),
                      (std::vector<std::string>{
                          c.message, "Failed in truncation-profile key validation, err: Parameter Error\n"}));
        else
            EXPECT_TRUE(log.logs().empty());
    }
}

// The key is built with a 32-bit ACL ID far above any mirror range, then retyped as mirror. The
// test expects success, so mirror validation reads only an eight-bit ID.
TEST_F(Checks, MirrorKeyReadsOnlyItsEightBits)
{
    qz_truncation_profile_key_t key = acl_key(0xABCDEF05u);
    key.type = QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E;
    EXPECT_EQ(truncation_profile_validate(&key), QZ_STATUS_SUCCESS);
}

// The mirror bound follows the SDK core's truncation_profiles_mirror_num: with 3, ID 2 passes and
// 3 fails. With 20 the bound stops at 12, because ACL entries start at table index 12 (see the
// database test EntriesByKey); so 11 passes and 12 fails.
TEST_F(Checks, MirrorRangeFollowsTheSdkCoreButNeverPassesTwelveSlots)
{
    mirror_profiles(3);
    EXPECT_EQ(__validate_key_is_valid(p(mirror_key(2))), QZ_STATUS_SUCCESS);
    EXPECT_EQ(__validate_key_is_valid(p(mirror_key(3))), QZ_STATUS_PARAM_ERROR);
    mirror_profiles(20);
    EXPECT_EQ(__validate_key_is_valid(p(mirror_key(11))), QZ_STATUS_SUCCESS);
    EXPECT_EQ(__validate_key_is_valid(p(mirror_key(12))), QZ_STATUS_PARAM_ERROR) << "would reach the ACL slots";
    // The ACL range is the constant 4, not the SDK core's number.
    rm_resources_t rm = rm_resource_global;
    // Lowering the SDK core's ACL count to 1 still leaves ID 3 accepted.
    rm.truncation_profiles_acl_num = 1;
    sdk_core_sim_resources_set(&rm);
    EXPECT_EQ(__validate_key_is_valid(p(acl_key(3))), QZ_STATUS_SUCCESS);
}

// logged() checks only that this line appears, not that it is the only one.
TEST_F(Checks, NullKeyIsRefused)
{
    LogCapture log;
    EXPECT_EQ(truncation_profile_validate(nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_TRUE(log.logged("Truncation-Profile key is NULL.\n"));
}

// Under limits(64, 4, 512, 128, 2), ACL and mirror sizes must be at least 64 and a multiple of 4:
// 60, 63, 66 and 70 are refused. The 512 maximum applies only with masking on, so an unmasked 4000
// passes. The masked 516 case also carries a bad offset of 3, yet logs only the size message: size
// is checked first and the check stops at the first failure. The masked size 32 gets the plain
// size message, so the minimum is checked before the masked maximum.
TEST_F(Checks, AttributeCheck)
{
    limits(64, 4, 512, 128, 2);
    const auto acl = acl_key(0);
    const auto mirror = mirror_key(0);
    // Each message is a printf format whose %u the case's arg fills at the comparison below.
    const char *acl_msg = "ACL Truncation-Profile truncate size must be a multiple of 4 and above 64, not %u.\n";
    const char *size_msg = "Mirror Truncation-Profile truncate size must be a multiple of 4 and above 64, not %u.\n";
    const char *masked_msg =
        "Mirror Truncation-Profile trunc_size when Parsing-based masking enable [%u] is above max (512).\n";
    const char *offset_msg =
        "Mirror Parsing-based masking additional_offset size must be a multiple of 2 and below 128, not %u.\n";
    const struct {
        const char *what;
        qz_truncation_profile_key_t key;
        qz_truncation_profile_cfg_t cfg;
        const char *message; // null: accepted
        uint32_t arg;
    } cases[] = {
        {"acl at the minimum", acl, acl_cfg(64), nullptr, 0},
        {"acl below the minimum", acl, acl_cfg(60), acl_msg, 60},
        {"acl off the granularity", acl, acl_cfg(66), acl_msg, 66},
        {"mirror at the minimum", mirror, mirror_cfg(64), nullptr, 0},
        {"mirror one below", mirror, mirror_cfg(63), size_msg, 63},
        {"mirror off the granularity", mirror, mirror_cfg(70), size_msg, 70},
        {"unmasked size above the masked maximum", mirror, mirror_cfg(4000), nullptr, 0},
        {"masked size at its maximum", mirror, masked_cfg(512, {}, 0, {}), nullptr, 0},
        {"masked size above it, before the offset", mirror, masked_cfg(516, {}, 3, {}), masked_msg, 516},
        {"offset at its maximum", mirror, masked_cfg(128, {}, 128, {}), nullptr, 0},
        {"offset above its maximum", mirror, masked_cfg(128, {}, 130, {}), offset_msg, 130},
        {"offset off its granularity", mirror, masked_cfg(128, {}, 5, {}), offset_msg, 5},
        {"masked size below the minimum", mirror, masked_cfg(32, {}, 0, {}), size_msg, 32},
    };
    // A refused case expects exactly one line. Unlike the key check, the attribute check adds no
    // generic failure line.
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(__validate_truncation_profile_attributes(&c.key, &c.cfg),
                  c.message ? QZ_STATUS_PARAM_ERROR : QZ_STATUS_SUCCESS)
            << c.what;
        if (c.message) {
            char expected[256];
            // snprintf truncates rather than overruns if a message ever outgrows the 256-byte
            // buffer; the comparison would then fail.
            std::snprintf(expected, sizeof expected, c.message, c.arg);
            EXPECT_EQ(log.logs(), std::vector<std::string>{expected}) << c.what;
        } else {
            EXPECT_TRUE(log.logs().empty()) << c.what;
        }
    }
    LogCapture log;
    // An unsupported type is refused here too, with its own message, which spells
    // "Truncation-Profile" differently from the key check's.
    const auto other = key_of_type(2, 0);
    const auto cfg = acl_cfg(64);
    EXPECT_EQ(__validate_truncation_profile_attributes(&other, &cfg), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(log.logs(), std::vector<std::string>{"Unsupported Truncation-Profile type: [2].\n"});
}

// With masking_enable cleared, a size of 2000 (above the masked maximum), an offset of 7777 and
// labels all pass. The masking fields are checked only while masking is on.
TEST_F(Checks, MaskingDisabledIgnoresTheOffsetAndLabels)
{
    auto cfg = masked_cfg(2000, {0, 1}, 7777, {3});
    cfg.mirror_cfg.masking_enable = 0;
    EXPECT_EQ(__validate_truncation_profile_attributes(p(mirror_key(1)), &cfg), QZ_STATUS_SUCCESS);
}

// With granularity 0 the multiple rule is dropped: ACL 11, and masked 13 with offset 7, pass under
// a minimum of 10. ACL 9 is still refused, so the minimum still holds.
TEST_F(Checks, ZeroGranularitiesSetNoGranularity)
{
    limits(10, 0, 512, 128, 0);
    EXPECT_EQ(__validate_truncation_profile_attributes(p(acl_key(0)), p(acl_cfg(11))), QZ_STATUS_SUCCESS);
    const auto cfg = masked_cfg(13, {}, 7, {});
    EXPECT_EQ(__validate_truncation_profile_attributes(p(mirror_key(0)), &cfg), QZ_STATUS_SUCCESS);
    EXPECT_EQ(__validate_truncation_profile_attributes(p(acl_key(0)), p(acl_cfg(9))), QZ_STATUS_PARAM_ERROR);
}

// The default limits accept 64. Raising the minimum to 128 afterwards makes the same configuration
// fail, so the limits are read from the SDK core at each call, not cached.
TEST_F(Checks, LimitsAreReadAtEveryCheck)
{
    const auto cfg = acl_cfg(64);
    EXPECT_EQ(__validate_truncation_profile_attributes(p(acl_key(0)), &cfg), QZ_STATUS_SUCCESS);
    limits(128, 4, 512, 128, 2);
    EXPECT_EQ(__validate_truncation_profile_attributes(p(acl_key(0)), &cfg), QZ_STATUS_PARAM_ERROR);
}

TEST_F(Checks, LevelZeroSilencesEveryMessage)
{
    // At NONE, the key check, the attribute check and the not-initialised check all still return
    // their statuses. lines() shows they write nothing at all.
    g_truncation_profile_verbosity_level = QZ_VERBOSITY_LEVEL_NONE;
    LogCapture log;
    const auto bad = key_of_type(5, 0);
    EXPECT_EQ(truncation_profile_validate(&bad), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(__validate_truncation_profile_attributes(p(acl_key(0)), p(acl_cfg(1))), QZ_STATUS_PARAM_ERROR);
    g_truncation_profile_initialized = 0;
    EXPECT_EQ(truncation_profile_validate(&bad), QZ_STATUS_MODULE_NOT_INITIALIZED);
    EXPECT_TRUE(log.lines().empty());
}

// Each label number n sets bit n of the bitmap: labels 0 and 8 give 0x101, labels 0 through 8 give
// 0x1FF. Cases built without a flag argument select their labels; flags of 2 or all ones select
// nothing. The bits are ORed in, so bits already set stay: 0xFE00 with label 3 becomes 0xFE08.
TEST(LabelBitmap, SelectsOnlyFlagOneAndOnlyAddsBits)
{
    const struct {
        qz_truncation_profile_parsing_labels_capabilities_t labels;
        uint16_t before;
        uint16_t after;
    } cases[] = {
        {labels({}), 0, 0},
        {labels({0, 8}), 0, 0x101},
        {labels({0, 1, 2, 3, 4, 5, 6, 7, 8}), 0, 0x1FF},
        {labels({1, 4}, 2), 0, 0},     // a flag of 2 selects nothing
        {labels({3}), 0xFE00, 0xFE08}, // bits 9 to 15 stay
        {labels({3}, 0xFFFFFFFFu), 0x0001, 0x0001},
    };
    for (const auto &c : cases) {
        // The bitmap starts at before rather than zero, so the cases show that the function adds
        // bits and never clears any.
        uint16_t bitmap = c.before;
        __truncation_profile_conv_parsing_labels_struct_to_bitmap(&c.labels, &bitmap);
        EXPECT_EQ(bitmap, c.after);
    }
}

} // namespace
