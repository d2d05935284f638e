// The reader of an "ecmp_hash" or "lag_hash" request object: its group
// size, chip and offline-only items, the offline switch that leaves the
// switch's items to the register reads, the ingress port and custom bytes,
// the packet's headers with their addresses and labels, and the headers
// that the packet's own fields leave out.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "flowdigest_packet.h"
#include "flowdigest_request.h"
#include "log_capture.h"
#include "qzd_access_reg_sim.h"
#include "request_fixture.h"
#include "status_print.h"

namespace {

using flowdigest::HASH_REQUEST_ECMP;
using flowdigest::request_records;
using flowdigest::ST_MALFORMED;
using flowdigest::ST_MISSING;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::ecmp_req;
using flowdigest_test::kEcmpCfg;
using flowdigest_test::kLagCfg;
using flowdigest_test::lag_req;
using flowdigest_test::LevelGuard;
using flowdigest_test::pinfo;
using flowdigest_test::pkt_req;
using flowdigest_test::Request;
using testsupport::fd_status;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Ingress port, custom bytes and MAC addresses

TEST_F(Request, MacAddressesInTheRequest)
{
    // MAC octets are stored in text order: the last octet of the source address, 0x55, lands at
    // index 5.
    ASSERT_EQ(fd_status(parse(pkt_req(R"("outer":{"layer2":{"smac":"00:11:22:33:44:55","dmac":"66:77:88:99:aa:bb"}},
                               "inner":{"layer2":{"smac":"01:02:03:04:05:06"}})"))),
              fd_status(ST_OK));
    EXPECT_EQ(pkt.outer_smac[5], 0x55);
    EXPECT_EQ(pkt.outer_dmac[0], 0x66);
    EXPECT_EQ(pkt.inner_smac[0], 0x01);

    // A short last octet, a non-hexadecimal digit and a number in place of a string are each
    // refused; the failure is reported for 'layer2' and then for 'inner'.
    for (const char *bad : {R"("00:11:22:33:44:5")", R"("0g:11:22:33:44:55")", "5"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(fd_status(parse(pkt_req(std::string(R"("inner":{"layer2":{"dmac":)") + bad + "}}"))),
                  fd_status(ST_REFUSED));
        EXPECT_TRUE(cap.logged("Fails to parse 'layer2'.\n"));
        EXPECT_TRUE(cap.logged("Fails to parse 'inner'.\n"));
    }
}

TEST_F(Request, IngressPort)
{
    struct Case {
        const char *value;
        fd_status status;
        uint16_t port;
    };
    // Worked cases: "7FF" is 2047, whose low 10 bits give 1023; "-1" also gives 1023. "zz" reads
    // as 0, " 2a" as 42 and "12g" as 0x12, which is 18, all with ST_OK. A number too large to
    // read, or a JSON number, is malformed.
    const Case cases[] = {
        {R"("1F")", ST_OK, 31},    {R"("0x3FF")", ST_OK, 1023},
        {R"("7FF")", ST_OK, 1023}, {R"("zz")", ST_OK, 0},
        {R"("-1")", ST_OK, 1023},  {R"(" 2a")", ST_OK, 42},
        {R"("12g")", ST_OK, 18},   {R"("FFFFFFFFFFFFFFFFFF")", ST_MALFORMED, 0},
        {"5", ST_MALFORMED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const std::string json = ecmp_req(kEcmpCfg + R"(,"packet_info":{"ingress_port":)" + std::string(c.value) + "}");
        EXPECT_EQ(fd_status(parse(json)), c.status);
        if (c.status == ST_OK) {
            // The port is compared only for accepted cases.
            EXPECT_EQ(meta.ingress_port, c.port);
        }
    }
    // The overflowing value is parsed again to check its full chain of lines, from the member
    // warning to the ECMP failure line.
    parse(ecmp_req(kEcmpCfg + R"(,"packet_info":{"ingress_port":"FFFFFFFFFFFFFFFFFF"})"));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.packet_info.ingress_port' holds \"FFFFFFFFFFFFFFFFFF\", a "
                                 "hexadecimal number too large to read: write a hexadecimal text such as \"2A5\".\n",
                                 "Fails to convert 'FFFFFFFFFFFFFFFFFF' to integer \n",
                                 "Fails to parse 'ingress_port': FFFFFFFFFFFFFFFFFF \n",
                                 "Fail to parse packet meta info.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
    // A packet_info without an ingress port reports ST_MISSING, unlike a malformed one.
    EXPECT_EQ(fd_status(parse(ecmp_req(kEcmpCfg + R"(,"packet_info":{})"))), fd_status(ST_MISSING));
    EXPECT_EQ(cap.logs(), (Lines{"Fails to parse 'ingress_port': no such entry. \n",
                                 "Fail to parse packet meta info.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
}

TEST_F(Request, CustomBytes)
{
    using Bytes = std::array<uint8_t, 16>;
    struct Case {
        const char *value; // null: absent
        fd_status status;
        Bytes bytes;
        const char *log;
        const char *first = nullptr; // the line before log, when it has one
    };
    // Each entry is a hexadecimal string of at most FF: "-1" gives 0xFF and "zz" gives 0. "100" is
    // 0x100 and is refused. In ["7","100"] byte 0 still holds 0x07 after index 1 fails, and 17
    // entries are refused by size alone.
    const Case cases[] = {
        {nullptr, ST_OK, {}, nullptr},
        {R"(["FF","1","a0"])", ST_OK, {0xFF, 0x01, 0xA0}, nullptr},
        {R"(["-1"])", ST_OK, {0xFF}, nullptr},
        {R"(["zz","0x10"])", ST_OK, {0x00, 0x10}, nullptr},
        {R"(["0","1","2","3","4","5","6","7","8","9","a","b","c","d","e","f"])",
         ST_OK,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         nullptr},
        {R"([])", ST_OK, {}, nullptr},
        {R"(["100"])", ST_MALFORMED, {}, "Fails to parse 'custom_bytes': array idx 0 is bigger than 'FF'.\n"},
        {R"(["7","100"])", ST_MALFORMED, {0x07}, "Fails to parse 'custom_bytes': array idx 1 is bigger than 'FF'.\n"},
        {R"(["0","1","2","3","4","5","6","7","8","9","a","b","c","d","e","f","10"])",
         ST_MALFORMED,
         {},
         "Fails to parse 'custom_bytes': array size 17 is bigger than 16.\n"},
        {R"("FF")",
         ST_MALFORMED,
         {},
         "Fails to parse 'custom_bytes': not a JSON array.\n",
         "Member 'ecmp_hash.packet_info.custom_bytes' holds the string \"FF\" where an array is required: write "
         "[\"A0\", ...].\n"},
        {R"({})",
         ST_MALFORMED,
         {},
         "Fails to parse 'custom_bytes': not a JSON array.\n",
         "Member 'ecmp_hash.packet_info.custom_bytes' holds an object where an array is required: write [\"A0\", "
         "...].\n"},
        {R"([1])",
         ST_MALFORMED,
         {},
         "Fails to parse 'custom_bytes': array idx 0 is not a string.\n",
         "Member 'ecmp_hash.packet_info.custom_bytes[0]' holds the number 1 where a string is required: write \"1\", "
         "the number 1 in hexadecimal.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        const std::string json = pkt_req(c.value ? std::string(R"("custom_bytes":)") + c.value : "");
        EXPECT_EQ(fd_status(parse(json)), c.status);
        // All 16 bytes are compared, so bytes past the given entries must stay zero.
        EXPECT_EQ(std::memcmp(meta.custom_bytes, c.bytes.data(), 16), 0);
        // Cases whose value has the wrong JSON type log a naming line before the parser's own
        // line.
        if (c.first) {
            EXPECT_EQ(cap.logs().at(0), c.first);
            EXPECT_EQ(cap.logs().at(1), c.log);
        } else if (c.log) {
            EXPECT_EQ(cap.logs().front(), c.log);
        }
    }
}

// ---------------------------------------------------------------------------
// Packet headers

TEST_F(Request, IpAddresses)
{
    using Addr = std::array<uint8_t, 16>;
    struct Case {
        std::string pi;
        fd_status status;
        uint8_t version;
        Addr sip;
        const char *log; // expected message after the one that names the member, or null
        const char *member = nullptr, *holds = nullptr, *what = nullptr; // that first message
    };
    // Reused endings for the first line of a bad address.
    const char *const v4 = ", which is not an IPv4 address";
    const char *const v6 = ", which is not an IPv6 address";
    // clang-format off
    const Case cases[] = {
        {R"("outer":{"ipv4":{"sip":"10.0.0.1"}})", ST_OK, 4, {10, 0, 0, 1}, nullptr},
        {R"("outer":{"ipv6":{"sip":"fe80::1"}})", ST_OK, 6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, nullptr},
        {R"("outer":{"ipv4":{}})", ST_OK, 4, {}, nullptr},
        {R"("outer":{"ipv4":{"sip":"1.2.3"}})", ST_REFUSED, 4, {}, "Fails to parse 'outer': 'ipv4' sip address 1.2.3.\n",
         "outer.ipv4.sip", "\"1.2.3\"", v4},
        {R"("outer":{"ipv4":{"dip":"256.0.0.1"}})", ST_REFUSED, 4, {}, "Fails to parse 'outer': 'ipv4' dip address 256.0.0.1.\n",
         "outer.ipv4.dip", "\"256.0.0.1\"", v4},
        {R"("outer":{"ipv4":{"sip":167772161}})", ST_REFUSED, 4, {}, "Fails to parse 'outer': 'ipv4' sip address <not a string>.\n",
         "outer.ipv4.sip", "the number 167772161", " where a string is required: write \"10.0.0.1\", the address that "
         "number stands for"},
        {R"("outer":{"ipv6":{"sip":"10.0.0.1"}})", ST_MALFORMED, 6, {}, "Fails to parse 'outer': 'ipv6' sip address 10.0.0.1.\n",
         "outer.ipv6.sip", "\"10.0.0.1\"", ", an IPv4 address: write the header in 'ipv4' in place of 'ipv6'"},
        {R"("outer":{"ipv6":{"dip":"fe80:::1"}})", ST_MALFORMED, 6, {}, "Fails to parse 'outer': 'ipv6' dip address fe80:::1.\n",
         "outer.ipv6.dip", "\"fe80:::1\"", v6},
        {R"("outer":{"arp":{"spa":"1.2.3"}})", ST_REFUSED, 0, {}, "Fails to parse 'arp': 'spa' 1.2.3.\n",
         "outer.arp.spa", "\"1.2.3\"", v4},
        {R"("outer":{"arp":{"tpa":[]}})", ST_REFUSED, 0, {}, "Fails to parse 'arp': 'tpa' <not a string>.\n",
         "outer.arp.tpa", "an array", " where a string is required: write an IPv4 address"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pi);
        EXPECT_EQ(fd_status(parse(pkt_req(c.pi))), c.status);
        // The version follows the header object that is present even when its address fails: 4 for
        // ipv4, 6 for ipv6, and 0 with ARP only.
        EXPECT_EQ(pkt.outer_ip_version, c.version);
        EXPECT_EQ(std::memcmp(pkt.outer_sip, c.sip.data(), 16), 0);
        if (c.log) {
            const std::string named =
                "Member 'ecmp_hash.packet_info." + std::string(c.member) + "' holds " + c.holds + c.what;
            // Only the start of the first line is fixed here; the advice after it varies and is
            // checked in full once below.
            EXPECT_EQ(cap.logs().at(0).find(named), 0u) << cap.logs().at(0);
            EXPECT_EQ(cap.logs().at(1), c.log);
        }
    }

    // An inner IPv4 header and an outer ARP header in one request fill their own records.
    ASSERT_EQ(fd_status(parse(pkt_req(R"("inner":{"ipv4":{"sip":"192.168.1.2","dip":"1.2.3.4","proto":6,"mflag":1}},
                               "outer":{"arp":{"spa":"9.8.7.6","tpa":"5.4.3.2"}})"))),
              fd_status(ST_OK));
    EXPECT_EQ(pkt.inner_ip_version, 4);
    EXPECT_EQ(pkt.inner_sip[0], 192);
    EXPECT_EQ(pkt.inner_dip[3], 4);
    EXPECT_EQ(pkt.inner_proto, 6);
    EXPECT_EQ(pkt.inner_mflag, 1);
    EXPECT_EQ(pkt.arp_spa[0], 9);
    EXPECT_EQ(pkt.arp_tpa[3], 2);
    // A bad inner address is refused like an outer one, with the advice line first.
    EXPECT_EQ(fd_status(parse(pkt_req(R"("inner":{"ipv4":{"dip":"1.2.3"}})"))), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs().at(0), "Member 'ecmp_hash.packet_info.inner.ipv4.dip' holds \"1.2.3\", which is not an IPv4 "
                                "address: write four numbers from 0 to 255 separated by dots, such as \"10.0.0.1\".\n");
    EXPECT_EQ(cap.logs().at(1), "Fails to parse 'inner': 'ipv4' dip address 1.2.3.\n");
}

TEST_F(Request, BothIpVersionsTakeIpv4)
{
    // An outer header with both ipv4 and ipv6, where each gives different values.
    const std::string pi =
        R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1","dscp":5,"ecn":1,"l3_length":60},
                                       "ipv6":{"sip":"::1","dscp":9,"ecn":2,"l3_length":80,"flow_label":7}})";
    const std::string warning =
        "Parse packet_info 'outer': both 'ipv4' and 'ipv6' exist in json file, 'ipv6' info will be ignored.\n";
    // Then each member of "ipv6" is named as not read.
    Lines warnings = {warning};
    // The warning is followed by one line per ipv6 member, in the order the request lists them.
    for (const char *name : {"sip", "dscp", "ecn", "l3_length", "flow_label"})
        warnings.push_back("Member '" + std::string(name) +
                           "' of 'ecmp_hash.packet_info.outer.ipv6' is not read; it is read only when there is no "
                           "'ipv4' beside 'ipv6'.\n");
    for (uint32_t level : {1u, 2u}) {
        SCOPED_TRACE(level);
        LevelGuard guard(level);
        ASSERT_EQ(fd_status(parse(pkt_req(pi))), fd_status(ST_OK));
        // At level 1 there are no lines; at level 2 and above there are the warnings. The records
        // are the same at both levels.
        EXPECT_EQ(cap.logs(), level >= 2 ? warnings : Lines{});
        EXPECT_EQ(pkt.outer_ip_version, 4);
        EXPECT_EQ(pkt.outer_sip[0], 10);
        EXPECT_EQ(pkt.outer_dscp, 5);
        EXPECT_EQ(pkt.outer_ecn, 1);
        EXPECT_EQ(pkt.outer_l3_length, 60);
        // The ipv6 flow label is dropped along with the rest of ipv6, so it stays 0.
        EXPECT_EQ(pkt.outer_flow_label, 0u);
    }
    // ipv6 alone is read in full, flow label and next header included.
    ASSERT_EQ(fd_status(parse(
                  pkt_req(R"("outer":{"ipv6":{"dscp":9,"ecn":2,"l3_length":80,"flow_label":7,"next_header":17}})"))),
              fd_status(ST_OK));
    EXPECT_EQ(pkt.outer_dscp, 9);
    EXPECT_EQ(pkt.outer_ecn, 2);
    EXPECT_EQ(pkt.outer_l3_length, 80);
    EXPECT_EQ(pkt.outer_flow_label, 7u);
    EXPECT_EQ(pkt.outer_next_header, 17);
}

// A header object that the packet's own fields leave out, or make the
// switch read as another header, is named with the field that decides it;
// the records are what they were.
TEST_F(Request, HeadersThePacketLeavesOutAreNamed)
{
    const std::string o = "ecmp_hash.packet_info.outer.", in = "ecmp_hash.packet_info.inner.";
    const std::string v4 = R"("layer2":{"ethertype":2048},)";
    // Builds a "not hashed" line from the member and the field that decides it.
    auto not_hashed = [](const std::string &member, const std::string &why) {
        return "Member '" + member + "' is not hashed: " + why + ".\n";
    };
    struct Case {
        const char *name;
        std::string pi, more; // packet_info members, request members
        Lines lines;
    };
    // clang-format off
    const Case cases[] = {
        {"ARP beside the IPv4 ethertype", R"("outer":{)" + v4 + R"("arp":{"spa":"1.1.1.1"}})", "",
         {not_hashed(o + "arp", "'" + o + "layer2.ethertype' is 2048 (0x0800); ARP is 2054 (0x0806)")}},
        {"ARP", R"("outer":{"layer2":{"ethertype":2054},"arp":{"spa":"1.1.1.1"}})", "", {}},
        {"GRE of a TCP packet", R"("outer":{)" + v4 + R"("ipv4":{"proto":6},"tcp_udp":{},"gre":{"proto":1}})", "",
         {not_hashed(o + "gre", "'" + o + "ipv4.proto' is 6; GRE is 47")}},
        {"GRE of no IP packet", R"("outer":{"gre":{"proto":1}})", "",
         {not_hashed(o + "gre", "'" + o + "layer2.ethertype' is not given (0); GRE is read in IPv4 (2048, 0x0800) and "
                                "IPv6 (34525, 0x86dd) packets only")}},
        {"a VNI of NVGRE", R"("outer":{)" + v4 + R"("ipv4":{"proto":47},"gre":{"proto":25944},"vxlan_nvgre":{"vni":1}})",
         "", {not_hashed(o + "vxlan_nvgre", "'" + o + "gre.proto' is 25944 (0x6558); NVGRE, whose network identifier "
                                            "is hashed from 'gre'.'key'")}},
        {"a VNI of TCP", R"("outer":{)" + v4 + R"("ipv4":{"proto":6},"vxlan_nvgre":{"vni":1}})", "",
         {not_hashed(o + "vxlan_nvgre", "'" + o + "ipv4.proto' is 6; VXLAN and Geneve are UDP, 17")}},
        {"a VNI to the request's tunnel port", R"("outer":{)" + v4 +
                                                   R"("ipv4":{"proto":17},"tcp_udp":{"dport":4789},"vxlan_nvgre":{"vni":1}})",
         R"("nve_udp_dport":4789)", {}},
        {"MPLS labels", R"("outer":{)" + v4 + R"("ipv4":{"proto":6},"tcp_udp":{},"mpls":{"label_id":[16]}})", "",
         {not_hashed(o + "ipv4", "'" + o + "mpls.label_id' holds MPLS labels, which make the packet an MPLS packet; "
                                 "the IP header behind the labels goes in 'inner'"),
          not_hashed(o + "tcp_udp", "'" + o + "mpls.label_id' holds MPLS labels, which make the packet an MPLS packet; "
                                    "the TCP or UDP header behind the labels goes in 'inner'")}},
        {"MPLS carrying IPv6", R"("outer":{"mpls":{"label_id":[16]}},"inner":{"ipv6":{"next_header":17},"tcp_udp":{}})",
         "", {}},
        {"IP in IP", R"("outer":{)" + v4 + R"("ipv4":{"proto":4}},"inner":{"layer2":{"smac":"00:01:02:03:04:05"},)"
                                            R"("ipv6":{},"tcp_udp":{}})",
         "",
         {not_hashed(in + "layer2", "'" + o + "ipv4.proto' is 4; only a tunnel's inner header has its layer 2 hashed"),
          "Member '" + in + "ipv6' is hashed as an IPv4 header, the first four bytes of each address as an IPv4 address: "
          "'" + o + "ipv4.proto' is 4; an IPv6 header needs 41.\n",
          not_hashed(in + "tcp_udp", "'" + in + "ipv4.proto' is not given (0); TCP is 6 and UDP 17")}},
        {"GRE carrying IPv6", R"("outer":{)" + v4 + R"("ipv4":{"proto":47},"gre":{"proto":34525}},"inner":{"ipv4":{}})",
         "",
         {"Member '" + in + "ipv4' is hashed as an IPv6 header, each address as the IPv6 address that begins with its "
          "four bytes: '" + o + "gre.proto' is 34525 (0x86dd); an IPv4 header needs 2048 (0x0800).\n"}},
        {"GRE carrying something else", R"("outer":{)" + v4 + R"("ipv4":{"proto":47},"gre":{"proto":1}},"inner":{})", "",
         {not_hashed("ecmp_hash.packet_info.inner", "'" + o + "gre.proto' is 1 (0x0001); GRE carries Ethernet as 25944 "
                     "(0x6558), IPv4 as 2048 (0x0800) and IPv6 as 34525 (0x86dd)")}},
        {"an inner header of a TCP packet", R"("outer":{)" + v4 + R"("ipv4":{"proto":6}},"inner":{})", "",
         {not_hashed("ecmp_hash.packet_info.inner", "'" + o + "ipv4.proto' is 6; the inner header is read behind a "
                                                    "tunnel, IP in IP or MPLS labels")}},
        {"a fragment", R"("outer":{)" + v4 + R"("ipv4":{"proto":17,"mflag":1},"tcp_udp":{"dport":4790},)"
                                              R"("vxlan_nvgre":{"vni":1}},"inner":{})",
         "",
         {not_hashed(o + "tcp_udp", "'" + o + "ipv4.mflag' is 1, which marks a fragment"),
          not_hashed(o + "vxlan_nvgre", "'" + o + "ipv4.mflag' is 1, which marks a fragment"),
          not_hashed("ecmp_hash.packet_info.inner", "'" + o + "ipv4.mflag' is 1, which marks a fragment")}},
        {"RoCE v2 on chip generation 0", R"("outer":{)" + v4 + R"("ipv4":{"proto":17},"tcp_udp":{"dport":4790}},)"
                                         R"("inner":{)" + v4 + R"("ipv4":{"proto":17},"tcp_udp":{"dport":4791}})",
         "",
         {not_hashed(in + "tcp_udp", "'" + in + "tcp_udp.dport' is 4791; RoCE v2, which chip generation 0 does not "
                                     "read as TCP or UDP")}},
        {"RoCE v2 on chip generation 1", R"("outer":{)" + v4 + R"("ipv4":{"proto":17},"tcp_udp":{"dport":4790}},)"
                                         R"("inner":{)" + v4 + R"("ipv4":{"proto":17},"tcp_udp":{"dport":4791}})",
         R"("asic_type":"TRV-2")", {}},
        {"custom bytes of a port that is 0 in its 10 bits", R"("ingress_port":"400","custom_bytes":["1"])", "",
         {"Member 'ecmp_hash.packet_info.ingress_port' holds \"400\", which does not fit its 10 bits; its low 10 bits "
          "are used: 0.\n",
          not_hashed("ecmp_hash.packet_info.custom_bytes", "'ecmp_hash.packet_info.ingress_port' is 0; custom bytes "
                                                          "are hashed for another port only")}},
        {"no custom bytes of port 0", R"("ingress_port":"0","custom_bytes":[])", "", {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without their own port get port "1". "400" read as hexadecimal is 0x400, 1024,
        // whose low 10 bits are 0, which is why its custom bytes are named.
        const std::string port = c.pi.find("ingress_port") == std::string::npos ? R"("ingress_port":"1",)" : "";
        const std::string json =
            ecmp_req(kEcmpCfg + (c.more.empty() ? "" : "," + c.more) + R"(,"packet_info":{)" + port + c.pi + "}");
        ASSERT_EQ(fd_status(parse(json)), fd_status(ST_OK));
        EXPECT_EQ(cap.logs(), c.lines);
        // Takes a byte copy of the whole request_records part of the fixture, so the quieter parse
        // below must leave every byte the same.
        const std::string records(reinterpret_cast<const char *>(static_cast<request_records *>(this)),
                                  sizeof(request_records));
        // Below the warnings' level: the same records, no line.
        LevelGuard quiet(1);
        ASSERT_EQ(fd_status(parse(json)), fd_status(ST_OK));
        EXPECT_TRUE(cap.logs().empty());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(static_cast<request_records *>(this)),
                              sizeof(request_records)),
                  records);
    }
}

TEST_F(Request, OuterOnlyItems)
{
    // Outer-only items are given inside "inner" as well (outer_vid 7, gre key 3); the checks below
    // show the outer values are the ones kept.
    ASSERT_EQ(fd_status(parse(pkt_req(R"("outer":{"layer2":{"outer_vid":100,"outer_pcp":3,"outer_dei":1,"inner_vid":200,
                                                  "inner_pcp":5,"inner_dei":1},
                                        "gre":{"proto":25944,"key":-1},"vxlan_nvgre":{"vni":5000}},
                               "inner":{"layer2":{"outer_vid":7},"gre":{"key":3}})"))),
              fd_status(ST_OK));
    EXPECT_EQ(pkt.outer_vid, 100);
    EXPECT_EQ(pkt.outer_pcp, 3);
    EXPECT_EQ(pkt.outer_dei, 1);
    EXPECT_EQ(pkt.inner_vid, 200);
    EXPECT_EQ(pkt.inner_pcp, 5);
    EXPECT_EQ(pkt.inner_dei, 1);
    EXPECT_EQ(pkt.gre_proto, 25944);
    // A key of -1 is stored as 0xFFFFFFFF.
    EXPECT_EQ(pkt.gre_key, 0xFFFFFFFFu);
    EXPECT_EQ(pkt.vni, 5000u);

    // 4294967296, one above the 32-bit limit, is refused, and the failure is reported outward
    // level by level.
    EXPECT_EQ(fd_status(parse(pkt_req(R"("outer":{"gre":{"key":4294967296}})"))), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.packet_info.outer.gre.key' holds 4294967296, above 4294967295, "
                                 "the largest 32-bit number: give a number from 0 to 4294967295.\n",
                                 "Fail due to too big value 4294967296 for UINT32 type.\n",
                                 "Fails to parse 'gre':'key'.\n", "Fails to parse 'outer' remaining part.\n",
                                 "Fail to parse 'packet_info'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
}

TEST_F(Request, MplsLabels)
{
    struct Case {
        const char *mpls;
        fd_status status;
        std::vector<uint32_t> labels;
        const char *log;
        const char *first = nullptr; // the line before log, when it has one
    };
    // At most six labels are accepted, and -1 wraps to 0xFFFFFFFF. Seven labels or a non-array
    // value are refused, and the count stays 0.
    const Case cases[] = {
        {R"({"label_id":[16,17]})", ST_OK, {16, 17}, nullptr},
        {R"({"label_id":[1,2,3,4,5,-1]})", ST_OK, {1, 2, 3, 4, 5, 0xFFFFFFFFu}, nullptr},
        {R"({"label_id":[]})", ST_OK, {}, nullptr},
        {R"({})", ST_OK, {}, nullptr},
        {R"({"label_id":[1,2,3,4,5,6,7]})",
         ST_REFUSED,
         {},
         "Fails to parse 'mpls': 'label_id' array size 7 is bigger than 6.\n"},
        {R"({"label_id":5})",
         ST_REFUSED,
         {},
         "Fails to parse 'mpls': 'label_id' not a JSON array.\n",
         "Member 'ecmp_hash.packet_info.outer.mpls.label_id' holds the number 5 where an array is required: write "
         "[16, ...].\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mpls);
        EXPECT_EQ(fd_status(parse(pkt_req(std::string(R"("outer":{"mpls":)") + c.mpls + "}"))), c.status);
        // The count must match, so a refused list leaves no labels counted.
        EXPECT_EQ(size_t{pkt.mpls_label_count}, c.labels.size());
        for (size_t i = 0; i < c.labels.size(); i++)
            EXPECT_EQ(pkt.mpls_label_id[i], c.labels[i]);
        if (c.first) {
            EXPECT_EQ(cap.logs().at(0), c.first);
            EXPECT_EQ(cap.logs().at(1), c.log);
        } else if (c.log) {
            EXPECT_EQ(cap.logs().front(), c.log);
        }
    }
}

TEST_F(Request, PacketInfoMissing)
{
    // Without packet_info the request is malformed, with a fixed two-line log.
    EXPECT_EQ(fd_status(parse(ecmp_req(kEcmpCfg))), fd_status(ST_MALFORMED));
    EXPECT_EQ(cap.logs(),
              (Lines{"Fail to parse: no 'packet_info' is found.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
}

TEST_F(Request, GroupSizeAndOfflineOnlyItems)
{
    // An ECMP request takes ecmp_size and ignores lag_size; the PVID and chip are read here from
    // the request.
    ASSERT_EQ(fd_status(parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"ecmp_size":100,"lag_size":9,"nve_udp_dport":4789,
                                                           "pvid":70000,"asic_type":"TRV-3")"))),
              fd_status(ST_OK));
    EXPECT_EQ(extra.hash_size, 100u);
    EXPECT_EQ(extra.nve_udp_dport, 4789);
    // 70000 keeps its low 16 bits: 70000 & 0xFFFF is 4464.
    EXPECT_EQ(extra.pvid, 70000 & 0xFFFF);
    // "TRV-3" gives chip_type 2.
    EXPECT_EQ(extra.chip_type, 2u);
    // A LAG request ignores ecmp_size, so the group size stays 0 until lag_size is given.
    ASSERT_EQ(fd_status(parse(lag_req(kLagCfg + "," + pinfo() + R"(,"ecmp_size":100)"))), fd_status(ST_OK));
    EXPECT_EQ(extra.hash_size, 0u);
    ASSERT_EQ(fd_status(parse(lag_req(kLagCfg + "," + pinfo() + R"(,"lag_size":300)"))), fd_status(ST_OK));
    EXPECT_EQ(extra.hash_size, 300u);
}

// ---------------------------------------------------------------------------
// Offline and online

TEST_F(Request, OfflineForms)
{
    struct Case {
        const char *offline; // null: absent
        bool is_offline;
    };
    // Only 1, true and -3 count as offline; 0, false, null, the string "1" and 0.5 do not.
    const Case cases[] = {{nullptr, false}, {"0", false}, {"false", false}, {"null", false}, {"\"1\"", false},
                          {"0.5", false},   {"1", true},  {"true", true},   {"-3", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offline ? c.offline : "absent");
        std::string json = R"({"ecmp_hash":{)" + kEcmpCfg + "," + pinfo();
        if (c.offline)
            json += std::string(R"(,"offline":)") + c.offline;
        json += "}}";
        // The empty simulated switch reports a chip that is not supported.
        qzd_sim_reset();
        EXPECT_EQ(fd_status(parse(json)), fd_status(c.is_offline ? ST_OK : ST_REFUSED));
        EXPECT_EQ(kind, HASH_REQUEST_ECMP);
        EXPECT_EQ(qzd_sim_calls_of(QZD_SIM_OP_INIT), c.is_offline ? 0u : 1u);
    }
}

TEST_F(Request, OnlineRequestsLeaveTheSwitchItemsToTheRegisterReads)
{
    // Online-only parse of LAG members: the chip, tunnel port, PVID and an invalid hash type are
    // present but must not be read.
    cJSON *obj = cJSON_Parse(R"({"asic_type":"TRV-9","nve_udp_dport":1,"pvid":2,"lag_size":8,
                                 "lag_hash_config":{"global":{"hash_type":"bogus"}},
                                 "packet_info":{"ingress_port":"2A5","custom_bytes":["1"]}})");
    // offline starts at 7, so the check below shows the parser writes 0 to it.
    int offline = 7;
    EXPECT_EQ(fd_status(parse_ecmp_lag_input_json(obj, 0, &cfg, &offline, &pkt, &meta, &extra)), fd_status(ST_OK));
    EXPECT_EQ(offline, 0);
    EXPECT_EQ(extra.chip_type, 0u);
    EXPECT_EQ(extra.nve_udp_dport, 0);
    EXPECT_EQ(extra.pvid, 0);
    EXPECT_EQ(extra.hash_size, 8u);
    EXPECT_EQ(meta.ingress_port, 0x2A5);
    EXPECT_EQ(meta.custom_bytes[0], 1);
    // The hash configuration stays all zero, because the register reads fill it online.
    const hash_config zero_cfg{};
    EXPECT_EQ(std::memcmp(&cfg, &zero_cfg, sizeof cfg), 0);
    cJSON_Delete(obj);

    // A failed packet never reaches the register reads.
    qzd_sim_reset();
    // A packet that fails to parse stops before INIT, so no register call is logged.
    EXPECT_EQ(fd_status(parse(R"({"lag_hash":{"packet_info":{}}})")), fd_status(ST_MISSING));
    EXPECT_EQ(qzd_sim_call_count(), 0u);
}

} // namespace
