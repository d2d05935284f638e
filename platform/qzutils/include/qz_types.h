/* Types the SDK shares with its libraries: status codes, access commands and
 * log verbosity. Stand-in for the SDK's own headers on machines without it. */
#ifndef QZ_TYPES_H
#define QZ_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* In C++ the enumerations take every 32-bit value: statuses and commands
 * outside the named ones arrive from other components and must be carried. */
#ifdef __cplusplus
#define QZ_ENUM_U32 : uint32_t
#else
#define QZ_ENUM_U32
#endif

typedef enum qz_status QZ_ENUM_U32 {
    QZ_STATUS_SUCCESS = 0,
    QZ_STATUS_ERROR = 1,
    QZ_STATUS_INVALID_HANDLE = 3,
    QZ_STATUS_NO_RESOURCES = 5,
    QZ_STATUS_NO_MEMORY = 6,
    QZ_STATUS_MEMORY_ERROR = 7,
    QZ_STATUS_CMD_ERROR = 8,
    QZ_STATUS_CMD_UNSUPPORTED = 10,
    QZ_STATUS_PARAM_NULL = 12,
    QZ_STATUS_PARAM_ERROR = 13,
    QZ_STATUS_PARAM_EXCEEDS_RANGE = 14,
    QZ_STATUS_MESSAGE_SIZE_ZERO = 15,
    QZ_STATUS_MESSAGE_SIZE_EXCEEDS_LIMIT = 16,
    QZ_STATUS_ALREADY_INITIALIZED = 17,
    QZ_STATUS_NOT_INITIALIZED = 18,
    QZ_STATUS_DB_NOT_EMPTY = 19,
    QZ_STATUS_ENTRY_NOT_FOUND = 21,
    QZ_STATUS_ENTRY_ALREADY_EXISTS = 22,
    QZ_STATUS_RESOURCE_IN_USE = 29,
    QZ_STATUS_MODULE_ALREADY_INITIALIZED = 31,
    QZ_STATUS_TIMEOUT = 32,
    QZ_STATUS_MODULE_NOT_INITIALIZED = 33,
    QZ_STATUS_UNKNOWN_UTILS_STATUS = 35,
    QZ_STATUS_PARTIALLY_COMPLETE = 36,
    QZ_STATUS_UNKNOWN_REG_STATUS = 102,
    QZ_STATUS_MAX = QZ_STATUS_UNKNOWN_REG_STATUS,
} qz_status_t;

typedef enum qz_access_cmd QZ_ENUM_U32 {
    QZ_ACCESS_CMD_NONE = 0,
    QZ_ACCESS_CMD_ADD = 1,
    QZ_ACCESS_CMD_MODIFY = 2,
    QZ_ACCESS_CMD_SET = 3,
    QZ_ACCESS_CMD_GET_LEVEL = 4,
    QZ_ACCESS_CMD_GET = 5,
    QZ_ACCESS_CMD_CREATE = 12,
    QZ_ACCESS_CMD_DESTROY = 13,
} qz_access_cmd_t;

typedef uint32_t qz_verbosity_level_t;

#define QZ_VERBOSITY_LEVEL_NONE 0u
#define QZ_VERBOSITY_LEVEL_ERROR 1u
#define QZ_VERBOSITY_LEVEL_WARNING 2u
#define QZ_VERBOSITY_LEVEL_NOTICE 3u
#define QZ_VERBOSITY_LEVEL_INFO 4u
#define QZ_VERBOSITY_LEVEL_DEBUG 5u

#ifdef __cplusplus
}
#endif

#endif
