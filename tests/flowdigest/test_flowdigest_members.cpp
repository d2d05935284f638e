// With -d, a member that no reader looked up is named with why: read in
// offline mode only, in another request kind, in the other configuration
// form, in the outer header, beside no "ipv4", in other objects, or under
// the same name in other letters; offered the name it stands for; "check
// its spelling" only when no reader of any mode or kind looks the name up
// and one is close to it; a note as a note.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "flowdigest_members.h"
#include "flowdigest_request.h"
#include "log_capture.h"
#include "qzd_access_reg_sim.h"
#include "request_fixture.h"

namespace {

using flowdigest::request_records;

using flowdigest_test::check_spelling;
using flowdigest_test::note_member;
using flowdigest_test::unknown_member;
using testsupport::LogCapture;
using Lines = std::vector<std::string>;

// The -d lines of a parse, without their "<file>[<line>]- <function>: ".
Lines unread_lines(LogCapture &cap, const std::string &json)
{
    const flowdigest_test::LevelGuard debug(5);
    flowdigest::read_options debug_options;
    debug_options.name_unread_members = true;
    qzd_sim_reset();
    request_records r;
    flowdigest_test::parse_fresh(r, cap, json, debug_options);
    qzd_sim_reset();
    Lines out;
    for (const std::string &l : cap.logs())
        if (std::regex_search(l, flowdigest_test::unread_prefix))
            out.push_back(std::regex_replace(l, flowdigest_test::unread_prefix, ""));
    return out;
}

std::string read(const std::string &name, const std::string &where, const std::string &words)
{
    return "Member '" + name + "' of " + where + " is not read; it is read " + words + ".\n";
}

std::string belongs(const std::string &name, const std::string &where, const std::string &words)
{
    return "Member '" + name + "' of " + where + " is not read; '" + name + "' belongs " + words + ".\n";
}

const std::string kOffline = "in offline mode only (\"offline\": 1)";

TEST(Members, WhyAMemberIsNotRead)
{
    const std::string pi = R"("packet_info":{"ingress_port":"1")";
    auto offline = [&](const std::string &kind, const std::string &members, const std::string &packet = "") {
        return R"({")" + kind + R"(":{"offline":1,")" + kind + R"(_config":{"global":{}},)" + pi + packet + "}" +
               (members.empty() ? "" : "," + members) + "}}";
    };
    struct Case {
        const char *name;
        std::string json;
        Lines lines;
    };
    // clang-format off
    const Case cases[] = {
        {"offline only, in an online request",
         R"({"ecmp_hash":{"offline":0,"asic_type":"TRV","nve_udp_dport":1,"pvid":2,"ecmp_hash_config":{},)" + pi + "}}}",
         {read("asic_type", "'ecmp_hash'", kOffline), read("nve_udp_dport", "'ecmp_hash'", kOffline),
          read("pvid", "'ecmp_hash'", kOffline), read("ecmp_hash_config", "'ecmp_hash'", kOffline)}},
        {"the other kind's group size", offline("ecmp_hash", R"("lag_size":8)"),
         {read("lag_size", "'ecmp_hash'", "in 'lag_hash' requests only; 'ecmp_hash' reads 'ecmp_size'")}},
        {"the group size of the ECMP kinds", offline("lag_hash", R"("ecmp_size":8)"),
         {read("ecmp_size", "'lag_hash'",
               "in 'ecmp_hash' and 'ecmp_rehash' requests only; 'lag_hash' reads 'lag_size'")}},
        {"the other kind's configuration", offline("lag_hash", R"("ecmp_hash_config":{})"),
         {read("ecmp_hash_config", "'lag_hash'", "in 'ecmp_hash' requests only; 'lag_hash' reads 'lag_hash_config'")}},
        {"a hash request's member in a rehash", R"({"ecmp_rehash":{"hash_value":1,"pvid":1,"lag_size":2}})",
         {read("pvid", "'ecmp_rehash'", "in 'ecmp_hash' and 'lag_hash' only"),
          read("lag_size", "'ecmp_rehash'", "in 'lag_hash' only; 'ecmp_rehash' reads 'ecmp_size'")}},
        {"the per-port form beside the global one",
         R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{},"port":{}},)" + pi + "}}}",
         {read("port", "'ecmp_hash.ecmp_hash_config'", "in the per-port form only (\"per_port\": 1)")}},
        {"outer items in the inner header",
         offline("ecmp_hash", R"("x":0)", R"(,"inner":{"arp":{},"layer2":{"outer_vid":1},"ipv4":{"dscp":1}})"),
         {read("arp", "'ecmp_hash.packet_info.inner'", "in 'outer' only"),
          read("outer_vid", "'ecmp_hash.packet_info.inner.layer2'", "in 'outer' only"),
          read("dscp", "'ecmp_hash.packet_info.inner.ipv4'", "in 'outer' only"),
          unknown_member("x", "ecmp_hash")}},
        {"ipv6 beside ipv4", offline("ecmp_hash", "", R"(,"outer":{"ipv4":{},"ipv6":{"flow_label":1,"dscp":2}})"),
         {read("flow_label", "'ecmp_hash.packet_info.outer.ipv6'", "only when there is no 'ipv4' beside 'ipv6'"),
          read("dscp", "'ecmp_hash.packet_info.outer.ipv6'", "only when there is no 'ipv4' beside 'ipv6'")}},
        {"in another object", offline("ecmp_hash", R"("ingress_port":"2")", R"(,"outer":{"ipv4":{"ethertype":1},
                                                                                     "layer2":{"sip":"1.2.3.4"}})"),
         {belongs("ethertype", "'ecmp_hash.packet_info.outer.ipv4'", "inside 'layer2', beside 'ipv4'"),
          belongs("sip", "'ecmp_hash.packet_info.outer.layer2'", "inside 'ipv4' or 'ipv6', beside 'layer2'"),
          belongs("ingress_port", "'ecmp_hash'", "inside 'packet_info'")}},
        // One level away: too high, too low, beside.
        {"a level too high", R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"per_port":1,"port":{"seed":5}},)" + pi +
                                 R"(,"layer2":{}}}})",
         {belongs("seed", "'ecmp_hash.ecmp_hash_config.port'", "inside 'hash_param'"),
          belongs("layer2", "'ecmp_hash.packet_info'", "inside 'outer' or 'inner'")}},
        {"a level too low", offline("ecmp_hash", "", R"(,"ecmp_size":4,"outer":{"layer2":{"layer2":{}}})"),
         {belongs("ecmp_size", "'ecmp_hash.packet_info'", "in 'ecmp_hash', beside 'packet_info'"),
          belongs("layer2", "'ecmp_hash.packet_info.outer.layer2'", "in 'outer', beside 'layer2'")}},
        {"beside", offline("ecmp_hash", "", R"(,"outer":{"ipv4":{"sport":1,"spa":"1.1.1.1"}})"),
         {belongs("sport", "'ecmp_hash.packet_info.outer.ipv4'", "inside 'tcp_udp', beside 'ipv4'"),
          belongs("spa", "'ecmp_hash.packet_info.outer.ipv4'", "inside 'arp', beside 'ipv4'")}},
        // The other kind's member a level away is that kind's.
        {"the other kind's group size a level too low", offline("ecmp_hash", "", R"(,"lag_size":4)"),
         {read("lag_size", "'ecmp_hash.packet_info'", "in 'lag_hash' only")}},
        {"at the root", R"({"offline":1,"ecmp_rehash":{"hash_value":1},"hash_value":2})",
         {read("offline", "the request root", "in 'ecmp_hash' and 'lag_hash' only"),
          read("hash_value", "the request root", "in 'ecmp_rehash' only")}},
        {"the same name in other letters", R"({"ecmp_rehash":{"Hash_Value":1,"HASH_VALUE":2}})",
         {"Member 'HASH_VALUE' of 'ecmp_rehash' is not read; 'Hash_Value', which differs in letter case only, is read "
          "instead.\n"}},
        {"a second request kind in other letters", R"({"ecmp_rehash":{"hash_value":1},"ECMP_REHASH":{}})",
         {"Member 'ECMP_REHASH' of the request root is not read; 'ecmp_rehash', which differs in letter case only, is "
          "read instead.\n"}},
        // Letters alike but no reader reads either: each on its own, here as
        // a note.
        {"two spellings no reader reads", R"({"ecmp_rehash":{"hash_value":1,"note":1,"NOTE":2}})",
         {note_member("note", "ecmp_rehash"), note_member("NOTE", "ecmp_rehash")}},
        {"no reader anywhere", offline("lag_hash", R"("ofline":1)"),
         {check_spelling("ofline", "lag_hash", "'offline'")}},
        // Spelt otherwise: the closest names of the object, if any is close.
        {"the closest names", offline("ecmp_hash", "", R"(,"outer":{"layer2":{"src_mac":"00:01:02:03:04:05",)"
                                                        R"("ether_type":2048,"mac":"00:01:02:03:04:05"},)"
                                                        R"("ipv4":{"protocol":6},"tcp":{},"ports":{}})"),
         {check_spelling("src_mac", "ecmp_hash.packet_info.outer.layer2", "'smac'"),
          check_spelling("ether_type", "ecmp_hash.packet_info.outer.layer2", "'ethertype'"),
          check_spelling("mac", "ecmp_hash.packet_info.outer.layer2", "'smac' or 'dmac'"),
          check_spelling("protocol", "ecmp_hash.packet_info.outer.ipv4", "'proto'"),
          check_spelling("tcp", "ecmp_hash.packet_info.outer", "'tcp_udp'"),
          "Member 'ports' of 'ecmp_hash.packet_info.outer' is not read; did you mean 'tcp_udp', the TCP or UDP "
          "header?\n"}},
    };
    // clang-format on
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unread_lines(cap, c.json), c.lines);
    }
}

// A member of "ipv6" written in "ipv4" is offered where it is read: an
// "ipv6" beside the "ipv4" would not be, so the line names the tunnel's
// inner "ipv6", first where the packet has an inner header, and the "ipv6"
// in place of the "ipv4"; written as it says, the value is read and the
// request reads quiet.
TEST(Members, AnIpv6MemberInIpv4IsOfferedWhereItIsRead)
{
    const std::string outer_v4 = R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1","proto":17,)"
                                 R"("flow_label":5},"tcp_udp":{"dport":4789}})";
    const std::string inner_v6 = R"("inner":{"layer2":{"ethertype":34525},"ipv6":{"sip":"::1"}})";
    auto vxlan = [](const std::string &outer, const std::string &inner) {
        return R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"nve_udp_dport":4789,"ecmp_hash_config":{"global":)"
               R"({"hash":["SRC_IP","FLOW_LABEL"]}},"packet_info":{"ingress_port":"1",)" +
               outer + (inner.empty() ? "" : "," + inner) + "}}}";
    };
    const std::string not_beside = "in 'ipv6' only, and an 'ipv6' beside 'ipv4' is not read: write ";
    struct Case {
        const char *name;
        std::string json;
        std::string line;
        std::string corrected; // as the line says
        uint32_t outer_label, inner_label;
    };
    // clang-format off
    const Case cases[] = {
        {"a VXLAN packet's outer ipv4", vxlan(outer_v4, inner_v6),
         read("flow_label", "'ecmp_hash.packet_info.outer.ipv4'", not_beside +
              "it in 'inner'.'ipv6' for the IPv6 header inside a tunnel, or 'ipv6' in place of 'ipv4' for an IPv6 "
              "packet"),
         vxlan(flowdigest_test::replace_once(outer_v4, R"(,"flow_label":5)", ""),
               flowdigest_test::replace_once(inner_v6, R"("::1")", R"("::1","flow_label":5)")), 0, 5},
        {"an outer ipv4 without an inner header", vxlan(outer_v4, ""),
         read("flow_label", "'ecmp_hash.packet_info.outer.ipv4'", not_beside +
              "'ipv6' in place of 'ipv4' for an IPv6 packet, or write it in 'inner'.'ipv6' for the IPv6 header "
              "inside a tunnel"),
         vxlan(R"("outer":{"layer2":{"ethertype":34525},"ipv6":{"sip":"::2","next_header":6,"flow_label":5}})", ""), 5,
         0},
        {"the inner ipv4",
         vxlan(flowdigest_test::replace_once(outer_v4, R"(,"flow_label":5)", ""),
               R"("inner":{"layer2":{"ethertype":34525},"ipv4":{"sip":"10.0.0.2","flow_label":5}})"),
         read("flow_label", "'ecmp_hash.packet_info.inner.ipv4'", not_beside +
              "'ipv6' in place of 'ipv4' for an inner IPv6 header"),
         vxlan(flowdigest_test::replace_once(outer_v4, R"(,"flow_label":5)", ""),
               R"("inner":{"layer2":{"ethertype":34525},"ipv6":{"sip":"::2","flow_label":5}})"), 0, 5},
    };
    // clang-format on
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unread_lines(cap, c.json), Lines{c.line});
        request_records r;
        EXPECT_EQ(flowdigest_test::parse_fresh(r, cap, c.corrected), 0);
        EXPECT_EQ(cap.logs(), Lines{});
        EXPECT_EQ(r.pkt.outer_flow_label, c.outer_label);
        EXPECT_EQ(r.pkt.inner_flow_label, c.inner_label);
    }
}

// A member that is not read is offered the name it most likely stands for:
// another name for a member of its object, or of the object next to it, the
// name the request kind at hand gives it, or what the configuration form at
// hand takes instead. A note is named as one, and the spelling is checked
// only against a name.
TEST(Members, EachIsOfferedTheNameItStandsFor)
{
    const std::string pi = R"("packet_info":{"ingress_port":"1")";
    const std::string o = "'ecmp_hash.packet_info.outer";
    auto outer = [&](const std::string &members) {
        return R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{}},)" + pi + R"(,"outer":{)" + members +
               "}}}}";
    };
    auto config = [&](const char *kind, const std::string &conf) {
        return std::string(R"({")") + kind + R"(":{"offline":1,")" + kind + R"(_config":)" + conf + "," + pi + "}}}";
    };
    auto offered = [](const std::string &name, const std::string &where, const std::string &words) {
        return "Member '" + name + "' of " + where + " is not read; did you mean " + words + "?\n";
    };
    const std::string in_port = "in 'port' only, in the per-port form (\"per_port\": 1)";
    struct Case {
        const char *name;
        std::string json;
        Lines lines;
    };
    // clang-format off
    const Case cases[] = {
        // Another name for a member of the object.
        {"vlan_id for outer_vid", outer(R"("layer2":{"vlan_id":100})"),
         {offered("vlan_id", o + ".layer2'", "'outer_vid', the VLAN id of the first VLAN tag")}},
        {"labels for label_id", outer(R"("mpls":{"labels":[16]})"),
         {offered("labels", o + ".mpls'", "'label_id', the array of MPLS labels, outermost first")}},
        {"sip and dip in arp", outer(R"("arp":{"sip":"10.0.0.1","dip":"10.0.0.2"})"),
         {offered("sip", o + ".arp'", "'spa', the sender's IPv4 address"),
          offered("dip", o + ".arp'", "'tpa', the target's IPv4 address")}},
        {"the other IP version's protocol", outer(R"("ipv4":{"next_header":6},"inner":{})"),
         {offered("next_header", o + ".ipv4'", "'proto', the IPv4 protocol"),
          "Member 'inner' of 'ecmp_hash.packet_info.outer' is not read; 'inner' belongs in 'packet_info', beside "
          "'outer'.\n"}},
        {"proto in ipv6", outer(R"("ipv6":{"proto":17})"),
         {offered("proto", o + ".ipv6'", "'next_header', the IPv6 next header")}},
        {"port for ingress_port", flowdigest_test::replace_once(outer(""), R"("ingress_port":"1")", R"("ingress_port":"1","port":"2")"),
         {offered("port", "'ecmp_hash.packet_info'", "'ingress_port', the ingress port, a hexadecimal text")}},
        // Another name for a member of the object next to it, or a near miss
        // of one.
        {"vlan_id in outer", outer(R"("vlan_id":100)"),
         {offered("vlan_id", o + "'", "'outer_vid' inside 'layer2', the VLAN id of the first VLAN tag")}},
        {"sport misspelt in outer", outer(R"("sprot":5)"),
         {check_spelling("sprot", "ecmp_hash.packet_info.outer", "'sport' inside 'tcp_udp'")}},
        // The name the request kind at hand gives it.
        {"ecmp_size in a lag_hash", config("lag_hash", R"({"global":{}},"ecmp_size":8)"),
         {read("ecmp_size", "'lag_hash'", "in 'ecmp_hash' and 'ecmp_rehash' requests only; 'lag_hash' reads 'lag_size'")}},
        {"lag_size in an ecmp_rehash", R"({"ecmp_rehash":{"hash_value":1,"lag_size":8}})",
         {read("lag_size", "'ecmp_rehash'", "in 'lag_hash' only; 'ecmp_rehash' reads 'ecmp_size'")}},
        {"a group size by another name", config("lag_hash", R"({"global":{}},"group_size":8)"),
         {offered("group_size", "'lag_hash'", "'lag_size', the size of the group")}},
        // What the configuration form at hand takes instead.
        {"hash_param in global", config("ecmp_hash", R"({"global":{"hash_param":{"seed":5},"hash":["SMAC"]}})"),
         {read("hash_param", "'ecmp_hash.ecmp_hash_config.global'",
               in_port + "; the global form takes 'symmetric_hash', 'hash_type' and 'seed' in 'global' itself")}},
        {"hash_field_list in global", config("ecmp_hash", R"({"global":{"hash_field_list":["OUTER_SMAC"]}})"),
         {read("hash_field_list", "'ecmp_hash.ecmp_hash_config.global'",
               in_port + "; the global form lists general hash fields in 'hash'")}},
        {"hash in port", config("lag_hash", R"({"per_port":1,"port":{"hash":["S_IP"]}})"),
         {read("hash", "'lag_hash.lag_hash_config.port'",
               "in 'global' only, in the global form (\"per_port\": 0); the per-port form lists "
               "'hash_field_enable_list' and 'hash_field_list'")}},
        {"hash_param moved to port beside global",
         config("ecmp_hash", R"({"global":{"hash":["SMAC"]},"port":{"hash_param":{"seed":5}}})"),
         {read("port", "'ecmp_hash.ecmp_hash_config'",
               "in the per-port form only (\"per_port\": 1); the global form takes 'symmetric_hash', 'hash_type' "
               "and 'seed' in 'global' itself")}},
        {"global's parameters beside the per-port form",
         config("ecmp_hash", R"({"per_port":1,"port":{},"global":{"hash_type":"XOR"}})"),
         {read("global", "'ecmp_hash.ecmp_hash_config'",
               "in the global form only (\"per_port\": 0); the per-port form takes 'symmetric_hash', 'hash_type' "
               "and 'seed' in 'port'.'hash_param'")}},
        // Notes, and names nothing is close to.
        {"notes", R"({"_comment":"a","ecmp_rehash":{"hash_value":1,"#":"b","//":"c","Description":"d"}})",
         {"Member '_comment' of the request root is not read; it is taken for a note.\n",
          note_member("#", "ecmp_rehash"), note_member("//", "ecmp_rehash"), note_member("Description", "ecmp_rehash")}},
        {"nothing close", R"({"ecmp_rehash":{"hash_value":1,"colour":"red"}})",
         {unknown_member("colour", "ecmp_rehash")}},
    };
    // clang-format on
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Lines lines = unread_lines(cap, c.json);
        EXPECT_EQ(lines, c.lines);
        // The spelling is checked only against a name.
        for (const std::string &l : lines) {
            if (l.find("check its spelling") != std::string::npos) {
                EXPECT_NE(l.find("check its spelling: did you mean '"), std::string::npos) << l;
            }
        }
    }
}

// The catalogue that the reasons come from knows every name a reader looks
// up, so that none of them is sent to check its spelling.
TEST(Members, EveryNameALookupAsksForIsCatalogued)
{
    const std::string header = R"("layer2":{},"ipv4":{},"ipv6":{},"tcp_udp":{},"arp":{},"mpls":{},"vxlan_nvgre":{},)"
                               R"("gre":{})";
    const std::string requests[] = {
        R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{}},"packet_info":{"ingress_port":"1",)"
        R"("outer":{)" +
            header + R"(},"inner":{)" + header + "}}}}",
        R"({"lag_hash":{"offline":1,"lag_hash_config":{"per_port":1,"port":{"hash_param":{},)"
        R"("hash_field_enable_list":[],"hash_field_list":[]}},"packet_info":{"ingress_port":"1","outer":{"ipv6":{}}}}})",
        R"({"ecmp_rehash":{"hash_value":1}})",
    };
    const std::set<std::string> keys = flowdigest_test::names_looked_up(requests);
    ASSERT_GE(keys.size(), 50u);
    for (const std::string &key : keys)
        EXPECT_TRUE(flowdigest::read_somewhere(key.c_str())) << key;
    EXPECT_FALSE(flowdigest::read_somewhere("ecmp_sz"));
}

} // namespace
