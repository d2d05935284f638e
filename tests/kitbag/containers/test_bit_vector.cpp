// Bit vectors: layout and accounting, single bits, resize, searches, logic
// operations, array assignment, the debug dump, and a randomized comparison
// with std::vector<bool>.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "bit_vector.h"
#include "dbg_utils_pprinter.h"
#include "dump_outputs.h"
#include "gen_utils.h"
#include "gen_utils_internal.h"
#include "golden.h"
#include "log_capture.h"
#include "oom_levels.h"
#include "qz_comp_test.h"
#include "status_print.h"
#include "throw_at.h"

namespace {

using testsupport::DumpOutputs;
using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::matches_golden;

// Owns one vector for a test.
struct Vec {
    bit_vector_t *p = nullptr;
    // Allocation status goes through EXPECT, so a failed allocation is recorded without stopping
    // the test, and p keeps whatever allocate left in it. AllocationFailure expects that to be
    // null.
    explicit Vec(uint32_t size) { EXPECT_EQ(kb_status(bit_vector_allocate(size, &p)), UTILS_STATUS_SUCCESS); }
    ~Vec()
    {
        // The null check lets a Vec whose allocation failed be destroyed without a second failure.
        // Resizes go through &v.p, so the destructor always frees the block the vector currently
        // lives in.
        if (p) {
            EXPECT_EQ(kb_status(bit_vector_free(p)), UTILS_STATUS_SUCCESS);
        }
    }
    // Copies are deleted so two Vec objects can never free the same block.
    Vec(const Vec &) = delete;
    Vec &operator=(const Vec &) = delete;
    // Gives direct access to the record's fields, such as num_of_words and words, which the layout
    // checks read.
    bit_vector_t *operator->() const { return p; }
};

// ASSERT_EQ in a void helper returns only from the helper, so the calling test keeps running after
// a failed set; the streamed b names the bit that failed.
void set_bits(bit_vector_t *bv, std::initializer_list<uint32_t> bits)
{
    for (uint32_t b : bits)
        ASSERT_EQ(kb_status(bit_vector_set(bv, b)), UTILS_STATUS_SUCCESS) << b;
}

// find_next_set advances bit in place, so the loop yields the set bits in ascending order until a
// call answers anything but success. For example, bits {1, 64} give [1, 64], and an empty vector
// gives an empty list because the first call answers not found.
std::vector<uint32_t> set_list(const bit_vector_t *bv)
{
    std::vector<uint32_t> out;
    uint32_t bit = 0;
    for (utils_status_t rc = bit_vector_find_first_set(bv, &bit); rc == UTILS_STATUS_SUCCESS;
         rc = bit_vector_find_next_set(bv, &bit))
        out.push_back(bit);
    return out;
}

class BitVector : public ::testing::Test {
protected:
    // Clears any injected fault and puts the verbosity back to 3, so a test that changes either
    // cannot affect the next one.
    void TearDown() override
    {
        qz_comp_fault_clear();
        bit_vector_log_verbosity_level_set(3);
    }
};

TEST_F(BitVector, LayoutAndAccountedMemory)
{
    struct {
        uint32_t size, words;
    } cases[] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3}, {1000, 16}};
    for (auto c : cases) {
        // The baseline is taken per case so that other live vectors cancel out of the difference.
        const uint32_t before = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
        {
            Vec v(c.size);
            ASSERT_NE(v.p, nullptr);
            EXPECT_EQ(bit_vector_size(v.p), c.size);
            EXPECT_EQ(v->num_of_words, c.words) << c.size;
            EXPECT_EQ(bit_vector_count(v.p), 0u);
            // Each vector is accounted as a 16-byte header plus 8 bytes per word. For 1000 bits
            // that is 16 + 8·16 = 144.
            EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E) - before, 16 + 8 * c.words) << c.size;
        }
        // The inner scope has ended, so the Vec destructor has freed the block and the counter is
        // back at its baseline.
        EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E), before);
    }
}

TEST_F(BitVector, EmptyVectorAnswersNotFound)
{
    // With size 0 every index is out of range: searches answer not found, setting bit 0 is a
    // parameter error, and not succeeds with nothing to flip.
    Vec v(0);
    uint32_t bit = 99;
    EXPECT_EQ(kb_status(bit_vector_find_first_set(v.p, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(bit_vector_find_first_unset_bit(v.p, 0, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(bit_vector_set(v.p, 0)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(bit_vector_not(v.p)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit_vector_count(v.p), 0u);
}

TEST_F(BitVector, AllocationFailure)
{
    LogCapture cap;
    bit_vector_t *bv = nullptr;
    // The fixture's TearDown clears this injection, so it cannot outlive the test.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(bit_vector_allocate(64, &bv)), UTILS_STATUS_NO_MEMORY);
    EXPECT_EQ(bv, nullptr);
    // The log line carries the status code 11 and a label naming the operation that failed.
    EXPECT_TRUE(cap.logged("Failed to allocate memory 11 (Allocate bit vector)\n"));
}

TEST_F(BitVector, SetClearGetKeepTheCount)
{
    Vec v(130);
    uint32_t value = 7;
    // 130 bits take 3 words. Bits 0 and 63 live in word 0, 64 in word 1, and 129 is bit 1 of word
    // 2.
    set_bits(v.p, {0, 63, 64, 129});
    EXPECT_EQ(bit_vector_count(v.p), 4u);
    // The count moves only when a bit actually changes. Setting a set bit or clearing a clear bit
    // leaves it at 4.
    EXPECT_EQ(kb_status(bit_vector_set(v.p, 63)), UTILS_STATUS_SUCCESS) << "setting a set bit";
    EXPECT_EQ(bit_vector_count(v.p), 4u);
    EXPECT_EQ(kb_status(bit_vector_clear(v.p, 1)), UTILS_STATUS_SUCCESS) << "clearing a clear bit";
    EXPECT_EQ(bit_vector_count(v.p), 4u);
    EXPECT_EQ(kb_status(bit_vector_clear(v.p, 64)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit_vector_count(v.p), 3u);
    ASSERT_EQ(kb_status(bit_vector_get(v.p, 129, &value)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(kb_status(bit_vector_get(v.p, 64, &value)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(value, 0u);
    // Bits 0 and 63 give 0x8000000000000001 in word 0, and bit 129 gives 0x2 in word 2, since 129
    // − 128 = 1.
    EXPECT_EQ(v->words[0], 0x8000000000000001ull);
    EXPECT_EQ(v->words[2], 0x2ull);
}

TEST_F(BitVector, BitOutOfRangeIsRefused)
{
    LogCapture cap;
    Vec v(130);
    uint32_t value = 0;
    // Valid bits run from 0 to size−1, so 130 is the first refused index. 0xFFFFFFFF is logged in
    // unsigned form.
    struct {
        std::function<utils_status_t()> call;
        const char *msg;
    } cases[] = {
        {[&] { return bit_vector_set(v.p, 130); }, "Trying to set bit 130 in a vector of 130 bits\n"},
        {[&] { return bit_vector_clear(v.p, 131); }, "Trying to clear bit 131 in a vector of 130 bits\n"},
        {[&] { return bit_vector_get(v.p, 0xFFFFFFFFu, &value); },
         "Trying to get bit 4294967295 in a vector of 130 bits\n"},
    };
    for (auto &c : cases) {
        // Clearing before each call leaves logs() holding only that call's line, which must be
        // exactly one.
        cap.clear();
        EXPECT_EQ(kb_status(c.call()), UTILS_STATUS_PARAM_ERROR) << c.msg;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.msg});
    }
    // None of the refused calls changed a bit.
    EXPECT_EQ(bit_vector_count(v.p), 0u);

    // Errors follow the bit vectors' own level.
    bit_vector_log_verbosity_level_set(0);
    // At level 0 the same refused call still answers a parameter error but logs nothing; TearDown
    // restores level 3.
    cap.clear();
    EXPECT_EQ(kb_status(bit_vector_set(v.p, 130)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(BitVector, NullArgumentsAreRefused)
{
    LogCapture cap;
    Vec v(8);
    uint32_t out = 0;
    // Every null argument answers PARAM_NULL. Count has no status to return, so for a null vector
    // it answers 0.
    EXPECT_EQ(kb_status(bit_vector_set(nullptr, 0)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bit_vector_get(v.p, 0, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bit_vector_find_first_set(v.p, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bit_vector_find_first_unset_bit(nullptr, 0, &out)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bit_vector_foreach_set(v.p, nullptr, 0)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bit_vector_allocate(8, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bit_vector_resize(nullptr, 8)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bit_vector_and(v.p, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(bit_vector_count(nullptr), 0u);
    EXPECT_TRUE(cap.logged("NULL Pointer (cb)\n"));
}

TEST_F(BitVector, ResizeShrinkDropsBitsAtAndAboveTheNewSize)
{
    Vec v(130);
    // Shrinking to 100 bits leaves 2 words. Bits 100 and 129 are at or above the new size and are
    // dropped, leaving only bit 5.
    set_bits(v.p, {5, 100, 129});
    ASSERT_EQ(kb_status(bit_vector_resize(&v.p, 100)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit_vector_size(v.p), 100u);
    EXPECT_EQ(v->num_of_words, 2u);
    EXPECT_EQ(bit_vector_count(v.p), 1u);
    EXPECT_EQ(set_list(v.p), std::vector<uint32_t>{5});

    const uint32_t before = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
    ASSERT_EQ(kb_status(bit_vector_resize(&v.p, 130)), UTILS_STATUS_SUCCESS);
    // Going from 2 words to 3 changes the accounting by (16+24) − (16+16) = 8. If the old block
    // had been kept as well, the difference would be 40.
    EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E) - before, 8u) << "old block released";
    // Bits 100 and 129 do not come back when the vector grows again: the new words start clear.
    EXPECT_EQ(set_list(v.p), std::vector<uint32_t>{5});
    EXPECT_EQ(bit_vector_count(v.p), 1u);

    // Resizing to the current size keeps the same block, so the pointer is unchanged.
    bit_vector_t *same = v.p;
    EXPECT_EQ(kb_status(bit_vector_resize(&v.p, 130)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(v.p, same) << "same size changes nothing";
    // Shrinking to 0 bits succeeds and leaves an empty vector.
    ASSERT_EQ(kb_status(bit_vector_resize(&v.p, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit_vector_count(v.p), 0u);
}

TEST_F(BitVector, ResizeFailureKeepsTheOldVector)
{
    LogCapture cap;
    Vec v(70);
    set_bits(v.p, {3, 69});
    bit_vector_t *old = v.p;
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    // The failed resize answers NO_MEMORY and leaves v.p on the old block, with size 70 and bits 3
    // and 69 intact.
    EXPECT_EQ(kb_status(bit_vector_resize(&v.p, 500)), UTILS_STATUS_NO_MEMORY);
    EXPECT_TRUE(cap.logged("Failed to allocate memory 11 (Resize bit vector)\n"));
    EXPECT_EQ(v.p, old);
    EXPECT_EQ(bit_vector_size(v.p), 70u);
    EXPECT_EQ(set_list(v.p), (std::vector<uint32_t>{3, 69}));
}

TEST_F(BitVector, NotClearsTheTail)
{
    // 70 bits take 2 words, and word 1 holds bits 64 to 69. After not, bit 69 is clear and bits 64
    // to 68 are set, giving 0x1F. The count becomes 70 − 3 = 67.
    Vec v(70);
    set_bits(v.p, {0, 33, 69});
    ASSERT_EQ(kb_status(bit_vector_not(v.p)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit_vector_count(v.p), 67u);
    EXPECT_EQ(v->words[1], 0x1Full) << "bits 70 to 127 stay clear";
    EXPECT_EQ(v->words[0], ~((1ull << 0) | (1ull << 33)));
}

TEST_F(BitVector, FindFirstUnsetBit)
{
    LogCapture cap;
    Vec v(130);
    // Bits 0 to 9 are set. The statuses are not checked here because these indices are in range.
    for (uint32_t b = 0; b < 10; b++)
        bit_vector_set(v.p, b);
    struct {
        uint32_t start;
        kb_status rc;
        uint32_t bit;
    } cases[] = {{0, UTILS_STATUS_SUCCESS, 10},    {3, UTILS_STATUS_SUCCESS, 10},
                 {10, UTILS_STATUS_SUCCESS, 10},   {64, UTILS_STATUS_SUCCESS, 64},
                 {129, UTILS_STATUS_SUCCESS, 129}, {130, UTILS_STATUS_ENTRY_NOT_FOUND, 777}};
    for (auto c : cases) {
        uint32_t bit = 777;
        EXPECT_EQ(kb_status(bit_vector_find_first_unset_bit(v.p, c.start, &bit)), c.rc) << c.start;
        EXPECT_EQ(bit, c.bit) << c.start;
    }
    uint32_t bit = 777;
    // Only a start above the size is a parameter error, and it is logged. A start of 130 was
    // accepted.
    EXPECT_EQ(kb_status(bit_vector_find_first_unset_bit(v.p, 131, &bit)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Trying to search from bit 131 in a vector of 130 bits\n"));

    // Full vectors, with and without a partial last word: the position past
    // the size is written along with 5.
    for (uint32_t size : {64u, 130u}) {
        // not on a fresh vector sets every bit. After it the tail bits past 130 are clear, so a
        // search that ran past the size would report bit 130 with success; the test wants not
        // found, with the size written out.
        Vec full(size);
        bit_vector_not(full.p);
        bit = 0;
        EXPECT_EQ(kb_status(bit_vector_find_first_unset_bit(full.p, 1, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND) << size;
        EXPECT_EQ(bit, size);
    }
}

TEST_F(BitVector, FindSetBits)
{
    LogCapture cap;
    Vec v(200);
    uint32_t bit = 0;
    EXPECT_EQ(kb_status(bit_vector_find_first_set(v.p, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND);
    set_bits(v.p, {1, 64, 127, 199});
    EXPECT_EQ(set_list(v.p), (std::vector<uint32_t>{1, 64, 127, 199}));

    bit = 199;
    // 199 is the last bit, so finding the next set bit answers not found.
    EXPECT_EQ(kb_status(bit_vector_find_next_set(v.p, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND);
    bit = 200;
    EXPECT_EQ(kb_status(bit_vector_find_next_set(v.p, &bit)), UTILS_STATUS_PARAM_ERROR) << "the input bit is checked";
    EXPECT_TRUE(cap.logged("Trying to search from bit 200 in a vector of 200 bits\n"));
    // 0xFFFFFFFF would wrap to 0 if it were simply incremented; it is refused as out of range
    // instead.
    bit = 0xFFFFFFFFu;
    EXPECT_EQ(kb_status(bit_vector_find_next_set(v.p, &bit)), UTILS_STATUS_PARAM_ERROR);
}

struct Walk {
    // Bits reported to the callback, in call order.
    std::vector<uint32_t> seen;
    // The 1-based call on which the callback returns stop_rc; UINT32_MAX is never reached, so by
    // default every call returns 0.
    uint32_t stop_at = UINT32_MAX;
    utils_status_t stop_rc = 0;
    // When set, each reported bit is cleared from this vector during the walk.
    bit_vector_t *clear_in = nullptr;
    testsupport::ThrowAt *thrower = nullptr; // throws before clearing
};

// The Walk arrives through the uint64_t data argument. The callback records the bit, optionally
// throws, optionally clears the bit, and returns stop_rc only on the stop_at-th call.
utils_status_t walk_cb(uint32_t bit, uint64_t data)
{
    auto *w = reinterpret_cast<Walk *>(data);
    w->seen.push_back(bit);
    if (w->thrower)
        w->thrower->call();
    if (w->clear_in)
        bit_vector_clear(w->clear_in, bit);
    return w->seen.size() == w->stop_at ? w->stop_rc : 0;
}

TEST_F(BitVector, ForeachSet)
{
    Vec v(300);
    set_bits(v.p, {0, 2, 64, 65, 299});
    struct {
        uint32_t stop_at;
        utils_status_t stop_rc;
        kb_status rc;
        size_t calls;
    } cases[] = {{UINT32_MAX, 0, UTILS_STATUS_SUCCESS, 5},
                 {2, 17, UTILS_STATUS_SUCCESS, 2},
                 {3, 5, UTILS_STATUS_ENTRY_NOT_FOUND, 3},
                 {1, 18, UTILS_STATUS_RESOURCE_IN_USE, 1}};
    for (auto c : cases) {
        Walk w;
        w.stop_at = c.stop_at;
        w.stop_rc = c.stop_rc;
        EXPECT_EQ(kb_status(bit_vector_foreach_set(v.p, walk_cb, reinterpret_cast<uint64_t>(&w))), c.rc) << c.stop_rc;
        EXPECT_EQ(w.seen.size(), c.calls) << c.stop_rc;
    }

    Walk clearing;
    // Clearing the reported bit inside the callback is allowed: all 5 bits are still visited in
    // order, and the count ends at 0.
    clearing.clear_in = v.p;
    EXPECT_EQ(kb_status(bit_vector_foreach_set(v.p, walk_cb, reinterpret_cast<uint64_t>(&clearing))),
              UTILS_STATUS_SUCCESS);
    EXPECT_EQ(clearing.seen, (std::vector<uint32_t>{0, 2, 64, 65, 299}));
    EXPECT_EQ(bit_vector_count(v.p), 0u);
}

// A foreach callback that throws counts as one that answered
// UTILS_STATUS_ERROR: the walk ends there, the bits it cleared before stay
// cleared, the others set, and the count agrees with the bits.
TEST_F(BitVector, ThrowingForeachCallbackEndsTheWalkAsAFailure)
{
    // The bits straddle the 63/64 word boundary and reach into words 2 and 4, so a walk cut short
    // can stop in any word.
    const std::vector<uint32_t> bits = {0, 2, 63, 64, 65, 130, 299};
    testsupport::ThrowAt thrower;
    // The expectations treat k as the number of the callback call that throws, with 0 meaning none
    // throws. For k = 3 the callback sees 0, 2 and 63; it clears 0 and 2, then throws before
    // clearing 63; five bits remain set and the count is 5.
    testsupport::throw_at_every_call(thrower, [&](unsigned long k) {
        Vec v(300);
        for (uint32_t b : bits)
            ASSERT_EQ(kb_status(bit_vector_set(v.p, b)), UTILS_STATUS_SUCCESS);
        Walk w;
        w.clear_in = v.p;
        w.thrower = &thrower;
        EXPECT_EQ(kb_status(bit_vector_foreach_set(v.p, walk_cb, reinterpret_cast<uint64_t>(&w))),
                  k ? UTILS_STATUS_ERROR : UTILS_STATUS_SUCCESS);
        const size_t walked = k ? k : bits.size();
        EXPECT_EQ(w.seen, std::vector<uint32_t>(bits.begin(), bits.begin() + static_cast<long>(walked)));
        const size_t cleared = k ? k - 1 : bits.size();
        EXPECT_EQ(set_list(v.p), std::vector<uint32_t>(bits.begin() + static_cast<long>(cleared), bits.end()));
        EXPECT_EQ(bit_vector_count(v.p), bits.size() - cleared);
    });
}

TEST_F(BitVector, LogicOperationsNeedEqualSizes)
{
    LogCapture cap;
    // 65 bits take 2 words and 64 bits take 1, so the sizes differ in both bits and words. The
    // message names the source's size first.
    Vec a(65), b(64);
    set_bits(a.p, {1, 64});
    struct {
        utils_status_t (*op)(bit_vector_t *, const bit_vector_t *);
        const char *msg;
    } cases[] = {
        {bit_vector_and, "Bit vector of size 64 is incompatible for logic operation AND with bit vector of size 65\n"},
        {bit_vector_or, "Bit vector of size 64 is incompatible for logic operation OR with bit vector of size 65\n"},
        {bit_vector_xor, "Bit vector of size 64 is incompatible for logic operation XOR with bit vector of size 65\n"},
        {bit_vector_assign, "Bit vector of size 64 is incompatible for assignment with bit vector of size 65\n"},
    };
    for (auto &c : cases) {
        cap.clear();
        EXPECT_EQ(kb_status(c.op(a.p, b.p)), UTILS_STATUS_PARAM_ERROR) << c.msg;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.msg});
        // A refused operation leaves the destination's bits as they were.
        EXPECT_EQ(set_list(a.p), (std::vector<uint32_t>{1, 64})) << "unchanged";
    }
}

TEST_F(BitVector, LogicOperationsRecount)
{
    // a = {1,2,70} and b = {2,3,99}. AND keeps {2}, OR takes the union, XOR keeps the bits in
    // exactly one of them, and assign copies b.
    Vec a(100), b(100);
    set_bits(a.p, {1, 2, 70});
    set_bits(b.p, {2, 3, 99});
    struct {
        utils_status_t (*op)(bit_vector_t *, const bit_vector_t *);
        std::vector<uint32_t> want;
    } cases[] = {
        {bit_vector_and, {2}},
        {bit_vector_or, {1, 2, 3, 70, 99}},
        {bit_vector_xor, {1, 3, 70, 99}},
        {bit_vector_assign, {2, 3, 99}},
    };
    for (auto &c : cases) {
        Vec d(100);
        // Each case starts from a fresh copy of a, so the operations do not chain.
        ASSERT_EQ(kb_status(bit_vector_assign(d.p, a.p)), UTILS_STATUS_SUCCESS);
        ASSERT_EQ(kb_status(c.op(d.p, b.p)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(set_list(d.p), c.want);
        // The count must agree with the listed bits, which shows each operation recounts.
        EXPECT_EQ(bit_vector_count(d.p), c.want.size());
    }
}

TEST_F(BitVector, AssignArray)
{
    LogCapture cap;
    Vec v(64);
    const uint32_t three[] = {1, 2, 3};
    // 64 bits is 1 word, which holds 2 elements, so 3 elements exceed the range. The message gives
    // the vector's size in words, not bits.
    EXPECT_EQ(kb_status(bit_vector_assign_array(&v.p, three, 3)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_TRUE(cap.logged("Source array of size 3 is incompatible for assignment with bit vector of size 1\n"));
    EXPECT_EQ(bit_vector_count(v.p), 0u);

    const uint32_t two[] = {0x80000001u, 0x00000003u};
    ASSERT_EQ(kb_status(bit_vector_assign_array(&v.p, two, 2)), UTILS_STATUS_SUCCESS);
    // 0x80000001 sets bits 0 and 31, and element 1 (0x3) sets bits 32 and 33, for a count of 4.
    EXPECT_EQ(v->words[0], 0x0000000380000001ull) << "element 0 is the low half";
    EXPECT_EQ(bit_vector_count(v.p), 4u);

    // Fewer elements keep the remaining words; the count covers them all.
    Vec w(130);
    set_bits(w.p, {0, 100});
    const uint32_t one[] = {0xF0u};
    // 0xF0 sets bits 4 to 7 and replaces bits 0 to 31, so bit 0 is cleared. Bit 100 in word 1 is
    // untouched.
    ASSERT_EQ(kb_status(bit_vector_assign_array(&w.p, one, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(set_list(w.p), (std::vector<uint32_t>{4, 5, 6, 7, 100}));
    EXPECT_EQ(bit_vector_count(w.p), 5u);
}

TEST_F(BitVector, AssignArrayIgnoresBitsBeyondTheSize)
{
    Vec v(40);
    const uint32_t ones[] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // Two all-ones elements could fill 64 bits, but only the first 40 are kept: the word is 2^40 −
    // 1 and the count is 40.
    ASSERT_EQ(kb_status(bit_vector_assign_array(&v.p, ones, 2)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit_vector_count(v.p), 40u);
    EXPECT_EQ(v->words[0], (1ull << 40) - 1);
    // not of all 40 bits leaves nothing set, which shows the tail above bit 39 stayed clear.
    ASSERT_EQ(kb_status(bit_vector_not(v.p)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit_vector_count(v.p), 0u);
    uint32_t bit = 0;
    EXPECT_EQ(kb_status(bit_vector_find_first_set(v.p, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND);
}

// The word count of a size near 2^32 is formed in 64 bits.
TEST_F(BitVector, SizeNearTheTopOfTheRange)
{
    Vec v(0xFFFFFFFFu);
    ASSERT_NE(v.p, nullptr);
    // The size rounded up is (2^32 − 1 + 63)/64 = 2^26 = 0x4000000 words, or 512 MiB of words.
    EXPECT_EQ(v->num_of_words, 0x4000000u);
    ASSERT_EQ(kb_status(bit_vector_set(v.p, 0xFFFFFFFEu)), UTILS_STATUS_SUCCESS);
    uint32_t bit = 0;
    ASSERT_EQ(kb_status(bit_vector_find_first_set(v.p, &bit)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(bit, 0xFFFFFFFEu);
    EXPECT_EQ(kb_status(bit_vector_find_next_set(v.p, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND);
    // The search starts on the set last bit, finds no clear bit up to the size, and writes the
    // size, 0xFFFFFFFF.
    EXPECT_EQ(kb_status(bit_vector_find_first_unset_bit(v.p, 0xFFFFFFFEu, &bit)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(bit, 0xFFFFFFFFu);
}

class BitVectorDump : public BitVector {
protected:
    // The dump tests need the pretty printer; it is deinitialised before the base TearDown runs.
    void SetUp() override { ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS); }
    void TearDown() override
    {
        dbg_utils_pprinter_deinit();
        BitVector::TearDown();
    }
};

// Every third bit and the last one set, so each line shows where it starts
// and the last line its final bit.
TEST_F(BitVectorDump, Goldens)
{
    struct {
        uint32_t size;
        std::vector<uint32_t> labels; // first bit of every bit line
        size_t last_len;              // bits on the last line
    } cases[] = {
        {0, {}, 0}, {1, {0}, 1}, {190, {0}, 190}, {191, {0, 190}, 1}, {400, {0, 190, 380}, 20},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        Vec v(c.size);
        for (uint32_t i = 0; i < c.size; i++) {
            if (i % 3 == 0 || i + 1 == c.size) {
                ASSERT_EQ(kb_status(bit_vector_set(v.p, i)), UTILS_STATUS_SUCCESS);
            }
        }
        DumpOutputs out;
        bit_vector_debug_dump(v.p, out.key());
        const std::string txt = out.txt.str();
        EXPECT_TRUE(matches_golden("bit_vector_dump_" + std::to_string(c.size) + ".txt", txt));

        // Three field lines, then one line per label, each ended by a line feed.
        std::istringstream lines(txt);
        std::string line;
        for (const char *field : {"Size in bits", "Size in words", "bits set"}) {
            ASSERT_TRUE(std::getline(lines, line));
            // rfind with position 0 is a starts-with check.
            EXPECT_EQ(line.rfind(field, 0), 0u) << line;
        }
        for (uint32_t label : c.labels) {
            ASSERT_TRUE(std::getline(lines, line)) << label;
            char head[16];
            // "%7u: " is 7 right-aligned digits plus a colon and a space, which is the 9 added to
            // the bit count on the next check.
            std::snprintf(head, sizeof head, "%7u: ", label);
            EXPECT_EQ(line.rfind(head, 0), 0u) << line;
            EXPECT_EQ(line.size(), 9 + (label == c.labels.back() ? c.last_len : 190)) << line;
        }
        // Nothing may follow the last bit line. For size 0 the text is just the three field lines.
        EXPECT_FALSE(std::getline(lines, line)) << line;
        EXPECT_EQ(txt.back(), '\n');
    }
}

// The bit lines are text only: a JSON-only registration gets the fields.
TEST_F(BitVectorDump, JsonOnlyAndNullVector)
{
    Vec v(400);
    ASSERT_EQ(kb_status(bit_vector_set(v.p, 399)), UTILS_STATUS_SUCCESS);
    testsupport::MemStream json;
    // The stream is registered for JSON output only, so the dump writes no bit lines there.
    dbg_utils_pprinter_params_t params = {nullptr, json.fp(), 1, nullptr};
    ASSERT_EQ(kb_status(dbg_utils_pprinter_add(json.fp(), &params)), UTILS_STATUS_SUCCESS);
    bit_vector_debug_dump(v.p, json.fp());
    ASSERT_EQ(kb_status(dbg_utils_pprinter_remove(json.fp())), UTILS_STATUS_SUCCESS);
    cJSON *doc = cJSON_Parse(json.str().c_str());
    ASSERT_NE(doc, nullptr) << json.str();
    std::vector<std::string> members;
    // A non-string member shows as "?", so a change of type fails the comparison.
    for (const cJSON *m = doc->child; m; m = m->next)
        members.push_back(std::string(m->string) + "=" + (cJSON_IsString(m) ? m->valuestring : "?"));
    cJSON_Delete(doc);
    // 400 bits round up to 7 words, since 400/64 = 6.25. All three fields are strings.
    EXPECT_EQ(members, (std::vector<std::string>{"Size in bits=400", "Size in words=7", "bits set=1"}));

    LogCapture cap;
    DumpOutputs out;
    // A null vector writes nothing and logs exactly one null-pointer line.
    bit_vector_debug_dump(nullptr, out.key());
    EXPECT_EQ(out.txt.str(), "");
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"NULL Pointer (bit_vector)\n"});
}

// Random operations on a vector and a second one of the same size, checked
// after each step against std::vector<bool>.
TEST_F(BitVector, RandomizedAgainstVectorOfBool)
{
    // TearDown restores the verbosity after the test.
    bit_vector_log_verbosity_level_set(0); // out-of-range calls are expected here
    // A fixed seed makes every run the same sequence, and the step number in each message
    // pinpoints the failing operation.
    std::mt19937 rng(20240611u);
    // rnd(0) answers 0 instead of taking a modulo by zero.
    auto rnd = [&](uint32_t n) { return n ? static_cast<uint32_t>(rng() % n) : 0u; };
    std::vector<bool> ma(77), mb(77);
    Vec a(77), b(77);

    // Checks size, every bit, the count, and that the bits above the size in the last word are
    // zero. For 77 bits, word 1 holds 13 bits, so shifting it right by 13 must leave 0.
    auto check_same = [&](const char *op, int step) {
        ASSERT_EQ(bit_vector_size(a.p), ma.size()) << op << " step " << step;
        uint32_t n = 0;
        for (uint32_t i = 0; i < ma.size(); i++) {
            uint32_t v = 2;
            ASSERT_EQ(kb_status(bit_vector_get(a.p, i, &v)), UTILS_STATUS_SUCCESS);
            ASSERT_EQ(v, ma[i] ? 1u : 0u) << op << " step " << step << " bit " << i;
            n += ma[i];
        }
        ASSERT_EQ(bit_vector_count(a.p), n) << op << " step " << step;
        // The tail check is skipped when there are no words or the size is a multiple of 64.
        if (a->num_of_words && ma.size() % 64) {
            ASSERT_EQ(a->words[a->num_of_words - 1] >> (ma.size() % 64), 0u) << op << " step " << step;
        }
    };

    for (int step = 0; step < 20000; step++) {
        const uint32_t size = static_cast<uint32_t>(ma.size());
        // The bit falls in [0, size+1], so size and size+1 exercise refused calls.
        const uint32_t bit = rnd(size + 2); // sometimes out of range
        const char *op = "";
        // Eleven choices: set is drawn twice as often, and 10 falls to the default.
        switch (rnd(11)) {
        case 0:
        case 1:
            op = "set";
            EXPECT_EQ(kb_status(bit_vector_set(a.p, bit)),
                      bit < size ? UTILS_STATUS_SUCCESS : UTILS_STATUS_PARAM_ERROR);
            if (bit < size)
                ma[bit] = true;
            break;
        case 2:
            op = "clear";
            EXPECT_EQ(kb_status(bit_vector_clear(a.p, bit)),
                      bit < size ? UTILS_STATUS_SUCCESS : UTILS_STATUS_PARAM_ERROR);
            if (bit < size)
                ma[bit] = false;
            break;
        case 3: {
            op = "resize";
            const uint32_t ns = rnd(300);
            ASSERT_EQ(kb_status(bit_vector_resize(&a.p, ns)), UTILS_STATUS_SUCCESS);
            // Both vectors are resized together so the logic operations always see equal sizes.
            // std::vector::resize drops the tail and adds false bits, matching shrink and grow
            // here.
            ASSERT_EQ(kb_status(bit_vector_resize(&b.p, ns)), UTILS_STATUS_SUCCESS);
            ma.resize(ns);
            mb.resize(ns);
            break;
        }
        case 4:
            op = "not";
            ASSERT_EQ(kb_status(bit_vector_not(a.p)), UTILS_STATUS_SUCCESS);
            ma.flip();
            break;
        case 5: {
            op = "second";
            // The size check stops rnd(0) = 0 from indexing an empty mb.
            for (uint32_t k = 0, n = rnd(8); k < n && size; k++) {
                const uint32_t i = rnd(size);
                mb[i] = !mb[i];
                if (mb[i])
                    bit_vector_set(b.p, i);
                else
                    bit_vector_clear(b.p, i);
            }
            break;
        }
        case 6: {
            op = "logic";
            const uint32_t which = rnd(3);
            utils_status_t (*fn[])(bit_vector_t *, const bit_vector_t *) = {bit_vector_and, bit_vector_or,
                                                                            bit_vector_xor};
            ASSERT_EQ(kb_status(fn[which](a.p, b.p)), UTILS_STATUS_SUCCESS);
            for (uint32_t i = 0; i < size; i++)
                ma[i] = which == 0 ? (ma[i] && mb[i]) : which == 1 ? (ma[i] || mb[i]) : (ma[i] != mb[i]);
            break;
        }
        case 7: {
            op = "find_first_unset";
            uint32_t got = 0;
            const uint32_t start = rnd(size + 2);
            utils_status_t rc = bit_vector_find_first_unset_bit(a.p, start, &got);
            // A start above the size is refused. A start equal to the size is accepted and answers
            // not found.
            if (start > size) {
                EXPECT_EQ(kb_status(rc), UTILS_STATUS_PARAM_ERROR);
                break;
            }
            uint32_t want = start;
            while (want < size && ma[want])
                want++;
            EXPECT_EQ(kb_status(rc), want < size ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ENTRY_NOT_FOUND)
                << "start " << start;
            // At start == size nothing is written, so got is compared only below the size.
            if (start < size) {
                EXPECT_EQ(got, want) << "start " << start;
            }
            break;
        }
        case 8: {
            op = "walk";
            std::vector<uint32_t> want;
            for (uint32_t i = 0; i < size; i++)
                if (ma[i])
                    want.push_back(i);
            EXPECT_EQ(set_list(a.p), want);
            Walk w;
            EXPECT_EQ(kb_status(bit_vector_foreach_set(a.p, walk_cb, reinterpret_cast<uint64_t>(&w))),
                      UTILS_STATUS_SUCCESS);
            EXPECT_EQ(w.seen, want);
            break;
        }
        case 9: {
            op = "assign_array";
            // At most 2 elements per word, so the length stays within range and the call must
            // succeed.
            std::vector<uint32_t> arr(rnd(2 * a->num_of_words + 1));
            for (auto &x : arr)
                x = static_cast<uint32_t>(rng());
            ASSERT_EQ(kb_status(bit_vector_assign_array(&a.p, arr.data(), static_cast<uint32_t>(arr.size()))),
                      UTILS_STATUS_SUCCESS);
            // Bits past the array's end keep their model values, matching assign_array leaving the
            // remaining words alone.
            for (uint32_t i = 0; i < size && i / 32 < arr.size(); i++)
                ma[i] = (arr[i / 32] >> (i % 32)) & 1u;
            break;
        }
        default: {
            op = "assign";
            // assign copies its second argument into its first, so b becomes a.
            ASSERT_EQ(kb_status(bit_vector_assign(b.p, a.p)), UTILS_STATUS_SUCCESS);
            mb = ma;
            break;
        }
        }
        check_same(op, step);
        // Returning at the first failure keeps 20000 steps from flooding the output.
        if (HasFatalFailure() || HasNonfatalFailure())
            return;
    }
}

// Bits of a vector recounted one by one: the set count must agree.
uint32_t recount(const bit_vector_t *v)
{
    // Counts via get, independently of the stored count.
    uint32_t n = 0;
    for (uint32_t i = 0; i < bit_vector_size(v); i++) {
        uint32_t bit = 0;
        EXPECT_EQ(kb_status(bit_vector_get(v, i, &bit)), UTILS_STATUS_SUCCESS);
        n += bit;
    }
    return n;
}

// The life of a vector under a failing heap: allocate, set, grow, shrink,
// logic operations with a second vector, array assignment, dump, grow
// again, free. Every call answers 0 or 11; a failed resize keeps the old
// vector; the accounting balances once everything is freed.
class BitVectorOom : public BitVector {
protected:
    void SetUp() override { ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS); }
    void TearDown() override
    {
        dbg_utils_pprinter_deinit();
        BitVector::TearDown();
    }
};

TEST_F(BitVectorOom, SweepLifecycle)
{
    // One status slot for each of the eight steps of the sequence.
    constexpr int kCalls = 8;
    // Sizes the vector has after each resize that succeeds.
    constexpr uint32_t kSizes[] = {130, 300, 100, 1000};
    testsupport::NullStream stream;
    dbg_utils_pprinter_params_t params = {stream.fp(), stream.fp(), 0, nullptr};
    ASSERT_EQ(kb_status(dbg_utils_pprinter_add(stream.fp(), &params)), UTILS_STATUS_SUCCESS);
    // The baseline lets each sweep run show the accounting fully balanced.
    const uint32_t accounted = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);

    // rc starts zeroed, so steps that never run read as success. Later steps keep using *v after a
    // failed resize because the old vector remains.
    auto sequence = [&](bit_vector_t **v, utils_status_t *rc) {
        rc[0] = bit_vector_allocate(kSizes[0], v);
        if (rc[0] != UTILS_STATUS_SUCCESS)
            return;
        // OR-ing the statuses gives 0 only when every call answered 0.
        rc[1] = bit_vector_set(*v, 5) | bit_vector_set(*v, 100) | bit_vector_set(*v, 129);
        rc[2] = bit_vector_resize(v, kSizes[1]);
        rc[3] = bit_vector_resize(v, kSizes[2]);
        bit_vector_t *w = nullptr;
        // w is sized from *v as it stands, so the logic operations match whichever resizes
        // succeeded.
        rc[4] = bit_vector_allocate(bit_vector_size(*v), &w);
        if (rc[4] == UTILS_STATUS_SUCCESS) {
            rc[4] = bit_vector_or(w, *v) | bit_vector_xor(*v, w) | bit_vector_assign(*v, w) | bit_vector_not(w);
            // If w was not allocated, rc[5] stays 0.
            rc[5] = bit_vector_free(w);
        }
        const uint32_t array[2] = {0xF0u, 0x1u};
        rc[6] = bit_vector_assign_array(v, array, 2);
        bit_vector_debug_dump(*v, stream.fp());
        rc[7] = bit_vector_resize(v, kSizes[3]);
    };

    testsupport::at_lowest_and_highest_verbosity(bit_vector_log_verbosity_level_set, 5, [&] {
        // A fault-free run counts the allocations the sequence makes, and the sweep covers each
        // one.
        const unsigned long total = alloc_fault::count([&] {
            bit_vector_t *v = nullptr;
            utils_status_t rc[kCalls] = {};
            sequence(&v, rc);
            bit_vector_free(v);
        });
        ASSERT_GE(total, 5u);
        // Runs the sequence once for each allocation number and mode, making that allocation fail.
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            bit_vector_t *v = nullptr;
            utils_status_t rc[kCalls] = {};
            sequence(&v, rc);
            // The fault is disarmed after reading, so the checks, the regrowth and the frees below
            // run without failures.
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
            EXPECT_GE(failed, 1u);
            for (int i = 0; i < kCalls; i++) {
                EXPECT_TRUE(rc[i] == UTILS_STATUS_SUCCESS || rc[i] == UTILS_STATUS_NO_MEMORY)
                    << "call " << i << " rc " << kb_status(rc[i]);
            }
            if (rc[0] != UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(v, nullptr);
            } else {
                // The expected size is the one set by the last successful resize among steps 2, 3
                // and 7. For example, if only step 7 fails the size is 100; if only step 2 fails
                // it is also 100.
                uint32_t size = kSizes[0];
                for (int i : {2, 3, 7}) {
                    if (rc[i] == UTILS_STATUS_SUCCESS)
                        size = kSizes[i == 2 ? 1 : i == 3 ? 2 : 3];
                }
                EXPECT_EQ(bit_vector_size(v), size);
                EXPECT_EQ(bit_vector_count(v), recount(v));
                // Still usable: it grows, and its bits stay.
                const uint32_t count = bit_vector_count(v);
                // Growing by 64 and setting the new last bit must raise the count by one, which
                // shows the vector still works after the failures.
                EXPECT_EQ(kb_status(bit_vector_resize(&v, size + 64)), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(kb_status(bit_vector_set(v, size + 63)), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(bit_vector_count(v), count + 1);
                EXPECT_EQ(kb_status(bit_vector_free(v)), UTILS_STATUS_SUCCESS);
            }
            // Whatever failed, v and w have been freed, so the accounting is back at its baseline.
            EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E), accounted);
        });
    });
    // Removes the stream registered at the start.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(stream.fp())), UTILS_STATUS_SUCCESS);
}

} // namespace
