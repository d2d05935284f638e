// Counting bloom filter. Logs under "GEN_UTILS" without a level of its own:
// every error is written.
#include "bloom_filter.h"

#include "kb_callback.h"
#include "sdk_log.h"
#include "qz_comp.h"

namespace {

const sdk_log_module LOG = {"GEN_UTILS", nullptr, 1};

// Buckets are 16-bit counters; an increase at this value is refused rather than wrapping to 0.
constexpr uint16_t kCounterMax = 0xFFFF;

bool ready(const bloom_filter_t *bf)
{
    // A null filter and one whose flag is clear are both not ready.
    return bf && bf->is_initialized;
}

// The hash has no failure answer: only a throw fails it, and then nothing
// is written.
bool bucket_of(const bloom_filter_t *bf, const void *key, uint32_t key_len, uint32_t *index_p, const char *fn)
{
    uint16_t hash = 0;
    if (!kitbag::callback_ran([&] { hash = bf->hash_cb(key, key_len); })) {
        SDK_ERR_AS(LOG, fn, "%s: hash callback failed\n", fn);
        return false;
    }
    *index_p = hash % bf->size;
    return true;
}

utils_status_t change_by_key(bloom_filter_t *bf, const void *key, uint32_t key_len, uint32_t *index_p,
                             uint32_t *change_p, uint32_t is_increase)
{
    // Shared by increase and decrease; is_increase selects the direction.
    uint32_t index = 0;
    // Fails without touching any counter when the filter is not ready, key or index pointer is
    // null, or the hash throws.
    utils_status_t rc = bloom_filter_calculate_res_index(bf, key, key_len, &index);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "atcam_bloom_filter_calculate_res_index failed: when accessing bf\n");
        return rc;
    }
    // The index is below the bucket count, which init keeps to 16 bits.
    rc = bloom_filter_update_data(bf, static_cast<uint16_t>(index), is_increase, change_p);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "atcam_bloom_filter_update_erp_in_bulk failed: when accessing bf\n");
        return rc;
    }
    // *index_p is written only after the counter changed.
    if (index_p)
        *index_p = index;
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

utils_status_t bloom_filter_init(bloom_filter_hash_cb_t hash_cb, uint32_t size, bloom_filter_t **bf_p)
{
    // With a null bf_p nothing is written.
    if (!hash_cb || !bf_p) {
        SDK_ERR(LOG, "Null params were given\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    // 0 buckets would divide by zero on every key; 65536 and more cannot be
    // reported by bloom_filter_size.
    if (size == 0 || size > BLOOM_FILTER_MAX_BUCKETS) {
        SDK_ERR(LOG, "bloom_filter_init: number of buckets %u is out of range [1, %u]\n", size,
                BLOOM_FILTER_MAX_BUCKETS);
        return UTILS_STATUS_PARAM_ERROR;
    }
    auto *bf = static_cast<bloom_filter_t *>(cl_malloc(sizeof(bloom_filter_t)));
    if (!bf) {
        *bf_p = nullptr;
        SDK_ERR(LOG, "Memory error while allocating bloom_filter\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    bf->buckets = static_cast<uint16_t *>(cl_calloc(size, sizeof(uint16_t)));
    if (!bf->buckets) {
        cl_free(bf);
        // The caller keeps no pointer to the freed record.
        *bf_p = nullptr;
        SDK_ERR(LOG, "Memory error while allocating bloom_filter data\n");
        return UTILS_STATUS_MEMORY_ERROR;
    }
    bf->hash_cb = hash_cb;
    bf->size = size;
    // The flag is set only once both blocks exist; the other calls test it before touching
    // buckets.
    bf->is_initialized = 1;
    *bf_p = bf;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bloom_filter_deinit(bloom_filter_t **bf_p)
{
    if (!bf_p || !*bf_p) {
        SDK_ERR(LOG, "bloom_filter_deinit: Null param was given\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    bloom_filter_t *bf = *bf_p;
    // A record whose flag is clear is neither freed nor cleared, and the call still answers
    // success.
    if (bf->is_initialized) {
        cl_free(bf->buckets);
        // Buckets first, then the record that points to them; the caller's pointer is then
        // cleared.
        cl_free(bf);
        *bf_p = nullptr;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bloom_filter_size(const bloom_filter_t *bf, uint16_t *size_p)
{
    if (!bf || !size_p) {
        SDK_ERR(LOG, "bloom_filter_size: Null param was given\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    *size_p = static_cast<uint16_t>(bf->size);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bloom_filter_calculate_res_index(const bloom_filter_t *bf, const void *key, uint32_t key_len,
                                                uint32_t *index_p)
{
    if (!ready(bf)) {
        SDK_ERR(LOG, "bloom_filter_calculate_res_index: module is not initialized\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    if (!key || !index_p) {
        SDK_ERR(LOG, "bloom_filter_calculate_res_index: Null param was given\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (!bucket_of(bf, key, key_len, index_p, __func__))
        return UTILS_STATUS_ERROR;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bloom_filter_update_data(bloom_filter_t *bf, uint16_t index, uint32_t is_increase, uint32_t *change_p)
{
    if (!ready(bf)) {
        SDK_ERR(LOG, "bloom_filter_increase: module is not initialized\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    // Cleared before the range check, so on an out-of-range index or a refused step the caller
    // reads 0; not written when the filter is not ready.
    if (change_p)
        *change_p = 0;
    // Checked here as well because callers may pass any index directly.
    if (index >= bf->size) {
        SDK_ERR(LOG, "bloom_filter_update_data: bucket at %d is out of range.\n", index);
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    uint16_t &counter = bf->buckets[index];
    // Any nonzero is_increase counts as an increase.
    if (is_increase) {
        if (counter == kCounterMax) {
            SDK_ERR(LOG, "bloom_filter_update_data: bucket at %d is overflowed.\n", index);
            return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
        }
        // *change_p becomes 1 only on 0 to 1 (bucket now occupied) or 1 to 0 (bucket now empty);
        // every other step leaves it 0.
        if (++counter == 1 && change_p)
            *change_p = 1;
    } else {
        // A refused step leaves the counter as it was.
        if (counter == 0) {
            SDK_ERR(LOG, "bloom_filter_update_data: bucket at %d was decremented while being 0.\n", index);
            return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
        }
        if (--counter == 0 && change_p)
            *change_p = 1;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bloom_filter_increase(bloom_filter_t *bf, const void *key, uint32_t key_len, uint32_t *index_p,
                                     uint32_t *change_p)
{
    return change_by_key(bf, key, key_len, index_p, change_p, 1);
}

utils_status_t bloom_filter_decrease(bloom_filter_t *bf, const void *key, uint32_t key_len, uint32_t *index_p,
                                     uint32_t *change_p)
{
    return change_by_key(bf, key, key_len, index_p, change_p, 0);
}

utils_status_t bloom_filter_get(const bloom_filter_t *bf, const void *key, uint32_t key_len, uint32_t *index_p,
                                uint32_t *counter_p)
{
    if (!ready(bf)) {
        SDK_ERR(LOG, "bloom_filter_get: module is not initialized\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    if (!index_p || !counter_p || !key) {
        SDK_ERR(LOG, "bloom_filter_get: Null param was given\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (!bucket_of(bf, key, key_len, index_p, __func__))
        return UTILS_STATUS_ERROR;
    *counter_p = bf->buckets[*index_p];
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
