// What each reader reads of each object of the request, and in which mode,
// request kind, configuration form or header: with -d a member that no
// reader looked up is named with why, and "check its spelling" only when no
// reader of any mode or kind looks its name up.
#include "flowdigest_members.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "flowdigest_names.h"
#include "flowdigest_values.h"

namespace flowdigest {

namespace {

// The kinds of objects the readers read.
enum class request_object {
    unknown, // what no reader reads as an object
    root,
    hash_request, // "ecmp_hash", "lag_hash"
    rehash_request,
    config, // "ecmp_hash_config", "lag_hash_config"
    global,
    port,
    hash_param,
    packet_info,
    header, // "outer", "inner"
    layer2,
    ipv4,
    ipv6,
    tcp_udp,
    arp,
    mpls,
    vxlan_nvgre,
    gre,
};

// What a walk of the request knows of the object it is in.
struct member_context {
    request_object object = request_object::root;
    request_object parent = request_object::unknown;    // the object it is in
    const char *name = nullptr, *parent_name = nullptr; // their member names
    int kind = -1;                                      // hash_request_kind of the request, -1 above it
    bool offline = false;                               // in a hash request
    bool per_port = false;
    bool inner = false;        // in "inner"
    bool ipv6_ignored = false; // in "ipv6" beside "ipv4"
};

// When a member is read besides being in its object.
enum when : unsigned {
    always = 0,
    ecmp_only = 1u << 0, // in "ecmp_hash" (the hash request object)
    lag_only = 1u << 1,  // in "lag_hash"
    offline_only = 1u << 2,
    per_port_only = 1u << 3, // the per-port form
    global_only = 1u << 4,   // the global form
    outer_only = 1u << 5,
};

struct member_rule {
    const char *name;
    request_object object; // what the member is, when it is an object
    unsigned when;
};

using O = request_object;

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

std::span<const member_rule> rules_of(request_object object)
{
    for (const auto &o : kObjects)
        if (o.object == object)
            return o.members;
    return {};
}

// A character in lower case as the readers' lookup folds it (the program
// keeps the "C" locale): ASCII letters only. Inline, since -d folds every
// name of a large request against the whole catalogue.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

// The context of child, a member or element of obj, which is in ctx.
member_context member_context_of(const member_context &ctx, const cJSON *obj, const cJSON *child)
{
    member_context next = ctx;
    next.ipv6_ignored = false;
    next.parent = ctx.object;
    next.parent_name = ctx.name;
    next.name = child->string;
    if (!cJSON_IsObject(obj)) {
        next.object = O::unknown;
        return next;
    }
    const member_rule *r = rule_of(ctx.object, child->string);
    next.object = r ? r->object : O::unknown;
    switch (next.object) {
    case O::hash_request:
        next.kind = same_letters(r->name, "ecmp_hash") ? HASH_REQUEST_ECMP : HASH_REQUEST_LAG;
        next.offline = int_of(cJSON_GetObjectItem(child, "offline")) != 0;
        break;
    case O::rehash_request:
        next.kind = HASH_REQUEST_ECMP_REHASH;
        break;
    case O::config:
        next.per_port = int_of(cJSON_GetObjectItem(child, "per_port")) != 0;
        break;
    case O::header:
        next.inner = same_letters(r->name, "inner");
        break;
    case O::ipv6: {
        // A null "ipv4" reads as absent.
        const cJSON *v4 = cJSON_GetObjectItem(obj, "ipv4");
        next.ipv6_ignored = v4 && !cJSON_IsNull(v4);
        break;
    }
    default:
        break;
    }
    return next;
}

// The members of an object that readers looked up, as a walk meets them: a
// few names each reader asks for, whatever the size of the object. A member
// a lookup found is the first of its name in other letters too, so the
// members before one that was not looked up are the ones to compare it with.
struct looked_up {
    static constexpr size_t kMost = 32;
    const cJSON *members[kMost];
    size_t count = 0;
    bool all = true; // false: more than kMost, the rest not kept

    void add(const cJSON *c)
    {
        if (count == kMost)
            all = false;
        else
            members[count++] = c;
    }
};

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

// The names of the object in ctx closest to name, quoted and joined, into
// out; false when none is close enough to be meant.
bool closest_members(const member_context &ctx, const char *name, char *out, size_t size)
{
    const size_t n = std::strlen(name);
    const size_t allowed = std::clamp<size_t>(n / 3, 1, 3);
    const auto rules = rules_of(ctx.object);
    size_t best = SIZE_MAX;
    size_t distance[16];
    size_t i = 0;
    for (const auto &r : rules) {
        const size_t m = std::strlen(r.name);
        const size_t apart = m > n ? m - n : n - m;
        size_t d = apart <= allowed ? name_distance(name, n, r.name, m) : SIZE_MAX;
        if (d > allowed && !shortened(name, n, r.name, m))
            d = SIZE_MAX;
        else if (d > allowed)
            d = allowed + apart; // ranked after the near misses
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
    char objects[128];
    if (const member_rule *r = rule_of(ctx.object, child->string)) {
        const char *words = unmet(*r, ctx);
        if (words == kKindUnmet && objects_reading(r->name, true, objects, sizeof objects)) {
            why.how = unread_reason::read_elsewhere;
            std::snprintf(why.where, sizeof why.where, "in %s requests only", objects);
        } else if (words && words != kKindUnmet) {
            why.how = unread_reason::read_elsewhere;
            std::snprintf(why.where, sizeof why.where, "%s", words);
        }
        // Read where it is, and yet not looked up: the reading stopped
        // before it. Nothing better to say than the spelling.
        return why;
    }
    if (!child->string)
        return why;
    if (objects_reading(child->string, false, objects, sizeof objects)) {
        if (belongs_near(ctx, child->string, why.where, sizeof why.where)) {
            why.how = unread_reason::belongs;
        } else {
            why.how = unread_reason::read_elsewhere;
            std::snprintf(why.where, sizeof why.where, "in %s only", objects);
        }
        return why;
    }
    closest_members(ctx, child->string, why.where, sizeof why.where);
    return why;
}

using report_fn = void (*)(const cJSON *member, const member_path &where, const unread_reason &why);

// Reports the members not looked up while `left` allows, and counts them
// all.
struct unread_walk {
    report_fn report;
    size_t left;
    size_t count = 0;
};

void walk(const read_context &rc, const cJSON *item, member_path &path, const member_context &ctx, unread_walk &w)
{
    const bool obj = cJSON_IsObject(item);
    // The members of this object that readers looked up: a few, whatever
    // the size of the object.
    const read_context::looked_up_members here =
        obj ? rc.looked_up_in(item) : read_context::looked_up_members{nullptr, nullptr};
    // One pass: a large request's members are each met once.
    looked_up seen;
    int i = 0;
    for (const cJSON *c = item->child; c; c = c->next, i++) {
        if (obj && !here.has(c)) {
            w.count++;
            if (w.left > 0) {
                w.left--;
                w.report(c, path, why_not_read(ctx, item, here, seen, c));
            }
            continue;
        }
        if (obj)
            seen.add(c);
        if (!cJSON_IsObject(c) && !cJSON_IsArray(c))
            continue;
        const size_t at = path.size();
        if (obj)
            path.add_member(c->string);
        else
            path.add_index(i);
        walk(rc, c, path, member_context_of(ctx, item, c), w);
        path.cut(at);
    }
}

} // namespace

size_t for_each_unread_member(const read_context &ctx, const cJSON *root, report_fn report, size_t most)
{
    member_path path;
    unread_walk w{report, most};
    walk(ctx, root, path, member_context{}, w);
    return w.count;
}

bool read_somewhere(const char *name)
{
    char objects[128];
    return objects_reading(name, false, objects, sizeof objects);
}

} // namespace flowdigest
