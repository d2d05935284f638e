// Test helper: texts cut at a byte limit (UTF-8 characters across the limit,
// plain ASCII, text that is not UTF-8), and the strict UTF-8 JSON reader for
// the documents that hold them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "strict_json.h"

namespace testsupport {

// One text longer than a limit, or exactly as long, and how many bytes a cut
// at the limit keeps.
struct Utf8Cut {
    const char *what;
    std::string text;
    size_t kept;
    bool utf8; // the text is UTF-8, so the kept prefix must be too
};

// The cases of a cut at `limit` bytes (4 or more): 2-, 3- and 4-byte
// characters across the limit, characters that end at it, plain ASCII, and
// texts that are not UTF-8 there, which are cut at the limit itself.
inline std::vector<Utf8Cut> utf8_cuts(size_t limit)
{
    auto a = [](size_t n) { return std::string(n, 'a'); };
    const std::string c2 = "\xC3\xA9", c3 = "\xE2\x82\xAC", c4 = "\xF0\x9F\x98\x80";
    return {
        {"plain ASCII", a(limit + 5), limit, true},
        {"plain ASCII as long as the limit", a(limit), limit, true},
        {"2-byte character across the limit", a(limit - 1) + c2 + "zz", limit - 1, true},
        {"3-byte character, 1 byte before the limit", a(limit - 1) + c3 + "z", limit - 1, true},
        {"3-byte character, 2 bytes before the limit", a(limit - 2) + c3 + "z", limit - 2, true},
        {"4-byte character, 1 byte before the limit", a(limit - 1) + c4 + "z", limit - 1, true},
        {"4-byte character, 2 bytes before the limit", a(limit - 2) + c4 + "z", limit - 2, true},
        {"4-byte character, 3 bytes before the limit", a(limit - 3) + c4 + "z", limit - 3, true},
        {"2-byte character ending at the limit", a(limit - 2) + c2 + "zz", limit, true},
        {"3-byte character ending at the limit", a(limit - 3) + c3 + c3, limit, true},
        {"4-byte character ending at the limit", a(limit - 4) + c4 + "zz", limit, true},
        {"4-byte character ending the text at the limit", a(limit - 4) + c4, limit, true},
        {"not UTF-8: lead byte without its continuation", a(limit - 1) + "\xC3zz", limit, false},
        {"not UTF-8: stray continuation byte at the limit", a(limit) + "\x80zz", limit, false},
        {"not UTF-8: overlong form across the limit", a(limit - 1) + "\xC0\x80z", limit, false},
        {"not UTF-8: surrogate across the limit", a(limit - 1) + "\xED\xA0\x80z", limit, false},
        {"not UTF-8: character cut short by the end of the text", a(limit - 1) + "\xE2\x82", limit, false},
    };
}

} // namespace testsupport
