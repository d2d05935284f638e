// Why a member that no reader looked up is not read, as -d names it: the
// condition of the request it is read under, the object it belongs in, the
// name it is a near miss of or another name for, a note as a note.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "flowdigest_members.h"
#include "flowdigest_names.h"

namespace flowdigest::members {

namespace {

// The first condition of rule that the request in ctx does not meet, as the
// words after "it is read"; null when it meets them all. A request kind
// that does not read it is kind_unmet: the words name every kind that does.
constexpr const char *kKindUnmet = "";

const char *unmet(const member_rule &r, const member_context &ctx)
{
    if (((r.when & ecmp_only) && ctx.kind != HASH_REQUEST_ECMP) ||
        ((r.when & lag_only) && ctx.kind != HASH_REQUEST_LAG))
        return kKindUnmet;
    if ((r.when & offline_only) && !ctx.offline)
        return "in offline mode only (\"offline\": 1)";
    if ((r.when & per_port_only) && !ctx.per_port)
        return "in the per-port form only (\"per_port\": 1)";
    if ((r.when & global_only) && ctx.per_port)
        return "in the global form only (\"per_port\": 0)";
    if ((r.when & outer_only) && ctx.inner)
        return "in 'outer' only";
    if (ctx.ipv6_ignored)
        return "only when there is no 'ipv4' beside 'ipv6'";
    return nullptr;
}

// Whether an object of that kind reads name in a request of the kind in
// ctx.
bool reads(request_object object, const char *name, const member_context &ctx)
{
    const member_rule *r = rule_of(object, name);
    return r && unmet(*r, member_context{.kind = ctx.kind, .offline = true}) != kKindUnmet;
}

// Appends "'a'", " or 'b'" ... to out, within size.
void add_name(char *out, size_t size, size_t &len, size_t &count, const char *name)
{
    const int w = std::snprintf(out + len, size - len, "%s'%s'", count == 0 ? "" : " or ", name);
    count++;
    if (w > 0 && static_cast<size_t>(w) < size - len)
        len += static_cast<size_t>(w);
}

// Where name, which an object one level away from this one reads, belongs,
// as the words after "belongs", into out: inside a member object of this
// one (written a level too high), beside this object (a level too low), or
// inside another member object beside it. Request objects stay apart: a
// member of another request kind is that kind's. False when none reads it.
bool belongs_near(const member_context &ctx, const char *name, char *out, size_t size)
{
    size_t len = 0, count = 0;
    out[0] = '\0';
    if (ctx.object != O::root) {
        std::snprintf(out, size, "inside ");
        len = std::strlen(out);
        for (const auto &r : rules_of(ctx.object))
            if (r.object != O::unknown && reads(r.object, name, ctx))
                add_name(out, size, len, count, r.name);
        if (count > 0)
            return true;
    }
    if (ctx.parent == O::unknown || !ctx.name || !ctx.parent_name)
        return false;
    // The request's own names, as a line may show them.
    const logged_text here(ctx.name);
    if (reads(ctx.parent, name, ctx)) {
        // Long names are cut.
        return std::snprintf(out, size, "in '%s', beside '%s'", logged_text(ctx.parent_name).c_str(), here.c_str()) > 0;
    }
    if (ctx.parent == O::root)
        return false;
    std::snprintf(out, size, "inside ");
    len = std::strlen(out);
    for (const auto &r : rules_of(ctx.parent))
        if (r.object != O::unknown && r.object != ctx.object && reads(r.object, name, ctx))
            add_name(out, size, len, count, r.name);
    if (count == 0)
        return false;
    return std::snprintf(out + len, size - len, ", beside '%s'", here.c_str()) > 0;
}

// Whether the shorter of a and b (letter case aside) is at least 3
// characters long and is what the longer starts with, or is found in it in
// order and is at least half its length: "tcp" for "tcp_udp", "src_mac" for
// "smac".
bool shortened(const char *a, size_t n, const char *b, size_t m)
{
    if (n > m) {
        std::swap(a, b);
        std::swap(n, m);
    }
    if (n < 3)
        return false;
    size_t k = 0;
    while (k < n && lower(a[k]) == lower(b[k]))
        k++;
    if (k == n)
        return true;
    if (2 * n < m)
        return false;
    size_t i = 0;
    for (size_t j = 0; j < m && i < n; j++)
        if (lower(a[i]) == lower(b[j]))
            i++;
    return i == n;
}

// How close name (n characters) is to candidate: its distance, ranked after
// the near misses when it is only shortened; SIZE_MAX when too far to be
// meant.
size_t closeness(const char *name, size_t n, const char *candidate)
{
    const size_t allowed = std::clamp<size_t>(n / 3, 1, 3);
    const size_t m = std::strlen(candidate);
    const size_t apart = m > n ? m - n : n - m;
    const size_t d = apart <= allowed ? name_distance(name, n, candidate, m) : SIZE_MAX;
    if (d <= allowed)
        return d;
    return shortened(name, n, candidate, m) ? allowed + apart : SIZE_MAX;
}

// The names of the object in ctx closest to name, quoted and joined, into
// out; false when none is close enough to be meant.
bool closest_members(const member_context &ctx, const char *name, char *out, size_t size)
{
    const size_t n = std::strlen(name);
    const auto rules = rules_of(ctx.object);
    size_t best = SIZE_MAX;
    size_t distance[16];
    size_t i = 0;
    for (const auto &r : rules) {
        const size_t d = closeness(name, n, r.name);
        if (i < std::size(distance))
            distance[i++] = d;
        best = std::min(best, d);
    }
    if (best == SIZE_MAX)
        return false;
    size_t len = 0, count = 0;
    out[0] = '\0';
    i = 0;
    for (const auto &r : rules)
        if (i < std::size(distance) && distance[i++] == best)
            add_name(out, size, len, count, r.name);
    return true;
}

// Other names for what a member holds, and what it is: a name from another
// format or habit is no misspelling, and the closest names miss it.
struct alias_row {
    request_object object;
    const char *means; // the member the readers read
    const char *what;
    const char *names; // the other names, each followed by a space
};

// clang-format off
constexpr alias_row kAliases[] = {
    {O::hash_request, "ecmp_size", "the size of the group",
     "size group_size hash_size members member_count num_members "},
    {O::hash_request, "ecmp_hash_config", "the hash configuration", "config hash_config configuration "},
    {O::hash_request, "asic_type", "the chip name", "asic chip chip_type chip_name asic_name "},
    {O::hash_request, "nve_udp_dport", "the UDP port that marks a VXLAN tunnel",
     "nve_port nve_dport vxlan_port vxlan_udp_port udp_dport tunnel_port "},
    {O::hash_request, "pvid", "the default VLAN of the ingress port", "port_vid default_vlan port_vlan native_vlan "},
    {O::rehash_request, "hash_value", "the hash value to rehash", "value hash "},
    {O::rehash_request, "ecmp_size", "the size of the group", "size group_size hash_size "},
    {O::rehash_request, "hash_type", "the rehash function", "type hash_function algorithm "},
    {O::global, "hash_type", "the hash function", "type hash_function algorithm "},
    {O::global, "hash", "the list of general hash fields", "fields hash_fields general_fields "},
    {O::hash_param, "hash_type", "the hash function", "type hash_function algorithm "},
    {O::port, "hash_field_enable_list", "the list of header enables",
     "enables enable_list header_enables hash_enable_list field_enable_list "},
    {O::port, "hash_field_list", "the list of hash fields", "fields field_list hash_fields "},
    {O::packet_info, "ingress_port", "the ingress port, a hexadecimal text",
     "port in_port inport ingress rx_port local_port "},
    {O::header, "layer2", "the layer 2 header", "l2 eth ethernet mac "},
    {O::header, "tcp_udp", "the TCP or UDP header", "l4 tcp udp ports transport "},
    {O::header, "vxlan_nvgre", "the VXLAN, Geneve or NVGRE network identifier", "vxlan nvgre geneve "},
    {O::header, "mpls", "the MPLS labels", "labels mpls_labels label_stack "},
    {O::layer2, "outer_vid", "the VLAN id of the first VLAN tag",
     "vlan_id vlan vid vlanid outer_vlan outer_vlan_id svlan s_vid svid vlan_tag "},
    {O::layer2, "outer_pcp", "the priority of the first VLAN tag", "pcp priority vlan_pcp vlan_priority "},
    {O::layer2, "outer_dei", "the DEI bit of the first VLAN tag", "dei cfi vlan_dei "},
    {O::layer2, "inner_vid", "the VLAN id of the second VLAN tag", "inner_vlan inner_vlan_id cvlan c_vid cvid "},
    {O::layer2, "ethertype", "the ethertype", "type eth_type ethernet_type "},
    {O::layer2, "smac", "the source MAC address", "src source source_mac mac_src "},
    {O::layer2, "dmac", "the destination MAC address", "dst destination destination_mac mac_dst "},
    {O::arp, "spa", "the sender's IPv4 address", "sip src_ip sender_ip sender source_ip src source "},
    {O::arp, "tpa", "the target's IPv4 address", "dip dst_ip target_ip target destination_ip dst destination "},
    {O::ipv4, "proto", "the IPv4 protocol", "next_header protocol ip_proto ip_protocol l4_proto "},
    {O::ipv4, "sip", "the source address", "src source source_ip saddr src_addr "},
    {O::ipv4, "dip", "the destination address", "dst destination destination_ip daddr dst_addr "},
    {O::ipv4, "mflag", "the flag that marks a fragment", "mf more_fragments fragment flags "},
    {O::ipv6, "next_header", "the IPv6 next header", "proto protocol nh nexthdr next_hdr ip_proto "},
    {O::ipv6, "sip", "the source address", "src source source_ip saddr src_addr "},
    {O::ipv6, "dip", "the destination address", "dst destination destination_ip daddr dst_addr "},
    {O::ipv6, "mflag", "the flag that marks a fragment", "mf more_fragments fragment flags "},
    {O::tcp_udp, "sport", "the source port", "source_port src l4_sport "},
    {O::tcp_udp, "dport", "the destination port", "destination_port dest_port dst l4_dport "},
    {O::mpls, "label_id", "the array of MPLS labels, outermost first",
     "labels label label_ids label_stack mpls_labels stack "},
    {O::gre, "proto", "the GRE protocol type", "protocol_type ptype type "},
    {O::gre, "key", "the GRE key, whose top 24 bits are the NVGRE VSID", "gre_key vsid "},
    {O::vxlan_nvgre, "vni", "the network identifier", "vxlan_id vn_id vnid tni "},
};
// clang-format on

// Whether name is one of the names of row, letter case aside.
bool alias_of(const alias_row &row, const char *name)
{
    const size_t n = std::strlen(name);
    for (const char *p = row.names; *p;) {
        const char *end = std::strchr(p, ' ');
        if (static_cast<size_t>(end - p) == n) {
            size_t k = 0;
            while (k < n && lower(p[k]) == lower(name[k]))
                k++;
            if (k == n)
                return true;
        }
        p = end + 1;
    }
    return false;
}

// The request kinds by hash_request_kind, as the request names them.
const char *kind_name(int kind)
{
    switch (kind) {
    case HASH_REQUEST_ECMP:
        return "ecmp_hash";
    case HASH_REQUEST_LAG:
        return "lag_hash";
    case HASH_REQUEST_ECMP_REHASH:
        return "ecmp_rehash";
    default:
        return nullptr;
    }
}

// The name that the other request kinds give what name stands for in one
// kind ("lag_size" for "ecmp_size"), into out; false for a name of both.
bool other_kinds_name(const char *name, char *out, size_t size)
{
    auto starts = [name](const char *prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; };
    if (starts("ecmp_"))
        return std::snprintf(out, size, "lag_%s", name + 5) > 0;
    if (starts("lag_"))
        return std::snprintf(out, size, "ecmp_%s", name + 4) > 0;
    return false;
}

// The name that the kind of ctx reads in an object of that kind where
// another kind reads name; null when it reads none such.
const member_rule *kinds_own_rule(request_object object, const member_context &ctx, const char *name)
{
    char other[64];
    if (!other_kinds_name(name, other, sizeof other))
        return nullptr;
    const member_rule *r = rule_of(object, other);
    return r && reads(object, r->name, ctx) ? r : nullptr;
}

// The member of an object of that kind that the kind of ctx reads for name,
// itself or the kind's own name for it; null when it reads neither.
const char *read_as(request_object object, const member_context &ctx, const char *name)
{
    if (reads(object, name, ctx))
        return name;
    const member_rule *r = kinds_own_rule(object, ctx, name);
    return r ? r->name : nullptr;
}

// "; 'lag_hash' reads 'lag_size'" after the words that say which kinds read
// name, where the kind of ctx reads it under another name.
void add_kinds_own_name(const member_context &ctx, const char *name, unread_reason &why)
{
    const member_rule *r = kinds_own_rule(ctx.object, ctx, name);
    const char *kind = kind_name(ctx.kind);
    const size_t len = std::strlen(why.where);
    if (r && kind)
        std::snprintf(why.where + len, sizeof why.where - len, "; '%s' reads '%s'", kind, r->name);
}

// The words of a member that the other configuration form reads: what this
// form takes instead, so that a move does not lead back.
struct form_row {
    request_object object;
    const char *name;
    const char *words; // after "it is read "
};

// clang-format off
constexpr form_row kOtherForm[] = {
    {O::global, "hash_param", "in 'port' only, in the per-port form (\"per_port\": 1); the global form takes "
                              "'symmetric_hash', 'hash_type' and 'seed' in 'global' itself"},
    {O::global, "hash_field_enable_list", "in 'port' only, in the per-port form (\"per_port\": 1); the global form "
                                          "lists general hash fields in 'hash'"},
    {O::global, "hash_field_list", "in 'port' only, in the per-port form (\"per_port\": 1); the global form lists "
                                   "general hash fields in 'hash'"},
    {O::port, "hash", "in 'global' only, in the global form (\"per_port\": 0); the per-port form lists "
                      "'hash_field_enable_list' and 'hash_field_list'"},
};
// clang-format on

// For a form object that the other form leaves unread: where its
// parameters go in the form that is read.
const char *parameters_elsewhere(const member_rule &r, const cJSON *child)
{
    if (r.object == O::port && cJSON_GetObjectItem(child, "hash_param"))
        return "; the global form takes 'symmetric_hash', 'hash_type' and 'seed' in 'global' itself";
    if (r.object == O::global && (cJSON_GetObjectItem(child, "hash_type") || cJSON_GetObjectItem(child, "seed") ||
                                  cJSON_GetObjectItem(child, "symmetric_hash")))
        return "; the per-port form takes 'symmetric_hash', 'hash_type' and 'seed' in 'port'.'hash_param'";
    return "";
}

// Whether a member's name marks it as a note for the reader of the file:
// "_comment", "#", "//", "note".
bool looks_like_a_note(const char *name)
{
    if (name[0] == '_' || name[0] == '#' || name[0] == '/' || name[0] == '@' || name[0] == '$')
        return true;
    static constexpr const char *kNotes[] = {"comment", "comments",    "note", "notes", "remark",
                                             "remarks", "description", "desc", "todo"};
    for (const char *note : kNotes)
        if (same_letters(note, name))
            return true;
    return false;
}

// The alias row of name for an object of that kind; null for none.
const alias_row *alias_in(request_object object, const char *name)
{
    for (const alias_row &row : kAliases)
        if (row.object == object && alias_of(row, name))
            return &row;
    return nullptr;
}

// "'<name>'<place>, <what>" into why.where: the member the readers read
// for row, where place says where it goes when that is not here.
void offer(const char *name, const alias_row &row, const char *place, unread_reason &why)
{
    std::snprintf(why.where, sizeof why.where, "'%s'%s%s, %s", name, place[0] ? " " : "", place, row.what);
    why.how = unread_reason::stands_for;
}

// The name closest to name that an object one level away from the one in
// ctx reads (inside it, beside it, or the one it is in), with where it goes
// as belongs_near words it, into why; false when none is close.
bool closest_near(const member_context &ctx, const char *name, unread_reason &why)
{
    const size_t n = std::strlen(name);
    size_t best = SIZE_MAX;
    const char *best_name = nullptr;
    char place[160];
    auto consider = [&](request_object object) {
        for (const auto &r : rules_of(object)) {
            const size_t d = closeness(name, n, r.name);
            if (d < best && belongs_near(ctx, r.name, place, sizeof place)) {
                best = d;
                best_name = r.name;
            }
        }
    };
    for (const auto &r : rules_of(ctx.object))
        if (r.object != O::unknown)
            consider(r.object);
    if (ctx.parent != O::root && ctx.parent != O::unknown) {
        consider(ctx.parent);
        for (const auto &r : rules_of(ctx.parent))
            if (r.object != O::unknown && r.object != ctx.object)
                consider(r.object);
    }
    if (!best_name || !belongs_near(ctx, best_name, place, sizeof place))
        return false;
    std::snprintf(why.where, sizeof why.where, "'%s' %s", best_name, place);
    why.how = unread_reason::spelling;
    return true;
}

// An alias of a member that an object one level away reads, with where it
// goes; false when there is none.
bool alias_near(const member_context &ctx, const char *name, unread_reason &why)
{
    if (ctx.object == O::root)
        return false;
    char place[160];
    for (const alias_row &row : kAliases) {
        if (row.object == ctx.object || !alias_of(row, name))
            continue;
        const char *means = read_as(row.object, ctx, row.means);
        if (means && belongs_near(ctx, means, place, sizeof place)) {
            offer(means, row, place, why);
            return true;
        }
    }
    return false;
}

} // namespace

// Why child, a member of obj (in ctx) that no reader looked up, is not read.
unread_reason why_not_read(const member_context &ctx, const cJSON *obj, const read_context::looked_up_members &here,
                           const looked_up &seen, const cJSON *child)
{
    unread_reason why;
    // The lookup found an earlier member of the same name in other letters:
    // a member looked up is the first of its name. (An identical name is a
    // duplicate, which the readers refuse.)
    if (child->string) {
        const cJSON *first = nullptr;
        for (size_t i = 0; i < seen.count && !first; i++)
            if (seen.members[i]->string && same_letters(seen.members[i]->string, child->string))
                first = seen.members[i];
        if (!first && !seen.all) {
            first = cJSON_GetObjectItem(obj, child->string);
            first = first && first != child && here.has(first) ? first : nullptr;
        }
        if (first && std::strcmp(first->string, child->string) != 0) {
            why.how = unread_reason::other_case;
            why.instead = first->string;
            return why;
        }
    }
    if (ctx.object == O::unknown) {
        why.how = unread_reason::no_members;
        return why;
    }
    char objects[128];
    if (const member_rule *r = rule_of(ctx.object, child->string)) {
        const char *words = unmet(*r, ctx);
        why.how = unread_reason::read_elsewhere;
        if (words == kKindUnmet && objects_reading(r->name, true, objects, sizeof objects)) {
            std::snprintf(why.where, sizeof why.where, "in %s requests only", objects);
            add_kinds_own_name(ctx, r->name, why);
        } else if (words && words != kKindUnmet) {
            std::snprintf(why.where, sizeof why.where, "%s%s", words, parameters_elsewhere(*r, child));
        } else {
            // Read where it is, and yet not looked up: the reading stopped
            // before it.
            why.how = unread_reason::not_looked_up;
        }
        return why;
    }
    if (!child->string)
        return why;
    for (const form_row &f : kOtherForm)
        if (f.object == ctx.object && same_letters(f.name, child->string)) {
            why.how = unread_reason::read_elsewhere;
            std::snprintf(why.where, sizeof why.where, "%s", f.words);
            return why;
        }
    // Another name for a member of this object, unless it is a near miss of
    // one, which the spelling line names.
    if (const alias_row *row = alias_in(ctx.object, child->string);
        row && !closest_members(ctx, child->string, why.where, sizeof why.where)) {
        const char *means = read_as(ctx.object, ctx, row->means);
        offer(means ? means : row->means, *row, "", why);
        return why;
    }
    if (objects_reading(child->string, false, objects, sizeof objects)) {
        if (ctx.object == O::ipv4 && reads(O::ipv6, child->string, ctx)) {
            // An "ipv6" beside this "ipv4" would not be read either.
            why.how = unread_reason::read_elsewhere;
            const char *tunnel = "'inner'.'ipv6' for the IPv6 header inside a tunnel";
            const char *v6 = "'ipv6' in place of 'ipv4' for an IPv6 packet";
            if (ctx.inner)
                std::snprintf(why.where, sizeof why.where, "%s, and an 'ipv6' beside 'ipv4' is not read: write %s",
                              "in 'ipv6' only", "'ipv6' in place of 'ipv4' for an inner IPv6 header");
            else if (cJSON_IsObject(cJSON_GetObjectItem(ctx.packet, "inner")))
                std::snprintf(why.where, sizeof why.where,
                              "in 'ipv6' only, and an 'ipv6' beside 'ipv4' is not read: write it in %s, or %s", tunnel,
                              v6);
            else
                std::snprintf(why.where, sizeof why.where,
                              "in 'ipv6' only, and an 'ipv6' beside 'ipv4' is not read: write %s, or write it in %s",
                              v6, tunnel);
            return why;
        }
        if (belongs_near(ctx, child->string, why.where, sizeof why.where)) {
            why.how = unread_reason::belongs;
        } else {
            why.how = unread_reason::read_elsewhere;
            std::snprintf(why.where, sizeof why.where, "in %s only", objects);
            add_kinds_own_name(ctx, child->string, why);
        }
        return why;
    }
    if (looks_like_a_note(child->string)) {
        why.how = unread_reason::note;
        return why;
    }
    if (closest_members(ctx, child->string, why.where, sizeof why.where)) {
        why.how = unread_reason::spelling;
        return why;
    }
    // Written in the wrong object, and under another name or misspelt too.
    if (alias_near(ctx, child->string, why) || (ctx.object != O::root && closest_near(ctx, child->string, why)))
        return why;
    why.how = unread_reason::unknown;
    return why;
}

} // namespace flowdigest::members
