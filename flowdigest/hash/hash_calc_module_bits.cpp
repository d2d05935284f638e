// Bit ranges of the key, read and written a word at a time: a field set,
// two ranges compared and swapped, a range rotated.
#include "hash_calc_module.h"

#include <cassert>
#include <cstring>

namespace {

using u128 = unsigned __int128;

// Reads the 64 bits starting at any bit position by joining word w's high part to word w + 1's low
// part; words past the array read as 0, and an aligned position returns early because a shift by
// 64 is undefined.
uint64_t read64(const bitset *key, uint64_t pos)
{
    const uint64_t w = pos >> 6;
    const unsigned s = static_cast<unsigned>(pos & 63);
    const uint64_t lo = w < key->arraysize ? key->array[w] : 0;
    if (s == 0)
        return lo;
    const uint64_t hi = w + 1 < key->arraysize ? key->array[w + 1] : 0;
    return (lo >> s) | (hi << (64 - s));
}

// Writes the low n (1..64) bits of v at pos.
void write_bits(bitset *key, uint64_t pos, unsigned n, uint64_t v)
{
    // A width of 64 needs its own mask because shifting 1 left by 64 is undefined.
    const uint64_t mask = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
    v &= mask;
    const uint64_t w = pos >> 6;
    const unsigned s = static_cast<unsigned>(pos & 63);
    key->array[w] = (key->array[w] & ~(mask << s)) | (v << s);
    // A field that crosses a word boundary spills into the next word: at pos 60 with n = 8, four
    // bits go into word w and four into word w + 1.
    if (s + n > 64) {
        const uint64_t high = (uint64_t{1} << (s + n - 64)) - 1;
        key->array[w + 1] = (key->array[w + 1] & ~high) | (v >> (64 - s));
    }
}

u128 width_mask(uint32_t width)
{
    return width >= 128 ? ~u128{0} : (u128{1} << width) - 1;
}

u128 read_range(const bitset *key, uint32_t pos, uint32_t width)
{
    u128 v = read64(key, pos);
    // Ranges wider than 64 bits take their upper half from a second read at pos + 64, giving up to
    // 128 bits.
    if (width > 64)
        v |= u128{read64(key, uint64_t{pos} + 64)} << 64;
    return v & width_mask(width);
}

void write_range(bitset *key, uint32_t pos, uint32_t width, u128 v)
{
    assert(width <= 128 && uint64_t{pos} + width <= bitset_size_in_bits(key));
    if (width == 0)
        return;
    write_bits(key, pos, width > 64 ? 64 : width, static_cast<uint64_t>(v));
    if (width > 64)
        write_bits(key, uint64_t{pos} + 64, width - 64, static_cast<uint64_t>(v >> 64));
}

} // namespace

extern "C" {

int hash_key_set_field(bitset *key, uint32_t start, uint32_t width, uint64_t value)
{
    if (uint64_t{start} + width >= bitset_size_in_bits(key))
        return -1;
    uint32_t done = 0;
    while (done < width) {
        const unsigned n = width - done > 64 ? 64 : width - done;
        // Only the first 64-bit chunk gets the value; any further chunks of a wider field are
        // cleared to 0.
        write_bits(key, uint64_t{start} + done, n, done == 0 ? value : 0);
        done += n;
    }
    return 0;
}

bool key_range_greater(const bitset *key, uint32_t a, uint32_t b, uint32_t width)
{
    // Both ranges compare as unsigned numbers whose lowest bit is the range's first key bit.
    return read_range(key, a, width) > read_range(key, b, width);
}

void key_range_swap(bitset *key, uint32_t a, uint32_t b, uint32_t width)
{
    // a's value is saved before a is overwritten, so each range ends up with the other's bits.
    const u128 va = read_range(key, a, width);
    write_range(key, a, width, read_range(key, b, width));
    write_range(key, b, width, va);
}

void key_range_rotate(bitset *key, uint32_t start, uint32_t width, uint32_t amount)
{
    assert(width > 0 && width <= 128);
    // Seed amounts are below 8: most ranges are wider and need no division.
    const uint32_t n = amount < width ? amount : amount % width;
    if (n == 0)
        return;
    if (width <= 64) {
        const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
        const uint64_t v = read64(key, start) & mask;
        // Rotates toward higher bits within the range: width 4, v = 1001, n = 1 gives 0011, and
        // write_bits drops the bit shifted past the width.
        write_bits(key, start, width, (v << n) | (v >> (width - n)));
        return;
    }
    const u128 v = read_range(key, start, width);
    write_range(key, start, width, ((v << n) | (v >> (width - n))) & width_mask(width));
}

bool bits_rotate(bitset *bits, uint32_t width, uint32_t amount)
{
    assert(amount > 0 && amount < width && width <= bitset_size_in_bits(bits));
    // Only the low `width` bits take part; the rest ends up 0.
    auto keep_low = [width](bitset *b) {
        for (uint64_t i = 0; i < b->arraysize; i++) {
            const uint64_t lo = i * 64;
            if (lo >= width)
                b->array[i] = 0;
            else if (width - lo < 64)
                b->array[i] &= (uint64_t{1} << (width - lo)) - 1;
        }
    };
    bitset *up = bitset_copy(bits);
    bitset *down = bitset_copy(bits);
    const bool ok = up != nullptr && down != nullptr;
    if (ok) {
        keep_low(up);
        keep_low(down);
        // The low part shifted up, ORed with the top amount bits shifted down, forms the rotation;
        // the second keep_low clears bits pushed past width.
        bitset_shift_left(up, amount);
        bitset_shift_right(down, width - amount);
        bitset_or(up, down);
        keep_low(up);
        // bits changes only when both copies were made; otherwise it stays as it was and false is
        // returned.
        std::memcpy(bits->array, up->array, bits->arraysize * sizeof(uint64_t));
    }
    bitset_free(up);
    bitset_free(down);
    return ok;
}

} // extern "C"
