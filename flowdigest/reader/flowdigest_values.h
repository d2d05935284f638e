// The request's rules for reading values (integers, 32-bit numbers, texts,
// MAC and IP addresses, hexadecimal texts), and the lines that name a member
// whose value is not taken as written or cannot be read at all. Each value
// is read once: a value reader answers what it read and how, and the action
// and every line are built from that answer.
#ifndef FLOWDIGEST_VALUES_H
#define FLOWDIGEST_VALUES_H

#include <climits>
#include <cstdint>
#include <type_traits>

#include "flowdigest_reader.h"

// The rules as the request format states them, with their own lines.
// A number as a 32-bit value: 0 for anything but a number, -1 for one out
// of reach (above 4294967295, or too far below 0 to read).
int __safe_get_cjson_u32_number_item(const cJSON *item, uint32_t *value_p);
// A MAC address text of six two-digit hexadecimal bytes: 0, -1 for a text
// that is no 17 characters long (or none), -2 for one that is no address.
int __str_to_mac(const char *str, uint8_t mac[6]);
// A hexadecimal text: 0, or -1 when it cannot be converted.
int __str_to_int(const char *str, long *value_p);

namespace flowdigest {

// What a value reader read of an item, and how.
struct value_read {
    enum how_t : uint8_t {
        as_written,
        converted, // read by a rule as something else than written: why
        refused,   // not read: why
    };
    enum why_t : uint8_t {
        none,
        // numbers
        boolean,      // true 1 and false 0 (or 0 where only numbers count)
        not_a_number, // another JSON type, read as 0
        not_whole,    // a fraction, truncated
        beyond_int32, // outside -2147483648 to 2147483647: the nearest end
        too_big,      // above 4294967295
        too_small,    // too far below 0 to read
        // texts
        not_text,      // no string (or a string that \u0000 cut short)
        wrong_length,  // a MAC address text that is not 17 characters long
        not_mac,       // no six hexadecimal bytes separated by colons
        mac_otherwise, // six bytes, but written otherwise than two digits each
        no_hex_digits, // read as 0
        hex_stops,     // the digits end before the text does: at `end`
        hex_range,     // too large to read
    };
    how_t how = as_written;
    why_t why = none;
    int64_t value = 0;         // the value read, before a field keeps its bits
    const char *end = nullptr; // a hexadecimal text: where its digits end

    bool read() const { return how != refused; }
    // The value kept by a field of `bits` bits: its low bits.
    uint64_t kept(unsigned bits) const;
    // Whether such a field keeps another value than the one read.
    bool cut(unsigned bits) const { return value < 0 || static_cast<uint64_t>(value) != kept(bits); }
};

// The readers: each reads an item or text once.
// The integer view of the request's rules: a number truncated and limited to
// the signed 32-bit range, true 1, false and everything else 0.
value_read number_value(const cJSON *item);
// A 32-bit number by __safe_get_cjson_u32_number_item's rule: anything but a
// number is 0, a number beyond reach is refused, a fraction is truncated, a
// number below 0 wraps to 32 bits.
value_read u32_value(const cJSON *item);
// A MAC address text into mac (six bytes) when read.
value_read mac_value(const char *text, uint8_t mac[6]);
// A hexadecimal text, as strtol reads it; a range error is refused by
// __str_to_int's rule and kept as read otherwise.
value_read hex_value(const char *text);

// A field that a header word holds in its top bits (the label, the top 20
// bits of an MPLS label stack entry): a value too wide for the field that
// fits the word may be the whole word, and the line of the cut says what
// to write for the field then.
struct header_word {
    unsigned bits;     // the word's width
    const char *word;  // "a whole MPLS label stack entry"
    const char *field; // "the label"
};
inline constexpr header_word kMplsEntry{32, "a whole MPLS label stack entry", "the label"};
inline constexpr header_word kTrafficClass{8, "the whole traffic class (TOS) byte", "the DSCP"};
inline constexpr header_word kVlanTci{16, "the whole tag control information (TCI)", "the priority"};
inline constexpr header_word kVniWord{32, "the whole VXLAN or Geneve header word", "the network identifier"};

// The integer view without a word.
int int_of(const cJSON *item);
// The integer view of item cut to a field of `bits` bits (8, 16 or 32), with
// a warning for each rule that took the value other than as written; the
// warning of the cut names hashed_bits, the width of the header field the
// hash takes the value from, where it is narrower than the record's field.
uint32_t integer_of(read_context &ctx, const cJSON *item, unsigned bits);
uint32_t integer_of(read_context &ctx, const cJSON *item, unsigned bits, unsigned hashed_bits,
                    const header_word *word = nullptr);
// A switch such as "offline": whether the integer view is not 0, with the
// warnings of integer_of; false without the item.
bool flag_of(read_context &ctx, const cJSON *item);

template <class T>
void read_int(read_context &ctx, const cJSON *obj, const char *key, T &field,
              unsigned hashed_bits = sizeof(T) * CHAR_BIT, const header_word *word = nullptr)
{
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= sizeof(uint32_t));
    if (const cJSON *item = ctx.member(obj, key))
        field = static_cast<T>(integer_of(ctx, item, sizeof(T) * CHAR_BIT, hashed_bits, word));
}

// The group size of "ecmp_size" or "lag_size", when present; a size that the
// calculation refuses is named before it does.
void read_group_size(read_context &ctx, const cJSON *obj, const char *key, uint32_t &size);

// __safe_get_cjson_u32_number_item with the lines that name the member.
// Returns 0 or -1.
int read_u32(read_context &ctx, const cJSON *item, uint32_t *value_p);

// A string item's text; null for anything else, a string cut at a NUL too.
const char *str_of(const cJSON *item);
// For item, which is no usable text: the line that names the type it holds
// and the text expected ("a hexadecimal text such as \"A0\"").
void explain_not_text(const read_context &ctx, const cJSON *item, const char *expected);
// The same for a text of hexadecimal digits (a field of `bits` bits): a
// number that fits is named with its text.
void explain_not_hex_text(const read_context &ctx, const cJSON *item, const char *expected, unsigned bits);
// For item, which is no object (array true: no array): the line that names
// what it holds and what to write.
void explain_not_container(const read_context &ctx, const cJSON *item, bool array, const char *write);
// The warning of a member that holds null where an object or array is read.
void note_null_as_absent(const read_context &ctx, const cJSON *item);

// A MAC address text by __str_to_mac's rule, with the lines that name the
// member. Returns __str_to_mac's result.
int read_mac(read_context &ctx, const cJSON *item, uint8_t mac[6]);
// An IPv4 (4 bytes) or IPv6 (16 bytes) address text into dst; false, after
// the line that names what is wrong, when it is none. ip_header: the item
// is an address of an "ipv4" or "ipv6" header, which an address of the
// other version belongs in the other of.
bool read_ipv4(const read_context &ctx, const cJSON *item, uint8_t *dst, bool ip_header = false);
bool read_ipv6(const read_context &ctx, const cJSON *item, uint8_t *dst, bool ip_header = false);
// "ingress_port": a hexadecimal text by __str_to_int's rule, with the lines
// that name the member, for a field of `bits` bits. Returns 0 or -1.
int read_hex_text(read_context &ctx, const cJSON *item, unsigned bits, long *value_p);
// The warnings of item's hexadecimal text, read as r, for a field of `bits`
// bits.
void note_hex_text(const read_context &ctx, const cJSON *item, const value_read &r, unsigned bits);

} // namespace flowdigest

#endif
