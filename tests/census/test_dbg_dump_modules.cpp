// Debug-dump module registry: names, registration rules and the order of the
// checks, lookups and the clearing of the slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "dbg_dump_modules.h"
#include "status_print.h"

namespace {

// Set only by the two callbacks; TearDown requires it to still be false after every Registry test.
bool g_callback_called = false;

// The registry must store the callback, never call it.
void dump_callback()
{
    g_callback_called = true;
}

// A second, distinct function address, so a test can tell which of two records a slot holds.
void other_callback()
{
    g_callback_called = true;
}

// Callback set, param 2 and every option 0, which kRules shows is the smallest accepted record.
dbg_dump_module_info_t valid_info()
{
    return dbg_dump_module_info_t{dump_callback, 2, 0, 0, 0, 0};
}

// Compares all six fields, so a record read back must match the one registered in every field.
void expect_same(const dbg_dump_module_info_t &a, const dbg_dump_module_info_t &b)
{
    EXPECT_EQ(a.callback, b.callback);
    EXPECT_EQ(a.param, b.param);
    EXPECT_EQ(a.option_a, b.option_a);
    EXPECT_EQ(a.option_b, b.option_b);
    EXPECT_EQ(a.option_c, b.option_c);
    EXPECT_EQ(a.option_d, b.option_d);
}

// SetUp empties every slot and clears the callback flag. TearDown checks that no callback ran,
// then empties the slots again, ignoring the status, so each test starts from an empty registry.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(dbg_dump_modules_init(), QZ_STATUS_SUCCESS);
        g_callback_called = false;
    }
    void TearDown() override
    {
        EXPECT_FALSE(g_callback_called);
        dbg_dump_modules_init();
    }
};

struct NameCase {
    dbg_dump_module_id_t id;
    const char *name;
};

// Listed in identifier order: EveryIdentifierInOrder checks that each entry's id equals its index,
// so a new identifier must be added here in its place.
const NameCase kNames[] = {
    {DBG_DUMP_MODULE_INIT_PARAMS_E, "INIT_PARAMS"},
    {DBG_DUMP_MODULE_ISSU_E, "ISSU"},
    {DBG_DUMP_MODULE_XM_E, "XM"},
    {DBG_DUMP_MODULE_RM_E, "RM"},
    {DBG_DUMP_MODULE_GC_E, "GC"},
    {DBG_DUMP_MODULE_COS_SB_E, "COS_SB"},
    {DBG_DUMP_MODULE_FID_MANAGER_E, "FID_MANAGER"},
    {DBG_DUMP_MODULE_BRIDGE_E, "BRIDGE"},
    {DBG_DUMP_MODULE_PORT_E, "PORT"},
    {DBG_DUMP_MODULE_FDB_E, "FDB"},
    {DBG_DUMP_MODULE_FDB_FLOOD_E, "FDB_FLOOD"},
    {DBG_DUMP_MODULE_FDB_PER_SWID_CONFIG_E, "FDB_PER_SWID_CONFIG"},
    {DBG_DUMP_MODULE_FDB_STATISTICS_E, "FDB_STATISTICS"},
    {DBG_DUMP_MODULE_FDB_UC_TABLE_E, "FDB_UC_TABLE"},
    {DBG_DUMP_MODULE_FDB_UC_DB_WITH_ECMP_E, "FDB_UC_DB_WITH_ECMP"},
    {DBG_DUMP_MODULE_FDB_UC_KVD_UT_E, "FDB_UC_KVD_UT"},
    {DBG_DUMP_MODULE_FDB_MC_TABLE_E, "FDB_MC_TABLE"},
    {DBG_DUMP_MODULE_FDB_MC_PBS_TABLE_E, "FDB_MC_PBS_TABLE"},
    {DBG_DUMP_MODULE_FDB_NOTIFY_PARAMS_E, "FDB_NOTIFY_PARAMS"},
    {DBG_DUMP_MODULE_FDB_MAC_NOTIFICATION_E, "FDB_MAC_NOTIFICATION"},
    {DBG_DUMP_MODULE_FDB_IGMP_V3_E, "FDB_IGMP_V3"},
    {DBG_DUMP_MODULE_FDB_SRC_MISS_E, "FDB_SRC_MISS"},
    {DBG_DUMP_MODULE_FDB_MC_MAC_ADDR_EXTENDED_E, "FDB_MC_MAC_ADDR_EXTENDED"},
    {DBG_DUMP_MODULE_COS_E, "COS"},
    {DBG_DUMP_MODULE_POLICER_E, "POLICER"},
    {DBG_DUMP_MODULE_VLAN_E, "VLAN"},
    {DBG_DUMP_MODULE_MSTP_E, "MSTP"},
    {DBG_DUMP_MODULE_LAG_E, "LAG"},
    {DBG_DUMP_MODULE_KVD_LINEAR_E, "KVD_LINEAR"},
    {DBG_DUMP_MODULE_CFF_E, "CFF"},
    {DBG_DUMP_MODULE_PGT_LINEAR_E, "PGT_LINEAR"},
    {DBG_DUMP_MODULE_SPAN_E, "SPAN"},
    {DBG_DUMP_MODULE_RED_ECN_E, "RED_ECN"},
    {DBG_DUMP_MODULE_BIN_ALLOCATOR_E, "BIN_ALLOCATOR"},
    {DBG_DUMP_MODULE_TUNNEL_E, "TUNNEL"},
    {DBG_DUMP_MODULE_SNIFFER_E, "SNIFFER"},
    {DBG_DUMP_MODULE_REFCOUNT_E, "REFCOUNT"},
    {DBG_DUMP_MODULE_FLEX_ACL_E, "FLEX_ACL"},
    {DBG_DUMP_MODULE_FLEX_ACL_MAIN_E, "FLEX_ACL_MAIN"},
    {DBG_DUMP_MODULE_FLEX_ACL_DB_E, "FLEX_ACL_DB"},
    {DBG_DUMP_MODULE_FLEX_ACL_RBB_E, "FLEX_ACL_RBB"},
    {DBG_DUMP_MODULE_FLEX_ACL_HW_DB_E, "FLEX_ACL_HW_DB"},
    {DBG_DUMP_MODULE_FLEX_ACL_SYSTEM_E, "FLEX_ACL_SYSTEM"},
    {DBG_DUMP_MODULE_MPE_E, "MPE"},
    {DBG_DUMP_MODULE_MC_E, "MC"},
    {DBG_DUMP_MODULE_ROUTER_E, "ROUTER"},
    {DBG_DUMP_MODULE_MPLS_E, "MPLS"},
    {DBG_DUMP_MODULE_HOST_IFC_E, "HOST_IFC"},
    {DBG_DUMP_MODULE_TELE_E, "TELE"},
    {DBG_DUMP_MODULE_REGISTER_E, "REGISTER"},
    {DBG_DUMP_MODULE_FLEX_PARSER_E, "FLEX_PARSER"},
    {DBG_DUMP_MODULE_FLEX_MODIFIER_E, "FLEX_MODIFIER"},
    {DBG_DUMP_MODULE_FLEX_PM_E, "FLEX_PM"},
    {DBG_DUMP_MODULE_MGMT_LIB_E, "MGMT_LIB"},
    {DBG_DUMP_MODULE_BFD_E, "BFD"},
    {DBG_DUMP_MODULE_ASYNC_CORE_E, "ASYNC_CORE"},
    {DBG_DUMP_MODULE_REG_BULK_E, "REG_BULK"},
    {DBG_DUMP_MODULE_MACSEC_E, "MACSEC"},
    {DBG_DUMP_MODULE_DRIVER_E, "DRIVER"},
    {DBG_DUMP_MODULE_ATCAM_E, "ATCAM"},
    {DBG_DUMP_MODULE_ATCAM_REGIONS_E, "ATCAM_REGIONS"},
    {DBG_DUMP_MODULE_ATCAM_ERPS_E, "ATCAM_ERPS"},
    {DBG_DUMP_MODULE_ATCAM_RULES_E, "ATCAM_RULES"},
    {DBG_DUMP_MODULE_MEMORY_E, "MEMORY"},
    {DBG_DUMP_MODULE_FLOW_COUNTER_E, "FLOW_COUNTER"},
    {DBG_DUMP_MODULE_CL_POOL_DB_E, "CL_POOL_DB"},
    {DBG_DUMP_MODULE_TD_DROP_COUNTERS_E, "TD_DROP_COUNTERS"},
    {DBG_DUMP_MODULE_PORT_PROFILE_E, "PORT_PROFILE"},
    {DBG_DUMP_MODULE_STATEFUL_DB_E, "STATEFUL_DB"},
    {DBG_DUMP_MODULE_TRUNCATION_PROFILE_E, "TRUNCATION_PROFILE"},
};

TEST(DumpModuleNames, EveryIdentifierInOrder)
{
    // Both counts are pinned at 70, so adding an identifier fails here until the table is
    // extended.
    ASSERT_EQ(std::size(kNames), 70u);
    ASSERT_EQ(DBG_DUMP_MODULE_NUM_E, 70);
    for (size_t i = 0; i < std::size(kNames); ++i) {
        const NameCase &c = kNames[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, i);
        EXPECT_STREQ(dbg_dump_modules_str(c.id), c.name);
        const char *name = nullptr;
        // name_get must return the same text as dbg_dump_modules_str for each identifier.
        EXPECT_EQ(dbg_dump_modules_name_get(c.id, &name), QZ_STATUS_SUCCESS);
        EXPECT_STREQ(name, c.name);
    }
}

TEST(DumpModuleNames, OutOfRangeIdentifiers)
{
    for (dbg_dump_module_id_t id : {70u, 71u, 1000u, 0x80000000u, UINT32_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(dbg_dump_modules_str(id), "Unknown");
        // Starts as a non-null pointer to show that a refused lookup overwrites it with nullptr
        // rather than leaving it.
        const char *name = "stale";
        EXPECT_EQ(dbg_dump_modules_name_get(id, &name), QZ_STATUS_ERROR);
        EXPECT_EQ(name, nullptr);
    }
}

// A null output pointer is refused rather than written through.
TEST(DumpModuleNames, NullNamePointer)
{
    // Id 70 is out of range, yet the answer is still PARAM_NULL, so the null check runs before the
    // range check.
    for (dbg_dump_module_id_t id : {0u, 69u, 70u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dbg_dump_modules_name_get(id, nullptr), QZ_STATUS_PARAM_NULL);
    }
}

struct RuleCase {
    const char *what;
    dbg_dump_module_info_t info;
    qz_status_t expected;
};

// Rules the registry enforces: the callback must be non-null, and param must be at least 2 (0 and
// 1 are refused, 2 and UINT64_MAX accepted). option_a equal to 1 is refused together with option_b
// or option_c equal to 1; other values, such as a 1 with b 2 and c 3, or a 2 with b 1 and c 1,
// pass. option_d is never checked.
const RuleCase kRules[] = {
    {"null callback", {nullptr, 2, 0, 0, 0, 0}, QZ_STATUS_PARAM_ERROR},
    {"param 0", {dump_callback, 0, 0, 0, 0, 0}, QZ_STATUS_PARAM_ERROR},
    {"param 1", {dump_callback, 1, 0, 0, 0, 0}, QZ_STATUS_PARAM_ERROR},
    {"param 2", {dump_callback, 2, 0, 0, 0, 0}, QZ_STATUS_SUCCESS},
    {"param max", {dump_callback, UINT64_MAX, 0, 0, 0, 0}, QZ_STATUS_SUCCESS},
    {"a 1, b 1", {dump_callback, 2, 1, 1, 0, 0}, QZ_STATUS_PARAM_ERROR},
    {"a 1, c 1", {dump_callback, 2, 1, 0, 1, 0}, QZ_STATUS_PARAM_ERROR},
    {"a 1, b 1, c 1", {dump_callback, 2, 1, 1, 1, 0}, QZ_STATUS_PARAM_ERROR},
    {"a 1, b 0, c 0", {dump_callback, 2, 1, 0, 0, 0}, QZ_STATUS_SUCCESS},
    {"a 1, b 2, c 3", {dump_callback, 2, 1, 2, 3, 0}, QZ_STATUS_SUCCESS},
    {"a 0, b 1", {dump_callback, 2, 0, 1, 0, 0}, QZ_STATUS_SUCCESS},
    {"a 0, b 1, c 1", {dump_callback, 2, 0, 1, 1, 0}, QZ_STATUS_SUCCESS},
    {"a 2, b 1, c 1", {dump_callback, 2, 2, 1, 1, 0}, QZ_STATUS_SUCCESS},
    {"d is free", {dump_callback, 2, 0, 0, 0, UINT32_MAX}, QZ_STATUS_SUCCESS},
    {"d does not excuse a 1, b 1", {dump_callback, 2, 1, 1, 0, 7}, QZ_STATUS_PARAM_ERROR},
};

TEST_F(Registry, RecordRules)
{
    for (const RuleCase &c : kRules) {
        SCOPED_TRACE(c.what);
        // All cases share one slot, so each accepted case deregisters before the next; otherwise
        // later cases would get ENTRY_ALREADY_EXISTS.
        const dbg_dump_module_id_t id = DBG_DUMP_MODULE_SPAN_E;
        EXPECT_EQ(dbg_dump_modules_register(id, &c.info), c.expected);
        dbg_dump_module_info_t *stored = nullptr;
        if (c.expected == QZ_STATUS_SUCCESS) {
            ASSERT_EQ(dbg_dump_modules_get(id, &stored), QZ_STATUS_SUCCESS);
            ASSERT_NE(stored, nullptr);
            // The stored pointer differs from the caller's record, so the slot holds a copy rather
            // than the address passed in.
            EXPECT_NE(stored, &c.info);
            expect_same(*stored, c.info);
            EXPECT_EQ(dbg_dump_modules_deregister(id), QZ_STATUS_SUCCESS);
        } else {
            // A refused record leaves the slot empty.
            EXPECT_EQ(dbg_dump_modules_get(id, &stored), QZ_STATUS_ENTRY_NOT_FOUND);
            // A failed get leaves the output pointer as it was, here null.
            EXPECT_EQ(stored, nullptr);
        }
    }
}

TEST_F(Registry, SecondRegistrationKeepsTheFirstRecord)
{
    const dbg_dump_module_info_t first{dump_callback, 5, 1, 0, 0, 11};
    const dbg_dump_module_info_t second{other_callback, 9, 0, 1, 1, 12};
    ASSERT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_FDB_E, &first), QZ_STATUS_SUCCESS);
    // A registration on an occupied slot is refused whatever the record holds, and the first
    // record stays, as the check below shows.
    EXPECT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_FDB_E, &second), QZ_STATUS_ENTRY_ALREADY_EXISTS);

    dbg_dump_module_info_t *stored = nullptr;
    ASSERT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_FDB_E, &stored), QZ_STATUS_SUCCESS);
    expect_same(*stored, first);
}

// The registry keeps a copy: the caller's record may change or go away.
TEST_F(Registry, RegisterCopiesTheRecord)
{
    dbg_dump_module_info_t info{dump_callback, 3, 0, 0, 0, 4};
    ASSERT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_LAG_E, &info), QZ_STATUS_SUCCESS);
    info.param = 99;
    info.callback = other_callback;

    dbg_dump_module_info_t *stored = nullptr;
    ASSERT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_LAG_E, &stored), QZ_STATUS_SUCCESS);
    EXPECT_EQ(stored->param, 3u);
    EXPECT_EQ(stored->callback, &dump_callback);

    dbg_dump_module_info_t *again = nullptr;
    ASSERT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_LAG_E, &again), QZ_STATUS_SUCCESS);
    // Each get returns the same slot address, so a pointer from get keeps seeing that slot's
    // current contents.
    EXPECT_EQ(again, stored);
}

// Each step of a call's checks, with what it must answer when the earlier
// steps pass: null pointer, then the slot, then the record's fields.
TEST_F(Registry, OrderOfChecks)
{
    const dbg_dump_module_id_t used = DBG_DUMP_MODULE_ROUTER_E;
    const dbg_dump_module_id_t empty = DBG_DUMP_MODULE_MPLS_E;
    const dbg_dump_module_info_t good = valid_info();
    // Every field is invalid, so only an earlier check can produce an answer other than
    // PARAM_ERROR.
    const dbg_dump_module_info_t bad{nullptr, 0, 1, 1, 1, 0};
    ASSERT_EQ(dbg_dump_modules_register(used, &good), QZ_STATUS_SUCCESS);
    dbg_dump_module_info_t *out = nullptr;

    struct Case {
        const char *what;
        qz_status_t got;
        qz_status_t expected;
    };
    // The calls run in array order when the array is built. Their answers fix the order of checks:
    // a null record or output is refused before the slot is looked at, and an occupied slot gives
    // ENTRY_ALREADY_EXISTS before the bad record is examined.
    const Case cases[] = {
        {"register null record, slot used", dbg_dump_modules_register(used, nullptr), QZ_STATUS_PARAM_NULL},
        {"register null record, slot empty", dbg_dump_modules_register(empty, nullptr), QZ_STATUS_PARAM_NULL},
        {"register bad record, slot used", dbg_dump_modules_register(used, &bad), QZ_STATUS_ENTRY_ALREADY_EXISTS},
        {"register bad record, slot empty", dbg_dump_modules_register(empty, &bad), QZ_STATUS_PARAM_ERROR},
        {"get null output, slot used", dbg_dump_modules_get(used, nullptr), QZ_STATUS_PARAM_NULL},
        {"get null output, slot empty", dbg_dump_modules_get(empty, nullptr), QZ_STATUS_PARAM_NULL},
        {"get slot empty", dbg_dump_modules_get(empty, &out), QZ_STATUS_ENTRY_NOT_FOUND},
        {"deregister slot empty", dbg_dump_modules_deregister(empty), QZ_STATUS_ENTRY_NOT_FOUND},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
    // The one get with a real output pointer failed and left `out` null.
    EXPECT_EQ(out, nullptr);

    // None of the refusals touched the registered slot.
    ASSERT_EQ(dbg_dump_modules_get(used, &out), QZ_STATUS_SUCCESS);
    expect_same(*out, good);
}

TEST_F(Registry, DeregisterClearsTheSlot)
{
    const dbg_dump_module_info_t info{dump_callback, 8, 1, 0, 0, 5};
    ASSERT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_TELE_E, &info), QZ_STATUS_SUCCESS);
    ASSERT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_BFD_E, &info), QZ_STATUS_SUCCESS);
    dbg_dump_module_info_t *stored = nullptr;
    ASSERT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_TELE_E, &stored), QZ_STATUS_SUCCESS);

    EXPECT_EQ(dbg_dump_modules_deregister(DBG_DUMP_MODULE_TELE_E), QZ_STATUS_SUCCESS);
    // The old address points into the registry's static slots.
    expect_same(*stored, dbg_dump_module_info_t{});

    dbg_dump_module_info_t *out = nullptr;
    EXPECT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_TELE_E, &out), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(dbg_dump_modules_deregister(DBG_DUMP_MODULE_TELE_E), QZ_STATUS_ENTRY_NOT_FOUND);
    // Clearing one slot leaves the other registration with the same record untouched.
    EXPECT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_BFD_E, &out), QZ_STATUS_SUCCESS);

    // The slot takes a new registration.
    const dbg_dump_module_info_t next{other_callback, 2, 0, 1, 0, 0};
    ASSERT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_TELE_E, &next), QZ_STATUS_SUCCESS);
    ASSERT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_TELE_E, &out), QZ_STATUS_SUCCESS);
    expect_same(*out, next);
}

TEST_F(Registry, InitClearsEveryRecordDeinitKeepsThem)
{
    dbg_dump_module_info_t *stored[DBG_DUMP_MODULE_NUM_E] = {};
    for (dbg_dump_module_id_t id = 0; id < DBG_DUMP_MODULE_NUM_E; ++id) {
        // param 2+id keeps every record valid and gives each slot a different value to check after
        // deinit. option_d carries the id as well.
        const dbg_dump_module_info_t info{dump_callback, 2u + id, 0, 0, 0, id};
        ASSERT_EQ(dbg_dump_modules_register(id, &info), QZ_STATUS_SUCCESS) << id;
        ASSERT_EQ(dbg_dump_modules_get(id, &stored[id]), QZ_STATUS_SUCCESS) << id;
    }

    // Deinit leaves every record and its address in place; only init empties the slots.
    EXPECT_EQ(dbg_dump_modules_deinit(), QZ_STATUS_SUCCESS);
    for (dbg_dump_module_id_t id = 0; id < DBG_DUMP_MODULE_NUM_E; ++id) {
        dbg_dump_module_info_t *out = nullptr;
        ASSERT_EQ(dbg_dump_modules_get(id, &out), QZ_STATUS_SUCCESS) << id;
        EXPECT_EQ(out, stored[id]);
        EXPECT_EQ(out->param, 2u + id);
    }

    EXPECT_EQ(dbg_dump_modules_init(), QZ_STATUS_SUCCESS);
    for (dbg_dump_module_id_t id = 0; id < DBG_DUMP_MODULE_NUM_E; ++id) {
        SCOPED_TRACE(id);
        dbg_dump_module_info_t *out = nullptr;
        EXPECT_EQ(dbg_dump_modules_get(id, &out), QZ_STATUS_ENTRY_NOT_FOUND);
        EXPECT_EQ(dbg_dump_modules_deregister(id), QZ_STATUS_ENTRY_NOT_FOUND);
        // Init zeroed each slot in place, so the pointers saved before deinit now read all-zero
        // records.
        expect_same(*stored[id], dbg_dump_module_info_t{});
    }

    // Every slot is usable again.
    const dbg_dump_module_info_t info = valid_info();
    for (dbg_dump_module_id_t id = 0; id < DBG_DUMP_MODULE_NUM_E; ++id) {
        EXPECT_EQ(dbg_dump_modules_register(id, &info), QZ_STATUS_SUCCESS) << id;
    }
}

// Callers keep identifiers below 70; a larger one is refused without any
// access outside the slots, after the null-pointer check.
TEST_F(Registry, OutOfRangeIdentifiers)
{
    const dbg_dump_module_info_t info = valid_info();
    // DBG_DUMP_MODULE_MAX_E is accepted while 70 and above are refused, so it lies inside the 70
    // slots. Registering it here shows that the refusals below leave in-range slots untouched.
    ASSERT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_MAX_E, &info), QZ_STATUS_SUCCESS);
    for (dbg_dump_module_id_t id : {70u, 71u, 0x10000u, UINT32_MAX}) {
        SCOPED_TRACE(id);
        dbg_dump_module_info_t *out = nullptr;
        EXPECT_EQ(dbg_dump_modules_register(id, &info), QZ_STATUS_PARAM_EXCEEDS_RANGE);
        // With a null record, an out-of-range id still gives PARAM_NULL, so the null check comes
        // before the range check in register and get alike.
        EXPECT_EQ(dbg_dump_modules_register(id, nullptr), QZ_STATUS_PARAM_NULL);
        EXPECT_EQ(dbg_dump_modules_deregister(id), QZ_STATUS_PARAM_EXCEEDS_RANGE);
        EXPECT_EQ(dbg_dump_modules_get(id, &out), QZ_STATUS_PARAM_EXCEEDS_RANGE);
        EXPECT_EQ(dbg_dump_modules_get(id, nullptr), QZ_STATUS_PARAM_NULL);
        EXPECT_EQ(out, nullptr);
    }
    dbg_dump_module_info_t *out = nullptr;
    EXPECT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_MAX_E, &out), QZ_STATUS_SUCCESS);
    // MIN_E was never registered in this test, so it is empty while MAX_E stays found.
    EXPECT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_MIN_E, &out), QZ_STATUS_ENTRY_NOT_FOUND);
}

TEST_F(Registry, VerbosityIsAcceptedAndChangesNothing)
{
    const dbg_dump_module_info_t info = valid_info();
    ASSERT_EQ(dbg_dump_modules_register(DBG_DUMP_MODULE_GC_E, &info), QZ_STATUS_SUCCESS);
    // Every level, up to UINT32_MAX, is accepted, and the registered record reads back unchanged
    // afterwards.
    for (qz_verbosity_level_t level : {0u, 3u, 5u, 6u, UINT32_MAX}) {
        EXPECT_EQ(dbg_dump_modules_log_verbosity_level_set(level), QZ_STATUS_SUCCESS) << level;
    }
    dbg_dump_module_info_t *out = nullptr;
    ASSERT_EQ(dbg_dump_modules_get(DBG_DUMP_MODULE_GC_E, &out), QZ_STATUS_SUCCESS);
    expect_same(*out, info);
}

} // namespace
