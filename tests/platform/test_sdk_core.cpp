// SDK core stand-in: device listing, the register layer with its logs and
// failures, resource limits and mirror sessions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc_fault.h"
#include "sdk_core.h"
#include "sdk_core_sim.h"
#include "status_print.h"

namespace {

using testsupport::reg_status;

// The listing accepts only this filter, whose second field is the leaf role; a filter with 2 in
// that field is refused with PARAM_ERROR.
constexpr topo_device_filter_t kLeafFilter = {{0, TOPO_DEVICE_ROLE_LEAF, 0, 0}};

// Each test starts and ends with a simulator reset, so call counts, logs, injected failures, the
// leaf list and resource limits never carry from one test into another.
class SdkCore : public ::testing::Test {
protected:
    void SetUp() override { sdk_core_sim_reset(); }
    void TearDown() override { sdk_core_sim_reset(); }

    // The count is in and out: it holds the room in devs going in and the number of devices filled
    // coming out. The status is checked here, so callers that pass a failure code only need the
    // check.
    static std::vector<uint8_t> list(qz_status_t expected = QZ_STATUS_SUCCESS)
    {
        topo_device_t devs[TOPO_DEVICE_TBL_MAX];
        uint32_t count = TOPO_DEVICE_TBL_MAX;
        EXPECT_EQ(topo_device_tbl_bulk_get(TOPO_DEVICE_TBL_CMD_LIST, &kLeafFilter, devs, &count), expected);
        std::vector<uint8_t> out;
        // On failure the returned count is not trusted, so the result is empty.
        if (expected == QZ_STATUS_SUCCESS)
            for (uint32_t i = 0; i < count; i++)
                out.push_back(devs[i].dev_id);
        return out;
    }

    // Builds one record and one meta per device with global_cfg set to 100 plus the index, so the
    // second record carries 101. The last two arguments are null because a non-null callback
    // argument is refused.
    static qzd_access_reg_status_t write_itgcr(const std::vector<uint8_t> &devs)
    {
        std::vector<itgcr_record_t> recs(devs.size());
        std::vector<qzd_access_reg_meta_t> meta(devs.size());
        for (size_t i = 0; i < devs.size(); i++) {
            recs[i].global_cfg = static_cast<uint16_t>(100 + i);
            meta[i].access_cmd = 4;
            meta[i].dev_id = devs[i];
        }
        return qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITGCR_ID, recs.data(), meta.data(),
                                                   static_cast<uint32_t>(devs.size()), nullptr, nullptr);
    }
};

TEST_F(SdkCore, ListsTheLeafDevicesInOrder)
{
    // With no leaf list set, the simulator lists the single device 1.
    EXPECT_EQ(list(), std::vector<uint8_t>{1});
    const uint8_t devs[] = {7, 3, 9};
    sdk_core_sim_leaf_devices_set(devs, 3);
    EXPECT_EQ(list(), (std::vector<uint8_t>{7, 3, 9}));
    // A null list with length 0 leaves no leaf devices, and listing still succeeds.
    sdk_core_sim_leaf_devices_set(nullptr, 0);
    EXPECT_TRUE(list().empty());
    // Each of the three list calls counts once.
    EXPECT_EQ(sdk_core_sim_call_count(SDK_CORE_SIM_TOPO), 3u);
}

TEST_F(SdkCore, RefusesOtherListingsAndFailsOnDemand)
{
    topo_device_t devs[TOPO_DEVICE_TBL_MAX];
    uint32_t count = TOPO_DEVICE_TBL_MAX;
    const topo_device_filter_t other = {{0, 2, 0, 0}};
    EXPECT_EQ(topo_device_tbl_bulk_get(16, &kLeafFilter, devs, &count), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(topo_device_tbl_bulk_get(TOPO_DEVICE_TBL_CMD_LIST, &other, devs, &count), QZ_STATUS_PARAM_ERROR);
    // A capacity of zero is refused, even with a valid command and filter.
    count = 0;
    EXPECT_EQ(topo_device_tbl_bulk_get(TOPO_DEVICE_TBL_CMD_LIST, &kLeafFilter, devs, &count), QZ_STATUS_PARAM_ERROR);
    // The injected status is returned in place of a listing until the next reset.
    sdk_core_sim_device_list_status_set(QZ_STATUS_ENTRY_NOT_FOUND);
    list(QZ_STATUS_ENTRY_NOT_FOUND);
}

TEST_F(SdkCore, LogsEveryAccessAndRecord)
{
    // The second access has no records, so both logged writes come from the first access.
    EXPECT_EQ(reg_status(write_itgcr({4, 5})), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(reg_status(write_itgcr({})), QZD_ACCESS_REG_STATUS_SUCCESS);
    ASSERT_EQ(sdk_core_sim_access_count(), 2u);
    sdk_core_sim_access_t a;
    // Access 1 is the empty one, and it is still logged, with a count of 0.
    ASSERT_EQ(sdk_core_sim_access_get(1, &a), 0);
    EXPECT_EQ(a.reg_id, QZ_REG_ITGCR_ID);
    EXPECT_EQ(a.count, 0u);
    ASSERT_EQ(sdk_core_sim_reg_write_count(), 2u);
    sdk_core_sim_reg_write_t w;
    // Write 1 is the second record of access 0: position 1 within that access, device 5, payload
    // 100 + 1 = 101.
    ASSERT_EQ(sdk_core_sim_reg_write_get(1, &w), 0);
    EXPECT_EQ(w.access, 0u);
    EXPECT_EQ(w.position, 1u);
    EXPECT_EQ(w.meta.access_cmd, 4u);
    EXPECT_EQ(w.meta.dev_id, 5u);
    EXPECT_EQ(w.len, sizeof(itgcr_record_t));
    itgcr_record_t rec;
    std::memcpy(&rec, w.payload, sizeof rec);
    EXPECT_EQ(rec.global_cfg, 101u);
    // Reading past the end of either log returns -1.
    EXPECT_EQ(sdk_core_sim_reg_write_get(2, &w), -1);

    sdk_core_sim_clear_log();
    EXPECT_EQ(sdk_core_sim_access_count(), 0u);
    EXPECT_EQ(sdk_core_sim_reg_write_count(), 0u);
}

TEST_F(SdkCore, AFailingDeviceEndsTheAccessAfterTheRecordsBeforeIt)
{
    // With devices 4, 5 and 6, the record for 4 is written, 5 fails, and 6 is never reached, so
    // one write is logged. The access itself is logged with the failing status.
    sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, 5, QZD_ACCESS_REG_STATUS_TIMEOUT);
    EXPECT_EQ(reg_status(write_itgcr({4, 5, 6})), QZD_ACCESS_REG_STATUS_TIMEOUT);
    EXPECT_EQ(sdk_core_sim_reg_write_count(), 1u);
    sdk_core_sim_access_t a;
    ASSERT_EQ(sdk_core_sim_access_get(0, &a), 0);
    EXPECT_EQ(reg_status(a.status), QZD_ACCESS_REG_STATUS_TIMEOUT);

    // Setting SUCCESS for a device removes its failure.
    sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, 5, QZD_ACCESS_REG_STATUS_SUCCESS);
    // ANY_DEV fails every device, and a raw status such as 25 is passed through unchanged.
    sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, SDK_CORE_SIM_ANY_DEV, 25);
    EXPECT_EQ(reg_status(write_itgcr({4})), reg_status(25));
    sdk_core_sim_reg_fail(QZ_REG_ITGCR_ID, SDK_CORE_SIM_ANY_DEV, QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(reg_status(write_itgcr({4, 5})), QZD_ACCESS_REG_STATUS_SUCCESS);
}

// The services run inside calls whose allocations tests fail one by one: up
// to the reserved room they allocate nothing, and past it a failed growth of
// the log fails the access instead of throwing.
TEST_F(SdkCore, ServicesAllocateNothingAndFailGrowthWithAStatus)
{
    std::vector<itpr_record_t> recs(TOPO_DEVICE_TBL_MAX);
    std::vector<qzd_access_reg_meta_t> meta(TOPO_DEVICE_TBL_MAX);
    topo_device_t devs[TOPO_DEVICE_TBL_MAX];
    uint32_t count = TOPO_DEVICE_TBL_MAX, ext_id = 0, state = 0;
    uint8_t int_id = 0;
    // External session 3 maps to internal 1 with state 0, so the span calls below succeed.
    sdk_core_sim_span_session_set(3, 1, 0);
    // Counts the allocations made inside the lambda, which must be zero across sixteen full-size
    // accesses.
    const unsigned long seen = alloc_fault::count([&] {
        EXPECT_EQ(topo_device_tbl_bulk_get(TOPO_DEVICE_TBL_CMD_LIST, &kLeafFilter, devs, &count), QZ_STATUS_SUCCESS);
        EXPECT_EQ(span_db_session_ext_to_int(3, &int_id), QZ_STATUS_SUCCESS);
        EXPECT_EQ(span_db_session_int_to_ext(1, &ext_id), QZ_STATUS_SUCCESS);
        EXPECT_EQ(span_session_state_get(3, &state), QZ_STATUS_SUCCESS);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(reg_status(qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITPR_ID, recs.data(), meta.data(),
                                                                     TOPO_DEVICE_TBL_MAX, nullptr, nullptr)),
                      QZD_ACCESS_REG_STATUS_SUCCESS);
    });
    EXPECT_EQ(seen, 0u);

    // Stops once one more full access would pass 4096 logged writes, so the access below has to
    // grow the log.
    while (sdk_core_sim_reg_write_count() + TOPO_DEVICE_TBL_MAX <= 4096)
        ASSERT_EQ(reg_status(qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITPR_ID, recs.data(), meta.data(),
                                                                 TOPO_DEVICE_TBL_MAX, nullptr, nullptr)),
                  QZD_ACCESS_REG_STATUS_SUCCESS);
    // Allocations fail only between arm and disarm, which keeps test framework allocations outside
    // the window unaffected.
    alloc_fault_arm(1, ALLOC_FAULT_FROM, 1);
    const qzd_access_reg_status_t rc = qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITPR_ID, recs.data(), meta.data(),
                                                                           TOPO_DEVICE_TBL_MAX, nullptr, nullptr);
    alloc_fault_disarm();
    EXPECT_EQ(reg_status(rc), QZD_ACCESS_REG_STATUS_NO_MEMORY);
}

TEST_F(SdkCore, RefusesUnknownRegistersAndAsynchronousAccess)
{
    itpr_record_t rec{};
    qzd_access_reg_meta_t meta{};
    int cb = 0;
    // Unknown register ids are refused before anything is logged.
    EXPECT_EQ(reg_status(qz_reg_layer_qzd_access_reg_wrapper(0x1234, &rec, &meta, 1, nullptr, nullptr)),
              QZD_ACCESS_REG_STATUS_PARAM_ERROR);
    EXPECT_EQ(reg_status(qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITPR_ID, &rec, &meta, 1, &cb, nullptr)),
              QZD_ACCESS_REG_STATUS_PARAM_ERROR);
    // Null record and meta arrays are refused when the count is nonzero.
    EXPECT_EQ(reg_status(qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITPR_ID, nullptr, nullptr, 1, nullptr, nullptr)),
              QZD_ACCESS_REG_STATUS_PARAM_ERROR);
    EXPECT_EQ(reg_status(qz_reg_layer_qzd_access_reg_wrapper(QZ_REG_ITPR_ID, &rec, &meta, 1, nullptr, nullptr)),
              QZD_ACCESS_REG_STATUS_SUCCESS);
    // Only the valid call logs a write, so refused calls write nothing.
    EXPECT_EQ(sdk_core_sim_reg_write_count(), 1u);
}

TEST_F(SdkCore, ResourceLimitsAreSetAndReset)
{
    rm_resources_t res;
    // Defaults match the global limits after a reset. A changed value is copied into
    // rm_resource_global by set, and reset restores the defaults.
    sdk_core_sim_resources_default(&res);
    EXPECT_EQ(rm_resource_global.truncation_profiles_mirror_num, res.truncation_profiles_mirror_num);
    res.truncation_size_min = 1;
    sdk_core_sim_resources_set(&res);
    EXPECT_EQ(rm_resource_global.truncation_size_min, 1u);
    sdk_core_sim_reset();
    EXPECT_NE(rm_resource_global.truncation_size_min, 1u);
}

TEST_F(SdkCore, SessionsTranslateBothWays)
{
    // External 9 maps to internal 2 in state 1, and external 4 maps to internal 3 in state 0.
    sdk_core_sim_span_session_set(9, 2, 1);
    sdk_core_sim_span_session_set(4, 3, 0);
    uint8_t int_id = 0;
    uint32_t ext = 0;
    uint32_t state = 7;
    EXPECT_EQ(span_db_session_ext_to_int(9, &int_id), QZ_STATUS_SUCCESS);
    EXPECT_EQ(int_id, 2u);
    EXPECT_EQ(span_db_session_int_to_ext(3, &ext), QZ_STATUS_SUCCESS);
    // Only the low 8 bits of the external id are compared, since the upper bits are non-zero.
    EXPECT_EQ(ext & 0xFFu, 4u);
    EXPECT_NE(ext >> 8, 0u) << "only the low 8 bits are promised";
    EXPECT_EQ(span_session_state_get(4, &state), QZ_STATUS_SUCCESS);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(span_session_state_get(9, &state), QZ_STATUS_SUCCESS);
    EXPECT_NE(state, 0u);

    // Misses return ENTRY_NOT_FOUND and still count as calls: ext_to_int saw 9 and 5, int_to_ext
    // saw 3 and 7, and state saw 4, 9 and 5.
    EXPECT_EQ(span_db_session_ext_to_int(5, &int_id), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(span_db_session_int_to_ext(7, &ext), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(span_session_state_get(5, &state), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(sdk_core_sim_call_count(SDK_CORE_SIM_SPAN_EXT_TO_INT), 2u);
    EXPECT_EQ(sdk_core_sim_call_count(SDK_CORE_SIM_SPAN_INT_TO_EXT), 2u);
    EXPECT_EQ(sdk_core_sim_call_count(SDK_CORE_SIM_SPAN_STATE), 3u);
}

} // namespace
