// Pretty printer: registrations, the fan-out of every call to text, cheat
// sheet and JSON, capitalised formats, and a realistic dump against goldens.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "dbg_utils_pprinter.h"
#include "fixed_time.h"
#include "golden.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "oom_levels.h"
#include "qz_comp_test.h"
#include "realistic_dump.h"
#include "status_print.h"
#include "utf8_cuts.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::matches_golden;
using testsupport::MemStream;

// Frees the Dump's cheat sheet when the Dump goes.
struct SheetDeleter {
    void operator()(dbg_utils_cheat_sheet_t *s) const { dbg_utils_cheat_sheet_destroy(s); }
};

struct CJsonDeleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Doc = std::unique_ptr<cJSON, CJsonDeleter>;

// One registration's outputs; the key is the address of the object.
struct Dump {
    MemStream txt, json;
    std::unique_ptr<dbg_utils_cheat_sheet_t, SheetDeleter> sheet{dbg_utils_cheat_sheet_create()};

    // The registry must not outlive the streams it writes to.
    ~Dump()
    {
        // A key may hold several slots, so removal repeats until none is left; each removal
        // completes that slot's JSON document.
        while (dbg_utils_pprinter_remove(this) == UTILS_STATUS_SUCCESS) {
        }
    }

    // Any output left out is passed as null in the params (text stream, JSON stream, compressed
    // flag, sheet).
    utils_status_t add(bool with_txt = true, bool with_json = true, bool compressed = false, bool with_sheet = true)
    {
        dbg_utils_pprinter_params_t params = {with_txt ? txt.fp() : nullptr, with_json ? json.fp() : nullptr,
                                              compressed ? 1 : 0, with_sheet ? sheet.get() : nullptr};
        return dbg_utils_pprinter_add(this, &params);
    }
    std::string sheet_text()
    {
        const char *t = nullptr;
        // The sheet hands back its text through the pointer.
        dbg_utils_cheat_sheet_print(sheet.get(), &t);
        return t;
    }
};

class PPrinter : public ::testing::Test {
protected:
    // Each test starts from a freshly initialised registry.
    void SetUp() override { ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS); }
    void TearDown() override
    {
        // Cleared first, so a test that fails while an injection is armed does not leave it armed
        // for the next test.
        qz_comp_fault_clear();
        // Deinit completes every open document and drops every registration.
        dbg_utils_pprinter_deinit();
    }
};

dbg_utils_table_column_t end_column()
{
    return {nullptr, 0, PARAM_LAST_E, nullptr};
}

TEST_F(PPrinter, SixteenRegistrations)
{
    std::vector<std::unique_ptr<Dump>> dumps;
    // The registry holds 16 slots.
    for (int i = 0; i < 16; i++) {
        dumps.push_back(std::make_unique<Dump>());
        ASSERT_EQ(kb_status(dumps.back()->add()), UTILS_STATUS_SUCCESS) << i;
    }
    Dump extra;
    // A 17th registration is refused with no resources.
    EXPECT_EQ(kb_status(extra.add()), UTILS_STATUS_NO_RESOURCES);
    // A key without a slot is ignored: nothing reaches its stream.
    dbg_utils_pprinter_module_header_print(&extra, "Lost");
    EXPECT_EQ(extra.txt.str(), "");

    // Removing one registration frees a slot; a second removal finds nothing.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(dumps[7].get())), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(dumps[7].get())), UTILS_STATUS_ENTRY_NOT_FOUND);
    // The freed slot takes the new key.
    EXPECT_EQ(kb_status(extra.add()), UTILS_STATUS_SUCCESS);
    dbg_utils_pprinter_txt_string_print(&extra, "in");
    dbg_utils_pprinter_txt_string_print(dumps[15].get(), "last");
    EXPECT_EQ(extra.txt.str(), "in");
    EXPECT_EQ(dumps[15]->txt.str(), "last");
    // Removal closed slot 7's JSON document, which had nothing written in it.
    EXPECT_EQ(dumps[7]->json.str(), "{\n}") << "remove completes the JSON document";
}

TEST_F(PPrinter, UnregisteredKeysDoNothing)
{
    LogCapture cap;
    Dump d;
    uint32_t v = 1;
    dbg_utils_table_column_t cols[] = {{"v", 3, PARAM_UINT32_E, &v}, end_column()};
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(&d)), UTILS_STATUS_ENTRY_NOT_FOUND);
    dbg_utils_pprinter_module_header_print(&d, "x");
    dbg_utils_pprinter_field_print(&d, "x", &v, PARAM_UINT32_E);
    dbg_utils_pprinter_secondary_header_print(&d, "x %u", v);
    // An unknown key writes no row and reports width 0.
    EXPECT_EQ(dbg_utils_pprinter_table_data_line_print(&d, cols), 0u);
    dbg_utils_pprinter_json_table_item_create(&d, 10);
    EXPECT_EQ(dbg_utils_pprinter_cheat_sheet_ptr_get(&d), nullptr);
    // A sentinel value, to show the getter leaves the out-parameter alone for an unknown key.
    FILE *fp = reinterpret_cast<FILE *>(&v);
    dbg_utils_pprinter_txt_fp_get(&d, &fp);
    EXPECT_EQ(fp, reinterpret_cast<FILE *>(&v));
    EXPECT_EQ(d.txt.str() + d.json.str(), "");
    // The sheet was never registered, so it stays empty.
    EXPECT_EQ(d.sheet_text(), "");
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(PPrinter, NullKeyOrParamsRefused)
{
    LogCapture cap;
    Dump d;
    dbg_utils_pprinter_params_t params = {d.txt.fp(), nullptr, 0, nullptr};
    // A null key is refused and logged as a null stream; null params are logged separately.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_add(nullptr, &params)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(dbg_utils_pprinter_add(&d, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"stream is NULL\n", "params is NULL\n"}));
    // Printing with a null key writes nothing.
    dbg_utils_pprinter_txt_string_print(nullptr, "x");
    EXPECT_EQ(d.txt.str(), "");
}

TEST_F(PPrinter, GettersAndPartialRegistrations)
{
    Dump d;
    // Text only, no JSON and no sheet.
    ASSERT_EQ(kb_status(d.add(true, false, false, false)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(dbg_utils_pprinter_cheat_sheet_ptr_get(&d), nullptr);
    FILE *fp = nullptr;
    dbg_utils_pprinter_txt_fp_get(&d, &fp);
    EXPECT_EQ(fp, d.txt.fp());
    dbg_utils_pprinter_module_header_print(&d, "M");
    EXPECT_EQ(d.sheet_text(), "") << "no cheat sheet registered";

    Dump j;
    // JSON only, compressed, with a sheet.
    ASSERT_EQ(kb_status(j.add(false, true, true, true)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(dbg_utils_pprinter_cheat_sheet_ptr_get(&j), j.sheet.get());
    fp = nullptr;
    dbg_utils_pprinter_txt_fp_get(&j, &fp);
    // No text stream was registered, so the getter gives null.
    EXPECT_EQ(fp, nullptr);
    uint32_t v = 2;
    dbg_utils_table_column_t cols[] = {{"v", 3, PARAM_UINT32_E, &v}, end_column()};
    dbg_utils_pprinter_module_header_print(&j, "M");
    dbg_utils_pprinter_table_headline_with_name_print(&j, cols, "rows");
    EXPECT_EQ(dbg_utils_pprinter_table_data_line_print(&j, cols), 0u);
    // Raw prints go to the text output only; the JSON document gets nothing from them.
    dbg_utils_pprinter_print(&j, "text only");
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(&j)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(j.json.str(), "{\"M\": {\"rows\": [{\"v\": \"2\"}]}\n}");
    // Only the module header reaches the cheat sheet, not the table.
    EXPECT_EQ(j.sheet_text(), "M\n");
}

TEST_F(PPrinter, PrinterThatCannotBeAllocatedIsLeftOut)
{
    Dump d;
    // Registration still succeeds; the output whose printer could not be allocated is left out.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1); // the text printer
    ASSERT_EQ(kb_status(d.add()), UTILS_STATUS_SUCCESS);
    qz_comp_fault_clear();
    dbg_utils_pprinter_module_header_print(&d, "M");
    dbg_utils_pprinter_remove(&d);
    // The text output was left out, while JSON is written in full.
    EXPECT_EQ(d.txt.str(), "");
    EXPECT_EQ(d.json.str(), "{\n  \"M\": {}\n}");
}

TEST_F(PPrinter, SameKeyTwiceTakesTwoSlots)
{
    Dump d;
    MemStream second;
    ASSERT_EQ(kb_status(d.add()), UTILS_STATUS_SUCCESS);
    dbg_utils_pprinter_params_t params = {second.fp(), nullptr, 0, nullptr};
    // The same key added again takes a second slot with its own stream.
    ASSERT_EQ(kb_status(dbg_utils_pprinter_add(&d, &params)), UTILS_STATUS_SUCCESS);
    // Calls reach only the first slot holding the key.
    dbg_utils_pprinter_txt_string_print(&d, "first;");
    // Removal takes the first slot, so the next print reaches the second.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(&d)), UTILS_STATUS_SUCCESS);
    dbg_utils_pprinter_txt_string_print(&d, "second;");
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(&d)), UTILS_STATUS_SUCCESS);
    // Both slots are gone, so a third removal finds nothing.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(&d)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(d.txt.str(), "first;");
    EXPECT_EQ(second.str(), "second;");
}

TEST_F(PPrinter, FormattedHeadersAreCapitalisedBeforeFormatting)
{
    Dump d;
    ASSERT_EQ(kb_status(d.add(true, true, true)), UTILS_STATUS_SUCCESS);
    // Words of the format are capitalised before the arguments are put in: "port %u state" gives
    // "Port 5 State".
    dbg_utils_pprinter_secondary_header_print(&d, "port %u state", 5u);
    // "% ld" holds a blank flag: capitalising its 'l' would make it the long
    // double conversion "% Ld" and read the wrong argument.
    dbg_utils_pprinter_counters_group_sub_header_print(&d, "delta % ld units of %s", 5L, "the rest");
    // The plain secondary form is capitalised in the text but never reaches JSON.
    dbg_utils_pprinter_plain_text_secondary_header_print(&d, "plain %s", "arg text");
    dbg_utils_pprinter_user_defined_header_print(&d, 4, "user %d", -1);
    // Raw prints are neither capitalised nor sent to JSON.
    dbg_utils_pprinter_print(&d, "%s %d\n", "raw text", 3);
    dbg_utils_pprinter_remove(&d);
    const std::string dots(30, '.');
    // Each secondary-style header is a newline, its title, a newline and 30 dots; the raw print
    // follows as given.
    EXPECT_EQ(d.txt.str(), "\nPort 5 State\n" + dots + "\n\nDelta  5 Units Of the rest\n" + dots +
                               "\n\nPlain arg text\n" + dots + "\n\nUser -1\n" + dots + "\nraw text 3\n");
    // The user-defined level 4 closes the levels 8 and 10 before it.
    EXPECT_EQ(d.json.str(), "{\"Port 5 State\": {\"Delta  5 Units Of the rest\": {}},\"User -1\": {}\n}");
}

TEST_F(PPrinter, FormattedTextCutAt1023)
{
    Dump d;
    ASSERT_EQ(kb_status(d.add(true, true, true)), UTILS_STATUS_SUCCESS);
    // 2000 characters, so the formatted text is cut to 1023.
    std::string long_arg(2000, 'x');
    dbg_utils_pprinter_print(&d, "%s", long_arg.c_str());
    dbg_utils_pprinter_secondary_header_print(&d, "%s", long_arg.c_str());
    dbg_utils_pprinter_remove(&d);
    // The raw print adds no newline, so the header's leading newline follows the cut text
    // directly.
    EXPECT_EQ(d.txt.str(), std::string(1023, 'x') + "\n" + std::string(1023, 'x') + "\n" + std::string(30, '.') + "\n");
    // The JSON header name is cut to the same 1023.
    EXPECT_EQ(d.json.str(), "{\"" + std::string(1023, 'x') + "\": {}\n}");
}

// Formatted texts cut at 1023 bytes keep whole UTF-8 characters, in the text
// and in the JSON document, which a strict UTF-8 reader then reads.
TEST_F(PPrinter, FormattedTextCutKeepsWholeUtf8Characters)
{
    using Print = void (*)(const void *, const char *);
    const std::string dots(30, '.');
    struct {
        const char *what;
        Print print;
        // Whether the text takes the form newline, title, newline, 30 dots, newline.
        bool secondary; // text in the secondary form, and a JSON object
        // Whether the call adds an object to the JSON document.
        bool json;
    } calls[] = {
        {"print", [](const void *k, const char *t) { dbg_utils_pprinter_print(k, "%s", t); }, false, false},
        {"secondary header",
         [](const void *k, const char *t) { dbg_utils_pprinter_secondary_header_print(k, "%s", t); }, true, true},
        {"plain secondary header",
         [](const void *k, const char *t) { dbg_utils_pprinter_plain_text_secondary_header_print(k, "%s", t); }, true,
         false},
        {"user-defined header",
         [](const void *k, const char *t) { dbg_utils_pprinter_user_defined_header_print(k, 4, "%s", t); }, true, true},
        {"counters sub-header",
         [](const void *k, const char *t) { dbg_utils_pprinter_counters_group_sub_header_print(k, "%s", t); }, true,
         true},
    };
    for (const auto &call : calls) {
        for (const auto &c : testsupport::utf8_cuts(1023)) {
            Dump d;
            // A fresh registration for every cut, compressed, so the whole document is
            // predictable.
            ASSERT_EQ(kb_status(d.add(true, true, true)), UTILS_STATUS_SUCCESS);
            call.print(&d, c.text.c_str());
            dbg_utils_pprinter_remove(&d);
            const std::string kept = c.text.substr(0, c.kept);
            EXPECT_EQ(d.txt.str(), call.secondary ? "\n" + kept + "\n" + dots + "\n" : kept)
                << call.what << ": " << c.what;
            const std::string doc = d.json.str();
            // A call that never reaches JSON leaves the empty document "{\n}".
            EXPECT_EQ(doc, call.json ? "{\"" + kept + "\": {}\n}" : "{\n}") << call.what << ": " << c.what;
            if (call.json) {
                EXPECT_EQ(testsupport::parse_strict_json(doc) != nullptr, c.utf8 || testsupport::is_strict_utf8(kept))
                    << call.what << ": " << c.what;
            }
        }
    }
}

TEST_F(PPrinter, UserDefinedLevelOutsideFourToSeven)
{
    LogCapture cap;
    Dump d;
    ASSERT_EQ(kb_status(d.add(true, true, true)), UTILS_STATUS_SUCCESS);
    // Level 9 is outside 4 to 7: the text still gets a capitalised header, while the JSON printer
    // refuses it and logs the level.
    dbg_utils_pprinter_user_defined_header_print(&d, 9, "deep %d", 9);
    dbg_utils_pprinter_remove(&d);
    EXPECT_EQ(d.txt.str(), "\nDeep 9\n" + std::string(30, '.') + "\n");
    EXPECT_EQ(d.json.str(), "{\n}");
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Invalid user_defined_level:9\n"});
}

TEST_F(PPrinter, TreeWithRootBeyondItsNodes)
{
    LogCapture cap;
    Dump d;
    std::vector<dbg_utils_tree_node_t> n(2, dbg_utils_tree_node_t{0, 0, 0});
    // Root 5 with a bound of 1, so the tree is refused before anything is drawn.
    dbg_utils_tree_t tree = {5, 1, n.data()};
    // The refusal is logged whether or not the key is registered.
    for (bool registered : {false, true}) {
        if (registered) {
            ASSERT_EQ(kb_status(d.add(true, true, true)), UTILS_STATUS_SUCCESS);
        }
        cap.clear();
        dbg_utils_pprinter_binary_tree_draw(&d, &tree);
        EXPECT_EQ(cap.logs(),
                  std::vector<std::string>{
                      "Fail to draw binary tree because root is deeper than node, and json tree may be broken\n"});
        EXPECT_EQ(cap.lines()[0].module, "DBG_UTILS_PRETTY_PRINTER");
    }
    dbg_utils_pprinter_remove(&d);
    // Nothing is drawn into either output.
    EXPECT_EQ(d.txt.str(), "");
    EXPECT_EQ(d.json.str(), "{\n}");

    // At verbosity 0 the refusal is silent.
    dbg_utils_pprinter_log_verbosity_level_set(0);
    cap.clear();
    dbg_utils_pprinter_binary_tree_draw(&d, &tree);
    dbg_utils_pprinter_log_verbosity_level_set(3);
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(PPrinter, VerbosityReachesEveryPrinter)
{
    LogCapture cap;
    Dump d;
    ASSERT_EQ(kb_status(d.add()), UTILS_STATUS_SUCCESS);
    uint32_t v = 0;
    EXPECT_EQ(kb_status(dbg_utils_pprinter_log_verbosity_level_set(0)), UTILS_STATUS_SUCCESS);
    // Kind 30 is refused by the printers; at verbosity 0 neither that nor level 1 logs anything.
    dbg_utils_pprinter_field_print(&d, "bad", &v, 30);
    dbg_utils_pprinter_user_defined_header_print(&d, 1, "x");
    EXPECT_TRUE(cap.lines().empty());
    dbg_utils_pprinter_log_verbosity_level_set(3);
    dbg_utils_pprinter_field_print(&d, "bad", &v, 30);
    // Back at 3, the same bad kind logs twice, once from each printer.
    EXPECT_EQ(cap.logs().size(), 2u) << "text and JSON each report the kind";
}

TEST_F(PPrinter, SeparatedRowsAndTimeStamp)
{
    Dump d;
    ASSERT_EQ(kb_status(d.add(true, true, true)), UTILS_STATUS_SUCCESS);
    uint32_t a = 5;
    // 100 + 100 and a column each: 202, so the row is written as fields.
    dbg_utils_table_column_t wide[] = {{"a", 100, PARAM_UINT32_E, &a}, {"b", 100, PARAM_UINT32_E, &a}, end_column()};
    dbg_utils_pprinter_table_headline_with_name_print(&d, wide, "wide");
    // The call reports the 202 the row would take.
    EXPECT_EQ(dbg_utils_pprinter_table_data_line_print(&d, wide), 202u);
    dbg_utils_pprinter_time_stamp_print(&d, "Dumped at");
    dbg_utils_pprinter_remove(&d);

    // Each name is padded to 40 characters before its value.
    std::string name_a = "a" + std::string(39, ' '), name_b = "b" + std::string(39, ' ');
    std::string text = d.txt.str();
    std::string head = name_a + " 5\n" + name_b + " 5\n" + std::string(200, '-') + "\n\nDumped at: ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // 26 = a 24-character time text, its line feed, then the empty line's.
    EXPECT_EQ(text.size(), head.size() + 26) << "the time text with its line feed, then an empty line";
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");

    Doc doc(cJSON_Parse(d.json.str().c_str()));
    ASSERT_TRUE(doc) << d.json.str();
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(doc.get(), "Dumped at");
    ASSERT_TRUE(cJSON_IsString(t));
    // The same 24 characters plus the blank that replaced the line feed: 25.
    EXPECT_EQ(std::string(t->valuestring).size(), 25u);
    EXPECT_EQ(std::string(t->valuestring).back(), ' ') << "its line feed became a blank";
}

// A counters dump as callers write it: a table, then the next group's
// sub-header and a counter at level 10. Both JSON forms stay JSON, with the
// sub-header and the counter beside the table.
TEST_F(PPrinter, CountersAfterATableStayBesideIt)
{
    for (bool compressed : {false, true}) {
        Dump d;
        ASSERT_EQ(kb_status(d.add(true, true, compressed)), UTILS_STATUS_SUCCESS);
        uint32_t c = 1;
        dbg_utils_table_column_t cols[] = {{"c", 4, PARAM_UINT32_E, &c}, end_column()};
        dbg_utils_pprinter_module_header_print(&d, "M");
        dbg_utils_pprinter_table_headline_with_name_print(&d, cols, "tbl");
        dbg_utils_pprinter_table_data_line_print(&d, cols);
        // The sub-header closes the row and "tbl" first, and is capitalised to "Sub 2".
        dbg_utils_pprinter_counters_group_sub_header_print(&d, "sub %u", 2);
        dbg_utils_pprinter_counter_print(&d, "packets", 7);
        // The level-10 counter closes "Sub 2" and lands beside it inside "M".
        dbg_utils_pprinter_counter_with_level_print(&d, "drops", 0, 10);
        dbg_utils_pprinter_remove(&d);

        const std::string json = d.json.str();
        if (compressed) {
            EXPECT_EQ(json, "{\"M\": {\"tbl\": [{\"c\": \"1\"}],\"Sub 2\": {\"packets\": \"7\"},\"drops\": \"0\"}\n}");
        }
        const auto doc = testsupport::parse_strict_json(json);
        ASSERT_TRUE(doc) << json;
        const cJSON *mod = cJSON_GetObjectItemCaseSensitive(doc.get(), "M");
        ASSERT_TRUE(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(mod, "tbl"))) << json;
        const cJSON *sub = cJSON_GetObjectItemCaseSensitive(mod, "Sub 2");
        EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(sub, "packets"))) << json;
        EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(mod, "drops"))) << json;
    }
}

// The stamp is the time of day of the library's clock, in text and JSON.
TEST_F(PPrinter, TimeStampShowsTheLibrarysTimeOfDay)
{
    for (const auto &c : dumptest::kStampCases) {
        // FixedTime sets the library's clock to the case's moment for this iteration.
        dumptest::FixedTime at(c.at);
        Dump d;
        ASSERT_EQ(kb_status(d.add(true, true, true)), UTILS_STATUS_SUCCESS);
        dbg_utils_pprinter_time_stamp_print(&d, "Dumped at");
        dbg_utils_pprinter_remove(&d);
        EXPECT_EQ(d.txt.str(), std::string("\nDumped at: ") + c.text + "\n") << c.at;
        Doc doc(cJSON_Parse(d.json.str().c_str()));
        ASSERT_TRUE(doc) << d.json.str();
        const cJSON *t = cJSON_GetObjectItemCaseSensitive(doc.get(), "Dumped at");
        ASSERT_TRUE(cJSON_IsString(t)) << c.at;
        std::string value = c.text;
        // JSON replaces the text's trailing line feed with a blank.
        value.back() = ' ';
        EXPECT_EQ(t->valuestring, value) << c.at;
    }
}

// A caller may write to its own streams between calls, or read them: every
// call hands all of its bytes to the stream before it returns, also when a
// row takes more room than one write.
TEST_F(PPrinter, EveryCallReachesTheStreamBeforeItReturns)
{
    Dump d;
    ASSERT_EQ(kb_status(d.add(true, true, true, false)), UTILS_STATUS_SUCCESS);
    // The text module header frames the name with two lines of 47 stars.
    const std::string stars(47, '*');
    uint32_t id = 7;
    dbg_utils_table_column_t small[] = {{"id", 4, PARAM_UINT32_E, &id}, end_column()};
    dbg_utils_pprinter_module_header_print(&d, "M");
    fputs("<mine>", d.txt.fp());
    fputs("<mine>", d.json.fp());
    // The header reached the stream in full before the caller's own bytes.
    EXPECT_EQ(d.txt.str(), "\n" + stars + "\n M \n" + stars + "\n<mine>");
    // The JSON document is flushed up to the open module, braces included.
    EXPECT_EQ(d.json.str(), "{\"M\": {<mine>");
    // Width 4 plus the bar makes the 5 returned; the row "   7|" follows the caller's text.
    EXPECT_EQ(dbg_utils_pprinter_table_data_line_nosep_print(&d, small), 5u);
    EXPECT_EQ(d.txt.str(), "\n" + stars + "\n M \n" + stars + "\n<mine>   7|\n");
    // The row object is left open: its closing brace waits for the next element.
    EXPECT_EQ(d.json.str(), "{\"M\": {<mine>{\"id\": \"7\"");

    // 40 members of 900 characters each: far more than one write's worth.
    const std::string value(900, 'v');
    // 40 members of 900 characters: tens of kilobytes in a single row.
    std::vector<dbg_utils_table_column_t> wide(40, dbg_utils_table_column_t{"s", 2, PARAM_STRING_E, value.c_str()});
    wide.push_back(end_column());
    size_t before = d.json.str().size();
    dbg_utils_pprinter_table_data_line_nosep_print(&d, wide.data());
    std::string member = "\"s\": \"" + value + "\"";
    // The next row first closes the open one, then opens its own with "},{".
    std::string row = "},{" + member;
    for (int i = 1; i < 40; i++)
        row += "," + member;
    // All 40 members arrive, unbroken and in order, before the call returns.
    EXPECT_EQ(d.json.str().substr(before), row);
}

TEST_F(PPrinter, DeinitCompletesEveryDocument)
{
    Dump a, b;
    ASSERT_EQ(kb_status(a.add(false, true, false, false)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(b.add(false, true, true, false)), UTILS_STATUS_SUCCESS);
    dbg_utils_pprinter_module_header_print(&a, "A");
    // b leaves an array open with a string and an item in it.
    dbg_utils_pprinter_json_header_object_create(&b, 9, "list", 1);
    dbg_utils_pprinter_json_string_object_create(&b, 10, "item");
    dbg_utils_pprinter_json_table_item_create(&b, 10);
    // Deinit closes everything open in both documents, each in its own form.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_deinit()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(a.json.str(), "{\n  \"A\": {}\n}");
    EXPECT_EQ(b.json.str(), "{\"list\": [\"item\",{}]\n}");
    // Deinit dropped the registrations too.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(&a)), UTILS_STATUS_ENTRY_NOT_FOUND);
}

// The print calls of one registration, for the shared realistic dump.
struct PPrinterCalls {
    const void *key;

    void module_header(const char *t) const { dbg_utils_pprinter_module_header_print(key, t); }
    void sub_module_header(const char *t) const { dbg_utils_pprinter_sub_module_header_print(key, t); }
    void general_header(const char *t) const { dbg_utils_pprinter_general_header_print(key, t); }
    // Formatted headers pass their arguments through unchanged to the variadic print call.
    template <class... A>
    void secondary_header(const char *fmt, A... a) const
    {
        dbg_utils_pprinter_secondary_header_print(key, fmt, a...);
    }
    template <class... A>
    void counters_group_sub_header(const char *fmt, A... a) const
    {
        dbg_utils_pprinter_counters_group_sub_header_print(key, fmt, a...);
    }
    void counters_group_header(const char *g, uint32_t port) const
    {
        dbg_utils_pprinter_counters_group_header_print(key, g, port);
    }
    void field(const char *n, const void *v, uint32_t k) const { dbg_utils_pprinter_field_print(key, n, v, k); }
    void field_with_level(const char *n, const void *v, uint32_t k, uint32_t l) const
    {
        dbg_utils_pprinter_field_with_level_print(key, n, v, k, l);
    }
    void counter(const char *n, uint64_t v) const { dbg_utils_pprinter_counter_print(key, n, v); }
    void table_name_set(const char *n) const { dbg_utils_pprinter_json_table_name_set(key, n); }
    void table_headline(const dbg_utils_table_column_t *c, const char *n) const
    {
        dbg_utils_pprinter_table_headline_with_name_print(key, c, n);
    }
    // The row width returned is dropped; the dump does not use it.
    void table_data_line(dbg_utils_table_column_t *c) const { dbg_utils_pprinter_table_data_line_print(key, c); }
    void binary_tree_draw(const dbg_utils_tree_t *t) const { dbg_utils_pprinter_binary_tree_draw(key, t); }
    void separator_line(int32_t n, char c) const { dbg_utils_pprinter_separator_line_print(key, n, c); }
    void data_unavailable() const { dbg_utils_pprinter_data_unavailable_print(key); }
};

TEST_F(PPrinter, RealisticDumpGoldens)
{
    Dump pretty, compressed;
    // All three outputs, pretty.
    ASSERT_EQ(kb_status(pretty.add(true, true, false, true)), UTILS_STATUS_SUCCESS);
    // Compressed JSON only, no text or sheet.
    ASSERT_EQ(kb_status(compressed.add(false, true, true, false)), UTILS_STATUS_SUCCESS);
    testsupport::realistic_dump(PPrinterCalls{&pretty});
    testsupport::realistic_dump(PPrinterCalls{&compressed});
    ASSERT_EQ(kb_status(dbg_utils_pprinter_remove(&pretty)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(dbg_utils_pprinter_remove(&compressed)), UTILS_STATUS_SUCCESS);

    EXPECT_TRUE(matches_golden("realistic_dump.txt", pretty.txt.str()));
    EXPECT_TRUE(matches_golden("realistic_dump.json", pretty.json.str()));
    EXPECT_TRUE(matches_golden("realistic_dump.compressed.json", compressed.json.str()));
    EXPECT_TRUE(matches_golden("realistic_dump.cheat_sheet.txt", pretty.sheet_text()));

    // Both forms must hold the same content.
    for (MemStream *m : {&pretty.json, &compressed.json}) {
        Doc doc(cJSON_Parse(m->str().c_str()));
        ASSERT_TRUE(doc) << m->str();
        const cJSON *attrs = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc.get(), "Port Module"),
                                             "Port 0x10001"),
            "Attributes");
        // The quotes in the label come back from their escapes.
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(attrs, "label")->valuestring, "uplink \"A\"");
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(attrs, "router ipv6")->valuestring, "2001:db8::42");
        const cJSON *regions = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetObjectItemCaseSensitive(
                cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc.get(), "Port Module"),
                                                 "Port 0x10001"),
                "Regions"),
            "Regions Of Table 3");
        const cJSON *table = cJSON_GetObjectItemCaseSensitive(regions, "Regions Table");
        ASSERT_EQ(cJSON_GetArraySize(table), 3);
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(table, 1), "owner")->valuestring,
                     "route lookup for tenant networks of the second pod");
        EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(table, 0), "key")->valuestring, "0a:00:00:01");
    }
}

// The realistic dump through a registration of all three outputs on a
// failing heap, with a header format too long for the stack copy that
// capitalises it. A printer or sheet that cannot be allocated is left out
// (its output stays empty); a header whose capitalised copy cannot be made
// goes out uncapitalised; everything else is written as on a healthy heap.
TEST_F(PPrinter, OomSweepRealisticDump)
{
    // The 1100 x's make the format too long for the stack copy, so capitalising it needs an
    // allocation of its own.
    const std::string long_format = "long header " + std::string(1100, 'x') + " number %u";
    testsupport::FixedStream txt, json;
    // The Result's own address is the registry key.
    struct Result {
        dbg_utils_cheat_sheet_t *sheet, *clone;
        utils_status_t add, remove;
        std::string txt, json, sheet_text, clone_text;
    };
    auto sequence = [&](Result &r) {
        txt.reset();
        json.reset();
        // The sheet is created inside the sequence, so its allocation is counted and swept as
        // well.
        r.sheet = dbg_utils_cheat_sheet_create();
        dbg_utils_pprinter_params_t params = {txt.fp(), json.fp(), 0, r.sheet};
        r.add = dbg_utils_pprinter_add(&r, &params);
        testsupport::realistic_dump(PPrinterCalls{&r});
        dbg_utils_pprinter_secondary_header_print(&r, long_format.c_str(), 7u);
        // Cloning after the dump allocates too; without a sheet there is nothing to clone.
        r.clone = r.sheet ? dbg_utils_cheat_sheet_clone(r.sheet) : nullptr;
        r.remove = dbg_utils_pprinter_remove(&r);
    };
    auto finish = [&](Result &r) {
        r.txt = txt.str();
        r.json = json.str();
        // Print both the sheet and its clone, then destroy them.
        for (auto [sheet, text] : {std::pair{r.sheet, &r.sheet_text}, std::pair{r.clone, &r.clone_text}}) {
            if (sheet) {
                const char *t = nullptr;
                dbg_utils_cheat_sheet_print(sheet, &t);
                *text = t ? t : "";
            }
            dbg_utils_cheat_sheet_destroy(sheet);
        }
    };
    // The sweep runs at the lowest and the highest verbosity, 0 and 5.
    testsupport::at_lowest_and_highest_verbosity(dbg_utils_pprinter_log_verbosity_level_set, 5, [&] {
        Result healthy;
        // Counts the allocations of a healthy run; the sweep then fails each one in turn.
        const unsigned long total = alloc_fault::count([&] { sequence(healthy); });
        finish(healthy);
        // At least the sheet, the text printer, the JSON printer and the clone.
        ASSERT_GE(total, 4u);
        ASSERT_NE(healthy.clone, nullptr);
        // On a healthy heap the long header is capitalised.
        EXPECT_NE(healthy.txt.find("Long Header"), std::string::npos);
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            Result r;
            sequence(r);
            // Read the failure count and disarm before finish, whose own allocations must not
            // fail.
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            finish(r);
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
            EXPECT_GE(failed, 1u);
            EXPECT_EQ(kb_status(r.add), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(r.remove), UTILS_STATUS_SUCCESS);
            // An output is either empty, its printer left out, or the healthy one up to letter
            // case, a header having gone out uncapitalised.
            EXPECT_TRUE(r.txt.empty() || testsupport::equal_but_case(r.txt, healthy.txt)) << r.txt;
            EXPECT_TRUE(r.json.empty() || testsupport::equal_but_case(r.json, healthy.json)) << r.json;
            if (r.sheet) {
                EXPECT_EQ(r.sheet_text, healthy.sheet_text);
            }
            if (r.clone) {
                EXPECT_EQ(r.clone_text, healthy.sheet_text);
            }
            // In this mode the clone is expected to fail, since it is made after the dump.
            if (mode == ALLOC_FAULT_FROM) {
                EXPECT_EQ(r.clone, nullptr);
            }
        });
        // A registration on a healthy heap writes everything.
        Result again;
        // A run after the sweep matches the healthy one, so no failure left state behind.
        sequence(again);
        finish(again);
        EXPECT_EQ(again.txt, healthy.txt);
        EXPECT_EQ(again.json, healthy.json);
        EXPECT_EQ(again.clone_text, healthy.sheet_text);
    });
}

} // namespace
