// Text printer: headers, field lines, wrapped long strings, table headlines
// and rows, tree drawings, and the errors they log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "dbg_utils_txt_printer.h"
#include "golden.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "printer_sweep.h"
#include "qz_comp_test.h"
#include "status_print.h"
#include "utf8_cuts.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::MemStream;

// Owns a memory stream and a printer that writes to it. `ms` must stay declared before `p`,
// because `p`'s initializer reads `ms.fp()`. The destructor frees the printer first, and members
// are then destroyed in reverse order, so the stream outlives the printer.
struct Txt {
    MemStream ms;
    dbg_utils_txt_printer_t *p = dbg_utils_txt_printer_create(ms.fp());
    ~Txt() { dbg_utils_txt_printer_destroy(p); }
    // Returns everything the printer has written to the stream so far, so a test can compare the
    // whole output at once.
    std::string str() { return ms.str(); }
};

// Builds the name column that field lines use. `resize` pads a short name with blanks to 40
// characters, so "count" gains 35 blanks, and it would also cut a longer name to 40.
std::string name40(const char *name)
{
    std::string n(name);
    n.resize(40, ' ');
    return n;
}

// Sentinel column: a null name marks the end of a column array, and the loop in
// `CellsMatchTheBuiltFormats` stops on that null name.
dbg_utils_table_column_t end_column()
{
    return {nullptr, 0, PARAM_LAST_E, nullptr};
}

// Each header style frames the title in its own way. Module headers use 47 stars, sub-module
// headers 50 dashes and general headers 50 dots, each line above and below a blank-padded title.
// The four secondary-style calls write the bare title underlined with 30 dots.
TEST(DbgTxtPrinter, Headers)
{
    const std::string stars(47, '*'), dashes(50, '-'), dots(50, '.'), dots30(30, '.');
    struct {
        const char *what;
        void (*print)(dbg_utils_txt_printer_t *, const char *);
        std::string expected;
    } cases[] = {
        {"module", dbg_utils_txt_printer_module_header_print, "\n" + stars + "\n Ports \n" + stars + "\n"},
        {"sub-module", dbg_utils_txt_printer_sub_module_header_print, "\n" + dashes + "\n Ports \n" + dashes + "\n"},
        {"general", dbg_utils_txt_printer_general_header_print, "\n" + dots + "\n Ports \n" + dots + "\n"},
        {"secondary", dbg_utils_txt_printer_secondary_header_print, "\nPorts\n" + dots30 + "\n"},
        {"plain secondary", dbg_utils_txt_printer_plain_text_secondary_header_print, "\nPorts\n" + dots30 + "\n"},
        {"user-defined", dbg_utils_txt_printer_user_defined_header_print, "\nPorts\n" + dots30 + "\n"},
        {"counters sub-header", dbg_utils_txt_printer_counters_group_sub_header_print, "\nPorts\n" + dots30 + "\n"},
    };
    // A fresh printer for each case, so the compared text holds only that one header.
    for (const auto &c : cases) {
        Txt t;
        c.print(t.p, "Ports");
        EXPECT_EQ(t.str(), c.expected) << c.what;
    }

    // These four calls share one stream, so the expected text is their outputs joined in call
    // order.
    Txt t;
    // A title of 51 characters (48 'T' plus "cut"). The expected text keeps only the first 48, so
    // the module header cuts titles to 48 characters.
    std::string long_title = std::string(48, 'T') + "cut";
    dbg_utils_txt_printer_module_header_print(t.p, long_title.c_str());
    // The 40-character group name comes out as its first 30 characters. The port is written in hex
    // as "0x1a", and the heading is underlined with 50 '='.
    dbg_utils_txt_printer_counters_group_header_print(t.p, "0123456789012345678901234567890123456789", 0x1a);
    // The time string already ends with a newline. The output is a blank line, "Time: ", the
    // string, and one more newline.
    dbg_utils_txt_printer_time_stamp_print(t.p, "Time", "Thu Jan  1 00:00:00 1970\n");
    dbg_utils_txt_printer_data_unavailable_print(t.p);
    EXPECT_EQ(t.str(), "\n" + stars + "\n " + std::string(48, 'T') + " \n" + stars + "\n" +
                           "\n Port 0x1a - 012345678901234567890123456789 Counters Group \n" + std::string(50, '=') +
                           "\n" + "\nTime: Thu Jan  1 00:00:00 1970\n\n" + "\nData is currently unavailable\n");
}

TEST(DbgTxtPrinter, PrintAndSeparators)
{
    Txt t;
    // Takes a printf-style format with arguments, unlike `string_print` on the next line.
    dbg_utils_txt_printer_print(t.p, "%s=%d;", "n", 5);
    // Written verbatim: the '%' is not read as a conversion.
    dbg_utils_txt_printer_string_print(t.p, "% raw\n");
    // Length 0 writes only the newline; the expected "\n" right after "% raw\n" comes from this
    // call.
    dbg_utils_txt_printer_separator_line_print(t.p, 0, '-');
    dbg_utils_txt_printer_separator_line_print(t.p, 3, '=');
    // Asking for 250 characters yields 200, so the separator length is capped at 200.
    dbg_utils_txt_printer_separator_line_print(t.p, 250, '-');
    // A negative length writes just the newline, like length 0.
    dbg_utils_txt_printer_separator_line_print(t.p, -4, '-');
    EXPECT_EQ(t.str(), "n=5;% raw\n\n===\n" + std::string(200, '-') + "\n\n");
    // `fp_get` both returns the printer's stream and stores it through the out-pointer, so both
    // are checked.
    FILE *fp = nullptr;
    EXPECT_EQ(dbg_utils_txt_printer_fp_get(t.p, &fp), t.ms.fp());
    EXPECT_EQ(fp, t.ms.fp());
}

// Every field line is the name padded to 40, one blank, the value text and a newline; only the
// value text differs per kind.
TEST(DbgTxtPrinter, FieldLines)
{
    // The MAC bytes are written as uppercase hex pairs joined by colons, e.g. 0xab gives "AB".
    uint8_t mac[6] = {0, 1, 2, 0xab, 0xcd, 0xef};
    uint32_t ip = 0x0A000001, u32 = 7, hex = 31;
    int32_t yes = 1, neg = -3;
    // Doubles are written with two decimals: 2.345 is expected as "2.35".
    double d = 2.345;
    // A 200-character string value is expected cut to 128 characters.
    std::string s200(200, 's');
    struct {
        const char *name;
        const void *value;
        uint32_t kind;
        std::string value_text;
    } cases[] = {
        {"count", &u32, PARAM_UINT32_E, "7"},
        {"hex", &hex, PARAM_HEX_E, "0x1F"},
        {"flag", &yes, PARAM_BOOL_E, "TRUE"},
        {"mac", mac, PARAM_MAC_ADDR_E, "00:01:02:AB:CD:EF"},
        {"ip", &ip, PARAM_IPV4_E, "10.0.0.1"},
        {"ratio", &d, PARAM_DOUBLE_E, "2.35"},
        {"delta", &neg, PARAM_INT_E, "-3"},
        {"string cut at 128", s200.c_str(), PARAM_STRING_E, std::string(128, 's')},
    };
    for (const auto &c : cases) {
        Txt t;
        dbg_utils_txt_printer_field_simple_print(t.p, c.name, c.value, c.kind);
        EXPECT_EQ(t.str(), name40(c.name) + " " + c.value_text + "\n") << c.name;
    }

    // Both lines go to one stream, so the expected text joins them.
    Txt t;
    std::string long_name(70, 'n');
    // A 70-character name keeps 65 characters and gets no padding; the blank and the value follow
    // right after it.
    dbg_utils_txt_printer_field_simple_print(t.p, long_name.c_str(), &u32, PARAM_UINT32_E);
    // The largest 64-bit counter is written in full as 20 decimal digits.
    dbg_utils_txt_printer_counter_print(t.p, "packets", 18446744073709551615ull);
    EXPECT_EQ(t.str(), std::string(65, 'n') + " 7\n" + name40("packets") + " 18446744073709551615\n");
}

// Kinds that a call does not accept write nothing and log one error line each, naming the kind's
// number. Buffers are refused by `field_simple_print`, kind 19 is unknown, and strings are refused
// by `field_w_len_print`.
TEST(DbgTxtPrinter, RefusedFieldKindsWriteNothing)
{
    LogCapture cap;
    Txt t;
    dbg_utils_buffer_t b = {2, reinterpret_cast<const uint8_t *>("ab")};
    uint32_t v = 0;
    dbg_utils_txt_printer_field_simple_print(t.p, "buf", &b, PARAM_BUFFER_E);
    dbg_utils_txt_printer_field_simple_print(t.p, "odd", &v, 19);
    dbg_utils_txt_printer_field_w_len_print(t.p, "bytes", b.data_p, PARAM_STRING_E, 2);
    EXPECT_EQ(t.str(), "");
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"Internal error: wrong use of dbg_utils_param_type 16\n",
                                                    "Internal error: wrong use of dbg_utils_param_type 19\n",
                                                    "Internal error: wrong use of dbg_utils_param_type 5\n"}));
    // Each trace starts with the level tag, the module tag and the calling function followed by
    // '['. `rfind(..., 0) == 0` checks that prefix.
    auto traces = cap.traces();
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0].rfind("[ERROR  ] [DBG_UTILS_TXT_PRINTER] - dbg_utils_txt_printer_field_simple_print[", 0), 0u);
    EXPECT_EQ(traces[2].rfind("[ERROR  ] [DBG_UTILS_TXT_PRINTER] - dbg_utils_txt_printer_field_w_len_print[", 0), 0u);

    // Level 0 silences the error log entirely. The level is process-wide, so the test puts 3 back
    // afterwards for the tests that follow and expect logs.
    dbg_utils_txt_printer_log_verbosity_level_set(0);
    cap.clear();
    dbg_utils_txt_printer_field_simple_print(t.p, "odd", &v, 19);
    EXPECT_TRUE(cap.lines().empty());
    dbg_utils_txt_printer_log_verbosity_level_set(3);
}

// A buffer field is written as lowercase hex pairs joined by colons and cut at 40 characters. Each
// byte takes "xx:", so 13 bytes fill 39 characters and the 40th is the "0" of "0d". Two bytes give
// "0a:0b", with no trailing colon.
TEST(DbgTxtPrinter, ByteBufferFieldShowsFortyCharacters)
{
    std::vector<uint8_t> bytes(30);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i);
    Txt t;
    dbg_utils_txt_printer_field_w_len_print(t.p, "key", bytes.data(), PARAM_BUFFER_E, 30);
    dbg_utils_txt_printer_field_w_len_print(t.p, "short", bytes.data() + 10, PARAM_BUFFER_E, 2);
    EXPECT_EQ(t.str(), name40("key") + " 00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0\n" + name40("short") + " 0a:0b\n");
}

// An extended string wraps into cells 128 wide, each closed by '|'. Continuation lines are
// indented by 40 blanks in place of the name, and the first cell follows the padded name with no
// extra blank.
TEST(DbgTxtPrinter, LongStringFieldWraps)
{
    // 27 words of 10 letters, separated by single blanks.
    std::string words;
    for (int i = 0; i < 27; i++)
        words += (i ? " " : "") + std::string(10, static_cast<char>('a' + i % 26));
    Txt t;
    dbg_utils_txt_printer_field_simple_print(t.p, "description", words.c_str(), PARAM_EXT_STRING_E);
    std::string line1, line2, line3;
    // Each word with its blank takes 11 characters. 11 words make 121 characters, and a 12th would
    // need 132, more than 128. So the lines hold 11, 11 and 5 words, each ending in a blank.
    for (int i = 0; i < 27; i++) {
        std::string w = std::string(10, static_cast<char>('a' + i % 26)) + " ";
        (i < 11 ? line1 : i < 22 ? line2 : line3) += w;
    }
    auto cell = [](std::string piece) {
        piece.resize(128, ' ');
        return piece + "|";
    };
    EXPECT_EQ(t.str(), name40("description") + cell(line1) + "\n" + std::string(40, ' ') + cell(line2) + "\n" +
                           std::string(40, ' ') + cell(line3) + "\n");
}

// `extended_str_print` writes one cell `width` wide plus '|' and returns the unwritten rest. On a
// word too wide for the column it returns null and writes the error text.
TEST(DbgTxtPrinter, WrappedPieces)
{
    struct {
        const char *what;
        const char *str;
        int32_t width;
        // A word exactly as wide as the column already fails, so a word must be shorter than the
        // width. When a later word fails, the earlier words are not written either.
        std::vector<std::string> cells; // one per call until the rest is empty
        bool too_long;
    } cases[] = {
        {"three pieces", "alpha beta gamma", 10, {"alpha     |", "beta      |", "gamma     |"}, false},
        {"empty string", "", 4, {"    |"}, false},
        {"blanks beyond the first stay", "a  b", 10, {"a  b      |"}, false},
        {"control characters dropped", "ab\tc d\x01", 10, {"abc d     |"}, false},
        {"word as wide as the column", "abcde", 5, {}, true},
        {"word wider than the column", "abcdef", 5, {}, true},
        {"second word too wide: no cell at all", "ab abcdefgh", 5, {}, true},
        {"no width", "a", 0, {}, true},
    };
    const char kTooNarrow[] = "/nERROR - the column's width is not enough/n/n";
    // Feeds each returned rest back in, one call per expected cell, as a caller would.
    for (const auto &c : cases) {
        Txt t;
        std::string expected;
        const char *rest = c.str;
        for (const auto &cell : c.cells) {
            rest = dbg_utils_txt_printer_extended_str_print(t.p, rest, c.width);
            expected += cell;
            ASSERT_NE(rest, nullptr) << c.what;
        }
        // One more call on the failing rest must return null and append the error text.
        if (c.too_long) {
            EXPECT_EQ(dbg_utils_txt_printer_extended_str_print(t.p, rest, c.width), nullptr) << c.what;
            expected += kTooNarrow;
        } else {
            // After the last cell, nothing is left: the rest is an empty string, not null.
            EXPECT_STREQ(rest, "") << c.what;
        }
        EXPECT_EQ(t.str(), expected) << c.what;
    }

    // `empty_clmn_print` writes `width` blanks and a '|'. Zero and negative widths write just the
    // '|', which gives "   |||".
    Txt t;
    dbg_utils_txt_printer_empty_clmn_print(t.p, 3);
    dbg_utils_txt_printer_empty_clmn_print(t.p, 0);
    dbg_utils_txt_printer_empty_clmn_print(t.p, -2);
    EXPECT_EQ(t.str(), "   |||");
}

// Numbers are right-aligned in their cells and each cell ends with '|'. The return value is the
// row width: 4+6+10 plus one per column, which is 23.
TEST(DbgTxtPrinter, TableRow)
{
    uint32_t num = 1;
    int32_t prio = -3;
    dbg_utils_table_column_t cols[] = {{"Num", 4, PARAM_UINT32_E, &num},
                                       {"Type", 6, PARAM_STRING_E, "Region"},
                                       {"Prio", 10, PARAM_INT_E, &prio},
                                       end_column()};
    Txt t;
    EXPECT_EQ(dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols), 23u);
    EXPECT_EQ(t.str(), "   1|Region|        -3|\n");

    // With no columns, the row writes only its newline and has width 0.
    dbg_utils_table_column_t none[] = {end_column()};
    Txt e;
    EXPECT_EQ(dbg_utils_txt_printer_table_data_line_nosep_print(e.p, none), 0u);
    EXPECT_EQ(e.str(), "\n");
}

// Every cell equals what the format built at run time from the column's
// width and letters writes; the printer uses fixed '*'-width conversions.
TEST(DbgTxtPrinter, CellsMatchTheBuiltFormats)
{
    // 149 is the widest cell a row keeps: wider columns are capped to 149 in
    // `WidthsCappedInTheCallersArray`.
    const uint32_t widths[] = {2, 3, 5, 8, 10, 17, 20, 149};
    // Values over 8, 16 or 32 bits test that each narrower kind shows only its own bits.
    const uint64_t values[] = {0, 7, 31, 0xBEEF, 0xFFFFFFFFull, 0x1234567890ull};
    for (uint32_t w : widths) {
        for (uint64_t v : values) {
            uint8_t u8 = static_cast<uint8_t>(v);
            uint16_t u16 = static_cast<uint16_t>(v);
            uint32_t u32 = static_cast<uint32_t>(v);
            int32_t i32 = static_cast<int32_t>(v);
            uint64_t u64 = v;
            double dbl = static_cast<double>(v) / 7.0;
            char fmt[32], want[512];
            std::string expected;
            // `__type_to_str` writes the conversion letters for a kind into `letters`, and the
            // pattern puts the width before them. For width 5, "%%%-u%s|" becomes "%5", then the
            // letters, then '|'.
            auto built = [&](const char *pattern, uint32_t n, uint32_t kind) {
                char letters[8];
                __type_to_str(kind, letters);
                snprintf(fmt, sizeof fmt, pattern, n, letters);
            };
            built("%%%-u%s|", w, PARAM_UINT8_E);
            snprintf(want, sizeof want, fmt, static_cast<unsigned>(u8));
            expected += want;
            built("%%%-u%s|", w, PARAM_UINT16_E);
            snprintf(want, sizeof want, fmt, static_cast<unsigned>(u16));
            expected += want;
            built("%%%-u%s|", w, PARAM_UINT32_E);
            snprintf(want, sizeof want, fmt, u32);
            expected += want;
            built("%%%-u%s|", w, PARAM_UINT64_E);
            snprintf(want, sizeof want, fmt, static_cast<unsigned long long>(u64));
            expected += want;
            built("%%%-u%s|", w, PARAM_INT_E);
            snprintf(want, sizeof want, fmt, i32);
            expected += want;
            built("%%%-u%s|", w, PARAM_DOUBLE_E);
            snprintf(want, sizeof want, fmt, dbl);
            expected += want;
            // Hex kinds get "0x" plus a precision of width-2, so the digits are zero-filled and
            // the cell stays `w` wide. Width 10 gives "0x%.8" followed by the letters.
            built("0x%%.%u%s|", w - 2, PARAM_HEX_E);
            snprintf(want, sizeof want, fmt, u32);
            expected += want;
            built("0x%%.%u%s|", w - 2, PARAM_HEX16_E);
            snprintf(want, sizeof want, fmt, static_cast<unsigned>(u16));
            expected += want;
            built("0x%%.%u%s|", w - 2, PARAM_UINT64_HEX_E);
            snprintf(want, sizeof want, fmt, static_cast<unsigned long>(u64));
            expected += want;
            // The lowercase hex kind left-justifies its digits in width-2 instead of zero-filling
            // them.
            built("0x%%-%u%s|", w - 2, PARAM_HEX_LOWER_E);
            snprintf(want, sizeof want, fmt, u32);
            expected += want;
            built("%%-%-u%s|", w, PARAM_STRING_E);
            std::string str = "text of some length";
            // The string is cut to `w` bytes here, as the printer cuts the value to the cell
            // width.
            snprintf(want, sizeof want, fmt, str.substr(0, w).c_str());
            expected += want;
            built("%%-%-u%s|", w, PARAM_BOOL_E);
            // Bool cells show "TRUE" for any nonzero value and "FALSE" for zero.
            snprintf(want, sizeof want, fmt, u32 ? "TRUE" : "FALSE");
            expected += want;

            dbg_utils_table_column_t cols[] = {{"a", w, PARAM_UINT8_E, &u8},
                                               {"b", w, PARAM_UINT16_E, &u16},
                                               {"c", w, PARAM_UINT32_E, &u32},
                                               {"d", w, PARAM_UINT64_E, &u64},
                                               {"e", w, PARAM_INT_E, &i32},
                                               {"f", w, PARAM_DOUBLE_E, &dbl},
                                               {"g", w, PARAM_HEX_E, &u32},
                                               {"h", w, PARAM_HEX16_E, &u16},
                                               {"i", w, PARAM_UINT64_HEX_E, &u64},
                                               {"j", w, PARAM_HEX_LOWER_E, &u32},
                                               {"k", w, PARAM_STRING_E, str.c_str()},
                                               {"l", w, PARAM_BOOL_E, &u32},
                                               end_column()};
            // One column at a time, so that wide tables stay in cell form.
            std::string got;
            for (size_t i = 0; cols[i].name; i++) {
                dbg_utils_table_column_t one[] = {cols[i], end_column()};
                Txt t;
                dbg_utils_txt_printer_table_data_line_nosep_print(t.p, one);
                std::string line = t.str();
                // Drops the row's newline, so the single cells join into one string like
                // `expected`.
                got += line.substr(0, line.size() - 1);
            }
            EXPECT_EQ(got, expected) << "width " << w << " value " << v;
        }
    }
}

// Address-like kinds are right-aligned when they fit. When the column is too narrow, they are
// written whole after two blanks and the cell grows.
TEST(DbgTxtPrinter, FixedWidthCells)
{
    uint32_t v31 = 31;
    uint8_t mac[6] = {0xa, 0xb, 0xc, 0xd, 0xe, 0xf};
    uint8_t three[3] = {1, 2, 3};
    uint32_t ip = 0x0A000001;
    struct {
        const char *what;
        uint32_t width;
        uint32_t kind;
        const void *value;
        const char *expected;
    } cases[] = {
        {"hex zero-filled", 10, PARAM_HEX_E, &v31, "0x0000001F|"},
        {"hex lower left-justified", 10, PARAM_HEX_LOWER_E, &v31, "0x1f      |"},
        {"mac exactly wide", 17, PARAM_MAC_ADDR_E, mac, "0A:0B:0C:0D:0E:0F|"},
        {"mac too narrow", 10, PARAM_MAC_ADDR_E, mac, "  0A:0B:0C:0D:0E:0F|"},
        {"three bytes", 10, PARAM_3BYTES_E, three, "  01:02:03|"},
        {"three bytes too narrow", 4, PARAM_3BYTES_E, three, "  01:02:03|"},
        {"ipv4", 12, PARAM_IPV4_E, &ip, "    10.0.0.1|"},
        {"ipv4 too narrow", 5, PARAM_IPV4_E, &ip, "  10.0.0.1|"},
        {"unknown kind as 32 bits", 6, 25, &v31, "    31|"},
    };
    for (const auto &c : cases) {
        dbg_utils_table_column_t cols[] = {{"x", c.width, c.kind, c.value}, end_column()};
        Txt t;
        dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols);
        EXPECT_EQ(t.str(), std::string(c.expected) + "\n") << c.what;
    }
}

// Names and values cut to a byte limit keep whole UTF-8 characters. Widths
// stay in bytes: the bytes of a character left out become blanks.
TEST(DbgTxtPrinter, CutsKeepWholeUtf8Characters)
{
    using Print = std::string (*)(const std::string &);
    // Each point pairs a printer that cuts its text at `limit` bytes with the output expected from
    // the bytes kept. `utf8_cuts` supplies texts whose cut falls inside or at the edge of a
    // multi-byte character.
    struct {
        const char *what;
        size_t limit;
        Print print;
        Print expected; // from the kept bytes
    } points[] = {
        {"header title", 48,
         [](const std::string &t) {
             Txt x;
             dbg_utils_txt_printer_general_header_print(x.p, t.c_str());
             return x.str();
         },
         [](const std::string &k) {
             return "\n" + std::string(50, '.') + "\n " + k + " \n" + std::string(50, '.') + "\n";
         }},
        {"counters-group name", 30,
         [](const std::string &t) {
             Txt x;
             dbg_utils_txt_printer_counters_group_header_print(x.p, t.c_str(), 7);
             return x.str();
         },
         [](const std::string &k) {
             return "\n Port 0x7 - " + k + " Counters Group \n" + std::string(50, '=') + "\n";
         }},
        {"field name", 65,
         [](const std::string &t) {
             Txt x;
             uint32_t one = 1;
             dbg_utils_txt_printer_field_simple_print(x.p, t.c_str(), &one, PARAM_UINT32_E);
             return x.str();
         },
         [](const std::string &k) { return k + std::string(k.size() < 40 ? 40 - k.size() : 0, ' ') + " 1\n"; }},
        {"string value", 128,
         [](const std::string &t) {
             Txt x;
             dbg_utils_txt_printer_field_simple_print(x.p, "v", t.c_str(), PARAM_STRING_E);
             return x.str();
         },
         [](const std::string &k) { return name40("v") + " " + k + "\n"; }},
        {"table cell", 12,
         [](const std::string &t) {
             Txt x;
             uint32_t one = 1;
             dbg_utils_table_column_t cols[] = {{"s", 12, PARAM_STRING_E, t.c_str()},
                                                {"n", 3, PARAM_UINT32_E, &one},
                                                end_column()};
             dbg_utils_txt_printer_table_data_line_nosep_print(x.p, cols);
             return x.str();
         },
         [](const std::string &k) { return k + std::string(12 - k.size(), ' ') + "|  1|\n"; }},
        {"table cell at the widest", 149,
         [](const std::string &t) {
             Txt x;
             // A declared width of 400 is capped, so the cell is 149 bytes wide.
             dbg_utils_table_column_t cols[] = {{"s", 400, PARAM_STRING_E, t.c_str()}, end_column()};
             dbg_utils_txt_printer_table_data_line_nosep_print(x.p, cols);
             return x.str();
         },
         [](const std::string &k) { return k + std::string(149 - k.size(), ' ') + "|\n"; }},
    };
    for (const auto &p : points)
        for (const auto &c : testsupport::utf8_cuts(p.limit))
            EXPECT_EQ(p.print(c.text), p.expected(c.text.substr(0, c.kept))) << p.what << ": " << c.what;
}

// When the row is too wide to draw, each column is written as a field line under its name. This
// includes a buffer column, which `field_simple_print` itself refuses.
TEST(DbgTxtPrinter, WideRowsBecomeFieldLines)
{
    uint32_t a = 5;
    dbg_utils_buffer_t buf = {2, reinterpret_cast<const uint8_t *>("\x01\x02")};
    // 100 + 99 + 1 and one per column: 201.
    dbg_utils_table_column_t cols[] = {{"a", 100, PARAM_UINT32_E, &a},
                                       {"b", 98, PARAM_BUFFER_E, &buf},
                                       {"c", 0, PARAM_STRING_E, "s"},
                                       end_column()};
    Txt t;
    // The width is still returned for a row written as field lines.
    EXPECT_EQ(dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols), 201u);
    EXPECT_EQ(t.str(), name40("a") + " 5\n" + name40("b") + " 01:02\n" + name40("c") + " s\n");
}

// The data-line print writes the capped width back into the caller's column array.
TEST(DbgTxtPrinter, WidthsCappedInTheCallersArray)
{
    uint32_t v = 9;
    dbg_utils_table_column_t cols[] = {{"only", 200, PARAM_UINT32_E, &v}, end_column()};
    Txt t;
    // Runs before the cap, with width 200: the headline sees a row of 201 and draws nothing.
    dbg_utils_txt_printer_table_headline_with_name_print(t.p, cols, "name");
    EXPECT_EQ(t.str(), "") << "a headline of width 201 is not drawn";
    // After the cap: 149 plus one for the '|' gives 150, and the 9 is right-aligned after 148
    // blanks.
    EXPECT_EQ(dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols), 150u);
    EXPECT_EQ(cols[0].width, 149u);
    EXPECT_EQ(t.str(), std::string(148, ' ') + "9|\n");
}

// Only the first 54 columns are printed, so the width is 54 times (1+1), which is 108.
TEST(DbgTxtPrinter, RowsUseTheFirst54Columns)
{
    std::vector<dbg_utils_table_column_t> cols;
    static const uint32_t digits[60] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                        0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int i = 0; i < 60; i++)
        cols.push_back({"c", 1, PARAM_UINT32_E, &digits[i]});
    cols.push_back(end_column());
    Txt t;
    EXPECT_EQ(dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols.data()), 108u);
    std::string expected;
    for (int i = 0; i < 54; i++)
        expected += std::to_string(i % 10) + "|";
    EXPECT_EQ(t.str(), expected + "\n");
}

// The extended-string cell wraps one word per line. The number is shown only on the first line,
// blank cells fill its place after that, and the buffer repeats on every line. The width is 3+10+6
// plus 3, which is 22.
TEST(DbgTxtPrinter, LongStringCellsWrapAndPointersComeBack)
{
    const char *words = "alpha beta gamma";
    uint32_t id = 4;
    dbg_utils_buffer_t buf = {2, reinterpret_cast<const uint8_t *>("\xab\xcd")};
    dbg_utils_table_column_t cols[] = {{"Id", 3, PARAM_UINT32_E, &id},
                                       {"Name", 10, PARAM_EXT_STRING_E, words},
                                       {"Key", 6, PARAM_BUFFER_E, &buf}, // written on every line
                                       end_column()};
    Txt t;
    EXPECT_EQ(dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols), 22u);
    EXPECT_EQ(t.str(), "  4|alpha     | ab:cd|\n"
                       "   |beta      | ab:cd|\n"
                       "   |gamma     | ab:cd|\n");
    // The printer advances through the string during wrapping but gives the caller's pointer back
    // unchanged.
    EXPECT_EQ(cols[1].data_p, words);
}

TEST(DbgTxtPrinter, RowNeedsNoAllocation)
{
    // With every allocation failing, a wrapped row is still written whole and
    // the caller's pointers come back.
    const char *words = "one two three four";
    dbg_utils_table_column_t cols[] = {{"w", 6, PARAM_EXT_STRING_E, words}, end_column()};
    Txt t;
    // Every allocation fails while this row is written. The faults are cleared right after, so
    // later tests allocate normally.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1000);
    dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols);
    qz_comp_fault_clear();
    // At width 6, "one two" needs 7 characters, so each word gets its own line; "three" (5) just
    // fits.
    EXPECT_EQ(t.str(), "one   |\ntwo   |\nthree |\nfour  |\n");
    EXPECT_EQ(cols[0].data_p, words);
}

// A bad cell does not stop the row. The 201-byte buffer writes nothing and logs its column index
// 1, and the over-wide word writes the error text. The last column is still printed.
TEST(DbgTxtPrinter, BadCells)
{
    LogCapture cap;
    std::vector<uint8_t> big(201, 0x11);
    dbg_utils_buffer_t b = {201, big.data()};
    uint32_t v = 1;
    dbg_utils_table_column_t cols[] = {{"v", 2, PARAM_UINT32_E, &v},
                                       {"big", 10, PARAM_BUFFER_E, &b},
                                       {"word", 5, PARAM_EXT_STRING_E, "toolong"},
                                       {"w", 2, PARAM_UINT32_E, &v},
                                       end_column()};
    Txt t;
    dbg_utils_txt_printer_table_data_line_nosep_print(t.p, cols);
    EXPECT_EQ(t.str(), " 1|/nERROR - the column's width is not enough/n/n 1|\n");
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Internal error: bad length of field:1 type:16\n"});
}

// Headlines capitalize the first letter of each word. A name wider than its column is shown whole.
// The separator follows the declared widths, 8+4 plus one per column (14), not the text, and the
// given name does not appear.
TEST(DbgTxtPrinter, Headline)
{
    dbg_utils_table_column_t cols[] = {{"port id", 8, PARAM_UINT32_E, nullptr},
                                       {"a very long name", 4, PARAM_STRING_E, nullptr},
                                       end_column()};
    Txt t;
    dbg_utils_txt_printer_table_headline_with_name_print(t.p, cols, "not shown");
    std::string sep(14, '-');
    EXPECT_EQ(t.str(), "\n" + sep + "\nPort Id |A Very Long Name|\n" + sep + "\n");
    EXPECT_STREQ(cols[0].name, "port id") << "the caller's names are not touched";

    dbg_utils_table_column_t none[] = {end_column()};
    Txt e;
    // With no columns, the separators are empty, leaving four bare newlines.
    dbg_utils_txt_printer_table_headline_with_name_print(e.p, none, "x");
    EXPECT_EQ(e.str(), "\n\n\n\n");
}

// Makes `n` nodes with every field zero; the tests use 0 as "no child". The first field is the
// left child and the second the right.
std::vector<dbg_utils_tree_node_t> nodes(size_t n)
{
    return std::vector<dbg_utils_tree_node_t>(n, dbg_utils_tree_node_t{0, 0, 0});
}

// The tree holds the root index, the highest valid index and the nodes. A right child is drawn on
// the same line after "---". A left child is drawn below, after a "|" guide line, and the guide
// also runs down past the right branch.
TEST(DbgTxtPrinter, TreeDrawing)
{
    auto n = nodes(5);
    n[1] = {2, 3, 0};
    n[3] = {4, 0, 0};
    dbg_utils_tree_t tree = {1, 4, n.data()};
    Txt t;
    dbg_utils_txt_printer_binary_tree_draw(t.p, &tree);
    // The drawing must match the stored golden file as well as the literal text below.
    EXPECT_TRUE(testsupport::matches_golden("example_tree.txt", t.str()));
    EXPECT_EQ(t.str(), " 1 --- 3 \n"
                       " |     |\n"
                       " |     4 \n"
                       " |\n"
                       " 2 \n");

    // Indices take three characters, so "42" and "200" use up the blanks that pad " 5 ".
    auto w = nodes(201);
    w[5] = {0, 42, 0};
    w[42] = {0, 200, 0};
    dbg_utils_tree_t wide = {5, 200, w.data()};
    Txt t2;
    dbg_utils_txt_printer_binary_tree_draw(t2.p, &wide);
    EXPECT_EQ(t2.str(), " 5 ---42 ---200\n");
}

TEST(DbgTxtPrinter, TreeErrors)
{
    LogCapture cap;
    auto n = nodes(3);
    // The root 3 is above the highest valid index 2. Nothing is drawn, and the trace names the
    // node-drawing function.
    dbg_utils_tree_t beyond = {3, 2, n.data()};
    Txt t;
    dbg_utils_txt_printer_binary_tree_draw(t.p, &beyond);
    EXPECT_EQ(t.str(), "");
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Cannot dump tree node 3 which is out of bound 2\n"});
    EXPECT_NE(cap.traces()[0].find("- __dbg_utils_txt_printer_binary_tree_node_draw["), std::string::npos);

    // A child pointing back at its ancestor ends the walk instead of looping.
    cap.clear();
    // Node 2's left child points back at its parent, node 1. Both are drawn once, then the walk
    // stops with a log line.
    n[1] = {2, 0, 0};
    n[2] = {1, 0, 0};
    dbg_utils_tree_t cycle = {1, 2, n.data()};
    Txt c;
    dbg_utils_txt_printer_binary_tree_draw(c.p, &cycle);
    EXPECT_EQ(c.str(), " 1 \n |\n 2 \n");
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Cannot dump tree node 1 which is reached twice\n"});
}

TEST(DbgTxtPrinter, DeepTreesAreBounded)
{
    LogCapture cap;
    // 200 right steps: beyond the 128 guides the drawing goes on.
    auto r = nodes(202);
    for (uint32_t i = 1; i < 201; i++)
        r[i].right = i + 1;
    r[150].left = 201;
    dbg_utils_tree_t right = {1, 201, r.data()};
    Txt t;
    dbg_utils_txt_printer_binary_tree_draw(t.p, &right);
    std::string s = t.str();
    EXPECT_NE(s.find("200---201\n"), std::string::npos);
    EXPECT_TRUE(cap.lines().empty());

    // A left chain longer than the walk's path is cut with a message.
    auto l = nodes(1001);
    for (uint32_t i = 1; i < 1000; i++)
        l[i].left = i + 1;
    dbg_utils_tree_t left = {1, 1000, l.data()};
    Txt t2;
    dbg_utils_txt_printer_binary_tree_draw(t2.p, &left);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Cannot dump tree node 513 which is nested deeper than 512\n"});
    EXPECT_NE(t2.str().find("512\n"), std::string::npos);
}

TEST(DbgTxtPrinter, CreateFailsWithoutMemory)
{
    MemStream ms;
    // Makes the next allocation fail; `create` then returns null instead of a printer.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(dbg_utils_txt_printer_create(ms.fp()), nullptr);
    qz_comp_fault_clear();
    // Setting the level still works with no printer, and it puts back the level 3 that the other
    // tests expect.
    EXPECT_EQ(kb_status(dbg_utils_txt_printer_log_verbosity_level_set(3)), UTILS_STATUS_SUCCESS);
}

// The printer's life on a failing heap (see printer_sweep.h).
TEST(TxtPrinterOom, SweepCreatePrintDestroy)
{
    // Hands each printer entry point to the shared sweep helper, with 5 as the highest verbosity
    // level it may set.
    testsupport::sweep_printer_life<dbg_utils_txt_printer_t>({
        .create = dbg_utils_txt_printer_create,
        .module_header = dbg_utils_txt_printer_module_header_print,
        .general_header = dbg_utils_txt_printer_general_header_print,
        .field = dbg_utils_txt_printer_field_simple_print,
        .counter = dbg_utils_txt_printer_counter_print,
        .headline_with_name = dbg_utils_txt_printer_table_headline_with_name_print,
        .data_line = dbg_utils_txt_printer_table_data_line_nosep_print,
        .destroy = dbg_utils_txt_printer_destroy,
        .set_level = dbg_utils_txt_printer_log_verbosity_level_set,
        .highest_level = 5,
    });
}

} // namespace
