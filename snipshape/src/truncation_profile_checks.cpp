// Truncation profiles: the status conversions, the module-initialised check,
// and the checks of keys and configurations against the SDK core's limits.
#include "truncation_profile.h"

#include <algorithm>
#include <array>

#include "qz_utils.h"
#include "sdk_core.h"
#include "sdk_log.h"
#include "truncation_profile_internal.h"

namespace {

const sdk_log_module &LOG = g_truncation_profile_log;

// Position i holds the SDK status for utils status i, so this list must follow the order of the
// utils enum. Any status at or past the array size is answered with QZ_STATUS_UNKNOWN_UTILS_STATUS
// by utils_to_sdk_status.
constexpr std::array<qz_status_t, UTILS_STATUS_LAST + 1> kUtilsToSdk = {
    QZ_STATUS_SUCCESS,
    QZ_STATUS_ERROR,
    QZ_STATUS_ERROR,
    QZ_STATUS_ALREADY_INITIALIZED,
    QZ_STATUS_NOT_INITIALIZED,
    QZ_STATUS_ENTRY_NOT_FOUND,
    QZ_STATUS_CMD_UNSUPPORTED,
    QZ_STATUS_PARAM_ERROR,
    QZ_STATUS_PARAM_NULL,
    QZ_STATUS_PARAM_EXCEEDS_RANGE,
    QZ_STATUS_NO_RESOURCES,
    QZ_STATUS_NO_MEMORY,
    QZ_STATUS_MESSAGE_SIZE_ZERO,
    QZ_STATUS_MESSAGE_SIZE_EXCEEDS_LIMIT,
    QZ_STATUS_ENTRY_ALREADY_EXISTS,
    QZ_STATUS_DB_NOT_EMPTY,
    QZ_STATUS_MEMORY_ERROR,
    QZ_STATUS_PARTIALLY_COMPLETE,
    QZ_STATUS_RESOURCE_IN_USE,
};

// Indexed the same way, by register-access status. Several register codes collapse into one SDK
// status, such as QZ_STATUS_UNKNOWN_REG_STATUS or QZ_STATUS_NO_RESOURCES, so the register code
// cannot be recovered from the result.
constexpr std::array<qz_status_t, QZD_ACCESS_REG_STATUS_LAST + 1> kRegToSdk = {
    QZ_STATUS_SUCCESS,
    QZ_STATUS_ERROR,
    QZ_STATUS_NO_RESOURCES,
    QZ_STATUS_NO_MEMORY,
    QZ_STATUS_PARAM_ERROR,
    QZ_STATUS_ERROR,
    QZ_STATUS_UNKNOWN_REG_STATUS,
    QZ_STATUS_UNKNOWN_REG_STATUS,
    QZ_STATUS_UNKNOWN_REG_STATUS,
    QZ_STATUS_UNKNOWN_REG_STATUS,
    QZ_STATUS_INVALID_HANDLE,
    QZ_STATUS_CMD_ERROR,
    QZ_STATUS_TIMEOUT,
    QZ_STATUS_CMD_UNSUPPORTED,
    QZ_STATUS_UNKNOWN_REG_STATUS,
    QZ_STATUS_UNKNOWN_REG_STATUS,
    QZ_STATUS_UNKNOWN_REG_STATUS,
    QZ_STATUS_NO_RESOURCES,
    QZ_STATUS_NO_RESOURCES,
    QZ_STATUS_MODULE_ALREADY_INITIALIZED,
};

// Built at compile time. Every SDK status starts as UTILS_STATUS_SDK_ERROR and only the listed
// ones get their own utils counterpart, so an in-range SDK status missing from the list reaches
// utils callers as an SDK error.
constexpr std::array<utils_status_t, QZ_STATUS_MAX + 1> make_sdk_to_utils()
{
    std::array<utils_status_t, QZ_STATUS_MAX + 1> t{};
    t.fill(UTILS_STATUS_SDK_ERROR);
    t[QZ_STATUS_SUCCESS] = UTILS_STATUS_SUCCESS;
    t[QZ_STATUS_NO_RESOURCES] = UTILS_STATUS_NO_RESOURCES;
    t[QZ_STATUS_CMD_UNSUPPORTED] = UTILS_STATUS_CMD_UNSUPPORTED;
    t[QZ_STATUS_PARAM_NULL] = UTILS_STATUS_PARAM_NULL;
    t[QZ_STATUS_PARAM_ERROR] = UTILS_STATUS_PARAM_ERROR;
    t[QZ_STATUS_PARAM_EXCEEDS_RANGE] = UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    t[QZ_STATUS_ALREADY_INITIALIZED] = UTILS_STATUS_ALREADY_INITIALIZED;
    t[QZ_STATUS_NOT_INITIALIZED] = UTILS_STATUS_NOT_INITIALIZED;
    t[QZ_STATUS_ENTRY_NOT_FOUND] = UTILS_STATUS_ENTRY_NOT_FOUND;
    t[QZ_STATUS_RESOURCE_IN_USE] = UTILS_STATUS_RESOURCE_IN_USE;
    t[QZ_STATUS_PARTIALLY_COMPLETE] = UTILS_STATUS_PARTIALLY_COMPLETE;
    return t;
}

constexpr auto kSdkToUtils = make_sdk_to_utils();

// Mirror keys never reach past their 12 slots, whatever the SDK core allows.
uint32_t mirror_profiles_num()
{
    // A core count below the slot count narrows the valid IDs: a count of 4 accepts mirror IDs 0
    // to 3. A larger count is capped at the slot count.
    return std::min<uint32_t>(rm_resource_global.truncation_profiles_mirror_num, TRUNCATION_PROFILE_MIRROR_SLOTS);
}

// A granularity of 0 sets no granularity.
bool is_multiple(uint32_t value, uint32_t granularity)
{
    // Testing granularity first keeps a zero granularity away from the modulo, which would divide
    // by zero. With granularity 16, value 48 passes and 40 fails.
    return granularity == 0 || value % granularity == 0;
}

} // namespace

qz_status_t utils_to_sdk_status(utils_status_t status)
{
    return status < kUtilsToSdk.size() ? kUtilsToSdk[status] : QZ_STATUS_UNKNOWN_UTILS_STATUS;
}

qz_status_t reg_access_to_sdk_status(qzd_access_reg_status_t status)
{
    return status < kRegToSdk.size() ? kRegToSdk[status] : QZ_STATUS_UNKNOWN_REG_STATUS;
}

utils_status_t sdk_to_utils_status(qz_status_t status)
{
    const auto v = static_cast<uint32_t>(status);
    // The cast makes a negative status wrap to a large value, so it fails the bound and becomes
    // UTILS_STATUS_ERROR. An in-range status that is not listed maps to UTILS_STATUS_SDK_ERROR
    // instead.
    return v < kSdkToUtils.size() ? kSdkToUtils[v] : utils_status_t{UTILS_STATUS_ERROR};
}

qz_status_t __validate_truncation_profile_initialized(void)
{
    // The error is logged here, so every caller that checks initialization gets the same message.
    if (g_truncation_profile_initialized)
        return QZ_STATUS_SUCCESS;
    SDK_ERR(LOG, "Truncation-Profile module is not initialized. err: %s\n",
            qz_status_str(QZ_STATUS_MODULE_NOT_INITIALIZED));
    return QZ_STATUS_MODULE_NOT_INITIALIZED;
}

qz_status_t __validate_key_is_valid(const qz_truncation_profile_key_t *key)
{
    // key is dereferenced unchecked, so callers must pass a non-null key, as
    // truncation_profile_validate does. A type matching neither case leaves the switch and gets
    // the unsupported-type error.
    switch (key->type) {
    case QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E:
        if (key->id.mirror_id < mirror_profiles_num())
            return QZ_STATUS_SUCCESS;
        SDK_ERR(LOG, "Mirror's truncation-profile ID %u exceeds range.\n", key->id.mirror_id);
        return QZ_STATUS_PARAM_ERROR;
    case QZ_TRUNCATION_PROFILE_TYPE_ACL_E:
        if (key->id.acl_id < TRUNCATION_PROFILE_ACL_NUM)
            return QZ_STATUS_SUCCESS;
        SDK_ERR(LOG, "ACL's truncation-profile ID %u exceeds range .\n", static_cast<uint32_t>(key->id.acl_id));
        return QZ_STATUS_PARAM_ERROR;
    }
    SDK_ERR(LOG, "Unsupported truncation-profile type: [%d].\n", static_cast<int>(key->type));
    return QZ_STATUS_PARAM_ERROR;
}

qz_status_t __validate_truncation_profile_attributes(const qz_truncation_profile_key_t *key,
                                                     const qz_truncation_profile_cfg_t *cfg)
{
    const rm_resources_t &rm = rm_resource_global;
    switch (key->type) {
    case QZ_TRUNCATION_PROFILE_TYPE_ACL_E: {
        const uint32_t size = cfg->acl_cfg.trunc_size;
        // Both types need a size of at least truncation_size_min that is a multiple of
        // truncation_size_granularity. With a minimum of 64 and a granularity of 32, 96 passes
        // while 80 and 32 fail.
        if (size >= rm.truncation_size_min && is_multiple(size, rm.truncation_size_granularity))
            return QZ_STATUS_SUCCESS;
        SDK_ERR(LOG, "ACL Truncation-Profile truncate size must be a multiple of %u and above %u, not %u.\n",
                static_cast<uint32_t>(rm.truncation_size_granularity), static_cast<uint32_t>(rm.truncation_size_min),
                size);
        return QZ_STATUS_PARAM_ERROR;
    }
    case QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E: {
        const qz_truncation_profile_mirror_cfg_t &mirror = cfg->mirror_cfg;
        const uint32_t size = mirror.trunc_size;
        // Masking adds limits only when it is enabled: an upper bound on the size, and an
        // additional offset that is at most masking_additional_offset_max and a multiple of its
        // granularity. With masking off, the offset is ignored. These checks run before the common
        // size check, so a masking error is the one reported.
        if (mirror.masking_enable) {
            if (size > rm.truncation_size_max_masking) {
                SDK_ERR(LOG,
                        "Mirror Truncation-Profile trunc_size when Parsing-based masking enable [%d] is above "
                        "max (%d).\n",
                        static_cast<int>(size), static_cast<int>(rm.truncation_size_max_masking));
                return QZ_STATUS_PARAM_ERROR;
            }
            const uint32_t offset = mirror.masking_cfg.additional_offset;
            if (offset > rm.masking_additional_offset_max ||
                !is_multiple(offset, rm.masking_additional_offset_granularity)) {
                SDK_ERR(LOG,
                        "Mirror Parsing-based masking additional_offset size must be a multiple of %u and "
                        "below %u, not %u.\n",
                        static_cast<uint32_t>(rm.masking_additional_offset_granularity),
                        static_cast<uint32_t>(rm.masking_additional_offset_max), offset);
                return QZ_STATUS_PARAM_ERROR;
            }
        }
        if (size >= rm.truncation_size_min && is_multiple(size, rm.truncation_size_granularity))
            return QZ_STATUS_SUCCESS;
        SDK_ERR(LOG, "Mirror Truncation-Profile truncate size must be a multiple of %u and above %u, not %u.\n",
                static_cast<uint32_t>(rm.truncation_size_granularity), static_cast<uint32_t>(rm.truncation_size_min),
                size);
        return QZ_STATUS_PARAM_ERROR;
    }
    }
    SDK_ERR(LOG, "Unsupported Truncation-Profile type: [%d].\n", static_cast<int>(key->type));
    return QZ_STATUS_PARAM_ERROR;
}

extern "C" {

qz_status_t truncation_profile_validate(const qz_truncation_profile_key_t *key)
{
    // The checks run in order: initialization, then null, then key range. Each failure reports the
    // earliest unmet condition, and __validate_key_is_valid never sees a null key. Only the key is
    // checked here, not a configuration.
    qz_status_t rc = __validate_truncation_profile_initialized();
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in __validate_truncation_profile_initialized, err: %s\n", qz_status_str(rc));
        return rc;
    }
    if (!key) {
        SDK_ERR(LOG, "Truncation-Profile key is NULL.\n");
        return QZ_STATUS_PARAM_NULL;
    }
    rc = __validate_key_is_valid(key);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in truncation-profile key validation, err: %s\n", qz_status_str(rc));
        return rc;
    }
    return QZ_STATUS_SUCCESS;
}

} // extern "C"
