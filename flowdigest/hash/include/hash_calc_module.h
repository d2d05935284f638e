/* The hash model of flowdigest: field dictionary entries, the hash key, the
 * hash engine (symmetric swap, seed rotations, permutation, CRC-12 or XOR
 * fold), member indexes and the rehash. */
#ifndef HASH_CALC_MODULE_H
#define HASH_CALC_MODULE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "bitset.h"
#include "sdk_export.h"

SDK_BEGIN_DECLS

/* Key length without the extra ingress-port bits, and the widest key. */
#define HASH_KEY_BASE_LEN 1255
#define CRC_MATRIX_WIDTH 1257
/* CRC-12 generator x^12 + x^6 + x^4 + x + 1. */
#define HASH_CRC12_POLY 0x1053u

/* Returned by the engines when no key could be allocated; no hash reaches it. */
#define HASH_ENGINE_NO_MEMORY 0xFFFFFFFFu

/* Hash field keys of the field dictionary; 0 marks a removed entry. */
enum hash_field_key {
    HASH_FIELD_OUTER_SMAC = 1,
    HASH_FIELD_OUTER_DMAC = 2,
    HASH_FIELD_OUTER_DSCP = 3,
    HASH_FIELD_OUTER_L3_PROTO = 4,
    HASH_FIELD_OUTER_VID = 5,
    HASH_FIELD_OUTER_PCP = 6,
    HASH_FIELD_OUTER_DEI = 7,
    HASH_FIELD_INNER_VID = 8,
    HASH_FIELD_INNER_PCP = 9,
    HASH_FIELD_INNER_DEI = 10,
    HASH_FIELD_OUTER_SIP = 11,
    HASH_FIELD_OUTER_DIP = 12,
    HASH_FIELD_OUTER_L4_DPORT = 13,
    HASH_FIELD_OUTER_L4_SPORT = 14,
    HASH_FIELD_OUTER_ECN = 15,
    HASH_FIELD_OUTER_ETHERTYPE = 16,
    HASH_FIELD_OUTER_FLOW_LABEL = 17,
    HASH_FIELD_GRE_KEY = 18,
    HASH_FIELD_GRE_PROTO = 19,
    HASH_FIELD_INNER_L4_DPORT = 20,
    HASH_FIELD_INNER_DMAC = 21,
    HASH_FIELD_INNER_SMAC = 22,
    HASH_FIELD_INNER_ETHERTYPE = 23,
    HASH_FIELD_INNER_FLOW_LABEL = 24,
    HASH_FIELD_INNER_L3_PROTO = 25,
    HASH_FIELD_INNER_L4_SPORT = 26,
    HASH_FIELD_OUTER_L3_LENGTH = 27,
    HASH_FIELD_INGRESS_PORT = 28,
    HASH_FIELD_VNI = 29,
    HASH_FIELD_INNER_DIP = 30,
    HASH_FIELD_INNER_SIP = 31,
    HASH_FIELD_MPLS_LABELS = 32,
    HASH_FIELD_CUSTOM_BYTES = 33,
};

/* Engine hash types (the request numbers them differently). */
enum hash_engine_type {
    HASH_ENGINE_TYPE_CRC = 0,
    HASH_ENGINE_TYPE_CRC2 = 1,
    HASH_ENGINE_TYPE_XOR = 2,
    HASH_ENGINE_TYPE_RANDOM = 3,
};

/* One field of the dictionary: a value entry (field_length 0), or a byte
 * entry whose field_value refers to its own field_bytes. Byte entries hold
 * 32-bit words in host order. */
typedef struct field_dictionary_entry {
    int32_t field_key;
    uint64_t field_value;
    uint32_t field_length;
    uint8_t field_bytes[32];
} field_dictionary_entry;

typedef struct hash_engine_params {
    uint32_t type; /* enum hash_engine_type */
    uint8_t sh;
    uint8_t inner_sh;
    uint8_t is_arp;
    uint8_t has_mpls;
    uint32_t seed;
    uint8_t extra_src_rq_bits;
} hash_engine_params;

/* Key assembly. */
int hash_key_set_field(bitset *key, uint32_t start, uint32_t width, uint64_t value);
void hash_key_build(bitset *key, const field_dictionary_entry *entries, uint32_t count, uint8_t extra_src_rq_bits,
                    uint32_t type);

/* Engine. */
uint32_t ecmp_hash_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count);
uint32_t lag_hash_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count);
uint32_t hash_calc_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count,
                          bool is_ecmp);
uint8_t extra_src_rq_bits_get(uint32_t chip_type);
/* Whether the engine's hash of the type is one of the key: CRC, CRC2 and
 * XOR; RANDOM's is 0 whatever the key holds. */
bool hash_calc_engine_hashes_key(uint32_t type);

/* Steps of the engine; key positions are absolute bit indexes. */
void hash_symmetric_swap(bitset *key, uint8_t is_arp, uint8_t has_mpls, uint8_t inner_sh, uint8_t extra_src_rq_bits);
bool key_range_greater(const bitset *key, uint32_t a, uint32_t b, uint32_t width);
void key_range_swap(bitset *key, uint32_t a, uint32_t b, uint32_t width);
void hash_seed_rotate(bitset *key, bool is_ecmp, uint32_t seed, uint8_t extra_src_rq_bits);
void seed_rotation_adjust(uint32_t *a_src, uint32_t *a_dst);
void key_range_rotate(bitset *key, uint32_t start, uint32_t width, uint32_t amount);
bool bits_rotate(bitset *bits, uint32_t width, uint32_t amount);
void hash_calc_screambling(bitset **key, uint8_t extra_src_rq_bits);
uint32_t hash_crc12(const bitset *key, uint8_t extra_src_rq_bits);
uint64_t hash_xor_fold(const bitset *bits, uint64_t n, uint32_t width);

/* Further key hashes that no request kind uses. */
uint64_t long_hash_calc(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count);
uint32_t crc64_hash_calc(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count);
const uint64_t *crc64_table_init(uint64_t poly);
uint64_t bitset_crc64(bitset *key, uint64_t poly);
uint8_t bitset_low_byte(const bitset *key);
uint32_t value_crc_calc(uint64_t value, uint8_t extra_src_rq_bits);
uint32_t max_group_size_get(bool newer);

/* Member indexes and rehash. Group sizes above 8191 are outside the model. */
uint32_t hash_index_calc(uint32_t hash_value, uint32_t hash_size, bool newer, uint8_t extra_src_rq_bits);
uint16_t fine_grain_hash_calc(uint32_t hash_size, uint16_t hash_value, bool newer);
uint32_t lag_mc_index_calc(uint8_t k, uint32_t hash_value, uint32_t hash_size);
/* For CRC and CRC2 a value above 0xFFF means a bit array could not be
 * allocated. */
uint32_t rehash_calc(uint32_t type, uint32_t hash_value, uint32_t seed);

SDK_END_DECLS

#ifdef __cplusplus
/* The key's layout, the one description of it that the key assembly, the
 * symmetric swap, the seed rotations and the permutation read: every range
 * of the key in key order, each the bits of one dictionary key or of none
 * (those too are rotated and permuted). Offsets are relative to e, the
 * extra ingress-port bits of the chip generation (extra_src_rq_bits_get),
 * but for the ingress port's: it starts at absolute bit 0 and is e + 7 bits
 * wide, so a larger e moves every other range up by e. hash_key_start and
 * hash_key_width give a range's place for a chip generation's e. The VNI
 * is the one range that lies inside another, the GRE key's; the MPLS labels
 * lie in the outer address ranges (hash_key_mpls_label_offset). */
enum class hash_key_range : uint8_t {
    INGRESS_PORT,
    OUTER_DMAC,
    OUTER_SMAC,
    OUTER_ETHERTYPE,
    OUTER_VID,
    OUTER_DEI,
    OUTER_PCP,
    INNER_VID,
    INNER_DEI,
    INNER_PCP,
    OUTER_SIP,
    OUTER_DIP,
    OUTER_ECN,
    OUTER_DSCP,
    OUTER_L3_PROTO,
    OUTER_FLOW_LABEL,
    OUTER_L3_LENGTH,
    OUTER_L4_SPORT,
    OUTER_L4_DPORT,
    SPARE_483,
    SPARE_507,
    SPARE_531,
    SPARE_547,
    SPARE_579,
    GRE_KEY,
    SPARE_619,
    GRE_PROTO,
    SPARE_651,
    SPARE_667,
    INNER_DMAC,
    INNER_SMAC,
    INNER_ETHERTYPE,
    INNER_DIP,
    INNER_SIP,
    INNER_L3_PROTO,
    INNER_FLOW_LABEL,
    INNER_L4_SPORT,
    INNER_L4_DPORT,
    CUSTOM_BYTES,
    VNI, /* inside GRE_KEY; every range before it tiles the key */
};

struct hash_key_layout_row {
    hash_key_range range;
    int32_t field_key; /* enum hash_field_key; 0 for bits of no key */
    uint16_t offset;   /* relative to e, but for the ingress port's */
    uint16_t width;    /* the ingress port's without its e extra bits */
};

/* clang-format off */
inline constexpr hash_key_layout_row hash_key_layout[] = {
    {hash_key_range::INGRESS_PORT,     HASH_FIELD_INGRESS_PORT,     0,    7},
    {hash_key_range::OUTER_DMAC,       HASH_FIELD_OUTER_DMAC,       7,    48},
    {hash_key_range::OUTER_SMAC,       HASH_FIELD_OUTER_SMAC,       55,   48},
    {hash_key_range::OUTER_ETHERTYPE,  HASH_FIELD_OUTER_ETHERTYPE,  103,  16},
    {hash_key_range::OUTER_VID,        HASH_FIELD_OUTER_VID,        119,  14},
    {hash_key_range::OUTER_DEI,        HASH_FIELD_OUTER_DEI,        133,  1},
    {hash_key_range::OUTER_PCP,        HASH_FIELD_OUTER_PCP,        134,  3},
    {hash_key_range::INNER_VID,        HASH_FIELD_INNER_VID,        137,  14},
    {hash_key_range::INNER_DEI,        HASH_FIELD_INNER_DEI,        151,  1},
    {hash_key_range::INNER_PCP,        HASH_FIELD_INNER_PCP,        152,  3},
    {hash_key_range::OUTER_SIP,        HASH_FIELD_OUTER_SIP,        155,  128},
    {hash_key_range::OUTER_DIP,        HASH_FIELD_OUTER_DIP,        283,  128},
    {hash_key_range::OUTER_ECN,        HASH_FIELD_OUTER_ECN,        411,  2},
    {hash_key_range::OUTER_DSCP,       HASH_FIELD_OUTER_DSCP,       413,  6},
    {hash_key_range::OUTER_L3_PROTO,   HASH_FIELD_OUTER_L3_PROTO,   419,  8},
    {hash_key_range::OUTER_FLOW_LABEL, HASH_FIELD_OUTER_FLOW_LABEL, 427,  20},
    {hash_key_range::OUTER_L3_LENGTH,  HASH_FIELD_OUTER_L3_LENGTH,  447,  4},
    {hash_key_range::OUTER_L4_SPORT,   HASH_FIELD_OUTER_L4_SPORT,   451,  16},
    {hash_key_range::OUTER_L4_DPORT,   HASH_FIELD_OUTER_L4_DPORT,   467,  16},
    {hash_key_range::SPARE_483,        0,                           483,  24},
    {hash_key_range::SPARE_507,        0,                           507,  24},
    {hash_key_range::SPARE_531,        0,                           531,  16},
    {hash_key_range::SPARE_547,        0,                           547,  32},
    {hash_key_range::SPARE_579,        0,                           579,  8},
    {hash_key_range::GRE_KEY,          HASH_FIELD_GRE_KEY,          587,  32},
    {hash_key_range::SPARE_619,        0,                           619,  16},
    {hash_key_range::GRE_PROTO,        HASH_FIELD_GRE_PROTO,        635,  16},
    {hash_key_range::SPARE_651,        0,                           651,  16},
    {hash_key_range::SPARE_667,        0,                           667,  32},
    {hash_key_range::INNER_DMAC,       HASH_FIELD_INNER_DMAC,       699,  48},
    {hash_key_range::INNER_SMAC,       HASH_FIELD_INNER_SMAC,       747,  48},
    {hash_key_range::INNER_ETHERTYPE,  HASH_FIELD_INNER_ETHERTYPE,  795,  16},
    {hash_key_range::INNER_DIP,        HASH_FIELD_INNER_DIP,        811,  128},
    {hash_key_range::INNER_SIP,        HASH_FIELD_INNER_SIP,        939,  128},
    {hash_key_range::INNER_L3_PROTO,   HASH_FIELD_INNER_L3_PROTO,   1067, 8},
    {hash_key_range::INNER_FLOW_LABEL, HASH_FIELD_INNER_FLOW_LABEL, 1075, 20},
    {hash_key_range::INNER_L4_SPORT,   HASH_FIELD_INNER_L4_SPORT,   1095, 16},
    {hash_key_range::INNER_L4_DPORT,   HASH_FIELD_INNER_L4_DPORT,   1111, 16},
    {hash_key_range::CUSTOM_BYTES,     HASH_FIELD_CUSTOM_BYTES,     1127, 128},
    {hash_key_range::VNI,              HASH_FIELD_VNI,              595,  24},
};
/* clang-format on */

constexpr const hash_key_layout_row &hash_key_row(hash_key_range range)
{
    return hash_key_layout[static_cast<size_t>(range)];
}

/* First bit of a range in the key of a chip generation with e extra bits. */
constexpr uint32_t hash_key_start(hash_key_range range, uint32_t e)
{
    return range == hash_key_range::INGRESS_PORT ? hash_key_row(range).offset : e + hash_key_row(range).offset;
}

constexpr uint32_t hash_key_width(hash_key_range range, uint32_t e)
{
    return range == hash_key_range::INGRESS_PORT ? e + hash_key_row(range).width : hash_key_row(range).width;
}

/* MPLS label j (0 to 5) is written in 20 bits of the outer addresses'
 * ranges: labels 0, 2, 4 one after the other from the start of the
 * destination's, 1, 3, 5 from the start of the source's. */
constexpr uint32_t hash_key_mpls_label_width = 20;
constexpr uint32_t hash_key_mpls_label_count = 6;
constexpr uint16_t hash_key_mpls_label_offset(uint32_t j)
{
    return static_cast<uint16_t>(
        hash_key_row(j % 2 == 0 ? hash_key_range::OUTER_DIP : hash_key_range::OUTER_SIP).offset +
        hash_key_mpls_label_width * (j / 2));
}

/* For the files of hash_calc_module: the key's ranges by the names of its
 * layout, and where they lie for a chip generation with e extra
 * ingress-port bits. */
namespace hash_calc {

constexpr uint32_t range_start(hash_key_range range, uint32_t e = 0)
{
    return hash_key_start(range, e);
}

constexpr uint32_t range_width(hash_key_range range, uint32_t e = 0)
{
    return hash_key_width(range, e);
}

constexpr uint32_t range_end(hash_key_range range, uint32_t e = 0)
{
    return range_start(range, e) + range_width(range, e);
}

} // namespace hash_calc

/* The fixed tables of the engine, for checks. */
struct hash_key_permutation_row {
    uint16_t first; /* first source offset (absolute for the ingress-port row) */
    uint16_t last;
    const uint16_t *dst; /* destination offsets in source order, or null for a run */
    uint16_t count;      /* entries of dst */
    uint16_t run_first;  /* first destination of a run */
};

/* Amount of a seed rotation: a seed group shift K (sK), or an address amount. */
enum : int8_t { HASH_ROTATE_A_SRC = -1, HASH_ROTATE_A_DST = -2 };

struct hash_seed_rotation {
    uint16_t start; /* offset; absolute 0 for the ingress port */
    uint16_t width; /* 0: the ingress port's e + 7 */
    int8_t amount;  /* K of sK, or HASH_ROTATE_A_SRC / HASH_ROTATE_A_DST */
    bool lag_only;
};

extern const hash_key_permutation_row hash_key_permutation_rows[];
extern const size_t hash_key_permutation_row_count;
extern const hash_seed_rotation hash_seed_rotations[];
extern const size_t hash_seed_rotation_count;
/* Destination bit of every key bit of a key with e extra bits (e <= 2). */
uint16_t hash_key_permutation_dest(uint8_t extra_src_rq_bits, uint32_t src_bit);
#endif

#endif
