// The request text as strict JSON: escapes and numbers that cJSON reads but
// JSON does not allow, and the reader's text verdicts against a strict JSON
// parser.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "flowdigest_internal.h"
#include "log_capture.h"
#include "request_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "status_print.h"

namespace {

using namespace flowdigest_internal;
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
        // Read as "offline" before, so an online request ran offline.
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
        EXPECT_EQ(cap.logs(), c.cjson_refuses ? Lines{kRoot} : (Lines{bad_escape(at), kRoot}));
    }

    // The same request with \u0000 gives 2 as well; hexadecimal digits of
    // either case, escaped backslashes and other escapes read as before.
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
    EXPECT_EQ(cap.logs(), Lines{flowdigest_test::check_spelling("n\\xc3\\xa9", "ecmp_rehash")});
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
    };
    // clang-format off
    const Case cases[] = {
        // Read as 50, 0, 5 and -5 before.
        {"050", grammar, 0}, {"00", grammar, 0}, {"5.", grammar, 0}, {"-05", grammar, 0},
        {"-.5", grammar, 0}, {"1.e2", grammar, 0}, {"01.5", grammar, 0}, {"-00", grammar, 0},
        {".5", cjson, 0}, {"+5", cjson, 0}, {"-", cjson, 0}, {"0x10", cjson, 0}, {"0.5e", cjson, 0}, {"1e+", cjson, 0},
        // JSON's own forms read as before.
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
            EXPECT_EQ(cap.logs(), (Lines{bad_number(at), kRoot}));
            break;
        case cjson:
            EXPECT_EQ(cap.logs(), Lines{kRoot});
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
    const Case cases[] = {
        {"number before escape", R"({"a":01,"b":"\uZZZZ"})", ST_MALFORMED, {bad_number(5), kRoot}},
        {"escape before number", R"({"b":"\uZZZZ","a":01})", ST_MALFORMED, {bad_escape(6), kRoot}},
        {"control byte before number",
         "{\"a\":\x01 01}",
         ST_MALFORMED,
         {"Request text holds the control byte 0x01 outside a string, at offset 5.\n", kRoot}},
        {"number in an array", R"([1, 2.5, -0, 1e3, 007])", ST_MALFORMED, {bad_number(18), kRoot}},
        {"number as the document", "  050  ", ST_MALFORMED, {bad_number(2), kRoot}},
        {"number text in strings",
         R"({"050":"5.","x\\":"\\u12","-05":"\\\"1."})",
         ST_MISSING,
         {"No config in json.\n"}},
        {"bad number after the document",
         R"({"ecmp_rehash":{"hash_value":1}} 050)",
         ST_MALFORMED,
         {"Request text goes on after the JSON document, at offset 33.\n", kRoot}},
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
    for (const char *value : {R"("\uD800")", R"("\uDC00")", R"("\uD800\u0041")", R"("\uDE00\uD83D")", "NaN", "Infinity",
                              "-Infinity", "nan", "inf"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(fd_status(parse(std::string(R"({"ecmp_rehash":{"hash_value":1,"note":)") + value + "}}")),
                  fd_status(ST_MALFORMED));
        EXPECT_EQ(cap.logs(), Lines{kRoot});
    }
}

// ---------------------------------------------------------------------------
// The reader's verdict on a text against a strict JSON parser's

// Accepted: the text check lets the text through (parse_document gives 0),
// whatever the readers then make of the request.
bool reader_accepts(const std::string &text)
{
    LogCapture quiet;
    cjson_ptr root;
    const int rc = parse_document(text.data(), text.size(), root);
    EXPECT_TRUE(rc == ST_OK || rc == ST_MALFORMED) << fd_status(rc);
    EXPECT_EQ(rc == ST_OK, root != nullptr);
    return rc == ST_OK;
}

// Python's json as the strict parser, with the reader's deliberate rules on
// top: a zero byte anywhere, a member name holding \u0000, a lone surrogate
// escape and NaN or Infinity are refused; strings may hold control
// characters and bytes that are not UTF-8, as they always could (outside
// strings such bytes stay refused); a byte order mark may open the text, as
// RFC 8259 lets a parser allow.
constexpr const char *kStrictJson = R"PY(
import json, sys

class Obj(list):
    pass

def refuse(what):
    raise ValueError(what)

def walk(v):
    if isinstance(v, str):
        if any('\ud800' <= ch <= '\udfff' for ch in v):
            refuse('lone surrogate')
    elif isinstance(v, Obj):
        for name, x in v:
            if '\0' in name:
                refuse('NUL in a member name')
            walk(name)
            walk(x)
    elif isinstance(v, list):
        for x in v:
            walk(x)

for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        data = f.read()
    try:
        if b'\0' in data:
            refuse('zero byte')
        walk(json.loads(data.decode('utf-8-sig', 'replace'), strict=False, parse_constant=refuse,
                        object_pairs_hook=Obj))
        print('accepted')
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
    std::vector<std::string> args{"-c", kStrictJson};
    for (size_t i = 0; i < texts.size(); i++)
        args.push_back(dir.write("text" + std::to_string(i), texts[i].text));
    const testsupport::RunResult r = testsupport::run_program(python, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream verdicts(r.out);
    std::string line;
    for (const Verdict &c : texts) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(std::getline(verdicts, line));
        const bool strict = line == "accepted";
        EXPECT_EQ(reader_accepts(c.text), strict);
        if (c.name.rfind("corpus ", 0) != 0) {
            EXPECT_EQ(c.accepted, strict);
        }
    }
    EXPECT_FALSE(std::getline(verdicts, line)) << line;
}

} // namespace
