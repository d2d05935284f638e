/* Status codes of every libkitbag function and their texts. */
#ifndef UTILS_STATUS_H
#define UTILS_STATUS_H

#include <stdint.h>

#include "sdk_export.h"

SDK_BEGIN_DECLS

typedef uint32_t utils_status_t;

/* The codes run without gaps from 0 to LAST, and utils_status_text is indexed by code. A new code
   therefore needs its text added at the same position and LAST moved to it. */
enum {
    UTILS_STATUS_SUCCESS = 0,
    UTILS_STATUS_ERROR = 1,
    UTILS_STATUS_SDK_ERROR = 2,
    UTILS_STATUS_ALREADY_INITIALIZED = 3,
    UTILS_STATUS_NOT_INITIALIZED = 4,
    UTILS_STATUS_ENTRY_NOT_FOUND = 5,
    UTILS_STATUS_CMD_UNSUPPORTED = 6,
    UTILS_STATUS_PARAM_ERROR = 7,
    UTILS_STATUS_PARAM_NULL = 8,
    UTILS_STATUS_PARAM_EXCEEDS_RANGE = 9,
    UTILS_STATUS_NO_RESOURCES = 10,
    UTILS_STATUS_NO_MEMORY = 11,
    UTILS_STATUS_MESSAGE_SIZE_ZERO = 12,
    UTILS_STATUS_MESSAGE_SIZE_EXCEEDS_LIMIT = 13,
    UTILS_STATUS_ENTRY_ALREADY_EXISTS = 14,
    UTILS_STATUS_DB_NOT_EMPTY = 15,
    UTILS_STATUS_MEMORY_ERROR = 16,
    UTILS_STATUS_PARTIALLY_COMPLETE = 17,
    UTILS_STATUS_RESOURCE_IN_USE = 18,
    /* Sizes utils_status_text, so the array has exactly one entry per code. */
    UTILS_STATUS_LAST = UTILS_STATUS_RESOURCE_IN_USE,
};

/* Each unit that prints status texts holds its own copy of this table. */
static const char *const utils_status_text[UTILS_STATUS_LAST + 1] __attribute__((unused)) = {
    "Success",
    "Internal Error",
    "SDK Error",
    "Vantrel Utils Library already Initialized",
    "Vantrel Utils wasn't Initialized",
    "Entry not found",
    "Command unsupported",
    "Parameter Error",
    "NULL parameter",
    "Parameter exceeds range",
    "No resource",
    "No More Memory",
    "Message Size Exceeds Limit",
    "Message Size Exceeds Limit",
    "Entry Already Exists",
    "Database Not Empty",
    "Memory Error",
    "Partially complete",
    "Resource in use",
};

/* The value is cast to uint32_t before the range test. For example, UTILS_STATUS_STR(17) gives
   "Partially complete", while 19 or any larger value gives "Unknown return code". */
#define UTILS_STATUS_STR(rc) \
    (((uint32_t)(rc) <= UTILS_STATUS_LAST) ? utils_status_text[(uint32_t)(rc)] : "Unknown return code")

/* Component-library statuses: the library's own texts below 21. */
#define UTILS_CL_STATUS_STR(rc) (((uint32_t)(rc) < 21u) ? cl_status_text[(uint32_t)(rc)] : "invalid status code")

SDK_END_DECLS

#endif
