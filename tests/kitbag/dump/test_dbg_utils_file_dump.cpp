// File-based dump interface: the printers' formats without registrations,
// the process-wide JSON switch and stack, the global cheat sheet and the
// cJSON array helpers.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "dbg_utils.h"
#include "dbg_utils_pprinter.h"
#include "fixed_time.h"
#include "golden.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "oom_levels.h"
#include "realistic_dump.h"
#include "status_print.h"
#include "utf8_cuts.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::matches_golden;
using testsupport::MemStream;

// Lets a Doc free its cJSON tree when it goes out of scope.
struct CJsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Doc = std::unique_ptr<cJSON, CJsonDeleter>;

// The underline that secondary, user-defined and counters sub-headers get in the text output.
const std::string kDots30(30, '.');

// The print calls of the interface on one text stream, for the shared
// realistic dump.
struct FileDumpCalls {
    // May be null, which sends text nowhere while the JSON and the cheat sheet are still written.
    // table_name_set ignores it and goes to the process-wide setter.
    FILE *fp;

    void module_header(const char *t) const { dbg_utils_print_module_header(fp, t); }
    void sub_module_header(const char *t) const { dbg_utils_print_sub_module_header(fp, t); }
    void general_header(const char *t) const { dbg_utils_print_general_header(fp, t); }
    template <class... A>
    void secondary_header(const char *fmt, A... a) const
    {
        dbg_utils_print_secondary_header(fp, fmt, a...);
    }
    template <class... A>
    void counters_group_sub_header(const char *fmt, A... a) const
    {
        dbg_utils_print_counters_group_sub_header(fp, fmt, a...);
    }
    void counters_group_header(const char *g, uint32_t port) const
    {
        dbg_utils_print_counters_group_header(fp, g, port);
    }
    void field(const char *n, const void *v, uint32_t k) const { dbg_utils_print_field(fp, n, v, k); }
    void field_with_level(const char *n, const void *v, uint32_t k, uint32_t l) const
    {
        dbg_utils_print_field_with_level(fp, n, v, k, l);
    }
    void counter(const char *n, uint64_t v) const { dbg_utils_print_counter(fp, n, v); }
    void table_name_set(const char *n) const { dbg_utils_set_json_table_name(n); }
    void table_headline(const dbg_utils_table_column_t *c, const char *n) const
    {
        dbg_utils_print_table_headline_with_name(fp, c, n);
    }
    void table_data_line(dbg_utils_table_column_t *c) const { dbg_utils_print_table_data_line(fp, c); }
    void binary_tree_draw(const dbg_utils_tree_t *t) const { dbg_utils_draw_binary_tree(fp, t); }
    void separator_line(int32_t n, char c) const { dbg_utils_print_separator_line(fp, n, c); }
    void data_unavailable() const { dbg_utils_print_data_unavailable(fp); }
};

// The terminating column every column array ends with.
dbg_utils_table_column_t end_column()
{
    return {nullptr, 0, PARAM_LAST_E, nullptr};
}

// A fresh dump as a caller starts one: JSON stream set and switched on, "{"
// written, cheat sheet recording.
class FileDump : public ::testing::Test {
protected:
    MemStream txt, json;

    void SetUp() override
    {
        // The order matters. The stream is set and the switch turned on before global_json_init
        // writes the opening "{". Cheat sheet init then starts recording.
        dbg_utils_set_json_fp(json.fp());
        debug_dump_json_g = 1;
        dbg_utils_global_json_init();
        ASSERT_EQ(kb_status(dbg_utils_cheat_sheet_init()), UTILS_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // All of this state is process-wide, so each test leaves it off. The default cJSON hooks
        // come back after limit_cjson_allocations.
        debug_dump_json_g = 0;
        dbg_utils_set_json_fp(nullptr);
        cheat_sheet_dump_in_progress = 0;
        cJSON_InitHooks(nullptr);
    }

    // Completes the document as a caller does: the rewind to level 0 closes
    // every open element (and reports the underflow), the caller writes the
    // last brace. Run it after any log assertions.
    std::string finished_json()
    {
        // Swallows the underflow message that the rewind to level 0 reports.
        LogCapture quiet;
        dbg_json_rewind_stack(0);
        fputs("\n}", json.fp());
        return json.str();
    }
    // Built from the written count, not the terminator, so a sheet without one still compares.
    static std::string sheet() { return std::string(cheat_sheet_buffer, cheat_sheet_total_written); }
};

// Whether a message went out under the name of `fn` (the trace carries it).
bool traced_by(const LogCapture &cap, const std::string &fn)
{
    // Matches the "] - fn[" part of a trace, where the name of the function that logged appears.
    for (const std::string &t : cap.traces())
        if (t.find("] - " + fn + "[") != std::string::npos)
            return true;
    return false;
}

TEST_F(FileDump, RealisticDumpMatchesThePrinters)
{
    // The text, the cheat sheet and the JSON of one dump are each held to their golden.
    testsupport::realistic_dump(FileDumpCalls{txt.fp()});
    EXPECT_TRUE(matches_golden("realistic_dump.txt", txt.str()));
    EXPECT_TRUE(matches_golden("realistic_dump.cheat_sheet.txt", sheet()));
    // The buffer's terminator sits right behind the counted text.
    EXPECT_EQ(std::string(cheat_sheet_buffer), sheet()) << "terminated behind the last line";
    std::string doc = finished_json();
    EXPECT_TRUE(matches_golden("realistic_dump.json", doc));
    EXPECT_TRUE(Doc(cJSON_Parse(doc.c_str())));
}

TEST_F(FileDump, NullTextStreamStillWritesJsonAndSheet)
{
    // With a null text stream the text is lost, but the sheet and the JSON match the same goldens
    // as above.
    testsupport::realistic_dump(FileDumpCalls{nullptr});
    dbg_utils_print(nullptr, "%s", "lost");
    dbg_utils_print_plain_text_secondary_header(nullptr, "lost");
    EXPECT_TRUE(matches_golden("realistic_dump.cheat_sheet.txt", sheet()));
    EXPECT_TRUE(matches_golden("realistic_dump.json", finished_json()));
}

TEST_F(FileDump, SwitchOffWritesTextOnly)
{
    MemStream second;
    dbg_utils_set_json_fp(second.fp());
    // Even with the switch off, global_json_init writes the "{" to the stream set.
    debug_dump_json_g = 0;
    dbg_utils_global_json_init();
    EXPECT_EQ(second.str(), "{") << "the document starts whatever the switch";

    dbg_utils_set_json_table_name("ignored while off");
    testsupport::realistic_dump(FileDumpCalls{txt.fp()});
    EXPECT_TRUE(matches_golden("realistic_dump.txt", txt.str()));
    EXPECT_TRUE(matches_golden("realistic_dump.cheat_sheet.txt", sheet())) << "the sheet has its own switch";
    EXPECT_EQ(second.str(), "{");

    Doc root(cJSON_CreateObject());
    cJSON *sentinel = root.get();
    cJSON *array = sentinel, *elem = sentinel;
    // With the switch off, both helpers return 0 and touch nothing, even for kind 4. array and
    // elem keep the sentinel, and root gains no child.
    EXPECT_EQ(dbg_utils_gen_json_array(root.get(), "list", &array), 0);
    EXPECT_EQ(dbg_utils_gen_json_array_elem(root.get(), &elem, DBG_UTILS_JSON_ELEM_STRING, "v"), 0);
    EXPECT_EQ(dbg_utils_gen_json_array_elem(root.get(), &elem, 4, "v"), 0);
    EXPECT_EQ(array, sentinel);
    EXPECT_EQ(elem, sentinel);
    EXPECT_EQ(root->child, nullptr);

    // The table name set while off was dropped, so the next array keeps its
    // own name; the rewind writes whenever a stream is set.
    dbg_utils_table_column_t none[] = {end_column()};
    // The switch is turned on just for the headline, which writes no text because the stream is
    // null, and opens the array under its own name. With the switch off again, the rewind to level
    // 1 still closes that array.
    debug_dump_json_g = 1;
    dbg_utils_print_table_headline_with_name(nullptr, none, "own");
    EXPECT_EQ(second.str(), "{\n  \"own\": [");
    debug_dump_json_g = 0;
    dbg_json_rewind_stack(1);
    EXPECT_EQ(second.str(), "{\n  \"own\": [],\n  ");
}

TEST_F(FileDump, SwitchOnWithoutStreamWritesText)
{
    dbg_utils_set_json_fp(nullptr);
    // With no stream set, global_json_init and the JSON calls write nothing. The switch stays on,
    // and the text and the sheet come out as usual.
    dbg_utils_global_json_init();
    dbg_utils_print_module_header(txt.fp(), "Mod");
    dbg_json_create_table_item(10);
    dbg_json_rewind_stack(0);
    EXPECT_EQ(debug_dump_json_g, 1) << "nothing was written, nothing broke";
    EXPECT_EQ(txt.str(), "\n" + std::string(47, '*') + "\n Mod \n" + std::string(47, '*') + "\n");
    EXPECT_EQ(json.str(), "{");
    EXPECT_EQ(sheet(), "Mod\n");
}

TEST_F(FileDump, WrappedRowPutsEveryColumnInJsonOnce)
{
    LogCapture cap;
    uint32_t n = 7;
    // key's 2 bytes fit the width of 6 as "ab:ab". huge's 201 bytes are refused with a "bad
    // length" message.
    std::vector<uint8_t> big(201, 0xab);
    dbg_utils_buffer_t key = {2, big.data()}, huge = {201, big.data()};
    dbg_utils_table_column_t cols[] = {{"name", 10, PARAM_EXT_STRING_E, "alpha beta gamma"},
                                       {"n", 4, PARAM_UINT32_E, &n},
                                       {"key", 6, PARAM_BUFFER_E, &key},
                                       {"huge", 6, PARAM_BUFFER_E, &huge},
                                       end_column()};
    // Both calls pass a null text stream, so they only open the "Mod" object and the "rows" array
    // in the JSON.
    dbg_utils_print_module_header(nullptr, "Mod");
    dbg_utils_print_table_headline_with_name(nullptr, cols, "rows");
    // The return is each column's width plus its separator: 11 + 5 + 7 + 7 = 30, the refused
    // column included.
    EXPECT_EQ(dbg_utils_print_table_data_line_nosep(txt.fp(), cols), 30u);
    // While wrapping, the function moves through the name text, and it puts the caller's pointer
    // back afterwards.
    EXPECT_STREQ(static_cast<const char *>(cols[0].data_p), "alpha beta gamma") << "the caller's pointer is back";
    // The name wraps at blanks within its 10 columns. The number appears only on the first line,
    // while the buffer column repeats on every line and the refused one shows nothing.
    EXPECT_EQ(txt.str(), "alpha     |   7| ab:ab|\n"
                         "beta      |    | ab:ab|\n"
                         "gamma     |    | ab:ab|\n");
    // The refused buffer is reported on every line of the row, as the text
    // printer does.
    EXPECT_EQ(cap.logs(), std::vector<std::string>(3, "Internal error: bad length of field:3 type:16\n"));
    EXPECT_TRUE(traced_by(cap, "dbg_utils_print_table_data_line_nosep"));
    EXPECT_EQ(cap.lines()[0].module, "DBG_UTILS");

    Doc doc(cJSON_Parse(finished_json().c_str()));
    ASSERT_TRUE(doc) << json.str();
    const cJSON *rows = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc.get(), "Mod"), "rows");
    ASSERT_EQ(cJSON_GetArraySize(rows), 1);
    const cJSON *r = cJSON_GetArrayItem(rows, 0);
    EXPECT_EQ(cJSON_GetArraySize(r), 3) << "one member per column, none for the refused buffer";
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(r, "name")->valuestring, "alpha beta gamma");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(r, "n")->valuestring, "7");
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(r, "key")->valuestring, "ab:ab");
}

TEST_F(FileDump, SeparatedRowAndEmptyRow)
{
    uint32_t v = 1;
    dbg_utils_table_column_t cols[] = {{"v", 3, PARAM_UINT32_E, &v}, end_column()};
    dbg_utils_table_column_t none[] = {end_column()};
    dbg_utils_print_table_headline_with_name(txt.fp(), cols, "t");
    // A width of 3 gives 4 with the separator; a row without columns gives 0.
    EXPECT_EQ(dbg_utils_print_table_data_line(txt.fp(), cols), 4u);
    EXPECT_EQ(dbg_utils_print_table_data_line_nosep(txt.fp(), none), 0u);
    // The headline raises the column name to "V" and rules both sides with dashes of the row's
    // width. The value is right-aligned, and the empty row writes only a line feed.
    EXPECT_EQ(txt.str(), "\n----\nV  |\n----\n  1|\n----\n\n");
    // The empty row still adds an empty object to the array.
    EXPECT_EQ(finished_json(), "{\n  \"t\": [\n    {\n      \"v\": \"1\"\n    },\n    {}\n  ]\n}");
}

TEST_F(FileDump, CheatSheetPrintAndRecording)
{
    dbg_utils_print_module_header(nullptr, "First");
    dbg_utils_print_module_header(nullptr, "Second");
    // Printing the sheet first records and writes a "Cheat Sheet" module header, which also opens
    // a JSON object, then writes the sheet and stops recording.
    dbg_utils_print_cheat_sheet(txt.fp());
    const std::string stars(47, '*');
    EXPECT_EQ(txt.str(), "\n" + stars + "\n Cheat Sheet \n" + stars + "\nFirst\nSecond\nCheat Sheet\n");
    EXPECT_EQ(cheat_sheet_dump_in_progress, 0);
    dbg_utils_print_general_header(nullptr, "After");
    EXPECT_EQ(sheet(), "First\nSecond\nCheat Sheet\n") << "recording stopped";
    EXPECT_EQ(finished_json(),
              "{\n  \"First\": {},\n  \"Second\": {},\n  \"Cheat Sheet\": {\n    \"After\": {}\n  }\n}");

    // A new dump starts empty and recording.
    EXPECT_EQ(kb_status(dbg_utils_cheat_sheet_init()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(cheat_sheet_total_written, 0u);
    EXPECT_EQ(cheat_sheet_buffer[0], '\0');
    EXPECT_EQ(cheat_sheet_dump_in_progress, 1);
}

TEST_F(FileDump, CheatSheetNeverPassesItsBuffer)
{
    struct Case {
        uint64_t used;
        void (*header)(FILE *, const char *);
        uint64_t expected;
    };
    // With 11 bytes left, a general header (12) is dropped while a module header (10) fits, and
    // 8161 + 10 fills the buffer exactly. A count at or past the end leaves everything as it is.
    // UINT64_MAX shows that the room check does not wrap around.
    const Case cases[] = {
        {8160, dbg_utils_print_general_header, 8160}, // needs 12
        {8160, dbg_utils_print_module_header, 8170},  // needs 10
        {8161, dbg_utils_print_module_header, 8171},  // exactly full
        {8171, dbg_utils_print_module_header, 8171},  // full
        {9000, dbg_utils_print_module_header, 9000},  // a count set past the buffer
        {UINT64_MAX, dbg_utils_print_general_header, UINT64_MAX},
    };
    for (const Case &c : cases) {
        dbg_utils_cheat_sheet_init();
        // At most the 8171 bytes of text are filled, so the terminator slot at [8171] is left
        // alone.
        std::memset(cheat_sheet_buffer, 'x', c.used < 8171 ? c.used : 8171);
        cheat_sheet_total_written = c.used;
        c.header(nullptr, "123456789");
        EXPECT_EQ(cheat_sheet_total_written, c.expected) << c.used;
        // The byte behind the text is a terminator whatever the count.
        EXPECT_EQ(cheat_sheet_buffer[8171], '\0') << c.used;
        if (c.expected != c.used) {
            EXPECT_EQ(std::string(cheat_sheet_buffer + c.used), "123456789\n");
        }
    }
    // Printing a buffer a caller filled without a terminator stops at the end.
    std::memset(cheat_sheet_buffer, 'y', sizeof cheat_sheet_buffer);
    dbg_utils_print_cheat_sheet(txt.fp());
    EXPECT_EQ(txt.str().substr(txt.str().size() - 8172), "\n" + std::string(8171, 'y'));
}

TEST_F(FileDump, UserDefinedHeaderLevels)
{
    struct Case {
        uint32_t level;
        int32_t json;
        const char *json_text; // behind "{"
        bool logged;
    };
    // Levels 4 to 7 open an object in the JSON, while 3 and 8 are logged as invalid and write no
    // JSON. The text is written at every level, its first letter raised.
    const Case cases[] = {
        {3, 0, "", true},
        {4, 1, "\n  \"User 7\": {", false},
        {7, 1, "\n  \"User 7\": {", false},
        {8, 1, "", true},
    };
    for (const Case &c : cases) {
        LogCapture cap;
        MemStream text_out, json_out;
        dbg_utils_set_json_fp(json_out.fp());
        debug_dump_json_g = c.json;
        dbg_utils_global_json_init();
        dbg_utils_print_user_defined_header(text_out.fp(), c.level, "user %d", 7);
        EXPECT_EQ(text_out.str(), "\nUser 7\n" + kDots30 + "\n") << c.level;
        EXPECT_EQ(json_out.str(), std::string("{") + c.json_text) << c.level;
        std::vector<std::string> want;
        if (c.logged)
            want.push_back("Invalid user_defined_level:" + std::to_string(c.level) + "\n");
        EXPECT_EQ(cap.logs(), want) << c.level;
        // The stream is cleared before the MemStreams that own it go out of scope.
        dbg_utils_set_json_fp(nullptr);
    }
}

TEST_F(FileDump, FormattedHeaders)
{
    const std::string long_arg(2000, 'x');
    dbg_utils_print_secondary_header(txt.fp(), "port %u state", 5u);
    // "% ld" holds a blank flag: capitalising its 'l' would read a long double.
    dbg_utils_print_counters_group_sub_header(txt.fp(), "delta % ld of %s", 5L, "the rest");
    // The plain header is also capitalised, but it keeps all 2000 characters and writes no JSON.
    // The secondary header below is cut to 1023.
    dbg_utils_print_plain_text_secondary_header(txt.fp(), "plain %s", long_arg.c_str());
    dbg_utils_print_secondary_header(txt.fp(), "%s", long_arg.c_str());
    // The group name is cut to 30 characters, the port is shown in hex, and 50 '=' characters rule
    // the line.
    dbg_utils_print_counters_group_header(txt.fp(), "a group name longer than thirty characters", 0x1f);
    // dbg_utils_print writes its text uncut.
    dbg_utils_print(txt.fp(), "%s|%d\n", long_arg.c_str(), 3);
    EXPECT_EQ(txt.str(), "\nPort 5 State\n" + kDots30 + "\n\nDelta  5 Of the rest\n" + kDots30 + "\n\nPlain " +
                             long_arg + "\n" + kDots30 + "\n\n" + std::string(1023, 'x') + "\n" + kDots30 +
                             "\n\n Port 0x1f - a group name longer than thirt Counters Group \n" +
                             std::string(50, '=') + "\n" + long_arg + "|3\n");
    // Each secondary header opens a member at the same level, closing the one before. Sub-headers
    // and counters group headers nest inside the latest one.
    EXPECT_EQ(finished_json(), "{\n  \"Port 5 State\": {\n    \"Delta  5 Of the rest\": {}\n  },\n  \"" +
                                   std::string(1023, 'x') +
                                   "\": {\n    \"Port 0x1f - a group name longer than thirt Counters Group\": "
                                   "{}\n  }\n}");
}

// Every name and value this interface cuts to a byte limit keeps whole UTF-8
// characters, in the text, the JSON document and the cheat sheet; the JSON
// of UTF-8 text reads back with a strict UTF-8 reader. Calls that test a JSON
// limit write no text (a null stream).
TEST_F(FileDump, CutsKeepWholeUtf8Characters)
{
    using Call = void (*)(FILE *, const char *);
    using Expect = std::string (*)(const std::string &text, const std::string &kept);
    // The byte limit the cut cases are made for, the call under test, and how each of the three
    // outputs is built from the whole text and its kept prefix. Some outputs keep the whole text:
    // a header title is cut at 48 only in the text and the sheet.
    struct Point {
        const char *what;
        size_t limit;
        Call call;
        Expect txt, json, sheet;
    };
    // Static, so the capture-free lambdas below can refer to it.
    static const uint32_t one = 1;
    // For outputs that must stay empty.
    auto none = [](const std::string &, const std::string &) { return std::string(); };
    const Point points[] = {
        {"counters-group name", 30, [](FILE *fp, const char *t) { dbg_utils_print_counters_group_header(fp, t, 7); },
         [](const std::string &, const std::string &k) {
             return "\n Port 0x7 - " + k + " Counters Group \n" + std::string(50, '=') + "\n";
         },
         [](const std::string &, const std::string &k) {
             return "{\n  \"Port 0x7 - " + k + " Counters Group\": {}\n}";
         },
         none},
        {"header title", 48, [](FILE *fp, const char *t) { dbg_utils_print_sub_module_header(fp, t); },
         [](const std::string &, const std::string &k) {
             return "\n" + std::string(50, '-') + "\n " + k + " \n" + std::string(50, '-') + "\n";
         },
         [](const std::string &t, const std::string &) { return "{\n  \"" + t + "\": {}\n}"; },
         [](const std::string &, const std::string &k) { return "\t" + k + "\n"; }},
        {"field name in text", 65, [](FILE *fp, const char *t) { dbg_utils_print_field(fp, t, &one, PARAM_UINT32_E); },
         [](const std::string &, const std::string &k) { return k + " 1\n"; },
         [](const std::string &t, const std::string &) { return "{\n  \"" + t + "\": \"1\"\n}"; }, none},
        {"string value in text", 128,
         [](FILE *fp, const char *t) { dbg_utils_print_field(fp, "v", t, PARAM_STRING_E); },
         [](const std::string &, const std::string &k) { return "v" + std::string(39, ' ') + " " + k + "\n"; },
         [](const std::string &t, const std::string &) { return "{\n  \"v\": \"" + t + "\"\n}"; }, none},
        {"field name in JSON", 1023,
         [](FILE *, const char *t) { dbg_utils_print_field(nullptr, t, &one, PARAM_UINT32_E); }, none,
         [](const std::string &, const std::string &k) { return "{\n  \"" + k + "\": \"1\"\n}"; }, none},
        {"string value in JSON", 1023,
         [](FILE *, const char *t) { dbg_utils_print_field(nullptr, "v", t, PARAM_STRING_E); }, none,
         [](const std::string &, const std::string &k) { return "{\n  \"v\": \"" + k + "\"\n}"; }, none},
        {"row member name", 1023,
         [](FILE *, const char *t) {
             dbg_utils_table_column_t cols[] = {{t, 4, PARAM_UINT32_E, &one}, end_column()};
             dbg_utils_print_table_headline_with_name(nullptr, cols, "t");
             dbg_utils_print_table_data_line_nosep(nullptr, cols);
         },
         none,
         [](const std::string &, const std::string &k) {
             return "{\n  \"t\": [\n    {\n      \"" + k + "\": \"1\"\n    }\n  ]\n}";
         },
         none},
        {"row value", 1023,
         [](FILE *, const char *t) {
             dbg_utils_table_column_t cols[] = {{"v", 4, PARAM_STRING_E, t}, end_column()};
             dbg_utils_print_table_headline_with_name(nullptr, cols, "t");
             dbg_utils_print_table_data_line_nosep(nullptr, cols);
         },
         none,
         [](const std::string &, const std::string &k) {
             return "{\n  \"t\": [\n    {\n      \"v\": \"" + k + "\"\n    }\n  ]\n}";
         },
         none},
        {"table name set", 1023,
         [](FILE *, const char *t) {
             dbg_utils_table_column_t cols[] = {end_column()};
             dbg_utils_set_json_table_name(t);
             // The name set before the headline wins over the name the headline passes.
             dbg_utils_print_table_headline_with_name(nullptr, cols, "unused");
         },
         none, [](const std::string &, const std::string &k) { return "{\n  \"" + k + "\": []\n}"; }, none},
        {"headline name", 1023,
         [](FILE *, const char *t) {
             dbg_utils_table_column_t cols[] = {end_column()};
             dbg_utils_print_table_headline_with_name(nullptr, cols, t);
         },
         none, [](const std::string &, const std::string &k) { return "{\n  \"" + k + "\": []\n}"; }, none},
        {"formatted header", 1023, [](FILE *fp, const char *t) { dbg_utils_print_secondary_header(fp, "%s", t); },
         [](const std::string &, const std::string &k) { return "\n" + k + "\n" + std::string(30, '.') + "\n"; },
         [](const std::string &, const std::string &k) { return "{\n  \"" + k + "\": {}\n}"; }, none},
        {"user-defined header", 1023,
         [](FILE *fp, const char *t) { dbg_utils_print_user_defined_header(fp, 5, "%s", t); },
         [](const std::string &, const std::string &k) { return "\n" + k + "\n" + std::string(30, '.') + "\n"; },
         [](const std::string &, const std::string &k) { return "{\n  \"" + k + "\": {}\n}"; }, none},
        {"counters sub-header", 1023,
         [](FILE *fp, const char *t) { dbg_utils_print_counters_group_sub_header(fp, "%s", t); },
         [](const std::string &, const std::string &k) { return "\n" + k + "\n" + std::string(30, '.') + "\n"; },
         [](const std::string &, const std::string &k) { return "{\n  \"" + k + "\": {}\n}"; }, none},
    };
    for (const Point &p : points) {
        for (const auto &c : testsupport::utf8_cuts(p.limit)) {
            MemStream text_out, json_out;
            dbg_utils_set_json_fp(json_out.fp());
            debug_dump_json_g = 1;
            dbg_utils_global_json_init();
            ASSERT_EQ(kb_status(dbg_utils_cheat_sheet_init()), UTILS_STATUS_SUCCESS);
            // Each case runs on fresh streams, a new "{" and an empty, recording sheet.
            p.call(text_out.fp(), c.text.c_str());
            {
                LogCapture quiet;
                dbg_json_rewind_stack(0);
            }
            fputs("\n}", json_out.fp());
            const std::string kept = c.text.substr(0, c.kept);
            const std::string doc = json_out.str();
            EXPECT_EQ(text_out.str(), p.txt(c.text, kept)) << p.what << ": " << c.what;
            EXPECT_EQ(doc, p.json(c.text, kept)) << p.what << ": " << c.what;
            EXPECT_EQ(sheet(), p.sheet(c.text, kept)) << p.what << ": " << c.what;
            if (c.utf8) {
                // Only texts that are valid UTF-8 are checked with the strict reader.
                EXPECT_TRUE(testsupport::parse_strict_json(doc)) << p.what << ": " << c.what;
            }
        }
    }
    dbg_utils_set_json_fp(nullptr);

    // The value text a caller asks for in its own buffer.
    for (const auto &c : testsupport::utf8_cuts(63)) {
        char buf[64];
        // With a null stream the value only fills buf. buf has 64 bytes, which is why the cases
        // are made for 63.
        dbg_utils_print_field_simple(nullptr, "v", c.text.c_str(), PARAM_STRING_E, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), c.text.substr(0, c.kept)) << c.what;
    }
}

TEST_F(FileDump, JsonCallsOnTheGlobalStack)
{
    const std::string long_name(1100, 'n');
    uint32_t v = 3;
    // The quotes in the name are escaped in the JSON.
    dbg_utils_print_module_header(nullptr, "Mod \"q\"");
    dbg_utils_set_json_table_name("named");
    // The pending table name "named" replaces "own" and opens an array. The string item at level
    // 10 goes into it, with the tab turned into a blank and the backslash escaped.
    dbg_json_create_header_object(9, "own", 1);
    dbg_json_create_string_object(10, "a\tb\\");
    dbg_json_create_table_item(10);
    // The table item opens an object in the array. The field lands inside it, with its leading
    // blanks dropped from the name.
    dbg_utils_print_field(nullptr, "  v", &v, PARAM_UINT32_E);
    dbg_utils_set_json_table_name(long_name.c_str());
    // A second header at level 9 closes the array and opens one whose 1100-character name is cut
    // to 1023. The header at level 141 is passed over without switching JSON off.
    dbg_json_create_header_object(9, "own", 1);
    dbg_json_create_header_object(141, "ignored", 0);
    // A counter at level 1 closes everything down to the outermost object and lands in it.
    dbg_utils_print_counter_with_level(nullptr, "top", 9, 1);
    EXPECT_EQ(finished_json(), "{\n  \"Mod \\\"q\\\"\": {\n    \"named\": [\n      \"a b\\\\\",\n      {\n"
                               "        \"v\": \"3\"\n      }\n    ],\n    \"" +
                                   std::string(1023, 'n') + "\": []\n  },\n  \"top\": \"9\"\n}");
}

// The older interface shares the JSON printer's stack: a counters
// sub-header or a level-10 field after a table row closes the table first.
TEST_F(FileDump, NamedMembersAfterATableRowStayJson)
{
    uint32_t c = 1, f = 2;
    dbg_utils_table_column_t cols[] = {{"c", 4, PARAM_UINT32_E, &c}, end_column()};
    dbg_utils_print_module_header(nullptr, "M");
    dbg_utils_print_table_headline_with_name(txt.fp(), cols, "tbl");
    dbg_utils_print_table_data_line(txt.fp(), cols);
    // The sub-header closes the table before it opens, and its name is raised to "Sub".
    dbg_utils_print_counters_group_sub_header(nullptr, "sub");
    dbg_utils_print_counter(nullptr, "packets", 7);
    dbg_utils_print_table_headline_with_name(txt.fp(), cols, "tbl2");
    dbg_utils_print_table_data_line(txt.fp(), cols);
    // The level-10 field likewise closes the second table and sits directly in "M".
    dbg_utils_print_field_with_level(nullptr, "f", &f, PARAM_UINT32_E, 10);
    const std::string text = finished_json();
    EXPECT_EQ(text, "{\n  \"M\": {\n    \"tbl\": [\n      {\n        \"c\": \"1\"\n      }\n    ],\n"
                    "    \"Sub\": {\n      \"packets\": \"7\"\n    },\n    \"tbl2\": [\n      {\n"
                    "        \"c\": \"1\"\n      }\n    ],\n    \"f\": \"2\"\n  }\n}");
    EXPECT_TRUE(testsupport::parse_strict_json(text)) << text;
}

TEST_F(FileDump, StackOverflowAndUnderflowStopJson)
{
    LogCapture cap;
    // Levels 1 to 140 each open one element.
    for (uint32_t level = 1; level <= 140; level++)
        dbg_json_create_table_item(level);
    EXPECT_EQ(debug_dump_json_g, 1) << "140 open elements fit";
    // The 141st element overflows the stack. The switch turns off and the overflow is logged once.
    dbg_json_create_table_item(141);
    EXPECT_EQ(debug_dump_json_g, 0);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"stacked_json_arr overflow\n"});
    EXPECT_TRUE(traced_by(cap, "dbg_json_create_table_item"));
    const std::string before = json.str();
    dbg_utils_print_module_header(txt.fp(), "Later");
    EXPECT_EQ(json.str(), before) << "JSON stays off until the caller sets the switch";

    // A field at level 0 would close the outermost brace.
    cap.clear();
    // A fresh "{" on the same stream, and JSON on again.
    dbg_utils_global_json_init();
    debug_dump_json_g = 1;
    uint32_t v = 1;
    dbg_utils_print_field_with_level(nullptr, "v", &v, PARAM_UINT32_E, 0);
    EXPECT_EQ(debug_dump_json_g, 0);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"stacked_json_arr underflow\n"});
    EXPECT_TRUE(traced_by(cap, "dbg_json_rewind_stack"));
}

TEST_F(FileDump, RewindToZeroClosesAllButTheOutermostBrace)
{
    LogCapture cap;
    dbg_utils_print_module_header(nullptr, "A");
    dbg_utils_print_general_header(nullptr, "B");
    // The rewind closes A and B but leaves the outermost brace open. It reports an underflow and
    // turns JSON off, so the second rewind writes nothing.
    dbg_json_rewind_stack(0);
    EXPECT_EQ(json.str(), "{\n  \"A\": {\n    \"B\": {}\n  }");
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"stacked_json_arr underflow\n"});
    EXPECT_EQ(debug_dump_json_g, 0);
    dbg_json_rewind_stack(0);
    EXPECT_EQ(json.str(), "{\n  \"A\": {\n    \"B\": {}\n  }") << "nothing left to close";
}

TEST_F(FileDump, FieldSimpleAndByteBufferFields)
{
    LogCapture cap;
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                              "fifteen sixteen seventeen eighteen nineteen twenty";
    char buf[256];
    // Writes the field to the text stream, wrapped, and also hands the whole value back in buf.
    dbg_utils_print_field_simple(txt.fp(), "long", words.c_str(), PARAM_EXT_STRING_E, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), words) << "a long string whole";
    char small[8];
    uint32_t v = 4294967295u;
    // An 8-byte buffer gets seven digits, while the text line still has all ten.
    dbg_utils_print_field_simple(txt.fp(), "cut", &v, PARAM_UINT32_E, small, sizeof small);
    EXPECT_STREQ(small, "4294967");
    // Without a buffer only the text is written.
    dbg_utils_print_field_simple(txt.fp(), "none", &v, PARAM_UINT32_E, nullptr, 0);
    const std::string text_before_errors = txt.str();

    for (uint32_t kind : {16u, 19u}) {
        std::memset(buf, 'z', sizeof buf);
        dbg_utils_print_field_simple(txt.fp(), "bad", &v, kind, buf, sizeof buf);
        EXPECT_STREQ(buf, "") << kind;
    }
    const uint8_t bytes[] = {0x0a, 0xff};
    // field_w_len takes the buffer kind only. The uint32 kind is refused, and its number goes into
    // the log.
    dbg_utils_print_field_w_len(txt.fp(), "key", bytes, PARAM_UINT32_E, 2);
    EXPECT_EQ(txt.str(), text_before_errors) << "refused kinds write no line";
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"Internal error: wrong use of dbg_utils_param_type 16\n",
                                                    "Internal error: wrong use of dbg_utils_param_type 19\n",
                                                    "Internal error: wrong use of dbg_utils_param_type 2\n"}));
    EXPECT_TRUE(traced_by(cap, "dbg_utils_print_field_simple"));
    EXPECT_TRUE(traced_by(cap, "dbg_utils_print_field_w_len"));

    dbg_utils_print_field_w_len(txt.fp(), "key", bytes, PARAM_BUFFER_E, 2);
    // The name padded to 40 columns, a blank, then the bytes as hex pairs.
    EXPECT_EQ(txt.str().substr(text_before_errors.size()), "key" + std::string(37, ' ') + " 0a:ff\n");
    EXPECT_EQ(txt.str().substr(0, 43), "long" + std::string(36, ' ') + "one") << "wrapped in the text";
    EXPECT_NE(text_before_errors.find("cut" + std::string(37, ' ') + " 4294967295\n"), std::string::npos);
    EXPECT_EQ(json.str(), "{") << "these fields write no JSON";
}

TEST_F(FileDump, RefusedKindInAJsonFieldIsAnEmptyValue)
{
    uint32_t v = 1;
    {
        LogCapture cap;
        // The buffer kind is refused both by the text path and by the value conversion. No text is
        // written, and the JSON member gets an empty string.
        dbg_utils_print_field(txt.fp(), "bad", &v, PARAM_BUFFER_E);
        ASSERT_EQ(cap.lines().size(), 4u) << "text and value conversion, each through both log calls";
        EXPECT_EQ(cap.lines()[0].module, "DBG_UTILS");
        EXPECT_EQ(cap.lines()[2].module, "DBG_UTILS_JSON_PRINTER");
    }
    EXPECT_EQ(txt.str(), "");
    EXPECT_EQ(finished_json(), "{\n  \"bad\": \"\"\n}");
}

TEST_F(FileDump, TreeErrorsAreLoggedOnce)
{
    std::vector<dbg_utils_tree_node_t> n(4, dbg_utils_tree_node_t{0, 0, 0});
    n[1] = {2, 5, 0}; // right child 5 is out of bound
    // beyond starts at node 5, past the bound of 3; tree starts at node 1.
    dbg_utils_tree_t beyond = {5, 3, n.data()}, tree = {1, 3, n.data()};
    {
        LogCapture cap;
        // A root past the bound is refused with one message, and nothing is written, in text or in
        // JSON.
        dbg_utils_draw_binary_tree(txt.fp(), &beyond);
        EXPECT_EQ(cap.logs(), std::vector<std::string>{
                                  "Fail to draw binary tree because root is deeper than node, and json tree may be "
                                  "broken\n"});
        EXPECT_TRUE(traced_by(cap, "dbg_utils_draw_binary_tree"));
        EXPECT_EQ(txt.str(), "");
        EXPECT_EQ(json.str(), "{");
    }
    // Both with a text stream and with a null one, the out-of-bound child is logged once per
    // drawing.
    for (FILE *fp : {txt.fp(), static_cast<FILE *>(nullptr)}) {
        LogCapture cap;
        dbg_utils_draw_binary_tree(fp, &tree);
        EXPECT_EQ(cap.logs(), std::vector<std::string>{"Cannot dump tree node 5 which is out of bound 3\n"});
        EXPECT_TRUE(traced_by(cap, "dbg_utils_draw_binary_tree_node"));
    }
    // Only the first drawing writes text, since the second goes to a null stream. Both add a
    // "root" object to the JSON.
    EXPECT_EQ(txt.str(), " 1 --- 2 \n") << "the right child that is not drawn ends no line";
    EXPECT_EQ(finished_json(), "{\n  \"root\": {\n    \"value\": \"1\",\n    \"right\": {},\n    \"left\": {\n"
                               "      \"value\": \"2\"\n    }\n  },\n  \"root\": {\n    \"value\": \"1\",\n"
                               "    \"right\": {},\n    \"left\": {\n      \"value\": \"2\"\n    }\n  }\n}");
}

TEST_F(FileDump, TimeStampClosesEveryLevel)
{
    dbg_utils_print_module_header(nullptr, "A");
    dbg_utils_print_sub_module_header(nullptr, "B");
    // The stamp comes after two open levels and closes them.
    dbg_utils_print_time_stamp(txt.fp(), "Dumped at");
    const std::string text = txt.str();
    // The time takes 25 characters with its line feed, and one more line feed follows it.
    ASSERT_EQ(text.size(), std::string("\nDumped at: ").size() + 25 + 1) << "the time text ends in a line feed";
    EXPECT_EQ(text.substr(0, 12), "\nDumped at: ");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
    Doc doc(cJSON_Parse(finished_json().c_str()));
    ASSERT_TRUE(doc) << json.str();
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(doc.get(), "Dumped at");
    ASSERT_TRUE(cJSON_IsString(t)) << "a member of the outermost object";
    // The JSON value carries the time's 24 characters with a blank in place of its line feed.
    EXPECT_EQ(std::string(t->valuestring), text.substr(12, 24) + " ");
}

// The stamp is the time of day of the library's clock, in text and JSON.
TEST_F(FileDump, TimeStampShowsTheLibrarysTimeOfDay)
{
    for (const auto &c : dumptest::kStampCases) {
        // Fixes the library's clock at c.at for this pass.
        dumptest::FixedTime at(c.at);
        MemStream text;
        dbg_utils_print_time_stamp(text.fp(), "Dumped at");
        EXPECT_EQ(text.str(), std::string("\nDumped at: ") + c.text + "\n") << c.at;
    }
    const std::string doc = finished_json();
    EXPECT_TRUE(Doc(cJSON_Parse(doc.c_str()))) << doc;
    for (const auto &c : dumptest::kStampCases) {
        std::string value = c.text;
        // In the JSON the line feed that ends the time text becomes a blank.
        value.back() = ' ';
        EXPECT_NE(doc.find("\"Dumped at\": \"" + value + "\""), std::string::npos) << c.at << "\n" << doc;
    }
}

TEST_F(FileDump, CapitalizeStringIsTheSharedOne)
{
    char a[32], b[32];
    dbg_utils_capitalize_string("port id  list\tx", a);
    dbg_utils_string_capitalize("port id  list\tx", b);
    EXPECT_STREQ(a, "Port Id  List\tx");
    EXPECT_STREQ(a, b);
}

// cJSON's allocator, failing once `allowed` allocations have succeeded.
int g_allowed = -1;
void *limited_malloc(size_t n)
{
    if (g_allowed == 0)
        return nullptr;
    if (g_allowed > 0)
        g_allowed--;
    return std::malloc(n);
}

void limit_cjson_allocations(int allowed)
{
    g_allowed = allowed;
    // TearDown and the tests themselves put the default hooks back.
    cJSON_Hooks hooks = {limited_malloc, std::free};
    cJSON_InitHooks(&hooks);
}

TEST_F(FileDump, GenJsonArray)
{
    Doc root(cJSON_CreateObject());
    cJSON *outer = cJSON_AddObjectToObject(root.get(), "outer");
    cJSON *array = root.get();
    // A null parent or a null name returns 0 and leaves array as it was.
    EXPECT_EQ(dbg_utils_gen_json_array(nullptr, "x", &array), 0);
    EXPECT_EQ(dbg_utils_gen_json_array(outer, nullptr, &array), 0);
    EXPECT_EQ(array, root.get()) << "nothing done";

    EXPECT_EQ(dbg_utils_gen_json_array(outer, "list", &array), 0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(outer, "list"), array);
    EXPECT_TRUE(cJSON_IsArray(array));

    LogCapture cap;
    // The array is allocated, but the copy of its name fails, so adding it fails. The helper
    // returns -1, sets array to null and leaves outer with its one member. root has no name, so
    // the log shows an empty parent name.
    limit_cjson_allocations(1); // the array, not its name
    EXPECT_EQ(dbg_utils_gen_json_array(outer, "second", &array), -1);
    EXPECT_EQ(dbg_utils_gen_json_array(root.get(), "third", &array), -1);
    cJSON_InitHooks(nullptr);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(outer), 1);
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{"qz_json_add_item_to_object failed, parent name: outer, array name: second\n",
                                        "qz_json_add_item_to_object failed, parent name: , array name: third\n"}));
    EXPECT_EQ(cap.lines()[0].module, "DBG_UTILS");
    EXPECT_TRUE(traced_by(cap, "dbg_utils_gen_json_array"));
}

TEST_F(FileDump, GenJsonArrayElem)
{
    Doc root(cJSON_CreateObject());
    cJSON *list = cJSON_AddArrayToObject(root.get(), "list");
    cJSON *elem = nullptr;
    EXPECT_EQ(dbg_utils_gen_json_array_elem(list, &elem, DBG_UTILS_JSON_ELEM_STRING, "value"), 0);
    EXPECT_STREQ(cJSON_GetStringValue(elem), "value");
    EXPECT_EQ(dbg_utils_gen_json_array_elem(list, &elem, DBG_UTILS_JSON_ELEM_OBJECT, nullptr), 0);
    EXPECT_TRUE(cJSON_IsObject(elem));
    EXPECT_EQ(cJSON_GetArraySize(list), 2);

    LogCapture cap;
    cJSON *untouched = root.get();
    // Kind 4 is refused with -1, and elem is left as it was.
    EXPECT_EQ(dbg_utils_gen_json_array_elem(list, &untouched, 4, "value"), -1);
    EXPECT_EQ(untouched, root.get());
    // No array to add to, then no memory for the element.
    EXPECT_EQ(dbg_utils_gen_json_array_elem(nullptr, &elem, DBG_UTILS_JSON_ELEM_STRING, "value"), -2);
    EXPECT_EQ(elem, nullptr);
    elem = root.get();
    // With no allocation allowed, the element cannot be made: -2, elem set to null, and the list
    // keeps its two members.
    limit_cjson_allocations(0);
    EXPECT_EQ(dbg_utils_gen_json_array_elem(list, &elem, DBG_UTILS_JSON_ELEM_OBJECT, nullptr), -2);
    cJSON_InitHooks(nullptr);
    EXPECT_EQ(elem, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(list), 2);
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{"Internal error: wrong use of dbg_utils_gen_json_array_elem 4\n",
                                        "dbg_utils_gen_json_array_elem failed, parent name: , data_type:3\n",
                                        "dbg_utils_gen_json_array_elem failed, parent name: list, data_type:5\n"}));
}

TEST_F(FileDump, ClearJsonChildren)
{
    Doc root(cJSON_Parse("{\"a\": [1, 2, {\"b\": 3}], \"c\": {}}"));
    ASSERT_TRUE(root);
    cJSON *a = cJSON_GetObjectItemCaseSensitive(root.get(), "a");
    // A reference does not own its children, so clearing it leaves them in place; a null argument
    // is ignored.
    Doc ref(cJSON_CreateArrayReference(a->child));
    dbg_utils_clear_json_children(ref.get());
    EXPECT_EQ(cJSON_GetArraySize(ref.get()), 3) << "a reference's children are not its own";
    dbg_utils_clear_json_children(nullptr);

    debug_dump_json_g = 0; // independent of the switch
    // Clearing the children empties the node itself, and clearing root then empties the whole
    // document.
    dbg_utils_clear_json_children(a);
    EXPECT_EQ(a->child, nullptr);
    dbg_utils_clear_json_children(root.get());
    char *printed = cJSON_PrintUnformatted(root.get());
    EXPECT_STREQ(printed, "{}");
    cJSON_free(printed);
}

// A whole dump through the interface on a failing heap: the realistic dump,
// a secondary header whose format is too long for the stack copy that
// capitalises it, a plain-text header longer than the stack buffer, the
// cheat sheet, and the cJSON array helpers. The helpers answer 0, -1 or -2
// and leave the caller's document whole; a header whose capitalised copy
// cannot be made goes out uncapitalised, a plain header without room for its
// whole text is cut to 1023 characters; all else is written as on a healthy
// heap, and nothing leaks.
TEST(FileDumpOom, SweepWholeDump)
{
    // Over 1100 characters, more than the stack copy that capitalises a format can hold.
    const std::string long_text = "long header " + std::string(1100, 'x') + " number %u";
    testsupport::FixedStream txt, plain, json;
    struct Result {
        std::string txt, plain, json, sheet;
        cJSON *root, *array, *elem[2];
        int32_t rc_array, rc_elem[2];
        int32_t array_size;
    };
    // Every run starts from reset streams and fresh process-wide state, so a healthy run and each
    // failing run can be compared byte for byte.
    auto sequence = [&](Result &r) {
        txt.reset();
        plain.reset();
        json.reset();
        dbg_utils_set_json_fp(json.fp());
        debug_dump_json_g = 1;
        dbg_utils_global_json_init();
        dbg_utils_cheat_sheet_init();
        testsupport::realistic_dump(FileDumpCalls{txt.fp()});
        dbg_utils_print_secondary_header(txt.fp(), long_text.c_str(), 7u);
        dbg_utils_print_plain_text_secondary_header(plain.fp(), long_text.c_str(), 7u);
        dbg_utils_print_cheat_sheet(txt.fp());

        r.root = cJSON_CreateObject();
        // The results start null and 0, so skipped steps read as not done.
        r.array = r.elem[0] = r.elem[1] = nullptr;
        r.rc_array = r.rc_elem[0] = r.rc_elem[1] = 0;
        if (r.root)
            r.rc_array = dbg_utils_gen_json_array(r.root, "list", &r.array);
        if (r.root && r.rc_array == 0) {
            r.rc_elem[0] = dbg_utils_gen_json_array_elem(r.array, &r.elem[0], DBG_UTILS_JSON_ELEM_STRING, "value");
            r.rc_elem[1] = dbg_utils_gen_json_array_elem(r.array, &r.elem[1], DBG_UTILS_JSON_ELEM_OBJECT, nullptr);
        }
        // Closes the document (and reports the underflow, switching JSON off).
        dbg_json_rewind_stack(0);
    };
    auto finish = [&](Result &r) {
        // Turns the process-wide state off and takes the outputs. It clears the root's children
        // before deleting it, checking that nothing is left.
        debug_dump_json_g = 0;
        dbg_utils_set_json_fp(nullptr);
        cheat_sheet_dump_in_progress = 0;
        r.txt = txt.str();
        r.plain = plain.str();
        r.json = json.str();
        r.array_size = r.array ? cJSON_GetArraySize(r.array) : -1;
        if (r.root) {
            dbg_utils_clear_json_children(r.root);
            EXPECT_EQ(r.root->child, nullptr);
        }
        cJSON_Delete(r.root);
    };
    // The interface's own errors ignore levels; its shared engines log under
    // the printers' levels.
    auto set_level = [](uint32_t level) { dbg_utils_pprinter_log_verbosity_level_set(level); };
    testsupport::at_lowest_and_highest_verbosity(set_level, 5, [&] {
        Result healthy;
        const unsigned long total = alloc_fault::count([&] { sequence(healthy); });
        finish(healthy);
        // The sequence makes at least four allocations on a healthy heap, and the sweep fails each
        // in turn.
        ASSERT_GE(total, 4u);
        ASSERT_EQ(healthy.array_size, 2);
        // The plain header as it comes out when its whole text finds no room.
        const size_t at = healthy.plain.find("Long Header");
        ASSERT_NE(at, std::string::npos);
        // The plain header as it comes out when cut: the first 1023 bytes of its text, followed by
        // whatever the healthy output has after the text.
        const size_t text_len = long_text.size() - 2 + 1; // "%u" becomes "7"
        const std::string cut = healthy.plain.substr(0, at + 1023) + healthy.plain.substr(at + text_len);
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            Result r;
            sequence(r);
            // Each run must have at least one failed allocation.
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
            EXPECT_GE(failed, 1u);
            EXPECT_TRUE(r.rc_array == 0 || r.rc_array == -1) << r.rc_array;
            if (r.rc_array == -1) {
                EXPECT_EQ(r.array, nullptr);
                EXPECT_EQ(r.root->child, nullptr);
            }
            int made = 0;
            for (int i = 0; i < 2; i++) {
                EXPECT_TRUE(r.rc_elem[i] == 0 || r.rc_elem[i] == -2) << r.rc_elem[i];
                if (r.rc_elem[i] == -2) {
                    EXPECT_EQ(r.elem[i], nullptr);
                }
                // Counts the elements added to a real array, which finish then compares with its
                // size.
                made += r.array && r.rc_elem[i] == 0;
            }
            finish(r);
            if (r.array) {
                EXPECT_EQ(r.array_size, made);
            }
            // Text may differ only in case, where a capitalised copy could not be made.
            EXPECT_TRUE(testsupport::equal_but_case(r.txt, healthy.txt)) << r.txt;
            EXPECT_TRUE(testsupport::equal_but_case(r.plain, healthy.plain) ||
                        testsupport::equal_but_case(r.plain, cut))
                << r.plain;
            EXPECT_TRUE(testsupport::equal_but_case(r.json, healthy.json)) << r.json;
        });
    });
}

} // namespace
