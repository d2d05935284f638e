// Debug-dump module registry. Built freestanding: no C library, no C++
// runtime, so records are copied and cleared field by field (an aggregate
// copy may become a memcpy call) and nothing here needs a constructor.
#include "dbg_dump_modules.h"

namespace {

// Indexed by module identifier, so the order here must follow the enum value for value.
constexpr const char *kModuleNames[] = {
    "INIT_PARAMS",
    "ISSU",
    "XM",
    "RM",
    "GC",
    "COS_SB",
    "FID_MANAGER",
    "BRIDGE",
    "PORT",
    "FDB",
    "FDB_FLOOD",
    "FDB_PER_SWID_CONFIG",
    "FDB_STATISTICS",
    "FDB_UC_TABLE",
    "FDB_UC_DB_WITH_ECMP",
    "FDB_UC_KVD_UT",
    "FDB_MC_TABLE",
    "FDB_MC_PBS_TABLE",
    "FDB_NOTIFY_PARAMS",
    "FDB_MAC_NOTIFICATION",
    "FDB_IGMP_V3",
    "FDB_SRC_MISS",
    "FDB_MC_MAC_ADDR_EXTENDED",
    "COS",
    "POLICER",
    "VLAN",
    "MSTP",
    "LAG",
    "KVD_LINEAR",
    "CFF",
    "PGT_LINEAR",
    "SPAN",
    "RED_ECN",
    "BIN_ALLOCATOR",
    "TUNNEL",
    "SNIFFER",
    "REFCOUNT",
    "FLEX_ACL",
    "FLEX_ACL_MAIN",
    "FLEX_ACL_DB",
    "FLEX_ACL_RBB",
    "FLEX_ACL_HW_DB",
    "FLEX_ACL_SYSTEM",
    "MPE",
    "MC",
    "ROUTER",
    "MPLS",
    "HOST_IFC",
    "TELE",
    "REGISTER",
    "FLEX_PARSER",
    "FLEX_MODIFIER",
    "FLEX_PM",
    "MGMT_LIB",
    "BFD",
    "ASYNC_CORE",
    "REG_BULK",
    "MACSEC",
    "DRIVER",
    "ATCAM",
    "ATCAM_REGIONS",
    "ATCAM_ERPS",
    "ATCAM_RULES",
    "MEMORY",
    "FLOW_COUNTER",
    "CL_POOL_DB",
    "TD_DROP_COUNTERS",
    "PORT_PROFILE",
    "STATEFUL_DB",
    "TRUNCATION_PROFILE",
};
// Catches a missing or extra name, but not two names in swapped order.
static_assert(sizeof kModuleNames / sizeof kModuleNames[0] == DBG_DUMP_MODULE_NUM_E);

// Zero-initialised static storage: every slot starts cleared.
dbg_dump_module_slot_t g_slots[DBG_DUMP_MODULE_NUM_E];

// The identifier is unsigned and the lowest value is 0, so only the upper bound needs checking.
bool valid_id(dbg_dump_module_id_t module_id)
{
    return module_id <= DBG_DUMP_MODULE_MAX_E;
}

// Example: option_a 1 with option_b 0 and option_c 1 is rejected, while option_a 1 with both 0
// passes; option_d takes no part in the check.
bool valid_info(const dbg_dump_module_info_t &info)
{
    if (info.callback == nullptr || info.param < 2) {
        return false;
    }
    return !(info.option_a == 1 && (info.option_b == 1 || info.option_c == 1));
}

// A field added to dbg_dump_module_info_t needs its own line here, or it is neither copied on
// register nor cleared on deregister.
void copy_info(dbg_dump_module_info_t &to, const dbg_dump_module_info_t &from)
{
    to.callback = from.callback;
    to.param = from.param;
    to.option_a = from.option_a;
    to.option_b = from.option_b;
    to.option_c = from.option_c;
    to.option_d = from.option_d;
}

// Value-initialised, so a null callback and every number 0; clear_slot copies it over a slot's
// record.
constexpr dbg_dump_module_info_t kEmptyInfo{};

void clear_slot(dbg_dump_module_slot_t &slot)
{
    copy_info(slot.info, kEmptyInfo);
    slot.registered = 0;
}

} // namespace

extern "C" {

// Unlike dbg_dump_modules_name_get, an identifier out of range still gives a printable string
// rather than an error.
const char *dbg_dump_modules_str(dbg_dump_module_id_t module_id)
{
    return valid_id(module_id) ? kModuleNames[module_id] : "Unknown";
}

qz_status_t dbg_dump_modules_name_get(dbg_dump_module_id_t module_id, const char **name_p)
{
    if (name_p == nullptr) {
        return QZ_STATUS_PARAM_NULL;
    }
    if (!valid_id(module_id)) {
        *name_p = nullptr;
        return QZ_STATUS_ERROR;
    }
    *name_p = kModuleNames[module_id];
    return QZ_STATUS_SUCCESS;
}

// Clears every slot whether or not it is registered, so any address handed out by
// dbg_dump_modules_get now points at a zeroed record.
qz_status_t dbg_dump_modules_init(void)
{
    for (auto &slot : g_slots) {
        clear_slot(slot);
    }
    return QZ_STATUS_SUCCESS;
}

qz_status_t dbg_dump_modules_deinit(void)
{
    return QZ_STATUS_SUCCESS;
}

qz_status_t dbg_dump_modules_log_verbosity_level_set(qz_verbosity_level_t level)
{
    (void)level;
    return QZ_STATUS_SUCCESS;
}

// Every check runs before anything is written, so a failed call leaves the slot untouched; a
// registered slot is never overwritten and must be deregistered first.
qz_status_t dbg_dump_modules_register(dbg_dump_module_id_t module_id, const dbg_dump_module_info_t *module_info)
{
    if (module_info == nullptr) {
        return QZ_STATUS_PARAM_NULL;
    }
    if (!valid_id(module_id)) {
        return QZ_STATUS_PARAM_EXCEEDS_RANGE;
    }
    dbg_dump_module_slot_t &slot = g_slots[module_id];
    if (slot.registered != 0) {
        return QZ_STATUS_ENTRY_ALREADY_EXISTS;
    }
    if (!valid_info(*module_info)) {
        return QZ_STATUS_PARAM_ERROR;
    }
    copy_info(slot.info, *module_info);
    slot.registered = 1;
    return QZ_STATUS_SUCCESS;
}

qz_status_t dbg_dump_modules_deregister(dbg_dump_module_id_t module_id)
{
    if (!valid_id(module_id)) {
        return QZ_STATUS_PARAM_EXCEEDS_RANGE;
    }
    dbg_dump_module_slot_t &slot = g_slots[module_id];
    if (slot.registered == 0) {
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    // Clears the record as well as the flag, so a stale address from dbg_dump_modules_get sees
    // zeros rather than the old record.
    clear_slot(slot);
    return QZ_STATUS_SUCCESS;
}

// Hands out the slot itself rather than a copy, so later writes through that address change the
// stored record without going through valid_info.
qz_status_t dbg_dump_modules_get(dbg_dump_module_id_t module_id, dbg_dump_module_info_t **module_info_p)
{
    if (module_info_p == nullptr) {
        return QZ_STATUS_PARAM_NULL;
    }
    if (!valid_id(module_id)) {
        return QZ_STATUS_PARAM_EXCEEDS_RANGE;
    }
    dbg_dump_module_slot_t &slot = g_slots[module_id];
    if (slot.registered == 0) {
        return QZ_STATUS_ENTRY_NOT_FOUND;
    }
    *module_info_p = &slot.info;
    return QZ_STATUS_SUCCESS;
}

} // extern "C"
