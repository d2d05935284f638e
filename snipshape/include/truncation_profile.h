/* Truncation profiles: the ASIC cuts the packets of a mirror session or of an
 * ACL action down to the profile's size, optionally with parsing-based
 * masking selected by parser labels.
 *
 * Mirror profiles are keyed by the internal mirror session identifier (the
 * *_by_session_id calls take the external one), ACL profiles by identifiers 0
 * to 3. Every call returns a qz_status_t. The SDK's process serialises all
 * calls into this library, including the collector's completion callback and
 * the reference count's delete callback it triggers.
 *
 * The SDK's process, after the collector and the reference counting:
 *     truncation_profile_init();
 *     qz_truncation_profile_key_t key = {QZ_TRUNCATION_PROFILE_TYPE_ACL_E, {0}};
 *     key.id.acl_id = QZ_TRUNCATION_PROFILE_ACL_ID_1_E;
 *     qz_truncation_profile_cfg_t cfg = {.acl_cfg = {256}};
 *     truncation_profile_set(QZ_ACCESS_CMD_CREATE, &key, &cfg);
 *     truncation_profile_refcount_inc(&key);    // per user (an ACL rule)
 *     truncation_profile_refcount_dec(&key);
 *     truncation_profile_set(QZ_ACCESS_CMD_DESTROY, &key, NULL);
 *
 * Every call that takes a key first checks it as truncation_profile_validate
 * does, and answers a null output pointer with QZ_STATUS_PARAM_NULL.
 * Failures of the reference counting or the collector come back converted
 * to qz_status_t. */
#ifndef TRUNCATION_PROFILE_H
#define TRUNCATION_PROFILE_H

#include <stdint.h>

#include "sdk_export.h"
#include "qz_types.h"
#include "qz_utils.h"

SDK_BEGIN_DECLS

/* Hardware profile indexes: mirror profiles first, then the ACL profiles. */
#define TRUNCATION_PROFILE_MIRROR_SLOTS 12u
#define TRUNCATION_PROFILE_ACL_NUM 4u
#define TRUNCATION_PROFILE_ACL_BASE TRUNCATION_PROFILE_MIRROR_SLOTS
#define TRUNCATION_PROFILE_DB_SIZE (TRUNCATION_PROFILE_MIRROR_SLOTS + TRUNCATION_PROFILE_ACL_NUM)
#define TRUNCATION_PROFILE_PARSING_LABELS 9u

typedef enum qz_truncation_profile_type QZ_ENUM_U32 {
    QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E = 0,
    QZ_TRUNCATION_PROFILE_TYPE_ACL_E = 1,
} qz_truncation_profile_type_e;

typedef enum qz_truncation_profile_acl_id QZ_ENUM_U32 {
    QZ_TRUNCATION_PROFILE_ACL_ID_0_E = 0,
    QZ_TRUNCATION_PROFILE_ACL_ID_1_E = 1,
    QZ_TRUNCATION_PROFILE_ACL_ID_2_E = 2,
    QZ_TRUNCATION_PROFILE_ACL_ID_3_E = 3,
} qz_truncation_profile_acl_id_e;

/* A mirror key reads only the 8 bits of mirror_id; an ACL key all 32 bits of
 * acl_id. */
typedef union qz_truncation_profile_id {
    uint8_t mirror_id; /* internal mirror session identifier */
    qz_truncation_profile_acl_id_e acl_id;
} qz_truncation_profile_id_t;

typedef struct qz_truncation_profile_key {
    qz_truncation_profile_type_e type;
    qz_truncation_profile_id_t id;
} qz_truncation_profile_key_t;

/* A label is selected only by the value 1. */
typedef struct qz_truncation_profile_parsing_labels_capabilities {
    uint32_t label_0;
    uint32_t label_1;
    uint32_t label_2;
    uint32_t label_3;
    uint32_t label_4;
    uint32_t label_5;
    uint32_t label_6;
    uint32_t label_7;
    uint32_t label_8;
} qz_truncation_profile_parsing_labels_capabilities_t;

typedef struct qz_truncation_profile_masking_cfg {
    qz_truncation_profile_parsing_labels_capabilities_t labels;
    uint16_t additional_offset;
    qz_truncation_profile_parsing_labels_capabilities_t additional_offset_labels;
} qz_truncation_profile_masking_cfg_t;

typedef struct qz_truncation_profile_mirror_cfg {
    uint16_t trunc_size;
    uint32_t masking_enable; /* non-zero: parsing-based masking */
    qz_truncation_profile_masking_cfg_t masking_cfg;
} qz_truncation_profile_mirror_cfg_t;

typedef struct qz_truncation_profile_acl_cfg {
    uint16_t trunc_size;
} qz_truncation_profile_acl_cfg_t;

/* The key's type selects the member. */
typedef union qz_truncation_profile_cfg {
    qz_truncation_profile_mirror_cfg_t mirror_cfg;
    qz_truncation_profile_acl_cfg_t acl_cfg;
} qz_truncation_profile_cfg_t;

/* Set-up by the SDK's process, after the collector and the reference
 * counting: writes the global truncation configuration on every leaf device,
 * registers the collector's object type and sets up the database.
 * QZ_STATUS_MODULE_ALREADY_INITIALIZED when set up; a failed register write
 * comes back as its converted status. */
SDK_EXPORT qz_status_t truncation_profile_init(void);
/* QZ_STATUS_MODULE_NOT_INITIALIZED when not set up. Writes no register and
 * releases no reference. */
SDK_EXPORT qz_status_t truncation_profile_deinit(void);
/* Sets the level of the profile operations and of the database. */
SDK_EXPORT qz_status_t truncation_profile_log_verbosity_level_set(qz_verbosity_level_t level);
/* The level of the profile operations. */
SDK_EXPORT qz_status_t truncation_profile_log_verbosity_level_get(qz_verbosity_level_t *level);
/* The module's dump through the pretty printer registered under
 * dbg_params->stream; parameters that utils_check_dbg_params refuses write
 * nothing. */
SDK_EXPORT void truncation_profile_debug_dump(const dbg_dump_params_t *dbg_params);

/* QZ_STATUS_SUCCESS when the module is initialised and the key is valid;
 * QZ_STATUS_MODULE_NOT_INITIALIZED, QZ_STATUS_PARAM_NULL for a null key,
 * QZ_STATUS_PARAM_ERROR for an invalid key. */
SDK_EXPORT qz_status_t truncation_profile_validate(const qz_truncation_profile_key_t *key);

/* QZ_ACCESS_CMD_CREATE adds a profile or modifies an existing one
 * (QZ_STATUS_RESOURCE_IN_USE while it is in use: its mirror session enabled,
 * or bound to an ACL; QZ_STATUS_PARAM_ERROR for a configuration beyond the
 * limits; QZ_STATUS_ENTRY_ALREADY_EXISTS while marked for deletion);
 * QZ_ACCESS_CMD_DESTROY turns it off and hands it to the garbage collector
 * (QZ_STATUS_ENTRY_NOT_FOUND when absent; QZ_STATUS_RESOURCE_IN_USE while
 * referenced, unless the collector's lazy delete mode marks it for deletion
 * at its last reference). Another command: QZ_STATUS_CMD_UNSUPPORTED. cfg is
 * read only for QZ_ACCESS_CMD_CREATE. */
SDK_EXPORT qz_status_t truncation_profile_set(qz_access_cmd_t cmd, const qz_truncation_profile_key_t *key,
                                              const qz_truncation_profile_cfg_t *cfg);
/* As above with a mirror key that holds the external mirror session identifier. */
SDK_EXPORT qz_status_t truncation_profile_set_by_session_id(qz_access_cmd_t cmd, const qz_truncation_profile_key_t *key,
                                                            const qz_truncation_profile_cfg_t *cfg);
/* The configuration as stored: an unmasked mirror profile reads back without
 * masking fields. QZ_STATUS_ENTRY_NOT_FOUND for a profile that does not
 * exist. */
SDK_EXPORT qz_status_t truncation_profile_get(const qz_truncation_profile_key_t *key, qz_truncation_profile_cfg_t *cfg);
/* As truncation_profile_get with the external mirror session identifier. */
SDK_EXPORT qz_status_t truncation_profile_get_by_session_id(const qz_truncation_profile_key_t *key,
                                                            qz_truncation_profile_cfg_t *cfg);
/* 1 while the profile exists, also when marked for deletion; 0 once handed
 * to the collector. */
SDK_EXPORT qz_status_t truncation_profile_is_exists(const qz_truncation_profile_key_t *key, uint32_t *is_exists);

/* Named references of the profile's users. inc adds one
 * (QZ_STATUS_ENTRY_NOT_FOUND for a profile absent or pending deletion;
 * QZ_STATUS_NO_RESOURCES beyond TRUNCATION_PROFILE_REFERENCES_MAX); dec
 * gives back the latest one (at 0 references the reference counting's
 * refusal, converted); get reads the count. The last dec of a profile
 * marked for deletion deletes it. */
SDK_EXPORT qz_status_t truncation_profile_refcount_inc(const qz_truncation_profile_key_t *key);
SDK_EXPORT qz_status_t truncation_profile_refcount_dec(const qz_truncation_profile_key_t *key);
SDK_EXPORT qz_status_t truncation_profile_refcount_get(const qz_truncation_profile_key_t *key, uint32_t *count);

SDK_END_DECLS

#endif
