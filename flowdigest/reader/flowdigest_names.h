// Accepted names: the request's name tables, the readers of names, and the
// line that says how to write a name that no table accepts.
#ifndef FLOWDIGEST_NAMES_H
#define FLOWDIGEST_NAMES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "flowdigest_reader.h"

namespace flowdigest {

// One entry of a request name table.
struct hash_enum_entry {
    int32_t value;
    const char *name;
};

enum class request_name_table {
    hash_types,
    ecmp_header_enables,
    lag_header_enables,
    ecmp_general_fields,
    lag_hash_types,
    ecmp_hash_fields,
    lag_hash_fields,
    chips, // "asic_type"
};

std::span<const hash_enum_entry> request_names(request_name_table table);

// The entry of table named text (compared letter case included); null for
// none and for a null text.
const hash_enum_entry *find_name(std::span<const hash_enum_entry> table, const char *text);

// The names closest to text in spelling, letter case aside, quoted and
// joined ("A", "B" or "C"), into out; false when none is close enough to be
// meant.
bool closest_names(const char *text, std::span<const hash_enum_entry> names, char *out, size_t size);

// The names quoted and joined by ", " and a last conj (" and ", " or "), a
// run of three or more numbered names by its ends ("\"..._BYTE_8\" to
// \"..._BYTE_15\""), at most eight items, then how many more; into out.
// False when it does not fit.
bool quote_names(std::span<const char *const> names, const char *conj, char *out, size_t size);

// A line of a reader's own for a name of its list that the list's table
// does not accept (a name of another list or configuration form), written
// in place of the name rules' line; true when it wrote one.
struct refused_name_hint {
    bool (*explain)(const read_context &ctx, const cJSON *item, const char *text, const void *data);
    const void *data;
};

// The optimal string alignment distance of a (n characters) and b (m, at
// most 48), letter case aside: the edits (a character added, dropped,
// changed, or two neighbours swapped) that turn one into the other.
size_t name_distance(const char *a, size_t n, const char *b, size_t m);

// For a request object obj that lacks a member it needs: when it holds a
// request kind of its own ("ecmp_rehash" inside "ecmp_hash"), the line that
// names it and says that a request kind stands in the root alone. True
// when it wrote that line.
bool explain_nested_request(const read_context &ctx, const cJSON *obj);

} // namespace flowdigest

// The readers of names as the request format states them.
int __str_to_enum(const char *str, const flowdigest::hash_enum_entry *table, size_t count, int32_t *value_p);
int __fetch_hash_type_seed_from_json_obj(const cJSON *obj, uint32_t *type_p, uint32_t *seed_p);
int __fetch_enum_list_from_json_obj(const cJSON *item, const char *key, const flowdigest::hash_enum_entry *table,
                                    size_t count, std::vector<int32_t> &list);
int __fetch_asic_from_json_obj(const cJSON *obj, extra_info *extra);
// The same, for a request being read.
int __fetch_hash_type_seed_from_json_obj(flowdigest::read_context &ctx, const cJSON *obj, uint32_t *type_p,
                                         uint32_t *seed_p);
int __fetch_enum_list_from_json_obj(flowdigest::read_context &ctx, const cJSON *item, const char *key,
                                    const flowdigest::hash_enum_entry *table, size_t count, std::vector<int32_t> &list);
// The same, with the reader's line for a name of another list; every name
// the list refuses is named.
int __fetch_enum_list_from_json_obj(flowdigest::read_context &ctx, const cJSON *item, const char *key,
                                    const flowdigest::hash_enum_entry *table, size_t count, std::vector<int32_t> &list,
                                    const flowdigest::refused_name_hint *hint);
int __fetch_asic_from_json_obj(flowdigest::read_context &ctx, const cJSON *obj, extra_info *extra);

#endif
