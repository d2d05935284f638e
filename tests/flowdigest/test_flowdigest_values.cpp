// The request's rules for values: whatever they take other than as written
// is said on a warning line that names the member by its dotted path, what
// it holds and what is used; the records stay what the rules make of them.
// The rules as the request format states them (32-bit numbers, MAC address
// texts) with their own lines, and the integer view that fields are cut
// from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "flowdigest_request.h"
#include "flowdigest_values.h"
#include "log_capture.h"
#include "qzd_access_reg_sim.h"
#include "request_fixture.h"
#include "status_print.h"

namespace {

using flowdigest::request_records;
using flowdigest::ST_MALFORMED;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::LevelGuard;
using flowdigest_test::pkt_req;
using flowdigest_test::rehash_req;
using flowdigest_test::Request;
using testsupport::fd_status;
using testsupport::LogCapture;
using Lines = std::vector<std::string>;

// An offline ECMP request whose packet_info holds pi (ingress port "1" unless
// pi gives one) and whose request object holds more.
std::string request(const std::string &pi, const std::string &more = "")
{
    // When pi already names "ingress_port", no default is added, so a case can write its own port,
    // even a bad one. Otherwise "ingress_port":"1" goes first; request("") yields packet_info
    // {"ingress_port":"1"}.
    const std::string port = pi.find("\"ingress_port\"") == std::string::npos ? R"("ingress_port":"1")" : "";
    // The comma goes in only when both the default port and pi are non-empty, so an empty pi, or a
    // pi that brings its own port, still gives valid JSON.
    const std::string sep = !port.empty() && !pi.empty() ? "," : "";
    // more is spliced into the ecmp_hash object after packet_info, behind its own comma. offline 1
    // and a config with an empty global object are fixed, so every request built here is offline.
    return R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{}},"packet_info":{)" + port + sep + pi + "}" +
           (more.empty() ? "" : "," + more) + "}}";
}

// The records' bytes, padding included.
struct Parsed {
    // The parse result, in the status type that every comparison in this file uses.
    fd_status status;
    // Two parses count as the same only when every byte of the records matches, so a difference in
    // a field or in padding fails the comparison.
    std::string records;
    // The captured lines, each ending in "\n" as the expected texts do.
    Lines logs;
};

// Parses json into a fresh request_records through the fixture helper and takes status, bytes and
// log lines together. The loops below reuse one cap between calls without clearing it, so they
// rely on each parse's lines holding only that parse's output.
Parsed parse(LogCapture &cap, const std::string &json)
{
    request_records r;
    Parsed p;
    p.status = flowdigest_test::parse_fresh(r, cap, json);
    // The whole object is copied as raw bytes, sizeof r of them, rather than field by field.
    p.records.assign(reinterpret_cast<const char *>(&r), sizeof r);
    p.logs = cap.logs();
    return p;
}

// The start of every outer-header member's dotted path as the warnings write it. The trailing dot
// lets each case append the rest.
const std::string kOuter = "ecmp_hash.packet_info.outer.";

// Each case parses the request as written and checks its exact warning lines and ST_OK. It then
// parses the request with the value the rules take written out, and requires the same status and
// byte-identical records. Last, a quieter log level must drop the member lines and leave the
// records unchanged.
TEST(Values, WhatIsNotTakenAsWrittenIsSaid)
{
    // One value written off the rules, paired with its plain-written equivalent and the lines each
    // parse must log.
    struct Case {
        const char *name;
        std::string written; // the request
        // When empty, the second parse is skipped. The label case uses this: -2 is cut to 20 bits
        // as 1048574, and the file's comment says the value taken has no form a request can write.
        std::string as_read; // the same request with the value the rules read; empty: none can say it
        Lines warnings;
        // Lines the as_read request still logs. The vni case re-parsed as 2147483647 still cuts to
        // 24 bits: 2147483647 & 0xFFFFFF = 16777215. It also gets the header-word hint, whose top
        // 24 bits, 2147483647 >> 8, give 8388607.
        Lines as_read_warnings = {}; // where the hash takes fewer bits than the value read
    };
    // l2 puts v straight into ethertype with no other header member.
    auto l2 = [](const std::string &v) { return request(R"("outer":{"layer2":{"ethertype":)" + v + "}}"); };
    // Packets whose headers the hash reads as given.
    auto proto = [](const std::string &v) {
        // ethertype 2048 sits beside the ipv4 object, so proto is read as part of an IPv4 header.
        // The proto cases show 300 becoming 300 & 0xFF = 44.
        return request(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"proto":)" + v + "}}");
    };
    auto vni = [](const std::string &v) {
        // proto 17 and dport 4790 are fixed, so the vni is read within the header stack. Only the
        // vni text varies between cases.
        return request(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"proto":17},"tcp_udp":{"dport":4790},)"
                       R"("vxlan_nvgre":{"vni":)" +
                       v + "}}");
    };
    // v is placed raw, so it carries its own quotes. Because pi names ingress_port, request() adds
    // no default port.
    auto port = [](const std::string &v) { return request(R"("ingress_port":)" + v); };
    // v is the inside of the custom_bytes array. An element's path ends in its index, as in
    // custom_bytes[0].
    auto bytes = [](const std::string &v) { return request(R"("custom_bytes":[)" + v + "]"); };
    // smac gets v with no ethertype, so only the MAC text's reading is tested.
    auto smac = [](const std::string &v) { return request(R"("outer":{"layer2":{"smac":)" + v + "}}"); };
    // label_id elements are cut to 20 bits each. Index 1 holding -2 gives 2^20 - 2 = 1048574.
    auto labels = [](const std::string &v) { return request(R"("outer":{"mpls":{"label_id":[)" + v + "]}}"); };
    // ip_proto stops before "holds" because the second proto line says "is read as" in that place.
    const std::string ethertype = "Member '" + kOuter + "layer2.ethertype' holds ";
    const std::string ip_proto = "Member '" + kOuter + "ipv4.proto' ";
    const std::string port_holds = "Member 'ecmp_hash.packet_info.ingress_port' holds ";
    // clang-format off
    const Case cases[] = {
        // Another JSON type where a number is read: 0.
        {"a string", l2(R"("0x0800")"), l2("0"), {ethertype + "the string \"0x0800\" where a number is read; read as 0: write 2048, without quotes (JSON numbers "
                       "are decimal).\n"}},
        // No number in hexadecimal: no number is offered.
        {"a sign after 0x", l2(R"("0x-1")"), l2("0"), {ethertype + "the string \"0x-1\" where a number is read; read as 0.\n"}},
        {"null", l2("null"), l2("0"), {ethertype + "null where a number is read; read as 0.\n"}},
        {"an array", l2("[2048]"), l2("0"), {ethertype + "an array where a number is read; read as 0.\n"}},
        {"an object", l2(R"({"v":2048})"), l2("0"), {ethertype + "an object where a number is read; read as 0.\n",
          "Member 'v' of '" + kOuter + "layer2.ethertype' is not read; no reader reads members of '" + kOuter +
              "layer2.ethertype'.\n"}},
        // true and false read as the guide says, without a word.
        {"true", l2("true"), l2("1"), {}},
        {"false", l2("false"), l2("0"), {}},
        // Numbers that do not fit their field, or are no whole numbers.
        {"the low 16 bits", request(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"proto":6},"tcp_udp":{"dport":65616}})"),
         request(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"proto":6},"tcp_udp":{"dport":80}})"),
         {"Member '" + kOuter + "tcp_udp.dport' holds 65616, which does not fit its 16 bits; its low 16 bits are used: 80.\n"}},
        {"the largest 16-bit value", l2("65535"), l2("65535"), {}},
        {"a negative number", l2("-1"), l2("65535"),
         {ethertype + "-1, which does not fit its 16 bits; its low 16 bits are used: 65535.\n"}},
        {"a fraction", request(R"("outer":{"layer2":{"outer_pcp":1.5}})"),
         request(R"("outer":{"layer2":{"outer_pcp":1}})"),
         {"Member '" + kOuter + "layer2.outer_pcp' holds 1.5, not a whole number; read as 1.\n"}},
        {"beyond the integer range", vni("4294967295"), vni("2147483647"),
         {"Member '" + kOuter + "vxlan_nvgre.vni' holds 4294967295, outside -2147483648 to 2147483647; read as 2147483647.\n",
          "Member '" + kOuter + "vxlan_nvgre.vni' is read as 2147483647, which does not fit its 24 bits; its low 24 bits "
          "are used: 16777215.\n"},
         {"Member '" + kOuter + "vxlan_nvgre.vni' holds 2147483647, which does not fit its 24 bits; its low 24 bits are "
          "used: 16777215. If 2147483647 is the whole VXLAN or Geneve header word, the network identifier is its top "
          "24 bits: write 8388607.\n"}},
        {"a fraction beyond its field", proto("300.5"), proto("44"),
         {ip_proto + "holds 300.5, not a whole number; read as 300.\n",
          ip_proto + "is read as 300, which does not fit its 8 bits; its low 8 bits are used: 44.\n"}},
        {"beyond the range and the field", proto("1e10"), proto("255"),
         {ip_proto + "holds 10000000000, outside -2147483648 to 2147483647; read as 2147483647.\n",
          ip_proto + "is read as 2147483647, which does not fit its 8 bits; its low 8 bits are used: 255.\n"}},
        // A label above 2147483647 cannot be written.
        {"an array element", labels("1,-2"), "",
         {"Member '" + kOuter + "mpls.label_id[1]' holds -2, which does not fit its 20 bits; its low 20 bits are used: "
          "1048574.\n"}},
        {"the group size", request("", R"("ecmp_size":"64")"), request("", R"("ecmp_size":0)"),
         {"Member 'ecmp_hash.ecmp_size' holds the string \"64\" where a number is read; read as 0: write 64, without "
          "quotes.\n"}},
        // 32-bit numbers.
        {"a seed as text", rehash_req(R"("hash_value":1,"seed":"7")"), rehash_req(R"("hash_value":1,"seed":0)"),
         {"Member 'ecmp_rehash.seed' holds the string \"7\" where a number is read; read as 0: write 7, without quotes.\n"}},
        {"a negative seed", rehash_req(R"("hash_value":1,"seed":-1)"), rehash_req(R"("hash_value":1,"seed":4294967295)"),
         {"Member 'ecmp_rehash.seed' holds -1, which does not fit its 32 bits; its low 32 bits are used: 4294967295.\n"}},
        {"a fractional hash value", rehash_req(R"("hash_value":2.5)"), rehash_req(R"("hash_value":2)"),
         {"Member 'ecmp_rehash.hash_value' holds 2.5, not a whole number; read as 2.\n"}},
        {"a seed of true", rehash_req(R"("hash_value":1,"seed":true)"), rehash_req(R"("hash_value":1,"seed":0)"), {}},
        // Hexadecimal texts.
        {"a port beyond 10 bits", port(R"("7FF")"), port(R"("3FF")"),
         {port_holds + "\"7FF\", which does not fit its 10 bits; its low 10 bits are used: 1023.\n"}},
        {"a port read in part", port(R"("12g")"), port(R"("12")"),
         {port_holds + "\"12g\", whose hexadecimal digits end before \"g\"; read as 18.\n"}},
        {"a port without digits", port(R"("zz")"), port(R"("0")"),
         {port_holds + "\"zz\", which has no hexadecimal digits; read as 0.\n"}},
        {"a port read in part beyond 10 bits", port(R"("FFFx")"), port(R"("3FF")"),
         {port_holds + "\"FFFx\", whose hexadecimal digits end before \"x\"; read as 4095.\n",
          "Member 'ecmp_hash.packet_info.ingress_port' is read as 4095, which does not fit its 10 bits; its low 10 bits "
          "are used: 1023.\n"}},
        {"a port as the guide writes it", port(R"(" 0x2a5")"), port(R"("2A5")"), {}},
        {"a negative custom byte", bytes(R"("-1")"), bytes(R"("FF")"),
         {"Member 'ecmp_hash.packet_info.custom_bytes[0]' holds \"-1\", which does not fit its 8 bits; its low 8 bits "
          "are used: 255.\n"}},
        // A MAC text read in part.
        {"a MAC text read in part", smac(R"("0:1:2:3:4:5555555")"), smac(R"("00:01:02:03:04:55")"),
         {"Member '" + kOuter + "layer2.smac' holds \"0:1:2:3:4:5555555\", which is read as the MAC address "
          "00:01:02:03:04:55.\n"}},
        // A switch: the form a string "1" selects is the global one.
        {"a switch as text", R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"per_port":"1","global":{}},
                                               "packet_info":{"ingress_port":"1"}}})",
         R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"per_port":0,"global":{}},"packet_info":{"ingress_port":"1"}}})",
         {"Member 'ecmp_hash.ecmp_hash_config.per_port' holds the string \"1\" where a number is read; read as 0: write "
          "1, without quotes.\n"}},
    };
    // clang-format on
    LogCapture cap;
    // One cap serves every case; the expected lines depend on each parse logging only its own
    // output.
    for (const Case &c : cases) {
        // SCOPED_TRACE adds the case name to every failure inside this iteration.
        SCOPED_TRACE(c.name);
        const Parsed written = parse(cap, c.written);
        // Exact order and text matter. For "300.5" the truncation line (300) must come before the
        // 8-bit cut (44).
        EXPECT_EQ(written.logs, c.warnings);
        // Every case here is only warned about, never refused: the status is always ST_OK.
        EXPECT_EQ(written.status, fd_status(ST_OK));
        // The warning must name exactly the value taken. For example, dport 65616 must give the
        // same bytes as dport 80, since 65616 - 65536 = 80, and port "7FF" the same as "3FF",
        // since 0x7FF & 0x3FF = 1023.
        if (!c.as_read.empty()) {
            const Parsed as_read = parse(cap, c.as_read);
            // The as_read request must log only the lines where the hash takes fewer bits than the
            // value read. For all cases but the vni one, that means none.
            EXPECT_EQ(as_read.logs, c.as_read_warnings);
            EXPECT_EQ(written.status, as_read.status);
            EXPECT_EQ(written.records, as_read.records);
        }
        // Warnings go with the level; the records do not.
        LevelGuard quiet(1);
        // The guard is declared in the loop body, so it ends with this iteration, and the next
        // case's first two parses run without it.
        const Parsed unsaid = parse(cap, c.written);
        // The level changes what is said, never what is read, so the bytes must match the first
        // parse.
        EXPECT_EQ(unsaid.records, written.records);
        // Only the member lines must vanish; any other line the parse writes at level 1 is allowed
        // through.
        for (const std::string &l : unsaid.logs)
            EXPECT_EQ(l.find("Member '"), std::string::npos) << l;
    }
}

// A switch read as 0 turns an offline request into an online one: the line
// says so before the register reads fail.
TEST(Values, OfflineAsTextIsNamedBeforeTheOnlineFailure)
{
    // The register simulation is reset before and after, so the online path starts from a known
    // chip state and leaves none behind.
    LogCapture cap;
    qzd_sim_reset();
    // "yes" is a string where a number is read, so offline becomes 0 and the request runs online.
    const Parsed p = parse(cap, R"({"ecmp_hash":{"offline":"yes","ecmp_hash_config":{"global":{}},
                                    "packet_info":{"ingress_port":"1"}}})");
    // Online, the simulated chip is refused, which gives ST_REFUSED rather than a parse failure.
    EXPECT_EQ(p.status, fd_status(ST_REFUSED));
    // Order matters: the value line first, then the note that ecmp_hash_config is ignored online,
    // and only then the two chip failure lines.
    EXPECT_EQ(p.logs, (Lines{"Member 'ecmp_hash.offline' holds the string \"yes\" where a number is read; read as 0.\n",
                             "Member 'ecmp_hash_config' of 'ecmp_hash' is not read; it is read in offline mode only "
                             "(\"offline\": 1).\n",
                             "Chip 0x0 is not supported.\n", "Fail to get asic type.\n"}));
    // 0.5 truncates to 0 as well, so this request also turns online. Only its first line is
    // checked.
    const Parsed half = parse(cap, R"({"ecmp_hash":{"offline":0.5,"packet_info":{"ingress_port":"1"}}})");
    EXPECT_EQ(half.logs.at(0), "Member 'ecmp_hash.offline' holds 0.5, not a whole number; read as 0.\n");
    qzd_sim_reset();
}

// The first line of a failure names the member, what it holds and what to
// write; the reader's own line follows.
TEST(Values, FailuresNameTheFormExpected)
{
    using Case = flowdigest_test::FirstLinesCase;
    // Prefix shared by every packet_info member path in these cases.
    const std::string packet = "Member 'ecmp_hash.packet_info.";
    // clang-format off
    const Case cases[] = {
        {"a MAC text of 11 characters", request(R"("outer":{"layer2":{"smac":"0:1:2:3:4:5"}})"), ST_REFUSED,
         packet + "outer.layer2.smac' holds \"0:1:2:3:4:5\", which is not a MAC address: its bytes are not all "
         "written with two digits; write \"00:01:02:03:04:05\".\n",
         "bad MAC address passed, err: -1\n"},
        {"a MAC address as a number", request(R"("inner":{"layer2":{"dmac":5}})"), ST_REFUSED,
         packet + "inner.layer2.dmac' holds the number 5 where a string is required: write a MAC address such as "
         "\"00:01:02:03:04:05\".\n",
         "bad MAC address passed, err: -1\n"},
        {"a port as a number", request(R"("ingress_port":5)"), ST_MALFORMED,
         packet + "ingress_port' holds the number 5 where a string is required: write \"5\", the number 5 in "
         "hexadecimal.\n",
         "Fails to convert '<not a string>' to integer \n"},
        {"a port as null", request(R"("ingress_port":null)"), ST_MALFORMED,
         packet + "ingress_port' holds null where a string is required: write a hexadecimal text such as \"2A5\".\n",
         "Fails to convert '<not a string>' to integer \n"},
        {"a port too large", request(R"("ingress_port":"-8000000000000000F")"), ST_MALFORMED,
         packet + "ingress_port' holds \"-8000000000000000F\", a hexadecimal number too large to read: write a "
         "hexadecimal text such as \"2A5\".\n",
         "Fails to convert '-8000000000000000F' to integer \n"},
        {"an IPv6 address under ipv4", request(R"("outer":{"ipv4":{"dip":"::1"}})"), ST_REFUSED,
         packet + "outer.ipv4.dip' holds \"::1\", an IPv6 address: write the header in 'ipv6' in place of 'ipv4', "
         "with the ethertype 34525 (0x86dd).\n",
         "Fails to parse 'outer': 'ipv4' dip address ::1.\n"},
        {"an IPv6 address as an object", request(R"("inner":{"ipv6":{"sip":{}}})"), ST_MALFORMED,
         packet + "inner.ipv6.sip' holds an object where a string is required: write an IPv6 address such as "
         "\"2001:db8::1\".\n",
         "Fails to parse 'inner': 'ipv6' sip address <not a string>.\n"},
        {"a custom byte as true", request(R"("custom_bytes":["1",true])"), ST_MALFORMED,
         packet + "custom_bytes[1]' holds true where a string is required: write a hexadecimal text such as \"A0\".\n",
         "Fails to parse 'custom_bytes': array idx 1 is not a string.\n"},
        {"a group size above 8191", request("", R"("ecmp_size":10000)"), ST_OK,
         "Member 'ecmp_hash.ecmp_size' gives the group size 10000, above the largest, 8191: the calculation fails; "
         "give a size from 0 to 8191.\n", ""},
        {"a negative group size", rehash_req(R"("hash_value":1,"ecmp_size":-8)"), ST_OK,
         "Member 'ecmp_rehash.ecmp_size' holds -8, which does not fit its 32 bits; its low 32 bits are used: "
         "4294967288.\n",
         "Member 'ecmp_rehash.ecmp_size' gives the group size 4294967288, above the largest, 8191: the calculation "
         "fails; give a size from 0 to 8191.\n"},
    };
    // clang-format on
    LogCapture cap;
    // Each case gives its status, the expected first line and an optional second line. An empty
    // second line means only one line is required.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse(cap, c.json);
        EXPECT_EQ(p.status, c.status);
        // An ASSERT failure returns from the whole test, so later cases are not run once one case
        // logs too few lines.
        ASSERT_GE(p.logs.size(), c.second.empty() ? 1u : 2u);
        // The member line must come first, ahead of the reader's own line, such as "bad MAC
        // address passed".
        EXPECT_EQ(p.logs[0], c.first);
        if (!c.second.empty()) {
            // For the negative rehash size the second line is a second member line: -8 becomes
            // 2^32 - 8 = 4294967288, and that then exceeds 8191.
            EXPECT_EQ(p.logs[1], c.second);
        }
    }
    // The largest group size has nothing to say.
    EXPECT_TRUE(parse(cap, request("", R"("ecmp_size":8191)")).logs.empty());
}

// A value written in a neighbouring notation is named with the value to
// write: an address with leading zeros, a prefix length, a port, brackets
// or a zone, an address of the other IP version, an address, port or byte
// written as a number, a MAC address written otherwise, a look-alike
// character, a number written as text, a field written as the header word
// that holds it in its top bits (an MPLS label stack entry), and null where
// the member may be left out. Written as the line says, the request reads
// quiet and holds the value meant.
TEST(Values, EachLineNamesTheValueToWrite)
{
    // The IPv4 member sits under ethertype 2048 and the IPv6 one under 34525, so each address is
    // read for its own version.
    auto v4 = [](const std::string &member) {
        return request(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{)" + member + "}}");
    };
    auto v6 = [](const std::string &member) {
        return request(R"("outer":{"layer2":{"ethertype":34525},"ipv6":{)" + member + "}}");
    };
    // l2 keeps ethertype 2048 ahead of the member, which is then joined with a comma.
    auto l2 = [](const std::string &member) {
        return request(R"("outer":{"layer2":{"ethertype":2048,)" + member + "}}");
    };
    // Same header stack as vni() in the first test. The corrected VXLAN case writes 70000 here.
    auto vxlan = [](const std::string &vni) {
        return request(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"proto":17},"tcp_udp":{"dport":4790},)"
                       R"("vxlan_nvgre":{"vni":)" +
                       vni + "}}");
    };
    using Meant = std::function<bool(const request_records &)>;
    // Builds a check for the first four bytes of outer_sip; bytes beyond the fourth are not looked
    // at.
    auto sip4 = [](std::array<uint8_t, 4> want) -> Meant {
        return [want](const request_records &r) { return std::equal(want.begin(), want.end(), r.pkt.outer_sip); };
    };
    // The value every MAC case means, the bytes of 00:01:02:03:04:0a.
    const Meant smac = [](const request_records &r) {
        const uint8_t want[6] = {0, 1, 2, 3, 4, 0x0a};
        return std::equal(std::begin(want), std::end(want), r.pkt.outer_smac);
    };
    // Message openings. not_mac and not_fit are the shared middles that the cases append their
    // reasons to.
    const std::string sip = "Member '" + kOuter + "ipv4.sip' holds ";
    const std::string sip6 = "Member '" + kOuter + "ipv6.sip' holds ";
    const std::string mac = "Member '" + kOuter + "layer2.smac' holds ";
    const std::string not_mac = ", which is not a MAC address: ";
    const std::string not_fit = ", which does not fit its ";
    // One wrong notation: its status and first line, the request written as that line advises, and
    // a check on the record the corrected request yields.
    struct Case {
        const char *name;
        std::string json;
        fd_status status;
        std::string first;
        // The request the first line tells the user to write; it must parse with ST_OK and log
        // nothing.
        std::string corrected; // as the line says
        // Run on the records after the corrected parse, never on those of the wrong one.
        Meant meant;
    };
    // clang-format off
    const Case cases[] = {
        {"an IPv4 address with leading zeros", v4(R"("sip":"010.001.001.010")"), ST_REFUSED,
         sip + "\"010.001.001.010\", which is not an IPv4 address: its numbers have leading zeros, which the address "
         "form does not allow; write \"10.1.1.10\".\n",
         v4(R"("sip":"10.1.1.10")"), sip4({10, 1, 1, 10})},
        {"a prefix length", v4(R"("sip":"10.0.0.1/24")"), ST_REFUSED,
         sip + "\"10.0.0.1/24\", which is not an IPv4 address: it has a prefix length; write \"10.0.0.1\".\n",
         v4(R"("sip":"10.0.0.1")"), sip4({10, 0, 0, 1})},
        {"a port", v4(R"("sip":"10.0.0.1:80")"), ST_REFUSED,
         sip + "\"10.0.0.1:80\", which is not an IPv4 address: it has a port; write \"10.0.0.1\".\n",
         v4(R"("sip":"10.0.0.1")"), sip4({10, 0, 0, 1})},
        {"a full-width digit", v4("\"sip\":\"\xef\xbc\x91" "0.0.0.1\""), ST_REFUSED,
         sip + "\"\\xef\\xbc\\x910.0.0.1\", which is not an IPv4 address: it holds a full-width digit (U+FF11); write "
         "\"10.0.0.1\".\n",
         v4(R"("sip":"10.0.0.1")"), sip4({10, 0, 0, 1})},
        {"an address as its number", v4(R"("sip":167772161)"), ST_REFUSED,
         sip + "the number 167772161 where a string is required: write \"10.0.0.1\", the address that number stands "
         "for.\n",
         v4(R"("sip":"10.0.0.1")"), sip4({10, 0, 0, 1})},
        {"an IPv4 address as null", v4(R"("sip":null,"dip":"10.0.0.2")"), ST_REFUSED,
         sip + "null where a string is required: write an IPv4 address such as \"10.0.0.1\", or leave 'sip' out for "
         "the default, 0.0.0.0.\n",
         v4(R"("dip":"10.0.0.2")"), sip4({0, 0, 0, 0})},
        {"an IPv6 address in brackets", v6(R"("sip":"[2001:db8::1]:80")"), ST_MALFORMED,
         sip6 + "\"[2001:db8::1]:80\", which is not an IPv6 address: it is written in brackets with a port; write "
         "\"2001:db8::1\".\n",
         v6(R"("sip":"2001:db8::1")"), [](const request_records &r) { return r.pkt.outer_sip[0] == 0x20; }},
        {"an IPv6 address with a zone", v6(R"("sip":"fe80::1%eth0")"), ST_MALFORMED,
         sip6 + "\"fe80::1%eth0\", which is not an IPv6 address: it has a zone; write \"fe80::1\".\n",
         v6(R"("sip":"fe80::1")"), [](const request_records &r) { return r.pkt.outer_sip[0] == 0xfe; }},
        {"an IPv6 address in ipv4", v4(R"("sip":"2001:db8::1")"), ST_REFUSED,
         sip + "\"2001:db8::1\", an IPv6 address: write the header in 'ipv6' in place of 'ipv4', with the ethertype "
         "34525 (0x86dd).\n",
         v6(R"("sip":"2001:db8::1")"), [](const request_records &r) { return r.pkt.outer_ip_version == 6; }},
        {"a MAC address with dashes", l2(R"("smac":"00-01-02-03-04-0A")"), ST_REFUSED,
         mac + "\"00-01-02-03-04-0A\"" + not_mac + "its bytes are separated otherwise than by colons; write "
         "\"00:01:02:03:04:0a\".\n",
         l2(R"("smac":"00:01:02:03:04:0a")"), smac},
        {"a MAC address in groups of four", l2(R"("smac":"0001.0203.040a")"), ST_REFUSED,
         mac + "\"0001.0203.040a\"" + not_mac + "it is written as three groups of four digits; write "
         "\"00:01:02:03:04:0a\".\n",
         l2(R"("smac":"00:01:02:03:04:0a")"), smac},
        {"a MAC address without separators", l2(R"("smac":"00010203040A")"), ST_REFUSED,
         mac + "\"00010203040A\"" + not_mac + "its bytes have no separators; write \"00:01:02:03:04:0a\".\n",
         l2(R"("smac":"00:01:02:03:04:0a")"), smac},
        {"a MAC address as null", l2(R"("smac":null)"), ST_REFUSED,
         mac + "null where a string is required: write a MAC address such as \"00:01:02:03:04:05\", or leave 'smac' "
         "out for the default, 00:00:00:00:00:00.\n",
         l2(R"("dmac":"00:00:00:00:00:01")"), [](const request_records &r) { return r.pkt.outer_smac[5] == 0; }},
        {"a port as its number", request(R"("ingress_port":23)"), ST_MALFORMED,
         "Member 'ecmp_hash.packet_info.ingress_port' holds the number 23 where a string is required: write \"17\", "
         "the number 23 in hexadecimal.\n",
         request(R"("ingress_port":"17")"), [](const request_records &r) { return r.meta.ingress_port == 23; }},
        {"a custom byte as its number", request(R"("custom_bytes":[160])"), ST_MALFORMED,
         "Member 'ecmp_hash.packet_info.custom_bytes[0]' holds the number 160 where a string is required: write "
         "\"A0\", the number 160 in hexadecimal.\n",
         request(R"("custom_bytes":["A0"])"), [](const request_records &r) { return r.meta.custom_bytes[0] == 160; }},
        // Read all the same, with a warning.
        {"a number in hexadecimal text", request(R"("outer":{"layer2":{"ethertype":"0x0800"}})"), ST_OK,
         "Member '" + kOuter + "layer2.ethertype' holds the string \"0x0800\" where a number is read; read as 0: write "
         "2048, without quotes (JSON numbers are decimal).\n",
         request(R"("outer":{"layer2":{"ethertype":2048}})"),
         [](const request_records &r) { return r.pkt.outer_ethertype == 2048; }},
        {"a number as text JSON does not write", rehash_req(R"("hash_value":1,"seed":"010")"), ST_OK,
         "Member 'ecmp_rehash.seed' holds the string \"010\" where a number is read; read as 0: write 10, without "
         "quotes.\n",
         rehash_req(R"("hash_value":1,"seed":10)"), [](const request_records &r) { return r.rehash.seed == 10; }},
        {"a whole MPLS label stack entry", request(R"("outer":{"mpls":{"label_id":[16,1049087]}})"), ST_OK,
         "Member '" + kOuter + "mpls.label_id[1]' holds 1049087" + not_fit + "20 bits; its low 20 bits are used: 511. "
         "If 1049087 is a whole MPLS label stack entry, the label is its top 20 bits: write 256.\n",
         request(R"("outer":{"mpls":{"label_id":[16,256]}})"),
         [](const request_records &r) { return r.pkt.mpls_label_id[1] == 256; }},
        {"a whole traffic class byte", v4(R"("dscp":184)"), ST_OK,
         "Member '" + kOuter + "ipv4.dscp' holds 184" + not_fit + "6 bits; its low 6 bits are used: 56. If 184 is the "
         "whole traffic class (TOS) byte, the DSCP is its top 6 bits: write 46.\n",
         v4(R"("dscp":46)"), [](const request_records &r) { return r.pkt.outer_dscp == 46; }},
        {"a whole tag control information", l2(R"("outer_pcp":24676)"), ST_OK,
         "Member '" + kOuter + "layer2.outer_pcp' holds 24676" + not_fit + "3 bits; its low 3 bits are used: 4. If "
         "24676 is the whole tag control information (TCI), the priority is its top 3 bits: write 3.\n",
         l2(R"("outer_pcp":3)"), [](const request_records &r) { return r.pkt.outer_pcp == 3; }},
        {"a whole VXLAN header word", vxlan("17920000"), ST_OK,
         "Member '" + kOuter + "vxlan_nvgre.vni' holds 17920000" + not_fit + "24 bits; its low 24 bits are used: "
         "1142784. If 17920000 is the whole VXLAN or Geneve header word, the network identifier is its top 24 bits: "
         "write 70000.\n",
         vxlan("70000"), [](const request_records &r) { return r.pkt.vni == 70000; }},
    };
    // clang-format on
    LogCapture cap;
    // Each case parses twice into the same r: first the wrong request, then the corrected one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        request_records r;
        // Status varies by case: ST_REFUSED for most, ST_MALFORMED for IPv6 brackets and zones and
        // for a port or byte written as a number, and ST_OK where the value is only warned about.
        EXPECT_EQ(fd_status(flowdigest_test::parse_fresh(r, cap, c.json)), c.status);
        const Lines logs = cap.logs();
        // An empty log ends the whole test, not just this case.
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs[0], c.first);
        // The corrected request overwrites r. Its own status must be ST_OK whatever the wrong one
        // gave.
        EXPECT_EQ(fd_status(flowdigest_test::parse_fresh(r, cap, c.corrected)), fd_status(ST_OK));
        // A corrected request must be quiet: no warning and no reader line.
        EXPECT_EQ(cap.logs(), Lines{});
        // Worked values: "17" is 1*16 + 7 = 23 for ingress_port, "A0" is 160, and 167772161 =
        // 10*16777216 + 1 is 10.0.0.1. A label entry of 1049087 shifted right 12 bits gives 256,
        // and 184 >> 2 gives DSCP 46.
        EXPECT_TRUE(c.meant(r));
    }
    // A value too wide that a header word does not hold, or whose top bits are
    // the ones used, gets no word on the header word.
    for (const std::string &json : {l2(R"("outer_pcp":8)"), vxlan("4294967295")}) {
        // A fresh r each time; only the status and the lines are checked here.
        request_records r;
        // Both values are too wide for their field yet are still read with ST_OK.
        EXPECT_EQ(fd_status(flowdigest_test::parse_fresh(r, cap, json)), fd_status(ST_OK));
        // None of their lines may carry the header-word hint, whose sentence is the one starting "
        // If ".
        for (const std::string &l : cap.logs())
            EXPECT_EQ(l.find(" If "), std::string::npos) << l;
    }
}

// A path names the members as the request writes them; a member read on its
// own is named by its name alone, escaped as every request text is.
TEST(Values, PathsAsWritten)
{
    LogCapture cap;
    // Member names differ from the usual spelling only in case, and are still read. The path must
    // repeat them as written.
    const Parsed p = parse(cap, R"({"ECMP_Hash":{"offline":1,"ecmp_hash_config":{"global":{}},"Packet_Info":{
                                   "ingress_port":"1","OUTER":{"layer2":{"EtherType":"x"}}}}})");
    // ASSERT so that a failed parse ends the test before the line comparison.
    ASSERT_EQ(p.status, fd_status(ST_OK));
    // "x" has no number, so it reads as 0, and the line has no "write" advice.
    EXPECT_EQ(p.logs, Lines{"Member 'ECMP_Hash.Packet_Info.OUTER.layer2.EtherType' holds the string \"x\" where a "
                            "number is read; read as 0.\n"});
    // A member called on its own, outside a request, is named by its name.
    cJSON *obj = cJSON_Parse(R"({"ethertype\u001b":"x"})");
    // The parse must succeed before obj->child is used.
    ASSERT_NE(obj, nullptr);
    // The earlier parse's line is cleared so that only the direct call's output is compared.
    cap.clear();
    // A context built with no request behind it has no path to prefix, so the member is named by
    // its own name.
    flowdigest::read_context on_its_own;
    // Width 16 is passed, but the string yields 0 whatever the width.
    EXPECT_EQ(flowdigest::integer_of(on_its_own, obj->child, 16), 0u);
    // The control character in the name is written escaped as \x1b, so the line stays printable.
    EXPECT_EQ(cap.logs(), Lines{"Member 'ethertype\\x1b' holds the string \"x\" where a number is read; read as 0.\n"});
    // Frees the parsed object once the check is done.
    cJSON_Delete(obj);
}

// ---------------------------------------------------------------------------
// The rules as the request format states them, and the integer view

TEST(Numbers, Unsigned32BitReader)
{
    // A number given to the unsigned 32-bit reader, with its return code, the value on success and
    // the one line expected, if any.
    struct Case {
        const char *json;
        int rc;
        uint32_t value;
        const char *log; // null: none
    };
    // What the cases show: above 4294967295 and below about -4294967296 fail with -1 and a line.
    // Negative numbers inside that range wrap modulo 2^32, so -1 gives 4294967295 and -4294967296
    // gives 0. Fractions truncate toward zero. A string or true is taken silently as 0.
    const Case cases[] = {
        {"4294967295", 0, 4294967295u, nullptr},
        {"4294967296", -1, 0, "Fail due to too big value 4294967296 for UINT32 type.\n"},
        {"1e300", -1, 0, "Fail due to too big value 1e+300 for UINT32 type.\n"},
        {"1e999", -1, 0, "Fail due to too big value inf for UINT32 type.\n"},
        {"-1", 0, 4294967295u, nullptr},
        {"-4294967296", 0, 0, nullptr},
        {"-1e300", -1, 0, "Fail due to too small value -1e+300 for UINT32 type.\n"},
        {"3.9", 0, 3, nullptr},
        {"-0.5", 0, 0, nullptr},
        {"\"12\"", 0, 0, nullptr},
        {"true", 0, 0, nullptr},
    };
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // 1e999 parses as infinity, which the line prints as "inf".
        cJSON *item = cJSON_Parse(c.json);
        ASSERT_NE(item, nullptr);
        // v starts at 77; it is only compared when rc is 0.
        uint32_t v = 77;
        cap.clear();
        // rc -1 marks the too-big and too-small values. Every other case returns 0 even when the
        // JSON type is not a number.
        EXPECT_EQ(__safe_get_cjson_u32_number_item(item, &v), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value);
        }
        // A null log field means the reader must be silent.
        EXPECT_EQ(cap.logs(), c.log ? Lines{c.log} : Lines{});
        cJSON_Delete(item);
    }
}

// MAC texts are parsed into six bytes with a return code.
TEST(Texts, MacAddresses)
{
    struct Case {
        const char *text;
        int rc;
        std::array<uint8_t, 6> mac;
    };
    // What the cases show: -1 comes for texts that are not 17 characters long, including "" and
    // null. -2 comes for 17-character texts with a non-hex digit or a separator other than ':'.
    // "0:1:2:3:4:5555555" is 17 characters of one-digit groups and passes, its last group read as
    // 0x55.
    const Case cases[] = {
        {"00:11:22:33:44:55", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"aA:bB:cC:dD:eE:fF", 0, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"0:1:2:3:4:5555555", 0, {0, 1, 2, 3, 4, 0x55}},
        {"00:11:22:33:44:5", -1, {}},
        {"00:11:22:33:44:555", -1, {}},
        {"", -1, {}},
        {"0g:11:22:33:44:55", -2, {}},
        {"00-11-22-33-44-55", -2, {}},
        {nullptr, -1, {}},
    };
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        // mac starts zeroed so a failure can be checked to leave it untouched.
        std::array<uint8_t, 6> mac{};
        cap.clear();
        // A null text is passed on as is; the case expects -1, not a crash.
        EXPECT_EQ(__str_to_mac(c.text, mac.data()), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(mac, c.mac);
            // Success logs nothing.
            EXPECT_TRUE(cap.logs().empty());
        } else {
            // Every failure leaves all six bytes zero and logs one line that carries the return
            // code.
            EXPECT_EQ(mac, (std::array<uint8_t, 6>{}));
            EXPECT_EQ(cap.logs(), Lines{"bad MAC address passed, err: " + std::to_string(c.rc) + "\n"});
        }
    }
}

// The integer view: truncated, limited to the signed 32-bit range, then cut
// to the field's width.
TEST_F(Request, IntegerView)
{
    // One request exercises each step of the integer view at once; all of it is read with ST_OK.
    ASSERT_EQ(fd_status(parse(pkt_req(R"("outer":{"layer2":{"ethertype":65537,"outer_pcp":3.9,"outer_vid":-1},
                                        "vxlan_nvgre":{"vni":4294967295},"tcp_udp":{"sport":true,"dport":"80"}},
                               "inner":{"ipv6":{"flow_label":-1e300}})"))),
              fd_status(ST_OK));
    // 65537 cut to 16 bits is 65537 - 65536 = 1.
    EXPECT_EQ(pkt.outer_ethertype, 1);
    // 3.9 truncates to 3.
    EXPECT_EQ(pkt.outer_pcp, 3);
    // -1 cut to its bits gives all ones in the 16-bit record field.
    EXPECT_EQ(pkt.outer_vid, 0xFFFF);
    // 4294967295 is limited to 2147483647. The record holds that value, not its 24-bit cut.
    EXPECT_EQ(pkt.vni, 2147483647u);
    // true reads as 1 in the request, unlike the bare 32-bit reader above, which gives 0.
    EXPECT_EQ(pkt.outer_sport, 1);
    // "80" is a string where a number is read, so it gives 0.
    EXPECT_EQ(pkt.outer_dport, 0);
    // -1e300 is limited to -2147483648, whose 32-bit pattern is 0x80000000. The record keeps that
    // pattern, not a 20-bit cut.
    EXPECT_EQ(pkt.inner_flow_label, 0x80000000u);
}

} // namespace
