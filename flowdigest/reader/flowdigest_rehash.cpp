// The reader of an "ecmp_rehash" request: hash type, seed, hash value, chip
// and group size. It never reads the switch.
#include "flowdigest_rehash.h"

#include "flowdigest_names.h"
#include "flowdigest_values.h"

int parse_ecmp_rehash_input_json(flowdigest::read_context &ctx, const cJSON *obj, rehash_params *rehash,
                                 extra_info *extra)
{
    const sdk_log_module &LOG = g_flowdigest_log;
    static constexpr const char *kKey = "ecmp_rehash";
    if (__fetch_hash_type_seed_from_json_obj(ctx, obj, &rehash->type, &rehash->seed) != 0) {
        SDK_ERR(LOG, "Fail to parse '%s': fail to fetch hash type and seed.\n", kKey);
        return flowdigest::ST_REFUSED;
    }
    const cJSON *hv = ctx.member(obj, "hash_value");
    if (!hv) {
        flowdigest::explain_nested_request(ctx, obj);
        SDK_ERR(LOG, "Fail to parse '%s': no '%s' is found.\n", kKey, "hash_value");
        return flowdigest::ST_MISSING;
    }
    if (flowdigest::read_u32(ctx, hv, &rehash->hash_value) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s':'%s'.\n", kKey, "hash_value");
        return flowdigest::ST_MALFORMED;
    }
    // The root's reader names the request on the way out; a line of its own
    // here would say the same twice.
    if (__fetch_asic_from_json_obj(ctx, obj, extra) != 0)
        return flowdigest::ST_REFUSED;
    flowdigest::read_group_size(ctx, obj, "ecmp_size", extra->hash_size);
    return flowdigest::ST_OK;
}

int parse_ecmp_rehash_input_json(const cJSON *obj, rehash_params *rehash, extra_info *extra)
{
    flowdigest::read_context ctx;
    return parse_ecmp_rehash_input_json(ctx, obj, rehash, extra);
}
