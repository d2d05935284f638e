// The hash configuration of an offline request: the global form, whose
// general hash fields expand into header enables and hash fields, and the
// per-port form, which names them; both end as the bits of hash_config.
#include "flowdigest_hash_config.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "flowdigest_lookup.h"
#include "flowdigest_names.h"
#include "flowdigest_values.h"
#include "hash_calc_fields.h"

namespace flowdigest {

namespace {

// Every line this file logs goes through this module; note_list_unused, explain_missing_form and
// explain_missing_config also ask it whether their severity is enabled before building any path
// text.
const sdk_log_module &LOG = g_flowdigest_log;

namespace F = hash_calc::field;
namespace E = hash_calc::enable;

// ---------------------------------------------------------------------------
// Expansion of the global configuration's general hash fields, in the
// numbers of the hash model's table. Ranges are inclusive; an unused slot
// has lo 0 (no field or enable has number 0).

struct value_range {
    // Both ends are numbers of hash_calc's tables. Since lo 0 marks an unused slot of a fixed-size
    // array, every loop over ranges tests lo before walking lo to hi.
    uint16_t lo, hi;
};

// The kinds of header a field needs enabled, as the ECMP expansion enables
// them: L2 in its own header, the others in both.
enum header_group : uint8_t {
    // Single bits, so a row's groups can be ORed together and tested with &. Outer and inner L2
    // get separate bits while IP and L4 get one each, which is why group_of looks at inner only
    // for L2.
    outer_l2 = 1,
    inner_l2 = 2,
    ipv4 = 4,
    ipv6 = 8,
    l4 = 16,
};

// Maps a table entry's header, and for L2 its side, to a group bit. HASH_CALC_HEADER_NONE gives 0,
// so such an entry adds no group and matches none in in_groups.
constexpr uint8_t group_of(hash_calc_header header, bool inner)
{
    switch (header) {
    case HASH_CALC_HEADER_L2:
        return inner ? inner_l2 : outer_l2;
    case HASH_CALC_HEADER_IPV4:
        return ipv4;
    case HASH_CALC_HEADER_IPV6:
        return ipv6;
    case HASH_CALC_HEADER_L4:
        return l4;
    case HASH_CALC_HEADER_NONE:
        break;
    }
    return 0;
}

// The groups that the fields of ranges need, by the table.
template <size_t N>
constexpr uint8_t groups_needed(const std::array<value_range, N> &ranges)
{
    // Walks each number of each used range, looks it up in hash_calc::fields, and ORs in the group
    // of every number the table has; a number without an entry adds nothing. It is constexpr so
    // that the static_asserts below can run it during compilation.
    uint8_t groups = 0;
    for (const value_range &r : ranges)
        for (uint32_t v = r.lo; r.lo != 0 && v <= r.hi; v++)
            if (const hash_calc::number_entry *e = hash_calc::entry_of(hash_calc::fields, v))
                groups |= group_of(e->header, hash_calc::inner(v));
    return groups;
}

// One general hash field of the ECMP global form. bit is tested with & against the OR of the
// request's values in global_hash_bits, so the rows' bits are distinct powers of two. fields holds
// up to six ranges and groups the header enables to turn on.
struct ecmp_row {
    uint32_t bit; // of the general field
    std::array<value_range, 6> fields;
    uint8_t groups; // header_group: the enables it adds
};

// TCLASS also sets two fields that no request name stands for: bits 29 and
// 30 of word 1 of outer_header_field_enables.
constexpr value_range kTclassUnnamed{62, 63};

// clang-format off
constexpr std::array<ecmp_row, 13> kEcmpGeneralRows = {{
    {1, {{{F::OUTER_IPV4_SIP_BYTE_0, F::OUTER_IPV4_SIP_BYTE_3},
          {F::OUTER_IPV6_SIP_BYTES_0_TO_7, F::OUTER_IPV6_SIP_BYTES_0_TO_7},
          {F::OUTER_IPV6_SIP_BYTE_8, F::OUTER_IPV6_SIP_BYTE_15},
          {F::INNER_IPV4_SIP_BYTE_0, F::INNER_IPV4_SIP_BYTE_3},
          {F::INNER_IPV6_SIP_BYTES_0_TO_7, F::INNER_IPV6_SIP_BYTES_0_TO_7},
          {F::INNER_IPV6_SIP_BYTE_8, F::INNER_IPV6_SIP_BYTE_15}}}, ipv4 | ipv6},
    {2, {{{F::OUTER_IPV4_DIP_BYTE_0, F::OUTER_IPV4_DIP_BYTE_3},
          {F::OUTER_IPV6_DIP_BYTES_0_TO_7, F::OUTER_IPV6_DIP_BYTES_0_TO_7},
          {F::OUTER_IPV6_DIP_BYTE_8, F::OUTER_IPV6_DIP_BYTE_15},
          {F::INNER_IPV4_DIP_BYTE_0, F::INNER_IPV4_DIP_BYTE_3},
          {F::INNER_IPV6_DIP_BYTES_0_TO_7, F::INNER_IPV6_DIP_BYTES_0_TO_7},
          {F::INNER_IPV6_DIP_BYTE_8, F::INNER_IPV6_DIP_BYTE_15}}}, ipv4 | ipv6},
    {4, {{{F::OUTER_IPV4_DSCP, F::OUTER_IPV4_ECN}, {F::OUTER_IPV6_DSCP, F::OUTER_IPV6_ECN}, kTclassUnnamed}},
     ipv4 | ipv6},
    {8, {{{F::OUTER_IPV6_FLOW_LABEL, F::OUTER_IPV6_FLOW_LABEL}, {F::INNER_IPV6_FLOW_LABEL, F::INNER_IPV6_FLOW_LABEL}}},
     ipv6},
    {16, {{{F::OUTER_IPV4_PROTOCOL, F::OUTER_IPV4_PROTOCOL}, {F::OUTER_IPV6_NEXT_HEADER, F::OUTER_IPV6_NEXT_HEADER},
           {F::INNER_IPV4_PROTOCOL, F::INNER_IPV4_PROTOCOL}, {F::INNER_IPV6_NEXT_HEADER, F::INNER_IPV6_NEXT_HEADER}}},
     ipv4 | ipv6},
    {32, {{{F::OUTER_TCP_UDP_SPORT, F::OUTER_TCP_UDP_SPORT}, {F::INNER_TCP_UDP_SPORT, F::INNER_TCP_UDP_SPORT}}}, l4},
    {64, {{{F::OUTER_TCP_UDP_DPORT, F::OUTER_TCP_UDP_DPORT}, {F::INNER_TCP_UDP_DPORT, F::INNER_TCP_UDP_DPORT}}}, l4},
    {128, {{{F::OUTER_SMAC, F::OUTER_SMAC}, {F::INNER_SMAC, F::INNER_SMAC}}}, outer_l2 | inner_l2},
    {256, {{{F::OUTER_DMAC, F::OUTER_DMAC}, {F::INNER_DMAC, F::INNER_DMAC}}}, outer_l2 | inner_l2},
    {512, {{{F::OUTER_ETHERTYPE, F::OUTER_ETHERTYPE}, {F::INNER_ETHERTYPE, F::INNER_ETHERTYPE}}}, outer_l2 | inner_l2},
    {1024, {{{F::OUTER_OVID, F::OUTER_OVID}, {F::OUTER_IVID, F::OUTER_IVID}}}, outer_l2},
    {2048, {{{F::OUTER_OPCP, F::OUTER_OPCP}, {F::OUTER_IPCP, F::OUTER_IPCP}}}, outer_l2},
    {4096, {{{F::OUTER_ODEI, F::OUTER_ODEI}, {F::OUTER_IDEI, F::OUTER_IDEI}}}, outer_l2},
}};
// clang-format on

// Each row enables what its fields need, as the hash model's table says.
constexpr bool rows_enable_what_fields_need()
{
    // Recomputes each row's groups from its fields. A row whose stored groups differ from what the
    // table gives its fields fails the build through the static_assert below, so fields and groups
    // must be edited together.
    for (const ecmp_row &row : kEcmpGeneralRows)
        if (groups_needed(row.fields) != row.groups)
            return false;
    return true;
}
static_assert(rows_enable_what_fields_need());

// The header enables of the groups, both request kinds' names only.
bool in_groups(const hash_calc::number_entry &e, uint8_t groups)
{
    // Takes only entries listed for both request kinds (HASH_CALC_KINDS_ECMP_LAG), and only when
    // their group is among groups. For example, row bit 32 has groups l4, so every both-kinds L4
    // enable, outer or inner, is added.
    return e.kinds == HASH_CALC_KINDS_ECMP_LAG && (group_of(e.header, hash_calc::inner(e.number)) & groups) != 0;
}

// One LAG hash type. type must equal the row's index, as checked below, because the type's value
// is used as that index. fields holds up to three ranges and enables up to two; unused slots have
// lo 0, so row 0 enables nothing.
struct lag_row {
    uint32_t type; // the LAG hash type's value
    std::array<value_range, 3> fields;
    std::array<value_range, 2> enables; // outer ones only
};

// Inclusive ranges of header enable numbers shared by the rows. Each takes every enable number
// from its lo to its hi in the table's numbering, not just the two named ends.
constexpr value_range kLagIp{E::OUTER_L2_IPV4, E::OUTER_L2_IPV6}, kLagNonIp{E::OUTER_L2_NON_IP, E::OUTER_L2_NON_IP},
    kLagL3{E::OUTER_IPV4_NON_TCP_UDP, E::OUTER_IPV6_TCP_UDP}, kLagV6{E::OUTER_IPV6_NON_TCP_UDP, E::OUTER_IPV6_TCP_UDP},
    kLagL4{E::OUTER_L4_IPV4, E::OUTER_L4_IPV6};

// Indexed by LAG hash type; SID, DID, OXID and D_QP expand to nothing.
// clang-format off
constexpr std::array<lag_row, 15> kLagRows = {{
    {0, {{{F::GENERAL_FIELDS_INGRESS_PORT, F::GENERAL_FIELDS_INGRESS_PORT}}}, {}},
    {1, {{{F::OUTER_SMAC, F::OUTER_SMAC}}}, {{kLagIp}}},
    {2, {{{F::OUTER_SMAC, F::OUTER_SMAC}}}, {{kLagNonIp}}},
    {3, {{{F::OUTER_DMAC, F::OUTER_DMAC}}}, {{kLagIp}}},
    {4, {{{F::OUTER_DMAC, F::OUTER_DMAC}}}, {{kLagNonIp}}},
    {5, {{{F::OUTER_ETHERTYPE, F::OUTER_ETHERTYPE}}}, {{kLagIp}}},
    {6, {{{F::OUTER_ETHERTYPE, F::OUTER_ETHERTYPE}}}, {{kLagNonIp}}},
    {7, {{{F::OUTER_OVID, F::OUTER_OVID}}}, {{kLagIp}}},
    {8, {{{F::OUTER_OVID, F::OUTER_OVID}}}, {{kLagNonIp}}},
    {9, {{{F::OUTER_IPV4_SIP_BYTE_0, F::OUTER_IPV4_SIP_BYTE_3},
          {F::OUTER_IPV6_SIP_BYTES_0_TO_7, F::OUTER_IPV6_SIP_BYTES_0_TO_7},
          {F::OUTER_IPV6_SIP_BYTE_8, F::OUTER_IPV6_SIP_BYTE_15}}}, {{kLagL3}}},
    {10, {{{F::OUTER_IPV4_DIP_BYTE_0, F::OUTER_IPV4_DIP_BYTE_3},
           {F::OUTER_IPV6_DIP_BYTES_0_TO_7, F::OUTER_IPV6_DIP_BYTES_0_TO_7},
           {F::OUTER_IPV6_DIP_BYTE_8, F::OUTER_IPV6_DIP_BYTE_15}}}, {{kLagL3}}},
    {11, {{{F::OUTER_TCP_UDP_SPORT, F::OUTER_TCP_UDP_SPORT}}}, {{kLagL4}}},
    {12, {{{F::OUTER_TCP_UDP_DPORT, F::OUTER_TCP_UDP_DPORT}}}, {{kLagL4}}},
    {13, {{{F::OUTER_IPV4_PROTOCOL, F::OUTER_IPV4_PROTOCOL}, {F::OUTER_IPV6_NEXT_HEADER, F::OUTER_IPV6_NEXT_HEADER}}},
     {{kLagL3}}},
    {14, {{{F::OUTER_IPV6_FLOW_LABEL, F::OUTER_IPV6_FLOW_LABEL}}}, {{kLagV6}}},
}};
// clang-format on

// Each row enables outer header enables, each of a kind of header that its
// fields need, as the hash model's table says; the L2 rows pick the IP or
// the non-IP ones.
constexpr bool lag_rows_enable_what_fields_need()
{
    // The build fails when a row sits at an index other than its type, or enables a number that
    // hash_calc::header_enables lacks, that is inner, or whose group none of the row's fields
    // need. Which of the IP or non-IP L2 enables a row picks is not checked, only that its group
    // is needed.
    for (size_t j = 0; j < kLagRows.size(); j++) {
        const lag_row &row = kLagRows[j];
        if (row.type != j)
            return false;
        const uint8_t needed = groups_needed(row.fields);
        for (const value_range &r : row.enables)
            for (uint32_t v = r.lo; r.lo != 0 && v <= r.hi; v++) {
                const hash_calc::number_entry *e = hash_calc::entry_of(hash_calc::header_enables, v);
                // entry_of gives null for a number not in the table, which fails the check like an
                // unneeded group does.
                if (!e || hash_calc::inner(v) || !(group_of(e->header, false) & needed))
                    return false;
            }
    }
    return true;
}
static_assert(lag_rows_enable_what_fields_need());

// Calls f on each number of each used range, in order and inclusive of hi. A slot with lo 0 is
// skipped whatever its hi holds.
template <size_t N, class F>
void for_each_value(const std::array<value_range, N> &ranges, F &&f)
{
    for (const auto &r : ranges)
        if (r.lo != 0)
            for (uint32_t v = r.lo; v <= r.hi; v++)
                f(v);
}

// Sets bit `bit` of field when the field has it.
template <class T>
void set_bit(T &field, uint32_t bit)
{
    // A bit at or past T's width is left out, so the shift never reaches the type's width. The
    // caller still counts the value as set: for a uint32_t member, bit 32 changes nothing.
    if (bit < sizeof(T) * CHAR_BIT)
        field = static_cast<T>(field | (T{1} << bit));
}

// Picks which hash_calc lookup set_config_bit uses, header_enable_bit or field_bit, because
// enables and fields are separate number spaces.
enum class value_kind { enable, field };

// Sets the bit of one header enable or hash field that the hash model's
// table gives it; false when the value has none.
bool set_config_bit(hash_config *cfg, value_kind kind, int32_t value)
{
    // The request value is reinterpreted as unsigned, so -1 is looked up as 4294967295. Whatever
    // the lookup does not map comes back as M::none.
    const auto v = static_cast<uint32_t>(value);
    const hash_calc::config_bit b =
        kind == value_kind::enable ? hash_calc::header_enable_bit(v) : hash_calc::field_bit(v);
    using M = hash_calc::config_member;
    // The config_bit names the hash_config member that takes the bit. outer_header_field_enables
    // is an array indexed by b.word; the other members are single words. M::none returns false,
    // which the callers turn into ST_MALFORMED.
    switch (b.member) {
    case M::outer_header_enables:
        set_bit(cfg->outer_header_enables, b.bit);
        return true;
    case M::inner_header_enables:
        set_bit(cfg->inner_header_enables, b.bit);
        return true;
    case M::outer_header_field_enables:
        set_bit(cfg->outer_header_field_enables[b.word], b.bit);
        return true;
    case M::inner_header_fields_enable:
        set_bit(cfg->inner_header_fields_enable, b.bit);
        return true;
    case M::general_fields:
        set_bit(cfg->general_fields, b.bit);
        return true;
    case M::none:
        break;
    }
    return false;
}

} // namespace

} // namespace flowdigest

// Sets bits into cfg as it goes, all enables first, then all fields, without clearing cfg. At the
// first value with no bit it logs and returns ST_MALFORMED, with the bits of earlier values
// already set. Empty spans set nothing and return ST_OK.
int __fetch_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                         hash_config *cfg)
{
    for (int32_t v : enables)
        if (!flowdigest::set_config_bit(cfg, flowdigest::value_kind::enable, v)) {
            // The value is printed as unsigned, so a negative value such as -1 shows as
            // 4294967295.
            SDK_ERR(flowdigest::LOG, "hash field enable [%u] is not in range.\n", static_cast<unsigned>(v));
            return flowdigest::ST_MALFORMED;
        }
    for (int32_t v : fields)
        if (!flowdigest::set_config_bit(cfg, flowdigest::value_kind::field, v)) {
            SDK_ERR(flowdigest::LOG, "hash field [%u] is not in range.\n", static_cast<unsigned>(v));
            return flowdigest::ST_MALFORMED;
        }
    return flowdigest::ST_OK;
}

// Sets the same bits as the ECMP path. It only adds the line naming 'hash' on failure and returns
// the status unchanged.
int __fetch_lag_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                             hash_config *cfg)
{
    int rc = __fetch_hash_config_from_hash_fields(enables, fields, cfg);
    if (rc != 0)
        SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", "hash");
    return rc;
}

// Lists the positions of set bits byte by byte, from bit 0 upward, so the output is ascending: bit
// 2 of byte 1 gives 10. *count_p is the room in values on entry and the count written on exit. A
// set bit found when the room is full logs and returns -1, leaving *count_p unchanged.
int __hash_bits_get(int32_t *values, uint32_t *count_p, const uint8_t *bitmap, size_t len)
{
    uint32_t found = 0;
    for (size_t byte = 0; byte < len; byte++)
        for (uint32_t bit = 0; bit < 8; bit++) {
            if (!(bitmap[byte] & (1u << bit)))
                continue;
            if (found == *count_p) {
                SDK_ERR(flowdigest::LOG, "enum_index (%d) is greater than *enum_size_p (%d).\n",
                        static_cast<int>(found + 1), static_cast<int>(*count_p));
                return -1;
            }
            values[found++] = static_cast<int32_t>(8 * byte + bit);
        }
    *count_p = found;
    return 0;
}

// Turns LAG hash types into the per-port lists. The types are folded into a 32-bit mask, and each
// set type's row marks its field and enable numbers in bitmaps. Reading the bitmaps back gives
// each number once, in ascending order: types 1 and 2 both mark OUTER_SMAC, yet it is listed once.
int __general_hash_to_pp_lag_hash_params(std::span<const int32_t> types, std::vector<int32_t> &enables,
                                         std::vector<int32_t> &fields)
{
    uint32_t mask = 0;
    // The type is taken modulo 32 after conversion to unsigned. Type 33 sets bit 1 and expands as
    // type 1; -1 becomes bit 31, which has no row and expands to nothing.
    for (int32_t t : types)
        mask |= 1u << (static_cast<uint32_t>(t) % 32);

    // mark indexes the maps by v / 8, so every number in kLagRows must stay below 2032 for fields
    // and 1008 for enables.
    std::array<uint8_t, 254> field_map{};
    std::array<uint8_t, 126> enable_map{};
    // Sets bit v % 8 of byte v / 8, the layout __hash_bits_get reads back.
    auto mark = [](auto &map, uint32_t v) { map[v / 8] = static_cast<uint8_t>(map[v / 8] | (1u << (v % 8))); };
    // The mask shifts right once per row, and the loop ends as soon as no higher bit is left. Bits
    // at or past kLagRows.size(), which is 15, have no row and are passed over.
    for (uint32_t j = 0; mask != 0 && j <= 32; j++, mask >>= 1) {
        if (!(mask & 1u) || j >= flowdigest::kLagRows.size())
            continue;
        flowdigest::for_each_value(flowdigest::kLagRows[j].fields, [&](uint32_t v) { mark(field_map, v); });
        flowdigest::for_each_value(flowdigest::kLagRows[j].enables, [&](uint32_t v) { mark(enable_map, v); });
    }

    // These are the room given to __hash_bits_get. The vectors are sized to it, filled, then cut
    // to the counts found; more distinct numbers than the room make the whole call return -1.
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

namespace flowdigest {

// For ECMP, each row whose bit is in the mask adds its field numbers and the both-kinds enables of
// its groups. For LAG, the types go through the per-port expansion. Either way the bits land in
// cfg through __fetch_hash_config_from_hash_fields, and any failure becomes ST_MALFORMED.
int global_hash_bits(int is_ecmp, std::span<const int32_t> values, hash_config *cfg)
{
    std::vector<int32_t> enables, fields;
    if (is_ecmp) {
        uint32_t mask = 0;
        for (int32_t v : values)
            mask |= static_cast<uint32_t>(v);
        for (const auto &row : kEcmpGeneralRows) {
            if (!(mask & row.bit))
                continue;
            for_each_value(row.fields, [&](uint32_t v) { fields.push_back(static_cast<int32_t>(v)); });
            // All header enables are scanned for each selected row, so two rows with the same
            // groups push the same enables twice; setting a bit twice leaves it set.
            for (const hash_calc::number_entry &e : hash_calc::header_enables)
                if (in_groups(e, row.groups))
                    enables.push_back(e.number);
        }
        return __fetch_hash_config_from_hash_fields(enables, fields, cfg) == 0 ? ST_OK : ST_MALFORMED;
    }
    if (__general_hash_to_pp_lag_hash_params(values, enables, fields) != 0 ||
        __fetch_lag_hash_config_from_hash_fields(enables, fields, cfg) != 0)
        return ST_MALFORMED;
    return ST_OK;
}

namespace {

// ---------------------------------------------------------------------------
// A name of the other configuration form, or of the other list, where a list
// is read: the line says which form or list takes it and what this one
// takes for it, from the expansion of the global form's names above.

enum class name_list { global_hash, enables, fields };

// Passed as the opaque data of refused_name_hint to explain_other_list_name. It says which kind's
// names apply and which list is being read. For the per-port form it also holds the form's object,
// used to name the sibling list, and, while hash_field_list is read, the enables already read.
struct list_hint {
    bool is_ecmp;
    name_list list;
    const cJSON *port = nullptr;                   // the per-port form's object
    const std::vector<int32_t> *enables = nullptr; // its header enables, once read
};

// The hash fields and header enables, by number, that a name of the global
// form (its value) stands for.
void expansion(bool is_ecmp, int32_t value, std::vector<uint32_t> &fields, std::vector<uint32_t> &enables)
{
    // add(to) returns a callback that appends to that vector, so one for_each_value can feed
    // fields and another enables. Neither vector is cleared here: the numbers add to what the
    // caller's vectors hold.
    auto add = [](std::vector<uint32_t> &to) { return [&to](uint32_t v) { to.push_back(v); }; };
    // Here an ECMP value must equal a row's bit, unlike the OR in global_hash_bits, so one name
    // picks at most one row. A LAG value indexes kLagRows, and one outside 0 to 14 expands to
    // nothing.
    if (is_ecmp) {
        for (const ecmp_row &row : kEcmpGeneralRows) {
            if (row.bit != static_cast<uint32_t>(value))
                continue;
            for_each_value(row.fields, add(fields));
            for (const hash_calc::number_entry &e : hash_calc::header_enables)
                if (in_groups(e, row.groups))
                    enables.push_back(e.number);
        }
    } else if (value >= 0 && static_cast<size_t>(value) < kLagRows.size()) {
        for_each_value(kLagRows[static_cast<size_t>(value)].fields, add(fields));
        for_each_value(kLagRows[static_cast<size_t>(value)].enables, add(enables));
    }
}

// The names of numbers in a request kind's table, in the table's order, the
// first of each number (not "OUTER_FIRST" for "OUTER_L2_NON_IP"), into out.
void names_of(std::span<const hash_enum_entry> table, const std::vector<uint32_t> &numbers,
              std::vector<const char *> &out)
{
    // An entry is taken only when no earlier entry has its value, so aliases sharing a number give
    // just the first name. The output follows the table's order, not the order of numbers.
    for (size_t i = 0; i < table.size(); i++) {
        const hash_enum_entry &e = table[i];
        const bool first = std::none_of(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(i),
                                        [&e](const hash_enum_entry &o) { return o.value == e.value; });
        if (first && std::find(numbers.begin(), numbers.end(), static_cast<uint32_t>(e.value)) != numbers.end())
            out.push_back(e.name);
    }
}

// Called for a name that the list being read refused. It logs one line and returns true when the
// name belongs to the other form, or to this form's other list; otherwise it returns false and
// leaves the name to the caller. The cases are: a per-port name in the global 'hash', a global
// name in a per-port list, and a field in the enable list or an enable in the field list.
bool explain_other_list_name(const read_context &ctx, const cJSON *item, const char *text, const void *data)
{
    const list_hint &h = *static_cast<const list_hint *>(data);
    using T = request_name_table;
    const auto fields = request_names(h.is_ecmp ? T::ecmp_hash_fields : T::lag_hash_fields);
    const auto enables = request_names(h.is_ecmp ? T::ecmp_header_enables : T::lag_header_enables);
    const auto general = request_names(h.is_ecmp ? T::ecmp_general_fields : T::lag_hash_types);
    const char *general_one = h.is_ecmp ? "a general hash field" : "a LAG hash type";
    const logged_text path(ctx.path_of(item).c_str()), written(text);
    // Fixed buffers: quote_names says whether the quoted names fit, and each line picks its
    // wording by that.
    char names[700];
    std::vector<const char *> found;
    std::vector<uint32_t> field_numbers, enable_numbers;
    // For a hash field written in the global 'hash', every global name whose expansion holds that
    // field is collected as a suggestion. field_numbers is cleared for each name; enable_numbers
    // only grows here and is not read.
    if (h.list == name_list::global_hash) {
        if (const hash_enum_entry *field = find_name(fields, text)) {
            for (const hash_enum_entry &g : general) {
                field_numbers.clear();
                expansion(h.is_ecmp, g.value, field_numbers, enable_numbers);
                if (std::find(field_numbers.begin(), field_numbers.end(), static_cast<uint32_t>(field->value)) !=
                    field_numbers.end())
                    found.push_back(g.name);
            }
            // found.size() == 1 makes the second line say "hashes" rather than "hash".
            if (found.empty() || !quote_names(found, " or ", names, sizeof names))
                SDK_ERR(LOG,
                        "Member '%s' holds \"%s\", a hash field of the per-port form (\"per_port\": 1), which lists it "
                        "in 'port'.'hash_field_list'; no name of the global form hashes it: write it in the per-port "
                        "form.\n",
                        path.c_str(), written.c_str());
            else
                SDK_ERR(LOG,
                        "Member '%s' holds \"%s\", a hash field of the per-port form (\"per_port\": 1), which lists it "
                        "in 'port'.'hash_field_list'; the global form's 'hash' lists %s: write %s, which hash%s it.\n",
                        path.c_str(), written.c_str(), h.is_ecmp ? "general hash fields" : "LAG hash types", names,
                        found.size() == 1 ? "es" : "");
            return true;
        }
        // A header enable has no place in the global form, whose names bring the enables their
        // headers need.
        if (find_name(enables, text)) {
            SDK_ERR(LOG,
                    "Member '%s' holds \"%s\", a header enable of the per-port form (\"per_port\": 1), which lists it "
                    "in 'port'.'hash_field_enable_list'; the global form enables the headers of the names in 'hash' "
                    "itself: leave it out.\n",
                    path.c_str(), written.c_str());
            return true;
        }
        return false;
    }
    // A global-form name in a per-port list: its expansion gives the fields, and the enables, to
    // write instead.
    if (const hash_enum_entry *g = find_name(general, text)) {
        expansion(h.is_ecmp, g->value, field_numbers, enable_numbers);
        // What the per-port form has listed already needs no word.
        if (h.enables)
            std::erase_if(enable_numbers, [&h](uint32_t v) {
                // This runs only while hash_field_list is read after an enable list: enables
                // already listed are left out of the suggestion. For the enable list itself,
                // h.enables is null and all enables are kept.
                return std::find(h.enables->begin(), h.enables->end(), static_cast<int32_t>(v)) != h.enables->end();
            });
        // A name whose value matches no ECMP row, or a LAG type at or past kLagRows.size(),
        // expands to no field.
        if (field_numbers.empty()) {
            SDK_ERR(LOG,
                    "Member '%s' holds \"%s\", %s of the global form (\"per_port\": 0), which lists it in "
                    "'global'.'hash'; it stands for no hash field and changes no result: leave it out.\n",
                    path.c_str(), written.c_str(), general_one);
            return true;
        }
        names_of(fields, field_numbers, found);
        // names is built at its current end: the quoted fields (or nothing when they do not fit),
        // then the list's name, then, when there are enables left to add, the enable list's part.
        // Each snprintf is bounded by what is left of the buffer.
        size_t len = 0;
        if (quote_names(found, " and ", names, sizeof names))
            len = std::strlen(names);
        std::snprintf(names + len, sizeof names - len, " in 'hash_field_list'");
        found.clear();
        names_of(enables, enable_numbers, found);
        char more[400];
        if (!found.empty() && quote_names(found, " and ", more, sizeof more)) {
            len = std::strlen(names);
            std::snprintf(names + len, sizeof names - len, " and the header enables %s in 'hash_field_enable_list'",
                          more);
        }
        SDK_ERR(LOG,
                "Member '%s' holds \"%s\", %s of the global form (\"per_port\": 0), which lists it in "
                "'global'.'hash'; the per-port form lists what it stands for: the hash fields %s.\n",
                path.c_str(), written.c_str(), general_one, names);
        return true;
    }
    // Only the list opposite to the one being read is tried, so a name unknown to both lists still
    // returns false.
    const bool enable = h.list == name_list::fields && find_name(enables, text);
    const bool field = h.list == name_list::enables && find_name(fields, text);
    if (!enable && !field)
        return false;
    // The sibling list's path is built from the port object's path, whether or not that member is
    // present.
    member_path other = ctx.path_of(h.port);
    other.add_member(enable ? "hash_field_enable_list" : "hash_field_list");
    SDK_ERR(LOG, "Member '%s' holds \"%s\", %s, which '%s' lists: move it there.\n", path.c_str(), written.c_str(),
            enable ? "a header enable" : "a hash field", logged_text(other.c_str()).c_str());
    return true;
}

// Reads symmetric_hash, hash_type and seed first, and a failure there is ST_REFUSED, unlike the
// ST_MALFORMED of 'hash'. The form is recorded in ctx even when 'hash' is absent, and an absent
// 'hash' returns ST_OK with no bits set.
int global_config(read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    read_int(ctx, obj, "symmetric_hash", cfg->sh);
    if (__fetch_hash_type_seed_from_json_obj(ctx, obj, &cfg->type, &cfg->seed) != 0) {
        SDK_ERR(flowdigest::LOG, "Fails to parse global 'symmetric_hash|hash_type|seed'.\n");
        return flowdigest::ST_REFUSED;
    }
    const cJSON *hash = nullptr;
    // A nonzero status from fetch_array is returned as it is, before the form is recorded.
    if (int rc = fetch_array(ctx, obj, "hash", &hash, is_ecmp ? "[\"SRC_IP\", ...]" : "[\"S_IP\", ...]"))
        return rc;
    ctx.record_config_form({hash_config_form_kind::global, nullptr, nullptr, hash});
    if (!hash)
        return flowdigest::ST_OK;

    const auto names =
        request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
    std::vector<int32_t> values;
    // port and enables stay null: the global case of explain_other_list_name reads neither.
    const list_hint data{is_ecmp != 0, name_list::global_hash};
    const refused_name_hint hint{explain_other_list_name, &data};
    if (__fetch_enum_list_from_json_obj(ctx, hash, "hash", names.data(), names.size(), values, &hint) != 0) {
        SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", "hash");
        return flowdigest::ST_MALFORMED;
    }

    // A failure of the expansion is reported as ST_MALFORMED, whatever status caused it.
    if (global_hash_bits(is_ecmp, values, cfg) != ST_OK) {
        SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", "hash");
        return flowdigest::ST_MALFORMED;
    }
    return flowdigest::ST_OK;
}

// The per-port form applies its two lists only together.
void note_list_unused(const read_context &ctx, const cJSON *port, const cJSON *list, const char *missing)
{
    // Returns early so that no path text is built when warnings are off.
    if (!sdk_log_enabled(&LOG, SDK_SEV_WARNING))
        return;
    member_path other = ctx.path_of(port);
    other.add_member(missing);
    SDK_WARN(LOG,
             "Member '%s' is not used: '%s' is not given, and the per-port form uses its two lists only together; "
             "no field enters the hash.\n",
             logged_text(ctx.path_of(list).c_str()).c_str(), logged_text(other.c_str()).c_str());
}

// The order matters: hash_param, then the enable list, then the field list, because the field
// list's hint needs the enables already read. Bits are set only when both lists are present. With
// one missing, a warning names the other and ST_OK returns with no bits set; a failed enable list
// returns before the fields are read.
int __fetch_hash_per_port_config_from_json_obj(read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    using T = request_name_table;
    const auto enable_names = request_names(is_ecmp ? T::ecmp_header_enables : T::lag_header_enables);
    const auto field_names = request_names(is_ecmp ? T::ecmp_hash_fields : T::lag_hash_fields);

    const cJSON *param = nullptr;
    if (int rc = fetch_object(ctx, obj, "hash_param", &param))
        return rc;
    if (param) {
        read_int(ctx, param, "symmetric_hash", cfg->sh);
        if (__fetch_hash_type_seed_from_json_obj(ctx, param, &cfg->type, &cfg->seed) != 0) {
            SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", "hash_param");
            return flowdigest::ST_REFUSED;
        }
    }

    const cJSON *enable_item = nullptr;
    if (int rc = fetch_array(ctx, obj, "hash_field_enable_list", &enable_item, "[\"OUTER_L2_IPV4\", ...]"))
        return rc;
    std::vector<int32_t> enables;
    const list_hint enables_data{is_ecmp != 0, name_list::enables, obj};
    const refused_name_hint enables_hint{explain_other_list_name, &enables_data};
    if (enable_item && __fetch_enum_list_from_json_obj(ctx, enable_item, "hash_field_enable_list", enable_names.data(),
                                                       enable_names.size(), enables, &enables_hint) != 0) {
        SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", "hash_field_enable_list");
        return flowdigest::ST_MALFORMED;
    }

    const cJSON *field_item = nullptr;
    if (int rc = fetch_array(ctx, obj, "hash_field_list", &field_item, "[\"OUTER_SMAC\", ...]"))
        return rc;
    // Recorded once both lists are fetched, with null for an absent list.
    ctx.record_config_form({hash_config_form_kind::per_port, enable_item, field_item, nullptr});
    if (!field_item) {
        if (enable_item)
            note_list_unused(ctx, obj, enable_item, "hash_field_list");
        return flowdigest::ST_OK;
    }
    std::vector<int32_t> fields;
    // The field list's hint gets the enables read so far, so that a suggestion leaves out those
    // already listed.
    const list_hint fields_data{is_ecmp != 0, name_list::fields, obj, enable_item ? &enables : nullptr};
    const refused_name_hint fields_hint{explain_other_list_name, &fields_data};
    int rc = __fetch_enum_list_from_json_obj(ctx, field_item, "hash_field_list", field_names.data(), field_names.size(),
                                             fields, &fields_hint);
    if (rc == ST_OK && enable_item)
        rc = __fetch_hash_config_from_hash_fields(enables, fields, cfg);
    else if (rc == ST_OK)
        note_list_unused(ctx, obj, field_item, "hash_field_enable_list");
    // Any failure of the field list or of setting bits becomes ST_MALFORMED, with the original
    // status in the line.
    if (rc != ST_OK) {
        SDK_ERR(flowdigest::LOG, "Fails to parse '%s', status %d.\n", "hash_field_list", rc);
        return flowdigest::ST_MALFORMED;
    }
    return flowdigest::ST_OK;
}

// The members each form object reads.
constexpr const char *kGlobalMembers[] = {"symmetric_hash", "hash_type", "seed", "hash"};
// explain_missing_form matches these against the configuration's own members, case-insensitively.
constexpr const char *kPortMembers[] = {"hash_param", "hash_field_enable_list", "hash_field_list"};

// For a configuration conf without the object of the form that "per_port"
// (the member per_port, or none) selects: the line that says what it holds
// instead and what to write, when it holds the other form or members of a
// form object.
void explain_missing_form(const read_context &ctx, const cJSON *conf, const cJSON *per_port_item, bool per_port)
{
    // Builds text only when error lines are enabled. It logs at most one line: the other form's
    // object if present, else the first member that belongs inside a form object.
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR))
        return;
    const char *form = per_port ? "port" : "global";
    const logged_text path(ctx.path_of(conf).c_str());
    // Sized for two logged_text objects plus the fixed wording; snprintf cuts anything longer.
    char words[2 * sizeof(logged_text) + 160];
    const cJSON *other = cJSON_GetObjectItem(conf, per_port ? "global" : "port");
    // The other form's object, when present and not JSON null, is taken to be the request's
    // intent. The wording depends on what selected this form: per_port set but not 0, per_port
    // written and read as 0, or no per_port at all.
    if (other && !cJSON_IsNull(other)) {
        const logged_text switch_path(per_port_item ? ctx.path_of(per_port_item).c_str() : "");
        if (per_port)
            std::snprintf(words, sizeof words,
                          "'global' is read in the global form only, and '%s' is not 0; leave 'per_port' out, or "
                          "write \"per_port\": 0",
                          switch_path.c_str());
        else if (per_port_item)
            std::snprintf(words, sizeof words,
                          "'port' is read in the per-port form only, and '%s' is read as 0; write \"per_port\": 1",
                          switch_path.c_str());
        else
            std::snprintf(words, sizeof words,
                          "'port' is read in the per-port form only; add \"per_port\": 1 beside it");
        SDK_ERR(LOG, "Member '%s' holds '%s' but no '%s': %s.\n", path.c_str(), logged_text(other->string).c_str(),
                form, words);
        return;
    }
    // A form object's members written in the configuration itself.
    for (const cJSON *c = conf->child; c; c = c->next) {
        // Array elements and other unnamed children have no name to match and are skipped.
        if (!c->string)
            continue;
        // The selected form's list is tried before the other's for each member. A match in the
        // selected list says to wrap the member in that form's object; a match in the other list
        // says which per_port value reads it.
        for (const bool port_member : {per_port, !per_port}) {
            const std::span<const char *const> members =
                port_member ? std::span<const char *const>(kPortMembers) : std::span<const char *const>(kGlobalMembers);
            const char *inside = port_member ? "port" : "global";
            for (const char *m : members) {
                if (strcasecmp(m, c->string) != 0)
                    continue;
                if (port_member == per_port)
                    std::snprintf(words, sizeof words, "'%s' belongs inside '%s'; write \"%s\": {...} around it", m,
                                  inside, inside);
                else
                    std::snprintf(words, sizeof words, "'%s' belongs inside '%s', which is read with \"per_port\": %d",
                                  m, inside, per_port ? 0 : 1);
                SDK_ERR(LOG, "Member '%s' holds '%s' but no '%s': %s.\n", path.c_str(), logged_text(c->string).c_str(),
                        form, words);
                return;
            }
        }
    }
}

// For an offline request obj without its configuration (key): the line that
// names it and the two ways on, unless the request holds a request kind of
// its own, which that line names, or the other kind's configuration, which
// the line of a member not read names with the name to write.
void explain_missing_config(const read_context &ctx, const cJSON *obj, const char *key, const char *other_key)
{
    // Stays quiet when error lines are off or when explain_nested_request has logged a line. It
    // also stays quiet when the other kind's configuration is present, since the line of a member
    // not read covers that case.
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR) || explain_nested_request(ctx, obj))
        return;
    if (cJSON_GetObjectItem(obj, other_key))
        return;
    const cJSON *offline = cJSON_GetObjectItem(obj, "offline");
    SDK_ERR(LOG,
            "Member '%s' holds no '%s', which offline mode reads ('%s' is not 0): write \"%s\": {\"global\": "
            "{\"hash\": [...]}} with the switch's hash configuration, or leave 'offline' out to read it from the "
            "switch.\n",
            logged_text(ctx.path_of(obj).c_str()).c_str(), key, logged_text(ctx.path_of(offline).c_str()).c_str(), key);
}

// Finds the kind's configuration ('ecmp_hash_config' or 'lag_hash_config'), lets per_port pick
// 'port' or 'global', and calls the matching reader. The explaining lines are logged only when the
// member is absent; a member that is present but yields no object gets only the generic lines.
int hash_config_of(read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    const char *key = is_ecmp ? "ecmp_hash_config" : "lag_hash_config";
    const cJSON *conf = nullptr;
    if (int rc = fetch_object(ctx, obj, key, &conf, true))
        return rc;
    if (!conf) {
        if (!cJSON_GetObjectItem(obj, key))
            explain_missing_config(ctx, obj, key, is_ecmp ? "lag_hash_config" : "ecmp_hash_config");
        SDK_ERR(flowdigest::LOG, "Fail to parse: no '%s' is found in offline mode.\n", key);
        return flowdigest::ST_MALFORMED;
    }

    const cJSON *per_port_item = ctx.member(conf, "per_port");
    // An absent per_port selects the global form, as explain_missing_form's wording for a missing
    // per_port assumes.
    const bool per_port = flag_of(ctx, per_port_item);
    const char *form = per_port ? "port" : "global";
    const cJSON *form_obj = nullptr;
    int rc = fetch_object(ctx, conf, form, &form_obj, true);
    // ST_OK without an object: the form's member is absent, or present but yields no object.
    if (rc == ST_OK && !form_obj) {
        if (!cJSON_GetObjectItem(conf, form))
            explain_missing_form(ctx, conf, per_port_item, per_port);
        SDK_ERR(flowdigest::LOG, "Fails to parse hash config: no entry '%s'.\n", form);
        rc = ST_MALFORMED;
    } else if (rc == ST_OK) {
        rc = per_port ? __fetch_hash_per_port_config_from_json_obj(ctx, form_obj, is_ecmp, cfg)
                      : global_config(ctx, form_obj, is_ecmp, cfg);
        if (rc != ST_OK)
            SDK_ERR(flowdigest::LOG, "Fails to parse '%s'.\n", form);
    }
    // For example, a hash_type or seed that global_config refuses with ST_REFUSED leaves here as
    // ST_MALFORMED.
    if (rc != ST_OK) {
        SDK_ERR(flowdigest::LOG, "Fail to parse '%s'.\n", key);
        // A duplicate name keeps its own status on the way out.
        return rc == ST_INVALID ? ST_INVALID : ST_MALFORMED;
    }
    return flowdigest::ST_OK;
}

} // namespace

} // namespace flowdigest

int __fetch_hash_global_config_from_json_obj(flowdigest::read_context &ctx, const cJSON *obj, int is_ecmp,
                                             hash_config *cfg)
{
    return flowdigest::global_config(ctx, obj, is_ecmp, cfg);
}

// The overloads without a read_context use a default-constructed one local to the call. The
// overloads taking ctx read into, and record into, the caller's context.
int __fetch_hash_global_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    flowdigest::read_context ctx;
    return flowdigest::global_config(ctx, obj, is_ecmp, cfg);
}

int __fetch_hash_config_from_json_obj(flowdigest::read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    return flowdigest::hash_config_of(ctx, obj, is_ecmp, cfg);
}

int __fetch_hash_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    flowdigest::read_context ctx;
    return flowdigest::hash_config_of(ctx, obj, is_ecmp, cfg);
}
