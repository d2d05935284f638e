// The request text as JSON text: the check of the whole text against JSON's
// grammar (RFC 8259) and the reader's own rules, which runs before cJSON
// builds the tree, and what cJSON accepts although JSON does not allow it.
#ifndef FLOWDIGEST_JSON_TEXT_H
#define FLOWDIGEST_JSON_TEXT_H

#include <cstddef>
#include <cstdint>

#include "flowdigest_reader.h"

namespace flowdigest {

// The deepest arrays and objects of a request nest: cJSON's own limit.
constexpr size_t FLOWDIGEST_MAX_REQUEST_DEPTH = CJSON_NESTING_LIMIT;

// The check of the request text, run before cJSON builds the tree: the
// first fault of JSON's grammar (RFC 8259) in document order, or else the
// first fault of the reader's own rules on a text that is JSON (a member
// name holding \u0000, a lone surrogate escape, arrays and objects nested
// deeper than FLOWDIGEST_MAX_REQUEST_DEPTH). A raw zero byte is refused
// anywhere; control bytes and bytes that are not UTF-8 are taken inside
// strings; a byte order mark may open the text.
struct request_text_verdict {
    enum kind_t {
        accepted,
        not_json, // what: what was expected there
        refused,  // what: the rule
    };
    kind_t kind = accepted;
    size_t at = 0; // byte offset
    size_t line = 1;
    size_t column = 1; // in characters, a byte order mark not counted
    char what[256] = "";
};
request_text_verdict check_request_text(const char *text, size_t len);
// Where text first nests deeper than most arrays and objects, counted as
// cJSON counts them (brackets outside strings), whatever else the text
// holds: refused there, or accepted when it never does. It recurses not.
request_text_verdict nesting_beyond(const char *text, size_t len, size_t most);
// The length of the byte order mark that opens text: 3, or 0 without one.
size_t byte_order_mark_of(const char *text, size_t len);

// What cJSON accepts and JSON does not, in a document cJSON parsed. Where
// the check above refuses a text, the reader's line for such a fault follows
// the check's own.
struct request_text_fault {
    enum kind_t {
        none,
        control_byte, // outside strings, other than white space
        bad_escape,   // \u without four hexadecimal digits
        bad_number,   // a number JSON's grammar does not allow
    };
    kind_t kind = none;
    size_t at = 0; // offset of the byte, of the escape's backslash or of the number
};

// The first fault in document order in the first len bytes of a document
// cJSON parsed.
request_text_fault request_text_fault_in(const char *text, size_t len);

// Where text goes on after the document that ends at end; len when only
// white space follows.
size_t trailing_text_at(const char *text, size_t len, size_t end);

// A character that a word processor or web page writes for an ASCII one:
// its code point and what it is ("a typographic dash").
struct look_alike_char {
    uint32_t code_point = 0;
    const char *what = nullptr;
};

// text with each such character written as the ASCII one it stands for (a
// zero-width character left out) into out (size bytes, cut to fit); *first:
// the first of them. False when text holds none, or holds another character
// beyond ASCII.
bool ascii_of_look_alikes(const char *text, char *out, size_t size, look_alike_char *first);

// cJSON ends a string at an escaped NUL without telling. Such string values
// of root become raw items, which no reader takes for a text; a member name
// holding one is given back (the request is then malformed as a whole).
const cJSON *mark_cut_strings(cJSON *root, const char *text, size_t len);

// For the files of the unit: flowdigest_json_text.cpp, the check of the
// whole text; _characters.cpp, the characters beyond ASCII it names;
// _parsed.cpp, the checks of the text cJSON parsed.
namespace json_text {

// Characters that stand for ASCII ones in text a word processor or web page
// wrote: what they are, what to write outside strings, and the ASCII
// character they stand for (0: none, as a zero-width character).
struct look_alike {
    uint32_t from, to; // code points, inclusive
    const char *what;
    const char *write;
    char ascii; // full-width digits: the digit of their place
};

// The code point of the UTF-8 character of at most 3 bytes that s (n bytes)
// starts with; 0 when it starts with none.
uint32_t code_point(const unsigned char *s, size_t n);
// The look-alike that the code point cp is; null for none.
const look_alike *look_alike_of(uint32_t cp);
// How many characters of s (n bytes) stand for the same ASCII one as l.
size_t look_alikes_like(const look_alike &l, const unsigned char *s, size_t n);
// "UTF-16", "UTF-32LE", ... for a text (n bytes) written in a wide encoding,
// by its byte order mark or its zero bytes; null for none.
const char *wide_encoding(const unsigned char *s, size_t n);

} // namespace json_text

} // namespace flowdigest

#endif
