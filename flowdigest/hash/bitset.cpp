// Dynamic bit array: life cycle, shifts, word-wise logic, scans, set algebra
// and carry-less polynomial arithmetic.
#include "bitset.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>

namespace {

// Rounds up to whole 64-bit words: 0 bits gives 0, 64 gives 1, 65 gives 2.
constexpr uint64_t words_for(uint64_t bits)
{
    return bits / 64 + (bits % 64 != 0);
}

// A null array (zero words) or the inline word owns no heap block, so only this case may be freed
// or reallocated.
bool uses_heap(const bitset *b)
{
    return b->array != nullptr && b->array != &b->inline_word;
}

// Counts words from up to but not including to; an empty range gives 0.
uint64_t popcount_range(const uint64_t *w, uint64_t from, uint64_t to)
{
    uint64_t n = 0;
    for (uint64_t i = from; i < to; i++)
        n += static_cast<uint64_t>(std::popcount(w[i]));
    return n;
}

// b1 := b1 op b2 over the common words; b2's further words are appended.
template <typename Op>
bool inplace_grow_combine(bitset *b1, const bitset *b2, Op op)
{
    const uint64_t common = std::min(b1->arraysize, b2->arraysize);
    for (uint64_t i = 0; i < common; i++)
        b1->array[i] = op(b1->array[i], b2->array[i]);
    if (b2->arraysize > b1->arraysize) {
        const uint64_t old = b1->arraysize;
        // Padding is skipped because the memcpy below overwrites every added word; e.g. b1 of 1
        // word and b2 of 3 words combine word 0 and copy words 1 and 2, which matches x | 0 and x
        // ^ 0.
        if (!bitset_resize(b1, b2->arraysize, false))
            return false;
        std::memcpy(b1->array + old, b2->array + old, (b2->arraysize - old) * sizeof(uint64_t));
    }
    return true;
}

// Set bits of op(b1, b2) over the common words plus those of the further
// words of b1 (and of b2 when `count_b2_tail`).
template <typename Op>
uint64_t combined_count(const bitset *b1, const bitset *b2, Op op, bool count_b1_tail, bool count_b2_tail)
{
    // A tail counts as itself only where op(x, 0) is x: union and symmetric difference count both
    // tails, difference only b1's (x & ~0), intersection neither (x & 0 is 0).
    const uint64_t common = std::min(b1->arraysize, b2->arraysize);
    uint64_t n = 0;
    for (uint64_t i = 0; i < common; i++)
        n += static_cast<uint64_t>(std::popcount(op(b1->array[i], b2->array[i])));
    if (count_b1_tail)
        n += popcount_range(b1->array, common, b1->arraysize);
    if (count_b2_tail)
        n += popcount_range(b2->array, common, b2->arraysize);
    return n;
}

// A shift by n is k whole words and s bits; a shift by the width or more
// clears the array and leaves nothing else to do.
bool split_shift(bitset *b, uint64_t n, uint64_t *k, unsigned *s)
{
    *k = n / 64;
    *s = static_cast<unsigned>(n % 64);
    // Example: n 130 gives k 2 and s 2; on a 2-word array k reaches the width, so every bit is
    // shifted out and the array is cleared.
    if (*k < b->arraysize)
        return true;
    bitset_clear(b);
    return false;
}

} // namespace

extern "C" {

bool bitset_init(bitset *b, uint64_t size_in_bits)
{
    const uint64_t words = words_for(size_in_bits);
    b->arraysize = words;
    b->capacity_words = words;
    b->size_in_bits = size_in_bits;
    b->inline_word = 0;
    // One word lives in inline_word with no allocation, so the record must not be copied bytewise
    // while array points into it.
    if (words == 1) {
        b->array = &b->inline_word;
        return true;
    }
    b->array = nullptr;
    if (words == 0)
        return true;
    b->array = static_cast<uint64_t *>(std::calloc(words, sizeof(uint64_t)));
    if (b->array == nullptr) {
        // On failure the sizes go back to 0 to match the null array, so the record still reads as
        // empty.
        b->arraysize = b->capacity_words = b->size_in_bits = 0;
        return false;
    }
    return true;
}

bitset *bitset_create(uint64_t size_in_bits)
{
    auto *b = static_cast<bitset *>(std::malloc(sizeof(bitset)));
    if (b == nullptr)
        return nullptr;
    if (!bitset_init(b, size_in_bits)) {
        std::free(b);
        return nullptr;
    }
    return b;
}

bitset *bitset_create_empty(void)
{
    return bitset_create(0);
}

bitset *bitset_copy(const bitset *b)
{
    // The size is taken in whole words, so a 70-bit source gives a 128-bit copy.
    bitset *c = bitset_create(b->arraysize * 64);
    if (c != nullptr && b->arraysize != 0)
        std::memcpy(c->array, b->array, b->arraysize * sizeof(uint64_t));
    return c;
}

void bitset_free(bitset *b)
{
    if (b == nullptr)
        return;
    // An inline word or null array is part of the record or nothing, so only the record itself is
    // freed.
    if (uses_heap(b))
        std::free(b->array);
    std::free(b);
}

// A failed growth leaves the record exactly as it was.
bool bitset_resize(bitset *b, uint64_t newarraysize, bool padwithzeroes)
{
    // Growth doubles the requested word count, e.g. 3 words asked gives capacity 6; the guard
    // keeps cap * sizeof(uint64_t) from overflowing.
    if (newarraysize > b->capacity_words) {
        if (newarraysize > UINT64_MAX / (2 * sizeof(uint64_t)))
            return false;
        const uint64_t cap = 2 * newarraysize;
        uint64_t *block;
        if (uses_heap(b)) {
            block = static_cast<uint64_t *>(std::realloc(b->array, cap * sizeof(uint64_t)));
            if (block == nullptr)
                return false;
            // realloc does not zero memory, so the words past the old capacity are zeroed here to
            // match the calloc branch.
            std::memset(block + b->capacity_words, 0, (cap - b->capacity_words) * sizeof(uint64_t));
        } else {
            block = static_cast<uint64_t *>(std::calloc(cap, sizeof(uint64_t)));
            if (block == nullptr)
                return false;
            // Moving off the inline word keeps its bits; a null array has nothing to carry over.
            if (b->array == &b->inline_word)
                block[0] = b->inline_word;
        }
        b->array = block;
        b->capacity_words = cap;
    }
    // Only growth inside the existing capacity needs this, since words gained by a new block were
    // already zeroed above.
    if (padwithzeroes && newarraysize > b->arraysize)
        std::memset(b->array + b->arraysize, 0, (newarraysize - b->arraysize) * sizeof(uint64_t));
    b->arraysize = newarraysize;
    // size_in_bits becomes a whole number of words, so bitset_mask_tail after a resize changes
    // nothing.
    b->size_in_bits = newarraysize * 64;
    return true;
}

bool bitset_trim(bitset *b)
{
    // Drops trailing zero words, e.g. words {5, 0, 0} become 1 word; capacity is unchanged, so no
    // memory is released.
    uint64_t w = b->arraysize;
    while (w > 0 && b->array[w - 1] == 0)
        w--;
    return bitset_resize(b, w, false);
}

// The check's message names the parameter as it is spelled here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
void bitset_set_to_value(bitset *bitset, uint64_t i, bool flag)
{
    // Bit i is word i >> 6, bit i & 63: i 70 is bit 6 of word 1; unlike bitset_set this never
    // grows the array.
    const uint64_t shiftedi = i >> 6;
    assert(shiftedi < bitset->arraysize);
    const uint64_t mask = uint64_t{1} << (i & 63);
    bitset->array[shiftedi] = flag ? (bitset->array[shiftedi] | mask) : (bitset->array[shiftedi] & ~mask);
}
#pragma GCC diagnostic pop

bool bitset_set(bitset *b, uint64_t i)
{
    // Grows with zero padding to reach the bit, e.g. setting bit 200 in a 1-word array resizes it
    // to 4 words.
    const uint64_t w = i >> 6;
    if (w >= b->arraysize && !bitset_resize(b, w + 1, true))
        return false;
    b->array[w] |= uint64_t{1} << (i & 63);
    return true;
}

void bitset_clear(bitset *b)
{
    if (b->arraysize != 0)
        std::memset(b->array, 0, b->arraysize * sizeof(uint64_t));
}

void bitset_fill(bitset *b)
{
    if (b->arraysize != 0)
        std::memset(b->array, 0xFF, b->arraysize * sizeof(uint64_t));
}

uint64_t bitset_to_ulong(const bitset *b)
{
    assert(bitset_size_in_words(b) == 1);
    return b->array[0];
}

void bitset_from_ulong(bitset *b, uint64_t v)
{
    assert(bitset_size_in_words(b) == 1);
    b->array[0] = v;
}

void bitset_xor(bitset *b1, const bitset *b2)
{
    assert(bitset_size_in_words(b2) == bitset_size_in_words(b1));
    for (uint64_t i = 0; i < b1->arraysize; i++)
        b1->array[i] ^= b2->array[i];
}

void bitset_or(bitset *b1, const bitset *b2)
{
    assert(bitset_size_in_words(b2) == bitset_size_in_words(b1));
    for (uint64_t i = 0; i < b1->arraysize; i++)
        b1->array[i] |= b2->array[i];
}

void bitset_mask_tail(bitset *b)
{
    // Example: size_in_bits 70 leaves 6 bits in the last word, so only its low 6 bits are kept.
    const uint64_t tail = b->size_in_bits % 64;
    if (tail != 0 && b->arraysize != 0)
        b->array[b->arraysize - 1] &= (uint64_t{1} << tail) - 1;
}

void bitset_shift_left(bitset *b, uint64_t n)
{
    uint64_t k;
    unsigned s;
    if (!split_shift(b, n, &k, &s))
        return;
    const uint64_t words = b->arraysize;
    uint64_t *a = b->array;
    // Walks from the top word down, because each destination k + i is at or above its sources i
    // and i - 1, which are read before being overwritten; the s != 0 test avoids a shift by 64,
    // which is undefined.
    for (uint64_t i = words - k; i-- > 0;) {
        uint64_t v = a[i] << s;
        if (s != 0 && i > 0)
            v |= a[i - 1] >> (64 - s);
        a[k + i] = v;
    }
    std::fill(a, a + k, uint64_t{0});
    // Clears bits shifted past size_in_bits in the top word.
    bitset_mask_tail(b);
}

void bitset_shift_right(bitset *b, uint64_t n)
{
    uint64_t k;
    unsigned s;
    if (!split_shift(b, n, &k, &s))
        return;
    const uint64_t words = b->arraysize;
    uint64_t *a = b->array;
    // Walks upward, because each destination i - k is at or below its sources i and i + 1, which
    // are still unread.
    for (uint64_t i = k; i < words; i++) {
        uint64_t v = a[i] >> s;
        if (s != 0 && i + 1 < words)
            v |= a[i + 1] << (64 - s);
        a[i - k] = v;
    }
    std::fill(a + (words - k), a + words, uint64_t{0});
}

bool bitset_next_set_bit(const bitset *b, uint64_t *i)
{
    uint64_t w = *i >> 6;
    if (w >= b->arraysize)
        return false;
    // Bits below *i are masked off, so the search starts at *i itself; callers step past a found
    // bit by adding 1 before the next call.
    uint64_t word = b->array[w] & (~uint64_t{0} << (*i & 63));
    while (word == 0) {
        if (++w >= b->arraysize)
            return false;
        word = b->array[w];
    }
    *i = w * 64 + static_cast<uint64_t>(std::countr_zero(word));
    return true;
}

// The highest set bit, as a forward scan would end on it.
uint64_t bitset_last_set_bit(const bitset *b)
{
    return bitset_maximum(b);
}

uint64_t bitset_minimum(const bitset *b)
{
    // Returns 0 both for an empty array and when bit 0 is the lowest set bit; bitset_count tells
    // the two apart.
    for (uint64_t i = 0; i < b->arraysize; i++)
        if (b->array[i] != 0)
            return i * 64 + static_cast<uint64_t>(std::countr_zero(b->array[i]));
    return 0;
}

uint64_t bitset_maximum(const bitset *b)
{
    // Example: word 1 holding 0x8 has 60 leading zeros, giving 64 + 63 - 60 = 67.
    for (uint64_t i = b->arraysize; i-- > 0;)
        if (b->array[i] != 0)
            return i * 64 + 63 - static_cast<uint64_t>(std::countl_zero(b->array[i]));
    return 0;
}

uint64_t bitset_count(const bitset *b)
{
    return popcount_range(b->array, 0, b->arraysize);
}

bool bitset_inplace_union(bitset *b1, const bitset *b2)
{
    return inplace_grow_combine(b1, b2, [](uint64_t x, uint64_t y) { return x | y; });
}

bool bitset_inplace_symmetric_difference(bitset *b1, const bitset *b2)
{
    return inplace_grow_combine(b1, b2, [](uint64_t x, uint64_t y) { return x ^ y; });
}

void bitset_inplace_intersection(bitset *b1, const bitset *b2)
{
    const uint64_t common = std::min(b1->arraysize, b2->arraysize);
    for (uint64_t i = 0; i < common; i++)
        b1->array[i] &= b2->array[i];
    // b2 has no words here, so every bit of b1 beyond b2 falls out of the intersection.
    for (uint64_t i = common; i < b1->arraysize; i++)
        b1->array[i] = 0;
}

void bitset_inplace_difference(bitset *b1, const bitset *b2)
{
    // Words of b1 beyond b2 are left as they are, since b2 removes nothing there.
    const uint64_t common = std::min(b1->arraysize, b2->arraysize);
    for (uint64_t i = 0; i < common; i++)
        b1->array[i] &= ~b2->array[i];
}

uint64_t bitset_union_count(const bitset *b1, const bitset *b2)
{
    return combined_count(
        b1, b2, [](uint64_t x, uint64_t y) { return x | y; }, true, true);
}

uint64_t bitset_symmetric_difference_count(const bitset *b1, const bitset *b2)
{
    return combined_count(
        b1, b2, [](uint64_t x, uint64_t y) { return x ^ y; }, true, true);
}

uint64_t bitset_intersection_count(const bitset *b1, const bitset *b2)
{
    return combined_count(
        b1, b2, [](uint64_t x, uint64_t y) { return x & y; }, false, false);
}

uint64_t bitset_difference_count(const bitset *b1, const bitset *b2)
{
    return combined_count(
        b1, b2, [](uint64_t x, uint64_t y) { return x & ~y; }, true, false);
}

bool bitset_disjoint(const bitset *b1, const bitset *b2)
{
    return !bitset_intersects(b1, b2);
}

bool bitset_intersects(const bitset *b1, const bitset *b2)
{
    const uint64_t common = std::min(b1->arraysize, b2->arraysize);
    for (uint64_t i = 0; i < common; i++)
        if ((b1->array[i] & b2->array[i]) != 0)
            return true;
    return false;
}

bool bitset_contains_all(const bitset *b1, const bitset *b2)
{
    const uint64_t common = std::min(b1->arraysize, b2->arraysize);
    for (uint64_t i = 0; i < common; i++)
        if ((b1->array[i] & b2->array[i]) != b2->array[i])
            return false;
    // Any set bit in b2's words beyond b1 means b2 is not contained.
    return b2->arraysize <= b1->arraysize || !bitset_any_from_word(b2, b1->arraysize);
}

bool bitset_any_from_word(const bitset *b, uint64_t k)
{
    for (uint64_t i = k; i < b->arraysize; i++)
        if (b->array[i] != 0)
            return true;
    return false;
}

bool bitset_poly_multiply(const bitset *a, const bitset *b, bitset *out)
{
    // Carry-less product: for each set bit j of b, a shifted by j is XORed into out; the copy is
    // shifted by j - previous so the shifts add up to j. Example: a 0b11, b 0b101 gives 0b11 then
    // 0b1100, so out is 0b1111. Only what fits in a's words is kept, and out needs the same word
    // count as that copy.
    bitset_clear(out);
    bitset *w = bitset_copy(a);
    if (w == nullptr)
        return false;
    uint64_t previous = 0;
    for (uint64_t j = 0; bitset_next_set_bit(b, &j); j++) {
        bitset_shift_left(w, j - previous);
        previous = j;
        bitset_xor(out, w);
    }
    bitset_free(w);
    return true;
}

bitset *bitset_poly_divide(const bitset *dividend, const bitset *divisor, bitset *quotient)
{
    // The remainder is a new bitset the caller frees; a zero divisor returns a plain copy and
    // leaves quotient alone.
    bitset *r = bitset_copy(dividend);
    if (r == nullptr || bitset_count(divisor) == 0)
        return r;
    bitset *t = bitset_create(bitset_size_in_bits(dividend));
    bitset *p = bitset_create(bitset_size_in_bits(dividend));
    bool ok = t != nullptr && p != nullptr;
    const uint64_t dd = bitset_last_set_bit(divisor);
    // Each pass cancels the remainder's top bit with the divisor shifted by dr - dd and sets that
    // bit in quotient by XOR, so quotient should start cleared. Example: 0b1011 by 0b11 gives
    // remainder 0b1 and quotient 0b110. The count test is needed because last_set_bit returns 0
    // for an empty remainder too.
    while (ok && bitset_count(r) != 0) {
        const uint64_t dr = bitset_last_set_bit(r);
        if (dr < dd)
            break;
        bitset_clear(t);
        bitset_set(t, dr - dd);
        bitset_xor(quotient, t);
        ok = bitset_poly_multiply(t, divisor, p);
        if (ok)
            bitset_xor(r, p);
    }
    bitset_free(t);
    bitset_free(p);
    // On failure the remainder is freed and null returned; quotient may already hold some bits.
    if (!ok) {
        bitset_free(r);
        return nullptr;
    }
    return r;
}

} // extern "C"
