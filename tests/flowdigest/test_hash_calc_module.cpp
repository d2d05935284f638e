// The hash model: key layout, the engine's tables and steps, the whole
// engine against a bit-by-bit model of the same pipeline, and member
// indexes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "bitset_ptr.h"
#include "flowdigest_requests.h"
#include "hash_calc_lib.h"
#include "hash_calc_module.h"

namespace {

using testsupport::BitsetPtr;

// The key is HASH_KEY_BASE_LEN bits plus e extra ingress-port bits. At e = 0 its last bit is 1254,
// which is where the one-bit CRC cases and the custom-byte layout end.
constexpr uint32_t key_len(uint32_t e)
{
    return HASH_KEY_BASE_LEN + e;
}

// The tests rely on a new key having no set bits. EXPECT_NE records a failed allocation but does
// not stop the test, so callers still get the null pointer back.
BitsetPtr new_key(uint32_t e)
{
    BitsetPtr key = testsupport::make_bitset(key_len(e));
    EXPECT_NE(key, nullptr);
    return key;
}

// Gives the set bit indexes in ascending order, which is the order the layout cases list them in.
// bitset_next_set_bit moves i onto the next set bit, and the i++ steps past it so the same bit is
// not found again.
std::vector<uint32_t> set_bits(const bitset *b)
{
    std::vector<uint32_t> v;
    for (uint64_t i = 0; bitset_next_set_bit(b, &i); i++)
        v.push_back(static_cast<uint32_t>(i));
    return v;
}

// The key of the current field dictionary.
BitsetPtr key_of_dictionary(uint32_t e)
{
    BitsetPtr key = new_key(e);
    // The key is built from the global field_dictionary and field_count, which resetDictionary and
    // the add calls fill. The CRC engine type is passed in every case.
    hash_key_build(key.get(), field_dictionary, field_count, static_cast<uint8_t>(e), HASH_ENGINE_TYPE_CRC);
    return key;
}

// ---------------------------------------------------------------------------
// A bit-by-bit model of the pipeline, written from the description of each
// step, against which the word-level engine is pinned.

using Bits = std::vector<uint8_t>;

// Gives one byte per key bit: element i is key bit i, and only the first len bits are read.
Bits to_bits(const bitset *key, uint32_t len)
{
    Bits v(len);
    for (uint32_t i = 0; i < len; i++)
        v[i] = bitset_get(key, i);
    return v;
}

// Compares two w-bit ranges as unsigned numbers, with the higher index as the more significant
// bit. It scans down from bit w - 1 and stops at the first bit that differs. Equal ranges give
// false, so model_order leaves them in place.
bool model_greater(const Bits &k, uint32_t a, uint32_t b, uint32_t w)
{
    for (uint32_t i = w; i-- > 0;)
        if (k[a + i] != k[b + i])
            return k[a + i] > k[b + i];
    return false;
}

// After this call the range at a never holds a larger value than the range at b. The swap
// exchanges the two ranges bit by bit.
void model_order(Bits &k, uint32_t a, uint32_t b, uint32_t w)
{
    if (model_greater(k, a, b, w))
        for (uint32_t i = 0; i < w; i++)
            std::swap(k[a + i], k[b + i]);
}

// Offsets are relative to e. MACs pair 55 (outer source, per the LAG rotation example) with 7, and
// are 48 bits wide. Addresses pair 155 (source) with 283 and are 128 bits wide. Ports pair 451
// with 467 and are 16 bits wide. ARP or MPLS skips the address pair, and MPLS also skips the port
// pair. The inner pairs are ordered only when inner_sh is set, under the same conditions. Ordering
// both directions the same way is what makes a flow and its reply produce the same key.
void model_swap(Bits &k, const hash_engine_params &p)
{
    const uint32_t e = p.extra_src_rq_bits;
    model_order(k, e + 55, e + 7, 48);
    if (!p.is_arp && !p.has_mpls)
        model_order(k, e + 155, e + 283, 128);
    if (!p.has_mpls)
        model_order(k, e + 451, e + 467, 16);
    if (p.inner_sh) {
        model_order(k, e + 747, e + 699, 48);
        if (!p.is_arp && !p.has_mpls)
            model_order(k, e + 939, e + 811, 128);
        if (!p.has_mpls)
            model_order(k, e + 1095, e + 1111, 16);
    }
}

// Bit i moves to (i + amount) % w, so bits move toward higher indexes and wrap. For example, with
// w = 4 and amount 1, bit 3 lands at 0. The old range is copied first because writing in place
// would overwrite bits that have not been read yet.
void model_rotate(Bits &k, uint32_t start, uint32_t w, uint32_t amount)
{
    const Bits old(k.begin() + start, k.begin() + start + w);
    for (uint32_t i = 0; i < w; i++)
        k[start + (i + amount) % w] = old[i];
}

// The seed is split into ten 3-bit groups: s[g] is bits 3g to 3g+2, and s[10] is the top two bits.
// a_src is the XOR of the even groups and s[10]; a_dst is the XOR of the odd groups. There are two
// adjustments. When a_dst > 1, a_src is nonzero and their parities differ, a_dst drops by one, so
// (2, 5) becomes (2, 4). When a_dst is 1 and a_src is 0, a_src is raised to 1. For example, seed 8
// gives s[1] = 1, hence a_dst = 1, a_src = 0 → a_src = 1, and both addresses rotate by one.
void model_seed_rotate(Bits &k, uint32_t seed, uint32_t e, bool is_ecmp)
{
    uint32_t s[11];
    for (int g = 0; g < 10; g++)
        s[g] = (seed >> (3 * g)) & 7;
    s[10] = seed >> 30;
    uint32_t a_src = s[0] ^ s[2] ^ s[4] ^ s[6] ^ s[8] ^ s[10];
    uint32_t a_dst = s[1] ^ s[3] ^ s[5] ^ s[7] ^ s[9];
    if (a_dst > 1 && a_src != 0 && (a_dst & 1) != (a_src & 1))
        a_dst--;
    else if (a_dst == 1 && a_src == 0)
        a_src = 1;
    // Rows are applied in table order. The table test shows that the ranges never share a bit, so
    // the order does not change the result. ECMP skips the rows flagged lag_only.
    for (size_t r = 0; r < hash_seed_rotation_count; r++) {
        const hash_seed_rotation &row = hash_seed_rotations[r];
        if (is_ecmp && row.lag_only)
            continue;
        // A row's amount is either one of the two adjusted values or the bit position of a seed
        // group, which is divided by 3 to index s. For example, 15 selects s[5], which is the
        // "s15" of the rotation examples.
        const uint32_t amount = row.amount == HASH_ROTATE_A_SRC   ? a_src
                                : row.amount == HASH_ROTATE_A_DST ? a_dst
                                                                  : s[row.amount / 3];
        // A zero-width row is the ingress-port field. It starts at bit 0 without the e offset and
        // spans e + 7 bits, because the port field grows with e.
        if (row.width == 0)
            model_rotate(k, 0, e + 7, amount);
        else
            model_rotate(k, e + row.start, row.width, amount);
    }
}

// Offsets move by the e = 0 table; the e extra port bits go reversed to the
// bottom.
void model_permute(Bits &k, uint32_t e)
{
    Bits out(k.size());
    for (uint32_t s = 7; s < HASH_KEY_BASE_LEN; s++)
        out[e + hash_key_permutation_dest(0, s)] = k[e + s];
    for (uint32_t j = 0; j < 7; j++)
        out[e + hash_key_permutation_dest(0, j)] = k[j];
    for (uint32_t i = 1; i <= e; i++)
        out[i - 1] = k[e + 7 - i];
    k = out;
}

// This is a bit-serial CRC-12 with a zero start value and no final XOR. Key bit 0 is fed first;
// x^12 is implicit and the lower taps are 0x053. An all-zero key gives 0. Only the last bit set
// gives 0x053. Only the bit before it gives 0x053 after its step, then one more shift gives 0x0A6,
// with no XOR because bit 11 of 0x053 is 0.
uint32_t model_crc12(const Bits &k)
{
    uint32_t crc = 0;
    for (uint8_t b : k) {
        const uint32_t f = ((crc >> 11) & 1) ^ b;
        crc = (crc << 1) & 0xFFF;
        if (f)
            crc ^= 0x053;
    }
    return crc;
}

// Folds the first n bits into w bits, aligned from the end of the key. Bit p goes to w - 1 - ((n -
// 1 - p) % w). For example, with n = 1255 and w = 12, bit 1254 goes to 11, bit 1243 to 0, and bit
// 0 to 11 - 6 = 5. Bits at n and above are ignored.
uint64_t model_xor_fold(const Bits &k, uint64_t n, uint32_t w)
{
    uint64_t r = 0;
    for (uint64_t p = n; p-- > 0;)
        if (k[p])
            r ^= uint64_t{1} << (w - 1 - (n - 1 - p) % w);
    return r;
}

// This mirrors the engine's step order: build the key, apply the symmetric swap only when sh is
// set, rotate by seed (seed 0 moves nothing), then permute unless the type is CRC2. CRC and CRC2
// both finish with CRC-12, and XOR folds the whole key to 12 bits. Any other type gives 0.
uint32_t model_engine(const hash_engine_params &p, bool is_ecmp)
{
    const uint32_t e = p.extra_src_rq_bits;
    BitsetPtr key = key_of_dictionary(e);
    Bits k = to_bits(key.get(), key_len(e));
    if (p.sh)
        model_swap(k, p);
    model_seed_rotate(k, p.seed, e, is_ecmp);
    if (p.type != HASH_ENGINE_TYPE_CRC2)
        model_permute(k, e);
    switch (p.type) {
    case HASH_ENGINE_TYPE_CRC:
    case HASH_ENGINE_TYPE_CRC2:
        return model_crc12(k);
    case HASH_ENGINE_TYPE_XOR:
        return static_cast<uint32_t>(model_xor_fold(k, k.size(), 12));
    default:
        return 0;
    }
}

// A random dictionary touching every key, with random values, IPv4 or IPv6
// addresses and a random entry order.
void random_dictionary(std::mt19937_64 &rng)
{
    // Each field key from OUTER_SMAC to CUSTOM_BYTES is kept when rng() % 3 != 0, which is about
    // two in three. The kept keys are shuffled so that layouts are checked against varying entry
    // orders.
    resetDictionary();
    std::vector<int32_t> keys;
    for (int32_t k = HASH_FIELD_OUTER_SMAC; k <= HASH_FIELD_CUSTOM_BYTES; k++)
        if (rng() % 3 != 0)
            keys.push_back(k);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int32_t k : keys) {
        switch (k) {
        case HASH_FIELD_OUTER_SIP:
        case HASH_FIELD_OUTER_DIP:
        case HASH_FIELD_INNER_SIP:
        case HASH_FIELD_INNER_DIP:
            // A coin flip chooses between a 32-bit value and a two-word IPv6 entry, so both
            // address forms are exercised.
            if (rng() & 1)
                addValueToDictionary(k, rng());
            else
                addIpv6ToDictionary(k, rng(), rng());
            break;
        case HASH_FIELD_MPLS_LABELS: {
            uint32_t labels[6];
            for (uint32_t &l : labels)
                l = static_cast<uint32_t>(rng());
            addArrayToDictionary(k, labels, 6);
            break;
        }
        case HASH_FIELD_CUSTOM_BYTES: {
            uint8_t bytes[16];
            for (uint8_t &b : bytes)
                b = static_cast<uint8_t>(rng());
            addToDictionary(k, bytes, sizeof bytes);
            break;
        }
        case HASH_FIELD_INGRESS_PORT:
            // Port values stay below 1024.
            addValueToDictionary(k, rng() % 1024);
            break;
        default:
            // Shifting by a random 0 to 63 bits produces values of every width, from full 64-bit
            // down to very small, so both truncation and short values are exercised.
            addValueToDictionary(k, rng() >> (rng() % 64));
            break;
        }
    }
}

TEST(HashEngine, MatchesTheBitByBitModel)
{
    std::mt19937_64 rng(2024);
    // type is round % 4, and e is (round / 4) % 3. This means every run of 12 rounds covers each
    // type at each e: rounds 0–3 use e = 0, 4–7 use e = 1, and 8–11 use e = 2. is_ecmp flips every
    // 12 rounds, and every fifth round has seed 0.
    for (int round = 0; round < 3000; round++) {
        random_dictionary(rng);
        hash_engine_params p = {};
        p.type = static_cast<uint32_t>(round % 4);
        p.extra_src_rq_bits = static_cast<uint8_t>((round / 4) % 3);
        p.sh = (rng() & 1) != 0;
        p.inner_sh = (rng() % 4) == 0;
        p.is_arp = (rng() % 4) == 0;
        p.has_mpls = (rng() % 4) == 0;
        p.seed = round % 5 == 0 ? 0 : static_cast<uint32_t>(rng());
        const bool is_ecmp = (round / 12) % 2 == 0;
        SCOPED_TRACE(testing::Message() << "round " << round << " type " << p.type << " e " << int{p.extra_src_rq_bits}
                                        << " seed " << p.seed);
        const uint32_t got = hash_calc_engine(&p, field_dictionary, field_count, is_ecmp);
        ASSERT_EQ(got, model_engine(p, is_ecmp));
        // Every result must fit in 12 bits.
        ASSERT_LT(got, 4096u);
    }
}

TEST(HashEngine, Crc12MatchesTheBitSerialCrc)
{
    std::mt19937_64 rng(5);
    for (uint32_t e = 0; e <= 2; e++) {
        for (int round = 0; round < 200; round++) {
            BitsetPtr key = new_key(e);
            // Using rng() & rng() sets each bit with probability one in four. The model only reads
            // the first key_len bits, so the tail is masked before the word-level CRC is compared
            // on those same bits.
            for (uint64_t w = 0; w < key->arraysize; w++)
                key->array[w] = rng() & rng();
            bitset_mask_tail(key.get());
            ASSERT_EQ(hash_crc12(key.get(), static_cast<uint8_t>(e)), model_crc12(to_bits(key.get(), key_len(e))));
        }
    }
}

// Key bit k alone gives x^(L - 1 - k + 12) mod the generator.
TEST(HashEngine, Crc12OfOneBitIsAPowerOfX)
{
    // A single set bit k in an L-bit key leaves x^(L - 1 - k + 12) mod the generator. For example,
    // with e = 0 and bit 0, L = 1255 gives x^1266, and the known value is 0xF74. The last bit
    // gives x^12, which is the generator's low taps, 0x053.
    const struct {
        uint32_t e;
        uint32_t bit;
        uint32_t crc; // known value, or 0 where only the power of x is checked
    } cases[] = {{0, 0, 0xF74}, {0, 1254, 0x053}, {2, 1256, 0x053}, {0, 1253, 0x0A6},
                 {1, 0, 0},     {2, 0, 0},        {1, 600, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "e " << c.e << " bit " << c.bit);
        BitsetPtr key = new_key(c.e);
        bitset_set_to_value(key.get(), c.bit, true);
        const uint32_t crc = hash_crc12(key.get(), static_cast<uint8_t>(c.e));

        BitsetPtr power = testsupport::make_bitset(1280);
        // The dividend has 1280 bits, which holds the highest power used: e = 2 and bit 0 give
        // 1257 - 1 - 0 + 12 = 1268.
        bitset_set_to_value(power.get(), key_len(c.e) - 1 - c.bit + 12, true);
        BitsetPtr gen = testsupport::make_bitset(64);
        bitset_from_ulong(gen.get(), HASH_CRC12_POLY);
        BitsetPtr quotient = testsupport::make_bitset(1280);
        BitsetPtr rem(bitset_poly_divide(power.get(), gen.get(), quotient.get()));
        ASSERT_NE(rem, nullptr);
        // The remainder has degree below 12, so its lowest word alone holds it.
        EXPECT_EQ(crc, rem->array[0]);
        if (c.crc != 0) {
            EXPECT_EQ(crc, c.crc);
        }
    }
}

TEST(HashEngine, XorFoldLandsBitsFromTheEnd)
{
    for (uint32_t e = 0; e <= 2; e++) {
        const uint32_t len = key_len(e);
        for (uint32_t p : {0u, 1u, 11u, 12u, 600u, len - 12, len - 1}) {
            BitsetPtr key = new_key(e);
            bitset_set_to_value(key.get(), p, true);
            // Adding 12 * 200 = 2400 keeps the subtraction non-negative for any key length up to
            // 1257. For example, with e = 0 and p = 0: 2400 - 1255 = 1145, and 1145 % 12 = 5,
            // which agrees with the model.
            const uint32_t want_bit = ((p + 12 * 200) - len) % 12;
            EXPECT_EQ(hash_xor_fold(key.get(), len, 12), uint64_t{1} << want_bit) << "e " << e << " bit " << p;
        }
    }
    // Bits at and above n do not count.
    BitsetPtr small = testsupport::make_bitset(64);
    // Bits 0 to 11 are 0xFFF and bits 12 to 23 are zero. The 0xABC above bit 31 lies past n = 24,
    // so the fold is 0xFFF.
    bitset_from_ulong(small.get(), 0xABC00000FFFull);
    EXPECT_EQ(hash_xor_fold(small.get(), 24, 12), 0xFFFu);
}

// With no entries the key is all zeros. Swap, rotation and permutation only move bits, and CRC-12
// from a zero start or an XOR fold of zeros stays 0. So every type, seed and e, with sh on, must
// give 0.
TEST(HashEngine, EmptyDictionaryHashesToZero)
{
    for (uint32_t type = 0; type < 4; type++) {
        for (uint32_t seed : {0u, 0x12345678u, 0xFFFFFFFFu}) {
            hash_engine_params p = {};
            p.type = type;
            p.seed = seed;
            p.sh = 1;
            p.extra_src_rq_bits = 2;
            EXPECT_EQ(ecmp_hash_engine(&p, field_dictionary, 0), 0u);
            EXPECT_EQ(lag_hash_engine(&p, field_dictionary, 0), 0u);
        }
    }
}

TEST(HashEngine, ChipGenerationGivesExtraPortBits)
{
    // Chips 1 and 2 give one extra port bit and chip 3 gives two. Chip 0, chip 4 and an unknown 99
    // give none.
    const std::pair<uint32_t, uint8_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 0}, {99, 0}};
    for (const auto &[chip, e] : cases)
        EXPECT_EQ(extra_src_rq_bits_get(chip), e) << chip;
}

// ---------------------------------------------------------------------------
// Key layout.

std::vector<uint32_t> range(uint32_t first, uint32_t n)
{
    // n consecutive values starting at first, used for contiguous field ranges.
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; i++)
        v[i] = first + i;
    return v;
}

// One single-field layout case. bits must be in ascending order because set_bits returns them that
// way.
struct LayoutCase {
    const char *what;
    uint32_t e;
    int32_t key;
    uint64_t value;
    std::vector<uint32_t> bits; // relative to e unless `absolute`
    bool absolute;
};

TEST(HashKey, FieldsLandInTheirRanges)
{
    // Port cases are absolute because the port field starts at bit 0 for every e. The key holds
    // port - 1, so port 1 sets nothing. Port 200 stores 199, whose bits are 0, 1, 2, 6 and 7: the
    // 7-bit field at e = 0 keeps 0, 1, 2 and 6, and the 9-bit field at e = 2 also keeps 7. The
    // 4-bit L3 length field at 447 takes value bits 10 to 13, so 0x3C00 fills it and 0x03FF sets
    // nothing. IPv4 0x0A000001 sets 155 and 155 + 25 and 155 + 27.
    const LayoutCase cases[] = {
        {"dmac e=0", 0, HASH_FIELD_OUTER_DMAC, 1, {7}, false},
        {"dmac e=2", 2, HASH_FIELD_OUTER_DMAC, 1, {9}, true},
        {"port 1", 1, HASH_FIELD_INGRESS_PORT, 1, {}, true},
        {"port 0", 0, HASH_FIELD_INGRESS_PORT, 0, {6}, true},
        {"port 200", 0, HASH_FIELD_INGRESS_PORT, 200, {0, 1, 2, 6}, true}, // 199 & 0x7F = 71
        {"port 200 e=2", 2, HASH_FIELD_INGRESS_PORT, 200, {0, 1, 2, 6, 7}, true},
        {"vid 0xFFF", 1, HASH_FIELD_OUTER_VID, 0xFFF, range(121, 12), false},
        {"second vid", 0, HASH_FIELD_INNER_VID, 1, {139}, false},
        {"l3 length 0x3C00", 0, HASH_FIELD_OUTER_L3_LENGTH, 0x3C00, {447, 448, 449, 450}, false},
        {"l3 length 0x03FF", 0, HASH_FIELD_OUTER_L3_LENGTH, 0x03FF, {}, false},
        {"ipv4 sip", 1, HASH_FIELD_OUTER_SIP, 0x0A000001, {155, 180, 182}, false},
        {"dscp", 0, HASH_FIELD_OUTER_DSCP, 0x3F, {413, 414, 415, 416, 417, 418}, false},
        {"ecn keeps 2 bits", 0, HASH_FIELD_OUTER_ECN, 0x7, {411, 412}, false},
        {"dei", 0, HASH_FIELD_OUTER_DEI, 1, {133}, false},
        {"pcp", 0, HASH_FIELD_OUTER_PCP, 4, {136}, false},
        {"vni", 0, HASH_FIELD_VNI, 1, {595}, false},
        {"gre key", 0, HASH_FIELD_GRE_KEY, 0x80000001, {587, 618}, false},
        {"inner dport", 2, HASH_FIELD_INNER_L4_DPORT, 0x8000, {1126}, false},
        {"inner flow label", 0, HASH_FIELD_INNER_FLOW_LABEL, 0xFFFFFFFF, range(1075, 20), false},
    };
    for (const LayoutCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The dictionary is reset for each case, so the key holds only that case's field.
        resetDictionary();
        addValueToDictionary(c.key, c.value);
        BitsetPtr key = key_of_dictionary(c.e);
        std::vector<uint32_t> want = c.bits;
        // Relative offsets are shifted by e, because every field above the port moves up by the
        // extra port bits.
        if (!c.absolute)
            for (uint32_t &b : want)
                b += c.e;
        EXPECT_EQ(set_bits(key.get()), want);
    }
}

TEST(HashKey, ByteEntriesFillTheirWords)
{
    // IPv6: the address's least significant bit at the start, its most
    // significant bit 127 above.
    resetDictionary();
    addIpv6ToDictionary(HASH_FIELD_INNER_DIP, 0x80000000ull, 1ull << 32);
    BitsetPtr key = key_of_dictionary(1);
    EXPECT_EQ(set_bits(key.get()), (std::vector<uint32_t>{1 + 811, 1 + 811 + 127}));

    // Sixteen custom bytes: byte 15 in the last eight key bits.
    uint8_t bytes[16] = {};
    bytes[0] = 0x01;
    bytes[15] = 0xFF;
    resetDictionary();
    addToDictionary(HASH_FIELD_CUSTOM_BYTES, bytes, sizeof bytes);
    key = key_of_dictionary(2);
    // Byte 15 = 0xFF fills 1247 to 1254, the last eight base bits, and byte 0 = 0x01 sets 1127,
    // the start of the custom-byte range. All of these are shifted by e = 2.
    std::vector<uint32_t> want = range(2 + 1247, 8);
    want.insert(want.begin(), 2 + 1127);
    EXPECT_EQ(set_bits(key.get()), want);

    // MPLS labels: 20 bits each, alternating destination and source range.
    const uint32_t labels[6] = {1, 1, 1, 1, 1, 0xFFFFFFFF};
    resetDictionary();
    addArrayToDictionary(HASH_FIELD_MPLS_LABELS, labels, 6);
    key = key_of_dictionary(0);
    // Each label keeps 20 bits. The all-ones sixth label therefore fills only 195 to 214. With
    // alternation, labels 1, 3 and 5 take the 20-bit slots from 155 (155, 175, 195), and labels 0,
    // 2 and 4 take those from 283 (283, 303, 323). A value of 1 sets the first bit of its slot.
    want = range(195, 20);
    want.insert(want.begin(), {155, 175});
    want.insert(want.end(), {283, 303, 323});
    EXPECT_EQ(set_bits(key.get()), want);
}

TEST(HashKey, LaterEntriesWinAndRemovedOnesAreSkipped)
{
    resetDictionary();
    // The GRE key fills 587 to 618. The later VNI, which starts at 595, overwrites 595 to 618 with
    // zeros, so only 587 to 594 stay set. The removed DMAC and key 40 add nothing.
    addValueToDictionary(HASH_FIELD_GRE_KEY, 0xFFFFFFFF);
    addValueToDictionary(HASH_FIELD_VNI, 0);
    addValueToDictionary(HASH_FIELD_OUTER_DMAC, 1);
    removeFromDictionary(HASH_FIELD_OUTER_DMAC);
    addValueToDictionary(40, 1); // not a hash field key
    BitsetPtr key = key_of_dictionary(0);
    EXPECT_EQ(set_bits(key.get()), (std::vector<uint32_t>{587, 588, 589, 590, 591, 592, 593, 594}));
}

TEST(HashKey, SetFieldRefusesRangesPastTheCapacity)
{
    BitsetPtr key = new_key(0); // capacity 1280 bits
    // The boundary is set by these calls: a field whose start plus width reaches 1280 is refused
    // and leaves the key unchanged, while start plus width of 1279 is accepted.
    EXPECT_EQ(hash_key_set_field(key.get(), 1279, 1, 1), -1);
    EXPECT_EQ(hash_key_set_field(key.get(), 1270, 10, 0x3FF), -1);
    EXPECT_TRUE(set_bits(key.get()).empty());
    EXPECT_EQ(hash_key_set_field(key.get(), 1270, 9, 0x1FF), 0);
    EXPECT_EQ(bitset_count(key.get()), 9u);
    // Bits 60 to 67 straddle words 0 and 1. The low nibble 5 of 0xA5 lands in the top of word 0,
    // and the high nibble A in the bottom of word 1.
    EXPECT_EQ(hash_key_set_field(key.get(), 60, 8, 0xA5), 0); // across a word boundary
    EXPECT_EQ(key->array[0] >> 60, 0x5u);
    EXPECT_EQ(key->array[1] & 0xF, 0xAu);
}

// ---------------------------------------------------------------------------
// Tables.

TEST(HashTables, PermutationIsABijectionForEveryE)
{
    for (uint32_t e = 0; e <= 2; e++) {
        std::set<uint32_t> dest;
        for (uint32_t b = 0; b < key_len(e); b++)
            dest.insert(hash_key_permutation_dest(static_cast<uint8_t>(e), b));
        // len distinct unsigned destinations whose maximum is len - 1 must be exactly 0 to len -
        // 1, so the map is a bijection.
        EXPECT_EQ(dest.size(), key_len(e));
        EXPECT_EQ(*dest.rbegin(), key_len(e) - 1);
    }
    // The extra port bits, reversed, at the bottom.
    EXPECT_EQ(hash_key_permutation_dest(2, 8), 0u);
    EXPECT_EQ(hash_key_permutation_dest(2, 7), 1u);
    EXPECT_EQ(hash_key_permutation_dest(1, 7), 0u);
    // Spot values: a port bit, the first MAC bit, the last custom-byte bit.
    EXPECT_EQ(hash_key_permutation_dest(0, 0), 782u);
    EXPECT_EQ(hash_key_permutation_dest(2, 0), 784u);
    EXPECT_EQ(hash_key_permutation_dest(0, 7), 1000u);
    EXPECT_EQ(hash_key_permutation_dest(1, 8), 1001u);
    EXPECT_EQ(hash_key_permutation_dest(0, 1254), 1254u);
    EXPECT_EQ(hash_key_permutation_dest(0, 137), 5u);
}

TEST(HashTables, PermutationRowsHaveTheirSizes)
{
    // 28 rows cover 0 to 1254 contiguously. count is checked only on rows that carry a dst table.
    const std::pair<uint16_t, uint16_t> rows[] = {{0, 6},       {7, 54},      {55, 102},   {103, 118},   {119, 136},
                                                  {137, 154},   {155, 282},   {283, 410},  {411, 426},   {427, 446},
                                                  {447, 450},   {451, 466},   {467, 482},  {483, 586},   {587, 618},
                                                  {619, 634},   {635, 650},   {651, 698},  {699, 746},   {747, 794},
                                                  {795, 810},   {811, 938},   {939, 1066}, {1067, 1074}, {1075, 1094},
                                                  {1095, 1110}, {1111, 1126}, {1127, 1254}};
    ASSERT_EQ(hash_key_permutation_row_count, std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        const hash_key_permutation_row &row = hash_key_permutation_rows[i];
        EXPECT_EQ(row.first, rows[i].first);
        EXPECT_EQ(row.last, rows[i].second);
        if (row.dst != nullptr) {
            EXPECT_EQ(row.count, row.last - row.first + 1) << row.first;
        }
    }
}

TEST(HashTables, RotationRowsAreDisjointAndSomeAreLagOnly)
{
    // 35 rows, of which six are lag_only. These are the rows that ECMP skips.
    ASSERT_EQ(hash_seed_rotation_count, 35u);
    std::set<uint16_t> lag_only;
    for (size_t r = 0; r < hash_seed_rotation_count; r++)
        if (hash_seed_rotations[r].lag_only)
            lag_only.insert(hash_seed_rotations[r].start);
    EXPECT_EQ(lag_only, (std::set<uint16_t>{7, 55, 103, 119, 137, 795}));

    // For each e, every row's range must fit inside the key, and no bit may be claimed by two
    // rows. owner records the first row to claim each bit. Zero-width rows are placed the same way
    // the rotation applies them.
    for (uint32_t e = 0; e <= 2; e++) {
        std::vector<int> owner(key_len(e), -1);
        for (size_t r = 0; r < hash_seed_rotation_count; r++) {
            const hash_seed_rotation &row = hash_seed_rotations[r];
            const uint32_t start = row.width == 0 ? 0 : e + row.start;
            const uint32_t width = row.width == 0 ? e + 7 : row.width;
            ASSERT_LE(start + width, key_len(e));
            for (uint32_t b = start; b < start + width; b++) {
                EXPECT_EQ(owner[b], -1) << "rows " << owner[b] << " and " << r << " share bit " << b;
                owner[b] = static_cast<int>(r);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Engine steps.

TEST(HashEngine, RangeRotationMovesTowardHigherBits)
{
    std::mt19937_64 rng(9);
    for (uint32_t width : {2u, 6u, 16u, 48u, 64u, 65u, 128u}) {
        // The widths cross the 64-bit word boundary and the range starts at bit 100, so wide
        // ranges span words. The amounts include exact multiples of width and amounts past it, so
        // the expected rotation uses amount % width.
        for (uint32_t amount : {1u, 3u, width - 1, width, width + 1, 7 * width + 5}) {
            BitsetPtr key = new_key(0);
            for (uint64_t w = 0; w < key->arraysize; w++)
                key->array[w] = rng();
            bitset_mask_tail(key.get());
            Bits want = to_bits(key.get(), key_len(0));
            model_rotate(want, 100, width, amount % width);

            // The same on a 128-bit array holding just the range.
            BitsetPtr range = testsupport::make_bitset(128);
            for (uint32_t i = 0; i < width; i++)
                bitset_set_to_value(range.get(), i, bitset_get(key.get(), 100 + i));

            key_range_rotate(key.get(), 100, width, amount);
            EXPECT_EQ(to_bits(key.get(), key_len(0)), want) << width << " by " << amount;
            // The standalone rotation is called only with a nonzero reduced amount, and bits at
            // and above width must stay clear.
            if (amount % width != 0) {
                ASSERT_TRUE(bits_rotate(range.get(), width, amount % width));
                for (uint32_t i = 0; i < 128; i++)
                    ASSERT_EQ(bitset_get(range.get(), i), i < width && want[100 + i]) << width << " bit " << i;
            }
        }
    }
}

TEST(HashEngine, SeedRotationAdjustment)
{
    struct Case {
        uint32_t src, dst, want_src, want_dst;
    };
    // (0, 1) → (1, 1) follows the second branch. (1, 2) → (1, 1), (2, 5) → (2, 4) and (4, 7) → (4,
    // 6) each drop a_dst by one on differing parity. (0, 3) is unchanged because a_src is 0.
    const Case cases[] = {{0, 1, 1, 1}, {1, 0, 1, 0}, {1, 2, 1, 1}, {2, 5, 2, 4}, {2, 2, 2, 2},
                          {3, 5, 3, 5}, {0, 3, 0, 3}, {0, 0, 0, 0}, {7, 7, 7, 7}, {4, 7, 4, 6}};
    for (const Case &c : cases) {
        uint32_t src = c.src, dst = c.dst;
        seed_rotation_adjust(&src, &dst);
        EXPECT_EQ(src, c.want_src) << c.src << "," << c.dst;
        EXPECT_EQ(dst, c.want_dst) << c.src << "," << c.dst;
    }
}

TEST(HashEngine, SeedRotationsByExample)
{
    struct Case {
        const char *what;
        uint32_t seed;
        bool is_ecmp;
        uint32_t bit;  // set before, relative to e
        uint32_t want; // after
    };
    // "s15 = 3" puts 3 in s[5]. ECN is 2 bits wide, so an amount of 3 wraps to 1. DSCP at 413 is 6
    // bits wide, so s[5] = 7 moves 418 by 1 to 413. The second tag spans 137 to 154 (18 bits), so
    // 154 moved by 2 lands at 138.
    const Case cases[] = {
        {"seed 0 moves nothing", 0, false, 155, 155},
        {"s6: source address by 1", 64, true, 155, 156},
        {"s6: source address wraps", 64, true, 282, 155},
        {"s6 leaves the destination", 64, true, 283, 283},
        {"s3 alone: both addresses by 1", 8, true, 283, 284},
        {"s3 alone: source too", 8, true, 155, 156},
        {"s15 = 3: ECN by 1", 3u << 15, true, 411, 412},
        {"s15 = 3: DSCP by 3", 3u << 15, true, 413, 416},
        {"s15 = 7: DSCP by 1", 7u << 15, true, 418, 413},
        {"ECMP keeps the outer MACs", 0xFFFFFFFF, true, 7, 7},
        {"ECMP keeps the VLAN tags", 0xFFFFFFFF, true, 137, 137},
        {"ECMP keeps the ethertypes", 0xFFFFFFFF, true, 795, 795},
        {"LAG rotates the outer source MAC", 1u << 15, false, 55, 56},
        {"LAG rotates the outer ethertype", 5u << 27, false, 110, 115},
        {"LAG rotates the second tag", 2u << 21, false, 154, 138},
    };
    for (uint32_t e = 0; e <= 2; e++) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", e " << e);
            BitsetPtr key = new_key(e);
            bitset_set_to_value(key.get(), e + c.bit, true);
            hash_seed_rotate(key.get(), c.is_ecmp, c.seed, static_cast<uint8_t>(e));
            EXPECT_EQ(set_bits(key.get()), std::vector<uint32_t>{e + c.want});
        }
    }
    // The ingress port rotates within its e + 7 bits by s24.
    BitsetPtr key = new_key(2);
    bitset_set_to_value(key.get(), 8, true);
    hash_seed_rotate(key.get(), true, 1u << 24, 2);
    EXPECT_EQ(set_bits(key.get()), std::vector<uint32_t>{0});
}

TEST(HashEngine, SymmetricSwapOrdersThePairs)
{
    struct Case {
        uint8_t is_arp, has_mpls, inner_sh;
        bool macs, addresses, ports;
    };
    const Case cases[] = {
        {0, 0, 0, true, true, true}, {1, 0, 0, true, false, true},  {0, 1, 0, true, false, false},
        {0, 0, 1, true, true, true}, {1, 1, 1, true, false, false},
    };
    // Each pair's first range holds the larger value before the swap.
    const std::pair<uint32_t, uint32_t> outer[] = {{55, 7}, {155, 283}, {451, 467}};
    const std::pair<uint32_t, uint32_t> inner[] = {{747, 699}, {939, 811}, {1095, 1111}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "arp " << int{c.is_arp} << " mpls " << int{c.has_mpls} << " inner "
                                        << int{c.inner_sh});
        BitsetPtr key = new_key(1);
        // In each pair, the first range gets bit 5 and the second gets bit 2, so the first holds
        // the larger value. After an ordering swap, the first range has bit 2 instead.
        for (int i = 0; i < 3; i++) {
            for (const auto &[first, second] : {outer[i], inner[i]}) {
                bitset_set_to_value(key.get(), 1 + first + 5, true);
                bitset_set_to_value(key.get(), 1 + second + 2, true);
            }
        }
        hash_symmetric_swap(key.get(), c.is_arp, c.has_mpls, c.inner_sh, 1);
        const bool ordered[] = {c.macs, c.addresses, c.ports};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(bitset_get(key.get(), 1 + outer[i].first + 2), ordered[i]) << "outer pair " << i;
            // Inner pairs are ordered only with inner_sh, under the same ARP and MPLS rules as the
            // outer pairs.
            EXPECT_EQ(bitset_get(key.get(), 1 + inner[i].first + 2), c.inner_sh && ordered[i]) << "inner pair " << i;
        }
    }
}

TEST(HashEngineDeathTest, PermutationChecksItsKey)
{
    BitsetPtr key = new_key(2);
    bitset *raw = key.get();
    // e = 3 exceeds the allowed extra bits, and a 640-bit key is shorter than the base key. Both
    // must stop on the shown assertions.
    EXPECT_DEATH(hash_calc_screambling(&raw, 3), "extra_src_rq_bits <= CRC_MATRIX_WIDTH - HASH_KEY_BASE_LEN");
    BitsetPtr small = testsupport::make_bitset(640);
    raw = small.get();
    EXPECT_DEATH(hash_calc_screambling(&raw, 0),
                 "bitset_size_in_bits\\(\\*key\\) >= \\(size_t\\)\\(HASH_KEY_BASE_LEN \\+ extra_src_rq_bits\\)");
}

TEST(HashEngine, WorkedRequestDictionary)
{
    struct Case {
        uint32_t type;
        uint32_t seed;
        uint32_t hash;
    };
    const Case cases[] = {{HASH_ENGINE_TYPE_CRC, 0, 779},
                          {HASH_ENGINE_TYPE_CRC2, 0, 1734},
                          {HASH_ENGINE_TYPE_XOR, 0, 1775},
                          {HASH_ENGINE_TYPE_RANDOM, 0, 0},
                          {HASH_ENGINE_TYPE_CRC, 0x12345678, 1654}};
    // Loads a fixed 17-entry dictionary. The hashes of the five type and seed cases are pinned to
    // fixed values, and the random type gives 0.
    testsupport::worked_dictionary();
    ASSERT_EQ(field_count, 17u);
    for (const Case &c : cases) {
        hash_engine_params p = {};
        p.type = c.type;
        p.seed = c.seed;
        EXPECT_EQ(ecmp_hash_engine(&p, field_dictionary, field_count), c.hash) << c.type << " seed " << c.seed;
    }
}

// CRC2 skips the permutation: the ingress port's bit 0 and the last custom
// byte bit reach the CRC where the key has them.
TEST(HashEngine, Crc2OfSingleKeyBits)
{
    hash_engine_params p = {};
    p.type = HASH_ENGINE_TYPE_CRC2;
    resetDictionary();
    // With e = 0 and no permutation, key bit 0 alone gives x^1266 mod the generator, 0xF74, the
    // same as the one-bit CRC case.
    addValueToDictionary(HASH_FIELD_INGRESS_PORT, 2); // port - 1 = 1: key bit 0
    EXPECT_EQ(ecmp_hash_engine(&p, field_dictionary, field_count), 0xF74u);

    uint8_t bytes[16] = {};
    bytes[15] = 0x80; // key bit 1254
    resetDictionary();
    // Port 1 stores zero, so only custom bit 1254 is set. As the last key bit it gives 0x053.
    addValueToDictionary(HASH_FIELD_INGRESS_PORT, 1);
    addToDictionary(HASH_FIELD_CUSTOM_BYTES, bytes, sizeof bytes);
    EXPECT_EQ(ecmp_hash_engine(&p, field_dictionary, field_count), 0x053u);
}

// With sh, swapped MACs, addresses and ports give the same hash.
TEST(HashEngine, SymmetricHashIgnoresDirection)
{
    std::mt19937_64 rng(17);
    for (int round = 0; round < 50; round++) {
        // Each round swaps the roles of MACs, IPv6 low words and ports between the two directions.
        // Every type, a random seed and each e are covered, with ECMP on even rounds and LAG on
        // odd rounds.
        const uint64_t mac_a = rng() >> 16, mac_b = rng() >> 16, ip_a = rng(), ip_b = rng();
        const uint64_t port_a = rng() & 0xFFFF, port_b = rng() & 0xFFFF;
        hash_engine_params p = {};
        p.type = static_cast<uint32_t>(round % 4);
        p.sh = 1;
        p.seed = static_cast<uint32_t>(rng());
        p.extra_src_rq_bits = static_cast<uint8_t>(round % 3);
        uint32_t hashes[2];
        for (int dir = 0; dir < 2; dir++) {
            resetDictionary();
            addValueToDictionary(HASH_FIELD_OUTER_DMAC, dir ? mac_a : mac_b);
            addValueToDictionary(HASH_FIELD_OUTER_SMAC, dir ? mac_b : mac_a);
            addIpv6ToDictionary(HASH_FIELD_OUTER_SIP, dir ? ip_a : ip_b, 7);
            addIpv6ToDictionary(HASH_FIELD_OUTER_DIP, dir ? ip_b : ip_a, 7);
            addValueToDictionary(HASH_FIELD_OUTER_L4_SPORT, dir ? port_a : port_b);
            addValueToDictionary(HASH_FIELD_OUTER_L4_DPORT, dir ? port_b : port_a);
            hashes[dir] = (round & 1) ? lag_hash_engine(&p, field_dictionary, field_count)
                                      : ecmp_hash_engine(&p, field_dictionary, field_count);
        }
        EXPECT_EQ(hashes[0], hashes[1]) << "round " << round;
    }
}

// ---------------------------------------------------------------------------
// Key hashes no request kind uses.

TEST(HashExtras, Crc64TableIsTheReflectedTable)
{
    // The table is for the reflected polynomial. Entry 128 has only bit 7 set: seven right shifts
    // drop nothing, and the eighth shifts out a 1 and XORs in the polynomial, so the entry equals
    // the polynomial.
    const uint64_t *t = crc64_table_init(0xC96C5795D7870F42ull);
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[128], 0xC96C5795D7870F42ull);
    EXPECT_EQ(crc64_table_init(0xC96C5795D7870F42ull), t); // built once
    // A CRC-64 of the standard check string, starting from all ones and inverted at the end, must
    // give the known check value.
    uint64_t crc = ~uint64_t{0};
    for (char ch : std::string("123456789"))
        crc = t[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
    EXPECT_EQ(~crc, 0x995DC9BBDF1939FAull);
}

TEST(HashExtras, KeyHashesShareTheEngineSteps)
{
    std::mt19937_64 rng(23);
    for (int round = 0; round < 20; round++) {
        random_dictionary(rng);
        hash_engine_params p = {};
        p.extra_src_rq_bits = static_cast<uint8_t>(round % 3);
        p.sh = round & 1;
        // Without a seed, the CRC-12 fallback of the 64-bit variant is the
        // engine's CRC.
        p.type = HASH_ENGINE_TYPE_CRC2;
        const uint32_t fallback = crc64_hash_calc(&p, field_dictionary, field_count);
        p.type = HASH_ENGINE_TYPE_CRC;
        EXPECT_EQ(fallback, ecmp_hash_engine(&p, field_dictionary, field_count));
        // The 64-bit variant must fit in 41 bits, and the random type gives 0.
        EXPECT_LT(long_hash_calc(&p, field_dictionary, field_count), uint64_t{1} << 41);
        p.type = HASH_ENGINE_TYPE_RANDOM;
        EXPECT_EQ(long_hash_calc(&p, field_dictionary, field_count), 0u);
    }
    // true gives 4096 and false gives 1024.
    EXPECT_EQ(max_group_size_get(true), 4096u);
    EXPECT_EQ(max_group_size_get(false), 1024u);
}

TEST(HashExtras, ValueCrcPutsTheValueAtTheEndOfTheKey)
{
    for (uint32_t e = 0; e <= 2; e++) {
        BitsetPtr key = new_key(e);
        // The 44-bit value sits at the top of the key: value bit 43 is the last key bit and value
        // bit 0 is 44 below it. Bit 50 lies outside the 44 bits and is ignored.
        bitset_set_to_value(key.get(), key_len(e) - 1, true);  // value bit 43
        bitset_set_to_value(key.get(), key_len(e) - 44, true); // value bit 0
        EXPECT_EQ(value_crc_calc((uint64_t{1} << 43) | 1 | (uint64_t{1} << 50), static_cast<uint8_t>(e)),
                  hash_crc12(key.get(), static_cast<uint8_t>(e)));
    }
    // Value bit 43 alone is the last key bit at e = 0, which gives 0x053.
    EXPECT_EQ(value_crc_calc(uint64_t{1} << 43, 0), 0x053u);
}

// ---------------------------------------------------------------------------
// Member indexes.

TEST(MemberIndex, MulticastAndNarrowFolds)
{
    // With width 6, the low six bits are XORed with the bits above them, and the result is taken
    // mod the size. For 0xFFF this is 0x3F ^ 0x3F = 0, and for 0x714 it is 0x14 ^ 0x1C = 8.
    EXPECT_EQ(lag_mc_index_calc(6, 0xFFF, 10), 0u);
    EXPECT_EQ(lag_mc_index_calc(7, 0x714, 300), 44u);
    EXPECT_EQ(lag_mc_index_calc(6, 0x714, 300), (0x14u ^ (0x714u >> 6)) % 300);
    // Five index bits on a newer chip: bits 7..11 take bits 0..4.
    EXPECT_EQ(fine_grain_hash_calc(32, 0x0A5, true), 4u);
    // A 4096-entry group returns the 12-bit hash unchanged.
    EXPECT_EQ(fine_grain_hash_calc(4096, 0xABC, true), 0xABCu);
    EXPECT_EQ(rehash_calc(7, 1, 1), 0u);
}

TEST(MemberIndexDeathTest, GroupsBeyondTwelveBitsAreOutsideTheModel)
{
    // A group of 8192 must stop on the hash_size < 8192 assertion.
    EXPECT_DEATH(hash_index_calc(1, 8192, true, 0), "hash_size < 8192");
}

} // namespace
