/* Utilities unit: log level of "GEN_UTILS", pointer checks, memory accounted
 * by type, population count and timed polling.
 *
 *     void *buf;
 *     gen_utils_clr_memory_get(&buf, n, sizeof(elem_t), GEN_UTILS_MEM_TYPE_PSORT_E);
 *     ...
 *     gen_utils_memory_put(buf, GEN_UTILS_MEM_TYPE_PSORT_E);   // the same type
 *
 * An accounted block keeps its 32-bit size in the four bytes before the
 * pointer handed out, and the bytes of each type (and their total) are
 * counted under gen_utils_mem_type_count_lock; the block belongs to the
 * caller until it is put back. Everything here may be called from any
 * thread; the timed poll blocks its caller. */
#ifndef GEN_UTILS_H
#define GEN_UTILS_H

#include <stdint.h>

#include <complib/cl_spinlock.h>

#include "sdk_export.h"
#include "qz_types.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

typedef enum gen_utils_memory_type {
    GEN_UTILS_MEM_TYPE_ALL_E = 0, /* the total; not a valid argument */
    GEN_UTILS_MEM_TYPE_PSORT_E = 1,
    GEN_UTILS_MEM_TYPE_LINEAR_MANAGER_E = 2,
    GEN_UTILS_MEM_TYPE_BIN_E = 3,
    GEN_UTILS_MEM_TYPE_BIT_VECTOR_E = 4,
    GEN_UTILS_MEM_TYPE_5_E = 5,
    GEN_UTILS_MEM_TYPE_6_E = 6,
    GEN_UTILS_MEM_TYPE_MIN_E = GEN_UTILS_MEM_TYPE_PSORT_E,
    GEN_UTILS_MEM_TYPE_MAX_E = GEN_UTILS_MEM_TYPE_6_E,
} gen_utils_memory_type_t;

/* UTILS_STATUS_SUCCESS: done; UTILS_STATUS_PARTIALLY_COMPLETE: call again
 * after the interval; anything else: failure. A callback that throws (C++)
 * counts as one that answered UTILS_STATUS_ERROR. */
typedef utils_status_t (*gen_utils_polling_cb_t)(uint64_t data);

/* Guards the byte counters of the accounted allocator. */
SDK_EXPORT extern cl_spinlock_t gen_utils_mem_type_count_lock;

/* QZ_ACCESS_CMD_SET stores *level as the "GEN_UTILS" level,
 * QZ_ACCESS_CMD_GET_LEVEL writes the current one to *level (null:
 * UTILS_STATUS_PARAM_NULL); another command: UTILS_STATUS_CMD_UNSUPPORTED. */
SDK_EXPORT utils_status_t gen_utils_log_verbosity_level(qz_access_cmd_t cmd, qz_verbosity_level_t *level);
/* Writes the exit trace of func_name (when traces are on) and returns status
 * unchanged. */
SDK_EXPORT utils_status_t gen_utils_qz_log_exit(utils_status_t status, const char *func_name);
/* UTILS_STATUS_SUCCESS for a pointer that is set; for null, logs
 * "NULL Pointer (<description>)" and returns UTILS_STATUS_PARAM_NULL. */
SDK_EXPORT utils_status_t gen_utils_check_pointer(const void *ptr, const char *description);

/* Hands out an accounted block of size bytes (0 allowed) in *buf_p.
 * UTILS_STATUS_PARAM_EXCEEDS_RANGE for a type outside MIN..MAX;
 * UTILS_STATUS_PARAM_NULL for a null buf_p; UTILS_STATUS_NO_MEMORY (and
 * *buf_p null) when the allocation fails. */
SDK_EXPORT utils_status_t gen_utils_memory_get(void **buf_p, uint32_t size, gen_utils_memory_type_t type);
/* As gen_utils_memory_get for count * size zeroed bytes; a product above 32
 * bits is UTILS_STATUS_PARAM_EXCEEDS_RANGE. */
SDK_EXPORT utils_status_t gen_utils_clr_memory_get(void **buf_p, uint32_t count, uint32_t size,
                                                   gen_utils_memory_type_t type);
/* Frees a block of gen_utils_memory_get under the type it was taken with.
 * UTILS_STATUS_MEMORY_ERROR when the type has fewer bytes outstanding than
 * the block (the block is then kept); UTILS_STATUS_PARAM_EXCEEDS_RANGE and
 * UTILS_STATUS_PARAM_NULL as for get. */
SDK_EXPORT utils_status_t gen_utils_memory_put(void *buf, gen_utils_memory_type_t type);

/* The number of set bits of word (0 to 64). */
SDK_EXPORT uint32_t gen_utils_bits(uint64_t word);

/* Calls polling_cb(data) at once and then after every polling interval until
 * it answers UTILS_STATUS_SUCCESS (returned) or a failure other than
 * UTILS_STATUS_PARTIALLY_COMPLETE (returned as is), or until no whole
 * interval is left before the time-out: UTILS_STATUS_ERROR. A null callback
 * is UTILS_STATUS_PARAM_NULL; an interval of 0 or not below the time-out
 * UTILS_STATUS_PARAM_ERROR. */
SDK_EXPORT utils_status_t gen_utils_timed_poll(uint32_t polling_interval_us, uint32_t timeout_us,
                                               gen_utils_polling_cb_t polling_cb, uint64_t data);

SDK_END_DECLS

#endif
