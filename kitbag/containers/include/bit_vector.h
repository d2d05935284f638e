/* Resizable bit vectors that keep their number of set bits current. A vector
 * is one accounted block of memory type BIT_VECTOR (gen_utils.h).
 *
 *     bit_vector_t *bv;
 *     bit_vector_allocate(128, &bv);
 *     bit_vector_set(bv, 5);
 *     bit_vector_resize(&bv, 256);     // may replace the record: bv follows
 *     bit_vector_free(bv);
 *
 * The caller owns the vector it is handed and frees it with bit_vector_free;
 * resize and assign_array take the address of the caller's pointer because
 * they may replace the record. No lock: the owner serialises all calls on a
 * vector. A null vector or output pointer gives UTILS_STATUS_PARAM_NULL; a
 * bit number at or beyond the size UTILS_STATUS_PARAM_ERROR, with nothing
 * changed. */
#ifndef BIT_VECTOR_H
#define BIT_VECTOR_H

#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

typedef struct bit_vector {
    uint32_t size;         /* in bits */
    uint32_t num_of_words; /* (size + 63) / 64 */
    uint32_t num_of_set_bits;
    /* bit i is bit i % 64 of words[i / 64]. ISO C++ has no flexible array
     * member: C++ declares one word at the same offset and indexes past it
     * as C does, which makes sizeof larger in C++ only. Records are made by
     * bit_vector_allocate alone, from the offset of words. */
#ifdef __cplusplus
    uint64_t words[1];
#else
    uint64_t words[];
#endif
} bit_vector_t;

/* UTILS_STATUS_SUCCESS goes on, UTILS_STATUS_PARTIALLY_COMPLETE ends the
 * walk with success, anything else ends it with that status. A callback
 * that throws (C++) counts as one that answered UTILS_STATUS_ERROR. */
typedef utils_status_t (*bit_vector_foreach_cb_t)(uint32_t bit, uint64_t data);

/* Level of the vectors' messages (module "GEN_UTILS"; initially 3). */
SDK_EXPORT void bit_vector_log_verbosity_level_set(uint32_t level);

/* A new zero-filled vector of size bits (0 allowed) in *bit_vector_p;
 * UTILS_STATUS_NO_MEMORY when it cannot be allocated. */
SDK_EXPORT utils_status_t bit_vector_allocate(uint32_t size, bit_vector_t **bit_vector_p);
/* Releases the vector; the accounting allocator's status on failure. */
SDK_EXPORT utils_status_t bit_vector_free(bit_vector_t *bit_vector);
/* Replaces *bit_vector_p by a vector of new_size bits holding the bits below
 * the smaller size; on UTILS_STATUS_NO_MEMORY the old vector stays. */
SDK_EXPORT utils_status_t bit_vector_resize(bit_vector_t **bit_vector_p, uint32_t new_size);

/* Set, clear or read (1 or 0 into *value_p) one bit; the set count follows. */
SDK_EXPORT utils_status_t bit_vector_set(bit_vector_t *bit_vector, uint32_t bit);
SDK_EXPORT utils_status_t bit_vector_clear(bit_vector_t *bit_vector, uint32_t bit);
SDK_EXPORT utils_status_t bit_vector_get(const bit_vector_t *bit_vector, uint32_t bit, uint32_t *value_p);
/* The number of set bits and the size in bits; 0 for a null vector. */
SDK_EXPORT uint32_t bit_vector_count(const bit_vector_t *bit_vector);
SDK_EXPORT uint32_t bit_vector_size(const bit_vector_t *bit_vector);

/* The lowest set bit, or the lowest above *bit_p (which must lie below the
 * size, else UTILS_STATUS_PARAM_ERROR); UTILS_STATUS_ENTRY_NOT_FOUND when
 * there is none. */
SDK_EXPORT utils_status_t bit_vector_find_first_set(const bit_vector_t *bit_vector, uint32_t *bit_p);
SDK_EXPORT utils_status_t bit_vector_find_next_set(const bit_vector_t *bit_vector, uint32_t *bit_p);
/* The lowest clear bit at or above start. UTILS_STATUS_ENTRY_NOT_FOUND when
 * there is none below the size (a start equal to the size included);
 * UTILS_STATUS_PARAM_ERROR for a start above the size. */
SDK_EXPORT utils_status_t bit_vector_find_first_unset_bit(const bit_vector_t *bit_vector, uint32_t start,
                                                          uint32_t *bit_p);
/* Calls cb for every set bit in ascending order (cb may clear the bit it is
 * given). UTILS_STATUS_PARTIALLY_COMPLETE from cb ends the walk with
 * UTILS_STATUS_SUCCESS; another failure ends it with that status. */
SDK_EXPORT utils_status_t bit_vector_foreach_set(const bit_vector_t *bit_vector, bit_vector_foreach_cb_t cb,
                                                 uint64_t data);

/* In place: bit_vector becomes bit_vector AND, OR or XOR other, or its
 * complement. Sizes must match, else UTILS_STATUS_PARAM_ERROR and nothing
 * changes. */
SDK_EXPORT utils_status_t bit_vector_and(bit_vector_t *bit_vector, const bit_vector_t *other);
SDK_EXPORT utils_status_t bit_vector_or(bit_vector_t *bit_vector, const bit_vector_t *other);
SDK_EXPORT utils_status_t bit_vector_xor(bit_vector_t *bit_vector, const bit_vector_t *other);
SDK_EXPORT utils_status_t bit_vector_not(bit_vector_t *bit_vector);
/* Copies src's bits into dst of the same size (else UTILS_STATUS_PARAM_ERROR). */
SDK_EXPORT utils_status_t bit_vector_assign(bit_vector_t *dst, const bit_vector_t *src);
/* Copies count 32-bit values over the first words as they are (bits beyond
 * the size included) and recounts; more than two values per word gives
 * UTILS_STATUS_PARAM_EXCEEDS_RANGE. */
SDK_EXPORT utils_status_t bit_vector_assign_array(bit_vector_t **bit_vector_p, const uint32_t *array, uint32_t count);

/* Dumps the sizes, the set count and every bit (190 to a line) through the
 * pretty printer registration of stream. */
SDK_EXPORT void bit_vector_debug_dump(const bit_vector_t *bit_vector, FILE *stream);

SDK_END_DECLS

#endif
