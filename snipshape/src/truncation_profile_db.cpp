// Truncation-profile database: a fixed table of 16 entries indexed by the
// hardware profile index, and the profile table of the debug dump.
#include "truncation_profile_db.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "dbg_utils_pprinter.h"
#include "sdk_log.h"
#include "truncation_profile_internal.h"

namespace {

// Starts at NOTICE. LOG keeps the address of this variable, so
// truncation_profile_db_log_verbosity_level_set changes the level of every later message.
qz_verbosity_level_t g_truncation_profile_db_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module LOG = {"TRUNCATION_PROFILE", &g_truncation_profile_db_verbosity_level, 0};

// One static instance backs every key-taking call. Mirror entries start at index 0 and ACL entries
// at TRUNCATION_PROFILE_ACL_BASE. base is indexed by the key type value, so it covers only the two
// types that index_of accepts.
struct profile_db {
    uint32_t initialized;
    uint8_t base[2]; // first index of each key type; both 0 before the first init
    truncation_profile_db_entry_t entries[TRUNCATION_PROFILE_DB_SIZE];
};

// Static storage: the collector keeps entry addresses while deletions queue.
profile_db g_db;

// The entry index of a key, or 13 for a key that would reach outside its
// type's slots.
qz_status_t index_of(const qz_truncation_profile_key_t *key, uint32_t *index)
{
    // id and slots start at 0, so a type matching neither case gets no slots and fails the range
    // check. After init, mirror id 2 is entry 2, while ACL id 2 is entry
    // TRUNCATION_PROFILE_ACL_BASE + 2.
    uint32_t id = 0, slots = 0;
    switch (key->type) {
    case QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E:
        id = key->id.mirror_id;
        slots = TRUNCATION_PROFILE_MIRROR_SLOTS;
        break;
    case QZ_TRUNCATION_PROFILE_TYPE_ACL_E:
        id = key->id.acl_id;
        slots = TRUNCATION_PROFILE_ACL_NUM;
        break;
    }
    if (id >= slots) {
        SDK_ERR(LOG, "Truncation-Profile key [type=%d, id=%u] is out of the DB range.\n", static_cast<int>(key->type),
                id);
        return QZ_STATUS_PARAM_ERROR;
    }
    *index = g_db.base[key->type] + id;
    return QZ_STATUS_SUCCESS;
}

// The entry of a key after the pointer checks shared by the key-taking calls.
qz_status_t entry_of(const qz_truncation_profile_key_t *key, const void *arg, truncation_profile_db_entry_t **entry,
                     uint32_t *index)
{
    // arg is the caller's input or output pointer. It is checked here so that each public call
    // shares one null check.
    if (!key || !arg) {
        SDK_ERR(LOG, "NULL parameter given to the Truncation-Profile DB.\n");
        return QZ_STATUS_PARAM_NULL;
    }
    // Any nonzero status counts as a failure and is passed back unchanged, with *entry left unset.
    if (qz_status_t rc = index_of(key, index))
        return rc;
    *entry = &g_db.entries[*index];
    return QZ_STATUS_SUCCESS;
}

// These values index trunc_profile_clmns. kColumns is both the column count and the position of
// the terminating row.
enum dump_column { kType, kHwId, kRefCount, kTruncation, kMasking, kOffset, kColumns };

// data_p stays null here; the dump fills it per row on a copy. The row with a null name and
// PARAM_LAST_E marks the end of the list.
constexpr std::array<dbg_utils_table_column_t, kColumns + 1> trunc_profile_clmns = {{
    {"TYPE", 8, PARAM_STRING_E, nullptr},
    {"HW ID", 5, PARAM_UINT8_E, nullptr},
    {"REF COUNT", 9, PARAM_INT_E, nullptr},
    {"TRUNCATION", 10, PARAM_STRING_E, nullptr},
    {"PARSING-BASED MASKING", 40, PARAM_STRING_E, nullptr},
    {"PARSING-BASED MASKING ADDITIONAL OFFSET", 40, PARAM_STRING_E, nullptr},
    {nullptr, 0, PARAM_LAST_E, nullptr},
}};

// Sized for the longest text written into each field. 12 bytes hold any 32-bit decimal and its
// terminator. The offset text, with a 4-digit hex bitmap and a 10-digit offset, is 42 characters
// plus the terminator.
struct row_text {
    char truncation[12];
    char masking[48];
    char offset[48];
};

// ACL rows print only the size and leave both masking columns empty. Mirror rows read DISABLED in
// both masking columns unless masking is on. When it is on, the offset column changes only if the
// additional-offset bitmap is nonzero.
void fill_row_text(bool mirror, const qz_truncation_profile_cfg_t &cfg, row_text &t)
{
    if (!mirror) {
        std::snprintf(t.truncation, sizeof t.truncation, "%u", static_cast<uint32_t>(cfg.acl_cfg.trunc_size));
        t.masking[0] = t.offset[0] = '\0';
        return;
    }
    const qz_truncation_profile_mirror_cfg_t &m = cfg.mirror_cfg;
    std::snprintf(t.truncation, sizeof t.truncation, "%u", static_cast<uint32_t>(m.trunc_size));
    std::snprintf(t.masking, sizeof t.masking, "DISABLED");
    std::snprintf(t.offset, sizeof t.offset, "DISABLED");
    if (!m.masking_enable)
        return;
    uint16_t labels = 0, offset_labels = 0;
    __truncation_profile_conv_parsing_labels_struct_to_bitmap(&m.masking_cfg.labels, &labels);
    __truncation_profile_conv_parsing_labels_struct_to_bitmap(&m.masking_cfg.additional_offset_labels, &offset_labels);
    std::snprintf(t.masking, sizeof t.masking, "Bitmask labels: 0x%X", static_cast<uint32_t>(labels));
    if (offset_labels)
        std::snprintf(t.offset, sizeof t.offset, "Bitmask labels: 0x%X, offset: %u",
                      static_cast<uint32_t>(offset_labels), static_cast<uint32_t>(m.masking_cfg.additional_offset));
}

} // namespace

extern "C" {

qz_status_t truncation_profile_db_init(void)
{
    if (g_db.initialized) {
        SDK_ERR(LOG, "Truncation-Profile DB init Failure, err: %s\n", qz_status_str(QZ_STATUS_ALREADY_INITIALIZED));
        return QZ_STATUS_ALREADY_INITIALIZED;
    }
    g_db.initialized = 1;
    // Zeroing makes every slot start invalid. The bases set next send ACL keys past the mirror
    // slots.
    std::memset(g_db.entries, 0, sizeof g_db.entries);
    g_db.base[QZ_TRUNCATION_PROFILE_TYPE_MIRROR_E] = 0;
    g_db.base[QZ_TRUNCATION_PROFILE_TYPE_ACL_E] = TRUNCATION_PROFILE_ACL_BASE;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_deinit(void)
{
    if (!g_db.initialized) {
        SDK_ERR(LOG, "Truncation-Profile deinit Failure, err: %s\n", qz_status_str(QZ_STATUS_NOT_INITIALIZED));
        return QZ_STATUS_NOT_INITIALIZED;
    }
    g_db.initialized = 0;
    std::memset(g_db.entries, 0, sizeof g_db.entries);
    return QZ_STATUS_SUCCESS;
}

qz_status_t __truncation_profile_db_check_init(void)
{
    if (g_db.initialized)
        return QZ_STATUS_SUCCESS;
    SDK_ERR(LOG, "Truncation-Profile DB isn't initialized\n");
    return QZ_STATUS_MODULE_NOT_INITIALIZED;
}

qz_status_t truncation_profile_db_is_entry_exists(const qz_truncation_profile_key_t *key, uint32_t *is_exists)
{
    truncation_profile_db_entry_t *entry;
    uint32_t index;
    // is_exists doubles as the pointer that entry_of checks for null. The answer is 1 for a valid
    // entry and 0 otherwise.
    if (qz_status_t rc = entry_of(key, is_exists, &entry, &index))
        return rc;
    *is_exists = entry->valid ? 1 : 0;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_get(const qz_truncation_profile_key_t *key, truncation_profile_db_entry_t *out,
                                      uint32_t force)
{
    truncation_profile_db_entry_t *entry;
    uint32_t index;
    if (qz_status_t rc = entry_of(key, out, &entry, &index))
        return rc;
    // force lets a caller read a slot with no valid entry; after init or removal, such a slot is
    // all zeros.
    if (!force && !entry->valid) {
        SDK_ERR(LOG, "Truncation-Profile DB entry %d isn't exists.\n", static_cast<int>(index));
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    *out = *entry;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_set(const qz_truncation_profile_key_t *key, const truncation_profile_db_entry_t *in,
                                      uint32_t overwrite_if_exists)
{
    truncation_profile_db_entry_t *entry;
    uint32_t index;
    if (qz_status_t rc = entry_of(key, in, &entry, &index))
        return rc;
    // The reference count is checked before existence, so an over-limit entry is refused even when
    // overwriting is allowed. valid is copied from in like every other field, so in decides
    // whether the slot exists afterwards.
    if (in->references.count > TRUNCATION_PROFILE_REFERENCES_MAX) {
        SDK_ERR(LOG, "Failure, entry %d holds %u references, more than %u.\n", static_cast<int>(index),
                in->references.count, TRUNCATION_PROFILE_REFERENCES_MAX);
        return QZ_STATUS_PARAM_ERROR;
    }
    if (!overwrite_if_exists && entry->valid) {
        SDK_ERR(LOG, "Failure, entry %d is exists and overwrite_if_exists flag isn't set.\n", static_cast<int>(index));
        return QZ_STATUS_ENTRY_ALREADY_EXISTS;
    }
    // in may be the pointer returned by truncation_profile_db_context_get; skipping the copy then
    // avoids assigning an entry to itself.
    if (entry != in)
        *entry = *in;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_cfg_get(const qz_truncation_profile_key_t *key, qz_truncation_profile_cfg_t *cfg)
{
    truncation_profile_db_entry_t *entry;
    uint32_t index;
    if (qz_status_t rc = entry_of(key, cfg, &entry, &index))
        return rc;
    if (!entry->valid) {
        SDK_ERR(LOG, "Failed in get configuration. Entry %d isn't exists.\n", static_cast<int>(index));
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    *cfg = entry->cfg;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_cfg_update(const qz_truncation_profile_key_t *key,
                                             const qz_truncation_profile_cfg_t *cfg)
{
    truncation_profile_db_entry_t *entry;
    uint32_t index;
    if (qz_status_t rc = entry_of(key, cfg, &entry, &index))
        return rc;
    if (!entry->valid) {
        SDK_ERR(LOG, "Failed in update configuration. Entry %d isn't exists.\n", static_cast<int>(index));
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    // Only the configuration is replaced; the references, refcount and flags of the entry stay as
    // they are.
    entry->cfg = *cfg;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_context_get(const qz_truncation_profile_key_t *key,
                                              truncation_profile_db_entry_t **context)
{
    if (qz_status_t rc = __truncation_profile_db_check_init())
        return rc;
    truncation_profile_db_entry_t *entry;
    uint32_t index;
    if (qz_status_t rc = entry_of(key, context, &entry, &index))
        return rc;
    *context = entry;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_pending_delete_set(const qz_truncation_profile_key_t *key, uint32_t pending_delete)
{
    if (qz_status_t rc = __truncation_profile_db_check_init())
        return rc;
    truncation_profile_db_entry_t *entry;
    uint32_t index;
    // The address of the local pending_delete is passed only to satisfy the null check in
    // entry_of; it is never null.
    if (qz_status_t rc = entry_of(key, &pending_delete, &entry, &index))
        return rc;
    entry->pending_delete = pending_delete;
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_remove(truncation_profile_db_entry_t *entry)
{
    // Only the exact address of an entry of the table: anything else would
    // clear memory of the caller, or parts of two neighbouring entries.
    const auto addr = reinterpret_cast<uintptr_t>(entry);
    const auto first = reinterpret_cast<uintptr_t>(g_db.entries);
    // With entries at address E and entry size S, E + 2S passes and is cleared. E + S + 4 fails
    // the remainder test, and any address at or past the end of the table fails the bound.
    if (!entry || addr < first || addr - first >= sizeof g_db.entries || (addr - first) % sizeof *entry) {
        SDK_ERR(LOG, "Failure, %p is no Truncation-Profile DB entry.\n", static_cast<void *>(entry));
        return entry ? QZ_STATUS_PARAM_ERROR : QZ_STATUS_PARAM_NULL;
    }
    // Zeroing clears valid, so the slot reads as free to is_entry_exists, to get without force and
    // to set without overwrite.
    std::memset(entry, 0, sizeof *entry);
    return QZ_STATUS_SUCCESS;
}

qz_status_t truncation_profile_db_log_verbosity_level_set(qz_verbosity_level_t level)
{
    // A relaxed store: only the level value itself needs to be atomic, with no ordering against
    // other memory.
    __atomic_store_n(&g_truncation_profile_db_verbosity_level, level, __ATOMIC_RELAXED);
    return QZ_STATUS_SUCCESS;
}

void truncation_profile_db_dump(const dbg_dump_params_t *dbg_params)
{
    if (utils_check_dbg_params(dbg_params) != QZ_STATUS_SUCCESS)
        return;
    FILE *stream = dbg_params->stream;
    dbg_utils_pprinter_general_header_print(stream, "Truncation-Profiles");
    // The column table is copied so that the per-row data pointers never change the shared
    // constant.
    auto columns = trunc_profile_clmns;
    dbg_utils_pprinter_table_headline_with_name_print(stream, columns.data(), "trunc_profile_clmns");

    // Every mirror slot, then the ACL slots: together the table in order.
    for (uint32_t index = 0; index < TRUNCATION_PROFILE_DB_SIZE; index++) {
        const truncation_profile_db_entry_t &entry = g_db.entries[index];
        if (!entry.valid)
            continue;
        // Slots below the ACL base hold mirror entries, so the type column is decided by position
        // alone.
        const bool mirror = index < TRUNCATION_PROFILE_ACL_BASE;
        uint32_t count = 0;
        if (sdk_refcount_get(&entry.refcount, &count) != UTILS_STATUS_SUCCESS) {
            if (mirror)
                SDK_ERR(LOG, "Failed to get the from reference count for Truncation-Profile DB id[%hu].\n",
                        static_cast<unsigned short>(index));
            else
                SDK_ERR(LOG, "Failed to get the from reference count for Truncation-Profile DB id[%u].\n", index);
            // A failed refcount read ends the whole dump, so no later entries are printed.
            return;
        }
        // The HW ID column shows the table index cut to 8 bits. The data pointers set below point
        // at locals that live only until this row is printed.
        const uint8_t hw_id = static_cast<uint8_t>(index);
        const int32_t refs = static_cast<int32_t>(count);
        row_text text;
        fill_row_text(mirror, entry.cfg, text);
        columns[kType].data_p = mirror ? "MIRROR" : "ACL";
        columns[kHwId].data_p = &hw_id;
        columns[kRefCount].data_p = &refs;
        columns[kTruncation].data_p = text.truncation;
        columns[kMasking].data_p = text.masking;
        columns[kOffset].data_p = text.offset;
        dbg_utils_pprinter_table_data_line_print(stream, columns.data());
    }
}

} // extern "C"
