// The hash library's field dictionary and the conversions that turn packet
// bytes into its numbers.
#include "hash_calc_lib.h"

#include <cassert>
#include <cstring>

// Keeps a fixed-size table of keyed entries, filled in call order by the add functions. Each entry
// holds either a plain 64-bit number or a copy of caller bytes whose address is stored as its
// value. resetDictionary clears the table and count before a fresh set of entries. The remaining
// functions pack MAC, IPv4 and IPv6 bytes into integers and build per-byte IPv6 masks from arrays
// of enable bits.
field_dictionary_entry field_dictionary[FIELD_DICTIONARY_SIZE];
uint32_t field_count;

namespace {

bool enable_bit(const uint32_t *words, uint32_t bit)
{
    // Bit 37, for example, reads bit 5 of words[1].
    return ((words[bit / 32] >> (bit % 32)) & 1u) != 0;
}

} // namespace

extern "C" {

void resetDictionary(void)
{
    std::memset(field_dictionary, 0, sizeof field_dictionary);
    field_count = 0;
}

void addToDictionary(int32_t key, const void *bytes, uint32_t length)
{
    // This length check comes before the slot is taken, so field_count is not advanced by it.
    if (length > sizeof field_dictionary[0].field_bytes)
        assert(0);
    assert(field_count < FIELD_DICTIONARY_SIZE);
    field_dictionary_entry &entry = field_dictionary[field_count++];
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.field_bytes, bytes, length);
    // field_value holds the address of the entry's own copy, not of the caller's buffer.
    entry.field_value = reinterpret_cast<uintptr_t>(entry.field_bytes);
    entry.field_key = key;
    entry.field_length = length;
}

void addArrayToDictionary(int32_t key, const uint32_t *words, uint32_t n)
{
    // n counts 32-bit words, so the copy is 4*n bytes.
    addToDictionary(key, words, 4 * n);
}

void addValueToDictionary(int32_t key, uint64_t value)
{
    switch (key) {
    case HASH_FIELD_OUTER_SIP:
    case HASH_FIELD_OUTER_DIP:
    case HASH_FIELD_INNER_DIP:
    // These four keys store a 4-byte copy of the value's low 32 bits; every other key stores the
    // number itself.
    case HASH_FIELD_INNER_SIP: {
        const uint32_t word = static_cast<uint32_t>(value);
        addToDictionary(key, &word, sizeof word);
        return;
    }
    default:
        break;
    }
    assert(field_count < FIELD_DICTIONARY_SIZE);
    field_dictionary_entry &entry = field_dictionary[field_count++];
    std::memset(&entry, 0, sizeof entry);
    entry.field_key = key;
    entry.field_value = value;
}

void addIpv6ToDictionary(int32_t key, uint64_t first, uint64_t second)
{
    const uint32_t words[4] = {static_cast<uint32_t>(second >> 32), static_cast<uint32_t>(second),
                               static_cast<uint32_t>(first >> 32), static_cast<uint32_t>(first)};
    addArrayToDictionary(key, words, 4);
}

void removeFromDictionary(int32_t key)
{
    // Each matching entry keeps its slot with key 0, and field_count is unchanged.
    for (uint32_t i = 0; i < field_count; i++)
        if (field_dictionary[i].field_key == key)
            field_dictionary[i].field_key = 0;
}

uint64_t mac_to_ulong(const uint8_t mac[6])
{
    uint64_t v = 0;
    for (int i = 0; i < 6; i++)
        v = (v << 8) | mac[i];
    return v;
}

uint32_t bytes_to_uint32(const uint8_t bytes[4])
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void ipv6_to_ulong_pair(const uint8_t bytes[16], uint64_t *first, uint64_t *second)
{
    const uint64_t w0 = bytes_to_uint32(bytes), w1 = bytes_to_uint32(bytes + 4);
    const uint64_t w2 = bytes_to_uint32(bytes + 8), w3 = bytes_to_uint32(bytes + 12);
    *first = w0 | (w1 << 32);
    *second = w2 | (w3 << 32);
}

void ipv6_byte_mask(const uint32_t *enables, uint32_t a, uint32_t p, uint64_t *first, uint64_t *second)
{
    uint32_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    // Bit a enables all of m2 and m3. For p=8 with only bit 9 set, m1 becomes 0xFF00, so *first is
    // 0x0000FF0000000000.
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

void ipv6_byte_mask_from_ulong(uint64_t enables, uint32_t a, uint32_t p, uint64_t *first, uint64_t *second)
{
    // The low half becomes word 0, so bit numbers mean the same as in ipv6_byte_mask.
    const uint32_t words[2] = {static_cast<uint32_t>(enables), static_cast<uint32_t>(enables >> 32)};
    ipv6_byte_mask(words, a, p, first, second);
}

} // extern "C"
