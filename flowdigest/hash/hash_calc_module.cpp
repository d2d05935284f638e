// The hash engine: the checks of the key's layout, the symmetric swap,
// CRC-12 and XOR fold; member indexes and the rehash. The key's other steps
// are its part files: the key assembly (_slots), bit ranges of the key
// (_bits), the seed rotations (_rotations) and the permutation
// (_permutation).
#include "hash_calc_module.h"

#include <array>
#include <cassert>
#include <cmath>
#include <iterator>

namespace {

using R = hash_key_range;
using hash_calc::range_end;
using hash_calc::range_start;
using hash_calc::range_width;

// Every range but the VNI follows the one before it, from bit 0 to the
// key's last bit, for every chip generation.
constexpr bool layout_tiles_the_key(uint32_t e)
{
    uint32_t next = 0;
    for (const auto &row : hash_key_layout) {
        if (row.range == R::VNI)
            break;
        if (&row != &hash_key_row(row.range) || range_start(row.range, e) != next)
            return false;
        next = range_end(row.range, e);
    }
    return next == HASH_KEY_BASE_LEN + e && std::size(hash_key_layout) == static_cast<size_t>(R::VNI) + 1;
}

static_assert(layout_tiles_the_key(0) && layout_tiles_the_key(1) && layout_tiles_the_key(2));
static_assert(CRC_MATRIX_WIDTH == HASH_KEY_BASE_LEN + 2, "the widest key is the one of e = 2");

// Widths that the values fix: the ingress port's low seven bits, MACs of six
// bytes, addresses of four 32-bit words, 16-bit ethertypes, ports and GRE
// protocol, a VLAN identifier of 12 bits times 4 beside a 1-bit DEI and a
// 3-bit priority (the tag's control word), a 2-bit ECN below a 6-bit DSCP
// (the traffic class byte), 8-bit protocols, 20-bit flow labels, bits 10 to
// 13 of the L3 length, the 32-bit GRE key whose bits 8 to 31 are the VNI,
// and sixteen custom bytes up to the key's last bit.
static_assert(range_width(R::INGRESS_PORT) == 7 && range_width(R::INGRESS_PORT, 2) == 9);
static_assert(range_width(R::OUTER_DMAC) == 48 && range_width(R::OUTER_SMAC) == 48 &&
              range_width(R::INNER_DMAC) == 48 && range_width(R::INNER_SMAC) == 48);
static_assert(range_width(R::OUTER_SIP) == 4 * 32 && range_width(R::OUTER_DIP) == 4 * 32 &&
              range_width(R::INNER_SIP) == 4 * 32 && range_width(R::INNER_DIP) == 4 * 32);
static_assert(range_width(R::OUTER_ETHERTYPE) == 16 && range_width(R::INNER_ETHERTYPE) == 16 &&
              range_width(R::OUTER_L4_SPORT) == 16 && range_width(R::OUTER_L4_DPORT) == 16 &&
              range_width(R::INNER_L4_SPORT) == 16 && range_width(R::INNER_L4_DPORT) == 16 &&
              range_width(R::GRE_PROTO) == 16);
static_assert(range_width(R::OUTER_VID) == 12 + 2 && range_width(R::OUTER_DEI) == 1 && range_width(R::OUTER_PCP) == 3 &&
              range_end(R::OUTER_PCP) - (range_start(R::OUTER_VID) + 2) == 16);
static_assert(range_width(R::INNER_VID) == 12 + 2 && range_width(R::INNER_DEI) == 1 && range_width(R::INNER_PCP) == 3 &&
              range_end(R::INNER_PCP) - (range_start(R::INNER_VID) + 2) == 16);
static_assert(range_width(R::OUTER_ECN) == 2 && range_width(R::OUTER_DSCP) == 6 &&
              range_end(R::OUTER_DSCP) - range_start(R::OUTER_ECN) == 8);
static_assert(range_width(R::OUTER_L3_PROTO) == 8 && range_width(R::INNER_L3_PROTO) == 8);
static_assert(range_width(R::OUTER_FLOW_LABEL) == 20 && range_width(R::INNER_FLOW_LABEL) == 20);
static_assert(range_width(R::OUTER_L3_LENGTH) == 4);
static_assert(range_width(R::GRE_KEY) == 32 && range_start(R::VNI) == range_start(R::GRE_KEY) + 8 &&
              range_end(R::VNI) == range_end(R::GRE_KEY));
static_assert(range_width(R::CUSTOM_BYTES) == 16 * 8 && range_end(R::CUSTOM_BYTES) == HASH_KEY_BASE_LEN);

// The MPLS labels stay inside the address range they share.
constexpr bool mpls_labels_inside_addresses()
{
    for (uint32_t j = 0; j < hash_key_mpls_label_count; j++) {
        const R shared = j % 2 == 0 ? R::OUTER_DIP : R::OUTER_SIP;
        const uint32_t at = hash_key_mpls_label_offset(j);
        if (at < range_start(shared) || at + hash_key_mpls_label_width > range_end(shared))
            return false;
    }
    return true;
}
static_assert(mpls_labels_inside_addresses());

// The pairs that the symmetric hash orders, each of two ranges of one width
// (a width of 0 marks a pair whose widths differ).
struct range_pair {
    uint16_t first; // offsets as for e = 0
    uint16_t second;
    uint16_t width;
};

constexpr range_pair symmetric_pair(R first, R second)
{
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_start(second)),
            range_width(first) == range_width(second) ? static_cast<uint16_t>(range_width(first)) : uint16_t{0}};
}

constexpr range_pair kOuterMacs = symmetric_pair(R::OUTER_SMAC, R::OUTER_DMAC);
constexpr range_pair kOuterAddresses = symmetric_pair(R::OUTER_SIP, R::OUTER_DIP);
constexpr range_pair kOuterL4Ports = symmetric_pair(R::OUTER_L4_SPORT, R::OUTER_L4_DPORT);
constexpr range_pair kInnerMacs = symmetric_pair(R::INNER_SMAC, R::INNER_DMAC);
constexpr range_pair kInnerAddresses = symmetric_pair(R::INNER_SIP, R::INNER_DIP);
constexpr range_pair kInnerL4Ports = symmetric_pair(R::INNER_L4_SPORT, R::INNER_L4_DPORT);
static_assert(kOuterMacs.width != 0 && kOuterAddresses.width != 0 && kOuterL4Ports.width != 0 &&
              kInnerMacs.width != 0 && kInnerAddresses.width != 0 && kInnerL4Ports.width != 0);

} // namespace

extern "C" {

void hash_symmetric_swap(bitset *key, uint8_t is_arp, uint8_t has_mpls, uint8_t inner_sh, uint8_t extra_src_rq_bits)
{
    const uint32_t e = extra_src_rq_bits;
    // The first range of each pair ends up with the smaller value.
    auto order = [&](uint32_t first, uint32_t second, uint32_t width) {
        if (key_range_greater(key, e + first, e + second, width))
            key_range_swap(key, e + first, e + second, width);
    };
    order(kOuterMacs.first, kOuterMacs.second, kOuterMacs.width);
    if (!is_arp && !has_mpls)
        order(kOuterAddresses.first, kOuterAddresses.second, kOuterAddresses.width);
    if (!has_mpls)
        order(kOuterL4Ports.first, kOuterL4Ports.second, kOuterL4Ports.width);
    if (inner_sh) {
        order(kInnerMacs.first, kInnerMacs.second, kInnerMacs.width);
        if (!is_arp && !has_mpls)
            order(kInnerAddresses.first, kInnerAddresses.second, kInnerAddresses.width);
        if (!has_mpls)
            order(kInnerL4Ports.first, kInnerL4Ports.second, kInnerL4Ports.width);
    }
}

uint8_t extra_src_rq_bits_get(uint32_t chip_type)
{
    switch (chip_type) {
    case 1:
    case 2:
        return 1;
    case 3:
        return 2;
    default:
        return 0;
    }
}

} // extern "C"

namespace {

// CRC-12 run on the bit-reversed register, so that the key's bits can be fed
// a byte at a time from bit 0 upward.
constexpr uint32_t reverse12(uint32_t v)
{
    uint32_t r = 0;
    for (int i = 0; i < 12; i++)
        r |= ((v >> i) & 1u) << (11 - i);
    return r;
}

constexpr uint32_t kCrc12ReflectedPoly = reverse12(HASH_CRC12_POLY & 0xFFF);

// Slice k advances a byte through k further zero bytes, so that eight key
// bytes are folded in at once.
constexpr std::array<std::array<uint16_t, 256>, 8> kCrc12Slices = [] {
    std::array<std::array<uint16_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int b = 0; b < 8; b++)
            c = (c & 1) ? (c >> 1) ^ kCrc12ReflectedPoly : c >> 1;
        t[0][i] = static_cast<uint16_t>(c);
    }
    for (size_t k = 1; k < t.size(); k++)
        for (uint32_t i = 0; i < 256; i++)
            t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
}();

bitset *new_key(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    bitset *key = bitset_create(HASH_KEY_BASE_LEN + params->extra_src_rq_bits);
    if (key != nullptr)
        hash_key_build(key, entries, count, params->extra_src_rq_bits, params->type);
    return key;
}

// Key bit p lands on result bit w - 1 - ((n - 1 - p) mod w).
template <typename Mod>
uint64_t xor_fold(const bitset *bits, uint64_t n, uint32_t width, Mod mod)
{
    uint64_t result = 0;
    for (uint64_t p = 0; bitset_next_set_bit(bits, &p) && p < n; p++)
        result ^= uint64_t{1} << (width - 1 - mod(n - 1 - p));
    return result;
}

// Reflected CRC-64 tables, built on first use of each polynomial.
struct crc64_table {
    uint64_t poly;
    bool built;
    uint64_t entry[256];
};
crc64_table g_crc64_tables[4];
unsigned g_crc64_next;

} // namespace

extern "C" {

uint32_t hash_crc12(const bitset *key, uint8_t extra_src_rq_bits)
{
    const auto &t = kCrc12Slices;
    const uint64_t len = HASH_KEY_BASE_LEN + uint64_t{extra_src_rq_bits};
    auto word = [key](uint64_t w) { return w < key->arraysize ? key->array[w] : 0; };
    uint32_t crc = 0;
    uint64_t p = 0;
    for (; p + 64 <= len; p += 64) {
        const uint64_t v = crc ^ word(p / 64);
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
              t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
    }
    for (; p + 8 <= len; p += 8)
        crc = (crc >> 8) ^ t[0][(crc ^ (word(p / 64) >> (p % 64))) & 0xFF];
    for (; p < len; p++) {
        const uint32_t f = (crc ^ static_cast<uint32_t>(word(p / 64) >> (p % 64))) & 1u;
        crc >>= 1;
        if (f != 0)
            crc ^= kCrc12ReflectedPoly;
    }
    return reverse12(crc);
}

uint64_t hash_xor_fold(const bitset *bits, uint64_t n, uint32_t width)
{
    assert(width > 0 && width <= 64);
    // The hash's own width gets a division by a constant.
    if (width == 12)
        return xor_fold(bits, n, 12, [](uint64_t x) { return x % 12; });
    return xor_fold(bits, n, width, [width](uint64_t x) { return x % width; });
}

uint32_t hash_calc_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count,
                          bool is_ecmp)
{
    const uint8_t e = params->extra_src_rq_bits;
    bitset *key = new_key(params, entries, count);
    if (key == nullptr)
        return HASH_ENGINE_NO_MEMORY;
    if (params->sh)
        hash_symmetric_swap(key, params->is_arp, params->has_mpls, params->inner_sh, e);
    hash_seed_rotate(key, is_ecmp, params->seed, e);
    if (params->type != HASH_ENGINE_TYPE_CRC2)
        hash_calc_screambling(&key, e);
    uint32_t result = 0;
    if (hash_calc_engine_hashes_key(params->type))
        result = params->type == HASH_ENGINE_TYPE_XOR
                     ? static_cast<uint32_t>(hash_xor_fold(key, HASH_KEY_BASE_LEN + e, 12))
                     : hash_crc12(key, e);
    bitset_free(key);
    return result;
}

bool hash_calc_engine_hashes_key(uint32_t type)
{
    return type == HASH_ENGINE_TYPE_CRC || type == HASH_ENGINE_TYPE_CRC2 || type == HASH_ENGINE_TYPE_XOR;
}

uint32_t ecmp_hash_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    return hash_calc_engine(params, entries, count, true);
}

uint32_t lag_hash_engine(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    return hash_calc_engine(params, entries, count, false);
}

// ---------------------------------------------------------------------------
// Key hashes that no request kind uses.

const uint64_t *crc64_table_init(uint64_t poly)
{
    for (auto &t : g_crc64_tables)
        if (t.built && t.poly == poly)
            return t.entry;
    crc64_table &t = g_crc64_tables[g_crc64_next++ % std::size(g_crc64_tables)];
    t.poly = poly;
    for (uint64_t i = 0; i < 256; i++) {
        uint64_t c = i;
        for (int b = 0; b < 8; b++)
            c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
        t.entry[i] = c;
    }
    t.built = true;
    return t.entry;
}

uint8_t bitset_low_byte(const bitset *key)
{
    return key->arraysize != 0 ? static_cast<uint8_t>(key->array[0]) : 0;
}

uint64_t bitset_crc64(bitset *key, uint64_t poly)
{
    const uint64_t *table = crc64_table_init(poly);
    uint64_t crc = ~uint64_t{0};
    for (int i = 0; i < 157; i++) {
        const uint8_t b = bitset_low_byte(key);
        bitset_shift_right(key, 8);
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    const uint8_t last = static_cast<uint8_t>((bitset_get(key, 0) ? 1u : 0u) << 7);
    crc = table[(crc ^ last) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint64_t long_hash_calc(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    const uint8_t e = params->extra_src_rq_bits;
    bitset *key = new_key(params, entries, count);
    if (key == nullptr)
        return UINT64_MAX;
    hash_seed_rotate(key, false, params->seed, e);
    hash_calc_screambling(&key, e);
    uint64_t result = 0;
    if (params->type == HASH_ENGINE_TYPE_CRC)
        result = bitset_crc64(key, 0x20000000009ull) >> 23;
    else if (params->type == HASH_ENGINE_TYPE_XOR)
        result = hash_xor_fold(key, HASH_KEY_BASE_LEN + e, 41);
    bitset_free(key);
    return result;
}

uint32_t crc64_hash_calc(const hash_engine_params *params, const field_dictionary_entry *entries, uint32_t count)
{
    const uint8_t e = params->extra_src_rq_bits;
    bitset *key = new_key(params, entries, count);
    if (key == nullptr)
        return HASH_ENGINE_NO_MEMORY;
    if (params->sh)
        hash_symmetric_swap(key, params->is_arp, params->has_mpls, params->inner_sh, e);
    hash_calc_screambling(&key, e);
    uint32_t result;
    if (params->type == HASH_ENGINE_TYPE_CRC)
        result = static_cast<uint32_t>(bitset_crc64(key, 0xC96C5795D7870F42ull));
    else if (params->type == HASH_ENGINE_TYPE_XOR)
        result = static_cast<uint32_t>(hash_xor_fold(key, HASH_KEY_BASE_LEN + e, 12));
    else
        result = hash_crc12(key, e);
    bitset_free(key);
    return result;
}

uint32_t value_crc_calc(uint64_t value, uint8_t extra_src_rq_bits)
{
    bitset *key = bitset_create(HASH_KEY_BASE_LEN + extra_src_rq_bits);
    if (key == nullptr)
        return HASH_ENGINE_NO_MEMORY;
    const uint32_t last = extra_src_rq_bits + HASH_KEY_BASE_LEN - 1;
    for (uint32_t i = 0; i < 44; i++)
        bitset_set_to_value(key, last - 43 + i, (value >> i) & 1);
    const uint32_t crc = hash_crc12(key, extra_src_rq_bits);
    bitset_free(key);
    return crc;
}

uint32_t max_group_size_get(bool newer)
{
    return newer ? 4096 : 1024;
}

// ---------------------------------------------------------------------------
// Member indexes and rehash.

uint32_t hash_index_calc(uint32_t hash_value, uint32_t hash_size, bool newer, uint8_t extra_src_rq_bits)
{
    assert(extra_src_rq_bits <= 2);
    const auto limit = static_cast<uint32_t>(std::pow(2.0, extra_src_rq_bits) * 64.0);
    if (hash_size > limit)
        return fine_grain_hash_calc(hash_size, static_cast<uint16_t>(hash_value & 0xFFFF), newer);
    if (newer)
        return (hash_value * hash_size) >> 12;
    const uint32_t t = ((hash_value >> 2) ^ (hash_value & 3)) & 0xFFFF;
    return (t * hash_size) >> 10;
}

uint16_t fine_grain_hash_calc(uint32_t hash_size, uint16_t hash_value, bool newer)
{
    // Defined up to 12 index bits; newer chips fold from 5 bits on.
    assert(hash_size != 0 && hash_size < 8192);
    const int bits = static_cast<int>(std::log2(static_cast<double>(hash_size)));
    assert(!newer || bits >= 5);
    const int s = 12 - bits;
    uint32_t v = hash_value;
    auto fold = [&v](int from, int to, int by) {
        for (int i = from; i <= to; i++)
            v ^= ((v >> (i - by)) & 1u) << i;
    };
    if (!newer || (s >= 1 && s <= 6)) {
        fold(s, 2 * s - 1, s);
    } else if (s == 7) {
        fold(7, 11, 7);
        v ^= (v >> 5) & 3u;
    }
    return static_cast<uint16_t>(v >> s);
}

uint32_t lag_mc_index_calc(uint8_t k, uint32_t hash_value, uint32_t hash_size)
{
    assert(hash_size != 0 && k <= 12);
    const uint32_t low = hash_value & ((1u << k) - 1);
    return (low ^ ((hash_value & 0xFFF) >> (12 - k))) % hash_size;
}

uint32_t rehash_calc(uint32_t type, uint32_t hash_value, uint32_t seed)
{
    switch (type) {
    case HASH_ENGINE_TYPE_CRC:
    case HASH_ENGINE_TYPE_CRC2: {
        // One-word arrays keep their word in the record: only the division's
        // scratch arrays are allocated.
        bitset dividend, divisor, quotient;
        bitset_init(&dividend, 44);
        bitset_init(&divisor, 12);
        bitset_init(&quotient, 12);
        bitset_from_ulong(&dividend, (uint64_t{hash_value} << 32) | seed);
        bitset_from_ulong(&divisor, HASH_CRC12_POLY);
        bitset *remainder = bitset_poly_divide(&dividend, &divisor, &quotient);
        if (remainder == nullptr)
            return HASH_ENGINE_NO_MEMORY;
        bitset_free(remainder);
        return static_cast<uint32_t>(bitset_to_ulong(&quotient) & 0xFFF);
    }
    case HASH_ENGINE_TYPE_XOR: {
        bitset folded;
        bitset_init(&folded, 24);
        bitset_from_ulong(&folded, (uint64_t{hash_value} << 12) | (seed & 0xFFF));
        return static_cast<uint32_t>(hash_xor_fold(&folded, 24, 12));
    }
    case HASH_ENGINE_TYPE_RANDOM:
        return hash_value;
    default:
        return 0;
    }
}

} // extern "C"
