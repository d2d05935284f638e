// Two-priority sorted table against a shadow of the owner's hardware table:
// every notification is applied to the shadow, which must agree with the
// handle after each call (high entries a prefix, low entries a suffix, the
// free run between, no entry lost or doubled), also when the owner refuses.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bsort.h"
#include "dbg_utils_pprinter.h"
#include "dump_faults.h"
#include "fault_window.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "qz_log.h"
#include "qz_comp_test.h"
#include "qz_log_capture.h"
#include "status_print.h"
#include "throw_at.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::MemStream;

// Severities of the captured log lines in OwnerRefusals: a refusal answered with
// UTILS_STATUS_NO_RESOURCES is expected at kSevNotice in some lines, other refusals at kSevError.
constexpr uint32_t kSevError = 1, kSevNotice = 7;

struct Slot {
    // id is the test's own identity for an entry, handed out by Table::add, so an entry can be
    // followed through moves whatever its index.
    uint32_t id;
    uint32_t priority;
};

// The owner: keeps a shadow of its table and applies what the table tells
// it. A planned refusal answers one notification with a status and applies
// nothing.
class Owner {
public:
    // One optional per index of the owner's table; Table::init sizes it, resize notifications and
    // keep_size change it.
    std::vector<std::optional<Slot>> slots;
    std::vector<std::string> heard; // every notification, refused ones too
    // Set by Table::add only around bsort_add_entry, so an ADD notification knows which Slot to
    // place; an ADD while it is empty fails the test.
    std::optional<Slot> adding;     // the entry of the add under way
    // Set by Table::del around bsort_delete_entry; a DELETE must name this index, and a MOVE may
    // overwrite only this slot.
    std::optional<uint32_t> deleting;
    testsupport::ThrowAt *thrower = nullptr; // throws at its chosen notification

    // With skip 0 the first notification of that type is refused; with skip 1 the first passes and
    // the second is refused; a single refusal is pending at a time.
    void refuse(bsort_notify_type_t type, utils_status_t rc, int skip = 0) { refusal_ = {type, rc, skip}; }
    bool refusal_pending() const { return refusal_.has_value(); }
    void cancel_refusal() { refusal_.reset(); }
    // The owner may keep a larger table than the handle's (a growth whose
    // move it refused, a shrink whose resize it refused); its extra slots
    // must be empty.
    void keep_size(uint32_t size)
    {
        // Slots beyond the handle's size must be empty before they are dropped, so trimming never
        // hides a lost entry.
        for (size_t i = size; i < slots.size(); i++)
            EXPECT_FALSE(slots[i].has_value()) << "entry beyond the table at " << i;
        slots.resize(size);
    }

    static utils_status_t cb(bsort_notify_type_t type, const void *data, uint64_t context)
    {
        testsupport::FaultWindow::Pause pause; // the owner's bookkeeping is not the table's to fail
        // The context is the Owner address that Table::init passed to bsort_init.
        return reinterpret_cast<Owner *>(context)->on(type, data);
    }

private:
    struct Refusal {
        bsort_notify_type_t type;
        utils_status_t rc;
        int skip;
    };
    std::optional<Refusal> refusal_;

    utils_status_t on(bsort_notify_type_t type, const void *data)
    {
        // The description is recorded before the refusal check, so refused notifications also
        // appear in heard.
        heard.push_back(describe(type, data));
        if (thrower)
            thrower->call();
        // skip counts down only on notifications of the refused type; once used, the refusal is
        // cleared and nothing is applied, so the shadow stays as before.
        if (refusal_ && refusal_->type == type && refusal_->skip-- == 0) {
            utils_status_t rc = refusal_->rc;
            refusal_.reset();
            return rc;
        }
        switch (type) {
        case BSORT_NOTIFY_TYPE_RESIZE_E:
            resize(*static_cast<const bsort_notify_resize_t *>(data));
            break;
        case BSORT_NOTIFY_TYPE_ADD_E: {
            uint32_t i = *static_cast<const uint32_t *>(data);
            EXPECT_TRUE(adding.has_value()) << "add outside an add";
            EXPECT_LT(i, slots.size());
            if (i < slots.size() && adding) {
                EXPECT_FALSE(slots[i].has_value()) << "add onto a taken slot " << i;
                slots[i] = adding;
            }
            break;
        }
        case BSORT_NOTIFY_TYPE_MOVE_E:
            move(*static_cast<const bsort_notify_move_t *>(data));
            break;
        case BSORT_NOTIFY_TYPE_DELETE_E: {
            uint32_t i = *static_cast<const uint32_t *>(data);
            EXPECT_EQ(deleting, std::optional<uint32_t>(i));
            if (i < slots.size()) {
                EXPECT_TRUE(slots[i].has_value()) << "delete of an empty slot " << i;
                slots[i].reset();
            }
            deleting.reset();
            break;
        }
        }
        return UTILS_STATUS_SUCCESS;
    }

    void resize(const bsort_notify_resize_t &r)
    {
        // The table must announce the size the owner holds, and a shrink may cut off only empty
        // slots.
        EXPECT_EQ(r.old_size, slots.size());
        for (size_t i = r.new_size; i < slots.size(); i++)
            EXPECT_FALSE(slots[i].has_value()) << "a shrink drops the entry at " << i;
        slots.resize(r.new_size);
    }

    void move(const bsort_notify_move_t &m)
    {
        // A move past either end stops this move at once without touching the slots.
        ASSERT_LE(uint64_t{m.from} + m.count, slots.size());
        ASSERT_LE(uint64_t{m.to} + m.count, slots.size());
        // Source and target may not overlap: from 2 to 4 with count 2 passes (2 + 2 <= 4), from 2
        // to 3 with count 2 does not.
        EXPECT_TRUE(m.from + m.count <= m.to || m.to + m.count <= m.from) << "overlapping move";
        for (uint32_t k = 0; k < m.count; k++) {
            const uint32_t from = m.from + k, to = m.to + k;
            EXPECT_TRUE(slots[from].has_value()) << "move of an empty slot " << from;
            // Only the slot of the entry being deleted may be overwritten.
            if (deleting == to)
                deleting.reset();
            else
                EXPECT_FALSE(slots[to].has_value()) << "move onto a taken slot " << to;
            slots[to] = slots[from];
            slots[from].reset();
        }
    }

    static std::string describe(bsort_notify_type_t type, const void *data)
    {
        // These strings are what the tests compare heard against, e.g. "move 2->4 x2" for two
        // entries moved from 2 to 4.
        switch (type) {
        case BSORT_NOTIFY_TYPE_RESIZE_E: {
            auto r = static_cast<const bsort_notify_resize_t *>(data);
            return "resize " + std::to_string(r->old_size) + "->" + std::to_string(r->new_size);
        }
        case BSORT_NOTIFY_TYPE_MOVE_E: {
            auto m = static_cast<const bsort_notify_move_t *>(data);
            return "move " + std::to_string(m->from) + "->" + std::to_string(m->to) + " x" + std::to_string(m->count);
        }
        case BSORT_NOTIFY_TYPE_ADD_E:
            return "add " + std::to_string(*static_cast<const uint32_t *>(data));
        case BSORT_NOTIFY_TYPE_DELETE_E:
            return "delete " + std::to_string(*static_cast<const uint32_t *>(data));
        }
        return "?";
    }
};

// A table, its owner and the entries the test believes live.
class Table {
public:
    Owner owner;
    bsort_handle_t *h = nullptr;
    // Entries the test believes are in the table, by id; check compares them with the ids found in
    // the owner's slots.
    std::map<uint32_t, uint32_t> live; // id -> priority

    Table(uint32_t size, uint32_t step, uint32_t threshold)
    {
        // EXPECT rather than ASSERT, since a constructor cannot return on a fatal failure.
        EXPECT_EQ(kb_status(init(size, step, threshold)), UTILS_STATUS_SUCCESS);
    }
    // A table that init() creates later.
    Table() = default;
    utils_status_t init(uint32_t size, uint32_t step, uint32_t threshold)
    {
        {
            // The owner's resize runs paused, so under a fault window only the allocations of
            // bsort_init are counted and failed.
            testsupport::FaultWindow::Pause pause;
            owner.slots.resize(size);
        }
        bsort_init_params_t p = {size, step, threshold, reinterpret_cast<uint64_t>(&owner), Owner::cb};
        return bsort_init(&p, &h);
    }
    ~Table()
    {
        if (h)
            bsort_deinit(h);
    }

    utils_status_t add(uint32_t priority, uint32_t *index_p = nullptr)
    {
        const uint32_t id = next_id_++;
        owner.adding = Slot{id, priority};
        // The first field is the entry's index, set to 0xDEAD so the test can tell that a failed
        // add left it untouched.
        bsort_entry_t e = {0xDEAD, priority};
        utils_status_t rc = bsort_add_entry(h, &e);
        // Paused from here on, so the test's own lookups and map updates do not use up the
        // window's allocations.
        testsupport::FaultWindow::Pause pause;
        owner.adding.reset();
        std::optional<uint32_t> at = index_of(id);
        if (rc == UTILS_STATUS_SUCCESS) {
            EXPECT_EQ(at, std::optional<uint32_t>(e.index)) << "the entry stands where the table says";
            live[id] = priority;
        } else {
            EXPECT_FALSE(at.has_value()) << "a failed add leaves no entry";
            EXPECT_EQ(e.index, 0xDEADu);
        }
        if (index_p)
            *index_p = e.index;
        return rc;
    }

    utils_status_t del(uint32_t index)
    {
        std::optional<uint32_t> id;
        if (index < owner.slots.size() && owner.slots[index])
            id = owner.slots[index]->id;
        owner.deleting = index;
        bsort_entry_t e = {index, 0};
        utils_status_t rc = bsort_delete_entry(h, &e);
        owner.deleting.reset();
        // An entry gone from the owner's slots is gone from live too; if it is still there, the
        // call must have failed.
        if (id && !index_of(*id)) {
            live.erase(*id);
        } else {
            EXPECT_NE(kb_status(rc), UTILS_STATUS_SUCCESS) << "a successful delete removes the entry";
        }
        return rc;
    }

    std::optional<uint32_t> index_of(uint32_t id) const
    {
        for (uint32_t i = 0; i < owner.slots.size(); i++)
            if (owner.slots[i] && owner.slots[i]->id == id)
                return i;
        return std::nullopt;
    }

    // The handle and the shadow agree, and nothing was lost or doubled.
    void check() const
    {
        // The handle splits the table into a high block [0, next_high), a free run [next_high,
        // low) and a low block [low, size), with high_priority_index = next_high - 1 and next_low
        // = low - 1. E.g. an empty table of 10 gives -1, 0, 10 and 9.
        const uint32_t size = h->current_table_size;
        ASSERT_EQ(owner.slots.size(), size);
        ASSERT_LE(h->next_high_priority_index, h->low_priority_index);
        ASSERT_LE(h->low_priority_index, size);
        EXPECT_EQ(h->high_priority_index, static_cast<int32_t>(h->next_high_priority_index) - 1);
        EXPECT_EQ(h->next_low_priority_index, h->low_priority_index - 1u);
        std::map<uint32_t, uint32_t> seen;
        for (uint32_t i = 0; i < size; i++) {
            const auto &s = owner.slots[i];
            if (i < h->next_high_priority_index) {
                ASSERT_TRUE(s && s->priority == BSORT_PRIORITY_HIGH) << "high block at " << i;
            } else if (i < h->low_priority_index) {
                ASSERT_FALSE(s.has_value()) << "free run at " << i;
            } else {
                ASSERT_TRUE(s && s->priority == BSORT_PRIORITY_LOW) << "low block at " << i;
            }
            if (s) {
                // emplace fails for an id already seen, which is an entry held at two indexes.
                ASSERT_TRUE(seen.emplace(s->id, s->priority).second) << "entry " << s->id << " twice";
            }
        }
        // Equal maps mean no entry was lost, invented or given another priority.
        EXPECT_EQ(seen, live);
    }

private:
    uint32_t next_id_ = 1;
};

utils_status_t count_notifications(bsort_notify_type_t, const void *, uint64_t context)
{
    // The context is the address of an int counter owned by the test.
    ++*reinterpret_cast<int *>(context);
    return UTILS_STATUS_SUCCESS;
}

TEST(Bsort, PlacementAndGrowthByStep)
{
    Table t(4, 2, 100);
    std::vector<uint32_t> indexes;
    for (uint32_t prio : {1u, 0u, 1u, 0u}) {
        uint32_t i;
        ASSERT_EQ(kb_status(t.add(prio, &i)), UTILS_STATUS_SUCCESS);
        indexes.push_back(i);
    }
    // Priority 1 entries fill from index 0 upward and priority 0 entries from the last index
    // downward, so a table of 4 places 1,0,1,0 at 0, 3, 1, 2.
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 3, 1, 2}));
    t.owner.heard.clear();
    uint32_t i;
    ASSERT_EQ(kb_status(t.add(BSORT_PRIORITY_HIGH, &i)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(i, 2u);
    // A full table grows by the step: the resize comes first, the low block 2..3 moves to the new
    // slots 4..5, and the high entry then takes 2.
    EXPECT_EQ(t.owner.heard, (std::vector<std::string>{"resize 4->6", "move 2->4 x2", "add 2"}));
    t.check();

    Table only_high(4, 2, 100);
    for (int k = 0; k < 4; k++)
        ASSERT_EQ(kb_status(only_high.add(BSORT_PRIORITY_HIGH)), UTILS_STATUS_SUCCESS);
    only_high.owner.heard.clear();
    ASSERT_EQ(kb_status(only_high.add(BSORT_PRIORITY_HIGH)), UTILS_STATUS_SUCCESS);
    // With no low entries nothing moves, and the new entry takes 4, the first of the new slots.
    EXPECT_EQ(only_high.owner.heard, (std::vector<std::string>{"resize 4->6", "add 4"}));
    only_high.check();

    // A low block larger than the step: only its top step entries move.
    Table big_low(5, 2, 100);
    for (int k = 0; k < 5; k++)
        ASSERT_EQ(kb_status(big_low.add(BSORT_PRIORITY_LOW)), UTILS_STATUS_SUCCESS);
    big_low.owner.heard.clear();
    ASSERT_EQ(kb_status(big_low.add(BSORT_PRIORITY_LOW, &i)), UTILS_STATUS_SUCCESS);
    // Growing 5 to 7 moves the entries at 0..1 to the new slots 5..6, so the low block runs 2..6
    // and the new low entry lands at 1, just above it.
    EXPECT_EQ(big_low.owner.heard, (std::vector<std::string>{"resize 5->7", "move 0->5 x2", "add 1"}));
    big_low.check();
}

TEST(Bsort, Deletes)
{
    struct Case {
        uint32_t index;
        kb_status rc;
        std::vector<std::string> heard;
        const char *logged;
    };
    // The table of 6 holds high entries at 0..2, a free slot at 3 and low entries at 4..5.
    // Deleting an edge entry is a plain DELETE; deleting an inner entry moves the edge entry over
    // it with no DELETE notification.
    const Case cases[] = {
        {2, UTILS_STATUS_SUCCESS, {"delete 2"}, nullptr},               // the last high entry
        {4, UTILS_STATUS_SUCCESS, {"delete 4"}, nullptr},               // the first low entry
        {0, UTILS_STATUS_SUCCESS, {"move 2->0 x1"}, nullptr},           // an inner high entry
        {5, UTILS_STATUS_SUCCESS, {"move 4->5 x1"}, nullptr},           // an inner low entry
        {3, UTILS_STATUS_ENTRY_NOT_FOUND, {}, "No entry at index 3\n"}, // the free run
        {6, UTILS_STATUS_PARAM_EXCEEDS_RANGE, {}, nullptr},             // beyond the table
        {UINT32_MAX, UTILS_STATUS_PARAM_EXCEEDS_RANGE, {}, nullptr},
    };
    for (const Case &c : cases) {
        Table t(6, 2, 100);
        for (uint32_t prio : {1u, 1u, 1u, 0u, 0u})
            ASSERT_EQ(kb_status(t.add(prio)), UTILS_STATUS_SUCCESS);
        t.owner.heard.clear();
        LogCapture cap;
        EXPECT_EQ(kb_status(t.del(c.index)), c.rc) << c.index;
        EXPECT_EQ(t.owner.heard, c.heard) << c.index;
        EXPECT_EQ(cap.logs(), c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{}) << c.index;
        t.check();
    }
}

TEST(Bsort, DeletingTwiceIsRefused)
{
    Table t(4, 2, 100);
    uint32_t i;
    ASSERT_EQ(kb_status(t.add(BSORT_PRIORITY_HIGH, &i)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(t.del(i)), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    // The deleted slot has rejoined the free run, so the second delete meets an empty slot.
    EXPECT_EQ(kb_status(t.del(i)), UTILS_STATUS_ENTRY_NOT_FOUND) << "the slot is free again";
    EXPECT_EQ(t.owner.heard, (std::vector<std::string>{"add 0", "delete 0"}));
    t.check();
}

TEST(Bsort, ShrinkByStep)
{
    struct Case {
        uint32_t size, step, threshold;
        std::vector<uint32_t> adds; // priorities
        std::vector<uint32_t> dels; // indexes
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        // 3 free slots reach the threshold: the low block moves up by the step.
        {6, 2, 3, {1, 1, 0, 0}, {1}, {"delete 1", "move 4->2 x2", "resize 6->4"}},
        // An empty low block needs no move.
        {6, 2, 3, {1, 1}, {1}, {"delete 1", "resize 6->4"}},
        // Free run below the threshold: no shrink.
        {6, 2, 4, {1, 1, 0, 0}, {1}, {"delete 1"}},
        // A threshold below the step: 3 free slots would let a shrink by 4
        // hand a high slot to the low block, so the table waits for 4.
        {6, 4, 1, {1, 1, 0, 0}, {1, 0}, {"delete 1", "delete 0", "move 4->0 x2", "resize 6->2"}},
        // A step of 0 never changes the size.
        {6, 0, 1, {1, 1, 0}, {1}, {"delete 1"}},
    };
    for (const Case &c : cases) {
        Table t(c.size, c.step, c.threshold);
        for (uint32_t prio : c.adds)
            ASSERT_EQ(kb_status(t.add(prio)), UTILS_STATUS_SUCCESS);
        t.owner.heard.clear();
        // The check runs after each delete, not only at the end, so a wrong intermediate state is
        // caught.
        for (uint32_t i : c.dels) {
            EXPECT_EQ(kb_status(t.del(i)), UTILS_STATUS_SUCCESS);
            t.check();
        }
        EXPECT_EQ(t.owner.heard, c.heard) << c.size << "/" << c.step << "/" << c.threshold;
    }
}

TEST(Bsort, FreeCountIsNotCutTo16Bits)
{
    // 65536 free slots read as 0 in 16 bits and would never reach 10.
    Table t(65538, 2, 10);
    ASSERT_EQ(kb_status(t.add(BSORT_PRIORITY_HIGH)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(t.add(BSORT_PRIORITY_HIGH)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(t.add(BSORT_PRIORITY_LOW)), UTILS_STATUS_SUCCESS);
    t.owner.heard.clear();
    // The free count goes from 65535 to 65536 here; the shrink by 2 moves the only low entry from
    // 65537 to 65535 and the resize follows.
    ASSERT_EQ(kb_status(t.del(1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(t.owner.heard, (std::vector<std::string>{"delete 1", "move 65537->65535 x1", "resize 65538->65536"}));
    t.check();
}

TEST(Bsort, RefusedAdds)
{
    struct Case {
        uint32_t size, step, priority;
        kb_status rc;
        const char *logged;
    };
    const Case cases[] = {
        {2, 2, 2, UTILS_STATUS_PARAM_ERROR, "Invalid priority 2\n"},
        {0, 2, 0xFFFFFFFF, UTILS_STATUS_PARAM_ERROR, "Invalid priority 4294967295\n"},
        {0, 0, 1, UTILS_STATUS_NO_RESOURCES, "Cannot enlarge table of 0 entries by 0\n"}, // full from the start
    };
    for (const Case &c : cases) {
        // The threshold of 100 keeps shrinks out of these cases.
        Table t(c.size, c.step, 100);
        LogCapture cap;
        EXPECT_EQ(kb_status(t.add(c.priority)), c.rc);
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.logged});
        // Each refusal happens before any notification, so the table neither grows nor changes.
        EXPECT_TRUE(t.owner.heard.empty()) << "nothing notified, no growth";
        t.check();
    }

    // A full table of step 0 takes no more entries and loses none.
    Table fixed(2, 0, 100);
    ASSERT_EQ(kb_status(fixed.add(BSORT_PRIORITY_HIGH)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(fixed.add(BSORT_PRIORITY_LOW)), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    EXPECT_EQ(kb_status(fixed.add(BSORT_PRIORITY_HIGH)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Cannot enlarge table of 2 entries by 0\n"});
    fixed.check();
}

TEST(Bsort, FullTableAtTheLargestSizeDoesNotWrap)
{
    int heard = 0;
    bsort_init_params_t p = {0xFFFFFFF0u, 0x20, 100, reinterpret_cast<uint64_t>(&heard), count_notifications};
    bsort_handle_t *h = nullptr;
    // The table is made at 0xFFFFFFF0 slots; the indexes are then set by hand so the table reads
    // as full.
    ASSERT_EQ(kb_status(bsort_init(&p, &h)), UTILS_STATUS_SUCCESS);
    // As if all slots but the last 16 held high entries and those 16 low.
    h->high_priority_index = 0xFFFFFFE0 - 1;
    h->next_high_priority_index = 0xFFFFFFE0;
    h->low_priority_index = 0xFFFFFFE0;
    h->next_low_priority_index = 0xFFFFFFE0 - 1;
    LogCapture cap;
    bsort_entry_t e = {0, BSORT_PRIORITY_HIGH};
    // Growing by 0x20 would need 0x100000010 slots, which 32 bits cannot hold, so the add is
    // refused with no notification and the size stays.
    EXPECT_EQ(kb_status(bsort_add_entry(h, &e)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Cannot enlarge table of 4294967280 entries by 32\n"});
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(h->current_table_size, 0xFFFFFFF0u);
    bsort_deinit(h);
}

TEST(Bsort, OwnerRefusals)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> adds; // on a table of 4, step 2, threshold 2
        bool add_next;              // else delete index 1
        bsort_notify_type_t refused;
        int skip;
        kb_status rc;                                         // the refusal, and the call's answer
        std::vector<std::pair<uint32_t, std::string>> logged; // severity, text
        uint32_t size_after;
        bool as_before; // the handle's indexes too
    };
    // clang-format off
    const Case cases[] = {
        {"growth refused, no room", {1, 0, 1, 0}, true, BSORT_NOTIFY_TYPE_RESIZE_E, 0, UTILS_STATUS_NO_RESOURCES,
         {{kSevNotice, "Failed to enlarge table to 6\n"}, {kSevNotice, "Failed to enlarge table to 4\n"}}, 4, true},
        {"growth refused", {1, 0, 1, 0}, true, BSORT_NOTIFY_TYPE_RESIZE_E, 0, UTILS_STATUS_ERROR,
         {{kSevError, "Failed to enlarge table to 6\n"}, {kSevError, "Failed to enlarge table to 4\n"}}, 4, true},
        {"move after growth refused", {1, 0, 1, 0}, true, BSORT_NOTIFY_TYPE_MOVE_E, 0, UTILS_STATUS_NO_RESOURCES,
         {{kSevError, "Failed to move entries\n"}, {kSevNotice, "Failed to enlarge table to 4\n"}}, 4, true},
        // The grown table keeps its new free slots; the refused one is free again.
        {"placement refused after growth", {1, 0, 1, 0}, true, BSORT_NOTIFY_TYPE_ADD_E, 0, UTILS_STATUS_ERROR,
         {{kSevError, "Failed to add entry to 2\n"}}, 6, false},
        {"placement refused", {1}, true, BSORT_NOTIFY_TYPE_ADD_E, 0, UTILS_STATUS_ALREADY_INITIALIZED,
         {{kSevError, "Failed to add entry to 1\n"}}, 4, true},
        {"removal refused", {1, 1, 0}, false, BSORT_NOTIFY_TYPE_DELETE_E, 0, UTILS_STATUS_ERROR,
         {{kSevError, "Failed to manipulate entry, notify_type = 3.\n"}}, 4, true},
        {"refill refused", {1, 1, 1, 0}, false, BSORT_NOTIFY_TYPE_MOVE_E, 0, UTILS_STATUS_NO_RESOURCES,
         {{kSevError, "Failed to manipulate entry, notify_type = 2.\n"}}, 4, true},
        // Growth to 6 first (high 0..1, low 3..5); deleting index 1 frees 2
        // slots and shrinks: the refused move keeps the size, the entry is gone.
        {"shrink refused", {1, 1, 0, 0, 0}, false, BSORT_NOTIFY_TYPE_MOVE_E, 0, UTILS_STATUS_ERROR,
         {{kSevError, "Failed to move entries\n"}, {kSevError, "Failed to reduce table\n"}}, 6, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        Table t(4, 2, 2);
        for (uint32_t prio : c.adds)
            ASSERT_EQ(kb_status(t.add(prio)), UTILS_STATUS_SUCCESS) << c.what;
        t.check();
        // A copy of the handle before the call, for the as_before checks.
        const bsort_handle_t before = *t.h;
        t.owner.refuse(c.refused, c.rc.value, c.skip);
        LogCapture cap;
        EXPECT_EQ(kb_status(c.add_next ? t.add(BSORT_PRIORITY_HIGH) : t.del(1)), c.rc) << c.what;
        // The refusal must have been used up, which shows the refused notification was sent.
        EXPECT_FALSE(t.owner.refusal_pending()) << c.what;
        std::vector<std::pair<uint32_t, std::string>> logged;
        // Only lines on the log channel are compared, with their severity and text.
        for (const auto &l : cap.lines())
            if (l.channel == QZ_LOG_CHANNEL_LOG)
                logged.emplace_back(l.severity, l.text);
        EXPECT_EQ(logged, c.logged) << c.what;
        EXPECT_EQ(t.h->current_table_size, c.size_after) << c.what;
        // In these cases the handle's block edges are where they were before the call, so the
        // refused step left no trace in the handle.
        if (c.as_before) {
            EXPECT_EQ(t.h->next_high_priority_index, before.next_high_priority_index) << c.what;
            EXPECT_EQ(t.h->low_priority_index, before.low_priority_index) << c.what;
        }
        // A refused growth or shrink may leave the owner with more slots than the handle; they
        // must be empty and are trimmed before the check.
        t.owner.keep_size(t.h->current_table_size);
        t.check();
        // The table goes on working.
        ASSERT_EQ(kb_status(t.add(BSORT_PRIORITY_LOW)), UTILS_STATUS_SUCCESS) << c.what;
        t.check();
    }
}

// An owner whose callback throws is an owner that refused: whichever
// notification of a life of growths, placements, deletes with refills and
// shrinks throws, the call fails with UTILS_STATUS_ERROR (a throw at the
// resize that ends a shrink is logged and the delete stands), the handle
// and the owner's slots agree, and every entry can then be deleted.
TEST(Bsort, ThrowingNotificationIsARefusal)
{
    testsupport::ThrowAt thrower;
    bool shrink_resize_threw = false;
    testsupport::throw_at_every_call(thrower, [&](unsigned long k) {
        Table t(4, 2, 2);
        t.owner.thrower = &thrower;
        LogCapture cap;
        // With k 0 every step must succeed; with any other k a step may answer UTILS_STATUS_ERROR,
        // and after each step the owner is trimmed and checked.
        auto step = [&](const char *what, utils_status_t rc) {
            EXPECT_TRUE(rc == UTILS_STATUS_SUCCESS || (k != 0 && rc == UTILS_STATUS_ERROR))
                << what << " answered " << kb_status(rc);
            t.owner.keep_size(t.h->current_table_size);
            t.check();
        };
        for (uint32_t prio : {1u, 0u, 1u, 0u, 0u, 1u, 0u, 1u, 1u, 0u})
            step("add", t.add(prio));
        for (uint32_t index : {1u, 0u, 5u, 1u})
            if (index < t.h->current_table_size && t.owner.slots[index])
                step("delete", t.del(index));
        step("add", t.add(BSORT_PRIORITY_HIGH));
        if (k == 0) {
            EXPECT_TRUE(cap.logs().empty());
        } else {
            EXPECT_FALSE(cap.logs().empty()) << "the failed step is logged";
        }
        // Set when some run threw at a notification whose failure is only logged; it must happen
        // for at least one k.
        if (cap.logged("Notification callback threw an exception; taken as a failure\n"))
            shrink_resize_threw = true;
        // Without the thrower, deleting every live entry proves the table is still consistent and
        // complete.
        t.owner.thrower = nullptr;
        while (!t.live.empty()) {
            const std::optional<uint32_t> at = t.index_of(t.live.begin()->first);
            ASSERT_TRUE(at.has_value());
            ASSERT_EQ(kb_status(t.del(*at)), UTILS_STATUS_SUCCESS);
            t.owner.keep_size(t.h->current_table_size);
            ASSERT_NO_FATAL_FAILURE(t.check());
        }
    });
    EXPECT_TRUE(shrink_resize_threw) << "the sequence shrinks";
}

TEST(Bsort, RandomOperationsKeepTheShadowInStep)
{
    struct Params {
        uint32_t size, step, threshold;
    };
    // The sets include an empty table, a step of 0 and a threshold of 0.
    const Params params[] = {{0, 1, 1}, {4, 2, 3}, {8, 3, 2}, {16, 4, 0}, {5, 0, 3}, {1, 1, 1}, {32, 8, 20}};
    // A fixed seed makes every run repeat the same operations.
    std::mt19937 rng(20240611);
    for (const Params &p : params) {
        SCOPED_TRACE(std::to_string(p.size) + "/" + std::to_string(p.step) + "/" + std::to_string(p.threshold));
        Table t(p.size, p.step, p.threshold);
        LogCapture quiet; // refusals are logged
        for (int op = 0; op < 3000; op++) {
            const uint32_t roll = rng() % 100;
            // One notification in ten is refused, with "no room" or an error.
            if (rng() % 10 == 0) {
                static const bsort_notify_type_t types[] = {BSORT_NOTIFY_TYPE_RESIZE_E, BSORT_NOTIFY_TYPE_ADD_E,
                                                            BSORT_NOTIFY_TYPE_MOVE_E, BSORT_NOTIFY_TYPE_DELETE_E};
                t.owner.refuse(types[rng() % 4], rng() % 2 ? UTILS_STATUS_NO_RESOURCES : UTILS_STATUS_ERROR,
                               static_cast<int>(rng() % 2));
            }
            // Rolls below 2 add priority 2, which must be rejected; below 55 add a random valid
            // priority; below 95 delete a live entry; the rest delete a random index up to two
            // past the end.
            if (roll < 55) {
                utils_status_t rc = t.add(roll < 2 ? 2 : rng() % 2);
                if (roll < 2) {
                    EXPECT_EQ(kb_status(rc), UTILS_STATUS_PARAM_ERROR);
                }
            } else if (roll < 95 && !t.live.empty()) {
                auto it = t.live.begin();
                std::advance(it, rng() % t.live.size());
                std::optional<uint32_t> at = t.index_of(it->first);
                ASSERT_TRUE(at.has_value());
                t.del(*at);
            } else {
                const uint32_t size = t.h->current_table_size;
                const uint32_t i = rng() % (size + 3);
                // Worked out before the call, since the delete may change the block edges.
                const bool in_free_run = i >= t.h->next_high_priority_index && i < t.h->low_priority_index;
                utils_status_t rc = t.del(i);
                if (i >= size) {
                    EXPECT_EQ(kb_status(rc), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
                } else if (in_free_run) {
                    EXPECT_EQ(kb_status(rc), UTILS_STATUS_ENTRY_NOT_FOUND);
                }
            }
            // An armed refusal no operation used is dropped, so it cannot carry over into the next
            // operation.
            t.owner.cancel_refusal();
            t.owner.keep_size(t.h->current_table_size);
            ASSERT_NO_FATAL_FAILURE(t.check()) << "after operation " << op;
            // The run stops at the first failure so one fault does not flood the output.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST(Bsort, InitAndNullArguments)
{
    LogCapture cap;
    bsort_init_params_t p = {10, 3, 5, 77, count_notifications};
    bsort_handle_t *h = nullptr;
    EXPECT_EQ(kb_status(bsort_init(nullptr, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bsort_init(nullptr, &h)), UTILS_STATUS_PARAM_NULL);
    bsort_init_params_t no_cb = p;
    no_cb.notify_cb = nullptr;
    EXPECT_EQ(kb_status(bsort_init(&no_cb, &h)), UTILS_STATUS_PARAM_NULL);
    bsort_entry_t e = {0, 1};
    EXPECT_EQ(kb_status(bsort_deinit(nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bsort_add_entry(nullptr, &e)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bsort_delete_entry(nullptr, &e)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(h, nullptr);
    // The expected lines follow the order of the calls above them, one line per call.
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"bsort handle is NULL.\n", "init param is NULL.\n",
                                                    "notify_cb is NULL.\n", "bsort handle is NULL.\n",
                                                    "bsort handle is NULL.\n", "bsort handle is NULL.\n"}));

    cap.clear();
    // With allocation faults of the component injected, init answers UTILS_STATUS_NO_MEMORY and
    // logs nothing; the fault is cleared before the real init.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(bsort_init(&p, &h)), UTILS_STATUS_NO_MEMORY);
    qz_comp_fault_clear();
    EXPECT_TRUE(cap.logs().empty());

    ASSERT_EQ(kb_status(bsort_init(&p, &h)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(h->step, 3u);
    EXPECT_EQ(h->reduce_threshold, 5u);
    EXPECT_EQ(h->current_table_size, 10u);
    // An empty table of 10 has no high entries (-1), high placement at 0, the low block starting
    // at 10 and the next low entry at 9.
    EXPECT_EQ(h->high_priority_index, -1);
    EXPECT_EQ(h->next_high_priority_index, 0u);
    EXPECT_EQ(h->low_priority_index, 10u);
    EXPECT_EQ(h->next_low_priority_index, 9u);
    EXPECT_EQ(h->context, 77u);
    EXPECT_EQ(kb_status(bsort_add_entry(h, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bsort_delete_entry(h, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"init param is NULL.\n", "init param is NULL.\n"}));
    EXPECT_EQ(kb_status(bsort_deinit(h)), UTILS_STATUS_SUCCESS);
}

utils_status_t check_context(bsort_notify_type_t, const void *, uint64_t context)
{
    // The context given at init must reach every notification unchanged.
    EXPECT_EQ(context, 0xC0FFEEull);
    return UTILS_STATUS_SUCCESS;
}

TEST(Bsort, LogLevels)
{
    // A table of one slot and step 1; the first add fills it, so every later add grows the table.
    bsort_init_params_t p = {1, 1, 100, 0xC0FFEE, check_context};
    bsort_handle_t *h = nullptr;
    ASSERT_EQ(kb_status(bsort_init(&p, &h)), UTILS_STATUS_SUCCESS);
    bsort_entry_t e = {0, 1};
    ASSERT_EQ(kb_status(bsort_add_entry(h, &e)), UTILS_STATUS_SUCCESS);

    struct Case {
        uint32_t level;
        size_t messages; // of a refused priority, a growth and a placement
    };
    for (const Case &c : {Case{0, 0}, Case{1, 1}, Case{5, 1 + 5}}) {
        LogCapture cap;
        EXPECT_EQ(kb_status(bsort_log_verbosity_level_set(c.level)), UTILS_STATUS_SUCCESS);
        // The level set is the one the module's global verbosity variable then holds.
        EXPECT_EQ(qz_BSORT_verb_level, c.level);
        bsort_entry_t bad = {0, 3};
        bsort_add_entry(h, &bad);
        bsort_entry_t next = {0, 0};
        ASSERT_EQ(kb_status(bsort_add_entry(h, &next)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(cap.logs().size(), c.messages) << c.level;
        if (c.level == 5) {
            for (const char *text : {"priority=3\n", "priority=0\n", "table_size=", "new table_size=", "index="})
                EXPECT_TRUE(cap.logged_containing(text)) << text;
            EXPECT_EQ(cap.lines()[0].module, "BSORT");
        }
    }
    // The level is global, so it is put back to NOTICE.
    bsort_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE);
    bsort_deinit(h);
}

TEST(Bsort, BrokenIndexesAreReportedAsAssertion)
{
    int heard = 0;
    bsort_init_params_t p = {4, 1, 100, reinterpret_cast<uint64_t>(&heard), count_notifications};
    bsort_handle_t *h = nullptr;
    ASSERT_EQ(kb_status(bsort_init(&p, &h)), UTILS_STATUS_SUCCESS);
    h->next_low_priority_index = 0xFFFFFFFF; // no longer low - 1
    LogCapture cap;
    bsort_entry_t e = {0, BSORT_PRIORITY_LOW};
    // The add still succeeds; the broken index only causes the assertion line to be logged first.
    EXPECT_EQ(kb_status(bsort_add_entry(h, &e)), UTILS_STATUS_SUCCESS) << "the add goes on";
    ASSERT_FALSE(cap.logs().empty());
    // The assertion line begins with the file name and names the function it was raised in.
    EXPECT_EQ(cap.logs()[0].rfind("ASSERT in bsort.c[", 0), 0u) << cap.logs()[0];
    EXPECT_NE(cap.logs()[0].find("]- bsort_add_entry\n"), std::string::npos);
    EXPECT_EQ(cap.lines()[0].module, "BSORT");
    bsort_deinit(h);
}

TEST(Bsort, DebugDump)
{
    ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS);
    MemStream txt;
    dbg_utils_pprinter_params_t params = {txt.fp(), nullptr, 0, nullptr};
    ASSERT_EQ(kb_status(dbg_utils_pprinter_add(txt.fp(), &params)), UTILS_STATUS_SUCCESS);
    Table t(8, 2, 100);
    ASSERT_EQ(kb_status(t.add(BSORT_PRIORITY_LOW)), UTILS_STATUS_SUCCESS);

    LogCapture cap;
    g_qz_log_module_func_enable = 1;
    bsort_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_DEBUG);
    EXPECT_EQ(kb_status(bsort_debug_dump(t.h, txt.fp())), UTILS_STATUS_SUCCESS);
    bsort_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE);
    g_qz_log_module_func_enable = 0;
    // With function tracing on at DEBUG, the dump gives an entry trace and no exit trace.
    ASSERT_EQ(cap.traces().size(), 1u) << "an entry trace and no exit trace";
    EXPECT_NE(cap.traces()[0].find("bsort_debug_dump - entered"), std::string::npos);

    auto line = [](const std::string &name, const std::string &value) {
        // Each dump line is the field name padded to 40 columns, a space and the value.
        return name + std::string(40 - name.size(), ' ') + " " + value + "\n";
    };
    // The single low entry sits at 7, so low is 7 and next low 6; high_priority_index -1 prints as
    // 4294967295.
    EXPECT_EQ(txt.str(), line("high_priority_index", "4294967295") + line("low_priority_index", "7") +
                             line("next_high_priority_index", "0") + line("next_low_priority_index", "6") +
                             line("current_table_size", "8"));

    cap.clear();
    EXPECT_EQ(kb_status(bsort_debug_dump(nullptr, nullptr)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(kb_status(bsort_debug_dump(nullptr, txt.fp())), UTILS_STATUS_PARAM_NULL);
    // With both arguments null, the stream is reported, so it is checked before the handle.
    EXPECT_EQ(cap.logs(), (std::vector<std::string>{"stream is NULL\n", "bsort handle is NULL.\n"}));
    dbg_utils_pprinter_remove(txt.fp());
}

} // namespace

namespace {

using testsupport::FaultWindow;

class BsortFaults : public psort_test::DumpingFaults {
protected:
    void verbosity(uint32_t level) override
    {
        bsort_log_verbosity_level_set(level);
        // Function tracing is switched on with the DEBUG level, so the traced paths also run under
        // faults.
        g_qz_log_module_func_enable = level >= QZ_VERBOSITY_LEVEL_DEBUG;
    }

    // Creation, adds that grow the table, deletes inside the blocks and at
    // their edges that shrink it, the dump and the release, with the table's
    // allocation n failing (0: none). Returns how many allocations it made.
    unsigned long life(unsigned long n, alloc_fault_mode mode)
    {
        // The table object is made before the window, so only the library's calls made after it
        // are counted.
        Table t;
        FaultWindow w(n, mode);
        const utils_status_t rc = t.init(4, 2, 3);
        {
            FaultWindow::Pause pause;
            if (rc != UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(kb_status(rc), UTILS_STATUS_NO_MEMORY) << "init, allocation " << n;
                EXPECT_TRUE(w.failed()) << "init failed with no allocation failed";
                EXPECT_EQ(t.h, nullptr);
                return w.seen();
            }
        }
        for (uint32_t i = 0; i < 10; i++) {
            // i % 3 == 0 gives low entries at i 0, 3, 6 and 9 and high ones otherwise; ten entries
            // in a table of 4 with step 2 force several growths.
            const utils_status_t arc = t.add(i % 3 ? BSORT_PRIORITY_HIGH : BSORT_PRIORITY_LOW);
            FaultWindow::Pause pause;
            // The test requires every add and delete to succeed whatever allocation fails.
            EXPECT_EQ(kb_status(arc), UTILS_STATUS_SUCCESS) << "add " << i << ", allocation " << n;
        }
        // The last high entry, an inner high one, the first low entry, an
        // inner low one; twice, which shrinks the table.
        for (int k = 0; k < 8; k++) {
            // The four choices are the last high entry, index 0, the first low entry and the last
            // slot, which the comment above calls inner and edge entries.
            const uint32_t index = k % 4 == 0   ? static_cast<uint32_t>(t.h->high_priority_index)
                                   : k % 4 == 1 ? 0u
                                   : k % 4 == 2 ? t.h->low_priority_index
                                                : t.h->current_table_size - 1u;
            const utils_status_t drc = t.del(index);
            FaultWindow::Pause pause;
            EXPECT_EQ(kb_status(drc), UTILS_STATUS_SUCCESS) << "delete " << index << ", allocation " << n;
        }
        const utils_status_t dump_rc = bsort_debug_dump(t.h, txt.fp());
        {
            FaultWindow::Pause pause;
            EXPECT_EQ(kb_status(dump_rc), UTILS_STATUS_SUCCESS);
            EXPECT_LT(t.h->current_table_size, 12u) << "no shrink";
            t.check();
        }
        const utils_status_t deinit_rc = bsort_deinit(t.h);
        // The handle is cleared so ~Table does not release it again.
        t.h = nullptr;
        // The window is paused before the checks, which freezes its counts.
        w.pause();
        EXPECT_EQ(kb_status(deinit_rc), UTILS_STATUS_SUCCESS);
        return w.seen();
    }
};

TEST_P(BsortFaults, EveryFailedAllocationIsAStatus)
{
    // A life with no fault counts the table's allocations, which bounds the sweep.
    const unsigned long total = life(0, ALLOC_FAULT_ONCE);
    ASSERT_GE(total, 1u);
    alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
        alloc_fault_disarm(); // the window arms for the table's calls only
        life(n, mode);
    });
}

// One run with logging off and one at DEBUG, so the allocation sweep also covers the logging and
// tracing paths.
INSTANTIATE_TEST_SUITE_P(Verbosity, BsortFaults, ::testing::Values(0u, QZ_VERBOSITY_LEVEL_DEBUG));

} // namespace
