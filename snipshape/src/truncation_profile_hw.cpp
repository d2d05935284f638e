// Truncation profiles on the hardware: ITGCR on every leaf device at set-up,
// and the ITPR record of one profile written to all of them in one access.
#include "truncation_profile.h"

#include <algorithm>
#include <array>

#include "qz_utils.h"
#include "sdk_core.h"
#include "sdk_log.h"
#include "truncation_profile_internal.h"

namespace {

// Every SDK_ERR in this file writes to this module log, which the other files of the unit share,
// so its verbosity setting governs these messages too.
const sdk_log_module &LOG = g_truncation_profile_log;

// The leaf devices as the SDK core lists them; the listing lives on the
// caller's stack, sized for the most devices there can be.
struct leaf_devices {
    // Only the first `count` entries are filled by list(); the rest of the array is left as it
    // was.
    std::array<topo_device_t, TOPO_DEVICE_TBL_MAX> devs;
    uint32_t count;

    // `count` goes in as the array's capacity and comes back as the number of devices. It is
    // clamped afterwards even when the call fails, so loops over `devs` never run past the array
    // if the call reports more devices than fit. The status is passed back unchanged.
    qz_status_t list()
    {
        // Only the role field is set, to the leaf role, so the listing holds leaf devices and the
        // zero fields leave the other criteria open.
        static constexpr topo_device_filter_t kLeaves = {{0, TOPO_DEVICE_ROLE_LEAF, 0, 0}};
        count = TOPO_DEVICE_TBL_MAX;
        const qz_status_t rc = topo_device_tbl_bulk_get(TOPO_DEVICE_TBL_CMD_LIST, &kLeaves, devs.data(), &count);
        count = std::min<uint32_t>(count, TOPO_DEVICE_TBL_MAX);
        return rc;
    }
};

// Written as access_cmd in the register metadata: this value for ITGCR and the next one for ITPR.
constexpr uint32_t kItgcrAccessCmd = 4;
constexpr uint32_t kItprAccessCmd = 0;
constexpr uint16_t kItgcrGlobalCfg = 512;

// `rec` in the ITPR write starts zeroed, so a disabled profile goes out with mode kItprOff and
// only its index set.
enum itpr_mode : uint32_t { kItprOff = 0, kItprTruncate = 1, kItprTruncateMasked = 2 };

} // namespace

// A mirror key uses its mirror_id directly. An ACL key adds only the low byte of acl_id to the ACL
// base, and the sum is cut to 8 bits, so acl_id 0x1234 contributes 0x34. For any other type the
// error is logged, PARAM_ERROR is returned and *qzd_id is left unchanged.
qz_status_t __truncation_profile_map_key_to_qzd_id(const qz_truncation_profile_key_t *key, uint8_t *qzd_id)
{
    switch (key->type) {
    case QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E:
        *qzd_id = key->id.mirror_id;
        return QZ_STATUS_SUCCESS;
    case QZ_TRUNCATION_PROFILE_TYPE_ACL_E:
        *qzd_id = static_cast<uint8_t>(TRUNCATION_PROFILE_ACL_BASE + (key->id.acl_id & 0xFFu));
        return QZ_STATUS_SUCCESS;
    }
    SDK_ERR(LOG, "Unsupported Truncation-Profile type: [%d].\n", static_cast<int>(key->type));
    return QZ_STATUS_PARAM_ERROR;
}

// A listing failure is returned to the caller. Each leaf gets its own single-entry access, and the
// first failure stops the loop, so the devices before it keep the new ITGCR value. An empty list
// succeeds without writing anything.
qz_status_t __truncation_profile_set_itgcr_reg(void)
{
    leaf_devices leaves;
    if (qz_status_t rc = leaves.list()) {
        SDK_ERR(LOG, "QZ_FDB_GET_LIST_OF_LEAF_DEV status = %d\n", static_cast<int>(rc));
        return rc;
    }
    for (uint32_t i = 0; i < leaves.count; i++) {
        // A fresh zeroed record for each device, so global_cfg is the only nonzero field written.
        itgcr_record_t rec{};
        rec.global_cfg = kItgcrGlobalCfg;
        qzd_access_reg_meta_t meta{};
        meta.access_cmd = kItgcrAccessCmd;
        meta.dev_id = leaves.devs[i].dev_id;
        const qzd_access_reg_status_t st =
            qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITGCR_ID, &rec, &meta, 1, nullptr, nullptr);
        if (st != QZD_ACCESS_REG_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed ITGCR set: [%s] egress direction.\n", QZD_ACCESS_REG_STATUS_STR(st));
            return reg_access_to_sdk_status(st);
        }
    }
    return QZ_STATUS_SUCCESS;
}

// A failed device listing is logged and reported as success, with nothing written. Otherwise one
// record is built, copied once per leaf and written in a single batched access, so every leaf
// receives identical contents. With enable 0 the record holds only profile_index.
qz_status_t __truncation_profile_set_itpr_reg(uint32_t enable, const qz_truncation_profile_key_t *key,
                                              const qz_truncation_profile_cfg_t *cfg)
{
    leaf_devices leaves;
    if (qz_status_t rc = leaves.list()) {
        SDK_ERR(LOG, "Empty device list [%s]: Zero dev config\n", qz_status_str(rc));
        return QZ_STATUS_SUCCESS;
    }

    itpr_record_t rec{};
    if (__truncation_profile_map_key_to_qzd_id(key, &rec.profile_index) != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed map truncation profile key to qzd_id. err: %s\n", qz_status_str(QZ_STATUS_PARAM_ERROR));
        return QZ_STATUS_PARAM_ERROR;
    }
    // A mirror profile with masking takes the masked mode, and both label sets are ORed into the
    // zero bitmaps, so each bitmap holds exactly the selected labels. Without masking, the mask
    // fields stay zero.
    if (enable) {
        switch (key->type) {
        case QZ_TRUNCATION_PROFILE_TYPE_ACL_E:
            rec.mode = kItprTruncate;
            rec.trunc_size = cfg->acl_cfg.trunc_size;
            break;
        case QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E: {
            const qz_truncation_profile_mirror_cfg_t &mirror = cfg->mirror_cfg;
            rec.trunc_size = mirror.trunc_size;
            rec.mode = kItprTruncate;
            if (mirror.masking_enable) {
                rec.mode = kItprTruncateMasked;
                __truncation_profile_conv_parsing_labels_struct_to_bitmap(&mirror.masking_cfg.labels,
                                                                          &rec.labels_bitmap);
                rec.additional_offset = mirror.masking_cfg.additional_offset;
                __truncation_profile_conv_parsing_labels_struct_to_bitmap(&mirror.masking_cfg.additional_offset_labels,
                                                                          &rec.additional_offset_labels_bitmap);
            }
            break;
        }
        default:
            SDK_ERR(LOG, "Unsupported Truncation-Profile type: [%d].\n", static_cast<int>(key->type));
            return QZ_STATUS_PARAM_ERROR;
        }
    }

    // Only the first leaves.count entries of each array are filled. The access below is given that
    // count, so the entries beyond it are not passed.
    std::array<itpr_record_t, TOPO_DEVICE_TBL_MAX> recs;
    std::array<qzd_access_reg_meta_t, TOPO_DEVICE_TBL_MAX> meta;
    for (uint32_t i = 0; i < leaves.count; i++) {
        recs[i] = rec;
        // Each metadata entry is reset before its two fields are set, so no field from an earlier
        // entry carries over.
        meta[i] = qzd_access_reg_meta_t{};
        meta[i].access_cmd = kItprAccessCmd;
        meta[i].dev_id = leaves.devs[i].dev_id;
    }
    const qzd_access_reg_status_t st =
        qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITPR_ID, recs.data(), meta.data(), leaves.count, nullptr, nullptr);
    if (st != QZD_ACCESS_REG_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed ITPR set: [%s] egress direction.\n", QZD_ACCESS_REG_STATUS_STR(st));
        return reg_access_to_sdk_status(st);
    }
    return QZ_STATUS_SUCCESS;
}
