// The result document: the hash value and, unless left out, the member
// indexes, printed by cJSON and written to the result path as the walk of
// that path and the writes plan and do it.
#include "flowdigest_result.h"

#include <cstring>

#include "flowdigest_result_lines.h"
#include "flowdigest_result_write.h"
#include "sdk_scope_exit.h"

namespace flowdigest {
namespace {

const sdk_log_module &LOG = g_flowdigest_log;

} // namespace
} // namespace flowdigest

// The calls to cJSON fail only when an allocation does: their arguments are
// always good.
int generate_output_json(int is_ecmp, uint32_t hash_value, int32_t index, int32_t mc_index, int omit_index,
                         const char *path)
{
    using flowdigest::ST_REFUSED;
    cJSON *root = cJSON_CreateObject();
    const sdk::scope_exit delete_root([root] { cJSON_Delete(root); });
    if (!root) {
        SDK_ERR(flowdigest::LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to create returned json object.\n");
        return ST_REFUSED;
    }
    cJSON *inner = cJSON_CreateObject();
    if (!inner || !cJSON_AddItemToObject(root, is_ecmp ? "ecmp_hash" : "lag_hash", inner)) {
        cJSON_Delete(inner);
        SDK_ERR(flowdigest::LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to create returned json object element.\n");
        return ST_REFUSED;
    }
    bool added = cJSON_AddNumberToObject(inner, "hash_value", hash_value) != nullptr;
    if (!omit_index) {
        added = added && cJSON_AddNumberToObject(inner, is_ecmp ? "ecmp_index" : "lag_index", index);
        if (!is_ecmp)
            added = added && cJSON_AddNumberToObject(inner, "lag_mc_index", mc_index);
    }
    if (!added) {
        SDK_ERR(flowdigest::LOG, "Fails to build the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to create returned json object element.\n");
        return ST_REFUSED;
    }
    char *text = cJSON_Print(root);
    const sdk::scope_exit free_text([text] { cJSON_free(text); });
    if (!text) {
        SDK_ERR(flowdigest::LOG, "Fails to print the result document: out of memory.\n");
        SDK_ERR(flowdigest::LOG, "Fails to generate returned json content.\n");
        return ST_REFUSED;
    }
    const int len = static_cast<int>(std::strlen(text));

    flowdigest::result_target target;
    if (int e = flowdigest::plan_result_target(path, target)) {
        flowdigest::log_open_error(path, e);
        return ST_REFUSED;
    }
    return flowdigest::write_result_target(path, target, text, len);
}
