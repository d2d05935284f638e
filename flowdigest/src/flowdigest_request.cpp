// Reading the request: the request file and the JSON request turned into the
// request records (the online register reads complete an online request).
#include "flowdigest_internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

using namespace flowdigest_internal;

namespace {

// Turns request text, read from a file or handed in directly, into the hash configuration, packet
// description, packet metadata and extra-settings records, or into rehash parameters.
// parse_input_json checks its arguments and passes the text to parse_root. parse_root builds the
// cJSON tree through parse_document, requires exactly one of ecmp_hash, lag_hash and ecmp_rehash
// at the root, and dispatches to the matching reader. Every member lookup goes through member,
// which marks the found item with kLookedAt and tells an optional observer, so note_unread_members
// can later name members that no reader touched. Object and array members are fetched with a
// duplicate-name test, and readers return ST_ status codes that callers pass up or turn into
// ST_MALFORMED. Online ECMP and LAG requests end with read_online_hash_info once the tree has been
// read.
const sdk_log_module &LOG = g_flowdigest_log;

// Stands for an item that should be a string in messages.
constexpr const char *kNotAString = "<not a string>";

// ---------------------------------------------------------------------------
// Name tables. Entries marked lag_only exist in the LAG tables only.

struct tagged_entry {
    // The value and name that lookups and the exported tables carry.
    hash_enum_entry entry;
    // True for entries that appear only in the LAG tables; pick drops them when it builds the ECMP
    // tables.
    bool lag_only;
};

// clang-format off
#define E_(name, value) tagged_entry{{value, #name}, false}
// Both macros turn the enumerator token into its name string, so a name in a request must match
// the token exactly.
#define L_(name, value) tagged_entry{{value, #name}, true}

// Outer header enables start at 1 and inner ones at 1000. set_config_bit maps 1..999 to bit
// value-1 of outer_header_enables and 1000..1008 to bit value-1000 of inner_header_enables. The
// LAG-only OUTER_FIRST and OUTER_LAST reuse the values 1 and 9.
constexpr std::array kHeaderEnables = {
    E_(OUTER_L2_NON_IP, 1),        E_(OUTER_L2_IPV4, 2),          E_(OUTER_L2_IPV6, 3),
    E_(OUTER_IPV4_NON_TCP_UDP, 4), E_(OUTER_IPV4_TCP_UDP, 5),     E_(OUTER_IPV6_NON_TCP_UDP, 6),
    E_(OUTER_IPV6_TCP_UDP, 7),     E_(OUTER_L4_IPV4, 8),          E_(OUTER_L4_IPV6, 9),
    L_(OUTER_FIRST, 1),            L_(OUTER_LAST, 9),             E_(INNER_L2_NON_IP, 1000),
    E_(INNER_L2_IPV4, 1001),       E_(INNER_L2_IPV6, 1002),       E_(INNER_IPV4_NON_TCP_UDP, 1003),
    E_(INNER_IPV4_TCP_UDP, 1004),  E_(INNER_IPV6_NON_TCP_UDP, 1005), E_(INNER_IPV6_TCP_UDP, 1006),
    E_(INNER_L4_IPV4, 1007),       E_(INNER_L4_IPV6, 1008),
};

// Outer fields run from 1 to 84, inner fields from 1000 to 1052 and general fields from 1998 to
// 2031. A run such as SIP_BYTES_0_TO_7 at 22, followed by BYTE_8 at 30, leaves the values between
// unnamed; the expansion rows name only 22 for those eight bytes.
constexpr std::array kHashFields = {
    E_(OUTER_SMAC, 1), E_(OUTER_DMAC, 2), E_(OUTER_ETHERTYPE, 3), E_(OUTER_OVID, 4), E_(OUTER_OPCP, 5),
    E_(OUTER_ODEI, 6), E_(OUTER_IVID, 7), E_(OUTER_IPCP, 8), E_(OUTER_IDEI, 9),
    E_(OUTER_IPV4_SIP_BYTE_0, 10), E_(OUTER_IPV4_SIP_BYTE_1, 11), E_(OUTER_IPV4_SIP_BYTE_2, 12),
    E_(OUTER_IPV4_SIP_BYTE_3, 13), E_(OUTER_IPV4_DIP_BYTE_0, 14), E_(OUTER_IPV4_DIP_BYTE_1, 15),
    E_(OUTER_IPV4_DIP_BYTE_2, 16), E_(OUTER_IPV4_DIP_BYTE_3, 17), E_(OUTER_IPV4_PROTOCOL, 18),
    E_(OUTER_IPV4_DSCP, 19), E_(OUTER_IPV4_ECN, 20), E_(OUTER_IPV4_IP_L3_LENGTH, 21),
    E_(OUTER_IPV6_SIP_BYTES_0_TO_7, 22), E_(OUTER_IPV6_SIP_BYTE_8, 30), E_(OUTER_IPV6_SIP_BYTE_9, 31),
    E_(OUTER_IPV6_SIP_BYTE_10, 32), E_(OUTER_IPV6_SIP_BYTE_11, 33), E_(OUTER_IPV6_SIP_BYTE_12, 34),
    E_(OUTER_IPV6_SIP_BYTE_13, 35), E_(OUTER_IPV6_SIP_BYTE_14, 36), E_(OUTER_IPV6_SIP_BYTE_15, 37),
    E_(OUTER_IPV6_DIP_BYTES_0_TO_7, 38), E_(OUTER_IPV6_DIP_BYTE_8, 46), E_(OUTER_IPV6_DIP_BYTE_9, 47),
    E_(OUTER_IPV6_DIP_BYTE_10, 48), E_(OUTER_IPV6_DIP_BYTE_11, 49), E_(OUTER_IPV6_DIP_BYTE_12, 50),
    E_(OUTER_IPV6_DIP_BYTE_13, 51), E_(OUTER_IPV6_DIP_BYTE_14, 52), E_(OUTER_IPV6_DIP_BYTE_15, 53),
    E_(OUTER_IPV6_NEXT_HEADER, 54), E_(OUTER_IPV6_DSCP, 55), E_(OUTER_IPV6_ECN, 56),
    E_(OUTER_IPV6_IP_L3_LENGTH, 57), E_(OUTER_IPV6_FLOW_LABEL, 58),
    E_(OUTER_MPLS_LABEL_0, 69), E_(OUTER_MPLS_LABEL_1, 70), E_(OUTER_MPLS_LABEL_2, 71),
    E_(OUTER_MPLS_LABEL_3, 72), E_(OUTER_MPLS_LABEL_4, 73), E_(OUTER_MPLS_LABEL_5, 74),
    E_(OUTER_TCP_UDP_SPORT, 75), E_(OUTER_TCP_UDP_DPORT, 76),
    L_(OUTER_BTH_DQPN, 77), L_(OUTER_BTH_PKEY, 78), L_(OUTER_BTH_OPCODE, 79), L_(OUTER_DETH_QKEY, 80),
    L_(OUTER_DETH_SQPN, 81), E_(OUTER_VNI, 82), L_(OUTER_NVGRE_FLOW, 83), L_(OUTER_NVGRE_PROTOCOL, 84),
    E_(INNER_SMAC, 1000), E_(INNER_DMAC, 1001), E_(INNER_ETHERTYPE, 1002),
    E_(INNER_IPV4_SIP_BYTE_0, 1003), E_(INNER_IPV4_SIP_BYTE_1, 1004), E_(INNER_IPV4_SIP_BYTE_2, 1005),
    E_(INNER_IPV4_SIP_BYTE_3, 1006), E_(INNER_IPV4_DIP_BYTE_0, 1007), E_(INNER_IPV4_DIP_BYTE_1, 1008),
    E_(INNER_IPV4_DIP_BYTE_2, 1009), E_(INNER_IPV4_DIP_BYTE_3, 1010), E_(INNER_IPV4_PROTOCOL, 1011),
    E_(INNER_IPV6_SIP_BYTES_0_TO_7, 1012), E_(INNER_IPV6_SIP_BYTE_8, 1020), E_(INNER_IPV6_SIP_BYTE_9, 1021),
    E_(INNER_IPV6_SIP_BYTE_10, 1022), E_(INNER_IPV6_SIP_BYTE_11, 1023), E_(INNER_IPV6_SIP_BYTE_12, 1024),
    E_(INNER_IPV6_SIP_BYTE_13, 1025), E_(INNER_IPV6_SIP_BYTE_14, 1026), E_(INNER_IPV6_SIP_BYTE_15, 1027),
    E_(INNER_IPV6_DIP_BYTES_0_TO_7, 1028), E_(INNER_IPV6_DIP_BYTE_8, 1036), E_(INNER_IPV6_DIP_BYTE_9, 1037),
    E_(INNER_IPV6_DIP_BYTE_10, 1038), E_(INNER_IPV6_DIP_BYTE_11, 1039), E_(INNER_IPV6_DIP_BYTE_12, 1040),
    E_(INNER_IPV6_DIP_BYTE_13, 1041), E_(INNER_IPV6_DIP_BYTE_14, 1042), E_(INNER_IPV6_DIP_BYTE_15, 1043),
    E_(INNER_IPV6_NEXT_HEADER, 1044), E_(INNER_IPV6_FLOW_LABEL, 1045), E_(INNER_TCP_UDP_SPORT, 1046),
    E_(INNER_TCP_UDP_DPORT, 1047),
    L_(INNER_ROCE_BTH_DQPN, 1048), L_(INNER_ROCE_BTH_PKEY, 1049), L_(INNER_ROCE_BTH_OPCODE, 1050),
    L_(INNER_ROCE_DETH_QKEY, 1051), L_(INNER_ROCE_DETH_SQPN, 1052), L_(GENERAL_FIELDS_INGRESS_PORT, 1998),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_0, 2000), E_(GENERAL_FIELDS_CUSTOM_BYTE_1, 2001),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_2, 2002), E_(GENERAL_FIELDS_CUSTOM_BYTE_3, 2003),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_4, 2004), E_(GENERAL_FIELDS_CUSTOM_BYTE_5, 2005),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_6, 2006), E_(GENERAL_FIELDS_CUSTOM_BYTE_7, 2007),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_8, 2008), E_(GENERAL_FIELDS_CUSTOM_BYTE_9, 2009),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_10, 2010), E_(GENERAL_FIELDS_CUSTOM_BYTE_11, 2011),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_12, 2012), E_(GENERAL_FIELDS_CUSTOM_BYTE_13, 2013),
    E_(GENERAL_FIELDS_CUSTOM_BYTE_14, 2014), E_(GENERAL_FIELDS_CUSTOM_BYTE_15, 2015),
    E_(GENERAL_FIELDS_GP_REGISTER_0_BYTE_0, 2016), E_(GENERAL_FIELDS_GP_REGISTER_0_BYTE_1, 2017),
    E_(GENERAL_FIELDS_GP_REGISTER_1_BYTE_0, 2018), E_(GENERAL_FIELDS_GP_REGISTER_1_BYTE_1, 2019),
    E_(GENERAL_FIELDS_GP_REGISTER_2_BYTE_0, 2020), E_(GENERAL_FIELDS_GP_REGISTER_2_BYTE_1, 2021),
    E_(GENERAL_FIELDS_GP_REGISTER_3_BYTE_0, 2022), E_(GENERAL_FIELDS_GP_REGISTER_3_BYTE_1, 2023),
    E_(GENERAL_FIELDS_GP_REGISTER_4_BYTE_0, 2024), E_(GENERAL_FIELDS_GP_REGISTER_4_BYTE_1, 2025),
    E_(GENERAL_FIELDS_GP_REGISTER_5_BYTE_0, 2026), E_(GENERAL_FIELDS_GP_REGISTER_5_BYTE_1, 2027),
    E_(GENERAL_FIELDS_GP_REGISTER_6_BYTE_0, 2028), E_(GENERAL_FIELDS_GP_REGISTER_6_BYTE_1, 2029),
    E_(GENERAL_FIELDS_GP_REGISTER_7_BYTE_0, 2030), E_(GENERAL_FIELDS_GP_REGISTER_7_BYTE_1, 2031),
};

#undef E_
#undef L_
// clang-format on

template <size_t N>
consteval size_t count_for(const std::array<tagged_entry, N> &all, bool lag)
{
    // Counts the entries pick keeps: all of them when lag is set, otherwise only those without
    // lag_only. The result sizes the array that pick returns, so both functions must apply the
    // same test.
    size_t n = 0;
    for (const auto &t : all)
        n += (lag || !t.lag_only) ? 1 : 0;
    return n;
}

// Copies the kept entries, in table order, into an array of M entries. M comes from count_for. The
// array is value-initialised, so any slot beyond the kept entries would stay value 0 with a null
// name.
template <size_t M, size_t N>
consteval std::array<hash_enum_entry, M> pick(const std::array<tagged_entry, N> &all, bool lag)
{
    std::array<hash_enum_entry, M> out{};
    size_t n = 0;
    for (const auto &t : all)
        if (lag || !t.lag_only)
            out[n++] = t.entry;
    return out;
}

// The four exported name tables are built at compile time; the ECMP tables lack the lag_only
// entries.
constexpr auto kEcmpHeaderEnables = pick<count_for(kHeaderEnables, false)>(kHeaderEnables, false);
constexpr auto kLagHeaderEnables = pick<count_for(kHeaderEnables, true)>(kHeaderEnables, true);
constexpr auto kEcmpHashFields = pick<count_for(kHashFields, false)>(kHashFields, false);
constexpr auto kLagHashFields = pick<count_for(kHashFields, true)>(kHashFields, true);
// Pins the counts. There are 20 enables, 2 of them LAG-only, and 132 fields, 13 of them LAG-only,
// which leaves 18 and 119 for ECMP.
static_assert(kEcmpHeaderEnables.size() == 18 && kLagHeaderEnables.size() == 20);
static_assert(kEcmpHashFields.size() == 119 && kLagHashFields.size() == 132);

// Names accepted by hash_type; the value is stored in the type field of the config record or the
// rehash record.
constexpr std::array<hash_enum_entry, 4> kHashTypes = {{{0, "CRC"}, {1, "XOR"}, {2, "RANDOM"}, {3, "CRC2"}}};

// clang-format off
constexpr std::array<hash_enum_entry, 13> kEcmpGeneralFields = {{
    {1, "SRC_IP"}, {2, "DST_IP"}, {4, "TCLASS"}, {8, "FLOW_LABEL"}, {16, "TCP_UDP"},
    {32, "TCP_UDP_SRC_PORT"}, {64, "TCP_UDP_DST_PORT"}, {128, "SMAC"}, {256, "DMAC"},
    {512, "ETH_TYPE"}, {1024, "VID"}, {2048, "PCP"}, {4096, "DEI"},
}};
// clang-format on

// Chip names of "asic_type" and their generations, in the order they are
// compared.
constexpr std::array<hash_enum_entry, 5> kChips = {
    {{1, "TRV-2"}, {2, "TRV-3"}, {3, "TRV-4"}, {0, "TRV-1"}, {0, "TRV"}}};

// clang-format off
constexpr std::array<hash_enum_entry, 19> kLagHashTypes = {{
    {0, "INGRESS_PORT"}, {1, "SMAC_IP"}, {2, "SMAC_NON_IP"}, {3, "DMAC_IP"}, {4, "DMAC_NON_IP"},
    {5, "ETHER_IP"}, {6, "ETHER_NON_IP"}, {7, "VID_IP"}, {8, "VID_NON_IP"}, {9, "S_IP"}, {10, "D_IP"},
    {11, "L4_SPORT"}, {12, "L4_DPORT"}, {13, "L3_PROTO"}, {14, "IPV6_FLOW_LABEL"}, {15, "SID"},
    {16, "DID"}, {17, "OXID"}, {19, "D_QP"},
}};
// clang-format on

// ---------------------------------------------------------------------------
// Expansion of the global configuration's general hash fields. Ranges are
// inclusive; an unused slot has lo 0 (no field or enable has value 0).

struct value_range {
    // Inclusive bounds. A lo of 0 marks an unused slot, which for_each_value skips.
    uint16_t lo, hi;
};

// One name of the global hash list, together with the field values and enable values it stands
// for.
struct expansion_row {
    uint32_t key; // ECMP: the general field's bit; LAG: the hash type's value
    // Up to six field ranges; slots that are left out stay {0, 0}.
    std::array<value_range, 6> fields;
    // Up to four enable ranges, unused ones zero as above.
    std::array<value_range, 4> enables;
};

// Enable ranges shared by the rows: the outer and inner header kinds of L2, IPv4, IPv6 and L4.
constexpr value_range kOuterL2{1, 3}, kInnerL2{1000, 1002}, kV4{4, 5}, kInnerV4{1003, 1004}, kV6{6, 7},
    kInnerV6{1005, 1006}, kL4{8, 9}, kInnerL4{1007, 1008};

// __fetch_hash_global_config_from_json_obj scans these rows in order, and a row applies when its
// key bit is in the OR of the requested general fields. SRC_IP, for example, yields fields 10..13,
// 22, 30..37, 1003..1006, 1012 and 1020..1027, and enables 4, 5, 1003, 1004, 6, 7, 1005 and 1006.
constexpr std::array<expansion_row, 13> kEcmpGeneralRows = {{
    {1, {{{10, 13}, {22, 22}, {30, 37}, {1003, 1006}, {1012, 1012}, {1020, 1027}}}, {{kV4, kInnerV4, kV6, kInnerV6}}},
    {2, {{{14, 17}, {38, 38}, {46, 53}, {1007, 1010}, {1028, 1028}, {1036, 1043}}}, {{kV4, kInnerV4, kV6, kInnerV6}}},
    {4, {{{19, 20}, {55, 56}, {62, 63}}}, {{kV4, kInnerV4, kV6, kInnerV6}}},
    {8, {{{58, 58}, {1045, 1045}}}, {{kV6, kInnerV6}}},
    {16, {{{18, 18}, {54, 54}, {1011, 1011}, {1044, 1044}}}, {{kV4, kInnerV4, kV6, kInnerV6}}},
    {32, {{{75, 75}, {1046, 1046}}}, {{kL4, kInnerL4}}},
    {64, {{{76, 76}, {1047, 1047}}}, {{kL4, kInnerL4}}},
    {128, {{{1, 1}, {1000, 1000}}}, {{kOuterL2, kInnerL2}}},
    {256, {{{2, 2}, {1001, 1001}}}, {{kOuterL2, kInnerL2}}},
    {512, {{{3, 3}, {1002, 1002}}}, {{kOuterL2, kInnerL2}}},
    {1024, {{{4, 4}, {7, 7}}}, {{kOuterL2}}},
    {2048, {{{5, 5}, {8, 8}}}, {{kOuterL2}}},
    {4096, {{{6, 6}, {9, 9}}}, {{kOuterL2}}},
}};

// Enable ranges of the LAG rows: IP, non-IP, any L3, IPv6 only, and L4.
constexpr value_range kLagIp{2, 3}, kLagNonIp{1, 1}, kLagL3{4, 7}, kLagV6{6, 7}, kLagL4{8, 9};

// Indexed by LAG hash type; SID, DID, OXID and D_QP expand to nothing.
constexpr std::array<expansion_row, 15> kLagRows = {{
    {0, {{{1998, 1998}}}, {}},
    {1, {{{1, 1}}}, {{kLagIp}}},
    {2, {{{1, 1}}}, {{kLagNonIp}}},
    {3, {{{2, 2}}}, {{kLagIp}}},
    {4, {{{2, 2}}}, {{kLagNonIp}}},
    {5, {{{3, 3}}}, {{kLagIp}}},
    {6, {{{3, 3}}}, {{kLagNonIp}}},
    {7, {{{4, 4}}}, {{kLagIp}}},
    {8, {{{4, 4}}}, {{kLagNonIp}}},
    {9, {{{10, 13}, {22, 22}, {30, 37}}}, {{kLagL3}}},
    {10, {{{14, 17}, {38, 38}, {46, 53}}}, {{kLagL3}}},
    {11, {{{75, 75}}}, {{kLagL4}}},
    {12, {{{76, 76}}}, {{kLagL4}}},
    {13, {{{18, 18}, {54, 54}}}, {{kLagL3}}},
    {14, {{{58, 58}}}, {{kLagV6}}},
}};

// Calls f with every value of every used range, in order; a range with lo 1 and hi 3 gives 1, 2
// and 3. The uint32_t counter can pass any uint16_t hi, so a range ending at 65535 still stops.
template <size_t N, class F>
void for_each_value(const std::array<value_range, N> &ranges, F &&f)
{
    for (const auto &r : ranges)
        if (r.lo != 0)
            for (uint32_t v = r.lo; v <= r.hi; v++)
                f(v);
}

// ---------------------------------------------------------------------------
// Item access.

// A member that a reader looked up carries this mark in its type, above the
// flags cJSON keeps there: with -d the members without it are named, since a
// misspelt member is otherwise ignored without a word.
constexpr int kLookedAt = 1 << 24;
// Checks that the mark misses both the type byte and the two flags that cJSON keeps in type.
static_assert((kLookedAt & (0xFF | cJSON_IsReference | cJSON_StringIsConst)) == 0);

// Set by request_lookup_observer_set. It is called on every lookup through member, whether or not
// the member exists.
request_lookup_fn g_lookup_observer = nullptr;

// Looks a member up without the duplicate-name test (letter case ignored,
// first match in document order).
cJSON *member(const cJSON *obj, const char *key)
{
    // An absent member gives null, and the observer is still told the key below.
    cJSON *item = cJSON_GetObjectItem(obj, key);
    // Only found members get the mark; name_unread_members reports the members that lack it.
    if (item)
        item->type |= kLookedAt;
    if (g_lookup_observer)
        g_lookup_observer(obj, key);
    return item;
}

// The integer view: numbers truncated and limited to the signed 32-bit range
// (cJSON keeps them so), true 1, everything else 0.
int int_of(const cJSON *item)
{
    // valueint is cJSON's saturated integer copy of the number, so 1e12 reads as INT_MAX and 2.9
    // reads as 2.
    if (cJSON_IsNumber(item))
        return item->valueint;
    // Strings, false, null, objects and arrays all give 0, so "1" or "true" written as text count
    // as off.
    return cJSON_IsTrue(item) ? 1 : 0;
}

// Assigns only when the member exists, so a missing member keeps the caller's value. The cast
// truncates, so 300 stored into a uint8_t field becomes 44.
template <class T>
void read_int(const cJSON *obj, const char *key, T &field)
{
    if (const cJSON *item = member(obj, key))
        field = static_cast<T>(int_of(item));
}

// A string that held an escaped NUL (cut there by cJSON) was re-typed as raw
// by mark_cut_strings and is no text, as any other non-string item.
const char *str_of(const cJSON *item)
{
    // A null item also gives null.
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Request text as it may appear in a log line: control bytes and bytes above
// 0x7E as \xNN, so that the text can neither start a forged line nor reach a
// terminal as an escape sequence; at most kMax bytes of it, then "...".
// Printable text stays as it is. Fixed storage: logging must not allocate.
class logged_text {
public:
    // cut: the text went on after a NUL.
    explicit logged_text(const char *text, bool cut = false) { put(text ? text : kNotAString, text && cut); }

    // A string item's text; a cut string shows up to its NUL; anything else
    // is not a string.
    explicit logged_text(const cJSON *item)
    {
        // A raw item with text stands for a string cut at an escaped NUL. It is shown as what
        // cJSON kept, followed by \x00 and "...".
        if (cJSON_IsString(item))
            put(item->valuestring, false);
        else if (cJSON_IsRaw(item) && item->valuestring)
            put(item->valuestring, true);
        else
            put(kNotAString, false);
    }

    // Points into this object, so it is valid only while the object lives; a temporary passed to a
    // log call lives through that call.
    const char *c_str() const { return buf_; }

private:
    // At most this many input bytes are shown.
    static constexpr size_t kMax = 256;
    // Sized for the worst case: kMax bytes each escaped to four characters, then "..." and its
    // NUL. A cut is shown only when the text is shorter than kMax, so \x00 fits in the space of
    // the missing bytes.
    char buf_[kMax * 4 + sizeof "..."];

    // Writes text into buf_ from its start; nul_follows says the real text went on past its first
    // NUL.
    void put(const char *text, bool nul_follows)
    {
        static constexpr char kHex[] = "0123456789abcdef";
        char *out = buf_;
        size_t n = 0;
        // Stops at the NUL or after kMax input bytes, whichever comes first; n then tells how far
        // it got.
        for (; n < kMax && text[n]; n++) {
            const auto c = static_cast<unsigned char>(text[n]);
            // Printable ASCII is copied; a tab or a newline becomes \x09 or \x0a.
            if (c >= 0x20 && c <= 0x7E) {
                *out++ = static_cast<char>(c);
            } else {
                *out++ = '\\';
                *out++ = 'x';
                *out++ = kHex[c >> 4];
                *out++ = kHex[c & 0xF];
            }
        }
        // Shown only when the whole kept text fit; a text cut at kMax gets only the "..." below.
        if (n < kMax && nul_follows) {
            std::memcpy(out, "\\x00", 4);
            out += 4;
        }
        // Marks that more followed: either the text went past kMax or a NUL cut it.
        if (text[n] || nul_follows) {
            std::memcpy(out, "...", 3);
            out += 3;
        }
        *out = '\0';
    }
};

// Fetches an object or array member with the duplicate-name test; on failure
// logs the key and gives status 1.
int fetch_checked(const cJSON *parent, const char *key, const cJSON **item_p)
{
    cJSON *item = nullptr;
    // Fails on a repeated name inside the fetched member when it is an object. An absent member
    // gives ST_OK with null, so each caller decides whether the member is required.
    if (__safe_get_cjson_object_item(parent, key, &item) != 0) {
        *item_p = nullptr;
        SDK_ERR(LOG, "Fail to parse '%s'.\n", key);
        return ST_INVALID;
    }
    *item_p = item;
    // *item_p may be null here: absent is not an error at this level.
    return ST_OK;
}

// An IPv4 (4 bytes) or IPv6 (16 bytes) text into dst; false when malformed.
template <int Family>
bool ip_into(const char *text, uint8_t *dst)
{
    // Parsed into a local buffer first, so dst stays untouched when inet_pton refuses the text.
    uint8_t addr[Family == AF_INET ? 4 : 16];
    if (!text || inet_pton(Family, text, addr) != 1)
        return false;
    std::memcpy(dst, addr, sizeof addr);
    return true;
}

// The instantiations used for sip, dip and the ARP addresses.
constexpr auto ipv4_into = ip_into<AF_INET>;
constexpr auto ipv6_into = ip_into<AF_INET6>;

// Sets bit `bit` of field when the field has it.
template <class T>
void set_bit(T &field, uint32_t bit)
{
    // Any bit past the width of T is ignored while the caller still reports success.
    if (bit < sizeof(T) * CHAR_BIT)
        field = static_cast<T>(field | (T{1} << bit));
}

// ---------------------------------------------------------------------------
// Duplicate member names.

std::string_view name_of(const cJSON *item)
{
    // A member without a name reads as empty, so two nameless members count as duplicates.
    return item->string ? std::string_view(item->string) : std::string_view();
}

// Below this many members the pairwise walk is cheaper than a table.
constexpr size_t kPairwiseLimit = 16;

// The first member (in document order) that has an equally named later
// member, as a walk comparing every member with every later one finds it;
// null when all names differ. Linear: one pass over an open-addressing table
// that keeps the first occurrence of each name.
const cJSON *first_duplicate(const cJSON *obj)
{
    // The count decides between the two walks and sizes the table.
    size_t n = 0;
    for (const cJSON *c = obj->child; c; c = c->next)
        n++;
    // Pairwise walk: returns the earliest member that has a later member with the same name.
    if (n < kPairwiseLimit) {
        for (const cJSON *a = obj->child; a; a = a->next)
            for (const cJSON *b = a->next; b; b = b->next)
                if (name_of(a) == name_of(b))
                    return a;
        return nullptr;
    }

    // firsts holds the first member of each distinct name, in order; slots maps hash positions to
    // indexes in firsts.
    std::vector<const cJSON *> firsts;
    firsts.reserve(n);
    // Picks the smallest power of two that is at least 2n, so the table is at most half full and
    // every probe reaches an empty slot; n of 20 gives 64.
    size_t cap = 1;
    while (cap < 2 * n)
        cap <<= 1;
    constexpr uint32_t kEmpty = UINT32_MAX;
    std::vector<uint32_t> slots(cap, kEmpty);
    const std::hash<std::string_view> hasher;
    size_t best = SIZE_MAX;
    for (const cJSON *c = obj->child; c; c = c->next) {
        std::string_view name = name_of(c);
        // The mask works as a modulo because cap is a power of two.
        size_t pos = hasher(name) & (cap - 1);
        // Linear probing until it reaches an empty slot or the slot that holds the same name.
        while (slots[pos] != kEmpty && name_of(firsts[slots[pos]]) != name)
            pos = (pos + 1) & (cap - 1);
        if (slots[pos] == kEmpty) {
            slots[pos] = static_cast<uint32_t>(firsts.size());
            firsts.push_back(c);
        } else {
            // Keeps the lowest first-index of a repeated name. For the names a, b, b, a the third
            // member sets best to 1 and the fourth sets it to 0, which gives the first a, as the
            // pairwise walk would.
            best = std::min<size_t>(best, slots[pos]);
            // Index 0 cannot be beaten, so the rest of the walk is skipped.
            if (best == 0)
                break;
        }
    }
    return best == SIZE_MAX ? nullptr : firsts[best];
}

// ---------------------------------------------------------------------------
// Hash configuration bits.

enum class value_kind { enable, field };

// Sets the bit of one header enable or hash field; false when the value has
// no bit.
bool set_config_bit(hash_config *cfg, value_kind kind, int32_t value)
{
    // A negative value becomes a large unsigned one and falls through to false.
    const auto v = static_cast<uint32_t>(value);
    if (kind == value_kind::enable) {
        // Enable 5 sets bit 4 of outer_header_enables, and enable 1004 sets bit 4 of
        // inner_header_enables.
        if (v >= 1 && v <= 999)
            set_bit(cfg->outer_header_enables, v - 1);
        else if (v >= 1000 && v <= 1008)
            set_bit(cfg->inner_header_enables, v - 1000);
        else
            return false;
        return true;
    }
    // Outer fields span several 32-bit words: field 75 goes to word 2, bit 10, and field 22 goes
    // to word 0, bit 21.
    if (v >= 1 && v <= 84)
        set_bit(cfg->outer_header_field_enables[(v - 1) / 32], (v - 1) % 32);
    else if (v >= 1000 && v <= 1052)
        set_bit(cfg->inner_header_fields_enable, v - 1000);
    else if (v >= 1998 && v <= 2015)
        set_bit(cfg->general_fields, v - 1998);
    else if (v >= 2016 && v <= 2031)
        set_bit(cfg->general_fields, v - 2014);
    else
        return false;
    return true;
}

} // namespace

// Replaces any earlier observer, and null turns it off. The observer is a single global shared by
// every parse.
void request_lookup_observer_set(request_lookup_fn fn)
{
    g_lookup_observer = fn;
}

// Gives the same tables that the readers match names against; a value outside the enumeration gets
// an empty span.
std::span<const hash_enum_entry> request_names(request_name_table table)
{
    switch (table) {
    case request_name_table::hash_types:
        return kHashTypes;
    case request_name_table::ecmp_header_enables:
        return kEcmpHeaderEnables;
    case request_name_table::lag_header_enables:
        return kLagHeaderEnables;
    case request_name_table::ecmp_general_fields:
        return kEcmpGeneralFields;
    case request_name_table::lag_hash_types:
        return kLagHashTypes;
    case request_name_table::ecmp_hash_fields:
        return kEcmpHashFields;
    case request_name_table::lag_hash_fields:
        return kLagHashFields;
    case request_name_table::chips:
        return kChips;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Request file.

int readJson(const char *file_name, char **buf_p, size_t *len_p)
{
    *buf_p = nullptr;
    *len_p = 0;
    // Non-blocking so that a FIFO named as the request cannot hang the open.
    fd_closer f{open(file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    // Every failure of this function leaves *buf_p null and *len_p 0 and returns ST_REFUSED.
    if (f.fd < 0) {
        int e = errno;
        SDK_ERR(LOG, "Open %s error, errno=%d (%s).\n", file_name, e, strerror(e));
        return ST_REFUSED;
    }
    struct stat st;
    if (fstat(f.fd, &st) != 0) {
        int e = errno;
        SDK_ERR(LOG, "Fail to get size of file (%s), errno=%d (%s)\n", file_name, e, strerror(e));
        return ST_REFUSED;
    }
    // Refuses FIFOs, devices and directories, so the non-blocking open never leads to reading from
    // one.
    if (!S_ISREG(st.st_mode)) {
        SDK_ERR(LOG, "Input file (%s) is not a regular file, and rejected.\n", file_name);
        return ST_REFUSED;
    }
    const long long size = st.st_size;
    // A stat size above the limit is refused before anything is allocated.
    if (size > FLOWDIGEST_MAX_REQUEST_SIZE) {
        SDK_ERR(LOG,
                "Input file (%s) size (%lld) is bigger than %d, and rejected. Please double check content is valid "
                "for hash calculate.\n",
                file_name, size, static_cast<int>(FLOWDIGEST_MAX_REQUEST_SIZE));
        return ST_REFUSED;
    }

    // A size of 0 may be a file whose content the kernel makes as it is read
    // (/proc, /sys): such a file is read to its end, within the same limit.
    const bool sized = size > 0;
    constexpr size_t kLimit = FLOWDIGEST_MAX_REQUEST_SIZE;
    // A known size is read in full into a buffer of size plus one bytes; an unknown size starts at
    // 4096 bytes and grows.
    size_t cap = sized ? static_cast<size_t>(size) : 4096;
    // The extra byte holds the terminating NUL written after the last read.
    size_t wanted = cap + 1;
    auto *buf = static_cast<char *>(calloc(wanted, 1));
    size_t got = 0;
    int read_errno = 0;
    bool no_memory = buf == nullptr;
    while (buf) {
        // When the buffer is full, a sized file is done, and an unsized one that already holds
        // kLimit + 1 bytes has proved too big.
        if (got == cap) {
            if (sized || cap > kLimit)
                break;
            // One byte beyond the limit tells a file that is too large.
            const size_t grown = std::min(cap * 2, kLimit + 1);
            // Doubling from 4096 gives 8192, 16384 and so on, with the last step capped at kLimit
            // + 1.
            wanted = grown + 1;
            // If realloc fails, the old buffer stays valid and is freed below.
            auto *more = static_cast<char *>(realloc(buf, wanted));
            if (!more) {
                no_memory = true;
                break;
            }
            buf = more;
            cap = grown;
        }
        // A sized read never asks for more than size bytes in all, so bytes added to the file
        // after fstat are not read.
        ssize_t r = read(f.fd, buf + got, cap - got);
        // An interrupted read is retried without counting anything.
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            read_errno = errno;
        // A result of 0 is end of file; a negative result ends the loop with its errno kept.
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }

    // An unsized file that gave more than kLimit bytes is too big.
    if (!no_memory && !read_errno && !sized && got > kLimit) {
        SDK_ERR(LOG, "Input file (%s) has no size by stat, and holds more than %d bytes.\n", file_name,
                static_cast<int>(kLimit));
        SDK_ERR(LOG,
                "Input file (%s) size (%lld) is bigger than %d, and rejected. Please double check content is valid "
                "for hash calculate.\n",
                file_name, static_cast<long long>(got), static_cast<int>(kLimit));
        free(buf);
        return ST_REFUSED;
    }
    // An allocation failure, a read error, or a sized file that ended before its stat size are all
    // refused.
    if (no_memory || read_errno || (sized && got != static_cast<size_t>(size))) {
        if (no_memory)
            SDK_ERR(LOG, "Fail to allocate %zu bytes for file (%s), errno=%d (%s).\n", wanted, file_name, ENOMEM,
                    strerror(ENOMEM));
        else if (read_errno)
            SDK_ERR(LOG, "Fail to read file (%s) after %zu bytes, errno=%d (%s).\n", file_name, got, read_errno,
                    strerror(read_errno));
        else
            SDK_ERR(LOG, "File (%s) ended after %zu of its %lld bytes.\n", file_name, got, size);
        SDK_ERR(LOG, "Fail to read file_name (%s), file_size:%d, read:%d\n", file_name, static_cast<int>(size),
                static_cast<int>(got));
        free(buf);
        return ST_REFUSED;
    }
    // On success the caller owns buf, which holds got bytes plus a NUL; it came from calloc or
    // realloc, so it is released with free.
    buf[got] = '\0';
    *buf_p = buf;
    *len_p = got;
    return ST_OK;
}

// Same as the three-argument form with the length dropped.
int readJson(const char *file_name, char **buf_p)
{
    size_t len = 0;
    return readJson(file_name, buf_p, &len);
}

// Returns 1 for valid and 0 for invalid, unlike the status codes elsewhere. Null, non-objects and
// empty objects count as valid; only a repeated member name fails.
int is_valid_json_obj(const cJSON *item)
{
    if (!cJSON_IsObject(item) || !item->child)
        return 1;
    const cJSON *dup = first_duplicate(item);
    if (!dup)
        return 1;
    // Names the first of the duplicated members; a nameless member prints as empty.
    SDK_ERR(LOG, "Invalid json element: duplicated items ('%s').\n",
            logged_text(dup->string ? dup->string : "").c_str());
    return 0;
}

// Sets *item_p even on failure, and an absent member gives 0 with null. Returns 0 or -1.
int __safe_get_cjson_object_item(const cJSON *parent, const char *name, cJSON **item_p)
{
    cJSON *item = member(parent, name);
    *item_p = item;
    if (!is_valid_json_obj(item)) {
        SDK_ERR(LOG, "Fail due to invalid json content.\n");
        return -1;
    }
    return 0;
}

// A non-number stores 0 and succeeds, so callers cannot tell it from a stored 0.
int __safe_get_cjson_u32_number_item(const cJSON *item, uint32_t *value_p)
{
    if (!cJSON_IsNumber(item)) {
        *value_p = 0;
        return 0;
    }
    const double d = item->valuedouble;
    // Range-checked as a double: a cast of a value outside the 64-bit range
    // is undefined.
    constexpr double kTwo63 = 9223372036854775808.0;
    // Values above UINT32_MAX fail. The two messages differ only in whether the value fits a long
    // for printing.
    if (d > 4294967295.0) {
        if (d < kTwo63)
            SDK_ERR(LOG, "Fail due to too big value %ld for UINT32 type.\n", static_cast<long>(d));
        else
            SDK_ERR(LOG, "Fail due to too big value %g for UINT32 type.\n", d);
        return -1;
    }
    // The negated comparison also catches NaN.
    if (!(d >= -kTwo63)) {
        SDK_ERR(LOG, "Fail due to too small value %g for UINT32 type.\n", d);
        return -1;
    }
    *value_p = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
    return 0;
}

// Exact, case-sensitive match in which the first entry with the name wins. A null str, as from a
// non-string item, is reported as not a string, and *value_p is written only on a match.
int __str_to_enum(const char *str, const hash_enum_entry *table, size_t count, int32_t *value_p)
{
    if (str)
        for (size_t i = 0; i < count; i++)
            if (std::strcmp(table[i].name, str) == 0) {
                *value_p = table[i].value;
                return 0;
            }
    SDK_ERR(LOG, "enum type '%s' is not found.\n", logged_text(str).c_str());
    return -1;
}

// Needs exactly 17 characters holding six colon-separated hex pairs, such as 00:1a:2b:3c:4d:5e.
// Returns -1 for a wrong length and -2 for a scan failure, and mac is left untouched on either.
int __str_to_mac(const char *str, uint8_t mac[6])
{
    int err = 0;
    unsigned v[6];
    if (!str || std::strlen(str) != 17)
        err = -1;
    else if (std::sscanf(str, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        err = -2;
    if (err) {
        SDK_ERR(LOG, "bad MAC address passed, err: %d\n", err);
        return err;
    }
    for (int i = 0; i < 6; i++)
        mac[i] = static_cast<uint8_t>(v[i]);
    return 0;
}

// Reads the text as hexadecimal, with or without 0x: "12" gives 18 and "0x1A" gives 26. Characters
// after the digits are ignored.
int __str_to_int(const char *str, long *value_p)
{
    if (!str) {
        SDK_ERR(LOG, "Fails to convert '%s' to integer \n", kNotAString);
        return -1;
    }
    errno = 0;
    long v = std::strtol(str, nullptr, 16);
    const int e = errno;
    // Fails on overflow to either limit, or on any errno that comes with a result of 0.
    if ((e == ERANGE && (v == LONG_MAX || v == LONG_MIN)) || (e != 0 && v == 0)) {
        SDK_ERR(LOG, "Fails to convert '%s' to integer \n", logged_text(str).c_str());
        return -1;
    }
    *value_p = v;
    return 0;
}

// Both members are optional, and absent ones leave the outputs as they were. hash_type must be a
// string from kHashTypes, and seed must be a number in the uint32 range.
int __fetch_hash_type_seed_from_json_obj(const cJSON *obj, uint32_t *type_p, uint32_t *seed_p)
{
    if (const cJSON *item = member(obj, "hash_type")) {
        int32_t type = 0;
        if (__str_to_enum(str_of(item), kHashTypes.data(), kHashTypes.size(), &type) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash_type");
            return ST_REFUSED;
        }
        *type_p = static_cast<uint32_t>(type);
    }
    if (const cJSON *item = member(obj, "seed")) {
        if (__safe_get_cjson_u32_number_item(item, seed_p) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s'.\n", "seed");
            return ST_REFUSED;
        }
    }
    return ST_OK;
}

// The list ends empty on any failure, and an empty array succeeds with an empty list. A single
// non-string or unknown name rejects the whole array.
int __fetch_enum_list_from_json_obj(const cJSON *item, const char *key, const hash_enum_entry *table, size_t count,
                                    std::vector<int32_t> &list)
{
    list.clear();
    if (!cJSON_IsArray(item)) {
        SDK_ERR(LOG, "Fails to parse '%s': not a JSON array.\n", key);
        return ST_MALFORMED;
    }
    for (const cJSON *e = item->child; e; e = e->next) {
        int32_t v = 0;
        int rc = __str_to_enum(str_of(e), table, count, &v);
        if (rc != 0) {
            SDK_ERR(LOG, "Fails to parse '%s', err %d.\n", key, rc);
            list.clear();
            return ST_MALFORMED;
        }
        list.push_back(v);
    }
    return ST_OK;
}

// The member is optional, and its absence leaves chip_type unchanged. Only an exact name from
// kChips is taken; a non-string or unknown value is refused.
int __fetch_asic_from_json_obj(const cJSON *obj, extra_info *extra)
{
    const cJSON *item = member(obj, "asic_type");
    if (!item)
        return ST_OK;
    const char *name = str_of(item);
    for (const auto &c : kChips)
        if (name && std::strcmp(name, c.name) == 0) {
            extra->chip_type = static_cast<uint32_t>(c.value);
            return ST_OK;
        }
    SDK_ERR(LOG, "Fails to parse '%s': unknown %s \n", "asic_type", logged_text(item).c_str());
    return ST_REFUSED;
}

// hash_value is required and must be a uint32 number; hash_type, seed, asic_type and ecmp_size are
// optional. Returns the status of the first failing step.
int parse_ecmp_rehash_input_json(const cJSON *obj, rehash_params *rehash, extra_info *extra)
{
    static constexpr const char *kKey = "ecmp_rehash";
    if (__fetch_hash_type_seed_from_json_obj(obj, &rehash->type, &rehash->seed) != 0) {
        SDK_ERR(LOG, "Fail to parse '%s': fail to fetch hash type and seed.\n", kKey);
        return ST_REFUSED;
    }
    const cJSON *hv = member(obj, "hash_value");
    if (!hv) {
        SDK_ERR(LOG, "Fail to parse '%s': no '%s' is found.\n", kKey, "hash_value");
        return ST_MISSING;
    }
    if (__safe_get_cjson_u32_number_item(hv, &rehash->hash_value) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s':'%s'.\n", kKey, "hash_value");
        return ST_MALFORMED;
    }
    if (__fetch_asic_from_json_obj(obj, extra) != 0) {
        SDK_ERR(LOG, "Fail to parse '%s'.\n", kKey);
        return ST_REFUSED;
    }
    // Stored as read, with no range check beyond the truncation to the field's type.
    read_int(obj, "ecmp_size", extra->hash_size);
    return ST_OK;
}

// ---------------------------------------------------------------------------
// Hash configuration of an offline request.

int __fetch_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                         hash_config *cfg)
{
    // Stops at the first value that has no bit. Bits set before it remain in cfg, and bits already
    // in cfg are never cleared.
    for (int32_t v : enables)
        if (!set_config_bit(cfg, value_kind::enable, v)) {
            SDK_ERR(LOG, "hash field enable [%u] is not in range.\n", static_cast<unsigned>(v));
            return ST_MALFORMED;
        }
    for (int32_t v : fields)
        if (!set_config_bit(cfg, value_kind::field, v)) {
            SDK_ERR(LOG, "hash field [%u] is not in range.\n", static_cast<unsigned>(v));
            return ST_MALFORMED;
        }
    return ST_OK;
}

// Same as the ECMP form, plus a message naming hash.
int __fetch_lag_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                             hash_config *cfg)
{
    int rc = __fetch_hash_config_from_hash_fields(enables, fields, cfg);
    if (rc != 0)
        SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash");
    return rc;
}

// *count_p is the capacity of values on entry and the number found on return. Values come in
// ascending order as 8 * byte + bit, so bit 2 of byte 1 gives 10. More set bits than the capacity
// return -1.
int __hash_bits_get(int32_t *values, uint32_t *count_p, const uint8_t *bitmap, size_t len)
{
    uint32_t found = 0;
    for (size_t byte = 0; byte < len; byte++)
        for (uint32_t bit = 0; bit < 8; bit++) {
            if (!(bitmap[byte] & (1u << bit)))
                continue;
            if (found == *count_p) {
                SDK_ERR(LOG, "enum_index (%d) is greater than *enum_size_p (%d).\n", static_cast<int>(found + 1),
                        static_cast<int>(*count_p));
                return -1;
            }
            values[found++] = static_cast<int32_t>(8 * byte + bit);
        }
    *count_p = found;
    return 0;
}

int __general_hash_to_pp_lag_hash_params(std::span<const int32_t> types, std::vector<int32_t> &enables,
                                         std::vector<int32_t> &fields)
{
    // One bit per requested LAG hash type, so a repeated type is harmless.
    uint32_t mask = 0;
    for (int32_t t : types)
        mask |= 1u << (static_cast<uint32_t>(t) % 32);

    // Bitmaps sized for field values up to 2031 and enable values up to 1007.
    std::array<uint8_t, 254> field_map{};
    std::array<uint8_t, 126> enable_map{};
    auto mark = [](auto &map, uint32_t v) { map[v / 8] = static_cast<uint8_t>(map[v / 8] | (1u << (v % 8))); };
    // Walks the mask from bit 0. Types beyond kLagRows, such as SID or D_QP, have no row and add
    // nothing. S_IP, type 9, marks fields 10..13, 22 and 30..37 and enables 4..7.
    for (uint32_t j = 0; mask != 0 && j <= 32; j++, mask >>= 1) {
        if (!(mask & 1u) || j >= kLagRows.size())
            continue;
        for_each_value(kLagRows[j].fields, [&](uint32_t v) { mark(field_map, v); });
        for_each_value(kLagRows[j].enables, [&](uint32_t v) { mark(enable_map, v); });
    }

    // Capacities for __hash_bits_get; the vectors are then cut to the counts found.
    uint32_t n_fields = 171, n_enables = 18;
    fields.assign(n_fields, 0);
    enables.assign(n_enables, 0);
    if (__hash_bits_get(fields.data(), &n_fields, field_map.data(), field_map.size()) != 0 ||
        __hash_bits_get(enables.data(), &n_enables, enable_map.data(), enable_map.size()) != 0)
        return -1;
    fields.resize(n_fields);
    enables.resize(n_enables);
    return 0;
}

int __fetch_hash_global_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    // symmetric_hash, hash_type and seed are read first and stay set even if the hash list fails
    // later.
    read_int(obj, "symmetric_hash", cfg->sh);
    if (__fetch_hash_type_seed_from_json_obj(obj, &cfg->type, &cfg->seed) != 0) {
        SDK_ERR(LOG, "Fails to parse global 'symmetric_hash|hash_type|seed'.\n");
        return ST_REFUSED;
    }
    const cJSON *hash = nullptr;
    if (int rc = fetch_checked(obj, "hash", &hash))
        return rc;
    // A missing hash list leaves only those three settings in effect.
    if (!hash)
        return ST_OK;

    // ECMP names general fields by their bit values; LAG names hash types.
    const auto names = is_ecmp ? std::span<const hash_enum_entry>(kEcmpGeneralFields)
                               : std::span<const hash_enum_entry>(kLagHashTypes);
    std::vector<int32_t> values;
    if (__fetch_enum_list_from_json_obj(hash, "hash", names.data(), names.size(), values) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash");
        return ST_MALFORMED;
    }

    std::vector<int32_t> enables, fields;
    if (is_ecmp) {
        // ORing the bit values merges repeated names. Each matching row then adds its ranges, so a
        // value shared by rows, such as enable 4, may appear more than once, which setting bits
        // absorbs.
        uint32_t mask = 0;
        for (int32_t v : values)
            mask |= static_cast<uint32_t>(v);
        for (const auto &row : kEcmpGeneralRows) {
            if (!(mask & row.key))
                continue;
            for_each_value(row.fields, [&](uint32_t v) { fields.push_back(static_cast<int32_t>(v)); });
            for_each_value(row.enables, [&](uint32_t v) { enables.push_back(static_cast<int32_t>(v)); });
        }
        if (__fetch_hash_config_from_hash_fields(enables, fields, cfg) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash");
            return ST_MALFORMED;
        }
    } else if (__general_hash_to_pp_lag_hash_params(values, enables, fields) != 0 ||
               __fetch_lag_hash_config_from_hash_fields(enables, fields, cfg) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash");
        return ST_MALFORMED;
    }
    return ST_OK;
}

// Reads hash_param (symmetric_hash, hash_type and seed), then the enable and field name lists.
// Bits are set only when both lists are present. Without hash_field_list nothing is applied;
// without hash_field_enable_list the fields are checked but not applied.
int __fetch_hash_per_port_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    const auto enable_names = is_ecmp ? std::span<const hash_enum_entry>(kEcmpHeaderEnables)
                                      : std::span<const hash_enum_entry>(kLagHeaderEnables);
    const auto field_names =
        is_ecmp ? std::span<const hash_enum_entry>(kEcmpHashFields) : std::span<const hash_enum_entry>(kLagHashFields);

    const cJSON *param = nullptr;
    if (int rc = fetch_checked(obj, "hash_param", &param))
        return rc;
    if (param) {
        read_int(param, "symmetric_hash", cfg->sh);
        if (__fetch_hash_type_seed_from_json_obj(param, &cfg->type, &cfg->seed) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash_param");
            return ST_REFUSED;
        }
    }

    const cJSON *enable_item = nullptr;
    if (int rc = fetch_checked(obj, "hash_field_enable_list", &enable_item))
        return rc;
    std::vector<int32_t> enables;
    if (enable_item && __fetch_enum_list_from_json_obj(enable_item, "hash_field_enable_list", enable_names.data(),
                                                       enable_names.size(), enables) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash_field_enable_list");
        return ST_MALFORMED;
    }

    const cJSON *field_item = nullptr;
    if (int rc = fetch_checked(obj, "hash_field_list", &field_item))
        return rc;
    if (!field_item)
        return ST_OK;
    std::vector<int32_t> fields;
    int rc =
        __fetch_enum_list_from_json_obj(field_item, "hash_field_list", field_names.data(), field_names.size(), fields);
    if (rc == ST_OK && enable_item)
        rc = __fetch_hash_config_from_hash_fields(enables, fields, cfg);
    // Any failure here, including a value outside the set_config_bit ranges, is reported as
    // ST_MALFORMED.
    if (rc != ST_OK) {
        SDK_ERR(LOG, "Fails to parse '%s', status %d.\n", "hash_field_list", rc);
        return ST_MALFORMED;
    }
    return ST_OK;
}

// The offline configuration sits under ecmp_hash_config or lag_hash_config. A per_port that is
// true or nonzero picks its port member, otherwise global is used, and the chosen member must
// exist.
int __fetch_hash_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    const char *key = is_ecmp ? "ecmp_hash_config" : "lag_hash_config";
    const cJSON *conf = nullptr;
    if (int rc = fetch_checked(obj, key, &conf))
        return rc;
    if (!conf) {
        SDK_ERR(LOG, "Fail to parse: no '%s' is found in offline mode.\n", key);
        return ST_MALFORMED;
    }

    // Read through int_of, so per_port given as text counts as off.
    const bool per_port = int_of(member(conf, "per_port")) != 0;
    const char *form = per_port ? "port" : "global";
    const cJSON *form_obj = nullptr;
    int rc = fetch_checked(conf, form, &form_obj);
    if (rc == ST_OK && !form_obj) {
        SDK_ERR(LOG, "Fails to parse hash config: no entry '%s'.\n", form);
        rc = ST_MALFORMED;
    } else if (rc == ST_OK) {
        rc = per_port ? __fetch_hash_per_port_config_from_json_obj(form_obj, is_ecmp, cfg)
                      : __fetch_hash_global_config_from_json_obj(form_obj, is_ecmp, cfg);
        if (rc != ST_OK)
            SDK_ERR(LOG, "Fails to parse '%s'.\n", form);
    }
    if (rc != ST_OK) {
        SDK_ERR(LOG, "Fail to parse '%s'.\n", key);
        // A duplicate name keeps its own status on the way out.
        return rc == ST_INVALID ? ST_INVALID : ST_MALFORMED;
    }
    return ST_OK;
}

// ---------------------------------------------------------------------------
// Packet description.

int __fetch_outer_inner_common_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt, int inner)
{
    // The references point at either the inner or the outer set of packet_info fields, so the same
    // code below fills either set.
    const char *header = inner ? "inner" : "outer";
    uint8_t *smac = inner ? pkt->inner_smac : pkt->outer_smac;
    uint8_t *dmac = inner ? pkt->inner_dmac : pkt->outer_dmac;
    uint16_t &ethertype = inner ? pkt->inner_ethertype : pkt->outer_ethertype;
    uint8_t &ip_version = inner ? pkt->inner_ip_version : pkt->outer_ip_version;
    uint8_t *sip = inner ? pkt->inner_sip : pkt->outer_sip;
    uint8_t *dip = inner ? pkt->inner_dip : pkt->outer_dip;
    uint8_t &proto = inner ? pkt->inner_proto : pkt->outer_proto;
    uint8_t &next_header = inner ? pkt->inner_next_header : pkt->outer_next_header;
    uint32_t &flow_label = inner ? pkt->inner_flow_label : pkt->outer_flow_label;
    uint8_t &mflag = inner ? pkt->inner_mflag : pkt->outer_mflag;
    uint16_t &sport = inner ? pkt->inner_sport : pkt->outer_sport;
    uint16_t &dport = inner ? pkt->inner_dport : pkt->outer_dport;

    const cJSON *l2 = nullptr;
    if (int rc = fetch_checked(obj, "layer2", &l2))
        return rc;
    // Each sub-object is optional, and absent members keep the record's values.
    if (l2) {
        for (auto [key, mac] : {std::pair{"smac", smac}, std::pair{"dmac", dmac}}) {
            const cJSON *item = member(l2, key);
            if (item && __str_to_mac(str_of(item), mac) != 0) {
                SDK_ERR(LOG, "Fails to parse '%s'.\n", "layer2");
                return ST_REFUSED;
            }
        }
        read_int(l2, "ethertype", ethertype);
    }

    const cJSON *v4 = nullptr, *v6 = nullptr;
    if (int rc = fetch_checked(obj, "ipv4", &v4))
        return rc;
    if (int rc = fetch_checked(obj, "ipv6", &v6))
        return rc;
    // IPv4 wins when both are given, and ip_version is set even when no address is present.
    if (v4) {
        if (v6)
            SDK_WARN(LOG, "Parse packet_info '%s': both '%s' and '%s' exist in json file, '%s' info will be ignored.\n",
                     header, "ipv4", "ipv6", "ipv6");
        ip_version = 4;
        // A present sip that is not a valid address refuses the request; a missing one leaves the
        // bytes as they were.
        if (const cJSON *item = member(v4, "sip"); item && !ipv4_into(str_of(item), sip)) {
            SDK_ERR(LOG, "Fails to parse '%s': '%s' sip address %s.\n", header, "ipv4", logged_text(item).c_str());
            return ST_REFUSED;
        }
        if (const cJSON *item = member(v4, "dip"); item && !ipv4_into(str_of(item), dip)) {
            SDK_ERR(LOG, "Fails to parse '%s': '%s' dip address %s.\n", header, "ipv4", logged_text(item).c_str());
            return ST_REFUSED;
        }
        read_int(v4, "proto", proto);
        read_int(v4, "mflag", mflag);
    } else if (v6) {
        ip_version = 6;
        if (const cJSON *item = member(v6, "sip"); item && !ipv6_into(str_of(item), sip)) {
            SDK_ERR(LOG, "Fails to parse '%s': 'ipv6' sip address %s.\n", header, logged_text(item).c_str());
            return ST_MALFORMED;
        }
        if (const cJSON *item = member(v6, "dip"); item && !ipv6_into(str_of(item), dip)) {
            SDK_ERR(LOG, "Fails to parse '%s': 'ipv6' dip address %s.\n", header, logged_text(item).c_str());
            return ST_MALFORMED;
        }
        read_int(v6, "next_header", next_header);
        read_int(v6, "flow_label", flow_label);
        read_int(v6, "mflag", mflag);
    }

    const cJSON *l4 = nullptr;
    if (int rc = fetch_checked(obj, "tcp_udp", &l4))
        return rc;
    // read_int truncates the ports to 16 bits.
    if (l4) {
        read_int(l4, "sport", sport);
        read_int(l4, "dport", dport);
    }
    return ST_OK;
}

// Reads the outer-only parts: VLAN tags from layer2, ARP addresses, dscp, ecn and l3_length, MPLS
// labels, the VNI and GRE.
int __fetch_remaining_outer_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt)
{
    const cJSON *l2 = nullptr;
    if (int rc = fetch_checked(obj, "layer2", &l2))
        return rc;
    if (l2) {
        read_int(l2, "outer_vid", pkt->outer_vid);
        read_int(l2, "outer_pcp", pkt->outer_pcp);
        read_int(l2, "outer_dei", pkt->outer_dei);
        read_int(l2, "inner_vid", pkt->inner_vid);
        read_int(l2, "inner_pcp", pkt->inner_pcp);
        read_int(l2, "inner_dei", pkt->inner_dei);
    }

    const cJSON *arp = nullptr;
    if (int rc = fetch_checked(obj, "arp", &arp))
        return rc;
    if (arp) {
        for (auto [key, addr] : {std::pair{"spa", pkt->arp_spa}, std::pair{"tpa", pkt->arp_tpa}}) {
            const cJSON *item = member(arp, key);
            if (item && !ipv4_into(str_of(item), addr)) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' %s.\n", "arp", key, logged_text(item).c_str());
                return ST_REFUSED;
            }
        }
    }

    const cJSON *ip = nullptr;
    // dscp, ecn and l3_length come from ipv4 when it is present and from ipv6 otherwise, matching
    // the choice made for the addresses.
    int ip_rc = fetch_checked(obj, "ipv4", &ip);
    if (ip_rc == ST_OK && !ip)
        ip_rc = fetch_checked(obj, "ipv6", &ip);
    if (ip_rc != ST_OK)
        return ip_rc;
    if (ip) {
        read_int(ip, "dscp", pkt->outer_dscp);
        read_int(ip, "ecn", pkt->outer_ecn);
        read_int(ip, "l3_length", pkt->outer_l3_length);
    }

    const cJSON *mpls = nullptr;
    if (int rc = fetch_checked(obj, "mpls", &mpls))
        return rc;
    if (mpls) {
        const cJSON *labels = nullptr;
        if (int rc = fetch_checked(mpls, "label_id", &labels))
            return rc;
        if (labels) {
            if (!cJSON_IsArray(labels)) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' not a JSON array.\n", "mpls", "label_id");
                return ST_REFUSED;
            }
            constexpr size_t kMax = sizeof pkt->mpls_label_id / sizeof pkt->mpls_label_id[0];
            const int n = cJSON_GetArraySize(labels);
            // More elements than mpls_label_id holds are refused before any label is written.
            if (static_cast<size_t>(n) > kMax) {
                SDK_ERR(LOG, "Fails to parse '%s': '%s' array size %d is bigger than %lu.\n", "mpls", "label_id", n,
                        static_cast<unsigned long>(kMax));
                return ST_REFUSED;
            }
            size_t i = 0;
            // Non-number elements read as 0 through int_of, and mpls_label_count ends as the
            // element count.
            for (const cJSON *e = labels->child; e; e = e->next)
                pkt->mpls_label_id[i++] = static_cast<uint32_t>(int_of(e));
            pkt->mpls_label_count = static_cast<uint8_t>(i);
        }
    }

    // Looked up without the duplicate-name test.
    if (const cJSON *vx = member(obj, "vxlan_nvgre"))
        read_int(vx, "vni", pkt->vni);

    const cJSON *gre = nullptr;
    if (int rc = fetch_checked(obj, "gre", &gre))
        return rc;
    if (gre) {
        read_int(gre, "proto", pkt->gre_proto);
        // key must be a number within the uint32 range; a non-number stores 0.
        if (const cJSON *key = member(gre, "key"); key && __safe_get_cjson_u32_number_item(key, &pkt->gre_key) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s':'%s'.\n", "gre", "key");
            return ST_REFUSED;
        }
    }
    return ST_OK;
}

int __fetch_packet_info_from_json_obj(const cJSON *obj, packet_info *pkt)
{
    // Reads outer, then inner, and either may be absent. The remaining outer part runs only after
    // the common outer part succeeds, and any failure stops before inner is read.
    for (int inner = 0; inner <= 1; inner++) {
        const char *header = inner ? "inner" : "outer";
        const cJSON *hdr = nullptr;
        int rc = fetch_checked(obj, header, &hdr);
        if (rc == ST_OK && hdr) {
            rc = __fetch_outer_inner_common_packet_info_from_json_obj(hdr, pkt, inner);
            if (rc != ST_OK) {
                SDK_ERR(LOG, "Fails to parse '%s'.\n", header);
            } else if (!inner) {
                rc = __fetch_remaining_outer_packet_info_from_json_obj(hdr, pkt);
                if (rc != ST_OK)
                    SDK_ERR(LOG, "Fails to parse '%s' remaining part.\n", header);
            }
        }
        // rc holds either a duplicate-name status or the readers' own status, passed up unchanged.
        if (rc != ST_OK) {
            SDK_ERR(LOG, "Fail to parse '%s'.\n", "packet_info");
            return rc;
        }
    }
    return ST_OK;
}

// ingress_port is required, and custom_bytes is optional.
int __fetch_packet_meta_from_json_obj(const cJSON *obj, packet_meta *meta)
{
    const cJSON *port = nullptr;
    if (int rc = fetch_checked(obj, "ingress_port", &port))
        return rc;
    if (!port) {
        SDK_ERR(LOG, "Fails to parse '%s': no such entry. \n", "ingress_port");
        return ST_MISSING;
    }
    long port_value = 0;
    // A hex string such as "0x401" gives 1025, which the 10-bit mask below keeps as 1.
    if (__str_to_int(str_of(port), &port_value) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s': %s \n", "ingress_port", logged_text(port).c_str());
        return ST_MALFORMED;
    }
    meta->ingress_port = static_cast<uint16_t>(port_value & 0x3FF);

    const cJSON *bytes = nullptr;
    if (int rc = fetch_checked(obj, "custom_bytes", &bytes))
        return rc;
    if (!bytes)
        return ST_OK;
    if (!cJSON_IsArray(bytes)) {
        SDK_ERR(LOG, "Fails to parse '%s': not a JSON array.\n", "custom_bytes");
        return ST_MALFORMED;
    }
    // At most sizeof custom_bytes elements, each a hex string; elements beyond the array's size
    // are never written.
    constexpr size_t kMax = sizeof meta->custom_bytes;
    const int n = cJSON_GetArraySize(bytes);
    if (static_cast<size_t>(n) > kMax) {
        SDK_ERR(LOG, "Fails to parse '%s': array size %u is bigger than %lu.\n", "custom_bytes",
                static_cast<unsigned>(n), static_cast<unsigned long>(kMax));
        return ST_MALFORMED;
    }
    int i = 0;
    for (const cJSON *e = bytes->child; e; e = e->next, i++) {
        const char *text = str_of(e);
        if (!text) {
            SDK_ERR(LOG, "Fails to parse '%s': array idx %d is not a string.\n", "custom_bytes", i);
            return ST_MALFORMED;
        }
        // Characters after the hex digits are ignored, and a value above 0xFF is refused.
        const long v = std::strtol(text, nullptr, 16);
        if (v > 0xFF) {
            SDK_ERR(LOG, "Fails to parse '%s': array idx %d is bigger than 'FF'.\n", "custom_bytes", i);
            return ST_MALFORMED;
        }
        meta->custom_bytes[i] = static_cast<uint8_t>(v);
    }
    return ST_OK;
}

// ecmp_size or lag_size is read in either mode; asic_type, nve_udp_dport and pvid are read only
// offline.
int __fetch_extra_info_from_json_obj(const cJSON *obj, int is_ecmp, int offline, extra_info *extra)
{
    read_int(obj, is_ecmp ? "ecmp_size" : "lag_size", extra->hash_size);
    if (!offline)
        return ST_OK;
    if (__fetch_asic_from_json_obj(obj, extra) != 0) {
        // Names the request member through obj->string, with a fixed name when that string is
        // absent.
        SDK_ERR(LOG, "Fail to parse '%s'.\n",
                logged_text(obj->string ? obj->string : (is_ecmp ? "ecmp_hash" : "lag_hash")).c_str());
        return ST_REFUSED;
    }
    read_int(obj, "nve_udp_dport", extra->nve_udp_dport);
    read_int(obj, "pvid", extra->pvid);
    return ST_OK;
}

int parse_ecmp_lag_input_json(const cJSON *obj, int is_ecmp, hash_config *cfg, int *offline_p, packet_info *pkt,
                              packet_meta *meta, extra_info *extra)
{
    // Only true or a nonzero number turns offline on.
    const int offline = int_of(member(obj, "offline")) != 0 ? 1 : 0;
    *offline_p = offline;

    // The hash configuration comes from the request only offline; online, read_online_hash_info
    // fills it.
    if (offline)
        if (int rc = __fetch_hash_config_from_json_obj(obj, is_ecmp, cfg))
            return rc;

    const cJSON *info = nullptr;
    if (int rc = fetch_checked(obj, "packet_info", &info))
        return rc;
    // packet_info is required in both modes.
    if (!info) {
        SDK_ERR(LOG, "Fail to parse: no '%s' is found.\n", "packet_info");
        return ST_MALFORMED;
    }
    if (int rc = __fetch_packet_info_from_json_obj(info, pkt))
        return rc;
    // The metadata is read from the same packet_info object.
    int rc = __fetch_packet_meta_from_json_obj(info, meta);
    if (rc == ST_OK)
        rc = __fetch_extra_info_from_json_obj(obj, is_ecmp, offline, extra);
    if (rc != ST_OK)
        SDK_ERR(LOG, "Fail to parse packet meta info.\n");
    return rc;
}

// On success root owns the tree; on every failure root is left empty.
int flowdigest_internal::parse_document(const char *json_str, size_t len, cjson_ptr &root)
{
    // cJSON stops at a NUL, so a zero byte anywhere in the len bytes is refused before parsing,
    // rather than the rest of the text going unseen.
    if (const void *nul = std::memchr(json_str, '\0', len)) {
        SDK_ERR(LOG, "Request text holds a zero byte at offset %zu.\n",
                static_cast<size_t>(static_cast<const char *>(nul) - json_str));
        SDK_ERR(LOG, "Fail to parse string as a JSON root.\n");
        return ST_MALFORMED;
    }
    const char *end = nullptr;
    // Cleared so that an ENOMEM seen after the call comes from this parse.
    errno = 0;
    // The last argument of 0 lets the document stop before the end of the text; trailing text is
    // checked below instead, and end marks where cJSON stopped.
    root.reset(cJSON_ParseWithLengthOpts(json_str, len, &end, 0));
    if (!root) {
        // cJSON tells no cause; a failed allocation leaves ENOMEM. The text
        // may be a good request: out of memory is no verdict on it.
        const int e = errno;
        if (e == ENOMEM)
            SDK_ERR(LOG, "Fail to build the JSON tree of the request, errno=%d (%s).\n", e, strerror(e));
        SDK_ERR(LOG, "Fail to parse string as a JSON root.\n");
        return e == ENOMEM ? ST_REFUSED : ST_MALFORMED;
    }
    const size_t doc_end = static_cast<size_t>(end - json_str);
    // Checks only the parsed span, for things that cJSON accepts but JSON forbids.
    if (const request_text_fault f = request_text_fault_in(json_str, doc_end); f.kind != request_text_fault::none) {
        switch (f.kind) {
        case request_text_fault::control_byte:
            SDK_ERR(LOG, "Request text holds the control byte 0x%02x outside a string, at offset %zu.\n",
                    static_cast<unsigned>(static_cast<unsigned char>(json_str[f.at])), f.at);
            break;
        case request_text_fault::bad_escape:
            SDK_ERR(LOG, "Request text holds an escape \\u without four hexadecimal digits, at offset %zu.\n", f.at);
            break;
        case request_text_fault::bad_number:
            SDK_ERR(LOG, "Request text holds a number that JSON does not allow, at offset %zu.\n", f.at);
            break;
        case request_text_fault::none:
            break;
        }
        SDK_ERR(LOG, "Fail to parse string as a JSON root.\n");
        root.reset();
        return ST_MALFORMED;
    }
    // Finds anything after the document that trailing_text_at does not skip; at is at least len
    // when nothing follows.
    if (const size_t at = trailing_text_at(json_str, len, doc_end); at < len) {
        SDK_ERR(LOG, "Request text goes on after the JSON document, at offset %zu.\n", at);
        SDK_ERR(LOG, "Fail to parse string as a JSON root.\n");
        root.reset();
        return ST_MALFORMED;
    }
    // Also re-types strings cut at an escaped NUL as raw, which str_of then rejects. A member name
    // that holds such a NUL refuses the whole text.
    if (const cJSON *bad = mark_cut_strings(root.get(), json_str, len)) {
        SDK_ERR(LOG, "Member name '%s' holds a NUL character.\n", logged_text(bad->string, true).c_str());
        SDK_ERR(LOG, "Fail to parse string as a JSON root.\n");
        root.reset();
        return ST_MALFORMED;
    }
    return ST_OK;
}

namespace {

// Where a member sits, for messages: the member names from the root down,
// joined by dots, array elements as [i]. Fixed storage, since the messages
// must not allocate: a path longer than 200 bytes is cut and ends in "...".
class member_path {
public:
    size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    const char *c_str() const { return buf_; }
    // Restores an earlier length, undoing the adds made since then, including a cut-off mark.
    void cut(size_t len)
    {
        len_ = len;
        buf_[len_] = '\0';
    }
    // Adds a dot before every name but the first; a nameless member adds only the dot.
    void add_member(const char *name)
    {
        if (len_ > 0)
            add(".");
        add(name ? name : "");
    }
    void add_index(int i)
    {
        char index[16];
        std::snprintf(index, sizeof index, "[%d]", i);
        add(index);
    }

private:
    static constexpr size_t kMax = 200; // below what a log line shows of a text
    // kMax bytes of path, plus "..." and its NUL.
    char buf_[kMax + sizeof "..."] = "";
    size_t len_ = 0;

    void add(const char *text)
    {
        // A len_ above kMax means the path is already cut, and further parts are dropped until cut
        // restores it.
        if (len_ > kMax)
            return;
        const size_t n = std::strlen(text);
        // A part that would not fit ends the path with "...". A path of 195 bytes with a part of
        // 10 becomes the 195 bytes followed by "...".
        if (len_ + n > kMax) {
            std::memcpy(buf_ + len_, "...", sizeof "...");
            len_ = kMax + 1;
            return;
        }
        // Copies the NUL too, so buf_ stays terminated.
        std::memcpy(buf_ + len_, text, n + 1);
        len_ += n;
    }
};

// Names every member of item, and of the objects and arrays below it that
// were looked at, that no reader looked up. A member not looked at is named
// alone: what lies inside it was not read either.
void name_unread_members(const cJSON *item, member_path &path)
{
    // Object children are checked for the mark. Array elements have no names and are always
    // descended into.
    const bool obj = cJSON_IsObject(item);
    int i = 0;
    for (const cJSON *c = item->child; c; c = c->next, i++) {
        if (obj && !(c->type & kLookedAt)) {
            if (path.empty())
                SDK_DBG(LOG, "Member '%s' of the request root is not read; check its spelling.\n",
                        logged_text(c->string).c_str());
            else
                SDK_DBG(LOG, "Member '%s' of '%s' is not read; check its spelling.\n", logged_text(c->string).c_str(),
                        logged_text(path.c_str()).c_str());
            continue;
        }
        // Scalars hold no members.
        if (!cJSON_IsObject(c) && !cJSON_IsArray(c))
            continue;
        // Saves the length so the path can be restored after each child.
        const size_t at = path.size();
        if (obj)
            path.add_member(c->string);
        else
            path.add_index(i);
        name_unread_members(c, path);
        path.cut(at);
    }
}

// With -d: the members of the request that the readers did not look at.
void note_unread_members(const cJSON *root)
{
    // Runs only with the option set and debug logging on, so normal parses skip the walk.
    if (!g_flowdigest_name_unread_members || !sdk_log_enabled(&LOG, SDK_SEV_DEBUG))
        return;
    member_path path;
    name_unread_members(root, path);
}

int parse_root(const char *json_str, size_t len, hash_config *cfg, hash_request_kind *kind, packet_info *pkt,
               packet_meta *meta, extra_info *extra, rehash_params *rehash)
{
    cjson_ptr root;
    if (int rc = parse_document(json_str, len, root))
        return rc;
    // Duplicate names at the root are refused before any member is read.
    if (!is_valid_json_obj(root.get())) {
        SDK_ERR(LOG, "Fail due to invalid json content.\n");
        return ST_INVALID;
    }

    static constexpr const char *kKinds[] = {"ecmp_hash", "lag_hash", "ecmp_rehash"};
    const cJSON *found[3] = {};
    int present = 0;
    for (int i = 0; i < 3; i++) {
        // Each kind is fetched with the duplicate test, so a repeated name inside one fails with
        // ST_INVALID. A root that is not an object yields none of the kinds.
        if (int rc = fetch_checked(root.get(), kKinds[i], &found[i]))
            return rc;
        present += found[i] ? 1 : 0;
    }
    // Exactly one kind may be present.
    if (present > 1) {
        SDK_ERR(LOG, "Can only have one config.\n");
        return ST_REFUSED;
    }
    if (present == 0) {
        // Unread members are named before the error, so a misspelt kind can be spotted.
        note_unread_members(root.get());
        SDK_ERR(LOG, "No config in json.\n");
        return ST_MISSING;
    }

    if (found[2]) {
        *kind = HASH_REQUEST_ECMP_REHASH;
        int rc = parse_ecmp_rehash_input_json(found[2], rehash, extra);
        if (rc != ST_OK)
            SDK_ERR(LOG, "Fail to parse '%s'.\n", "ecmp_rehash");
        else
            note_unread_members(root.get());
        return rc;
    }

    // found[0] is ecmp_hash and found[1] is lag_hash.
    const int is_ecmp = found[0] ? 1 : 0;
    *kind = is_ecmp ? HASH_REQUEST_ECMP : HASH_REQUEST_LAG;
    int offline = 0;
    int rc = parse_ecmp_lag_input_json(is_ecmp ? found[0] : found[1], is_ecmp, cfg, &offline, pkt, meta, extra);
    if (rc != ST_OK) {
        SDK_ERR(LOG, "Fail to parse hash config, is_ecmp = %d.\n", is_ecmp);
        return rc;
    }
    // Before the register reads, whose failures an unread "offline" explains.
    note_unread_members(root.get());
    if (offline)
        return ST_OK;
    // Online requests take the rest of their settings from the registers.
    return read_online_hash_info(is_ecmp, meta, cfg, extra);
}

} // namespace

int parse_input_json(const char *json_str, size_t len, hash_config *cfg, hash_request_kind *kind, packet_info *pkt,
                     packet_meta *meta, extra_info *extra, rehash_params *rehash)
{
    // Every output must be given, although a request fills only some of them: either the rehash
    // parameters or the ECMP and LAG records.
    if (!json_str || !cfg || !kind || !pkt || !meta || !extra || !rehash) {
        SDK_ERR(LOG, "Some input params are NULL.\n");
        return ST_INVALID;
    }
    // An allocation failure thrown by the readers is caught here and becomes ST_REFUSED.
    try {
        return parse_root(json_str, len, cfg, kind, pkt, meta, extra, rehash);
    } catch (const std::bad_alloc &) {
        // Not the request's fault: the status of a step that could not run.
        SDK_ERR(LOG, "Fail to parse json: out of memory.\n");
        return ST_REFUSED;
    }
}

int parse_input_json(const char *json_str, hash_config *cfg, hash_request_kind *kind, packet_info *pkt,
                     packet_meta *meta, extra_info *extra, rehash_params *rehash)
{
    // A null text passes a length of 0, and the null check above refuses it.
    return parse_input_json(json_str, json_str ? std::strlen(json_str) : 0, cfg, kind, pkt, meta, extra, rehash);
}
