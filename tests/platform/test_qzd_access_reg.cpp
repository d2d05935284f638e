// Register access stand-in: the simulated switch behind the calls, failure
// injection, the call log and the state file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "alloc_fault.h"
#include "qzd_access_reg.h"
#include "qzd_access_reg_sim.h"
#include "status_print.h"

namespace {

using testsupport::reg_status;

// Every request here uses this access command; the call log file prints it as cmd=3.
constexpr uint32_t kReadCmd = 3;
// This is the device the simulated switch answers by default. ArgumentChecks shows that device 2
// only answers after qzd_sim_set_dev_id(2).
constexpr uint8_t kDev = 1;

// Builds a zeroed metadata record with only the command and device set; the default device lets
// most tests omit the argument.
qzd_access_reg_meta_t meta(uint8_t dev = kDev)
{
    qzd_access_reg_meta_t m{};
    m.access_cmd = kReadCmd;
    m.dev_id = dev;
    return m;
}

// Copies the simulator's call log in call order. qzd_sim_call_get must return 0 for every index
// below the count, and it returns -1 past the end, as LifecycleAndCallLog checks.
std::vector<qzd_sim_call_t> calls()
{
    std::vector<qzd_sim_call_t> out(qzd_sim_call_count());
    for (size_t i = 0; i < out.size(); i++)
        EXPECT_EQ(qzd_sim_call_get(i, &out[i]), 0);
    return out;
}

// Builds a full hash configuration in which every field depends on the seed. Configurations from
// different seeds therefore differ, and the whole-struct memcmp in HashConfigPerPortAndGlobal
// shows which one a read returned.
qzd_reg_hash_cfg_t hash_cfg(uint32_t seed)
{
    qzd_reg_hash_cfg_t c{};
    c.sh = 1;
    c.type = 3;
    c.seed = seed;
    c.general_fields = 0x3ffff;
    c.outer_header_enables = 0x1f8;
    for (uint32_t i = 0; i < 5; i++)
        c.outer_header_field_enables[i] = seed ^ (0x11111111u * (i + 1));
    c.inner_header_enables = 0x1ff;
    c.inner_header_fields_enable = 0xfedcba9876543210ull ^ seed;
    return c;
}

// Builds a request with only the in fields set. per_port chooses between a port's configuration
// and the global one, and the port is split into a low byte and high bits. For example, port 0x2a5
// gives local_port 0xa5 and lp_msb 0x02, which appear as bytes a5 02 in the call log.
qzd_reg_hash_cfg_t hash_request(uint8_t per_port, uint16_t port)
{
    qzd_reg_hash_cfg_t r{};
    r.per_port = per_port;
    r.local_port = QZD_REG_LP_LSB(port);
    r.lp_msb = QZD_REG_LP_MSB(port);
    return r;
}

qzd_reg_spvid_t spvid_request(uint16_t port)
{
    qzd_reg_spvid_t r{};
    r.local_port = QZD_REG_LP_LSB(port);
    r.lp_msb = QZD_REG_LP_MSB(port);
    return r;
}

// RECR_V2 goes to the ECMP read (recr_v2), and any other op goes to the LAG read (slcr_v2).
qzd_access_reg_status_t read_hash(qzd_sim_op_t reg, qzd_reg_hash_cfg_t *p, qzd_access_reg_meta_t *m)
{
    return reg == QZD_SIM_OP_RECR_V2 ? qzd_access_reg_recr_v2(p, m, 1, nullptr, nullptr)
                                     : qzd_access_reg_slcr_v2(p, m, 1, nullptr, nullptr);
}

// Every read of one kind with a valid request for port 0, so that a table can
// name the operation.
qzd_access_reg_status_t read_any(qzd_sim_op_t op)
{
    qzd_access_reg_meta_t m = meta();
    qzd_reg_mgir_t mgir{};
    qzd_reg_spvid_t spvid = spvid_request(0);
    qzd_reg_hash_cfg_t h = hash_request(0, 0);
    // Callers pass only MGIR, SPVID, RECR_V2 or SLCR_V2, so the default branch always reaches one
    // of the two hash reads.
    switch (op) {
    case QZD_SIM_OP_MGIR:
        return qzd_access_reg_mgir(&mgir, &m, 1, nullptr, nullptr);
    case QZD_SIM_OP_SPVID:
        return qzd_access_reg_spvid(&spvid, &m, 1, nullptr, nullptr);
    default:
        return read_hash(op, &h, &m);
    }
}

// Both environment variables are unset and the simulator is reset on entry and exit. Loaded state,
// injected failures and call logs therefore do not carry from one test into the next, and TearDown
// also deletes the temporary files and directory.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("QZDREG_SIM_STATE");
        unsetenv("QZDREG_SIM_LOG");
        qzd_sim_reset();
        char tmpl[] = "/tmp/qzdreg_test.XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the created directory's path
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        unsetenv("QZDREG_SIM_STATE");
        unsetenv("QZDREG_SIM_LOG");
        qzd_sim_reset();
        // Files go before the directory because rmdir only removes an empty directory.
        for (const auto &f : files_)
            std::remove(f.c_str());
        rmdir(dir_.c_str());
    }

    // Every path is recorded for TearDown. A name written twice, as bad.json in the loops, is
    // recorded twice, and the second remove's failure is ignored.
    std::string write_file(const std::string &name, const std::string &text)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

// Each status by its name and its number, and its text.
TEST(QzdAccessRegStatus, Texts)
{
    // clang-format off
    const struct {
        // Each status is listed by its enum name and as a literal number. The first check fixes
        // the enum's numeric values and the second its text, and every number from 20 upwards
        // gives the generic text.
        uint32_t status;
        uint32_t number;
        const char *text;
    } cases[] = {
        {QZD_ACCESS_REG_STATUS_SUCCESS,                  0,  "SUCCESS"},
        {QZD_ACCESS_REG_STATUS_ERROR,                    1,  "ERROR"},
        {QZD_ACCESS_REG_STATUS_NO_RESOURCES,             2,  "NO RESOURCES"},
        {QZD_ACCESS_REG_STATUS_NO_MEMORY,                3,  "NO MEMORY"},
        {QZD_ACCESS_REG_STATUS_PARAM_ERROR,              4,  "PARAM ERROR"},
        {QZD_ACCESS_REG_STATUS_NOT_INITIALIZED,          5,  "NOT INITIALIZED"},
        {QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR,           6,  "DEVICE OPEN ERROR"},
        {QZD_ACCESS_REG_STATUS_DEV_CLOSE_ERROR,          7,  "DEVICE CLOSE ERROR"},
        {QZD_ACCESS_REG_STATUS_DEV_GET_ERROR,            8,  "DEVICE GET ERROR"},
        {QZD_ACCESS_REG_STATUS_DEV_IOCTL_ERROR,          9,  "DEVICE IOCTL ERROR"},
        {QZD_ACCESS_REG_STATUS_HANDLE_ERROR,             10, "HANDLE ERROR"},
        {QZD_ACCESS_REG_STATUS_INVALID_ACCESS_CMD,       11, "INVALID ACCESS CMD"},
        {QZD_ACCESS_REG_STATUS_TIMEOUT,                  12, "TIMEOUT"},
        {QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED,          13, "ACCESS COMMAND UNSUPPORTED"},
        {QZD_ACCESS_REG_STATUS_NO_PATH_TO_DEVICE,        14, "No valid path to reach the device"},
        {QZD_ACCESS_REG_STATUS_FW_ERROR,                 15, "FW RETURN VALUE != SUCCESS"},
        {QZD_ACCESS_REG_STATUS_FW_BUSY,                  16, "FW BUSY"},
        {QZD_ACCESS_REG_STATUS_FW_NO_RESOURCES,          17, "FW Resource unavailable"},
        {QZD_ACCESS_REG_STATUS_FW_END_OF_PROFILE_MEMORY, 18, "FW Reached end of PROFILE MEMORY"},
        {QZD_ACCESS_REG_STATUS_ALREADY_INITIALIZED,      19, "Already Initialized"},
        // Beyond the last status.
        {20,                                             20, "Unknown return code"},
        {25,                                             25, "Unknown return code"},
        {102,                                            102, "Unknown return code"},
        {0xffffffffu,                           0xffffffffu, "Unknown return code"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.status, c.number);
        EXPECT_STREQ(QZD_ACCESS_REG_STATUS_STR(c.status), c.text);
    }
}

TEST_F(SimTest, LifecycleAndCallLog)
{
    // Before init, both a read and a deinit answer NOT_INITIALIZED. A second init answers
    // ALREADY_INITIALIZED and leaves access open, as the successful read after it shows.
    EXPECT_EQ(reg_status(read_any(QZD_SIM_OP_MGIR)), QZD_ACCESS_REG_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(reg_status(qzd_access_reg_deinit()), QZD_ACCESS_REG_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(qzd_sim_is_initialized(), 1);
    EXPECT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(reg_status(read_any(QZD_SIM_OP_MGIR)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(reg_status(qzd_access_reg_deinit()), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(qzd_sim_is_initialized(), 0);
    EXPECT_EQ(reg_status(read_any(QZD_SIM_OP_MGIR)), QZD_ACCESS_REG_STATUS_NOT_INITIALIZED);

    // Every call is logged in order with its operation and the status it returned, refused calls
    // included.
    struct Want {
        qzd_sim_op_t op;
        reg_status status;
    };
    const Want want[] = {
        {QZD_SIM_OP_MGIR, QZD_ACCESS_REG_STATUS_NOT_INITIALIZED},
        {QZD_SIM_OP_DEINIT, QZD_ACCESS_REG_STATUS_NOT_INITIALIZED},
        {QZD_SIM_OP_INIT, QZD_ACCESS_REG_STATUS_SUCCESS},
        {QZD_SIM_OP_INIT, QZD_ACCESS_REG_STATUS_ALREADY_INITIALIZED},
        {QZD_SIM_OP_MGIR, QZD_ACCESS_REG_STATUS_SUCCESS},
        {QZD_SIM_OP_DEINIT, QZD_ACCESS_REG_STATUS_SUCCESS},
        {QZD_SIM_OP_MGIR, QZD_ACCESS_REG_STATUS_NOT_INITIALIZED},
    };
    auto log = calls();
    ASSERT_EQ(log.size(), std::size(want));
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log[i].op, want[i].op) << i;
        EXPECT_EQ(reg_status(log[i].status), want[i].status) << i;
    }
    // Entry 2 is the first init, and it records the app_id 0, null context and verbosity 1 that
    // were passed.
    EXPECT_EQ(log[2].app_id, 0u);
    EXPECT_EQ(log[2].app_context_null, 1);
    EXPECT_EQ(log[2].verbosity, 1u);
    // The deinit count is 2 because the refused deinit before init is counted too.
    EXPECT_EQ(qzd_sim_calls_of(QZD_SIM_OP_DEINIT), 2u);
    EXPECT_EQ(qzd_sim_calls_of(QZD_SIM_OP_SPVID), 0u);

    // Clearing empties the log, so reading index 0 then fails with -1.
    qzd_sim_clear_calls();
    EXPECT_EQ(qzd_sim_call_count(), 0u);
    qzd_sim_call_t c;
    EXPECT_EQ(qzd_sim_call_get(0, &c), -1);
}

TEST_F(SimTest, MgirGivesAnySettableDeviceId)
{
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    for (uint16_t id : {0x0000, 0x1234, 0xa002, 0xffff}) {
        qzd_sim_set_chip_device_id(id);
        qzd_reg_mgir_t r;
        // The 0xee fill shows which bytes the read overwrote.
        std::memset(&r, 0xee, sizeof r);
        qzd_access_reg_meta_t m = meta();
        ASSERT_EQ(reg_status(qzd_access_reg_mgir(&r, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
        EXPECT_EQ(r.device_id, id);
        const auto *b = reinterpret_cast<const uint8_t *>(&r);
        // Combining b[2] as the low byte with b[3] as the high byte locates the field at offset 2.
        // For example, 0x1234 must come from b[2]=0x34 and b[3]=0x12.
        EXPECT_EQ(b[2] | b[3] << 8, id) << "host byte order at offset 2";
        EXPECT_EQ(b[0], 0) << "the whole payload is the register's";
    }
}

TEST_F(SimTest, SpvidPortByteOrderAndCallRecord)
{
    // Ports 0x2a5 and 0xa5 share the low byte 0xa5, so a read that ignored lp_msb would return the
    // wrong PVID. Ports 1024 and -1 fall outside 0..1023 and are refused with -1.
    ASSERT_EQ(qzd_sim_set_pvid(0x2a5, 100), 0);
    ASSERT_EQ(qzd_sim_set_pvid(0xa5, 20), 0);
    EXPECT_EQ(qzd_sim_set_pvid(1024, 1), -1);
    EXPECT_EQ(qzd_sim_set_pvid(-1, 1), -1);
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);

    struct Case {
        uint8_t lsb, msb;
        reg_status status;
        uint16_t pvid;
    };
    // With swapped bytes, lp_msb 0xa5 names a port far above 1023, which is a parameter error.
    // Port 6 is valid but has no PVID set, and the switch reports that as a firmware error.
    // Failing reads leave pvid at 0.
    const Case cases[] = {
        {0xa5, 0x02, QZD_ACCESS_REG_STATUS_SUCCESS, 100},
        {0xa5, 0x00, QZD_ACCESS_REG_STATUS_SUCCESS, 20},
        {0x02, 0xa5, QZD_ACCESS_REG_STATUS_PARAM_ERROR, 0}, // bytes swapped
        {0x06, 0x00, QZD_ACCESS_REG_STATUS_FW_ERROR, 0},    // port the switch lacks
    };
    for (const auto &c : cases) {
        qzd_reg_spvid_t r{};
        r.local_port = c.lsb;
        r.lp_msb = c.msb;
        qzd_access_reg_meta_t m = meta();
        // The log is cleared for each case, so each read must leave exactly one entry.
        qzd_sim_clear_calls();
        EXPECT_EQ(reg_status(qzd_access_reg_spvid(&r, &m, 1, nullptr, nullptr)), c.status) << int(c.lsb);
        EXPECT_EQ(r.pvid, c.pvid) << int(c.lsb);
        EXPECT_EQ(r.local_port, c.lsb) << "in fields are kept";
        EXPECT_EQ(r.lp_msb, c.msb);

        auto log = calls();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].op, QZD_SIM_OP_SPVID);
        EXPECT_EQ(reg_status(log[0].status), c.status);
        EXPECT_EQ(log[0].reg_count, 1u);
        EXPECT_EQ(log[0].cb_null, 1);
        EXPECT_EQ(log[0].meta_null, 0);
        // The logged meta is a byte-for-byte copy of the one passed.
        EXPECT_EQ(std::memcmp(&log[0].meta, &m, sizeof m), 0);
        EXPECT_EQ(log[0].payload_size, sizeof(qzd_reg_spvid_t));
        // The request's port bytes sit at offsets 1 and 2 of the logged payload.
        EXPECT_EQ(log[0].payload[1], c.lsb);
        EXPECT_EQ(log[0].payload[2], c.msb);
    }
}

TEST_F(SimTest, HashConfigPerPortAndGlobal)
{
    // Three distinct seeds keep the stored configurations distinguishable. Port 0x2a5 has only an
    // ECMP entry, and QZD_SIM_GLOBAL stores each register's global entry.
    const qzd_reg_hash_cfg_t ecmp_port = hash_cfg(0x11), ecmp_global = hash_cfg(0x22), lag_global = hash_cfg(0x33);
    ASSERT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, 0x2a5, &ecmp_port), 0);
    ASSERT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, QZD_SIM_GLOBAL, &ecmp_global), 0);
    ASSERT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_SLCR_V2, QZD_SIM_GLOBAL, &lag_global), 0);
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);

    struct Case {
        qzd_sim_op_t reg;
        uint8_t per_port, lsb, msb;
        reg_status status;
        const qzd_reg_hash_cfg_t *cfg;
    };
    const Case cases[] = {
        {QZD_SIM_OP_RECR_V2, 1, 0xa5, 0x02, QZD_ACCESS_REG_STATUS_SUCCESS, &ecmp_port},
        {QZD_SIM_OP_RECR_V2, 1, 0xa5, 0x00, QZD_ACCESS_REG_STATUS_FW_ERROR, nullptr},
        {QZD_SIM_OP_RECR_V2, 0, 0, 0, QZD_ACCESS_REG_STATUS_SUCCESS, &ecmp_global},
        // a port's ECMP configuration is not a LAG one
        {QZD_SIM_OP_SLCR_V2, 1, 0xa5, 0x02, QZD_ACCESS_REG_STATUS_FW_ERROR, nullptr},
        {QZD_SIM_OP_SLCR_V2, 0, 0, 0, QZD_ACCESS_REG_STATUS_SUCCESS, &lag_global},
        {QZD_SIM_OP_RECR_V2, 2, 0xa5, 0x02, QZD_ACCESS_REG_STATUS_PARAM_ERROR, nullptr},
        {QZD_SIM_OP_RECR_V2, 1, 0x02, 0xa5, QZD_ACCESS_REG_STATUS_PARAM_ERROR, nullptr}, // bytes swapped
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(qzd_sim_op_name(c.reg)) + " per_port " + std::to_string(c.per_port) + " bytes " +
                     std::to_string(c.lsb) + " " + std::to_string(c.msb));
        qzd_reg_hash_cfg_t r{};
        r.per_port = c.per_port;
        r.local_port = c.lsb;
        r.lp_msb = c.msb;
        const qzd_reg_hash_cfg_t before = r;
        qzd_access_reg_meta_t m = meta();
        EXPECT_EQ(reg_status(read_hash(c.reg, &r, &m)), c.status);
        // The expected record is the stored configuration, or the untouched request when the read
        // fails, with per_port, local_port and lp_msb always taken from the request.
        qzd_reg_hash_cfg_t want = c.cfg ? *c.cfg : before;
        want.per_port = before.per_port;
        want.local_port = before.local_port;
        want.lp_msb = before.lp_msb;
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0) << "out fields from the register, in fields kept";
    }

    // Passing null removes the global ECMP entry, after which a global ECMP read is a firmware
    // error.
    EXPECT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, QZD_SIM_GLOBAL, nullptr), 0);
    qzd_reg_hash_cfg_t r = hash_request(0, 0);
    qzd_access_reg_meta_t m = meta();
    EXPECT_EQ(reg_status(qzd_access_reg_recr_v2(&r, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_FW_ERROR)
        << "no global configuration any more";

    // Setting a configuration is refused for a non-hash operation, for port 1024 and for port -2.
    EXPECT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_MGIR, QZD_SIM_GLOBAL, &ecmp_port), -1);
    EXPECT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, 1024, &ecmp_port), -1);
    EXPECT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, -2, &ecmp_port), -1);
}

TEST_F(SimTest, ArgumentChecks)
{
    // Port 7 gets PVID 70. A read that went through would leave pvid 70, so every failing case
    // must leave 0.
    qzd_sim_set_pvid(7, 70);
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    qzd_sim_clear_calls();
    int ctx = 0;
    struct Case {
        const char *what;
        bool null_reg, null_meta;
        uint32_t count;
        void *cb, *cb_context;
        uint8_t dev;
        reg_status status;
    };
    // A non-null callback or a non-null callback context alone is enough for CMD_UNSUPPORTED.
    // Device 2 has no path while the switch keeps its default device id.
    const Case cases[] = {
        {"null payload", true, false, 1, nullptr, nullptr, kDev, QZD_ACCESS_REG_STATUS_PARAM_ERROR},
        {"null meta", false, true, 1, nullptr, nullptr, kDev, QZD_ACCESS_REG_STATUS_PARAM_ERROR},
        {"count 0", false, false, 0, nullptr, nullptr, kDev, QZD_ACCESS_REG_STATUS_PARAM_ERROR},
        {"callback", false, false, 1, &ctx, nullptr, kDev, QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED},
        {"callback context", false, false, 1, nullptr, &ctx, kDev, QZD_ACCESS_REG_STATUS_CMD_UNSUPPORTED},
        {"other device", false, false, 1, nullptr, nullptr, 2, QZD_ACCESS_REG_STATUS_NO_PATH_TO_DEVICE},
    };
    for (const auto &c : cases) {
        qzd_reg_spvid_t r = spvid_request(7);
        qzd_access_reg_meta_t m = meta(c.dev);
        EXPECT_EQ(reg_status(qzd_access_reg_spvid(c.null_reg ? nullptr : &r, c.null_meta ? nullptr : &m, c.count, c.cb,
                                                  c.cb_context)),
                  c.status)
            << c.what;
        EXPECT_EQ(r.pvid, 0) << c.what << ": a failed read writes nothing";
    }
    // Each refused call is still logged, one entry per case. The null payload is logged with size
    // 0, the null meta is flagged, and entry 3 records the non-null callback.
    auto log = calls();
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(log[0].payload_size, 0u);
    EXPECT_EQ(log[1].meta_null, 1);
    EXPECT_EQ(log[3].cb_null, 0);

    // Once the switch takes device id 2, requests for device 2 succeed.
    qzd_sim_set_dev_id(2);
    qzd_reg_spvid_t r = spvid_request(7);
    qzd_access_reg_meta_t m = meta(2);
    EXPECT_EQ(reg_status(qzd_access_reg_spvid(&r, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(r.pvid, 70);
}

TEST_F(SimTest, SeveralRecordsInOneCall)
{
    qzd_sim_set_pvid(1, 11);
    qzd_sim_set_pvid(2, 22);
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    // Two requests and two metas go in one call, and each record is answered in order.
    qzd_reg_spvid_t r[2] = {spvid_request(1), spvid_request(2)};
    qzd_access_reg_meta_t m[2] = {meta(), meta()};
    EXPECT_EQ(reg_status(qzd_access_reg_spvid(r, m, 2, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(r[0].pvid, 11);
    EXPECT_EQ(r[1].pvid, 22);

    // Port 3 has no PVID, so the second record fails and the call returns that record's firmware
    // error.
    r[1] = spvid_request(3);
    EXPECT_EQ(reg_status(qzd_access_reg_spvid(r, m, 2, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_FW_ERROR)
        << "the first failing record decides";
}

TEST_F(SimTest, InjectedFailures)
{
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    qzd_sim_set_pvid(0, 1);
    const qzd_reg_hash_cfg_t g = hash_cfg(1);
    qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, QZD_SIM_GLOBAL, &g);
    qzd_sim_set_hash_config(QZD_SIM_OP_SLCR_V2, QZD_SIM_GLOBAL, &g);
    // For each read, the injected status is returned as given, including 25, which has no name.
    // Injecting SUCCESS turns the failure off again.
    for (qzd_sim_op_t op : {QZD_SIM_OP_MGIR, QZD_SIM_OP_SPVID, QZD_SIM_OP_RECR_V2, QZD_SIM_OP_SLCR_V2}) {
        for (qzd_access_reg_status_t st : {qzd_access_reg_status_t{QZD_ACCESS_REG_STATUS_TIMEOUT}, 25u}) {
            qzd_sim_fail(op, st);
            EXPECT_EQ(reg_status(read_any(op)), reg_status(st)) << qzd_sim_op_name(op);
        }
        qzd_sim_fail(op, QZD_ACCESS_REG_STATUS_SUCCESS);
        EXPECT_EQ(reg_status(read_any(op)), QZD_ACCESS_REG_STATUS_SUCCESS) << qzd_sim_op_name(op);
    }

    // A failed deinit leaves access open. Injecting 0 clears that failure, so the next deinit
    // succeeds.
    qzd_sim_fail(QZD_SIM_OP_DEINIT, QZD_ACCESS_REG_STATUS_DEV_CLOSE_ERROR);
    EXPECT_EQ(reg_status(qzd_access_reg_deinit()), QZD_ACCESS_REG_STATUS_DEV_CLOSE_ERROR);
    EXPECT_EQ(qzd_sim_is_initialized(), 1);
    qzd_sim_fail(QZD_SIM_OP_DEINIT, 0);
    EXPECT_EQ(reg_status(qzd_access_reg_deinit()), QZD_ACCESS_REG_STATUS_SUCCESS);

    // While init is failing, the read reports NOT_INITIALIZED even though an MGIR timeout is also
    // injected.
    qzd_sim_fail(QZD_SIM_OP_INIT, QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR);
    qzd_sim_fail(QZD_SIM_OP_MGIR, QZD_ACCESS_REG_STATUS_TIMEOUT);
    EXPECT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR);
    EXPECT_EQ(qzd_sim_is_initialized(), 0);
    EXPECT_EQ(reg_status(read_any(QZD_SIM_OP_MGIR)), QZD_ACCESS_REG_STATUS_NOT_INITIALIZED) << "not opened comes first";

    qzd_sim_reset();
    EXPECT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS) << "reset clears failures";
}

TEST_F(SimTest, ExampleStateFileThroughInit)
{
    // init loads the file named by QZDREG_SIM_STATE, and the values checked below are those of the
    // example file.
    setenv("QZDREG_SIM_STATE", QZDREG_EXAMPLE_STATE, 1);
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    qzd_access_reg_meta_t m = meta();

    qzd_reg_mgir_t mgir{};
    ASSERT_EQ(reg_status(qzd_access_reg_mgir(&mgir, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(mgir.device_id, 0xa002);

    qzd_reg_spvid_t sp = spvid_request(677);
    ASSERT_EQ(reg_status(qzd_access_reg_spvid(&sp, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(sp.pvid, 100);

    qzd_reg_hash_cfg_t port = hash_request(1, 677);
    ASSERT_EQ(reg_status(qzd_access_reg_recr_v2(&port, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(port.sh, 1);
    EXPECT_EQ(port.type, 3u);
    EXPECT_EQ(port.seed, 7u);
    EXPECT_EQ(port.inner_header_fields_enable, 0xff01ff017f8ull);

    // The file has no ECMP entry for port 5, so that per-port read fails, while the global ECMP
    // and LAG entries answer.
    qzd_reg_hash_cfg_t other = hash_request(1, 5);
    EXPECT_EQ(reg_status(qzd_access_reg_recr_v2(&other, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_FW_ERROR);
    qzd_reg_hash_cfg_t global = hash_request(0, 0);
    ASSERT_EQ(reg_status(qzd_access_reg_recr_v2(&global, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(global.seed, 1234567u);
    EXPECT_EQ(global.outer_header_field_enables[0], 0xe023fe00u);
    EXPECT_EQ(global.inner_header_fields_enable, 0xdff01ff01ff8ull);
    qzd_reg_hash_cfg_t lag = hash_request(0, 0);
    ASSERT_EQ(reg_status(qzd_access_reg_slcr_v2(&lag, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(lag.seed, 42u);
    EXPECT_EQ(lag.outer_header_enables, 0x1f8);
}

TEST_F(SimTest, StateFileValueForms)
{
    // Integers may be JSON numbers or decimal or 0x-prefixed strings. The 64-bit maximum is given
    // as a string because a JSON number that large is refused as inexact, as
    // BadStateFileKeepsTheSwitch checks.
    std::string path = write_file("s.json", R"({
        "dev_id": 3,
        "chip_device_id": 65535,
        "ports": [ { "local_port": "0x3ff", "pvid": "4095",
                     "lag": { "inner_header_fields_enable": "0xffffffffffffffff",
                              "outer_header_field_enables": [1, 2, 3, 4, "0xffffffff"] } } ],
        "failures": { "spvid": 12, "init": 0 }
    })");
    // The file is loaded directly rather than through the environment variable. Its dev_id of 3 is
    // why the requests below use meta(3).
    ASSERT_EQ(qzd_sim_load_state_file(path.c_str()), 0);
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    qzd_access_reg_meta_t m = meta(3);
    qzd_reg_mgir_t mgir{};
    ASSERT_EQ(reg_status(qzd_access_reg_mgir(&mgir, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(mgir.device_id, 0xffff);
    qzd_reg_hash_cfg_t h = hash_request(1, 1023);
    ASSERT_EQ(reg_status(qzd_access_reg_slcr_v2(&h, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(h.inner_header_fields_enable, UINT64_MAX);
    EXPECT_EQ(h.outer_header_field_enables[4], 0xffffffffu);
    EXPECT_EQ(h.outer_header_field_enables[0], 1u);
    EXPECT_EQ(h.type, 0u) << "absent fields are 0";
    // The failures entry spvid 12 makes SPVID reads answer status 12, which is TIMEOUT, while init
    // 0 leaves init working.
    EXPECT_EQ(reg_status(read_any(QZD_SIM_OP_SPVID)), QZD_ACCESS_REG_STATUS_TIMEOUT);
}

TEST_F(SimTest, BadStateFileKeepsTheSwitch)
{
    struct Case {
        const char *what, *text, *message;
    };
    const Case cases[] = {
        {"empty", "", "not valid JSON (line 1)"},
        {"malformed", "{\n\"ports\": [\n}", "not valid JSON (line 3)"},
        {"trailing text", "{} {}", "unexpected text after the JSON value"},
        {"root not an object", "[]", "top level: expected an object"},
        {"unknown key", R"({"chip_id": 1})", "top level: unknown key \"chip_id\""},
        {"repeated key", R"({"dev_id": 1, "dev_id": 2})", "top level: key \"dev_id\" given twice"},
        {"wide device id", R"({"chip_device_id": 65536})", "chip_device_id: expected an integer from 0 to 65535"},
        {"negative", R"({"dev_id": -1})", "dev_id: expected an integer from 0 to 255"},
        {"fraction", R"({"dev_id": 1.5})", "dev_id: expected an integer"},
        {"boolean", R"({"dev_id": true})", "dev_id: expected an integer"},
        {"bad string", R"({"dev_id": "0x"})", "dev_id: expected an integer"},
        {"octal-looking is decimal", R"({"dev_id": "0256"})", "dev_id: expected an integer from 0 to 255"},
        {"string with sign", R"({"dev_id": "-1"})", "dev_id: expected an integer"},
        {"inexact number", R"({"ecmp": {"inner_header_fields_enable": 18446744073709551615}})",
         "ecmp.inner_header_fields_enable: expected an integer from 0 to 18446744073709551615 (write larger"},
        {"string overflow", R"({"ecmp": {"inner_header_fields_enable": "0x10000000000000000"}})",
         "ecmp.inner_header_fields_enable: expected an integer"},
        {"four field enables", R"({"lag": {"outer_header_field_enables": [1, 2, 3, 4]}})",
         "lag.outer_header_field_enables: expected an array of 5 integers"},
        {"wide sh", R"({"ports": [{"local_port": 1, "ecmp": {"sh": 256}}]})",
         "ports[0].ecmp.sh: expected an integer from 0 to 255"},
        {"unknown config key", R"({"ecmp": {"seeds": 1}})", "ecmp: unknown key \"seeds\""},
        {"ports not an array", R"({"ports": {}})", "ports: expected an array"},
        {"port without number", R"({"ports": [{"pvid": 1}]})", "ports[0]: \"local_port\" is missing"},
        {"port out of range", R"({"ports": [{"local_port": 1024}]})",
         "ports[0].local_port: expected an integer from 0 to 1023"},
        {"port twice", R"({"ports": [{"local_port": 5}, {"local_port": "0x5"}]})",
         "ports[1]: local port 5 listed twice"},
        {"unknown operation", R"({"failures": {"read": 1}})", "failures: unknown key \"read\""},
    };
    for (const auto &c : cases) {
        qzd_sim_reset();
        // 0x4321 is the value a failed load must not overwrite; it is read back after init to show
        // the switch kept its state.
        qzd_sim_set_chip_device_id(0x4321);
        std::string path = write_file("bad.json", c.text);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(qzd_sim_load_state_file(path.c_str()), -1) << c.what;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("qzdreg_access: state file \"" + path + "\": " + c.message), std::string::npos)
            << c.what << ": " << err;
        // Init runs with no state variable set, so it serves whatever the failed load left behind.
        ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
        qzd_reg_mgir_t mgir{};
        qzd_access_reg_meta_t m = meta();
        EXPECT_EQ(reg_status(qzd_access_reg_mgir(&mgir, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
        EXPECT_EQ(mgir.device_id, 0x4321) << c.what << ": the switch is unchanged";
    }
}

TEST_F(SimTest, StateFileThatCannotBeReadFailsInit)
{
    const std::string missing = dir_ + "/missing.json";
    // The content is 12 bytes, then 1048576 spaces, then one brace, which comes to 1048589 bytes
    // and puts the file just past the 1048576-byte limit.
    const std::string big = write_file("big.json", "{\"dev_id\": 1" + std::string(1u << 20, ' ') + "}");
    struct Case {
        std::string path, message;
    };
    const Case cases[] = {
        {missing, "cannot open: No such file or directory"},
        {dir_, "cannot read: Is a directory"},
        {big, "larger than 1048576 bytes"},
        {write_file("bad.json", "{"), "not valid JSON"},
    };
    // Each unreadable file makes init answer DEV_OPEN_ERROR, print the path and cause on stderr,
    // and leave access closed.
    for (const auto &c : cases) {
        qzd_sim_reset();
        setenv("QZDREG_SIM_STATE", c.path.c_str(), 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR) << c.path;
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("qzdreg_access: state file \"" + c.path + "\": " + c.message), std::string::npos) << err;
        EXPECT_EQ(qzd_sim_is_initialized(), 0);
        EXPECT_EQ(reg_status(read_any(QZD_SIM_OP_MGIR)), QZD_ACCESS_REG_STATUS_NOT_INITIALIZED);
    }

    qzd_sim_reset();
    setenv("QZDREG_SIM_STATE", write_file("fail.json", R"({"failures": {"init": 9}})").c_str(), 1);
    EXPECT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_DEV_IOCTL_ERROR)
        << "a state file may make init fail";
    // No reset happens between these two inits, so the init failure 9 loaded from fail.json, which
    // is DEV_IOCTL_ERROR, still applies.
    setenv("QZDREG_SIM_STATE", "", 1);
    EXPECT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_DEV_IOCTL_ERROR)
        << "an empty name loads nothing and keeps the loaded failure";
}

// Loading the state file runs out of memory at each of its allocations in
// turn: init answers NO_MEMORY and says so, never that the file is bad, and
// access stays closed; where only the call list's bookkeeping failed, the
// whole switch is there.
TEST_F(SimTest, StateFileThatRunsOutOfMemoryFailsInit)
{
    setenv("QZDREG_SIM_STATE", QZDREG_EXAMPLE_STATE, 1);
    const std::string said = "qzdreg_access: state file \"" + std::string(QZDREG_EXAMPLE_STATE) + "\": out of memory\n";
    // Arming with 0 lets init succeed, and disarm returns the number of allocations it saw, which
    // sets the upper bound for the loops below.
    alloc_fault_arm(0, ALLOC_FAULT_ONCE, 1);
    ASSERT_EQ(reg_status(qzd_access_reg_init(0, nullptr, 1)), QZD_ACCESS_REG_STATUS_SUCCESS);
    const unsigned long total = alloc_fault_disarm();
    ASSERT_GT(total, 0u);
    unsigned long refused = 0;
    for (alloc_fault_mode mode : {ALLOC_FAULT_ONCE, ALLOC_FAULT_FROM}) {
        for (unsigned long n = 1; n <= total; n++) {
            SCOPED_TRACE(std::to_string(n) + (mode == ALLOC_FAULT_ONCE ? " once" : " from"));
            qzd_sim_reset();
            ::testing::internal::CaptureStderr();
            alloc_fault_arm(n, mode, 1);
            const qzd_access_reg_status_t rc = qzd_access_reg_init(0, nullptr, 1);
            alloc_fault_disarm();
            const std::string err = ::testing::internal::GetCapturedStderr();
            // A successful init must print nothing and serve the example's device id. Deinit then
            // closes access before the next iteration resets the simulator.
            if (rc == QZD_ACCESS_REG_STATUS_SUCCESS) {
                EXPECT_EQ(err, "");
                qzd_access_reg_meta_t m = meta();
                qzd_reg_mgir_t mgir{};
                EXPECT_EQ(reg_status(qzd_access_reg_mgir(&mgir, &m, 1, nullptr, nullptr)),
                          QZD_ACCESS_REG_STATUS_SUCCESS);
                EXPECT_EQ(mgir.device_id, 0xa002);
                EXPECT_EQ(reg_status(qzd_access_reg_deinit()), QZD_ACCESS_REG_STATUS_SUCCESS);
                continue;
            }
            // A refused init must answer NO_MEMORY, print exactly the out-of-memory line and leave
            // access closed.
            refused++;
            EXPECT_EQ(reg_status(rc), QZD_ACCESS_REG_STATUS_NO_MEMORY);
            EXPECT_EQ(err, said);
            EXPECT_EQ(qzd_sim_is_initialized(), 0);
        }
    }
    // At least one index must be refused, so the test cannot pass with injected faults that never
    // hit.
    EXPECT_GT(refused, 0u);
}

TEST_F(SimTest, CallLogFile)
{
    // The log path is added to files_ by hand because the simulator creates this file, not
    // write_file.
    const std::string log_path = dir_ + "/calls.log";
    files_.push_back(log_path);
    setenv("QZDREG_SIM_LOG", log_path.c_str(), 1);
    qzd_sim_set_pvid(0x2a5, 9);

    qzd_access_reg_meta_t m = meta();
    qzd_reg_spvid_t sp = spvid_request(0x2a5);
    // Each call appends one line: the operation and status number, then the command, device, count
    // and request bytes in hex. With a null meta, cmd and dev print as -. For example, in=00a502
    // holds bytes 00, a5 and 02 of the spvid request for port 0x2a5. The recr_v2 line starts with
    // 01 because per_port is 1, and the spvid refused before init is logged as well.
    EXPECT_EQ(reg_status(qzd_access_reg_spvid(&sp, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(reg_status(qzd_access_reg_init(7, nullptr, 2)), QZD_ACCESS_REG_STATUS_SUCCESS);
    EXPECT_EQ(reg_status(qzd_access_reg_spvid(&sp, &m, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_SUCCESS);
    qzd_reg_hash_cfg_t h = hash_request(1, 0x2a5);
    EXPECT_EQ(reg_status(qzd_access_reg_recr_v2(&h, nullptr, 1, nullptr, nullptr)), QZD_ACCESS_REG_STATUS_PARAM_ERROR);
    EXPECT_EQ(reg_status(qzd_access_reg_deinit()), QZD_ACCESS_REG_STATUS_SUCCESS);

    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "spvid status=5 cmd=3 dev=1 count=1 in=00a502\n"
                          "init status=0 app_id=7 verbosity=2\n"
                          "spvid status=0 cmd=3 dev=1 count=1 in=00a502\n"
                          "recr_v2 status=4 cmd=- dev=- count=1 in=01a502\n"
                          "deinit status=0\n");
}

// An init that finds no state says so, once in a process: the empty switch
// answers reads, and its device identifier 0 would puzzle the caller. Each
// case runs in a fresh process of its own.
TEST(SimNoState, InitSaysOnceWhyTheSwitchIsEmpty)
{
    // The threadsafe style runs each death test in a freshly started process, so each case sees
    // the once-per-process message anew.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string not_set = "qzdreg_access: no simulated switch state: QZDREG_SIM_STATE is not set\n";
    struct Case {
        const char *name;
        void (*give_state)(); // before the first init
        const char *env;      // null: unset
        std::string err;
    };
    // Only an init with neither a state variable nor state set through the hooks prints the
    // message. Setting a chip id or an injected failure through the hooks counts as state and
    // keeps stderr empty.
    const Case cases[] = {
        {"not set", [] {}, nullptr, not_set},
        {"empty", [] {}, "", "qzdreg_access: no simulated switch state: QZDREG_SIM_STATE is empty\n"},
        {"state from the hooks", [] { qzd_sim_set_chip_device_id(0xa000); }, nullptr, ""},
        {"injected failure", [] { qzd_sim_fail(QZD_SIM_OP_MGIR, QZD_ACCESS_REG_STATUS_TIMEOUT); }, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The child runs three successful inits with a reset before the third, yet stderr must
        // match the case's text exactly, so the message may appear only once.
        EXPECT_EXIT(
            {
                unsetenv("QZDREG_SIM_LOG");
                if (c.env)
                    setenv("QZDREG_SIM_STATE", c.env, 1);
                else
                    unsetenv("QZDREG_SIM_STATE");
                c.give_state();
                // Twice, and again after a reset.
                for (int i = 0; i < 2; i++) {
                    if (qzd_access_reg_init(0, nullptr, 1) != QZD_ACCESS_REG_STATUS_SUCCESS ||
                        qzd_access_reg_deinit() != QZD_ACCESS_REG_STATUS_SUCCESS)
                        std::exit(1);
                }
                qzd_sim_reset();
                c.give_state();
                if (qzd_access_reg_init(0, nullptr, 1) != QZD_ACCESS_REG_STATUS_SUCCESS)
                    std::exit(1);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), ::testing::Eq(c.err));
    }

    // A state file that cannot be read is named with its cause instead.
    EXPECT_EXIT(
        {
            setenv("QZDREG_SIM_STATE", "/nonexistent/state.json", 1);
            std::exit(qzd_access_reg_init(0, nullptr, 1) == QZD_ACCESS_REG_STATUS_DEV_OPEN_ERROR ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        ::testing::Eq(std::string(
            "qzdreg_access: state file \"/nonexistent/state.json\": cannot open: No such file or directory\n")));
}

} // namespace
