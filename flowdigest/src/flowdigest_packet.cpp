// The reader of an "ecmp_hash" or "lag_hash" request object: its mode, its
// group and chip data, and the packet it describes (the outer header with
// the items only it has, the inner header, the ingress port and the custom
// bytes). The hash configuration of an offline request is read apart.
#include "flowdigest_internal.h"

#include <cstdlib>
#include <cstring>
#include <utility>

using namespace flowdigest_internal;

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// Passed to explain_not_text when a custom byte holds no text.
constexpr const char *kExpectByteText = "a hexadecimal text such as \"A0\"";

} // namespace

namespace {

// Reads the members that the outer and the inner header share. The references and pointers below
// choose once between the outer_ and inner_ fields, so the rest of the body serves both headers.
int __fetch_outer_inner_common_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt, int inner)
{
    const char *header = inner ? "inner" : "outer";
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
    // A non-zero code from fetch_checked is passed up unchanged. An absent "layer2" leaves l2 null
    // and skips the block.
    if (int rc = fetch_checked(obj, "layer2", &l2))
        return rc;
    if (l2) {
        for (auto [key, mac] : {std::pair{"smac", smac}, std::pair{"dmac", dmac}}) {
            const cJSON *item = member(l2, key);
            if (item && read_mac(item, mac) != 0) {
                SDK_ERR(LOG, "Fails to parse '%s'.\n", "layer2");
                return ST_REFUSED;
            }
        }
        read_int(l2, "ethertype", ethertype);
    }

    const cJSON *v4 = nullptr, *v6 = nullptr;
    if (int rc = fetch_checked(obj, "ipv4", &v4))
        return rc;
    if (int rc = fetch_checked(obj, "ipv6", &v6))
        return rc;
    // "ipv4" takes precedence: when both exist, "ipv6" is ignored with a warning. ip_version
    // becomes 4 or 6 only when one of the two is present, and stays as it was otherwise.
    if (v4) {
        if (v6)
            SDK_WARN(LOG, "Parse packet_info '%s': both '%s' and '%s' exist in json file, '%s' info will be ignored.\n",
                     header, "ipv4", "ipv6", "ipv6");
        ip_version = 4;
        if (const cJSON *item = member(v4, "sip"); item && !read_ipv4(item, sip)) {
            SDK_ERR(LOG, "Fails to parse '%s': '%s' sip address %s.\n", header, "ipv4", logged_text(item).c_str());
            return ST_REFUSED;
        }
        if (const cJSON *item = member(v4, "dip"); item && !read_ipv4(item, dip)) {
            SDK_ERR(LOG, "Fails to parse '%s': '%s' dip address %s.\n", header, "ipv4", logged_text(item).c_str());
            return ST_REFUSED;
        }
        read_int(v4, "proto", proto);
        read_int(v4, "mflag", mflag);
    } else if (v6) {
        ip_version = 6;
        if (const cJSON *item = member(v6, "sip"); item && !read_ipv6(item, sip)) {
            SDK_ERR(LOG, "Fails to parse '%s': 'ipv6' sip address %s.\n", header, logged_text(item).c_str());
            return ST_MALFORMED;
        }
        if (const cJSON *item = member(v6, "dip"); item && !read_ipv6(item, dip)) {
            SDK_ERR(LOG, "Fails to parse '%s': 'ipv6' dip address %s.\n", header, logged_text(item).c_str());
            return ST_MALFORMED;
        }
        read_int(v6, "next_header", next_header);
        read_int(v6, "flow_label", flow_label);
        read_int(v6, "mflag", mflag);
    }

    const cJSON *l4 = nullptr;
    if (int rc = fetch_checked(obj, "tcp_udp", &l4))
        return rc;
    if (l4) {
        read_int(l4, "sport", sport);
        read_int(l4, "dport", dport);
    }
    return ST_OK;
}

// Reads the members only the outer header has. It runs on the same object after the common reader,
// so "layer2" and the IP object are looked up a second time here.
int __fetch_remaining_outer_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt)
{
    const cJSON *l2 = nullptr;
    if (int rc = fetch_checked(obj, "layer2", &l2))
        return rc;
    if (l2) {
        read_int(l2, "outer_vid", pkt->outer_vid);
        read_int(l2, "outer_pcp", pkt->outer_pcp);
        read_int(l2, "outer_dei", pkt->outer_dei);
        read_int(l2, "inner_vid", pkt->inner_vid);
        read_int(l2, "inner_pcp", pkt->inner_pcp);
        read_int(l2, "inner_dei", pkt->inner_dei);
    }

    const cJSON *arp = nullptr;
    if (int rc = fetch_checked(obj, "arp", &arp))
        return rc;
    if (arp) {
        for (auto [key, addr] : {std::pair{"spa", pkt->arp_spa}, std::pair{"tpa", pkt->arp_tpa}}) {
            const cJSON *item = member(arp, key);
            if (item && !read_ipv4(item, addr)) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' %s.\n", "arp", key, logged_text(item).c_str());
                return ST_REFUSED;
            }
        }
    }

    const cJSON *ip = nullptr;
    int ip_rc = fetch_checked(obj, "ipv4", &ip);
    // The same precedence as the common reader: "ipv6" is looked at only when "ipv4" is absent,
    // and an error from either lookup is returned.
    if (ip_rc == ST_OK && !ip)
        ip_rc = fetch_checked(obj, "ipv6", &ip);
    if (ip_rc != ST_OK)
        return ip_rc;
    if (ip) {
        read_int(ip, "dscp", pkt->outer_dscp);
        read_int(ip, "ecn", pkt->outer_ecn);
        read_int(ip, "l3_length", pkt->outer_l3_length);
    }

    const cJSON *mpls = nullptr;
    if (int rc = fetch_checked(obj, "mpls", &mpls))
        return rc;
    if (mpls) {
        const cJSON *labels = nullptr;
        if (int rc = fetch_checked(mpls, "label_id", &labels))
            return rc;
        if (labels) {
            if (!cJSON_IsArray(labels)) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' not a JSON array.\n", "mpls", "label_id");
                return ST_REFUSED;
            }
            // The number of slots in mpls_label_id, taken from the array itself so that it follows
            // the field's declared size.
            constexpr size_t kMax = sizeof pkt->mpls_label_id / sizeof pkt->mpls_label_id[0];
            const int n = cJSON_GetArraySize(labels);
            // The size is checked before any label is written, so the loop below cannot run past
            // kMax.
            if (static_cast<size_t>(n) > kMax) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' array size %d is bigger than %lu.\n", "mpls", "label_id", n,
                        static_cast<unsigned long>(kMax));
                return ST_REFUSED;
            }
            size_t i = 0;
            for (const cJSON *e = labels->child; e; e = e->next)
                pkt->mpls_label_id[i++] = integer_of(e, 32);
            // Records how many labels were read, so slots past the count are not among the labels
            // just read.
            pkt->mpls_label_count = static_cast<uint8_t>(i);
        }
    }

    if (const cJSON *vx = member(obj, "vxlan_nvgre"))
        read_int(vx, "vni", pkt->vni);

    const cJSON *gre = nullptr;
    if (int rc = fetch_checked(obj, "gre", &gre))
        return rc;
    if (gre) {
        read_int(gre, "proto", pkt->gre_proto);
        if (const cJSON *key = member(gre, "key"); key && read_u32(key, &pkt->gre_key) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s':'%s'.\n", "gre", "key");
            return ST_REFUSED;
        }
    }
    return ST_OK;
}

// Outer header first, then inner, and each is optional. Only the outer header goes on to the
// remaining-items reader, and the first failure ends the read with its code.
int __fetch_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt)
{
    for (int inner = 0; inner <= 1; inner++) {
        const char *header = inner ? "inner" : "outer";
        const cJSON *hdr = nullptr;
        int rc = fetch_checked(obj, header, &hdr);
        if (rc == ST_OK && hdr) {
            rc = __fetch_outer_inner_common_packet_info_from_json_obj(hdr, pkt, inner);
            if (rc != ST_OK) {
                SDK_ERR(LOG, "Fails to parse '%s'.\n", header);
            } else if (!inner) {
                rc = __fetch_remaining_outer_packet_info_from_json_obj(hdr, pkt);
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

int __fetch_packet_meta_from_json_obj(const cJSON *obj, packet_meta *meta)
{
    const cJSON *port = nullptr;
    if (int rc = fetch_checked(obj, "ingress_port", &port))
        return rc;
    if (!port) {
        SDK_ERR(LOG, "Fails to parse '%s': no such entry. \n", "ingress_port");
        return ST_MISSING;
    }
    long port_value = 0;
    if (read_hex_text(port, 10, &port_value) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s': %s \n", "ingress_port", logged_text(port).c_str());
        return ST_MALFORMED;
    }
    // Only the low 10 bits are kept. 0x7FF becomes 0x3FF.
    meta->ingress_port = static_cast<uint16_t>(port_value & 0x3FF);

    const cJSON *bytes = nullptr;
    if (int rc = fetch_checked(obj, "custom_bytes", &bytes))
        return rc;
    if (!bytes)
        return ST_OK;
    if (!cJSON_IsArray(bytes)) {
        SDK_ERR(LOG, "Fails to parse '%s': not a JSON array.\n", "custom_bytes");
        return ST_MALFORMED;
    }
    // custom_bytes is a byte array, so its sizeof is its slot count.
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
            explain_not_text(e, kExpectByteText);
            SDK_ERR(LOG, "Fails to parse '%s': array idx %d is not a string.\n", "custom_bytes", i);
            return ST_MALFORMED;
        }
        char *end = nullptr;
        // Read as base 16, so "A0" gives 160. Values above 0xFF are refused just below.
        const long v = std::strtol(text, &end, 16);
        if (v > 0xFF) {
            SDK_ERR(LOG, "Fails to parse '%s': array idx %d is bigger than 'FF'.\n", "custom_bytes", i);
            return ST_MALFORMED;
        }
        note_hex_text(e, text, end, v, 8);
        meta->custom_bytes[i] = static_cast<uint8_t>(v);
    }
    return ST_OK;
}

int __fetch_extra_info_from_json_obj(const cJSON *obj, int is_ecmp, int offline, extra_info *extra)
{
    // The group size is read for every request. The chip, "nve_udp_dport" and "pvid" are read only
    // for offline requests.
    read_group_size(obj, is_ecmp ? "ecmp_size" : "lag_size", extra->hash_size);
    if (!offline)
        return ST_OK;
    if (__fetch_asic_from_json_obj(obj, extra) != 0) {
        SDK_ERR(LOG, "Fail to parse '%s'.\n",
                logged_text(obj->string ? obj->string : (is_ecmp ? "ecmp_hash" : "lag_hash")).c_str());
        return ST_REFUSED;
    }
    read_int(obj, "nve_udp_dport", extra->nve_udp_dport);
    read_int(obj, "pvid", extra->pvid);
    return ST_OK;
}

} // namespace

int parse_ecmp_lag_input_json(const cJSON *obj, int is_ecmp, hash_config *cfg, int *offline_p, packet_info *pkt,
                              packet_meta *meta, extra_info *extra)
{
    // *offline_p is set before anything can fail, so the caller knows the mode even when parsing
    // stops.
    const int offline = flag_of(member(obj, "offline")) ? 1 : 0;
    *offline_p = offline;

    // The hash configuration is read only for offline requests. Otherwise cfg is left untouched.
    if (offline)
        if (int rc = __fetch_hash_config_from_json_obj(obj, is_ecmp, cfg))
            return rc;

    const cJSON *info = nullptr;
    if (int rc = fetch_checked(obj, "packet_info", &info))
        return rc;
    if (!info) {
        SDK_ERR(LOG, "Fail to parse: no '%s' is found.\n", "packet_info");
        return ST_MALFORMED;
    }
    if (int rc = __fetch_packet_info_from_json_obj(info, pkt))
        return rc;
    // packet_info is read in order: headers, then ingress port and custom bytes, then group and
    // chip data from the request object. Each step runs only when the previous one succeeded.
    int rc = __fetch_packet_meta_from_json_obj(info, meta);
    if (rc == ST_OK)
        rc = __fetch_extra_info_from_json_obj(obj, is_ecmp, offline, extra);
    if (rc != ST_OK)
        SDK_ERR(LOG, "Fail to parse packet meta info.\n");
    return rc;
}
