// What the packet mapping reads and takes of a packet, without hashing it:
// the kind of its headers, the fields of a configuration that it takes, and
// of those the ones that the symmetric swap leaves without their partner.
#include "hash_calc_lib.h"

#include <iterator>

namespace {

// Pairs of dictionary keys.
struct key_pairs {
    struct pair {
        int32_t a, b;
    };
    pair v[16];
    size_t n = 0;
    void add(int32_t a, int32_t b)
    {
        if (n < std::size(v))
            v[n++] = {a, b};
    }
    // The key paired with key, or 0.
    int32_t partner(int32_t key) const
    {
        for (size_t i = 0; i < n; i++)
            if (v[i].a == key || v[i].b == key)
                return v[i].a == key ? v[i].b : v[i].a;
        return 0;
    }
};

bool keyed_range(const hash_key_layout_row &row)
{
    return row.field_key != 0 && row.range != hash_key_range::VNI;
}

// The dictionary keys whose ranges the symmetric swap orders for a packet
// the mapping read as params say. The swap itself tells: it moves a range of
// ones into the range it pairs it with. False when no key could be
// allocated.
bool ordered_key_pairs(const hash_engine_params &params, key_pairs &pairs)
{
    const uint8_t e = params.extra_src_rq_bits;
    bitset *key = bitset_create(HASH_KEY_BASE_LEN + e);
    if (key == nullptr)
        return false;
    for (const hash_key_layout_row &row : hash_key_layout) {
        if (!keyed_range(row))
            continue;
        bitset_clear(key);
        const uint32_t start = hash_key_start(row.range, e);
        for (uint32_t b = 0; b < hash_key_width(row.range, e); b++)
            bitset_set(key, start + b);
        hash_symmetric_swap(key, params.is_arp, params.has_mpls, params.inner_sh, e);
        if (bitset_get(key, start))
            continue;
        for (const hash_key_layout_row &other : hash_key_layout)
            if (keyed_range(other) && bitset_get(key, hash_key_start(other.range, e)))
                pairs.add(row.field_key, other.field_key);
    }
    bitset_free(key);
    return true;
}

} // namespace

using hash_calc::classify_packet;
using hash_calc::field_noted;
using hash_calc::field_place;
using hash_calc::field_places;
using hash_calc::map_packet;
using hash_calc::note_field;
using hash_calc::out_of_memory;
using hash_calc::refused;

extern "C" {

int hash_calc_packet_classify(const packet_info *pkt, const extra_info *extra, hash_calc_packet_class *cls)
{
    if (pkt == nullptr || extra == nullptr || cls == nullptr)
        return refused();
    classify_packet(*pkt, *extra, *cls);
    return 0;
}

int hash_calc_fields_taken(const hash_config *config, const packet_info *pkt, const packet_meta *meta,
                           const extra_info *extra, hash_config *taken)
{
    if (config == nullptr || pkt == nullptr || meta == nullptr || extra == nullptr || taken == nullptr)
        return refused();
    *taken = {};
    hash_engine_params params = {};
    map_packet(*config, *pkt, *meta, *extra, params, taken);
    return 0;
}

int hash_calc_fields_unpaired(const hash_config *config, const packet_info *pkt, const packet_meta *meta,
                              const extra_info *extra, hash_config *unpaired, hash_config *partners)
{
    if (config == nullptr || pkt == nullptr || meta == nullptr || extra == nullptr || unpaired == nullptr ||
        partners == nullptr)
        return refused();
    *unpaired = {};
    *partners = {};
    // The engine swaps with symmetric hashing on only.
    if (config->sh == 0)
        return 0;
    hash_config taken{};
    hash_engine_params params = {};
    map_packet(*config, *pkt, *meta, *extra, params, &taken);
    // Where each field of this packet would go, under the same header
    // enables.
    hash_config every = *config;
    for (uint32_t &w : every.outer_header_field_enables)
        w = ~0u;
    every.inner_header_fields_enable = ~uint64_t{0};
    every.general_fields = ~0u;
    hash_config every_taken{};
    hash_engine_params every_params = {};
    field_places places;
    map_packet(every, *pkt, *meta, *extra, every_params, &every_taken, &places);
    key_pairs pairs;
    if (!ordered_key_pairs(params, pairs))
        return out_of_memory();
    for (size_t i = 0; i < places.n; i++) {
        const field_place &f = places.v[i];
        const int32_t other = pairs.partner(f.key);
        if (other == 0 || !field_noted(taken, f.number))
            continue;
        for (size_t j = 0; j < places.n; j++) {
            const field_place &g = places.v[j];
            if (g.key == other && g.slot == f.slot && !field_noted(taken, g.number)) {
                note_field(*unpaired, f.number);
                note_field(*partners, g.number);
            }
        }
    }
    return 0;
}

} // extern "C"
