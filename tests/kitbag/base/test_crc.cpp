// Table-driven CRCs: published check values, zlib as a peer for the reflected
// 32-bit CRC, bit-at-a-time references for the others, lazy table filling.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fault.h"
#include "crc.h"
#include "qz_comp_test.h"

namespace {

// The nine ASCII digits over which CRC catalogues quote their check values, kept without a
// terminator so the length is 9.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
// Reflected form of the CRC-32 polynomial, the one zlib uses; kCrc32Msb is the same polynomial
// written most-significant bit first.
constexpr uint32_t kCrc32 = 0xEDB88320u;
constexpr uint32_t kCrc32Msb = 0x04C11DB7u;

// The same seed gives the same bytes on every run, so a failure names a reproducible input; only
// the low byte of each draw is kept.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Bit at a time, from 0, no final XOR: independent of any table.
uint32_t bitwise_msb(const uint8_t *p, size_t len, uint32_t poly, unsigned width)
{
    // The mask is built in 64 bits so that width 32 gives 0xFFFFFFFF instead of shifting a 32-bit
    // value by its full width.
    const uint64_t mask = (uint64_t{1} << width) - 1;
    uint64_t crc = 0;
    for (size_t i = 0; i < len; i++)
        for (int k = 7; k >= 0; k--) {
            // Input bits go in highest first; the register's top bit XOR the incoming bit decides
            // whether the polynomial is fed back after the shift.
            const uint64_t top = ((crc >> (width - 1)) ^ (p[i] >> k)) & 1u;
            crc = (crc << 1) & mask;
            if (top)
                crc ^= poly & mask;
        }
    return static_cast<uint32_t>(crc);
}

// LSB-first counterpart: each byte is XORed into the low end and shifted out to the right, so poly
// must be given in reflected form, such as kCrc32 or 0xA001.
uint32_t bitwise_reflected(const uint8_t *p, size_t len, uint32_t poly)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++)
            crc = (crc & 1u) ? (crc >> 1) ^ poly : crc >> 1;
    }
    return crc;
}

uint32_t zlib_peer(const uint8_t *p, size_t len)
{
    // zlib inverts the register on entry and on exit; starting from 0xFFFFFFFF makes its register
    // begin at 0, and the outer ~ undoes the exit inversion, giving the zero-start, no-final-XOR
    // convention that crc32_hash is checked against.
    return ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, p, static_cast<uInt>(len)));
}

TEST(Crc, CheckValuesOnTheNineDigits)
{
    struct Case {
        const char *name;
        std::function<uint32_t(crc16_table_t *)> run;
        uint32_t expected;
    };
    const Case cases[] = {
        {"crc_16 ARC", [](crc16_table_t *t) { return crc_16(t, kDigits, 9, 0xA001); }, 0xBB3D},
        {"crc_16_msb XMODEM", [](crc16_table_t *t) { return crc_16_msb(t, kDigits, 9, 0x1021); }, 0x31C3},
        {"crc_msb/16 XMODEM", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x1021, 16); }, 0x31C3},
        {"crc_msb/8 SMBUS", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x07, 8); }, 0xF4},
        {"crc_msb/15 CAN", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x4599, 15); }, 0x059E},
        {"crc_msb/12 DECT", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x80F, 12); }, 0xF5B},
        {"crc_msb/10 ATM", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x233, 10); }, 0x199},
        {"crc_msb/7 MMC", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x09, 7); }, 0x75},
        // GSM's final XOR (0x3F, 0x7) taken back out.
        {"crc_msb/6 GSM", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x2F, 6); }, 0x13 ^ 0x3F},
        {"crc_msb/3 GSM", [](crc16_table_t *t) { return crc_msb(t, kDigits, 9, 0x3, 3); }, 0x4 ^ 0x7},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh table, so the polynomial passed is the one that fills it, and the
        // flag check confirms the call marked it filled.
        crc16_table_t table{};
        EXPECT_EQ(c.run(&table), c.expected) << c.name;
        EXPECT_EQ(table.initialized, 1u) << c.name;
    }

    crc32_table_t t32{};
    // Reflected CRC-32 from a zero register with no final XOR, the same value zlib_peer gives for
    // the digits.
    EXPECT_EQ(crc32_hash(&t32, kDigits, 9, kCrc32, CRC32_VARIANT_REFLECTED), 0x2DFD2D88u);
    crc32_table_t msb{};
    // CRC-32/CKSUM's check value without its final XOR.
    EXPECT_EQ(crc32_hash(&msb, kDigits, 9, kCrc32Msb, CRC32_VARIANT_MSB_FIRST), 0x765E7680u ^ 0xFFFFFFFFu);
}

TEST(Crc, NarrowWidthsMatchBitwise)
{
    const auto data = random_bytes(100, 1);
    std::mt19937 rng(2);
    for (uint16_t width = 1; width <= 16; width++) {
        // A random polynomial of the given width with its low bit forced on, so each width from 1
        // to 16 meets a different polynomial.
        const uint16_t poly = static_cast<uint16_t>((rng() & ((1u << width) - 1)) | 1u);
        crc16_table_t table{};
        EXPECT_EQ(crc_msb(&table, data.data(), data.size(), poly, width),
                  bitwise_msb(data.data(), data.size(), poly, width))
            << "width " << width << " poly 0x" << std::hex << poly;
    }
}

TEST(Crc, WidthOutsideRangeGivesZeroAndLeavesTheTable)
{
    // Only widths 1 to 16 are accepted; 0, 17 and the largest value all give 0 without marking the
    // table filled.
    for (uint16_t width : {0, 17, 0xFFFF}) {
        crc16_table_t table{};
        EXPECT_EQ(crc_msb(&table, kDigits, 9, 0x1021, width), 0u) << width;
        EXPECT_EQ(table.initialized, 0u) << width;
    }
}

TEST(Crc, UpdateCrc16StepsLikeCrc16)
{
    const auto data = random_bytes(257, 3);
    crc16_table_t whole{}, steps{};
    uint16_t crc = 0;
    for (uint8_t b : data)
        crc = update_crc_16(&steps, crc, b, 0xA001);
    EXPECT_EQ(crc, crc_16(&whole, data.data(), data.size(), 0xA001));
    EXPECT_EQ(crc, bitwise_reflected(data.data(), data.size(), 0xA001));
    // Whether it is filled one byte at a time or in a single call, both tables must end
    // byte-for-byte the same.
    EXPECT_EQ(std::memcmp(&whole, &steps, sizeof whole), 0);
}

TEST(Crc, NullBufferOnlyFillsTheTable)
{
    crc16_table_t t16{};
    // A null buffer yields 0 yet still fills the table; the next call passes polynomial 0, which
    // is ignored because the table is already filled, and still gets the check value.
    EXPECT_EQ(crc_16(&t16, nullptr, 9, 0xA001), 0u);
    EXPECT_EQ(t16.initialized, 1u);
    EXPECT_EQ(crc_16(&t16, kDigits, 9, 0), 0xBB3Du);

    crc16_table_t msb{};
    EXPECT_EQ(crc_16_msb(&msb, nullptr, 9, 0x1021), 0u);
    EXPECT_EQ(crc_16_msb(&msb, kDigits, 9, 0), 0x31C3u);

    crc32_table_t t32{};
    EXPECT_EQ(crc32_hash(&t32, nullptr, 9, kCrc32, CRC32_VARIANT_REFLECTED), 0u);
    EXPECT_EQ(t32.initialized, 1u);
    // Zero length yields 0 even on a filled table.
    EXPECT_EQ(crc32_hash(&t32, kDigits, 0, kCrc32, CRC32_VARIANT_REFLECTED), 0u);
    EXPECT_EQ(crc32_hash(&t32, kDigits, 9, 0, CRC32_VARIANT_REFLECTED), 0x2DFD2D88u);
}

TEST(Crc, FilledTableKeepsItsFirstPolynomial)
{
    crc16_table_t t16{};
    ASSERT_EQ(crc_16(&t16, kDigits, 9, 0xA001), 0xBB3Du);
    // 0x8408 is ignored: a filled table hashes with the polynomial it was first filled from, and
    // update_crc_16 follows the same rule.
    EXPECT_EQ(crc_16(&t16, kDigits, 9, 0x8408), 0xBB3Du);
    EXPECT_EQ(update_crc_16(&t16, 0, '1', 0x8408), crc_16(&t16, kDigits, 1, 0xA001));

    const auto data = random_bytes(4096, 4);
    crc32_table_t t32{};
    ASSERT_EQ(crc32_hash(&t32, data.data(), 8, kCrc32, CRC32_VARIANT_REFLECTED), zlib_peer(data.data(), 8));
    // A different polynomial on the already filled 32-bit table still gives zlib's result over
    // 4096 bytes, so the long-buffer path also keeps the first polynomial.
    EXPECT_EQ(crc32_hash(&t32, data.data(), data.size(), 0x82F63B78u, CRC32_VARIANT_REFLECTED),
              zlib_peer(data.data(), data.size()));
}

TEST(Crc, Crc32TableEntries)
{
    // For the reflected table, byte 0x80 reaches bit 0 after seven right shifts and the eighth
    // feeds the polynomial back, so entry 128 equals the polynomial; MSB-first mirrors this, with
    // byte 1 starting at bit 24, reaching bit 31 and making entry 1 the polynomial.
    struct {
        uint32_t poly, variant;
        uint32_t e1, e128, e255;
    } cases[] = {
        {kCrc32, CRC32_VARIANT_REFLECTED, 0x77073096u, kCrc32, 0x2D02EF8Du},
        {kCrc32Msb, CRC32_VARIANT_MSB_FIRST, kCrc32Msb, 0x690CE0EEu, 0xB1F740B4u},
    };
    for (const auto &c : cases) {
        crc32_table_t t{};
        crc32_init_table(&t, c.poly, c.variant);
        EXPECT_EQ(t.initialized, 1u);
        EXPECT_EQ(t.entries[0], 0u);
        EXPECT_EQ(t.entries[1], c.e1);
        EXPECT_EQ(t.entries[128], c.e128);
        EXPECT_EQ(t.entries[255], c.e255);

        // Hashing long buffers leaves the caller's table as it was filled.
        crc32_table_t before = t;
        const auto data = random_bytes(1 << 16, 5);
        crc32_hash(&t, data.data(), data.size(), c.poly, c.variant);
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    }
}

TEST(Crc, InitTableRefillsAndFlushClears)
{
    crc32_table_t t{};
    crc32_init_table(&t, kCrc32Msb, CRC32_VARIANT_MSB_FIRST);
    // A second init replaces the first polynomial, unlike crc32_hash, which keeps a filled table
    // as it is.
    crc32_init_table(&t, kCrc32, CRC32_VARIANT_REFLECTED);
    EXPECT_EQ(crc32_hash(&t, kDigits, 9, 0, CRC32_VARIANT_REFLECTED), 0x2DFD2D88u);

    // Init with the unknown variant 2 zeroes every entry yet still marks the table filled.
    crc32_init_table(&t, kCrc32, 2);
    EXPECT_EQ(t.initialized, 1u);
    for (uint32_t e : t.entries)
        ASSERT_EQ(e, 0u);

    crc32_init_table(&t, kCrc32, CRC32_VARIANT_REFLECTED);
    // Flushing zeroes the whole struct, flag included, so the next hash refills it; a null table
    // is accepted.
    crc32_flush_table(&t);
    const crc32_table_t zero{};
    EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
    crc32_flush_table(nullptr);
}

// An unknown variant must not mark a fresh all-zero table as filled: every
// later CRC through it would come out 0.
TEST(Crc, UnknownVariantLeavesTheTableUntouched)
{
    const crc32_table_t zero{};
    crc32_table_t t{};
    EXPECT_EQ(crc32_hash(&t, kDigits, 9, kCrc32, 2), 0u);
    EXPECT_EQ(std::memcmp(&t, &zero, sizeof t), 0);
    // The untouched table fills normally on the next call with a known variant.
    EXPECT_EQ(crc32_hash(&t, kDigits, 9, kCrc32, CRC32_VARIANT_REFLECTED), 0x2DFD2D88u);

    crc32_table_t before = t;
    // An already filled table is also left alone, with 0 as the answer, for the largest variant
    // value too.
    EXPECT_EQ(crc32_hash(&t, kDigits, 9, kCrc32, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
}

TEST(Crc, ReflectedMatchesZlibAtEveryLengthAndAlignment)
{
    const auto data = random_bytes(64 + 8, 6);
    crc32_table_t t{};
    // Start offsets 0 to 7 and lengths 0 to 64 put both ends of the run at every position within 8
    // bytes; one table serves all calls because the polynomial never changes.
    for (size_t align = 0; align < 8; align++)
        for (size_t len = 0; len <= 64; len++)
            ASSERT_EQ(crc32_hash(&t, data.data() + align, len, kCrc32, CRC32_VARIANT_REFLECTED),
                      zlib_peer(data.data() + align, len))
                << "len " << len << " align " << align;
}

TEST(Crc, ReflectedMatchesZlibOnRandomMebibytes)
{
    crc32_table_t t{};
    for (uint32_t seed : {7u, 8u, 9u}) {
        // The 16 spare bytes let the offset-5 run of 1 MiB + 11 bytes end exactly at the buffer's
        // end: 5 + 1048576 + 11 = 1048592.
        const auto data = random_bytes((size_t{1} << 20) + 16, seed);
        for (size_t off : {size_t{0}, size_t{5}})
            for (size_t len : {size_t{1} << 20, (size_t{1} << 20) - 1, (size_t{1} << 20) + 11})
                EXPECT_EQ(crc32_hash(&t, data.data() + off, len, kCrc32, CRC32_VARIANT_REFLECTED),
                          zlib_peer(data.data() + off, len))
                    << "seed " << seed << " off " << off << " len " << len;
    }
}

TEST(Crc, MsbFirstMatchesBitwise)
{
    // The 8 spare bytes leave room for the 1 MiB run that starts at offset 3.
    const auto data = random_bytes((size_t{1} << 20) + 8, 10);
    crc32_table_t t{};
    for (size_t align = 0; align < 8; align++)
        for (size_t len = 0; len <= 64; len++)
            ASSERT_EQ(crc32_hash(&t, data.data() + align, len, kCrc32Msb, CRC32_VARIANT_MSB_FIRST),
                      bitwise_msb(data.data() + align, len, kCrc32Msb, 32))
                << "len " << len << " align " << align;
    EXPECT_EQ(crc32_hash(&t, data.data() + 3, size_t{1} << 20, kCrc32Msb, CRC32_VARIANT_MSB_FIRST),
              bitwise_msb(data.data() + 3, size_t{1} << 20, kCrc32Msb, 32));
}

// A table filled for one variant and read with the other still follows the
// byte rule of the variant passed.
TEST(Crc, VariantOtherThanTheTablesFollowsTheByteRule)
{
    const auto data = random_bytes(1000, 11);
    crc32_table_t t{};
    crc32_init_table(&t, kCrc32Msb, CRC32_VARIANT_MSB_FIRST);
    uint32_t crc = 0;
    // The reflected byte rule written out by hand over the MSB-first entries: shift right and
    // index by the low byte, which crc32_hash must reproduce when told REFLECTED.
    for (uint8_t b : data)
        crc = (crc >> 8) ^ t.entries[(crc ^ b) & 0xFFu];
    EXPECT_EQ(crc32_hash(&t, data.data(), data.size(), kCrc32Msb, CRC32_VARIANT_REFLECTED), crc);
}

TEST(Crc, ManyPolynomialsAndNoMemoryForFasterTables)
{
    const auto data = random_bytes(1024, 12);
    std::mt19937 rng(13);
    for (int i = 0; i < 40; i++) {
        // Setting bits 31 and 0 gives a full-width polynomial with a feedback term, and the
        // variant alternates between 0 and 1 on each pass.
        const uint32_t poly = rng() | 0x80000001u;
        const uint32_t variant = i % 2;
        // Every fifth polynomial, starting with the first, meets a refused allocation; its result
        // must still equal the bitwise reference.
        if (i % 5 == 0)
            qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
        crc32_table_t t{};
        const uint32_t got = crc32_hash(&t, data.data(), data.size(), poly, variant);
        if (i == 0) {
            EXPECT_EQ(qz_comp_fault_hits(), 1u) << "the faster tables were refused";
        }
        // Cleared on each pass so that an injected fault left unused cannot carry into the next
        // polynomial.
        qz_comp_fault_clear();
        const uint32_t want = variant == CRC32_VARIANT_REFLECTED ? bitwise_reflected(data.data(), data.size(), poly)
                                                                 : bitwise_msb(data.data(), data.size(), poly, 32);
        ASSERT_EQ(got, want) << "poly 0x" << std::hex << poly << " variant " << variant;
    }
}

TEST(Crc, ThreadsShareAFilledTable)
{
    const auto data = random_bytes(1 << 14, 14);
    const uint32_t want = zlib_peer(data.data(), data.size());
    crc32_table_t t{};
    // Filled before the threads start, so every thread only reads the table; 8 threads times 20
    // hashes each must all give zlib's value.
    crc32_init_table(&t, kCrc32, CRC32_VARIANT_REFLECTED);
    std::vector<uint32_t> got(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); i++)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 20; k++)
                got[i] = crc32_hash(&t, data.data(), data.size(), kCrc32, CRC32_VARIANT_REFLECTED);
        });
    for (auto &th : threads)
        th.join();
    for (uint32_t g : got)
        EXPECT_EQ(g, want);
}

TEST(Crc, PrintTable)
{
    crc32_table_t t{};
    testing::internal::CaptureStdout();
    crc32_print_table(&t);
    std::string out = testing::internal::GetCapturedStdout();
    std::string want = "CRC-32 hash table [NOT INITED]:\n";
    // 256 entries print four to a row: 64 rows plus the header make the 65 lines counted below.
    for (int i = 0; i < 64; i++)
        want += "  0x00000000, 0x00000000, 0x00000000, 0x00000000\n";
    EXPECT_EQ(out, want);

    crc32_init_table(&t, kCrc32, CRC32_VARIANT_REFLECTED);
    testing::internal::CaptureStdout();
    crc32_print_table(&t);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("CRC-32 hash table [INITED]:\n"
                        "  0x00000000, 0x77073096, 0xee0e612c, 0x990951ba\n",
                        0),
              0u);
    // The last row ends with entry 255, the same 0x2d02ef8d pinned in Crc32TableEntries; entries
    // print as lowercase eight-digit hex.
    EXPECT_NE(out.find("\n  0xb40bbe37, 0xc30c8ea1, 0x5a05df1b, 0x2d02ef8d\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 65);
}

// The faster tables of a new polynomial are one allocation kept for the
// process; on a heap that refuses it, the hash still comes out right by the
// byte loop. (Once every slot is taken nothing is allocated any more, and
// the run beyond the last allocation checks the same.)
TEST(CrcOom, SweepFasterTables)
{
    const auto data = random_bytes(1 << 10, 21);
    // Static and bumped by 2 on each run, so the count and every sweep step hash with a polynomial
    // not seen before, which forces a fresh faster-table allocation; the value stays odd.
    static uint32_t next_poly = 0x9A6C9329u;
    uint32_t got[2] = {}, poly = 0;
    auto sequence = [&] {
        poly = next_poly += 2;
        for (uint32_t variant : {0u, 1u}) {
            crc32_table_t t{};
            got[variant] = crc32_hash(&t, data.data(), data.size(), poly, variant);
        }
    };
    // count measures the allocations of one run, and the sweep then refuses them in turn, both
    // once and from that allocation on.
    const unsigned long total = alloc_fault::count(sequence);
    alloc_fault::sweep(total + 1, [&](unsigned long n, alloc_fault_mode mode) {
        sequence();
        // Disarmed before the checks so that gtest's own allocations for its messages are not
        // refused.
        alloc_fault_disarm();
        SCOPED_TRACE(testing::Message() << "allocation " << n << " " << (mode == ALLOC_FAULT_ONCE ? "once" : "from"));
        EXPECT_EQ(got[CRC32_VARIANT_MSB_FIRST], bitwise_msb(data.data(), data.size(), poly, 32));
        EXPECT_EQ(got[CRC32_VARIANT_REFLECTED], bitwise_reflected(data.data(), data.size(), poly));
    });
}

} // namespace
