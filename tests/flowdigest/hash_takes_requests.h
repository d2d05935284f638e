// Requests whose configuration leaves fields of their packet out of the hash,
// each with the line that says so, the change that line asks for and its
// pinned result, which the warning does not change; and correct requests of
// every kind and form, offline and online, which the run keeps quiet on. The
// reader's tests and the program's share them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "request_fixture.h"

namespace flowdigest_test {

// A switch state for the simulated switch: the sample switch of examples/,
// or a state written out. Constructors rather than an aggregate: for an
// aggregate, GCC 12 at -O3 warns, falsely (-Wmaybe-uninitialized), that the
// cleanup of a case table, should a later member throw, destroys the text
// uninitialized.
struct SwitchState {
    // Default construction gives an offline state: sample false and text empty, which
    // LeftOutCase::online() reads as offline. The `{}` written for the state in most left-out
    // cases relies on this.
    SwitchState() = default;
    // Used by the online case tables as {false, text}: a written state rather than the sample
    // switch. The text is moved in, so the temporary built in the table, such as the nested
    // replace_once result, is taken over rather than copied again.
    SwitchState(bool from_sample, std::string state_text) : sample(from_sample), text(std::move(state_text)) {}

    // True selects the sample switch. LeftOutCase::online() counts a case as online when either
    // this flag is set or the text is non-empty.
    bool sample = false;
    // The switch state written out. An empty text together with sample false means the case has no
    // switch at all and runs offline.
    std::string text;
};

// The result a request gives.
struct PinnedResult {
    // Whether the result is a LAG one. The tables set it true for exactly the requests under
    // "lag_hash", e.g. {true, 1916, 3, 1} for the LAG per-port IPv6 case.
    bool lag;
    // Compared as given. Every case whose line begins "No field of this packet enters the hash"
    // pins all three as 0, and so does the LAG ARP case. lag_mc_index is non-zero only in the LAG
    // per-port IPv6 case, where it is 1.
    uint32_t hash_value, index, lag_mc_index;
};

// One left-out request: its label, the request, an optional switch state, the exact warning
// expected, the single text edit that line calls for, and the result pinned for the request as
// written.
struct LeftOutCase {
    // Points at a string literal in the case table, so the case holds no copy of the label, and
    // the pointer stays valid for the whole program.
    const char *name;
    // The full JSON request. For online cases it stays unchanged by the fix, because those lines
    // ask for a change to the switch's configuration instead.
    std::string request;
    // An empty `{}` here marks an offline case. The online entries pass {false, switch_v4} or an
    // edited copy of it.
    SwitchState state; // online only
    std::string line;  // the one warning, without its line end
    // The request (or the switch state, online) with what the line asks for:
    // the one run the user needs more.
    std::string fix_from, fix_to;
    // Belongs to the request and state as written, not to the fixed run. The fixed configuration
    // hashes more fields, so it need not give the same values.
    PinnedResult result;

    // A text alone is enough to make a case online. That is what the two online left-out cases
    // use, since both pass sample as false.
    bool online() const { return state.sample || !state.text.empty(); }
    // Offline, the fix edits the request: e.g. for "outer ports without OUTER_L4_IPV4" it turns
    // `"OUTER_IPV4_TCP_UDP"` in the enable list into `"OUTER_IPV4_TCP_UDP","OUTER_L4_IPV4"`. Each
    // fix_from in the tables is text that appears at the spot to edit. Online, the request comes
    // back unchanged.
    std::string fixed_request() const { return online() ? request : replace_once(request, fix_from, fix_to); }
    // Online, the same edit goes to the state text instead, e.g. `"outer_header_enables":"0x10"`
    // to `"0x90"`. Offline there is no state, so the empty string is returned.
    std::string fixed_state() const { return online() ? replace_once(state.text, fix_from, fix_to) : ""; }
};

namespace hash_takes_detail {

// An IPv4 TCP packet with both MACs, written as the members of packet_info that follow
// ingress_port. It starts at "outer" with no leading comma, so every caller puts the comma in
// front of it.
inline const std::string kV4Tcp =
    R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15","ethertype":2048},)"
    R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":6},"tcp_udp":{"sport":1234,"dport":80}})";
// The eight per-port names for the outer IPv4 source and destination bytes. They form a
// comma-separated list with no brackets and no trailing comma, so callers join it to other names
// with an explicit ",".
inline const std::string kV4Bytes = R"("OUTER_IPV4_SIP_BYTE_0","OUTER_IPV4_SIP_BYTE_1","OUTER_IPV4_SIP_BYTE_2",)"
                                    R"("OUTER_IPV4_SIP_BYTE_3","OUTER_IPV4_DIP_BYTE_0","OUTER_IPV4_DIP_BYTE_1",)"
                                    R"("OUTER_IPV4_DIP_BYTE_2","OUTER_IPV4_DIP_BYTE_3")";
// The dotted path prefix of the per-port configuration as warning lines quote it, e.g. kPort +
// "hash_field_list". Only the ECMP per-port cases use it; the LAG per-port case spells its own
// path.
inline const std::string kPort = "ecmp_hash.ecmp_hash_config.port.";

// Builds an offline ECMP per-port request with ecmp_size 200 on ingress port "1". enables and
// fields go inside the two list brackets and packet goes after the ingress port. more goes right
// after ecmp_size, so it must end in a comma, as `"nve_udp_dport":4789,` does in the inner-ports
// case.
inline std::string ecmp_port(const std::string &enables, const std::string &fields, const std::string &packet,
                             const std::string &more = "")
{
    // The closing "}}}" ends packet_info, ecmp_hash and the request. packet must therefore hold
    // only packet_info members with balanced braces, as kV4Tcp does.
    return R"({"ecmp_hash":{"offline":1,"ecmp_size":200,)" + more +
           R"("ecmp_hash_config":{"per_port":1,"port":{"hash_field_enable_list":[)" + enables +
           R"(],"hash_field_list":[)" + fields + R"(]}},"packet_info":{"ingress_port":"1",)" + packet + "}}}";
}

} // namespace hash_takes_detail

// Requests whose configuration lets no field, or not every field it names,
// into the hash of its packet: both configuration forms, offline and online,
// ECMP and LAG.
inline std::vector<LeftOutCase> left_out_cases()
{
    using namespace hash_takes_detail;
    // The shared tail of every "No field of this packet enters the hash" line, appended last.
    // Lines about single left-out fields end with " to hash them." instead.
    const std::string every_packet_alike = ". Every packet like it hashes alike.";
    // The quoted full path 'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list', as ECMP
    // per-port lines name it, both where they state what is enabled and where they ask for an
    // addition.
    const std::string enables = "'" + kPort + "hash_field_enable_list'";
    // The packet description for both kV4Tcp and v4tcp_global. It ends in "; ", so the advice
    // clause ("add ...") follows it directly in the concatenation.
    const std::string v4tcp_headers =
        "IPv4 TCP, whose headers are enabled by OUTER_L2_IPV4, OUTER_IPV4_TCP_UDP and OUTER_L4_IPV4; ";
    // The ECMP global names offered when the named ones take nothing from the packet, joined with
    // "or". Both the FLOW_LABEL case and the empty-hash case end their advice with this list.
    const std::string all_ecmp_global_names =
        "SRC_IP, DST_IP, TCLASS, TCP_UDP, TCP_UDP_SRC_PORT, TCP_UDP_DST_PORT, SMAC, DMAC, ETH_TYPE, VID, PCP or DEI";
    // An IPv4 TCP packet_info without MACs. Its "}}}}}" closes tcp_udp, outer, packet_info, the
    // hash object and the request, so it is appended straight after a global-form prefix ending in
    // "}},", for ECMP and LAG alike.
    const std::string v4tcp_global = R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"ethertype":2048},)"
                                     R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":6},)"
                                     R"("tcp_udp":{"sport":1234,"dport":80}}}}})";
    // The written switch state behind both online left-out cases. The first case edits it through
    // fix_from/fix_to. The second derives its state from this text with two nested replace_once
    // calls, then fixes that derived text.
    const std::string switch_v4 =
        R"({"chip_device_id":"0xa000","ecmp":{"outer_header_enables":"0x18",)"
        R"("outer_header_field_enables":["0x1fe00","0x0","0x0","0x0","0x0"]},"ports":[{"local_port":677,"pvid":1}]})";
    // clang-format off
    return {
        {"an ICMP packet with OUTER_IPV4_TCP_UDP alone",
         ecmp_port(R"("OUTER_IPV4_TCP_UDP")", kV4Bytes + R"(,"OUTER_IPV4_PROTOCOL")",
                   R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15","ethertype":2048},)"
                   R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":1}})"),
         {},
         "No field of this packet enters the hash: " + enables + " enables OUTER_IPV4_TCP_UDP; the packet is IPv4 "
         "protocol 1, whose headers are enabled by OUTER_L2_IPV4 and OUTER_IPV4_NON_TCP_UDP; add OUTER_IPV4_NON_TCP_UDP "
         "(for OUTER_IPV4_SIP_BYTE_0 to OUTER_IPV4_PROTOCOL) to " + enables + every_packet_alike,
         R"("OUTER_IPV4_TCP_UDP")", R"("OUTER_IPV4_TCP_UDP","OUTER_IPV4_NON_TCP_UDP")", {false, 0, 0, 0}},
        {"a frame without IP, OUTER_L2_IPV4 alone",
         ecmp_port(R"("OUTER_L2_IPV4")", R"("OUTER_SMAC","OUTER_DMAC","OUTER_ETHERTYPE")",
                   R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15","ethertype":34997}})"),
         {},
         "No field of this packet enters the hash: " + enables + " enables OUTER_L2_IPV4; the packet is not IP "
         "(ethertype 0x88b5), whose headers are enabled by OUTER_L2_NON_IP; add OUTER_L2_NON_IP (for OUTER_SMAC, "
         "OUTER_DMAC and OUTER_ETHERTYPE) to " + enables + every_packet_alike,
         R"("OUTER_L2_IPV4")", R"("OUTER_L2_IPV4","OUTER_L2_NON_IP")", {false, 0, 0, 0}},
        {"an empty enable list",
         ecmp_port("", R"("OUTER_SMAC","OUTER_DMAC",)" + kV4Bytes + R"(,"OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT")",
                   kV4Tcp),
         {},
         "No field of this packet enters the hash: " + enables + " is empty, which enables no header; the packet is " +
         v4tcp_headers + "add OUTER_L2_IPV4 (for OUTER_SMAC and OUTER_DMAC), OUTER_IPV4_TCP_UDP (for "
         "OUTER_IPV4_SIP_BYTE_0 to OUTER_IPV4_DIP_BYTE_3) and OUTER_L4_IPV4 (for OUTER_TCP_UDP_SPORT and "
         "OUTER_TCP_UDP_DPORT) to " + enables + every_packet_alike,
         R"("hash_field_enable_list":[])",
         R"("hash_field_enable_list":["OUTER_L2_IPV4","OUTER_IPV4_TCP_UDP","OUTER_L4_IPV4"])", {false, 0, 0, 0}},
        {"LAG global SMAC_IP and DMAC_IP, a frame without IP",
         R"({"lag_hash":{"offline":1,"lag_size":4,"lag_hash_config":{"global":{"hash":["SMAC_IP","DMAC_IP"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"smac":"00:01:02:03:04:05",)"
         R"("dmac":"10:11:12:13:14:15","ethertype":34997}}}}})",
         {},
         "No field of this packet enters the hash: 'lag_hash.lag_hash_config.global.hash' names SMAC_IP and DMAC_IP, "
         "which enable OUTER_L2_IPV4 and OUTER_L2_IPV6; the packet is not IP (ethertype 0x88b5), whose headers are "
         "enabled by OUTER_L2_NON_IP; add SMAC_NON_IP (for OUTER_SMAC) and DMAC_NON_IP (for OUTER_DMAC) to "
         "'lag_hash.lag_hash_config.global.hash'" + every_packet_alike,
         R"(["SMAC_IP","DMAC_IP"])", R"(["SMAC_IP","DMAC_IP","SMAC_NON_IP","DMAC_NON_IP"])", {true, 0, 0, 0}},
        {"outer ports without OUTER_L4_IPV4",
         ecmp_port(R"("OUTER_L2_IPV4","OUTER_IPV4_TCP_UDP")",
                   R"("OUTER_SMAC","OUTER_DMAC",)" + kV4Bytes + R"(,"OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT")", kV4Tcp),
         {},
         "Hash fields of this packet are left out for want of a header enable: OUTER_TCP_UDP_SPORT and "
         "OUTER_TCP_UDP_DPORT need OUTER_L4_IPV4; the packet is IPv4 TCP; add OUTER_L4_IPV4 to " + enables +
         " to hash them.",
         R"("OUTER_IPV4_TCP_UDP")", R"("OUTER_IPV4_TCP_UDP","OUTER_L4_IPV4")", {false, 1574, 55, 0}},
        {"inner ports without INNER_L4_IPV4",
         ecmp_port(R"("OUTER_IPV4_TCP_UDP","INNER_IPV4_TCP_UDP")",
                   R"("OUTER_IPV4_SIP_BYTE_0","OUTER_IPV4_DIP_BYTE_0","INNER_IPV4_SIP_BYTE_0","INNER_IPV4_SIP_BYTE_1",)"
                   R"("INNER_IPV4_SIP_BYTE_2","INNER_IPV4_SIP_BYTE_3","INNER_IPV4_DIP_BYTE_0","INNER_IPV4_DIP_BYTE_1",)"
                   R"("INNER_IPV4_DIP_BYTE_2","INNER_IPV4_DIP_BYTE_3","INNER_TCP_UDP_SPORT","INNER_TCP_UDP_DPORT")",
                   R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":17},)"
                   R"("tcp_udp":{"sport":49152,"dport":4789},"vxlan_nvgre":{"vni":5000}},)"
                   R"("inner":{"layer2":{"ethertype":2048},"ipv4":{"sip":"192.168.0.1","dip":"192.168.0.2","proto":6},)"
                   R"("tcp_udp":{"sport":1234,"dport":80}})",
                   R"("nve_udp_dport":4789,)"),
         {},
         "Hash fields of this packet are left out for want of a header enable: INNER_TCP_UDP_SPORT and "
         "INNER_TCP_UDP_DPORT need INNER_L4_IPV4; the packet is IPv4 UDP to tunnel port 4789 carrying Ethernet with "
         "IPv4 TCP; add INNER_L4_IPV4 to " + enables + " to hash them.",
         R"("INNER_IPV4_TCP_UDP")", R"("INNER_IPV4_TCP_UDP","INNER_L4_IPV4")", {false, 1936, 44, 0}},
        {"ECMP global FLOW_LABEL for an IPv4 packet",
         R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"global":{"hash":["FLOW_LABEL"]}},)" +
             v4tcp_global,
         {},
         "No field of this packet enters the hash: 'ecmp_hash.ecmp_hash_config.global.hash' names FLOW_LABEL, which "
         "enables OUTER_IPV6_NON_TCP_UDP, OUTER_IPV6_TCP_UDP, INNER_IPV6_NON_TCP_UDP and INNER_IPV6_TCP_UDP; the packet "
         "is " + v4tcp_headers + "add to 'ecmp_hash.ecmp_hash_config.global.hash' a name for its headers: " +
         all_ecmp_global_names + every_packet_alike,
         R"(["FLOW_LABEL"])", R"(["FLOW_LABEL","SRC_IP"])", {false, 0, 0, 0}},
        {"ECMP global hash written empty",
         R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"global":{"hash":[]}},)" + v4tcp_global,
         {},
         "No field of this packet enters the hash: 'ecmp_hash.ecmp_hash_config.global.hash' is empty; the packet is " +
         v4tcp_headers + "add to 'ecmp_hash.ecmp_hash_config.global.hash' a name for its headers: " +
         all_ecmp_global_names + every_packet_alike,
         R"("hash":[])", R"("hash":["SRC_IP","DST_IP"])", {false, 0, 0, 0}},
        {"LAG global SID alone, which expands to nothing",
         R"({"lag_hash":{"offline":1,"lag_size":4,"lag_hash_config":{"global":{"hash":["SID"]}},)" + v4tcp_global,
         {},
         "No field of this packet enters the hash: 'lag_hash.lag_hash_config.global.hash' names SID, which enables no "
         "header; the packet is " + v4tcp_headers + "add to 'lag_hash.lag_hash_config.global.hash' a name for its "
         "headers: INGRESS_PORT, SMAC_IP, DMAC_IP, ETHER_IP, VID_IP, S_IP, D_IP, L4_SPORT, L4_DPORT or L3_PROTO" +
         every_packet_alike,
         R"(["SID"])", R"(["SID","S_IP"])", {true, 0, 0, 0}},
        {"a per-port field list written empty",
         ecmp_port(R"("OUTER_L2_IPV4","OUTER_IPV4_TCP_UDP")", "", kV4Tcp),
         {},
         "No field of this packet enters the hash: " + enables + " enables OUTER_L2_IPV4 and OUTER_IPV4_TCP_UDP, and "
         "'" + kPort + "hash_field_list' is empty; the packet is " + v4tcp_headers + "list fields of its headers in '" +
         kPort + "hash_field_list' and their enables in " + enables + ": OUTER_L2_IPV4 (for OUTER_SMAC to OUTER_IDEI), "
         "OUTER_IPV4_TCP_UDP (for OUTER_IPV4_SIP_BYTE_0 to OUTER_IPV4_IP_L3_LENGTH) and OUTER_L4_IPV4 (for "
         "OUTER_TCP_UDP_SPORT and OUTER_TCP_UDP_DPORT)" + every_packet_alike,
         R"("hash_field_list":[])", R"("hash_field_list":["OUTER_SMAC","OUTER_IPV4_SIP_BYTE_0"])", {false, 0, 0, 0}},
        {"LAG per port: IPv6 packet, L2 enabled for IPv4 only",
         R"({"lag_hash":{"offline":1,"lag_size":8,"lag_hash_config":{"per_port":1,"port":{)"
         R"("hash_field_enable_list":["OUTER_L2_IPV4","OUTER_IPV6_TCP_UDP"],)"
         R"("hash_field_list":["OUTER_SMAC","OUTER_DMAC","OUTER_IPV6_SIP_BYTES_0_TO_7","OUTER_IPV6_DIP_BYTES_0_TO_7"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"smac":"00:01:02:03:04:05",)"
         R"("dmac":"10:11:12:13:14:15","ethertype":34525},"ipv6":{"sip":"2001:db8::1","dip":"2001:db8::2",)"
         R"("next_header":6},"tcp_udp":{"sport":1234,"dport":80}}}}})",
         {},
         "Hash fields of this packet are left out for want of a header enable: OUTER_SMAC and OUTER_DMAC need "
         "OUTER_L2_IPV6; the packet is IPv6 TCP; add OUTER_L2_IPV6 to "
         "'lag_hash.lag_hash_config.port.hash_field_enable_list' to hash them.",
         R"("OUTER_L2_IPV4",)", R"("OUTER_L2_IPV4","OUTER_L2_IPV6",)", {true, 1916, 3, 1}},
        {"LAG global SMAC_IP for an ARP packet",
         R"({"lag_hash":{"offline":1,"lag_size":8,"lag_hash_config":{"global":{"hash":["SMAC_IP","INGRESS_PORT"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"smac":"00:01:02:03:04:05","ethertype":2054},)"
         R"("arp":{"spa":"10.0.0.1","tpa":"10.0.0.2"}}}}})",
         {},
         "Hash fields of this packet are left out for want of a header enable: OUTER_SMAC needs SMAC_NON_IP; the packet "
         "is ARP; add SMAC_NON_IP to 'lag_hash.lag_hash_config.global.hash' to hash them.",
         R"("INGRESS_PORT")", R"("INGRESS_PORT","SMAC_NON_IP")", {true, 0, 0, 0}},
        {"an MPLS packet's L2 enabled as IPv4",
         ecmp_port(R"("OUTER_L2_IPV4")", R"("OUTER_SMAC","OUTER_MPLS_LABEL_0")",
                   R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","ethertype":34887},"mpls":{"label_id":[16]}})"),
         {},
         "Hash fields of this packet are left out for want of a header enable: OUTER_SMAC needs OUTER_L2_NON_IP; the "
         "packet is MPLS with 1 label; add OUTER_L2_NON_IP to " + enables + " to hash them.",
         R"("OUTER_L2_IPV4")", R"("OUTER_L2_IPV4","OUTER_L2_NON_IP")", {false, 3516, 113, 0}},
        {"online: a switch that hashes IPv4 only, a frame without IP",
         R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"2A5","outer":{"layer2":{)"
         R"("smac":"00:01:02:03:04:05","ethertype":35020}}}}})",
         {false, switch_v4},
         "No field of this packet enters the hash: the switch's configuration enables OUTER_IPV4_NON_TCP_UDP and "
         "OUTER_IPV4_TCP_UDP; the packet is not IP (ethertype 0x88cc), whose headers are enabled by OUTER_L2_NON_IP; "
         "configure the switch to hash fields of its headers: OUTER_L2_NON_IP (for OUTER_SMAC to OUTER_IDEI)" +
         every_packet_alike,
         R"("0x18","outer_header_field_enables":["0x1fe00")", R"("0x19","outer_header_field_enables":["0x1fe01")",
         {false, 0, 0, 0}},
        {"online: ports without OUTER_L4_IPV4 on the switch",
         R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"2A5",)" + kV4Tcp + "}}}",
         {false, replace_once(replace_once(switch_v4, "0x18", "0x10"), R"("0x0","0x0","0x0","0x0"])",
                              R"("0x0","0xc00","0x0","0x0"])")},
         "Hash fields of this packet are left out for want of a header enable: OUTER_TCP_UDP_SPORT and "
         "OUTER_TCP_UDP_DPORT need OUTER_L4_IPV4; the packet is IPv4 TCP; enable OUTER_L4_IPV4 on the switch to hash "
         "them.",
         R"("outer_header_enables":"0x10")", R"("outer_header_enables":"0x90")", {false, 1712, 3, 0}},
        {"custom bytes alone, on ingress port 0",
         R"({"ecmp_hash":{"offline":1,"ecmp_size":200,"ecmp_hash_config":{"per_port":1,"port":{)"
         R"("hash_field_enable_list":[],"hash_field_list":["GENERAL_FIELDS_CUSTOM_BYTE_0",)"
         R"("GENERAL_FIELDS_CUSTOM_BYTE_1"]}},"packet_info":{"ingress_port":"0",)" + kV4Tcp + "}}}",
         {},
         "No field of this packet enters the hash: " + enables + " is empty, which enables no header, and "
         "GENERAL_FIELDS_CUSTOM_BYTE_0 and GENERAL_FIELDS_CUSTOM_BYTE_1 enter the hash of another ingress port only: "
         "'ecmp_hash.packet_info.ingress_port' is 0, and port 0 takes none of them; the packet is " + v4tcp_headers +
         "list fields of its headers in '" + kPort + "hash_field_list' and their enables in " + enables +
         ": OUTER_L2_IPV4 (for OUTER_SMAC to OUTER_IDEI), OUTER_IPV4_TCP_UDP (for OUTER_IPV4_SIP_BYTE_0 to "
         "OUTER_IPV4_IP_L3_LENGTH) and OUTER_L4_IPV4 (for OUTER_TCP_UDP_SPORT and OUTER_TCP_UDP_DPORT)" +
         every_packet_alike,
         R"("ingress_port":"0")", R"("ingress_port":"3")", {false, 0, 0, 0}},
        {"a double-tagged UDP packet without ports, nve_udp_dport not given",
         R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"global":{"hash":["SRC_IP","DST_IP","VID"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"ethertype":2048,"outer_vid":100,"inner_vid":200},)"
         R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":17}}}}})",
         {},
         "The packet is read as a tunnel: 'ecmp_hash.packet_info.outer.tcp_udp.dport' is not given (0), which is a "
         "tunnel port: 'ecmp_hash.nve_udp_dport' is not given (0); as a tunnel, its hash leaves out OUTER_IVID; give "
         "the packet's UDP destination port, or 'ecmp_hash.nve_udp_dport' the port of its tunnel.",
         R"("proto":17})", R"("proto":17},"tcp_udp":{"sport":49152,"dport":53})", {false, 1656, 3, 0}},
        {"a UDP packet to port 0 given, nve_udp_dport not given",
         R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"global":)"
         R"({"hash":["SRC_IP","PCP"]}},"packet_info":{"ingress_port":"1","outer":{"layer2":{"ethertype":2048,)"
         R"("outer_vid":100,"outer_pcp":5,"inner_vid":200,"inner_pcp":3},"ipv4":{"sip":"10.0.0.1",)"
         R"("dip":"10.0.0.2","proto":17},"tcp_udp":{"sport":49152,"dport":0}}}}})",
         {},
         "The packet is read as a tunnel: 'ecmp_hash.packet_info.outer.tcp_udp.dport' is 0, which is a tunnel port: "
         "'ecmp_hash.nve_udp_dport' is not given (0); as a tunnel, its hash leaves out OUTER_IPCP; give the packet's "
         "UDP destination port, or 'ecmp_hash.nve_udp_dport' the port of its tunnel.",
         R"("ecmp_size":8,)", R"("ecmp_size":8,"nve_udp_dport":4789,)", {false, 2609, 5, 0}},
    };
    // clang-format on
}

// Requests that turn symmetric hashing on with a field whose partner is not
// listed, with the same packet the other way round: the two directions hash
// apart, each with the line; with what the line asks for, quiet and alike.
struct UnpairedCase {
    // A string literal, so the pointer needs no storage of its own and lives for the program.
    const char *name;
    std::string request, reversed; // reversed: sources and destinations exchanged
    // Expected from each direction's run. It names the listed fields whose partners are missing
    // and asks for those partners.
    std::string line;
    // Applied to both request and reversed. The text sits in the shared configuration prefix,
    // where each table's fix_from ends the hash list, e.g. `"TCP_UDP_SRC_PORT"])`.
    std::string fix_from, fix_to;
    // there and back differ in both tables (2942 against 3025, 530 against 2284), which shows the
    // two directions hashing apart. fixed is one result because, once fixed, both directions give
    // it.
    PinnedResult there, back, fixed; // fixed: both ways
};

// Two ECMP cases with ecmp_size 8, one for each configuration form, built on the same TCP flow.
inline std::vector<UnpairedCase> unpaired_cases()
{
    using hash_takes_detail::kPort;
    // Builds packet_info for an IPv4 TCP packet on ingress port 1. Its "}}}}}" closes tcp_udp,
    // outer, packet_info, ecmp_hash and the request, so it follows a prefix ending in a comma.
    auto packet = [](const char *sip, const char *dip, int sport, int dport) {
        // Wrapping the first literal in std::string makes each following + a string append. A
        // literal plus the const char* sip would be pointer arithmetic and would not compile.
        return std::string(
                   R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"ethertype":2048},"ipv4":{"sip":")") +
               sip + R"(","dip":")" + dip + R"(","proto":6},"tcp_udp":{"sport":)" + std::to_string(sport) +
               R"(,"dport":)" + std::to_string(dport) + "}}}}}";
    };
    // Global form with symmetric_hash set: it names SRC_IP and TCP_UDP_SRC_PORT but neither
    // partner. It ends in "}}," so the packet text follows it.
    const std::string global = R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"global":{)"
                               R"("symmetric_hash":1,"hash":["SRC_IP","TCP_UDP_SRC_PORT"]}},)";
    // Per-port form with symmetric_hash inside hash_param. It lists source bytes 0 to 3 but
    // destination bytes 0 and 1 only, so source bytes 2 and 3 have no partner.
    const std::string port = R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"per_port":1,"port":{)"
                             R"("hash_param":{"symmetric_hash":1},"hash_field_enable_list":["OUTER_IPV4_TCP_UDP"],)"
                             R"("hash_field_list":["OUTER_IPV4_SIP_BYTE_0","OUTER_IPV4_SIP_BYTE_1",)"
                             R"("OUTER_IPV4_SIP_BYTE_2","OUTER_IPV4_SIP_BYTE_3","OUTER_IPV4_DIP_BYTE_0",)"
                             R"("OUTER_IPV4_DIP_BYTE_1"]}},)";
    // clang-format off
    return {
        {"global form: SRC_IP and TCP_UDP_SRC_PORT",
         global + packet("10.1.2.3", "192.168.7.9", 1234, 80), global + packet("192.168.7.9", "10.1.2.3", 80, 1234),
         "Symmetric hashing cannot make both directions of this packet's flow hash alike: "
         "'ecmp_hash.ecmp_hash_config.global.hash' names SRC_IP and TCP_UDP_SRC_PORT without their partners DST_IP "
         "and TCP_UDP_DST_PORT; the packet is IPv4 TCP; add DST_IP and TCP_UDP_DST_PORT to "
         "'ecmp_hash.ecmp_hash_config.global.hash'.",
         R"("TCP_UDP_SRC_PORT"])", R"("TCP_UDP_SRC_PORT","DST_IP","TCP_UDP_DST_PORT"])",
         {false, 2942, 5, 0}, {false, 3025, 5, 0}, {false, 458, 0, 0}},
        {"per-port form: source bytes 0 to 3, destination bytes 0 and 1",
         port + packet("10.1.2.3", "192.168.7.9", 1234, 80), port + packet("192.168.7.9", "10.1.2.3", 80, 1234),
         "Symmetric hashing cannot make both directions of this packet's flow hash alike: '" + kPort +
         "hash_field_list' lists OUTER_IPV4_SIP_BYTE_2 and OUTER_IPV4_SIP_BYTE_3 without their partners "
         "OUTER_IPV4_DIP_BYTE_2 and OUTER_IPV4_DIP_BYTE_3; the packet is IPv4 TCP; add OUTER_IPV4_DIP_BYTE_2 and "
         "OUTER_IPV4_DIP_BYTE_3 to '" + kPort + "hash_field_list'.",
         R"("OUTER_IPV4_DIP_BYTE_1"])", R"("OUTER_IPV4_DIP_BYTE_1","OUTER_IPV4_DIP_BYTE_2","OUTER_IPV4_DIP_BYTE_3"])",
         {false, 530, 1, 0}, {false, 2284, 4, 0}, {false, 1313, 2, 0}},
    };
    // clang-format on
}

// One request that must run without any warning line. online and state choose which switch, if
// any, backs it.
struct QuietCase {
    const char *name;
    std::string request;
    // Positional initialization in the table sets this true for online entries. The offline
    // entries omit it and keep false.
    bool online = false; // against the sample switch, or against state
    // Empty selects the sample switch when online is true. Only the two GRE key cases fill it,
    // with gre_key_switch or gre_key_and_addresses.
    std::string state;   // a switch state of its own, as text
};

// Correct requests: global and per-port forms, ECMP and LAG, offline and
// online, IPv4, IPv6, without IP, ARP, MPLS and tunnels. Every one hashes
// fields of its packet, but for the RANDOM hash, which takes none.
inline std::vector<QuietCase> quiet_cases()
{
    using hash_takes_detail::kV4Bytes;
    using hash_takes_detail::kV4Tcp;
    // Layer 2 members for an IPv4 frame, without braces, so vlan and vlan_udp can append tag
    // members before the closing brace.
    const std::string l2v4 = R"("smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15","ethertype":2048)";
    // The same MACs with the ethertype the IPv6 packets below use.
    const std::string l2v6 = R"("smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15","ethertype":34525)";
    // IPv4 protocol 1 with no tcp_udp member. The ICMP case hashes TCLASS and SRC_IP from it.
    const std::string v4icmp =
        R"("outer":{"layer2":{)" + l2v4 + R"(},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":1}})";
    // IPv6 UDP to port 53. It is the only packet here with a flow_label, so the flow-label cases
    // for ECMP and LAG both use it.
    const std::string v6udp = R"("outer":{"layer2":{)" + l2v6 +
                              R"(},"ipv6":{"sip":"2001:db8::1","dip":"2001:db8::2","next_header":17,"flow_label":5},)"
                              R"("tcp_udp":{"sport":49152,"dport":53}})";
    // IPv6 TCP with ports 1 and 2. Online, it is sent on port "2A5" and on the global path alike.
    const std::string v6tcp = R"("outer":{"layer2":{)" + l2v6 +
                              R"(},"ipv6":{"sip":"2001:db8::1","dip":"2001:db8::2","next_header":6},)"
                              R"("tcp_udp":{"sport":1,"dport":2}})";
    // A frame with an ethertype that no IP or ARP packet here uses, and no further headers, so
    // only layer 2 fields can be hashed.
    const std::string nonip =
        R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15","ethertype":35020}})";
    // ARP with a broadcast destination MAC and addresses in an arp member, not in ipv4. The cases
    // using it hash IP names and the non-IP MAC name.
    const std::string arp = R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","dmac":"ff:ff:ff:ff:ff:ff",)"
                            R"("ethertype":2054},"arp":{"spa":"10.0.0.1","tpa":"10.0.0.2"}})";
    // One tag with vid, pcp and dei, so each of VID, PCP and DEI finds a value. The UDP ports are
    // 1 and 2, so the packet is not read as a tunnel.
    const std::string vlan =
        R"("outer":{"layer2":{)" + l2v4 +
        R"(,"outer_vid":100,"outer_pcp":3,"outer_dei":1},)"
        R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":17},"tcp_udp":{"sport":1,"dport":2}})";
    // Outer UDP to 4789 with a vni, carrying Ethernet with IPv4 TCP. Its offline cases give
    // nve_udp_dport 4789 so that port is read as the tunnel's.
    const std::string vxlan =
        R"("outer":{"layer2":{)" + l2v4 +
        R"(},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":17},)"
        R"("tcp_udp":{"sport":49152,"dport":4789},"vxlan_nvgre":{"vni":5000}},)"
        R"("inner":{"layer2":{"smac":"00:0a:0b:0c:0d:0e","dmac":"00:0a:0b:0c:0d:0f","ethertype":2048},)"
        R"("ipv4":{"sip":"192.168.0.1","dip":"192.168.0.2","proto":6},"tcp_udp":{"sport":1234,"dport":80}})";
    // Two labels and no payload. The per-port case hashes OUTER_MPLS_LABEL_0 and _1 with an empty
    // enable list.
    const std::string mpls = R"("outer":{"layer2":{"smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15",)"
                             R"("ethertype":34887},"mpls":{"label_id":[16,17]}})";
    // Appends an inner IPv4 UDP packet with no inner layer2 after the outer object.
    const std::string mpls_v4 =
        mpls +
        R"(,"inner":{"ipv4":{"sip":"192.168.0.1","dip":"192.168.0.2","proto":17},"tcp_udp":{"sport":1,"dport":2}})";
    // GRE with a proto and a key, carrying Ethernet with IPv6 next_header 58. The inner packet has
    // no ports.
    const std::string nvgre =
        R"("outer":{"layer2":{)" + l2v4 +
        R"(},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":47},)"
        R"("gre":{"proto":25944,"key":1280}},"inner":{"layer2":{"smac":"00:0a:0b:0c:0d:0e",)"
        R"("dmac":"00:0a:0b:0c:0d:0f","ethertype":34525},"ipv6":{"sip":"fe80::1","dip":"fe80::2","next_header":58}})";
    // Outer protocol 4 carrying IPv4 TCP directly, with no inner layer 2.
    const std::string ip_in_ip =
        R"("outer":{"layer2":{)" + l2v4 +
        R"(},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":4}},)"
        R"("inner":{"ipv4":{"sip":"192.168.0.1","dip":"192.168.0.2","proto":6},"tcp_udp":{"sport":1,"dport":2}})";
    // GRE over IPv6 whose proto equals the IPv4 ethertype used elsewhere, carrying IPv4 TCP. The
    // LAG per-port case enables OUTER_IPV6_NON_TCP_UDP and the inner enables for it.
    const std::string gre_ip =
        R"("outer":{"layer2":{)" + l2v6 +
        R"(},"ipv6":{"sip":"2001:db8::1","dip":"2001:db8::2","next_header":47},)"
        R"("gre":{"proto":2048}},"inner":{"ipv4":{"sip":"192.168.0.1","dip":"192.168.0.2","proto":6},)"
        R"("tcp_udp":{"sport":1,"dport":2}})";
    // IPv6 address fields for source and destination: bytes 0 to 7 as one field, then bytes 8 and
    // 15. They are joined like kV4Bytes.
    const std::string v6_bytes = R"("OUTER_IPV6_SIP_BYTES_0_TO_7","OUTER_IPV6_SIP_BYTE_8","OUTER_IPV6_SIP_BYTE_15",)"
                                 R"("OUTER_IPV6_DIP_BYTES_0_TO_7","OUTER_IPV6_DIP_BYTE_8","OUTER_IPV6_DIP_BYTE_15")";
    // Three inner IPv4 byte fields, enough to hash the inner headers without listing every byte.
    const std::string inner_v4_bytes = R"("INNER_IPV4_SIP_BYTE_0","INNER_IPV4_SIP_BYTE_1","INNER_IPV4_DIP_BYTE_0")";
    // Every outer enable name. Only the ECMP per-port "every outer enable" case uses it.
    const std::string all_outer =
        R"("OUTER_L2_NON_IP","OUTER_L2_IPV4","OUTER_L2_IPV6","OUTER_IPV4_NON_TCP_UDP","OUTER_IPV4_TCP_UDP",)"
        R"("OUTER_IPV6_NON_TCP_UDP","OUTER_IPV6_TCP_UDP","OUTER_L4_IPV4","OUTER_L4_IPV6")";

    // Double-tagged UDP with its ports given. It differs from the left-out double-tagged case,
    // which gives no tcp_udp and so is read as a tunnel.
    const std::string vlan_udp = R"("outer":{"layer2":{)" + l2v4 +
                                 R"(,"outer_vid":100,"inner_vid":200},)"
                                 R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":17},)"
                                 R"("tcp_udp":{"sport":49152,"dport":53}})";
    // A GRE packet with the given key, carrying IPv4 with protocol 6 but no tcp_udp. It captures
    // l2v4 by reference, which holds because the lambda is only called while this function runs.
    auto gre_key = [&](int key) {
        return R"("outer":{"layer2":{)" + l2v4 +
               R"(},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":47},"gre":{"proto":2048,"key":)" +
               std::to_string(key) + R"(}},"inner":{"ipv4":{"sip":"192.168.0.1","dip":"192.168.0.2","proto":6}})";
    };
    // The GRE key's bit (86), which no request name sets; then with the
    // outer IPv4 addresses of a packet that is no TCP or UDP. (A key of 0
    // alone adds nothing to the trace: its own test runs it.)
    const std::string gre_key_switch =
        R"({"chip_device_id":"0xa000","ecmp":{"outer_header_field_enables":["0x0","0x0","0x400000","0x0","0x0"]},)"
        R"("ports":[{"local_port":677,"pvid":1}]})";
    const std::string gre_key_and_addresses =
        R"({"chip_device_id":"0xa000","ecmp":{"outer_header_enables":"0x8",)"
        R"("outer_header_field_enables":["0x1fe00","0x0","0x400000","0x0","0x0"]},)"
        R"("ports":[{"local_port":677,"pvid":1}]})";
    // Builds packet_info; the port is passed through as text, so "1A" and "2A5" arrive unchanged.
    // The comma is added only for non-empty headers. Its own "}" closes packet_info only, and
    // callers add "}}", e.g. packet(nonip, "10") gives
    // `"packet_info":{"ingress_port":"10","outer":{...}}`.
    auto packet = [](const std::string &headers, const std::string &port = "1") {
        return R"("packet_info":{"ingress_port":")" + port + "\"" + (headers.empty() ? "" : ",") + headers + "}";
    };
    // Offline ECMP global form with ecmp_size 16. more goes before ecmp_hash_config and must end
    // in a comma, e.g. `"pvid":7,`.
    auto ecmp_global = [&](const std::string &names, const std::string &pkt, const std::string &more = "") {
        return R"({"ecmp_hash":{"offline":1,"ecmp_size":16,)" + more + R"("ecmp_hash_config":{"global":{"hash":[)" +
               names + "]}}," + pkt + "}}";
    };
    // The same shape for LAG, with lag_size 8.
    auto lag_global = [&](const std::string &names, const std::string &pkt, const std::string &more = "") {
        return R"({"lag_hash":{"offline":1,"lag_size":8,)" + more + R"("lag_hash_config":{"global":{"hash":[)" + names +
               "]}}," + pkt + "}}";
    };
    // Per-port form for either kind: "ecmp" or "lag" becomes the keys "<kind>_hash", "<kind>_size"
    // (16) and "<kind>_hash_config". An empty enables gives an empty list, as in the MPLS labels
    // case.
    auto port_form = [&](const char *kind, const std::string &enables, const std::string &fields,
                         const std::string &pkt, const std::string &more = "") {
        // A std::string copy, so that the + chain below appends strings rather than adding to a
        // pointer.
        const std::string k = kind;
        return "{\"" + k + R"(_hash":{"offline":1,")" + k + R"(_size":16,)" + more + "\"" + k +
               R"(_hash_config":{"per_port":1,"port":{"hash_field_enable_list":[)" + enables +
               R"(],"hash_field_list":[)" + fields + "]}}," + pkt + "}}";
    };
    // Symmetric hashing on, in either form.
    auto symmetric = [](const std::string &request) {
        // Picks the form by looking for `"global":{`. A global request gets
        // `"global":{"symmetric_hash":1,"hash":[...`; any other request gets hash_param inserted
        // at `"port":{`. Callers pass requests without an existing hash_param.
        return request.find(R"("global":{)") != std::string::npos
                   ? replace_once(request, R"("global":{)", R"("global":{"symmetric_hash":1,)")
                   : replace_once(request, R"("port":{)", R"("port":{"hash_param":{"symmetric_hash":1},)");
    };
    // Online request: no offline flag and no hash configuration, only the size 16 and the packet.
    // For example, online("lag", packet(kV4Tcp)) gives
    // {"lag_hash":{"lag_size":16,"packet_info":{...}}}, and the switch state supplies the
    // configuration.
    auto online = [&](const char *kind, const std::string &pkt) {
        const std::string k = kind;
        // The kind is spliced in twice, so an "ecmp" request carries "ecmp_hash" and "ecmp_size",
        // matching the offline forms' keys.
        return "{\"" + k + "_hash\":{\"" + k + "_size\":16," + pkt + "}}";
    };
    // clang-format off
    return {
        {"ECMP global, IPv4 addresses", ecmp_global(R"("SRC_IP","DST_IP")", packet(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2"}})"))},
        {"ECMP global, IPv6 UDP", ecmp_global(R"("SRC_IP","DST_IP","TCP_UDP","TCP_UDP_SRC_PORT","TCP_UDP_DST_PORT")", packet(v6udp, "1A"), R"("asic_type":"TRV-3",)")},
        {"ECMP global, no IP", ecmp_global(R"("SMAC","DMAC")", packet(nonip, "10"))},
        {"ECMP global, ARP", ecmp_global(R"("SRC_IP","DST_IP")", packet(arp))},
        {"ECMP global, VXLAN", ecmp_global(R"("SRC_IP","DST_IP","TCP_UDP_SRC_PORT","TCP_UDP_DST_PORT")", packet(vxlan), R"("nve_udp_dport":4789,)")},
        {"ECMP global, MPLS over IPv4", ecmp_global(R"("SRC_IP","DST_IP")", packet(mpls_v4))},
        {"ECMP global, IPv6 flow label", ecmp_global(R"("FLOW_LABEL","SMAC")", packet(v6udp))},
        {"ECMP global, VLAN", ecmp_global(R"("VID","PCP","DEI")", packet(vlan), R"("pvid":7,)")},
        {"ECMP global, NVGRE", ecmp_global(R"("SMAC","DMAC","SRC_IP")", packet(nvgre))},
        {"ECMP global, IP in IP", ecmp_global(R"("DST_IP","TCP_UDP_DST_PORT")", packet(ip_in_ip), R"("asic_type":"TRV-2",)")},
        {"ECMP global, ICMP", ecmp_global(R"("TCLASS","SRC_IP")", packet(v4icmp))},
        {"ECMP per port, every outer enable", port_form("ecmp", all_outer, R"("OUTER_SMAC","OUTER_DMAC",)" + kV4Bytes + "," + v6_bytes + R"(,"OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT")", packet(kV4Tcp, "5"))},
        {"ECMP per port, both IP versions for IPv4", port_form("ecmp", R"("OUTER_L2_IPV4","OUTER_L2_IPV6","OUTER_IPV4_TCP_UDP","OUTER_IPV6_TCP_UDP","OUTER_L4_IPV4","OUTER_L4_IPV6")", R"("OUTER_SMAC",)" + kV4Bytes + "," + v6_bytes + R"(,"OUTER_IPV6_FLOW_LABEL","OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT")", packet(kV4Tcp))},
        {"ECMP per port, IPv6 TCP", port_form("ecmp", R"("OUTER_IPV6_TCP_UDP","OUTER_L4_IPV6")", v6_bytes + R"(,"OUTER_IPV6_NEXT_HEADER","OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT")", packet(v6tcp))},
        {"ECMP per port, no IP", port_form("ecmp", R"("OUTER_L2_NON_IP")", R"("OUTER_SMAC","OUTER_DMAC","OUTER_ETHERTYPE")", packet(nonip))},
        {"ECMP per port, VXLAN inner", port_form("ecmp", R"("OUTER_IPV4_TCP_UDP","INNER_L2_IPV4","INNER_IPV4_TCP_UDP","INNER_L4_IPV4")", R"("OUTER_IPV4_SIP_BYTE_0","OUTER_VNI","INNER_SMAC",)" + inner_v4_bytes + R"(,"INNER_TCP_UDP_SPORT","INNER_TCP_UDP_DPORT")", packet(vxlan), R"("nve_udp_dport":4789,)")},
        {"ECMP per port, custom bytes", port_form("ecmp", R"("OUTER_L2_IPV4")", R"("OUTER_SMAC","GENERAL_FIELDS_CUSTOM_BYTE_0","GENERAL_FIELDS_CUSTOM_BYTE_1")", packet(kV4Tcp + R"(,"custom_bytes":["A0","1"])", "3"))},
        {"ECMP per port, MPLS labels", port_form("ecmp", "", R"("OUTER_MPLS_LABEL_0","OUTER_MPLS_LABEL_1")", packet(mpls))},
        {"ECMP per port, RANDOM", R"({"ecmp_hash":{"offline":1,"ecmp_size":16,"ecmp_hash_config":{"per_port":1,"port":{"hash_param":{"hash_type":"RANDOM"},"hash_field_enable_list":[],"hash_field_list":["OUTER_SMAC"]}},)" + packet(kV4Tcp) + "}}"},
        {"LAG global, IPv4 addresses and ports", lag_global(R"("S_IP","D_IP","L4_SPORT","L4_DPORT")", packet(kV4Tcp), R"("asic_type":"TRV-4",)")},
        {"LAG global, no IP", lag_global(R"("SMAC_NON_IP","DMAC_NON_IP","ETHER_NON_IP")", packet(nonip))},
        {"LAG global, both L2 forms for IPv6", lag_global(R"("SMAC_IP","SMAC_NON_IP","DMAC_IP","DMAC_NON_IP")", packet(v6udp))},
        {"LAG global, the ingress port", lag_global(R"("INGRESS_PORT")", packet(nonip, "2A"))},
        {"LAG global, IPv6 flow label", lag_global(R"("IPV6_FLOW_LABEL","L3_PROTO","S_IP")", packet(v6udp))},
        {"LAG global, ARP", lag_global(R"("SMAC_NON_IP","S_IP")", packet(arp))},
        {"LAG global, VLAN", lag_global(R"("VID_IP","VID_NON_IP","S_IP")", packet(vlan))},
        {"LAG per port, every outer enable", port_form("lag", R"("OUTER_FIRST","OUTER_L2_IPV4","OUTER_L2_IPV6","OUTER_IPV4_NON_TCP_UDP","OUTER_IPV4_TCP_UDP","OUTER_IPV6_NON_TCP_UDP","OUTER_IPV6_TCP_UDP","OUTER_L4_IPV4","OUTER_LAST")", R"("OUTER_SMAC","OUTER_DMAC","OUTER_BTH_DQPN",)" + kV4Bytes + "," + v6_bytes + R"(,"OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT")", packet(v6udp))},
        {"LAG per port, IPv6 UDP", port_form("lag", R"("OUTER_IPV6_TCP_UDP","OUTER_L4_IPV6")", v6_bytes + R"(,"OUTER_TCP_UDP_SPORT","GENERAL_FIELDS_INGRESS_PORT")", packet(v6udp))},
        {"LAG per port, GRE carrying IPv4", port_form("lag", R"("OUTER_IPV6_NON_TCP_UDP","INNER_IPV4_TCP_UDP","INNER_L4_IPV4")", v6_bytes + "," + inner_v4_bytes + R"(,"INNER_TCP_UDP_DPORT")", packet(gre_ip))},
        {"online ECMP, the port's own configuration", online("ecmp", packet(kV4Tcp, "2A5")), true},
        {"online ECMP, the port's own configuration, IPv6", online("ecmp", packet(v6tcp, "2A5")), true},
        {"online ECMP, the global configuration", online("ecmp", packet(kV4Tcp)), true},
        {"online ECMP, the global configuration, IPv6", online("ecmp", packet(v6udp, "5")), true},
        {"online ECMP, VXLAN to the switch's port", online("ecmp", packet(vxlan)), true},
        {"online LAG, IPv4", online("lag", packet(kV4Tcp)), true},
        {"online LAG, IPv6", online("lag", packet(v6tcp, "2A5")), true},
        {"ECMP global, symmetric and whole", symmetric(ecmp_global(R"("SRC_IP","DST_IP","TCP_UDP_SRC_PORT","TCP_UDP_DST_PORT","SMAC","DMAC")", packet(kV4Tcp), R"("asic_type":"TRV-2",)"))},
        {"LAG per port, symmetric and whole", symmetric(port_form("lag", R"("OUTER_L2_IPV6","OUTER_IPV6_TCP_UDP","OUTER_L4_IPV6")", R"("OUTER_SMAC","OUTER_DMAC",)" + v6_bytes + R"(,"OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT")", packet(v6tcp)))},
        {"ECMP global, symmetric, MPLS", symmetric(ecmp_global(R"("SMAC","DMAC")", packet(mpls_v4)))},
        {"ECMP global, a double-tagged UDP packet with ports", ecmp_global(R"("SRC_IP","DST_IP","VID")", packet(vlan_udp))},
        {"online ECMP, a switch that hashes the GRE key alone: key 5", online("ecmp", packet(gre_key(5), "2A5")), true, gre_key_switch},
        {"online ECMP, GRE key and addresses", online("ecmp", packet(gre_key(0), "2A5")), true, gre_key_and_addresses},
    };
    // clang-format on
}

} // namespace flowdigest_test
