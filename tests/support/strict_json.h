// Test helper: a strict reader of UTF-8 JSON documents, for the debug-dump
// printers' output in their tests and their fuzz target.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <memory>
#include <string>

namespace testsupport {

// The length of the well-formed UTF-8 character that starts at p (n bytes
// left, n > 0), or 0 when none does: a stray or missing continuation byte,
// an overlong form, a surrogate, or beyond U+10FFFF.
inline size_t utf8_char_length(const unsigned char *p, size_t n)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t k = 2; k < len; k++)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    return len;
}

// True when s is well-formed UTF-8.
inline bool is_strict_utf8(const std::string &s)
{
    const auto *u = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        const size_t len = utf8_char_length(u + i, s.size() - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

struct StrictJsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using StrictJson = std::unique_ptr<cJSON, StrictJsonDeleter>;

// The document as a reader that decodes UTF-8 sees it: null unless the whole
// text is well-formed UTF-8 without a NUL byte and one JSON value that ends
// the text.
inline StrictJson parse_strict_json(const std::string &text)
{
    if (!is_strict_utf8(text) || text.find('\0') != std::string::npos)
        return nullptr;
    return StrictJson(cJSON_ParseWithOpts(text.c_str(), nullptr, 1));
}

} // namespace testsupport
