/* The hash library of flowdigest: the records of one hash request and the
 * library's entry points. */
#ifndef HASH_CALC_LIB_H
#define HASH_CALC_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Hash configuration of an ECMP or LAG request; mirrors the payload of the
 * RECR_v2 and SLCR_v2 registers. */
struct hash_config {
    uint8_t sh;                 /* symmetric hash: nonzero on */
    uint32_t type;              /* 0 CRC, 1 XOR, 2 RANDOM, 3 CRC2 */
    uint32_t seed;
    uint32_t general_fields;    /* bit 0 ingress port, bit 1 value 1999, bits 2..17 custom bytes */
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
    uint16_t ingress_port;    /* 10 bits */
    uint8_t custom_bytes[16];
};

/* Chip and group data. */
struct extra_info {
    uint32_t chip_type;       /* generation 0..4 */
    uint32_t hash_size;       /* group size; 0: no member index */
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

#ifdef __cplusplus
}

#define HASH_CALC_FIELD_WIDTH_(rec, field, bytes) \
    static_assert(sizeof(((rec *)nullptr)->field) == (bytes), #rec "." #field " width")
HASH_CALC_FIELD_WIDTH_(hash_config, sh, 1);
HASH_CALC_FIELD_WIDTH_(hash_config, type, 4);
HASH_CALC_FIELD_WIDTH_(hash_config, seed, 4);
HASH_CALC_FIELD_WIDTH_(hash_config, general_fields, 4);
HASH_CALC_FIELD_WIDTH_(hash_config, outer_header_enables, 2);
HASH_CALC_FIELD_WIDTH_(hash_config, outer_header_field_enables, 20);
HASH_CALC_FIELD_WIDTH_(hash_config, inner_header_enables, 2);
HASH_CALC_FIELD_WIDTH_(hash_config, inner_header_fields_enable, 8);
HASH_CALC_FIELD_WIDTH_(packet_info, outer_smac, 6);
HASH_CALC_FIELD_WIDTH_(packet_info, outer_sip, 16);
HASH_CALC_FIELD_WIDTH_(packet_info, arp_spa, 4);
HASH_CALC_FIELD_WIDTH_(packet_info, outer_flow_label, 4);
HASH_CALC_FIELD_WIDTH_(packet_info, mpls_label_id, 24);
HASH_CALC_FIELD_WIDTH_(packet_info, mpls_label_count, 1);
HASH_CALC_FIELD_WIDTH_(packet_info, vni, 4);
HASH_CALC_FIELD_WIDTH_(packet_info, gre_proto, 2);
HASH_CALC_FIELD_WIDTH_(packet_info, gre_key, 4);
HASH_CALC_FIELD_WIDTH_(packet_info, inner_dip, 16);
HASH_CALC_FIELD_WIDTH_(packet_info, inner_dport, 2);
HASH_CALC_FIELD_WIDTH_(packet_meta, ingress_port, 2);
HASH_CALC_FIELD_WIDTH_(packet_meta, custom_bytes, 16);
HASH_CALC_FIELD_WIDTH_(extra_info, chip_type, 4);
HASH_CALC_FIELD_WIDTH_(extra_info, hash_size, 4);
HASH_CALC_FIELD_WIDTH_(extra_info, nve_udp_dport, 2);
HASH_CALC_FIELD_WIDTH_(extra_info, pvid, 2);
HASH_CALC_FIELD_WIDTH_(rehash_params, hash_value, 4);
HASH_CALC_FIELD_WIDTH_(hash_result, lag_mc_index, 4);
#undef HASH_CALC_FIELD_WIDTH_
#endif

#endif
