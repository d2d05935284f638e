// Pieces the debug-dump printers share: a buffered writer, the cut at a byte
// limit, value texts, the format capitaliser and the bounded index-tree walk.
// C++ only.
#ifndef DBG_UTILS_INTERNAL_H
#define DBG_UTILS_INTERNAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dbg_utils.h"
#include "sdk_log.h"
#include "qz_types.h"

// The JSON printer's log module ("DBG_UTILS_JSON_PRINTER"), which dbg_utils
// reports a wrong value kind under too.
extern const sdk_log_module g_dbg_utils_json_printer_log;

namespace dbgdump {

// Size of the buffers that formatted headers, names and values go through.
constexpr size_t kLineBuf = 1024;

// Every name and value that a printer cuts to a byte limit is cut here, so
// that a dump of UTF-8 text stays UTF-8: the length of the longest prefix of
// s (terminated) of at most limit bytes that does not end inside a UTF-8
// character. Only the character across the limit is looked at: when it is
// not well-formed UTF-8 the text is cut at the limit, byte-wise. Never reads
// behind the terminator.
inline size_t utf8_cut(const char *s, size_t limit)
{
    size_t n = strnlen(s, limit);
    if (n < limit)
        return n;
    const auto *u = reinterpret_cast<const unsigned char *>(s);
    if ((u[limit] & 0xC0) != 0x80)
        return limit; // the text ends, or a character starts, at the limit
    // The lead byte of the character across the limit, at most three back.
    size_t start = limit;
    do {
        if (start == 0 || limit - start == 3)
            return limit;
        start--;
    } while ((u[start] & 0xC0) == 0x80);
    const unsigned char lead = u[start];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0)
            lo = 0xA0; // overlong below
        else if (lead == 0xED)
            hi = 0x9F; // surrogates above
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0)
            lo = 0x90; // overlong below
        else if (lead == 0xF4)
            hi = 0x8F; // beyond U+10FFFF above
    } else {
        return limit;
    }
    if (start + len <= limit || u[start + 1] < lo || u[start + 1] > hi)
        return limit;
    // The terminator is no continuation byte: the loop stops at it.
    for (size_t i = 2; i < len; i++)
        if ((u[start + i] & 0xC0) != 0x80)
            return limit;
    return start;
}

// Collects the bytes of one printer call and hands them to the stream in as
// few fwrite calls as possible. Writes nothing but bytes: never flushes or
// closes the stream.
class out {
public:
    static constexpr size_t capacity = 4096;

    explicit out(FILE *fp) noexcept : fp_(fp) {}
    ~out() { flush(); }
    out(const out &) = delete;
    out &operator=(const out &) = delete;

    void put(const char *s, size_t n)
    {
        if (n > sizeof buf_ - n_) {
            flush();
            if (n > sizeof buf_) {
                fwrite(s, 1, n, fp_);
                return;
            }
        }
        std::memcpy(buf_ + n_, s, n);
        n_ += n;
    }
    void put(char c)
    {
        if (n_ == sizeof buf_)
            flush();
        buf_[n_++] = c;
    }
    void puts(const char *s) { put(s, std::strlen(s)); }
    void fill(char c, size_t n)
    {
        while (n) {
            if (n_ == sizeof buf_)
                flush();
            size_t k = sizeof buf_ - n_ < n ? sizeof buf_ - n_ : n;
            std::memset(buf_ + n_, c, k);
            n_ += k;
            n -= k;
        }
    }
    // s right-justified in width (never cut).
    void right(const char *s, size_t n, int64_t width)
    {
        if (width > static_cast<int64_t>(n))
            fill(' ', static_cast<size_t>(width - static_cast<int64_t>(n)));
        put(s, n);
    }
    // s left-justified in width (never cut).
    void left(const char *s, size_t n, int64_t width)
    {
        put(s, n);
        if (width > static_cast<int64_t>(n))
            fill(' ', static_cast<size_t>(width - static_cast<int64_t>(n)));
    }
    // Direct writing for the hot paths: room for n bytes at the returned
    // position (flushing first when needed), then advance() past what was
    // written. Null when n exceeds the capacity; callers reserve bounded
    // amounts, checked against it where they are defined.
    char *reserve(size_t n)
    {
        if (n > sizeof buf_ - n_) {
            flush();
            if (n > sizeof buf_)
                return nullptr;
        }
        return buf_ + n_;
    }
    void advance(char *end) { n_ = static_cast<size_t>(end - buf_); }
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void vprintf(const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
    void flush()
    {
        if (n_)
            fwrite(buf_, 1, n_, fp_);
        n_ = 0;
    }

private:
    FILE *fp_;
    size_t n_ = 0;
    char buf_[capacity];
};

// Runs of one character written in whole 32-byte stores: the room reserved
// for a run needs kRunSlack bytes beyond it. Returns the end of the run.
constexpr size_t kRunSlack = 32;
template <char C>
char *put_run(char *w, size_t n)
{
    static constexpr auto block = [] {
        struct {
            char c[kRunSlack];
        } b{};
        for (char &c : b.c)
            c = C;
        return b;
    }();
    char *end = w + n;
    for (;;) {
        std::memcpy(w, block.c, kRunSlack);
        if (n <= kRunSlack)
            return end;
        w += kRunSlack;
        n -= kRunSlack;
    }
}

// Number of decimal digits of v.
inline size_t u64_len(uint64_t v)
{
    // clang-format off
    static constexpr uint64_t pow10[20] = {1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull,
                                           10000000ull, 100000000ull, 1000000000ull, 10000000000ull,
                                           100000000000ull, 1000000000000ull, 10000000000000ull,
                                           100000000000000ull, 1000000000000000ull, 10000000000000000ull,
                                           100000000000000000ull, 1000000000000000000ull,
                                           10000000000000000000ull};
    // clang-format on
    // 1233 / 4096 is just above log10(2): t is the count or one less. v | 1
    // gives 0 its digit and compares like v with the even powers.
    size_t t = static_cast<size_t>((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
    return t + ((v | 1) >= pow10[t]);
}

// The decimal digits of v, the last one just before end. Hand-rolled rather
// than std::to_chars, whose digit table would leave the library as an
// exported symbol. Two digits per step.
inline void u64_digits(char *end, uint64_t v)
{
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    while (v > UINT32_MAX) {
        size_t d = static_cast<size_t>(v % 100) * 2;
        v /= 100;
        end -= 2;
        std::memcpy(end, pairs + d, 2);
    }
    // 32-bit steps are cheaper.
    uint32_t x = static_cast<uint32_t>(v);
    while (x >= 100) {
        uint32_t d = x % 100 * 2;
        x /= 100;
        end -= 2;
        std::memcpy(end, pairs + d, 2);
    }
    if (x >= 10) {
        end -= 2;
        std::memcpy(end, pairs + x * 2, 2);
    } else {
        *--end = static_cast<char>('0' + x);
    }
}

// Decimal and hex digits without a terminator; return the count.
inline size_t u64_chars(char *b, uint64_t v)
{
    size_t n = u64_len(v);
    u64_digits(b + n, v);
    return n;
}
inline size_t i64_chars(char *b, int64_t v)
{
    if (v >= 0)
        return u64_chars(b, static_cast<uint64_t>(v));
    b[0] = '-';
    return 1 + u64_chars(b + 1, 0 - static_cast<uint64_t>(v));
}
inline size_t hex_len(uint64_t v)
{
    return static_cast<size_t>(67 - __builtin_clzll(v | 1)) / 4;
}
inline size_t hex_chars(char *b, uint64_t v, bool upper)
{
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    size_t n = hex_len(v);
    for (char *p = b + n; p != b; v >>= 4)
        *--p = digits[v & 0xF];
    return n;
}

// True for the kinds that have a value text of their own (all but 16, >18).
inline bool kind_has_text(uint32_t type)
{
    return type <= PARAM_UINT64_HEX_E && type != PARAM_BUFFER_E;
}

// Value text of a kind that has one and is not a string (kinds 5 and 6),
// into t of kScalarText bytes, unterminated; returns its length.
constexpr size_t kScalarText = 400;
size_t scalar_text(char *t, const void *value_p, uint32_t type);

// Value text of kind_has_text() kinds into buf, cut to size - 1 and
// terminated; returns the length. Other kinds write nothing and return 0.
size_t value_text(char *buf, size_t size, const void *value_p, uint32_t type);

// Copies fmt into dst (size bytes) with the first letter of every
// blank-separated word of its literal text in upper case; conversion
// specifications are copied unchanged, so "% s" stays "% s". False when dst
// is too small.
bool capitalize_format(const char *fmt, char *dst, size_t size);

// vsnprintf into buf of size bytes, a longer text cut by utf8_cut.
void vformat_cut(char *buf, size_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// Formats fmt, capitalised as above, into buf of size bytes (cut as above).
void vformat_capitalised(char *buf, size_t size, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));

// Index-tree walk shared by the text and JSON drawers. A tree is expected,
// but a walk must end on anything: a node already on the path (a cycle) is
// refused, the path is bounded, and no more nodes are visited than the tree
// declares.
constexpr uint32_t kTreeMaxPath = 512;

struct tree_frame {
    uint32_t node;
    uint32_t stage;
    int32_t saved; // the visitor's value for this node
};

// V provides: enter(frame&, const dbg_utils_tree_node_t&) for a node that is
// drawn; before_right, after_right, no_right, before_left and leave, each
// taking the frame; out_of_bound(i), reached_twice(i) and too_deep(i) for a
// child that is not drawn.
template <class V>
void tree_walk(const dbg_utils_tree_t &t, V &v)
{
    tree_frame path[kTreeMaxPath];
    uint32_t n = 0;
    uint64_t budget = static_cast<uint64_t>(t.max_node) + 1;

    auto visit = [&](uint32_t i) {
        if (i > t.max_node) {
            v.out_of_bound(i);
            return;
        }
        for (uint32_t k = 0; k < n; k++) {
            if (path[k].node == i) {
                v.reached_twice(i);
                return;
            }
        }
        if (budget == 0) {
            v.reached_twice(i);
            return;
        }
        if (n == kTreeMaxPath) {
            v.too_deep(i);
            return;
        }
        budget--;
        path[n] = {i, 0, 0};
        v.enter(path[n], t.nodes[i]);
        n++;
    };

    visit(t.root);
    while (n) {
        tree_frame &f = path[n - 1];
        const dbg_utils_tree_node_t &nd = t.nodes[f.node];
        if (f.stage == 0) {
            f.stage = 1;
            if (nd.right) {
                v.before_right(f);
                visit(nd.right);
            } else {
                v.no_right(f);
            }
        } else if (f.stage == 1) {
            f.stage = 2;
            if (nd.right)
                v.after_right(f);
            if (nd.left) {
                v.before_left(f);
                visit(nd.left);
            }
        } else {
            v.leave(f);
            n--;
        }
    }
}

} // namespace dbgdump

#endif
