// Bit vectors: one accounted block holding the sizes, the set count and the
// 64-bit words. Bits at and above the size in the last word are kept clear,
// so searches and counts never look past the size.
#include "bit_vector.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dbg_utils_pprinter.h"
#include "gen_utils.h"
#include "kb_callback.h"
#include "sdk_log.h"

namespace {

// Verbosity for this file's log module; only bit_vector_log_verbosity_level_set changes it.
uint32_t g_bit_vector_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module LOG = {"GEN_UTILS", &g_bit_vector_verbosity_level, 0};

// Bits per storage word: bit b lives in words[b / 64] at position b % 64.
constexpr uint32_t kWordBits = 64;
// Bits printed per line by bit_vector_debug_dump; its line buffer holds this many characters plus
// the terminator.
constexpr uint32_t kDumpBitsPerLine = 190;
// Bytes before the first word, so a record of w words takes 16 + 8 * w bytes.
constexpr size_t kHeaderBytes = offsetof(bit_vector_t, words);
static_assert(kHeaderBytes == 16, "the record is 16 bytes of header before the words");

// In 64 bits: a size near 2^32 must not wrap to zero words.
uint32_t words_for(uint32_t size)
{
    // Rounds up: size 70 gives (70 + 63) / 64 = 2 words; size 0xFFFFFFFF gives 2^26 words, where a
    // 32-bit sum would wrap to 62 and give 0.
    return static_cast<uint32_t>((static_cast<uint64_t>(size) + kWordBits - 1) / kWordBits);
}

uint64_t tail_mask(uint32_t size)
{
    // Mask of the valid bits in the last word: size 70 leaves 6 used bits and gives 0x3F; a size
    // that is a multiple of 64 keeps the whole word.
    uint32_t used = size % kWordBits;
    return used ? (uint64_t{1} << used) - 1 : ~uint64_t{0};
}

void clear_tail(bit_vector_t *bv)
{
    // A zero-size vector has no words, so nothing is masked and words[-1] is never read.
    if (bv->num_of_words)
        bv->words[bv->num_of_words - 1] &= tail_mask(bv->size);
}

// Recounts from the words rather than trusting num_of_set_bits; exact only because bits past the
// size are kept clear.
uint32_t count_bits(const bit_vector_t *bv)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < bv->num_of_words; i++)
        n += gen_utils_bits(bv->words[i]);
    return n;
}

utils_status_t alloc_record(uint32_t size, bit_vector_t **rec_p)
{
    const uint32_t words = words_for(size);
    // At most 16 + 8 * 2^26 bytes, so the cast to 32 bits below cannot wrap.
    const uint64_t bytes = kHeaderBytes + static_cast<uint64_t>(words) * sizeof(uint64_t);
    void *p = nullptr;
    utils_status_t rc = gen_utils_clr_memory_get(&p, 1, static_cast<uint32_t>(bytes), GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
    // On failure *rec_p is not written and the allocator's status is passed up.
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    auto *bv = static_cast<bit_vector_t *>(p);
    bv->size = size;
    bv->num_of_words = words;
    *rec_p = bv;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t check(const void *p, const char *what)
{
    // Callers test the answer as a truth value and map any nonzero status to
    // UTILS_STATUS_PARAM_NULL.
    return gen_utils_check_pointer(p, what);
}

// Lowest set bit at or above `from`; false when there is none below the size.
bool next_set_from(const bit_vector_t *bv, uint64_t from, uint32_t *bit_p)
{
    // from is 64-bit so callers may pass last bit + 1, up to 2^32, without wrapping; anything at
    // or past the size means no bit.
    if (from >= bv->size)
        return false;
    uint32_t w = static_cast<uint32_t>(from / kWordBits);
    // Drops bits below from in its first word: from 65 in a 70-bit vector reads words[1] with bit
    // 0 masked off, and ctz of what remains is the offset within that word.
    uint64_t word = bv->words[w] & (~uint64_t{0} << (from % kWordBits));
    for (;;) {
        if (word) {
            *bit_p = w * kWordBits + static_cast<uint32_t>(__builtin_ctzll(word));
            return true;
        }
        // Stops after the last word; since tail bits are clear, any bit found is below the size.
        if (++w >= bv->num_of_words)
            return false;
        word = bv->words[w];
    }
}

// Selects the word operation of combine at compile time, so each public call gets its own loop and
// log text.
enum class logic_op { And, Or, Xor };

template <logic_op op>
utils_status_t combine(bit_vector_t *bv, const bit_vector_t *other)
{
    if (check(bv, "bit_vector") || check(other, "other bit_vector"))
        return UTILS_STATUS_PARAM_NULL;
    // Equal sizes imply equal word counts, so the loop below stays inside both records.
    if (bv->size != other->size) {
        if constexpr (op == logic_op::And)
            SDK_ERR(LOG, "Bit vector of size %u is incompatible for logic operation AND with bit vector of size %u\n",
                    other->size, bv->size);
        else if constexpr (op == logic_op::Or)
            SDK_ERR(LOG, "Bit vector of size %u is incompatible for logic operation OR with bit vector of size %u\n",
                    other->size, bv->size);
        else
            SDK_ERR(LOG, "Bit vector of size %u is incompatible for logic operation XOR with bit vector of size %u\n",
                    other->size, bv->size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Tail bits are clear in both operands, and AND, OR and XOR of clear bits stay clear, so no
    // masking is needed afterwards.
    for (uint32_t i = 0; i < bv->num_of_words; i++) {
        if constexpr (op == logic_op::And)
            bv->words[i] &= other->words[i];
        else if constexpr (op == logic_op::Or)
            bv->words[i] |= other->words[i];
        else
            bv->words[i] ^= other->words[i];
    }
    // The new count cannot be derived from the two old counts, so it is recounted.
    bv->num_of_set_bits = count_bits(bv);
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

void bit_vector_log_verbosity_level_set(uint32_t level)
{
    // Relaxed atomic store: logging on other threads may read the level, and no other memory is
    // published with it.
    __atomic_store_n(&g_bit_vector_verbosity_level, level, __ATOMIC_RELAXED);
}

utils_status_t bit_vector_allocate(uint32_t size, bit_vector_t **bit_vector_p)
{
    // *bit_vector_p is written only on success.
    if (check(bit_vector_p, "bit_vector_p"))
        return UTILS_STATUS_PARAM_NULL;
    bit_vector_t *bv = nullptr;
    utils_status_t rc = alloc_record(size, &bv);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to allocate memory %d (Allocate bit vector)\n", rc);
        return rc;
    }
    *bit_vector_p = bv;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_free(bit_vector_t *bit_vector)
{
    // The header and words are one block, so one release frees the whole vector.
    utils_status_t rc = gen_utils_memory_put(bit_vector, GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to free bit_vector");
    return rc;
}

utils_status_t bit_vector_resize(bit_vector_t **bit_vector_p, uint32_t new_size)
{
    if (check(bit_vector_p, "bit_vector_p") || check(*bit_vector_p, "bit_vector"))
        return UTILS_STATUS_PARAM_NULL;
    bit_vector_t *old = *bit_vector_p;
    // Same size: no allocation, and *bit_vector_p keeps its value.
    if (new_size == old->size)
        return UTILS_STATUS_SUCCESS;

    // The new record is built before the old is released, so a failed allocation leaves the
    // caller's vector as it was.
    bit_vector_t *bv = nullptr;
    utils_status_t rc = alloc_record(new_size, &bv);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to allocate memory %d (Resize bit vector)\n", rc);
        return rc;
    }
    if (new_size > old->size) {
        // Growing copies every old word; the old count carries over because the old tail bits were
        // clear.
        std::memcpy(bv->words, old->words, static_cast<size_t>(old->num_of_words) * sizeof(uint64_t));
        bv->num_of_set_bits = old->num_of_set_bits;
    } else {
        // Shrinking copies only the words that still fit, then masks and recounts: 130 bits to 70
        // copies 2 of 3 words and keeps bits 64..69 of the second.
        std::memcpy(bv->words, old->words, static_cast<size_t>(bv->num_of_words) * sizeof(uint64_t));
        clear_tail(bv);
        bv->num_of_set_bits = count_bits(bv);
    }

    // If releasing the old record fails, the new one is released and *bit_vector_p still points at
    // the old vector.
    rc = gen_utils_memory_put(old, GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to resize bit_vector");
        if (gen_utils_memory_put(bv, GEN_UTILS_MEM_TYPE_BIT_VECTOR_E) != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Failed to rollback resize bit_vector");
        return rc;
    }
    *bit_vector_p = bv;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_set(bit_vector_t *bit_vector, uint32_t bit)
{
    if (check(bit_vector, "bit_vector"))
        return UTILS_STATUS_PARAM_NULL;
    if (bit >= bit_vector->size) {
        SDK_ERR(LOG, "Trying to set bit %u in a vector of %u bits\n", bit, bit_vector->size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    uint64_t &word = bit_vector->words[bit / kWordBits];
    const uint64_t mask = uint64_t{1} << (bit % kWordBits);
    // The count rises only on a clear-to-set change, so setting a bit twice counts it once.
    if (!(word & mask)) {
        word |= mask;
        bit_vector->num_of_set_bits++;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_clear(bit_vector_t *bit_vector, uint32_t bit)
{
    if (check(bit_vector, "bit_vector"))
        return UTILS_STATUS_PARAM_NULL;
    if (bit >= bit_vector->size) {
        SDK_ERR(LOG, "Trying to clear bit %u in a vector of %u bits\n", bit, bit_vector->size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    uint64_t &word = bit_vector->words[bit / kWordBits];
    const uint64_t mask = uint64_t{1} << (bit % kWordBits);
    if (word & mask) {
        word &= ~mask;
        SDK_ASSERT(LOG, bit_vector->num_of_set_bits > 0);
        // The guard keeps the unsigned count from wrapping to 0xFFFFFFFF should it already be
        // zero.
        if (bit_vector->num_of_set_bits > 0)
            bit_vector->num_of_set_bits--;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_get(const bit_vector_t *bit_vector, uint32_t bit, uint32_t *value_p)
{
    if (check(bit_vector, "bit_vector") || check(value_p, "value_p"))
        return UTILS_STATUS_PARAM_NULL;
    if (bit >= bit_vector->size) {
        SDK_ERR(LOG, "Trying to get bit %u in a vector of %u bits\n", bit, bit_vector->size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    *value_p = static_cast<uint32_t>((bit_vector->words[bit / kWordBits] >> (bit % kWordBits)) & 1u);
    return UTILS_STATUS_SUCCESS;
}

uint32_t bit_vector_count(const bit_vector_t *bit_vector)
{
    // A null vector reads as 0, the same as an empty or zero-size one.
    return bit_vector ? bit_vector->num_of_set_bits : 0;
}

uint32_t bit_vector_size(const bit_vector_t *bit_vector)
{
    return bit_vector ? bit_vector->size : 0;
}

utils_status_t bit_vector_find_first_set(const bit_vector_t *bit_vector, uint32_t *bit_p)
{
    if (check(bit_vector, "bit_vector") || check(bit_p, "bit_p"))
        return UTILS_STATUS_PARAM_NULL;
    // ENTRY_NOT_FOUND when no bit is set; *bit_p is then left unchanged.
    return next_set_from(bit_vector, 0, bit_p) ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ENTRY_NOT_FOUND;
}

utils_status_t bit_vector_find_next_set(const bit_vector_t *bit_vector, uint32_t *bit_p)
{
    if (check(bit_vector, "bit_vector") || check(bit_p, "bit_p"))
        return UTILS_STATUS_PARAM_NULL;
    // *bit_p is both the bit to search after and the result, and must name a bit below the size.
    if (*bit_p >= bit_vector->size) {
        SDK_ERR(LOG, "Trying to search from bit %u in a vector of %u bits\n", *bit_p, bit_vector->size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    // After the last bit the search starts at the size itself and answers ENTRY_NOT_FOUND, leaving
    // *bit_p as it was.
    return next_set_from(bit_vector, uint64_t{*bit_p} + 1, bit_p) ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ENTRY_NOT_FOUND;
}

utils_status_t bit_vector_find_first_unset_bit(const bit_vector_t *bit_vector, uint32_t start, uint32_t *bit_p)
{
    if (check(bit_vector, "bit_vector") || check(bit_p, "bit_p"))
        return UTILS_STATUS_PARAM_NULL;
    const uint32_t size = bit_vector->size;
    // start equal to the size is accepted as an empty range.
    if (start > size) {
        SDK_ERR(LOG, "Trying to search from bit %u in a vector of %u bits\n", start, size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Here *bit_p is not written, unlike the not-found case below.
    if (start == size)
        return UTILS_STATUS_ENTRY_NOT_FOUND;

    // Bits below the start count as set.
    uint32_t w = start / kWordBits;
    // When start is a multiple of 64 the mask is 0 and the word is taken as it is.
    uint64_t word = bit_vector->words[w] | ((uint64_t{1} << (start % kWordBits)) - 1);
    uint64_t pos = size;
    for (;;) {
        // Trace for size 70, start 3, bits 0..69 set: word 0 is all ones, word 1 has bits 0..5
        // set, so ctz of its inverse is 6 and pos = 70, which is not below the size.
        if (~word) {
            pos = static_cast<uint64_t>(w) * kWordBits + static_cast<uint32_t>(__builtin_ctzll(~word));
            break;
        }
        if (++w >= bit_vector->num_of_words)
            break;
        word = bit_vector->words[w];
    }
    // Also reached when every word was all ones, with pos left at the size.
    if (pos >= size) {
        // The clear bits past the size start at the size itself.
        *bit_p = size;
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    }
    *bit_p = static_cast<uint32_t>(pos);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_foreach_set(const bit_vector_t *bit_vector, bit_vector_foreach_cb_t cb, uint64_t data)
{
    if (check(bit_vector, "bit_vector") || check(reinterpret_cast<const void *>(cb), "cb"))
        return UTILS_STATUS_PARAM_NULL;
    uint32_t bit = 0;
    // The next bit is looked up only after the callback returned: it may
    // have cleared the bit it was given.
    for (bool found = next_set_from(bit_vector, 0, &bit); found;
         found = next_set_from(bit_vector, uint64_t{bit} + 1, &bit)) {
        // A status of UTILS_STATUS_PARTIALLY_COMPLETE from the callback ends the walk early as
        // success; any other failure ends it and is returned.
        utils_status_t rc = kitbag::callback_or(UTILS_STATUS_ERROR, cb, bit, data);
        if (rc == UTILS_STATUS_PARTIALLY_COMPLETE)
            return UTILS_STATUS_SUCCESS;
        if (rc != UTILS_STATUS_SUCCESS)
            return rc;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_and(bit_vector_t *bit_vector, const bit_vector_t *other)
{
    return combine<logic_op::And>(bit_vector, other);
}

utils_status_t bit_vector_or(bit_vector_t *bit_vector, const bit_vector_t *other)
{
    return combine<logic_op::Or>(bit_vector, other);
}

utils_status_t bit_vector_xor(bit_vector_t *bit_vector, const bit_vector_t *other)
{
    return combine<logic_op::Xor>(bit_vector, other);
}

utils_status_t bit_vector_not(bit_vector_t *bit_vector)
{
    if (check(bit_vector, "bit_vector"))
        return UTILS_STATUS_PARAM_NULL;
    for (uint32_t i = 0; i < bit_vector->num_of_words; i++)
        bit_vector->words[i] = ~bit_vector->words[i];
    // Inverting also set the tail bits, which must be cleared again before the count is derived.
    clear_tail(bit_vector);
    // With the tail clear, exactly size minus the old count bits are set: 70 bits with 10 set
    // gives 60.
    bit_vector->num_of_set_bits = bit_vector->size - bit_vector->num_of_set_bits;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_assign(bit_vector_t *dst, const bit_vector_t *src)
{
    if (check(dst, "dst") || check(src, "src"))
        return UTILS_STATUS_PARAM_NULL;
    // Equal sizes give equal word counts, and src's tail is already clear, so copying words and
    // count keeps dst consistent.
    if (dst->size != src->size) {
        SDK_ERR(LOG, "Bit vector of size %u is incompatible for assignment with bit vector of size %u\n", src->size,
                dst->size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    std::memcpy(dst->words, src->words, static_cast<size_t>(dst->num_of_words) * sizeof(uint64_t));
    dst->num_of_set_bits = src->num_of_set_bits;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t bit_vector_assign_array(bit_vector_t **bit_vector_p, const uint32_t *array, uint32_t count)
{
    if (check(bit_vector_p, "bit_vector_p") || check(*bit_vector_p, "bit_vector"))
        return UTILS_STATUS_PARAM_NULL;
    bit_vector_t *bv = *bit_vector_p;
    // count is in 32-bit units, two per word: a 70-bit vector has 2 words and takes at most 4
    // values.
    if (uint64_t{count} > uint64_t{bv->num_of_words} * 2) {
        SDK_ERR(LOG, "Source array of size %u is incompatible for assignment with bit vector of size %u\n", count,
                bv->num_of_words);
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    if (count && check(array, "array"))
        return UTILS_STATUS_PARAM_NULL;
    // Only the first count halves are overwritten; later words keep their old bits, and count 0
    // just recounts.
    if (count)
        std::memcpy(bv->words, array, static_cast<size_t>(count) * sizeof(uint32_t));
    // Bits past the size are dropped so that the count never exceeds it.
    clear_tail(bv);
    // Recounted because the copied values carry no count of their own.
    bv->num_of_set_bits = count_bits(bv);
    return UTILS_STATUS_SUCCESS;
}

void bit_vector_debug_dump(const bit_vector_t *bit_vector, FILE *stream)
{
    if (check(bit_vector, "bit_vector"))
        return;
    // The three header fields are printed for any output; only the bit lines need a text stream.
    dbg_utils_pprinter_field_print(stream, "Size in bits", &bit_vector->size, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Size in words", &bit_vector->num_of_words, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "bits set", &bit_vector->num_of_set_bits, PARAM_UINT32_E);

    // The bit lines go to the text output only: without one, skip the walk.
    FILE *txt_fp = nullptr;
    dbg_utils_pprinter_txt_fp_get(stream, &txt_fp);
    if (!txt_fp)
        return;
    char line[kDumpBitsPerLine + 1];
    const uint64_t size = bit_vector->size;
    // first is 64-bit so adding 190 cannot wrap near 2^32; 400 bits print as lines at 0, 190 and
    // 380 with 190, 190 and 20 digits.
    for (uint64_t first = 0; first < size; first += kDumpBitsPerLine) {
        const uint64_t end = std::min<uint64_t>(first + kDumpBitsPerLine, size);
        size_t n = 0;
        for (uint64_t bit = first; bit < end; bit++)
            line[n++] = (bit_vector->words[bit / kWordBits] >> (bit % kWordBits)) & 1 ? '1' : '0';
        line[n] = '\0';
        // The text printer adds no line feed of its own: each line ends here.
        dbg_utils_pprinter_print(stream, "%7u: %s\n", static_cast<uint32_t>(first), line);
    }
}

} // extern "C"
