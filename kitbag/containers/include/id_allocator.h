/* Identifier allocator: hands out identifiers of the series
 * start_size, start_size + step, ... from a bit vector that grows by blocks.
 *
 *     id_allocator_t ids = {0};                 // zero-filled before init
 *     id_allocator_init(0, 64, 100, &ids);      // no maximum, 64 a block, from 100
 *     uint32_t id;
 *     id_allocator_get(&ids, &id);              // 100, 101, ...
 *     id_allocator_put(&ids, id);
 *     id_allocator_destroy(&ids);
 *
 * The caller owns the record; the allocator owns the bit vector inside it.
 * No lock: the owner serialises all calls on a record. A null record gives
 * UTILS_STATUS_PARAM_NULL; the calls after init answer a record not
 * initialised with UTILS_STATUS_NOT_INITIALIZED. */
#ifndef ID_ALLOCATOR_H
#define ID_ALLOCATOR_H

#include <stdint.h>

#include "bit_vector.h"
#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* The caller owns the record and zero-fills it before its first init. */
typedef struct id_allocator {
    uint32_t max_size;   /* most identifiers; 0: no maximum */
    uint32_t block_size; /* bits of the first vector and growth step */
    uint32_t hint;       /* bit where the next search starts */
    uint32_t start_size; /* identifier of bit 0 */
    bit_vector_t *bit_vector;
    uint32_t is_initialized;
    uint32_t step; /* distance between neighbouring identifiers */
} id_allocator_t;

typedef struct id_allocator_size_params {
    uint32_t max_size;
    uint32_t block_size;
} id_allocator_size_params_t;

typedef struct id_allocator_id_params {
    uint32_t start_size;
    uint32_t step;
} id_allocator_id_params_t;

/* Level of "ID_ALLOCATOR" (initially 3). */
SDK_EXPORT void id_allocator_log_verbosity_level_set(uint32_t level);
/* UTILS_STATUS_SUCCESS when initialised; UTILS_STATUS_NOT_INITIALIZED, or
 * UTILS_STATUS_PARAM_NULL for null. Logs nothing. */
SDK_EXPORT utils_status_t is_id_allocator_initialize(const id_allocator_t *id_allocator);

/* Initialises a zero-filled record with a first vector of block_size bits.
 * UTILS_STATUS_ALREADY_INITIALIZED leaves it as it was;
 * UTILS_STATUS_PARAM_ERROR for a block of 0, a maximum below the block, a
 * step of 0 or a series that would reach 0xFFFFFFFF; UTILS_STATUS_NO_MEMORY
 * leaves it not initialised. */
SDK_EXPORT utils_status_t id_allocator_init_ext(id_allocator_size_params_t size_params,
                                                id_allocator_id_params_t id_params, id_allocator_t *id_allocator);
/* id_allocator_init_ext with a step of 1. */
SDK_EXPORT utils_status_t id_allocator_init(uint32_t max_size, uint32_t block_size, uint32_t start_size,
                                            id_allocator_t *id_allocator);
/* Frees the vector and zero-fills the record (not initialised again). */
SDK_EXPORT utils_status_t id_allocator_destroy(id_allocator_t *id_allocator);

/* Takes the first free identifier from the hint on (wrapping to the start),
 * growing a full vector by a block. UTILS_STATUS_NO_RESOURCES at the
 * maximum; UTILS_STATUS_NO_MEMORY when the vector cannot grow. */
SDK_EXPORT utils_status_t id_allocator_get(id_allocator_t *id_allocator, uint32_t *id_p);
/* put, set and validate take an identifier of the series, start_size +
 * k * step. One below start_size or between two of the series (with a step
 * above 1) is refused with UTILS_STATUS_PARAM_ERROR and changes nothing: it
 * never stands for its neighbour, which another caller may hold. */

/* Frees the identifier (one not taken is accepted) and moves the hint to
 * it. UTILS_STATUS_PARAM_ERROR for an identifier below the start or off the
 * series, without a message; UTILS_STATUS_ERROR beyond the vector. */
SDK_EXPORT utils_status_t id_allocator_put(id_allocator_t *id_allocator, uint32_t id);
/* Marks the given identifier taken, growing the vector by whole blocks up to
 * the maximum. UTILS_STATUS_PARAM_ERROR below the start or off the series,
 * without a message; UTILS_STATUS_ERROR beyond the maximum;
 * UTILS_STATUS_NO_MEMORY when the vector cannot grow. */
SDK_EXPORT utils_status_t id_allocator_set(id_allocator_t *id_allocator, uint32_t id);
/* UTILS_STATUS_SUCCESS when the identifier is taken; UTILS_STATUS_PARAM_ERROR
 * when it is free, below the start, off the series or beyond the vector
 * (each with an error message). */
SDK_EXPORT utils_status_t id_allocator_validate_allocated_id(const id_allocator_t *id_allocator, uint32_t id);

/* Identifiers taken, and identifiers that fit before the vector grows.
 * When the allocator is not initialised the result is the status
 * UTILS_STATUS_NOT_INITIALIZED or UTILS_STATUS_PARAM_NULL instead of a
 * count. */
SDK_EXPORT uint32_t id_allocator_in_use_count(const id_allocator_t *id_allocator);
SDK_EXPORT uint32_t id_allocator_size(const id_allocator_t *id_allocator);

SDK_END_DECLS

#endif
