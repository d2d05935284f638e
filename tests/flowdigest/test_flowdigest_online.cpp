// Online register reads against the simulated switch: chip generation, PVID,
// per-port and global hash configuration, failures, and register access
// closed after every read sequence that opened it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "flowdigest_online.h"
#include "flowdigest_request.h"
#include "log_capture.h"
#include "qzd_access_reg_sim.h"
#include "request_fixture.h"
#include "status_print.h"

namespace {

using flowdigest::chip_device_id_table;
using flowdigest::FLOWDIGEST_CHIP_GENERATIONS;
using flowdigest::HASH_REQUEST_LAG;
using flowdigest::read_online_hash_info;
using flowdigest::ST_MISSING;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::LevelGuard;
using flowdigest_test::replace_once;
using testsupport::fd_status;
using Lines = std::vector<std::string>;
using Ops = std::vector<qzd_sim_op_t>;

// The port every request here names as "2A5": read as hexadecimal it is 0x2A5, which is 677, the
// number the failure lines print. In a register payload it is passed low byte first, as 0xA5 then
// 0x02.
constexpr uint16_t kPort = 0x2A5;
// SetUp gives kPort this PVID. ReadsAndFailures expects extra.pvid to hold it once the SPVID read
// has succeeded, and 0 otherwise.
constexpr uint16_t kPvid = 100;

// Three configurations that differ in every field.
qzd_reg_hash_cfg_t switch_cfg(uint32_t seed)
{
    // Zero-initialised first, so any field the lines below leave out stays 0.
    qzd_reg_hash_cfg_t c{};
    // The fields are derived from the seed so that any two configurations differ. For example,
    // seed 0x1001 gives sh 1, type 1, general_fields 0x3003 and outer_header_enables 0x5005, while
    // 0x2002 gives sh 0 and type 2.
    c.sh = static_cast<uint8_t>(seed & 1);
    c.type = seed % 4;
    c.seed = seed;
    c.general_fields = seed * 3;
    c.outer_header_enables = static_cast<uint16_t>(seed * 5);
    // Word i is the seed XORed with 0x01010101 shifted left by i, so the five words differ from
    // one another and from the seed.
    for (uint32_t i = 0; i < 5; i++)
        c.outer_header_field_enables[i] = seed ^ (0x01010101u << i);
    c.inner_header_enables = static_cast<uint16_t>(seed * 7);
    // The seed goes in the upper 32 bits and a fixed pattern in the lower ones, so a read that
    // keeps only 32 bits would not compare equal.
    c.inner_header_fields_enable = (uint64_t{seed} << 32) | 0x89abcdefu;
    return c;
}

// SetUp installs the first three configurations; kLagPort is given to the port only by the case
// that arranges it.
const qzd_reg_hash_cfg_t kEcmpGlobal = switch_cfg(0x1001);
const qzd_reg_hash_cfg_t kEcmpPort = switch_cfg(0x2002);
const qzd_reg_hash_cfg_t kLagGlobal = switch_cfg(0x3003);
const qzd_reg_hash_cfg_t kLagPort = switch_cfg(0x4004);
// The global LAG configuration hashes symmetrically, and the request's
// packet, which has no IP, by a destination MAC without its source.
const std::string kLagGlobalUnpaired =
    "Symmetric hashing cannot make both directions of this packet's flow hash alike: the switch's configuration "
    "hashes OUTER_DMAC without its partner OUTER_SMAC; the packet is not IP (ethertype 0x0000); enable OUTER_SMAC on "
    "the switch.\n";

// Compares each field the register read copies into the records, and reports the differing word
// index for the five-word array.
void expect_cfg(const hash_config &cfg, const qzd_reg_hash_cfg_t &reg)
{
    EXPECT_EQ(cfg.sh, reg.sh);
    EXPECT_EQ(cfg.type, reg.type);
    EXPECT_EQ(cfg.seed, reg.seed);
    EXPECT_EQ(cfg.general_fields, reg.general_fields);
    EXPECT_EQ(cfg.outer_header_enables, reg.outer_header_enables);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(cfg.outer_header_field_enables[i], reg.outer_header_field_enables[i]) << "word " << i;
    EXPECT_EQ(cfg.inner_header_enables, reg.inner_header_enables);
    EXPECT_EQ(cfg.inner_header_fields_enable, reg.inner_header_fields_enable);
}

// Reads the simulator's call log back in call order and keeps only each call's operation. A
// failing qzd_sim_call_get is reported but its entry is still pushed.
Ops logged_ops()
{
    Ops ops;
    for (size_t i = 0, n = qzd_sim_call_count(); i < n; i++) {
        qzd_sim_call_t c;
        EXPECT_EQ(qzd_sim_call_get(i, &c), 0);
        ops.push_back(c.op);
    }
    return ops;
}

// Joins the operation names with single spaces, so a mismatch in an EXPECT_EQ prints two readable
// sequences rather than two vectors.
std::string op_names(const Ops &ops)
{
    std::string s;
    for (qzd_sim_op_t op : ops)
        s += std::string(s.empty() ? "" : " ") + qzd_sim_op_name(op);
    return s;
}

// A device identifier that names no chip generation.
uint16_t unknown_chip_id()
{
    // Starts at 0x1234 and steps upward until the value is absent from chip_device_id_table. The
    // result is the first free identifier at or above that start.
    uint16_t id = 0x1234;
    while (std::find(std::begin(chip_device_id_table), std::end(chip_device_id_table), id) !=
           std::end(chip_device_id_table))
        id++;
    return id;
}

// Online, its asic_type, nve_udp_dport, pvid and ecmp_hash_config are not read and are warned
// about (see offline_only_named). Only ecmp_size 16 and the ingress port are taken from the
// request.
const char *const kEcmpRequest =
    R"({"ecmp_hash":{"ecmp_size":16,"asic_type":"TRV-3","nve_udp_dport":1,"pvid":2,
        "ecmp_hash_config":{"global":{"hash_type":"XOR"}},"packet_info":{"ingress_port":"2A5"}}})";
// Only lag_size 8 and the ingress port are used online; asic_type is warned about.
const char *const kLagRequest =
    R"({"lag_hash":{"lag_size":8,"asic_type":"TRV-9","packet_info":{"ingress_port":"2A5"}}})";

// The warnings of the offline-only members those requests hold, which come
// before the register reads.
Lines offline_only_named(const char *request)
{
    // Builds one "not read; offline mode only" warning for a member of the named request kind.
    auto line = [](const char *member, const char *kind) {
        return "Member '" + std::string(member) + "' of '" + kind +
               "' is not read; it is read in offline mode only (\"offline\": 1).\n";
    };
    // The comparison is by pointer, not by text. Only the two constants above match, so any other
    // request, even one with the same text, expects no such warnings.
    if (request == kEcmpRequest)
        return {line("asic_type", "ecmp_hash"), line("nve_udp_dport", "ecmp_hash"), line("pvid", "ecmp_hash"),
                line("ecmp_hash_config", "ecmp_hash")};
    if (request == kLagRequest)
        return {line("asic_type", "lag_hash")};
    return {};
}

// Each test starts from the switch that SetUp builds; parse clears the call log so that only that
// parse's register calls are checked.
class Online : public flowdigest_test::ParseTest {
protected:
    // A switch of chip generation 0 whose ingress port has a PVID, its own
    // ECMP configuration and no LAG configuration of its own.
    void SetUp() override
    {
        // Resetting first drops configurations, failures and calls left by an earlier test or an
        // earlier case of the same test.
        qzd_sim_reset();
        qzd_sim_set_chip_device_id(chip_device_id_table[0]);
        ASSERT_EQ(qzd_sim_set_pvid(kPort, kPvid), 0);
        ASSERT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, QZD_SIM_GLOBAL, &kEcmpGlobal), 0);
        // The port has its own ECMP configuration, so an ECMP read stops at the per-port RECR_v2
        // read. LAG has only a global configuration, so a LAG read falls back after the per-port
        // SLCR_v2 read.
        ASSERT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, kPort, &kEcmpPort), 0);
        ASSERT_EQ(qzd_sim_set_hash_config(QZD_SIM_OP_SLCR_V2, QZD_SIM_GLOBAL, &kLagGlobal), 0);
    }
    // Leaves the simulator empty for whatever test runs next.
    void TearDown() override { qzd_sim_reset(); }

    int parse(const char *json)
    {
        // Clears the call log without touching the switch's configuration, so that logged_ops sees
        // only the calls of this parse.
        qzd_sim_clear_calls();
        return ParseTest::parse(json);
    }
};

// One table drives every outcome. Each case restores the fixture's switch, changes it with
// arrange, parses, and then checks status, log lines, the register calls in order, closed access
// and the records.
TEST_F(Online, ReadsAndFailures)
{
    // What the reads have written when they stop: the fields stay written.
    enum Reached { nothing, chip, pvid };
    // Reached is compared with >= below, so its declaration order (nothing, chip, pvid) is the
    // order in which the reads fill extra.
    struct Case {
        std::string name;
        const char *request;
        std::function<void()> arrange;
        fd_status status;
        uint32_t chip_type;
        Reached got;
        const qzd_reg_hash_cfg_t *read_cfg; // what the records get; null: nothing read
        Lines errors;
        Ops ops;
    };
    // With a per-port ECMP configuration, a single RECR_v2 read follows SPVID before access is
    // closed.
    const Ops kEcmpPortOps = {QZD_SIM_OP_INIT, QZD_SIM_OP_MGIR, QZD_SIM_OP_SPVID, QZD_SIM_OP_RECR_V2,
                              QZD_SIM_OP_DEINIT};
    // Without a per-port configuration, two RECR_v2 reads follow: first the port's, then the
    // global one, as CallArguments shows by their payloads. The "no ECMP configuration at all"
    // case makes the same two calls and then fails.
    const Ops kEcmpGlobalOps = {QZD_SIM_OP_INIT,    QZD_SIM_OP_MGIR,    QZD_SIM_OP_SPVID,
                                QZD_SIM_OP_RECR_V2, QZD_SIM_OP_RECR_V2, QZD_SIM_OP_DEINIT};
    // LAG makes the same two-step read with SLCR_v2, because SetUp gives the port no LAG
    // configuration.
    const Ops kLagGlobalOps = {QZD_SIM_OP_INIT,    QZD_SIM_OP_MGIR,    QZD_SIM_OP_SPVID,
                               QZD_SIM_OP_SLCR_V2, QZD_SIM_OP_SLCR_V2, QZD_SIM_OP_DEINIT};
    const uint16_t unknown = unknown_chip_id();
    char unknown_msg[64];
    // The identifier is printed in lowercase hexadecimal with %x, as the expected log line needs.
    std::snprintf(unknown_msg, sizeof unknown_msg, "Chip 0x%x is not supported.\n", unknown);
    // The line that names the register, the port and why comes first.
    auto failed = [](const char *reg, const char *request, const char *why, int status) {
        // Builds the first line of a failing per-port read, with the port printed as 677 and as
        // the request's text "2A5". The status number and the reason come from the case.
        return "Reading register " + std::string(reg) + " for port 677 (0x2A5: '" + request +
               ".packet_info.ingress_port' holds \"2A5\", read as hexadecimal) fails: " + why + " (status " +
               std::to_string(status) + ").\n";
    };

    // One success case per chip generation is added first; g is also the chip_type that extra must
    // report.
    std::vector<Case> cases;
    // clang-format off
    for (uint32_t g = 0; g < FLOWDIGEST_CHIP_GENERATIONS; g++)
        cases.push_back({"generation " + std::to_string(g), kEcmpRequest,
                         [g] { qzd_sim_set_chip_device_id(chip_device_id_table[g]); }, ST_OK, g, pvid, &kEcmpPort,
                         {}, kEcmpPortOps});
    // Status 15 appears both where the port is missing and where no configuration exists. Each of
    // these cases stops the reads at a different step, which got and ops record.
    const std::vector<Case> failures = {
        {"unknown chip", kEcmpRequest, [unknown] { qzd_sim_set_chip_device_id(unknown); }, ST_REFUSED, 0, nothing, nullptr,
         {unknown_msg, "Fail to get asic type.\n"}, {QZD_SIM_OP_INIT, QZD_SIM_OP_MGIR, QZD_SIM_OP_DEINIT}},
        {"MGIR fails", kLagRequest, [] { qzd_sim_fail(QZD_SIM_OP_MGIR, 8); }, ST_REFUSED, 0, nothing, nullptr,
         {"Reading register MGIR fails: DEVICE GET ERROR (status 8).\n", "mgir register access fail: status = 8\n",
          "Fail to get asic type.\n"},
         {QZD_SIM_OP_INIT, QZD_SIM_OP_MGIR, QZD_SIM_OP_DEINIT}},
        {"SPVID fails", kEcmpRequest, [] { qzd_sim_fail(QZD_SIM_OP_SPVID, 12); }, ST_REFUSED, 0, chip, nullptr,
         {failed("SPVID", "ecmp_hash", "TIMEOUT", 12), "spvid register access fail: status = 12\n",
          "Fail to get port pvid.\n"},
         {QZD_SIM_OP_INIT, QZD_SIM_OP_MGIR, QZD_SIM_OP_SPVID, QZD_SIM_OP_DEINIT}},
        {"port without PVID", kLagRequest, [] { qzd_sim_reset(); qzd_sim_set_chip_device_id(chip_device_id_table[0]); },
         ST_REFUSED, 0, chip, nullptr,
         {failed("SPVID", "lag_hash", "a port the switch does not have", 15),
          "spvid register access fail: status = 15\n", "Fail to get port pvid.\n"},
         {QZD_SIM_OP_INIT, QZD_SIM_OP_MGIR, QZD_SIM_OP_SPVID, QZD_SIM_OP_DEINIT}},
        {"no ECMP configuration at all", kEcmpRequest,
         [] {
             // A null configuration removes the entry, so both RECR_v2 reads fail.
             qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, kPort, nullptr);
             qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, QZD_SIM_GLOBAL, nullptr);
         },
         ST_REFUSED, 0, pvid, nullptr,
         {failed("RECR_v2", "ecmp_hash", "neither the port nor the switch has an ECMP hash configuration", 15),
          "Failed to read global recr_v2, status = 15\n", "Fail to get ecmp hash config online.\n"},
         kEcmpGlobalOps},
        {"SLCR_v2 fails", kLagRequest, [] { qzd_sim_fail(QZD_SIM_OP_SLCR_V2, 16); }, ST_REFUSED, 0, pvid, nullptr,
         {failed("SLCR_v2", "lag_hash", "FW BUSY", 16), "Failed to read global slcr_v2, status = 16\n",
          "Fail to get lag hash config online.\n"},
         kLagGlobalOps},
        {"init fails", kEcmpRequest, [] { qzd_sim_fail(QZD_SIM_OP_INIT, 6); }, ST_REFUSED, 0, nothing, nullptr,
         {"Failed init reg access, status = 6\n"}, {QZD_SIM_OP_INIT}},
        {"init runs out of memory", kLagRequest, [] { qzd_sim_fail(QZD_SIM_OP_INIT, 3); }, ST_REFUSED, 0, nothing,
         nullptr, {"Opening register access fails: out of memory (status 3).\n", "Failed init reg access, status = 3\n"},
         {QZD_SIM_OP_INIT}},
        {"ECMP port falls back to global", kEcmpRequest,
         [] { qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, kPort, nullptr); }, ST_OK, 0, pvid, &kEcmpGlobal, {},
         kEcmpGlobalOps},
        {"LAG reads SLCR_v2 only, global", kLagRequest, [] {}, ST_OK, 0, pvid, &kLagGlobal, {kLagGlobalUnpaired},
         kLagGlobalOps},
        // The port's configuration lists outer L2 fields without the enable
        // of the request's packet, which has no IP.
        {"LAG reads SLCR_v2 only, port", kLagRequest,
         [] { qzd_sim_set_hash_config(QZD_SIM_OP_SLCR_V2, kPort, &kLagPort); }, ST_OK, 0, pvid, &kLagPort,
         {"Hash fields of this packet are left out for want of a header enable: OUTER_SMAC, OUTER_ETHERTYPE and "
          "OUTER_IDEI need OUTER_L2_NON_IP; the packet is not IP (ethertype 0x0000); enable OUTER_L2_NON_IP on the "
          "switch to hash them.\n"},
         {QZD_SIM_OP_INIT, QZD_SIM_OP_MGIR, QZD_SIM_OP_SPVID, QZD_SIM_OP_SLCR_V2, QZD_SIM_OP_DEINIT}},
        {"offline request", R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{}},
                                "packet_info":{"ingress_port":"2A5"}}})",
         [] {}, ST_OK, 0, nothing, nullptr, {}, {}},
        {"rehash request", R"({"ecmp_rehash":{"hash_value":1,"asic_type":"TRV-2"}})", [] {}, ST_OK, 1, nothing, nullptr,
         {}, {}},
        {"request that fails to parse", R"({"lag_hash":{"packet_info":{}}})", [] {}, ST_MISSING, 0, nothing, nullptr,
         {"Fails to parse 'ingress_port': no such entry. \n", "Fail to parse packet meta info.\n",
          "Fail to parse hash config, is_ecmp = 0.\n"},
         {}},
    };
    // clang-format on
    cases.insert(cases.end(), failures.begin(), failures.end());

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case, because arrange changes the switch. "port without PVID",
        // for example, resets the simulator and keeps only the chip identifier.
        SetUp();
        c.arrange();
        EXPECT_EQ(fd_status(parse(c.request)), c.status);
        // The offline-only warnings are logged before the register reads, so they come before the
        // case's own lines.
        Lines logs = offline_only_named(c.request);
        logs.insert(logs.end(), c.errors.begin(), c.errors.end());
        EXPECT_EQ(cap.logs(), logs);
        EXPECT_EQ(op_names(logged_ops()), op_names(c.ops));
        // Every case must end with register access closed. That includes failures after INIT,
        // which end with DEINIT, and INIT failures, which log INIT alone.
        EXPECT_FALSE(qzd_sim_is_initialized());
        EXPECT_EQ(extra.chip_type, c.chip_type);
        // Once the chip read succeeds, the tunnel port is 4789. It does not come from the
        // request's nve_udp_dport of 1.
        EXPECT_EQ(extra.nve_udp_dport, c.got >= chip ? 4789 : 0);
        EXPECT_EQ(extra.pvid, c.got >= pvid ? kPvid : 0);
        // Only cases that read a configuration compare it; a null read_cfg skips the check.
        if (c.read_cfg)
            expect_cfg(cfg, *c.read_cfg);
        // The request's own group size stays; its switch items do not.
        if (c.got == pvid) {
            // Cases that got past the PVID read keep the request's group size: 8 for LAG and 16
            // for ECMP.
            EXPECT_EQ(extra.hash_size, kind == HASH_REQUEST_LAG ? 8u : 16u);
        }
    }
}

TEST_F(Online, CallArguments)
{
    // Removing the port's ECMP configuration forces both RECR_v2 reads, so the log holds INIT,
    // MGIR, SPVID, two RECR_v2 calls and DEINIT: six calls.
    qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, kPort, nullptr);
    ASSERT_EQ(fd_status(parse(kEcmpRequest)), fd_status(ST_OK));
    std::vector<qzd_sim_call_t> calls(qzd_sim_call_count());
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < calls.size(); i++)
        ASSERT_EQ(qzd_sim_call_get(i, &calls[i]), 0);

    // Call 0 is INIT, opened with app_id 0, a null context and verbosity 1.
    EXPECT_EQ(calls[0].app_id, 0u);
    EXPECT_TRUE(calls[0].app_context_null);
    EXPECT_EQ(calls[0].verbosity, 1u);
    struct Read {
        size_t call;
        uint32_t size;
        std::vector<uint8_t> in; // payload bytes 0..2 as passed
    };
    // Byte 0 is 1 on the per-port RECR_v2 read and 0 on the global one. Bytes 1 and 2 carry port
    // 0x2A5 low byte first; MGIR and the global read carry no port.
    const Read reads[] = {
        {1, sizeof(qzd_reg_mgir_t), {0, 0, 0}},
        {2, sizeof(qzd_reg_spvid_t), {0, 0xA5, 0x02}},
        {3, sizeof(qzd_reg_hash_cfg_t), {1, 0xA5, 0x02}},
        {4, sizeof(qzd_reg_hash_cfg_t), {0, 0, 0}},
    };
    for (const Read &r : reads) {
        const qzd_sim_call_t &c = calls[r.call];
        SCOPED_TRACE(qzd_sim_op_name(c.op));
        EXPECT_EQ(c.reg_count, 1u);
        EXPECT_TRUE(c.cb_null);
        ASSERT_FALSE(c.meta_null);
        // Every read shares the same access command, device and zeroed reserved fields.
        EXPECT_EQ(c.meta.access_cmd, 3u);
        EXPECT_EQ(c.meta.dev_id, 1);
        EXPECT_EQ(c.meta.reserved0[0] | c.meta.reserved0[1] | c.meta.reserved0[2], 0);
        EXPECT_EQ(c.meta.reserved1, 0u);
        EXPECT_EQ(c.payload_size, r.size);
        // Only the first three bytes are compared as given; the check below requires every later
        // byte to be zero.
        EXPECT_EQ(std::vector<uint8_t>(c.payload, c.payload + 3), r.in);
        // Everything past the address starts zeroed.
        EXPECT_TRUE(std::all_of(c.payload + 3, c.payload + c.payload_size, [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(Online, TheWholeConfigurationIsReplaced)
{
    hash_config cfg_in;
    // Filling the record with 0xA5 makes any field the read leaves unwritten differ from expected.
    std::memset(&cfg_in, 0xA5, sizeof cfg_in);
    extra_info x{};
    packet_meta m{};
    m.ingress_port = kPort;
    // Called directly, with the PVID and chip read into x. With first argument 1, the result must
    // match the port's ECMP configuration kEcmpPort.
    ASSERT_EQ(fd_status(read_online_hash_info(1, &m, &cfg_in, &x)), fd_status(ST_OK));
    hash_config expected{};
    expected.sh = kEcmpPort.sh;
    expected.type = kEcmpPort.type;
    expected.seed = kEcmpPort.seed;
    expected.general_fields = kEcmpPort.general_fields;
    expected.outer_header_enables = kEcmpPort.outer_header_enables;
    std::memcpy(expected.outer_header_field_enables, kEcmpPort.outer_header_field_enables,
                sizeof expected.outer_header_field_enables);
    expected.inner_header_enables = kEcmpPort.inner_header_enables;
    expected.inner_header_fields_enable = kEcmpPort.inner_header_fields_enable;
    // Padding included: the record was zeroed before the fields were copied.
    EXPECT_EQ(std::memcmp(&cfg_in, &expected, sizeof expected), 0);
}

// What the switch decides is named as the switch's: the port the request's
// text is read as, with the text a port written in decimal is, and the
// tunnel port.
TEST_F(Online, LinesNameWhatTheSwitchDecides)
{
    // Builds an ECMP request of group size 8 from the port text and the members of "outer".
    auto request = [](const std::string &port, const std::string &outer) {
        return R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":")" + port + R"(","outer":{)" + outer +
               "}}}}";
    };
    const std::string udp = R"("layer2":{"ethertype":2048},"ipv4":{"proto":17},"tcp_udp":{"dport":)";
    // The number argument opens the parenthesis that the fixed text closes. For example, "677"
    // read as hexadecimal is 0x677, 1655; its low 10 bits give 631, 0x277. "1025" gives 0x1025,
    // 4133, whose low 10 bits are 37, 0x25; no decimal hint is added there, as 1025 exceeds 10
    // bits.
    auto no_port = [](const std::string &number, const std::string &text, const std::string &more) {
        return "Reading register SPVID for port " + number + ": 'ecmp_hash.packet_info.ingress_port' holds \"" + text +
               "\", read as hexadecimal) fails: a port the switch does not have (status 15)" + more + ".\n";
    };
    // 8472 is neither the switch's tunnel port 4789, which the chip read supplies, nor 6081 or
    // 4790, so the VNI is not hashed.
    const std::string no_tunnel = "Member 'ecmp_hash.packet_info.outer.vxlan_nvgre' is not hashed: "
                                  "'ecmp_hash.packet_info.outer.tcp_udp.dport' is 8472, which is no tunnel port: the "
                                  "switch's tunnel (NVE UDP) port is 4789, and 6081 and 4790 always are.\n";
    struct Case {
        const char *name;
        std::string json;
        fd_status status;
        Lines lines;
    };
    // clang-format off
    const Case cases[] = {
        // The reader's warning first: the program holds it back till after
        // the failure.
        {"a port meant in decimal", request("677", ""), ST_REFUSED,
         {"Member 'ecmp_hash.packet_info.ingress_port' holds \"677\", which does not fit its 10 bits; its low 10 bits "
          "are used: 631.\n",
          no_port("631 (0x277", "677", "; port 677 in decimal is written \"2A5\""),
          "spvid register access fail: status = 15\n", "Fail to get port pvid.\n"}},
        // No decimal number that is another port: nothing more to say.
        {"the same in either base", request("7", ""), ST_REFUSED,
         {no_port("7 (0x7", "7", ""), "spvid register access fail: status = 15\n", "Fail to get port pvid.\n"}},
        {"hexadecimal digits", request("1B", ""), ST_REFUSED,
         {no_port("27 (0x1B", "1B", ""), "spvid register access fail: status = 15\n", "Fail to get port pvid.\n"}},
        {"above the ports in decimal", request("1025", ""), ST_REFUSED,
         {"Member 'ecmp_hash.packet_info.ingress_port' holds \"1025\", which does not fit its 10 bits; its low 10 "
          "bits are used: 37.\n",
          no_port("37 (0x25", "1025", ""), "spvid register access fail: status = 15\n", "Fail to get port pvid.\n"}},
        {"no tunnel port", request("2A5", udp + R"(8472},"vxlan_nvgre":{"vni":5})"), ST_OK, {no_tunnel}},
        {"the switch's tunnel port", request("2A5", udp + R"(4789},"vxlan_nvgre":{"vni":5})"), ST_OK, {}},
        // Online, the request's own tunnel port is not read, and not named.
        {"the request's tunnel port", replace_once(request("2A5", udp + R"(8472},"vxlan_nvgre":{"vni":5})"),
                                                   R"("ecmp_size":8,)", R"("ecmp_size":8,"nve_udp_dport":8472,)"),
         ST_OK,
         {"Member 'nve_udp_dport' of 'ecmp_hash' is not read; it is read in offline mode only (\"offline\": 1).\n",
          no_tunnel}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.json.c_str())), c.status);
        // The whole log is compared, so both the order of the lines and the absence of any extra
        // line are checked.
        EXPECT_EQ(cap.logs(), c.lines);
    }
}

TEST_F(Online, DebugLinesNameTheUnitAndTheRead)
{
    struct Case {
        bool ecmp;
        uint32_t level;
        Lines texts; // after the "flowdigest[<line>]- <function>: " prefix
    };
    // The function names that appear in each debug line's prefix and trace.
    const std::string ecmp_fn = "__get_ecmp_hash_config_online";
    const std::string lag_fn = "__get_lag_hash_config_online";
    // The expected enable-word lines, formatted from kLagGlobal in hexadecimal as the program
    // prints them.
    char words[5][64];
    for (int i = 0; i < 5; i++)
        std::snprintf(words[i], sizeof words[i], "outer_header_field_enables[%d] = 0x%x", i,
                      kLagGlobal.outer_header_field_enables[i]);
    char head[160], tail[160];
    // The head line carries its own "flowdigest: " after the prefix.
    std::snprintf(head, sizeof head, "flowdigest: type = %d, sh = %d, seed = %d, outer_header_enables = 0x%x\n",
                  static_cast<int>(kLagGlobal.type), kLagGlobal.sh, static_cast<int>(kLagGlobal.seed),
                  kLagGlobal.outer_header_enables);
    std::snprintf(tail, sizeof tail, "inner_header_enables = 0x%x, inner_header_fields_enable = 0x%lx\n",
                  kLagGlobal.inner_header_enables, static_cast<unsigned long>(kLagGlobal.inner_header_fields_enable));
    // At level 5 the LAG read logs the missing per-port configuration, the global fallback and
    // then the configuration dump: head, five words and tail.
    const Lines lag_lines = {"No per port lag hash configuration for port 677, status = 15\n",
                             "Take global lag hash configuration\n",
                             head,
                             std::string(words[0]) + ".\n",
                             std::string(words[1]) + ".\n",
                             std::string(words[2]) + ".\n",
                             std::string(words[3]) + ".\n",
                             std::string(words[4]) + ".\n",
                             tail};

    // Level 4 must produce none of these lines; level 5 must produce all of them in order.
    for (uint32_t level : {4u, 5u}) {
        SCOPED_TRACE(level);
        const LevelGuard lv(level);
        ASSERT_EQ(fd_status(parse(kLagRequest)), fd_status(ST_OK));
        // The warnings of the request's offline-only members come first, the
        // one of the configuration read last.
        const Lines named = offline_only_named(kLagRequest);
        const Lines logs = cap.logs(), traces = cap.traces();
        // The lines must include at least the named warnings plus the final symmetric-hash
        // warning.
        ASSERT_GE(logs.size(), named.size() + 1);
        // Each log line has one trace line at the same index.
        ASSERT_EQ(traces.size(), logs.size());
        EXPECT_EQ(Lines(logs.begin(), logs.begin() + named.size()), named);
        EXPECT_EQ(logs.back(), kLagGlobalUnpaired);
        Lines texts;
        const std::regex prefix("^flowdigest\\[[0-9]+\\]- " + lag_fn + ": ");
        // Every line between the named warnings and the last one must carry the prefix with a
        // decimal line number. The prefix is stripped so that only the text is compared with
        // lag_lines.
        for (size_t i = named.size(); i + 1 < logs.size(); i++) {
            EXPECT_TRUE(std::regex_search(logs[i], prefix)) << logs[i];
            texts.push_back(std::regex_replace(logs[i], prefix, ""));
            // The trace form carries the function and line after the module.
            EXPECT_TRUE(traces[i].rfind("[DEBUG  ] [FLOWDIGEST] - " + lag_fn + "[", 0) == 0) << traces[i];
        }
        EXPECT_EQ(texts, level == 5 ? lag_lines : Lines{});
    }

    // The ECMP lines have no full stop after the enable words.
    const LevelGuard lv(5);
    // ECMP at level 5 with the port's configuration present: no fallback lines and no final
    // warning.
    ASSERT_EQ(fd_status(parse(kEcmpRequest)), fd_status(ST_OK));
    const Lines logs = cap.logs();
    const size_t named = offline_only_named(kEcmpRequest).size();
    // Seven lines follow the warnings, head, five words and tail, so the line at named + 1 is the
    // first enable word.
    ASSERT_EQ(logs.size(), named + 7u);
    EXPECT_TRUE(std::regex_search(logs[named + 1], std::regex("^flowdigest\\[[0-9]+\\]- " + ecmp_fn +
                                                              ": outer_header_field_enables\\[0\\] = 0x[0-9a-f]+\n$")))
        << logs[named + 1];
}

} // namespace
