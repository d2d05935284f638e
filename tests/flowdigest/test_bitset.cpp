// The dynamic bit array: storage, growth, shifts, scans, set algebra and
// GF(2) arithmetic, checked against a plain vector-of-bool model.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitset.h"
#include "bitset_ptr.h"

// Huge requests must come back as null under the sanitizers too.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options()
{
    // The sanitizer runtime reads this string when it starts; with allocator_may_return_null=1 an
    // allocation too large to serve returns null instead of ending the process, which is what lets
    // FailedGrowthLeavesTheRecordIntact see growth fail with false.
    return "allocator_may_return_null=1";
}

// Same option for the thread sanitizer, so the huge-growth checks behave the same under either
// runtime.
extern "C" __attribute__((visibility("default"), used)) const char *__tsan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using Bits = testsupport::BitsetPtr;

Bits make(uint64_t nbits)
{
    // A failed creation is recorded as a test failure rather than aborting, and the null pointer
    // is still returned.
    Bits b = testsupport::make_bitset(nbits);
    EXPECT_NE(b, nullptr);
    return b;
}

Bits from_bits(uint64_t nbits, const std::vector<uint64_t> &set)
{
    Bits b = make(nbits);
    // bitset_set_to_value does not grow the array (see SetToValueBeyondTheEndAborts), so each
    // index must lie inside the word-rounded length: for nbits 10 that is one word, indexes 0 to
    // 63.
    for (uint64_t i : set)
        bitset_set_to_value(b.get(), i, true);
    return b;
}

std::vector<bool> model(const bitset *b)
{
    // Covers whole words, not the asked length, so bits past size_in_bits inside the last word are
    // compared too: 1255 bits is 20 words, 1280 entries.
    std::vector<bool> v(b->arraysize * 64);
    for (uint64_t i = 0; i < v.size(); i++)
        v[i] = bitset_get(b, i);
    return v;
}

Bits random_bits(std::mt19937_64 &rng, uint64_t nbits)
{
    Bits b = make(nbits);
    // Whole words are filled, so the tail bits beyond nbits are random as well; the shift tests
    // rely on that to see which tail bits get cleared.
    for (uint64_t w = 0; w < b->arraysize; w++)
        b->array[w] = rng();
    return b;
}

TEST(Bitset, CreateUsesInlineWordOnlyForOneWord)
{
    struct Case {
        uint64_t bits;
        uint64_t words;
        bool inline_word;
    };
    // Words are the bit count rounded up to 64: 65 bits need 2 words and 449 need 8. Only a
    // one-word array points at inline_word instead of heap storage.
    const Case cases[] = {{1, 1, true}, {64, 1, true}, {65, 2, false}, {449, 8, false}, {512, 8, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        Bits b = make(c.bits);
        EXPECT_EQ(b->arraysize, c.words);
        EXPECT_EQ(b->capacity_words, c.words);
        EXPECT_EQ(b->size_in_bits, c.bits);
        EXPECT_EQ(b->array == &b->inline_word, c.inline_word);
        EXPECT_EQ(bitset_count(b.get()), 0u);
        // size_in_bits keeps the asked length, while bitset_size_in_bits reports whole words times
        // 64.
        EXPECT_EQ(bitset_size_in_bits(b.get()), c.words * 64);
    }

    Bits empty(bitset_create_empty());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->array, nullptr);
    EXPECT_EQ(empty->arraysize, 0u);
    EXPECT_EQ(empty->capacity_words, 0u);
    EXPECT_EQ(empty->size_in_bits, 0u);
}

TEST(Bitset, CopyTakesWholeWords)
{
    Bits b = from_bits(1255, {0, 700, 1254});
    // Word 19 bit 63 is bit 1279, past the asked 1255, so the copy is seen to carry it and to
    // report 1280 bits.
    b->array[19] |= uint64_t{1} << 63; // beyond the asked length, inside the last word
    Bits c(bitset_copy(b.get()));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->size_in_bits, 1280u);
    EXPECT_EQ(model(c.get()), model(b.get()));
    bitset_set_to_value(c.get(), 700, false);
    // The copy has storage of its own: clearing bit 700 in it leaves the source set.
    EXPECT_TRUE(bitset_get(b.get(), 700));
}

TEST(Bitset, GetBeyondTheEndReadsZeroAndSetGrows)
{
    Bits b = from_bits(10, {3});
    EXPECT_FALSE(bitset_get(b.get(), 64));
    EXPECT_FALSE(bitset_get(b.get(), 1u << 20));

    // Bit 200 lies in word 3, so the array grows to 4 words; capacity doubles to 8 and
    // size_in_bits becomes 256.
    ASSERT_TRUE(bitset_set(b.get(), 200));
    EXPECT_EQ(b->arraysize, 4u);
    EXPECT_EQ(b->capacity_words, 8u); // growth doubles
    EXPECT_EQ(b->size_in_bits, 256u);
    EXPECT_NE(b->array, &b->inline_word);
    std::vector<uint64_t> set;
    // bitset_next_set_bit moves i to the first set bit at or after it; the i++ steps past that bit
    // before the next search.
    for (uint64_t i = 0; bitset_next_set_bit(b.get(), &i); i++)
        set.push_back(i);
    EXPECT_EQ(set, (std::vector<uint64_t>{3, 200}));
}

TEST(BitsetDeathTest, SetToValueBeyondTheEndAborts)
{
    Bits b = make(64);
    // Index 64 falls in word 1 of a one-word array, so the assertion fires.
    EXPECT_DEATH(bitset_set_to_value(b.get(), 64, true), "shiftedi < bitset->arraysize");
}

TEST(BitsetDeathTest, WordChecksAbort)
{
    Bits one = make(44), two = make(65);
    // 44 bits is one word and 65 bits two, so one-word calls reject two and the pairwise calls
    // reject unequal word counts.
    EXPECT_DEATH(bitset_to_ulong(two.get()), "bitset_size_in_words\\(b\\) == 1");
    EXPECT_DEATH(bitset_from_ulong(two.get(), 1), "bitset_size_in_words\\(b\\) == 1");
    EXPECT_DEATH(bitset_xor(one.get(), two.get()), "bitset_size_in_words\\(b2\\) == bitset_size_in_words\\(b1\\)");
    EXPECT_DEATH(bitset_or(two.get(), one.get()), "bitset_size_in_words\\(b2\\) == bitset_size_in_words\\(b1\\)");
}

TEST(Bitset, FromUlongKeepsAllBits)
{
    Bits b = make(44);
    // All 64 bits of the word are stored, even with 44 asked, and bit 63 still reads back.
    bitset_from_ulong(b.get(), 0xFFFF000000000001ull);
    EXPECT_EQ(bitset_to_ulong(b.get()), 0xFFFF000000000001ull);
    EXPECT_TRUE(bitset_get(b.get(), 63));
}

// A growth that cannot be allocated reports false and leaves the record as
// it was, storage and contents included.
TEST(Bitset, FailedGrowthLeavesTheRecordIntact)
{
    // 2^59 words of 8 bytes is 2^62 bytes, beyond what the allocator serves; 40 bits covers the
    // inline word and 300 bits (5 words) heap storage.
    const uint64_t huge_words = uint64_t{1} << 59;
    for (uint64_t nbits : {uint64_t{40}, uint64_t{300}}) {
        SCOPED_TRACE(nbits);
        Bits b = from_bits(nbits, {1, nbits - 1});
        // A by-value snapshot of pointer and counters to compare against after the failed calls.
        const bitset before = *b;
        const std::vector<bool> bits = model(b.get());

        EXPECT_FALSE(bitset_resize(b.get(), huge_words, true));
        EXPECT_FALSE(bitset_set(b.get(), huge_words * 64 - 1));
        EXPECT_FALSE(bitset_resize(b.get(), UINT64_MAX / 4, false));

        EXPECT_EQ(b->array, before.array);
        EXPECT_EQ(b->arraysize, before.arraysize);
        EXPECT_EQ(b->capacity_words, before.capacity_words);
        EXPECT_EQ(b->size_in_bits, before.size_in_bits);
        EXPECT_EQ(model(b.get()), bits);
        // Still usable afterwards.
        ASSERT_TRUE(bitset_set(b.get(), 1000));
        EXPECT_TRUE(bitset_get(b.get(), 1));
        EXPECT_TRUE(bitset_get(b.get(), 1000));
    }
}

TEST(Bitset, ResizeFromInlineWordAndTrim)
{
    Bits b = from_bits(64, {5, 63});
    // Growing out of the inline word moves to heap storage; capacity doubles to 6 words and
    // size_in_bits becomes 192.
    ASSERT_TRUE(bitset_resize(b.get(), 3, true));
    EXPECT_NE(b->array, &b->inline_word);
    EXPECT_EQ(b->capacity_words, 6u);
    EXPECT_EQ(b->size_in_bits, 192u);
    EXPECT_EQ(bitset_count(b.get()), 2u);
    EXPECT_TRUE(bitset_get(b.get(), 63));

    uint64_t *storage = b->array;
    // Trim drops trailing zero words without reallocating: bit 63 is in word 0, so one word stays
    // and the pointer is unchanged; after a clear nothing stays.
    ASSERT_TRUE(bitset_trim(b.get()));
    EXPECT_EQ(b->arraysize, 1u);
    EXPECT_EQ(b->size_in_bits, 64u);
    EXPECT_EQ(b->array, storage);

    bitset_clear(b.get());
    ASSERT_TRUE(bitset_trim(b.get()));
    EXPECT_EQ(b->arraysize, 0u);
}

TEST(Bitset, ShiftsMatchTheModel)
{
    std::mt19937_64 rng(7);
    for (uint64_t nbits : {uint64_t{44}, uint64_t{128}, uint64_t{1255}}) {
        // Shifts of 0 up to well past the width, so 1280 and 5000 clear everything.
        for (uint64_t n : {0, 1, 8, 63, 64, 65, 127, 300, 1254, 1255, 1280, 5000}) {
            SCOPED_TRACE(testing::Message() << nbits << " bits, shift " << n);
            Bits left = random_bits(rng, nbits);
            Bits right(bitset_copy(left.get()));
            const std::vector<bool> src = model(left.get());
            const uint64_t width = src.size();
            std::vector<bool> want_left(width), want_right(width);
            for (uint64_t i = 0; i < width; i++) {
                // Example: 44 bits, width 64, n 1: want_left keeps bits 1 to 43 from src and
                // leaves 44 to 63 zero, while want_right[63] is zero and the rest comes from
                // src[i+1].
                if (i >= n && i < nbits)
                    want_left[i] = src[i - n]; // tail bits at and above the length are cleared
                if (i + n < width)
                    want_right[i] = src[i + n];
            }
            bitset_shift_left(left.get(), n);
            bitset_shift_right(right.get(), n);
            EXPECT_EQ(model(left.get()), want_left);
            EXPECT_EQ(model(right.get()), want_right);
        }
    }
}

TEST(Bitset, LeftShiftClearsTheTailOnlyOfTheAskedLength)
{
    Bits key = make(1255);
    // Fill sets all 1280 bits of the 20 words; the key clears at and above 1255, bits 1 to 1254
    // remaining, while the copy reports 1280 bits and keeps 1 to 1279.
    bitset_fill(key.get());
    Bits copy(bitset_copy(key.get()));
    bitset_shift_left(key.get(), 1);
    bitset_shift_left(copy.get(), 1);
    EXPECT_EQ(bitset_count(key.get()), 1254u);
    EXPECT_FALSE(bitset_get(key.get(), 1255));
    EXPECT_EQ(bitset_count(copy.get()), 1279u);
    EXPECT_TRUE(bitset_get(copy.get(), 1279));
}

TEST(Bitset, Scans)
{
    Bits empty = make(200);
    Bits only0 = from_bits(200, {0});
    for (const bitset *b : {empty.get(), only0.get()}) {
        // An empty array and one holding only bit 0 give 0 from all three calls, so these results
        // alone cannot tell them apart.
        EXPECT_EQ(bitset_last_set_bit(b), 0u);
        EXPECT_EQ(bitset_minimum(b), 0u);
        EXPECT_EQ(bitset_maximum(b), 0u);
    }
    uint64_t p = 0;
    EXPECT_FALSE(bitset_next_set_bit(empty.get(), &p));
    // On false the position is left as it was.
    EXPECT_EQ(p, 0u);

    Bits b = from_bits(200, {5, 64, 130, 199});
    EXPECT_EQ(bitset_minimum(b.get()), 5u);
    EXPECT_EQ(bitset_maximum(b.get()), 199u);
    EXPECT_EQ(bitset_last_set_bit(b.get()), 199u);
    EXPECT_EQ(bitset_count(b.get()), 4u);
    p = 6;
    ASSERT_TRUE(bitset_next_set_bit(b.get(), &p));
    EXPECT_EQ(p, 64u);
    p = 131;
    ASSERT_TRUE(bitset_next_set_bit(b.get(), &p));
    EXPECT_EQ(p, 199u);
    // 256 is past the array's 4 words, so no set bit is found and p stays 256.
    p = 256;
    EXPECT_FALSE(bitset_next_set_bit(b.get(), &p));
    EXPECT_EQ(p, 256u);
}

TEST(Bitset, SetAlgebraOnUnequalLengths)
{
    std::mt19937_64 rng(11);
    // 1, 3 and 5 words, paired in every order.
    const uint64_t sizes[] = {64, 130, 320};
    for (uint64_t n1 : sizes) {
        for (uint64_t n2 : sizes) {
            SCOPED_TRACE(testing::Message() << n1 << " and " << n2 << " bits");
            Bits b1 = random_bits(rng, n1), b2 = random_bits(rng, n2);
            const std::vector<bool> m1 = model(b1.get()), m2 = model(b2.get());
            const size_t common = std::min(m1.size(), m2.size());
            auto at = [](const std::vector<bool> &m, size_t i) { return i < m.size() && m[i]; };

            std::vector<bool> uni(std::max(m1.size(), m2.size())), sym(uni.size());
            // Union and symmetric difference span the longer array; intersection and difference
            // keep b1's width, and b2's words beyond b1 never count in them.
            std::vector<bool> inter(m1.size()), diff(m1.size());
            uint64_t n_uni = 0, n_sym = 0, n_inter = 0, n_diff = 0;
            for (size_t i = 0; i < uni.size(); i++) {
                uni[i] = at(m1, i) || at(m2, i);
                sym[i] = at(m1, i) != at(m2, i);
                n_uni += uni[i];
                n_sym += sym[i];
            }
            for (size_t i = 0; i < m1.size(); i++) {
                inter[i] = i < common && m1[i] && m2[i];
                diff[i] = m1[i] && !(i < common && m2[i]);
                n_inter += inter[i];
                n_diff += diff[i];
            }
            EXPECT_EQ(bitset_union_count(b1.get(), b2.get()), n_uni);
            EXPECT_EQ(bitset_symmetric_difference_count(b1.get(), b2.get()), n_sym);
            EXPECT_EQ(bitset_intersection_count(b1.get(), b2.get()), n_inter);
            EXPECT_EQ(bitset_difference_count(b1.get(), b2.get()), n_diff);
            EXPECT_EQ(bitset_intersects(b1.get(), b2.get()), n_inter != 0);
            EXPECT_EQ(bitset_disjoint(b1.get(), b2.get()), n_inter == 0);

            Bits u(bitset_copy(b1.get())), s(bitset_copy(b1.get()));
            Bits i(bitset_copy(b1.get())), d(bitset_copy(b1.get()));
            // Union and symmetric difference may grow b1 to b2's length, so they report success;
            // intersection and difference do not grow it.
            ASSERT_TRUE(bitset_inplace_union(u.get(), b2.get()));
            ASSERT_TRUE(bitset_inplace_symmetric_difference(s.get(), b2.get()));
            bitset_inplace_intersection(i.get(), b2.get());
            bitset_inplace_difference(d.get(), b2.get());
            EXPECT_EQ(model(u.get()), uni);
            EXPECT_EQ(model(s.get()), sym);
            EXPECT_EQ(model(i.get()), inter);
            EXPECT_EQ(model(d.get()), diff);

            EXPECT_TRUE(bitset_contains_all(u.get(), b2.get()));
            EXPECT_TRUE(bitset_contains_all(u.get(), b1.get()));
            // b1 holds all of b2 exactly when every bit of b2 also lies in the intersection.
            EXPECT_EQ(bitset_contains_all(b1.get(), b2.get()), bitset_count(b2.get()) == n_inter);
        }
    }
}

TEST(Bitset, ContainsAllLooksAtTheLongerArraysTail)
{
    Bits b1 = from_bits(64, {1, 2});
    Bits b2 = from_bits(128, {1});
    EXPECT_TRUE(bitset_contains_all(b1.get(), b2.get()));
    bitset_set_to_value(b2.get(), 100, true);
    // Bit 100 sits in word 1 of b2, which b1 lacks, so the check must read b2's tail past b1.
    EXPECT_FALSE(bitset_contains_all(b1.get(), b2.get()));
    // True when any bit is set in word k or later; word 2 is past b2's two words.
    EXPECT_TRUE(bitset_any_from_word(b2.get(), 1));
    EXPECT_FALSE(bitset_any_from_word(b1.get(), 1));
    EXPECT_FALSE(bitset_any_from_word(b2.get(), 2));
}

TEST(Bitset, PolynomialDivision)
{
    // x^13 + 1 divided by x^12 + x^6 + x^4 + x + 1 gives quotient x; the remainder is x^13 + 1
    // plus x times the divisor, the x^13 terms cancelling.
    Bits dividend = from_bits(44, {13, 0});
    Bits divisor = from_bits(12, {12, 6, 4, 1, 0});
    Bits quotient = make(44);
    Bits rem(bitset_poly_divide(dividend.get(), divisor.get(), quotient.get()));
    ASSERT_NE(rem, nullptr);
    EXPECT_EQ(bitset_to_ulong(quotient.get()), 0x2u);
    EXPECT_EQ(bitset_to_ulong(rem.get()), 0xA7u); // x^7 + x^5 + x^2 + x + 1

    // Division by zero hands back the dividend and leaves the quotient alone.
    Bits zero = make(12);
    bitset_from_ulong(quotient.get(), 0x55);
    Bits same(bitset_poly_divide(dividend.get(), zero.get(), quotient.get()));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(bitset_to_ulong(same.get()), bitset_to_ulong(dividend.get()));
    EXPECT_EQ(bitset_to_ulong(quotient.get()), 0x55u);
}

// a = q * b + r with deg r < deg b, on multi-word arrays.
TEST(Bitset, DivisionAndProductAgree)
{
    std::mt19937_64 rng(3);
    for (int round = 0; round < 50; round++) {
        Bits a = random_bits(rng, 256);
        Bits b = make(256);
        // The low word made odd keeps the divisor nonzero; the high word shifted by round % 64
        // varies its degree from round to round.
        b->array[0] = rng() | 1;
        b->array[1] = rng() >> (round % 64);
        Bits q = make(256);
        Bits r(bitset_poly_divide(a.get(), b.get(), q.get()));
        ASSERT_NE(r, nullptr);
        EXPECT_LT(bitset_maximum(r.get()), bitset_maximum(b.get()));

        Bits back = make(256);
        ASSERT_TRUE(bitset_poly_multiply(q.get(), b.get(), back.get()));
        bitset_xor(back.get(), r.get());
        EXPECT_EQ(model(back.get()), model(a.get()));
    }
}

TEST(Bitset, ProductKeepsTheFirstFactorsWidth)
{
    Bits a = from_bits(64, {0, 1}); // x + 1
    Bits out = make(64);
    ASSERT_TRUE(bitset_poly_multiply(a.get(), a.get(), out.get()));
    // (x + 1)^2 is x^2 + 2x + 1, and 2x cancels over GF(2), leaving 0x5.
    EXPECT_EQ(bitset_to_ulong(out.get()), 0x5u); // x^2 + 1

    Bits high = from_bits(64, {63});
    Bits x = from_bits(64, {1});
    // x^63 times x is x^64, outside the first factor's 64 bits, so the product reads 0.
    ASSERT_TRUE(bitset_poly_multiply(high.get(), x.get(), out.get()));
    EXPECT_EQ(bitset_to_ulong(out.get()), 0u);
}

} // namespace
