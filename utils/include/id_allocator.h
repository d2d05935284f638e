/* Identifier allocator: hands out identifiers of the series
 * start_size, start_size + step, ... from a bit vector that grows by blocks. */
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

SDK_EXPORT void id_allocator_log_verbosity_level_set(uint32_t level);
SDK_EXPORT utils_status_t is_id_allocator_initialize(const id_allocator_t *id_allocator);

SDK_EXPORT utils_status_t id_allocator_init_ext(id_allocator_size_params_t size_params,
                                               id_allocator_id_params_t id_params, id_allocator_t *id_allocator);
SDK_EXPORT utils_status_t id_allocator_init(uint32_t max_size, uint32_t block_size, uint32_t start_size,
                                           id_allocator_t *id_allocator);
SDK_EXPORT utils_status_t id_allocator_destroy(id_allocator_t *id_allocator);

SDK_EXPORT utils_status_t id_allocator_get(id_allocator_t *id_allocator, uint32_t *id_p);
SDK_EXPORT utils_status_t id_allocator_put(id_allocator_t *id_allocator, uint32_t id);
SDK_EXPORT utils_status_t id_allocator_set(id_allocator_t *id_allocator, uint32_t id);
SDK_EXPORT utils_status_t id_allocator_validate_allocated_id(const id_allocator_t *id_allocator, uint32_t id);

/* Results are counts, or the status 4 or 8 when the allocator is not
 * initialised. */
SDK_EXPORT uint32_t id_allocator_in_use_count(const id_allocator_t *id_allocator);
SDK_EXPORT uint32_t id_allocator_size(const id_allocator_t *id_allocator);

SDK_END_DECLS

#endif
