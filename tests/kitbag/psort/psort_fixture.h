// A database-level table for tests: laid out from a short text, with a
// callback that records events into a shadow of the hardware table.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fault_window.h"
#include "psort.h"
#include "psort_db.h"
#include "psort_db_internal.h"
#include "psort_oracle.h"
#include "status_print.h"

namespace psort_test {

struct DbTable {
    psort_table_t *t = nullptr;
    Shadow shadow;
    std::vector<uint32_t> events;
    utils_status_t answer = 0;                        // the callback's answer
    std::function<void(uint32_t, const void *)> hook; // runs inside the callback

    DbTable(uint32_t n, uint32_t delta, int32_t max_p, int32_t min_p, bool with_cb = true, uint32_t full = 0,
            uint32_t empty = 0)
        : shadow(n)
    {
        psort_init_params_t p = {
            n, delta, max_p, min_p, full, empty, reinterpret_cast<uint64_t>(this), with_cb ? &DbTable::cb : nullptr};
        EXPECT_EQ(testsupport::kb_status(psort_db_init(&t, &p)), UTILS_STATUS_SUCCESS);
    }
    // A table made by the public creation, with its initial layout; rc holds
    // the creation's status.
    utils_status_t rc = 0;
    explicit DbTable(psort_init_params_t p) : shadow(p.table_size)
    {
        p.cookie = reinterpret_cast<uint64_t>(this);
        p.notification_cb = &DbTable::cb;
        rc = psort_init(&t, &p);
    }

    // A table that init() creates later; the shadow covers max_size slots.
    struct Deferred {};
    DbTable(Deferred, uint32_t max_size) : shadow(max_size) {}
    utils_status_t init(psort_init_params_t p)
    {
        p.cookie = reinterpret_cast<uint64_t>(this);
        p.notification_cb = &DbTable::cb;
        rc = psort_init(&t, &p);
        return rc;
    }

    ~DbTable()
    {
        if (t) {
            EXPECT_EQ(testsupport::kb_status(psort_db_clear_table(t)), UTILS_STATUS_SUCCESS);
        }
    }
    DbTable(const DbTable &) = delete;
    DbTable &operator=(const DbTable &) = delete;

    static utils_status_t cb(uint32_t ev, const void *data, uint64_t cookie)
    {
        // The owner's bookkeeping is not the library's to fail.
        testsupport::FaultWindow::Pause pause;
        auto *self = reinterpret_cast<DbTable *>(cookie);
        self->events.push_back(ev);
        if (self->hook)
            self->hook(ev, data);
        if (ev == PSORT_EVENT_SHIFT && self->answer == UTILS_STATUS_SUCCESS)
            self->shadow.apply(*static_cast<const psort_shift_info_t *>(data));
        return self->answer;
    }

    // "R7:3 H:4 R1:3": elements in index order, priority and size.
    void lay(const std::string &text)
    {
        std::istringstream is(text);
        std::string tok;
        uint32_t at = 0;
        while (is >> tok) {
            const auto colon = tok.find(':');
            const uint32_t size = static_cast<uint32_t>(std::stoul(tok.substr(colon + 1)));
            if (tok[0] == 'R')
                ASSERT_EQ(testsupport::kb_status(psort_db_allocate_region(t, PSORT_DB_TYPE_REGION,
                                                                          std::stoi(tok.substr(1, colon - 1)), at,
                                                                          size)),
                          UTILS_STATUS_SUCCESS);
            else
                ASSERT_EQ(testsupport::kb_status(psort_db_allocate_region(t, PSORT_DB_TYPE_HOLE, 0, at, size)),
                          UTILS_STATUS_SUCCESS);
            at += size;
        }
    }

    psort_region_t *element_at(uint32_t index) const
    {
        for (psort_region_t *e : elements(t))
            if (e->size && index >= e->start && index <= e->end)
                return e;
        return nullptr;
    }

    psort_region_t *region(int32_t prio) const
    {
        psort_region_t *r = nullptr;
        psort_db_get_region(t, prio, &r);
        return r;
    }

    // Puts a user entry of key at exactly this index of a region.
    void use(uint32_t index, uint64_t key)
    {
        psort_region_t *e = element_at(index);
        ASSERT_NE(e, nullptr);
        psort_db_entry_t *s = nullptr;
        ASSERT_EQ(testsupport::kb_status(psort_db_region_hole_get_empty_entry(e, index, &s)), UTILS_STATUS_SUCCESS);
        cl_qmap_remove_item(&e->empty_map, &s->map_item);
        cl_qmap_insert(&e->used_map, index, &s->map_item);
        s->key = key;
        t->total_free_entries--;
        shadow.add(index, key);
    }

    void use_range(uint32_t first, uint32_t last, uint64_t key_base = 1000)
    {
        for (uint32_t i = first; i <= last; i++)
            use(i, key_base + i);
    }

    bool used_at(uint32_t index) const
    {
        psort_region_t *e = element_at(index);
        return e && cl_qmap_get(&e->used_map, index) != cl_qmap_end(&e->used_map);
    }

    // Places an entry through the database's placement; the shadow follows.
    utils_status_t add(int32_t prio, uint64_t key, uint32_t *index_p = nullptr)
    {
        psort_entry_t e = {key, prio, 0xFFFFFFFFu};
        utils_status_t status = psort_db_add_entry(t, &e);
        if (status == UTILS_STATUS_SUCCESS)
            shadow.add(e.index, key);
        if (index_p)
            *index_p = e.index;
        return status;
    }

    // Takes the entry of key out of its region.
    utils_status_t remove(int32_t prio, uint64_t key)
    {
        auto idx = shadow.index_of(key);
        psort_region_t *r = region(prio);
        if (!idx || !r)
            return 5;
        psort_entry_t e = {key, prio, *idx};
        utils_status_t status = psort_db_remove_entry_from_region(t, r, &e);
        if (status == UTILS_STATUS_SUCCESS)
            shadow.slot[*idx].reset();
        return status;
    }

    std::string layout() const { return psort_test::layout(t); }
    std::string check() const { return check_table(t) + shadow.verify(t); }
};

// The verdicts on a life of calls under a fault window, for a Life with a
// table `tb` and a window `w`: a call may fail only where an allocation
// failed, and only with a status its operation gives; table_trouble() says
// what is wrong with the table the call left ("" when nothing). The first
// trouble is kept with its step and the table's layout.
template <typename Life>
struct CallJudge {
    std::string trouble;
    int step = 0;

    template <typename TableTrouble>
    void judge_call(const char *what, utils_status_t rc, std::initializer_list<utils_status_t> on_fault,
                    TableTrouble &&table_trouble)
    {
        const Life &life = static_cast<const Life &>(*this);
        testsupport::FaultWindow::Pause pause;
        step++;
        std::ostringstream err;
        if (rc != UTILS_STATUS_SUCCESS && !life.w.failed())
            err << what << " failed with " << testsupport::kb_status(rc) << " though no allocation failed; ";
        if (rc != UTILS_STATUS_SUCCESS && std::find(on_fault.begin(), on_fault.end(), rc) == on_fault.end())
            err << what << " answered " << testsupport::kb_status(rc) << "; ";
        err << table_trouble();
        if (!err.str().empty() && trouble.empty())
            trouble = "step " + std::to_string(step) + " (" + what + "): " + err.str() + life.tb.layout();
    }
};

} // namespace psort_test
