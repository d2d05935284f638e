/* Utilities unit: log level of "GEN_UTILS", pointer checks, memory accounted
 * by type, population count and timed polling. */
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

/* 0: done; 17: call again after the interval; anything else: failure. */
typedef utils_status_t (*gen_utils_polling_cb_t)(uint64_t data);

/* Guards the byte counters of the accounted allocator. */
SDK_EXPORT extern cl_spinlock_t gen_utils_mem_type_count_lock;

SDK_EXPORT utils_status_t gen_utils_log_verbosity_level(qz_access_cmd_t cmd, qz_verbosity_level_t *level);
SDK_EXPORT utils_status_t gen_utils_qz_log_exit(utils_status_t status, const char *func_name);
SDK_EXPORT utils_status_t gen_utils_check_pointer(const void *ptr, const char *description);

SDK_EXPORT utils_status_t gen_utils_memory_get(void **buf_p, uint32_t size, gen_utils_memory_type_t type);
SDK_EXPORT utils_status_t gen_utils_clr_memory_get(void **buf_p, uint32_t count, uint32_t size,
                                                  gen_utils_memory_type_t type);
SDK_EXPORT utils_status_t gen_utils_memory_put(void *buf, gen_utils_memory_type_t type);

SDK_EXPORT uint32_t gen_utils_bits(uint64_t word);

SDK_EXPORT utils_status_t gen_utils_timed_poll(uint32_t polling_interval_us, uint32_t timeout_us,
                                              gen_utils_polling_cb_t polling_cb, uint64_t data);

SDK_END_DECLS

#endif
