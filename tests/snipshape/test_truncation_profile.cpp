// Truncation profiles through the library's entry points: add, modify, read,
// the by-session variants, references, destroy, deletion through the garbage
// collector (also lazily and when added again while queued), and the failures
// of those paths.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "log_capture.h"
#include "qz_log_capture.h"
#include "status_print.h"
#include "trunc_module.h"
#include "truncation_profile_internal.h"

namespace {

using testsupport::LogCapture;
using namespace trunctest;
using testsupport::kb_status;

using Profile = Profiles;

// Sets lazy_delete_mode before the base setup runs. In this mode, as the tests below show,
// destroying a referenced profile only marks it pending, and the deletion happens when its last
// reference is returned; outside it the destroy answers Resource In Use.
class LazyProfile : public Profiles {
protected:
    void SetUp() override
    {
        lazy_delete_mode = 1;
        Profiles::SetUp();
    }
};

// Compares every byte of the two configurations, so fields the library is expected to clear, such
// as the masking fields when masking is off, must match as well.
bool same_cfg(const qz_truncation_profile_cfg_t &a, const qz_truncation_profile_cfg_t &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// With two leaf devices, one ITPR write goes to each, both at the same index. The expectations
// here and below put ACL id 0 at index 12, id 1 at 13 and id 2 at 14. A new profile starts with no
// references, and its neighbour id 0 is not created.
TEST_F(Profile, AddProgramsEveryLeafDeviceAndReadsBack)
{
    set_leaves({4, 8});
    const auto key = acl_key(1);
    ASSERT_EQ(add(key, acl_cfg(96)), QZ_STATUS_SUCCESS);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 2u);
    for (const auto &r : recs) {
        EXPECT_EQ(r.index, 13u);
        EXPECT_EQ(r.mode, 1u);
        EXPECT_EQ(r.size, 96u);
    }
    EXPECT_EQ(exists(key), 1u);
    EXPECT_EQ(refcount(key), 0u);
    EXPECT_TRUE(same_cfg(stored(key), acl_cfg(96)));
    EXPECT_EQ(exists(acl_key(0)), 0u);
}

// The masked profile is stored exactly as given, while the unmasked one must equal a plain
// mirror_cfg(300), so its masking fields are dropped. Labels {0, 8} reach the register as bits 0
// and 8, that is 0x101; masked writes use mode 2 and unmasked ones mode 1.
TEST_F(Profile, MirrorConfigurationIsStoredAsUsed)
{
    const auto masked = masked_cfg(256, {0, 8}, 6, {1});
    ASSERT_EQ(add(mirror_key(3), masked), QZ_STATUS_SUCCESS);
    auto unmasked = masked_cfg(300, {2, 3}, 12, {4});
    unmasked.mirror_cfg.masking_enable = 0;
    ASSERT_EQ(add(mirror_key(4), unmasked), QZ_STATUS_SUCCESS);

    EXPECT_TRUE(same_cfg(stored(mirror_key(3)), masked));
    EXPECT_TRUE(same_cfg(stored(mirror_key(4)), mirror_cfg(300))) << "no masking field survives with masking disabled";
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].mode, 2u);
    EXPECT_EQ(recs[0].labels, 0x101u);
    EXPECT_EQ(recs[1].mode, 1u);
    EXPECT_EQ(recs[1].labels, 0u);
}

// Three failures with no register access and no entry created. First, 60 is under the minimum of
// 64; 64 itself passes elsewhere. Second, the out-of-range id 7 is rejected by key validation
// before command 5 is looked at. Third, only with a valid key does command 5 answer Command
// Unsupported.
TEST_F(Profile, ValidationComesFirst)
{
    LogCapture log;
    EXPECT_EQ(add(acl_key(0), acl_cfg(60)), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "ACL Truncation-Profile truncate size must be a multiple of 4 and above 64, not 60.\n",
                              "Failed in __validate_truncation_profile_attributes, err: Parameter Error\n",
                          }));
    log.clear();
    EXPECT_EQ(truncation_profile_set(static_cast<qz_access_cmd_t>(5), p(acl_key(7)), nullptr), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "ACL's truncation-profile ID 7 exceeds range .\n",
                              "Failed in truncation-profile key validation, err: Parameter Error\n",
                              "Failed in truncation_profile_validate, err: Parameter Error\n",
                          }));
    log.clear();
    EXPECT_EQ(truncation_profile_set(static_cast<qz_access_cmd_t>(5), p(acl_key(0)), nullptr),
              QZ_STATUS_CMD_UNSUPPORTED);
    EXPECT_EQ(log.logs(), std::vector<std::string>{"Unsupported command: GET\n"});
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
    EXPECT_EQ(exists(acl_key(0)), 0u);
}

// A modify first writes mode 0 with size 0, turning the profile off, and then writes the new
// configuration. The reference count handle is kept rather than replaced.
TEST_F(Profile, ModifyTurnsTheProfileOffThenWritesTheNewOne)
{
    const auto key = acl_key(2);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    const sdk_refcount_t before = entry(key)->refcount;
    sdk_core_sim_clear_log();
    ASSERT_EQ(add(key, acl_cfg(128)), QZ_STATUS_SUCCESS);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].mode, 0u);
    EXPECT_EQ(recs[0].size, 0u);
    EXPECT_EQ(recs[1].mode, 1u);
    EXPECT_EQ(recs[1].size, 128u);
    EXPECT_EQ(entry(key)->refcount, before) << "the reference count stays";
    EXPECT_EQ(stored(key).acl_cfg.trunc_size, 128u);
}

// An ACL profile that holds a reference refuses any modify. Nothing reaches the registers, and the
// stored size stays 64.
TEST_F(Profile, AclProfileBoundToAnAclIsNotModified)
{
    const auto key = acl_key(0);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    sdk_core_sim_clear_log();
    LogCapture log;
    EXPECT_EQ(add(key, acl_cfg(128)), QZ_STATUS_RESOURCE_IN_USE);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Cannot change Truncation-Profile that bound to ACL.\n",
                              "Failed in __validate_modify_trunc_profile_is_allowed, err: Resource In Use\n",
                          }));
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
    EXPECT_EQ(stored(key).acl_cfg.trunc_size, 64u);
}

// A referenced mirror profile may be modified only when the SPAN session mapped to mirror id 3
// exists and is disabled. The cases run in order on the same profile. In the first there is no
// session, so the internal-to-external lookup fails. In the second, session 40 is mapped to 3 and
// enabled. The third disables that same session, which lets the modify through with its off and on
// writes.
TEST_F(Profile, MirrorProfileFollowsItsSession)
{
    const auto key = mirror_key(3);
    ASSERT_EQ(add(key, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    const struct {
        const char *what;
        bool session;
        uint32_t enabled;
        qz_status_t rc;
        std::vector<std::string> logs;
    } cases[] = {
        {"no session",
         false,
         0,
         QZ_STATUS_ENTRY_NOT_FOUND,
         {"Failed in span_db_session_int_to_ext, err: Entry Not Found\n",
          "Failed in __validate_modify_trunc_profile_is_allowed, err: Entry Not Found\n"}},
        {"session enabled",
         true,
         1,
         QZ_STATUS_RESOURCE_IN_USE,
         {"Cannot change Truncation-Profile when SPAN session id[3] is enabled.\n",
          "Failed in __validate_modify_trunc_profile_is_allowed, err: Resource In Use\n"}},
        {"session disabled", true, 0, QZ_STATUS_SUCCESS, {}},
    };
    for (const auto &c : cases) {
        if (c.session)
            sdk_core_sim_span_session_set(40, 3, c.enabled);
        // Cleared per case, so that itpr_writes counts only the writes of that case.
        sdk_core_sim_clear_log();
        LogCapture log;
        EXPECT_EQ(add(key, mirror_cfg(128)), c.rc) << c.what;
        EXPECT_EQ(log.logs(), c.logs) << c.what;
        EXPECT_EQ(itpr_writes().size(), c.rc == QZ_STATUS_SUCCESS ? 2u : 0u) << c.what;
    }
    // Only the last case modified the profile, and the single reference taken before the loop
    // survives it.
    EXPECT_EQ(refcount(key), 1u) << "a modification keeps the references";
    EXPECT_EQ(entry(key)->references.count, 1u);
    EXPECT_EQ(stored(key).mirror_cfg.trunc_size, 128u);
}

TEST_F(Profile, BySessionIdentifier)
{
    // External session 9 maps to internal mirror 2, so the by-session create lands at
    // mirror_key(2), and the by-session read sees its size of 72.
    sdk_core_sim_span_session_set(9, 2, 0);
    ASSERT_EQ(truncation_profile_set_by_session_id(QZ_ACCESS_CMD_CREATE, p(mirror_key(9)), p(mirror_cfg(72))),
              QZ_STATUS_SUCCESS);
    EXPECT_EQ(exists(mirror_key(2)), 1u);
    qz_truncation_profile_cfg_t cfg;
    ASSERT_EQ(truncation_profile_get_by_session_id(p(mirror_key(9)), &cfg), QZ_STATUS_SUCCESS);
    EXPECT_EQ(cfg.mirror_cfg.trunc_size, 72u);

    // ACL keys pass as they are.
    ASSERT_EQ(truncation_profile_set_by_session_id(QZ_ACCESS_CMD_CREATE, p(acl_key(3)), p(acl_cfg(64))),
              QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_get_by_session_id(p(acl_key(3)), &cfg), QZ_STATUS_SUCCESS);
    EXPECT_EQ(cfg.acl_cfg.trunc_size, 64u);
    // Translation ran only for the two mirror calls, not for the ACL ones.
    EXPECT_EQ(sdk_core_sim_call_count(SDK_CORE_SIM_SPAN_EXT_TO_INT), 2u);
}

// Without a mapped session, each by-session call fails at the translation and logs once; no
// topology query and no register access follow.
TEST_F(Profile, UntranslatableSessionCallsNothingElse)
{
    LogCapture log;
    EXPECT_EQ(truncation_profile_set_by_session_id(QZ_ACCESS_CMD_CREATE, p(mirror_key(9)), p(mirror_cfg(72))),
              QZ_STATUS_ENTRY_NOT_FOUND);
    qz_truncation_profile_cfg_t cfg;
    EXPECT_EQ(truncation_profile_get_by_session_id(p(mirror_key(9)), &cfg), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Failed in span_db_session_ext_to_int, err: Entry Not Found\n",
                              "Failed in span_db_session_ext_to_int, err: Entry Not Found\n",
                          }));
    EXPECT_EQ(sdk_core_sim_call_count(SDK_CORE_SIM_TOPO), 0u);
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
}

// Translation succeeds (9 to 2), but no profile 2 exists. The destroy's failure is therefore
// reported with the internal id, and mirror profiles print as type=0 while ACL ones print as
// type=1.
TEST_F(Profile, BySessionReportsTheFailureOfTheCall)
{
    sdk_core_sim_span_session_set(9, 2, 0);
    LogCapture log;
    EXPECT_EQ(truncation_profile_set_by_session_id(QZ_ACCESS_CMD_DESTROY, p(mirror_key(9)), nullptr),
              QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Truncation-Profile[type=0, id=2] isn't exists.\n",
                              "Failed in truncation_profile_set, err: Entry Not Found\n",
                          }));
}

// Each reference gets its own handle, listed by name in the entry, and the two on mirror 5 are
// kept apart from the one on ACL 2. Returning references removes handles one by one, and at zero
// the profile still exists.
TEST_F(Profile, ReferencesAreNamedAndDistinct)
{
    const auto mirror = mirror_key(5);
    const auto acl = acl_key(2);
    ASSERT_EQ(add(mirror, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(add(acl, acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&mirror), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&mirror), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&acl), QZ_STATUS_SUCCESS);
    auto e = entry(mirror);
    ASSERT_EQ(e->references.count, 2u);
    EXPECT_NE(e->references.handles[0], e->references.handles[1]);
    EXPECT_EQ(reference_names(*e), "SPAN_TRUNC_PROFILE[5], SPAN_TRUNC_PROFILE[5], ");
    EXPECT_EQ(reference_names(*entry(acl)), "ACL_TRUNC_PROFILE[2], ");
    EXPECT_EQ(refcount(mirror), 2u);

    ASSERT_EQ(truncation_profile_refcount_dec(&mirror), QZ_STATUS_SUCCESS);
    e = entry(mirror);
    ASSERT_EQ(e->references.count, 1u);
    ASSERT_EQ(truncation_profile_refcount_dec(&mirror), QZ_STATUS_SUCCESS);
    EXPECT_EQ(refcount(mirror), 0u);
    EXPECT_EQ(entry(mirror)->references.count, 0u);
    EXPECT_EQ(exists(mirror), 1u) << "a profile losing its last reference stays";
}

// Returning a reference when the count is zero fails with Parameter Exceeds Range, and every byte
// of the entry stays as it was.
TEST_F(Profile, DecrementWithoutReferenceIsRefused)
{
    const auto key = mirror_key(3);
    ASSERT_EQ(add(key, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    const auto before = entry(key);
    LogCapture log;
    EXPECT_EQ(truncation_profile_refcount_dec(&key), QZ_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Tried to reduce refcount to negative number on SPAN_TRUNC_PROFILE[3]\n",
                              "Failed in dec Truncation-Profile ref_count, err: Parameter exceeds range\n",
                          }));
    EXPECT_EQ(std::memcmp(before.get(), entry(key).get(), sizeof(truncation_profile_db_entry_t)), 0);
}

// All three reference calls answer Entry Not Found for an absent profile. The log of the inc names
// DB entry 13, the same number as the register index of ACL id 1.
TEST_F(Profile, ReferencesOfAMissingProfile)
{
    LogCapture log;
    EXPECT_EQ(truncation_profile_refcount_inc(p(acl_key(1))), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Truncation-Profile DB entry 13 isn't exists.\n",
                              "Failed in truncation_profile_db_get, err: Entry Not Found\n",
                          }));
    uint32_t count = 0;
    EXPECT_EQ(truncation_profile_refcount_get(p(acl_key(1)), &count), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(truncation_profile_refcount_dec(p(acl_key(1))), QZ_STATUS_ENTRY_NOT_FOUND);
}

// Destroy writes mode 0 at index 12 on both leaves and pushes one object to the collector's queue.
// That object's data is the entry's address; it waits in the pending-fence state, with size 1 and
// subtype and extra at 0. The entry is marked invalid and holds the collector handle. So get and a
// second destroy treat it as absent, and the second destroy queues nothing more.
TEST_F(Profile, DestroyTurnsOffAndQueuesTheProfile)
{
    set_leaves({1, 2});
    const auto key = acl_key(0);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    sdk_core_sim_clear_log();
    ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 2u);
    for (const auto &r : recs) {
        EXPECT_EQ(r.index, 12u);
        EXPECT_EQ(r.mode, 0u);
    }
    EXPECT_EQ(queued(), 1u);
    gc_object_data_t head{};
    ASSERT_EQ(kb_status(gc_db_object_type_queue_top(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, &head)), UTILS_STATUS_SUCCESS);
    truncation_profile_db_entry_t *context = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(&key, &context), QZ_STATUS_SUCCESS);
    EXPECT_EQ(head.object_data, reinterpret_cast<uintptr_t>(context));
    EXPECT_EQ(head.state, GC_STATE_PENDING_FENCE_E);
    EXPECT_EQ(head.size, 1u);
    EXPECT_EQ(head.subtype, 0u);
    EXPECT_EQ(head.extra, 0u);
    EXPECT_EQ(context->valid, 0u);
    EXPECT_NE(context->gc_handle, nullptr);

    EXPECT_EQ(exists(key), 0u);
    qz_truncation_profile_cfg_t cfg;
    EXPECT_EQ(truncation_profile_get(&key, &cfg), QZ_STATUS_ENTRY_NOT_FOUND);
    LogCapture log;
    EXPECT_EQ(destroy(key), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(log.logs(), std::vector<std::string>{"Truncation-Profile[type=1, id=0] isn't exists.\n"});
    EXPECT_EQ(queued(), 1u);
}

// The first collector job only starts one slow fence and keeps the object. The second finds the
// fence done, completes the deletion and zeroes the whole entry. A later add of the key starts no
// fence and gets a new reference count at 0.
TEST_F(Profile, TheCollectorCompletesTheDeletionAfterASlowFence)
{
    const auto key = mirror_key(1);
    ASSERT_EQ(add(key, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(g_fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_SLOW_E});
    EXPECT_EQ(queued(), 1u) << "held until the fence is seen done";
    EXPECT_EQ(kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(queued(), 0u);
    const auto e = entry(key);
    const truncation_profile_db_entry_t zero{};
    EXPECT_EQ(std::memcmp(e.get(), &zero, sizeof zero), 0) << "the completion clears the entry";

    // A later add is a plain new add: no fence, a fresh reference count.
    ASSERT_EQ(add(key, mirror_cfg(128)), QZ_STATUS_SUCCESS);
    EXPECT_EQ(g_fence.starts.size(), 1u);
    EXPECT_EQ(refcount(key), 0u);
}

// Outside lazy mode, the destroy of a referenced profile fails with Resource In Use before
// anything else happens. The entry stays byte for byte, no register is written and nothing is
// queued.
TEST_F(Profile, ReferencedProfileIsNotDestroyedOutsideLazyMode)
{
    const auto key = acl_key(0);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    const auto before = entry(key);
    sdk_core_sim_clear_log();
    LogCapture log;
    EXPECT_EQ(destroy(key), QZ_STATUS_RESOURCE_IN_USE);
    EXPECT_EQ(log.logs(),
              std::vector<std::string>{"Failed in destroy Truncation-Profile[type=1, id=0], err = Resource In Use.\n"});
    EXPECT_EQ(std::memcmp(before.get(), entry(key).get(), sizeof(truncation_profile_db_entry_t)), 0);
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(LazyProfile, DestroyWhileReferencedDeletesAtTheLastReference)
{
    set_leaves({6});
    const auto key = acl_key(2);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    sdk_core_sim_clear_log();

    // Two destroys while referenced both succeed and only mark the profile, which stays programmed
    // with its size. While it is marked, a new reference is refused as Entry Not Found and an add
    // as Entry Already Exists.
    ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
    EXPECT_EQ(destroy(key), QZ_STATUS_SUCCESS) << "marked again";
    EXPECT_EQ(sdk_core_sim_access_count(), 0u) << "still programmed";
    EXPECT_EQ(exists(key), 1u);
    EXPECT_EQ(stored(key).acl_cfg.trunc_size, 64u);
    {
        LogCapture log;
        EXPECT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_ENTRY_NOT_FOUND);
        EXPECT_EQ(add(key, acl_cfg(128)), QZ_STATUS_ENTRY_ALREADY_EXISTS);
        EXPECT_EQ(log.logs(), (std::vector<std::string>{
                                  "Trunc_Profile[type=1, id=2] is pending to delete.\n",
                                  "Failed to add Trunc_Profile [type=1, id=2]: pending to SW delete\n",
                                  "Trunc_Profile[type=1, id=2] cannot be added, err: Entry Already Exists\n",
                              }));
    }

    // The first returned reference leaves one, so the deletion waits and nothing is queued. The
    // second is the last one and runs the deletion: one off write at index 14 on the single leaf,
    // one queued object, and the entry invalid with a collector handle.
    ASSERT_EQ(truncation_profile_refcount_dec(&key), QZ_STATUS_SUCCESS);
    EXPECT_EQ(queued(), 0u);
    ASSERT_EQ(truncation_profile_refcount_dec(&key), QZ_STATUS_SUCCESS);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].mode, 0u);
    EXPECT_EQ(recs[0].index, 14u);
    EXPECT_EQ(queued(), 1u);
    auto e = entry(key);
    EXPECT_EQ(e->valid, 0u);
    EXPECT_NE(e->gc_handle, nullptr);
    EXPECT_EQ(e->references.count, 0u) << "the last handle is taken out after the deletion";
    EXPECT_EQ(exists(key), 0u);

    // The collector run clears the pending mark. The add afterwards needs no fence of its own, so
    // the only fence started is the collector's.
    run_collector();
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(entry(key)->pending_delete, 0u);
    ASSERT_EQ(add(key, acl_cfg(128)), QZ_STATUS_SUCCESS);
    EXPECT_EQ(g_fence.starts.size(), 1u);
}

// Here the deletion at the last reference fails at the register, yet refcount_dec still succeeds
// and only logs. The profile stays unreferenced and unqueued. A later destroy, with the register
// healthy, deletes it and queues it.
TEST_F(LazyProfile, FailedDeletionAtTheLastReferenceIsRetriedByDestroy)
{
    const auto key = mirror_key(2);
    ASSERT_EQ(add(key, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
    sdk_core_sim_reg_fail(QZ_REG_ITPR_ID, SDK_CORE_SIM_ANY_DEV, QZD_ACCESS_REG_STATUS_TIMEOUT);
    {
        LogCapture log;
        EXPECT_EQ(truncation_profile_refcount_dec(&key), QZ_STATUS_SUCCESS) << "the callback's failure stays there";
        EXPECT_TRUE(log.logged("Failed in __truncation_profile_delete. Trunc-Profile[type=0, id=2].\n"));
    }
    EXPECT_EQ(exists(key), 1u);
    EXPECT_EQ(refcount(key), 0u);
    EXPECT_EQ(queued(), 0u);

    sdk_core_sim_reg_fail(QZ_REG_ITPR_ID, SDK_CORE_SIM_ANY_DEV, 0);
    ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(exists(key), 0u);
}

// The profile is destroyed and queued, then added again. The add runs one slow fence synchronously
// and takes the object out of the queue. The entry becomes valid again, with no collector handle
// and no references. Only the new configuration is written (mode 1, size 128), with no off write
// before it.
TEST_F(Profile, AddAgainWhileQueuedTakesTheObjectBack)
{
    const auto key = acl_key(3);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_refcount_dec(&key), QZ_STATUS_SUCCESS);
    ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
    ASSERT_EQ(queued(), 1u);
    sdk_core_sim_clear_log();

    ASSERT_EQ(add(key, acl_cfg(128)), QZ_STATUS_SUCCESS);
    EXPECT_EQ(g_fence.starts, std::vector<uint32_t>{GC_FENCE_TYPE_SLOW_E}) << "one synchronous slow fence";
    EXPECT_EQ(queued(), 0u);
    const auto e = entry(key);
    EXPECT_EQ(e->valid, 1u);
    EXPECT_EQ(e->gc_handle, nullptr);
    EXPECT_EQ(e->references.count, 0u);
    EXPECT_EQ(refcount(key), 0u);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].mode, 1u);
    EXPECT_EQ(recs[0].size, 128u);

    // Nothing is left for the collector to complete later.
    run_collector();
    EXPECT_EQ(exists(key), 1u);

    // Neither the taken-back profile nor the one completed now keeps a
    // reference count.
    ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
    run_collector();
    // Deinitializing the refcount system succeeds only when no count is left, which
    // expect_recovers also relies on. It is initialized again for the rest of the fixture.
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
}

// A write that times out answers Timeout but leaves the entry created. The next add of the same
// key, with the register healthy, therefore writes off and then on, as a modify does.
TEST_F(Profile, FailedWriteOnAddKeepsTheEntry)
{
    const auto key = acl_key(1);
    sdk_core_sim_reg_fail(QZ_REG_ITPR_ID, SDK_CORE_SIM_ANY_DEV, QZD_ACCESS_REG_STATUS_TIMEOUT);
    LogCapture log;
    EXPECT_EQ(add(key, acl_cfg(64)), QZ_STATUS_TIMEOUT);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Failed ITPR set: [TIMEOUT] egress direction.\n",
                              "Failed in __truncation_profile_set_itpr_reg, err: Timeout\n",
                          }));
    EXPECT_EQ(exists(key), 1u);

    // The next add of the key takes the modify path.
    sdk_core_sim_reg_fail(QZ_REG_ITPR_ID, SDK_CORE_SIM_ANY_DEV, 0);
    sdk_core_sim_clear_log();
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].mode, 0u);
    EXPECT_EQ(recs[1].mode, 1u);
}

// A register status the library does not recognize maps to Unknown Register Status. The destroy
// stops there, with the profile kept and nothing queued.
TEST_F(Profile, FailedWriteOnDestroyQueuesNothing)
{
    const auto key = mirror_key(0);
    ASSERT_EQ(add(key, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    sdk_core_sim_reg_fail(QZ_REG_ITPR_ID, SDK_CORE_SIM_ANY_DEV, 25);
    LogCapture log;
    EXPECT_EQ(destroy(key), QZ_STATUS_UNKNOWN_REG_STATUS);
    EXPECT_EQ(log.logs(),
              (std::vector<std::string>{
                  "Failed ITPR set: [Unknown return code] egress direction.\n",
                  "Failed in __truncation_profile_set_itpr_reg failed. Trunc-Profile[type=0, id=0], err: Register "
                  "Access Error.\n",
                  "Failed in __truncation_profile_delete for Truncation-Profile[type=0, id=0].\n",
              }));
    EXPECT_EQ(exists(key), 1u);
    EXPECT_EQ(queued(), 0u);
}

// Each entry point refuses a null key, configuration or output pointer with Parameter Null,
// including a create with no configuration, and nothing is created.
TEST_F(Profile, NullPointersAreRefused)
{
    const auto key = acl_key(0);
    uint32_t v = 0;
    qz_truncation_profile_cfg_t cfg;
    LogCapture log;
    EXPECT_EQ(truncation_profile_set(QZ_ACCESS_CMD_CREATE, &key, nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_set(QZ_ACCESS_CMD_CREATE, nullptr, &cfg), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_set_by_session_id(QZ_ACCESS_CMD_CREATE, nullptr, &cfg), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_get(&key, nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_get_by_session_id(nullptr, &cfg), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_is_exists(&key, nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_refcount_get(&key, nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_refcount_inc(nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_is_exists(nullptr, &v), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_log_verbosity_level_get(nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_TRUE(log.logged("Truncation-Profile configuration is NULL.\n"));
    EXPECT_EQ(exists(key), 0u);
}

// At level NONE no failure path writes anything: validation, register timeout, missing entry and
// unsupported command all stay silent.
TEST_F(Profile, LevelZeroWritesNoMessage)
{
    ASSERT_EQ(truncation_profile_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NONE), QZ_STATUS_SUCCESS);
    sdk_core_sim_reg_fail(QZ_REG_ITPR_ID, SDK_CORE_SIM_ANY_DEV, QZD_ACCESS_REG_STATUS_TIMEOUT);
    LogCapture log;
    EXPECT_EQ(add(acl_key(0), acl_cfg(60)), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(add(acl_key(0), acl_cfg(64)), QZ_STATUS_TIMEOUT);
    EXPECT_EQ(destroy(acl_key(1)), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(truncation_profile_refcount_inc(p(acl_key(2))), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(truncation_profile_set(QZ_ACCESS_CMD_NONE, p(acl_key(0)), nullptr), QZ_STATUS_CMD_UNSUPPORTED);
    EXPECT_TRUE(log.lines().empty());
}

// The entry is marked pending and the module deinitialized, so the delete callback refuses with
// the SDK error and touches no register. Its context is built from the first eight bytes of the
// key.
TEST_F(Profile, DeleteCallbackNeedsTheModule)
{
    ASSERT_EQ(add(acl_key(0), acl_cfg(64)), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_db_pending_delete_set(p(acl_key(0)), 1), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_deinit(), QZ_STATUS_SUCCESS);
    sdk_core_sim_clear_log();
    LogCapture log;
    uint64_t context;
    std::memcpy(&context, p(acl_key(0)), sizeof context);
    EXPECT_EQ(kb_status(__delete_pending_trunc_profile_cb(context)), UTILS_STATUS_SDK_ERROR);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Truncation-Profile module is not initialized. err: Module Not Initialized\n",
                              "Failed in __validate_truncation_profile_initialized, err: Module Not Initialized\n",
                          }));
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
}

// Calling the completion callback directly on a live entry clears it at once. The next add needs
// no fence, since nothing is queued.
TEST_F(Profile, CompletionCallbackClearsTheEntry)
{
    const auto key = mirror_key(6);
    ASSERT_EQ(add(key, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    truncation_profile_db_entry_t *context = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(&key, &context), QZ_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(__truncation_profile_gc_delete_cb(reinterpret_cast<uintptr_t>(context))), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(exists(key), 0u);
    EXPECT_EQ(add(key, mirror_cfg(64)), QZ_STATUS_SUCCESS);
    EXPECT_EQ(g_fence.starts.size(), 0u);
}

// Names follow the key type, and type 7 is printed as ACL. With a length of 8 the name is cut to 7
// characters plus the terminator.
TEST(ReferenceName, ByKeyType)
{
    const struct {
        qz_truncation_profile_key_t key;
        size_t len;
        const char *name;
    } cases[] = {
        {mirror_key(5), 65, "SPAN_TRUNC_PROFILE[5]"},
        {acl_key(2), 65, "ACL_TRUNC_PROFILE[2]"},
        {key_of_type(7, 1), 65, "ACL_TRUNC_PROFILE[1]"},
        {mirror_key(5), 8, "SPAN_TR"},
    };
    for (const auto &c : cases) {
        char buf[65];
        EXPECT_STREQ(__truncation_profile_ref_name_print(buf, c.len, &c.key), c.name);
    }
}

// Thresholds of 0 make every push start the type's timer at once; with that
// timer gone the push queues the object and still reports a failure.
class FailingPush : public Profiles {
protected:
    void SetUp() override
    {
        // The module is initialized only after the zeroed profile counts are in place, so its init
        // already sees them.
        init_library = false;
        Profiles::SetUp();
        rm_resources_t rm = rm_resource_global;
        rm.truncation_profiles_mirror_num = 0;
        rm.truncation_profiles_acl_num = 0;
        sdk_core_sim_resources_set(&rm);
        ASSERT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
    }
};

// Returning the type's timer before the destroy makes the push fail. The destroy answers Entry Not
// Found, the object is taken back out of the queue, and the profile stays with no collector
// handle.
TEST_F(FailingPush, ProfileStaysWhenThePushFails)
{
    const auto key = acl_key(0);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    uint32_t timer = 0;
    ASSERT_EQ(kb_status(gc_db_object_timer_handle_get(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, &timer)),
              UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(sdk_timer_put(timer)), UTILS_STATUS_SUCCESS);

    LogCapture log;
    EXPECT_EQ(destroy(key), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(log.logged("Failed to push TRUNCATION_PROFILE object to GC, err: Entry not found\n"));
    EXPECT_EQ(queued(), 0u) << "the object is taken out again";
    EXPECT_EQ(exists(key), 1u);
    EXPECT_EQ(entry(key)->gc_handle, nullptr);

    // The timer slot is taken again so that the type goes down cleanly.
    sdk_timer_handle_t again = 0;
    // The slot returned above is handed out again, so the same handle comes back.
    ASSERT_EQ(kb_status(sdk_timer_get(0, SDK_TIMER_TYPE_ONE_SHOT_E, nullptr, 0, 0, &again)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(again, timer);
}

constexpr uint8_t kSweepSession = 5; // external identifier of mirror 1

// What the steps of the sweep read into and dump to.
struct SweepState {
    // Receives the output of the get steps; flag receives the exists and count answers.
    qz_truncation_profile_cfg_t cfg{};
    uint32_t flag = 0;
    // Target of the dump step, opened in SetUp and closed in TearDown.
    FILE *sink = nullptr;
};

// One step of the sweep. call answers a raw status, so qz statuses and utilities statuses fit into
// one Results array.
struct SweepStep {
    const char *what;
    uint32_t (*call)(SweepState &);
    bool utils_status; // a collector job: answers a utilities status
    bool queues;       // pushes into the collector's object pool
};

// Function-local statics give each key one fixed address across every step.
const qz_truncation_profile_key_t &sweep_mirror()
{
    static const auto k = mirror_key(1);
    return k;
}

const qz_truncation_profile_key_t &sweep_acl()
{
    static const auto k = acl_key(2);
    return k;
}

const qz_truncation_profile_key_t &sweep_by_session()
{
    static const auto k = mirror_key(kSweepSession);
    return k;
}

qz_status_t sweep_add(const qz_truncation_profile_key_t &key, const qz_truncation_profile_cfg_t &cfg)
{
    return truncation_profile_set(QZ_ACCESS_CMD_CREATE, &key, &cfg);
}

qz_status_t sweep_destroy(const qz_truncation_profile_key_t &key)
{
    return truncation_profile_set(QZ_ACCESS_CMD_DESTROY, &key, nullptr);
}

// Add, modify (also by session), read, reference, destroy while queued
// and re-add, lazy destroy ended by the last reference, completion by
// the collector, dump. Nothing here allocates besides the calls.
const SweepStep kSweepSteps[] = {
    {"add masked mirror",
     [](SweepState &) -> uint32_t {
         // The steps run in this order on shared keys. The mirror keeps one of its two references
         // until the lazy destroy, so the last give-back performs its deletion. The acl is
         // destroyed, re-added while queued and destroyed again.
         return sweep_add(sweep_mirror(), masked_cfg(128, {0, 8}, 4, {1}));
     }},
    {"add acl", [](SweepState &) -> uint32_t { return sweep_add(sweep_acl(), acl_cfg(64)); }},
    {"modify acl", [](SweepState &) -> uint32_t { return sweep_add(sweep_acl(), acl_cfg(128)); }},
    {"modify mirror by session",
     [](SweepState &) -> uint32_t {
         // SetUp maps external session 5 to mirror 1, so this modifies the profile added by the
         // first step.
         const auto cfg = mirror_cfg(256);
         return truncation_profile_set_by_session_id(QZ_ACCESS_CMD_CREATE, &sweep_by_session(), &cfg);
     }},
    {"get", [](SweepState &t) -> uint32_t { return truncation_profile_get(&sweep_mirror(), &t.cfg); }},
    {"get by session",
     [](SweepState &t) -> uint32_t { return truncation_profile_get_by_session_id(&sweep_by_session(), &t.cfg); }},
    {"exists", [](SweepState &t) -> uint32_t { return truncation_profile_is_exists(&sweep_acl(), &t.flag); }},
    {"reference mirror", [](SweepState &) -> uint32_t { return truncation_profile_refcount_inc(&sweep_mirror()); }},
    {"reference mirror again",
     [](SweepState &) -> uint32_t { return truncation_profile_refcount_inc(&sweep_mirror()); }},
    {"count", [](SweepState &t) -> uint32_t { return truncation_profile_refcount_get(&sweep_mirror(), &t.flag); }},
    {"give back mirror", [](SweepState &) -> uint32_t { return truncation_profile_refcount_dec(&sweep_mirror()); }},
    {"reference acl", [](SweepState &) -> uint32_t { return truncation_profile_refcount_inc(&sweep_acl()); }},
    {"give back acl", [](SweepState &) -> uint32_t { return truncation_profile_refcount_dec(&sweep_acl()); }},
    {"destroy acl", [](SweepState &) -> uint32_t { return sweep_destroy(sweep_acl()); }, false, true},
    {"add acl while queued", [](SweepState &) -> uint32_t { return sweep_add(sweep_acl(), acl_cfg(64)); }},
    {"destroy referenced mirror", [](SweepState &) -> uint32_t { return sweep_destroy(sweep_mirror()); }},
    {"last reference of mirror",
     [](SweepState &) -> uint32_t { return truncation_profile_refcount_dec(&sweep_mirror()); }},
    {"destroy acl again", [](SweepState &) -> uint32_t { return sweep_destroy(sweep_acl()); }, false, true},
    {"collector job", [](SweepState &) -> uint32_t { return gc_activate(); }, true},
    {"collector job", [](SweepState &) -> uint32_t { return gc_activate(); }, true},
    {"dump",
     [](SweepState &t) -> uint32_t {
         // The dump goes to the null device. The step answers 0 because the dump returns no
         // status.
         dbg_dump_params_t params{};
         params.stream = t.sink;
         truncation_profile_debug_dump(&params);
         return 0u;
     }},
    {"add mirror while queued", [](SweepState &) -> uint32_t { return sweep_add(sweep_mirror(), mirror_cfg(256)); }},
    {"destroy mirror", [](SweepState &) -> uint32_t { return sweep_destroy(sweep_mirror()); }, false, true},
    {"collector job", [](SweepState &) -> uint32_t { return gc_activate(); }, true},
    {"collector job", [](SweepState &) -> uint32_t { return gc_activate(); }, true},
};

// Every profile operation under a heap that fails: allocation n of the test
// thread fails (only it, or it and all later ones) while a representative
// sequence runs, at verbosity 0 and at the highest one. Every call answers
// with a status; the first call that differs from a healthy run answers "no
// memory" or "no resources" (the collector's object pool answers a failed
// growth with its general error); the references stay matched with the
// counts; and afterwards, with the heap healthy again, the profiles are
// taken down completely and the module still adds a profile.
class HeapSweep : public Profiles {
protected:
    static constexpr size_t kCount = std::size(kSweepSteps);
    using Results = std::array<uint32_t, kCount>;

    SweepState state;

    // Lazy mode is set before the base setup, and session 5 is mapped to internal mirror 1 for the
    // by-session steps; fresh repeats both.
    void SetUp() override
    {
        lazy_delete_mode = 1;
        Profiles::SetUp();
        sdk_core_sim_span_session_set(kSweepSession, 1, 0);
        state.sink = std::fopen("/dev/null", "w");
        ASSERT_NE(state.sink, nullptr);
    }

    void TearDown() override
    {
        if (state.sink)
            std::fclose(state.sink);
        state.sink = nullptr;
        Profiles::TearDown();
    }

    // A full teardown and setup, which closes and reopens the sink and reinitializes the module,
    // so that each run starts from nothing.
    void fresh()
    {
        TearDown();
        SetUp();
    }

    // Runs every step even after one fails, so later steps also go through their failure paths.
    Results run()
    {
        Results r{};
        for (size_t i = 0; i < kCount; i++)
            r[i] = kSweepSteps[i].call(state);
        return r;
    }

    // The live handles of an entry are exactly its reference count.
    static void expect_references_matched(const qz_truncation_profile_key_t &key)
    {
        const auto e = entry(key);
        // An entry with no refcount handle has nothing to compare.
        if (!e->refcount)
            return;
        // Preset so that a get which writes nothing does not pass as a count of 0.
        uint32_t count = 0xDEAD;
        ASSERT_EQ(kb_status(sdk_refcount_get(&e->refcount, &count)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(e->references.count, count);
    }

    // With a healthy heap: every profile goes, through the collector, and
    // no reference count is left behind; the module adds a profile again.
    static void expect_recovers()
    {
        // Returns every reference, destroys what is left and drains the collector, then shows the
        // module still adds and deletes a profile. Deinitializing the module and then the refcount
        // system, which must succeed with nothing left, catches a lost count. The system is
        // initialized again for the next run.
        for (const auto &key : {sweep_mirror(), sweep_acl()}) {
            expect_references_matched(key);
            // In lazy mode, a profile already marked by a destroy is deleted at its last
            // reference, so exists may fall to 0 inside this loop.
            while (exists(key) && refcount(key))
                ASSERT_EQ(truncation_profile_refcount_dec(&key), QZ_STATUS_SUCCESS);
            if (exists(key)) {
                ASSERT_EQ(destroy(key), QZ_STATUS_SUCCESS);
            }
            EXPECT_EQ(exists(key), 0u);
        }
        run_collector();
        EXPECT_EQ(queued(), 0u);
        ASSERT_EQ(add(sweep_acl(), acl_cfg(64)), QZ_STATUS_SUCCESS);
        ASSERT_EQ(destroy(sweep_acl()), QZ_STATUS_SUCCESS);
        run_collector();
        EXPECT_EQ(queued(), 0u);
        ASSERT_EQ(truncation_profile_deinit(), QZ_STATUS_SUCCESS);
        EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS)
            << "a reference count was left behind";
        ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
    }

    static void expect_out_of_memory(const SweepStep &step, uint32_t rc)
    {
        // Collector jobs answer utilities statuses and the other steps answer qz statuses. A step
        // that pushes into the collector may also answer the general error from a failed growth of
        // the object pool.
        bool ok = step.utils_status ? rc == UTILS_STATUS_NO_MEMORY || rc == UTILS_STATUS_NO_RESOURCES
                                    : rc == QZ_STATUS_NO_MEMORY || rc == QZ_STATUS_NO_RESOURCES;
        ok = ok || (step.queues && rc == QZ_STATUS_ERROR);
        EXPECT_TRUE(ok) << step.what << " answered "
                        << (step.utils_status ? testing::PrintToString(kb_status(rc))
                                              : testing::PrintToString(static_cast<qz_status_t>(rc)));
    }

    void sweep_at(qz_verbosity_level_t level)
    {
        // Messages are kept off stderr during the sweep and restored at its end.
        qz_log_set_stderr(0);
        truncation_profile_log_verbosity_level_set(level);
        // The healthy run is the reference for every faulted run. Recovering after it also checks
        // that the sequence itself leaves nothing behind.
        const Results healthy = run();
        expect_recovers();
        fresh();
        truncation_profile_log_verbosity_level_set(level);
        // Counts the test thread's allocations in one whole run. The sweep then fails each of
        // them, both once and from that allocation on.
        const unsigned long total = alloc_fault::count([&] { run(); });
        ASSERT_GT(total, 0u);
        fresh();
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            truncation_profile_log_verbosity_level_set(level);
            // After a run with allocation n failing, only the first step whose status differs from
            // the healthy run is checked, because once state has diverged the later steps need not
            // match.
            const Results got = run();
            // Disarmed before the checks, so that the comparison and the recovery below allocate
            // normally.
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << (mode ? " on" : " once") << ", level " << level);
            for (size_t i = 0; i < kCount; i++) {
                if (got[i] != healthy[i]) {
                    expect_out_of_memory(kSweepSteps[i], got[i]);
                    break;
                }
            }
            expect_recovers();
            fresh();
        });
        qz_log_set_stderr(1);
    }
};

// The reference counting's pools start with room for 1000 references: with
// that room taken, a reference needs the pool to grow, and a failed growth
// is "no resources".
TEST_F(HeapSweep, ReferencesBeyondThePoolsFirstRoom)
{
    qz_log_set_stderr(0);
    const auto &full = sweep_mirror(), &grows = sweep_acl();
    // Takes 1000 references on the mirror profile, so the pool has no room left for those of the
    // acl.
    const auto fill = [&] {
        ASSERT_EQ(add(full, mirror_cfg(64)), QZ_STATUS_SUCCESS);
        ASSERT_EQ(add(grows, acl_cfg(64)), QZ_STATUS_SUCCESS);
        for (int i = 0; i < 1000; i++)
            ASSERT_EQ(truncation_profile_refcount_inc(&full), QZ_STATUS_SUCCESS);
    };
    // Two references and one give-back on the acl profile; the first inc already needs the pool to
    // grow.
    const auto run = [&](std::array<qz_status_t, 3> &rc) {
        rc[0] = truncation_profile_refcount_inc(&grows);
        rc[1] = truncation_profile_refcount_inc(&grows);
        rc[2] = truncation_profile_refcount_dec(&grows);
    };
    std::array<qz_status_t, 3> rc{};
    fill();
    // A healthy run counts its allocations, more than one because the pool grows, and all three of
    // its calls match the zero-initialized array.
    const unsigned long total = alloc_fault::count([&] { run(rc); });
    ASSERT_GT(total, 1u) << "the pool grows";
    ASSERT_EQ(rc, (std::array<qz_status_t, 3>{}));
    expect_recovers();
    fresh();
    for (qz_verbosity_level_t level : {QZ_VERBOSITY_LEVEL_NONE, QZ_VERBOSITY_LEVEL_DEBUG}) {
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            // The fault is armed only around run, so fill and the level change allocate normally.
            alloc_fault_disarm();
            truncation_profile_log_verbosity_level_set(level);
            fill();
            alloc_fault_arm(n, mode, 1);
            run(rc);
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << (mode ? " on" : " once") << ", level " << level);
            // If the first inc succeeded, the failure must show in the second; the give-back is
            // not checked.
            const qz_status_t first = rc[0] ? rc[0] : rc[1];
            EXPECT_TRUE(first == QZ_STATUS_NO_MEMORY || first == QZ_STATUS_NO_RESOURCES) << first;
            expect_recovers();
            fresh();
        });
    }
    qz_log_set_stderr(1);
}

TEST_F(HeapSweep, QuietLevel)
{
    sweep_at(QZ_VERBOSITY_LEVEL_NONE);
}

TEST_F(HeapSweep, HighestLevel)
{
    // The same sweep at the highest level, where every failure path also writes its messages.
    sweep_at(QZ_VERBOSITY_LEVEL_DEBUG);
}

} // namespace
