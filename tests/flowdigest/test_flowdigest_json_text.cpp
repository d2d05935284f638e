// The request text as strict JSON: the check's first line, which names the
// first fault by line, column and offset; escapes and numbers that cJSON
// reads but JSON does not allow; and the reader's text verdicts and fault
// positions against a strict JSON parser.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "flowdigest_json_text.h"
#include "flowdigest_request.h"
#include "log_capture.h"
#include "request_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "status_print.h"

namespace {

using flowdigest::FLOWDIGEST_MAX_REQUEST_DEPTH;
using flowdigest::parse_document;
using flowdigest::ST_MALFORMED;
using flowdigest::ST_MISSING;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;

using testsupport::fd_status;
using testsupport::LogCapture;
using testsupport::read_file;
using Lines = std::vector<std::string>;

const std::string kRoot = "Fail to parse string as a JSON root.\n";

std::string bad_escape(size_t at)
{
    return "Request text holds an escape \\u without four hexadecimal digits, at offset " + std::to_string(at) + ".\n";
}

std::string bad_number(size_t at)
{
    return "Request text holds a number that JSON does not allow, at offset " + std::to_string(at) + ".\n";
}

// "line L, column C (offset O)" of offset at in an ASCII text.
std::string place(const std::string &text, size_t at)
{
    const std::string before = text.substr(0, at);
    const size_t nl = before.rfind('\n');
    const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    const size_t column = nl == std::string::npos ? at + 1 : at - nl;
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + " (offset " + std::to_string(at) +
           ")";
}

// The check's first line for a text that is no JSON, or that the reader's
// rules refuse; without the text, a text of one line.
std::string not_json(const std::string &text, size_t at, const std::string &what)
{
    return "Request text is not JSON at " + place(text, at) + ": " + what + ".\n";
}

std::string not_json(size_t at, const std::string &what)
{
    return not_json(std::string(at, ' '), at, what);
}

std::string refused(size_t at, const std::string &what)
{
    return "Request text is refused at " + place(std::string(at, ' '), at) + ": " + what + ".\n";
}

const std::string kNoHexDigits = "expected four hexadecimal digits after \\u";

// The example request with one piece of its text replaced.
std::string example_with(const std::string &from, const std::string &to)
{
    return flowdigest_test::replace_once(read_file(std::string(FLOWDIGEST_EXAMPLES) + "/ecmp_offline.json"), from, to);
}

class JsonText : public flowdigest_test::ParseTest {};

// cJSON decodes such an escape as a NUL, which ends the string: the name or
// value would be read as its part before the escape.
TEST_F(JsonText, EscapeWithoutFourHexDigitsIsMalformed)
{
    struct Case {
        const char *name;
        std::string text;
        std::string escape; // where the bad escape starts
        bool cjson_refuses; // then the check never sees it
    };
    const Case cases[] = {
        // Read as "offline": an online request would run offline.
        {"in a member name", example_with(R"("offline": 1)", R"("offline\uZZZZx": 1)"), R"(\uZZZZx)", false},
        // Read as "TRV".
        {"in a value", example_with(R"("asic_type": "TRV")", R"("asic_type": "TRV\uZZZZ-4")"), R"(\uZZZZ-4)", false},
        // Read as an "ecmp_hash" request.
        {"in a request kind", example_with(R"("ecmp_hash")", R"("ecmp_hash\uXXXX, anything")"), R"(\uXXXX)", false},
        {"one digit that is not hexadecimal", example_with(R"("pvid")", R"("p\u00G9vid")"), R"(\u00G9)", false},
        {"in a list of names", example_with(R"("OUTER_L2_IPV4")", R"("OUTER_L2\uIPV4")"), R"(\uIPV4)", false},
        {"three digits before the quote", example_with(R"("CRC")", R"("CRC\u004")"), R"(\u004")", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t at = c.text.find(c.escape);
        EXPECT_EQ(fd_status(parse(c.text)), fd_status(ST_MALFORMED));
        const std::string first = not_json(c.text, at, kNoHexDigits);
        EXPECT_EQ(cap.logs(), c.cjson_refuses ? (Lines{first, kRoot}) : (Lines{first, bad_escape(at), kRoot}));
    }

    // The same request with \u0000 gives 2 as well; hexadecimal digits of
    // either case, escaped backslashes and JSON's other escapes are read.
    EXPECT_EQ(fd_status(parse(example_with(R"("offline": 1)", R"("offline\u0000x": 1)"))), fd_status(ST_MALFORMED));
    EXPECT_EQ(fd_status(
                  parse(example_with(R"("asic_type": "TRV")", R"("asic_\u0074ype": "\u0054\u0052\u0056-\u0034")"))),
              fd_status(ST_OK));
    EXPECT_EQ(extra.chip_type, 3u);
    EXPECT_EQ(fd_status(parse(
                  R"({"ecmp_rehash":{"note":"\\uZZZZ\"\/\b\f\n\r\t","asic_type":"TRV\u002D\u0032","hash_value":1}})")),
              fd_status(ST_OK));
    EXPECT_EQ(extra.chip_type, 1u);
    EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_value":1,"n\u00e9":"\u00E9\uD83D\uDE00"}})")), fd_status(ST_OK));
    // The member is read as UTF-8, which its line shows byte by byte.
    EXPECT_EQ(cap.logs(), Lines{flowdigest_test::unknown_member("n\\xc3\\xa9", "ecmp_rehash")});
}

// strtod, which cJSON reads numbers with, takes what JSON's grammar does not.
TEST_F(JsonText, NumbersOutsideTheGrammarAreMalformed)
{
    // read as hash_size (a fraction with the reader's warning); refused by
    // the check; by cJSON itself
    enum Outcome { read, fraction, grammar, cjson };
    struct Case {
        const char *number;
        Outcome outcome;
        uint32_t hash_size; // as read
        size_t fault = 0;   // where in the number the check's line points
        const char *what = nullptr;
    };
    const char *kLeadingZero = "a JSON number has no digit after a leading 0";
    const char *kPoint = "expected a digit after the decimal point";
    const char *kMinus = "expected a digit after '-'";
    // clang-format off
    const Case cases[] = {
        // strtod alone reads the first four as 50, 0, 5 and -5.
        {"050", grammar, 0, 1, kLeadingZero}, {"00", grammar, 0, 1, kLeadingZero}, {"5.", grammar, 0, 1, kPoint},
        {"-05", grammar, 0, 2, kLeadingZero}, {"-.5", grammar, 0, 0, kMinus}, {"1.e2", grammar, 0, 1, kPoint},
        {"01.5", grammar, 0, 1, kLeadingZero}, {"-00", grammar, 0, 2, kLeadingZero},
        {".5", cjson, 0, 0, "expected a value, found '.': a JSON number starts with a digit"},
        {"+5", cjson, 0, 0, "expected a value, found '+': a JSON number takes no plus sign"},
        {"-", cjson, 0, 0, kMinus},
        {"0x10", cjson, 0, 1, "expected ',' or '}' after a member: JSON has no hexadecimal numbers"},
        {"0.5e", cjson, 0, 3, "expected a digit in the exponent after 'e'"},
        {"1e+", cjson, 0, 1, "expected a digit in the exponent after 'e'"},
        // JSON's own forms are read.
        {"0", read, 0}, {"-0", read, 0}, {"100", read, 100}, {"1E2", read, 100}, {"1e+2", read, 100},
        {"12.75", fraction, 12}, {"0.5e1", read, 5}, {"1000e-1", read, 100}, {"8191.0", read, 8191}, {"1E02", read, 100},
        {"0e05", read, 0},
    };
    // clang-format on
    const std::string size = R"("ecmp_size": )";
    const size_t at = read_file(std::string(FLOWDIGEST_EXAMPLES) + "/ecmp_offline.json").find(size) + size.size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(fd_status(parse(example_with(size + "100", size + c.number))),
                  fd_status(c.outcome == read || c.outcome == fraction ? ST_OK : ST_MALFORMED));
        switch (c.outcome) {
        case read:
            EXPECT_EQ(extra.hash_size, c.hash_size);
            EXPECT_TRUE(cap.logs().empty());
            break;
        case fraction:
            EXPECT_EQ(extra.hash_size, c.hash_size);
            EXPECT_EQ(cap.logs(), Lines{std::string("Member 'ecmp_hash.ecmp_size' holds ") + c.number +
                                        ", not a whole number; read as " + std::to_string(c.hash_size) + ".\n"});
            break;
        case grammar:
            EXPECT_EQ(cap.logs(), (Lines{not_json(example_with(size + "100", size + c.number), at + c.fault, c.what),
                                         bad_number(at), kRoot}));
            break;
        case cjson:
            EXPECT_EQ(cap.logs(),
                      (Lines{not_json(example_with(size + "100", size + c.number), at + c.fault, c.what), kRoot}));
            break;
        }
    }
}

// One scan of the text names the first fault in document order; strings may
// hold number-like text and backslashes.
TEST_F(JsonText, FirstFaultInDocumentOrderIsNamed)
{
    struct Case {
        const char *name;
        std::string text;
        fd_status status;
        Lines logs;
    };
    const std::string zero = "a JSON number has no digit after a leading 0";
    const Case cases[] = {
        {"number before escape", R"({"a":01,"b":"\uZZZZ"})", ST_MALFORMED, {not_json(6, zero), bad_number(5), kRoot}},
        {"escape before number",
         R"({"b":"\uZZZZ","a":01})",
         ST_MALFORMED,
         {not_json(6, kNoHexDigits), bad_escape(6), kRoot}},
        {"control byte before number",
         "{\"a\":\x01 01}",
         ST_MALFORMED,
         {not_json(5, "expected a value, found the control byte 0x01"),
          "Request text holds the control byte 0x01 outside a string, at offset 5.\n", kRoot}},
        {"number in an array", R"([1, 2.5, -0, 1e3, 007])", ST_MALFORMED, {not_json(19, zero), bad_number(18), kRoot}},
        {"number as the document", "  050  ", ST_MALFORMED, {not_json(3, zero), bad_number(2), kRoot}},
        {"number text in strings",
         R"({"050":"5.","x\\":"\\u12","-05":"\\\"1."})",
         ST_MISSING,
         {"Request root holds the members '050', 'x\\' and '-05' but no request kind: write one of \"ecmp_hash\", "
          "\"lag_hash\" or \"ecmp_rehash\".\n",
          "No config in json.\n"}},
        {"bad number after the document",
         R"({"ecmp_rehash":{"hash_value":1}} 050)",
         ST_MALFORMED,
         {not_json(33, "expected nothing but white space after the JSON document"),
          "Request text goes on after the JSON document, at offset 33.\n", kRoot}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.text)), c.status);
        EXPECT_EQ(cap.logs(), c.logs);
    }
}

// cJSON refuses lone surrogate escapes and NaN or Infinity itself; the text
// check keeps it so.
TEST_F(JsonText, LoneSurrogatesAndNonNumbersStayRefused)
{
    const std::string head = R"({"ecmp_rehash":{"hash_value":1,"note":)";
    const std::string first = "first half of a UTF-16 surrogate pair, without the second";
    const std::string second = "second half of a UTF-16 surrogate pair, without the first";
    const std::string no_nan = ": JSON has no NaN or Infinity";
    struct Case {
        const char *value;
        std::string line;
    };
    const Case cases[] = {
        {R"("\uD800")", refused(head.size() + 1, "\\uD800 is the " + first)},
        {R"("\uDC00")", refused(head.size() + 1, "\\uDC00 is the " + second)},
        {R"("\uD800\u0041")", refused(head.size() + 1, "\\uD800 is the " + first)},
        {R"("\uDE00\uD83D")", refused(head.size() + 1, "\\uDE00 is the " + second)},
        {"NaN", not_json(head.size(), "expected a value, found NaN" + no_nan)},
        {"Infinity", not_json(head.size(), "expected a value, found Infinity" + no_nan)},
        {"-Infinity", not_json(head.size(), "expected a digit after '-'")},
        {"nan", not_json(head.size(), "expected a value, found nan" + no_nan)},
        {"inf", not_json(head.size(), "expected a value, found inf" + no_nan)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fd_status(parse(head + c.value + "}}")), fd_status(ST_MALFORMED));
        EXPECT_EQ(cap.logs(), (Lines{c.line, kRoot}));
    }
}

// Every text that is no JSON, or that the reader's rules refuse, gets a
// first line with the line, the column (in characters) and the offset of
// the fault, and what was expected there; the reader's own lines follow it.
TEST_F(JsonText, FirstLineNamesTheFaultByLineAndColumn)
{
    const std::string no_comments = ", found '/': JSON has no comments";
    const std::string escapes = " is no JSON escape; JSON's are \\\", \\\\, \\/, \\b, \\f, \\n, \\r, \\t and \\u with "
                                "four hexadecimal digits";
    struct Case {
        const char *name;
        std::string text;
        std::string first;
        std::string second; // the reader's own line after it, if any
    };
    // clang-format off
    const Case cases[] = {
        {"missing comma", "{\n  \"ecmp_rehash\": {\n    \"hash_value\": 1\n    \"seed\": 2\n  }\n}\n",
         "Request text is not JSON at line 4, column 5 (offset 45): expected ',' or '}' after a member.\n", ""},
        {"missing comma in an array", "[1 2]",
         "Request text is not JSON at line 1, column 4 (offset 3): expected ',' or ']' after an element.\n", ""},
        {"comment before the document", "// request\n{}",
         "Request text is not JSON at line 1, column 1 (offset 0): expected a value" + no_comments + ".\n", ""},
        {"comment before a name", "{ /* kind */ \"ecmp_rehash\": {} }",
         "Request text is not JSON at line 1, column 3 (offset 2): expected a member name in double quotes or '}'" +
             no_comments + ".\n", ""},
        {"comment after a member", "{\"a\": 1 // one\n}",
         "Request text is not JSON at line 1, column 9 (offset 8): expected ',' or '}' after a member" +
             no_comments + ".\n", ""},
        {"trailing comma in an object", "{\"ecmp_rehash\": {\"hash_value\": 1, }}",
         "Request text is not JSON at line 1, column 35 (offset 34): expected a member name after ',': JSON allows "
         "no ',' before '}'.\n", ""},
        {"trailing comma in an array", "{\"a\": [1, 2,\n]}",
         "Request text is not JSON at line 2, column 1 (offset 13): expected a value after ',': JSON allows no ',' "
         "before ']'.\n", ""},
        {"single quotes", "{'ecmp_rehash': {}}",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a member name in double quotes or '}', "
         "found a single quote: JSON strings and names take double quotes.\n", ""},
        {"single quotes on a value", "{\"a\": 'x'}",
         "Request text is not JSON at line 1, column 7 (offset 6): expected a value, found a single quote: JSON "
         "strings and names take double quotes.\n", ""},
        {"unquoted name", "{ecmp_rehash: {}}",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a member name in double quotes or '}': "
         "JSON names take double quotes.\n", ""},
        {"True", "{\"a\": True}",
         "Request text is not JSON at line 1, column 7 (offset 6): expected a value, found True: JSON writes true, "
         "false and null in small letters.\n", ""},
        {"cut literal", "[tru]",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a value, found tru.\n", ""},
        {"missing colon", "{\"a\" 1}",
         "Request text is not JSON at line 1, column 6 (offset 5): expected ':' after the member name.\n", ""},
        {"unterminated string", "{\"ecmp_rehash\": {\"asic_type\": \"TRV-2}}",
         "Request text is not JSON at line 1, column 31 (offset 30): the string that starts here has no closing "
         "'\"'.\n", ""},
        {"unclosed object", "{\"ecmp_rehash\": {\"hash_value\": 1}",
         "Request text is not JSON at line 1, column 34 (offset 33): expected ',' or '}' after a member, found the "
         "end of the text.\n", ""},
        {"hexadecimal number", "{\"ethertype\": 0x0800}",
         "Request text is not JSON at line 1, column 16 (offset 15): expected ',' or '}' after a member: JSON has "
         "no hexadecimal numbers.\n", ""},
        {"exponent without digits", "[1e]",
         "Request text is not JSON at line 1, column 3 (offset 2): expected a digit in the exponent after 'e'.\n", ""},
        {"exponent sign without digits", "[1E+]",
         "Request text is not JSON at line 1, column 3 (offset 2): expected a digit in the exponent after 'E'.\n", ""},
        {"minus alone", "[-]",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a digit after '-'.\n", ""},
        {"leading zero", "[0100]",
         "Request text is not JSON at line 1, column 3 (offset 2): a JSON number has no digit after a leading 0.\n",
         bad_number(1)},
        {"NaN", "[NaN]",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a value, found NaN: JSON has no NaN or "
         "Infinity.\n", ""},
        {"Infinity", "[-Infinity]",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a digit after '-'.\n", ""},
        {"escape of a letter", "[\"\\x41\"]",
         "Request text is not JSON at line 1, column 3 (offset 2): \\x" + escapes + ".\n", ""},
        {"escape of a quote mark", "[\"\\'\"]",
         "Request text is not JSON at line 1, column 3 (offset 2): \\'" + escapes + ".\n", ""},
        {"capital U", "[\"\\U0041\"]",
         "Request text is not JSON at line 1, column 3 (offset 2): \\U" + escapes + ".\n", ""},
        {"escape of a control byte", "[\"\\\x01\"]",
         "Request text is not JSON at line 1, column 3 (offset 2): a backslash before the byte 0x01 is no JSON "
         "escape.\n", ""},
        {"escape cut by the quote", "{\"a\": \"\\u12\"}",
         "Request text is not JSON at line 1, column 8 (offset 7): expected four hexadecimal digits after \\u.\n", ""},
        {"lone surrogate", "{\"a\": \"x\\uD800\"}",
         "Request text is refused at line 1, column 9 (offset 8): \\uD800 is the first half of a UTF-16 surrogate "
         "pair, without the second.\n", ""},
        {"DEL outside strings", "[1,\x7f" "2]",
         "Request text is not JSON at line 1, column 4 (offset 3): expected a value, found the control byte "
         "0x7f.\n", ""},
        {"control byte outside strings", "{\"a\":\n\x01 1}",
         "Request text is not JSON at line 2, column 1 (offset 6): expected a value, found the control byte 0x01.\n",
         "Request text holds the control byte 0x01 outside a string, at offset 6.\n"},
        {"byte not UTF-8 outside strings", "[\xff]",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a value, found the byte 0xff outside a "
         "string.\n", ""},
        // Columns count characters; a byte order mark opening the text is
        // no character.
        {"characters before the fault", "{\"caf\xc3\xa9\": 1 \"b\": 2}",
         "Request text is not JSON at line 1, column 12 (offset 12): expected ',' or '}' after a member.\n", ""},
        {"byte order mark before the fault", "\xef\xbb\xbf{,}",
         "Request text is not JSON at line 1, column 2 (offset 4): expected a member name in double quotes or "
         "'}'.\n", ""},
        {"byte order mark after white space", " \xef\xbb\xbf{}",
         "Request text is not JSON at line 1, column 2 (offset 1): expected a value, found a byte order mark, which "
         "may only open the text.\n", ""},
        {"empty text", "",
         "Request text is not JSON at line 1, column 1 (offset 0): the request text is empty.\n", ""},
        {"only white space", "\n\n",
         "Request text is not JSON at line 3, column 1 (offset 2): expected a value, found the end of the text.\n", ""},
        {"text after the document", "{\"ecmp_rehash\": {\"hash_value\": 1}}\n}",
         "Request text is not JSON at line 2, column 1 (offset 35): expected nothing but white space after the JSON "
         "document.\n",
         "Request text goes on after the JSON document, at offset 35.\n"},
        {"zero byte in a string", std::string("{\"a\": \"x\0y\"}", 12),
         "Request text is not JSON at line 1, column 9 (offset 8): a zero byte, which no request may hold.\n",
         "Request text holds a zero byte at offset 8.\n"},
        {"zero byte between tokens", std::string("{\"a\":\0 1}", 9),
         "Request text is not JSON at line 1, column 6 (offset 5): expected a value, found a zero byte.\n",
         "Request text holds a zero byte at offset 5.\n"},
        {"NUL escaped in a name", "{\"ecmp_rehash\\u0000x\": {}}",
         "Request text is refused at line 1, column 14 (offset 13): a member name holds \\u0000, which would cut it "
         "short.\n",
         "Member name 'ecmp_rehash\\x00...' holds a NUL character.\n"},
        // A text that is no JSON is named as such before a rule it breaks.
        {"NUL escaped in a name and a trailing comma", "{\"a\\u0000\": 1,}",
         "Request text is not JSON at line 1, column 15 (offset 14): expected a member name after ',': JSON allows "
         "no ',' before '}'.\n", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.text)), fd_status(ST_MALFORMED));
        EXPECT_EQ(cap.logs(), c.second.empty() ? (Lines{c.first, kRoot}) : (Lines{c.first, c.second, kRoot}));
    }
}

// A character that a word processor or web page writes in place of an ASCII
// one, outside a string, is named as that character with the one to write;
// other bytes above 0x7F by their value. Columns count characters.
TEST_F(JsonText, LookAlikesAreNamedWithTheCharacterToWrite)
{
    const std::string ldquo = "\xe2\x80\x9c", rdquo = "\xe2\x80\x9d", nbsp = "\xc2\xa0";
    auto first = [](size_t column, size_t at, const std::string &what) {
        return "Request text is not JSON at line 1, column " + std::to_string(column) + " (offset " +
               std::to_string(at) + "): " + what + " outside a string" + (what.back() == ')' ? ": " : "");
    };
    const std::string name = "expected a member name in double quotes or '}', found ";
    const std::string value = "expected a value, found ";
    const std::string double_quote = "write the ASCII double quote \" in its place";
    // Each run names one: the line counts them all.
    const std::string two = "; the text holds 2 such characters.\n";
    const std::string space = "write an ASCII space, or none.\n";
    struct Case {
        const char *name;
        std::string text;
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {"typographic quotes around names", "{" + ldquo + "ecmp_rehash" + rdquo + ": {" + ldquo + "hash_value" + rdquo +
         ": 1}}",
         first(2, 1, name + "a typographic double quote (U+201C)") + double_quote +
             "; the text holds 4 such characters.\n"},
        {"typographic quotes around a value", "{\"ecmp_rehash\": {\"hash_type\": " + ldquo + "CRC" + rdquo + "}}",
         first(31, 30, value + "a typographic double quote (U+201C)") + double_quote + two},
        {"a closing quote first", "{" + rdquo + "a" + rdquo + ": 1}",
         first(2, 1, name + "a typographic double quote (U+201D)") + double_quote + two},
        {"typographic single quotes", "{\xe2\x80\x98" "a\xe2\x80\x99: 1}",
         first(2, 1, name + "a typographic single quote (U+2018)") +
             "JSON strings and names take the ASCII double quote \"" + two},
        {"a no-break space before a value", "{\"ecmp_rehash\":" + nbsp + "{\"hash_value\": 1}}",
         first(16, 15, value + "a no-break space (U+00A0)") + space},
        {"a no-break space after a value, after a name in quotes", "{\"a" + rdquo + "\": 1" + nbsp + "}",
         first(9, 10, "expected ',' or '}' after a member, found a no-break space (U+00A0)") + space},
        {"a narrow no-break space", "{\xe2\x80\xaf}",
         first(2, 1, name + "a narrow no-break space (U+202F)") + space},
        {"a zero-width space", "\xe2\x80\x8b{}",
         first(1, 0, value + "a zero-width character (U+200B)") + "leave it out.\n"},
        {"a minus sign", "{\"a\": \xe2\x88\x92" "1}",
         first(7, 6, value + "a minus sign (U+2212)") + "write the ASCII minus sign - in its place.\n"},
        {"an en dash", "[\xe2\x80\x93" "1]",
         first(2, 1, value + "a typographic dash (U+2013)") + "write the ASCII minus sign - in its place.\n"},
        {"a full-width comma", "{\"a\": 1\xef\xbc\x8c \"b\": 2}",
         first(8, 7, "expected ',' or '}' after a member, found a full-width comma (U+FF0C)") +
             "write the ASCII comma , in its place.\n"},
        {"a full-width colon", "{\"a\"\xef\xbc\x9a 1}",
         first(5, 4, "expected ':' after the member name, found a full-width colon (U+FF1A)") +
             "write the ASCII colon : in its place.\n"},
        {"a full-width digit", "[\xef\xbc\x91]",
         first(2, 1, value + "a full-width digit (U+FF11)") + "write its ASCII digit in its place.\n"},
        // Other characters, and bytes that are no UTF-8, by their first byte.
        {"a letter with an accent", "{\xc3\xa9}", first(2, 1, name + "the byte 0xc3") + ".\n"},
        {"a cut character", "{\xe2\x80}", first(2, 1, name + "the byte 0xe2") + ".\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.text)), fd_status(ST_MALFORMED));
        EXPECT_EQ(cap.logs(), (Lines{c.line, kRoot}));
    }
    // Inside strings they are text like any other.
    EXPECT_EQ(fd_status(parse("{\"ecmp_rehash\": {\"hash_value\": 1, \"note\": \"" + ldquo + nbsp + rdquo + "\"}}")),
              fd_status(ST_OK));
}

// A request that a program wrote in UTF-16 or UTF-32 (with a byte order
// mark, or ASCII with the zero bytes beside it) is named with its encoding
// and how to write it as UTF-8; the same text as UTF-8 reads quiet.
TEST_F(JsonText, TextsInAnotherEncodingAreNamed)
{
    const std::string utf8 = R"({"ecmp_rehash": {"hash_value": 5}})";
    // The text in a wider encoding: each character `width` bytes, the low
    // byte first or last, after the mark when one is given.
    auto wide = [&](size_t width, bool low_first, const std::string &mark) {
        std::string out = mark;
        for (char c : utf8)
            for (size_t i = 0; i < width; i++)
                out += (i == (low_first ? 0 : width - 1)) ? c : '\0';
        return out;
    };
    auto first = [](size_t column, size_t at, const std::string &expected, const std::string &byte,
                    const std::string &encoding) {
        return "Request text is not JSON at line 1, column " + std::to_string(column) + " (offset " +
               std::to_string(at) + "): expected " + expected + ", found the byte " + byte + ": the text is " +
               encoding + ", and a request is read as UTF-8: write it as UTF-8, as iconv -f " + encoding +
               " -t UTF-8 does.\n";
    };
    const std::string member = "a member name in double quotes or '}'";
    struct Case {
        const char *name;
        std::string text;
        std::string first;
    };
    const Case cases[] = {
        {"UTF-16 with its mark", wide(2, true, "\xff\xfe"), first(1, 0, "a value", "0xff", "UTF-16")},
        {"UTF-16BE with its mark", wide(2, false, "\xfe\xff"), first(1, 0, "a value", "0xfe", "UTF-16")},
        {"UTF-16LE", wide(2, true, ""), first(2, 1, member, "0x00", "UTF-16LE")},
        {"UTF-16BE", wide(2, false, ""), first(1, 0, "a value", "0x00", "UTF-16BE")},
        {"UTF-32 with its mark", wide(4, true, std::string("\xff\xfe\0\0", 4)),
         first(1, 0, "a value", "0xff", "UTF-32")},
        {"UTF-32LE", wide(4, true, ""), first(2, 1, member, "0x00", "UTF-32LE")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.text)), fd_status(ST_MALFORMED));
        ASSERT_FALSE(cap.logs().empty());
        EXPECT_EQ(cap.logs()[0], c.first);
    }
    EXPECT_EQ(fd_status(parse(utf8)), fd_status(ST_OK));
    EXPECT_EQ(cap.logs(), Lines{});
}

// cJSON takes arrays and objects 1000 levels deep; one level more is named
// as the reader's limit, wherever the level is an array or an object.
TEST_F(JsonText, DepthBeyondTheLimitIsNamed)
{
    const std::string limit = std::to_string(FLOWDIGEST_MAX_REQUEST_DEPTH);
    auto nested = [](size_t levels, bool objects) {
        std::string open, close;
        for (size_t i = 0; i < levels; i++) {
            open += objects ? "{\"a\":" : "[";
            close += objects ? "}" : "]";
        }
        return open + "1" + close;
    };
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        const std::string at_limit = nested(FLOWDIGEST_MAX_REQUEST_DEPTH, objects);
        EXPECT_EQ(fd_status(parse(at_limit)), fd_status(ST_MISSING));
        EXPECT_EQ(cap.logs().size(), 2u);

        const std::string deeper = nested(FLOWDIGEST_MAX_REQUEST_DEPTH + 1, objects);
        const size_t at = FLOWDIGEST_MAX_REQUEST_DEPTH * (objects ? 5 : 1);
        EXPECT_EQ(fd_status(parse(deeper)), fd_status(ST_MALFORMED));
        EXPECT_EQ(cap.logs(), (Lines{refused(at, "arrays and objects nest more than " + limit +
                                                     " levels deep here, the most the reader takes"),
                                     kRoot}));
    }
    // A fault before the level beyond the limit is named first.
    EXPECT_EQ(fd_status(parse("[\"\\uDC00\"," + nested(FLOWDIGEST_MAX_REQUEST_DEPTH, false) + "]")),
              fd_status(ST_MALFORMED));
    EXPECT_EQ(cap.logs().front(),
              refused(2, "\\uDC00 is the second half of a UTF-16 surrogate pair, without the first"));
}

// Where the stack leaves room for fewer levels than the reader takes, a text
// nested deeper is refused before cJSON, the check or a walk of the tree
// recurses over it: status 4 and one line that names how deep it may nest
// and where it nests deeper, brackets in strings not counted, whatever
// fault the text holds besides. A text within that room gets the status
// and lines it gets under the reader's own limit.
TEST_F(JsonText, NestingBeyondTheStackIsRefusedFirst)
{
    const std::string request = example_with("", "");
    const auto beyond = [](const std::string &text, size_t at, size_t most) {
        return "Out of memory: the stack leaves room for arrays and objects nested at most " + std::to_string(most) +
               " deep, and the request text nests deeper at " + place(text, at) + ".\n";
    };
    const std::string in_strings = R"({"a": "[[{\"[[", "b": [["]]"]]})";
    const std::string fault_first = R"({"a": 01, "b": [[1]]})";
    const std::string lines = "{\n  \"a\": [\n    [1]]}";
    struct Case {
        const char *name;
        std::string text;
        size_t most;
        int status;
        Lines logs; // empty: as with the reader's own limit
    };
    const Case cases[] = {
        {"the example, as deep as the room", request, 5, ST_OK, {}},
        {"the example, a level deeper",
         request,
         4,
         ST_REFUSED,
         {beyond(request, request.find("{", request.find("\"hash_param\"")), 4)}},
        {"brackets in strings", in_strings, 3, ST_MISSING, {}},
        {"brackets in strings, a level deeper",
         in_strings,
         2,
         ST_REFUSED,
         {beyond(in_strings, in_strings.rfind("[[") + 1, 2)}},
        {"a fault of the text before", fault_first, 2, ST_REFUSED, {beyond(fault_first, fault_first.rfind('['), 2)}},
        {"on the third line", lines, 2, ST_REFUSED, {beyond(lines, lines.rfind('['), 2)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        flowdigest::read_options room;
        room.most_depth = c.most;
        cap.clear();
        EXPECT_EQ(fd_status(parse(c.text, room)), fd_status(c.status));
        const Lines with_room = cap.logs();
        if (c.logs.empty()) {
            cap.clear();
            parse(c.text);
            EXPECT_EQ(with_room, cap.logs());
        } else {
            EXPECT_EQ(with_room, c.logs);
        }
    }
}

// A byte order mark may open any document, also a number of one digit,
// which cJSON, though it skips a mark itself, misreads after one.
TEST_F(JsonText, ByteOrderMarkOpensAnyDocument)
{
    for (const char *doc : {"5", "0", "\"x\"", "[]", "true"}) {
        SCOPED_TRACE(doc);
        EXPECT_EQ(fd_status(parse(std::string("\xef\xbb\xbf") + doc)), fd_status(ST_MISSING));
    }
    EXPECT_EQ(fd_status(parse("\xef\xbb\xbf{\"ecmp_rehash\": {\"hash_value\": 7}}")), fd_status(ST_OK));
    EXPECT_EQ(rehash.hash_value, 7u);
}

// ---------------------------------------------------------------------------
// The reader's verdict on a text against a strict JSON parser's

// The reader's verdict on a text: accepted when the text check lets it
// through (parse_document gives 0), whatever the readers then make of the
// request; else the check's first line.
struct ReaderVerdict {
    bool accepted = false;
    std::string first; // the first line logged
};

ReaderVerdict reader_verdict(const std::string &text)
{
    LogCapture cap;
    cJSON *root = nullptr;
    const int rc = parse_document(text.data(), text.size(), &root);
    EXPECT_TRUE(rc == ST_OK || rc == ST_MALFORMED) << fd_status(rc);
    EXPECT_EQ(rc == ST_OK, root != nullptr);
    cJSON_Delete(root);
    const Lines logs = cap.logs();
    return {rc == ST_OK, logs.empty() ? "" : logs.front()};
}

bool reader_accepts(const std::string &text)
{
    return reader_verdict(text).accepted;
}

// Python's json as the strict parser, with the reader's deliberate rules on
// top: a zero byte anywhere, a member name holding \u0000, a lone surrogate
// escape, NaN or Infinity and arrays and objects nested deeper than the
// reader's limit are refused; strings may hold control characters and bytes
// that are not UTF-8 (outside strings such bytes are refused); a byte order
// mark may open the text, as RFC 8259 lets a parser
// allow. For a text that is UTF-8 and no JSON it gives the fault's place as
// Python's json names it: the byte offset, line and column, and whether it
// is a bad \u escape (Python places those at the u, the reader at the
// backslash).
constexpr const char *kStrictJson = R"PY(
import json, sys

sys.setrecursionlimit(20000)
depth_limit = int(sys.argv[1])

class Obj(list):
    pass

def refuse(what):
    raise ValueError(what)

def walk(v, depth):
    if isinstance(v, str):
        if any('\ud800' <= ch <= '\udfff' for ch in v):
            refuse('lone surrogate')
    elif isinstance(v, list):
        if depth > depth_limit:
            refuse('too deep')
        for x in v:
            if isinstance(v, Obj):
                name, x = x
                if '\0' in name:
                    refuse('NUL in a member name')
                walk(name, depth + 1)
            walk(x, depth + 1)

for path in sys.argv[2:]:
    with open(path, 'rb') as f:
        data = f.read()
    try:
        if b'\0' in data:
            refuse('zero byte')
        try:
            text, exact = data.decode('utf-8-sig'), True
        except UnicodeDecodeError:
            text, exact = data.decode('utf-8-sig', 'replace'), False
        try:
            walk(json.loads(text, strict=False, parse_constant=refuse, object_pairs_hook=Obj), 1)
            print('accepted')
        except json.JSONDecodeError as e:
            if not exact:
                raise
            at = len(text[:e.pos].encode('utf-8')) + (3 if data.startswith(b'\xef\xbb\xbf') else 0)
            print('refused', at, e.lineno, e.colno, 'u' if e.msg.startswith('Invalid \\uXXXX') else '-')
    except (ValueError, RecursionError):
        print('refused')
)PY";

struct Verdict {
    std::string name;
    std::string text;
    bool accepted;
};

// Texts made by hand, with their verdicts.
std::vector<Verdict> hand_made_texts()
{
    // clang-format off
    std::vector<Verdict> v = {
        // Documents and white space.
        {"empty object", "{}", true},
        {"empty array", "[]", true},
        {"white space around", " \t\r\n{ \"a\" :\n[ 1 , 2 ]\r}\n\t ", true},
        {"scalar document", "\"x\"", true},
        {"literals", "[true,false,null]", true},
        {"duplicate names", R"({"a":1,"a":2})", true},
        {"empty text", "", false},
        {"only white space", " \n", false},
        {"two documents", "{} {}", false},
        {"text after the document", "{}x", false},
        {"trailing comma in an object", R"({"a":1,})", false},
        {"trailing comma in an array", "[1,]", false},
        {"single quotes", "{'a':1}", false},
        {"bare name", "{a:1}", false},
        {"missing colon", R"({"a" 1})", false},
        {"missing comma", "[1 2]", false},
        {"comment", "/* c */ {}", false},
        {"cut literal", "[tru]", false},
        {"literal in capitals", "True", false},
        {"unterminated string", "\"abc", false},
        {"unclosed object", R"({"a":1)", false},
        {"byte order mark", "\xef\xbb\xbf{}", true},
        {"byte order mark after white space", " \xef\xbb\xbf{}", false},
        {"control byte outside strings", "{\x01}", false},
        {"vertical tab between tokens", "[1,\x0b" "2]", false},
        {"zero byte after the document", std::string("{}\0", 3), false},
        {"byte not UTF-8 outside strings", "[\xff]", false},
        // Strings.
        {"every short escape", R"("\"\\\/\b\f\n\r\t")", true},
        {"unicode escapes", R"(["\u0041\u00e9\u00E9\uFFFF", "\uD83D\uDE00", "\uDBFF\uDFFF"])", true},
        {"escaped backslash before u", R"("\\uZZZZ")", true},
        {"escaped NUL in a value", R"({"a":"x\u0000y"})", true},
        {"control bytes in a string", "\"a\tb\x01" "c\x1f\"", true},
        {"UTF-8 in a string", "\"caf\xc3\xa9 \xe2\x82\xac\"", true},
        {"bytes not UTF-8 in a string", "\"\xff\xfe\xc3\"", true},
        {"number-like strings", R"({"050":"5.","-.5":"1.e5"})", true},
        {"escape without digits", R"("\uZZZZ")", false},
        {"escape with one bad digit", R"("\u12G4")", false},
        {"escape cut by the quote", R"("\u004")", false},
        {"escape cut by the name's end", R"({"a\u00":1})", false},
        {"escape with no digit", R"("\u")", false},
        {"escape in a member name", R"({"offline\uZZZZx":1})", false},
        {"escape in a request kind", R"({"ecmp_hash\uXXXX, anything":{}})", false},
        {"escape in a value", R"({"asic_type":"TRV\uZZZZ-4"})", false},
        {"escape of a letter", R"("\x")", false},
        {"escape of a quote mark", R"("\'")", false},
        {"capital U", R"("\U0041")", false},
        {"escaped NUL in a member name", R"({"a\u0000":1})", false},
        {"lone high surrogate", R"("\uD800")", false},
        {"lone low surrogate", R"("\uDC00")", false},
        {"high surrogate and a letter", R"("\uD800\u0041")", false},
        {"surrogates reversed", R"("\uDE00\uD83D")", false},
        {"zero byte in a string", std::string("\"a\0b\"", 5), false},
        // Numbers.
        {"zero", "0", true},
        {"minus zero", "-0", true},
        {"integers", "[1,-1,10,123456789012345678901234567890]", true},
        {"fractions", "[0.5,-0.0,12.75,1.000]", true},
        {"exponents", "[1e5,1E5,1e+5,1e-5,1.5E-05,0e0,-0.0e+00]", true},
        {"beyond double", "[1e400,-1e400,1e-400]", true},
        {"number as a member", R"({"a":-1.5e-3,"b":0})", true},
        {"leading zero", "050", false},
        {"two zeros", "00", false},
        {"point without digits", "5.", false},
        {"minus and leading zero", "-05", false},
        {"minus zeros", "-00", false},
        {"point without integer part", ".5", false},
        {"minus and point", "-.5", false},
        {"plus sign", "+1", false},
        {"point before exponent", "1.e5", false},
        {"leading zero and fraction", "01.5", false},
        {"minus alone", "-", false},
        {"two minus signs", "--1", false},
        {"exponent without digits", "1e", false},
        {"exponent sign without digits", "1e+", false},
        {"exponent and point", "[1.5e5.3]", false},
        {"hexadecimal", "0x10", false},
        {"digit separator", "1_000", false},
        {"leading zero in an array", "[1,050]", false},
        {"two zeros as a value", R"({"a":00})", false},
        {"point without digits in an array", "[1,5.]", false},
        {"minus and leading zero as a value", R"({"ecmp_size":-05})", false},
        {"minus alone in an array", "[-]", false},
        {"NaN", "NaN", false},
        {"Infinity", "[Infinity]", false},
        {"minus Infinity", R"({"a":-Infinity})", false},
        {"nan in lower case", "nan", false},
        {"number then letters", "[1_000]", false},
        {"literal then letters", "[truex]", false},
        // Structure, over lines: where a strict parser names a fault, the
        // reader names the same place.
        {"missing comma between members", "{\n  \"ecmp_rehash\": {\n    \"hash_value\": 1\n    \"seed\": 2\n  }\n}\n",
         false},
        {"missing comma between elements", "[\n  1,\n  2\n  3\n]", false},
        {"two commas", "{\"a\": 1,, \"b\": 2}", false},
        {"comma first in an object", "{,}", false},
        {"comma first in an array", "[,1]", false},
        {"trailing comma over lines", "{\n\t\"a\": [1, 2,\n\t]\n}", false},
        {"comment at the end of a line", "{\n  \"a\": 1 // one\n}", false},
        {"comment before the document", "/* request */\n{}", false},
        {"comment before a name", "{ /* kind */ \"ecmp_rehash\": {} }", false},
        {"single quotes on a value", "{\"a\": 'x'}", false},
        {"unquoted name after a member", "{\"a\": 1, b: 2}", false},
        {"number as a name", "{1: 2}", false},
        {"colon in an array", "[1: 2]", false},
        {"comma for a colon", "{\"a\", 1}", false},
        {"missing value", "{\"a\":}", false},
        {"missing value at the end", "{\"a\":", false},
        {"name at the end", "{\"a\"", false},
        {"name without a value", "{\"a\": 1, \"b\"}", false},
        {"extra closing brace", "{\"a\": 1}}", false},
        {"extra closing bracket", "[1]]", false},
        {"unclosed array", "[1, 2", false},
        {"True in a member", "{\"offline\": True}", false},
        {"None", "[None]", false},
        {"cut literal in a member", "{\"a\": nul}", false},
        {"unterminated string over lines", "{\n  \"asic_type\": \"TRV-2\n}", false},
        {"unterminated escape", "\"a\\", false},
        {"unterminated unicode escape", "\"\\u00", false},
        {"escape cut by a quote in a value", "{\"a\": \"\\u12\"}", false},
        {"escape of a control byte", "[\"\\\x01\"]", false},
        {"hexadecimal in a member", "{\"ethertype\": 0x0800}", false},
        {"hexadecimal after a minus zero", "[-0x1]", false},
        {"leading zero over lines", "{\n\t\"a\": 0100\n}", false},
        {"exponent without digits in an array", "[1, 2e]", false},
        {"point without digits before a brace", "{\"a\": 5.}", false},
        {"DEL outside strings", "[1,\x7f" "2]", false},
        {"DEL in a string", "[\"\x7f\"]", true},
        {"characters before the fault", "{\"caf\xc3\xa9\": 1 \"b\": 2}", false},
        {"characters over lines", "{\n  \"\xe2\x82\xac\": \"\xf0\x9f\x98\x80\",\n  \"b\" 2\n}", false},
        {"byte order mark and a fault", "\xef\xbb\xbf{,}", false},
        {"byte order mark and a number", "\xef\xbb\xbf" "5", true},
        {"byte order mark twice", "\xef\xbb\xbf\xef\xbb\xbf{}", false},
        {"carriage returns", "{\r\n\"a\": 1\r\n\"b\": 2}", false},
        {"lone high surrogate before a bad escape", "\"\\uD800\\uZZZZ\"", false},
        {"NUL in a name and a later fault", "{\"a\\u0000\": 1,}", false},
        {"nested 1000 deep", std::string(1000, '[') + std::string(1000, ']'), true},
        {"nested 1001 deep", std::string(1001, '[') + std::string(1001, ']'), false},
        {"nested 1001 deep and cut", std::string(1001, '['), false},
    };
    // clang-format on
    return v;
}

std::vector<Verdict> corpus_texts()
{
    std::vector<Verdict> v;
    const std::string dir = FLOWDIGEST_CORPUS;
    for (const std::string &name : testsupport::ScratchDir::names_of(dir))
        v.push_back({"corpus " + name, read_file(dir + "/" + name), true});
    return v;
}

TEST(RequestTextVerdicts, HandMadeTextsAsTheTableSays)
{
    for (const Verdict &c : hand_made_texts()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader_accepts(c.text), c.accepted);
    }
}

// The corpus and the hand-made texts, each accepted by the reader exactly
// when the strict parser accepts it; the table's own verdicts are checked
// against the parser too.
TEST(RequestTextVerdicts, ReaderAgreesWithAStrictParser)
{
    const std::string python = FLOWDIGEST_PYTHON3;
    if (python.empty())
        GTEST_SKIP() << "python3 was not found when the build was configured (scripts/setup-deps installs it)";
    std::vector<Verdict> texts = hand_made_texts();
    const std::vector<Verdict> corpus = corpus_texts();
    ASSERT_FALSE(corpus.empty()) << FLOWDIGEST_CORPUS;
    texts.insert(texts.end(), corpus.begin(), corpus.end());

    testsupport::ScratchDir dir;
    std::vector<std::string> args{"-c", kStrictJson, std::to_string(FLOWDIGEST_MAX_REQUEST_DEPTH)};
    for (size_t i = 0; i < texts.size(); i++)
        args.push_back(dir.write("text" + std::to_string(i), texts[i].text));
    const testsupport::RunResult r = testsupport::run_program(python, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex first_line("Request text is (not JSON|refused) at line ([0-9]+), column ([0-9]+) \\(offset "
                                "([0-9]+)\\): .+\\.\n");
    std::istringstream verdicts(r.out);
    std::string line;
    size_t placed = 0;
    for (const Verdict &c : texts) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::getline(verdicts, line));
        std::istringstream words(line);
        std::string word, bad_u;
        size_t at = 0, lineno = 0, colno = 0;
        words >> word;
        const bool strict = word == "accepted";
        const bool python_places = static_cast<bool>(words >> at >> lineno >> colno >> bad_u);
        const ReaderVerdict v = reader_verdict(c.text);
        EXPECT_EQ(v.accepted, strict);
        if (c.name.rfind("corpus ", 0) != 0) {
            EXPECT_EQ(c.accepted, strict);
        }
        if (strict || v.accepted)
            continue;
        // Every refusal has its place; where Python's json names one, it is
        // the same byte (one later for a bad \u escape).
        std::smatch m;
        ASSERT_TRUE(std::regex_match(v.first, m, first_line)) << v.first;
        const size_t our_at = std::stoul(m[4]);
        EXPECT_LE(our_at, c.text.size());
        if (!python_places)
            continue;
        placed++;
        if (m[1] == "refused") {
            // The reader walks no deeper than its limit, so it names the
            // limit before a fault that lies deeper.
            EXPECT_NE(v.first.find(" levels deep here"), std::string::npos) << v.first;
            EXPECT_LT(our_at, at);
            continue;
        }
        const size_t shift = bad_u == "u" ? 1 : 0;
        EXPECT_EQ(our_at + shift, at) << v.first;
        EXPECT_EQ(std::stoul(m[2]), lineno) << v.first;
        EXPECT_EQ(std::stoul(m[3]) + shift, colno) << v.first;
    }
    EXPECT_GT(placed, 50u);
    EXPECT_FALSE(std::getline(verdicts, line)) << line;
}

} // namespace
