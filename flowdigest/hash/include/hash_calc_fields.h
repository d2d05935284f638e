/* The numbers of the header enables and hash fields that a hash
 * configuration names, one table for everyone who reads them: the request's
 * names of them and which request kinds accept each, the header enables a
 * hash field needs (the kind of header whose enables decide whether the
 * field enters the hash) and the bit of hash_config that each number sets.
 *
 * The lists below are the table: HASH_CALC_HEADER_ENABLES(X) and
 * HASH_CALC_FIELDS(X) call X(name, number, kinds, needs) for each entry, in
 * the order the request's name tables list them. C++ gets them as the
 * constexpr tables hash_calc::header_enables and hash_calc::fields, the
 * numbers by name (hash_calc::field::OUTER_SMAC), the bit of each number
 * (hash_calc::header_enable_bit, hash_calc::field_bit) and whether a field
 * lies in a header (hash_calc::header_field). */
#ifndef HASH_CALC_FIELDS_H
#define HASH_CALC_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include "sdk_export.h"

SDK_BEGIN_DECLS

/* The request kinds that accept a name. */
enum hash_calc_kinds {
    HASH_CALC_KINDS_ECMP_LAG = 3, /* "ecmp_hash" and "lag_hash" requests */
    HASH_CALC_KINDS_LAG = 2,      /* "lag_hash" requests only */
};

/* The kind of header that a header enable enables, and whose enables a hash
 * field needs, in the same header (outer or inner) as the field. */
enum hash_calc_header {
    HASH_CALC_HEADER_NONE = 0, /* a field that no header enable decides */
    HASH_CALC_HEADER_L2 = 1,
    HASH_CALC_HEADER_IPV4 = 2,
    HASH_CALC_HEADER_IPV6 = 3,
    HASH_CALC_HEADER_L4 = 4,
};

SDK_END_DECLS

/* clang-format off */
/* Header enables: 1 to 9 in the outer header, 1000 to 1008 in the inner one. */
#define HASH_CALC_HEADER_ENABLES(X)                         \
    X(OUTER_L2_NON_IP,         1,    ECMP_LAG, L2)          \
    X(OUTER_L2_IPV4,           2,    ECMP_LAG, L2)          \
    X(OUTER_L2_IPV6,           3,    ECMP_LAG, L2)          \
    X(OUTER_IPV4_NON_TCP_UDP,  4,    ECMP_LAG, IPV4)        \
    X(OUTER_IPV4_TCP_UDP,      5,    ECMP_LAG, IPV4)        \
    X(OUTER_IPV6_NON_TCP_UDP,  6,    ECMP_LAG, IPV6)        \
    X(OUTER_IPV6_TCP_UDP,      7,    ECMP_LAG, IPV6)        \
    X(OUTER_L4_IPV4,           8,    ECMP_LAG, L4)          \
    X(OUTER_L4_IPV6,           9,    ECMP_LAG, L4)          \
    X(OUTER_FIRST,             1,    LAG,      L2)          \
    X(OUTER_LAST,              9,    LAG,      L4)          \
    X(INNER_L2_NON_IP,         1000, ECMP_LAG, L2)          \
    X(INNER_L2_IPV4,           1001, ECMP_LAG, L2)          \
    X(INNER_L2_IPV6,           1002, ECMP_LAG, L2)          \
    X(INNER_IPV4_NON_TCP_UDP,  1003, ECMP_LAG, IPV4)        \
    X(INNER_IPV4_TCP_UDP,      1004, ECMP_LAG, IPV4)        \
    X(INNER_IPV6_NON_TCP_UDP,  1005, ECMP_LAG, IPV6)        \
    X(INNER_IPV6_TCP_UDP,      1006, ECMP_LAG, IPV6)        \
    X(INNER_L4_IPV4,           1007, ECMP_LAG, L4)          \
    X(INNER_L4_IPV6,           1008, ECMP_LAG, L4)

/* Hash fields: 1 to 84 in the outer header, 1000 to 1052 in the inner one,
 * 1998 to 2031 of neither (general_fields). */
#define HASH_CALC_FIELDS(X)                                          \
    X(OUTER_SMAC,                         1,    ECMP_LAG, L2)        \
    X(OUTER_DMAC,                         2,    ECMP_LAG, L2)        \
    X(OUTER_ETHERTYPE,                    3,    ECMP_LAG, L2)        \
    X(OUTER_OVID,                         4,    ECMP_LAG, L2)        \
    X(OUTER_OPCP,                         5,    ECMP_LAG, L2)        \
    X(OUTER_ODEI,                         6,    ECMP_LAG, L2)        \
    X(OUTER_IVID,                         7,    ECMP_LAG, L2)        \
    X(OUTER_IPCP,                         8,    ECMP_LAG, L2)        \
    X(OUTER_IDEI,                         9,    ECMP_LAG, L2)        \
    X(OUTER_IPV4_SIP_BYTE_0,              10,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_SIP_BYTE_1,              11,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_SIP_BYTE_2,              12,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_SIP_BYTE_3,              13,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_DIP_BYTE_0,              14,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_DIP_BYTE_1,              15,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_DIP_BYTE_2,              16,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_DIP_BYTE_3,              17,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_PROTOCOL,                18,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_DSCP,                    19,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_ECN,                     20,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV4_IP_L3_LENGTH,            21,   ECMP_LAG, IPV4)      \
    X(OUTER_IPV6_SIP_BYTES_0_TO_7,        22,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_8,              30,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_9,              31,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_10,             32,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_11,             33,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_12,             34,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_13,             35,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_14,             36,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_SIP_BYTE_15,             37,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTES_0_TO_7,        38,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_8,              46,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_9,              47,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_10,             48,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_11,             49,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_12,             50,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_13,             51,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_14,             52,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DIP_BYTE_15,             53,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_NEXT_HEADER,             54,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_DSCP,                    55,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_ECN,                     56,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_IP_L3_LENGTH,            57,   ECMP_LAG, IPV6)      \
    X(OUTER_IPV6_FLOW_LABEL,              58,   ECMP_LAG, IPV6)      \
    X(OUTER_MPLS_LABEL_0,                 69,   ECMP_LAG, NONE)      \
    X(OUTER_MPLS_LABEL_1,                 70,   ECMP_LAG, NONE)      \
    X(OUTER_MPLS_LABEL_2,                 71,   ECMP_LAG, NONE)      \
    X(OUTER_MPLS_LABEL_3,                 72,   ECMP_LAG, NONE)      \
    X(OUTER_MPLS_LABEL_4,                 73,   ECMP_LAG, NONE)      \
    X(OUTER_MPLS_LABEL_5,                 74,   ECMP_LAG, NONE)      \
    X(OUTER_TCP_UDP_SPORT,                75,   ECMP_LAG, L4)        \
    X(OUTER_TCP_UDP_DPORT,                76,   ECMP_LAG, L4)        \
    X(OUTER_BTH_DQPN,                     77,   LAG,      NONE)      \
    X(OUTER_BTH_PKEY,                     78,   LAG,      NONE)      \
    X(OUTER_BTH_OPCODE,                   79,   LAG,      NONE)      \
    X(OUTER_DETH_QKEY,                    80,   LAG,      NONE)      \
    X(OUTER_DETH_SQPN,                    81,   LAG,      NONE)      \
    X(OUTER_VNI,                          82,   ECMP_LAG, NONE)      \
    X(OUTER_NVGRE_FLOW,                   83,   LAG,      NONE)      \
    X(OUTER_NVGRE_PROTOCOL,               84,   LAG,      NONE)      \
    X(INNER_SMAC,                         1000, ECMP_LAG, L2)        \
    X(INNER_DMAC,                         1001, ECMP_LAG, L2)        \
    X(INNER_ETHERTYPE,                    1002, ECMP_LAG, L2)        \
    X(INNER_IPV4_SIP_BYTE_0,              1003, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_SIP_BYTE_1,              1004, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_SIP_BYTE_2,              1005, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_SIP_BYTE_3,              1006, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_DIP_BYTE_0,              1007, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_DIP_BYTE_1,              1008, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_DIP_BYTE_2,              1009, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_DIP_BYTE_3,              1010, ECMP_LAG, IPV4)      \
    X(INNER_IPV4_PROTOCOL,                1011, ECMP_LAG, IPV4)      \
    X(INNER_IPV6_SIP_BYTES_0_TO_7,        1012, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_8,              1020, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_9,              1021, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_10,             1022, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_11,             1023, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_12,             1024, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_13,             1025, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_14,             1026, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_SIP_BYTE_15,             1027, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTES_0_TO_7,        1028, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_8,              1036, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_9,              1037, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_10,             1038, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_11,             1039, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_12,             1040, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_13,             1041, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_14,             1042, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_DIP_BYTE_15,             1043, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_NEXT_HEADER,             1044, ECMP_LAG, IPV6)      \
    X(INNER_IPV6_FLOW_LABEL,              1045, ECMP_LAG, IPV6)      \
    X(INNER_TCP_UDP_SPORT,                1046, ECMP_LAG, L4)        \
    X(INNER_TCP_UDP_DPORT,                1047, ECMP_LAG, L4)        \
    X(INNER_ROCE_BTH_DQPN,                1048, LAG,      NONE)      \
    X(INNER_ROCE_BTH_PKEY,                1049, LAG,      NONE)      \
    X(INNER_ROCE_BTH_OPCODE,              1050, LAG,      NONE)      \
    X(INNER_ROCE_DETH_QKEY,               1051, LAG,      NONE)      \
    X(INNER_ROCE_DETH_SQPN,               1052, LAG,      NONE)      \
    X(GENERAL_FIELDS_INGRESS_PORT,        1998, LAG,      NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_0,       2000, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_1,       2001, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_2,       2002, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_3,       2003, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_4,       2004, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_5,       2005, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_6,       2006, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_7,       2007, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_8,       2008, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_9,       2009, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_10,      2010, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_11,      2011, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_12,      2012, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_13,      2013, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_14,      2014, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_CUSTOM_BYTE_15,      2015, ECMP_LAG, NONE)      \
    X(GENERAL_FIELDS_GP_REGISTER_0_BYTE_0, 2016, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_0_BYTE_1, 2017, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_1_BYTE_0, 2018, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_1_BYTE_1, 2019, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_2_BYTE_0, 2020, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_2_BYTE_1, 2021, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_3_BYTE_0, 2022, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_3_BYTE_1, 2023, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_4_BYTE_0, 2024, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_4_BYTE_1, 2025, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_5_BYTE_0, 2026, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_5_BYTE_1, 2027, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_6_BYTE_0, 2028, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_6_BYTE_1, 2029, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_7_BYTE_0, 2030, ECMP_LAG, NONE)     \
    X(GENERAL_FIELDS_GP_REGISTER_7_BYTE_1, 2031, ECMP_LAG, NONE)
/* clang-format on */

#ifdef __cplusplus
namespace hash_calc {

/* One entry of the table. */
struct number_entry {
    const char *name;
    uint16_t number;
    hash_calc_kinds kinds;
    hash_calc_header header; /* an enable's kind of header; the enables a field needs */
};

#define HASH_CALC_ENTRY_(name, number, kinds, header) \
    {#name, number, HASH_CALC_KINDS_##kinds, HASH_CALC_HEADER_##header},
constexpr number_entry header_enables[] = {HASH_CALC_HEADER_ENABLES(HASH_CALC_ENTRY_)};
constexpr number_entry fields[] = {HASH_CALC_FIELDS(HASH_CALC_ENTRY_)};
#undef HASH_CALC_ENTRY_

/* The numbers by name. */
#define HASH_CALC_NUMBER_(name, number, kinds, header) name = number,
namespace enable {
enum : uint16_t { HASH_CALC_HEADER_ENABLES(HASH_CALC_NUMBER_) };
}
namespace field {
enum : uint16_t { HASH_CALC_FIELDS(HASH_CALC_NUMBER_) };
}
#undef HASH_CALC_NUMBER_

/* Whether a number lies in the inner header. */
constexpr bool inner(uint32_t number)
{
    return number >= 1000 && number < 1998;
}

/* The smallest and largest number of the entries whose number lies in
 * [from, to). */
template <size_t N>
constexpr uint16_t lowest(const number_entry (&table)[N], uint32_t from, uint32_t to)
{
    uint16_t low = 0xFFFF;
    for (const number_entry &e : table)
        if (e.number >= from && e.number < to && e.number < low)
            low = e.number;
    return low;
}

template <size_t N>
constexpr uint16_t highest(const number_entry (&table)[N], uint32_t from, uint32_t to)
{
    uint16_t high = 0;
    for (const number_entry &e : table)
        if (e.number >= from && e.number < to && e.number > high)
            high = e.number;
    return high;
}

/* The members of hash_config that the numbers set. */
enum class config_member : uint8_t {
    none,
    outer_header_enables,
    inner_header_enables,
    outer_header_field_enables, /* words of 32 bits */
    inner_header_fields_enable,
    general_fields,
};

/* The bit of hash_config that a number sets; member none for a number out of
 * range. */
struct config_bit {
    config_member member;
    uint8_t word; /* outer_header_field_enables only */
    uint16_t bit; /* may lie beyond the member's width: such a bit sets nothing */
};

/* The ranges the numbers are taken from: every number below the inner
 * header's first enable is an outer enable; the fields run from the table's
 * first number to its last of each header, and the general fields from the
 * ingress port up (1999, between it and the custom bytes, has no name) and
 * again from the first general-purpose register byte, whose bits are those of
 * the custom bytes. */
constexpr uint16_t first_inner_enable = lowest(header_enables, 1000, 1998);
constexpr uint16_t last_inner_enable = highest(header_enables, 1000, 1998);
constexpr uint16_t last_outer_field = highest(fields, 1, 1000);
constexpr uint16_t first_inner_field = lowest(fields, 1000, 1998);
constexpr uint16_t last_inner_field = highest(fields, 1000, 1998);
constexpr uint16_t last_custom_byte = field::GENERAL_FIELDS_CUSTOM_BYTE_15;
constexpr uint16_t first_register_byte = field::GENERAL_FIELDS_GP_REGISTER_0_BYTE_0;
constexpr uint16_t last_register_byte = highest(fields, 1998, 0x10000);
static_assert(first_inner_enable == 1000 && last_inner_enable == 1008, "inner header enables 1000 to 1008");
static_assert(last_outer_field == 84 && first_inner_field == 1000 && last_inner_field == 1052, "field ranges");
static_assert(field::GENERAL_FIELDS_INGRESS_PORT == 1998 && last_custom_byte == 2015 && first_register_byte == 2016 &&
                  last_register_byte == 2031,
              "general field ranges");

constexpr config_bit header_enable_bit(uint32_t number)
{
    if (number >= 1 && number < first_inner_enable)
        return {config_member::outer_header_enables, 0, static_cast<uint16_t>(number - 1)};
    if (number >= first_inner_enable && number <= last_inner_enable)
        return {config_member::inner_header_enables, 0, static_cast<uint16_t>(number - first_inner_enable)};
    return {config_member::none, 0, 0};
}

constexpr config_bit field_bit(uint32_t number)
{
    if (number >= 1 && number <= last_outer_field)
        return {config_member::outer_header_field_enables, static_cast<uint8_t>((number - 1) / 32),
                static_cast<uint16_t>((number - 1) % 32)};
    if (number >= first_inner_field && number <= last_inner_field)
        return {config_member::inner_header_fields_enable, 0, static_cast<uint16_t>(number - first_inner_field)};
    if (number >= field::GENERAL_FIELDS_INGRESS_PORT && number <= last_custom_byte)
        return {config_member::general_fields, 0, static_cast<uint16_t>(number - field::GENERAL_FIELDS_INGRESS_PORT)};
    if (number >= first_register_byte && number <= last_register_byte)
        return {config_member::general_fields, 0, static_cast<uint16_t>(number - first_register_byte + 2)};
    return {config_member::none, 0, 0};
}

/* Whether a field lies in the packet's headers, outer or inner, rather
 * than among the general fields, which the switch knows of the packet
 * besides its headers (the ingress port, the custom and register bytes). */
constexpr bool header_field(uint32_t number)
{
    const config_member m = field_bit(number).member;
    return m == config_member::outer_header_field_enables || m == config_member::inner_header_fields_enable;
}

/* A field that needs a header enable lies in a header. */
template <size_t N>
constexpr bool enabled_fields_lie_in_headers(const number_entry (&table)[N])
{
    for (const number_entry &e : table)
        if (e.header != HASH_CALC_HEADER_NONE && !header_field(e.number))
            return false;
    return true;
}
static_assert(enabled_fields_lie_in_headers(fields) && !header_field(field::GENERAL_FIELDS_INGRESS_PORT),
              "header fields");

/* Every entry's number has its bit, within its member. */
template <size_t N>
constexpr bool every_bit_fits(const number_entry (&table)[N], bool enables)
{
    for (const number_entry &e : table) {
        const config_bit b = enables ? header_enable_bit(e.number) : field_bit(e.number);
        const unsigned width =
            b.member == config_member::outer_header_enables || b.member == config_member::inner_header_enables ? 16
            : b.member == config_member::inner_header_fields_enable                                            ? 64
            : b.member == config_member::none                                                                  ? 0
                                                                                                               : 32;
        if (b.bit >= width)
            return false;
    }
    return true;
}
static_assert(every_bit_fits(header_enables, true) && every_bit_fits(fields, false), "every number has its bit");

/* The entry of a number's own name: the first entry with that number. */
template <size_t N>
constexpr const number_entry *entry_of(const number_entry (&table)[N], uint32_t number)
{
    for (const number_entry &e : table)
        if (e.number == number)
            return &e;
    return nullptr;
}

} // namespace hash_calc
#endif

#endif
