/* Registry of the SDK's debug-dump modules: a printable name per module
 * identifier and one registration record per module. Holds only static data;
 * callers serialise their calls. */
#ifndef DBG_DUMP_MODULES_H
#define DBG_DUMP_MODULES_H

#include <stdint.h>

#include "sdk_export.h"
#include "qz_types.h"

SDK_BEGIN_DECLS

typedef uint32_t dbg_dump_module_id_t;

enum dbg_dump_module_id {
    DBG_DUMP_MODULE_INIT_PARAMS_E = 0,
    DBG_DUMP_MODULE_ISSU_E = 1,
    DBG_DUMP_MODULE_XM_E = 2,
    DBG_DUMP_MODULE_RM_E = 3,
    DBG_DUMP_MODULE_GC_E = 4,
    DBG_DUMP_MODULE_COS_SB_E = 5,
    DBG_DUMP_MODULE_FID_MANAGER_E = 6,
    DBG_DUMP_MODULE_BRIDGE_E = 7,
    DBG_DUMP_MODULE_PORT_E = 8,
    DBG_DUMP_MODULE_FDB_E = 9,
    DBG_DUMP_MODULE_FDB_FLOOD_E = 10,
    DBG_DUMP_MODULE_FDB_PER_SWID_CONFIG_E = 11,
    DBG_DUMP_MODULE_FDB_STATISTICS_E = 12,
    DBG_DUMP_MODULE_FDB_UC_TABLE_E = 13,
    DBG_DUMP_MODULE_FDB_UC_DB_WITH_ECMP_E = 14,
    DBG_DUMP_MODULE_FDB_UC_KVD_UT_E = 15,
    DBG_DUMP_MODULE_FDB_MC_TABLE_E = 16,
    DBG_DUMP_MODULE_FDB_MC_PBS_TABLE_E = 17,
    DBG_DUMP_MODULE_FDB_NOTIFY_PARAMS_E = 18,
    DBG_DUMP_MODULE_FDB_MAC_NOTIFICATION_E = 19,
    DBG_DUMP_MODULE_FDB_IGMP_V3_E = 20,
    DBG_DUMP_MODULE_FDB_SRC_MISS_E = 21,
    DBG_DUMP_MODULE_FDB_MC_MAC_ADDR_EXTENDED_E = 22,
    DBG_DUMP_MODULE_COS_E = 23,
    DBG_DUMP_MODULE_POLICER_E = 24,
    DBG_DUMP_MODULE_VLAN_E = 25,
    DBG_DUMP_MODULE_MSTP_E = 26,
    DBG_DUMP_MODULE_LAG_E = 27,
    DBG_DUMP_MODULE_KVD_LINEAR_E = 28,
    DBG_DUMP_MODULE_CFF_E = 29,
    DBG_DUMP_MODULE_PGT_LINEAR_E = 30,
    DBG_DUMP_MODULE_SPAN_E = 31,
    DBG_DUMP_MODULE_RED_ECN_E = 32,
    DBG_DUMP_MODULE_BIN_ALLOCATOR_E = 33,
    DBG_DUMP_MODULE_TUNNEL_E = 34,
    DBG_DUMP_MODULE_SNIFFER_E = 35,
    DBG_DUMP_MODULE_REFCOUNT_E = 36,
    DBG_DUMP_MODULE_FLEX_ACL_E = 37,
    DBG_DUMP_MODULE_FLEX_ACL_MAIN_E = 38,
    DBG_DUMP_MODULE_FLEX_ACL_DB_E = 39,
    DBG_DUMP_MODULE_FLEX_ACL_RBB_E = 40,
    DBG_DUMP_MODULE_FLEX_ACL_HW_DB_E = 41,
    DBG_DUMP_MODULE_FLEX_ACL_SYSTEM_E = 42,
    DBG_DUMP_MODULE_MPE_E = 43,
    DBG_DUMP_MODULE_MC_E = 44,
    DBG_DUMP_MODULE_ROUTER_E = 45,
    DBG_DUMP_MODULE_MPLS_E = 46,
    DBG_DUMP_MODULE_HOST_IFC_E = 47,
    DBG_DUMP_MODULE_TELE_E = 48,
    DBG_DUMP_MODULE_REGISTER_E = 49,
    DBG_DUMP_MODULE_FLEX_PARSER_E = 50,
    DBG_DUMP_MODULE_FLEX_MODIFIER_E = 51,
    DBG_DUMP_MODULE_FLEX_PM_E = 52,
    DBG_DUMP_MODULE_MGMT_LIB_E = 53,
    DBG_DUMP_MODULE_BFD_E = 54,
    DBG_DUMP_MODULE_ASYNC_CORE_E = 55,
    DBG_DUMP_MODULE_REG_BULK_E = 56,
    DBG_DUMP_MODULE_MACSEC_E = 57,
    DBG_DUMP_MODULE_DRIVER_E = 58,
    DBG_DUMP_MODULE_ATCAM_E = 59,
    DBG_DUMP_MODULE_ATCAM_REGIONS_E = 60,
    DBG_DUMP_MODULE_ATCAM_ERPS_E = 61,
    DBG_DUMP_MODULE_ATCAM_RULES_E = 62,
    DBG_DUMP_MODULE_MEMORY_E = 63,
    DBG_DUMP_MODULE_FLOW_COUNTER_E = 64,
    DBG_DUMP_MODULE_CL_POOL_DB_E = 65,
    DBG_DUMP_MODULE_TD_DROP_COUNTERS_E = 66,
    DBG_DUMP_MODULE_PORT_PROFILE_E = 67,
    DBG_DUMP_MODULE_STATEFUL_DB_E = 68,
    DBG_DUMP_MODULE_TRUNCATION_PROFILE_E = 69,
    DBG_DUMP_MODULE_MIN_E = DBG_DUMP_MODULE_INIT_PARAMS_E,
    DBG_DUMP_MODULE_MAX_E = DBG_DUMP_MODULE_TRUNCATION_PROFILE_E,
    DBG_DUMP_MODULE_NUM_E = DBG_DUMP_MODULE_MAX_E + 1
};

/* The registry stores the module's dump function but never calls it, so its
 * signature is the module's own business: callers cast to this type. */
typedef void (*dbg_dump_module_cb_t)(void);

typedef struct dbg_dump_module_info {
    dbg_dump_module_cb_t callback; /* must not be null */
    uint64_t param;                /* at least 2 */
    uint32_t option_a;             /* not 1 while option_b or option_c is 1 */
    uint32_t option_b;
    uint32_t option_c;
    uint32_t option_d; /* kept, never checked */
} dbg_dump_module_info_t;

typedef struct dbg_dump_module_slot {
    uint32_t registered; /* 1 while a module is registered */
    dbg_dump_module_info_t info;
} dbg_dump_module_slot_t;

/* The module's name; "Unknown" above DBG_DUMP_MODULE_MAX_E. */
SDK_EXPORT const char *dbg_dump_modules_str(dbg_dump_module_id_t module_id);

/* Stores the module's name; above DBG_DUMP_MODULE_MAX_E stores null and
 * returns QZ_STATUS_ERROR. A null name_p returns QZ_STATUS_PARAM_NULL. */
SDK_EXPORT qz_status_t dbg_dump_modules_name_get(dbg_dump_module_id_t module_id, const char **name_p);

/* Drops every registration; always QZ_STATUS_SUCCESS. */
SDK_EXPORT qz_status_t dbg_dump_modules_init(void);

/* Keeps the registrations; always QZ_STATUS_SUCCESS. */
SDK_EXPORT qz_status_t dbg_dump_modules_deinit(void);

/* The registry writes no log: accepted and ignored. */
SDK_EXPORT qz_status_t dbg_dump_modules_log_verbosity_level_set(qz_verbosity_level_t level);

/* Copies *module_info into the module's slot. Checks in this order: null
 * module_info QZ_STATUS_PARAM_NULL, identifier above DBG_DUMP_MODULE_MAX_E
 * QZ_STATUS_PARAM_EXCEEDS_RANGE, slot registered
 * QZ_STATUS_ENTRY_ALREADY_EXISTS, record breaking a rule
 * QZ_STATUS_PARAM_ERROR. */
SDK_EXPORT qz_status_t dbg_dump_modules_register(dbg_dump_module_id_t module_id,
                                                 const dbg_dump_module_info_t *module_info);

/* Frees the module's slot. Identifier above DBG_DUMP_MODULE_MAX_E
 * QZ_STATUS_PARAM_EXCEEDS_RANGE, slot not registered
 * QZ_STATUS_ENTRY_NOT_FOUND. */
SDK_EXPORT qz_status_t dbg_dump_modules_deregister(dbg_dump_module_id_t module_id);

/* Stores the address of the module's stored record, valid until the module is
 * deregistered or dbg_dump_modules_init runs. Checks in this order: null
 * module_info_p QZ_STATUS_PARAM_NULL, identifier above DBG_DUMP_MODULE_MAX_E
 * QZ_STATUS_PARAM_EXCEEDS_RANGE, slot not registered
 * QZ_STATUS_ENTRY_NOT_FOUND. */
SDK_EXPORT qz_status_t dbg_dump_modules_get(dbg_dump_module_id_t module_id, dbg_dump_module_info_t **module_info_p);

SDK_END_DECLS

#endif
