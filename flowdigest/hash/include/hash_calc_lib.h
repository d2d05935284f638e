/* The hash library of flowdigest: the records of one hash request and the
 * library's entry points. */
#ifndef HASH_CALC_LIB_H
#define HASH_CALC_LIB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hash_calc_module.h"
#include "sdk_export.h"

SDK_BEGIN_DECLS

/* Hash configuration of an ECMP or LAG request; mirrors the payload of the
 * RECR_v2 and SLCR_v2 registers. */
struct hash_config {
    uint8_t sh;    /* symmetric hash: nonzero on */
    uint32_t type; /* 0 CRC, 1 XOR, 2 RANDOM, 3 CRC2 */
    uint32_t seed;
    uint32_t general_fields; /* bit 0 ingress port, bit 1 value 1999, bits 2..17 custom bytes */
    uint16_t outer_header_enables;
    uint32_t outer_header_field_enables[5];
    uint16_t inner_header_enables;
    uint64_t inner_header_fields_enable;
};

/* The packet: outer header, outer-only items, inner header. Addresses are in
 * network order; numbers in host order. */
struct packet_info {
    uint8_t outer_smac[6];
    uint8_t outer_dmac[6];
    uint16_t outer_ethertype;
    uint16_t outer_vid;
    uint8_t outer_pcp;
    uint8_t outer_dei;
    uint16_t inner_vid;
    uint8_t inner_pcp;
    uint8_t inner_dei;
    uint8_t outer_ip_version;
    uint8_t outer_sip[16];
    uint8_t outer_dip[16];
    uint8_t arp_spa[4];
    uint8_t arp_tpa[4];
    uint8_t outer_proto;
    uint8_t outer_next_header;
    uint32_t outer_flow_label;
    uint8_t outer_mflag;
    uint8_t outer_dscp;
    uint8_t outer_ecn;
    uint16_t outer_l3_length;
    uint32_t mpls_label_id[6];
    uint8_t mpls_label_count;
    uint16_t outer_sport;
    uint16_t outer_dport;
    uint32_t vni;
    uint16_t gre_proto;
    uint32_t gre_key;
    uint8_t inner_smac[6];
    uint8_t inner_dmac[6];
    uint16_t inner_ethertype;
    uint8_t inner_ip_version;
    uint8_t inner_sip[16];
    uint8_t inner_dip[16];
    uint8_t inner_proto;
    uint8_t inner_next_header;
    uint32_t inner_flow_label;
    uint8_t inner_mflag;
    uint16_t inner_sport;
    uint16_t inner_dport;
};

/* What the switch knows of the packet besides its headers. */
struct packet_meta {
    uint16_t ingress_port; /* 10 bits */
    uint8_t custom_bytes[16];
};

/* Chip and group data. */
struct extra_info {
    uint32_t chip_type; /* generation 0..4 */
    uint32_t hash_size; /* group size; 0: no member index */
    uint16_t nve_udp_dport;
    uint16_t pvid;
};

/* An ECMP rehash request. */
struct rehash_params {
    uint32_t type;
    uint32_t seed;
    uint32_t hash_value;
};

/* The library's answer. */
struct hash_result {
    uint32_t hash_value;
    uint32_t index;
    uint32_t lag_mc_index;
};

typedef struct hash_config hash_config;
typedef struct packet_info packet_info;
typedef struct packet_meta packet_meta;
typedef struct extra_info extra_info;
typedef struct rehash_params rehash_params;
typedef struct hash_result hash_result;

/* Entry points. Each returns 0, or -1 for a missing record, a hash type
 * outside 0..3 or a group size above HASH_CALC_MAX_GROUP_SIZE (errno EINVAL),
 * or for a failed allocation (errno ENOMEM): the key of an ECMP or LAG hash,
 * or the bit arrays of a CRC rehash's polynomial division. On -1
 * hash_result is left as it was. The library logs nothing: the caller names
 * the failure. */
#define HASH_CALC_MAX_GROUP_SIZE 8191u

int ecmp_hash_calc(const hash_config *config, const packet_info *pkt, const packet_meta *meta, const extra_info *extra,
                   hash_result *result);
int lag_hash_calc(const hash_config *config, const packet_info *pkt, const packet_meta *meta, const extra_info *extra,
                  hash_result *result);
int packet_hash_calc(const hash_config *config, const packet_info *pkt, const packet_meta *meta,
                     const extra_info *extra, bool is_ecmp, hash_result *result);
int ecmp_rehash_calc(const rehash_params *params, const extra_info *extra, hash_result *result);

/* Whether the hash of a request's hash type (hash_config.type) is one of
 * the fields that the packet mapping takes: CRC, XOR and CRC2 hash them;
 * RANDOM hashes to 0 whatever they hold, and a type beyond the four fails
 * the calculation. */
bool hash_calc_type_takes_fields(uint32_t type);

/* How the packet mapping reads a packet's own fields: the kind of its outer
 * header and, where the inner header is hashed (behind a tunnel, IP in IP or
 * MPLS labels, in no outer fragment), the kind of the inner one. */
struct hash_calc_packet_class {
    uint16_t outer_ethertype;
    uint8_t outer_l3_proto; /* the IPv4 protocol or IPv6 next header the ethertype names; else 0 */
    bool has_mpls;          /* MPLS labels: then neither IPv4 nor IPv6 */
    bool is_ipv4;
    bool is_ipv6;
    bool is_arp;
    bool is_l4;       /* TCP or UDP */
    bool is_fragment; /* the outer mflag: no L4, tunnel items or inner header */
    bool is_tunnel;   /* UDP to a tunnel port, or GRE carrying Ethernet */
    bool is_ip_in_ip;
    bool inner_read;
    uint16_t inner_ethertype; /* as the mapping derives it */
    uint8_t inner_l3_proto;
    bool inner_ipv4;
    bool inner_ipv6;
    bool inner_is_l4;
    bool inner_is_fragment;
};
typedef struct hash_calc_packet_class hash_calc_packet_class;

/* Classifies the packet as the packet mapping does. Returns 0, or -1 for a
 * missing record (errno EINVAL). */
int hash_calc_packet_classify(const packet_info *pkt, const extra_info *extra, hash_calc_packet_class *cls);

/* Which fields the configuration lets into the hash of this packet: taken
 * gets the bits of config's field enables (outer_header_field_enables,
 * inner_header_fields_enable, general_fields) whose field the packet mapping
 * takes from the packet, whatever the field's value (a GRE key of 0 too);
 * its other members are 0. Nothing is hashed,
 * traced or added to the field dictionary. Returns 0, or -1 for a missing
 * record (errno EINVAL). */
int hash_calc_fields_taken(const hash_config *config, const packet_info *pkt, const packet_meta *meta,
                           const extra_info *extra, hash_config *taken);

/* What keeps symmetric hashing from hashing the packet's two directions
 * alike: of the pairs of key ranges that the symmetric swap orders for this
 * packet (source and destination MACs, addresses, ports), the fields that
 * config lets into one range while the field that fills the same bits of
 * the other (its partner) stays out. unpaired gets those fields, partners
 * their partners, as bits of the field enables as hash_calc_fields_taken
 * gives them; both are 0 when config's symmetric hash is off. Returns 0, or
 * -1 for a missing record (errno EINVAL) or a failed allocation (errno
 * ENOMEM). */
int hash_calc_fields_unpaired(const hash_config *config, const packet_info *pkt, const packet_meta *meta,
                              const extra_info *extra, hash_config *unpaired, hash_config *partners);

/* Trace of the selected fields: standard output, at HASH_CALC_LOG_LEVEL_TRACE
 * and above (the level starts at 2). */
#define HASH_CALC_LOG_LEVEL_TRACE 4u
extern uint32_t hash_calc_log_level;
int hash_calc_log_level_set(uint32_t level);
void hash_calc_print(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The field dictionary: the fields of the current hash, in the order the
 * packet mapping selected them. */
#define FIELD_DICTIONARY_SIZE 64
extern field_dictionary_entry field_dictionary[FIELD_DICTIONARY_SIZE];
extern uint32_t field_count;

void resetDictionary(void);
void addToDictionary(int32_t key, const void *bytes, uint32_t length);
void addArrayToDictionary(int32_t key, const uint32_t *words, uint32_t n);
void addValueToDictionary(int32_t key, uint64_t value);
void addIpv6ToDictionary(int32_t key, uint64_t first, uint64_t second);
void removeFromDictionary(int32_t key);

/* Packet bytes as numbers: the first byte is the most significant. */
uint64_t mac_to_ulong(const uint8_t mac[6]);
uint32_t bytes_to_uint32(const uint8_t bytes[4]);
/* Wi = bytes 4i..4i+3: first = W0 | W1 << 32, second = W2 | W3 << 32. */
void ipv6_to_ulong_pair(const uint8_t bytes[16], uint64_t *first, uint64_t *second);
/* Mask of an IPv6 address in the same form: enable bit a keeps bytes 8..15,
 * bit p + j keeps byte 7 - j. */
void ipv6_byte_mask(const uint32_t *enables, uint32_t a, uint32_t p, uint64_t *first, uint64_t *second);
void ipv6_byte_mask_from_ulong(uint64_t enables, uint32_t a, uint32_t p, uint64_t *first, uint64_t *second);

SDK_END_DECLS

#ifdef __cplusplus
#include <iterator>

/* Every field has its exact width and follows the one before it. */
#define HASH_CALC_FIRST_(rec, field, bytes) \
    static_assert(sizeof(((rec *)nullptr)->field) == (bytes) && offsetof(rec, field) == 0, #rec "." #field)
#define HASH_CALC_NEXT_(rec, prev, field, bytes)                                                    \
    static_assert(sizeof(((rec *)nullptr)->field) == (bytes) &&                                     \
                      offsetof(rec, field) >= offsetof(rec, prev) + sizeof(((rec *)nullptr)->prev), \
                  #rec "." #field)
HASH_CALC_FIRST_(hash_config, sh, 1);
HASH_CALC_NEXT_(hash_config, sh, type, 4);
HASH_CALC_NEXT_(hash_config, type, seed, 4);
HASH_CALC_NEXT_(hash_config, seed, general_fields, 4);
HASH_CALC_NEXT_(hash_config, general_fields, outer_header_enables, 2);
HASH_CALC_NEXT_(hash_config, outer_header_enables, outer_header_field_enables, 20);
HASH_CALC_NEXT_(hash_config, outer_header_field_enables, inner_header_enables, 2);
HASH_CALC_NEXT_(hash_config, inner_header_enables, inner_header_fields_enable, 8);
HASH_CALC_FIRST_(packet_info, outer_smac, 6);
HASH_CALC_NEXT_(packet_info, outer_smac, outer_dmac, 6);
HASH_CALC_NEXT_(packet_info, outer_dmac, outer_ethertype, 2);
HASH_CALC_NEXT_(packet_info, outer_ethertype, outer_vid, 2);
HASH_CALC_NEXT_(packet_info, outer_vid, outer_pcp, 1);
HASH_CALC_NEXT_(packet_info, outer_pcp, outer_dei, 1);
HASH_CALC_NEXT_(packet_info, outer_dei, inner_vid, 2);
HASH_CALC_NEXT_(packet_info, inner_vid, inner_pcp, 1);
HASH_CALC_NEXT_(packet_info, inner_pcp, inner_dei, 1);
HASH_CALC_NEXT_(packet_info, inner_dei, outer_ip_version, 1);
HASH_CALC_NEXT_(packet_info, outer_ip_version, outer_sip, 16);
HASH_CALC_NEXT_(packet_info, outer_sip, outer_dip, 16);
HASH_CALC_NEXT_(packet_info, outer_dip, arp_spa, 4);
HASH_CALC_NEXT_(packet_info, arp_spa, arp_tpa, 4);
HASH_CALC_NEXT_(packet_info, arp_tpa, outer_proto, 1);
HASH_CALC_NEXT_(packet_info, outer_proto, outer_next_header, 1);
HASH_CALC_NEXT_(packet_info, outer_next_header, outer_flow_label, 4);
HASH_CALC_NEXT_(packet_info, outer_flow_label, outer_mflag, 1);
HASH_CALC_NEXT_(packet_info, outer_mflag, outer_dscp, 1);
HASH_CALC_NEXT_(packet_info, outer_dscp, outer_ecn, 1);
HASH_CALC_NEXT_(packet_info, outer_ecn, outer_l3_length, 2);
HASH_CALC_NEXT_(packet_info, outer_l3_length, mpls_label_id, 24);
HASH_CALC_NEXT_(packet_info, mpls_label_id, mpls_label_count, 1);
HASH_CALC_NEXT_(packet_info, mpls_label_count, outer_sport, 2);
HASH_CALC_NEXT_(packet_info, outer_sport, outer_dport, 2);
HASH_CALC_NEXT_(packet_info, outer_dport, vni, 4);
HASH_CALC_NEXT_(packet_info, vni, gre_proto, 2);
HASH_CALC_NEXT_(packet_info, gre_proto, gre_key, 4);
HASH_CALC_NEXT_(packet_info, gre_key, inner_smac, 6);
HASH_CALC_NEXT_(packet_info, inner_smac, inner_dmac, 6);
HASH_CALC_NEXT_(packet_info, inner_dmac, inner_ethertype, 2);
HASH_CALC_NEXT_(packet_info, inner_ethertype, inner_ip_version, 1);
HASH_CALC_NEXT_(packet_info, inner_ip_version, inner_sip, 16);
HASH_CALC_NEXT_(packet_info, inner_sip, inner_dip, 16);
HASH_CALC_NEXT_(packet_info, inner_dip, inner_proto, 1);
HASH_CALC_NEXT_(packet_info, inner_proto, inner_next_header, 1);
HASH_CALC_NEXT_(packet_info, inner_next_header, inner_flow_label, 4);
HASH_CALC_NEXT_(packet_info, inner_flow_label, inner_mflag, 1);
HASH_CALC_NEXT_(packet_info, inner_mflag, inner_sport, 2);
HASH_CALC_NEXT_(packet_info, inner_sport, inner_dport, 2);
HASH_CALC_FIRST_(packet_meta, ingress_port, 2);
HASH_CALC_NEXT_(packet_meta, ingress_port, custom_bytes, 16);
HASH_CALC_FIRST_(extra_info, chip_type, 4);
HASH_CALC_NEXT_(extra_info, chip_type, hash_size, 4);
HASH_CALC_NEXT_(extra_info, hash_size, nve_udp_dport, 2);
HASH_CALC_NEXT_(extra_info, nve_udp_dport, pvid, 2);
HASH_CALC_FIRST_(rehash_params, type, 4);
HASH_CALC_NEXT_(rehash_params, type, seed, 4);
HASH_CALC_NEXT_(rehash_params, seed, hash_value, 4);
HASH_CALC_FIRST_(hash_result, hash_value, 4);
HASH_CALC_NEXT_(hash_result, hash_value, index, 4);
HASH_CALC_NEXT_(hash_result, index, lag_mc_index, 4);
static_assert(sizeof(((hash_config *)nullptr)->outer_header_field_enables[0]) == 4, "32-bit enable words");
static_assert(sizeof(((packet_info *)nullptr)->mpls_label_id[0]) == 4, "32-bit MPLS labels");
#undef HASH_CALC_FIRST_
#undef HASH_CALC_NEXT_

namespace hash_calc {

/* What the model reads in a packet's own fields to tell its headers apart;
 * the request reader names a header that they leave out by the same rules. */
constexpr uint16_t ETH_IPV4 = 0x0800;
constexpr uint16_t ETH_IPV6 = 0x86DD;
constexpr uint16_t ETH_ARP = 0x0806;
constexpr uint16_t ETH_MPLS = 0x8847;
constexpr uint16_t ETH_TEB = 0x6558; /* NVGRE */
constexpr uint8_t PROTO_IPV4 = 4;
constexpr uint8_t PROTO_TCP = 6;
constexpr uint8_t PROTO_UDP = 17;
constexpr uint8_t PROTO_IPV6 = 41;
constexpr uint8_t PROTO_GRE = 47;
constexpr uint16_t UDP_GENEVE = 6081;
constexpr uint16_t UDP_VXLAN_GPE = 4790;
constexpr uint16_t UDP_ROCE_V2 = 4791;

/* The widths in which the key takes the values that are narrower than the
 * records' fields holding them. */
constexpr unsigned VID_BITS = 12;
constexpr unsigned PCP_BITS = 3;
constexpr unsigned DEI_BITS = 1;
constexpr unsigned DSCP_BITS = 6;
constexpr unsigned ECN_BITS = 2;
constexpr unsigned FLOW_LABEL_BITS = 20;
constexpr unsigned MPLS_LABEL_BITS = 20;
constexpr unsigned VNI_BITS = 24;

/* For the files of hash_calc_lib: the packet mapping
 * (hash_calc_lib_mapping.cpp), which the entry points (hash_calc_lib.cpp)
 * and the reports of what it takes (hash_calc_lib_fields.cpp) run, what it
 * notes, and the failures of the entry points. */

/* Where a field taken goes: the dictionary key, and its place among the
 * fields of that key (the byte of an address, the label, the custom byte;
 * 0 for a field that fills its key alone). Two fields of one place in two
 * keys fill the same bits of their ranges. */
struct field_place {
    uint16_t number; /* as hash_calc_fields.h numbers it */
    int32_t key;     /* enum hash_field_key */
    uint8_t slot;
};

struct field_places {
    field_place v[192];
    size_t n = 0;
    void add(uint16_t number, int32_t key, uint32_t slot)
    {
        if (n < std::size(v))
            v[n++] = {number, key, static_cast<uint8_t>(slot)};
    }
};

/* One packet mapped onto the field dictionary under the configuration's
 * enables, params getting what the engine reads of the packet besides; or,
 * with a record of what it takes, only noted there (and, with places, where
 * each field taken goes). */
void map_packet(const hash_config &cfg, const packet_info &pkt, const packet_meta &meta, const extra_info &extra,
                hash_engine_params &params, hash_config *taken = nullptr, field_places *places = nullptr);

/* The packet's headers as the mapping reads them. */
void classify_packet(const packet_info &pkt, const extra_info &extra, hash_calc_packet_class &c);

/* Whether c's field enables hold the field of a number; set it. */
bool field_noted(const hash_config &c, uint32_t number);
void note_field(hash_config &c, uint32_t number);

/* -1 with errno EINVAL (refused) or ENOMEM (out_of_memory). */
int refused();
int out_of_memory();

} // namespace hash_calc
#endif

#endif
