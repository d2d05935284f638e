// Key assembly: where each dictionary key goes, and how its value is shaped.
#include "hash_calc_module.h"

#include <array>
#include <cstring>
#include <iterator>

namespace {

using R = hash_key_range;
using hash_calc::range_width;

// This says how an entry's value is shaped before it is written. None is the first value, so a
// zeroed slot writes nothing.
enum class put_kind : uint8_t { None, Value, Vid, L3Length, IngressPort, Address, Mpls, CustomBytes };

// key_slot is where a dictionary key's bits lie in the key and which shaping applies.
struct key_slot {
    uint16_t offset; // relative to e, except the ingress port's
    // width is the number of key bits the slot covers.
    uint16_t width;
    put_kind put;
};

// This chooses the shaping for a dictionary key number; any key not listed is written as it is.
// MPLS labels get their kind in key_slots.
constexpr put_kind put_of(int32_t field_key)
{
    switch (field_key) {
    case HASH_FIELD_OUTER_VID:
    case HASH_FIELD_INNER_VID:
        return put_kind::Vid;
    case HASH_FIELD_OUTER_L3_LENGTH:
        return put_kind::L3Length;
    case HASH_FIELD_INGRESS_PORT:
        return put_kind::IngressPort;
    case HASH_FIELD_OUTER_SIP:
    case HASH_FIELD_OUTER_DIP:
    case HASH_FIELD_INNER_SIP:
    case HASH_FIELD_INNER_DIP:
        return put_kind::Address;
    case HASH_FIELD_CUSTOM_BYTES:
        return put_kind::CustomBytes;
    default:
        return put_kind::Value;
    }
}

// The slot of every dictionary key, from the layout; the MPLS labels have
// positions of their own.
constexpr std::array<key_slot, HASH_FIELD_CUSTOM_BYTES + 1> key_slots()
{
    // The array is indexed by key number. Keys without a layout row keep offset 0, width 0 and
    // kind None, so their entries are ignored.
    std::array<key_slot, HASH_FIELD_CUSTOM_BYTES + 1> slots{};
    for (const auto &row : hash_key_layout)
        if (row.field_key != 0)
            slots[static_cast<size_t>(row.field_key)] = {row.offset, row.width, put_of(row.field_key)};
    // MPLS labels have no layout row, so only their kind is set; their positions come from
    // kMplsLabelOffsets.
    slots[HASH_FIELD_MPLS_LABELS].put = put_kind::Mpls;
    return slots;
}

constexpr auto kKeySlots = key_slots();

// Every dictionary key but the MPLS labels has one range of the layout.
constexpr bool one_range_a_key()
{
    // Every key number from OUTER_SMAC to CUSTOM_BYTES must own exactly one layout row, and MPLS
    // none, so a gap in the numbering or a duplicated row fails the build.
    for (int32_t k = HASH_FIELD_OUTER_SMAC; k <= HASH_FIELD_CUSTOM_BYTES; k++) {
        int rows = 0;
        for (const auto &row : hash_key_layout)
            rows += row.field_key == k ? 1 : 0;
        if (rows != (k == HASH_FIELD_MPLS_LABELS ? 0 : 1))
            return false;
    }
    return true;
}
static_assert(one_range_a_key());

// OUTER_SIP is 128 bits wide, as its 128-entry permutation list forces, so an address holds 4
// words of 32 bits. The same count caps all four address keys.
constexpr uint32_t kAddressWords = range_width(R::OUTER_SIP) / 32;
// The custom-bytes range has 128 entries in its permutation list, so it holds 16 bytes.
constexpr uint32_t kCustomBytes = range_width(R::CUSTOM_BYTES) / 8;

// The offsets are gathered once, at compile time, and are relative to e like every slot except the
// ingress port.
constexpr std::array<uint16_t, hash_key_mpls_label_count> kMplsLabelOffsets = [] {
    std::array<uint16_t, hash_key_mpls_label_count> at{};
    for (uint32_t j = 0; j < at.size(); j++)
        at[j] = hash_key_mpls_label_offset(j);
    return at;
}();
constexpr uint32_t kMplsLabelWidth = hash_key_mpls_label_width;

// This reads the j-th group of four bytes in the host's byte order. memcpy avoids any alignment
// requirement on field_bytes.
uint32_t entry_word(const field_dictionary_entry &entry, uint32_t j)
{
    uint32_t w;
    std::memcpy(&w, entry.field_bytes + 4 * j, sizeof w);
    return w;
}

void put_value_entry(bitset *key, const key_slot &slot, uint64_t value, uint32_t e)
{
    // Slot offsets are stored for e = 0 and moved past the e extra port bits.
    uint32_t start = e + slot.offset;
    uint32_t width = slot.width;
    switch (slot.put) {
    case put_kind::Vid:
        // A VID is shifted up two bits within its slot; for example, VID 5 is written as 20.
        value *= 4;
        break;
    case put_kind::L3Length:
        // Only bits 10 to 13 of the length are kept; for example, 0x1C00 gives 7.
        value = (value >> 10) & 0xF;
        break;
    case put_kind::IngressPort:
        // Port 0 becomes 64 and every other port is taken down by one; for example, port 5 becomes
        // 4. The port's span depends on e and is not offset by e, so both its start and its width
        // come from the helpers.
        value = value == 0 ? 64 : value - 1;
        start = hash_key_start(R::INGRESS_PORT, e);
        width = hash_key_width(R::INGRESS_PORT, e);
        break;
    case put_kind::Mpls:
    // MPLS labels are taken only as byte entries, and None marks a key with no slot, so neither
    // writes a plain value.
    case put_kind::None:
        return;
    // Plain values, and address or custom-byte keys sent as a single value, are written whole
    // across the slot's width.
    default:
        break;
    }
    hash_key_set_field(key, start, width, value);
}

// Byte entries stay inside their own range.
void put_byte_entry(bitset *key, const key_slot &slot, const field_dictionary_entry &entry, uint32_t e)
{
    switch (slot.put) {
    case put_kind::Address:
        // Only whole 32-bit words are taken, capped at the slot's 4. For example, 16 bytes fill
        // offsets +0, +32, +64 and +96, while 6 bytes fill only the first word.
        for (uint32_t j = 0; j < entry.field_length / 4 && j < kAddressWords; j++)
            hash_key_set_field(key, e + slot.offset + 32 * j, 32, entry_word(entry, j));
        break;
    case put_kind::Mpls:
        // Word j goes to label j's own position, up to the number of label positions; extra words
        // are dropped.
        for (uint32_t j = 0; j < entry.field_length / 4 && j < std::size(kMplsLabelOffsets); j++)
            hash_key_set_field(key, e + kMplsLabelOffsets[j], kMplsLabelWidth, entry_word(entry, j));
        break;
    case put_kind::CustomBytes:
        // Each byte takes 8 key bits in order, up to 16 bytes.
        for (uint32_t j = 0; j < entry.field_length && j < kCustomBytes; j++)
            hash_key_set_field(key, e + slot.offset + 8 * j, 8, entry.field_bytes[j]);
        break;
    // Byte entries for other kinds are ignored.
    default:
        break;
    }
}

} // namespace

extern "C" {

void hash_key_build(bitset *key, const field_dictionary_entry *entries, uint32_t count, uint8_t extra_src_rq_bits,
                    uint32_t type)
{
    (void)type; // every hash type shares one layout
    // Entries are written in array order, each into its own slot.
    for (uint32_t i = 0; i < count; i++) {
        const field_dictionary_entry &entry = entries[i];
        // Numbers outside the slot table are skipped, which keeps the index into kKeySlots in
        // bounds.
        if (entry.field_key < HASH_FIELD_OUTER_SMAC || entry.field_key > HASH_FIELD_CUSTOM_BYTES)
            continue;
        const key_slot &slot = kKeySlots[entry.field_key];
        // A zero length means the entry carries a single field_value; otherwise its bytes are read
        // from field_bytes.
        if (entry.field_length == 0)
            put_value_entry(key, slot, entry.field_value, extra_src_rq_bits);
        else
            put_byte_entry(key, slot, entry, extra_src_rq_bits);
    }
}

} // extern "C"
