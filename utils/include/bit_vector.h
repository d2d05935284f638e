/* Resizable bit vectors that keep their number of set bits current. A vector
 * is one accounted block of memory type BIT_VECTOR. */
#ifndef BIT_VECTOR_H
#define BIT_VECTOR_H

#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

typedef struct bit_vector {
    uint32_t size;            /* in bits */
    uint32_t num_of_words;    /* (size + 63) / 64 */
    uint32_t num_of_set_bits;
    uint64_t words[];         /* bit i is bit i % 64 of words[i / 64] */
} bit_vector_t;

/* 0 goes on, 17 ends the walk with success, anything else ends it with that
 * status. */
typedef utils_status_t (*bit_vector_foreach_cb_t)(uint32_t bit, uint64_t data);

SDK_EXPORT void bit_vector_log_verbosity_level_set(uint32_t level);

SDK_EXPORT utils_status_t bit_vector_allocate(uint32_t size, bit_vector_t **bit_vector_p);
SDK_EXPORT utils_status_t bit_vector_free(bit_vector_t *bit_vector);
SDK_EXPORT utils_status_t bit_vector_resize(bit_vector_t **bit_vector_p, uint32_t new_size);

SDK_EXPORT utils_status_t bit_vector_set(bit_vector_t *bit_vector, uint32_t bit);
SDK_EXPORT utils_status_t bit_vector_clear(bit_vector_t *bit_vector, uint32_t bit);
SDK_EXPORT utils_status_t bit_vector_get(const bit_vector_t *bit_vector, uint32_t bit, uint32_t *value_p);
SDK_EXPORT uint32_t bit_vector_count(const bit_vector_t *bit_vector);
SDK_EXPORT uint32_t bit_vector_size(const bit_vector_t *bit_vector);

SDK_EXPORT utils_status_t bit_vector_find_first_set(const bit_vector_t *bit_vector, uint32_t *bit_p);
SDK_EXPORT utils_status_t bit_vector_find_next_set(const bit_vector_t *bit_vector, uint32_t *bit_p);
SDK_EXPORT utils_status_t bit_vector_find_first_unset_bit(const bit_vector_t *bit_vector, uint32_t start,
                                                         uint32_t *bit_p);
SDK_EXPORT utils_status_t bit_vector_foreach_set(const bit_vector_t *bit_vector, bit_vector_foreach_cb_t cb,
                                                uint64_t data);

SDK_EXPORT utils_status_t bit_vector_and(bit_vector_t *bit_vector, const bit_vector_t *other);
SDK_EXPORT utils_status_t bit_vector_or(bit_vector_t *bit_vector, const bit_vector_t *other);
SDK_EXPORT utils_status_t bit_vector_xor(bit_vector_t *bit_vector, const bit_vector_t *other);
SDK_EXPORT utils_status_t bit_vector_not(bit_vector_t *bit_vector);
SDK_EXPORT utils_status_t bit_vector_assign(bit_vector_t *dst, const bit_vector_t *src);
SDK_EXPORT utils_status_t bit_vector_assign_array(bit_vector_t **bit_vector_p, const uint32_t *array,
                                                 uint32_t count);

/* Dumps the sizes, the set count and every bit (190 to a line) through the
 * pretty printer registration of stream. */
SDK_EXPORT void bit_vector_debug_dump(const bit_vector_t *bit_vector, FILE *stream);

SDK_END_DECLS

#endif
