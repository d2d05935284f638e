/* Test hooks of the SDK core stand-in: the leaf devices, resource limits and
 * mirror sessions it answers with, failures on demand, and logs of what was
 * asked of it. Not part of the SDK core's interface.
 *
 * Defaults (also after sdk_core_sim_reset): one leaf device, number 1; the
 * limits of sdk_core_sim_resources_default; no mirror session; no failure.
 *
 * Topology: only the listing TOPO_DEVICE_TBL_CMD_LIST with the filter
 * {0, TOPO_DEVICE_ROLE_LEAF, 0, 0} is known; anything else answers
 * QZ_STATUS_PARAM_ERROR, as does a count too small for the leaf devices.
 *
 * Register layer: knows ITPR and ITGCR (QZD_ACCESS_REG_STATUS_PARAM_ERROR for
 * another register, a null array with a non-zero count, or a callback). It
 * takes the records in order and logs each one as written; a record whose
 * device has a failure set for the register ends the access with that status,
 * the records before it staying written. The logs have room for 1024
 * accesses and 4096 records without allocating; a growth past that which
 * fails ends the access with QZD_ACCESS_REG_STATUS_NO_MEMORY.
 *
 * Sessions: int_to_ext leaves garbage in the upper 24 bits of its answer, as
 * its contract allows. An unknown session answers QZ_STATUS_ENTRY_NOT_FOUND. */
#ifndef SDK_CORE_SIM_H
#define SDK_CORE_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "sdk_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum sdk_core_sim_service {
    SDK_CORE_SIM_TOPO = 0,
    SDK_CORE_SIM_REG_ACCESS = 1,
    SDK_CORE_SIM_SPAN_EXT_TO_INT = 2,
    SDK_CORE_SIM_SPAN_INT_TO_EXT = 3,
    SDK_CORE_SIM_SPAN_STATE = 4,
    SDK_CORE_SIM_SERVICE_COUNT = 5,
} sdk_core_sim_service_t;

#define SDK_CORE_SIM_ANY_DEV (-1)
#define SDK_CORE_SIM_PAYLOAD_MAX 32u

/* One register access as it was asked for. */
typedef struct sdk_core_sim_access {
    uint32_t reg_id;
    uint32_t count;
    qzd_access_reg_status_t status; /* what the access returned */
} sdk_core_sim_access_t;

/* One record that an access wrote. */
typedef struct sdk_core_sim_reg_write {
    uint32_t access;   /* index of its access in the access log */
    uint32_t position; /* position of the record within the access */
    uint32_t reg_id;
    qzd_access_reg_meta_t meta;
    uint32_t len; /* bytes of the register's record */
    uint8_t payload[SDK_CORE_SIM_PAYLOAD_MAX];
} sdk_core_sim_reg_write_t;

SDK_CORE_API void sdk_core_sim_reset(void);

SDK_CORE_API void sdk_core_sim_leaf_devices_set(const uint8_t *dev_ids, uint32_t count);
/* A non-zero status makes every device listing fail with it. */
SDK_CORE_API void sdk_core_sim_device_list_status_set(qz_status_t status);

SDK_CORE_API void sdk_core_sim_resources_default(rm_resources_t *res);
SDK_CORE_API void sdk_core_sim_resources_set(const rm_resources_t *res);

/* Adds or replaces the session with external identifier ext_id. */
SDK_CORE_API void sdk_core_sim_span_session_set(uint8_t ext_id, uint8_t int_id, uint32_t enabled);

/* Accesses of reg_id that reach a record of dev_id (SDK_CORE_SIM_ANY_DEV: of
 * any device) fail with status; QZD_ACCESS_REG_STATUS_SUCCESS removes the
 * failure. */
SDK_CORE_API void sdk_core_sim_reg_fail(uint32_t reg_id, int32_t dev_id, qzd_access_reg_status_t status);

SDK_CORE_API uint32_t sdk_core_sim_call_count(sdk_core_sim_service_t service);
SDK_CORE_API size_t sdk_core_sim_access_count(void);
/* 0, or -1 when i is out of range. */
SDK_CORE_API int sdk_core_sim_access_get(size_t i, sdk_core_sim_access_t *access);
SDK_CORE_API size_t sdk_core_sim_reg_write_count(void);
SDK_CORE_API int sdk_core_sim_reg_write_get(size_t i, sdk_core_sim_reg_write_t *write);
/* Forgets the calls, accesses and writes seen so far; keeps the settings. */
SDK_CORE_API void sdk_core_sim_clear_log(void);

#ifdef __cplusplus
}
#endif

#endif
