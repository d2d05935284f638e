// What cJSON accepts although JSON does not allow it, found in the text
// cJSON parsed, each with a line of its own that follows the line of the
// check of the whole text (flowdigest_json_text.cpp): cJSON skips any
// control byte between tokens, decodes a \u escape without four hexadecimal
// digits as a NUL, which ends the string, and reads numbers with strtod,
// which takes "050", "5." and "-.5".
#include <cstring>

#include "flowdigest_json_text.h"

namespace flowdigest {

namespace {

// JSON's own white space: space, tab, line feed and carriage return.
bool is_json_space(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The characters cJSON hands to strtod.
bool is_number_char(char c)
{
    return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Whether [p, end) is one number of JSON's grammar:
// -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(const char *p, const char *end)
{
    auto digits = [&] {
        const char *from = p;
        while (p < end && is_digit(*p))
            p++;
        return p > from;
    };
    if (p < end && *p == '-')
        p++;
    if (p < end && *p == '0')
        p++;
    else if (!digits())
        return false;
    if (p < end && *p == '.') {
        p++;
        if (!digits())
            return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < end && (*p == '+' || *p == '-'))
            p++;
        if (!digits())
            return false;
    }
    return p == end;
}

// The string tokens of text that cJSON parsed, in document order (member
// names and string values alike, as a pre-order walk of the tree meets
// them). Only strings hold quotes in parsed text.
class string_tokens {
public:
    string_tokens(const char *text, size_t len) : p_(text), end_(text + len) {}

    // Whether the next string holds an escaped NUL.
    bool next_holds_nul()
    {
        while (p_ < end_ && *p_ != '"')
            p_++;
        if (p_ < end_)
            p_++;
        bool nul = false;
        while (p_ < end_ && *p_ != '"') {
            if (*p_ == '\\') {
                if (end_ - p_ >= 6 && std::memcmp(p_, "\\u0000", 6) == 0)
                    nul = true;
                p_++;
                if (p_ == end_)
                    break;
            }
            p_++;
        }
        if (p_ < end_)
            p_++;
        return nul;
    }

private:
    const char *p_;
    const char *end_;
};

const cJSON *mark_cut_strings(cJSON *item, string_tokens &tokens)
{
    if (item->string && tokens.next_holds_nul())
        return item;
    if (cJSON_IsString(item)) {
        if (tokens.next_holds_nul())
            item->type = (item->type & ~0xFF) | cJSON_Raw;
    } else if (cJSON_IsArray(item) || cJSON_IsObject(item)) {
        for (cJSON *c = item->child; c; c = c->next)
            if (const cJSON *bad = mark_cut_strings(c, tokens))
                return bad;
    }
    return nullptr;
}

} // namespace

request_text_fault request_text_fault_in(const char *text, size_t len)
{
    bool in_string = false;
    for (size_t i = 0; i < len; i++) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                // cJSON refuses every other escape that is not JSON's.
                if (i + 1 < len && text[i + 1] == 'u') {
                    for (size_t k = i + 2; k < i + 6; k++)
                        if (k >= len || !is_hex_digit(text[k]))
                            return {request_text_fault::bad_escape, i};
                    i += 5;
                } else {
                    i++;
                }
            }
            // Strings may hold any other byte, control bytes included.
        } else if (c == '"') {
            in_string = true;
        } else if (c == '-' || is_digit(static_cast<char>(c))) {
            // cJSON took the whole run: a number character behind what strtod
            // read ends the document or makes it no document at all.
            size_t end = i + 1;
            while (end < len && is_number_char(text[end]))
                end++;
            if (!is_json_number(text + i, text + end))
                return {request_text_fault::bad_number, i};
            i = end - 1;
        } else if (c < 0x20 && !is_json_space(c)) {
            return {request_text_fault::control_byte, i};
        }
    }
    return {};
}

size_t trailing_text_at(const char *text, size_t len, size_t end)
{
    for (; end < len; end++)
        if (!is_json_space(static_cast<unsigned char>(text[end])))
            return end;
    return len;
}

const cJSON *mark_cut_strings(cJSON *root, const char *text, size_t len)
{
    if (!memmem(text, len, "\\u0000", 6))
        return nullptr;
    string_tokens tokens(text, len);
    return mark_cut_strings(root, tokens);
}

} // namespace flowdigest
