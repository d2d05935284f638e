/* Counting bloom filter with one hash function: 16-bit counters (buckets); a
 * key's bucket is its hash modulo the number of buckets. The owner learns
 * when a bucket becomes used (0 to 1) or free again (1 to 0).
 *
 *     bloom_filter_t *bf;
 *     bloom_filter_init(my_hash, 1024, &bf);
 *     bloom_filter_increase(bf, &key, sizeof key, &index, &changed);
 *     bloom_filter_decrease(bf, &key, sizeof key, &index, &changed);
 *     bloom_filter_deinit(&bf);                 // bf becomes null
 *
 * The filter belongs to the caller from init to deinit. Every error is
 * logged ("GEN_UTILS") whatever the level. No lock: the owner serialises
 * all calls. Calls on a null or uninitialised filter answer
 * UTILS_STATUS_NOT_INITIALIZED, except deinit and size (UTILS_STATUS_PARAM_ERROR). */
#ifndef BLOOM_FILTER_H
#define BLOOM_FILTER_H

#include <stdint.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* A hash callback that throws (C++) counts as a failed one: the call that
 * needed the hash answers UTILS_STATUS_ERROR and changes nothing. */
typedef uint16_t (*bloom_filter_hash_cb_t)(const void *key, uint32_t key_len);

typedef struct bloom_filter {
    bloom_filter_hash_cb_t hash_cb;
    uint16_t *buckets;
    uint32_t size;           /* number of buckets, 1 to 65535 */
    uint32_t is_initialized; /* 1 once set up */
} bloom_filter_t;

/* Largest number of buckets: bloom_filter_size reports 16 bits. */
#define BLOOM_FILTER_MAX_BUCKETS 65535u

/* A new filter of size zeroed buckets in *bf_p. UTILS_STATUS_PARAM_NULL for
 * a null callback or bf_p, or when the record cannot be allocated;
 * UTILS_STATUS_PARAM_ERROR for a size outside 1..BLOOM_FILTER_MAX_BUCKETS;
 * UTILS_STATUS_MEMORY_ERROR when the buckets cannot be allocated. On failure
 * *bf_p (when given) is null. */
SDK_EXPORT utils_status_t bloom_filter_init(bloom_filter_hash_cb_t hash_cb, uint32_t size, bloom_filter_t **bf_p);
/* Frees the filter and sets *bf_p to null. UTILS_STATUS_PARAM_ERROR for a
 * null bf_p or filter. */
SDK_EXPORT utils_status_t bloom_filter_deinit(bloom_filter_t **bf_p);
/* The number of buckets; UTILS_STATUS_PARAM_ERROR for a null argument. */
SDK_EXPORT utils_status_t bloom_filter_size(const bloom_filter_t *bf, uint16_t *size_p);
/* The key's bucket; UTILS_STATUS_PARAM_ERROR for a null key or index_p,
 * UTILS_STATUS_ERROR when the hash callback fails. */
SDK_EXPORT utils_status_t bloom_filter_calculate_res_index(const bloom_filter_t *bf, const void *key, uint32_t key_len,
                                                           uint32_t *index_p);
/* Nonzero is_increase adds one to the bucket, 0 removes one. *change_p (when
 * given) becomes 1 when the bucket turned used or free, else 0.
 * UTILS_STATUS_PARAM_EXCEEDS_RANGE for an index beyond the buckets, a
 * counter at 65535 to increase or at 0 to decrease (left unchanged). */
SDK_EXPORT utils_status_t bloom_filter_update_data(bloom_filter_t *bf, uint16_t index, uint32_t is_increase,
                                                   uint32_t *change_p);
/* Adds or removes the key: its bucket as in bloom_filter_update_data;
 * index_p and change_p are optional. A failed hash fails the call with
 * bloom_filter_calculate_res_index's status. */
SDK_EXPORT utils_status_t bloom_filter_increase(bloom_filter_t *bf, const void *key, uint32_t key_len,
                                                uint32_t *index_p, uint32_t *change_p);
SDK_EXPORT utils_status_t bloom_filter_decrease(bloom_filter_t *bf, const void *key, uint32_t key_len,
                                                uint32_t *index_p, uint32_t *change_p);
/* The key's bucket and its counter; UTILS_STATUS_PARAM_ERROR for a null key,
 * index_p or counter_p; UTILS_STATUS_ERROR when the hash callback fails. */
SDK_EXPORT utils_status_t bloom_filter_get(const bloom_filter_t *bf, const void *key, uint32_t key_len,
                                           uint32_t *index_p, uint32_t *counter_p);

SDK_END_DECLS

#endif
