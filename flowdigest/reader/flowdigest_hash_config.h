// The hash configuration of an offline request: the global form, whose
// general hash fields expand into header enables and hash fields, and the
// per-port form, which names them; both end as the bits of hash_config.
#ifndef FLOWDIGEST_HASH_CONFIG_H
#define FLOWDIGEST_HASH_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "flowdigest_reader.h"

int __fetch_hash_global_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg);
int __fetch_hash_config_from_json_obj(const cJSON *obj, int is_ecmp, hash_config *cfg);
// The readers of a form record in ctx the form they read and its lists
// (read_context::config_form), for the lines on what the hash takes.
int __fetch_hash_global_config_from_json_obj(flowdigest::read_context &ctx, const cJSON *obj, int is_ecmp,
                                             hash_config *cfg);
int __fetch_hash_config_from_json_obj(flowdigest::read_context &ctx, const cJSON *obj, int is_ecmp, hash_config *cfg);
int __fetch_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                         hash_config *cfg);
int __fetch_lag_hash_config_from_hash_fields(std::span<const int32_t> enables, std::span<const int32_t> fields,
                                             hash_config *cfg);
// Expands LAG hash types into ascending header-enable and field lists.
int __general_hash_to_pp_lag_hash_params(std::span<const int32_t> types, std::vector<int32_t> &enables,
                                         std::vector<int32_t> &fields);
// Lists the set bits of a byte bitmap, ascending; *count_p is the capacity on
// entry. Returns 0, or -1 when more bits are set than the capacity.
int __hash_bits_get(int32_t *values, uint32_t *count_p, const uint8_t *bitmap, size_t len);

namespace flowdigest {

// Sets in cfg the header enables and hash fields that the global form's
// names expand into (values: ECMP general hash fields when is_ecmp, else LAG
// hash types). Returns 0, or 2 for a value without a bit.
int global_hash_bits(int is_ecmp, std::span<const int32_t> values, hash_config *cfg);

} // namespace flowdigest

#endif
