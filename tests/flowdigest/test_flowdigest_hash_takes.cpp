// What the hash takes from the packet: the line of a configuration that lets
// no field of the packet in, the line of listed fields that a missing enable
// holds out, each naming what to add; silence where nothing is asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "flowdigest_request.h"
#include "hash_takes_requests.h"
#include "log_capture.h"
#include "qzd_access_reg_sim.h"
#include "request_fixture.h"
#include "scratch_dir.h"
#include "status_print.h"

#ifndef FLOWDIGEST_EXAMPLES
#error "FLOWDIGEST_EXAMPLES names the directory of sample requests"
#endif

namespace {

using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::LeftOutCase;
using flowdigest_test::LevelGuard;
using flowdigest_test::ParseTest;
using flowdigest_test::replace_once;
using testsupport::fd_status;
using testsupport::ScratchDir;
using Lines = std::vector<std::string>;

class HashTakes : public ParseTest {
protected:
    ScratchDir dir;

    void SetUp() override { qzd_sim_reset(); }
    void TearDown() override { qzd_sim_reset(); }

    // The simulated switch in the state given as text.
    void switch_in(const std::string &state)
    {
        qzd_sim_reset();
        ASSERT_EQ(qzd_sim_load_state_file(dir.write("state.json", state).c_str()), 0);
    }

    void sample_switch()
    {
        qzd_sim_reset();
        ASSERT_EQ(qzd_sim_load_state_file(FLOWDIGEST_EXAMPLES "/switch_state.json"), 0);
    }

    void arrange(const LeftOutCase &c, bool fixed)
    {
        if (c.state.sample)
            sample_switch();
        else if (c.online())
            switch_in(fixed ? c.fixed_state() : c.state.text);
    }

    size_t count(const std::string &line) const
    {
        const Lines logs = cap.logs();
        return static_cast<size_t>(std::count(logs.begin(), logs.end(), line));
    }
};

// Every request that leaves fields out gets its one line, at warning level
// and with -d's, and none where warnings are off; the request with what the
// line asks for gets none: following the line takes one run.
TEST_F(HashTakes, EachLeftOutFieldIsNamedWithItsFix)
{
    for (const LeftOutCase &c : flowdigest_test::left_out_cases()) {
        SCOPED_TRACE(c.name);
        const std::string line = c.line + "\n";
        arrange(c, false);
        ASSERT_EQ(fd_status(parse(c.request)), fd_status(ST_OK));
        EXPECT_EQ(cap.logs(), Lines{line});
        {
            LevelGuard debug(5);
            flowdigest::read_options options;
            options.name_unread_members = true;
            arrange(c, false);
            ASSERT_EQ(fd_status(parse(c.request, options)), fd_status(ST_OK));
            EXPECT_EQ(count(line), 1u);
        }
        {
            LevelGuard errors_only(1);
            arrange(c, false);
            ASSERT_EQ(fd_status(parse(c.request)), fd_status(ST_OK));
            EXPECT_EQ(cap.logs(), Lines{});
        }
        arrange(c, true);
        ASSERT_EQ(fd_status(parse(c.fixed_request())), fd_status(ST_OK));
        EXPECT_EQ(cap.logs(), Lines{});
    }
}

// Symmetric hashing with a listed field whose partner is not: the line on
// both directions of the flow, none once the partners are added.
TEST_F(HashTakes, EachFieldWithoutItsPartnerIsNamed)
{
    for (const flowdigest_test::UnpairedCase &c : flowdigest_test::unpaired_cases()) {
        SCOPED_TRACE(c.name);
        for (const std::string *request : {&c.request, &c.reversed}) {
            ASSERT_EQ(fd_status(parse(*request)), fd_status(ST_OK));
            EXPECT_EQ(cap.logs(), Lines{c.line + "\n"});
            ASSERT_EQ(fd_status(parse(replace_once(*request, c.fix_from, c.fix_to))), fd_status(ST_OK));
            EXPECT_EQ(cap.logs(), Lines{});
        }
    }
}

// A field only the switch enables counts as any other, whatever its value:
// a switch that hashes the GRE key alone takes the key of 0 too.
TEST_F(HashTakes, FieldsOnlyTheSwitchEnablesCount)
{
    switch_in(R"({"chip_device_id":"0xa000","ecmp":{"outer_header_field_enables":["0x0","0x0","0x400000","0x0",)"
              R"("0x0"]},"ports":[{"local_port":677,"pvid":1}]})");
    for (const char *key : {"0", "5", "4294967295"}) {
        SCOPED_TRACE(key);
        const std::string request =
            R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"2A5","outer":{"layer2":{"ethertype":2048},)"
            R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":47},"gre":{"proto":2048,"key":)" +
            std::string(key) + "}}}}}";
        ASSERT_EQ(fd_status(parse(request)), fd_status(ST_OK));
        EXPECT_EQ(cap.logs(), Lines{});
    }
    // A packet without GRE takes nothing of it, and is named.
    ASSERT_EQ(fd_status(
                  parse(R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"2A5","outer":{)"
                        R"("layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":1}}}}})")),
              fd_status(ST_OK));
    const Lines logs = cap.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("No field of this packet enters the hash: the switch's configuration enables no header; "
                            "the packet is IPv4 protocol 1",
                            0),
              0u)
        << logs[0];
}

// No line where the configuration asks for nothing the packet lacks: a field
// of a header the packet does not have, a hash that takes no field, a
// configuration that names none, the one per-port list already named.
TEST_F(HashTakes, SaysNothingWhereNothingIsAsked)
{
    const std::string v4 = R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","ethertype":2048},)"
                           R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":1}})";
    auto port = [&](const std::string &members, const std::string &packet) {
        return R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"per_port":1,"port":{)" + members +
               R"(}},"packet_info":{"ingress_port":"1",)" + packet + "}}}";
    };
    struct Case {
        const char *name;
        std::string request;
        bool online;
        Lines lines;
    };
    const std::string unused = "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_list' is not used: "
                               "'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list' is not given, and the "
                               "per-port form uses its two lists only together; no field enters the hash.\n";
    const Case cases[] = {
        {"IPv6 fields beside IPv4 fields that enter",
         port(R"("hash_field_enable_list":["OUTER_IPV4_NON_TCP_UDP","OUTER_IPV6_NON_TCP_UDP"],)"
              R"("hash_field_list":["OUTER_IPV4_SIP_BYTE_0","OUTER_IPV6_SIP_BYTES_0_TO_7","INNER_SMAC"])",
              v4),
         false,
         {}},
        {"RANDOM takes no field",
         port(R"("hash_param":{"hash_type":"RANDOM"},"hash_field_enable_list":[],"hash_field_list":["OUTER_SMAC"])",
              v4),
         false,
         {}},
        {"no list", port(R"("hash_param":{"hash_type":"CRC"})", v4), false, {}},
        {"one list, named already", port(R"("hash_field_list":["OUTER_SMAC"])", v4), false, {unused}},
        {"global form without names",
         R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{"seed":3}},"packet_info":{"ingress_port":"1",)" +
             v4 + "}}}",
         false,
         {}},
        {"a switch that hashes no field",
         R"({"ecmp_hash":{"packet_info":{"ingress_port":"2A5",)" + v4 + "}}}",
         true,
         {}},
        {"UDP to port 0 that nve_udp_dport names a tunnel port",
         R"({"ecmp_hash":{"offline":1,"nve_udp_dport":0,"ecmp_hash_config":{"global":{"hash":["VID"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"ethertype":2048,"inner_vid":2},)"
         R"("ipv4":{"proto":17}}}}})",
         false,
         {}},
        {"UDP to port 0 read as a tunnel, where that changes nothing the hash takes",
         R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{"hash":["SRC_IP"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"ethertype":2048},)"
         R"("ipv4":{"sip":"10.0.0.1","proto":17}}}}})",
         false,
         {}},
        {"symmetric hashing whose pairs the packet's MPLS labels leave unordered",
         R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{"symmetric_hash":1,"hash":["SRC_IP"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"ethertype":34887},"mpls":{"label_id":[16]}},)"
         R"("inner":{"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2"}}}}})",
         false,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.online)
            switch_in(R"({"chip_device_id":"0xa000","ecmp":{"outer_header_enables":"0x1ff"},)"
                      R"("ports":[{"local_port":677,"pvid":1}]})");
        ASSERT_EQ(fd_status(parse(c.request)), fd_status(ST_OK));
        EXPECT_EQ(cap.logs(), c.lines);
    }
}

// Members are named as the request writes them, letter case included.
TEST_F(HashTakes, PathsAsWritten)
{
    const std::string request = R"({"ECMP_HASH":{"Offline":1,"Ecmp_Hash_Config":{"Per_Port":1,"Port":{)"
                                R"("Hash_Field_Enable_List":["OUTER_L2_IPV4"],"Hash_Field_List":["OUTER_SMAC"]}},)"
                                R"("Packet_Info":{"Ingress_Port":"1","Outer":{"Layer2":{"Ethertype":34525}}}}})";
    ASSERT_EQ(fd_status(parse(request)), fd_status(ST_OK));
    const std::string list = "'ECMP_HASH.Ecmp_Hash_Config.Port.Hash_Field_Enable_List'";
    EXPECT_EQ(cap.logs(), Lines{"No field of this packet enters the hash: " + list +
                                " enables OUTER_L2_IPV4; the packet is IPv6 next header 0, whose headers are "
                                "enabled by OUTER_L2_IPV6 and OUTER_IPV6_NON_TCP_UDP; add OUTER_L2_IPV6 (for "
                                "OUTER_SMAC) to " +
                                list + ". Every packet like it hashes alike.\n"});
}

// The global form's names expand into lists, and the symmetric swap's pairs
// need a key: where memory runs out the read fails with status 4 and says
// so, and never writes a partial line.
TEST_F(HashTakes, OutOfMemoryFailsTheRead)
{
    const LeftOutCase c = flowdigest_test::left_out_cases().at(3);
    ASSERT_NE(c.request.find("lag_hash_config"), std::string::npos);
    const flowdigest_test::UnpairedCase u = flowdigest_test::unpaired_cases().at(0);
    ASSERT_NE(u.request.find("\"symmetric_hash\":1"), std::string::npos);
    for (const auto &one : {std::pair{c.request, c.line}, std::pair{u.request, u.line}}) {
        // Named, not bound: clang 14 does not let a lambda capture a binding.
        const std::string &request = one.first;
        const std::string &line = one.second;
        SCOPED_TRACE(request);
        ASSERT_EQ(fd_status(parse(request)), fd_status(ST_OK));
        // Counted as the sweep runs it, with the capture of its lines cleared.
        const unsigned long total = alloc_fault::count([&] { parse(request); });
        ASSERT_GE(total, 2u);
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            const int rc = parse(request);
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " mode " << mode);
            EXPECT_GE(failed, 1u);
            EXPECT_EQ(fd_status(rc), fd_status(ST_REFUSED));
            const Lines logs = cap.logs();
            for (const std::string &l : logs) {
                if (l.rfind(line.substr(0, 20), 0) == 0) {
                    EXPECT_EQ(l, line + "\n");
                }
            }
        });
        ASSERT_EQ(fd_status(parse(request)), fd_status(ST_OK));
        EXPECT_EQ(cap.logs(), Lines{line + "\n"});
    }
}

} // namespace
