// Characters beyond ASCII in the request text: those a word processor or
// web page writes for ASCII ones, and the encodings UTF-16 and UTF-32,
// which a text the reader reads as UTF-8 may be written in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flowdigest_json_text.h"

namespace flowdigest {

namespace json_text {

namespace {

// clang-format off
constexpr look_alike kLookAlikes[] = {
    {0x00A0, 0x00A0, "a no-break space", "write an ASCII space, or none", ' '},
    {0x2000, 0x200A, "a typographic space", "write an ASCII space, or none", ' '},
    {0x202F, 0x202F, "a narrow no-break space", "write an ASCII space, or none", ' '},
    {0x205F, 0x205F, "a typographic space", "write an ASCII space, or none", ' '},
    {0x3000, 0x3000, "a full-width space", "write an ASCII space, or none", ' '},
    {0x200B, 0x200D, "a zero-width character", "leave it out", '\0'},
    {0x2060, 0x2060, "a zero-width character", "leave it out", '\0'},
    {0x201C, 0x201F, "a typographic double quote", "write the ASCII double quote \" in its place", '"'},
    {0x2033, 0x2033, "a double prime", "write the ASCII double quote \" in its place", '"'},
    {0x00AB, 0x00AB, "a guillemet", "write the ASCII double quote \" in its place", '"'},
    {0x00BB, 0x00BB, "a guillemet", "write the ASCII double quote \" in its place", '"'},
    {0xFF02, 0xFF02, "a full-width double quote", "write the ASCII double quote \" in its place", '"'},
    {0x2018, 0x201B, "a typographic single quote", "JSON strings and names take the ASCII double quote \"", '\''},
    {0x2032, 0x2032, "a prime", "JSON strings and names take the ASCII double quote \"", '\''},
    {0x00B4, 0x00B4, "an acute accent", "JSON strings and names take the ASCII double quote \"", '\''},
    {0x2010, 0x2015, "a typographic dash", "write the ASCII minus sign - in its place", '-'},
    {0x2212, 0x2212, "a minus sign", "write the ASCII minus sign - in its place", '-'},
    {0xFF0D, 0xFF0D, "a full-width minus sign", "write the ASCII minus sign - in its place", '-'},
    {0xFF0C, 0xFF0C, "a full-width comma", "write the ASCII comma , in its place", ','},
    {0x3001, 0x3001, "an ideographic comma", "write the ASCII comma , in its place", ','},
    {0xFF1A, 0xFF1A, "a full-width colon", "write the ASCII colon : in its place", ':'},
    {0xFF5B, 0xFF5B, "a full-width brace", "write the ASCII brace { in its place", '{'},
    {0xFF5D, 0xFF5D, "a full-width brace", "write the ASCII brace } in its place", '}'},
    {0xFF3B, 0xFF3B, "a full-width bracket", "write the ASCII bracket [ in its place", '['},
    {0xFF3D, 0xFF3D, "a full-width bracket", "write the ASCII bracket ] in its place", ']'},
    {0xFF10, 0xFF19, "a full-width digit", "write its ASCII digit in its place", '0'},
};
// clang-format on

} // namespace

// The code point of the UTF-8 character of at most 3 bytes that s (n bytes)
// starts with; 0 when it starts with none (the look-alikes all lie below
// U+10000).
uint32_t code_point(const unsigned char *s, size_t n)
{
    auto cont = [&](size_t k) { return k < n && (s[k] & 0xC0) == 0x80; };
    if (s[0] >= 0xC2 && s[0] <= 0xDF && cont(1))
        return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
    if (s[0] >= 0xE0 && s[0] <= 0xEF && cont(1) && cont(2)) {
        const uint32_t cp = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        return cp >= 0x800 ? cp : 0;
    }
    return 0;
}

const look_alike *look_alike_of(uint32_t cp)
{
    for (const look_alike &l : kLookAlikes)
        if (cp >= l.from && cp <= l.to)
            return &l;
    return nullptr;
}

// How many characters of text (n bytes) stand for the same ASCII one as l:
// a pasted text holds them all through, and each run would name one.
size_t look_alikes_like(const look_alike &l, const unsigned char *s, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < 0x80)
            continue;
        const look_alike *other = look_alike_of(code_point(s + i, n - i));
        count += other && std::strcmp(other->write, l.write) == 0 ? 1 : 0;
    }
    return count;
}

// The encoding of a text that a program wrote in UTF-16 or UTF-32 (a
// PowerShell redirection, an editor's "Unicode"), by its byte order mark or
// the zero bytes beside the ASCII characters its first 16 bytes hold; null
// for none.
const char *wide_encoding(const unsigned char *s, size_t n)
{
    if (n >= 4 && ((s[0] == 0xFF && s[1] == 0xFE && s[2] == 0 && s[3] == 0) ||
                   (s[0] == 0 && s[1] == 0 && s[2] == 0xFE && s[3] == 0xFF)))
        return "UTF-32";
    if (n >= 2 && ((s[0] == 0xFF && s[1] == 0xFE) || (s[0] == 0xFE && s[1] == 0xFF)))
        return "UTF-16";
    const size_t m = std::min<size_t>(n, 16) / 4 * 4;
    if (m == 0)
        return nullptr;
    // Zero bytes where the characters' high bytes stand, ASCII in the others.
    auto pattern = [&](size_t width, size_t low) {
        for (size_t i = 0; i < m; i++) {
            const bool is_low = i % width == low;
            if (is_low ? (s[i] == 0 || s[i] >= 0x80) : s[i] != 0)
                return false;
        }
        return true;
    };
    // Without a mark, the order of the bytes is named too.
    if (pattern(4, 0) || pattern(4, 3))
        return pattern(4, 0) ? "UTF-32LE" : "UTF-32BE";
    if (pattern(2, 0) || pattern(2, 1))
        return pattern(2, 0) ? "UTF-16LE" : "UTF-16BE";
    return nullptr;
}

} // namespace json_text

using json_text::code_point;
using json_text::look_alike;
using json_text::look_alike_of;

bool ascii_of_look_alikes(const char *text, char *out, size_t size, look_alike_char *first)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    const size_t n = std::strlen(text);
    size_t len = 0;
    *first = {};
    for (size_t i = 0; i < n && len + 1 < size;) {
        if (s[i] < 0x80) {
            out[len++] = text[i++];
            continue;
        }
        const uint32_t cp = code_point(s + i, n - i);
        const look_alike *l = cp ? look_alike_of(cp) : nullptr;
        if (!l)
            return false;
        if (!first->what)
            *first = {cp, l->what};
        if (l->ascii)
            out[len++] = static_cast<char>(l->ascii + (l->ascii == '0' ? cp - l->from : 0));
        i += cp < 0x800 ? 2 : 3;
    }
    out[len] = '\0';
    return first->what != nullptr;
}

} // namespace flowdigest
