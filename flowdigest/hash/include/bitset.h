/* Dynamic bit array of the hash model: 64-bit words, bit i in word i / 64 at
 * position i mod 64. Read as a polynomial over GF(2), bit i is the
 * coefficient of x^i. */
#ifndef BITSET_H
#define BITSET_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sdk_export.h"

SDK_BEGIN_DECLS

typedef struct bitset {
    uint64_t *array;         /* a heap block, or &inline_word */
    uint64_t arraysize;      /* words in use */
    uint64_t capacity_words; /* words the storage holds */
    uint64_t size_in_bits;   /* length asked for; arraysize * 64 after a resize */
    uint64_t inline_word;    /* storage of a one-word array */
} bitset;

/* Life cycle and size. */
bool bitset_init(bitset *b, uint64_t size_in_bits);
bitset *bitset_create(uint64_t size_in_bits);
bitset *bitset_create_empty(void);
bitset *bitset_copy(const bitset *b);
void bitset_free(bitset *b);
bool bitset_resize(bitset *b, uint64_t newarraysize, bool padwithzeroes);
bool bitset_trim(bitset *b);

static inline uint64_t bitset_size_in_words(const bitset *b)
{
    return b->arraysize;
}

/* The capacity in bits, not the length asked for. */
static inline uint64_t bitset_size_in_bits(const bitset *b)
{
    return b->arraysize * 64;
}

static inline bool bitset_get(const bitset *b, uint64_t i)
{
    uint64_t w = i >> 6;
    if (w >= b->arraysize)
        return false;
    return (b->array[w] >> (i & 63)) & 1;
}

/* Single bits and whole words. The checks of these abort the program. */
void bitset_set_to_value(bitset *bitset, uint64_t i, bool flag);
bool bitset_set(bitset *b, uint64_t i);
void bitset_clear(bitset *b);
void bitset_fill(bitset *b);
uint64_t bitset_to_ulong(const bitset *b);
void bitset_from_ulong(bitset *b, uint64_t v);
void bitset_xor(bitset *b1, const bitset *b2);
void bitset_or(bitset *b1, const bitset *b2);
void bitset_mask_tail(bitset *b);
void bitset_shift_left(bitset *b, uint64_t n);
void bitset_shift_right(bitset *b, uint64_t n);

/* Scans and counts; an array without a set bit answers 0 for the indexes. */
bool bitset_next_set_bit(const bitset *b, uint64_t *i);
uint64_t bitset_last_set_bit(const bitset *b);
uint64_t bitset_minimum(const bitset *b);
uint64_t bitset_maximum(const bitset *b);
uint64_t bitset_count(const bitset *b);

/* Set algebra on arrays whose word counts may differ. */
bool bitset_inplace_union(bitset *b1, const bitset *b2);
bool bitset_inplace_symmetric_difference(bitset *b1, const bitset *b2);
void bitset_inplace_intersection(bitset *b1, const bitset *b2);
void bitset_inplace_difference(bitset *b1, const bitset *b2);
uint64_t bitset_union_count(const bitset *b1, const bitset *b2);
uint64_t bitset_symmetric_difference_count(const bitset *b1, const bitset *b2);
uint64_t bitset_intersection_count(const bitset *b1, const bitset *b2);
uint64_t bitset_difference_count(const bitset *b1, const bitset *b2);
bool bitset_disjoint(const bitset *b1, const bitset *b2);
bool bitset_intersects(const bitset *b1, const bitset *b2);
bool bitset_contains_all(const bitset *b1, const bitset *b2);
bool bitset_any_from_word(const bitset *b, uint64_t k);

/* Carry-less arithmetic. The product keeps a's width; false when a scratch
 * array cannot be allocated (out is then undefined). */
bool bitset_poly_multiply(const bitset *a, const bitset *b, bitset *out);
/* Xors the quotient into `quotient` (dividend's word count, passed zeroed)
 * and returns the remainder, which the caller frees; null when out of
 * memory. */
bitset *bitset_poly_divide(const bitset *dividend, const bitset *divisor, bitset *quotient);

SDK_END_DECLS

#endif
