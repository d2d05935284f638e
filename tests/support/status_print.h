// Test helper: statuses print by name in test failures, "PARAM_NULL (8)"
// on both sides rather than "8 vs 7".
//
//     EXPECT_EQ(kb_status(rc), UTILS_STATUS_PARAM_NULL);       // libkitbag
//     EXPECT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);  // qz_status_t
//     EXPECT_EQ(reg_status(rc), QZD_ACCESS_REG_STATUS_FW_BUSY); // register access
//     EXPECT_EQ(fd_status(rc), fd_status(ST_MISSING));          // flowdigest
//
// utils_status_t and qzd_access_reg_status_t are plain uint32_t and
// flowdigest's statuses plain ints, so gtest cannot tell them from counts:
// the wrappers say what they are, and a table of expected statuses holds the
// wrapper. The constants UTILS_STATUS_... and QZD_ACCESS_REG_STATUS_... and
// every qz_status_t print by name by themselves.
//
// Each family is here when the test sees its header: flowdigest's in
// flowdigest's tests, the others wherever a library that uses them is linked.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>

namespace testsupport {

struct status_name {
    int64_t value;
    const char *name;
};

// "PARAM_NULL (8)"; a value that the family does not name, "unnamed (19)".
inline std::string status_text(int64_t value, std::span<const status_name> names)
{
    for (const status_name &n : names)
        if (n.value == value)
            return std::string(n.name) + " (" + std::to_string(value) + ")";
    return "unnamed (" + std::to_string(value) + ")";
}

// A status of the family whose names are Names, as a test compares and
// prints it.
template <typename T, const auto &Names>
struct named_status {
    constexpr named_status() = default;
    constexpr named_status(T v) : value(v) {}
    T value{};
    friend constexpr bool operator==(named_status, named_status) = default;
    friend void PrintTo(named_status s, std::ostream *os) { *os << status_text(s.value, Names); }
    // For messages: EXPECT_TRUE(...) << kb_status(rc).
    friend std::ostream &operator<<(std::ostream &os, named_status s)
    {
        PrintTo(s, &os);
        return os;
    }
};

} // namespace testsupport

#if __has_include("utils_status.h")
#include "utils_status.h"

namespace testsupport {

// Built from the constants, so a name cannot drift from its value.
// clang-format off
#define TESTSUPPORT_KB_STATUS(name) status_name{UTILS_STATUS_##name, #name}
// clang-format on
inline constexpr status_name kb_status_names[] = {
    TESTSUPPORT_KB_STATUS(SUCCESS),
    TESTSUPPORT_KB_STATUS(ERROR),
    TESTSUPPORT_KB_STATUS(SDK_ERROR),
    TESTSUPPORT_KB_STATUS(ALREADY_INITIALIZED),
    TESTSUPPORT_KB_STATUS(NOT_INITIALIZED),
    TESTSUPPORT_KB_STATUS(ENTRY_NOT_FOUND),
    TESTSUPPORT_KB_STATUS(CMD_UNSUPPORTED),
    TESTSUPPORT_KB_STATUS(PARAM_ERROR),
    TESTSUPPORT_KB_STATUS(PARAM_NULL),
    TESTSUPPORT_KB_STATUS(PARAM_EXCEEDS_RANGE),
    TESTSUPPORT_KB_STATUS(NO_RESOURCES),
    TESTSUPPORT_KB_STATUS(NO_MEMORY),
    TESTSUPPORT_KB_STATUS(MESSAGE_SIZE_ZERO),
    TESTSUPPORT_KB_STATUS(MESSAGE_SIZE_EXCEEDS_LIMIT),
    TESTSUPPORT_KB_STATUS(ENTRY_ALREADY_EXISTS),
    TESTSUPPORT_KB_STATUS(DB_NOT_EMPTY),
    TESTSUPPORT_KB_STATUS(MEMORY_ERROR),
    TESTSUPPORT_KB_STATUS(PARTIALLY_COMPLETE),
    TESTSUPPORT_KB_STATUS(RESOURCE_IN_USE),
};
#undef TESTSUPPORT_KB_STATUS

// A libkitbag status.
using kb_status = named_status<utils_status_t, kb_status_names>;

} // namespace testsupport

// The constants are of an unnamed enumeration of the global namespace, where
// gtest looks for their printer.
inline void PrintTo(decltype(UTILS_STATUS_SUCCESS) s, std::ostream *os)
{
    PrintTo(testsupport::kb_status(s), os);
}
#endif

#if __has_include("qz_types.h")
#include "qz_types.h"

namespace testsupport {

// clang-format off
#define TESTSUPPORT_QZ_STATUS(name) status_name{QZ_STATUS_##name, #name}
// clang-format on
inline constexpr status_name qz_status_names[] = {
    TESTSUPPORT_QZ_STATUS(SUCCESS),
    TESTSUPPORT_QZ_STATUS(ERROR),
    TESTSUPPORT_QZ_STATUS(INVALID_HANDLE),
    TESTSUPPORT_QZ_STATUS(NO_RESOURCES),
    TESTSUPPORT_QZ_STATUS(NO_MEMORY),
    TESTSUPPORT_QZ_STATUS(MEMORY_ERROR),
    TESTSUPPORT_QZ_STATUS(CMD_ERROR),
    TESTSUPPORT_QZ_STATUS(CMD_UNSUPPORTED),
    TESTSUPPORT_QZ_STATUS(PARAM_NULL),
    TESTSUPPORT_QZ_STATUS(PARAM_ERROR),
    TESTSUPPORT_QZ_STATUS(PARAM_EXCEEDS_RANGE),
    TESTSUPPORT_QZ_STATUS(MESSAGE_SIZE_ZERO),
    TESTSUPPORT_QZ_STATUS(MESSAGE_SIZE_EXCEEDS_LIMIT),
    TESTSUPPORT_QZ_STATUS(ALREADY_INITIALIZED),
    TESTSUPPORT_QZ_STATUS(NOT_INITIALIZED),
    TESTSUPPORT_QZ_STATUS(DB_NOT_EMPTY),
    TESTSUPPORT_QZ_STATUS(ENTRY_NOT_FOUND),
    TESTSUPPORT_QZ_STATUS(ENTRY_ALREADY_EXISTS),
    TESTSUPPORT_QZ_STATUS(RESOURCE_IN_USE),
    TESTSUPPORT_QZ_STATUS(MODULE_ALREADY_INITIALIZED),
    TESTSUPPORT_QZ_STATUS(TIMEOUT),
    TESTSUPPORT_QZ_STATUS(MODULE_NOT_INITIALIZED),
    TESTSUPPORT_QZ_STATUS(UNKNOWN_UTILS_STATUS),
    TESTSUPPORT_QZ_STATUS(PARTIALLY_COMPLETE),
    TESTSUPPORT_QZ_STATUS(UNKNOWN_REG_STATUS),
};
#undef TESTSUPPORT_QZ_STATUS

} // namespace testsupport

inline void PrintTo(qz_status_t s, std::ostream *os)
{
    *os << testsupport::status_text(s, testsupport::qz_status_names);
}
#endif

#if __has_include("qzd_access_reg.h")
#include "qzd_access_reg.h"

namespace testsupport {

// clang-format off
#define TESTSUPPORT_REG_STATUS(name) status_name{QZD_ACCESS_REG_STATUS_##name, #name}
// clang-format on
inline constexpr status_name reg_status_names[] = {
    TESTSUPPORT_REG_STATUS(SUCCESS),
    TESTSUPPORT_REG_STATUS(ERROR),
    TESTSUPPORT_REG_STATUS(NO_RESOURCES),
    TESTSUPPORT_REG_STATUS(NO_MEMORY),
    TESTSUPPORT_REG_STATUS(PARAM_ERROR),
    TESTSUPPORT_REG_STATUS(NOT_INITIALIZED),
    TESTSUPPORT_REG_STATUS(DEV_OPEN_ERROR),
    TESTSUPPORT_REG_STATUS(DEV_CLOSE_ERROR),
    TESTSUPPORT_REG_STATUS(DEV_GET_ERROR),
    TESTSUPPORT_REG_STATUS(DEV_IOCTL_ERROR),
    TESTSUPPORT_REG_STATUS(HANDLE_ERROR),
    TESTSUPPORT_REG_STATUS(INVALID_ACCESS_CMD),
    TESTSUPPORT_REG_STATUS(TIMEOUT),
    TESTSUPPORT_REG_STATUS(CMD_UNSUPPORTED),
    TESTSUPPORT_REG_STATUS(NO_PATH_TO_DEVICE),
    TESTSUPPORT_REG_STATUS(FW_ERROR),
    TESTSUPPORT_REG_STATUS(FW_BUSY),
    TESTSUPPORT_REG_STATUS(FW_NO_RESOURCES),
    TESTSUPPORT_REG_STATUS(FW_END_OF_PROFILE_MEMORY),
    TESTSUPPORT_REG_STATUS(ALREADY_INITIALIZED),
};
#undef TESTSUPPORT_REG_STATUS

// A register access status (qzd_access_reg_status_t, a plain uint32_t too).
using reg_status = named_status<qzd_access_reg_status_t, reg_status_names>;

} // namespace testsupport

inline void PrintTo(decltype(QZD_ACCESS_REG_STATUS_SUCCESS) s, std::ostream *os)
{
    PrintTo(testsupport::reg_status(s), os);
}
#endif

#if __has_include("flowdigest_reader.h")
#include "flowdigest_reader.h"

namespace testsupport {

// clang-format off
#define TESTSUPPORT_FD_STATUS(name) status_name{flowdigest::ST_##name, #name}
// clang-format on
inline constexpr status_name fd_status_names[] = {
    TESTSUPPORT_FD_STATUS(OK),      TESTSUPPORT_FD_STATUS(INVALID), TESTSUPPORT_FD_STATUS(MALFORMED),
    TESTSUPPORT_FD_STATUS(MISSING), TESTSUPPORT_FD_STATUS(REFUSED),
};
#undef TESTSUPPORT_FD_STATUS

// A status of flowdigest's steps (ST_...).
using fd_status = named_status<int, fd_status_names>;

} // namespace testsupport
#endif
