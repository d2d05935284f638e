/* Register access library of the SDK: the calls, the meta record, the status
 * codes with their texts, and the payloads of the registers the system reads.
 * Payloads and meta records cross the library boundary, so their layouts are
 * fixed; multi-byte fields are in the host's byte order. */
#ifndef QZD_ACCESS_REG_H
#define QZD_ACCESS_REG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QZD_ACCESS_REG_API __attribute__((visibility("default")))

/* A plain integer rather than an enum: a status outside 0..19 must survive a
 * round trip through callers that print it. */
typedef uint32_t qzd_access_reg_status_t;

enum {
    QZD_ACCESS_REG_STATUS_SUCCESS = 0,
    QZD_ACCESS_REG_STATUS_ERROR = 1,
    QZD_ACCESS_REG_STATUS_NO_RESOURCES = 2,
    QZD_ACCESS_REG_STATUS_NO_MEMORY = 3,
    QZD_ACCESS_REG_STATUS_PARAM_ERROR = 4,
    QZD_ACCESS_REG_STATUS_NOT_INITIALIZED = 5,
    QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR = 6,
    QZD_ACCESS_REG_STATUS_DEV_CLOSE_ERROR = 7,
    QZD_ACCESS_REG_STATUS_DEV_GET_ERROR = 8,
    QZD_ACCESS_REG_STATUS_DEV_IOCTL_ERROR = 9,
    QZD_ACCESS_REG_STATUS_HANDLE_ERROR = 10,
    QZD_ACCESS_REG_STATUS_INVALID_ACCESS_CMD = 11,
    QZD_ACCESS_REG_STATUS_TIMEOUT = 12,
    QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED = 13,
    QZD_ACCESS_REG_STATUS_NO_PATH_TO_DEVICE = 14,
    QZD_ACCESS_REG_STATUS_FW_ERROR = 15,
    QZD_ACCESS_REG_STATUS_FW_BUSY = 16,
    QZD_ACCESS_REG_STATUS_FW_NO_RESOURCES = 17,
    QZD_ACCESS_REG_STATUS_FW_END_OF_PROFILE_MEMORY = 18,
    QZD_ACCESS_REG_STATUS_ALREADY_INITIALIZED = 19,
    QZD_ACCESS_REG_STATUS_LAST = QZD_ACCESS_REG_STATUS_ALREADY_INITIALIZED,
};

/* Header-only so that code reaching registers through another layer (and not
 * linking this library) prints the same texts. */
static const char *const qzd_access_reg_status_text[QZD_ACCESS_REG_STATUS_LAST + 1] __attribute__((unused)) = {
    "SUCCESS",
    "ERROR",
    "NO RESOURCES",
    "NO MEMORY",
    "PARAM ERROR",
    "NOT INITIALIZED",
    "DEVICE OPEN ERROR",
    "DEVICE CLOSE ERROR",
    "DEVICE GET ERROR",
    "DEVICE IOCTL ERROR",
    "HANDLE ERROR",
    "INVALID ACCESS CMD",
    "TIMEOUT",
    "ACCESS COMMAND UNSUPPORTED",
    "No valid path to reach the device",
    "FW RETURN VALUE != SUCCESS",
    "FW BUSY",
    "FW Resource unavailable",
    "FW Reached end of PROFILE MEMORY",
    "Already Initialized",
};

#define QZD_ACCESS_REG_STATUS_STR(rc)                                                            \
    (((uint32_t)(rc) <= QZD_ACCESS_REG_STATUS_LAST) ? qzd_access_reg_status_text[(uint32_t)(rc)] \
                                                    : "Unknown return code")

/* One per register record of an access. */
typedef struct qzd_access_reg_meta {
    uint32_t access_cmd;
    uint8_t dev_id;
    uint8_t reserved0[3];
    uint32_t reserved1;
} qzd_access_reg_meta_t;

/* Chip identification. */
typedef struct qzd_reg_mgir {
    uint8_t reserved0[2];
    uint16_t device_id;
    uint8_t reserved1[148];
} qzd_reg_mgir_t;

/* A local port's default VLAN. The local port is 10 bits wide. */
typedef struct qzd_reg_spvid {
    uint8_t reserved0;
    uint8_t local_port; /* in: bits 0..7 */
    uint8_t lp_msb;     /* in: bits 8 and 9 */
    uint8_t reserved1[3];
    uint16_t pvid; /* out */
} qzd_reg_spvid_t;

/* ECMP (RECR_v2) and LAG (SLCR_v2) hash configuration: one layout for both. */
typedef struct qzd_reg_hash_cfg {
    uint8_t per_port;   /* in: 1 the port's own configuration, 0 the global one */
    uint8_t local_port; /* in: bits 0..7; 0 for the global read */
    uint8_t lp_msb;     /* in: bits 8 and 9; 0 for the global read */
    uint8_t sh;
    uint32_t type;
    uint32_t seed;
    uint32_t general_fields;
    uint16_t outer_header_enables;
    uint8_t reserved0[2];
    uint32_t outer_header_field_enables[5];
    uint16_t inner_header_enables;
    uint8_t reserved1[6];
    uint64_t inner_header_fields_enable;
} qzd_reg_hash_cfg_t;

typedef qzd_reg_hash_cfg_t qzd_reg_recr_v2_t;
typedef qzd_reg_hash_cfg_t qzd_reg_slcr_v2_t;

/* Local port of a port-addressed payload, and back. */
#define QZD_REG_LOCAL_PORT_MAX 1023u
/* clang-format off */
#define QZD_REG_LP_LSB(port) ((uint8_t)((port) & 0xffu))
/* clang-format on */
#define QZD_REG_LP_MSB(port) ((uint8_t)(((port) >> 8) & 0x3u))

#ifdef __cplusplus
#define QZD_REG_STATIC_ASSERT_ static_assert
#else
#define QZD_REG_STATIC_ASSERT_ _Static_assert
#endif
#define QZD_REG_AT_(type, field, off) QZD_REG_STATIC_ASSERT_(offsetof(type, field) == (off), #type "." #field)
QZD_REG_STATIC_ASSERT_(sizeof(qzd_access_reg_meta_t) == 12, "meta record size");
QZD_REG_AT_(qzd_access_reg_meta_t, access_cmd, 0);
QZD_REG_AT_(qzd_access_reg_meta_t, dev_id, 4);
QZD_REG_AT_(qzd_access_reg_meta_t, reserved0, 5);
QZD_REG_AT_(qzd_access_reg_meta_t, reserved1, 8);
QZD_REG_STATIC_ASSERT_(sizeof(qzd_reg_mgir_t) == 152, "MGIR payload size");
QZD_REG_AT_(qzd_reg_mgir_t, device_id, 2);
QZD_REG_STATIC_ASSERT_(sizeof(qzd_reg_spvid_t) == 8, "SPVID payload size");
QZD_REG_AT_(qzd_reg_spvid_t, local_port, 1);
QZD_REG_AT_(qzd_reg_spvid_t, lp_msb, 2);
QZD_REG_AT_(qzd_reg_spvid_t, pvid, 6);
QZD_REG_STATIC_ASSERT_(sizeof(qzd_reg_hash_cfg_t) == 56, "hash configuration payload size");
QZD_REG_AT_(qzd_reg_hash_cfg_t, per_port, 0);
QZD_REG_AT_(qzd_reg_hash_cfg_t, local_port, 1);
QZD_REG_AT_(qzd_reg_hash_cfg_t, lp_msb, 2);
QZD_REG_AT_(qzd_reg_hash_cfg_t, sh, 3);
QZD_REG_AT_(qzd_reg_hash_cfg_t, type, 4);
QZD_REG_AT_(qzd_reg_hash_cfg_t, seed, 8);
QZD_REG_AT_(qzd_reg_hash_cfg_t, general_fields, 12);
QZD_REG_AT_(qzd_reg_hash_cfg_t, outer_header_enables, 16);
QZD_REG_AT_(qzd_reg_hash_cfg_t, outer_header_field_enables, 20);
QZD_REG_AT_(qzd_reg_hash_cfg_t, inner_header_enables, 40);
QZD_REG_AT_(qzd_reg_hash_cfg_t, inner_header_fields_enable, 48);
#undef QZD_REG_AT_
#undef QZD_REG_STATIC_ASSERT_

/* Opens register access. The three values identify the caller, its context
 * and a verbosity; this library records them and needs none of them. */
QZD_ACCESS_REG_API qzd_access_reg_status_t qzd_access_reg_init(uint32_t app_id, void *app_context, uint32_t verbosity);
/* Closes register access. */
QZD_ACCESS_REG_API qzd_access_reg_status_t qzd_access_reg_deinit(void);

/* Each read takes reg_count payloads and as many meta records and fills the
 * payloads' out fields. Access is synchronous only: cb and cb_context must be
 * null. The first failing record ends the call with its status. */
QZD_ACCESS_REG_API qzd_access_reg_status_t qzd_access_reg_mgir(qzd_reg_mgir_t *reg, qzd_access_reg_meta_t *meta,
                                                               uint32_t reg_count, void *cb, void *cb_context);
QZD_ACCESS_REG_API qzd_access_reg_status_t qzd_access_reg_spvid(qzd_reg_spvid_t *reg, qzd_access_reg_meta_t *meta,
                                                                uint32_t reg_count, void *cb, void *cb_context);
QZD_ACCESS_REG_API qzd_access_reg_status_t qzd_access_reg_recr_v2(qzd_reg_recr_v2_t *reg, qzd_access_reg_meta_t *meta,
                                                                  uint32_t reg_count, void *cb, void *cb_context);
QZD_ACCESS_REG_API qzd_access_reg_status_t qzd_access_reg_slcr_v2(qzd_reg_slcr_v2_t *reg, qzd_access_reg_meta_t *meta,
                                                                  uint32_t reg_count, void *cb, void *cb_context);

#ifdef __cplusplus
}
#endif

#endif
