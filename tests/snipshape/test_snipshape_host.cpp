// libsnipshape as the SDK process loads it: the shared library, whose SDK core
// services (topology, register layer, limits, sessions) resolve from this
// process when it is loaded.
#include <gtest/gtest.h>

#include <string>

#include "dump_outputs.h"
#include "status_print.h"
#include "trunc_module.h"

namespace {

using testsupport::DumpOutputs;
using namespace trunctest;

using Host = Profiles;

// Session 30 is mapped to internal mirror 4, so the by-session create programs index 4. The write
// records come one per leaf, in the order the leaves were set, and mode 2 marks the masked
// configuration.
TEST_F(Host, ProfileLifeThroughTheSharedLibrary)
{
    set_leaves({5, 6});
    sdk_core_sim_span_session_set(30, 4, 0);
    const auto by_session = mirror_key(30);
    ASSERT_EQ(truncation_profile_set_by_session_id(QZ_ACCESS_CMD_CREATE, &by_session, p(masked_cfg(128, {1}, 2, {}))),
              QZ_STATUS_SUCCESS);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].dev, 5u);
    EXPECT_EQ(recs[1].dev, 6u);
    EXPECT_EQ(recs[0].index, 4u);
    EXPECT_EQ(recs[0].mode, 2u);

    const auto key = mirror_key(4);
    ASSERT_EQ(truncation_profile_refcount_inc(&key), QZ_STATUS_SUCCESS);
    // Outside lazy mode, a destroy of a referenced profile is refused. Once the reference is
    // returned the destroy succeeds, and the collector run empties the queue.
    EXPECT_EQ(truncation_profile_set(QZ_ACCESS_CMD_DESTROY, &key, nullptr), QZ_STATUS_RESOURCE_IN_USE);
    ASSERT_EQ(truncation_profile_refcount_dec(&key), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_set(QZ_ACCESS_CMD_DESTROY, &key, nullptr), QZ_STATUS_SUCCESS);
    run_collector();
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(exists(key), 0u);
}

TEST_F(Host, LimitsAreReadFromTheProcess)
{
    const auto key = acl_key(0);
    ASSERT_EQ(add(key, acl_cfg(64)), QZ_STATUS_SUCCESS);
    // The minimum is raised in the process after the first add, and the same 64-byte add then
    // fails. So the limit is read at call time rather than kept from init, while the dump still
    // shows the stored 64.
    rm_resources_t rm = rm_resource_global;
    rm.truncation_size_min = 128;
    sdk_core_sim_resources_set(&rm);
    EXPECT_EQ(add(key, acl_cfg(64)), QZ_STATUS_PARAM_ERROR);

    DumpOutputs out;
    const dbg_dump_params_t params = {out.key()};
    truncation_profile_debug_dump(&params);
    EXPECT_NE(out.txt.str().find("ACL     |   12|        0|64"), std::string::npos) << out.txt.str();
}

} // namespace
