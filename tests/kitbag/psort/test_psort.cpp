// Priority-sorted tables through the public interface: creation and layout,
// adds and deletes, resizes, the dump and statistics, and a randomized run
// against a model of the entries and a shadow of the hardware table.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbg_utils_pprinter.h"
#include "dump_faults.h"
#include "gen_utils.h"
#include "gen_utils_internal.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "psort.h"
#include "psort_fixture.h"
#include "qz_comp_test.h"
#include "qz_log_capture.h"
#include "status_print.h"
#include "throw_at.h"

namespace {

using psort_test::DbTable;
using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::MemStream;

class Psort : public ::testing::Test {
protected:
    // Several tests lower or raise qz_PSORT_verb_level, and later tests expect level 3, where a
    // full-table refusal stays silent while level 4 logs it. Resetting here after every test keeps
    // one test's level from leaking into the next.
    void TearDown() override { qz_PSORT_verb_level = 3; }
};

// Fills the init struct in its field order: table size, delta, max and min priority, then the
// almost-full and almost-empty percentages (the dump shows 80 and 10 as "Almost-full %" and
// "Almost-empty %"). Both percentages default to 0. The last two fields are always 0 and nullptr
// here.
psort_init_params_t params(uint32_t n, uint32_t d, int32_t max_p, int32_t min_p, uint32_t full = 0, uint32_t empty = 0)
{
    return psort_init_params_t{n, d, max_p, min_p, full, empty, 0, nullptr};
}

// Adds one entry through the public call. Only on success is the key recorded in the shadow at the
// slot the library wrote back into e.index, so the shadow follows the table. The index field
// starts as all ones, and index_p receives whatever the field holds after the call, even when the
// add fails.
utils_status_t add(DbTable &tb, int32_t prio, uint64_t key, uint32_t *index_p = nullptr)
{
    psort_entry_t e = {key, prio, 0xFFFFFFFFu};
    utils_status_t rc = psort_entry_set(tb.t, PSORT_ENTRY_ADD, &e);
    if (rc == UTILS_STATUS_SUCCESS)
        tb.shadow.add(e.index, key);
    if (index_p)
        *index_p = e.index;
    return rc;
}

// A delete names the slot as well as the key and priority, so the slot is looked up in the shadow
// first. A key the shadow does not hold is sent with an all-ones index. The shadow slot is emptied
// only on success.
utils_status_t del(DbTable &tb, int32_t prio, uint64_t key)
{
    auto idx = tb.shadow.index_of(key);
    psort_entry_t e = {key, prio, idx ? *idx : 0xFFFFFFFFu};
    utils_status_t rc = psort_entry_set(tb.t, PSORT_ENTRY_DELETE, &e);
    if (rc == UTILS_STATUS_SUCCESS)
        tb.shadow.slot[*idx].reset();
    return rc;
}

// The max-priority region takes the first d slots, the min-priority region the last d, and the
// hole gets the rest. Traced: n=10, d=3 gives R7[0..2], H[3..6], R1[7..9]. n=6 leaves no room for
// a hole. n=5 fits only the top region and a hole of 2. n=2 is below d and is one hole. Equal max
// and min priorities give a single region.
TEST_F(Psort, InitialLayouts)
{
    struct Case {
        uint32_t n, d;
        int32_t max_p, min_p;
        const char *layout;
    } cases[] = {
        {10, 3, 7, 1, "R7[0..2] H[3..6] R1[7..9]"}, {6, 3, 7, 1, "R7[0..2] R1[3..5]"},
        {5, 3, 7, 1, "R7[0..2] H[3..4]"},           {2, 3, 7, 1, "H[0..1]"},
        {10, 3, 4, 4, "R4[0..2] H[3..9]"},          {3, 3, 4, 4, "R4[0..2]"},
    };
    for (const auto &c : cases) {
        DbTable tb(params(c.n, c.d, c.max_p, c.min_p));
        ASSERT_EQ(kb_status(tb.rc), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(tb.layout(), c.layout) << c.n << "/" << c.d;
        // An empty string from check() means the library's table agrees with the test's shadow of
        // it.
        EXPECT_EQ(tb.check(), "");
    }
}

// A zero table size or a zero delta is refused with Parameter exceeds range. The handle stays null
// and the log names the parameter that was too small.
TEST_F(Psort, CreationRefusals)
{
    struct Case {
        uint32_t n, d;
        const char *msg;
    } cases[] = {
        {0, 3, "Error pSort table size [0] is too small\n"},
        {10, 0, "Error pSort delta size [0] is too small\n"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        psort_table_t *t = nullptr;
        psort_init_params_t p = params(c.n, c.d, 7, 1);
        EXPECT_EQ(kb_status(psort_init(&t, &p)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(cap.logged(c.msg));
    }
}

TEST_F(Psort, FailedLayoutLeavesTheTableToTheCaller)
{
    // The table record, then nine slot objects: the tenth is refused, so the
    // region of min priority cannot be laid out.
    LogCapture cap;
    psort_table_t *t = nullptr;
    psort_init_params_t p = params(10, 3, 7, 1);
    // The allocation fault is armed at allocation 10 and cleared right after init, so later calls,
    // including the final clear, allocate normally.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 10, 1);
    EXPECT_EQ(kb_status(psort_init(&t, &p)), UTILS_STATUS_NO_RESOURCES);
    qz_comp_fault_clear();
    EXPECT_TRUE(cap.logged("Allocate pSort region priority [1] offset [7]\n"));
    // Although init failed, the handle is set and holds the part of the layout built before the
    // failure. The caller must still free it with psort_clear_table.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(psort_test::layout(t), "R7[0..2] H[3..6]");
    EXPECT_EQ(kb_status(psort_clear_table(t)), UTILS_STATUS_SUCCESS);
}

TEST_F(Psort, PublicMessagesFollowTheLevel)
{
    // At level 0 the public entry points log nothing, even for a refused init and a null handle.
    // psort_prio_change still writes its own "NULL params" line.
    qz_PSORT_verb_level = 0;
    LogCapture cap;
    psort_table_t *t = nullptr;
    psort_init_params_t p = params(0, 3, 7, 1);
    EXPECT_EQ(kb_status(psort_init(&t, &p)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_EQ(kb_status(psort_entry_set(nullptr, PSORT_ENTRY_ADD, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(cap.logs().empty());
    // The database layer still writes its own.
    EXPECT_EQ(kb_status(psort_prio_change(nullptr, 1, 2, 1)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"NULL params\n"});
}

TEST_F(Psort, NullHandles)
{
    LogCapture cap;
    psort_entry_t e = {1, 1, 0};
    uint32_t v = 0;
    psort_info_stats_t st;
    EXPECT_EQ(kb_status(psort_entry_set(nullptr, PSORT_ENTRY_ADD, &e)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_prio_change(nullptr, 1, 2, 1)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_get_table_free_space(nullptr, &v)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_get_table_used_space(nullptr, &v)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_table_resize(nullptr, 4, 0, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_clear_table(nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_dump_table(nullptr, nullptr, &v)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_debug_dump(nullptr, stdout)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_info_stats_get(nullptr, &st)), UTILS_STATUS_PARAM_NULL);
    // Each of the nine null-handle calls logs exactly one "NULL params" line, so the line count
    // equals the call count.
    EXPECT_EQ(cap.logs(), std::vector<std::string>(9, "NULL params\n"));
}

TEST_F(Psort, EntryCommands)
{
    DbTable tb(params(10, 3, 7, 1));
    uint32_t index = 0;
    // The first priority-7 entry takes slot 0, the start of R7. The first priority-1 entry takes
    // slot 7, the start of R1.
    ASSERT_EQ(kb_status(add(tb, 7, 70, &index)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(kb_status(add(tb, 1, 10, &index)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(index, 7u);
    // No region of priority 4 exists yet. One of size d=3 is carved from the top of the hole
    // [3..6], leaving H[6..6] between R4 and R1.
    ASSERT_EQ(kb_status(add(tb, 4, 40, &index)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.layout(), "R7[0..2]u1 R4[3..5]u1 H[6..6] R1[7..9]u1");
    uint32_t free_n = 0, used_n = 0;
    EXPECT_EQ(kb_status(psort_get_table_free_space(tb.t, &free_n)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(psort_get_table_used_space(tb.t, &used_n)), UTILS_STATUS_SUCCESS);
    // 10 slots with 3 entries: 7 free and 3 used.
    EXPECT_EQ(free_n, 7u);
    EXPECT_EQ(used_n, 3u);

    LogCapture cap;
    psort_entry_t e = {1, 4, 0};
    // Command 1 is refused as unsupported and writes no log line.
    EXPECT_EQ(kb_status(psort_entry_set(tb.t, 1, &e)), UTILS_STATUS_CMD_UNSUPPORTED);
    EXPECT_TRUE(cap.logs().empty());
    e.priority = 8;
    // With priority 8, above max 7, every command answers Parameter exceeds range, even the
    // unsupported command 1. The priority is therefore checked before the command is looked at.
    for (uint32_t cmd : {0u, 1u, 2u}) {
        EXPECT_EQ(kb_status(psort_entry_set(tb.t, cmd, &e)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    }
    EXPECT_TRUE(cap.logged("Error validate bad priority [8] for entry [0] rc [Parameter exceeds range]\n"));
    cap.clear();
    e = {40, 5, 3}; // no region of priority 5
    // A delete that names a priority with no region answers Entry not found silently. An empty
    // slot inside the right region, below, answers the same status but logs it.
    EXPECT_EQ(kb_status(psort_entry_set(tb.t, PSORT_ENTRY_DELETE, &e)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(cap.logs().empty());
    e = {40, 4, 4}; // an empty slot of the region
    EXPECT_EQ(kb_status(psort_entry_set(tb.t, PSORT_ENTRY_DELETE, &e)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(cap.logged("Error validate bad index [4] for entry [0] rc [Entry not found]\n"));
    e = {40, 4, 9}; // outside the region
    // An index outside R4 [3..5] is a range error, not a missing entry, and the log names the
    // region's bounds.
    EXPECT_EQ(kb_status(psort_entry_set(tb.t, PSORT_ENTRY_DELETE, &e)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_TRUE(cap.logged("Index 9 is not in Region P4 [3..5] size 3\n"));
    // The real delete, with the slot taken from the shadow, succeeds and leaves the table
    // consistent.
    EXPECT_EQ(kb_status(del(tb, 4, 40)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.check(), "");
}

TEST_F(Psort, FullTableAnswersNoResourceQuietly)
{
    // With n=4 and d=2 the layout is R7[0..1] R1[2..3] with no hole. Keys 1 and 2 fill R7 and keys
    // 3 and 4 fill R1.
    DbTable tb(params(4, 2, 7, 1));
    for (uint64_t k = 1; k <= 4; k++)
        ASSERT_EQ(kb_status(add(tb, k <= 2 ? 7 : 1, k)), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    // A priority-4 add finds no free slot anywhere and answers No resource. At level 3 it logs
    // nothing.
    EXPECT_EQ(kb_status(add(tb, 4, 99)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_TRUE(cap.logs().empty());
    // At level 4 the same refusal logs one status line.
    qz_PSORT_verb_level = 4;
    EXPECT_EQ(kb_status(add(tb, 4, 99)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"psort_db_add_entries rc [No resource]\n"});
    EXPECT_EQ(tb.check(), "");
}

TEST_F(Psort, Resize)
{
    DbTable tb(params(10, 3, 7, 1));
    for (uint64_t k = 1; k <= 4; k++)
        ASSERT_EQ(kb_status(add(tb, k % 2 ? 7 : 1, k)), UTILS_STATUS_SUCCESS);
    // Resizing to the current size succeeds and changes nothing.
    EXPECT_EQ(kb_status(psort_table_resize(tb.t, 10, 0, nullptr)), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    // Shrinking to 3 slots, below the 4 used, would drop entries and is refused.
    EXPECT_EQ(kb_status(psort_table_resize(tb.t, 3, 0, nullptr)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_TRUE(cap.logged("Cannot decrease table size without data loss\n"));
    ASSERT_EQ(kb_status(psort_table_resize(tb.t, 16, 0, nullptr)), UTILS_STATUS_SUCCESS);
    // The shadow does not follow the library by itself, so every successful resize is mirrored
    // here.
    tb.shadow.resize(16);
    EXPECT_EQ(tb.check(), "");
    int32_t moved = 0;
    // Shrinking to exactly the used count with step mode 0 finishes in one call. Afterwards all 4
    // slots hold entries.
    ASSERT_EQ(kb_status(psort_table_resize(tb.t, 4, 0, &moved)), UTILS_STATUS_SUCCESS);
    tb.shadow.resize(4);
    EXPECT_EQ(tb.t->table_size, 4u);
    EXPECT_EQ(tb.check(), "");
}

TEST_F(Psort, DumpAndStatistics)
{
    // The pretty printer must be initialised before a stream can be registered with it, and it is
    // torn down once the dump is read.
    ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS);
    DbTable tb(params(10, 3, 7, 1, 80, 10));
    ASSERT_EQ(kb_status(add(tb, 7, 1)), UTILS_STATUS_SUCCESS);
    MemStream txt;
    dbg_utils_pprinter_params_t reg = {txt.fp(), nullptr, 0, nullptr};
    // The memory stream's FILE is both the output and the key it is registered under.
    // psort_debug_dump receives that key and its text lands in txt.
    FILE *key = txt.fp();
    ASSERT_EQ(kb_status(dbg_utils_pprinter_add(key, &reg)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(psort_debug_dump(tb.t, key)), UTILS_STATUS_SUCCESS);
    dbg_utils_pprinter_remove(key);
    // The pool holds min(15, 11) element objects, three of them in use.
    const std::string expected = "Region-Hole pool count                   8\n"
                                 "Num of entries                           10\n"
                                 "Entry pool count                         0\n"
                                 "Region-Hole map count                    2\n"
                                 "Delta                                    3\n"
                                 "Minimum priority                         1\n"
                                 "Maximum priority                         7\n"
                                 "Region-Holes                             3\n"
                                 "Regions                                  2\n"
                                 "Holes                                    1\n"
                                 "Background non-complete                  0\n"
                                 "Almost-empty threshold                   1\n"
                                 "Almost-full threshold                    8\n"
                                 "Almost-empty %                           10\n"
                                 "Almost-full %                            80\n"
                                 "Sum of holes                             4\n"
                                 "Total free entries                       9\n"
                                 "Table Size                               10\n"
                                 "Number of shifts                         0\n"
                                 "State                                    Unknown\n"
                                 "Refcount                                 0\n"
                                 "Destroy                                  FALSE\n"
                                 "\n"
                                 "-----------------------------------------------------\n"
                                 "Num |Type  |Prio      |Start|End  |Size |Empty|Used |\n"
                                 "-----------------------------------------------------\n"
                                 "   0|Region|         7|    0|    2|    3|    2|    1|\n"
                                 "   1|Hole  |         0|    3|    6|    4|    4|    0|\n"
                                 "   2|Region|         1|    7|    9|    3|    3|    0|\n";
    // Worked numbers in the expected dump: almost-full 80% of 10 slots gives a threshold of 8, and
    // almost-empty 10% gives 1. One add leaves 9 free entries. The sum of holes is the single hole
    // [3..6] of 4 slots.
    EXPECT_EQ(txt.str(), expected);
    dbg_utils_pprinter_deinit();

    psort_info_stats_t st = {};
    ASSERT_EQ(kb_status(psort_info_stats_get(tb.t, &st)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(st.shifts, 0u);
    // total_regions_size 6 is the two regions of 3 slots. region_holes 3 counts R7, the hole and
    // R1.
    EXPECT_EQ(st.total_regions_size, 6u);
    EXPECT_EQ(st.regions, 2u);
    EXPECT_EQ(st.region_holes, 3u);
    EXPECT_EQ(kb_status(psort_params_set()), UTILS_STATUS_SUCCESS);
}

TEST_F(Psort, RegionsCompareBySize)
{
    psort_region_t a{}, b{};
    a.size = 3;
    // The compare returns -1, 1 or 0 by size. A size at the uint32 maximum checks that the answer
    // is a sign even where the difference 3 - 0xFFFFFFFF would not fit in an int.
    b.size = 0xFFFFFFFFu;
    EXPECT_EQ(__psort_compare_region_func(&a, &b), -1);
    EXPECT_EQ(__psort_compare_region_func(&b, &a), 1);
    EXPECT_EQ(__psort_compare_region_func(&a, &a), 0);
}

// --- the randomized run -------------------------------------------------------------

// The run's model: every live key with its priority.
struct RandomRun {
    // The table under test together with its shadow of the hardware slots.
    DbTable tb;
    // The model: each key the library accepted and has not deleted, mapped to the priority the
    // test believes it has.
    std::map<uint64_t, int32_t> live;
    std::mt19937 rng;
    // Every add attempt consumes a key whether or not it succeeds, so keys never repeat within a
    // run.
    uint64_t next_key = 1;
    int32_t max_p, min_p;

    // Almost-full 85% and almost-empty 15%, so maintenance passes have thresholds to notify about.
    RandomRun(uint32_t seed, uint32_t n, uint32_t d, int32_t max_prio, int32_t min_prio)
        : tb(params(n, d, max_prio, min_prio, 85, 15)), rng(seed), max_p(max_prio), min_p(min_prio)
    {
    }

    // The result lies in [0, n) by modulo, so n must be non-zero.
    uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
    // A uniform priority in [min_p, max_p] inclusive. For min -40 and max 40 this is pick(81)
    // shifted by -40, giving -40..40.
    int32_t prio() { return min_p + static_cast<int32_t>(pick(static_cast<uint32_t>(max_p - min_p) + 1u)); }

    // Adds the model to check(). Each used shadow slot must hold a live key whose region, found by
    // element_at, has the model's priority. The count of used slots must equal the number of live
    // keys, which catches stray entries as well as lost ones.
    std::string verify()
    {
        std::string err = tb.check();
        uint32_t used = 0;
        for (uint32_t i = 0; i < tb.shadow.slot.size(); i++) {
            if (!tb.shadow.slot[i])
                continue;
            used++;
            auto it = live.find(*tb.shadow.slot[i]);
            if (it == live.end()) {
                err += "unknown key; ";
                continue;
            }
            psort_region_t *r = tb.element_at(i);
            if (!r || r->priority != it->second)
                err += "key " + std::to_string(it->first) + " sits in the wrong region; ";
        }
        if (used != live.size())
            err += "entries lost; ";
        return err;
    }

    void add_one()
    {
        const int32_t p = prio();
        const uint32_t free_before = tb.t->total_free_entries;
        utils_status_t rc = add(tb, p, next_key);
        // No resource is tolerated only when the table had no free entry before the add. Any other
        // failure stops the run.
        ASSERT_TRUE(rc == UTILS_STATUS_SUCCESS || (rc == UTILS_STATUS_NO_RESOURCES && free_before == 0))
            << "add rc " << kb_status(rc) << " free " << free_before;
        if (rc == UTILS_STATUS_SUCCESS)
            live[next_key] = p;
        next_key++;
    }

    void delete_one()
    {
        if (live.empty())
            return;
        auto it = live.begin();
        // The key is chosen uniformly by advancing a map iterator. Its delete must always succeed
        // because the model says the key is live.
        std::advance(it, pick(static_cast<uint32_t>(live.size())));
        ASSERT_EQ(kb_status(del(tb, it->second, it->first)), UTILS_STATUS_SUCCESS);
        live.erase(it);
    }

    void change_priorities()
    {
        int32_t lo = prio(), hi = prio();
        if (lo > hi)
            std::swap(lo, hi);
        // pick(5) - 2 gives a change in -2..2, with zero included.
        const int32_t change = static_cast<int32_t>(pick(5)) - 2;
        // The model shifts the same priority range only when the library accepts the change. A
        // refusal leaves both sides untouched.
        if (psort_prio_change(tb.t, lo, hi, change) != UTILS_STATUS_SUCCESS)
            return;
        for (auto &kv : live)
            if (kv.second >= lo && kv.second <= hi)
                kv.second += change;
    }

    void resize()
    {
        const uint32_t size = tb.t->table_size, used = size - tb.t->total_free_entries;
        // Half of the calls grow the table by 1 to 16 slots, and growth must always succeed.
        if (pick(2) == 0) {
            const uint32_t to = size + 1u + pick(16);
            ASSERT_EQ(kb_status(psort_table_resize(tb.t, to, 0, nullptr)), UTILS_STATUS_SUCCESS);
            tb.shadow.resize(to);
            return;
        }
        // The shrink target lies in [max(used, 1), size]. For example, size 20 and used 5 gives 5
        // + pick(16), so 5..20. The max with 1 keeps the target above zero when the table is
        // empty.
        const uint32_t to = std::max(used, 1u) + pick(size - std::max(used, 1u) + 1u);
        // Step 0 must finish in one call. Step 1 may return before reaching the target and is then
        // called again.
        const uint32_t step = pick(2);
        // Every call must succeed and leave the table matching the shadow. An unfinished call is
        // allowed only in step mode 1, must have moved at least one entry, and the loop is bounded
        // at 10000 calls.
        for (int call = 0;; call++) {
            int32_t moved = 0;
            ASSERT_EQ(kb_status(psort_table_resize(tb.t, to, step, &moved)), UTILS_STATUS_SUCCESS)
                << "shrink " << size << "->" << to;
            ASSERT_EQ(tb.check(), "") << "during shrink " << size << "->" << to;
            if (tb.t->table_size == to)
                break;
            ASSERT_EQ(step, 1u);
            ASSERT_GT(moved, 0);
            ASSERT_LT(call, 10000);
        }
        // The shadow is cut only after the table has reached the target, so during the stepwise
        // calls it still covers every slot the table had.
        tb.shadow.resize(to);
    }
};

TEST_F(Psort, RandomOperationsMatchTheModel)
{
    struct Shape {
        uint32_t n, d;
        int32_t max_p, min_p;
    } shapes[] = {{96, 4, 15, 0}, {64, 2, 40, -40}, {48, 6, 3, 3}, {32, 1, 7, 0}};
    uint32_t seed = 1;
    for (const auto &s : shapes) {
        // The seed advances every round across all shapes, giving 12 distinct seeds of 1500 steps
        // each.
        for (int round = 0; round < 3; round++, seed++) {
            RandomRun run(seed, s.n, s.d, s.max_p, s.min_p);
            ASSERT_EQ(kb_status(run.tb.rc), UTILS_STATUS_SUCCESS);
            for (int step = 0; step < 1500; step++) {
                // Operation mix: 50% adds, 35% deletes, 7% priority changes, 8% resizes.
                const uint32_t op = run.pick(100);
                if (op < 50)
                    run.add_one();
                else if (op < 85)
                    run.delete_one();
                else if (op < 92)
                    run.change_priorities();
                else
                    run.resize();
                // An ASSERT inside a RandomRun method returns only from that method, so
                // HasFatalFailure is what ends the test at the failing step.
                ASSERT_FALSE(HasFatalFailure()) << "seed " << seed << " step " << step;
                ASSERT_EQ(run.verify(), "") << "seed " << seed << " step " << step << ": " << run.tb.layout();
            }
        }
    }
}

// A notification callback that throws counts as one that failed: whichever
// call of a life of adds (with shifts), maintenance passes and a growth
// throws, the call that made it fails as for a refusal, the table equals the
// shadow of the hardware table, every key added is there once, the used
// space equals the entries, and every delete then succeeds.
TEST_F(Psort, ThrowingNotificationLeavesTheTableSound)
{
    testsupport::ThrowAt thrower;
    // Keeps the log lines of the failed steps out of the test output.
    LogCapture quiet; // failed steps are logged
    // The body runs once for each k. With k equal to 0 nothing throws, which is why the step check
    // accepts Error only when k is non-zero.
    testsupport::throw_at_every_call(thrower, [&](unsigned long k) {
        DbTable tb(DbTable::Deferred{}, 40);
        ASSERT_EQ(kb_status(tb.init(params(32, 2, 7, 0, 80, 20))), UTILS_STATUS_SUCCESS);
        // Every notification passes through the thrower, so a throw can arise inside any call that
        // notifies.
        tb.hook = [&](uint32_t, const void *) { thrower.call(); };
        std::map<uint64_t, int32_t> live;
        auto step = [&](const char *what, utils_status_t rc) {
            // Each call must answer success or, when throwing is armed, plain Error. In either
            // case the table must still match the shadow.
            EXPECT_TRUE(rc == UTILS_STATUS_SUCCESS || (k != 0 && rc == UTILS_STATUS_ERROR))
                << what << " answered " << kb_status(rc);
            EXPECT_EQ(tb.check(), "") << what << ": " << tb.layout();
        };
        for (uint64_t key = 1; key <= 26; key++) {
            // Priorities cycle as key % 8 over 0..7, all inside the table's range, so the 26 adds
            // spread over eight priorities in 32 slots and force shifts.
            const int32_t prio = static_cast<int32_t>(key % 8);
            const utils_status_t rc = add(tb, prio, key);
            if (rc == UTILS_STATUS_SUCCESS)
                live[key] = prio;
            step("add", rc);
        }
        for (int pass = 0; pass < 3; pass++) {
            uint32_t complete = 0;
            step("maintenance pass", psort_background_worker(tb.t, &complete));
        }
        const utils_status_t grown = psort_table_resize(tb.t, 40, 0, nullptr);
        if (grown == UTILS_STATUS_SUCCESS)
            tb.shadow.resize(40);
        step("growth", grown);
        // With no throw at all, every one of the 26 adds must have succeeded.
        if (k == 0) {
            EXPECT_EQ(live.size(), 26u);
        }

        // Three counts must agree: used slots in the shadow, the library's used space, and the
        // model.
        uint32_t used = 0;
        for (const auto &slot : tb.shadow.slot)
            used += slot ? 1u : 0u;
        EXPECT_EQ(used, live.size());
        EXPECT_EQ(tb.t->table_size - tb.t->total_free_entries, live.size()) << "used space";
        // Each live key must appear in exactly one shadow slot, so a throw mid-shift may neither
        // duplicate nor drop an entry.
        for (const auto &[key, prio] : live) {
            size_t copies = 0;
            for (const auto &slot : tb.shadow.slot)
                copies += slot == key ? 1u : 0u;
            EXPECT_EQ(copies, 1u) << "key " << key;
        }
        // After the deletes every slot is free again, which shows the bookkeeping survived the
        // failed calls.
        for (const auto &[key, prio] : live) {
            EXPECT_EQ(kb_status(del(tb, prio, key)), UTILS_STATUS_SUCCESS) << "key " << key;
        }
        EXPECT_EQ(tb.t->total_free_entries, tb.t->table_size);
        EXPECT_EQ(tb.check(), "");
    });
}

} // namespace

namespace {

// --- background maintenance -------------------------------------------------------

psort_table_t *fake_handle(uintptr_t i)
{
    // Distinct non-null addresses 64 apart, used only as registration keys. Every one is removed
    // before the checker runs again.
    return reinterpret_cast<psort_table_t *>(0x10000u + 64u * i);
}

// Runs passes until the table reports complete (or the bound is hit),
// checking the table after each.
int settle(DbTable &tb, int bound = 2000)
{
    // Each pass must succeed and leave the table matching the shadow. The return value is the
    // number of the pass that reported complete, or -1 if none did within the bound.
    for (int pass = 1; pass <= bound; pass++) {
        uint32_t complete = 0;
        EXPECT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(tb.check(), "") << "pass " << pass << ": " << tb.layout();
        if (complete)
            return pass;
    }
    return -1;
}

TEST_F(Psort, BackgroundRegistration)
{
    // Removing a handle that was never listed answers Entry not found.
    EXPECT_EQ(kb_status(psort_background_register(fake_handle(0), PSORT_BACKGROUND_REMOVE)),
              UTILS_STATUS_ENTRY_NOT_FOUND);
    uint32_t all = 0;
    // With nothing listed, the checker succeeds and sets all to 1.
    EXPECT_EQ(kb_status(psort_background_checker(&all)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(all, 1u);
    // The list takes 11 handles. A 12th is refused with No resource.
    for (uintptr_t i = 0; i < 11; i++)
        EXPECT_EQ(kb_status(psort_background_register(fake_handle(i), PSORT_BACKGROUND_ADD)), UTILS_STATUS_SUCCESS)
            << i;
    EXPECT_EQ(kb_status(psort_background_register(fake_handle(11), PSORT_BACKGROUND_ADD)), UTILS_STATUS_NO_RESOURCES);
    // A second registration of a listed handle is refused as a duplicate. Command 1 is
    // unsupported.
    EXPECT_EQ(kb_status(psort_background_register(fake_handle(3), PSORT_BACKGROUND_ADD)),
              UTILS_STATUS_ENTRY_ALREADY_EXISTS);
    EXPECT_EQ(kb_status(psort_background_register(fake_handle(3), 1)), UTILS_STATUS_CMD_UNSUPPORTED);
    EXPECT_EQ(kb_status(psort_background_register(fake_handle(3), PSORT_BACKGROUND_REMOVE)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(psort_background_register(fake_handle(3), PSORT_BACKGROUND_REMOVE)),
              UTILS_STATUS_ENTRY_NOT_FOUND);
    // Removing handle 3 freed a place, so handle 11 now fits.
    EXPECT_EQ(kb_status(psort_background_register(fake_handle(11), PSORT_BACKGROUND_ADD)), UTILS_STATUS_SUCCESS);
    // Handle 3 has already left, so the loop skips it. The final checker call then sees an empty
    // list again.
    for (uintptr_t i = 0; i < 12; i++) {
        if (i != 3) {
            EXPECT_EQ(kb_status(psort_background_register(fake_handle(i), PSORT_BACKGROUND_REMOVE)),
                      UTILS_STATUS_SUCCESS)
                << i;
        }
    }
    EXPECT_EQ(kb_status(psort_background_checker(&all)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(all, 1u);
}

TEST_F(Psort, SteadyTableNeedsNoWorkUntilTouched)
{
    DbTable tb(params(40, 4, 9, 1));
    ASSERT_EQ(kb_status(add(tb, 9, 1)), UTILS_STATUS_SUCCESS);
    // Settling must reach a complete pass, and that pass leaves the table in the Steady state.
    EXPECT_GT(settle(tb), 0);
    EXPECT_EQ(tb.t->worker_state, static_cast<uint32_t>(PSORT_BACKGROUND_STATE_STEADY_E));
    const std::string before = tb.layout();
    uint32_t complete = 0;
    // One more pass on a steady table reports complete at once and changes nothing.
    EXPECT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(complete, 1u);
    EXPECT_EQ(tb.layout(), before);
    // An add or a delete sets worker_state back to 0, so the next pass starts its work over.
    ASSERT_EQ(kb_status(add(tb, 5, 2)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.t->worker_state, 0u);
    EXPECT_EQ(kb_status(del(tb, 5, 2)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.t->worker_state, 0u);
}

TEST_F(Psort, SinglePriorityTableSettlesWithoutSteadyState)
{
    // With n=16, d=10 and max equal to min, the layout is R4[0..9] H[10..15]. Ten adds fill R4,
    // and deleting keys 1, 3 and 5 leaves gaps inside it.
    DbTable tb(params(16, 10, 4, 4));
    for (uint64_t k = 1; k <= 10; k++)
        ASSERT_EQ(kb_status(add(tb, 4, k)), UTILS_STATUS_SUCCESS);
    for (uint64_t k : {1u, 3u, 5u})
        ASSERT_EQ(kb_status(del(tb, 4, k)), UTILS_STATUS_SUCCESS);
    EXPECT_GT(settle(tb), 1); // moves happen one per pass
    // A single-priority table settles without ever entering the Steady state.
    EXPECT_NE(tb.t->worker_state, static_cast<uint32_t>(PSORT_BACKGROUND_STATE_STEADY_E));
    // The empty slots are gathered at the region's bottom.
    psort_region_t *r = tb.region(4);
    ASSERT_NE(r, nullptr);
    // The loop starts at end - free + 1. With 3 free slots, for example, slots end-2..end must all
    // be empty.
    for (uint32_t i = r->end - psort_db_get_region_free_space(r) + 1u; i <= r->end; i++)
        EXPECT_FALSE(tb.used_at(i)) << i;
}

TEST_F(Psort, AlmostFullNotification)
{
    struct Case {
        bool grow;
        uint32_t state;
        uint32_t complete_possible;
    } cases[] = {{true, PSORT_BACKGROUND_STATE_RESIZING_ENLARGED_E, 0},
                 {false, PSORT_BACKGROUND_STATE_NOT_STEADY_E, 1}};
    for (const auto &c : cases) {
        // Almost-full 50% of 10 slots is 5, reached by the five entries (odd keys at priority 9,
        // even at 1).
        DbTable tb(params(10, 2, 9, 1, 50, 0));
        for (uint64_t k = 1; k <= 5; k++)
            ASSERT_EQ(kb_status(add(tb, k % 2 ? 9 : 1, k)), UTILS_STATUS_SUCCESS);
        // In the grow case the callback enlarges the table to 20 during the pass itself. The pass
        // then stops in Resizing Enlarged with complete 0.
        tb.hook = [&](uint32_t ev, const void *) {
            if (ev == PSORT_EVENT_ALMOST_FULL && c.grow) {
                EXPECT_EQ(kb_status(psort_table_resize(tb.t, 20, 0, nullptr)), UTILS_STATUS_SUCCESS);
            }
        };
        // complete starts at 7 so the test can see that the pass writes it.
        uint32_t complete = 7;
        ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(tb.events, std::vector<uint32_t>{PSORT_EVENT_ALMOST_FULL});
        // Without a resize the pass goes on and may end Steady.
        if (c.grow) {
            EXPECT_EQ(tb.t->worker_state, c.state);
        } else {
            EXPECT_GE(tb.t->worker_state, c.state);
        }
        if (c.grow) {
            EXPECT_EQ(complete, 0u);
            // The growth made inside the callback is mirrored in the shadow only here, after the
            // pass.
            tb.shadow.resize(20);
        }
        // Later passes do not repeat the notification.
        tb.events.clear();
        ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
        // In the grow case the table's fill has changed, so the second pass is allowed to notify
        // again.
        EXPECT_TRUE(std::count(tb.events.begin(), tb.events.end(), PSORT_EVENT_ALMOST_FULL) == 0 || c.grow);
        EXPECT_EQ(tb.check(), "");
    }
}

TEST_F(Psort, StopFlagEndsThePass)
{
    // Almost-full 10% of 10 slots is a threshold of 1, reached by the single entry.
    DbTable tb(params(10, 2, 9, 1, 10, 0));
    ASSERT_EQ(kb_status(add(tb, 9, 1)), UTILS_STATUS_SUCCESS);
    // For almost-full the data pointer leads to a uint32 stop flag. Setting it to 1 ends the pass
    // early.
    tb.hook = [&](uint32_t ev, const void *data) {
        if (ev == PSORT_EVENT_ALMOST_FULL)
            *static_cast<uint32_t *>(const_cast<void *>(data)) = 1;
    };
    uint32_t complete = 7;
    ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(complete, 0u);
    EXPECT_EQ(tb.t->worker_state, 0u); // untouched: the next pass notifies again
    // The reference count is back to 0 even though the pass was cut short.
    EXPECT_EQ(tb.t->refcount, 0u);
}

TEST_F(Psort, AlmostEmptyWithZeroThresholdMeansNoEntries)
{
    // With zero thresholds, almost-empty is notified only when the table holds no entries.
    DbTable tb(params(10, 2, 9, 1, 0, 0));
    ASSERT_EQ(kb_status(add(tb, 9, 1)), UTILS_STATUS_SUCCESS);
    uint32_t complete = 0;
    // With one entry present the pass sends no event.
    ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(tb.events.empty());
    ASSERT_EQ(kb_status(del(tb, 9, 1)), UTILS_STATUS_SUCCESS);
    // After the only entry is deleted, the next pass sends one almost-empty event.
    ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.events, std::vector<uint32_t>{PSORT_EVENT_ALMOST_EMPTY});

    // A callback that shrinks the table ends the pass in "Resizing Reduced".
    DbTable s(params(20, 2, 9, 1, 0, 0));
    s.hook = [&](uint32_t ev, const void *) {
        if (ev == PSORT_EVENT_ALMOST_EMPTY) {
            EXPECT_EQ(kb_status(psort_table_resize(s.t, 10, 0, nullptr)), UTILS_STATUS_SUCCESS);
        }
    };
    // Table s is empty from creation, so its first pass notifies, and the callback shrinks it from
    // 20 to 10.
    ASSERT_EQ(kb_status(psort_background_worker(s.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(complete, 0u);
    EXPECT_EQ(s.t->worker_state, static_cast<uint32_t>(PSORT_BACKGROUND_STATE_RESIZING_REDUCED_E));
    s.shadow.resize(10);
    EXPECT_EQ(s.check(), "");
}

TEST_F(Psort, SurplusEmptySlotsAreHandedOver)
{
    struct Case {
        uint32_t free_slots;
        bool shrinks;
    } cases[] = {{10, true}, {9, false}};
    for (const auto &c : cases) {
        // R5 between holes of 5 and 19 - free slots, with 4 entries at its
        // bottom; d = 6, so up to trunc(1.5 * 6) = 9 empty slots are kept.
        DbTable tb(40, 6, 9, 1, true, 0, 0);
        // The widths always sum to 40: 6 + 5 + (4 + f) + (19 - f) + 6.
        tb.lay("R9:6 H:5 R5:" + std::to_string(4 + c.free_slots) + " H:" + std::to_string(19 - c.free_slots) + " R1:6");
        psort_region_t *r5 = tb.region(5);
        // use(i, i) puts key i in slot i, filling the last four slots of R5.
        for (uint32_t i = r5->end - 3u; i <= r5->end; i++)
            tb.use(i, i);
        // R9 and R1 each get one entry as well, at slots 0 and 39.
        tb.use(0, 100);
        tb.use(39, 139);
        const uint32_t before = r5->size;
        uint32_t complete = 0;
        ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
        // With 10 free slots R5 gives up d=6 slots. With 9 free it keeps its size, because 9 is
        // within the kept maximum.
        EXPECT_EQ(tb.region(5)->size, c.shrinks ? before - 6 : before) << c.free_slots;
        if (c.shrinks) {
            // Handed to the smaller hole, above; then the holes are evened
            // by a slide of one slot.
            EXPECT_EQ(tb.layout(), "R9[0..5]u1 H[6..15] R5[16..23]u4 H[24..33] R1[34..39]u1");
        }
        EXPECT_EQ(tb.check(), "");
    }
}

TEST_F(Psort, OneRegionIsSteadyAtOnce)
{
    DbTable one(20, 4, 9, 1, true, 0, 0);
    // A single region R9[0..3] over a 16-slot hole. One pass completes, reaches Steady and leaves
    // the layout unchanged.
    one.lay("R9:4 H:16");
    one.use(0, 1); // not empty: no almost-empty notification with threshold 0
    uint32_t complete = 0;
    ASSERT_EQ(kb_status(psort_background_worker(one.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(complete, 1u);
    EXPECT_EQ(one.t->worker_state, static_cast<uint32_t>(PSORT_BACKGROUND_STATE_STEADY_E));
    EXPECT_EQ(one.layout(), "R9[0..3]u1 H[4..19]");
}

TEST_F(Psort, UnevenHolesAreEvenedAndCountedUntilTheCap)
{
    // Holes of 1 and 5 slots between three regions that need no resizing:
    // the optimal hole is 6 / 2 = 3 slots, so R5 moves down.
    DbTable tb(13, 2, 9, 1, true, 0, 0);
    // Start: R9[0..1] H[2..2] R5[3..5] H[6..10] R1[11..12], with one entry in each region.
    tb.lay("R9:2 H:1 R5:3 H:5 R1:2");
    for (uint32_t i : {0u, 5u, 11u})
        tb.use(i, i);
    uint32_t complete = 0;
    // One pass slides R5 down one slot, leaving holes of 2 and 4. The pass is incomplete and the
    // counter becomes 1.
    ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(complete, 0u);
    EXPECT_EQ(tb.layout(), "R9[0..1]u1 H[2..3] R5[4..6]u1 H[7..10] R1[11..12]u1");
    EXPECT_EQ(tb.t->background_non_complete, 1u);
    EXPECT_EQ(tb.check(), "");

    // The pass that reaches table size x regions incomplete passes reports
    // complete and starts counting again.
    tb.t->background_non_complete = tb.t->table_size * tb.t->region_count - 1u;
    // This pass slides R5 once more, leaving holes of 3 and 3. The counter reaches 39, the pass
    // reports complete, and the counter resets to 0.
    ASSERT_EQ(kb_status(psort_background_worker(tb.t, &complete)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(complete, 1u);
    EXPECT_EQ(tb.t->background_non_complete, 0u);
    EXPECT_EQ(tb.layout(), "R9[0..1]u1 H[2..4] R5[5..7]u1 H[8..10] R1[11..12]u1");

    EXPECT_GT(settle(tb), 0);
    EXPECT_EQ(tb.t->worker_state, static_cast<uint32_t>(PSORT_BACKGROUND_STATE_STEADY_E));
    EXPECT_EQ(tb.t->background_non_complete, 0u);
}

TEST_F(Psort, RegionSearchForEvening)
{
    DbTable tb(30, 2, 9, 1);
    // Slots: R9[0..1] H[2] R7[3..4] H[5..9] R5[10..11] H[12] R3[13..14] H[15..22] R1[23..29]. R7
    // and R3 each have a 1-slot hole above them and a larger one below. R5 has 5 slots above and 1
    // below.
    tb.lay("R9:2 H:1 R7:2 H:5 R5:2 H:1 R3:2 H:8 R1:7");
    uint32_t found = 9;
    psort_region_t *r = nullptr;
    // Direction 1 searches toward higher indexes from the given region. From R9 it finds R7, and
    // from R7 it skips R5 and finds R3.
    ASSERT_EQ(kb_status(__psort_optimal_hole_size_find_region_to_shift(1, tb.t, tb.region(9), &found, &r)),
              UTILS_STATUS_SUCCESS);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(r, tb.region(7));
    ASSERT_EQ(kb_status(__psort_optimal_hole_size_find_region_to_shift(1, tb.t, tb.region(7), &found, &r)),
              UTILS_STATUS_SUCCESS);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(r, tb.region(3));
    // Direction 0 searches toward lower indexes: from R3 it finds R5.
    ASSERT_EQ(kb_status(__psort_optimal_hole_size_find_region_to_shift(0, tb.t, tb.region(3), &found, &r)),
              UTILS_STATUS_SUCCESS);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(r, tb.region(5));
    ASSERT_EQ(kb_status(__psort_optimal_hole_size_find_region_to_shift(0, tb.t, tb.region(7), &found, &r)),
              UTILS_STATUS_SUCCESS);
    EXPECT_EQ(found, 0u); // R9 is the first element
    // A direction of 2 is an error.
    EXPECT_EQ(kb_status(__psort_optimal_hole_size_find_region_to_shift(2, tb.t, tb.region(3), &found, &r)),
              UTILS_STATUS_ERROR);
    // A null start region with direction 1 succeeds but finds nothing.
    ASSERT_EQ(kb_status(__psort_optimal_hole_size_find_region_to_shift(1, tb.t, nullptr, &found, &r)),
              UTILS_STATUS_SUCCESS);
    EXPECT_EQ(found, 0u);
}

TEST_F(Psort, CheckerStopsAtAFailingTable)
{
    // Almost-full 10% gives a threshold of 1, so the checker's pass on a sends a notification.
    DbTable a(params(10, 2, 9, 1, 10, 0));
    ASSERT_EQ(kb_status(add(a, 9, 1)), UTILS_STATUS_SUCCESS);
    // A non-zero answer from a's callback makes the checker stop with Memory Error. The log names
    // the handle as a decimal number.
    a.answer = 16;
    ASSERT_EQ(kb_status(psort_background_register(a.t, PSORT_BACKGROUND_ADD)), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    uint32_t all = 5;
    EXPECT_EQ(kb_status(psort_background_checker(&all)), UTILS_STATUS_MEMORY_ERROR);
    EXPECT_TRUE(cap.logged("Error executing psort background worker handle  [" +
                           std::to_string(reinterpret_cast<uintptr_t>(a.t)) + "] rc [Memory Error]\n"));
    EXPECT_TRUE(cap.logged("Error notify almost big\n"));
    // The reference count is 0 after the failed pass.
    EXPECT_EQ(a.t->refcount, 0u);
    // The callback answers normally again before the handle is removed.
    a.answer = 0;
    EXPECT_EQ(kb_status(psort_background_register(a.t, PSORT_BACKGROUND_REMOVE)), UTILS_STATUS_SUCCESS);
}

TEST_F(Psort, TableDeletedFromItsCallbackLeavesTheBackgroundList)
{
    // One table deletes itself, another removes itself from the list; the
    // third is still visited in the same round.
    auto *a = new DbTable(params(10, 2, 9, 1, 10, 0));
    DbTable b(params(10, 2, 9, 1, 10, 0)), c(params(10, 2, 9, 1, 10, 0));
    for (DbTable *tb : {a, &b, &c})
        ASSERT_EQ(kb_status(add(*tb, 9, 1)), UTILS_STATUS_SUCCESS);
    a->hook = [&](uint32_t ev, const void *) {
        if (ev == PSORT_EVENT_ALMOST_FULL) {
            EXPECT_EQ(kb_status(psort_clear_table(a->t)), UTILS_STATUS_SUCCESS);
        }
    };
    b.hook = [&](uint32_t ev, const void *) {
        if (ev == PSORT_EVENT_ALMOST_FULL) {
            EXPECT_EQ(kb_status(psort_background_register(b.t, PSORT_BACKGROUND_REMOVE)), UTILS_STATUS_SUCCESS);
        }
    };
    for (DbTable *tb : {a, &b, &c})
        ASSERT_EQ(kb_status(psort_background_register(tb->t, PSORT_BACKGROUND_ADD)), UTILS_STATUS_SUCCESS);
    uint32_t all = 0;
    ASSERT_EQ(kb_status(psort_background_checker(&all)), UTILS_STATUS_SUCCESS);
    // c still receives its almost-full event in the same round, even though a was cleared and b
    // removed itself.
    EXPECT_EQ(c.events, std::vector<uint32_t>{PSORT_EVENT_ALMOST_FULL});
    a->t = nullptr; // freed by the pass
    delete a;
    // The freed table is no longer listed; the next round visits c only.
    ASSERT_EQ(kb_status(psort_background_checker(&all)), UTILS_STATUS_SUCCESS);
    // b left the list from inside its own callback, so removing it again answers Entry not found.
    EXPECT_EQ(kb_status(psort_background_register(b.t, PSORT_BACKGROUND_REMOVE)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(kb_status(psort_background_register(c.t, PSORT_BACKGROUND_REMOVE)), UTILS_STATUS_SUCCESS);
}

TEST_F(Psort, MaintenanceAfterRandomChurnKeepsTheTableSound)
{
    for (uint32_t seed = 100; seed < 106; seed++) {
        // Six seeds on an 80-slot table with delta 3 and priorities 0..12.
        RandomRun run(seed, 80, 3, 12, 0);
        for (int step = 0; step < 800; step++) {
            // Operation mix: 45% adds, 30% deletes, 5% priority changes, 4% resizes, 16%
            // maintenance passes.
            const uint32_t op = run.pick(100);
            if (op < 45)
                run.add_one();
            else if (op < 75)
                run.delete_one();
            else if (op < 80)
                run.change_priorities();
            else if (op < 84)
                run.resize();
            else {
                uint32_t complete = 0;
                ASSERT_EQ(kb_status(psort_background_worker(run.tb.t, &complete)), UTILS_STATUS_SUCCESS);
            }
            ASSERT_FALSE(HasFatalFailure()) << "seed " << seed << " step " << step;
            ASSERT_EQ(run.verify(), "") << "seed " << seed << " step " << step << ": " << run.tb.layout();
        }
        // After the churn, passes must settle within the default bound, and the model must still
        // match.
        EXPECT_GT(settle(run.tb), 0) << "seed " << seed;
        ASSERT_EQ(run.verify(), "");
    }
}

} // namespace

// --- allocation failures -----------------------------------------------------------

namespace {

using testsupport::FaultWindow;

// A representative life of a table through the public interface, each call
// run with the library's allocation n failing (0: none): creation, adds that
// grow, create and slide regions, growth, adds that need more element objects
// than creation made, deletes, maintenance passes, stepwise and whole
// shrinks, the dumps and deletion. After every call the table must equal
// the shadow of the hardware table and the model of live entries; a call
// that fails must have met a failed allocation and answer with one of the
// statuses its operation gives.
struct FaultyLife : psort_test::CallJudge<FaultyLife> {
    // The table is created deferred so that init itself runs under the fault window and gets
    // judged.
    DbTable tb{DbTable::Deferred{}, 64};
    std::map<uint64_t, int32_t> live;
    // Fails the library's allocation n according to the mode. n = 0 fails none.
    FaultWindow w;
    uint64_t next_key = 1;
    // The largest element_count seen. It shows the run needed more elements than creation
    // provided.
    uint32_t peak_elements = 0;
    FILE *dump_to; // a stream registered with the pretty printer

    FaultyLife(unsigned long n, alloc_fault_mode mode, FILE *dump) : w(n, mode), dump_to(dump) {}

    // Judges the status of the call just made and the table it left.
    void judge(const char *what, utils_status_t rc, std::initializer_list<utils_status_t> on_fault)
    {
        // judge_call receives the status, the statuses allowed on a fault, and a check. The check
        // compares the table with its shadow and each live key's region priority with the model.
        judge_call(what, rc, on_fault, [&] {
            std::string err;
            // A failed or absent init leaves no table to compare.
            if (!tb.t || tb.rc != UTILS_STATUS_SUCCESS)
                return err;
            peak_elements = std::max(peak_elements, tb.t->element_count);
            err = tb.check();
            for (const auto &kv : live) {
                auto idx = tb.shadow.index_of(kv.first);
                psort_region_t *r = idx ? tb.element_at(*idx) : nullptr;
                if (!r || r->priority != kv.second)
                    err += "key " + std::to_string(kv.first) + " lost; ";
            }
            return err;
        });
    }

    void add(int32_t prio)
    {
        psort_entry_t e = {next_key, prio, 0xFFFFFFFFu};
        utils_status_t rc = psort_entry_set(tb.t, PSORT_ENTRY_ADD, &e);
        {
            // Paused, the window cannot fail the test's own map and shadow allocations, so
            // failures land only on the library's calls.
            FaultWindow::Pause pause;
            if (rc == UTILS_STATUS_SUCCESS) {
                tb.shadow.add(e.index, next_key);
                live[next_key] = prio;
            }
            // The key is consumed even when the add failed, so a retry never reuses it.
            next_key++;
        }
        judge("add", rc, {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
    }

    void del(uint64_t key)
    {
        std::optional<uint32_t> idx;
        int32_t prio = 0;
        {
            FaultWindow::Pause pause;
            auto it = live.find(key);
            // A key already deleted, or never added because its add failed, is skipped.
            if (it == live.end())
                return;
            idx = tb.shadow.index_of(key);
            prio = it->second;
        }
        psort_entry_t e = {key, prio, idx.value_or(0xFFFFFFFFu)};
        utils_status_t rc = psort_entry_set(tb.t, PSORT_ENTRY_DELETE, &e);
        {
            FaultWindow::Pause pause;
            if (rc == UTILS_STATUS_SUCCESS) {
                tb.shadow.slot[*idx].reset();
                live.erase(key);
            }
        }
        judge("delete", rc, {}); // deletes allocate nothing
    }

    void resize(uint32_t to, uint32_t step_mode)
    {
        // Up to 64 calls are made, so a stepwise shrink can finish.
        for (int call = 0; call < 64; call++) {
            int32_t moved = 0;
            utils_status_t rc = psort_table_resize(tb.t, to, step_mode, &moved);
            {
                FaultWindow::Pause pause;
                if (rc == UTILS_STATUS_SUCCESS && tb.t->table_size == to)
                    tb.shadow.resize(std::max<uint32_t>(to, static_cast<uint32_t>(tb.shadow.slot.size())));
            }
            judge("resize", rc, {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
            // The loop stops on a failure, on reaching the target, or on a call that moved
            // nothing.
            if (rc != UTILS_STATUS_SUCCESS || tb.t->table_size == to || moved == 0)
                return;
        }
    }

    void run()
    {
        // 8 slots, delta 2, priorities 0..20, almost-full 90% and almost-empty 0%.
        utils_status_t rc = tb.init(psort_init_params_t{8, 2, 20, 0, 90, 0, 0, nullptr});
        judge("init", rc, {UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
        if (rc != UTILS_STATUS_SUCCESS)
            return;
        // Fills the regions, grows one into the hole, carves new regions
        // out of holes and out of a region's spare slot.
        for (int32_t p : {20, 20, 20, 0, 0, 10, 5})
            add(p);
        // Whole growth to 40 slots in one call.
        resize(40, 0);
        // New regions above and below: slides of whole chains of regions,
        // and more elements than creation provided for.
        for (int32_t p : {0, 0, 0, 3, 2, 1, 19, 18, 17, 16, 15, 14, 13, 12, 11, 20, 20})
            add(p);
        for (uint64_t k : {2u, 5u, 9u, 14u, 20u})
            del(k);
        for (int pass = 0; pass < 8; pass++) {
            uint32_t complete = 0;
            judge("background pass", psort_background_worker(tb.t, &complete),
                  {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
        }
        // Registration may fail only with Error. The removal below is not judged, so it runs even
        // if registration failed.
        judge("register", psort_background_register(tb.t, PSORT_BACKGROUND_ADD), {UTILS_STATUS_ERROR});
        uint32_t all = 0;
        judge("checker", psort_background_checker(&all),
              {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
        psort_background_register(tb.t, PSORT_BACKGROUND_REMOVE);
        // A stepwise shrink to used + 6, then a whole one to used + 2.
        const uint32_t used = tb.t->table_size - tb.t->total_free_entries;
        resize(used + 6, 1);
        resize(used + 2, 0);

        std::vector<psort_table_record_t> recs;
        {
            FaultWindow::Pause pause;
            // The record buffer is sized while paused, and its size is passed in as the count.
            recs.resize(tb.t->table_size);
        }
        uint32_t count = static_cast<uint32_t>(recs.size());
        judge("dump table", psort_dump_table(tb.t, recs.data(), &count), {});
        psort_info_stats_t st = {};
        judge("statistics", psort_info_stats_get(tb.t, &st), {});
        judge("debug dump", psort_debug_dump(tb.t, dump_to), {});
    }
};

class PsortFaults : public psort_test::DumpingFaults {
protected:
    // Each test parameter sets the library's verbosity for its run.
    void verbosity(uint32_t level) override { qz_PSORT_verb_level = level; }
};

TEST_P(PsortFaults, EveryFailedAllocationIsAStatusAndLeavesTheTableSound)
{
    // The psort memory count before any run. A leak shows as a difference at the end of each sweep
    // step.
    const uint32_t baseline = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E);
    unsigned long total = 0;
    {
        // The fault-free run counts how many allocations the library makes during the life.
        FaultyLife life(0, ALLOC_FAULT_ONCE, txt.fp());
        life.run();
        total = life.w.seen();
        ASSERT_EQ(life.trouble, "");
        // More elements than creation made objects and list links for.
        ASSERT_GT(life.peak_elements, 9u);
    }
    // More than 40 allocations, so the sweep reaches failures deep into the life.
    ASSERT_GT(total, 40u);
    RecordProperty("allocations", static_cast<int>(total));
    // sweep calls the body with allocation numbers up to total, each with a mode, shown in
    // messages as "once" or "from".
    alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
        alloc_fault_disarm(); // the window arms for the library's calls only
        const char *how = mode == ALLOC_FAULT_ONCE ? "once" : "from";
        FaultyLife life(n, mode, txt.fp());
        life.run();
        // The window is paused before the checks below, so they run without failures.
        life.w.pause();
        EXPECT_EQ(life.trouble, "") << "allocation " << n << " " << how;
        // When init succeeded, the table must still work: it grows by 8 slots, then key 999 at
        // priority 7 is added and deleted.
        if (life.tb.t && life.tb.rc == UTILS_STATUS_SUCCESS) {
            // Disarmed, the table takes more slots and entries.
            EXPECT_EQ(kb_status(psort_table_resize(life.tb.t, life.tb.t->table_size + 8, 0, nullptr)),
                      UTILS_STATUS_SUCCESS);
            // Keeps the shadow at least 64 long and as long as the grown table.
            life.tb.shadow.resize(std::max<uint32_t>(life.tb.t->table_size, 64));
            psort_entry_t e = {999, 7, 0};
            EXPECT_EQ(kb_status(psort_entry_set(life.tb.t, PSORT_ENTRY_ADD, &e)), UTILS_STATUS_SUCCESS)
                << n << " " << how;
            EXPECT_EQ(kb_status(psort_entry_set(life.tb.t, PSORT_ENTRY_DELETE, &e)), UTILS_STATUS_SUCCESS)
                << n << " " << how;
            EXPECT_EQ(life.tb.check(), "") << n << " " << how;
        }
        // The table is freed even when init failed, since a failed init can still hand back a
        // table.
        if (life.tb.t) {
            EXPECT_EQ(kb_status(psort_clear_table(life.tb.t)), UTILS_STATUS_SUCCESS);
            life.tb.t = nullptr;
        }
        // Back at the baseline count, so no failure point leaks psort memory.
        EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E), baseline) << "allocation " << n << " " << how;
    });
}

// Failure paths run both with logging off and at the debug level.
INSTANTIATE_TEST_SUITE_P(Verbosity, PsortFaults, ::testing::Values(0u, QZ_VERBOSITY_LEVEL_DEBUG));

} // namespace

namespace {

// Growing a table to 2^31 - 1 slots in a process whose address space ends a
// little above what it uses: the growth answers UTILS_STATUS_NO_MEMORY and the
// table still works.
// In a child, since the limit holds for the whole process; the child answers
// through its exit status (0, or the number of the check that failed).
TEST_F(Psort, GrowthBeyondTheAddressSpaceAnswersNoMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory takes terabytes of address space: no
    // small limit can be set. The sweeps cover the failed growth there.
    GTEST_SKIP() << "address-space limit impossible under a sanitizer";
#endif
    // Stdio buffers are flushed first, so the child cannot write the parent's buffered output a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        qz_log_set_stderr(0);
        auto run = [] {
            // 64 slots, delta 4 and priorities 0..9, filled with 12 entries so the failed growth
            // has contents to preserve.
            DbTable tb(params(64, 4, 9, 0));
            if (tb.rc != UTILS_STATUS_SUCCESS)
                return 1;
            for (uint64_t k = 1; k <= 12; k++)
                if (add(tb, static_cast<int32_t>(k % 10), k) != UTILS_STATUS_SUCCESS)
                    return 2;
            // The first field of /proc/self/statm is the total program size in pages.
            long pages = 0;
            if (FILE *f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(f);
            }
            if (pages <= 0)
                return 3;
            // The limit is the current size plus 64 MiB. For example, 50,000 pages of 4096 bytes
            // is about 205 MB, so the limit is about 272 MB.
            const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
            const struct rlimit rl = {limit, limit};
            if (setrlimit(RLIMIT_AS, &rl) != 0)
                return 4;
            // Growth to 0x7fffffff slots cannot fit under that limit and must answer No memory.
            if (psort_table_resize(tb.t, 0x7fffffffu, 0, nullptr) != UTILS_STATUS_NO_MEMORY)
                return 5;
            // The table is unchanged after the refusal: still 64 slots and matching its shadow.
            if (tb.t->table_size != 64 || !tb.check().empty())
                return 6;
            // Usable: more entries, a growth that fits, a delete, a shrink.
            for (uint64_t k = 13; k <= 20; k++)
                if (add(tb, 9, k) != UTILS_STATUS_SUCCESS)
                    return 7;
            if (psort_table_resize(tb.t, 96, 0, nullptr) != UTILS_STATUS_SUCCESS)
                return 8;
            tb.shadow.resize(96);
            if (del(tb, 9, 13) != UTILS_STATUS_SUCCESS ||
                psort_table_resize(tb.t, 48, 0, nullptr) != UTILS_STATUS_SUCCESS)
                return 9;
            tb.shadow.resize(48);
            if (!tb.check().empty())
                return 10;
            const utils_status_t rc = psort_clear_table(tb.t);
            tb.t = nullptr;
            return rc == UTILS_STATUS_SUCCESS ? 0 : 11;
        };
        // Code 12 stays if run throws, for example from the test's own allocations under the
        // limit.
        int code = 12; // the test's own bookkeeping found no memory
        try {
            code = run();
        } catch (...) {
        }
        // _exit ends the child without running exit handlers or the test framework's teardown,
        // which belong to the parent.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must exit normally. A signal is reported with its number.
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // A non-zero exit code is the number of the check that failed in the child.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "check that failed in the child";
}

} // namespace
