// What each reader reads of each object of the request, and in which mode,
// request kind, configuration form or header: the catalogue of members that
// -d takes its reasons from (flowdigest_members_reasons.cpp) as it walks
// the members no reader looked up (flowdigest_members_walk.cpp).
#include "flowdigest_members.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

namespace flowdigest {

namespace members {

namespace {

// clang-format off
constexpr member_rule kRoot[] = {
    {"ecmp_hash", O::hash_request, always}, {"lag_hash", O::hash_request, always},
    {"ecmp_rehash", O::rehash_request, always},
};
constexpr member_rule kHashRequest[] = {
    {"offline", O::unknown, always},
    {"ecmp_hash_config", O::config, ecmp_only | offline_only},
    {"lag_hash_config", O::config, lag_only | offline_only},
    {"packet_info", O::packet_info, always},
    {"ecmp_size", O::unknown, ecmp_only},
    {"lag_size", O::unknown, lag_only},
    {"asic_type", O::unknown, offline_only},
    {"nve_udp_dport", O::unknown, offline_only},
    {"pvid", O::unknown, offline_only},
};
constexpr member_rule kRehashRequest[] = {
    {"hash_type", O::unknown, always}, {"seed", O::unknown, always}, {"hash_value", O::unknown, always},
    {"asic_type", O::unknown, always}, {"ecmp_size", O::unknown, always},
};
constexpr member_rule kConfig[] = {
    {"per_port", O::unknown, always}, {"global", O::global, global_only}, {"port", O::port, per_port_only},
};
constexpr member_rule kGlobal[] = {
    {"symmetric_hash", O::unknown, always}, {"hash_type", O::unknown, always}, {"seed", O::unknown, always},
    {"hash", O::unknown, always},
};
constexpr member_rule kPort[] = {
    {"hash_param", O::hash_param, always}, {"hash_field_enable_list", O::unknown, always},
    {"hash_field_list", O::unknown, always},
};
constexpr member_rule kHashParam[] = {
    {"symmetric_hash", O::unknown, always}, {"hash_type", O::unknown, always}, {"seed", O::unknown, always},
};
constexpr member_rule kPacketInfo[] = {
    {"outer", O::header, always}, {"inner", O::header, always}, {"ingress_port", O::unknown, always},
    {"custom_bytes", O::unknown, always},
};
constexpr member_rule kHeader[] = {
    {"layer2", O::layer2, always}, {"ipv4", O::ipv4, always}, {"ipv6", O::ipv6, always},
    {"tcp_udp", O::tcp_udp, always}, {"arp", O::arp, outer_only}, {"mpls", O::mpls, outer_only},
    {"vxlan_nvgre", O::vxlan_nvgre, outer_only}, {"gre", O::gre, outer_only},
};
constexpr member_rule kLayer2[] = {
    {"smac", O::unknown, always}, {"dmac", O::unknown, always}, {"ethertype", O::unknown, always},
    {"outer_vid", O::unknown, outer_only}, {"outer_pcp", O::unknown, outer_only},
    {"outer_dei", O::unknown, outer_only}, {"inner_vid", O::unknown, outer_only},
    {"inner_pcp", O::unknown, outer_only}, {"inner_dei", O::unknown, outer_only},
};
constexpr member_rule kIpv4[] = {
    {"sip", O::unknown, always}, {"dip", O::unknown, always}, {"proto", O::unknown, always},
    {"mflag", O::unknown, always}, {"dscp", O::unknown, outer_only}, {"ecn", O::unknown, outer_only},
    {"l3_length", O::unknown, outer_only},
};
constexpr member_rule kIpv6[] = {
    {"sip", O::unknown, always}, {"dip", O::unknown, always}, {"next_header", O::unknown, always},
    {"flow_label", O::unknown, always}, {"mflag", O::unknown, always}, {"dscp", O::unknown, outer_only},
    {"ecn", O::unknown, outer_only}, {"l3_length", O::unknown, outer_only},
};
constexpr member_rule kTcpUdp[] = {{"sport", O::unknown, always}, {"dport", O::unknown, always}};
constexpr member_rule kArp[] = {{"spa", O::unknown, always}, {"tpa", O::unknown, always}};
constexpr member_rule kMpls[] = {{"label_id", O::unknown, always}};
constexpr member_rule kVxlanNvgre[] = {{"vni", O::unknown, always}};
constexpr member_rule kGre[] = {{"proto", O::unknown, always}, {"key", O::unknown, always}};

struct object_rules {
    request_object object;
    std::span<const member_rule> members;
    const char *names; // what the request calls such an object, for lines
};

constexpr object_rules kObjects[] = {
    {O::root, kRoot, "the request root"},
    {O::hash_request, kHashRequest, "'ecmp_hash' and 'lag_hash'"},
    {O::rehash_request, kRehashRequest, "'ecmp_rehash'"},
    {O::config, kConfig, "'ecmp_hash_config' and 'lag_hash_config'"},
    {O::global, kGlobal, "'global'"},
    {O::port, kPort, "'port'"},
    {O::hash_param, kHashParam, "'hash_param'"},
    {O::packet_info, kPacketInfo, "'packet_info'"},
    {O::header, kHeader, "'outer' and 'inner'"},
    {O::layer2, kLayer2, "'layer2'"},
    {O::ipv4, kIpv4, "'ipv4'"},
    {O::ipv6, kIpv6, "'ipv6'"},
    {O::tcp_udp, kTcpUdp, "'tcp_udp'"},
    {O::arp, kArp, "'arp'"},
    {O::mpls, kMpls, "'mpls'"},
    {O::vxlan_nvgre, kVxlanNvgre, "'vxlan_nvgre'"},
    {O::gre, kGre, "'gre'"},
};
// clang-format on

} // namespace

std::span<const member_rule> rules_of(request_object object)
{
    for (const auto &o : kObjects)
        if (o.object == object)
            return o.members;
    return {};
}

bool same_letters(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (lower(*a) != lower(*b))
            return false;
    return *a == *b;
}

// The rule of name in the object's rules, as the readers' lookup finds it
// (letter case aside).
const member_rule *rule_of(request_object object, const char *name)
{
    if (!name)
        return nullptr;
    for (const auto &r : rules_of(object))
        if (same_letters(r.name, name))
            return &r;
    return nullptr;
}

// The objects that read name, joined ("'a', 'b' and 'c'"), into out; false
// when none does. requests: only the request objects, by their kinds.
bool objects_reading(const char *name, bool requests, char *out, size_t size)
{
    // Each object's words once, in the order of kObjects.
    const char *found[std::size(kObjects) * 2];
    size_t n = 0;
    for (const auto &o : kObjects) {
        if (requests && o.object != O::hash_request && o.object != O::rehash_request)
            continue;
        for (const auto &r : o.members) {
            if (!same_letters(r.name, name))
                continue;
            // The hash request object's kind-bound members name their kind.
            const char *words = o.names;
            if (o.object == O::hash_request && (r.when & ecmp_only))
                words = "'ecmp_hash'";
            else if (o.object == O::hash_request && (r.when & lag_only))
                words = "'lag_hash'";
            bool seen = false;
            for (size_t i = 0; i < n; i++)
                seen = seen || std::strcmp(found[i], words) == 0;
            if (!seen)
                found[n++] = words;
            break;
        }
    }
    if (n == 0)
        return false;
    size_t len = 0;
    out[0] = '\0';
    for (size_t i = 0; i < n; i++) {
        const char *sep = i == 0 ? "" : (i + 1 == n ? " and " : ", ");
        const int w = std::snprintf(out + len, size - len, "%s%s", sep, found[i]);
        if (w < 0 || static_cast<size_t>(w) >= size - len)
            break;
        len += static_cast<size_t>(w);
    }
    return true;
}

} // namespace members

using members::objects_reading;

bool read_somewhere(const char *name)
{
    char objects[128];
    return objects_reading(name, false, objects, sizeof objects);
}

} // namespace flowdigest
