/* A C program built against the installed libsnipshape with its package's
 * flags alone, and nothing else of the source tree. It calls a function of
 * every header those flags reach besides libkitbag's (use_kitbag.c calls
 * those): libsnipshape's, register access and the SDK utilities'. The library
 * takes the SDK core's services from its host process; this program is the
 * host, with services as sdk_core.h declares them, which the library does
 * not call here. */
#include <stdio.h>

#include "qz_utils.h"
#include "qzd_access_reg.h"
#include "sdk_core.h"
#include "truncation_profile.h"
#include "truncation_profile_db.h"

rm_resources_t rm_resource_global;

qz_status_t topo_device_tbl_bulk_get(uint32_t cmd, const topo_device_filter_t *filter, topo_device_t *devices,
                                     uint32_t *count)
{
    (void)cmd;
    (void)filter;
    (void)devices;
    *count = 0;
    return QZ_STATUS_SUCCESS;
}

qzd_access_reg_status_t qz_reg_layer_qzd_access_reg_wrapper(uint32_t reg_id, void *records, qzd_access_reg_meta_t *meta,
                                                            uint32_t count, void *cb, void *cb_context)
{
    (void)reg_id;
    (void)records;
    (void)meta;
    (void)count;
    (void)cb;
    (void)cb_context;
    return QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED;
}

qz_status_t span_db_session_ext_to_int(uint8_t ext_id, uint8_t *int_id)
{
    (void)ext_id;
    (void)int_id;
    return QZ_STATUS_ENTRY_NOT_FOUND;
}

qz_status_t span_db_session_int_to_ext(uint8_t int_id, uint32_t *ext_id)
{
    (void)int_id;
    (void)ext_id;
    return QZ_STATUS_ENTRY_NOT_FOUND;
}

qz_status_t span_session_state_get(uint8_t ext_id, uint32_t *state)
{
    (void)ext_id;
    (void)state;
    return QZ_STATUS_ENTRY_NOT_FOUND;
}

int main(void)
{
    qz_verbosity_level_t level = 0;
    if (truncation_profile_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_ERROR) != QZ_STATUS_SUCCESS ||
        truncation_profile_log_verbosity_level_get(&level) != QZ_STATUS_SUCCESS || level != QZ_VERBOSITY_LEVEL_ERROR)
        return 1;
    if (truncation_profile_db_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_ERROR) != QZ_STATUS_SUCCESS)
        return 1;
    /* Register access is closed: any answer will do, the call is what counts. */
    const qzd_access_reg_status_t reg = qzd_access_reg_deinit();
    uint32_t devices = 0;
    if (topo_device_tbl_bulk_get(TOPO_DEVICE_TBL_CMD_LIST, NULL, NULL, &devices) != QZ_STATUS_SUCCESS)
        return 1;
    printf("snipshape: verbosity %u, %s, register access %s\n", (unsigned)level, qz_status_str(QZ_STATUS_SUCCESS),
           QZD_ACCESS_REG_STATUS_STR(reg));
    return 0;
}
