/* The truncation-profile database: 16 entries in static storage, one per
 * hardware profile index (mirror identifiers 0 to 11, then ACL identifiers 0
 * to 3 at 12 to 15). An entry's address stays the same for the life of the
 * process: the garbage collector holds it while the profile's deletion is
 * queued. No lock: callers serialise every call.
 *
 * Keys are those that truncation_profile_validate accepts; a key outside the
 * table is refused with 13. Copies from truncation_profile_db_get carry every
 * field: writing one back overwrites whatever changed in the slot meanwhile. */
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
    sdk_refcount_t refcount;   /* created when the profile is added */
    gc_handle_t gc_handle;     /* the queued deletion; zero while nothing is queued */
    uint32_t pending_delete;   /* destroyed in lazy delete mode while referenced */
    qz_truncation_profile_cfg_t cfg;
} truncation_profile_db_entry_t;

/* 17 when already initialised. */
SDK_EXPORT qz_status_t truncation_profile_db_init(void);
/* 18 when not initialised. Releases no reference, count or queued object. */
SDK_EXPORT qz_status_t truncation_profile_db_deinit(void);
/* 0 when initialised, else 33. */
SDK_EXPORT qz_status_t __truncation_profile_db_check_init(void);

SDK_EXPORT qz_status_t truncation_profile_db_is_entry_exists(const qz_truncation_profile_key_t *key,
                                                            uint32_t *is_exists);
/* Without force the entry must be valid (else 21); with force whatever the
 * slot holds is copied. */
SDK_EXPORT qz_status_t truncation_profile_db_get(const qz_truncation_profile_key_t *key,
                                                truncation_profile_db_entry_t *entry, uint32_t force);
/* Without overwrite a valid slot is kept and 22 returned. */
SDK_EXPORT qz_status_t truncation_profile_db_set(const qz_truncation_profile_key_t *key,
                                                const truncation_profile_db_entry_t *entry,
                                                uint32_t overwrite_if_exists);
SDK_EXPORT qz_status_t truncation_profile_db_cfg_get(const qz_truncation_profile_key_t *key,
                                                    qz_truncation_profile_cfg_t *cfg);
SDK_EXPORT qz_status_t truncation_profile_db_cfg_update(const qz_truncation_profile_key_t *key,
                                                       const qz_truncation_profile_cfg_t *cfg);
/* The address of the key's entry, valid or not; 33 when not initialised. */
SDK_EXPORT qz_status_t truncation_profile_db_context_get(const qz_truncation_profile_key_t *key,
                                                        truncation_profile_db_entry_t **context);
SDK_EXPORT qz_status_t truncation_profile_db_pending_delete_set(const qz_truncation_profile_key_t *key,
                                                               uint32_t pending_delete);
/* Clears the entry at an address that truncation_profile_db_context_get gave;
 * any other address (also one inside an entry) is refused with 13, null with
 * 12, and nothing changes. */
SDK_EXPORT qz_status_t truncation_profile_db_remove(truncation_profile_db_entry_t *entry);
SDK_EXPORT qz_status_t truncation_profile_db_log_verbosity_level_set(qz_verbosity_level_t level);
/* The profile table of the module's debug dump. */
SDK_EXPORT void truncation_profile_db_dump(const dbg_dump_params_t *dbg_params);

SDK_END_DECLS

#endif
