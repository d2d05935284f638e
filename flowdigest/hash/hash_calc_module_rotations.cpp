// The seed rotations: the ranges of the key that each seed group rotates,
// in the order they are applied.
#include "hash_calc_module.h"

#include <iterator>

namespace {

using R = hash_key_range;
using hash_calc::range_end;
using hash_calc::range_start;

// A seed rotation of the ranges from `first` to `last`: offsets as for
// e = 0, and the ingress port as width 0, its e + 7 bits.
constexpr hash_seed_rotation rotation(R first, R last, int8_t amount, bool lag_only = false)
{
    // The ingress port's start and width change with e, so its row stores 0 and 0 as a marker, and
    // hash_seed_rotate asks hash_key_start and hash_key_width for the real span at run time.
    if (first == R::INGRESS_PORT)
        return {0, 0, amount, lag_only};
    // The width runs from the start of first to the exclusive end of last, so a two-range row
    // rotates both ranges, and anything between them, as one span.
    return {static_cast<uint16_t>(range_start(first)), static_cast<uint16_t>(range_end(last) - range_start(first)),
            amount, lag_only};
}

constexpr hash_seed_rotation rotation(R range, int8_t amount, bool lag_only = false)
{
    return rotation(range, range, amount, lag_only);
}

// This names the flag at the call sites in the table.
constexpr bool kLagOnly = true;

// A rotation moves at most 128 bits at once.
template <size_t N>
constexpr bool rotations_fit(const hash_seed_rotation (&rows)[N])
{
    // A row wider than 128 bits fails the static_assert below, so such a row stops the build.
    for (const auto &row : rows)
        if (row.width > 128)
            return false;
    return true;
}

} // namespace

// Rotations by seed groups, in the order they are applied.
constexpr hash_seed_rotation hash_seed_rotations[] = {
    rotation(R::OUTER_SIP, HASH_ROTATE_A_SRC),
    rotation(R::OUTER_DIP, HASH_ROTATE_A_DST),
    rotation(R::INNER_SMAC, 0),
    rotation(R::INNER_DMAC, 3),
    rotation(R::OUTER_VID, R::OUTER_PCP, 0, kLagOnly), // outer VLAN tag
    rotation(R::OUTER_L4_SPORT, 3),
    rotation(R::INNER_L4_SPORT, 6),
    rotation(R::SPARE_507, 6),
    rotation(R::OUTER_L4_DPORT, 9),
    rotation(R::SPARE_483, 9),
    rotation(R::OUTER_L3_PROTO, 12),
    rotation(R::CUSTOM_BYTES, 12),
    rotation(R::INNER_ETHERTYPE, 12, kLagOnly),
    rotation(R::OUTER_SMAC, 15, kLagOnly),
    rotation(R::OUTER_ECN, 15),
    rotation(R::OUTER_DSCP, 15),
    rotation(R::OUTER_L3_LENGTH, 15),
    rotation(R::SPARE_651, 15),
    rotation(R::OUTER_DMAC, 18, kLagOnly),
    rotation(R::INNER_L3_PROTO, 18),
    rotation(R::INNER_VID, R::INNER_PCP, 21, kLagOnly), // second VLAN tag
    rotation(R::SPARE_667, 21),
    rotation(R::INNER_SIP, 21),
    rotation(R::INGRESS_PORT, 24),
    rotation(R::GRE_PROTO, 24),
    rotation(R::INNER_L4_DPORT, 24),
    rotation(R::SPARE_579, 27),
    rotation(R::GRE_KEY, 27),
    rotation(R::OUTER_FLOW_LABEL, 27),
    rotation(R::OUTER_ETHERTYPE, 27, kLagOnly),
    rotation(R::SPARE_531, 30),
    rotation(R::SPARE_547, 30),
    rotation(R::SPARE_619, 30),
    rotation(R::INNER_DIP, 30),
    rotation(R::INNER_FLOW_LABEL, 30),
};
// This is the number of rotation rows, counted by std::size.
constexpr size_t hash_seed_rotation_count = std::size(hash_seed_rotations);
static_assert(rotations_fit(hash_seed_rotations));

extern "C" {

// When a_dst is above 1, a_src is non-zero and their parities differ, a_dst drops by one so that
// both have the same parity; for example, a_src 3 and a_dst 4 become 3 and 3. Separately, a_src 0
// with a_dst 1 becomes a_src 1. Other pairs are left unchanged.
void seed_rotation_adjust(uint32_t *a_src, uint32_t *a_dst)
{
    if (*a_dst > 1 && *a_src != 0 && ((*a_dst ^ *a_src) & 1) != 0)
        *a_dst -= 1;
    else if (*a_dst == 1 && *a_src == 0)
        *a_src = 1;
}

void hash_seed_rotate(bitset *key, bool is_ecmp, uint32_t seed, uint8_t extra_src_rq_bits)
{
    // Row starts are stored for e = 0 and are shifted by e when applied.
    const uint32_t e = extra_src_rq_bits;
    // group(k) takes the three seed bits starting at bit k. At bit 30 only two bits remain in the
    // 32-bit seed, so that group is 0 to 3; for example, seed 0xC0000000 gives group(30) = 3.
    auto group = [seed](int k) { return k == 30 ? seed >> 30 : (seed >> k) & 7; };
    // a_src folds the groups at 0, 6, and on up to 30 into one value from 0 to 7, and a_dst folds
    // the groups at 3 to 27. The two are then adjusted together.
    uint32_t a_src = group(0) ^ group(6) ^ group(12) ^ group(18) ^ group(24) ^ group(30);
    uint32_t a_dst = group(3) ^ group(9) ^ group(15) ^ group(21) ^ group(27);
    seed_rotation_adjust(&a_src, &a_dst);
    // Rows are applied in table order, each rotating its span of the key in place.
    for (const auto &row : hash_seed_rotations) {
        // ECMP hashing skips the rows marked lag-only, and LAG hashing applies every row.
        if (is_ecmp && row.lag_only)
            continue;
        // Apart from the two markers, a row's amount is the bit position of a seed group, not a
        // count of steps. For example, OUTER_L4_SPORT's 3 rotates by seed bits 3 to 5.
        const uint32_t amount = row.amount == HASH_ROTATE_A_SRC   ? a_src
                                : row.amount == HASH_ROTATE_A_DST ? a_dst
                                                                  : group(row.amount);
        // Width 0 is the ingress-port marker set by rotation(), so that row's span is resolved for
        // the current e.
        if (row.width == 0)
            key_range_rotate(key, hash_key_start(R::INGRESS_PORT, e), hash_key_width(R::INGRESS_PORT, e), amount);
        else
            key_range_rotate(key, e + row.start, row.width, amount);
    }
}

} // extern "C"
