// The packet mapping of the hash library: how it reads a packet's headers
// (classify_packet) and which of its fields it takes, under the enable bits
// of a hash configuration, into which key of the field dictionary
// (packet_mapper); and the packet's bytes as the numbers the dictionary
// holds.
#include "hash_calc_lib.h"

#include "hash_calc_fields.h"

namespace {

namespace F = hash_calc::field;
namespace E = hash_calc::enable;

// Outer field-enable bits that only the switch's registers set.
constexpr uint32_t kGreProtoEnableBit = 85;
// Field numbers count the outer enable words from 1, so the mapper passes these bits plus one to
// take(): 86 + 1 = 87 makes field_noted() read bit 86, that is bit 22 of
// outer_header_field_enables[2].
constexpr uint32_t kGreKeyEnableBit = 86;

using hash_calc::ETH_ARP;
using hash_calc::ETH_IPV4;
using hash_calc::ETH_IPV6;
using hash_calc::ETH_MPLS;
using hash_calc::ETH_TEB;
using hash_calc::PROTO_GRE;
using hash_calc::PROTO_IPV4;
using hash_calc::PROTO_IPV6;
using hash_calc::PROTO_TCP;
using hash_calc::PROTO_UDP;
using hash_calc::UDP_GENEVE;
using hash_calc::UDP_ROCE_V2;
using hash_calc::UDP_VXLAN_GPE;

using hash_calc::range_width;

// The widths the mapping cuts a packet's values to are those of their
// ranges in the key; a VLAN identifier goes in times 4.
static_assert(hash_calc::VID_BITS + 2 == range_width(hash_key_range::OUTER_VID) &&
              hash_calc::VID_BITS + 2 == range_width(hash_key_range::INNER_VID));
// The mapper does not mask these values before storing them; if a width here stops matching its
// key range, the build fails here rather than the key silently taking more or fewer bits than the
// trace shows.
static_assert(hash_calc::PCP_BITS == range_width(hash_key_range::OUTER_PCP) &&
              hash_calc::PCP_BITS == range_width(hash_key_range::INNER_PCP));
static_assert(hash_calc::DEI_BITS == range_width(hash_key_range::OUTER_DEI) &&
              hash_calc::DEI_BITS == range_width(hash_key_range::INNER_DEI));
static_assert(hash_calc::DSCP_BITS == range_width(hash_key_range::OUTER_DSCP) &&
              hash_calc::ECN_BITS == range_width(hash_key_range::OUTER_ECN));
static_assert(hash_calc::FLOW_LABEL_BITS == range_width(hash_key_range::OUTER_FLOW_LABEL) &&
              hash_calc::FLOW_LABEL_BITS == range_width(hash_key_range::INNER_FLOW_LABEL));
// The MPLS width is checked against hash_key_mpls_label_width, not range_width(); mpls() masks its
// traced labels to MPLS_LABEL_BITS, so both must agree.
static_assert(hash_calc::MPLS_LABEL_BITS == hash_key_mpls_label_width &&
              hash_calc::VNI_BITS == range_width(hash_key_range::VNI));

// Reads a 0-based bit across an array of 32-bit words: the word is bit / 32 and the position bit %
// 32, so bit 86 is bit 22 of words[2]. The caller must pass an array with at least bit / 32 + 1
// words.
bool enable_bit(const uint32_t *words, uint32_t bit)
{
    return ((words[bit / 32] >> (bit % 32)) & 1u) != 0;
}

// The mapper's own lines: none while it only notes what it takes.
#define HASH_TRACE(...)                                                    \
    do {                                                                   \
        if (filling() && hash_calc_log_level >= HASH_CALC_LOG_LEVEL_TRACE) \
            hash_calc_print(__VA_ARGS__);                                  \
    } while (0)

// A selected value and its line; the format stays a checked literal.
#define HASH_FIELD(key, value, fmt)                    \
    do {                                               \
        if (filling()) {                               \
            const auto field_value_ = (value);         \
            addValueToDictionary((key), field_value_); \
            HASH_TRACE(fmt, field_value_);             \
        }                                              \
    } while (0)

// A value of a header field narrower than its record field, traced as the
// key takes it: its low `bits` bits.
#define HASH_FIELD_BITS(key, value, bits, fmt)                                                               \
    do {                                                                                                     \
        if (filling()) {                                                                                     \
            const auto field_value_ = (value);                                                               \
            addValueToDictionary((key), field_value_);                                                       \
            HASH_TRACE(fmt, static_cast<decltype(field_value_ + 0)>(field_value_ & ((1ull << (bits)) - 1))); \
        }                                                                                                    \
    } while (0)

// Returns unsigned long long so the value matches the %012llx formats it is traced with, whatever
// type uint64_t is on the platform.
unsigned long long mac_value(const uint8_t mac[6])
{
    return mac_to_ulong(mac);
}

// Widens to unsigned long so the value matches the %lx formats of the L2 trace lines.
unsigned long wide(uint32_t v)
{
    return v;
}

// UDP destination ports that make a tunnel.
bool nve_port(uint16_t dport, const extra_info &extra)
{
    // Any of the three ports counts, so a configured nve_udp_dport adds to the fixed GENEVE and
    // VXLAN-GPE ports rather than replacing them.
    return dport == extra.nve_udp_dport || dport == UDP_GENEVE || dport == UDP_VXLAN_GPE;
}

} // namespace

namespace hash_calc {

// The bit of a field number in a configuration's field enables: the outer
// words from 1, the inner ones from 1000, the general fields from the
// ingress port's 1998 (the custom bytes' bits from 2).
bool field_noted(const hash_config &c, uint32_t number)
{
    // Tests the largest range first, so general field numbers never fall into the inner test. For
    // example, custom byte 0 is number 2000 and reads general_fields bit 2, number 1000 reads
    // inner bit 0, and outer number 1 reads bit 0 of word 0.
    if (number >= F::GENERAL_FIELDS_INGRESS_PORT)
        return ((c.general_fields >> (number - F::GENERAL_FIELDS_INGRESS_PORT)) & 1u) != 0;
    if (number >= 1000)
        return ((c.inner_header_fields_enable >> (number - 1000)) & 1u) != 0;
    return enable_bit(c.outer_header_field_enables, number - 1);
}

// Mirrors field_noted() and must keep the same three ranges. It only sets bits and never clears
// them, so callers zero the record before a mapping. A general field shifts within 32 bits and an
// inner one within 64.
void note_field(hash_config &c, uint32_t number)
{
    if (number >= F::GENERAL_FIELDS_INGRESS_PORT)
        c.general_fields |= 1u << (number - F::GENERAL_FIELDS_INGRESS_PORT);
    else if (number >= 1000)
        c.inner_header_fields_enable |= uint64_t{1} << (number - 1000);
    else
        c.outer_header_field_enables[(number - 1) / 32] |= 1u << ((number - 1) % 32);
}

// The packet's headers as the mapping reads them.
void classify_packet(const packet_info &pkt, const extra_info &extra, hash_calc_packet_class &c)
{
    // Starts from all-false, so a packet that matches no branch comes out as neither IP, tunnel
    // nor L4.
    c = {};
    const uint16_t et = pkt.outer_ethertype;
    c.outer_ethertype = et;
    // With any MPLS label, the packet counts as neither IPv4 nor IPv6, even under an IP ethertype.
    // ARP is tested on the ethertype alone.
    c.has_mpls = pkt.mpls_label_count != 0;
    c.is_ipv4 = !c.has_mpls && et == ETH_IPV4;
    c.is_ipv6 = !c.has_mpls && et == ETH_IPV6;
    c.is_arp = et == ETH_ARP;
    // The L3 protocol follows the ethertype alone, MPLS labels or not.
    const uint8_t l3p = et == ETH_IPV4 ? pkt.outer_proto : et == ETH_IPV6 ? pkt.outer_next_header : 0;
    c.outer_l3_proto = l3p;
    c.is_l4 = l3p == PROTO_TCP || l3p == PROTO_UDP;
    // Only the outer header's more-fragments flag marks the packet as a fragment; the later outer
    // steps test the same flag themselves.
    c.is_fragment = pkt.outer_mflag != 0;
    // A tunnel is UDP to one of the NVE ports, or GRE carrying transparent Ethernet. GRE carrying
    // IP counts as IP-in-IP instead, so the two never hold together for GRE.
    c.is_tunnel =
        (l3p == PROTO_UDP && nve_port(pkt.outer_dport, extra)) || (l3p == PROTO_GRE && pkt.gre_proto == ETH_TEB);
    c.is_ip_in_ip = l3p == PROTO_IPV4 || l3p == PROTO_IPV6 ||
                    (l3p == PROTO_GRE && (pkt.gre_proto == ETH_IPV4 || pkt.gre_proto == ETH_IPV6));

    // A tunnel keeps the packet's own inner ethertype. Otherwise one is derived: from the outer
    // protocol (an IPv4 header whose protocol is PROTO_IPV6 gives ETH_IPV6), from the GRE
    // protocol, or from the IP version found under MPLS labels.
    uint16_t it = pkt.inner_ethertype;
    if (!c.is_tunnel) {
        if (c.is_ip_in_ip)
            it = l3p == PROTO_IPV4 ? ETH_IPV4 : l3p == PROTO_IPV6 ? ETH_IPV6 : pkt.gre_proto;
        else if (c.has_mpls && pkt.inner_ip_version == 4)
            it = ETH_IPV4;
        else if (c.has_mpls && pkt.inner_ip_version == 6)
            it = ETH_IPV6;
    }
    c.inner_ethertype = it;
    c.inner_ipv4 = it == ETH_IPV4;
    c.inner_ipv6 = it == ETH_IPV6;
    // The inner L3 protocol is 0 unless the derived inner ethertype is IPv4 or IPv6, so a non-IP
    // inner never counts as L4 below.
    c.inner_l3_proto = c.inner_ipv4 ? pkt.inner_proto : c.inner_ipv6 ? pkt.inner_next_header : 0;
    // The first chip generation does not parse RoCE v2 as L4.
    c.inner_is_l4 = (c.inner_l3_proto == PROTO_TCP || c.inner_l3_proto == PROTO_UDP) &&
                    !(extra.chip_type == 0 && pkt.inner_dport == UDP_ROCE_V2);
    c.inner_is_fragment = pkt.inner_mflag != 0;
    // An outer fragment blocks every inner read, matching inner(), which returns at once for it.
    c.inner_read = !c.is_fragment && (c.is_tunnel || c.is_ip_in_ip || c.has_mpls);
}

} // namespace hash_calc

namespace {

using hash_calc::classify_packet;
using hash_calc::field_noted;
using hash_calc::field_places;
using hash_calc::note_field;

// One packet mapped onto the dictionary under the configuration's enables;
// or, with a record of what it takes, only noted there (and, with places,
// where each field taken goes).
class packet_mapper {
public:
    // Holds references only, so the mapper must not outlive its arguments. A null taken selects
    // fill mode, in which it writes the dictionary; a non-null taken selects note mode, in which
    // it only records fields there and, with places, their keys and slots.
    packet_mapper(const hash_config &cfg, const packet_info &pkt, const packet_meta &meta, const extra_info &extra,
                  hash_config *taken = nullptr, field_places *places = nullptr)
        : cfg_(cfg), pkt_(pkt), meta_(meta), extra_(extra), taken_(taken), places_(places)
    {
    }

    void map(hash_engine_params &params);

private:
    // Gates every dictionary write and every trace line. In note mode the global dictionary is
    // left as it was.
    bool filling() const { return taken_ == nullptr; }
    // Whether a field is enabled where the mapping would take it into the
    // dictionary key `key`, noting it as taken when it is.
    bool take(uint32_t number, int32_t key, uint32_t slot = 0)
    {
        const bool on = field_noted(cfg_, number);
        if (on && taken_) {
            note_field(*taken_, number);
            if (places_)
                places_->add(static_cast<uint16_t>(number), key, slot);
        }
        return on;
    }
    // General bit 0 is the ingress port; general_fields() puts the custom bytes at bits 2 to 17.
    bool take_general(uint32_t bit, int32_t key, uint32_t slot = 0)
    {
        return take(F::GENERAL_FIELDS_INGRESS_PORT + bit, key, slot);
    }
    // The fields of an IPv6 address's mask (ipv6_byte_mask): its bytes 0 to
    // 7, counted from its end, as one, then bytes 8 to 15 one by one.
    void take_ipv6_bytes(uint32_t low_half, uint32_t first_byte, int32_t key)
    {
        if (!taken_)
            return;
        uint32_t slot = 0;
        for (uint32_t v : {low_half, first_byte, first_byte + 1, first_byte + 2, first_byte + 3, first_byte + 4,
                           first_byte + 5, first_byte + 6, first_byte + 7})
            take(v, key, slot++);
    }
    // Tests the bit of outer_header_enables that header_enable_bit() gives for enable;
    // inner_header() does the same on the inner word.
    bool outer_header(uint32_t enable) const
    {
        return ((cfg_.outer_header_enables >> hash_calc::header_enable_bit(enable).bit) & 1u) != 0;
    }
    bool inner_header(uint32_t enable) const
    {
        return ((cfg_.inner_header_enables >> hash_calc::header_enable_bit(enable).bit) & 1u) != 0;
    }
    // An IPv4 address masked byte by byte: the enable of byte j keeps the
    // j-th byte from the least significant end.
    uint32_t masked_ipv4(const uint8_t addr[4], uint32_t first_byte_enable, int32_t key)
    {
        uint32_t mask = 0;
        for (uint32_t j = 0; j < 4; j++)
            if (take(first_byte_enable + j, key, j))
                mask |= 0xFFu << (8 * j);
        return bytes_to_uint32(addr) & mask;
    }
    // Every enabled one of n fields is taken.
    bool take_any_outer(uint32_t first, uint32_t n, int32_t key)
    {
        bool any = false;
        for (uint32_t j = 0; j < n; j++)
            any = take(first + j, key, j) || any;
        return any;
    }

    void classify();
    void general_fields();
    void outer_l2();
    void outer_ipv4();
    void mpls();
    void arp();
    void outer_ipv6();
    void gre();
    void outer_l4();
    void tunnel_ids();
    void inner();
    void add_ipv6(int32_t key, const uint8_t addr[16], uint64_t mask_first, uint64_t mask_second, const char *fmt);

    // References to the caller's inputs, read through the mapping but never written.
    const hash_config &cfg_;
    const packet_info &pkt_;
    const packet_meta &meta_;
    const extra_info &extra_;
    hash_config *taken_;
    field_places *places_;

    // Filled by classify(), which map() calls before any other step; the steps below read these
    // copies and cls_, not the packet's own flags.
    hash_calc_packet_class cls_ = {};
    uint16_t et_ = 0;
    uint8_t l3p_ = 0;
    bool has_mpls_ = false;
    bool is_ipv4_ = false;
    bool is_ipv6_ = false;
    bool is_arp_ = false;
    bool is_l4_ = false;
    bool is_tunnel_ = false;
    bool is_ip_in_ip_ = false;
};

void packet_mapper::classify()
{
    classify_packet(pkt_, extra_, cls_);
    et_ = cls_.outer_ethertype;
    has_mpls_ = cls_.has_mpls;
    is_ipv4_ = cls_.is_ipv4;
    is_ipv6_ = cls_.is_ipv6;
    is_arp_ = cls_.is_arp;
    l3p_ = cls_.outer_l3_proto;
    is_l4_ = cls_.is_l4;
    is_tunnel_ = cls_.is_tunnel;
    is_ip_in_ip_ = cls_.is_ip_in_ip;
}

// The ingress port goes in when its bit is set. The custom bytes are only read when the ingress
// port is nonzero: for port 0 they are neither noted nor added.
void packet_mapper::general_fields()
{
    if (take_general(0, HASH_FIELD_INGRESS_PORT))
        HASH_FIELD(HASH_FIELD_INGRESS_PORT, meta_.ingress_port, "Hashing by ingress port: 0x%x\n");
    if (meta_.ingress_port == 0)
        return;
    // Bytes whose enable is off stay 0 in the 16-byte value. The entry is added once, after the
    // loop, and only if at least one byte was on.
    uint8_t bytes[16] = {};
    bool any = false;
    for (int i = 0; i < 16; i++) {
        if (take_general(static_cast<uint32_t>(i) + 2, HASH_FIELD_CUSTOM_BYTES, static_cast<uint32_t>(i))) {
            bytes[i] = meta_.custom_bytes[i];
            any = true;
            HASH_TRACE("Hashing by custom byte[%d]: 0x%x\n", i, bytes[i]);
        }
    }
    if (any && filling())
        addToDictionary(HASH_FIELD_CUSTOM_BYTES, bytes, sizeof bytes);
}

// Outer L2 fields are gated by the header enable for the packet's kind: IPv4, IPv6, or anything
// else, which includes MPLS and ARP.
void packet_mapper::outer_l2()
{
    const bool l2_on = (outer_header(E::OUTER_L2_IPV4) && is_ipv4_) || (outer_header(E::OUTER_L2_IPV6) && is_ipv6_) ||
                       (outer_header(E::OUTER_L2_NON_IP) && !is_ipv4_ && !is_ipv6_);
    if (!l2_on)
        return;
    if (take(F::OUTER_DMAC, HASH_FIELD_OUTER_DMAC))
        HASH_FIELD(HASH_FIELD_OUTER_DMAC, mac_value(pkt_.outer_dmac), "Hashing by dmac: 0x%012llx\n");
    if (take(F::OUTER_SMAC, HASH_FIELD_OUTER_SMAC))
        HASH_FIELD(HASH_FIELD_OUTER_SMAC, mac_value(pkt_.outer_smac), "Hashing by smac: 0x%012llx\n");
    if (take(F::OUTER_ETHERTYPE, HASH_FIELD_OUTER_ETHERTYPE))
        HASH_FIELD(HASH_FIELD_OUTER_ETHERTYPE, wide(has_mpls_ ? ETH_MPLS : et_), "Hashing by ethertype: 0x%lx\n");
    if (take(F::OUTER_OVID, HASH_FIELD_OUTER_VID)) {
        // An untagged packet falls back to the port's pvid, and to 1 when that is also 0:
        // outer_vid 0 with pvid 0 hashes 1.
        const uint16_t vid = pkt_.outer_vid != 0 ? pkt_.outer_vid : extra_.pvid != 0 ? extra_.pvid : 1;
        HASH_FIELD_BITS(HASH_FIELD_OUTER_VID, wide(vid), hash_calc::VID_BITS, "Hashing by outer vlan: 0x%lx\n");
    }
    if (take(F::OUTER_ODEI, HASH_FIELD_OUTER_DEI))
        HASH_FIELD_BITS(HASH_FIELD_OUTER_DEI, wide(pkt_.outer_dei), hash_calc::DEI_BITS,
                        "Hashing by outer dei: 0x%lx\n");
    if (take(F::OUTER_OPCP, HASH_FIELD_OUTER_PCP))
        HASH_FIELD_BITS(HASH_FIELD_OUTER_PCP, wide(pkt_.outer_pcp), hash_calc::PCP_BITS,
                        "Hashing by outer pcp: 0x%lx\n");
    // A nonzero chip type always hashes the second tag. Chip type 0 hashes it only for packets
    // that are not MPLS, tunnel, IP-in-IP or GRE.
    const bool second_tag = extra_.chip_type != 0 || (!has_mpls_ && !is_tunnel_ && !is_ip_in_ip_ && l3p_ != PROTO_GRE);
    if (!second_tag)
        return;
    if (take(F::OUTER_IVID, HASH_FIELD_INNER_VID))
        HASH_FIELD_BITS(HASH_FIELD_INNER_VID, wide(pkt_.inner_vid), hash_calc::VID_BITS,
                        "Hashing by inner vlan: 0x%lx\n");
    if (take(F::OUTER_IPCP, HASH_FIELD_INNER_PCP))
        HASH_FIELD_BITS(HASH_FIELD_INNER_PCP, wide(pkt_.inner_pcp), hash_calc::PCP_BITS,
                        "Hashing by inner pcp: 0x%lx\n");
    if (take(F::OUTER_IDEI, HASH_FIELD_INNER_DEI))
        HASH_FIELD_BITS(HASH_FIELD_INNER_DEI, wide(pkt_.inner_dei), hash_calc::DEI_BITS,
                        "Hashing by inner dei: 0x%lx\n");
}

// Which header enable applies depends on whether the outer protocol is TCP or UDP. Once it is on,
// both addresses always go in, possibly masked to 0.
void packet_mapper::outer_ipv4()
{
    if (!is_ipv4_ || !(is_l4_ ? outer_header(E::OUTER_IPV4_TCP_UDP) : outer_header(E::OUTER_IPV4_NON_TCP_UDP)))
        return;
    const uint32_t sip = masked_ipv4(pkt_.outer_sip, F::OUTER_IPV4_SIP_BYTE_0, HASH_FIELD_OUTER_SIP);
    HASH_FIELD(HASH_FIELD_OUTER_SIP, sip, "Hashing by outer ipv4 sip: 0x%08x\n");
    const uint32_t dip = masked_ipv4(pkt_.outer_dip, F::OUTER_IPV4_DIP_BYTE_0, HASH_FIELD_OUTER_DIP);
    HASH_FIELD(HASH_FIELD_OUTER_DIP, dip, "Hashing by outer ipv4 dip: 0x%08x\n");
    if (take(F::OUTER_IPV4_PROTOCOL, HASH_FIELD_OUTER_L3_PROTO))
        HASH_FIELD(HASH_FIELD_OUTER_L3_PROTO, pkt_.outer_proto, "Hashing by outer ipv4 proto: 0x%x\n");
    if (take(F::OUTER_IPV4_DSCP, HASH_FIELD_OUTER_DSCP))
        HASH_FIELD_BITS(HASH_FIELD_OUTER_DSCP, pkt_.outer_dscp, hash_calc::DSCP_BITS,
                        "Hashing by outer ipv4 dscp: 0x%x\n");
    if (take(F::OUTER_IPV4_ECN, HASH_FIELD_OUTER_ECN))
        HASH_FIELD_BITS(HASH_FIELD_OUTER_ECN, pkt_.outer_ecn, hash_calc::ECN_BITS, "Hashing by outer ipv4 ecn: 0x%x\n");
    if (take(F::OUTER_IPV4_IP_L3_LENGTH, HASH_FIELD_OUTER_L3_LENGTH))
        HASH_FIELD(HASH_FIELD_OUTER_L3_LENGTH, pkt_.outer_l3_length, "Hashing by outer ipv4 l3 length: 0x%x\n");
}

// Takes at most 6 labels, even when mpls_label_count is larger. In fill mode the whole six-word
// array is added, so labels that are disabled or absent go in as 0. The stored label is not
// masked; only its trace line is.
void packet_mapper::mpls()
{
    if (!has_mpls_)
        return;
    uint32_t labels[6] = {};
    for (uint32_t j = 0; j < pkt_.mpls_label_count && j < 6; j++) {
        if (take(F::OUTER_MPLS_LABEL_0 + j, HASH_FIELD_MPLS_LABELS, j)) {
            labels[j] = pkt_.mpls_label_id[j];
            HASH_TRACE("Hashing by outer mpls label[%d]: 0x%x\n", static_cast<int>(j),
                       labels[j] & ((1u << hash_calc::MPLS_LABEL_BITS) - 1));
        }
    }
    if (filling())
        addArrayToDictionary(HASH_FIELD_MPLS_LABELS, labels, 6);
}

// ARP never counts as IPv4, so outer_ipv4() adds no address keys of its own for it, and this step
// fills the same two keys from the ARP protocol addresses.
void packet_mapper::arp()
{
    if (!is_arp_)
        return;
    // The addresses go in whole, whichever of their bytes are enabled.
    if (take_any_outer(F::OUTER_IPV4_SIP_BYTE_0, 4, HASH_FIELD_OUTER_SIP))
        HASH_FIELD(HASH_FIELD_OUTER_SIP, bytes_to_uint32(pkt_.arp_spa),
                   "Hashing by outer ipv4 sip using arp spa : 0x%08x\n");
    if (take_any_outer(F::OUTER_IPV4_DIP_BYTE_0, 4, HASH_FIELD_OUTER_DIP))
        HASH_FIELD(HASH_FIELD_OUTER_DIP, bytes_to_uint32(pkt_.arp_tpa),
                   "Hashing by outer ipv4 sip using arp tpa : 0x%08x\n");
}

// Does nothing in note mode; there, the caller's take_ipv6_bytes() has already noted the fields.
// The trace prints the four words in the order addIpv6ToDictionary() stores them: second's high
// word first and first's low word last.
void packet_mapper::add_ipv6(int32_t key, const uint8_t addr[16], uint64_t mask_first, uint64_t mask_second,
                             const char *fmt)
{
    if (!filling())
        return;
    uint64_t first, second;
    ipv6_to_ulong_pair(addr, &first, &second);
    first &= mask_first;
    second &= mask_second;
    addIpv6ToDictionary(key, first, second);
    if (hash_calc_log_level >= HASH_CALC_LOG_LEVEL_TRACE)
        hash_calc_print(fmt, static_cast<uint32_t>(second >> 32), static_cast<uint32_t>(second),
                        static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(first));
}

// ipv6_byte_mask() reads 0-based bits through enable_bit(), while field numbers count from 1,
// hence the - 1 on both positions.
void packet_mapper::outer_ipv6()
{
    if (!is_ipv6_ || !(is_l4_ ? outer_header(E::OUTER_IPV6_TCP_UDP) : outer_header(E::OUTER_IPV6_NON_TCP_UDP)))
        return;
    uint64_t mf, ms;
    take_ipv6_bytes(F::OUTER_IPV6_SIP_BYTES_0_TO_7, F::OUTER_IPV6_SIP_BYTE_8, HASH_FIELD_OUTER_SIP);
    ipv6_byte_mask(cfg_.outer_header_field_enables, F::OUTER_IPV6_SIP_BYTES_0_TO_7 - 1, F::OUTER_IPV6_SIP_BYTE_8 - 1,
                   &mf, &ms);
    add_ipv6(HASH_FIELD_OUTER_SIP, pkt_.outer_sip, mf, ms, "Hashing by outer ipv6 sip: 0x%08x 0x%08x 0x%08x 0x%08x\n");
    take_ipv6_bytes(F::OUTER_IPV6_DIP_BYTES_0_TO_7, F::OUTER_IPV6_DIP_BYTE_8, HASH_FIELD_OUTER_DIP);
    ipv6_byte_mask(cfg_.outer_header_field_enables, F::OUTER_IPV6_DIP_BYTES_0_TO_7 - 1, F::OUTER_IPV6_DIP_BYTE_8 - 1,
                   &mf, &ms);
    add_ipv6(HASH_FIELD_OUTER_DIP, pkt_.outer_dip, mf, ms, "Hashing by outer ipv6 dip: 0x%08x 0x%08x 0x%08x 0x%08x\n");
    if (take(F::OUTER_IPV6_NEXT_HEADER, HASH_FIELD_OUTER_L3_PROTO))
        HASH_FIELD(HASH_FIELD_OUTER_L3_PROTO, pkt_.outer_next_header, "Hashing by outer ipv6 next header: 0x%x\n");
    if (take(F::OUTER_IPV6_DSCP, HASH_FIELD_OUTER_DSCP))
        HASH_FIELD_BITS(HASH_FIELD_OUTER_DSCP, pkt_.outer_dscp, hash_calc::DSCP_BITS,
                        "Hashing by outer ipv6 dscp: 0x%x\n");
    if (take(F::OUTER_IPV6_ECN, HASH_FIELD_OUTER_ECN))
        HASH_FIELD_BITS(HASH_FIELD_OUTER_ECN, pkt_.outer_ecn, hash_calc::ECN_BITS, "Hashing by outer ipv6 ecn: 0x%x\n");
    if (take(F::OUTER_IPV6_IP_L3_LENGTH, HASH_FIELD_OUTER_L3_LENGTH))
        HASH_FIELD(HASH_FIELD_OUTER_L3_LENGTH, pkt_.outer_l3_length, "Hashing by outer ipv6 l3 length: 0x%x\n");
    if (take(F::OUTER_IPV6_FLOW_LABEL, HASH_FIELD_OUTER_FLOW_LABEL))
        HASH_FIELD_BITS(HASH_FIELD_OUTER_FLOW_LABEL, pkt_.outer_flow_label, hash_calc::FLOW_LABEL_BITS,
                        "Hashing by outer ipv6 flow label: 0x%x\n");
}

// An outer fragment carries no GRE header fields here. Both enables use the switch-only bits
// declared above, shifted to field numbering.
void packet_mapper::gre()
{
    if (l3p_ != PROTO_GRE || pkt_.outer_mflag != 0)
        return;
    if (take(kGreProtoEnableBit + 1, HASH_FIELD_GRE_PROTO))
        HASH_FIELD(HASH_FIELD_GRE_PROTO, pkt_.gre_proto, "Hashing by outer gre proto: 0x%x\n");
    // An enabled key is taken whatever its value; a key of 0 is only not
    // written, and its range stays 0.
    if (take(kGreKeyEnableBit + 1, HASH_FIELD_GRE_KEY) && pkt_.gre_key != 0)
        HASH_FIELD(HASH_FIELD_GRE_KEY, pkt_.gre_key, "Hashing by outer gre key: 0x%x\n");
}

// Outer ports are skipped for fragments, and they need the L4 enable of the packet's IP version.
void packet_mapper::outer_l4()
{
    if (!is_l4_ || pkt_.outer_mflag != 0 ||
        !((is_ipv4_ && outer_header(E::OUTER_L4_IPV4)) || (is_ipv6_ && outer_header(E::OUTER_L4_IPV6))))
        return;
    if (take(F::OUTER_TCP_UDP_SPORT, HASH_FIELD_OUTER_L4_SPORT))
        HASH_FIELD(HASH_FIELD_OUTER_L4_SPORT, pkt_.outer_sport, "Hashing by outer l4 sport: 0x%x\n");
    if (take(F::OUTER_TCP_UDP_DPORT, HASH_FIELD_OUTER_L4_DPORT))
        HASH_FIELD(HASH_FIELD_OUTER_L4_DPORT, pkt_.outer_dport, "Hashing by outer l4 dport: 0x%x\n");
}

// The two cases exclude each other, since l3p_ is either UDP or GRE, so the VNI key is added at
// most once. For NVGRE the key's low 8 bits are shifted out before the value is stored.
void packet_mapper::tunnel_ids()
{
    if (l3p_ == PROTO_UDP && nve_port(pkt_.outer_dport, extra_) && pkt_.outer_mflag == 0 &&
        take(F::OUTER_VNI, HASH_FIELD_VNI))
        HASH_FIELD_BITS(HASH_FIELD_VNI, pkt_.vni, hash_calc::VNI_BITS, "Hashing by outer vni: 0x%x\n");
    if (l3p_ == PROTO_GRE && pkt_.gre_proto == ETH_TEB && take(F::OUTER_VNI, HASH_FIELD_VNI))
        HASH_FIELD(HASH_FIELD_VNI, pkt_.gre_key >> 8, "Hashing by outer vni with nvgre vsid: 0x%x\n");
}

// An outer fragment stops all inner fields, including the inner L2 of a tunnel.
void packet_mapper::inner()
{
    if (pkt_.outer_mflag != 0)
        return;
    const bool in_v4 = cls_.inner_ipv4;
    const bool in_v6 = cls_.inner_ipv6;

    // Inner Ethernet fields exist only for tunnels, and are gated by the inner header enable for
    // the derived inner ethertype.
    if (is_tunnel_ && ((in_v4 && inner_header(E::INNER_L2_IPV4)) || (in_v6 && inner_header(E::INNER_L2_IPV6)) ||
                       (!in_v4 && !in_v6 && inner_header(E::INNER_L2_NON_IP)))) {
        if (take(F::INNER_SMAC, HASH_FIELD_INNER_SMAC))
            HASH_FIELD(HASH_FIELD_INNER_SMAC, mac_value(pkt_.inner_smac), "Hashing by inner smac: 0x%012llx\n");
        if (take(F::INNER_DMAC, HASH_FIELD_INNER_DMAC))
            HASH_FIELD(HASH_FIELD_INNER_DMAC, mac_value(pkt_.inner_dmac), "Hashing by inner dmac: 0x%012llx\n");
        if (take(F::INNER_ETHERTYPE, HASH_FIELD_INNER_ETHERTYPE))
            HASH_FIELD(HASH_FIELD_INNER_ETHERTYPE, pkt_.inner_ethertype, "Hashing by inner ether type: 0x%x\n");
    }

    const bool inner_is_l4 = cls_.inner_is_l4;
    // Inner L3 and L4 fields are read only under a tunnel, IP-in-IP or MPLS; a plain packet's
    // inner addresses are never hashed.
    if (!is_tunnel_ && !is_ip_in_ip_ && !has_mpls_)
        return;

    if (in_v4 && (inner_is_l4 ? inner_header(E::INNER_IPV4_TCP_UDP) : inner_header(E::INNER_IPV4_NON_TCP_UDP))) {
        const uint32_t sip = masked_ipv4(pkt_.inner_sip, F::INNER_IPV4_SIP_BYTE_0, HASH_FIELD_INNER_SIP);
        HASH_FIELD(HASH_FIELD_INNER_SIP, sip, "Hashing by inner ipv4 sip: 0x%08x\n");
        const uint32_t dip = masked_ipv4(pkt_.inner_dip, F::INNER_IPV4_DIP_BYTE_0, HASH_FIELD_INNER_DIP);
        HASH_FIELD(HASH_FIELD_INNER_DIP, dip, "Hashing by inner ipv4 dip: 0x%08x\n");
        if (take(F::INNER_IPV4_PROTOCOL, HASH_FIELD_INNER_L3_PROTO))
            HASH_FIELD(HASH_FIELD_INNER_L3_PROTO, pkt_.inner_proto, "Hashing by inner ipv4 proto: 0x%x\n");
    }
    if (in_v6 && (inner_is_l4 ? inner_header(E::INNER_IPV6_TCP_UDP) : inner_header(E::INNER_IPV6_NON_TCP_UDP))) {
        uint64_t mf, ms;
        take_ipv6_bytes(F::INNER_IPV6_SIP_BYTES_0_TO_7, F::INNER_IPV6_SIP_BYTE_8, HASH_FIELD_INNER_SIP);
        // The inner enables are one 64-bit word numbered from 1000, so the positions are made
        // 0-based by subtracting 1000 before the word is split.
        ipv6_byte_mask_from_ulong(cfg_.inner_header_fields_enable, F::INNER_IPV6_SIP_BYTES_0_TO_7 - 1000,
                                  F::INNER_IPV6_SIP_BYTE_8 - 1000, &mf, &ms);
        add_ipv6(HASH_FIELD_INNER_SIP, pkt_.inner_sip, mf, ms,
                 "Hashing by inner ipv6 sip: 0x%08x 0x%08x 0x%08x 0x%08x\n");
        take_ipv6_bytes(F::INNER_IPV6_DIP_BYTES_0_TO_7, F::INNER_IPV6_DIP_BYTE_8, HASH_FIELD_INNER_DIP);
        ipv6_byte_mask_from_ulong(cfg_.inner_header_fields_enable, F::INNER_IPV6_DIP_BYTES_0_TO_7 - 1000,
                                  F::INNER_IPV6_DIP_BYTE_8 - 1000, &mf, &ms);
        add_ipv6(HASH_FIELD_INNER_DIP, pkt_.inner_dip, mf, ms,
                 "Hashing by inner ipv6 dip: 0x%08x 0x%08x 0x%08x 0x%08x\n");
        if (take(F::INNER_IPV6_NEXT_HEADER, HASH_FIELD_INNER_L3_PROTO))
            HASH_FIELD(HASH_FIELD_INNER_L3_PROTO, pkt_.inner_next_header, "Hashing by inner ipv6 next header: 0x%x\n");
        if (take(F::INNER_IPV6_FLOW_LABEL, HASH_FIELD_INNER_FLOW_LABEL))
            HASH_FIELD_BITS(HASH_FIELD_INNER_FLOW_LABEL, pkt_.inner_flow_label, hash_calc::FLOW_LABEL_BITS,
                            "Hashing by inner ipv6 flow label: 0x%x\n");
    }
    // Inner ports also need the inner header not to be a fragment, on top of the outer check at
    // the top.
    if (inner_is_l4 && pkt_.inner_mflag == 0 &&
        ((in_v4 && inner_header(E::INNER_L4_IPV4)) || (in_v6 && inner_header(E::INNER_L4_IPV6)))) {
        if (take(F::INNER_TCP_UDP_SPORT, HASH_FIELD_INNER_L4_SPORT))
            HASH_FIELD(HASH_FIELD_INNER_L4_SPORT, pkt_.inner_sport, "Hashing by inner l4 sport: 0x%x\n");
        if (take(F::INNER_TCP_UDP_DPORT, HASH_FIELD_INNER_L4_DPORT))
            HASH_FIELD(HASH_FIELD_INNER_L4_DPORT, pkt_.inner_dport, "Hashing by inner l4 dport: 0x%x\n");
    }
}

// classify() must run first, because every later step reads its copies. The steps then append
// dictionary entries in this order. Only the packet-derived engine parameters are set here; type,
// sh and seed come from the caller. inner_sh is always 0.
void packet_mapper::map(hash_engine_params &params)
{
    classify();
    general_fields();
    outer_l2();
    outer_ipv4();
    mpls();
    arp();
    outer_ipv6();
    gre();
    outer_l4();
    tunnel_ids();
    inner();
    params.is_arp = is_arp_;
    params.has_mpls = has_mpls_;
    params.extra_src_rq_bits = extra_src_rq_bits_get(extra_.chip_type);
    params.inner_sh = 0;
}

} // namespace

namespace hash_calc {

// The mapper lives only for this call. In note mode the caller supplies a zeroed taken record.
void map_packet(const hash_config &cfg, const packet_info &pkt, const packet_meta &meta, const extra_info &extra,
                hash_engine_params &params, hash_config *taken, field_places *places)
{
    packet_mapper(cfg, pkt, meta, extra, taken, places).map(params);
}

} // namespace hash_calc

extern "C" {

// Packs the address most significant byte first, so 00:11:22:33:44:55 becomes 0x001122334455 in
// the low 48 bits.
uint64_t mac_to_ulong(const uint8_t mac[6])
{
    uint64_t v = 0;
    for (int i = 0; i < 6; i++)
        v = (v << 8) | mac[i];
    return v;
}

// Reads four bytes in network order: {10, 1, 2, 3} gives 0x0A010203.
uint32_t bytes_to_uint32(const uint8_t bytes[4])
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// first holds address bytes 0 to 3 in its low half and 4 to 7 in its high half; second does the
// same for bytes 8 to 15. addIpv6ToDictionary() then stores the words from bytes 12 to 15 down to
// bytes 0 to 3.
void ipv6_to_ulong_pair(const uint8_t bytes[16], uint64_t *first, uint64_t *second)
{
    const uint64_t w0 = bytes_to_uint32(bytes), w1 = bytes_to_uint32(bytes + 4);
    const uint64_t w2 = bytes_to_uint32(bytes + 8), w3 = bytes_to_uint32(bytes + 12);
    *first = w0 | (w1 << 32);
    *second = w2 | (w3 << 32);
}

// Bit a keeps all of second, that is, address bytes 8 to 15. Bits p to p + 3 keep address bytes 7
// down to 4, and p + 4 to p + 7 keep bytes 3 down to 0. With only bit a on, first's mask is 0 and
// second's is all ones.
void ipv6_byte_mask(const uint32_t *enables, uint32_t a, uint32_t p, uint64_t *first, uint64_t *second)
{
    uint32_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    if (enable_bit(enables, a))
        m2 = m3 = 0xFFFFFFFFu;
    for (uint32_t j = 0; j < 4; j++) {
        if (enable_bit(enables, p + j))
            m1 |= 0xFFu << (8 * j);
        if (enable_bit(enables, p + 4 + j))
            m0 |= 0xFFu << (8 * j);
    }
    *first = m0 | (uint64_t{m1} << 32);
    *second = m2 | (uint64_t{m3} << 32);
}

// Splits the 64-bit enables low word first, so that enable_bit() numbers their bits exactly as it
// does in a 64-bit shift.
void ipv6_byte_mask_from_ulong(uint64_t enables, uint32_t a, uint32_t p, uint64_t *first, uint64_t *second)
{
    const uint32_t words[2] = {static_cast<uint32_t>(enables), static_cast<uint32_t>(enables >> 32)};
    ipv6_byte_mask(words, a, p, first, second);
}

} // extern "C"
