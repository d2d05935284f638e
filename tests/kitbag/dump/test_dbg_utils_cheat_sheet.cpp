// Cheat sheet: title lines, the 8171-character limit, print, append, clone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "alloc_fault.h"
#include "dbg_utils_cheat_sheet.h"
#include "dbg_utils_engines.h"
#include "golden.h"
#include "oom_levels.h"
#include "qz_comp.h"
#include "qz_comp_test.h"
#include "status_print.h"
#include "utf8_cuts.h"

namespace {

using testsupport::kb_status;

// Lets a Sheet destroy its sheet when it goes out of scope.
struct SheetDeleter {
    void operator()(dbg_utils_cheat_sheet_t *s) const { dbg_utils_cheat_sheet_destroy(s); }
};
using Sheet = std::unique_ptr<dbg_utils_cheat_sheet_t, SheetDeleter>;

Sheet make()
{
    // EXPECT rather than ASSERT, so a failed create still returns, with a null Sheet.
    Sheet s(dbg_utils_cheat_sheet_create());
    EXPECT_TRUE(s);
    return s;
}

// Fills a sheet with module titles up to `length` characters.
void fill_to(dbg_utils_cheat_sheet_t *s, uint64_t length)
{
    // Each 48-character module title takes 49 bytes with its line feed. The loop adds them while
    // one more fits.
    const std::string t48(48, 'm');
    while (s->length + 49 <= length)
        dbg_utils_cheat_sheet_module_header_print(s, t48.c_str());
    // The last title is the remaining gap minus one, so that with its line feed it lands exactly
    // on length. A gap of 1 gives an empty title that adds only the line feed.
    if (s->length < length)
        dbg_utils_cheat_sheet_module_header_print(s, std::string(length - s->length - 1, 'r').c_str());
    ASSERT_EQ(s->length, length);
}

TEST(DbgCheatSheet, TitlesIndentedByRank)
{
    Sheet s = make();
    dbg_utils_cheat_sheet_module_header_print(s.get(), "Ports");
    dbg_utils_cheat_sheet_sub_module_header_print(s.get(), "Port 1");
    dbg_utils_cheat_sheet_general_header_print(s.get(), "Counters");
    EXPECT_TRUE(testsupport::matches_golden("example_cheat_sheet.txt", s->text));
    EXPECT_STREQ(s->text, "Ports\n\tPort 1\n\t\tCounters\n");
    // "Ports\n" is 6 bytes, "\tPort 1\n" 8 and "\t\tCounters\n" 11, for 25 in all.
    EXPECT_EQ(s->length, 25u);
}

TEST(DbgCheatSheet, TitleCutAt48)
{
    Sheet s = make();
    // 60 characters are cut to 48, so the line is 49 bytes with its line feed.
    std::string title = std::string(48, 'a') + std::string(12, 'z');
    dbg_utils_cheat_sheet_module_header_print(s.get(), title.c_str());
    EXPECT_EQ(std::string(s->text), std::string(48, 'a') + "\n");
    EXPECT_EQ(s->length, 49u);
}

// A title cut at 48 bytes keeps whole UTF-8 characters; the line takes only
// what it keeps.
TEST(DbgCheatSheet, TitleCutKeepsWholeUtf8Characters)
{
    using Record = void (*)(dbg_utils_cheat_sheet_t *, const char *);
    const struct {
        Record record;
        const char *indent;
    } ranks[] = {{dbg_utils_cheat_sheet_module_header_print, ""},
                 {dbg_utils_cheat_sheet_sub_module_header_print, "\t"},
                 {dbg_utils_cheat_sheet_general_header_print, "\t\t"}};
    for (const auto &r : ranks) {
        for (const auto &c : testsupport::utf8_cuts(48)) {
            Sheet s = make();
            r.record(s.get(), c.text.c_str());
            // The rank sets the indent: none, one tab or two tabs.
            const std::string line = r.indent + c.text.substr(0, c.kept) + "\n";
            EXPECT_EQ(std::string(s->text), line) << r.indent << c.what;
            EXPECT_EQ(s->length, line.size()) << r.indent << c.what;
        }
    }
    // Room is counted for the bytes kept: 47 and the line feed fit in 48.
    Sheet s = make();
    // This leaves 48 bytes. The title is 49 bytes, but its cut keeps the 47 'a' characters, and
    // they and the line feed take the last 48 exactly.
    fill_to(s.get(), dbgdump::kCheatSheetMax - 48);
    std::string title = std::string(47, 'a') + "\xC3\xA9";
    dbg_utils_cheat_sheet_module_header_print(s.get(), title.c_str());
    EXPECT_EQ(s->length, dbgdump::kCheatSheetMax);
    EXPECT_EQ(std::string(s->text).substr(dbgdump::kCheatSheetMax - 48), std::string(47, 'a') + "\n");
}

TEST(DbgCheatSheet, FullSheetDropsWhatNoLongerFits)
{
    Sheet s = make();
    fill_to(s.get(), 8160);
    // 8171 - 8160 leaves 11 bytes. The general header's two tabs, nine digits and line feed need
    // 12, so it is dropped whole rather than cut. The module header needs 10 and fits, an empty
    // title then fills the last byte, and a further one is dropped.
    dbg_utils_cheat_sheet_general_header_print(s.get(), "123456789"); // needs 12
    EXPECT_EQ(s->length, 8160u);
    dbg_utils_cheat_sheet_module_header_print(s.get(), "123456789"); // needs 10
    EXPECT_EQ(s->length, 8170u);
    dbg_utils_cheat_sheet_module_header_print(s.get(), "");
    EXPECT_EQ(s->length, 8171u);
    // The terminator sits behind the 8171 counted bytes.
    EXPECT_EQ(strlen(s->text), 8171u) << "a full sheet is still terminated";
    dbg_utils_cheat_sheet_module_header_print(s.get(), "");
    EXPECT_EQ(s->length, 8171u);
}

TEST(DbgCheatSheet, PrintHandsOutTheTextAndStopsRecording)
{
    Sheet s = make();
    dbg_utils_cheat_sheet_module_header_print(s.get(), "A");
    const char *text = nullptr;
    // Hands out s->text itself and turns recording off. The later records change neither the text
    // nor the length.
    dbg_utils_cheat_sheet_print(s.get(), &text);
    EXPECT_EQ(text, s->text);
    EXPECT_STREQ(text, "A\n");
    dbg_utils_cheat_sheet_module_header_print(s.get(), "B");
    dbg_utils_cheat_sheet_general_header_print(s.get(), "C");
    EXPECT_STREQ(text, "A\n");
    EXPECT_EQ(s->length, 2u);
}

TEST(DbgCheatSheet, AppendOnlyWhenBothFit)
{
    Sheet dst = make(), src = make(), big = make();
    dbg_utils_cheat_sheet_module_header_print(dst.get(), "One");
    dbg_utils_cheat_sheet_sub_module_header_print(src.get(), "Two");
    const char *unused;
    // dst's recording is off after the print, and the append still adds to it.
    dbg_utils_cheat_sheet_print(dst.get(), &unused); // append ignores the flag
    dbg_utils_cheat_sheet_append(dst.get(), src.get());
    EXPECT_STREQ(dst->text, "One\n\tTwo\n");
    EXPECT_EQ(dst->length, 9u);

    Sheet hundred = make();
    fill_to(hundred.get(), 100);
    fill_to(big.get(), 8100);
    std::string before = big->text;
    // 8100 + 100 passes the 8171-byte limit, so nothing of hundred is added: an append is all or
    // nothing.
    dbg_utils_cheat_sheet_append(big.get(), hundred.get());
    EXPECT_EQ(big->length, 8100u);
    EXPECT_EQ(std::string(big->text), before);
}

TEST(DbgCheatSheet, CloneStaysTerminatedAfterLaterRecords)
{
    Sheet src = make();
    dbg_utils_cheat_sheet_module_header_print(src.get(), "Source");
    const char *unused;
    dbg_utils_cheat_sheet_print(src.get(), &unused);

    // Leave a dirty block where the clone is likely to be allocated: a clone
    // that is only terminated behind the copied text shows this garbage once
    // a title is recorded behind it.
    void *dirty = cl_malloc(sizeof(dbg_utils_cheat_sheet_t));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 'X', sizeof(dbg_utils_cheat_sheet_t));
    cl_free(dirty);

    Sheet clone(dbg_utils_cheat_sheet_clone(src.get()));
    ASSERT_TRUE(clone);
    // src's recording is off after its print, but the clone records anyway.
    EXPECT_EQ(clone->enabled, 1u) << "a clone records whatever its source's state";
    dbg_utils_cheat_sheet_general_header_print(clone.get(), "Later");
    EXPECT_STREQ(clone->text, "Source\n\t\tLater\n");
    // The length and the terminator agree after a later record.
    EXPECT_EQ(strlen(clone->text), clone->length);

    Sheet other = make();
    dbg_utils_cheat_sheet_module_header_print(other.get(), "Tail");
    dbg_utils_cheat_sheet_append(clone.get(), other.get());
    EXPECT_STREQ(clone->text, "Source\n\t\tLater\nTail\n");
}

TEST(DbgCheatSheet, CreateAndCloneFailWithoutMemory)
{
    Sheet src = make();
    // Both create and clone must return null while allocations fail. Afterwards the verbosity
    // setter still reports success.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 2);
    EXPECT_EQ(dbg_utils_cheat_sheet_create(), nullptr);
    EXPECT_EQ(dbg_utils_cheat_sheet_clone(src.get()), nullptr);
    qz_comp_fault_clear();
    EXPECT_EQ(kb_status(dbg_utils_cheat_sheet_log_verbosity_level_set(5)), UTILS_STATUS_SUCCESS);
}

// Sheets on a failing heap: create, record titles, clone, append the clone
// back, destroy both. A sheet that cannot be allocated is null; one that was
// made holds exactly the text it holds on a healthy heap.
TEST(DbgCheatSheetOom, SweepCreateCloneAppendDestroy)
{
    struct Result {
        bool sheet, clone;
        std::string text;
    };
    // The pointers live outside the lambdas so that finish can read and destroy whatever sequence
    // made.
    dbg_utils_cheat_sheet_t *s = nullptr, *c = nullptr;
    auto sequence = [&] {
        s = dbg_utils_cheat_sheet_create();
        c = nullptr;
        if (!s)
            return;
        dbg_utils_cheat_sheet_module_header_print(s, "Module");
        dbg_utils_cheat_sheet_sub_module_header_print(s, "Sub module");
        dbg_utils_cheat_sheet_general_header_print(s, "General");
        // On a healthy heap the clone holds the three titles, and appending it doubles the text of
        // s.
        c = dbg_utils_cheat_sheet_clone(s);
        if (c)
            dbg_utils_cheat_sheet_append(s, c);
    };
    // On a healthy heap: what the sheet holds, then both are destroyed.
    auto finish = [&](Result &r) {
        r.sheet = s != nullptr;
        r.clone = c != nullptr;
        if (s) {
            const char *t = nullptr;
            dbg_utils_cheat_sheet_print(s, &t);
            r.text = t ? t : "";
        }
        dbg_utils_cheat_sheet_destroy(c);
        dbg_utils_cheat_sheet_destroy(s);
    };
    testsupport::at_lowest_and_highest_verbosity(
        [](uint32_t level) { dbg_utils_cheat_sheet_log_verbosity_level_set(level); }, 5,
        [&] {
            Result healthy;
            const unsigned long total = alloc_fault::count(sequence);
            finish(healthy);
            // Create and clone are the only two allocations in the sequence.
            ASSERT_EQ(total, 2u);
            const std::string once = "Module\n\tSub module\n\t\tGeneral\n";
            ASSERT_EQ(healthy.text, once + once);
            // Failing allocation 1 means no sheet at all. Failing allocation 2 means no clone, so
            // s keeps one copy of the titles. Neither run ends with a clone.
            alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
                Result r;
                sequence();
                // The fault is disarmed before finish, so its print and destroy calls run on a
                // working heap.
                alloc_fault_disarm();
                finish(r);
                SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
                EXPECT_EQ(r.sheet, n != 1);
                EXPECT_FALSE(r.clone);
                EXPECT_EQ(r.text, r.sheet ? once : "");
            });
        });
}

} // namespace
