// The reader of an "ecmp_rehash" request: hash type, seed, hash value, chip
// and group size. It never reads the switch.
#include "flowdigest_internal.h"

using namespace flowdigest_internal;

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

} // namespace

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
    if (read_u32(hv, &rehash->hash_value) != 0) {
        SDK_ERR(LOG, "Fails to parse '%s':'%s'.\n", kKey, "hash_value");
        return ST_MALFORMED;
    }
    // The root's reader names the request on the way out; a line of its own
    // here would say the same twice.
    if (__fetch_asic_from_json_obj(obj, extra) != 0)
        return ST_REFUSED;
    read_group_size(obj, "ecmp_size", extra->hash_size);
    return ST_OK;
}
