// JSON printer: nesting by level in both forms, table names, rows, trees,
// escaping, and a stack that breaks without breaking the document.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "dbg_utils_json_printer.h"
#include "golden.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "printer_sweep.h"
#include "qz_comp_test.h"
#include "utf8_cuts.h"

namespace {

using testsupport::LogCapture;
using testsupport::matches_golden;
using testsupport::MemStream;

// A printer on a memory stream; done() destroys it and returns the document.
struct Json {
    // Declared before p because p's initializer calls ms.fp(): members are built in declaration
    // order, so the stream exists before the printer is created on it.
    MemStream ms;
    dbg_utils_json_printer_t *p;
    // The default false selects the pretty form with newlines and two-blank indents; true gives
    // the compressed form the expected strings below show.
    explicit Json(bool compressed = false) : p(dbg_utils_json_printer_create(ms.fp(), compressed)) {}
    ~Json()
    {
        // done() clears p, so a test that already read its document does not destroy the printer a
        // second time here.
        if (p)
            dbg_utils_json_printer_destroy(p);
    }
    std::string done()
    {
        // Destroy first: it writes the closing braces of whatever is still open (an untouched
        // printer gives "{\n}"), so reading the stream before it would return an unfinished
        // document.
        dbg_utils_json_printer_destroy(p);
        p = nullptr;
        return ms.str();
    }
};

// Lets parsed trees live in a unique_ptr, so they are freed even when an ASSERT returns from the
// test early.
struct CJsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Doc = std::unique_ptr<cJSON, CJsonDeleter>;

Doc parse(const std::string &text)
{
    // cJSON_Parse returns null for text that is not JSON, so a Doc tests false exactly when the
    // printer's output fails to parse.
    return Doc(cJSON_Parse(text.c_str()));
}

std::string str_at(const cJSON *obj, const char *name)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, name);
    // Values are written as JSON strings, never numbers, so a member that is absent or not a
    // string reads as "<missing>" and fails any comparison with a readable message.
    return cJSON_IsString(item) ? item->valuestring : "<missing>";
}

dbg_utils_table_column_t end_column()
{
    // The terminating column: PARAM_LAST_E with no name, width or value ends every column array
    // the table calls walk.
    return {nullptr, 0, PARAM_LAST_E, nullptr};
}

// The worked example: module, field, a table of two rows.
std::string worked_example(bool compressed)
{
    Json j(compressed);
    uint32_t size = 5, a = 1, b = 2;
    dbg_utils_table_column_t cols[] = {{"a", 4, PARAM_UINT32_E, &a}, {"b", 4, PARAM_UINT32_E, &b}, end_column()};
    dbg_utils_json_printer_module_header_print(j.p, "Mod");
    dbg_utils_json_printer_field_simple_print(j.p, "Size", &size, PARAM_UINT32_E);
    dbg_utils_json_printer_table_headline_with_name_print(j.p, cols, "T");
    // The JSON printer reports 0 for the row, unlike the text form, whose row calls return the
    // width they wrote.
    EXPECT_EQ(dbg_utils_json_printer_table_data_line_nosep_print(j.p, cols), 0u);
    // The columns hold pointers to a and b, so changing them gives the second row new values
    // without rebuilding cols.
    a = 3;
    b = 4;
    dbg_utils_json_printer_table_data_line_nosep_print(j.p, cols);
    return j.done();
}

TEST(DbgJsonPrinter, WorkedExampleInBothForms)
{
    std::string pretty = worked_example(false);
    std::string compressed = worked_example(true);
    EXPECT_TRUE(matches_golden("example_table.json", pretty));
    EXPECT_TRUE(matches_golden("example_table.compressed.json", compressed));
    // Both forms must parse to the same content; only the whitespace between tokens may differ.
    for (const std::string *text : {&pretty, &compressed}) {
        Doc doc = parse(*text);
        ASSERT_TRUE(doc) << *text;
        const cJSON *mod = cJSON_GetObjectItemCaseSensitive(doc.get(), "Mod");
        // Size is a uint32_t 5, yet the document holds the string "5".
        EXPECT_EQ(str_at(mod, "Size"), "5");
        const cJSON *rows = cJSON_GetObjectItemCaseSensitive(mod, "T");
        ASSERT_TRUE(cJSON_IsArray(rows));
        // One array item per data line: two rows, two objects in "T".
        ASSERT_EQ(cJSON_GetArraySize(rows), 2);
        EXPECT_EQ(str_at(cJSON_GetArrayItem(rows, 1), "b"), "4");
    }
}

TEST(DbgJsonPrinter, NestingByLevel)
{
    uint32_t one = 1;
    // Each case is a sequence of calls plus the exact document expected in each form; the value
    // pointer lets a case print the uint32_t 1.
    struct {
        const char *what;
        void (*calls)(dbg_utils_json_printer_t *, const uint32_t *);
        const char *pretty;
        const char *compressed;
    } cases[] = {
        {"nothing", [](dbg_utils_json_printer_t *, const uint32_t *) {}, "{\n}", "{\n}"},
        {"two empty modules",
         [](dbg_utils_json_printer_t *p, const uint32_t *) {
             dbg_utils_json_printer_module_header_print(p, "Mod");
             // A module header at the level of one already open closes it first, so "Mod" ends as
             // an empty object before "Two".
             dbg_utils_json_printer_module_header_print(p, "Two");
         },
         "{\n  \"Mod\": {},\n  \"Two\": {}\n}", "{\"Mod\": {},\"Two\": {}\n}"},
        {"a field between them",
         [](dbg_utils_json_printer_t *p, const uint32_t *v) {
             dbg_utils_json_printer_module_header_print(p, "Mod");
             // The field sits one level below the module and nests inside it; the next module
             // header closes "Mod" together with its field.
             dbg_utils_json_printer_field_simple_print(p, "f", v, PARAM_UINT32_E);
             dbg_utils_json_printer_module_header_print(p, "Two");
         },
         "{\n  \"Mod\": {\n    \"f\": \"1\"\n  },\n  \"Two\": {}\n}", "{\"Mod\": {\"f\": \"1\"},\"Two\": {}\n}"},
        {"time stamp closes everything",
         [](dbg_utils_json_printer_t *p, const uint32_t *v) {
             dbg_utils_json_printer_module_header_print(p, "M");
             dbg_utils_json_printer_sub_module_header_print(p, "S");
             dbg_utils_json_printer_general_header_print(p, "G");
             dbg_utils_json_printer_counter_print(p, "c", 7);
             // The time stamp closes every open level and lands at the top; its trailing newline
             // becomes a blank ("1970 "), and the field after it stays at the top too.
             dbg_utils_json_printer_time_stamp_print(p, "Time", "Thu Jan  1 00:00:00 1970\n");
             dbg_utils_json_printer_field_simple_print(p, "after", v, PARAM_UINT32_E);
         },
         "{\n  \"M\": {\n    \"S\": {\n      \"G\": {\n        \"c\": \"7\"\n      }\n    }\n  },\n"
         "  \"Time\": \"Thu Jan  1 00:00:00 1970 \",\n  \"after\": \"1\"\n}",
         "{\"M\": {\"S\": {\"G\": {\"c\": \"7\"}}},\"Time\": \"Thu Jan  1 00:00:00 1970 \",\"after\": \"1\"\n}"},
        {"secondary, counters group and sub-header",
         [](dbg_utils_json_printer_t *p, const uint32_t *) {
             dbg_utils_json_printer_secondary_header_print(p, "Sec");
             // The 34-character group name is cut to 30 ("0123456789012345678901234567890123"
             // keeps "012345678901234567890123456789"), the port is written in hex as 0x1f, and
             // both go into "Port 0x1f - ... Counters Group".
             dbg_utils_json_printer_counters_group_header_print(p, "0123456789012345678901234567890123", 0x1f);
             dbg_utils_json_printer_counters_group_sub_header_print(p, "Sub");
             // Level 11 lies below the sub-header, so the counter nests inside "Sub".
             dbg_utils_json_printer_counter_with_level_print(p, "n", 2, 11);
         },
         "{\n  \"Sec\": {\n    \"Port 0x1f - 012345678901234567890123456789 Counters Group\": {\n"
         "      \"Sub\": {\n        \"n\": \"2\"\n      }\n    }\n  }\n}",
         "{\"Sec\": {\"Port 0x1f - 012345678901234567890123456789 Counters Group\": {\"Sub\": {\"n\": \"2\"}}}\n}"},
        {"user-defined levels",
         [](dbg_utils_json_printer_t *p, const uint32_t *) {
             // Levels 4 and 7 are accepted and 7 nests inside 4; 8 and 3 add nothing to either
             // form.
             dbg_utils_json_printer_user_defined_header_print(p, 4, "U4");
             dbg_utils_json_printer_user_defined_header_print(p, 7, "U7");
             dbg_utils_json_printer_user_defined_header_print(p, 8, "no");
             dbg_utils_json_printer_user_defined_header_print(p, 3, "no");
         },
         "{\n  \"U4\": {\n    \"U7\": {}\n  }\n}", "{\"U4\": {\"U7\": {}}\n}"},
    };
    // Every case runs in both forms, each on a fresh printer.
    for (const auto &c : cases) {
        for (bool compressed : {false, true}) {
            Json j(compressed);
            c.calls(j.p, &one);
            std::string text = j.done();
            EXPECT_EQ(text, compressed ? c.compressed : c.pretty) << c.what;
            // Beyond the exact text, each document must also parse as JSON.
            EXPECT_TRUE(parse(text)) << c.what << ": " << text;
        }
    }
}

// A header, field or counter that follows a table row belongs beside the
// table, not among its rows: the printer closes the array first, since
// '"tbl": [{"c": "1"}, "sub": {...}]' is no JSON.
TEST(DbgJsonPrinter, NamedMembersNeverLandInAnArray)
{
    // Each case opens rows or array items and then writes a named member that has to close them
    // before it goes out.
    struct {
        const char *what;
        void (*calls)(dbg_utils_json_printer_t *);
        const char *pretty;
        const char *compressed;
    } cases[] = {
        {"counters sub-header after a table row",
         [](dbg_utils_json_printer_t *p) {
             uint32_t c = 1;
             dbg_utils_table_column_t cols[] = {{"c", 4, PARAM_UINT32_E, &c}, end_column()};
             dbg_utils_json_printer_module_header_print(p, "M");
             dbg_utils_json_printer_table_headline_with_name_print(p, cols, "tbl");
             dbg_utils_json_printer_table_data_line_nosep_print(p, cols);
             // The sub-header closes the row object and the "tbl" array, then opens "sub" beside
             // them inside "M".
             dbg_utils_json_printer_counters_group_sub_header_print(p, "sub");
             dbg_utils_json_printer_counter_print(p, "packets", 7);
         },
         "{\n  \"M\": {\n    \"tbl\": [\n      {\n        \"c\": \"1\"\n      }\n    ],\n"
         "    \"sub\": {\n      \"packets\": \"7\"\n    }\n  }\n}",
         "{\"M\": {\"tbl\": [{\"c\": \"1\"}],\"sub\": {\"packets\": \"7\"}}\n}"},
        {"field at level 10 after a table row",
         [](dbg_utils_json_printer_t *p) {
             uint32_t c = 1, f = 2;
             dbg_utils_table_column_t cols[] = {{"c", 4, PARAM_UINT32_E, &c}, end_column()};
             dbg_utils_json_printer_table_headline_with_name_print(p, cols, "tbl");
             dbg_utils_json_printer_table_data_line_nosep_print(p, cols);
             // Rows are items at level 10, so a field at level 10 closes the row and the array and
             // lands at the top, with the counter after it.
             dbg_utils_json_printer_field_with_level_print(p, "f", &f, PARAM_UINT32_E, 10);
             dbg_utils_json_printer_counter_with_level_print(p, "n", 3, 10);
         },
         "{\n  \"tbl\": [\n    {\n      \"c\": \"1\"\n    }\n  ],\n  \"f\": \"2\",\n  \"n\": \"3\"\n}",
         "{\"tbl\": [{\"c\": \"1\"}],\"f\": \"2\",\"n\": \"3\"\n}"},
        {"counters sub-header closes what is open inside the rows",
         [](dbg_utils_json_printer_t *p) {
             // The last argument picks the container: 1 opens an array, 0 an object (as "  kept":
             // { shows elsewhere).
             dbg_utils_json_printer_header_object_create(p, 9, "tbl", 1);
             // A table item opens an empty object as the next element of the array.
             dbg_utils_json_printer_table_item_create(p, 10);
             dbg_utils_json_printer_header_object_create(p, 11, "inner", 1);
             // A bare string object becomes an array element with no name.
             dbg_utils_json_printer_string_object_create(p, 12, "x");
             // Three levels are open below it (inner, the item, tbl); the sub-header closes all
             // three before writing "sub".
             dbg_utils_json_printer_counters_group_sub_header_print(p, "sub");
         },
         "{\n  \"tbl\": [\n    {\n      \"inner\": [\n        \"x\"\n      ]\n    }\n  ],\n  \"sub\": {}\n}",
         "{\"tbl\": [{\"inner\": [\"x\"]}],\"sub\": {}\n}"},
        {"field and tree after a list of a lower level",
         [](dbg_utils_json_printer_t *p) {
             uint32_t f = 4;
             // Zeroed nodes with root 1 and a bound of 1 draw as a single "root" object holding
             // "value": "1".
             dbg_utils_tree_node_t nodes[2] = {};
             dbg_utils_tree_t tree = {1, 1, nodes};
             dbg_utils_json_printer_module_header_print(p, "M");
             dbg_utils_json_printer_header_object_create(p, 5, "list", 1);
             dbg_utils_json_printer_string_object_create(p, 6, "a");
             // The field belongs to the module, so it closes "list" first.
             dbg_utils_json_printer_field_simple_print(p, "f", &f, PARAM_UINT32_E);
             dbg_utils_json_printer_header_object_create(p, 5, "list2", 1);
             // The tree goes beside "list2" after closing it, not as an element of that array.
             dbg_utils_json_printer_binary_tree_draw(p, &tree);
         },
         "{\n  \"M\": {\n    \"list\": [\n      \"a\"\n    ],\n    \"f\": \"4\",\n    \"list2\": [],\n"
         "    \"root\": {\n      \"value\": \"1\"\n    }\n  }\n}",
         "{\"M\": {\"list\": [\"a\"],\"f\": \"4\",\"list2\": [],\"root\": {\"value\": \"1\"}}\n}"},
    };
    for (const auto &c : cases) {
        for (bool compressed : {false, true}) {
            Json j(compressed);
            c.calls(j.p);
            std::string text = j.done();
            EXPECT_EQ(text, compressed ? c.compressed : c.pretty) << c.what;
            // parse_strict_json is the testsupport reader used wherever a document must be valid
            // JSON beyond what cJSON accepts.
            EXPECT_TRUE(testsupport::parse_strict_json(text)) << c.what << ": " << text;
        }
    }
}

TEST(DbgJsonPrinter, InvalidUserDefinedLevelIsLogged)
{
    LogCapture cap;
    Json j;
    // Level 8 is refused: nothing is written and one log line names the level.
    dbg_utils_json_printer_user_defined_header_print(j.p, 8, "x");
    EXPECT_EQ(j.done(), "{\n}");
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Invalid user_defined_level:8\n"});
}

TEST(DbgJsonPrinter, TableNames)
{
    Json j;
    dbg_utils_table_column_t none[] = {end_column()};
    // A set name replaces the name given to the next headline only: "own" is never written, while
    // "second" keeps its own.
    dbg_utils_json_printer_table_name_set(j.p, "Set Name");
    dbg_utils_json_printer_table_headline_with_name_print(j.p, none, "own");
    dbg_utils_json_printer_table_headline_with_name_print(j.p, none, "second");
    dbg_utils_json_printer_header_object_create(j.p, 9, "named array", 1);
    // Inside the array the tab becomes a blank: "a\tb" is written "a b".
    dbg_utils_json_printer_string_object_create(j.p, 10, "a\tb");
    dbg_utils_json_printer_string_object_create(j.p, 10, "c");
    // A table item inside a named array becomes an empty object after the strings.
    dbg_utils_json_printer_table_item_create(j.p, 10);
    EXPECT_EQ(j.done(), "{\n  \"Set Name\": [],\n  \"second\": [],\n  \"named array\": [\n    \"a b\",\n    \"c\",\n"
                        "    {}\n  ]\n}");
}

TEST(DbgJsonPrinter, NamesAndValuesAsWritten)
{
    Json j;
    // A writable array, so the last check can show the printer wrote its blanks without changing
    // the caller's text.
    char value[] = "x\ty\nz";
    // Leading blanks in a header name are kept; a field name loses them (next line).
    dbg_utils_json_printer_header_object_create(j.p, 1, "  kept", 0);
    // Blanks and the tab before the field name are trimmed; the tab and newline in the value each
    // become a blank.
    dbg_utils_json_printer_field_simple_print(j.p, " \t trimmed", value, PARAM_STRING_E);
    // The time stamp closes "  kept" and takes the same value, with its control characters also
    // turned into blanks.
    dbg_utils_json_printer_time_stamp_print(j.p, "t", value);
    std::string text = j.done();
    EXPECT_EQ(text, "{\n  \"  kept\": {\n    \"trimmed\": \"x y z\"\n  },\n  \"t\": \"x y z\"\n}");
    EXPECT_STREQ(value, "x\ty\nz") << "the caller's text is not changed";
}

// Without escaping, a quote or backslash in a name or value ends the JSON
// string early and the document does not parse.
TEST(DbgJsonPrinter, QuotesBackslashesAndControlsAreEscaped)
{
    // Both forms must escape the same way.
    for (bool compressed : {false, true}) {
        Json j(compressed);
        dbg_utils_json_printer_module_header_print(j.p, "mod \"A\"");
        dbg_utils_json_printer_field_simple_print(j.p, "say \"hi\"", "C:\\dir \"x\"", PARAM_STRING_E);
        dbg_utils_json_printer_field_simple_print(j.p, "ctl\tname", "cr\r bell\x07", PARAM_STRING_E);
        dbg_utils_json_printer_header_object_create(j.p, 9, "arr\\", 1);
        dbg_utils_json_printer_string_object_create(j.p, 10, "q\"");
        std::string text = j.done();
        // Raw strings spell the exact escaped bytes expected in the document.
        EXPECT_NE(text.find(R"("say \"hi\"": "C:\\dir \"x\"")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("ctl\tname": "cr\r bell\u0007")"), std::string::npos) << text;
        Doc doc = parse(text);
        ASSERT_TRUE(doc) << text;
        // cJSON decodes the escapes, so lookups use the original names with their quotes and
        // backslashes.
        const cJSON *mod = cJSON_GetObjectItemCaseSensitive(doc.get(), "mod \"A\"");
        EXPECT_EQ(str_at(mod, "say \"hi\""), "C:\\dir \"x\"");
        EXPECT_EQ(str_at(mod, "ctl\tname"), "cr\r bell\x07");
        const cJSON *arr = cJSON_GetObjectItemCaseSensitive(mod, "arr\\");
        ASSERT_TRUE(cJSON_IsArray(arr));
        EXPECT_STREQ(cJSON_GetArrayItem(arr, 0)->valuestring, "q\"");
    }
}

// Long texts are copied in pieces; escapes and cuts hold across the pieces.
// Member names and row values are cut at 1023 characters (a name loses its
// leading blanks after the cut); header names and bare strings are not cut.
TEST(DbgJsonPrinter, LongTextsAreCutOnlyWhereTheFormatSaysSo)
{
    // 5000 characters, far longer than any cut, filled with a cycling a-to-z pattern so a wrong
    // offset shows.
    std::string text(5000, ' ');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = static_cast<char>('a' + i % 26);
    // Quotes sit on both sides of 128 and 256, around the 1023 cut and at the very end, so an
    // escape falls at each of those places.
    for (size_t at : {126, 127, 128, 255, 256, 1021, 1022, 1023, 4999})
        text[at] = '"';
    // A backslash and a control byte also need escaping, each in its own form.
    text[300] = '\\';
    text[301] = '\x01';
    // Two leading blanks plus 5000 letters; cut to 1023 bytes this keeps the blanks and 1021
    // letters, and after trimming the blanks the key is text.substr(0, 1021).
    const std::string name = "  " + text;
    uint32_t seven = 7;
    // Column widths do not limit JSON values: the width-8 value still comes out at 1023
    // characters.
    dbg_utils_table_column_t cols[] = {{"v", 8, PARAM_STRING_E, text.c_str()},
                                       {name.c_str(), 8, PARAM_UINT32_E, &seven},
                                       end_column()};
    for (bool compressed : {false, true}) {
        Json j(compressed);
        // A header name is not cut: the whole 5000-character text becomes the key looked up below.
        dbg_utils_json_printer_header_object_create(j.p, 1, text.c_str(), 0);
        // The value is cut at 1023, and its quotes at 127, 128, 255, 256, 1021 and 1022 are all
        // kept and escaped.
        dbg_utils_json_printer_field_simple_print(j.p, name.c_str(), text.c_str(), PARAM_STRING_E);
        dbg_utils_json_printer_table_headline_with_name_print(j.p, cols, "rows");
        dbg_utils_json_printer_table_data_line_nosep_print(j.p, cols);
        // The array at 9 and its string at 10 close nothing above them, so "bare" nests in the
        // level-1 object too.
        dbg_utils_json_printer_header_object_create(j.p, 9, "bare", 1);
        // A bare string is not cut: all 5000 characters, the final quote included, come back.
        dbg_utils_json_printer_string_object_create(j.p, 10, text.c_str());
        std::string out = j.done();
        Doc doc = parse(out);
        ASSERT_TRUE(doc) << compressed;
        const cJSON *obj = cJSON_GetObjectItemCaseSensitive(doc.get(), text.c_str());
        ASSERT_TRUE(cJSON_IsObject(obj)) << compressed;
        EXPECT_EQ(str_at(obj, text.substr(0, 1021).c_str()), text.substr(0, 1023));
        const cJSON *row = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(obj, "rows"), 0);
        EXPECT_EQ(str_at(row, "v"), text.substr(0, 1023));
        EXPECT_EQ(str_at(row, text.substr(0, 1021).c_str()), "7");
        const cJSON *bare = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(obj, "bare"), 0);
        ASSERT_TRUE(cJSON_IsString(bare));
        EXPECT_EQ(std::string(bare->valuestring), text);
    }
}

// A name or value cut to a byte limit keeps whole UTF-8 characters, so a
// document of UTF-8 text stays UTF-8 for a reader that decodes it; text that
// is not UTF-8 where it is cut is cut at the limit itself.
TEST(DbgJsonPrinter, CutsKeepWholeUtf8Characters)
{
    using Print = void (*)(dbg_utils_json_printer_t *, const char *);
    struct {
        const char *what;
        // The byte limit at which this kind of text is cut.
        size_t limit;
        Print print;
        // The fixed text the compressed document has before and after the kept bytes.
        const char *before, *after; // around the kept bytes in the document
    } points[] = {
        {"counters-group name", 30,
         [](dbg_utils_json_printer_t *p, const char *t) {
             // Port 7 is written as 0x7; the group name is the text that is cut to 30 bytes.
             dbg_utils_json_printer_counters_group_header_print(p, t, 7);
         },
         "{\"Port 0x7 - ", " Counters Group\": {}\n}"},
        {"field name", 1023,
         [](dbg_utils_json_printer_t *p, const char *t) {
             uint32_t one = 1;
             dbg_utils_json_printer_field_simple_print(p, t, &one, PARAM_UINT32_E);
         },
         "{\"", "\": \"1\"\n}"},
        {"field value", 1023,
         [](dbg_utils_json_printer_t *p, const char *t) {
             dbg_utils_json_printer_field_simple_print(p, "v", t, PARAM_STRING_E);
         },
         "{\"v\": \"", "\"\n}"},
        {"row member name", 1023,
         [](dbg_utils_json_printer_t *p, const char *t) {
             uint32_t one = 1;
             dbg_utils_table_column_t cols[] = {{t, 4, PARAM_UINT32_E, &one}, end_column()};
             dbg_utils_json_printer_table_headline_with_name_print(p, cols, "t");
             dbg_utils_json_printer_table_data_line_nosep_print(p, cols);
         },
         "{\"t\": [{\"", "\": \"1\"}]\n}"},
        {"row value", 1023,
         [](dbg_utils_json_printer_t *p, const char *t) {
             dbg_utils_table_column_t cols[] = {{"v", 4, PARAM_EXT_STRING_E, t}, end_column()};
             dbg_utils_json_printer_table_headline_with_name_print(p, cols, "t");
             dbg_utils_json_printer_table_data_line_nosep_print(p, cols);
         },
         "{\"t\": [{\"v\": \"", "\"}]\n}"},
        {"table name set", 1023,
         [](dbg_utils_json_printer_t *p, const char *t) {
             dbg_utils_json_printer_table_name_set(p, t);
             // With a name set, the headline writes an empty array under that name and never reads
             // the columns, so nullptr is passed.
             dbg_utils_json_printer_table_headline_with_name_print(p, nullptr, "unused");
         },
         "{\"", "\": []\n}"},
        {"array name", 1023,
         [](dbg_utils_json_printer_t *p, const char *t) { dbg_utils_json_printer_header_object_create(p, 9, t, 1); },
         "{\"", "\": []\n}"},
    };
    for (const auto &p : points) {
        // Each case gives a text, the number of bytes the cut keeps and whether the text is UTF-8.
        for (const auto &c : testsupport::utf8_cuts(p.limit)) {
            // Compressed, so the expected document is before + kept + after with no indentation to
            // account for.
            Json j(true);
            p.print(j.p, c.text.c_str());
            std::string doc = j.done();
            const std::string kept = c.text.substr(0, c.kept);
            EXPECT_EQ(doc, p.before + kept + p.after) << p.what << ": " << c.what;
            // The reader refuses what is not UTF-8, so it proves the rest.
            bool readable = testsupport::parse_strict_json(doc) != nullptr;
            // The document must be readable exactly when the kept bytes are valid UTF-8: always
            // for UTF-8 input, and for other input only when its cut happens to leave valid bytes.
            EXPECT_EQ(readable, c.utf8 || testsupport::is_strict_utf8(kept)) << p.what << ": " << c.what;
        }
    }
}

TEST(DbgJsonPrinter, RowsRenderEveryKind)
{
    // 40 bytes, but the value holds only the part shown below.
    std::vector<uint8_t> bytes(40, 0xab);
    // The buffer descriptor is a length followed by a pointer to the bytes.
    dbg_utils_buffer_t buf = {40, bytes.data()};
    // 0xC0A80001 is written in dotted form, byte by byte: C0=192, A8=168, 00=0, 01=1.
    uint32_t odd = 77, ip = 0xC0A80001;
    int32_t flag = 0;
    const char *long_text = "a long string that the text output would wrap";
    // Kind 42 has no named kind, yet this row writes the value as the decimal "77"; the width-8
    // column keeps its long text whole, and " text" loses its leading blank.
    dbg_utils_table_column_t cols[] = {{"buf", 10, PARAM_BUFFER_E, &buf},
                                       {"odd", 4, 42, &odd},
                                       {"ip", 15, PARAM_IPV4_E, &ip},
                                       {"flag", 5, PARAM_BOOL_E, &flag},
                                       {" text", 8, PARAM_EXT_STRING_E, long_text},
                                       end_column()};
    Json j(true);
    dbg_utils_json_printer_table_headline_with_name_print(j.p, cols, "rows");
    dbg_utils_json_printer_table_data_line_nosep_print(j.p, cols);
    std::string text = j.done();
    std::string hex;
    // 21 pairs of "ab:" make 63 characters, trailing colon included.
    for (int i = 0; i < 21; i++)
        hex += "ab:";
    // 65 bytes hold 21 pairs, each followed by its colon.
    EXPECT_EQ(text, "{\"rows\": [{\"buf\": \"" + hex +
                        "\",\"odd\": \"77\",\"ip\": \"192.168.0.1\",\"flag\": \"FALSE\","
                        "\"text\": \"" +
                        long_text + "\"}]\n}");
    EXPECT_TRUE(parse(text));
}

// A refused kind writes an empty value (and the conversion's error), never
// a value buffer left unwritten.
TEST(DbgJsonPrinter, RefusedFieldKindWritesAnEmptyValue)
{
    LogCapture cap;
    Json j(true);
    // A buffer is refused as a field kind here, though a row column accepts it.
    dbg_utils_buffer_t buf = {2, reinterpret_cast<const uint8_t *>("ab")};
    uint32_t v = 3;
    dbg_utils_json_printer_field_simple_print(j.p, "buf", &buf, PARAM_BUFFER_E);
    // Level 11 with nothing open still lands at the top, beside "buf".
    dbg_utils_json_printer_field_with_level_print(j.p, "odd", &v, 25, 11);
    // Both members are written with empty values and the document stays valid; one log line per
    // refused kind.
    EXPECT_EQ(j.done(), "{\"buf\": \"\",\"odd\": \"\"\n}");
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"Internal error: wrong use of dbg_utils_param_type 16\n",
                                                    "Internal error: wrong use of dbg_utils_param_type 25\n"}));
}

TEST(DbgJsonPrinter, Tree)
{
    // Five nodes indexed 0 to 4; all zeroed, so each is a leaf until linked.
    std::vector<dbg_utils_tree_node_t> n(5, dbg_utils_tree_node_t{0, 0, 0});
    // Node 1 links nodes 2 and 3.
    n[1] = {2, 3, 0};
    // Root 1 with a bound of 4.
    dbg_utils_tree_t tree = {1, 4, n.data()};
    Json j;
    dbg_utils_json_printer_module_header_print(j.p, "Mod");
    dbg_utils_json_printer_binary_tree_draw(j.p, &tree);
    std::string text = j.done();
    EXPECT_TRUE(matches_golden("example_tree.json", text));
    EXPECT_TRUE(parse(text));

    LogCapture cap;
    // Node 2 now links 9 and 1: 1 is the root, already drawn, and 9 is not below the bound of 4,
    // so both are refused and logged.
    n[2] = {9, 1, 0};
    Json bad;
    dbg_utils_json_printer_binary_tree_draw(bad.p, &tree);
    text = bad.done();
    // Refused nodes are skipped without breaking the document.
    EXPECT_TRUE(parse(text)) << text;
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"Cannot dump tree node 1 which is reached twice\n",
                                                    "Cannot dump tree node 9 which is out of bound 4\n"}));
    // The second trace names the recursive node-drawing function that refused node 9.
    EXPECT_NE(cap.traces()[1].find("- __dbg_utils_json_printer_binary_tree_node_draw["), std::string::npos);
}

// A level-0 element is an underflow: it leaves the outermost brace to
// destroy, which closes it once.
TEST(DbgJsonPrinter, LevelZeroNeverClosesTheDocumentTwice)
{
    for (bool compressed : {false, true}) {
        LogCapture cap;
        Json j(compressed);
        uint32_t v = 1;
        dbg_utils_json_printer_module_header_print(j.p, "Mod");
        dbg_utils_json_printer_field_simple_print(j.p, "f", &v, PARAM_UINT32_E);
        // Level 0 would close the outermost brace; it is logged as an underflow instead.
        dbg_utils_json_printer_field_with_level_print(j.p, "zero", &v, PARAM_UINT32_E, 0);
        // After the underflow the printer writes nothing more, so "ignored" is absent and destroy
        // closes "Mod" and the document once each.
        dbg_utils_json_printer_module_header_print(j.p, "ignored");
        std::string text = j.done();
        EXPECT_EQ(text, compressed ? "{\"Mod\": {\"f\": \"1\"}\n}" : "{\n  \"Mod\": {\n    \"f\": \"1\"\n  }\n}");
        EXPECT_TRUE(parse(text)) << text;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{"stacked_json_arr underflow\n"});
        // Each form rewinds its stack in its own function, and the trace names the one used.
        EXPECT_NE(cap.traces()[0].find(compressed ? "- __dbg_utils_json_printer_stack_rewind_compressed["
                                                  : "- __dbg_utils_json_printer_stack_rewind["),
                  std::string::npos);
    }
}

TEST(DbgJsonPrinter, OverflowStopsOutputButKeepsTheDocument)
{
    LogCapture cap;
    Json j;
    // Arrays and their items in turn keep every level valid JSON.
    for (uint32_t level = 1; level <= 140; level++) {
        // Odd levels open named arrays and even levels open items inside them, so every level
        // stays valid JSON however deep.
        if (level % 2)
            dbg_utils_json_printer_header_object_create(j.p, level, "a", 1);
        else
            dbg_utils_json_printer_table_item_create(j.p, level);
    }
    EXPECT_TRUE(cap.lines().empty()) << "the 140th nested element opens";
    // The 141st element has no room on the stack: it is logged as an overflow and not written.
    dbg_utils_json_printer_table_item_create(j.p, 141);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"stacked_json_arr overflow\n"});
    EXPECT_NE(cap.traces()[0].find("- dbg_utils_json_printer_table_item_create["), std::string::npos);
    // After an overflow, headers and raw prints are dropped as well.
    dbg_utils_json_printer_module_header_print(j.p, "ignored");
    dbg_utils_json_printer_print(j.p, "ignored");
    std::string text = j.done();
    EXPECT_EQ(text.find("ignored"), std::string::npos);
    // Destroy closes all 140 open elements.
    EXPECT_TRUE(parse(text)) << "destroy closes the 140 open elements";
}

// Stack levels are 16 bits: a level beyond the stack, such as 40000
// (negative as 16 bits), is ignored, so the next field cannot close the
// outermost brace.
TEST(DbgJsonPrinter, LevelsBeyondTheStackAreIgnored)
{
    LogCapture cap;
    Json j(true);
    uint32_t v = 1;
    dbg_utils_json_printer_module_header_print(j.p, "Mod");
    // 40000 does not fit in 16 bits signed, so it is dropped without closing "Mod".
    dbg_utils_json_printer_table_item_create(j.p, 40000);
    // Level 141 lies beyond the stack and is dropped here as well, without the overflow line that
    // a full stack logs.
    dbg_utils_json_printer_header_object_create(j.p, 141, "too deep", 0);
    // The field still nests inside "Mod", since nothing above changed the stack.
    dbg_utils_json_printer_field_simple_print(j.p, "f", &v, PARAM_UINT32_E);
    std::string text = j.done();
    EXPECT_EQ(text, "{\"Mod\": {\"f\": \"1\"}\n}");
    // Neither dropped level writes a log line.
    EXPECT_TRUE(cap.lines().empty());
}

TEST(DbgJsonPrinter, PrintAndCreateFailure)
{
    Json j(true);
    // Raw text goes out formatted as given, without quoting or escaping, into the compressed
    // document.
    dbg_utils_json_printer_print(j.p, "\"raw\": %d", 5);
    EXPECT_EQ(j.done(), "{\"raw\": 5\n}");

    MemStream ms;
    // The comparable call in the pretty-printer tests marks the first allocation, the one create
    // makes.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(dbg_utils_json_printer_create(ms.fp(), 0), nullptr);
    qz_comp_fault_clear();
    // Create allocates before writing anything, so a failed create leaves the stream untouched:
    // not even "{".
    EXPECT_EQ(ms.str(), "") << "nothing is written without a printer";
}

TEST(DbgJsonPrinter, SilentAtLevelZero)
{
    LogCapture cap;
    // Verbosity 0 silences the invalid-level and underflow lines below.
    dbg_utils_json_printer_log_verbosity_level_set(0);
    Json j;
    dbg_utils_json_printer_user_defined_header_print(j.p, 9, "x");
    dbg_utils_json_printer_field_with_level_print(j.p, "z", "v", PARAM_STRING_E, 0);
    // Back to 3, the level the rest of the tests log at.
    dbg_utils_json_printer_log_verbosity_level_set(3);
    EXPECT_TRUE(cap.lines().empty());
}

// The printer's life on a failing heap (see printer_sweep.h).
TEST(JsonPrinterOom, SweepCreatePrintDestroy)
{
    // The sweep receives each printer operation by name, so the same helper covers the other
    // printers.
    testsupport::sweep_printer_life<dbg_utils_json_printer_t>({
        .create = [](FILE *fp) { return dbg_utils_json_printer_create(fp, 0); },
        .module_header = dbg_utils_json_printer_module_header_print,
        .general_header = dbg_utils_json_printer_general_header_print,
        .field = dbg_utils_json_printer_field_simple_print,
        .counter = dbg_utils_json_printer_counter_print,
        .headline_with_name = dbg_utils_json_printer_table_headline_with_name_print,
        .data_line = dbg_utils_json_printer_table_data_line_nosep_print,
        .destroy = dbg_utils_json_printer_destroy,
        .set_level = dbg_utils_json_printer_log_verbosity_level_set,
        .highest_level = 5,
    });
}

} // namespace
