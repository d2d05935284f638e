/* The truncation-profile database: 16 entries in static storage, one per
 * hardware profile index (mirror identifiers 0 to 11, then ACL identifiers 0
 * to 3 at 12 to 15). An entry's address stays the same for the life of the
 * process: the garbage collector holds it while the profile's deletion is
 * queued. No lock: callers serialise every call.
 *
 * Keys are those that truncation_profile_validate accepts; a key outside the
 * table is refused with QZ_STATUS_PARAM_ERROR, a null key or output pointer
 * with QZ_STATUS_PARAM_NULL. Copies from truncation_profile_db_get carry
 * every field: writing one back overwrites whatever changed in the slot
 * meanwhile.
 *
 *     truncation_profile_db_entry_t entry;
 *     truncation_profile_db_get(&key, &entry, 0);   // a copy
 *     entry.pending_delete = 1;
 *     truncation_profile_db_set(&key, &entry, 1);   // written back whole */
#ifndef TRUNCATION_PROFILE_DB_H
#define TRUNCATION_PROFILE_DB_H

#include <stdint.h>

#include "gc.h"
#include "sdk_export.h"
#include "qz_types.h"
#include "qz_utils.h"
#include "sdk_refcount.h"
#include "truncation_profile.h"

SDK_BEGIN_DECLS

/* Live references one profile can hold. */
#define TRUNCATION_PROFILE_REFERENCES_MAX 1024u

/* The handles of a profile's live references, one per increment not yet
 * given back; the first count handles are in use. */
typedef struct truncation_profile_references {
    uint32_t count;
    sdk_reference_t handles[TRUNCATION_PROFILE_REFERENCES_MAX];
} truncation_profile_references_t;

typedef struct truncation_profile_db_entry {
    uint32_t valid; /* 1 while the profile exists; 0 free or handed to the collector */
    truncation_profile_references_t references;
    sdk_refcount_t refcount; /* created when the profile is added */
    gc_handle_t gc_handle;   /* the queued deletion; zero while nothing is queued */
    uint32_t pending_delete; /* destroyed in lazy delete mode while referenced */
    qz_truncation_profile_cfg_t cfg;
} truncation_profile_db_entry_t;

/* Empties the table; QZ_STATUS_ALREADY_INITIALIZED when set up. */
SDK_EXPORT qz_status_t truncation_profile_db_init(void);
/* Empties the table; QZ_STATUS_NOT_INITIALIZED when not set up. Releases no
 * reference, count or queued object. */
SDK_EXPORT qz_status_t truncation_profile_db_deinit(void);
/* QZ_STATUS_SUCCESS when initialised, else QZ_STATUS_MODULE_NOT_INITIALIZED
 * (logged). */
SDK_EXPORT qz_status_t __truncation_profile_db_check_init(void);

/* 1 when the key's slot holds a valid profile, else 0. */
SDK_EXPORT qz_status_t truncation_profile_db_is_entry_exists(const qz_truncation_profile_key_t *key,
                                                             uint32_t *is_exists);
/* Copies the key's entry. Without force the entry must be valid (else
 * QZ_STATUS_ENTRY_NOT_FOUND); with force whatever the slot holds is copied. */
SDK_EXPORT qz_status_t truncation_profile_db_get(const qz_truncation_profile_key_t *key,
                                                 truncation_profile_db_entry_t *entry, uint32_t force);
/* Writes the entry into the key's slot. Without overwrite a valid slot is
 * kept and QZ_STATUS_ENTRY_ALREADY_EXISTS returned; more than
 * TRUNCATION_PROFILE_REFERENCES_MAX references is QZ_STATUS_PARAM_ERROR. */
SDK_EXPORT qz_status_t truncation_profile_db_set(const qz_truncation_profile_key_t *key,
                                                 const truncation_profile_db_entry_t *entry,
                                                 uint32_t overwrite_if_exists);
/* Read or replace the configuration of a valid entry
 * (else QZ_STATUS_ENTRY_NOT_FOUND). */
SDK_EXPORT qz_status_t truncation_profile_db_cfg_get(const qz_truncation_profile_key_t *key,
                                                     qz_truncation_profile_cfg_t *cfg);
SDK_EXPORT qz_status_t truncation_profile_db_cfg_update(const qz_truncation_profile_key_t *key,
                                                        const qz_truncation_profile_cfg_t *cfg);
/* The address of the key's entry, valid or not;
 * QZ_STATUS_MODULE_NOT_INITIALIZED when not set up. */
SDK_EXPORT qz_status_t truncation_profile_db_context_get(const qz_truncation_profile_key_t *key,
                                                         truncation_profile_db_entry_t **context);
/* Sets the entry's pending-delete flag, valid or not;
 * QZ_STATUS_MODULE_NOT_INITIALIZED when not set up. */
SDK_EXPORT qz_status_t truncation_profile_db_pending_delete_set(const qz_truncation_profile_key_t *key,
                                                                uint32_t pending_delete);
/* Clears the entry at an address that truncation_profile_db_context_get gave;
 * any other address (also one inside an entry) is refused with
 * QZ_STATUS_PARAM_ERROR, null with QZ_STATUS_PARAM_NULL, and nothing
 * changes. */
SDK_EXPORT qz_status_t truncation_profile_db_remove(truncation_profile_db_entry_t *entry);
/* The database's level (truncation_profile_log_verbosity_level_set sets it
 * too). */
SDK_EXPORT qz_status_t truncation_profile_db_log_verbosity_level_set(qz_verbosity_level_t level);
/* The profile table of the module's debug dump. */
SDK_EXPORT void truncation_profile_db_dump(const dbg_dump_params_t *dbg_params);

SDK_END_DECLS

#endif
