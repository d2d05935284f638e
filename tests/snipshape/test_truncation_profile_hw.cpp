// libsnipshape's register writes: ITGCR per leaf device, ITPR of one profile
// for all leaf devices in one access, register failures and their statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "log_capture.h"
#include "sdk_core_sim.h"
#include "status_print.h"
#include "trunc_support.h"
#include "truncation_profile_internal.h"

namespace {

using testsupport::LogCapture;
using namespace trunctest;

// Resets the core simulator before and after each test, so leaf devices, armed register failures
// and the access log never carry over from one test to the next.
class Hw : public ::testing::Test {
protected:
    void SetUp() override { sdk_core_sim_reset(); }
    void TearDown() override { sdk_core_sim_reset(); }
};

TEST_F(Hw, ItgcrOneAccessPerLeafDeviceInListOrder)
{
    // The leaves are given out of numeric order, so the expected device ids show that ITGCR writes
    // follow the list as the simulator returns it, not a sorted one.
    set_leaves({9, 2, 5});
    EXPECT_EQ(__truncation_profile_set_itgcr_reg(), QZ_STATUS_SUCCESS);
    const auto accesses = accesses_of(QZ_REG_ITGCR_ID);
    ASSERT_EQ(accesses.size(), 3u);
    // Each leaf gets its own ITGCR access holding exactly one record, so three devices make three
    // accesses; ITPR instead puts all devices in one access.
    for (const auto &a : accesses)
        EXPECT_EQ(a.count, 1u);
    const auto writes = writes_of(QZ_REG_ITGCR_ID);
    ASSERT_EQ(writes.size(), 3u);
    const uint8_t order[] = {9, 2, 5};
    for (size_t i = 0; i < writes.size(); i++) {
        const auto &w = writes[i];
        EXPECT_EQ(w.meta.dev_id, order[i]);
        // Every ITGCR write carries the same 8-byte payload, a 32-bit field at offset 0 and two
        // 16-bit fields at offsets 4 and 6, each checked against a fixed value.
        EXPECT_EQ(w.meta.access_cmd, 4u);
        EXPECT_EQ(w.meta.reserved1, 0u);
        EXPECT_EQ(w.len, 8u);
        EXPECT_EQ(field<uint32_t>(w, 0), 0u);
        EXPECT_EQ(field<uint16_t>(w, 4), 512u);
        EXPECT_EQ(field<uint16_t>(w, 6), 0u);
    }
}

TEST_F(Hw, WithoutLeafDevicesItgcrMakesNoAccessAndItprOneOfCountZero)
{
    set_leaves({});
    EXPECT_EQ(__truncation_profile_set_itgcr_reg(), QZ_STATUS_SUCCESS);
    EXPECT_TRUE(accesses_of(QZ_REG_ITGCR_ID).empty());
    // With no leaves ITGCR skips the register entirely, while ITPR still issues its single access,
    // only with a record count of zero.
    EXPECT_EQ(__truncation_profile_set_itpr_reg(1, p(acl_key(0)), p(acl_cfg(64))), QZ_STATUS_SUCCESS);
    const auto accesses = accesses_of(QZ_REG_ITPR_ID);
    ASSERT_EQ(accesses.size(), 1u);
    EXPECT_EQ(accesses[0].count, 0u);
}

TEST_F(Hw, ItprOneAccessWithAnIdenticalRecordPerDevice)
{
    set_leaves({3, 4, 6});
    EXPECT_EQ(__truncation_profile_set_itpr_reg(1, p(mirror_key(7)), p(mirror_cfg(128))), QZ_STATUS_SUCCESS);
    const auto accesses = accesses_of(QZ_REG_ITPR_ID);
    ASSERT_EQ(accesses.size(), 1u);
    // One ITPR access holds one record per leaf, so three leaves give a count of 3 and three
    // records that differ only in the device id.
    EXPECT_EQ(accesses[0].count, 3u);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), 3u);
    const uint8_t order[] = {3, 4, 6};
    for (size_t i = 0; i < recs.size(); i++) {
        EXPECT_EQ(recs[i].dev, order[i]);
        EXPECT_EQ(recs[i].access_cmd, 0u);
        EXPECT_EQ(recs[i].index, 7u);
        EXPECT_EQ(recs[i].size, 128u);
        EXPECT_EQ(recs[i].mode, 1u);
    }
}

// Mirror key n keeps index n, while ACL keys are expected at 12 + n, so ACL 3 gives 15 and ACL 1
// gives 13. Mode is 1 for ACL and unmasked mirror profiles, 2 for masked mirror profiles and 0
// when the profile is turned off.
TEST_F(Hw, ItprRecordByCase)
{
    auto unmasked_with_leftovers = masked_cfg(256, {0, 1}, 8, {2});
    // Labels and offsets stay in this configuration but masking is off, so the record must ignore
    // them and show zero labels, offset and offset labels.
    unmasked_with_leftovers.mirror_cfg.masking_enable = 0;
    // Labels become a bit mask: {0, 8} sets bits 0 and 8, giving 0x101, and offset label {1} gives
    // 0x2. A masked profile with no labels still reports mode 2, and a disabled profile writes
    // zero size and mode whatever its configuration holds.
    const struct {
        const char *what;
        uint32_t enable;
        qz_truncation_profile_key_t key;
        qz_truncation_profile_cfg_t cfg;
        Itpr expected; // dev and access command not compared
    } cases[] = {
        {"acl 3", 1, acl_key(3), acl_cfg(96), {0, 0, 15, 0, 96, 0, 1, 0, 0, 0, 0}},
        {"mirror unmasked", 1, mirror_key(2), unmasked_with_leftovers, {0, 0, 2, 0, 256, 0, 1, 0, 0, 0, 0}},
        {"mirror masked", 1, mirror_key(5), masked_cfg(300, {0, 8}, 6, {1}), {0, 0, 5, 0, 300, 0, 2, 0x101, 6, 0x2, 0}},
        {"masked, flag 2", 1, mirror_key(5), masked_cfg(300, {}, 0, {}), {0, 0, 5, 0, 300, 0, 2, 0, 0, 0, 0}},
        {"off mirror", 0, mirror_key(4), masked_cfg(300, {0, 8}, 6, {1}), {0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"off acl", 0, acl_key(1), acl_cfg(96), {0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // Clearing the access log between cases lets each case see only the record it wrote
        // itself.
        sdk_core_sim_clear_log();
        EXPECT_EQ(__truncation_profile_set_itpr_reg(c.enable, &c.key, &c.cfg), QZ_STATUS_SUCCESS) << c.what;
        const auto recs = itpr_writes();
        ASSERT_EQ(recs.size(), 1u) << c.what;
        const Itpr &r = recs[0], &e = c.expected;
        EXPECT_EQ(r.index, e.index) << c.what;
        EXPECT_EQ(r.byte1, 0u) << c.what;
        EXPECT_EQ(r.size, e.size) << c.what;
        EXPECT_EQ(r.word4, 0u) << c.what;
        EXPECT_EQ(r.mode, e.mode) << c.what;
        EXPECT_EQ(r.labels, e.labels) << c.what;
        EXPECT_EQ(r.offset, e.offset) << c.what;
        EXPECT_EQ(r.offset_labels, e.offset_labels) << c.what;
        EXPECT_EQ(r.tail, 0u) << c.what;
    }
}

TEST_F(Hw, TurningOffReadsNoConfiguration)
{
    // With enable 0 the configuration is never read, so a null pointer is accepted; ACL key 2
    // still maps to index 14.
    EXPECT_EQ(__truncation_profile_set_itpr_reg(0, p(acl_key(2)), nullptr), QZ_STATUS_SUCCESS);
    ASSERT_EQ(itpr_writes().size(), 1u);
    EXPECT_EQ(itpr_writes()[0].index, 14u);
}

TEST_F(Hw, ItgcrFailureStopsAtTheFailingDevice)
{
    set_leaves({1, 2, 3});
    // Only device 2 is armed to fail, so device 1 is written, device 2's access is counted but
    // yields no write, and device 3 is never reached.
    sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, 2, QZD_ACCESS_REG_STATUS_TIMEOUT);
    LogCapture log;
    EXPECT_EQ(__truncation_profile_set_itgcr_reg(), QZ_STATUS_TIMEOUT);
    EXPECT_EQ(log.logs(), std::vector<std::string>{"Failed ITGCR set: [TIMEOUT] egress direction.\n"});
    const auto writes = writes_of(QZ_REG_ITGCR_ID);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].meta.dev_id, 1u);
    EXPECT_EQ(accesses_of(QZ_REG_ITGCR_ID).size(), 2u) << "the third device is not tried";
}

TEST_F(Hw, RegisterStatusesAreConverted)
{
    const struct {
        uint32_t reg_status;
        const char *text;
        qz_status_t rc;
    } cases[] = {
        {12, "TIMEOUT", QZ_STATUS_TIMEOUT},
        {19, "Already Initialized", QZ_STATUS_MODULE_ALREADY_INITIALIZED},
        {25, "Unknown return code", QZ_STATUS_UNKNOWN_REG_STATUS},
    };
    for (const auto &c : cases) {
        // Each raw register status is armed for every device on both registers. The status is
        // mapped to a library status and named in the log, and 25, as an unlisted value, falls
        // through to the unknown-status case.
        sdk_core_sim_reg_fail(QZ_REG_ITPR_ID, SDK_CORE_SIM_ANY_DEV, c.reg_status);
        sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, SDK_CORE_SIM_ANY_DEV, c.reg_status);
        LogCapture log;
        EXPECT_EQ(__truncation_profile_set_itpr_reg(1, p(acl_key(0)), p(acl_cfg(64))), c.rc);
        EXPECT_EQ(__truncation_profile_set_itgcr_reg(), c.rc);
        EXPECT_EQ(log.logs(), (std::vector<std::string>{
                                  std::string("Failed ITPR set: [") + c.text + "] egress direction.\n",
                                  std::string("Failed ITGCR set: [") + c.text + "] egress direction.\n",
                              }));
    }
}

TEST_F(Hw, UnreadableDeviceList)
{
    // The device-list lookup fails for both calls, and neither call reaches a register, so the
    // simulator counts no access at all.
    sdk_core_sim_device_list_status_set(QZ_STATUS_ENTRY_NOT_FOUND);
    LogCapture log;
    EXPECT_EQ(__truncation_profile_set_itgcr_reg(), QZ_STATUS_ENTRY_NOT_FOUND);
    // For ITPR an unreadable list counts as no device: nothing is written.
    EXPECT_EQ(__truncation_profile_set_itpr_reg(1, p(acl_key(0)), p(acl_cfg(64))), QZ_STATUS_SUCCESS);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "QZ_FDB_GET_LIST_OF_LEAF_DEV status = 21\n",
                              "Empty device list [Entry Not Found]: Zero dev config\n",
                          }));
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
}

TEST_F(Hw, UnsupportedTypeIsNotWritten)
{
    LogCapture log;
    // Type 2 is rejected by the key mapping on its own and again inside the ITPR write, which logs
    // the mapping message and then its own failure, so three lines appear and no register is
    // touched.
    uint8_t index = 0xEE;
    EXPECT_EQ(__truncation_profile_map_key_to_qzd_id(p(key_of_type(2, 0)), &index), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(__truncation_profile_set_itpr_reg(1, p(key_of_type(2, 0)), p(acl_cfg(64))), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Unsupported Truncation-Profile type: [2].\n",
                              "Unsupported Truncation-Profile type: [2].\n",
                              "Failed map truncation profile key to qzd_id. err: Parameter Error\n",
                          }));
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
}

TEST_F(Hw, TheMostLeafDevicesFitOneAccess)
{
    // Ids 1 upward fill the leaf table to TOPO_DEVICE_TBL_MAX to show that a full table still fits
    // one ITPR access; the last id, 253, equals the table size.
    std::vector<uint8_t> devs(TOPO_DEVICE_TBL_MAX);
    for (size_t i = 0; i < devs.size(); i++)
        devs[i] = static_cast<uint8_t>(i + 1);
    sdk_core_sim_leaf_devices_set(devs.data(), static_cast<uint32_t>(devs.size()));
    EXPECT_EQ(__truncation_profile_set_itpr_reg(1, p(mirror_key(1)), p(mirror_cfg(64))), QZ_STATUS_SUCCESS);
    const auto recs = itpr_writes();
    ASSERT_EQ(recs.size(), devs.size());
    EXPECT_EQ(recs.back().dev, 253u);
}

} // namespace
