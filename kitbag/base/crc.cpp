// Table-driven CRCs. The caller's tables hold exactly the byte-at-a-time
// entries; long 32-bit CRCs run over private slicing tables derived from them.
#include "crc.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#include "qz_comp.h"

namespace {

bool is_filled(const uint32_t *flag)
{
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}

// Written after the entries, so that a reader that sees the flag sees them.
void mark_filled(uint32_t *flag)
{
    __atomic_store_n(flag, 1u, __ATOMIC_RELEASE);
}

// ---- 16 bits and narrower ----

void fill_crc16_reflected(crc16_table_t *table, uint16_t poly)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint16_t v = static_cast<uint16_t>(i);
        for (int k = 0; k < 8; k++)
            v = static_cast<uint16_t>((v & 1u) ? (v >> 1) ^ poly : v >> 1);
        table->entries[i] = v;
    }
    mark_filled(&table->initialized);
}

uint16_t low_mask(unsigned width)
{
    return static_cast<uint16_t>((1u << width) - 1u);
}

// MSB-first of width 1 to 16. Below 8 bits the register sits in the top
// `width` bits of a byte.
void fill_crc_msb(crc16_table_t *table, uint16_t poly, unsigned width)
{
    const uint16_t mask = low_mask(width);
    for (uint32_t i = 0; i < 256; i++) {
        uint16_t v;
        if (width >= 8) {
            const uint16_t top = static_cast<uint16_t>(1u << (width - 1));
            v = static_cast<uint16_t>(i << (width - 8));
            for (int k = 0; k < 8; k++)
                v = static_cast<uint16_t>((v & top) ? (v << 1) ^ poly : v << 1);
            v &= mask;
        } else {
            const unsigned shift = 8 - width;
            const uint16_t p = static_cast<uint16_t>(poly << shift);
            v = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; k++)
                v = static_cast<uint16_t>((v & 0x80u) ? (v << 1) ^ p : v << 1);
            v = static_cast<uint16_t>((v >> shift) & mask);
        }
        table->entries[i] = v;
    }
    mark_filled(&table->initialized);
}

uint16_t crc_msb_run(crc16_table_t *table, const uint8_t *buf, uint64_t len, uint16_t poly, unsigned width)
{
    if (!is_filled(&table->initialized))
        fill_crc_msb(table, poly, width);
    if (!buf)
        return 0;
    const uint16_t *e = table->entries;
    const uint32_t mask = low_mask(width);
    if (width >= 8) {
        const unsigned shift = width - 8;
        uint32_t crc = 0;
        for (uint64_t i = 0; i < len; i++)
            crc = (e[((crc >> shift) ^ buf[i]) & 0xFFu] ^ (crc << 8)) & mask;
        return static_cast<uint16_t>(crc);
    }
    const unsigned shift = 8 - width;
    const uint32_t top = (mask << shift) & 0xFFu;
    uint32_t r = 0;
    for (uint64_t i = 0; i < len; i++)
        r = (static_cast<uint32_t>(e[(r ^ buf[i]) & 0xFFu]) << shift) & top;
    return static_cast<uint16_t>(r >> shift);
}

// ---- 32 bits ----

bool known_variant(uint32_t variant)
{
    return variant == CRC32_VARIANT_MSB_FIRST || variant == CRC32_VARIANT_REFLECTED;
}

uint32_t crc32_bytes(const uint32_t *e, uint32_t crc, const uint8_t *p, uint64_t len, uint32_t variant)
{
    if (variant == CRC32_VARIANT_REFLECTED) {
        for (uint64_t i = 0; i < len; i++)
            crc = (crc >> 8) ^ e[(crc ^ p[i]) & 0xFFu];
    } else {
        for (uint64_t i = 0; i < len; i++)
            crc = (crc << 8) ^ e[((crc >> 24) ^ p[i]) & 0xFFu];
    }
    return crc;
}

// Slicing by 16: t[k][i] is the CRC of byte i followed by k zero bytes.
// The entries of a table these functions filled are linear in the byte
// value, so its eight single-bit entries determine it and all the slices.
constexpr int kSlices = 16;
constexpr int kSlots = 16;
// Below this length the byte loop over the caller's table is as fast.
constexpr uint64_t kSliceMinLen = 32;

struct sliced_table {
    uint32_t variant;
    uint32_t basis[8];
    uint32_t t[kSlices][256];
};

// Published once, read lock-free, kept for the life of the process: at most
// kSlots distinct (variant, polynomial) pairs get slicing tables; any others
// take the byte loop.
std::atomic<sliced_table *> g_sliced[kSlots];

void derive(sliced_table *s)
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t v = 0;
        for (int k = 0; k < 8; k++)
            if (i & (1u << k))
                v ^= s->basis[k];
        s->t[0][i] = v;
    }
    for (int k = 1; k < kSlices; k++)
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t prev = s->t[k - 1][i];
            s->t[k][i] = s->variant == CRC32_VARIANT_REFLECTED ? (prev >> 8) ^ s->t[0][prev & 0xFFu]
                                                               : (prev << 8) ^ s->t[0][prev >> 24];
        }
}

bool same_key(const sliced_table *s, uint32_t variant, const uint32_t *basis)
{
    return s->variant == variant && std::memcmp(s->basis, basis, sizeof s->basis) == 0;
}

const sliced_table *sliced_for(const crc32_table_t *table, uint32_t variant)
{
    uint32_t basis[8];
    for (int k = 0; k < 8; k++)
        basis[k] = table->entries[1u << k];

    sliced_table *fresh = nullptr;
    for (auto &slot : g_sliced) {
        sliced_table *s = slot.load(std::memory_order_acquire);
        if (!s) {
            if (!fresh) {
                fresh = static_cast<sliced_table *>(cl_malloc(sizeof(sliced_table)));
                if (!fresh)
                    return nullptr;
                fresh->variant = variant;
                std::memcpy(fresh->basis, basis, sizeof basis);
                derive(fresh);
            }
            if (slot.compare_exchange_strong(s, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
                return fresh;
            // Another thread took the slot first; s now holds its tables.
        }
        if (same_key(s, variant, basis)) {
            cl_free(fresh);
            return s;
        }
    }
    cl_free(fresh);
    return nullptr;
}

uint64_t load64(const uint8_t *p, std::endian order)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return order == std::endian::native ? v : __builtin_bswap64(v);
}

// Keeps the compiler from folding partial sums back into one chain.
inline uint32_t partial(uint32_t v)
{
    asm("" : "+r"(v));
    return v;
}

// The eight lookups of each half are summed as a tree: a single chain of
// sixteen XORs would be the loop's critical path.
template <typename Index>
uint32_t sum8(const uint32_t (&t)[kSlices][256], int first, Index idx)
{
    const uint32_t x0 = partial(t[first][idx(0)] ^ t[first - 1][idx(1)]);
    const uint32_t x1 = partial(t[first - 2][idx(2)] ^ t[first - 3][idx(3)]);
    const uint32_t x2 = partial(t[first - 4][idx(4)] ^ t[first - 5][idx(5)]);
    const uint32_t x3 = partial(t[first - 6][idx(6)] ^ t[first - 7][idx(7)]);
    return partial(x0 ^ x1) ^ partial(x2 ^ x3);
}

uint32_t crc32_sliced(const sliced_table *s, const uint8_t *p, uint64_t len)
{
    const auto &t = s->t;
    uint32_t crc = 0;
    if (s->variant == CRC32_VARIANT_REFLECTED) {
        for (; len >= 16; p += 16, len -= 16) {
            const uint64_t a = load64(p, std::endian::little) ^ crc;
            const uint64_t b = load64(p + 8, std::endian::little);
            const uint32_t hb = partial(sum8(t, 7, [b](int j) { return (b >> (8 * j)) & 0xFF; }));
            crc = sum8(t, 15, [a](int j) { return (a >> (8 * j)) & 0xFF; }) ^ hb;
        }
    } else {
        for (; len >= 16; p += 16, len -= 16) {
            const uint64_t a = load64(p, std::endian::big) ^ (static_cast<uint64_t>(crc) << 32);
            const uint64_t b = load64(p + 8, std::endian::big);
            const uint32_t hb = partial(sum8(t, 7, [b](int j) { return (b >> (56 - 8 * j)) & 0xFF; }));
            crc = sum8(t, 15, [a](int j) { return (a >> (56 - 8 * j)) & 0xFF; }) ^ hb;
        }
    }
    return crc32_bytes(t[0], crc, p, len, s->variant);
}

} // namespace

extern "C" {

uint16_t crc_16(crc16_table_t *table, const uint8_t *buf, uint64_t len, uint16_t poly)
{
    if (!is_filled(&table->initialized))
        fill_crc16_reflected(table, poly);
    if (!buf)
        return 0;
    uint16_t crc = 0;
    for (uint64_t i = 0; i < len; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ table->entries[(crc ^ buf[i]) & 0xFFu]);
    return crc;
}

uint16_t update_crc_16(crc16_table_t *table, uint16_t crc, uint8_t byte, uint16_t poly)
{
    if (!is_filled(&table->initialized))
        fill_crc16_reflected(table, poly);
    return static_cast<uint16_t>((crc >> 8) ^ table->entries[(crc ^ byte) & 0xFFu]);
}

uint16_t crc_16_msb(crc16_table_t *table, const uint8_t *buf, uint64_t len, uint16_t poly)
{
    return crc_msb_run(table, buf, len, poly, 16);
}

uint16_t crc_msb(crc16_table_t *table, const uint8_t *buf, uint64_t len, uint16_t poly, uint16_t width)
{
    if (width < 1 || width > 16)
        return 0;
    return crc_msb_run(table, buf, len, poly, width);
}

void crc32_flush_table(crc32_table_t *table)
{
    if (table)
        std::memset(table, 0, sizeof *table);
}

void crc32_init_table(crc32_table_t *table, uint32_t poly, uint32_t variant)
{
    crc32_flush_table(table);
    if (variant == CRC32_VARIANT_REFLECTED) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t v = i;
            for (int k = 0; k < 8; k++)
                v = (v & 1u) ? (v >> 1) ^ poly : v >> 1;
            table->entries[i] = v;
        }
    } else if (variant == CRC32_VARIANT_MSB_FIRST) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t v = i << 24;
            for (int k = 0; k < 8; k++)
                v = (v & 0x80000000u) ? (v << 1) ^ poly : v << 1;
            table->entries[i] = v;
        }
    }
    mark_filled(&table->initialized);
}

uint32_t crc32_hash(crc32_table_t *table, const uint8_t *buf, uint64_t len, uint32_t poly, uint32_t variant)
{
    // Checked before the table is touched: filling it for an unknown variant
    // would mark an all-zero table as filled and every later CRC would be 0.
    if (!known_variant(variant))
        return 0;
    if (!is_filled(&table->initialized))
        crc32_init_table(table, poly, variant);
    if (!buf || len == 0)
        return 0;
    if (len >= kSliceMinLen)
        if (const sliced_table *s = sliced_for(table, variant))
            return crc32_sliced(s, buf, len);
    return crc32_bytes(table->entries, 0, buf, len, variant);
}

void crc32_print_table(const crc32_table_t *table)
{
    std::printf("CRC-32 hash table [%s]:\n", table->initialized ? "INITED" : "NOT INITED");
    const uint32_t *e = table->entries;
    for (int i = 0; i < 256; i += 4)
        std::printf("  0x%08x, 0x%08x, 0x%08x, 0x%08x\n", e[i], e[i + 1], e[i + 2], e[i + 3]);
}

} // extern "C"
