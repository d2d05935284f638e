// Identifier allocator: bit b of the vector stands for the identifier
// b * step + start_size. The vector starts with one block and grows by
// blocks, never past the maximum nor past the last identifier that fits in
// 32 bits; it never shrinks while the allocator lives.
#include "id_allocator.h"

#include <cstring>

#include "gen_utils.h"
#include "sdk_log.h"

namespace {

// Verbosity for this file's log module; only id_allocator_log_verbosity_level_set changes it.
uint32_t g_id_allocator_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module LOG = {"ID_ALLOCATOR", &g_id_allocator_verbosity_level, 0};

// The largest identifier handed out: the init check keeps start_size +
// max_size below 0xFFFFFFFF, and the series without a maximum stays there
// too.
constexpr uint64_t kLastId = 0xFFFFFFFEu;

// How many bits the vector may ever have: the maximum, cut to the bits whose
// identifiers fit. Never above 0xFFFFFFFF.
uint32_t bit_limit(const id_allocator_t *a)
{
    // Example: start 0xFFFFFF00 and step 16 give 0xFE / 16 + 1 = 16 bits, the last identifier
    // being 0xFFFFFFF0; start 0 with step 1 gives 0xFFFFFFFF.
    uint64_t n = (kLastId - a->start_size) / a->step + 1;
    // max_size 0 means no maximum; a nonzero maximum can only lower the count.
    if (a->max_size && a->max_size < n)
        n = a->max_size;
    return static_cast<uint32_t>(n);
}

// An identifier between two of the series stands for no bit: rounding it to
// its lower neighbour would act on an identifier someone else may hold.
bool off_series(const id_allocator_t *a, uint32_t id)
{
    // Callers check id >= start_size first, so the subtraction does not wrap: with start 100 and
    // step 4, 112 is on the series and 113 is not.
    return (id - a->start_size) % a->step != 0;
}

uint32_t id_of(const id_allocator_t *a, uint32_t bit)
{
    // In 64 bits; for any bit below bit_limit the result is at most 0xFFFFFFFE, so the cast keeps
    // it.
    return static_cast<uint32_t>(uint64_t{bit} * a->step + a->start_size);
}

utils_status_t grow_to(id_allocator_t *a, uint64_t new_size)
{
    // On failure bit_vector_resize leaves a->bit_vector as it was.
    utils_status_t rc = bit_vector_resize(&a->bit_vector, static_cast<uint32_t>(new_size));
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to resize id_allocator to new size %d\n", static_cast<int>(new_size));
    return rc;
}

} // namespace

// Finds a clear bit, growing a full vector by one block first.
static utils_status_t __next_free_index_get(id_allocator_t *a, uint32_t *bit_p)
{
    const uint32_t size = bit_vector_size(a->bit_vector);
    const uint32_t used = bit_vector_count(a->bit_vector);
    // Grows only when every bit is set; otherwise some bit is already clear.
    if (used == size) {
        const uint32_t limit = bit_limit(a);
        if (used >= limit) {
            SDK_DBG(LOG, "Maximum reached, max %u, allocated %u\n", limit, used);
            return UTILS_STATUS_NO_RESOURCES;
        }
        // Example with block 32 and maximum 80: sizes go 32, 64, then 80, cut to the limit; at 80
        // with all set the call answers NO_RESOURCES.
        uint64_t new_size = uint64_t{size} + a->block_size;
        if (new_size > limit)
            new_size = limit;
        SDK_DBG(LOG, "Resize vector from %u to %u, maximum is %u, %u bits allocated\n", size,
                static_cast<uint32_t>(new_size), a->max_size, used);
        utils_status_t rc = grow_to(a, new_size);
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
    }
    // Searches from the hint first, the bit last handed out or returned; if nothing is clear from
    // there up, the hint resets and the search restarts at bit 0.
    if (bit_vector_find_first_unset_bit(a->bit_vector, a->hint, bit_p) != UTILS_STATUS_SUCCESS) {
        a->hint = 0;
        // Fails only when the vector has no clear bit at all.
        if (bit_vector_find_first_unset_bit(a->bit_vector, 0, bit_p) != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to find free index\n");
            return UTILS_STATUS_ENTRY_NOT_FOUND;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

extern "C" {

void id_allocator_log_verbosity_level_set(uint32_t level)
{
    __atomic_store_n(&g_id_allocator_verbosity_level, level, __ATOMIC_RELAXED);
}

utils_status_t is_id_allocator_initialize(const id_allocator_t *id_allocator)
{
    if (!id_allocator)
        return UTILS_STATUS_PARAM_NULL;
    // Only the exact value 1 counts as initialized.
    return id_allocator->is_initialized == 1 ? UTILS_STATUS_SUCCESS : UTILS_STATUS_NOT_INITIALIZED;
}

utils_status_t id_allocator_init_ext(id_allocator_size_params_t size_params, id_allocator_id_params_t id_params,
                                     id_allocator_t *id_allocator)
{
    // The record must not hold is_initialized == 1 beforehand; destroy zeroes it, so a destroyed
    // record can be initialized again.
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc == UTILS_STATUS_PARAM_NULL)
        return rc;
    if (rc == UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "id_allocator is already initialize. err = [%s]\n",
                UTILS_STATUS_STR(UTILS_STATUS_ALREADY_INITIALIZED));
        return UTILS_STATUS_ALREADY_INITIALIZED;
    }
    const uint32_t max_size = size_params.max_size;
    const uint32_t block_size = size_params.block_size;
    // A block of 0 could never grow the vector; a nonzero maximum below one block is refused.
    if (block_size == 0 || (max_size != 0 && max_size < block_size))
        return UTILS_STATUS_PARAM_ERROR;
    // A step of 0 would map every identifier to bit 0 and divide by zero.
    if (id_params.step == 0)
        return UTILS_STATUS_PARAM_ERROR;
    // ~start_size is 0xFFFFFFFF - start_size, so this refuses max_size + start_size >= 0xFFFFFFFF
    // without overflow: start 0xFFFFFF00 allows max_size up to 254, and start 0xFFFFFFFF is
    // refused even with no maximum.
    if (max_size >= ~id_params.start_size) {
        SDK_ERR(LOG, "Should be 0xFFFFFFFF <= max_size %u + start_size %u\n", max_size, id_params.start_size);
        return UTILS_STATUS_PARAM_ERROR;
    }

    id_allocator->start_size = id_params.start_size;
    id_allocator->step = id_params.step;
    id_allocator->block_size = block_size;
    id_allocator->max_size = max_size;
    id_allocator->hint = 0;
    // A first block longer than the series holds bits without identifiers.
    uint32_t first = block_size;
    // Example: start 0xFFFFFF00, step 16, block 64 gives a first vector of 16 bits.
    if (first > bit_limit(id_allocator))
        first = bit_limit(id_allocator);
    rc = bit_vector_allocate(first, &id_allocator->bit_vector);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to allocate indexes at size %d\n", static_cast<int>(block_size));
        // Left null on failure, and the flag stays clear.
        id_allocator->bit_vector = nullptr;
        return rc;
    }
    id_allocator->is_initialized = 1;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t id_allocator_init(uint32_t max_size, uint32_t block_size, uint32_t start_size,
                                 id_allocator_t *id_allocator)
{
    // Step 1, so identifiers are consecutive from start_size.
    return id_allocator_init_ext(id_allocator_size_params_t{max_size, block_size},
                                 id_allocator_id_params_t{start_size, 1}, id_allocator);
}

utils_status_t id_allocator_destroy(id_allocator_t *id_allocator)
{
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Trying to destroy not initialized id allocator\n");
        return rc;
    }
    // The record is zeroed even when freeing fails, and that failure is still returned.
    rc = bit_vector_free(id_allocator->bit_vector);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to free bit_vector index\n");
    std::memset(id_allocator, 0, sizeof *id_allocator);
    return rc;
}

utils_status_t id_allocator_get(id_allocator_t *id_allocator, uint32_t *id_p)
{
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "id_allocator is not initialize, cannot get new index. err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    if (gen_utils_check_pointer(id_p, "id_p") != UTILS_STATUS_SUCCESS)
        return UTILS_STATUS_PARAM_NULL;
    uint32_t bit = 0;
    rc = __next_free_index_get(id_allocator, &bit);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // Cannot fail: the bit came from a search below the current size.
    bit_vector_set(id_allocator->bit_vector, bit);
    // The next search starts at this bit.
    id_allocator->hint = bit;
    *id_p = id_of(id_allocator, bit);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t id_allocator_put(id_allocator_t *id_allocator, uint32_t id)
{
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "id_allocator is not initialize, cannot return index %d. err = [%s]\n", static_cast<int>(id),
                UTILS_STATUS_STR(rc));
        return rc;
    }
    // Identifiers below start_size or between members of the series match no bit.
    if (id < id_allocator->start_size || off_series(id_allocator, id))
        return UTILS_STATUS_PARAM_ERROR;
    const uint32_t bit = (id - id_allocator->start_size) / id_allocator->step;
    const uint32_t size = bit_vector_size(id_allocator->bit_vector);
    // Past the current size the identifier was never handed out or set.
    if (bit >= size) {
        SDK_ERR(LOG, "Trying to clear id %u in an id allocator of size %u \n", bit, size);
        return UTILS_STATUS_ERROR;
    }
    // Returning a free identifier is accepted and changes only the hint.
    bit_vector_clear(id_allocator->bit_vector, bit);
    // The returned identifier becomes the first candidate for the next get.
    id_allocator->hint = bit;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t id_allocator_set(id_allocator_t *id_allocator, uint32_t id)
{
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "id_allocator is not initialize, cannot set index %d. err = [%s]\n", static_cast<int>(id),
                UTILS_STATUS_STR(rc));
        return rc;
    }
    if (id < id_allocator->start_size || off_series(id_allocator, id))
        return UTILS_STATUS_PARAM_ERROR;
    const uint32_t bit = (id - id_allocator->start_size) / id_allocator->step;
    const uint32_t size = bit_vector_size(id_allocator->bit_vector);
    if (bit >= size) {
        // Unlike get, set can grow the vector to any bit below the limit in one step.
        const uint32_t limit = bit_limit(id_allocator);
        if (bit >= limit) {
            SDK_ERR(LOG, "Trying to set id %u in an id allocator of size %u \n", bit, limit);
            return UTILS_STATUS_ERROR;
        }
        // Smallest multiple of the block that holds the bit, in 64 bits so
        // that it cannot wrap below the current size.
        const uint64_t block = id_allocator->block_size;
        // Example: block 32, size 32, bit 70: (71 + 31) / 32 * 32 = 96 bits.
        uint64_t new_size = (uint64_t{bit} + 1 + block - 1) / block * block;
        if (new_size > limit)
            new_size = limit;
        if (new_size > size) {
            rc = grow_to(id_allocator, new_size);
            if (rc != UTILS_STATUS_SUCCESS)
                return rc;
        }
    }
    // Setting an identifier already in use succeeds; the hint is not moved.
    return bit_vector_set(id_allocator->bit_vector, bit);
}

utils_status_t id_allocator_validate_allocated_id(const id_allocator_t *id_allocator, uint32_t id)
{
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "id_allocator is not initialize, cannot return index %d. err = [%s]\n", static_cast<int>(id),
                UTILS_STATUS_STR(rc));
        return rc;
    }
    if (id < id_allocator->start_size || off_series(id_allocator, id)) {
        SDK_ERR(LOG, "Given id %u is out of range.\n", id);
        return UTILS_STATUS_PARAM_ERROR;
    }
    const uint32_t bit = (id - id_allocator->start_size) / id_allocator->step;
    if (bit >= bit_vector_size(id_allocator->bit_vector)) {
        SDK_ERR(LOG, "Given id %u is out of range.\n", bit);
        return UTILS_STATUS_PARAM_ERROR;
    }
    uint32_t value = 0;
    // value is 1 only for an identifier currently in use.
    bit_vector_get(id_allocator->bit_vector, bit, &value);
    if (!value) {
        SDK_ERR(LOG, "Index %d was not allocated\n", static_cast<int>(bit));
        return UTILS_STATUS_PARAM_ERROR;
    }
    return UTILS_STATUS_SUCCESS;
}

uint32_t id_allocator_in_use_count(const id_allocator_t *id_allocator)
{
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "id_allocator is not initialize. err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    return bit_vector_count(id_allocator->bit_vector);
}

uint32_t id_allocator_size(const id_allocator_t *id_allocator)
{
    utils_status_t rc = is_id_allocator_initialize(id_allocator);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "id_allocator is not initialize. err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    // Current vector size in bits; it grows by blocks and may be below bit_limit.
    return bit_vector_size(id_allocator->bit_vector);
}

} // extern "C"
