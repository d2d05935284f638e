// SDK utilities stand-in: the texts of statuses and access commands, and the
// check of a debug-dump target.
#include "qz_utils.h"

#include <array>
#include <cstdint>

namespace {

// The table is indexed directly by status value, so it needs the largest named status plus one
// slots: 103 entries, many of them gaps with no name, such as 2, 4 and 37 through 101.
constexpr size_t kStatusCount = QZ_STATUS_MAX + 1;

// Built at compile time; every slot not assigned below stays null from the value-initialisation of
// t, and qz_status_str relies on that null to find values without a name.
constexpr std::array<const char *, kStatusCount> make_status_texts()
{
    std::array<const char *, kStatusCount> t{};
    t[QZ_STATUS_SUCCESS] = "Success";
    t[QZ_STATUS_ERROR] = "Internal Error";
    t[QZ_STATUS_INVALID_HANDLE] = "Invalid Handle";
    t[QZ_STATUS_NO_RESOURCES] = "No More Resources";
    t[QZ_STATUS_NO_MEMORY] = "No More Memory";
    t[QZ_STATUS_MEMORY_ERROR] = "Memory Error";
    t[QZ_STATUS_CMD_ERROR] = "Command Error";
    t[QZ_STATUS_CMD_UNSUPPORTED] = "Command Unsupported";
    t[QZ_STATUS_PARAM_NULL] = "NULL Parameter";
    t[QZ_STATUS_PARAM_ERROR] = "Parameter Error";
    t[QZ_STATUS_PARAM_EXCEEDS_RANGE] = "Parameter Exceeds Range";
    t[QZ_STATUS_MESSAGE_SIZE_ZERO] = "Message Size Zero";
    t[QZ_STATUS_MESSAGE_SIZE_EXCEEDS_LIMIT] = "Message Size Exceeds Limit";
    t[QZ_STATUS_ALREADY_INITIALIZED] = "Already Initialized";
    t[QZ_STATUS_NOT_INITIALIZED] = "Not Initialized";
    t[QZ_STATUS_DB_NOT_EMPTY] = "DB Not Empty";
    t[QZ_STATUS_ENTRY_NOT_FOUND] = "Entry Not Found";
    t[QZ_STATUS_ENTRY_ALREADY_EXISTS] = "Entry Already Exists";
    t[QZ_STATUS_RESOURCE_IN_USE] = "Resource In Use";
    t[QZ_STATUS_MODULE_ALREADY_INITIALIZED] = "Module Already Initialized";
    t[QZ_STATUS_TIMEOUT] = "Timeout";
    t[QZ_STATUS_MODULE_NOT_INITIALIZED] = "Module Not Initialized";
    t[QZ_STATUS_UNKNOWN_UTILS_STATUS] = "Utilities Error";
    t[QZ_STATUS_PARTIALLY_COMPLETE] = "Partially Complete";
    t[QZ_STATUS_UNKNOWN_REG_STATUS] = "Register Access Error";
    return t;
}

constexpr auto kStatusTexts = make_status_texts();

} // namespace

extern "C" {

const char *qz_status_str(qz_status_t status)
{
    // Widening to uint32_t makes the bound check cover every 32-bit status. For example, 103 fails
    // the bound and 2 passes it but finds a null slot; both answer "Unknown Status".
    const auto v = static_cast<uint32_t>(status);
    if (v < kStatusCount && kStatusTexts[v])
        return kStatusTexts[v];
    return "Unknown Status";
}

const char *qz_access_cmd_str(qz_access_cmd_t cmd)
{
    // There is no default case, so a command without a name leaves the switch and reaches the
    // final return. For example, 7 or 0xFFFFFFFF both answer "UNKNOWN".
    switch (cmd) {
    case QZ_ACCESS_CMD_NONE:
        return "NONE";
    case QZ_ACCESS_CMD_ADD:
        return "ADD";
    case QZ_ACCESS_CMD_MODIFY:
        return "MODIFY";
    case QZ_ACCESS_CMD_SET:
        return "SET";
    case QZ_ACCESS_CMD_GET_LEVEL:
        return "GET LEVEL";
    case QZ_ACCESS_CMD_GET:
        return "GET";
    case QZ_ACCESS_CMD_CREATE:
        return "CREATE";
    case QZ_ACCESS_CMD_DESTROY:
        return "DESTROY";
    }
    return "UNKNOWN";
}

qz_status_t utils_check_dbg_params(const dbg_dump_params_t *dbg_params)
{
    // Only that a stream is present is checked; the stream itself is neither inspected nor
    // written.
    if (!dbg_params || !dbg_params->stream)
        return QZ_STATUS_PARAM_NULL;
    return QZ_STATUS_SUCCESS;
}

} // extern "C"
