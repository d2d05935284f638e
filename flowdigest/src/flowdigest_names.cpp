// Accepted names: the name tables of the request, their lookups and the
// readers of names, and the line that says how to write a name that no
// table accepts (the name in the right letter case, the closest names, or
// where the guide lists them).
#include "flowdigest_internal.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

using namespace flowdigest_internal;

namespace {

// Every error line in this file goes to this module, including the lines written by
// explain_refused_name.
const sdk_log_module &LOG = g_flowdigest_log;

// ---------------------------------------------------------------------------
// Name tables. Entries marked lag_only exist in the LAG tables only.

struct tagged_entry {
    hash_enum_entry entry;
    // When true, pick keeps the entry only for the LAG table, and the ECMP table built from the
    // same list leaves it out.
    bool lag_only;
};

// clang-format off
#define E_(name, value) tagged_entry{{value, #name}, false}
// The name text comes from stringizing the first argument, so the entry's name is exactly the
// identifier written in the table.
#define L_(name, value) tagged_entry{{value, #name}, true}

// Twenty entries, two of them LAG-only, which gives the 18 ECMP and 20 LAG entries that the
// static_assert below checks. OUTER_FIRST and OUTER_LAST reuse the values 1 and 9, so two names
// can map to one value. Lookups go by name, so this causes no conflict.
constexpr std::array kHeaderEnables = {
    E_(OUTER_L2_NON_IP, 1),        E_(OUTER_L2_IPV4, 2),          E_(OUTER_L2_IPV6, 3),
    E_(OUTER_IPV4_NON_TCP_UDP, 4), E_(OUTER_IPV4_TCP_UDP, 5),     E_(OUTER_IPV6_NON_TCP_UDP, 6),
    E_(OUTER_IPV6_TCP_UDP, 7),     E_(OUTER_L4_IPV4, 8),          E_(OUTER_L4_IPV6, 9),
    L_(OUTER_FIRST, 1),            L_(OUTER_LAST, 9),             E_(INNER_L2_NON_IP, 1000),
    E_(INNER_L2_IPV4, 1001),       E_(INNER_L2_IPV6, 1002),       E_(INNER_IPV4_NON_TCP_UDP, 1003),
    E_(INNER_IPV4_TCP_UDP, 1004),  E_(INNER_IPV6_NON_TCP_UDP, 1005), E_(INNER_IPV6_TCP_UDP, 1006),
    E_(INNER_L4_IPV4, 1007),       E_(INNER_L4_IPV6, 1008),
};

// 132 entries, 13 of them LAG-only (the BTH, DETH, NVGRE and ROCE fields and
// GENERAL_FIELDS_INGRESS_PORT), which gives 119 ECMP and 132 LAG entries.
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
    // Runs at compile time so that its result can be the template size M of pick. An entry counts
    // when the table is for LAG or when the entry is not LAG-only.
    size_t n = 0;
    for (const auto &t : all)
        n += (lag || !t.lag_only) ? 1 : 0;
    return n;
}

// M must equal count_for of the same list and flag. The entries are then copied in list order and
// every slot is filled. A smaller M would write past out and fail constant evaluation.
template <size_t M, size_t N>
consteval std::array<hash_enum_entry, M> pick(const std::array<tagged_entry, N> &all, bool lag)
{
    // Value-initialised so that the array is complete before the loop fills it, as a consteval
    // function requires.
    std::array<hash_enum_entry, M> out{};
    size_t n = 0;
    for (const auto &t : all)
        if (lag || !t.lag_only)
            out[n++] = t.entry;
    return out;
}

// Each table is a constexpr array with static storage, so the spans and pointers taken from it
// later stay valid, and facts_of can recognise a table by its address.
constexpr auto kEcmpHeaderEnables = pick<count_for(kHeaderEnables, false)>(kHeaderEnables, false);
constexpr auto kLagHeaderEnables = pick<count_for(kHeaderEnables, true)>(kHeaderEnables, true);
constexpr auto kEcmpHashFields = pick<count_for(kHashFields, false)>(kHashFields, false);
constexpr auto kLagHashFields = pick<count_for(kHashFields, true)>(kHashFields, true);
static_assert(kEcmpHeaderEnables.size() == 18 && kLagHeaderEnables.size() == 20);
// kMostNames below must stay equal to the largest of these sizes, 132, because closest_names sizes
// its distance buffer by it and refuses larger tables.
static_assert(kEcmpHashFields.size() == 119 && kLagHashFields.size() == 132);

// Looked up by name only, so "XOR" reads as 1 and "xor" is refused.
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
// What a line says of each table.

struct table_facts {
    // Points at the first entry of one of the static tables. facts_of matches on this pointer
    // alone.
    const hash_enum_entry *names;
    size_t count;
    const char *section; // of docs/requests.md
    // Shown in the "a name such as ..." line when the member holds no text at all.
    const char *example;
    // The same list in the other request kind, when it takes other names.
    const hash_enum_entry *other_names;
    // Length of other_names, and 0 when other_names is null.
    size_t other_count;
    // kind is the request kind this table serves, and other_kind is the kind that accepts
    // other_names. Both are null when there is no other list.
    const char *kind, *other_kind;
};

// clang-format off
constexpr std::array<table_facts, 8> kFacts = {{
    {kHashTypes.data(), kHashTypes.size(), "Hash types", "CRC", nullptr, 0, nullptr, nullptr},
    {kChips.data(), kChips.size(), "Chip names", "TRV-2", nullptr, 0, nullptr, nullptr},
    {kEcmpHeaderEnables.data(), kEcmpHeaderEnables.size(), "Header enables", "OUTER_L2_IPV4",
     kLagHeaderEnables.data(), kLagHeaderEnables.size(), "ecmp_hash", "lag_hash"},
    {kLagHeaderEnables.data(), kLagHeaderEnables.size(), "Header enables", "OUTER_L2_IPV4",
     kEcmpHeaderEnables.data(), kEcmpHeaderEnables.size(), "lag_hash", "ecmp_hash"},
    {kEcmpHashFields.data(), kEcmpHashFields.size(), "Hash fields", "OUTER_SMAC",
     kLagHashFields.data(), kLagHashFields.size(), "ecmp_hash", "lag_hash"},
    {kLagHashFields.data(), kLagHashFields.size(), "Hash fields", "OUTER_SMAC",
     kEcmpHashFields.data(), kEcmpHashFields.size(), "lag_hash", "ecmp_hash"},
    {kEcmpGeneralFields.data(), kEcmpGeneralFields.size(), "General hash fields (ECMP)", "SRC_IP",
     kLagHashTypes.data(), kLagHashTypes.size(), "ecmp_hash", "lag_hash"},
    {kLagHashTypes.data(), kLagHashTypes.size(), "LAG hash types", "S_IP",
     kEcmpGeneralFields.data(), kEcmpGeneralFields.size(), "lag_hash", "ecmp_hash"},
}};
// clang-format on

const table_facts *facts_of(std::span<const hash_enum_entry> table)
{
    // Compared by address, not by contents. A span over a copy of a table, or one that starts
    // anywhere but a table's first entry, finds no facts, and explain_refused_name then writes
    // nothing.
    for (const auto &f : kFacts)
        if (f.names == table.data())
            return &f;
    return nullptr;
}

// Equal letter case aside. The final check needs both texts to end together, so "crc" matches
// "CRC" while "CR" does not, because *a is '\0' and *b is 'C'.
bool same_letters(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Names longer than this are no name with a typo in it.
constexpr size_t kLongestName = 48;

// The optimal string alignment distance of a and b, letter case aside: the
// edits (a character added, dropped, changed, or two neighbours swapped)
// that turn one into the other. b at most kLongestName long.
size_t edit_distance(const char *a, size_t n, const char *b, size_t m)
{
    // The cast to unsigned char keeps std::toupper away from negative char values, which it does
    // not accept.
    auto up = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
    // Rows i, i - 1 and i - 2 of the table, in turn.
    size_t rows[3][kLongestName + 1];
    // Row 0 is the distance from an empty prefix of a to the first j characters of b, which is j
    // insertions. Only m is bounded by the buffer, because the rows are reused however long a is.
    for (size_t j = 0; j <= m; j++)
        rows[0][j] = j;
    for (size_t i = 1; i <= n; i++) {
        // Rows rotate by i mod 3. For i = 1, prev is row 0 and prev2 is row 2, which is never
        // written yet but is only read when i > 1.
        size_t *cur = rows[i % 3], *prev = rows[(i + 2) % 3], *prev2 = rows[(i + 1) % 3];
        cur[0] = i;
        for (size_t j = 1; j <= m; j++) {
            const size_t change = up(a[i - 1]) == up(b[j - 1]) ? 0 : 1;
            // Drop a character, add a character, or keep or change one, whichever costs least so
            // far.
            size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + change});
            // Two neighbours swapped count as one edit. "XRO" against "XOR" gets 1 here instead of
            // 2 changes.
            if (i > 1 && j > 1 && up(a[i - 1]) == up(b[j - 2]) && up(a[i - 2]) == up(b[j - 1]))
                d = std::min(d, prev2[j - 2] + 1);
            cur[j] = d;
        }
    }
    // The last row filled is n mod 3. When n is 0 this is row 0, whose value is m.
    return rows[n % 3][m];
}

// The largest table.
constexpr size_t kMostNames = 132;

} // namespace

// Writes into out, in table order, the names that lie at the smallest distance from text, provided
// that distance is within the allowed limit, and returns true. It returns false when no name is
// close enough or when the text or the table is out of range.
bool closest_names(const char *text, std::span<const hash_enum_entry> names, char *out, size_t size)
{
    struct {
        const hash_enum_entry *names;
        size_t count;
    } f{names.data(), names.size()};
    const size_t n = std::strlen(text);
    // An empty text, a text over 48 characters or a table larger than the distance buffer gets no
    // suggestion.
    if (n == 0 || n > kLongestName || f.count > kMostNames)
        return false;
    // The edits allowed grow with the text: n / 4, kept between 1 and 3. "CRC" (3) allows 1,
    // "OUTER_SMAC" (10) allows 2, and 12 or more characters allow 3.
    const size_t allowed = std::clamp<size_t>(n / 4, 1, 3);
    size_t distance[kMostNames];
    // best starts just above the limit, so it only drops when some name is close enough.
    size_t best = allowed + 1, close = 0;
    for (size_t i = 0; i < f.count; i++) {
        const size_t m = std::strlen(f.names[i].name);
        const size_t apart = m > n ? m - n : n - m;
        // The difference in length is a lower bound on the distance, so names whose length differs
        // by more than allowed skip the full computation and get SIZE_MAX. Names over 48
        // characters get SIZE_MAX too, because edit_distance's row buffer cannot hold them.
        distance[i] = m > kLongestName || apart > allowed ? SIZE_MAX : edit_distance(text, n, f.names[i].name, m);
        best = std::min(best, distance[i]);
    }
    if (best > allowed)
        return false;
    // Every name tied at the best distance counts, even those that will not be listed.
    for (size_t i = 0; i < f.count; i++)
        close += distance[i] == best ? 1 : 0;

    constexpr size_t kMostShown = 5;
    const size_t listed = std::min(close, kMostShown);
    size_t len = 0, shown = 0;
    out[0] = '\0';
    for (size_t i = 0; i < f.count && shown < listed; i++) {
        if (distance[i] != best)
            continue;
        // No separator before the first name, " or " before the name that is last of all the close
        // ones, and ", " otherwise. For 3 names this gives "A", "B" or "C". With 7 close names the
        // fifth shown is not the last, so every separator is a comma and the line ends "... or
        // another of 2".
        const char *sep = shown == 0 ? "" : (shown + 1 == close ? " or " : ", ");
        shown++;
        const int w = std::snprintf(out + len, size - len, "%s\"%s\"", sep, f.names[i].name);
        // When snprintf reports more than the room left, out holds a cut, still terminated, list,
        // and true is still returned so that the caller prints it.
        if (w < 0 || static_cast<size_t>(w) >= size - len)
            return true;
        len += static_cast<size_t>(w);
    }
    if (close > shown)
        std::snprintf(out + len, size - len, " or another of %zu", close - shown);
    return true;
}

size_t flowdigest_internal::name_distance(const char *a, size_t n, const char *b, size_t m)
{
    // Refuses a b longer than the row buffer with SIZE_MAX. a may be any length.
    return m > kLongestName ? SIZE_MAX : edit_distance(a, n, b, m);
}

// The spans returned point at the same static arrays that kFacts holds, so a refused name read
// through them still gets its explanation. A value outside the switch gets an empty span.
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

// Exact, case-sensitive match. The first entry whose name matches gives the value. On a null str
// or no match, *value_p is left as it was, an error line is logged and -1 is returned.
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

namespace {

// The same exact match as __str_to_enum, without any logging, so the caller can decide whether to
// explain first.
bool accepts(const hash_enum_entry *table, size_t count, const char *text)
{
    if (text)
        for (size_t i = 0; i < count; i++)
            if (std::strcmp(table[i].name, text) == 0)
                return true;
    return false;
}

// For item, whose text table does not accept (or which is no text): the line
// that says how to write it, from the name that differs in letter case only,
// the closest names, or the section of the guide that lists them.
void explain_refused_name(const cJSON *item, std::span<const hash_enum_entry> table)
{
    // With error lines off, none of the lookups below are worth doing.
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR))
        return;
    const table_facts *f = facts_of(table);
    if (!f)
        return;
    const char *text = str_of(item);
    if (!text) {
        char expected[96];
        std::snprintf(expected, sizeof expected, "a name such as \"%s\"", f->example);
        explain_not_text(item, expected);
        return;
    }
    const logged_text path(path_of(item).c_str());
    const logged_text written(text);
    // Checked before letter case and near names, so a name valid only in the other request kind is
    // reported as such. OUTER_BTH_DQPN in an ecmp_hash request is one example.
    if (f->other_names && accepts(f->other_names, f->other_count, text)) {
        SDK_ERR(LOG,
                "Member '%s' holds \"%s\", which only '%s' requests accept; '%s' requests take the names under "
                "\"%s\" in docs/requests.md.\n",
                path.c_str(), written.c_str(), f->other_kind, f->kind, f->section);
        return;
    }
    // A name that differs only in letter case is named exactly, since every lookup here is
    // case-sensitive.
    for (size_t i = 0; i < f->count; i++)
        if (same_letters(text, f->names[i].name)) {
            SDK_ERR(LOG,
                    "Member '%s' holds \"%s\", which is not an accepted name: names are compared letter case "
                    "included; write \"%s\".\n",
                    path.c_str(), written.c_str(), f->names[i].name);
            return;
        }
    // Room for the five names closest_names lists at most, each up to 48 characters, with their
    // separators. Longer output is cut by closest_names.
    char close[400];
    if (closest_names(text, {f->names, f->count}, close, sizeof close)) {
        SDK_ERR(LOG, "Member '%s' holds \"%s\", which is not an accepted name; did you mean %s?\n", path.c_str(),
                written.c_str(), close);
        return;
    }
    SDK_ERR(LOG,
            "Member '%s' holds \"%s\", which is not an accepted name; the accepted names are listed under \"%s\" in "
            "docs/requests.md.\n",
            path.c_str(), written.c_str(), f->section);
}

// __str_to_enum on the text of item, after the line that says how to write
// a name the table does not accept.
int name_value(const cJSON *item, std::span<const hash_enum_entry> table, int32_t *value_p)
{
    // The explaining line is written before __str_to_enum's own generic error, so the specific
    // advice comes first in the log.
    if (!accepts(table.data(), table.size(), str_of(item)))
        explain_refused_name(item, table);
    return __str_to_enum(str_of(item), table.data(), table.size(), value_p);
}

} // namespace

// Both members are optional. When one is absent, its output is left as it was. The hash type is
// read by name, so "CRC2" becomes 3.
int __fetch_hash_type_seed_from_json_obj(const cJSON *obj, uint32_t *type_p, uint32_t *seed_p)
{
    if (const cJSON *item = member(obj, "hash_type")) {
        int32_t type = 0;
        if (name_value(item, kHashTypes, &type) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash_type");
            return ST_REFUSED;
        }
        *type_p = static_cast<uint32_t>(type);
    }
    if (const cJSON *item = member(obj, "seed")) {
        if (read_u32(item, seed_p) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s'.\n", "seed");
            return ST_REFUSED;
        }
    }
    return ST_OK;
}

// list is emptied first and again on any failure, so the caller sees either every value, in array
// order, or none. An empty array succeeds with an empty list.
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
        int rc = name_value(e, std::span<const hash_enum_entry>(table, count), &v);
        if (rc != 0) {
            SDK_ERR(LOG, "Fails to parse '%s', err %d.\n", key, rc);
            list.clear();
            return ST_MALFORMED;
        }
        list.push_back(v);
    }
    return ST_OK;
}

// An absent "asic_type" succeeds and leaves chip_type as it was. Non-text members skip the loop
// and fall through to the explanation. The match is case-sensitive, and "TRV-1" and "TRV" both
// give 0.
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
    explain_refused_name(item, kChips);
    SDK_ERR(LOG, "Fails to parse '%s': unknown %s \n", "asic_type", logged_text(item).c_str());
    return ST_REFUSED;
}
