// Priority-sorted table database: creation and release, references, lookups
// and export, the region and hole primitives, block moves, slides, shrinks,
// defragmentation, priority changes and the optimal hole size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "gen_utils.h"
#include "gen_utils_internal.h"
#include "log_capture.h"
#include "psort_db.h"
#include "psort_db_internal.h"
#include "psort_fixture.h"
#include "qz_comp_test.h"
#include "qz_log_capture.h"
#include "status_print.h"

namespace {

using psort_test::DbTable;
using testsupport::kb_status;
using testsupport::LogCapture;

// Fixture for every test in this file; tests that inject allocation faults or lower
// qz_PSORT_verb_level rely on its teardown to undo both.
class PsortDb : public ::testing::Test {
protected:
    // Runs even after a failed assertion, so a fault left armed or a verbosity left at 0 or debug
    // level never reaches the next test; 3 is the level the tests take as their starting point.
    void TearDown() override
    {
        qz_comp_fault_clear();
        qz_PSORT_verb_level = 3;
    }
};

// --- creation, thresholds, release -------------------------------------------

TEST_F(PsortDb, CreationSetsCountersAndThresholds)
{
    // Size 10, delta 3, priorities 7 down to 1, notifications on, then 85 and 20; the expectations
    // below read these as percentages of the size rounded down: 85 of 10 is 8.5, giving 8, and 20
    // of 10 gives 2.
    DbTable tb(10, 3, 7, 1, true, 85, 20);
    psort_table_t *t = tb.t;
    EXPECT_EQ(t->table_size, 10u);
    EXPECT_EQ(t->total_free_entries, 10u);
    EXPECT_EQ(t->entry_obj_count, 10u);
    // One slot object per slot waits in the entry pool while nothing is laid out.
    EXPECT_EQ(cl_list_count(&t->entry_pool), 10u);
    EXPECT_EQ(t->almost_full_threshold, 8u);
    EXPECT_EQ(t->almost_empty_threshold, 2u);
    EXPECT_EQ(t->element_count, 0u);
    EXPECT_EQ(psort_db_get_table_size(t), 10u);
    EXPECT_EQ(psort_db_get_table_actual_free_space(t), 10u);
    EXPECT_EQ(psort_db_get_table_almost_full_threshold_num(t), 8u);
    EXPECT_EQ(psort_db_get_table_almost_empty_threshold_num(t), 2u);
}

// Here the fourth element is refused, and the refusal costs the pool nothing.
TEST_F(PsortDb, SinglePriorityPoolHoldsThreeElements)
{
    // Maximum and minimum priority are both 4, so the table is single-priority.
    DbTable tb(10, 2, 4, 4);
    // Three elements use 8 of the 10 slots, leaving 2 slot objects in the pool.
    tb.lay("R4:2 H:3 H:3");
    LogCapture cap;
    // A fourth element, a 2-slot hole at offset 8, is refused; the pool count of 2 afterwards
    // shows it took no slot object.
    EXPECT_EQ(kb_status(psort_db_allocate_region(tb.t, PSORT_DB_TYPE_HOLE, 0, 8, 2)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_TRUE(cap.logged("No resources in regions holes free pool\n"));
    // The refused element gave nothing back wrongly and took no slot.
    EXPECT_EQ(cl_list_count(&tb.t->entry_pool), 2u);
}

// A 64-slot table with a priority range as wide as int32 still lays one region per slot.
TEST_F(PsortDb, WidePriorityRangeStillHoldsManyRegions)
{
    // The priority range spans the whole int32 range, yet only 64 slots exist.
    DbTable tb(64, 1, INT32_MAX, INT32_MIN);
    std::string text;
    // Builds "R1000:1 R999:1 ... R937:1": layouts list elements from index 0 with priorities
    // falling, as every layout string in this file does.
    for (int i = 0; i < 64; i++)
        text += "R" + std::to_string(1000 - i) + ":1 ";
    tb.lay(text);
    // All 64 one-slot regions exist at once; the width of the priority range does not limit how
    // many regions are laid.
    EXPECT_EQ(tb.t->region_count, 64u);
    EXPECT_EQ(tb.check(), "");
}

TEST_F(PsortDb, CreationFailures)
{
    // kind and skip go to qz_comp_fault_inject; what is the text logged between "Failure - " and
    // the full stop, and also labels a failing case.
    struct Case {
        uint32_t kind;
        uint32_t skip;
        kb_status rc;
        const char *what;
    } cases[] = {
        {QZ_COMP_FAULT_ALLOC, 0, UTILS_STATUS_NO_MEMORY, "Allocate pSort table memory"},
        {QZ_COMP_FAULT_POOL_INIT, 0, UTILS_STATUS_NO_MEMORY, "Allocate PSORT regions pool"},
    };
    for (const auto &c : cases) {
        LogCapture cap;
        psort_table_t *t = nullptr;
        psort_init_params_t p = {8, 2, 3, 0, 0, 0, 0, nullptr};
        // The third argument, 1, makes a single allocation of that kind fail after skip successful
        // ones; here skip 0 makes the first one fail.
        qz_comp_fault_inject(c.kind, c.skip, 1);
        EXPECT_EQ(kb_status(psort_db_init(&t, &p)), c.rc) << c.what;
        // Cleared at once so the log checks and the next case run without faults.
        qz_comp_fault_clear();
        // A failed init leaves the output pointer null, so no half-built table reaches the caller.
        EXPECT_EQ(t, nullptr);
        EXPECT_TRUE(cap.logged(std::string("Failure - ") + c.what + ".\n")) << c.what;
    }
}

TEST_F(PsortDb, MissingSlotObjectShowsWhenLayingOut)
{
    LogCapture cap;
    psort_table_t *t = nullptr;
    psort_init_params_t p = {4, 2, 3, 0, 0, 0, 0, nullptr};
    // With skip 3 the fourth allocation fails; init still answers success and only logs the
    // failure.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 3, 1); // record, then two slots, then a refusal
    ASSERT_EQ(kb_status(psort_db_init(&t, &p)), UTILS_STATUS_SUCCESS);
    qz_comp_fault_clear();
    EXPECT_TRUE(cap.logged("Failure - Allocate pSort table memory.\n"));
    // Of the four slot objects one is missing, so the pool holds 3 for a 4-slot table.
    EXPECT_EQ(cl_list_count(&t->entry_pool), 3u);
    // A 4-slot hole at offset 0 needs one slot object more than the pool holds.
    EXPECT_EQ(kb_status(psort_db_allocate_region(t, PSORT_DB_TYPE_HOLE, 0, 0, 4)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_TRUE(cap.logged("Not enough entry elements in psort pool\n"));
    // The refused hole gave its slots back.
    EXPECT_EQ(cl_list_count(&t->entry_pool), 3u);
    // The refused hole left no element behind.
    EXPECT_EQ(t->element_count, 0u);
    // A table with a missing slot object can still be released.
    EXPECT_EQ(kb_status(psort_db_clear_table(t)), UTILS_STATUS_SUCCESS);
}

TEST_F(PsortDb, ReleaseReturnsAllAccountedMemory)
{
    // Slot objects still waiting in the entry pool go with the table too.
    const uint32_t before = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E);
    psort_table_t *t = nullptr;
    psort_init_params_t p = {100, 10, 5, 0, 0, 0, 0, nullptr};
    ASSERT_EQ(kb_status(psort_db_init(&t, &p)), UTILS_STATUS_SUCCESS);
    // Init itself allocates under that type, so the count rises above the baseline.
    EXPECT_GT(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E), before);
    // Arguments are type, priority, offset and size: a 10-slot region of priority 5 at 0 takes
    // slot objects out of the pool, so release has to free both those held by elements and those
    // still pooled.
    ASSERT_EQ(kb_status(psort_db_allocate_region(t, PSORT_DB_TYPE_REGION, 5, 0, 10)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(psort_db_clear_table(t)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E), before);
}

// --- references and deferred deletion ----------------------------------------

TEST_F(PsortDb, DeleteWhileReferencedMarksOnly)
{
    psort_table_t *t = nullptr;
    psort_init_params_t p = {8, 2, 3, 0, 0, 0, 0, nullptr};
    ASSERT_EQ(kb_status(psort_db_init(&t, &p)), UTILS_STATUS_SUCCESS);
    // One reference is held, so the clear below can only mark the table.
    psort_db_take_ref(t);
    LogCapture cap;
    EXPECT_EQ(kb_status(psort_db_clear_table(t)), UTILS_STATUS_SUCCESS);
    // Marked, not freed: the handle stays usable while the reference is held.
    EXPECT_EQ(psort_db_is_deleted(t), 1u);
    // The first clear on a referenced table is silent.
    EXPECT_TRUE(cap.logs().empty());
    // A second clear of the same referenced table still answers success but logs the double
    // delete.
    EXPECT_EQ(kb_status(psort_db_clear_table(t)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(cap.logged("Trying to delete psort table twice while referenced\n"));
    cap.clear();
    // Not allowed to free here: the table stays marked.
    EXPECT_EQ(kb_status(psort_db_release_ref(t, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(cap.logged("Psort table deleted while referenced, in a flow where it is not allowed\n"));
    // The reference count drops to 0 while destroy stays set, so only a later clear frees the
    // table.
    EXPECT_EQ(t->refcount, 0u);
    EXPECT_EQ(t->destroy, 1u);
    EXPECT_EQ(kb_status(psort_db_clear_table(t)), UTILS_STATUS_SUCCESS); // frees it
}

TEST_F(PsortDb, ReleaseWithPermissionFreesMarkedTable)
{
    psort_table_t *t = nullptr;
    psort_init_params_t p = {8, 2, 3, 0, 0, 0, 0, nullptr};
    ASSERT_EQ(kb_status(psort_db_init(&t, &p)), UTILS_STATUS_SUCCESS);
    // Two references; the clear below marks the table.
    psort_db_take_ref(t);
    psort_db_take_ref(t);
    EXPECT_EQ(kb_status(psort_db_clear_table(t)), UTILS_STATUS_SUCCESS);
    // The second argument 1 allows the release to free; with one reference left nothing is freed
    // yet.
    EXPECT_EQ(kb_status(psort_db_release_ref(t, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(t->refcount, 1u);
    // Last reference, with permission, on a marked table: the release frees it, so t must not be
    // used after this call.
    EXPECT_EQ(kb_status(psort_db_release_ref(t, 1)),
              UTILS_STATUS_SUCCESS); // freed; the sanitizer build checks for leaks
}

TEST_F(PsortDb, ReleaseAtZeroLogsAssertionAndKeepsZero)
{
    DbTable tb(8, 2, 3, 0);
    LogCapture cap;
    // Releasing with no reference held shows up as an assertion line in the log, not in the
    // status, which stays success.
    EXPECT_EQ(kb_status(psort_db_release_ref(tb.t, 1)), UTILS_STATUS_SUCCESS);
    // The count does not wrap below zero.
    EXPECT_EQ(tb.t->refcount, 0u);
    EXPECT_TRUE(cap.logged_containing("ASSERT in psort_db.cpp["));
}

// --- lookups, getters, notifications -----------------------------------------

TEST_F(PsortDb, NullTableAnswers)
{
    LogCapture cap;
    psort_region_t *r = nullptr;
    uint32_t v = 0;
    EXPECT_EQ(kb_status(psort_db_clear_table(nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_db_get_region(nullptr, 1, &r)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_db_validate_priority(nullptr, 1)), UTILS_STATUS_PARAM_NULL);
    // The size getter answers with a number rather than a status; for a null table the expectation
    // is 8.
    EXPECT_EQ(psort_db_get_table_size(nullptr), 8u);
    EXPECT_EQ(kb_status(psort_db_get_table_total_regions_size(nullptr, &v)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_db_is_single_priority(nullptr, &v)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_db_add_entry(nullptr, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_db_prio_change(nullptr, 0, 1, 1)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(psort_db_get_table_optimal_hole_size(nullptr, &v, &v)), UTILS_STATUS_PARAM_NULL);
    // Every captured line must be the null message.
    for (const auto &line : cap.logs())
        EXPECT_EQ(line, "NULL params\n");
    // Nine calls above and nine lines: each null call logs exactly once, the size getter included.
    EXPECT_EQ(cap.logs().size(), 9u);
}

TEST_F(PsortDb, ErrorsAreWrittenAtLevelZero)
{
    // TearDown sets the level back to 3.
    qz_PSORT_verb_level = 0;
    LogCapture cap;
    // Errors are still written at verbosity 0.
    EXPECT_EQ(kb_status(psort_db_clear_table(nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(cap.logged("NULL params\n"));
}

TEST_F(PsortDb, LookupsAndNeighbourHoles)
{
    DbTable tb(20, 3, 9, 1);
    // Lays out H[0..1] R9[2..4] H[5..9] R5[10..13] R1[14..19] over the 20 slots.
    tb.lay("H:2 R9:3 H:5 R5:4 R1:6");
    // Key 33 at index 3, the middle slot of R9.
    tb.use(3, 33);
    psort_region_t *r9 = tb.region(9), *r5 = tb.region(5), *r = nullptr;
    // Only the low byte of the answer is looked at: 1 when a region of that priority exists.
    EXPECT_EQ(psort_db_get_region(tb.t, 9, &r) & 0xFFu, 1u);
    EXPECT_EQ(r, r9);
    // No region holds priority 7: the answer is 0 and the output is set to null rather than left
    // as it was.
    EXPECT_EQ(psort_db_get_region(tb.t, 7, &r), 0u);
    EXPECT_EQ(r, nullptr);
    // Direction 0 gives the hole above R9, [0..1], 2 slots; direction 1 the hole below, [5..9], 5
    // slots.
    EXPECT_EQ(psort_db_get_hole_free_space(tb.t, r9, 0), 2u);
    EXPECT_EQ(psort_db_get_hole_free_space(tb.t, r9, 1), 5u);
    // R5 has a region, not a hole, below it, so there is no hole space on that side.
    EXPECT_EQ(psort_db_get_hole_free_space(tb.t, r5, 1), 0u); // a region below
    psort_region_t *last = tb.region(1), *first = tb.element_at(0);
    // The last element has nothing below and the first has nothing above; both give 0.
    EXPECT_EQ(psort_db_get_hole_free_space(tb.t, last, 1), 0u);
    EXPECT_EQ(psort_db_get_hole_free_space(tb.t, first, 0), 0u);
    // R9 has 3 slots, one of them used: 1 used and 2 free.
    EXPECT_EQ(psort_db_get_region_used_space(r9), 1u);
    EXPECT_EQ(psort_db_get_region_free_space(r9), 2u);
    uint32_t total = 0, single = 9;
    EXPECT_EQ(kb_status(psort_db_get_table_total_regions_size(tb.t, &total)), UTILS_STATUS_SUCCESS);
    // Only regions count: 3 + 4 + 6 = 13; the 7 hole slots are left out.
    EXPECT_EQ(total, 13u);
    EXPECT_EQ(kb_status(psort_db_is_single_priority(tb.t, &single)), UTILS_STATUS_SUCCESS);
    // Preset to 9 so that the write of 0 is seen: three priorities are present.
    EXPECT_EQ(single, 0u);
    EXPECT_EQ(kb_status(psort_db_validate_priority(tb.t, 9)), UTILS_STATUS_SUCCESS);
    // The table's range is 1..9, so 10 and 0 both fall outside.
    EXPECT_EQ(kb_status(psort_db_validate_priority(tb.t, 10)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_EQ(kb_status(psort_db_validate_priority(tb.t, 0)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    // Key 33, priority 9, index 3: the entry placed above.
    psort_entry_t e = {33, 9, 3};
    EXPECT_EQ(kb_status(psort_db_validate_index_exist(r9, &e)), UTILS_STATUS_SUCCESS);
    e.index = 4;
    // Index 4 lies in R9 but holds no entry.
    EXPECT_EQ(kb_status(psort_db_validate_index_exist(r9, &e)), UTILS_STATUS_ENTRY_NOT_FOUND);
}

TEST_F(PsortDb, NotificationsReachTheCallbackAndFailuresAreLogged)
{
    DbTable tb(8, 2, 3, 0);
    uint32_t flag = 0;
    // The callback records 0 for an almost-full event and 1 for almost-empty, in call order.
    EXPECT_EQ(kb_status(psort_db_notify_almost_full_event(tb.t, &flag)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(psort_db_notify_almost_empty_event(tb.t, &flag)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.events, (std::vector<uint32_t>{0, 1}));
    // A nonzero answer from the callback makes each notify fail with PARAM_ERROR and log the table
    // handle as a decimal number.
    tb.answer = 7;
    LogCapture cap;
    EXPECT_EQ(kb_status(psort_db_notify_almost_full_event(tb.t, &flag)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(psort_db_notify_almost_empty_event(tb.t, &flag)), UTILS_STATUS_PARAM_ERROR);
    const std::string h = std::to_string(reinterpret_cast<uintptr_t>(tb.t));
    EXPECT_TRUE(cap.logged("Error notify almost full notification callback handle [" + h + "]\n"));
    EXPECT_TRUE(cap.logged("Error notify almost empty notification callback handle [" + h + "]\n"));
    // Set back so later calls through tb get success from the callback.
    tb.answer = 0;

    // Fifth argument false: no notification callback; a notify then still answers success.
    DbTable quiet(8, 2, 3, 0, false);
    EXPECT_EQ(kb_status(psort_db_notify_almost_full_event(quiet.t, &flag)), UTILS_STATUS_SUCCESS);
}

TEST_F(PsortDb, ExportListsRegionSlotsByIndex)
{
    DbTable tb(12, 3, 9, 1);
    // Lays out R9[0..2] H[3..6] R5[7..8] R1[9..11]; the used slots are 1, 8 and 9.
    tb.lay("R9:3 H:4 R5:2 R1:3");
    tb.use(1, 11);
    tb.use(8, 18);
    tb.use(9, 19);
    // Room for 20 records; n says how many may be written and comes back as how many were.
    std::vector<psort_table_record_t> recs(20);
    uint32_t n = 20;
    ASSERT_EQ(kb_status(psort_db_get_table(tb.t, recs.data(), &n)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(n, 8u); // holes never appear
    std::vector<uint32_t> idx, used;
    for (uint32_t i = 0; i < n; i++) {
        idx.push_back(recs[i].index);
        used.push_back(recs[i].used);
    }
    // R9's three slots, R5's two and R1's three, in index order; the hole slots 3..6 are absent.
    EXPECT_EQ(idx, (std::vector<uint32_t>{0, 1, 2, 7, 8, 9, 10, 11}));
    EXPECT_EQ(used, (std::vector<uint32_t>{0, 1, 0, 0, 1, 1, 0, 0}));
    // Record 1 is slot 1, the entry keyed 11 at priority 9.
    EXPECT_EQ(recs[1].key, 11u);
    EXPECT_EQ(recs[1].priority, 9);

    // A short array takes the first regions' slots, used before empty.
    n = 4;
    ASSERT_EQ(kb_status(psort_db_get_table(tb.t, recs.data(), &n)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(recs[0].index, 0u);
    EXPECT_EQ(recs[1].index, 1u);
    EXPECT_EQ(recs[2].index, 2u);
    // Within R5 the used slot 8 comes before the empty slot 7, so the fourth record is 8, whereas
    // the full listing gave 7 first.
    EXPECT_EQ(recs[3].index, 8u);

    // A zero-length array is no error and writes nothing.
    n = 0;
    EXPECT_EQ(kb_status(psort_db_get_table(tb.t, recs.data(), &n)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(n, 0u);
}

// --- region and hole primitives ----------------------------------------------

TEST_F(PsortDb, InsertionPicksTheSlotThatKeepsEntriesPacked)
{
    struct Case {
        // Slots of R5 holding entries before the insert.
        std::vector<uint32_t> used;
        // The index the new entry must get.
        uint32_t expect;
    } cases[] = {
        {{12, 13, 14, 15, 16, 17, 18, 19}, 11},
        {{10, 11, 12, 13, 14, 15, 16, 17}, 18},
        {{}, 10},
        {{10, 15}, 11},
    };
    for (const auto &c : cases) {
        DbTable tb(20, 10, 5, 1);
        // Region R5 covers 10..19 below a 10-slot hole.
        tb.lay("H:10 R5:10");
        for (uint32_t i : c.used)
            tb.use(i, i);
        psort_entry_t e = {77, 5, 0};
        ASSERT_EQ(kb_status(psort_db_insert_entry_to_region(tb.t, tb.region(5), &e)), UTILS_STATUS_SUCCESS);
        // Traces: with 12..19 used the free slot next to the block is 11; with 10..17 it is 18; an
        // empty region gives its first slot, 10; with 10 and 15 used the entry goes right after
        // 10, at 11.
        EXPECT_EQ(e.index, c.expect);
        // The shadow learns the new entry so check compares the table against it.
        tb.shadow.add(e.index, 77);
        EXPECT_EQ(tb.check(), "");
    }
}

TEST_F(PsortDb, InsertionRefusals)
{
    DbTable tb(4, 2, 5, 1);
    tb.lay("R5:2 R1:2");
    // Both R5 slots, 0 and 1, are used.
    tb.use_range(0, 1);
    // Set to a nonzero state so the reset to 0 after a failed insert can be seen.
    tb.t->worker_state = PSORT_BACKGROUND_STATE_STEADY_E;
    LogCapture cap;
    psort_entry_t e = {7, 5, 0};
    // No free slot in R5: refused, and the background worker state goes back to 0.
    EXPECT_EQ(kb_status(psort_db_insert_entry_to_region(tb.t, tb.region(5), &e)), UTILS_STATUS_ERROR);
    EXPECT_TRUE(cap.logged("Failed to insert entry. No empty space in region\n"));
    EXPECT_EQ(tb.t->worker_state, 0u);
    e.priority = 5;
    // R1's priority differs from the entry's 5: refused without placing it.
    EXPECT_EQ(kb_status(psort_db_insert_entry_to_region(tb.t, tb.region(1), &e)), UTILS_STATUS_ERROR);
    EXPECT_TRUE(cap.logged("Failed to insert entry with different priority to region\n"));
    // Neither refusal changed the table.
    EXPECT_EQ(tb.check(), "");
}

TEST_F(PsortDb, RemovalChecksTheIndex)
{
    DbTable tb(30, 10, 5, 1);
    // R5 spans 10..19 between two 10-slot holes.
    tb.lay("H:10 R5:10 H:10");
    tb.use(12, 1);
    LogCapture cap;
    psort_entry_t e = {1, 5, 25};
    // 25 lies in the hole below; the log names the region's bounds and size.
    EXPECT_EQ(kb_status(psort_db_remove_entry_from_region(tb.t, tb.region(5), &e)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_TRUE(cap.logged("Index 25 is not in Region P5 [10..19] size 10\n"));
    cap.clear();
    e.index = 13;
    // Slot 13 is inside the region but empty: not found, with nothing logged.
    EXPECT_EQ(kb_status(psort_db_remove_entry_from_region(tb.t, tb.region(5), &e)), UTILS_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(cap.logs().empty());
    e.index = 12;
    EXPECT_EQ(kb_status(psort_db_remove_entry_from_region(tb.t, tb.region(5), &e)), UTILS_STATUS_SUCCESS);
    // Back to all 30 slots free.
    EXPECT_EQ(tb.t->total_free_entries, 30u);
    // The key stays stored in the freed slot.
    psort_db_entry_t *s = nullptr;
    // The freed slot 12 is an empty slot of R5, and its key is still 1.
    ASSERT_EQ(kb_status(psort_db_region_hole_get_empty_entry(tb.region(5), 12, &s)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(s->key, 1u);
}

TEST_F(PsortDb, EmptySlotsCrossBorders)
{
    DbTable tb(30, 10, 5, 1);
    // The hole below R5 starts at 20, which element_at finds.
    tb.lay("H:10 R5:10 H:10");
    psort_region_t *r = tb.region(5), *below = tb.element_at(20);
    // The first argument gains slots from the second: R5 takes the top 3 slots of the hole below,
    // 20..22.
    ASSERT_EQ(kb_status(__psort_db_region_hole_reassign_empty_space(r, below, 3)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.layout(), "H[0..9] R5[10..22] H[23..29]");
    tb.t->sum_of_holes -= 3; // the caller's part
    EXPECT_EQ(tb.check(), "");

    // Slot 22, now the bottom of R5, holds an entry.
    tb.use(22, 5);
    LogCapture cap;
    // Handing R5's bottom 3 slots, 20..22, back to the hole fails because 22 is not empty.
    EXPECT_EQ(kb_status(__psort_db_region_hole_reassign_empty_space(below, r, 3)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Error reassigning empty space, Index 22 not found in source Region P5 [10..22] size 13 "
                           "empty space\n"));
    EXPECT_EQ(tb.check(), ""); // nothing moved
    // The hole at 0 has 10 slots; 11 is more than it can give.
    EXPECT_EQ(kb_status(__psort_db_region_hole_reassign_empty_space(r, tb.element_at(0), 11)),
              UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Error moving empty space, count 11 is larger than source Hole P0 [0..9] size 10\n"));
    // The hole at 0 and the hole at 23 do not touch, so no slots can pass between them.
    EXPECT_EQ(kb_status(__psort_db_region_hole_reassign_empty_space(below, tb.element_at(0), 1)),
              UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Error moving empty space, source Hole P0 [0..9] size 10and destination Hole P0 [23..29] "
                           "size 7not consecutive\n"));
    // Nothing to move is no error, whichever side the source is on.
    EXPECT_EQ(kb_status(__psort_db_region_hole_reassign_empty_space(below, r, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(__psort_db_region_hole_reassign_empty_space(r, below, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.check(), "");
}

TEST_F(PsortDb, NewElementWithEqualStartIsLinkedBefore)
{
    DbTable tb(10, 2, 5, 1);
    // Lays out H[0..3] R1[4..9].
    tb.lay("H:4 R1:6");
    // A zero-size element at 4 goes before the region that starts there.
    ASSERT_EQ(kb_status(psort_db_allocate_region(tb.t, PSORT_DB_TYPE_REGION, 3, 4, 0)), UTILS_STATUS_SUCCESS);
    // Elements in list order: the hole, the new R3, then R1.
    auto els = psort_test::elements(tb.t);
    ASSERT_EQ(els.size(), 3u);
    EXPECT_EQ(els[1]->priority, 3);
    EXPECT_EQ(els[2]->priority, 1);
}

// --- scenarios: lay out, fill, act, check ---------------------------------------
//
// Block moves, slides, region shrinks, gathering of empty slots, placement
// refusals and table shrinks all go the same way: a table is laid out and
// filled, then each step acts on it and says what it must leave. What a step
// leaves unset is not looked at; the consistency of a laid-out table is, after
// every step.

struct Entry {
    // Slot index within the table.
    uint32_t index;
    // Key written into that slot.
    uint64_t key;
};

// Entries at first..last keyed base + index.
std::vector<Entry> span(uint32_t first, uint32_t last, uint64_t base = 1000)
{
    std::vector<Entry> out;
    for (uint32_t i = first; i <= last; i++)
        out.push_back({i, base + i});
    return out;
}

// Entries at these indices keyed base + index.
std::vector<Entry> keyed(std::initializer_list<uint32_t> indices, uint64_t base)
{
    std::vector<Entry> out;
    for (uint32_t i : indices)
        out.push_back({i, base + i});
    return out;
}

// What a step does; moved is where an operation that reports its moves
// writes them.
struct Act {
    // Label shown in the scoped trace of a failing step.
    std::string what;
    // Receives the step's move counter; acts that report no moves ignore it.
    std::function<utils_status_t(DbTable &, int32_t *moved)> run;
};

// For example 5 gives "P5", the form used in step labels.
std::string prio_name(int32_t prio)
{
    return "P" + std::to_string(prio);
}

// Moves count slots of the region from src to dst as one block.
Act block_move(int32_t prio, uint32_t dst, uint32_t src, uint32_t count)
{
    return {"move " + std::to_string(count) + " slots of " + prio_name(prio) + " from " + std::to_string(src) + " to " +
                std::to_string(dst),
            [=](DbTable &tb, int32_t *) {
                return __psort_db_region_shift_entries(tb.t, tb.region(prio), dst, src, count);
            }};
}

// Grows the region by count slots into the hole on the given side.
Act expand(int32_t prio, uint32_t direction, uint32_t count)
{
    return {"expand " + prio_name(prio) + (direction == PSORT_DB_DIR_UP ? " up" : " down") + " by " +
                std::to_string(count),
            [=](DbTable &tb, int32_t *) { return psort_db_expand_region(tb.t, tb.region(prio), direction, count); }};
}

// Slides the whole region by count slots and passes the counter on.
Act slide(int32_t prio, uint32_t count, uint32_t direction)
{
    return {"slide " + prio_name(prio) + (direction == PSORT_DB_DIR_UP ? " up" : " down") + " by " +
                std::to_string(count),
            [=](DbTable &tb, int32_t *moved) {
                return psort_db_shift_region(tb.t, tb.region(prio), count, direction, moved);
            }};
}

// Shrinks the region by count slots at the given edge; PSORT_DB_STEP_ONE limits it to one move per
// call.
Act shrink_region(int32_t prio, uint32_t count, uint32_t edge, uint32_t step_mode)
{
    return {"shrink " + prio_name(prio) + " by " + std::to_string(count) +
                (edge == PSORT_DB_EDGE_TOP ? " at the top" : " at the bottom") +
                (step_mode == PSORT_DB_STEP_ONE ? ", one move" : ""),
            [=](DbTable &tb, int32_t *moved) {
                return psort_db_resize_region(tb.t, tb.region(prio), count, edge, step_mode, moved);
            }};
}

// Always gathers upward; zone_start and walk_start are passed through unchanged.
Act gather(int32_t prio, uint32_t zone_start, uint32_t walk_start, uint32_t step_mode)
{
    return {"gather the empty slots of " + prio_name(prio) + " from " + std::to_string(zone_start) +
                (step_mode == PSORT_DB_STEP_ONE ? ", one move" : ""),
            [=](DbTable &tb, int32_t *moved) {
                return psort_db_defrag_region_empty_space_list(tb.t, PSORT_DB_DIR_UP, tb.region(prio), zone_start,
                                                               walk_start, step_mode, moved);
            }};
}

// Defragments a single-priority table with no step limit.
Act defrag_single()
{
    return {"defragment the single priority", [](DbTable &tb, int32_t *moved) {
                return psort_db_defrag_single_priority(tb.t, PSORT_DB_STEP_ALL, moved);
            }};
}

// hole_at is the first index of the hole to split, looked up through element_at.
Act split(uint32_t hole_at, uint32_t type, int32_t prio, uint32_t offset)
{
    return {"split the hole at " + std::to_string(hole_at) + " at offset " + std::to_string(offset),
            [=](DbTable &tb, int32_t *) {
                return psort_db_split_hole_and_allocate_region(tb.t, tb.element_at(hole_at), type, prio, offset);
            }};
}

Act add(int32_t prio, uint64_t key)
{
    return {"add key " + std::to_string(key) + " at " + prio_name(prio),
            [=](DbTable &tb, int32_t *) { return tb.add(prio, key); }};
}

// Passed as report_moved to shrink_table.
constexpr bool kNoCounter = false; // the caller passes no move counter

Act shrink_table(uint32_t new_size, uint32_t step_mode, bool report_moved = true)
{
    return {"shrink the table to " + std::to_string(new_size) + (step_mode == PSORT_DB_STEP_ONE ? ", one move" : ""),
            [=](DbTable &tb, int32_t *moved) {
                // With report_moved false the database gets a null counter, and steps built that
                // way leave moved unchecked.
                return psort_db_decrease_table_size(tb.t, new_size, step_mode, report_moved ? moved : nullptr);
            }};
}

// A reported block move, as the shadow recorded it.
struct Shift {
    uint64_t key;
    uint32_t from, to, size;
    // Defaults to 0 so expected lists written as {key, from, to, size} match records whose
    // reserved field is 0.
    uint32_t reserved = 0;
    // Defaulted comparison, so whole vectors of shifts can be compared in one expectation.
    bool operator==(const Shift &) const = default;
};

// Lets gtest print a Shift readably when two vectors differ.
void PrintTo(const Shift &s, std::ostream *os)
{
    *os << "{key " << s.key << ", " << s.from << " -> " << s.to << ", size " << s.size << ", reserved " << s.reserved
        << "}";
}

// An unset optional, a null string or an empty list means the matching check is skipped in Steps.
struct Step {
    std::vector<Entry> fill;   // put in before the operation
    utils_status_t answer = 0; // the callback's answer during the operation
    bool no_memory = false;    // the component library refuses every allocation meanwhile
    Act act;
    kb_status rc = UTILS_STATUS_SUCCESS;
    int32_t moved_in = 0; // the move counter before the operation: some operations add to it
    // Expected value of the counter after the operation.
    std::optional<int32_t> moved;
    // Expected layout string after the operation.
    const char *layout = nullptr;
    std::vector<std::string> logs;            // each logged during the step
    const char *log_part = nullptr;           // part of a line logged during the step
    std::optional<std::vector<Shift>> shifts; // every block move reported so far
    // Slots that must be used, and slots that must be empty, after the step.
    std::vector<uint32_t> used_at, empty_at;
    std::optional<uint32_t> table_size, num_of_shifts, refcount;
    uint32_t shadow_size = 0; // the shadow follows a table shrink
};

// One table, laid out and filled, then steps run in order, each building on the table the last one
// left.
struct Scenario {
    const char *name;
    // Table size and delta.
    uint32_t n, delta;
    int32_t max_p, min_p;
    // Layout for lay; an empty string lays nothing, and Steps then skips the consistency check.
    const char *lay;
    // Entries placed before the first step.
    std::vector<Entry> used;
    std::vector<Step> steps;
};

// Makes gtest's messages name the scenario.
void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

// clang-format off
const std::vector<Scenario> kScenarios = {
    // Block moves.
    {"BlockMoveReportsOneEventWithTheFirstKey", 30, 30, 5, 5, "R5:30", {{10, 100}, {12, 120}},
     {{.act = block_move(5, 20, 10, 3),
       .shifts = {{{100, 10, 20, 3}}},
       .used_at = {20, 22},
       .empty_at = {21, 10},
       .num_of_shifts = 3},
      // Only empty slots: they swap without a report.
      {.act = block_move(5, 0, 5, 3), .shifts = {{{100, 10, 20, 3}}}, .num_of_shifts = 3}}},
    {"BlockMoveRefusals", 30, 30, 5, 5, "R5:30", {{10, 100}, {20, 200}},
     {// Every slot goes back under its index.
      {.answer = 5,
       .act = block_move(5, 0, 10, 3),
       .rc = UTILS_STATUS_ENTRY_NOT_FOUND,
       .logs = {"Error at psort notification callback handle\n"},
       .num_of_shifts = 0,
       .refcount = 0},
      {.act = block_move(5, 19, 0, 3),
       .rc = UTILS_STATUS_ERROR,
       .logs = {"Error shifting entries into non-empty index 20\n"}},
      {.act = block_move(5, 0, 29, 2),
       .rc = UTILS_STATUS_ERROR,
       .logs = {"Error shifting entries from non-existing index 30\n"}}}},

    // Growing a region into its neighbouring holes.
    {"ExpandIntoNeighbouringHoles", 20, 4, 5, 1, "H:3 R5:4 H:5 R1:8", {},
     {{.act = expand(5, PSORT_DB_DIR_DOWN, 4), .layout = "H[0..2] R5[3..10] H[11..11] R1[12..19]"},
      // Takes all 3, the hole goes.
      {.act = expand(5, PSORT_DB_DIR_UP, 9), .layout = "R5[0..10] H[11..11] R1[12..19]"},
      {.act = expand(5, PSORT_DB_DIR_UP, 1), .rc = UTILS_STATUS_NO_RESOURCES},   // nothing above
      {.act = expand(1, PSORT_DB_DIR_DOWN, 1), .rc = UTILS_STATUS_NO_RESOURCES}, // nothing below
      {.act = expand(5, PSORT_DB_DIR_DOWN, 1)},
      {.act = expand(5, PSORT_DB_DIR_DOWN, 1), .rc = UTILS_STATUS_NO_RESOURCES}}}, // a region below

    // Slides.
    {"SlideUpIntoTheHoleAbove", 30, 10, 5, 1, "H:10 R5:10 R1:10", {{17, 170}, {19, 190}},
     {{.act = slide(5, 4, PSORT_DB_DIR_UP),
       .moved_in = -1,
       .moved = 1,
       .layout = "H[0..5] R5[6..15]u2 H[16..19] R1[20..29]",
       .shifts = {{{170, 16, 6, 4}}}}}},
    {"SlideDownUsesUpTheHoleAndFeedsTheOneAbove", 20, 5, 5, 1, "H:2 R5:5 H:3 R1:10", span(2, 6),
     {{.act = slide(5, 9, PSORT_DB_DIR_DOWN), .layout = "H[0..4] R5[5..9]u5 R1[10..19]"}}},
    {"RefusedSlideLeavesTheLayout", 12, 4, 9, 1, "R9:4 H:2 R5:4 R1:2", {{8, 80}, {9, 90}},
     {{.answer = 5,
       .act = slide(5, 2, PSORT_DB_DIR_UP),
       .rc = UTILS_STATUS_ENTRY_NOT_FOUND,
       .moved_in = 7,
       .moved = 0,
       .layout = "R9[0..3] H[4..5] R5[6..9]u2 R1[10..11]",
       .logs = {"Failed to shift 2 entries from 8 to 4\n"}}}},
    {"SlideRefusals", 20, 5, 5, 1, "R5:5 H:5 R3:5 R1:5", {},
     {// first element
      {.act = slide(5, 1, PSORT_DB_DIR_UP), .rc = UTILS_STATUS_NO_RESOURCES, .moved_in = 7, .moved = 0},
      // toward a region
      {.act = slide(3, 1, PSORT_DB_DIR_DOWN), .rc = UTILS_STATUS_NO_RESOURCES, .moved_in = 7, .moved = 0},
      // last element
      {.act = slide(1, 1, PSORT_DB_DIR_DOWN), .rc = UTILS_STATUS_NO_RESOURCES}}},

    // Shrinking a region, gathering empty slots.
    {"ShrinkHandsEmptySlotsToTheHoleBeside", 30, 10, 5, 1, "H:5 R5:10 H:5 R1:10",
     {{14, 140}, {6, 60}}, // the bottom slot: gathered upward first
     {{.act = shrink_region(5, 3, PSORT_DB_EDGE_BOTTOM, PSORT_DB_STEP_ALL),
       .moved = 1,
       .layout = "H[0..4] R5[5..11]u2 H[12..19] R1[20..29]"},
      {.act = shrink_region(5, 2, PSORT_DB_EDGE_TOP, PSORT_DB_STEP_ALL),
       .layout = "H[0..6] R5[7..11]u2 H[12..19] R1[20..29]"}}},
    {"ShrinkWithoutHoleMakesOneAndStepModeMovesOnce", 20, 10, 5, 1, "R5:10 R1:10",
     span(7, 9), // three entries at the bottom
     {{.act = shrink_region(5, 3, PSORT_DB_EDGE_BOTTOM, PSORT_DB_STEP_ONE),
       .moved = 1,
       .layout = "R5[0..8]u3 H[9..9] R1[10..19]"},
      // No empty slot.
      {.fill = span(1, 6),
       .act = shrink_region(5, 1, PSORT_DB_EDGE_BOTTOM, PSORT_DB_STEP_ONE),
       .rc = UTILS_STATUS_NO_RESOURCES}}},
    {"GatheringStopsAfterOneMoveInStepMode", 10, 10, 5, 5, "R5:10", {{8, 8}, {9, 9}},
     {{.act = gather(5, 2, 9, PSORT_DB_STEP_ONE), .moved = 1, .used_at = {0}, .empty_at = {9}},
      {.act = gather(5, 3, 9, PSORT_DB_STEP_ALL), .moved = 1, .used_at = {1}},
      {.fill = span(2, 9),
       .act = gather(5, 9, 9, PSORT_DB_STEP_ALL),
       .rc = UTILS_STATUS_ERROR,
       .log_part = "No free space for defragging ["}}},
    {"SinglePriorityDefragGathersEmptySlotsAtTheBottom", 12, 10, 4, 4, "R4:10 H:2", keyed({3, 8, 9}, 0),
     {{.act = defrag_single(), .moved = 3, .used_at = {0, 1, 2}}}}, // 3 lies in the bottom zone as well
    {"SinglePriorityDefragRefusesTwoPriorities", 12, 10, 4, 3, "", {},
     {{.act = defrag_single(), .rc = UTILS_STATUS_PARAM_ERROR, .logs = {"Not single-priority\n"}}}},
    {"SinglePriorityDefragOfAHoleMovesNothing", 12, 10, 4, 4, "H:12", {},
     {{.act = defrag_single(), .moved_in = 5, .moved = 0}}},

    // Placement refusals.
    // A single-priority table holds three elements: a split in the middle of
    // its hole needs two more objects than the two in use leave.
    {"SplitWithoutRoomForBothPartsChangesNothing", 10, 2, 9, 9, "R9:2 H:8", {},
     {{.act = split(2, PSORT_DB_TYPE_HOLE, 0, 3),
       .rc = UTILS_STATUS_NO_RESOURCES,
       .layout = "R9[0..1] H[2..9]",
       .logs = {"No resources in regions holes free pool\n"}},
      // At the hole's start only one object is needed.
      {.act = split(2, PSORT_DB_TYPE_HOLE, 0, 0), .layout = "R9[0..1] H[2..3] H[4..9]"}}},
    // The refusal fails the gathering of empty slots, which reports 1.
    {"RefusedShiftStopsThePlacement", 8, 4, 9, 1, "R9:4 R5:4", span(0, 5, 500),
     {{.answer = 5,
       .act = add(9, 7),
       .rc = UTILS_STATUS_ERROR,
       .logs = {"Error at psort notification callback handle\n",
                "Error resize regions for insertion entry to region priority [9] rc [Internal Error]\n"}}}},
    {"WorkingListRefusalEndsWithNoRoom", 12, 4, 9, 1, "R9:2 R7:2 R5:2 H:6", span(0, 5, 500),
     {{.no_memory = true,
       .act = add(9, 7),
       .rc = UTILS_STATUS_NO_RESOURCES,
       .layout = "R9[0..1]u2 R7[2..3]u2 R5[4..5]u2 H[6..11]",
       .logs = {"Error allocating memory!\n"}}}},
    // The new region needs R5 slid down: without the working list neither R5
    // nor R7 moves, and no slot of the hole is handed around.
    {"WorkingListRefusalForANewRegionMovesNothing", 8, 1, 9, 1, "R9:1 R7:1 R5:1 H:5", span(0, 2),
     {{.no_memory = true,
       .act = add(8, 7),
       .rc = UTILS_STATUS_NO_RESOURCES,
       .layout = "R9[0..0]u1 R7[1..1]u1 R5[2..2]u1 H[3..7]",
       .logs = {"Error allocating memory!\n"}},
      {.act = add(8, 7)}}},

    // Table shrinks.
    {"ShrinkSinglePriority", 16, 10, 4, 4, "R4:10 H:6", keyed({2, 3, 5, 7, 8, 9}, 100),
     {{.act = shrink_table(8, PSORT_DB_STEP_ALL),
       .moved = 3, // 7, 8 and 9 leave the bottom zone
       .layout = "R4[0..7]u6",
       .shadow_size = 8}}},
    {"ShrinkSinglePriorityShortensAHoleAboveTheCut", 16, 4, 4, 4, "R4:4 H:12", {{1, 1}},
     {{.act = shrink_table(10, PSORT_DB_STEP_ALL, kNoCounter), .layout = "R4[0..3]u1 H[4..9]", .shadow_size = 10}}},
    {"ShrinkSinglePriorityStepwise", 16, 10, 4, 4, "R4:10 H:6", {{8, 108}, {9, 109}},
     {{.act = shrink_table(8, PSORT_DB_STEP_ONE), .moved = 1, .table_size = 16},
      {.act = shrink_table(8, PSORT_DB_STEP_ONE), .moved = 1, .table_size = 16},
      {.act = shrink_table(8, PSORT_DB_STEP_ONE), .moved = 0, .table_size = 8, .shadow_size = 8}}},
    {"ShrinkSeveralPriorities", 16, 4, 9, 1, "R9:4 R5:4 H:4 H:4", {{1, 1}},
     {{.act = shrink_table(12, PSORT_DB_STEP_ALL, kNoCounter),
       .layout = "R9[0..3]u1 R5[4..7] H[8..11]",
       .shifts = std::vector<Shift>{},
       .shadow_size = 12}}},
    {"ShrinkSeveralPrioritiesMovesEntriesOutOfTheCut", 16, 4, 9, 1, "R9:4 H:4 R1:8", keyed({8, 13, 14}, 100),
     {{.act = shrink_table(12, PSORT_DB_STEP_ALL),
       .moved = 2,
       .layout = "R9[0..3] H[4..7] R1[8..11]u3",
       .shifts = {{{113, 13, 10, 1}, {114, 14, 11, 1}}},
       .shadow_size = 12}}},
    {"ShrinkSeveralPrioritiesStepwise", 16, 4, 9, 1, "R9:4 H:4 R1:8", keyed({8, 13, 14}, 100),
     {{.act = shrink_table(12, PSORT_DB_STEP_ONE), .moved = 1, .table_size = 16},
      {.act = shrink_table(12, PSORT_DB_STEP_ONE), .moved = 1, .table_size = 16},
      {.act = shrink_table(12, PSORT_DB_STEP_ONE),
       .moved = 0,
       .shifts = {{{113, 13, 10, 1}, {114, 14, 11, 1}}},
       .table_size = 12}}},
    {"ShrinkAcrossRegionsKeepsPriorityOrder", 24, 4, 9, 1, "R9:4 H:2 R7:6 R5:4 H:2 R1:6",
     keyed({0, 6, 7, 12, 18, 19, 23}, 100),
     {{.act = shrink_table(10, PSORT_DB_STEP_ALL, kNoCounter), .table_size = 10, .shadow_size = 10}}},
    {"ShrinkRefusals", 16, 4, 9, 1, "R9:4 H:8 R1:4", {},
     {{.act = shrink_table(17, PSORT_DB_STEP_ALL, kNoCounter),
       .rc = UTILS_STATUS_PARAM_ERROR,
       .logs = {"Cannot decrease from 16 to 17\n"}},
      {.act = shrink_table(0, PSORT_DB_STEP_ALL, kNoCounter), .rc = UTILS_STATUS_PARAM_EXCEEDS_RANGE},
      {.act = {"shrink no table",
               [](DbTable &, int32_t *) { return psort_db_decrease_table_size(nullptr, 3, 0, nullptr); }},
       .rc = UTILS_STATUS_PARAM_NULL},
      {.act = shrink_table(16, PSORT_DB_STEP_ALL, kNoCounter)}}},
    {"ShrinkWithoutAnEmptySlotToGive", 16, 4, 4, 4, "R4:16", span(0, 15),
     {{.act = shrink_table(8, PSORT_DB_STEP_ALL, kNoCounter), .rc = UTILS_STATUS_NO_RESOURCES}}},
};
// clang-format on

class PsortDbScenario : public PsortDb, public ::testing::WithParamInterface<Scenario> {};

// Runs every step of one scenario against a single table and stops at the first step that fails.
TEST_P(PsortDbScenario, Steps)
{
    const Scenario &s = GetParam();
    // The remaining constructor arguments keep their defaults.
    DbTable tb(s.n, s.delta, s.max_p, s.min_p);
    tb.lay(s.lay);
    for (const Entry &e : s.used)
        tb.use(e.index, e.key);
    // If laying out or filling failed, no step runs.
    ASSERT_FALSE(HasFailure()) << "the layout";
    for (size_t i = 0; i < s.steps.size(); i++) {
        const Step &step = s.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.act.what);
        // Fill entries add to whatever earlier steps left.
        for (const Entry &e : step.fill)
            tb.use(e.index, e.key);
        // Starts at moved_in, for example -1 or 7, so the expected value shows whether the
        // operation added to the counter or overwrote it.
        int32_t moved = step.moved_in;
        LogCapture cap;
        // The callback answers with step.answer during the operation only.
        tb.answer = step.answer;
        if (step.no_memory)
            qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 100);
        const utils_status_t rc = step.act.run(tb, &moved);
        if (step.no_memory)
            qz_comp_fault_clear();
        // Reset before the checks, so check and later steps get success from the callback.
        tb.answer = 0;

        EXPECT_EQ(kb_status(rc), step.rc);
        // Each check below runs only when the step sets it.
        if (step.moved) {
            EXPECT_EQ(moved, *step.moved);
        }
        if (step.layout) {
            EXPECT_EQ(tb.layout(), step.layout);
        }
        for (const std::string &line : step.logs)
            EXPECT_TRUE(cap.logged(line)) << line;
        if (step.log_part) {
            EXPECT_TRUE(cap.logged_containing(step.log_part)) << step.log_part;
        }
        if (step.shifts) {
            std::vector<Shift> shifts;
            // Turns the shadow's record of every reported move so far into Shift values.
            for (const psort_shift_info_t &r : tb.shadow.shifts)
                shifts.push_back({r.key, r.from, r.to, r.size, r.reserved});
            EXPECT_EQ(shifts, *step.shifts);
        }
        for (uint32_t index : step.used_at)
            EXPECT_TRUE(tb.used_at(index)) << index;
        for (uint32_t index : step.empty_at)
            EXPECT_FALSE(tb.used_at(index)) << index;
        if (step.table_size) {
            EXPECT_EQ(tb.t->table_size, *step.table_size);
        }
        if (step.num_of_shifts) {
            EXPECT_EQ(tb.t->num_of_shifts, *step.num_of_shifts);
        }
        if (step.refcount) {
            EXPECT_EQ(tb.t->refcount, *step.refcount);
        }
        // Scenarios with an empty layout have no laid table to check.
        if (*s.lay) {
            EXPECT_EQ(tb.check(), "") << tb.layout();
        }
        // After a table shrink the shadow is cut to the new size first, then the table is checked
        // against it again.
        if (step.shadow_size) {
            tb.shadow.resize(step.shadow_size);
            EXPECT_EQ(tb.check(), "") << tb.layout();
        }
        if (HasFailure())
            return; // the later steps build on this one
    }
}

// Names each instance after its scenario, so reports show for example
// Scenarios/PsortDbScenario.Steps/ShrinkRefusals.
INSTANTIATE_TEST_SUITE_P(Scenarios, PsortDbScenario, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &p) { return std::string(p.param.name); });

// --- block moves ---------------------------------------------------------------

TEST_F(PsortDb, DeletingFromTheShiftCallbackOnlyMarks)
{
    // One priority, one 10-slot region; the entry at 0 is the one moved.
    DbTable tb(10, 10, 5, 5);
    tb.lay("R5:10");
    tb.use(0, 1);
    // On the shift event the hook tries to delete the table in the middle of the block move.
    tb.hook = [&](uint32_t ev, const void *) {
        if (ev == PSORT_EVENT_SHIFT) {
            EXPECT_EQ(kb_status(psort_db_clear_table(tb.t)), UTILS_STATUS_SUCCESS);
        }
    };
    LogCapture cap;
    // The move still completes and answers success.
    ASSERT_EQ(kb_status(__psort_db_region_shift_entries(tb.t, tb.region(5), 5, 0, 1)), UTILS_STATUS_SUCCESS);
    // The table is referenced during the callback, so the clear only marked it and logged.
    EXPECT_EQ(tb.t->destroy, 1u);
    EXPECT_TRUE(cap.logged("Psort table deleted while referenced, in a flow where it is not allowed\n"));
    // The fixture's clear frees the marked table.
}

// --- shrinking a region, gathering empty slots ---------------------------------

TEST_F(PsortDb, ShrinkToNothingJoinsTheHoles)
{
    struct Case {
        // Starting layout; prio is the region shrunk, edge the edge passed to resize, after the
        // expected layout.
        const char *lay;
        int32_t prio;
        uint32_t edge;
        const char *after;
    } cases[] = {
        {"R9:2 H:2 R5:3 H:3 R1:10", 5, 0, "R9[0..1] H[2..9] R1[10..19]"},
        {"R9:2 H:2 R5:3 H:3 R1:10", 5, 1, "R9[0..1] H[2..9] R1[10..19]"},
        {"R9:2 R5:3 H:5 R1:10", 5, 1, "R9[0..1] H[2..9] R1[10..19]"},
        {"R9:2 H:5 R5:3 R1:10", 5, 0, "R9[0..1] H[2..9] R1[10..19]"},
        {"R9:2 R5:3 R1:15", 5, 0, "R9[0..1] H[2..4] R1[5..19]"},
        {"R9:5 H:5 R1:10", 9, 0, "H[0..9] R1[10..19]"},
    };
    for (const auto &c : cases) {
        DbTable tb(20, 3, 9, 1);
        tb.lay(c.lay);
        // A shrink of 100 exceeds every region here, so the region goes entirely; step mode 0 and
        // no counter.
        ASSERT_EQ(kb_status(psort_db_resize_region(tb.t, tb.region(c.prio), 100, c.edge, 0, nullptr)),
                  UTILS_STATUS_SUCCESS)
            << c.lay;
        // Traces: in the first case H[2..3], R5[4..6] and H[7..9] become the single hole [2..9];
        // in the fifth, with no hole beside it, R5[2..4] becomes the new hole [2..4].
        EXPECT_EQ(tb.layout(), c.after) << c.lay << " edge " << c.edge;
        EXPECT_EQ(tb.check(), "") << c.lay;
    }
}

// --- priorities and hole sizes -------------------------------------------------

TEST_F(PsortDb, PriorityChange)
{
    struct Case {
        // min..max is the priority range moved by change.
        int32_t min, max, change;
        kb_status rc;
        const char *after;
    } cases[] = {
        {5, 7, 2, UTILS_STATUS_PARAM_ERROR, "R9[0..1] R7[2..3] R6[4..5]u1 R5[6..7] R1[8..9]"},
        {5, 7, 1, UTILS_STATUS_SUCCESS, "R9[0..1] R8[2..3] R7[4..5]u1 R6[6..7] R1[8..9]"},
        {5, 7, -3, UTILS_STATUS_SUCCESS, "R9[0..1] R4[2..3] R3[4..5]u1 R2[6..7] R1[8..9]"},
        {5, 7, -4, UTILS_STATUS_PARAM_ERROR, "R9[0..1] R7[2..3] R6[4..5]u1 R5[6..7] R1[8..9]"},
        // beyond the table's maximum
        {5, 7, 4, UTILS_STATUS_PARAM_ERROR, "R9[0..1] R7[2..3] R6[4..5]u1 R5[6..7] R1[8..9]"},
        {7, 5, 1, UTILS_STATUS_PARAM_ERROR, "R9[0..1] R7[2..3] R6[4..5]u1 R5[6..7] R1[8..9]"},
        // no region in range
        {2, 4, 1, UTILS_STATUS_SUCCESS, "R9[0..1] R7[2..3] R6[4..5]u1 R5[6..7] R1[8..9]"},
    };
    for (const auto &c : cases) {
        // Size 10, delta 2, priorities 10 down to 0.
        DbTable tb(10, 2, 10, 0);
        // R9[0..1] R7[2..3] R6[4..5] R5[6..7] R1[8..9]; slot 4 in R6 is used, and the layouts show
        // it staying with its region.
        tb.lay("R9:2 R7:2 R6:2 R5:2 R1:2");
        tb.use(4, 44);
        // Traces for 5..7: +1 gives 8, 7, 6 and -3 gives 4, 3, 2, both clear of R9 and R1; +2
        // would turn 7 into 9, held by R9; -4 would turn 5 into 1, held by R1; +4 gives 11, above
        // the maximum 10; every refusal leaves the layout as it was.
        EXPECT_EQ(kb_status(psort_db_prio_change(tb.t, c.min, c.max, c.change)), c.rc) << c.min << ".." << c.max;
        EXPECT_EQ(tb.layout(), c.after) << c.min << ".." << c.max << " by " << c.change;
        EXPECT_EQ(tb.check(), "");
    }
    LogCapture cap;
    DbTable tb(10, 2, 10, 0);
    // R9[0..1] R7[2..3] R1[4..9].
    tb.lay("R9:2 R7:2 R1:6");
    // 7 + 2 = 9 would collide with R9.
    EXPECT_EQ(kb_status(psort_db_prio_change(tb.t, 7, 7, 2)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged_containing("The priority can be changed only if there is no other rules in range"));
    // 7 + 5 = 12 exceeds the maximum 10.
    EXPECT_EQ(kb_status(psort_db_prio_change(tb.t, 7, 7, 5)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Failed psort_db_prio_change - priority is have to be in the range [table.min_priority, "
                           "table.max_priority], err [Parameter Error]\n"));
    // Reversed bounds are refused.
    EXPECT_EQ(kb_status(psort_db_prio_change(tb.t, 7, 5, 1)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_TRUE(cap.logged("Min prio can't be bigger than Max prio\n"));
}

TEST_F(PsortDb, PriorityChangeNearTheIntegerLimits)
{
    // Priorities span the whole int32 range.
    DbTable tb(4, 2, INT32_MAX, INT32_MIN);
    tb.lay("R2147483647:2 R-2147483648:2");
    // INT32_MAX + INT32_MAX and INT32_MIN + INT32_MIN do not fit in int32 and both are refused.
    EXPECT_EQ(kb_status(psort_db_prio_change(tb.t, INT32_MAX, INT32_MAX, INT32_MAX)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(psort_db_prio_change(tb.t, INT32_MIN, INT32_MIN, INT32_MIN)), UTILS_STATUS_PARAM_ERROR);
    // INT32_MIN + 5 fits and no other region holds that priority, so the change succeeds.
    EXPECT_EQ(kb_status(psort_db_prio_change(tb.t, INT32_MIN, INT32_MIN, 5)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(tb.check(), "");
}

TEST_F(PsortDb, OptimalHoleSize)
{
    // In the first and third cases size and remainder are the total hole space divided between the
    // two holes: 10 gives 5 and 0, 9 gives 4 and 1; the second case shows the delta changing the
    // answer for the same layout; one region with one trailing hole gets 0 and 0.
    struct Case {
        const char *lay;
        uint32_t delta, size, rem;
    } cases[] = {
        {"R9:2 H:4 R5:2 H:6 R1:2", 4, 5, 0},
        {"R9:2 H:4 R5:2 H:6 R1:2", 1, 3, 0},
        {"R9:2 H:4 R5:2 H:5 R1:3", 4, 4, 1},
        {"R9:2 H:14", 4, 0, 0},
    };
    for (const auto &c : cases) {
        DbTable tb(16, c.delta, 9, 1);
        tb.lay(c.lay);
        // Preset to 99 so the test sees both outputs written.
        uint32_t size = 99, rem = 99;
        ASSERT_EQ(kb_status(psort_db_get_table_optimal_hole_size(tb.t, &size, &rem)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(size, c.size) << c.lay << " delta " << c.delta;
        EXPECT_EQ(rem, c.rem) << c.lay;
    }
}

} // namespace

namespace {

// --- entry placement -------------------------------------------------------------

TEST_F(PsortDb, PlacementCases)
{
    // clang-format off
    struct Case {
        const char *name;
        // Table size and delta; the priorities are 9 down to 1 in every case.
        uint32_t n, delta;
        const char *lay;
        std::vector<uint32_t> used; // indices holding entries before the add
        // Priority of the added key.
        int32_t prio;
        kb_status rc;
        // Layout expected after the add, whether it succeeded or was refused.
        const char *after;
        int32_t index; // -1: not checked
    } cases[] = {
        {"empty slot in the region", 20, 4, "R9:4 H:12 R1:4", {0}, 9, UTILS_STATUS_SUCCESS,
         "R9[0..3]u2 H[4..15] R1[16..19]", 1},
        {"ties grow upward", 20, 16, "H:5 R5:3 H:5 R1:7", {5, 6, 7}, 5, UTILS_STATUS_SUCCESS,
         "R5[0..7]u4 H[8..12] R1[13..19]", 4},
        {"larger hole below", 20, 16, "R9:2 R5:3 H:2 R1:13", {2, 3, 4}, 5, UTILS_STATUS_SUCCESS,
         "R9[0..1] R5[2..6]u4 R1[7..19]", 5},
        {"new region mid-hole", 20, 4, "R9:2 H:11 R1:7", {}, 5, UTILS_STATUS_SUCCESS,
         "R9[0..1] H[2..4] R5[5..8]u1 H[9..12] R1[13..19]", 5},
        {"new region at the top of a tail hole", 20, 4, "R9:2 R5:3 H:15", {}, 1, UTILS_STATUS_SUCCESS,
         "R9[0..1] R5[2..4] R1[5..8]u1 H[9..19]", 5},
        {"new region above every region", 20, 4, "H:6 R5:4 R1:10", {}, 9, UTILS_STATUS_SUCCESS,
         "H[0..0] R9[1..4]u1 H[5..5] R5[6..9] R1[10..19]", 1},
        {"no hole anywhere: a slot is freed and slid to the end", 8, 4, "R9:4 R5:4", {0, 1, 4, 5}, 1,
         UTILS_STATUS_SUCCESS, "R9[0..2]u2 R5[3..6]u2 R1[7..7]u1", 7},
        {"full region, room only in the region below", 8, 4, "R9:4 R5:4", {0, 1, 2, 3, 4, 5}, 9, UTILS_STATUS_SUCCESS,
         "R9[0..4]u5 R5[5..7]u2", -1},
        {"full region, room only in a hole far below", 12, 4, "R9:2 R7:2 R5:2 H:6", {0, 1, 2, 3, 4, 5}, 9,
         UTILS_STATUS_SUCCESS, "R9[0..2]u3 R7[3..4]u2 R5[5..6]u2 H[7..11]", -1},
        {"full table", 4, 2, "R9:2 R5:2", {0, 1, 2, 3}, 9, UTILS_STATUS_NO_RESOURCES, "R9[0..1]u2 R5[2..3]u2", -1},
        {"full table, new priority", 4, 2, "R9:2 R5:2", {0, 1, 2, 3}, 7, UTILS_STATUS_NO_RESOURCES,
         "R9[0..1]u2 R5[2..3]u2", -1},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Every case adds key 7 to a table with priorities 9 down to 1.
        DbTable tb(c.n, c.delta, 9, 1);
        tb.lay(c.lay);
        // Keys 500 + index, so moved entries stay recognisable.
        for (uint32_t i : c.used)
            tb.use(i, 500 + i);
        uint32_t index = 0;
        // index receives the slot the new entry took.
        EXPECT_EQ(kb_status(tb.add(c.prio, 7, &index)), c.rc) << c.name;
        // Traces: in "ties grow upward" R5[5..7] is full and grows up over all 5 slots above to
        // [0..7], the entry landing at 4 next to the block; in "new region mid-hole" the 11-slot
        // hole [2..12] gets a 4-slot R5 at [5..8]; in "no hole anywhere" R9 gives up slot 3, R5
        // slides up to [3..6] and the new R1 takes 7.
        EXPECT_EQ(tb.layout(), c.after) << c.name;
        if (c.index >= 0) {
            EXPECT_EQ(index, static_cast<uint32_t>(c.index)) << c.name;
        }
        EXPECT_EQ(tb.check(), "") << c.name;
    }
}

TEST_F(PsortDb, NewRegionPlacementHelpers)
{
    // R9[0..1] H[2..12] R1[13..19].
    DbTable tb(20, 4, 9, 1);
    tb.lay("R9:2 H:11 R1:7");
    uint32_t offset = 77;
    psort_region_t *hole = nullptr, *nb = nullptr;
    ASSERT_EQ(kb_status(psort_db_get_new_region_space(tb.t, &offset, &hole, &nb, 5)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(hole, tb.element_at(2));
    EXPECT_EQ(nb, tb.region(1));
    // The new 4-slot R5 would start 3 slots into the 11-slot hole at 2, leaving 3 above and 4
    // below, as the placement case "new region mid-hole" ends.
    EXPECT_EQ(offset, 3u);
    ASSERT_EQ(kb_status(psort_db_get_new_region_space(tb.t, &offset, &hole, &nb, 9)),
              UTILS_STATUS_SUCCESS); // nothing lower than 9 above R1
    EXPECT_EQ(nb, tb.region(1));
    // Priority 10 is above every region.
    ASSERT_EQ(kb_status(psort_db_get_new_region_space(tb.t, &offset, &hole, &nb, 10)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(nb, tb.region(9)); // the first element: no hole
    EXPECT_EQ(hole, nullptr);
    LogCapture cap;
    // A null region is refused with PARAM_NULL and a log line.
    EXPECT_EQ(kb_status(psort_db_move_regions_for_insertion(tb.t, nullptr, 1, 0)), UTILS_STATUS_PARAM_NULL);
    EXPECT_TRUE(cap.logged("NULL region specified with Move For Allocate\n"));
    // Type 3 is refused as out of range.
    EXPECT_EQ(kb_status(psort_db_split_hole_and_allocate_region(tb.t, tb.element_at(2), 3, 5, 0)),
              UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    // None of these calls changed the table.
    EXPECT_EQ(tb.check(), "");
}

// Adds and removals of random priorities keep every invariant, and the
// shadow that follows the reported moves always equals the table.
TEST_F(PsortDb, RandomPlacementKeepsOrderAndShadow)
{
    // Four seeds, each with its own table and delta 1 + seed.
    for (uint32_t seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed);
        // 96 slots, priorities 20 down to 0.
        DbTable tb(96, 1 + seed, 20, 0);
        // For seed 1 this is "R20:2 H:92 R0:2": the two end priorities with delta slots each and
        // one hole between.
        tb.lay("R20:" + std::to_string(1 + seed) + " H:" + std::to_string(96 - 2 * (1 + seed)) +
               " R0:" + std::to_string(1 + seed));
        // Key to priority of every entry the table holds, so each removal passes the right
        // priority.
        std::map<uint64_t, int32_t> live;
        uint64_t next_key = 1;
        for (int step = 0; step < 1500; step++) {
            // About 60 of 100 steps add, and every step adds while nothing is held.
            if (live.empty() || rng() % 100 < 60) {
                // Any priority 0..20, the table's whole range.
                const int32_t prio = static_cast<int32_t>(rng() % 21);
                const utils_status_t rc = tb.add(prio, next_key);
                // The only refusal accepted is a table with no free slot at all.
                ASSERT_TRUE(rc == UTILS_STATUS_SUCCESS ||
                            (rc == UTILS_STATUS_NO_RESOURCES && tb.t->total_free_entries == 0))
                    << kb_status(rc) << " step " << step;
                if (rc == UTILS_STATUS_SUCCESS)
                    live[next_key] = prio;
                // Keys are never reused, refused ones included.
                next_key++;
            } else {
                // Picks a random held entry to remove.
                auto it = live.begin();
                std::advance(it, rng() % live.size());
                ASSERT_EQ(kb_status(tb.remove(it->second, it->first)), UTILS_STATUS_SUCCESS);
                live.erase(it);
            }
            // The whole table is checked after each step, so a failure names the step that broke
            // it.
            ASSERT_EQ(tb.check(), "") << "seed " << seed << " step " << step << ": " << tb.layout();
        }
    }
}

} // namespace

namespace {

// --- table size ---------------------------------------------------------------------

TEST_F(PsortDb, GrowthAppendsHoleSpace)
{
    struct Case {
        // Layout of the 10-slot table before growth.
        const char *lay;
        // New size, and after the expected layout.
        uint32_t to;
        const char *after;
    } cases[] = {
        {"R9:3 R1:2 H:5", 13, "R9[0..2]u1 R1[3..4] H[5..12]"},
        {"R9:3 H:5 R1:2", 13, "R9[0..2]u1 H[3..7] R1[8..9] H[10..12]"},
        {"R9:3 H:5 R1:2", 10, "R9[0..2]u1 H[3..7] R1[8..9]"},
    };
    for (const auto &c : cases) {
        // Thresholds 50 and 10, so the almost-full threshold follows to / 2.
        DbTable tb(10, 2, 9, 1, true, 50, 10);
        tb.lay(c.lay);
        // Slot 0 in R9 is used and must stay put.
        tb.use(0, 1);
        // Traces: when the last element is a hole it lengthens, H[5..9] becoming H[5..12]; when it
        // is R1 a new hole [10..12] is appended; growing to the same size 10 leaves the layout
        // alone.
        ASSERT_EQ(kb_status(psort_db_increase_table_size(tb.t, c.to)), UTILS_STATUS_SUCCESS) << c.lay;
        // The shadow grows to match before the checks.
        tb.shadow.resize(c.to);
        EXPECT_EQ(tb.layout(), c.after) << c.lay;
        // Recomputed for the new size: 13 gives 6, 10 gives 5.
        EXPECT_EQ(tb.t->almost_full_threshold, c.to / 2);
        EXPECT_EQ(tb.check(), "") << c.lay;
    }
    DbTable tb(10, 2, 9, 1);
    // 9 is below the current 10 and refused.
    EXPECT_EQ(kb_status(psort_db_increase_table_size(tb.t, 9)), UTILS_STATUS_PARAM_ERROR);
}

TEST_F(PsortDb, RefusedGrowthChangesNothing)
{
    DbTable tb(10, 2, 9, 1);
    // The three elements take all 10 slot objects, so the pool starts empty.
    tb.lay("R9:3 H:5 R1:2");
    LogCapture cap;
    const uint32_t mem = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E);
    // Two allocations succeed, then the third fails.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 2, 1);
    EXPECT_EQ(kb_status(psort_db_increase_table_size(tb.t, 20)), UTILS_STATUS_NO_MEMORY);
    qz_comp_fault_clear();
    EXPECT_TRUE(cap.logged("Failure - Allocate pSort table memory.\n"));
    // Size is unchanged after the refusal.
    EXPECT_EQ(tb.t->table_size, 10u);
    EXPECT_EQ(tb.check(), "");
    // The slots made before the refusal are given back, not kept in the pool.
    EXPECT_EQ(cl_list_count(&tb.t->entry_pool), 0u);
    // Accounted memory is back where it was, so the slots made before the refusal were freed.
    EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E), mem);
    // Without faults the same growth succeeds.
    ASSERT_EQ(kb_status(psort_db_increase_table_size(tb.t, 20)), UTILS_STATUS_SUCCESS);
    tb.shadow.resize(20);
    EXPECT_EQ(tb.check(), "");
}

} // namespace

namespace {

// --- allocation failures ----------------------------------------------------------

using testsupport::FaultWindow;

// The operations that make new elements (a growth, splits of a hole,
// slides and shrinks that leave a hole behind, a table shrink) over a table
// whose element list and element pool start small, so that they have to grow
// again and again: with the database's allocation n failing, every step
// answers with a status and leaves the table whole.
struct ElementLife : psort_test::CallJudge<ElementLife> {
    // Starts with 8 slots and 101 priorities; the growth to 128 in run makes room for the splits.
    DbTable tb{8, 2, 100, 0};
    // n and mode choose which of the database's allocations fail.
    FaultWindow w;
    // Largest element count seen in any judged call, read by the test to confirm the list really
    // grew.
    uint32_t peak_elements = 0;

    ElementLife(unsigned long n, alloc_fault_mode mode) : w(n, mode) {}

    // Hands the call's status and its accepted fault statuses to judge_call, with a check that
    // also records the element peak.
    void judge(const char *what, utils_status_t rc, std::initializer_list<utils_status_t> on_fault)
    {
        judge_call(what, rc, on_fault, [&] {
            // Updated on every judged call, faulted or not.
            peak_elements = std::max(peak_elements, tb.t->element_count);
            return tb.check();
        });
    }

    std::vector<int32_t> priorities()
    {
        // The fault window is paused while the test builds its own vector.
        FaultWindow::Pause pause;
        std::vector<int32_t> out;
        // Regions only, in list order, highest priority first.
        for (psort_region_t *e : psort_test::elements(tb.t))
            if (e->type == PSORT_DB_TYPE_REGION)
                out.push_back(e->priority);
        return out;
    }

    void run()
    {
        {
            // Layout and shadow are set up with faults paused, so only the operations below meet
            // them.
            FaultWindow::Pause pause;
            // R100[0..1] H[2..7].
            tb.lay("R100:2 H:6");
            // Sized ahead for the growth to 128.
            tb.shadow.resize(128);
        }
        // Growth from 8 to 128 slots; a refused growth may answer NO_RESOURCES or NO_MEMORY.
        judge("growth", psort_db_increase_table_size(tb.t, 128), {UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
        // Priorities 99 down to 70, each split off the trailing hole while it still has at least 4
        // slots.
        for (int32_t p = 99; p > 69; p--) {
            psort_region_t *h = psort_elem::last(tb.t);
            if (!psort_elem::is_hole(h) || h->size < 4)
                break;
            // Offset 1: one hole slot stays above the new region, and what is left of the hole
            // below becomes the last element the next round splits.
            utils_status_t rc = psort_db_split_hole_and_allocate_region(tb.t, h, PSORT_DB_TYPE_REGION, p, 1);
            judge("split", rc, {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
            if (rc == UTILS_STATUS_SUCCESS) {
                // Key p, priority p; the insert chooses the index.
                psort_entry_t e = {static_cast<uint64_t>(p), p, 0};
                rc = psort_db_insert_entry_to_region(tb.t, tb.region(p), &e);
                if (rc == UTILS_STATUS_SUCCESS) {
                    // The shadow records the entry with faults paused.
                    FaultWindow::Pause pause;
                    tb.shadow.add(e.index, e.key);
                }
                // The insert is judged with an empty list of accepted fault statuses.
                judge("insert", rc, {});
            }
        }
        // Up into the hole above, then down: the region above is then
        // a region, so a new hole takes the slots left behind.
        for (int32_t p : priorities()) {
            if (p == 100)
                continue; // the first element has nowhere to go up
            int32_t moved = 0;
            // Direction 0 slides up by one, into the one-slot hole the split left above.
            judge("slide up", psort_db_shift_region(tb.t, tb.region(p), 1, 0, &moved),
                  {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
            // Direction 1 slides back down by one.
            judge("slide down", psort_db_shift_region(tb.t, tb.region(p), 1, 1, &moved),
                  {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
        }
        // Regions hand their empty slot to a region neighbour: a new hole.
        for (int32_t p : priorities()) {
            psort_region_t *r = tb.region(p);
            // Only a region with a free slot is shrunk by one; the edge follows the parity of the
            // priority.
            if (r && psort_db_get_region_free_space(r) > 0)
                judge("shrink region", psort_db_resize_region(tb.t, r, 1, p % 2, 0, nullptr),
                      {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
        }
        // Slots holding entries.
        const uint32_t used = tb.t->table_size - tb.t->total_free_entries;
        // Shrinks to 4 slots more than are used, so entries in the cut have to move.
        judge("table shrink", psort_db_decrease_table_size(tb.t, used + 4, 0, nullptr),
              {UTILS_STATUS_ERROR, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY});
    }
};

TEST_F(PsortDb, ElementsMadeWhileAllocationsFailKeepTheTableWhole)
{
    // Fault-driven runs log many errors; stderr stays silenced until the end.
    qz_log_set_stderr(0);
    const uint32_t baseline = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E);
    unsigned long total = 0;
    {
        // A first run; the number of allocations its window saw bounds the sweep below.
        ElementLife life(0, ALLOC_FAULT_ONCE);
        life.run();
        total = life.w.seen();
        // This run must report no trouble.
        ASSERT_EQ(life.trouble, "");
        // More than 40 elements at the peak shows the element list and pool had to grow.
        ASSERT_GT(life.peak_elements, 40u) << life.tb.layout();
    }
    // The sweep runs at verbosity 0 and again at debug level.
    for (uint32_t level : {0u, QZ_VERBOSITY_LEVEL_DEBUG}) {
        qz_PSORT_verb_level = level;
        // For each allocation n up to total and each mode, a fresh table runs the whole sequence.
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            alloc_fault_disarm(); // the window arms for the database's calls only
            {
                ElementLife life(n, mode);
                life.run();
                // Paused before the block ends, so destroying life runs outside the fault window.
                life.w.pause();
                EXPECT_EQ(life.trouble, "") << "allocation " << n << (mode == ALLOC_FAULT_ONCE ? " once" : " from");
            }
            // Once life is destroyed the accounted memory is back at the baseline, so no element,
            // slot or list made during a failed call is kept.
            EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_PSORT_E), baseline) << "allocation " << n;
        });
    }
    // Restores stderr logging for the tests that follow.
    qz_log_set_stderr(1);
}

} // namespace
