// The reader of an "ecmp_hash" or "lag_hash" request object: its mode, its
// group and chip data, and the packet it describes (the outer header with
// the items only it has, the inner header, the ingress port and the custom
// bytes). The hash configuration of an offline request is read apart.
#include "flowdigest_packet.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "flowdigest_hash_config.h"
#include "flowdigest_lookup.h"
#include "flowdigest_names.h"
#include "flowdigest_values.h"

namespace flowdigest {

namespace {

// Every line this file logs goes to this module log, and note_headers_not_hashed asks it whether
// warnings are enabled before it builds any words.
const sdk_log_module &LOG = g_flowdigest_log;

// Describes what a custom_bytes element must look like; it is passed to explain_not_hex_text when
// an element is not a string.
constexpr const char *kExpectByteText = "a hexadecimal text such as \"A0\"";

} // namespace

namespace {

// Reads one header object into pkt, outer or inner as the inner flag picks: MACs and ethertype
// from "layer2", addresses and protocol fields from "ipv4" or else "ipv6", and ports from
// "tcp_udp". Each object and member is optional, and whatever is absent leaves its field as it
// was. A non-zero code from fetch_object is returned unchanged; a bad MAC or IPv4 address gives
// ST_REFUSED and a bad IPv6 address gives ST_MALFORMED.
int __fetch_outer_inner_common_packet_info_from_json_obj(read_context &ctx, const cJSON *obj, packet_info *pkt,
                                                         int inner)
{
    const char *header = inner ? "inner" : "outer";
    // Each pointer or reference below picks the outer or inner field once, so the rest of the body
    // fills either header without branching on inner again.
    uint8_t *smac = inner ? pkt->inner_smac : pkt->outer_smac;
    uint8_t *dmac = inner ? pkt->inner_dmac : pkt->outer_dmac;
    uint16_t &ethertype = inner ? pkt->inner_ethertype : pkt->outer_ethertype;
    uint8_t &ip_version = inner ? pkt->inner_ip_version : pkt->outer_ip_version;
    uint8_t *sip = inner ? pkt->inner_sip : pkt->outer_sip;
    uint8_t *dip = inner ? pkt->inner_dip : pkt->outer_dip;
    uint8_t &proto = inner ? pkt->inner_proto : pkt->outer_proto;
    uint8_t &next_header = inner ? pkt->inner_next_header : pkt->outer_next_header;
    uint32_t &flow_label = inner ? pkt->inner_flow_label : pkt->outer_flow_label;
    uint8_t &mflag = inner ? pkt->inner_mflag : pkt->outer_mflag;
    uint16_t &sport = inner ? pkt->inner_sport : pkt->outer_sport;
    uint16_t &dport = inner ? pkt->inner_dport : pkt->outer_dport;

    const cJSON *l2 = nullptr;
    // A non-zero code ends the read. A zero code with l2 still null means there is no "layer2"
    // object to read.
    if (int rc = fetch_object(ctx, obj, "layer2", &l2))
        return rc;
    if (l2) {
        // Each pair ties a key to its destination array, so one error path serves both MACs; a
        // missing key leaves that MAC untouched.
        for (auto [key, mac] : {std::pair{"smac", smac}, std::pair{"dmac", dmac}}) {
            const cJSON *item = ctx.member(l2, key);
            if (item && read_mac(ctx, item, mac) != 0) {
                SDK_ERR(LOG, "Fails to parse '%s'.\n", "layer2");
                return ST_REFUSED;
            }
        }
        read_int(ctx, l2, "ethertype", ethertype);
    }

    const cJSON *v4 = nullptr, *v6 = nullptr;
    if (int rc = fetch_object(ctx, obj, "ipv4", &v4))
        return rc;
    if (int rc = fetch_object(ctx, obj, "ipv6", &v6))
        return rc;
    // When both objects are given, "ipv4" wins and "ipv6" is never read; the packet checks further
    // down follow the same preference.
    if (v4) {
        if (v6)
            SDK_WARN(LOG, "Parse packet_info '%s': both '%s' and '%s' exist in json file, '%s' info will be ignored.\n",
                     header, "ipv4", "ipv6", "ipv6");
        // The version is set by which object is present, even when that object gives no address.
        ip_version = 4;
        if (const cJSON *item = ctx.member(v4, "sip"); item && !read_ipv4(ctx, item, sip, true)) {
            SDK_ERR(LOG, "Fails to parse '%s': '%s' sip address %s.\n", header, "ipv4", logged_text(item).c_str());
            return ST_REFUSED;
        }
        if (const cJSON *item = ctx.member(v4, "dip"); item && !read_ipv4(ctx, item, dip, true)) {
            SDK_ERR(LOG, "Fails to parse '%s': '%s' dip address %s.\n", header, "ipv4", logged_text(item).c_str());
            return ST_REFUSED;
        }
        read_int(ctx, v4, "proto", proto);
        read_int(ctx, v4, "mflag", mflag);
    } else if (v6) {
        ip_version = 6;
        if (const cJSON *item = ctx.member(v6, "sip"); item && !read_ipv6(ctx, item, sip, true)) {
            SDK_ERR(LOG, "Fails to parse '%s': 'ipv6' sip address %s.\n", header, logged_text(item).c_str());
            return ST_MALFORMED;
        }
        if (const cJSON *item = ctx.member(v6, "dip"); item && !read_ipv6(ctx, item, dip, true)) {
            SDK_ERR(LOG, "Fails to parse '%s': 'ipv6' dip address %s.\n", header, logged_text(item).c_str());
            return ST_MALFORMED;
        }
        read_int(ctx, v6, "next_header", next_header);
        read_int(ctx, v6, "flow_label", flow_label, hash_calc::FLOW_LABEL_BITS);
        read_int(ctx, v6, "mflag", mflag);
    }

    const cJSON *l4 = nullptr;
    if (int rc = fetch_object(ctx, obj, "tcp_udp", &l4))
        return rc;
    if (l4) {
        read_int(ctx, l4, "sport", sport);
        read_int(ctx, l4, "dport", dport);
    }
    return ST_OK;
}

// Reads what only the outer header carries: both VLAN tags from "layer2", the ARP addresses, DSCP,
// ECN and L3 length, the MPLS labels, the VXLAN/NVGRE network identifier, and the GRE protocol and
// key. Absent objects leave their fields unchanged. A bad ARP address, label list or GRE key gives
// ST_REFUSED, and a malformed object member gives the code fetch_object returns.
int __fetch_remaining_outer_packet_info_from_json_obj(read_context &ctx, const cJSON *obj, packet_info *pkt)
{
    // The common reader has checked "layer2" and both IP objects already.
    if (const cJSON *l2 = ctx.member(obj, "layer2"); cJSON_IsObject(l2)) {
        read_int(ctx, l2, "outer_vid", pkt->outer_vid, hash_calc::VID_BITS);
        read_int(ctx, l2, "outer_pcp", pkt->outer_pcp, hash_calc::PCP_BITS, &kVlanTci);
        read_int(ctx, l2, "outer_dei", pkt->outer_dei, hash_calc::DEI_BITS);
        read_int(ctx, l2, "inner_vid", pkt->inner_vid, hash_calc::VID_BITS);
        read_int(ctx, l2, "inner_pcp", pkt->inner_pcp, hash_calc::PCP_BITS, &kVlanTci);
        read_int(ctx, l2, "inner_dei", pkt->inner_dei, hash_calc::DEI_BITS);
    }

    const cJSON *arp = nullptr;
    if (int rc = fetch_object(ctx, obj, "arp", &arp))
        return rc;
    if (arp) {
        // Same pairing as for the MACs: one error path serves "spa" and "tpa", and a missing key
        // leaves that address as it was.
        for (auto [key, addr] : {std::pair{"spa", pkt->arp_spa}, std::pair{"tpa", pkt->arp_tpa}}) {
            const cJSON *item = ctx.member(arp, key);
            if (item && !read_ipv4(ctx, item, addr)) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' %s.\n", "arp", key, logged_text(item).c_str());
                return ST_REFUSED;
            }
        }
    }

    // "ipv4" is taken unless it is absent or JSON null, and only then is "ipv6" tried, in line
    // with the common reader's preference for "ipv4".
    const cJSON *ip = ctx.member(obj, "ipv4");
    if (!ip || cJSON_IsNull(ip))
        ip = ctx.member(obj, "ipv6");
    if (ip && cJSON_IsObject(ip)) {
        read_int(ctx, ip, "dscp", pkt->outer_dscp, hash_calc::DSCP_BITS, &kTrafficClass);
        read_int(ctx, ip, "ecn", pkt->outer_ecn, hash_calc::ECN_BITS);
        read_int(ctx, ip, "l3_length", pkt->outer_l3_length);
    }

    const cJSON *mpls = nullptr;
    if (int rc = fetch_object(ctx, obj, "mpls", &mpls))
        return rc;
    if (mpls) {
        const cJSON *labels = nullptr;
        if (int rc = fetch_array(ctx, mpls, "label_id", &labels, "[16, ...]"))
            return rc;
        if (labels) {
            // A "label_id" that is present but is not an array is refused here with ST_REFUSED.
            if (!cJSON_IsArray(labels)) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' not a JSON array.\n", "mpls", "label_id");
                return ST_REFUSED;
            }
            // kMax is the element count of mpls_label_id. A longer array is refused before
            // anything is written, so the loop below never indexes past the end.
            constexpr size_t kMax = sizeof pkt->mpls_label_id / sizeof pkt->mpls_label_id[0];
            const int n = cJSON_GetArraySize(labels);
            if (static_cast<size_t>(n) > kMax) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' array size %d is bigger than %lu.\n", "mpls", "label_id", n,
                        static_cast<unsigned long>(kMax));
                return ST_REFUSED;
            }
            size_t i = 0;
            // Each element becomes a label through integer_of with MPLS_LABEL_BITS. i counts the
            // elements written, so an array of three labels gives mpls_label_count 3, and any
            // non-zero count later makes packet_view treat the packet as MPLS.
            for (const cJSON *e = labels->child; e; e = e->next)
                pkt->mpls_label_id[i++] = integer_of(ctx, e, 32, hash_calc::MPLS_LABEL_BITS, &kMplsEntry);
            // The count is stored only when "label_id" is given; without it, the count keeps its
            // earlier value.
            pkt->mpls_label_count = static_cast<uint8_t>(i);
        }
    }

    const cJSON *vx = nullptr;
    if (int rc = fetch_object(ctx, obj, "vxlan_nvgre", &vx))
        return rc;
    // VXLAN and NVGRE share this identifier; packet_view warns when the GRE protocol means the
    // identifier comes from the GRE key instead.
    if (vx)
        read_int(ctx, vx, "vni", pkt->vni, hash_calc::VNI_BITS, &kVniWord);

    const cJSON *gre = nullptr;
    if (int rc = fetch_object(ctx, obj, "gre", &gre))
        return rc;
    if (gre) {
        read_int(ctx, gre, "proto", pkt->gre_proto);
        // The key is read with read_u32, and a non-zero result ends the read with ST_REFUSED.
        if (const cJSON *key = ctx.member(gre, "key"); key && read_u32(ctx, key, &pkt->gre_key) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s':'%s'.\n", "gre", "key");
            return ST_REFUSED;
        }
    }
    return ST_OK;
}

// Reads "outer" and then "inner" from packet_info with the common reader, plus the outer header's
// remaining members; either header may be absent. The first failure, whether in fetching a header
// or in reading it, is logged and returned, so a bad outer header stops the inner one from being
// read.
int __fetch_packet_info_from_json_obj(read_context &ctx, const cJSON *obj, packet_info *pkt)
{
    for (int inner = 0; inner <= 1; inner++) {
        const char *header = inner ? "inner" : "outer";
        const cJSON *hdr = nullptr;
        int rc = fetch_object(ctx, obj, header, &hdr);
        // An absent header leaves rc at ST_OK and is skipped.
        if (rc == ST_OK && hdr) {
            rc = __fetch_outer_inner_common_packet_info_from_json_obj(ctx, hdr, pkt, inner);
            if (rc != ST_OK) {
                SDK_ERR(LOG, "Fails to parse '%s'.\n", header);
            } else if (!inner) {
                rc = __fetch_remaining_outer_packet_info_from_json_obj(ctx, hdr, pkt);
                if (rc != ST_OK)
                    SDK_ERR(LOG, "Fails to parse '%s' remaining part.\n", header);
            }
        }
        if (rc != ST_OK) {
            SDK_ERR(LOG, "Fail to parse '%s'.\n", "packet_info");
            return rc;
        }
    }
    return ST_OK;
}

// Reads the meta data of packet_info: the required "ingress_port" and the optional "custom_bytes"
// array of byte texts. A missing port gives ST_MISSING. A bad port, a non-array, too many bytes or
// a bad element gives ST_MALFORMED.
int __fetch_packet_meta_from_json_obj(read_context &ctx, const cJSON *obj, packet_meta *meta)
{
    const cJSON *port = nullptr;
    if (int rc = fetch_checked(ctx, obj, "ingress_port", &port))
        return rc;
    if (!port) {
        SDK_ERR(LOG, "Fails to parse '%s': no such entry. \n", "ingress_port");
        return ST_MISSING;
    }
    long port_value = 0;
    if (read_hex_text(ctx, port, 10, &port_value) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s': %s \n", "ingress_port", logged_text(port).c_str());
        return ST_MALFORMED;
    }
    // Only the low 10 bits are kept, so a port value of 1025 is stored as 1 and 1024 as 0.
    meta->ingress_port = static_cast<uint16_t>(port_value & 0x3FF);

    const cJSON *bytes = nullptr;
    // Without "custom_bytes" the meta data is complete. Bytes past the array's length keep their
    // earlier values.
    if (int rc = fetch_array(ctx, obj, "custom_bytes", &bytes, "[\"A0\", ...]"))
        return rc;
    if (!bytes)
        return ST_OK;
    if (!cJSON_IsArray(bytes)) {
        SDK_ERR(LOG, "Fails to parse '%s': not a JSON array.\n", "custom_bytes");
        return ST_MALFORMED;
    }
    // kMax is the size of custom_bytes. The count is checked before the loop writes anything, so i
    // never reaches kMax.
    constexpr size_t kMax = sizeof meta->custom_bytes;
    const int n = cJSON_GetArraySize(bytes);
    if (static_cast<size_t>(n) > kMax) {
        SDK_ERR(LOG, "Fails to parse '%s': array size %u is bigger than %lu.\n", "custom_bytes",
                static_cast<unsigned>(n), static_cast<unsigned long>(kMax));
        return ST_MALFORMED;
    }
    int i = 0;
    for (const cJSON *e = bytes->child; e; e = e->next, i++) {
        const char *text = str_of(e);
        if (!text) {
            explain_not_hex_text(ctx, e, kExpectByteText, 8);
            SDK_ERR(LOG, "Fails to parse '%s': array idx %d is not a string.\n", "custom_bytes", i);
            return ST_MALFORMED;
        }
        // A byte takes the value as strtol reads it, whatever its range.
        const value_read v = hex_value(text);
        // Any value above 0xFF is refused; note_hex_text runs only for a byte that is accepted.
        if (v.value > 0xFF) {
            SDK_ERR(LOG, "Fails to parse '%s': array idx %d is bigger than 'FF'.\n", "custom_bytes", i);
            return ST_MALFORMED;
        }
        note_hex_text(ctx, e, v, 8);
        meta->custom_bytes[i] = static_cast<uint8_t>(v.value);
    }
    return ST_OK;
}

// The group size is read in both modes, from "ecmp_size" or "lag_size". Only an offline request
// reads the chip data, "nve_udp_dport" and "pvid" from the request; online, read_online_hash_info
// fills them from the switch.
int __fetch_extra_info_from_json_obj(read_context &ctx, const cJSON *obj, int is_ecmp, int offline, extra_info *extra)
{
    read_group_size(ctx, obj, is_ecmp ? "ecmp_size" : "lag_size", extra->hash_size);
    if (!offline)
        return ST_OK;
    // A chip data failure is logged under the object's own key, or under the request kind when the
    // object has no key, and gives ST_REFUSED.
    if (__fetch_asic_from_json_obj(ctx, obj, extra) != 0) {
        SDK_ERR(LOG, "Fail to parse '%s'.\n",
                logged_text(obj->string ? obj->string : (is_ecmp ? "ecmp_hash" : "lag_hash")).c_str());
        return ST_REFUSED;
    }
    read_int(ctx, obj, "nve_udp_dport", extra->nve_udp_dport);
    // Hashed as the VLAN id when the packet has none.
    read_int(ctx, obj, "pvid", extra->pvid, hash_calc::VID_BITS);
    return ST_OK;
}

// The request object: its mode, its configuration (offline), the packet,
// its meta data and the chip and group data.
int request_object(read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg, int *offline_p, packet_info *pkt,
                   packet_meta *meta, extra_info *extra)
{
    // The mode is stored before any read, so the caller sees it even when a later step fails.
    const int offline = flag_of(ctx, ctx.member(obj, "offline")) ? 1 : 0;
    *offline_p = offline;

    // The offline hash configuration is read first, and a failure there stops the request before
    // packet_info is looked at.
    if (offline)
        if (int rc = __fetch_hash_config_from_json_obj(ctx, obj, is_ecmp, cfg))
            return rc;

    const cJSON *info = nullptr;
    if (int rc = fetch_object(ctx, obj, "packet_info", &info, true))
        return rc;
    // packet_info is required: without it, explain_nested_request reports on the request and
    // ST_MALFORMED is returned.
    if (!info) {
        explain_nested_request(ctx, obj);
        SDK_ERR(LOG, "Fail to parse: no '%s' is found.\n", "packet_info");
        return ST_MALFORMED;
    }
    if (int rc = __fetch_packet_info_from_json_obj(ctx, info, pkt))
        return rc;
    // The meta data is read only after the packet, and the group and chip data only after the meta
    // data; a failure at any step skips the rest.
    int rc = __fetch_packet_meta_from_json_obj(ctx, info, meta);
    if (rc == ST_OK)
        rc = __fetch_extra_info_from_json_obj(ctx, obj, is_ecmp, offline, extra);
    if (rc != ST_OK)
        SDK_ERR(LOG, "Fail to parse packet meta info.\n");
    return rc;
}

} // namespace

// ---------------------------------------------------------------------------
// Headers that the packet's own fields rule out. The packet is classified as
// the hash library does it: the outer ethertype makes it IPv4, IPv6 or ARP
// (MPLS labels make it neither IP version), its IP protocol TCP or UDP, a
// tunnel (UDP to a tunnel port, GRE carrying Ethernet) or IP in IP; a
// fragment has no L4 header and nothing behind it. The numbers are the
// hash model's own.

namespace {

// An object member that is there and is an object.
const cJSON *object_in(const cJSON *obj, const char *key)
{
    // A null obj, a missing member and a member of another type all give null, so callers need to
    // test only the result.
    const cJSON *item = obj ? cJSON_GetObjectItem(obj, key) : nullptr;
    return cJSON_IsObject(item) ? item : nullptr;
}

// Words of a line, at most two member paths and what they mean. Fixed
// storage: logging must not allocate.
struct words {
    // Holds two logged paths plus 256 characters of text; a longer line is cut.
    char text[2 * sizeof(logged_text) + 256] = "";
};

// Sets w to the formatted text, cut to its storage.
__attribute__((format(printf, 2, 3))) void put(words &w, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf stops at the buffer's end and always ends the text with a terminating zero, so a
    // long path never overruns text.
    std::vsnprintf(w.text, sizeof w.text, fmt, ap);
    va_end(ap);
}

// The path of the member at names below base, as the request writes the
// names that are there; *given: whether it is there.
logged_text place_of(const read_context &ctx, const cJSON *base, std::initializer_list<const char *> names, bool *given)
{
    // Walks names while each step is an object member that is present and not JSON null, leaving
    // at on the deepest one found. Example: names {"ipv4", "proto"} below a header that has "ipv4"
    // but no "proto" stop with found 1, so the path is that of the "ipv4" object with "proto"
    // added, and *given is false.
    const cJSON *at = base;
    size_t found = 0;
    for (const char *name : names) {
        const cJSON *next = cJSON_IsObject(at) ? cJSON_GetObjectItem(at, name) : nullptr;
        if (!next || cJSON_IsNull(next))
            break;
        at = next;
        found++;
    }
    member_path path = ctx.path_of(at);
    size_t i = 0;
    for (const char *name : names)
        if (i++ >= found)
            path.add_member(name);
    *given = found == names.size();
    return logged_text(path.c_str());
}

// The member at names below base as a line names it, with its value as
// read: "'<path>' is 2048 (0x0800)", or "'<path>' is not given (0)".
words field(const read_context &ctx, const cJSON *base, std::initializer_list<const char *> names, unsigned value,
            bool hex = false)
{
    // A member that is not given is shown as 0, whatever value is passed.
    bool given = false;
    const logged_text path = place_of(ctx, base, names, &given);
    words w;
    if (!given)
        put(w, "'%s' is not given (0)", path.c_str());
    else if (hex)
        put(w, "'%s' is %u (0x%04x)", path.c_str(), value, value);
    else
        put(w, "'%s' is %u", path.c_str(), value);
    return w;
}

// Both warning lines name the member by its path in the request and then give the reason.
void not_hashed(const read_context &ctx, const cJSON *item, const words &why)
{
    SDK_WARN(LOG, "Member '%s' is not hashed: %s.\n", logged_text(ctx.path_of(item).c_str()).c_str(), why.text);
}

void hashed_as(const read_context &ctx, const cJSON *item, const char *as, const words &why)
{
    SDK_WARN(LOG, "Member '%s' is hashed as %s: %s.\n", logged_text(ctx.path_of(item).c_str()).c_str(), as, why.text);
}

// what; then more.
words then(const words &what, const char *more)
{
    words w;
    put(w, "%s; %s", what.text, more);
    return w;
}

// The IP protocol of header as the hash library reads it, with value read:
// an IPv6 header's next header (v6), else an IPv4 header's protocol. The
// member that gives it, or why no member does, with the other version's
// protocol where the request gives that instead.
words ip_protocol(const read_context &ctx, const cJSON *header, bool v6, unsigned value, unsigned other_value)
{
    const char *own = v6 ? "ipv6" : "ipv4", *own_field = v6 ? "next_header" : "proto";
    const char *other = v6 ? "ipv4" : "ipv6", *other_field = v6 ? "proto" : "next_header";
    const cJSON *own_obj = object_in(header, own), *other_obj = object_in(header, other);
    // "ipv6" beside "ipv4" is not read.
    const bool own_ignored = v6 && own_obj && other_obj;
    bool given = false, other_given = false;
    const logged_text own_path = place_of(ctx, header, {own, own_field}, &given);
    const logged_text other_path = place_of(ctx, header, {other, other_field}, &other_given);
    // The plain member line is used when the own object is read, when there is no other object to
    // point to, or when the other object gives no protocol either. Only otherwise is the absence
    // explained. Example: an IPv6 ethertype with only "ipv4" and its "proto" 6 gives "no IP
    // protocol is read: an IPv6 header takes it from '<ipv6 next_header path>', which is not
    // given, and '<ipv4 proto path>' (6) counts in IPv4 headers only".
    if ((own_obj && !own_ignored) || !other_obj || (!own_ignored && !other_given))
        return field(ctx, header, {own, own_field}, value);
    words w;
    // Here "ipv6" is present but ignored beside "ipv4"; other_given then decides whether the
    // "ipv4" protocol is added.
    if (own_ignored)
        put(w, "no IP protocol is read: an IPv6 header takes it from '%s', but '%s' is not read beside '%s'",
            own_path.c_str(), logged_text(ctx.path_of(own_obj).c_str()).c_str(),
            logged_text(ctx.path_of(other_obj).c_str()).c_str());
    else
        put(w, "no IP protocol is read: an %s header takes it from '%s', which is not given", v6 ? "IPv6" : "IPv4",
            own_path.c_str());
    if (other_given) {
        words more;
        put(more, "%s, and '%s' (%u) counts in %s headers only", w.text, other_path.c_str(), other_value,
            v6 ? "IPv4" : "IPv6");
        return more;
    }
    return w;
}

// What the hash library makes of one packet.
struct packet_view {
    // Built by brace initialisation in note_headers_not_hashed: the first seven members come from
    // the braces, and the rest from their initialisers below.
    const read_context &ctx;
    const cJSON *request, *info, *outer, *inner;
    const packet_info &pkt;
    const extra_info &extra;

    // Members are initialised in declaration order, so et, mpls and l3p must stay above the flags
    // that read them.
    uint16_t et = pkt.outer_ethertype;
    bool mpls = pkt.mpls_label_count != 0;
    // MPLS labels rule out both IP versions, but l3p still follows the ethertype alone.
    bool ipv4 = !mpls && et == hash_calc::ETH_IPV4;
    bool ipv6 = !mpls && et == hash_calc::ETH_IPV6;
    // The outer IP protocol is "proto" for an IPv4 ethertype, "next_header" for IPv6, and 0
    // otherwise.
    uint8_t l3p = et == hash_calc::ETH_IPV4 ? pkt.outer_proto : et == hash_calc::ETH_IPV6 ? pkt.outer_next_header : 0;
    // A UDP destination port counts as a tunnel port when it equals extra's nve_udp_dport or
    // either fixed port.
    bool nve_port = pkt.outer_dport == extra.nve_udp_dport || pkt.outer_dport == hash_calc::UDP_GENEVE ||
                    pkt.outer_dport == hash_calc::UDP_VXLAN_GPE;
    bool tunnel = (l3p == hash_calc::PROTO_UDP && nve_port) ||
                  (l3p == hash_calc::PROTO_GRE && pkt.gre_proto == hash_calc::ETH_TEB);
    bool ip_in_ip =
        l3p == hash_calc::PROTO_IPV4 || l3p == hash_calc::PROTO_IPV6 ||
        (l3p == hash_calc::PROTO_GRE && (pkt.gre_proto == hash_calc::ETH_IPV4 || pkt.gre_proto == hash_calc::ETH_IPV6));
    // Online, the switch gives the tunnel port, not the request.
    bool online = request && int_of(cJSON_GetObjectItem(request, "offline")) == 0;

    // With an outer header the path starts at that header. Without one, the path is built from
    // packet_info through "outer", so the line still names where the ethertype belongs.
    words ethertype() const
    {
        return outer ? field(ctx, outer, {"layer2", "ethertype"}, et, true)
                     : field(ctx, info, {"outer", "layer2", "ethertype"}, et, true);
    }
    // The outer IP protocol, from the header the ethertype names.
    words protocol() const
    {
        // The other version's field is passed too, so ip_protocol can point at a protocol given
        // under the wrong IP object.
        const bool v6 = et == hash_calc::ETH_IPV6;
        return ip_protocol(ctx, outer, v6, l3p, v6 ? pkt.outer_proto : pkt.outer_next_header);
    }
    words labels() const
    {
        // Whether "label_id" is given does not matter here, because labels() is called only when
        // mpls_label_count is non-zero.
        bool given = false;
        words w;
        put(w, "'%s' holds MPLS labels, which make the packet an MPLS packet",
            place_of(ctx, outer, {"mpls", "label_id"}, &given).c_str());
        return w;
    }
    words fragment(const cJSON *header, bool inner_mflag) const
    {
        // The mflag is named under "ipv4" when the header has that object and under "ipv6"
        // otherwise, matching the reader's choice; inner_mflag picks which packet field is shown.
        const char *ip = object_in(header, "ipv4") ? "ipv4" : "ipv6";
        words w;
        put(w, "%s, which marks a fragment",
            field(ctx, header, {ip, "mflag"}, inner_mflag ? pkt.inner_mflag : pkt.outer_mflag).text);
        return w;
    }
    // Why an outer UDP destination port is no tunnel port.
    words no_tunnel_port() const
    {
        words w;
        // Online, the tunnel port comes from the switch and has no member to name; offline, it is
        // the request's "nve_udp_dport".
        if (online)
            put(w,
                "%s, which is no tunnel port: the switch's tunnel (NVE UDP) port is %u, and 6081 and 4790 always are",
                field(ctx, outer, {"tcp_udp", "dport"}, pkt.outer_dport).text, extra.nve_udp_dport);
        else
            put(w, "%s, which is no tunnel port: %s, and 6081 and 4790 always are",
                field(ctx, outer, {"tcp_udp", "dport"}, pkt.outer_dport).text,
                field(ctx, request, {"nve_udp_dport"}, extra.nve_udp_dport).text);
        return w;
    }
    // Why the outer header holds no IP header of either version.
    words no_ip() const { return mpls ? labels() : then(ethertype(), "IPv4 is 2048 (0x0800) and IPv6 34525 (0x86dd)"); }
};

// An "ipv4" or "ipv6" object of a header whose IP version the packet decides
// otherwise: how() says what decides (`is_v4`, `is_v6` the version it makes),
// and what each version needs. Words are made only for a line.
template <class How>
void check_ip_objects(const read_context &ctx, const cJSON *header, bool is_v4, bool is_v6, How how,
                      const char *v4_needs, const char *v6_needs)
{
    // "ipv6" is looked at only when there is no "ipv4", since the reader ignores it beside "ipv4".
    const cJSON *v4 = object_in(header, "ipv4");
    const cJSON *v6 = v4 ? nullptr : object_in(header, "ipv6");
    // how() is called only on a branch that logs, so its words are built only for a line that is
    // written.
    char more[192];
    // An object of the wrong version is hashed as the other version when the packet has that
    // version, and otherwise not at all. Example: an IPv6 ethertype with an "ipv4" object gives
    // is_v6, so the IPv4 addresses are hashed as IPv6 ones.
    if (v4 && !is_v4) {
        std::snprintf(more, sizeof more, "an IPv4 header needs %s", v4_needs);
        if (is_v6)
            hashed_as(ctx, v4, "an IPv6 header, each address as the IPv6 address that begins with its four bytes",
                      then(how(), more));
        else
            not_hashed(ctx, v4, then(how(), more));
    } else if (v6 && !is_v6) {
        std::snprintf(more, sizeof more, "an IPv6 header needs %s", v6_needs);
        if (is_v4)
            hashed_as(ctx, v6, "an IPv4 header, the first four bytes of each address as an IPv4 address",
                      then(how(), more));
        else
            not_hashed(ctx, v6, then(how(), more));
    }
}

// Warns about each outer object that the packet's own fields keep from being hashed. For each
// object the checks run from the outermost reason inward, and only the first that holds is logged,
// so each object gets at most one line.
void check_outer(const packet_view &v)
{
    const read_context &ctx = v.ctx;
    const cJSON *o = v.outer;
    const packet_info &pkt = v.pkt;
    if (v.mpls) {
        // Of the two IP objects, the "ipv4" one is named, since the reader prefers it.
        if (const cJSON *ip = object_in(o, "ipv4") ? object_in(o, "ipv4") : object_in(o, "ipv6"))
            not_hashed(ctx, ip, then(v.labels(), "the IP header behind the labels goes in 'inner'"));
    } else {
        // ARP's addresses are no IPv4 header's.
        check_ip_objects(
            ctx, o, v.ipv4, v.ipv6, [&v] { return v.ethertype(); },
            v.et == hash_calc::ETH_ARP
                ? "2048 (0x0800); an ARP packet's addresses go in 'arp', as 'spa' (the sender's) "
                  "and 'tpa' (the target's)"
                : "2048 (0x0800)",
            "34525 (0x86dd)");
    }
    if (const cJSON *l4 = object_in(o, "tcp_udp")) {
        if (v.mpls)
            not_hashed(ctx, l4, then(v.labels(), "the TCP or UDP header behind the labels goes in 'inner'"));
        else if (!v.ipv4 && !v.ipv6)
            not_hashed(ctx, l4,
                       then(v.ethertype(), "TCP and UDP are read in IPv4 (2048, 0x0800) and IPv6 (34525, "
                                           "0x86dd) packets only"));
        else if (v.l3p != hash_calc::PROTO_TCP && v.l3p != hash_calc::PROTO_UDP)
            not_hashed(ctx, l4, then(v.protocol(), "TCP is 6 and UDP 17"));
        else if (pkt.outer_mflag != 0)
            not_hashed(ctx, l4, v.fragment(o, false));
    }
    if (const cJSON *arp = object_in(o, "arp"); arp && v.et != hash_calc::ETH_ARP)
        not_hashed(ctx, arp, then(v.ethertype(), "ARP is 2054 (0x0806)"));
    if (const cJSON *gre = object_in(o, "gre")) {
        if (v.et != hash_calc::ETH_IPV4 && v.et != hash_calc::ETH_IPV6)
            not_hashed(ctx, gre,
                       then(v.ethertype(), "GRE is read in IPv4 (2048, 0x0800) and IPv6 (34525, 0x86dd) "
                                           "packets only"));
        else if (v.l3p != hash_calc::PROTO_GRE)
            not_hashed(ctx, gre, then(v.protocol(), "GRE is 47"));
        else if (pkt.outer_mflag != 0)
            not_hashed(ctx, gre, v.fragment(o, false));
    }
    if (const cJSON *vx = object_in(o, "vxlan_nvgre")) {
        // GRE carrying Ethernet is NVGRE, so "vxlan_nvgre" is then not hashed whatever else holds,
        // because the identifier comes from the GRE key.
        if (v.l3p == hash_calc::PROTO_GRE && pkt.gre_proto == hash_calc::ETH_TEB)
            not_hashed(ctx, vx,
                       then(field(ctx, o, {"gre", "proto"}, pkt.gre_proto, true),
                            "NVGRE, whose network identifier is hashed from 'gre'.'key'"));
        else if (v.et != hash_calc::ETH_IPV4 && v.et != hash_calc::ETH_IPV6)
            not_hashed(ctx, vx, v.no_ip());
        else if (v.l3p != hash_calc::PROTO_UDP)
            not_hashed(ctx, vx, then(v.protocol(), "VXLAN and Geneve are UDP, 17"));
        else if (!v.nve_port)
            not_hashed(ctx, vx, v.no_tunnel_port());
        else if (pkt.outer_mflag != 0)
            not_hashed(ctx, vx, v.fragment(o, false));
    }
}

// Warns about the inner header and its objects. An outer fragment rules out the whole inner
// header. With no tunnel, IP in IP or MPLS, the whole header is named once with the outer reason;
// otherwise each inner object is checked against the inner IP version.
void check_inner(const packet_view &v)
{
    const read_context &ctx = v.ctx;
    const cJSON *in = v.inner;
    const packet_info &pkt = v.pkt;
    if (pkt.outer_mflag != 0) {
        not_hashed(ctx, in, v.fragment(v.outer, false));
        return;
    }
    if (!v.tunnel && !v.ip_in_ip && !v.mpls) {
        const char *behind = "the inner header is read behind a tunnel, IP in IP or MPLS labels";
        if (v.et != hash_calc::ETH_IPV4 && v.et != hash_calc::ETH_IPV6)
            not_hashed(ctx, in, then(v.ethertype(), behind));
        else if (v.l3p == hash_calc::PROTO_UDP)
            not_hashed(ctx, in, v.no_tunnel_port());
        else if (v.l3p == hash_calc::PROTO_GRE)
            not_hashed(ctx, in,
                       then(field(ctx, v.outer, {"gre", "proto"}, pkt.gre_proto, true),
                            "GRE carries Ethernet as 25944 (0x6558), IPv4 as 2048 (0x0800) and IPv6 as 34525 "
                            "(0x86dd)"));
        else
            not_hashed(ctx, in, then(v.protocol(), behind));
        return;
    }

    // What decides the inner header's IP version, and what each version needs.
    uint16_t it = pkt.inner_ethertype;
    const char *v4_needs = "2048 (0x0800)", *v6_needs = "34525 (0x86dd)";
    // In direct IP in IP the outer protocol decides, so the needs are protocol numbers. For
    // example, IPv4 in IPv4 (l3p PROTO_IPV4) makes an inner "ipv6" object hashed as IPv4.
    if (v.ip_in_ip && !v.tunnel && v.l3p != hash_calc::PROTO_GRE) {
        it = v.l3p == hash_calc::PROTO_IPV4 ? hash_calc::ETH_IPV4 : hash_calc::ETH_IPV6;
        v4_needs = "4";
        v6_needs = "41";
    } else if (v.ip_in_ip && !v.tunnel) {
        it = pkt.gre_proto;
    } else if (!v.tunnel) {
        // MPLS: the version of the inner object given.
        it = pkt.inner_ip_version == 4 ? hash_calc::ETH_IPV4 : pkt.inner_ip_version == 6 ? hash_calc::ETH_IPV6 : it;
    }
    // For any other value, in_v4 and in_v6 are both false, which leaves tcp_udp unhashed and,
    // outside MPLS, the IP objects too.
    const bool in_v4 = it == hash_calc::ETH_IPV4, in_v6 = it == hash_calc::ETH_IPV6;
    // Names what decided the version: the inner ethertype behind a tunnel, the outer protocol for
    // direct IP in IP, and the GRE protocol otherwise.
    auto how = [&] {
        if (v.tunnel)
            return field(ctx, in, {"layer2", "ethertype"}, it, true);
        if (v.l3p != hash_calc::PROTO_GRE)
            return v.protocol();
        return field(ctx, v.outer, {"gre", "proto"}, pkt.gre_proto, true);
    };

    if (const cJSON *l2 = object_in(in, "layer2"); l2 && !v.tunnel)
        not_hashed(ctx, l2,
                   then(v.mpls ? v.labels() : v.protocol(), "only a tunnel's inner header has its layer 2 "
                                                            "hashed"));
    // With MPLS the inner version comes from the object given, so an IP object can never disagree
    // with it and needs no check.
    if (!v.mpls)
        check_ip_objects(ctx, in, in_v4, in_v6, how, v4_needs, v6_needs);
    if (const cJSON *l4 = object_in(in, "tcp_udp")) {
        // The inner protocol follows the inner version, just as l3p does for the outer header.
        const uint8_t il3p = in_v4 ? pkt.inner_proto : in_v6 ? pkt.inner_next_header : 0;
        if (!in_v4 && !in_v6)
            not_hashed(ctx, l4,
                       v.mpls ? then(v.labels(), "an MPLS packet's inner header needs 'ipv4' or 'ipv6'")
                              : then(how(), "TCP and UDP are read in IPv4 and IPv6 headers only"));
        else if (il3p != hash_calc::PROTO_TCP && il3p != hash_calc::PROTO_UDP)
            not_hashed(ctx, l4,
                       then(ip_protocol(ctx, in, in_v6, il3p, in_v6 ? pkt.inner_proto : pkt.inner_next_header),
                            "TCP is 6 and UDP 17"));
        else if (v.extra.chip_type == 0 && pkt.inner_dport == hash_calc::UDP_ROCE_V2)
            not_hashed(ctx, l4,
                       then(field(ctx, in, {"tcp_udp", "dport"}, pkt.inner_dport),
                            "RoCE v2, which chip generation 0 does not read as TCP or UDP"));
        else if (pkt.inner_mflag != 0)
            not_hashed(ctx, l4, v.fragment(in, true));
    }
}

} // namespace

// Logs a warning for each request member that the packet's own fields keep from being hashed. It
// reads the values in pkt, meta and extra, which are dereferenced and so must be the filled
// results of a read. Nothing is built when warnings are off.
void note_headers_not_hashed(const read_context &ctx, const cJSON *obj, const packet_info *pkt, const packet_meta *meta,
                             const extra_info *extra)
{
    if (!sdk_log_enabled(&LOG, SDK_SEV_WARNING))
        return;
    const cJSON *info = object_in(obj, "packet_info");
    const packet_view v{ctx, obj, info, object_in(info, "outer"), object_in(info, "inner"), *pkt, *extra};
    if (v.outer)
        check_outer(v);
    if (v.inner)
        check_inner(v);
    const cJSON *bytes = info ? cJSON_GetObjectItem(info, "custom_bytes") : nullptr;
    // An absent "custom_bytes" has array size 0; bytes given for port 0 are named as not hashed.
    if (cJSON_GetArraySize(bytes) > 0 && meta->ingress_port == 0)
        not_hashed(ctx, bytes,
                   then(field(ctx, info, {"ingress_port"}, 0), "custom bytes are hashed for another port only"));
}

// Copies a member line, as field builds it, into the caller's buffer, cut to size.
void member_value_text(const read_context &ctx, const cJSON *base, std::initializer_list<const char *> names,
                       unsigned value, char *out, size_t size)
{
    std::snprintf(out, size, "%s", field(ctx, base, names, value).text);
}

} // namespace flowdigest

// Global-namespace entry point for a caller that supplies its own read context, which is then used
// for member paths.
int parse_ecmp_lag_input_json(flowdigest::read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg,
                              int *offline_p, packet_info *pkt, packet_meta *meta, extra_info *extra)
{
    return flowdigest::request_object(ctx, obj, is_ecmp, cfg, offline_p, pkt, meta, extra);
}

// The same read, with a fresh default read_context for each call.
int parse_ecmp_lag_input_json(const cJSON *obj, int is_ecmp, hash_config *cfg, int *offline_p, packet_info *pkt,
                              packet_meta *meta, extra_info *extra)
{
    flowdigest::read_context ctx;
    return flowdigest::request_object(ctx, obj, is_ecmp, cfg, offline_p, pkt, meta, extra);
}
