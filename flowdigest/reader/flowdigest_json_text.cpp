// The request text as JSON text: the check of the whole text against JSON's
// grammar (RFC 8259) and the reader's own rules, which runs before cJSON
// builds the tree and names the first fault by its line, column and offset;
// how deep the text nests; its byte order mark. The characters a word
// processor writes for ASCII ones and the wide encodings are named from
// flowdigest_json_text_characters.cpp, what cJSON accepts although JSON does
// not allow it is found by flowdigest_json_text_parsed.cpp.
#include "flowdigest_json_text.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace flowdigest {

using json_text::code_point;
using json_text::look_alike;
using json_text::look_alike_of;
using json_text::look_alikes_like;
using json_text::wide_encoding;

namespace {

constexpr char kByteOrderMark[] = "\xef\xbb\xbf";

// Byte classes of the walk, looked up once per byte.
enum : uint8_t { kSpace = 1, kEndsRun = 2 }; // JSON's white space; what ends a string's plain run
constexpr auto kClass = [] {
    std::array<uint8_t, 256> c{};
    for (unsigned char b : {' ', '\t', '\n', '\r'})
        c[b] = kSpace;
    for (unsigned char b : {'"', '\\', '\0'})
        c[b] = kEndsRun;
    return c;
}();

// Walks the text once, as a JSON parser would, without building anything.
// A fault of the grammar ends the walk; a fault of the reader's rules is
// kept while the walk goes on, since a text that is no JSON is named as such
// first.
class text_check {
public:
    text_check(const char *text, size_t len) : s_(reinterpret_cast<const unsigned char *>(text)), n_(len) {}

    request_text_verdict run();

private:
    enum class want {
        value,          // after ':', at the top, or after ',' in an array
        value_or_close, // after '['
        name_or_close,  // after '{'
        name,           // after ',' in an object
        after_value,
    };

    const unsigned char *s_;
    size_t n_;
    size_t i_ = 0;
    size_t depth_ = 0;
    uint64_t objects_[(FLOWDIGEST_MAX_REQUEST_DEPTH + 63) / 64] = {}; // bit set: the level is an object
    bool last_was_zero_ = false;                                      // the last value was the number 0 or -0
    request_text_verdict verdict_;
    request_text_verdict rule_; // the first fault of the reader's rules

    bool at_end() const { return i_ == n_; }
    void skip_space()
    {
        while (i_ < n_ && kClass[s_[i_]] == kSpace)
            i_++;
    }
    bool in_object() const { return (objects_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1; }

    bool fail(size_t at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void rule(size_t at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    void found(char *out, size_t size) const;
    bool fail_expected(const char *expected);
    bool open(bool object);
    // Steps past the closing bracket at i_: the container is a value that
    // is not the number 0.
    void close_container()
    {
        i_++;
        depth_--;
        last_was_zero_ = false;
    }
    bool value(want &next);
    bool number();
    // The string at i_, its opening quote; the plain run of a string
    // without escapes is read here, the rest by string_rest.
    bool string(bool name)
    {
        const size_t open = i_++;
        while (i_ < n_ && kClass[s_[i_]] != kEndsRun)
            i_++;
        if (i_ < n_ && s_[i_] == '"') [[likely]] {
            i_++;
            return true;
        }
        return string_rest(open, name);
    }
    bool string_rest(size_t open, bool name);
    bool escape(bool name);
    void place(request_text_verdict &v) const;
};

bool text_check::fail(size_t at, const char *fmt, ...)
{
    verdict_.kind = request_text_verdict::not_json;
    verdict_.at = at;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(verdict_.what, sizeof verdict_.what, fmt, ap);
    va_end(ap);
    return false;
}

void text_check::rule(size_t at, const char *fmt, ...)
{
    if (rule_.kind != request_text_verdict::accepted)
        return;
    rule_.kind = request_text_verdict::refused;
    rule_.at = at;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(rule_.what, sizeof rule_.what, fmt, ap);
    va_end(ap);
}

// What stands where a token was expected, when it says more than its place:
// ", found ..." or ": why", else nothing. Only letters, digits and printable
// characters of the text are repeated.
void text_check::found(char *out, size_t size) const
{
    out[0] = '\0';
    if (at_end()) {
        std::snprintf(out, size, ", found the end of the text");
        return;
    }
    const unsigned char c = s_[i_];
    auto is_word = [](unsigned char b) { return std::isalnum(b) || b == '_'; };
    if (const char *wide = i_ < 4 ? wide_encoding(s_, n_) : nullptr) {
        std::snprintf(out, size,
                      ", found the byte 0x%02x: the text is %s, and a request is read as UTF-8: write it as UTF-8, as "
                      "iconv -f %s -t UTF-8 does",
                      c, wide, wide);
        return;
    }
    if (std::isalpha(c)) {
        char word[24];
        size_t k = 0;
        while (i_ + k < n_ && k < 20 && is_word(s_[i_ + k])) {
            word[k] = static_cast<char>(s_[i_ + k]);
            k++;
        }
        word[k] = '\0';
        const char *more = i_ + k < n_ && is_word(s_[i_ + k]) ? "..." : "";
        if (strcasecmp(word, "nan") == 0 || strcasecmp(word, "infinity") == 0 || strcasecmp(word, "inf") == 0)
            std::snprintf(out, size, ", found %s%s: JSON has no NaN or Infinity", word, more);
        else if (strcasecmp(word, "true") == 0 || strcasecmp(word, "false") == 0 || strcasecmp(word, "null") == 0)
            std::snprintf(out, size, ", found %s%s: JSON writes true, false and null in small letters", word, more);
        else
            std::snprintf(out, size, ", found %s%s", word, more);
    } else if (c == '/') {
        std::snprintf(out, size, ", found '/': JSON has no comments");
    } else if (c == '\'') {
        std::snprintf(out, size, ", found a single quote: JSON strings and names take double quotes");
    } else if (c == 0) {
        std::snprintf(out, size, ", found a zero byte");
    } else if (c < 0x20 || c == 0x7f) {
        std::snprintf(out, size, ", found the control byte 0x%02x", c);
    } else if (n_ - i_ >= 3 && std::memcmp(s_ + i_, kByteOrderMark, 3) == 0) {
        std::snprintf(out, size, ", found a byte order mark, which may only open the text");
    } else if (const look_alike *l = c >= 0x80 ? look_alike_of(code_point(s_ + i_, n_ - i_)) : nullptr) {
        const int len = std::snprintf(out, size, ", found %s (U+%04X) outside a string: %s", l->what,
                                      static_cast<unsigned>(code_point(s_ + i_, n_ - i_)), l->write);
        if (const size_t all = look_alikes_like(*l, s_, n_); all > 1 && len > 0 && static_cast<size_t>(len) < size)
            std::snprintf(out + len, size - static_cast<size_t>(len), "; the text holds %zu such characters", all);
    } else if (c >= 0x80) {
        std::snprintf(out, size, ", found the byte 0x%02x outside a string", c);
    }
}

bool text_check::fail_expected(const char *expected)
{
    char why[200];
    found(why, sizeof why);
    return fail(i_, "expected %s%s", expected, why);
}

bool text_check::open(bool object)
{
    if (depth_ == FLOWDIGEST_MAX_REQUEST_DEPTH) {
        // The walk cannot go deeper: an earlier fault of the rules is named
        // first, as the walk met it first.
        if (rule_.kind == request_text_verdict::accepted)
            rule(i_, "arrays and objects nest more than %zu levels deep here, the most the reader takes",
                 FLOWDIGEST_MAX_REQUEST_DEPTH);
        return false;
    }
    const uint64_t bit = uint64_t{1} << (depth_ % 64);
    if (object)
        objects_[depth_ / 64] |= bit;
    else
        objects_[depth_ / 64] &= ~bit;
    depth_++;
    i_++;
    return true;
}

// A value at i_ (white space skipped); next tells what follows it.
bool text_check::value(want &next)
{
    if (at_end())
        return fail_expected("a value");
    last_was_zero_ = false;
    const unsigned char c = s_[i_];
    next = want::after_value;
    switch (c) {
    case '{':
        next = want::name_or_close;
        return open(true);
    case '[':
        next = want::value_or_close;
        return open(false);
    case '"':
        return string(false);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return number();
    case '+':
        return fail(i_, "expected a value, found '+': a JSON number takes no plus sign");
    case '.':
        return fail(i_, "expected a value, found '.': a JSON number starts with a digit");
    default:
        break;
    }
    // What follows a literal is the next token's business.
    for (const char *literal : {"true", "false", "null"}) {
        const size_t k = std::strlen(literal);
        if (n_ - i_ >= k && std::memcmp(s_ + i_, literal, k) == 0) {
            i_ += k;
            return true;
        }
    }
    return fail_expected("a value");
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? at i_; a fault is placed at
// the sign, point or exponent that lacks its digits, or at the digit after a
// leading zero.
bool text_check::number()
{
    auto digit = [&] { return !at_end() && s_[i_] >= '0' && s_[i_] <= '9'; };
    const size_t start = i_;
    if (s_[i_] == '-') {
        i_++;
        if (!digit())
            return fail(start, "expected a digit after '-'");
    }
    if (s_[i_] == '0') {
        i_++;
        if (digit())
            return fail(i_, "a JSON number has no digit after a leading 0");
        last_was_zero_ = true;
    } else {
        while (digit())
            i_++;
    }
    if (!at_end() && s_[i_] == '.') {
        const size_t point = i_++;
        if (!digit())
            return fail(point, "expected a digit after the decimal point");
        while (digit())
            i_++;
        last_was_zero_ = false;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        const size_t e = i_++;
        if (!at_end() && (s_[i_] == '+' || s_[i_] == '-'))
            i_++;
        if (!digit())
            return fail(e, "expected a digit in the exponent after '%c'", s_[e]);
        while (digit())
            i_++;
        last_was_zero_ = false;
    }
    return true;
}

// The string that opens at `open`, from the first quote, backslash or zero
// byte after its plain run on.
bool text_check::string_rest(size_t open, bool name)
{
    for (;;) {
        if (at_end())
            return fail(open, "the string that starts here has no closing '\"'");
        if (s_[i_] == '"') {
            i_++;
            return true;
        }
        if (s_[i_] == 0)
            return fail(i_, "a zero byte, which no request may hold");
        if (n_ - i_ < 2)
            return fail(open, "the string that starts here has no closing '\"'");
        if (!escape(name))
            return false;
        while (i_ < n_ && kClass[s_[i_]] != kEndsRun)
            i_++;
    }
}

// The escape at i_, its backslash, with at least one byte after it.
bool text_check::escape(bool name)
{
    size_t &at = i_;
    const unsigned char e = s_[at + 1];
    if (e && std::strchr("\"\\/bfnrt", e)) {
        at += 2;
        return true;
    }
    auto hex4 = [&](size_t from, unsigned &cp) {
        if (n_ - from < 4)
            return false;
        cp = 0;
        for (size_t k = from; k < from + 4; k++) {
            const unsigned char h = s_[k];
            const int d = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (d < 0)
                return false;
            cp = cp * 16 + static_cast<unsigned>(d);
        }
        return true;
    };
    if (e != 'u') {
        if (e > 0x20 && e < 0x7f)
            return fail(at,
                        "\\%c is no JSON escape; JSON's are \\\", \\\\, \\/, \\b, \\f, \\n, \\r, \\t and \\u with "
                        "four hexadecimal digits",
                        e);
        return fail(at, "a backslash before the byte 0x%02x is no JSON escape", e);
    }
    unsigned cp = 0;
    if (!hex4(at + 2, cp))
        return fail(at, "expected four hexadecimal digits after \\u");
    if (cp == 0 && name)
        rule(at, "a member name holds \\u0000, which would cut it short");
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        rule(at, "\\u%.4s is the second half of a UTF-16 surrogate pair, without the first",
             reinterpret_cast<const char *>(s_ + at + 2));
    } else if (cp >= 0xD800 && cp <= 0xDBFF) {
        unsigned low = 0;
        if (n_ - at >= 12 && s_[at + 6] == '\\' && s_[at + 7] == 'u' && hex4(at + 8, low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
            at += 12;
            return true;
        }
        rule(at, "\\u%.4s is the first half of a UTF-16 surrogate pair, without the second",
             reinterpret_cast<const char *>(s_ + at + 2));
    }
    at += 6;
    return true;
}

// The line and column of v.at in the text s of n bytes.
void place_in(const unsigned char *s, size_t n, request_text_verdict &v)
{
    size_t line = 1, start = 0;
    for (size_t k = 0; k < v.at; k++)
        if (s[k] == '\n') {
            line++;
            start = k + 1;
        }
    if (start == 0 && n >= 3 && std::memcmp(s, kByteOrderMark, 3) == 0 && v.at >= 3)
        start = 3;
    size_t column = 1;
    for (size_t k = start; k < v.at; k++)
        column += (s[k] & 0xC0) != 0x80 ? 1 : 0;
    v.line = line;
    v.column = column;
}

void text_check::place(request_text_verdict &v) const
{
    place_in(s_, n_, v);
}

request_text_verdict text_check::run()
{
    if (n_ >= 3 && std::memcmp(s_, kByteOrderMark, 3) == 0)
        i_ = 3;
    skip_space();
    bool ok = true;
    if (n_ == 0) {
        ok = fail(0, "the request text is empty");
    } else {
        want next = want::value;
        while (ok) {
            skip_space();
            switch (next) {
            case want::value_or_close:
                if (!at_end() && s_[i_] == ']') {
                    close_container();
                    next = want::after_value;
                    break;
                }
                ok = value(next);
                break;
            case want::value:
                ok = value(next);
                break;
            case want::name_or_close:
                if (!at_end() && s_[i_] == '}') {
                    close_container();
                    next = want::after_value;
                    break;
                }
                [[fallthrough]];
            case want::name:
                if (at_end() || s_[i_] != '"') {
                    if (next == want::name && !at_end() && s_[i_] == '}')
                        ok = fail(i_, "expected a member name after ',': JSON allows no ',' before '}'");
                    else if (!at_end() && (std::isalpha(s_[i_]) || s_[i_] == '_'))
                        ok = fail(i_, "expected a member name in double quotes%s: JSON names take double quotes",
                                  next == want::name ? "" : " or '}'");
                    else
                        ok = fail_expected(next == want::name ? "a member name in double quotes"
                                                              : "a member name in double quotes or '}'");
                    break;
                }
                if (!(ok = string(true)))
                    break;
                skip_space();
                if (at_end() || s_[i_] != ':') {
                    ok = fail_expected("':' after the member name");
                    break;
                }
                i_++;
                next = want::value;
                break;
            case want::after_value:
                if (depth_ == 0) {
                    if (at_end())
                        goto done;
                    if (last_was_zero_ && (s_[i_] == 'x' || s_[i_] == 'X'))
                        ok = fail(i_, "expected nothing but white space after the JSON document: JSON has no "
                                      "hexadecimal numbers");
                    else
                        ok = fail_expected("nothing but white space after the JSON document");
                    break;
                }
                const bool object = in_object();
                if (!at_end() && s_[i_] == ',') {
                    i_++;
                    skip_space();
                    if (!object && !at_end() && s_[i_] == ']') {
                        ok = fail(i_, "expected a value after ',': JSON allows no ',' before ']'");
                        break;
                    }
                    next = object ? want::name : want::value;
                } else if (!at_end() && s_[i_] == (object ? '}' : ']')) {
                    close_container();
                } else if (last_was_zero_ && !at_end() && (s_[i_] == 'x' || s_[i_] == 'X')) {
                    ok = fail(i_, "expected %s: JSON has no hexadecimal numbers",
                              object ? "',' or '}' after a member" : "',' or ']' after an element");
                } else {
                    ok = fail_expected(object ? "',' or '}' after a member" : "',' or ']' after an element");
                }
                break;
            }
        }
    }
done:
    if (ok && rule_.kind == request_text_verdict::accepted && depth_ == 0)
        return {};
    request_text_verdict v = !ok && verdict_.kind == request_text_verdict::not_json ? verdict_ : rule_;
    place(v);
    return v;
}

} // namespace

request_text_verdict check_request_text(const char *text, size_t len)
{
    return text_check(text, len).run();
}

request_text_verdict nesting_beyond(const char *text, size_t len, size_t most)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < len; i++) {
        const unsigned char c = s[i];
        if (in_string) {
            if (c == '\\')
                i++;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if ((c == '[' || c == '{') && ++depth > most) {
            request_text_verdict v;
            v.kind = request_text_verdict::refused;
            v.at = i;
            std::snprintf(v.what, sizeof v.what, "arrays and objects nest more than %zu levels deep here", most);
            place_in(s, len, v);
            return v;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return {};
}

size_t byte_order_mark_of(const char *text, size_t len)
{
    return len >= 3 && std::memcmp(text, kByteOrderMark, 3) == 0 ? 3 : 0;
}

} // namespace flowdigest
