// libsnipshape's set-up and tear-down, verbosity and debug dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "dump_outputs.h"
#include "golden.h"
#include "log_capture.h"
#include "qz_log_capture.h"
#include "status_print.h"
#include "trunc_module.h"
#include "truncation_profile_internal.h"

namespace {

using testsupport::DumpOutputs;
using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::matches_golden;
using namespace trunctest;

// Leaves library init to each test by clearing init_library, while keeping the simulator,
// collector and reference counting that Profiles brings up. type_registered seeds its flag with 7,
// so a query that never writes the flag fails against both 0 and 1; db_initialized captures
// whatever log a failed check produces.
class Module : public Profiles {
protected:
    void SetUp() override
    {
        init_library = false;
        Profiles::SetUp();
    }

    static uint32_t type_registered()
    {
        uint32_t flag = 7;
        EXPECT_EQ(kb_status(gc_db_object_type_is_initialized(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, &flag)),
                  UTILS_STATUS_SUCCESS);
        return flag;
    }

    static bool db_initialized()
    {
        LogCapture quiet;
        return __truncation_profile_db_check_init() == QZ_STATUS_SUCCESS;
    }
};

using Dump = Profiles;

TEST_F(Module, InitWritesTheGlobalConfigurationAndRegistersTheType)
{
    // Three leaves give three ITGCR writes carrying the global payload and no ITPR write, so init
    // programs no profile.
    set_leaves({2, 7, 3});
    ASSERT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
    const auto writes = writes_of(QZ_REG_ITGCR_ID);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].meta.dev_id, 7u);
    EXPECT_EQ(field<uint16_t>(writes[1], 4), 512u);
    EXPECT_EQ(itpr_writes().size(), 0u);
    EXPECT_EQ(type_registered(), 1u);
    EXPECT_TRUE(db_initialized());

    gc_object_attributes_t attr{};
    ASSERT_EQ(kb_status(gc_db_object_type_attributes_get(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, &attr)),
              UTILS_STATUS_SUCCESS);
    // The collector attributes show the type registered with an object threshold of 12, a slow
    // fence, and no hardware operation, timer skip or capacity.
    EXPECT_EQ(attr.per_object_threshold, 12u) << "mirror plus ACL profiles of the SDK core";
    EXPECT_EQ(attr.free_object_threshold, 0u);
    EXPECT_EQ(attr.fence_type, GC_FENCE_TYPE_SLOW_E);
    EXPECT_EQ(attr.hw_operation_needed, 0u);
    EXPECT_EQ(attr.skip_threshold_timer, 0u);
    EXPECT_EQ(attr.capacity, 0u);
}

TEST_F(Module, InitAndDeinitOnlyOnce)
{
    LogCapture log;
    // Deinit before init and a second init are each refused with their own status and one log
    // line. A full deinit then unregisters the type and closes the database, and the module can be
    // brought up again.
    EXPECT_EQ(truncation_profile_deinit(), QZ_STATUS_MODULE_NOT_INITIALIZED);
    ASSERT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
    EXPECT_EQ(truncation_profile_init(), QZ_STATUS_MODULE_ALREADY_INITIALIZED);
    ASSERT_EQ(truncation_profile_deinit(), QZ_STATUS_SUCCESS);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Truncation-Profile deinit Failure, err: Module Not Initialized\n",
                              "Truncation-Profile init Failure, err: Module Already Initialized\n",
                          }));
    EXPECT_EQ(type_registered(), 0u);
    EXPECT_FALSE(db_initialized());
    ASSERT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS) << "up again";
}

TEST_F(Module, FailedGlobalConfigurationStopsInit)
{
    set_leaves({1, 2});
    // Device 2 reporting firmware busy aborts init after device 1's write. Init answers with an
    // unknown register status, nothing is left registered, and profile calls answer not
    // initialized.
    sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, 2, QZD_ACCESS_REG_STATUS_FW_BUSY);
    LogCapture log;
    EXPECT_EQ(truncation_profile_init(), QZ_STATUS_UNKNOWN_REG_STATUS);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Failed ITGCR set: [FW BUSY] egress direction.\n",
                              "Failed to set Truncation-Profile global configuration, err: Register Access Error\n",
                          }));
    EXPECT_EQ(writes_of(QZ_REG_ITGCR_ID).size(), 1u);
    EXPECT_EQ(type_registered(), 0u);
    EXPECT_FALSE(db_initialized());
    EXPECT_EQ(truncation_profile_validate(p(acl_key(0))), QZ_STATUS_MODULE_NOT_INITIALIZED);

    // Arming device 2 with status 0 removes the failure, and the retry succeeds, so the failed
    // init left no state that refuses another attempt.
    sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, 2, 0);
    EXPECT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
}

TEST_F(Module, TypeRegisteredElsewhereFailsInit)
{
    // Registering the type in the collector first makes init's collector step fail. The utils
    // status is converted to already initialized, and the database is never opened.
    const gc_object_attributes_t attr{1, 0, GC_FENCE_TYPE_SLOW_E, 0, 0, 0};
    ASSERT_EQ(kb_status(gc_object_init(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, &attr, nullptr, nullptr)),
              UTILS_STATUS_SUCCESS);
    LogCapture log;
    EXPECT_EQ(truncation_profile_init(), QZ_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(log.logged("Failed to initialize object type TRUNCATION PROFILE in GC, err: Vantrel Utils Library "
                           "already Initialized\n"));
    EXPECT_TRUE(log.logged("Failed in __truncation_profile_gc_init, err: Already Initialized\n"));
    EXPECT_FALSE(db_initialized());
}

TEST_F(Module, FailedDatabaseInitReleasesTheType)
{
    // Opening the database first makes init fail at its database step, which comes after type
    // registration. The type is unregistered again, and once the database is closed init succeeds.
    ASSERT_EQ(truncation_profile_db_init(), QZ_STATUS_SUCCESS);
    LogCapture log;
    EXPECT_EQ(truncation_profile_init(), QZ_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(log.logged("Failed to initialize Truncation-Profile DB, err: Already Initialized\n"));
    EXPECT_EQ(type_registered(), 0u) << "a later init is not refused by the collector";
    ASSERT_EQ(truncation_profile_db_deinit(), QZ_STATUS_SUCCESS);
    EXPECT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
}

TEST_F(Module, DeinitCompletesQueuedProfiles)
{
    ASSERT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
    // Two creates and one destroy leave the ACL profile queued in the collector; the log is
    // cleared so the access count below covers deinit alone.
    ASSERT_EQ(truncation_profile_set(QZ_ACCESS_CMD_CREATE, p(acl_key(1)), p(acl_cfg(64))), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_set(QZ_ACCESS_CMD_CREATE, p(mirror_key(1)), p(mirror_cfg(64))), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_set(QZ_ACCESS_CMD_DESTROY, p(acl_key(1)), nullptr), QZ_STATUS_SUCCESS);
    sdk_core_sim_clear_log();
    // Deinit completes the queued destroy within its own call, through the test collector's fence
    // callbacks, before it unregisters the type.
    ASSERT_EQ(truncation_profile_deinit(), QZ_STATUS_SUCCESS);
    EXPECT_EQ(g_fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_SLOW_E}) << "the queued profile is fenced";
    EXPECT_EQ(type_registered(), 0u);
    EXPECT_EQ(sdk_core_sim_access_count(), 0u) << "no register is written";
    EXPECT_EQ(truncation_profile_validate(p(acl_key(0))), QZ_STATUS_MODULE_NOT_INITIALIZED);
}

TEST_F(Module, VerbosityOfBothLevels)
{
    // The level starts at NOTICE, and a raw 5 is accepted and read back unchanged.
    qz_verbosity_level_t level = 0;
    ASSERT_EQ(truncation_profile_log_verbosity_level_get(&level), QZ_STATUS_SUCCESS);
    EXPECT_EQ(level, QZ_VERBOSITY_LEVEL_NOTICE);
    ASSERT_EQ(truncation_profile_log_verbosity_level_set(5), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_log_verbosity_level_get(&level), QZ_STATUS_SUCCESS);
    EXPECT_EQ(level, 5u);

    // One set call covers both the module and the database levels: at NONE neither deinit failure
    // logs, and at ERROR the database deinit failure logs again.
    ASSERT_EQ(truncation_profile_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NONE), QZ_STATUS_SUCCESS);
    LogCapture log;
    EXPECT_EQ(truncation_profile_deinit(), QZ_STATUS_MODULE_NOT_INITIALIZED);
    EXPECT_EQ(truncation_profile_db_deinit(), QZ_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(log.lines().empty()) << "both levels are 0";
    ASSERT_EQ(truncation_profile_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_ERROR), QZ_STATUS_SUCCESS);
    EXPECT_EQ(truncation_profile_db_deinit(), QZ_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(log.logs(), std::vector<std::string>{"Truncation-Profile deinit Failure, err: Not Initialized\n"});
}

TEST_F(Module, DumpOfAModuleNotInitialised)
{
    // Before init the dump still writes a text output, which must match its golden file.
    DumpOutputs out;
    const dbg_dump_params_t params = {out.key()};
    truncation_profile_debug_dump(&params);
    EXPECT_TRUE(matches_golden("trunc_dump_uninitialised.txt", out.txt.str()));
}

TEST_F(Module, DumpTargetIsChecked)
{
    LogCapture log;
    // A null output inside the parameters and null parameters are each logged once by debug_dump,
    // while db_dump with null parameters returns without a log line.
    const dbg_dump_params_t none = {nullptr};
    truncation_profile_debug_dump(&none);
    truncation_profile_debug_dump(nullptr);
    truncation_profile_db_dump(nullptr);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Failed in checking dbg_params, err: NULL Parameter\n",
                              "Failed in checking dbg_params, err: NULL Parameter\n",
                          }));
}

// Every kind of row: unmasked and masked mirror profiles (with and without
// offset labels, and in a slot past the first eight), and ACL profiles with
// references.
TEST_F(Dump, ProfileTable)
{
    // Raising the mirror profile count to 12, before any add, lets mirror key 9 be created in a
    // slot past the first eight.
    rm_resources_t rm = rm_resource_global;
    rm.truncation_profiles_mirror_num = 12;
    sdk_core_sim_resources_set(&rm);
    ASSERT_EQ(add(mirror_key(0), mirror_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(mirror_key(3), masked_cfg(256, {0, 8}, 6, {1})), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(mirror_key(7), masked_cfg(128, {2, 3, 4}, 0, {})), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(mirror_key(9), masked_cfg(512, {5}, 128, {0, 1, 2, 3, 4, 5, 6, 7, 8})), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(acl_key(0), acl_cfg(96)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(acl_key(3), acl_cfg(1024)), QZ_STATUS_SUCCESS);
    // Two references on ACL 3 and one on masked mirror 3 give rows with non-zero reference counts
    // in the golden outputs.
    ASSERT_EQ(truncation_profile_refcount_inc(p(acl_key(3))), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(p(acl_key(3))), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(p(mirror_key(3))), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(acl_key(1), acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(destroy(acl_key(1)), QZ_STATUS_SUCCESS); // queued: no row

    DumpOutputs out;
    const dbg_dump_params_t params = {out.key()};
    truncation_profile_debug_dump(&params);
    EXPECT_TRUE(matches_golden("trunc_dump.txt", out.txt.str()));
    EXPECT_TRUE(matches_golden("trunc_dump.json", out.finished_json()));
}

TEST_F(Dump, ReferenceCountFailureEndsTheTable)
{
    ASSERT_EQ(add(mirror_key(0), mirror_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(acl_key(0), acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(acl_key(2), acl_cfg(64)), QZ_STATUS_SUCCESS);
    // The stored ACL 0 entry is copied, its reference count handle is cleared, and the copy is
    // written back, so the dump's reference count lookup fails on that row.
    auto broken = entry(acl_key(0));
    const sdk_refcount_t kept = broken->refcount;
    broken->refcount = nullptr;
    ASSERT_EQ(truncation_profile_db_set(p(acl_key(0)), broken.get(), 1), QZ_STATUS_SUCCESS);

    DumpOutputs out;
    const dbg_dump_params_t params = {out.key()};
    LogCapture log;
    truncation_profile_db_dump(&params);
    // ACL 0 sits at database id 12, after the mirror rows, and the failure ends the table there,
    // so ACL 2 has no row either.
    EXPECT_TRUE(log.logged("Failed to get the from reference count for Truncation-Profile DB id[12].\n"));
    const std::string text = out.txt.str();
    EXPECT_NE(text.find("MIRROR"), std::string::npos);
    EXPECT_EQ(text.find("ACL "), std::string::npos) << "no row after the failure:\n" << text;

    // Restoring the original handle lets tear-down release that reference count as usual.
    broken->refcount = kept;
    ASSERT_EQ(truncation_profile_db_set(p(acl_key(0)), broken.get(), 1), QZ_STATUS_SUCCESS);
}

// Set-up, dump and tear-down under a heap that fails: allocation n of the
// test thread fails (only it, or it and all later ones), at verbosity 0 and
// at the highest one. Every call answers with a status, a failed init or
// deinit answers "no memory" or "no resources", and afterwards, with the heap
// healthy again, the module is either up and working or cleanly down, can be
// brought up and down again, and no reference count is left behind.
class ModuleHeapSweep : public Module {
protected:
    // Only the init and deinit statuses are kept, because the calls between them may fail under
    // the sweep and are not checked.
    struct Results {
        qz_status_t init, deinit;
    };

    // Init, a profile added, dumped to a text and a JSON output, destroyed
    // and completed by the collector, deinit. (A profile still queued at
    // deinit is completed after its entry was cleared, and its reference
    // count stays with the reference counting.)
    static Results run(FILE *dump_key)
    {
        Results r{};
        const auto key = acl_key(1);
        const auto cfg = acl_cfg(64);
        r.init = truncation_profile_init();
        truncation_profile_set(QZ_ACCESS_CMD_CREATE, &key, &cfg);
        const dbg_dump_params_t params = {dump_key};
        truncation_profile_debug_dump(&params);
        truncation_profile_set(QZ_ACCESS_CMD_DESTROY, &key, nullptr);
        gc_activate();
        gc_activate();
        r.deinit = truncation_profile_deinit();
        return r;
    }

    static bool out_of_memory(qz_status_t rc) { return rc == QZ_STATUS_NO_MEMORY || rc == QZ_STATUS_NO_RESOURCES; }

    static void expect_recovers()
    {
        const auto key = acl_key(1);
        // Reads the library's own flag directly, because a failed init or deinit may leave the
        // module either up or down.
        if (g_truncation_profile_initialized) {
            EXPECT_TRUE(db_initialized());
            EXPECT_EQ(type_registered(), 1u);
            // The create may have failed during the sweep, so the profile is destroyed only if it
            // exists.
            if (exists(key)) {
                ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
            }
            run_collector();
            ASSERT_EQ(truncation_profile_deinit(), QZ_STATUS_SUCCESS);
        }
        EXPECT_FALSE(db_initialized());
        EXPECT_EQ(type_registered(), 0u);
        ASSERT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
        ASSERT_EQ(add(key, acl_cfg(128)), QZ_STATUS_SUCCESS);
        ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
        run_collector();
        ASSERT_EQ(truncation_profile_deinit(), QZ_STATUS_SUCCESS);
        // Deinitialising reference counting fails while any count remains, which is how a leaked
        // reference shows; the system is then brought up again so tear-down can stop it.
        EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS)
            << "a reference count was left behind";
        ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
    }

    void sweep_at(qz_verbosity_level_t level)
    {
        // Logging to stderr is switched off so the many failing runs stay quiet, and it is
        // switched back on at the end.
        qz_log_set_stderr(0);
        truncation_profile_log_verbosity_level_set(level);
        unsigned long total = 0;
        {
            DumpOutputs out;
            // A healthy run must succeed first. A second run then counts its allocations, which
            // gives the range of n to sweep.
            const Results healthy = run(out.key());
            ASSERT_EQ(healthy.init, QZ_STATUS_SUCCESS);
            ASSERT_EQ(healthy.deinit, QZ_STATUS_SUCCESS);
            total = alloc_fault::count([&] { run(out.key()); });
        }
        ASSERT_GT(total, 0u);
        // For each allocation number n and each mode, fail once or fail from n on, the fixture is
        // rebuilt, so every run starts with the module down and a fresh collector.
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            alloc_fault_disarm();
            TearDown();
            SetUp();
            // TearDown resets the level to NOTICE, so the swept level is set again.
            truncation_profile_log_verbosity_level_set(level);
            // The outputs are created before arming, so their own allocations are not counted. The
            // heap is disarmed right after run, so the checks and the recovery allocate normally.
            DumpOutputs out;
            alloc_fault_arm(n, mode, 1);
            const Results got = run(out.key());
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << (mode ? " on" : " once") << ", level " << level);
            // Only the first failure is checked, and it must be an out-of-memory status; when init
            // already failed, the deinit status is not checked.
            if (got.init != QZ_STATUS_SUCCESS) {
                EXPECT_TRUE(out_of_memory(got.init)) << "init answered " << got.init;
            } else if (got.deinit != QZ_STATUS_SUCCESS) {
                EXPECT_TRUE(out_of_memory(got.deinit)) << "deinit answered " << got.deinit;
            }
            expect_recovers();
        });
        qz_log_set_stderr(1);
    }
};

// Sweeping at NONE covers every allocation failure with no log line written.
TEST_F(ModuleHeapSweep, QuietLevel)
{
    sweep_at(QZ_VERBOSITY_LEVEL_NONE);
}

// Sweeping at DEBUG covers the same failures with every log call active, including any allocations
// made while logging.
TEST_F(ModuleHeapSweep, HighestLevel)
{
    sweep_at(QZ_VERBOSITY_LEVEL_DEBUG);
}

} // namespace
