// A C++ program built against the installed libsnipshape and nothing else of
// the source tree: it hosts the library, with the SDK core's services as
// sdk_core.h declares them, which the library does not call here.
#include <cstdio>

#include "qz_utils.h"
#include "qzd_access_reg.h"
#include "sdk_core.h"
#include "truncation_profile.h"
#include "truncation_profile_db.h"

extern "C" {

rm_resources_t rm_resource_global;

qz_status_t topo_device_tbl_bulk_get(uint32_t, const topo_device_filter_t *, topo_device_t *, uint32_t *count)
{
    *count = 0;
    return QZ_STATUS_SUCCESS;
}

qzd_access_reg_status_t qz_reg_layer_qzd_access_reg_wrapper(uint32_t, void *, qzd_access_reg_meta_t *, uint32_t, void *,
                                                            void *)
{
    return QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED;
}

qz_status_t span_db_session_ext_to_int(uint8_t, uint8_t *)
{
    return QZ_STATUS_ENTRY_NOT_FOUND;
}

qz_status_t span_db_session_int_to_ext(uint8_t, uint32_t *)
{
    return QZ_STATUS_ENTRY_NOT_FOUND;
}

qz_status_t span_session_state_get(uint8_t, uint32_t *)
{
    return QZ_STATUS_ENTRY_NOT_FOUND;
}
}

int main()
{
    qz_verbosity_level_t level = 0;
    if (truncation_profile_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_ERROR) != QZ_STATUS_SUCCESS ||
        truncation_profile_log_verbosity_level_get(&level) != QZ_STATUS_SUCCESS || level != QZ_VERBOSITY_LEVEL_ERROR)
        return 1;
    const qzd_access_reg_status_t reg = qzd_access_reg_deinit();
    std::printf("snipshape (C++): verbosity %u, %s, register access %s\n", static_cast<unsigned>(level),
                qz_status_str(QZ_STATUS_SUCCESS), QZD_ACCESS_REG_STATUS_STR(reg));
    return 0;
}
