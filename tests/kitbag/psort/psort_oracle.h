// Test helpers for the priority-sorted tables: a structural check of the
// table record and a shadow of the hardware table that follows the reported
// entry moves.
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "psort_db.h"
#include "psort_db_internal.h"

namespace psort_test {

// Gathers the table's elements in the order psort_elem::first and psort_elem::next walk them, so
// the checks below can use range loops; the vector holds the table's own pointers and is good only
// while the element list stays unchanged.
inline std::vector<psort_region_t *> elements(const psort_table_t *t)
{
    std::vector<psort_region_t *> out;
    for (psort_region_t *e = psort_elem::first(t); e; e = psort_elem::next(t, e))
        out.push_back(e);
    return out;
}

// "R7[0..2]u1 H[3..6] R1[7..9]": the layout with used counts.
inline std::string layout(const psort_table_t *t)
{
    std::ostringstream os;
    bool first = true;
    for (const psort_region_t *e : elements(t)) {
        os << (first ? "" : " ");
        first = false;
        // Holes print as H with no priority, and the u count is left out when the used map is
        // empty, so an untouched region prints just like "R1[7..9]".
        if (e->type == PSORT_DB_TYPE_REGION)
            os << 'R' << e->priority;
        else
            os << 'H';
        os << '[' << e->start << ".." << e->end << ']';
        if (cl_qmap_count(&e->used_map))
            os << 'u' << cl_qmap_count(&e->used_map);
    }
    return os.str();
}

// Every invariant of the record; "" when all hold.
inline std::string check_table(const psort_table_t *t)
{
    std::ostringstream err;
    // next is the index where the following element must start, so the elements must tile
    // 0..table_size-1 with no gap or overlap; the counters are compared with the record's totals
    // after the walk.
    uint32_t next = 0, regions = 0, holes = 0, hole_sum = 0, used = 0;
    std::optional<int32_t> last_prio;
    for (const psort_region_t *e : elements(t)) {
        const uint32_t ne = cl_qmap_count(&e->empty_map), nu = cl_qmap_count(&e->used_map);
        if (e->start != next)
            err << "element starts at " << e->start << " instead of " << next << "; ";
        // The end must equal start + size - 1, e.g. start 3 and size 4 give end 6; a size of 0 is
        // reported on its own.
        if (e->size == 0 || e->end != e->start + e->size - 1u)
            err << "bad size/end at " << e->start << "; ";
        // Every slot of an element sits in exactly one of its two maps, so their counts together
        // must equal the size.
        if (ne + nu != e->size)
            err << "maps hold " << ne + nu << " slots for size " << e->size << " at " << e->start << "; ";
        for (const cl_qmap_t *map : {&e->empty_map, &e->used_map})
            for (cl_map_item_t *it = cl_qmap_head(map); it != cl_qmap_end(map); it = cl_qmap_next(it)) {
                // PARENT_STRUCT recovers the entry from its embedded map item; the map key, the
                // entry's own index and the element's range must all agree.
                auto *s = PARENT_STRUCT(it, psort_db_entry_t, map_item);
                if (s->index != cl_qmap_key(it) || s->index < e->start || s->index > e->end)
                    err << "slot " << s->index << " misplaced; ";
                if (s->priority != e->priority)
                    err << "slot " << s->index << " has priority " << s->priority << "; ";
            }
        if (e->type == PSORT_DB_TYPE_REGION) {
            regions++;
            // Regions must fall strictly in priority along the index order: R7 then R1 passes,
            // while R1 then R7, or two regions of equal priority, are reported.
            if (last_prio && *last_prio <= e->priority)
                err << "region P" << e->priority << " below P" << *last_prio << "; ";
            last_prio = e->priority;
            psort_region_t *r = nullptr;
            // The region must be found by its priority with an answer of 1, and the pointer found
            // must be this very element.
            if (psort_db_get_region(const_cast<psort_table_t *>(t), e->priority, &r) != 1 || r != e)
                err << "priority map misses P" << e->priority << "; ";
        } else {
            holes++;
            hole_sum += e->size;
            // A hole may hold no used entries, and its slots must carry priority 0.
            if (nu || e->priority != 0)
                err << "hole at " << e->start << " holds entries; ";
        }
        used += nu;
        next = e->end + 1u;
    }
    if (next != t->table_size)
        err << "elements end at " << next << " of " << t->table_size << "; ";
    if (regions != t->region_count || holes != t->hole_count || regions + holes != t->element_count)
        err << "counts " << t->region_count << "/" << t->hole_count << "/" << t->element_count << " vs " << regions
            << "/" << holes << "; ";
    if (cl_qmap_count(&t->prio_map) != regions)
        err << "priority map holds " << cl_qmap_count(&t->prio_map) << "; ";
    if (hole_sum != t->sum_of_holes)
        err << "sum of holes " << t->sum_of_holes << " vs " << hole_sum << "; ";
    // The free count must equal the size minus the used slots of every element, e.g. 10 slots with
    // 3 used give 7.
    if (t->total_free_entries != t->table_size - used)
        err << "free entries " << t->total_free_entries << " vs " << t->table_size - used << "; ";
    if (t->entry_obj_count != t->table_size)
        err << "entry objects " << t->entry_obj_count << "; ";
    return err.str();
}

// The hardware table as the owner keeps it: a key per index.
struct Shadow {
    // slot[i] is the key the owner holds at index i, empty when the owner keeps nothing there.
    std::vector<std::optional<uint64_t>> slot;
    std::vector<psort_shift_info_t> shifts;
    std::string error;

    explicit Shadow(uint32_t n = 0) : slot(n) {}

    void resize(uint32_t n) { slot.resize(n); }

    // Moves s.size keys from s.from to s.to in two passes; lifting and clearing all sources first
    // lets a target range overlap its own source. E.g. keys 10 and 11 at 2..3 with from 2, to 4,
    // size 2 end at 4..5, and s.key must be 10, the first key met in the source.
    void apply(const psort_shift_info_t &s)
    {
        shifts.push_back(s);
        std::vector<std::optional<uint64_t>> block;
        std::optional<uint64_t> lowest;
        for (uint32_t i = 0; i < s.size; i++) {
            // A shift running past either end is recorded and stops the whole apply.
            if (s.from + i >= slot.size() || s.to + i >= slot.size()) {
                error += "shift outside the table; ";
                return;
            }
            block.push_back(slot[s.from + i]);
            if (!lowest && slot[s.from + i])
                lowest = slot[s.from + i];
            slot[s.from + i].reset();
        }
        if (!lowest || *lowest != s.key)
            error += "shift key is not the first moved entry; ";
        for (uint32_t i = 0; i < s.size; i++) {
            // A target slot still taken after the sources were cleared holds some other entry.
            if (slot[s.to + i])
                error += "shift overwrites an entry; ";
            slot[s.to + i] = block[i];
        }
    }

    void add(uint32_t index, uint64_t key)
    {
        // A second add at the same index, or one beyond the shadow's size, is recorded as an error
        // rather than applied.
        if (index >= slot.size() || slot[index])
            error += "add at a taken or missing index; ";
        else
            slot[index] = key;
    }

    std::optional<uint32_t> index_of(uint64_t key) const
    {
        // Linear search; the first index holding the key wins.
        for (uint32_t i = 0; i < slot.size(); i++)
            if (slot[i] == key)
                return i;
        return std::nullopt;
    }

    // The table's used slots equal the shadow, in priority order.
    std::string verify(psort_table_t *t) const
    {
        std::ostringstream err;
        err << error;
        // The buffer has one record more than the table's size; n goes in as that capacity and the
        // loop then reads n records.
        std::vector<psort_table_record_t> recs(t->table_size + 1u);
        uint32_t n = static_cast<uint32_t>(recs.size());
        psort_db_get_table(t, recs.data(), &n);
        std::vector<std::optional<uint64_t>> seen(slot.size());
        std::optional<int32_t> prio;
        for (uint32_t i = 0; i < n; i++) {
            // Unused records are skipped and do not reset the running priority.
            if (!recs[i].used)
                continue;
            if (recs[i].index >= seen.size()) {
                err << "entry beyond the table; ";
                continue;
            }
            seen[recs[i].index] = recs[i].key;
            // Used records must come in non-increasing priority, so a higher priority after a
            // lower one is reported.
            if (prio && recs[i].priority > *prio)
                err << "entry P" << recs[i].priority << " at " << recs[i].index << " below P" << *prio << "; ";
            prio = recs[i].priority;
        }
        // Comparing every index catches a key the table lacks, an extra one and a different one
        // alike.
        for (uint32_t i = 0; i < slot.size(); i++)
            if (seen[i] != slot[i])
                err << "index " << i << " differs; ";
        return err.str();
    }
};

} // namespace psort_test
