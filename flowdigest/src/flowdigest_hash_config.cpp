// The hash configuration of an offline request: the global form, whose
// general hash fields expand into header enables and hash fields, and the
// per-port form, which names them; both end as the bits of hash_config.
#include "flowdigest_internal.h"

#include <array>
#include <climits>

using namespace flowdigest_internal;

namespace {

// Kept as a reference, so every line of this file logs under the program's one module and follows
// its verbosity level.
const sdk_log_module &LOG = g_flowdigest_log;

// ---------------------------------------------------------------------------
// Expansion of the global configuration's general hash fields. Ranges are
// inclusive; an unused slot has lo 0 (no field or enable has value 0).

struct value_range {
    uint16_t lo, hi;
};

// One general hash field's expansion: its ranges of hash-field values and header-enable values.
// Slots left out of the brace lists are value-initialised to {0, 0}, so for_each_value skips them.
struct expansion_row {
    uint32_t key; // ECMP: the general field's bit; LAG: the hash type's value
    std::array<value_range, 6> fields;
    std::array<value_range, 4> enables;
};

// Header-enable values: set_config_bit maps 1..999 to outer enable bit v-1 and 1000..1008 to inner
// bit v-1000. For example, kInnerV4 {1003, 1004} sets inner bits 3 and 4.
constexpr value_range kOuterL2{1, 3}, kInnerL2{1000, 1002}, kV4{4, 5}, kInnerV4{1003, 1004}, kV6{6, 7},
    kInnerV6{1005, 1006}, kL4{8, 9}, kInnerL4{1007, 1008};

// The global ECMP form ORs its values into a mask, and each row whose key bit is in it contributes
// all its values. For example, key 32 adds fields 75 and 1046 (outer word 2 bit 10, inner bit 46)
// and enables 8, 9, 1007 and 1008. The same enable may come from several rows; setting its bit
// twice changes nothing.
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

// LAG enable ranges for the rows below. kLagRows is looked up by position, so each row's key must
// equal its index. Row 0's field 1998 maps to general_fields bit 0.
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

// Calls f once for each value of each used range, in table order, with both ends included. The
// largest hi is 2015, so the uint32_t counter cannot wrap.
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
    // A bit at or beyond the field's width is dropped silently. set_config_bit still reports such
    // a value as in range.
    if (bit < sizeof(T) * CHAR_BIT)
        field = static_cast<T>(field | (T{1} << bit));
}

enum class value_kind { enable, field };

// Sets the bit of one header enable or hash field; false when the value has
// no bit.
bool set_config_bit(hash_config *cfg, value_kind kind, int32_t value)
{
    // A negative value turns into a large unsigned one here, so it falls outside every range and
    // is refused.
    const auto v = static_cast<uint32_t>(value);
    if (kind == value_kind::enable) {
        if (v >= 1 && v <= 999)
            set_bit(cfg->outer_header_enables, v - 1);
        else if (v >= 1000 && v <= 1008)
            set_bit(cfg->inner_header_enables, v - 1000);
        else
            return false;
        return true;
    }
    // Outer fields 1..84 fill 32-bit words in order. For example, 75 becomes word (74 / 32) = 2,
    // bit 74 % 32 = 10. Inner fields 1000..1052 become bit v-1000, and 1998..2015 become general
    // bits 0..17.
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

// Only ORs bits into cfg and never clears any, so bits from the other form or an earlier call
// remain. All enables are checked before any field. The first value out of range stops the loop
// with ST_MALFORMED and keeps the bits already set. A negative value is logged through %u as a
// large number.
int __fetch_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                         hash_config *cfg)
{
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

// Same result as the ECMP reader; adds only the line that names the "hash" member.
int __fetch_lag_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                             hash_config *cfg)
{
    int rc = __fetch_hash_config_from_hash_fields(enables, fields, cfg);
    if (rc != 0)
        SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash");
    return rc;
}

// Lists the set bits in ascending order, bit b of byte i giving 8*i+b. For example, {0x05, 0x01}
// gives 0, 2 and 8. *count_p is the capacity on entry and the count on return. When there are more
// bits than capacity, it returns -1 and leaves *count_p as it was.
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

// Each type sets bit t % 32 of a mask, so repeated types count once, and values 32 apart select
// the same bit. Types at or beyond kLagRows' size add nothing. Collecting values in bitmaps rather
// than appending them sorts them and removes duplicates. For example, types 9 and 13 give enables
// 4..7 and fields 10..13, 18, 22, 30..37 and 54.
int __general_hash_to_pp_lag_hash_params(std::span<const int32_t> types, std::vector<int32_t> &enables,
                                         std::vector<int32_t> &fields)
{
    uint32_t mask = 0;
    for (int32_t t : types)
        mask |= 1u << (static_cast<uint32_t>(t) % 32);

    std::array<uint8_t, 254> field_map{};
    std::array<uint8_t, 126> enable_map{};
    auto mark = [](auto &map, uint32_t v) { map[v / 8] = static_cast<uint8_t>(map[v / 8] | (1u << (v % 8))); };
    for (uint32_t j = 0; mask != 0 && j <= 32; j++, mask >>= 1) {
        if (!(mask & 1u) || j >= kLagRows.size())
            continue;
        for_each_value(kLagRows[j].fields, [&](uint32_t v) { mark(field_map, v); });
        for_each_value(kLagRows[j].enables, [&](uint32_t v) { mark(enable_map, v); });
    }

    // Capacities for __hash_bits_get. Exceeding one makes the whole conversion fail with -1. The
    // vectors are then shrunk to the counts found.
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

// The symmetric hash, type and seed are read first, and they stay set even when "hash" is absent
// (ST_OK) or fails later. A type or seed failure returns ST_REFUSED; a failure while reading or
// expanding "hash" returns ST_MALFORMED. ECMP values are treated as bit masks ORed together, while
// LAG values are hash types expanded by position.
int __fetch_hash_global_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    read_int(obj, "symmetric_hash", cfg->sh);
    if (__fetch_hash_type_seed_from_json_obj(obj, &cfg->type, &cfg->seed) != 0) {
        SDK_ERR(LOG, "Fails to parse global 'symmetric_hash|hash_type|seed'.\n");
        return ST_REFUSED;
    }
    const cJSON *hash = nullptr;
    if (int rc = fetch_array(obj, "hash", &hash, is_ecmp ? "[\"SRC_IP\", ...]" : "[\"S_IP\", ...]"))
        return rc;
    if (!hash)
        return ST_OK;

    const auto names =
        request_names(is_ecmp ? request_name_table::ecmp_general_fields : request_name_table::lag_hash_types);
    std::vector<int32_t> values;
    if (__fetch_enum_list_from_json_obj(hash, "hash", names.data(), names.size(), values) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash");
        return ST_MALFORMED;
    }

    std::vector<int32_t> enables, fields;
    if (is_ecmp) {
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

namespace {

// The per-port form applies its two lists only together.
void note_list_unused(const cJSON *port, const cJSON *list, const char *missing)
{
    if (!sdk_log_enabled(&LOG, SDK_SEV_WARNING))
        return;
    member_path other = path_of(port);
    other.add_member(missing);
    SDK_WARN(LOG,
             "Member '%s' is not used: '%s' is not given, and the per-port form uses its two lists only together; "
             "no field enters the hash.\n",
             logged_text(path_of(list).c_str()).c_str(), logged_text(other.c_str()).c_str());
}

// hash_param is optional. The enable list is parsed before the field list, and its errors stop the
// read even when no field list follows. Bits are set only when both lists are present and parse.
// With only one list present, that list is named in a warning and the result is still ST_OK.
int __fetch_hash_per_port_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    using T = request_name_table;
    const auto enable_names = request_names(is_ecmp ? T::ecmp_header_enables : T::lag_header_enables);
    const auto field_names = request_names(is_ecmp ? T::ecmp_hash_fields : T::lag_hash_fields);

    const cJSON *param = nullptr;
    if (int rc = fetch_object(obj, "hash_param", &param))
        return rc;
    if (param) {
        read_int(param, "symmetric_hash", cfg->sh);
        if (__fetch_hash_type_seed_from_json_obj(param, &cfg->type, &cfg->seed) != 0) {
            SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash_param");
            return ST_REFUSED;
        }
    }

    const cJSON *enable_item = nullptr;
    if (int rc = fetch_array(obj, "hash_field_enable_list", &enable_item, "[\"OUTER_L2_IPV4\", ...]"))
        return rc;
    std::vector<int32_t> enables;
    if (enable_item && __fetch_enum_list_from_json_obj(enable_item, "hash_field_enable_list", enable_names.data(),
                                                       enable_names.size(), enables) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s'.\n", "hash_field_enable_list");
        return ST_MALFORMED;
    }

    const cJSON *field_item = nullptr;
    if (int rc = fetch_array(obj, "hash_field_list", &field_item, "[\"OUTER_SMAC\", ...]"))
        return rc;
    if (!field_item) {
        if (enable_item)
            note_list_unused(obj, enable_item, "hash_field_list");
        return ST_OK;
    }
    std::vector<int32_t> fields;
    int rc =
        __fetch_enum_list_from_json_obj(field_item, "hash_field_list", field_names.data(), field_names.size(), fields);
    // Runs only after the field list parsed and only when an enable list was given. Otherwise the
    // field list is named as unused.
    if (rc == ST_OK && enable_item)
        rc = __fetch_hash_config_from_hash_fields(enables, fields, cfg);
    else if (rc == ST_OK)
        note_list_unused(obj, field_item, "hash_field_enable_list");
    if (rc != ST_OK) {
        SDK_ERR(LOG, "Fails to parse '%s', status %d.\n", "hash_field_list", rc);
        return ST_MALFORMED;
    }
    return ST_OK;
}

} // namespace

// Reads "ecmp_hash_config" or "lag_hash_config" from obj. Its "per_port" flag chooses the "port"
// object over "global"; a missing or zero flag means the global form. Every failure becomes
// ST_MALFORMED, except ST_INVALID, which is passed through unchanged.
int __fetch_hash_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg)
{
    const char *key = is_ecmp ? "ecmp_hash_config" : "lag_hash_config";
    const cJSON *conf = nullptr;
    if (int rc = fetch_object(obj, key, &conf, true))
        return rc;
    if (!conf) {
        SDK_ERR(LOG, "Fail to parse: no '%s' is found in offline mode.\n", key);
        return ST_MALFORMED;
    }

    const bool per_port = flag_of(member(conf, "per_port"));
    const char *form = per_port ? "port" : "global";
    const cJSON *form_obj = nullptr;
    int rc = fetch_object(conf, form, &form_obj, true);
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
