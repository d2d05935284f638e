// Value texts of every dump kind, printf letters, hex strings and the string
// helpers, including the format capitaliser that leaves conversions alone.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "dbg_utils.h"
#include "dbg_utils_internal.h"
#include "dbg_utils_json_printer.h"
#include "log_capture.h"
#include "qz_comp_test.h"
#include "qz_log_capture.h"
#include "utf8_cuts.h"

namespace {

using testsupport::LogCapture;

// Bytes of one value as a print call receives it.
struct Value {
    // ptr hands out the text when str is set and the raw bytes otherwise. One Value therefore
    // serves both the number kinds and the char-pointer kinds.
    std::vector<uint8_t> bytes;
    std::string str;
    const void *ptr() const { return str.empty() ? static_cast<const void *>(bytes.data()) : str.c_str(); }
};

// Copies the object representation of v in host byte order, so the converter reads it as it would
// read the caller's variable.
template <class T>
Value of(T v)
{
    Value out;
    out.bytes.resize(sizeof v);
    std::memcpy(out.bytes.data(), &v, sizeof v);
    return out;
}

Value bytes(std::vector<uint8_t> b)
{
    return Value{std::move(b), {}};
}

Value text(const char *s)
{
    return Value{{}, s};
}

// Four 32-bit words in host order, laid out like the uint32_t[4] the IPv6 kind reads (compare ip6
// in the realistic dump).
Value ipv6(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
    uint32_t w[4] = {w0, w1, w2, w3};
    Value out;
    out.bytes.resize(sizeof w);
    std::memcpy(out.bytes.data(), w, sizeof w);
    return out;
}

struct KindCase {
    const char *what;
    uint32_t kind;
    Value value;
    const char *expected;
};

// The buffer is size+1 bytes of '#', ending in a terminator at buf[size]. If the converter writes
// nothing, the result is size '#' characters, which is how the refused-kinds test sees that
// nothing was written.
std::string convert(const KindCase &c, size_t size = 64)
{
    std::vector<char> buf(size + 1, '#');
    buf[size] = '\0';
    __field_to_buf_convert(buf.data(), size, c.value.ptr(), c.kind);
    return std::string(buf.data());
}

TEST(DbgValueText, EveryKind)
{
    // The cases show the rules: "int all bits" reads 32 bits as signed and gives -1. Any nonzero
    // bool prints TRUE. The hex kinds differ in case and prefix. Doubles keep two decimals, so
    // 3.14159 gives "3.14".
    const KindCase cases[] = {
        {"byte", PARAM_UINT8_E, of<uint8_t>(200), "200"},
        {"u16", PARAM_UINT16_E, of<uint16_t>(65535), "65535"},
        {"u32 all bits", PARAM_UINT32_E, of<uint32_t>(0xFFFFFFFFu), "4294967295"},
        {"u64", PARAM_UINT64_E, of<uint64_t>(UINT64_MAX), "18446744073709551615"},
        {"hex", PARAM_HEX_E, of<uint32_t>(0xBEEF), "0xBEEF"},
        {"hex zero", PARAM_HEX_E, of<uint32_t>(0), "0x0"},
        {"string", PARAM_STRING_E, text("eth 1/2"), "eth 1/2"},
        {"long string", PARAM_EXT_STRING_E, text("a b\tc"), "a b\tc"},
        {"bool 2", PARAM_BOOL_E, of<int32_t>(2), "TRUE"},
        {"bool 0", PARAM_BOOL_E, of<int32_t>(0), "FALSE"},
        {"mac", PARAM_MAC_ADDR_E, bytes({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe}), "00:1A:2B:3C:4D:FE"},
        {"ipv4", PARAM_IPV4_E, of<uint32_t>(0x0A000001), "10.0.0.1"},
        {"ipv4 second kind", PARAM_IPV4_2_E, of<uint32_t>(0xC0A80101), "192.168.1.1"},
        {"ipv6", PARAM_IPV6_E, ipv6(0x20010DB8, 0, 0, 1), "2001:db8::1"},
        {"three bytes", PARAM_3BYTES_E, bytes({0x0a, 0x0b, 0xff}), "0A:0B:FF"},
        {"double", PARAM_DOUBLE_E, of<double>(3.14159), "3.14"},
        {"double negative", PARAM_DOUBLE_E, of<double>(-2.5), "-2.50"},
        {"int all bits", PARAM_INT_E, of<uint32_t>(0xFFFFFFFFu), "-1"},
        {"int min", PARAM_INT_E, of<int32_t>(INT32_MIN), "-2147483648"},
        {"hex16", PARAM_HEX16_E, of<uint16_t>(0xBEEF), "0xBEEF"},
        {"hex lower", PARAM_HEX_LOWER_E, of<uint32_t>(0xBEEF), "0xbeef"},
        {"u64 hex", PARAM_UINT64_HEX_E, of<uint64_t>(0xBEEF), "0xbeef"},
        {"u64 hex wide", PARAM_UINT64_HEX_E, of<uint64_t>(0x1234567890ABCDEFull), "0x1234567890abcdef"},
    };
    // what names the failing case in the message.
    for (const auto &c : cases)
        EXPECT_EQ(convert(c), c.expected) << c.what;
}

// The digit counts of the hand-rolled conversions, at every edge where a
// value gains a digit.
TEST(DbgValueText, DigitsAtEveryEdge)
{
    // The loop stops once p exceeds UINT64_MAX / 10, so p * 10 never overflows. The last p is
    // 10^18, whose p * 10 - 1 is the largest 19-digit value. The p != 0 test guards the same
    // limit.
    std::vector<uint64_t> values = {0, 1, UINT32_MAX, UINT32_MAX + 1ull, UINT64_MAX};
    for (uint64_t p = 10; p != 0 && p <= UINT64_MAX / 10; p *= 10)
        values.insert(values.end(), {p - 1, p, p + 1, p * 10 - 1});
    // Each power of two and the all-ones value below it, which covers every point where the hex
    // text gains a digit.
    for (int bits = 1; bits < 64; bits++)
        values.insert(values.end(), {(1ull << bits) - 1, 1ull << bits});
    for (uint64_t v : values) {
        char got[32], want[32];
        // The text is built from the returned count, so u64_chars, hex_chars and i64_chars need
        // not write a terminator.
        std::string dec(got, dbgdump::u64_chars(got, v));
        snprintf(want, sizeof want, "%llu", static_cast<unsigned long long>(v));
        EXPECT_EQ(dec, want);
        std::string hex(got, dbgdump::hex_chars(got, v, false));
        snprintf(want, sizeof want, "%llx", static_cast<unsigned long long>(v));
        EXPECT_EQ(hex, want);
        // Halving first keeps the magnitude at most 2^63-1, so the negation always fits in
        // int64_t.
        int64_t neg = -static_cast<int64_t>(v >> 1);
        std::string sdec(got, dbgdump::i64_chars(got, neg));
        snprintf(want, sizeof want, "%lld", static_cast<long long>(neg));
        EXPECT_EQ(sdec, want);
    }
}

TEST(DbgValueText, UnalignedValuesAreRead)
{
    // raw is 8-aligned, so raw + 1 puts the 64-bit value one byte off alignment. The expected text
    // is the decimal form of v, since the value is copied in and read back in the same byte order.
    alignas(8) uint8_t raw[16] = {};
    uint64_t v = 0x0102030405060708ull;
    std::memcpy(raw + 1, &v, sizeof v);
    char buf[32];
    __field_to_buf_convert(buf, sizeof buf, raw + 1, PARAM_UINT64_E);
    EXPECT_STREQ(buf, "72623859790382856");
}

TEST(DbgValueText, CutToTheBuffer)
{
    // A size of 4 leaves three characters and the terminator; a size of 1 leaves room for the
    // terminator alone.
    EXPECT_EQ(convert({"string", PARAM_STRING_E, text("abcdef"), ""}, 4), "abc");
    EXPECT_EQ(convert({"number", PARAM_UINT32_E, of<uint32_t>(123456), ""}, 4), "123");
    EXPECT_EQ(convert({"one byte", PARAM_STRING_E, text("abc"), ""}, 1), "");
    // The largest double needs its 309 digits: nothing in the kinds is cut
    // by an inner buffer.
    char big[400];
    // DBL_MAX under "%.2f" has 309 integer digits plus ".00", which fits in the 400 bytes of big
    // and want.
    double d = DBL_MAX;
    __field_to_buf_convert(big, sizeof big, &d, PARAM_DOUBLE_E);
    char want[400];
    snprintf(want, sizeof want, "%.2f", d);
    EXPECT_STREQ(big, want);
}

// Every printer cuts through dbgdump::utf8_cut: a cut never ends inside a
// UTF-8 character, and text that is not UTF-8 where it is cut is cut at the
// limit itself.
TEST(DbgUtf8Cut, KeepsWholeCharactersOnly)
{
    // For each limit, utf8_cuts gives texts with the length a cut must keep (kept). Only texts
    // marked utf8 have their kept prefix checked as strict UTF-8.
    for (size_t limit : {4u, 5u, 30u, 48u, 65u, 128u, 1023u}) {
        for (const auto &c : testsupport::utf8_cuts(limit)) {
            // An allocation of exactly the text and its terminator, so that
            // a read behind the terminator is caught by the sanitizer.
            std::unique_ptr<char[]> exact(new char[c.text.size() + 1]);
            std::memcpy(exact.get(), c.text.c_str(), c.text.size() + 1);
            size_t kept = dbgdump::utf8_cut(exact.get(), limit);
            EXPECT_EQ(kept, c.kept) << limit << ": " << c.what;
            if (c.utf8) {
                EXPECT_TRUE(testsupport::is_strict_utf8(c.text.substr(0, kept))) << limit << ": " << c.what;
            }
        }
    }
    // Fixed edges beside the generated ones: a zero limit, limits that fall inside a character,
    // limits past the end of the text, and malformed bytes.
    struct {
        const char *text;
        size_t limit;
        size_t kept;
    } edges[] = {
        {"", 0, 0},
        {"\xC3\xA9", 0, 0},
        {"\xC3\xA9", 1, 0},
        {"a\xE2\x82\xAC", 2, 1},
        {"\xF0\x9F\x98\x80", 3, 0},
        {"ab", 10, 2},
        {"a\xC3\xA9", 10, 3},
        // No lead byte within a character's reach of the limit.
        {"\x80\x80\x80\x80\x80", 4, 4},
        {"a\x80\x80\x80\x80", 4, 4},
        // Out of the Unicode range, or a lead byte that starts nothing.
        {"a\xF4\x90\x80\x80", 2, 2},
        {"a\xF5\x80\x80\x80", 2, 2},
        {"a\xE0\x80\x80", 2, 2},
        {"a\xF0\x80\x80\x80", 2, 2},
    };
    // PrintToString shows the raw bytes of the text when a case fails.
    for (const auto &e : edges)
        EXPECT_EQ(dbgdump::utf8_cut(e.text, e.limit), e.kept) << e.limit << " " << testing::PrintToString(e.text);
}

// A variadic wrapper so that vformat_cut, which takes a va_list, can be called with arguments the
// printf format attribute checks.
void format_cut(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void format_cut(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    dbgdump::vformat_cut(buf, size, fmt, ap);
    va_end(ap);
}

// Formatted headers are cut where the formatting ends, behind the format's
// own text; the cut looks past the buffer's end at the text it left out.
TEST(DbgUtf8Cut, FormattedTextsAreCutTheSameWay)
{
    // The sizes lie below, at and above kLineBuf. The cases are made for size - 3 because "<<"
    // takes two bytes and the terminator one.
    for (size_t size : {size_t{32}, dbgdump::kLineBuf, size_t{3000}}) {
        std::vector<char> buf(size);
        for (const auto &c : testsupport::utf8_cuts(size - 3)) {
            format_cut(buf.data(), size, "<<%s", c.text.c_str());
            EXPECT_EQ(std::string(buf.data()), "<<" + c.text.substr(0, c.kept)) << size << ": " << c.what;
        }
    }
    char small[8];
    format_cut(small, sizeof small, "%s", "short");
    EXPECT_STREQ(small, "short");
    // With a size of 0 nothing is written, not even a terminator, so small still holds "short".
    format_cut(small, 0, "%s", "nothing written");
    EXPECT_STREQ(small, "short");

    // Without memory for the look behind a long buffer, it is cut at the limit.
    std::vector<char> big(3000);
    std::string text = std::string(2998, 'a') + "\xC3\xA9";
    // The 2998 'a' characters and the two trailing bytes come to 3000 bytes, one more than fits
    // beside the terminator. With the allocation failing, the first 2999 bytes are kept. Once the
    // heap works again, the second call drops both trailing bytes and keeps 2998.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    format_cut(big.data(), big.size(), "%s", text.c_str());
    qz_comp_fault_clear();
    EXPECT_EQ(std::string(big.data()), text.substr(0, 2999));
    format_cut(big.data(), big.size(), "%s", text.c_str());
    EXPECT_EQ(std::string(big.data()), text.substr(0, 2998));
}

// A string value in the caller's buffer (the JSON printers' value text).
TEST(DbgValueText, StringsCutToTheBufferKeepWholeCharacters)
{
    // Cases are made for size - 1, the terminator taking the last byte. Both string kinds must cut
    // the same way.
    for (size_t size : {size_t{8}, dbgdump::kLineBuf}) {
        for (const auto &c : testsupport::utf8_cuts(size - 1)) {
            std::vector<char> buf(size, '#');
            __field_to_buf_convert(buf.data(), size, c.text.c_str(), PARAM_STRING_E);
            EXPECT_EQ(std::string(buf.data()), c.text.substr(0, c.kept)) << size << ": " << c.what;
            __field_to_buf_convert(buf.data(), size, c.text.c_str(), PARAM_EXT_STRING_E);
            EXPECT_EQ(std::string(buf.data()), c.text.substr(0, c.kept)) << size << ": " << c.what;
        }
    }
}

TEST(DbgValueText, RefusedKindsWriteNothingAndLog)
{
    LogCapture cap;
    // Each refused kind leaves the buffer untouched and logs one message. It is captured as two
    // lines, the first under the JSON printer's module, with a trace that names
    // __field_to_buf_convert.
    for (uint32_t kind : {16u, 19u, 1000u}) {
        cap.clear();
        EXPECT_EQ(convert({"refused", kind, of<uint32_t>(7), ""}), std::string(64, '#')) << kind;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{"Internal error: wrong use of dbg_utils_param_type " +
                                                       std::to_string(kind) + "\n"});
        ASSERT_EQ(cap.lines().size(), 2u);
        EXPECT_EQ(cap.lines()[0].module, "DBG_UTILS_JSON_PRINTER");
        EXPECT_EQ(cap.traces()[0].rfind("[ERROR  ] [DBG_UTILS_JSON_PRINTER] - __field_to_buf_convert[", 0), 0u);
    }

    // At verbosity 0 the same kind of refusal logs nothing. Level 3 is set again for the tests
    // that follow.
    dbg_utils_json_printer_log_verbosity_level_set(0);
    cap.clear();
    convert({"refused", PARAM_BUFFER_E, of<uint32_t>(7), ""});
    EXPECT_TRUE(cap.lines().empty());
    dbg_utils_json_printer_log_verbosity_level_set(3);
}

TEST(DbgTypeLetters, EveryKind)
{
    // Indexed by kind, 0 to 19. dst is prefilled so that a missing terminator would show. Below, a
    // kind far out of range falls back to "u".
    const char *expected[] = {"u", "u", "u", "llu", "X", "s", "s", "s", "s",  "s",
                              "s", "s", "s", ".2f", "d", "X", "s", "x", "lx", "u"};
    for (uint32_t k = 0; k < 20; k++) {
        char dst[8] = "zzzzzzz";
        __type_to_str(k, dst);
        EXPECT_STREQ(dst, expected[k]) << k;
    }
    char dst[8];
    __type_to_str(0xFFFFFFFFu, dst);
    EXPECT_STREQ(dst, "u");
}

TEST(DbgHexString, PairsAsFarAsTheyFit)
{
    // Distinct byte values, so a misplaced pair is visible in the output.
    std::vector<uint8_t> b22(22);
    for (size_t i = 0; i < b22.size(); i++)
        b22[i] = static_cast<uint8_t>(0xA0 + i);
    const uint8_t four[] = {0xaa, 0xbb, 0xcc, 0xdd};
    const uint8_t two[] = {0x0a, 0xff};
    struct {
        const char *what;
        const uint8_t *data;
        int32_t count;
        int32_t len;
        std::string expected;
    } cases[] = {
        {"no bytes", two, 0, 64, ""},
        {"negative count", two, -3, 64, ""},
        {"two bytes", two, 2, 64, "0a:ff"},
        {"room for a third colon", four, 4, 10, "aa:bb:cc:"},
        {"no room for it", four, 4, 9, "aa:bb:cc"},
        {"length 2 holds no pair", two, 2, 2, ""},
        {"21 of 22 pairs", b22.data(), 22, 65, ""},
        {"exactly 21 pairs", b22.data(), 21, 65, ""},
    };
    std::string p21;
    for (int i = 0; i < 21; i++) {
        char t[4];
        snprintf(t, sizeof t, "%02x:", b22[static_cast<size_t>(i)]);
        p21 += t;
    }
    // Each pair takes three bytes, "xx:". With len 65, 21 pairs take 63 bytes and the terminator
    // the 64th, and a 22nd pair no longer fits. With exactly 21 bytes, the last colon is left off.
    cases[6].expected = p21;                           // 21 pairs each followed by ':'
    cases[7].expected = p21.substr(0, p21.size() - 1); // 21 pairs, 20 colons
    for (const auto &c : cases) {
        // Four '#' bytes lie past len. Below, buf[len] is checked, so every write must stay within
        // the first len bytes.
        std::vector<char> buf(static_cast<size_t>(c.len) + 4, '#');
        EXPECT_EQ(dbg_utils_string_hex_get(buf.data(), c.len, c.data, c.count), buf.data());
        EXPECT_EQ(std::string(buf.data()), c.expected) << c.what;
        EXPECT_EQ(buf[static_cast<size_t>(c.len)], '#') << c.what << ": wrote past the buffer";
    }
    EXPECT_EQ(cases[6].expected.size(), 63u);
}

TEST(DbgHexString, BufferWithoutRoomIsLeftAlone)
{
    // The rendering ends by terminating buf[len - 1]: without a byte of room
    // that would land before the buffer.
    char buf[4] = {'#', '#', '#', '#'};
    const uint8_t b[] = {1, 2};
    // buf + 1 is passed so that a terminator written at buf[len - 1] would land on buf[0]. All
    // four '#' characters must survive both a length of 0 and a negative length.
    EXPECT_EQ(dbg_utils_string_hex_get(buf + 1, 0, b, 2), buf + 1);
    EXPECT_EQ(dbg_utils_string_hex_get(buf + 1, -5, b, 2), buf + 1);
    EXPECT_EQ(std::string(buf, 4), "####");
}

TEST(DbgStrings, Capitalize)
{
    struct {
        const char *src;
        const char *expected;
    } cases[] = {
        {"port id  list", "Port Id  List"}, {"a\tbc d\nef", "A\tbc D\nef"}, {"%u entries", "%u Entries"}, {"", ""},
        {"ALREADY up", "ALREADY Up"},
    };
    for (const auto &c : cases) {
        // dst is exactly strlen + 1 bytes, so the result is the same length as the source.
        std::vector<char> dst(strlen(c.src) + 1, '#');
        dbg_utils_string_capitalize(c.src, dst.data());
        EXPECT_STREQ(dst.data(), c.expected) << c.src;
    }
}

TEST(DbgStrings, CapitalizeFormatLeavesConversionsAlone)
{
    struct {
        const char *fmt;
        const char *expected;
    } cases[] = {
        {"port %u state", "Port %u State"},
        // Plain capitalising turns the conversion "% s" into "% S", a wide
        // string conversion that reads the argument as wchar_t text.
        {"% s items", "% s Items"},
        {"name:% d", "Name:% d"},
        {"%-10s left", "%-10s Left"},
        {"100%% done", "100%% Done"},
        {"x %ls y %5.2f z", "X %ls Y %5.2f Z"},
        {"%*d of %s", "%*d Of %s"},
        {"trailing %", "Trailing %"},
        {"%u entries", "%u Entries"},
        {"a\tb", "A\tb"},
    };
    for (const auto &c : cases) {
        char dst[64];
        ASSERT_TRUE(dbgdump::capitalize_format(c.fmt, dst, sizeof dst)) << c.fmt;
        EXPECT_STREQ(dst, c.expected) << c.fmt;
    }
    char plain[16];
    // The plain helper raises the letter after the blank even inside "% s".
    dbg_utils_string_capitalize("% s items", plain);
    EXPECT_STREQ(plain, "% S Items") << "the plain helper is for text, not formats";

    char small[4];
    // "abcd" needs five bytes with its terminator. With four available, capitalize_format reports
    // failure.
    EXPECT_FALSE(dbgdump::capitalize_format("abcd", small, sizeof small));
}

TEST(DbgStrings, LeadingBlanksAndLineBreaks)
{
    struct {
        const char *src;
        const char *expected;
    } lead[] = {{"  \tx y", "x y"}, {"   ", ""}, {"", ""}, {"x  ", "x  "}, {"\n x", "\n x"}};
    for (const auto &c : lead) {
        char s[16];
        strcpy(s, c.src);
        dbg_utils_string_leading_sp_remove(s);
        EXPECT_STREQ(s, c.expected) << '"' << c.src << '"';
    }
    char s[] = "a\tb\nc\rd";
    // Tabs and line feeds each become a blank, while the carriage return stays.
    dbg_utils_string_return_remove(s);
    EXPECT_STREQ(s, "a b c\rd");
}

// The value texts and string helpers that every printer shares work in the
// caller's buffers: they never touch the heap, so they cannot fail on it.
TEST(DbgUtilsOom, SharedTextFunctionsAllocateNothing)
{
    // Sixteen bytes of value cover the widest kind read here, the four words of IPv6. The two
    // string kinds are skipped in the loop because this value is not text, and are converted once
    // below with "text".
    const uint64_t value[2] = {0x0123456789ABCDEFull, 0x42};
    const uint8_t bytes[4] = {1, 2, 0xAB, 0xCD};
    qz_log_set_stderr(0); // kinds 16 and above 18 are refused with an error
    // count runs the lambda and returns how many allocations it made. Every call inside must make
    // none.
    const unsigned long total = alloc_fault::count([&] {
        char buf[128];
        // Kinds up to 20 include the refused ones, which log instead of converting.
        for (uint32_t kind = 0; kind <= 20; kind++) {
            if (kind != PARAM_STRING_E && kind != PARAM_EXT_STRING_E)
                __field_to_buf_convert(buf, sizeof buf, value, kind);
            __type_to_str(kind, buf);
        }
        __field_to_buf_convert(buf, sizeof buf, "text", PARAM_STRING_E);
        dbg_utils_string_hex_get(buf, sizeof buf, bytes, sizeof bytes);
        std::strcpy(buf, "  some words\n");
        dbg_utils_string_return_remove(buf);
        dbg_utils_string_leading_sp_remove(buf);
        char cap[128];
        dbg_utils_string_capitalize(buf, cap);
    });
    qz_log_set_stderr(1);
    EXPECT_EQ(total, 0u);
}

} // namespace
