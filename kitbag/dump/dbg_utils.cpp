// Debug-dump values: value texts of every kind, printf letters, hex strings,
// capitalising, and the writer the printers share.
#include "dbg_utils.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "dbg_utils_internal.h"
#include "qz_comp.h"

namespace dbgdump {

void out::printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

// Formats into the free room behind n_; text that does not fit flushes the buffered bytes first,
// then is formatted again at the start of buf_ when it fits there, and otherwise goes straight to
// fp_. A negative vsnprintf result drops the text.
void out::vprintf(const char *fmt, va_list ap)
{
    va_list again;
    // The first vsnprintf consumes ap, so the copy serves the second attempt after the flush.
    va_copy(again, ap);
    size_t room = sizeof buf_ - n_;
    int k = vsnprintf(buf_ + n_, room, fmt, ap);
    if (k >= 0 && static_cast<size_t>(k) < room) {
        n_ += static_cast<size_t>(k);
    } else if (k >= 0) {
        flush();
        if (static_cast<size_t>(k) < sizeof buf_)
            n_ = static_cast<size_t>(vsnprintf(buf_, sizeof buf_, fmt, again));
        else
            vfprintf(fp_, fmt, again);
    }
    va_end(again);
}

namespace {

// memcpy reads a T from any address, aligned or not, without breaking aliasing rules.
template <class T>
T load(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes "0x" and then hex_chars' digits, without a terminator, and returns 2 plus hex_chars'
// count.
size_t put_prefixed_hex(char *t, uint64_t v, bool upper)
{
    t[0] = '0';
    t[1] = 'x';
    return 2 + hex_chars(t + 2, v, upper);
}

// Bytes as two upper-case hex digits each, joined by ':'.
size_t colon_bytes(char *t, const void *value_p, size_t count)
{
    // Built at compile time: byte i's two digits sit at offset 2*i, so byte 0xA7 (167) reads
    // 'A','7' from offset 334.
    static constexpr auto pairs = [] {
        struct {
            char c[512];
        } p{};
        for (int i = 0; i < 256; i++) {
            p.c[2 * i] = "0123456789ABCDEF"[i >> 4];
            p.c[2 * i + 1] = "0123456789ABCDEF"[i & 0xF];
        }
        return p;
    }();
    const auto *b = static_cast<const uint8_t *>(value_p);
    // Byte i lands at 3*i with its colon at 3*i-1, so 6 bytes take 17 characters. No terminator is
    // written, and count must be at least 1 (callers pass 6 and 3).
    std::memcpy(t, pairs.c + 2 * b[0], 2);
    for (size_t i = 1; i < count; i++) {
        t[3 * i - 1] = ':';
        std::memcpy(t + 3 * i, pairs.c + 2 * b[i], 2);
    }
    return 3 * count - 1;
}

size_t address_text(char *t, const void *value_p, bool v6)
{
    const char *r;
    if (v6) {
        uint32_t w[4];
        for (int i = 0; i < 4; i++)
            w[i] = htonl(load<uint32_t>(static_cast<const uint32_t *>(value_p) + i));
        r = inet_ntop(AF_INET6, w, t, 46);
    } else {
        uint32_t a = htonl(load<uint32_t>(value_p));
        r = inet_ntop(AF_INET, &a, t, 16);
    }
    if (!r) {
        std::memcpy(t, "???", 3);
        return 3;
    }
    return std::strlen(t);
}

// Copies at most size-1 bytes and terminates them. For example, size 4 and n 10 give 3 bytes plus
// NUL and return 3. Size 0 writes nothing.
size_t copy_cut(char *buf, size_t size, const char *s, size_t n)
{
    if (size == 0)
        return 0;
    if (n > size - 1)
        n = size - 1;
    std::memcpy(buf, s, n);
    buf[n] = '\0';
    return n;
}

} // namespace

// Renders one value into t (kScalarText bytes) without a terminator and returns its length. Kinds
// not listed give 0.
size_t scalar_text(char *t, const void *value_p, uint32_t type)
{
    switch (type) {
    case PARAM_UINT8_E:
        return u64_chars(t, load<uint8_t>(value_p));
    case PARAM_UINT16_E:
        return u64_chars(t, load<uint16_t>(value_p));
    case PARAM_UINT32_E:
        return u64_chars(t, load<uint32_t>(value_p));
    case PARAM_UINT64_E:
        return u64_chars(t, load<uint64_t>(value_p));
    case PARAM_HEX_E:
        return put_prefixed_hex(t, load<uint32_t>(value_p), true);
    case PARAM_BOOL_E:
        // Any nonzero 32-bit value counts as TRUE.
        if (load<int32_t>(value_p)) {
            std::memcpy(t, "TRUE", 4);
            return 4;
        }
        std::memcpy(t, "FALSE", 5);
        return 5;
    case PARAM_MAC_ADDR_E:
        return colon_bytes(t, value_p, 6);
    case PARAM_IPV4_E:
    case PARAM_IPV4_2_E:
        return address_text(t, value_p, false);
    case PARAM_IPV6_E:
        return address_text(t, value_p, true);
    case PARAM_3BYTES_E:
        return colon_bytes(t, value_p, 3);
    case PARAM_DOUBLE_E: {
        int k = snprintf(t, kScalarText, "%.2f", load<double>(value_p));
        // Truncated output reports kScalarText - 1, the bytes snprintf actually kept. An encoding
        // error reports 0.
        return k < 0 ? 0 : (static_cast<size_t>(k) < kScalarText ? static_cast<size_t>(k) : kScalarText - 1);
    }
    case PARAM_INT_E:
        return i64_chars(t, load<int32_t>(value_p));
    case PARAM_HEX16_E:
        return put_prefixed_hex(t, load<uint16_t>(value_p), true);
    case PARAM_HEX_LOWER_E:
        return put_prefixed_hex(t, load<uint32_t>(value_p), false);
    case PARAM_UINT64_HEX_E:
        return put_prefixed_hex(t, load<uint64_t>(value_p), false);
    default:
        return 0;
    }
}

// Kinds without text return 0 and leave buf untouched. Strings are measured by utf8_cut against
// size-1 bytes. Scalars are rendered into t and then copied and terminated by copy_cut.
size_t value_text(char *buf, size_t size, const void *value_p, uint32_t type)
{
    if (!kind_has_text(type))
        return 0;
    if (type == PARAM_STRING_E || type == PARAM_EXT_STRING_E) {
        const char *s = static_cast<const char *>(value_p);
        return copy_cut(buf, size, s, size ? utf8_cut(s, size - 1) : 0);
    }
    char t[kScalarText];
    return copy_cut(buf, size, t, scalar_text(t, value_p, type));
}

namespace {

bool is_lower(char c)
{
    return c >= 'a' && c <= 'z';
}

// Everything between '%' and the conversion letter.
bool is_spec_modifier(char c)
{
    return (c >= '0' && c <= '9') || std::strchr("-+ #'.*$hlLqjzZtI", c) != nullptr;
}

} // namespace

// Copies fmt and upper-cases a lowercase letter at the start or after a space, while copying '%%'
// and every conversion spec unchanged. For example, "port %u up" becomes "Port %u Up". Returns
// false, leaving dst untouched, when fmt and its terminator do not fit in size.
bool capitalize_format(const char *fmt, char *dst, size_t size)
{
    size_t len = std::strlen(fmt);
    if (len >= size)
        return false;
    char prev = ' ';
    size_t i = 0;
    while (i < len) {
        char c = fmt[i];
        if (c == '%') {
            dst[i++] = c;
            if (i < len && fmt[i] == '%') {
                dst[i++] = '%';
            } else {
                while (i < len && is_spec_modifier(fmt[i])) {
                    dst[i] = fmt[i];
                    i++;
                }
                if (i < len) {
                    dst[i] = fmt[i];
                    i++;
                }
            }
            // prev becomes the spec's last character, so a letter right after a conversion, as in
            // "%dms", stays lowercase.
            prev = fmt[i - 1];
            continue;
        }
        dst[i++] = (prev == ' ' && is_lower(c)) ? static_cast<char>(c - 'a' + 'A') : c;
        prev = c;
    }
    dst[len] = '\0';
    return true;
}

// Formats into buf and terminates it. An encoding error leaves buf empty. Truncated output is
// formatted again into size+3 bytes, and buf is terminated where utf8_cut says. If the allocation
// fails, vsnprintf's own cut stays.
void vformat_cut(char *buf, size_t size, const char *fmt, va_list ap)
{
    if (size == 0)
        return;
    va_list again;
    va_copy(again, ap);
    int k = vsnprintf(buf, size, fmt, ap);
    if (k < 0) {
        buf[0] = '\0';
    } else if (static_cast<size_t>(k) >= size) {
        // The bytes behind the limit tell whether the cut splits a
        // character: format again with room for them, only when cut.
        char wide[kLineBuf + 3];
        // The stack buffer holds size+3 bytes only while size is at most kLineBuf.
        char *w = size <= kLineBuf ? wide : static_cast<char *>(cl_malloc(size + 3));
        if (w && vsnprintf(w, size + 3, fmt, again) >= 0)
            buf[utf8_cut(w, size - 1)] = '\0';
        if (w != wide)
            cl_free(w);
    }
    va_end(again);
}

void vformat_capitalised(char *buf, size_t size, const char *fmt, va_list ap)
{
    char small[kLineBuf];
    char *cap = small;
    // The capitalised copy needs strlen(fmt)+1 bytes. Above kLineBuf it comes from cl_malloc and
    // is freed after formatting.
    size_t need = std::strlen(fmt) + 1;
    if (need > sizeof small)
        cap = static_cast<char *>(cl_malloc(need));
    // Without room for the copy the format goes out as the caller wrote it.
    const char *use = (cap && capitalize_format(fmt, cap, need > sizeof small ? need : sizeof small)) ? cap : fmt;
    vformat_cut(buf, size, use, ap);
    if (cap != small)
        cl_free(cap);
}

} // namespace dbgdump

extern "C" {

// A kind without value text is logged and buf is left as it was.
void __field_to_buf_convert(char *buf, size_t size, const void *value_p, uint32_t type)
{
    if (!dbgdump::kind_has_text(type)) {
        SDK_ERR(g_dbg_utils_json_printer_log, "Internal error: wrong use of dbg_utils_param_type %u\n", type);
        return;
    }
    dbgdump::value_text(buf, size, value_p, type);
}

// Maps a kind's numeric value to its printf conversion. Values past the 19 entries give "u". dst
// needs 4 bytes, enough for "llu" and its terminator.
void __type_to_str(uint32_t type, char *dst)
{
    static const char *const letters[] = {"u", "u", "u", "llu", "X", "s", "s", "s", "s", "s",
                                          "s", "s", "s", ".2f", "d", "X", "s", "x", "lx"};
    const char *l = type < sizeof letters / sizeof letters[0] ? letters[type] : "u";
    std::memcpy(dst, l, std::strlen(l) + 1);
}

// Zeroes the whole buffer, then writes lowercase hex pairs joined by ':'. For example, len 9 holds
// three bytes as "ab:cd:ef" plus NUL. A smaller len stops once fewer than 3 bytes remain, and len
// 2 or less leaves the text empty.
char *dbg_utils_string_hex_get(char *buf, int32_t len, const uint8_t *data, int32_t count)
{
    // A buffer without room for its terminator gets nothing.
    if (!buf || len <= 0)
        return buf;
    std::memset(buf, 0, static_cast<size_t>(len));
    if (count > 0 && len > 2) {
        int32_t pos = 0;
        for (int32_t i = 0;; i++) {
            buf[pos] = "0123456789abcdef"[data[i] >> 4];
            buf[pos + 1] = "0123456789abcdef"[data[i] & 0xF];
            pos += 2;
            if (i == count - 1)
                break;
            buf[pos++] = ':';
            if (len - pos <= 2)
                break;
        }
    }
    buf[len - 1] = '\0';
    return buf;
}

// Only '\t' and '\n' change; every other character, '\r' included, is kept.
void dbg_utils_string_return_remove(char *str)
{
    for (; *str; str++)
        if (*str == '\t' || *str == '\n')
            *str = ' ';
}

// Moves the rest of the string, terminator included, over the leading spaces and tabs.
void dbg_utils_string_leading_sp_remove(char *str)
{
    size_t skip = std::strspn(str, " \t");
    if (skip)
        std::memmove(str, str + skip, std::strlen(str + skip) + 1);
}

// dst needs strlen(src)+1 bytes. Unlike capitalize_format, this does not skip '%' specs.
void dbg_utils_string_capitalize(const char *src, char *dst)
{
    size_t i = 0;
    for (; src[i]; i++) {
        char c = src[i];
        dst[i] = ((i == 0 || src[i - 1] == ' ') && c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    dst[i] = '\0';
}

} // extern "C"
