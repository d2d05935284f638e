// Truncation profiles: module state and set-up, the profile operations (add
// and modify, queries, references, and deletion through the garbage
// collector) and the debug dump. The checks and the hardware writes are the
// unit's other files.
#include "truncation_profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dbg_utils_pprinter.h"
#include "gc.h"
#include "sdk_log.h"
#include "qz_utils.h"
#include "sdk_core.h"
#include "sdk_refcount.h"
#include "truncation_profile_db.h"
#include "truncation_profile_internal.h"

// Set to 1 only as the last step of a fully successful truncation_profile_init and cleared only as
// the last step of a successful deinit. A failed step therefore leaves the flag as it was, so init
// keeps refusing or deinit keeps being allowed.
uint32_t g_truncation_profile_initialized;
// The log module below holds this variable's address. The level functions at the end of the file
// read and write it with relaxed atomics, because it is a lone setting that orders no other data.
qz_verbosity_level_t g_truncation_profile_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module g_truncation_profile_log = {"TRUNCATION_PROFILE", &g_truncation_profile_verbosity_level, 0};

namespace {

const sdk_log_module &LOG = g_truncation_profile_log;

// Appears only in the messages of the collector's object-type registration and removal.
const char *const kGcTypeName = "TRUNCATION PROFILE";

// What messages show of a key.
int type_of(const qz_truncation_profile_key_t *key)
{
    return static_cast<int>(key->type);
}

int id_of(const qz_truncation_profile_key_t *key)
{
    // The key's type picks the union member. A mirror key shows its 8-bit mirror_id; any other
    // type shows acl_id. For example, {MIRROR, 5} shows 5 and {ACL, 2} shows 2.
    return key->type == QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E ? key->id.mirror_id : static_cast<int>(key->id.acl_id);
}

// The key travels bit for bit as the 64-bit context of the delete callback.
static_assert(sizeof(qz_truncation_profile_key_t) == sizeof(uint64_t));

// memcpy copies the 8 bytes as they are, including the unused upper bytes of a mirror key's union,
// without an aliasing cast. key_from_context therefore gives back the same bytes: {MIRROR, 5}
// survives the round trip through the reference count's delete callback unchanged.
uint64_t key_to_context(const qz_truncation_profile_key_t *key)
{
    uint64_t v;
    std::memcpy(&v, key, sizeof v);
    return v;
}

qz_truncation_profile_key_t key_from_context(uint64_t context)
{
    qz_truncation_profile_key_t key;
    std::memcpy(&key, &context, sizeof key);
    return key;
}

// The name data points at the caller's key and gives its size. __truncation_profile_ref_name_print
// copies the key out of it again to build the text.
sdk_ref_name_data_t ref_name_of(const qz_truncation_profile_key_t *key)
{
    return {__truncation_profile_ref_name_print, key, sizeof *key};
}

qz_status_t null_param(const char *what)
{
    SDK_ERR(LOG, "%s is NULL.\n", what);
    return QZ_STATUS_PARAM_NULL;
}

// A mirror key with the external session identifier becomes one with the
// internal identifier; other keys pass as they are.
qz_status_t session_key(const qz_truncation_profile_key_t *key, qz_truncation_profile_key_t *out)
{
    // The null check comes first because the key is copied and read below, before
    // truncation_profile_validate ever sees it.
    if (!key)
        return null_param("Truncation-Profile key");
    *out = *key;
    // ACL keys carry no session identifier, so the copy already made is the answer.
    if (key->type != QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E)
        return QZ_STATUS_SUCCESS;
    uint8_t internal = 0;
    // If the translation fails, its status goes back unchanged and out still holds the external
    // identifier, so callers must stop on any non-success.
    qz_status_t rc = span_db_session_ext_to_int(key->id.mirror_id, &internal);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in span_db_session_ext_to_int, err: %s\n", qz_status_str(rc));
        return rc;
    }
    out->id.mirror_id = internal;
    return QZ_STATUS_SUCCESS;
}

qz_status_t validate(const qz_truncation_profile_key_t *key)
{
    qz_status_t rc = truncation_profile_validate(key);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_validate, err: %s\n", qz_status_str(rc));
    return rc;
}

qz_status_t db_get(const qz_truncation_profile_key_t *key, truncation_profile_db_entry_t *entry, uint32_t force)
{
    qz_status_t rc = truncation_profile_db_get(key, entry, force);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_db_get, err: %s\n", qz_status_str(rc));
    return rc;
}

// The pending-delete flag of the key's entry and, when queued is not null,
// whether its deletion is queued in the collector.
qz_status_t __truncation_profile_pending_delete_get(const qz_truncation_profile_key_t *key, uint32_t *pending,
                                                    uint32_t *queued)
{
    // force = 1 lets this read slots that are not valid. After __truncation_profile_gc_push a slot
    // has valid 0 but still holds gc_handle and pending_delete, and this is how a queued deletion
    // is still seen.
    truncation_profile_db_entry_t entry;
    if (qz_status_t rc = db_get(key, &entry, 1))
        return rc;
    *pending = entry.pending_delete;
    if (queued)
        *queued = entry.gc_handle ? 1 : 0;
    return QZ_STATUS_SUCCESS;
}

} // namespace

namespace {

// The delete callback's context is the key itself, so __delete_pending_trunc_profile_cb can find
// the entry when the count reaches zero. The count is created in the caller's local entry and
// reaches the table only when __truncation_profile_add writes that entry.
qz_status_t __truncation_profile_refcount_init(const qz_truncation_profile_key_t *key,
                                               truncation_profile_db_entry_t *entry)
{
    const sdk_ref_name_data_t name = ref_name_of(key);
    const sdk_refcount_delete_info_t on_zero = {__delete_pending_trunc_profile_cb, key_to_context(key)};
    const utils_status_t urc = sdk_refcount_init(&entry->refcount, &name, &on_zero);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to init refcount, err: %s\n", UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    return QZ_STATUS_SUCCESS;
}

qz_status_t __validate_modify_trunc_profile_is_allowed(const qz_truncation_profile_key_t *key)
{
    switch (key->type) {
    // span_session_state_get takes the external session identifier, so the stored internal one is
    // translated back first. Only an enabled session blocks a change; references do not count
    // here.
    case QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E: {
        uint32_t ext = 0;
        qz_status_t rc = span_db_session_int_to_ext(key->id.mirror_id, &ext);
        if (rc != QZ_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in span_db_session_int_to_ext, err: %s\n", qz_status_str(rc));
            return rc;
        }
        uint32_t state = 0;
        rc = span_session_state_get(static_cast<uint8_t>(ext), &state);
        if (rc != QZ_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in span_session_state_get, err: %s\n", qz_status_str(rc));
            return rc;
        }
        if (state) {
            SDK_ERR(LOG, "Cannot change Truncation-Profile when SPAN session id[%hu] is enabled.\n",
                    static_cast<unsigned short>(key->id.mirror_id));
            return QZ_STATUS_RESOURCE_IN_USE;
        }
        return QZ_STATUS_SUCCESS;
    }
    // For an ACL profile any reference at all (count 1 or more) means an ACL is bound and the
    // profile may not change.
    case QZ_TRUNCATION_PROFILE_TYPE_ACL_E: {
        uint32_t count = 0;
        qz_status_t rc = truncation_profile_refcount_get(key, &count);
        if (rc != QZ_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in truncation_profile_refcount_get, err: %s\n", qz_status_str(rc));
            return rc;
        }
        if (count >= 1) {
            SDK_ERR(LOG, "Cannot change Truncation-Profile that bound to ACL.\n");
            return QZ_STATUS_RESOURCE_IN_USE;
        }
        return QZ_STATUS_SUCCESS;
    }
    }
    // Reached only for a type outside the two cases above.
    SDK_ERR(LOG, "Unsupported truncation-profile type: [%d].\n", type_of(key));
    return QZ_STATUS_PARAM_ERROR;
}

// The stored form of a configuration: an unmasked mirror profile keeps only
// its size.
void __truncation_profile_prepare_cfg(const qz_truncation_profile_key_t *key, const qz_truncation_profile_cfg_t *cfg,
                                      truncation_profile_db_entry_t *entry)
{
    // Zeroing first keeps the unused union and masking bytes at zero. For example, a mirror cfg
    // {trunc_size 128, masking_enable 0, labels set} is stored as {128, 0, all zero}, so
    // truncation_profile_get reads back no masking fields.
    std::memset(&entry->cfg, 0, sizeof entry->cfg);
    if (key->type == QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E) {
        if (cfg->mirror_cfg.masking_enable)
            entry->cfg.mirror_cfg = cfg->mirror_cfg;
        else
            entry->cfg.mirror_cfg.trunc_size = cfg->mirror_cfg.trunc_size;
    } else if (key->type == QZ_TRUNCATION_PROFILE_TYPE_ACL_E) {
        // Only the size is kept for an ACL profile. The hardware write in __truncation_profile_add
        // still receives the caller's cfg, not this stored form.
        entry->cfg.acl_cfg.trunc_size = cfg->acl_cfg.trunc_size;
    }
}

// Takes a profile whose deletion is still queued back from the collector so
// that it can be added again at once.
qz_status_t __truncation_profile_pending_gc_entry_delete(const qz_truncation_profile_key_t *key)
{
    // The object was pushed in GC_STATE_PENDING_FENCE_E and this object type is registered with
    // the slow fence, so a slow fence is made before the object leaves the queue.
    utils_status_t urc = gc_object_fence(GC_FENCE_TYPE_SLOW_E);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to perform slow fence operation, utils_status: %s\n", UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    truncation_profile_db_entry_t entry;
    // The slot is no longer valid once queued, so only a forced read gives its gc_handle.
    if (qz_status_t rc = db_get(key, &entry, 1))
        return rc;
    urc = gc_object_remove(entry.gc_handle);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to remove trunc_profile[type=%d, id=%d] object from GC queue, err: %s\n", type_of(key),
                id_of(key), UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    truncation_profile_db_entry_t *context = nullptr;
    qz_status_t rc = truncation_profile_db_context_get(key, &context);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in truncation_profile_db_context_get, err: %s\n", qz_status_str(rc));
        return rc;
    }
    // This runs the collector's own completion callback on the slot's address. It releases the
    // reference count and clears the slot, gc_handle included, so the add that follows starts from
    // an empty slot and the queue no longer holds it.
    __truncation_profile_gc_delete_cb(reinterpret_cast<uintptr_t>(context));
    return QZ_STATUS_SUCCESS;
}

// 0: a new profile; 29: an existing one to modify; anything else refuses.
qz_status_t __truncation_profile_pre_add_validation(const qz_truncation_profile_key_t *key)
{
    // A queued slot can still carry pending_delete = 1 from a lazy destroy, because
    // __truncation_profile_gc_push copies it along. Its exists flag is 0, though, so it takes the
    // queued branch and is taken back from the collector.
    uint32_t exists = 0, pending = 0, queued = 0;
    qz_status_t rc = truncation_profile_db_is_entry_exists(key, &exists);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in truncation_profile_db_is_entry_exists, err: %s\n", qz_status_str(rc));
    } else if ((rc = __truncation_profile_pending_delete_get(key, &pending, &queued)) != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get a state of Trunc_Profile[type=%d, id=%d], err: %s\n", type_of(key), id_of(key),
                qz_status_str(rc));
    } else if (exists && pending) {
        SDK_ERR(LOG, "Failed to add Trunc_Profile [type=%d, id=%d]: pending to SW delete\n", type_of(key), id_of(key));
        rc = QZ_STATUS_ENTRY_ALREADY_EXISTS;
    } else if (exists) {
        // RESOURCE_IN_USE here is not an error: it tells __truncation_profile_add to modify the
        // existing profile. It is returned before the final log line so nothing is logged for it.
        return QZ_STATUS_RESOURCE_IN_USE;
    } else if (queued && (rc = __truncation_profile_pending_gc_entry_delete(key)) != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in  __truncation_profile_pending_gc_free_entry, err: %s\n", qz_status_str(rc));
    }
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Trunc_Profile[type=%d, id=%d] cannot be added, err: %s\n", type_of(key), id_of(key),
                qz_status_str(rc));
    return rc;
}

// The zeroed entry gives a new profile no references, a zero gc_handle and pending_delete 0.
qz_status_t __truncation_profile_add(const qz_truncation_profile_key_t *key, const qz_truncation_profile_cfg_t *cfg)
{
    truncation_profile_db_entry_t entry;
    std::memset(&entry, 0, sizeof entry);
    uint32_t overwrite = 0;

    // The attributes are checked before anything else. A configuration beyond the limits is
    // therefore PARAM_ERROR even for a profile that is in use, and nothing is changed.
    if (__validate_truncation_profile_attributes(key, cfg) != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in __validate_truncation_profile_attributes, err: %s\n",
                qz_status_str(QZ_STATUS_PARAM_ERROR));
        return QZ_STATUS_PARAM_ERROR;
    }
    qz_status_t rc = __truncation_profile_pre_add_validation(key);
    if (rc == QZ_STATUS_SUCCESS) {
        // New profile: the reference count is created in the local entry, and overwrite stays 0 so
        // truncation_profile_db_set refuses if the slot became valid meanwhile.
        rc = __truncation_profile_refcount_init(key, &entry);
        if (rc != QZ_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in __truncation_profile_refcount_init, err: %s\n", qz_status_str(rc));
            return rc;
        }
    } else if (rc == QZ_STATUS_RESOURCE_IN_USE) {
        rc = __validate_modify_trunc_profile_is_allowed(key);
        if (rc != QZ_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed in __validate_modify_trunc_profile_is_allowed, err: %s\n", qz_status_str(rc));
            return rc;
        }
        // Modify: the hardware profile is turned off before the entry is reread and rewritten. The
        // entry comes from the table, so its references and reference count carry over and only
        // cfg is replaced below.
        rc = __truncation_profile_set_itpr_reg(0, key, nullptr);
        if (rc != QZ_STATUS_SUCCESS) {
            SDK_ERR(LOG,
                    "Failed in __truncation_profile_set_itpr_reg failed. Trunc-Profile[type=%d, id=%d], err: %s.\n",
                    type_of(key), id_of(key), qz_status_str(rc));
            return rc;
        }
        if ((rc = db_get(key, &entry, 0)) != QZ_STATUS_SUCCESS)
            return rc;
        overwrite = 1;
    } else {
        return rc;
    }

    __truncation_profile_prepare_cfg(key, cfg, &entry);
    entry.valid = 1;
    // The table is written before the hardware is turned on with the caller's cfg.
    rc = truncation_profile_db_set(key, &entry, overwrite);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in truncation_profile_db_set, err: %s\n", qz_status_str(rc));
        return rc;
    }
    rc = __truncation_profile_set_itpr_reg(1, key, cfg);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in __truncation_profile_set_itpr_reg, err: %s\n", qz_status_str(rc));
        return rc;
    }
    return QZ_STATUS_SUCCESS;
}

// Queues the entry's address in the collector and marks the entry not valid.
qz_status_t __truncation_profile_gc_push(const qz_truncation_profile_key_t *key)
{
    // The entry must still be valid here. The address comes from truncation_profile_db_context_get
    // because the collector hands that address back to __truncation_profile_gc_delete_cb, and
    // truncation_profile_db_remove accepts no other.
    truncation_profile_db_entry_t entry;
    if (qz_status_t rc = db_get(key, &entry, 0))
        return rc;
    truncation_profile_db_entry_t *context = nullptr;
    qz_status_t rc = truncation_profile_db_context_get(key, &context);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in truncation_profile_db_context_get, err: %s\n", qz_status_str(rc));
        return rc;
    }
    // gc_handle is cleared before the push so that, after a failed push, a non-zero handle can
    // only mean the push queued the object.
    entry.gc_handle = {};
    const utils_status_t urc = gc_object_push(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, reinterpret_cast<uintptr_t>(context),
                                              GC_STATE_PENDING_FENCE_E, 1, 0, 0, &entry.gc_handle);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to push TRUNCATION_PROFILE object to GC, err: %s\n", UTILS_STATUS_STR(urc));
        // A push may fail after queueing the object; its completion would
        // then clear the entry of a profile that stays.
        if (entry.gc_handle)
            gc_object_remove(entry.gc_handle);
        return utils_to_sdk_status(urc);
    }
    // The entry keeps its cfg, reference count and pending flag but stops being valid. The stored
    // gc_handle lets a later add take it back from the queue, and lets refcount_inc see it as
    // queued.
    entry.valid = 0;
    rc = truncation_profile_db_set(key, &entry, 1);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_db_entry_set, err: %s\n", qz_status_str(rc));
    return rc;
}

// Turns the profile off on every leaf device, then hands it to the collector.
qz_status_t __truncation_profile_delete(const qz_truncation_profile_key_t *key)
{
    // The ASIC stops using the profile before the entry leaves the valid state; the collector is
    // registered with no hardware operation of its own.
    qz_status_t rc = __truncation_profile_set_itpr_reg(0, key, nullptr);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in __truncation_profile_set_itpr_reg failed. Trunc-Profile[type=%d, id=%d], err: %s.\n",
                type_of(key), id_of(key), qz_status_str(rc));
        return rc;
    }
    rc = __truncation_profile_gc_push(key);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in __truncation_profile_gc_push failed. Trunc-Profile[type=%d, id=%d], err: %s.\n",
                type_of(key), id_of(key), qz_status_str(rc));
        return rc;
    }
    return QZ_STATUS_SUCCESS;
}

// Existence is checked first, so destroying an absent or already queued profile gives
// ENTRY_NOT_FOUND rather than a refcount failure.
qz_status_t __truncation_profile_destroy(const qz_truncation_profile_key_t *key)
{
    uint32_t exists = 0;
    qz_status_t rc = truncation_profile_db_is_entry_exists(key, &exists);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed truncation_profile db is entry exists, err: %s\n", qz_status_str(rc));
        return rc;
    }
    if (!exists) {
        SDK_ERR(LOG, "Truncation-Profile[type=%d, id=%d] isn't exists.\n", type_of(key), id_of(key));
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    uint32_t count = 0;
    rc = truncation_profile_refcount_get(key, &count);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in truncation_profile_refcount_get, err: %s\n", qz_status_str(rc));
        return rc;
    }
    // With no references the profile is deleted at once: hardware off, then queued in the
    // collector.
    if (count == 0) {
        rc = __truncation_profile_delete(key);
        if (rc != QZ_STATUS_SUCCESS)
            SDK_ERR(LOG, "Failed in __truncation_profile_delete for Truncation-Profile[type=%d, id=%d].\n",
                    type_of(key), id_of(key));
        return rc;
    }
    uint32_t lazy = 0;
    const utils_status_t urc = gc_lazy_delete_mode_get(&lazy);
    if (urc != UTILS_STATUS_SUCCESS) {
        rc = utils_to_sdk_status(urc);
        SDK_ERR(LOG, "gc_lazy_delete_mode_get() failed, err = %s.\n", qz_status_str(rc));
        return rc;
    }
    // In lazy mode the profile stays valid and usable but takes no new references. Its last
    // refcount_dec triggers __delete_pending_trunc_profile_cb, which deletes it. Destroying it
    // again just sets the flag again.
    if (lazy)
        return truncation_profile_db_pending_delete_set(key, 1);
    SDK_ERR(LOG, "Failed in destroy Truncation-Profile[type=%d, id=%d], err = %s.\n", type_of(key), id_of(key),
            qz_status_str(QZ_STATUS_RESOURCE_IN_USE));
    return QZ_STATUS_RESOURCE_IN_USE;
}

qz_status_t __truncation_profile_gc_init(void)
{
    gc_object_attributes_t attr{};
    // The threshold is the total number of mirror and ACL profiles that the resource manager
    // reports.
    attr.per_object_threshold = static_cast<uint32_t>(rm_resource_global.truncation_profiles_mirror_num) +
                                rm_resource_global.truncation_profiles_acl_num;
    attr.free_object_threshold = 0;
    attr.fence_type = GC_FENCE_TYPE_SLOW_E;
    attr.hw_operation_needed = 0;
    attr.skip_threshold_timer = 0;
    attr.capacity = 0;
    const utils_status_t urc =
        gc_object_init(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, &attr, __truncation_profile_gc_delete_cb, nullptr);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize object type %s in GC, err: %s\n", kGcTypeName, UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    return QZ_STATUS_SUCCESS;
}

qz_status_t __truncation_profile_gc_deinit(void)
{
    const utils_status_t urc = gc_object_deinit(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to deinitialize object type %s, err: %s\n", kGcTypeName, UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    return QZ_STATUS_SUCCESS;
}

} // namespace

// data is an entry address from truncation_profile_db_context_get. The collector passes it at
// completion, and __truncation_profile_pending_gc_entry_delete passes it directly. Success is
// returned whatever truncation_profile_db_remove answers.
utils_status_t __truncation_profile_gc_delete_cb(uint64_t data)
{
    auto *entry = reinterpret_cast<truncation_profile_db_entry_t *>(static_cast<uintptr_t>(data));
    // The profile's reference count goes with its entry; no reference is
    // left, since a queued profile takes none.
    if (entry && entry->refcount)
        sdk_refcount_deinit(&entry->refcount, 1);
    truncation_profile_db_remove(entry);
    return UTILS_STATUS_SUCCESS;
}

// Called by the reference counting when a profile's count reaches zero, with the key packed by
// key_to_context. It runs inside refcount_dec's sdk_refcount_dec call.
utils_status_t __delete_pending_trunc_profile_cb(uint64_t context)
{
    qz_status_t rc = __validate_truncation_profile_initialized();
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in __validate_truncation_profile_initialized, err: %s\n", qz_status_str(rc));
        return sdk_to_utils_status(rc);
    }
    const qz_truncation_profile_key_t key = key_from_context(context);
    uint32_t pending = 0;
    rc = __truncation_profile_pending_delete_get(&key, &pending, nullptr);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get a state of the trunc_profile[type=%d, id=%d], err = %s\n", type_of(&key),
                id_of(&key), qz_status_str(rc));
        return sdk_to_utils_status(rc);
    }
    // Only a profile marked by a lazy destroy is deleted. A count that drops to zero on an
    // unmarked profile leaves it as it is, and the status is success.
    if (pending) {
        rc = __truncation_profile_delete(&key);
        if (rc != QZ_STATUS_SUCCESS)
            SDK_ERR(LOG, "Failed in __truncation_profile_delete. Trunc-Profile[type=%d, id=%d].\n", type_of(&key),
                    id_of(&key));
    }
    return sdk_to_utils_status(rc);
}

// Any non-null buffer comes back as a string: empty for null data, and cut to len by snprintf. For
// example, {MIRROR, 3} gives "SPAN_TRUNC_PROFILE[3]" and {ACL, 2} gives "ACL_TRUNC_PROFILE[2]".
char *__truncation_profile_ref_name_print(char *buf, size_t len, const void *data)
{
    if (!buf || !len)
        return buf;
    buf[0] = '\0';
    if (!data)
        return buf;
    qz_truncation_profile_key_t key;
    std::memcpy(&key, data, sizeof key);
    const bool mirror = key.type == QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E;
    std::snprintf(buf, len, "%s_TRUNC_PROFILE[%d]", mirror ? "SPAN" : "ACL",
                  mirror ? key.id.mirror_id : static_cast<int>(key.id.acl_id));
    return buf;
}

extern "C" {

qz_status_t truncation_profile_set(qz_access_cmd_t cmd, const qz_truncation_profile_key_t *key,
                                   const qz_truncation_profile_cfg_t *cfg)
{
    // The key is checked before the command, so an invalid key with an unsupported command reports
    // the key's error.
    if (qz_status_t rc = validate(key))
        return rc;
    switch (cmd) {
    case QZ_ACCESS_CMD_CREATE:
        if (!cfg)
            return null_param("Truncation-Profile configuration");
        return __truncation_profile_add(key, cfg);
    case QZ_ACCESS_CMD_DESTROY:
        return __truncation_profile_destroy(key);
    default:
        break;
    }
    SDK_ERR(LOG, "Unsupported command: %s\n", qz_access_cmd_str(cmd));
    return QZ_STATUS_CMD_UNSUPPORTED;
}

// The translated key goes through truncation_profile_set's full check. A null key is refused by
// session_key before any initialisation check.
qz_status_t truncation_profile_set_by_session_id(qz_access_cmd_t cmd, const qz_truncation_profile_key_t *key,
                                                 const qz_truncation_profile_cfg_t *cfg)
{
    qz_truncation_profile_key_t internal;
    if (qz_status_t rc = session_key(key, &internal))
        return rc;
    qz_status_t rc = truncation_profile_set(cmd, &internal, cfg);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_set, err: %s\n", qz_status_str(rc));
    return rc;
}

// Returns the stored form that __truncation_profile_prepare_cfg made, not the caller's original
// cfg.
qz_status_t truncation_profile_get(const qz_truncation_profile_key_t *key, qz_truncation_profile_cfg_t *cfg)
{
    if (qz_status_t rc = validate(key))
        return rc;
    if (!cfg)
        return null_param("Truncation-Profile configuration");
    qz_status_t rc = truncation_profile_db_cfg_get(key, cfg);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in getting truncation_profile from DB, err: %s\n", qz_status_str(rc));
    return rc;
}

qz_status_t truncation_profile_get_by_session_id(const qz_truncation_profile_key_t *key,
                                                 qz_truncation_profile_cfg_t *cfg)
{
    qz_truncation_profile_key_t internal;
    if (qz_status_t rc = session_key(key, &internal))
        return rc;
    qz_status_t rc = truncation_profile_get(&internal, cfg);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_get, err: %s\n", qz_status_str(rc));
    return rc;
}

// Reports only the valid flag. A profile marked for deletion reads 1, and a queued one reads 0.
qz_status_t truncation_profile_is_exists(const qz_truncation_profile_key_t *key, uint32_t *is_exists)
{
    if (qz_status_t rc = validate(key))
        return rc;
    if (!is_exists)
        return null_param("is_exists");
    qz_status_t rc = truncation_profile_db_is_entry_exists(key, is_exists);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_db_is_entry_exists. err: %s\n", qz_status_str(rc));
    return rc;
}

qz_status_t truncation_profile_refcount_inc(const qz_truncation_profile_key_t *key)
{
    if (qz_status_t rc = validate(key))
        return rc;
    uint32_t pending = 0, queued = 0;
    qz_status_t rc = __truncation_profile_pending_delete_get(key, &pending, &queued);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get a state of Trunc_Profile[type=%d, id=%d], err: %s\n", type_of(key), id_of(key),
                qz_status_str(rc));
        return rc;
    }
    // A profile marked by a lazy destroy is still valid but takes no new users, so it can reach
    // zero references. A queued one is refused the same way.
    if (pending || queued) {
        SDK_ERR(LOG, "Trunc_Profile[type=%d, id=%d] is pending to delete.\n", type_of(key), id_of(key));
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    truncation_profile_db_entry_t entry;
    if ((rc = db_get(key, &entry, 0)) != QZ_STATUS_SUCCESS)
        return rc;
    // The cap is checked before sdk_refcount_inc, so the handles array never overflows. With count
    // at 1024 nothing is taken and NO_RESOURCES returns.
    if (entry.references.count >= TRUNCATION_PROFILE_REFERENCES_MAX) {
        SDK_ERR(LOG, "Trunc_Profile[type=%d, id=%d] holds %u references, no room for another.\n", type_of(key),
                id_of(key), entry.references.count);
        return QZ_STATUS_NO_RESOURCES;
    }
    const sdk_ref_name_data_t name = ref_name_of(key);
    sdk_reference_t reference = nullptr;
    const utils_status_t urc = sdk_refcount_inc(&entry.refcount, &name, &reference);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed inc Truncation-Profile ref_count, err: %s\n", UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    // The whole entry is written back, so both the reference count as changed by sdk_refcount_inc
    // on the copy and the appended handle reach the slot.
    entry.references.handles[entry.references.count++] = reference;
    rc = truncation_profile_db_set(key, &entry, 1);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_db_set, err: %s\n", qz_status_str(rc));
    return rc;
}

qz_status_t truncation_profile_refcount_dec(const qz_truncation_profile_key_t *key)
{
    if (qz_status_t rc = validate(key))
        return rc;
    truncation_profile_db_entry_t entry;
    if (qz_status_t rc = db_get(key, &entry, 0))
        return rc;
    // The latest reference goes back; with none the reference counting
    // refuses the decrement itself.
    const uint32_t n = entry.references.count;
    const sdk_reference_t given_back = n ? entry.references.handles[n - 1] : nullptr;
    // reference is passed by address, so the call can change it. given_back keeps the value to
    // look for afterwards.
    sdk_reference_t reference = given_back;
    const utils_status_t urc = sdk_refcount_dec(&entry.refcount, &reference);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in dec Truncation-Profile ref_count, err: %s\n", UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    // The delete callback may have queued the profile meanwhile: take the
    // handle out of the entry as it is stored now.
    if (qz_status_t rc = db_get(key, &entry, 1))
        return rc;
    truncation_profile_references_t &refs = entry.references;
    // The search runs from the end and removes the first match by shifting the later handles down.
    // For example, [A, B, C] with given_back C matches at i = 2, moves nothing, nulls slot 2 and
    // leaves count 2. If there is no match, the list is unchanged.
    for (uint32_t i = refs.count; i-- > 0;) {
        if (refs.handles[i] != given_back)
            continue;
        std::copy(refs.handles + i + 1, refs.handles + refs.count, refs.handles + i);
        refs.handles[--refs.count] = nullptr;
        break;
    }
    // The write uses overwrite because the delete callback may already have made the entry not
    // valid.
    qz_status_t rc = truncation_profile_db_set(key, &entry, 1);
    if (rc != QZ_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed in truncation_profile_db_set, err: %s\n", qz_status_str(rc));
    return rc;
}

qz_status_t truncation_profile_refcount_get(const qz_truncation_profile_key_t *key, uint32_t *count)
{
    if (qz_status_t rc = validate(key))
        return rc;
    if (!count)
        return null_param("count");
    truncation_profile_db_entry_t entry;
    // The read is not forced, so a queued profile gives ENTRY_NOT_FOUND.
    // __truncation_profile_destroy and the ACL modify check rely on this count.
    if (qz_status_t rc = db_get(key, &entry, 0))
        return rc;
    const utils_status_t urc = sdk_refcount_get(&entry.refcount, count);
    if (urc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed get Truncation-Profile ref_count, err: %s\n", UTILS_STATUS_STR(urc));
        return utils_to_sdk_status(urc);
    }
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_init(void)
{
    if (g_truncation_profile_initialized) {
        SDK_ERR(LOG, "Truncation-Profile init Failure, err: %s\n", qz_status_str(QZ_STATUS_MODULE_ALREADY_INITIALIZED));
        return QZ_STATUS_MODULE_ALREADY_INITIALIZED;
    }
    // Order: the global register on the leaf devices, then the collector's object type, then the
    // table. The flag is set only after all three succeed.
    qz_status_t rc = __truncation_profile_set_itgcr_reg();
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to set Truncation-Profile global configuration, err: %s\n", qz_status_str(rc));
        return rc;
    }
    rc = __truncation_profile_gc_init();
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in __truncation_profile_gc_init, err: %s\n", qz_status_str(rc));
        return rc;
    }
    rc = truncation_profile_db_init();
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize Truncation-Profile DB, err: %s\n", qz_status_str(rc));
        // Leaving the object type registered would refuse every later init.
        __truncation_profile_gc_deinit();
        return rc;
    }
    g_truncation_profile_initialized = 1;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_deinit(void)
{
    if (!g_truncation_profile_initialized) {
        SDK_ERR(LOG, "Truncation-Profile deinit Failure, err: %s\n", qz_status_str(QZ_STATUS_MODULE_NOT_INITIALIZED));
        return QZ_STATUS_MODULE_NOT_INITIALIZED;
    }
    // The table is emptied before the collector's object type is removed. The flag is cleared only
    // after both steps succeed.
    qz_status_t rc = truncation_profile_db_deinit();
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to deinit Truncation-Profile DB, err: %s\n", qz_status_str(rc));
        return rc;
    }
    rc = __truncation_profile_gc_deinit();
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to deinit Truncation-Profile GC, err: %s\n", qz_status_str(rc));
        return rc;
    }
    g_truncation_profile_initialized = 0;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_log_verbosity_level_set(qz_verbosity_level_t level)
{
    __atomic_store_n(&g_truncation_profile_verbosity_level, level, __ATOMIC_RELAXED);
    // The database's level follows the module's. Its status is not checked, and the call always
    // answers success.
    truncation_profile_db_log_verbosity_level_set(level);
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_log_verbosity_level_get(qz_verbosity_level_t *level)
{
    if (!level)
        return null_param("level");
    *level = __atomic_load_n(&g_truncation_profile_verbosity_level, __ATOMIC_RELAXED);
    return QZ_STATUS_SUCCESS;
}

void truncation_profile_debug_dump(const dbg_dump_params_t *dbg_params)
{
    const qz_status_t rc = utils_check_dbg_params(dbg_params);
    if (rc != QZ_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed in checking dbg_params, err: %s\n", qz_status_str(rc));
        return;
    }
    FILE *stream = dbg_params->stream;
    // The flag is printed as a 32-bit value for PARAM_BOOL_E. The profile table is dumped only
    // while the module is initialised.
    const int32_t initialized = g_truncation_profile_initialized ? 1 : 0;
    dbg_utils_pprinter_module_header_print(stream, "SDK TRUNCATION-PROFILE Module");
    dbg_utils_pprinter_field_print(stream, "Module initialized", &initialized, PARAM_BOOL_E);
    if (initialized)
        truncation_profile_db_dump(dbg_params);
}

} // extern "C"
