// Background maintenance of the priority-sorted tables, driven by the
// owner: the registered tables, the almost-full and almost-empty checks, the
// region sizes and the evening of the holes between regions.
#include <algorithm>
#include <cstdint>

#include "psort.h"
#include "psort_db.h"
#include "psort_db_internal.h"
#include "psort_internal.h"

using psort_detail::drop_from_background;
using psort_detail::handle_num;
using psort_detail::LOG;
using psort_elem_names::first_elem;
using psort_elem_names::is_hole;
using psort_elem_names::is_region;
using psort_elem_names::last_elem;
using psort_elem_names::next_elem;
using psort_elem_names::prev_elem;

namespace {

// The process-wide list of tables the checker visits, in registration order.
cl_list_t g_background_list;
bool g_background_created = false;
uint32_t g_background_count = 0;

constexpr uint32_t kBackgroundInitial = 10;

} // namespace

void psort_detail::drop_from_background(psort_table_t *handle)
{
    if (g_background_created && cl_list_remove_object(&g_background_list, handle) == CL_SUCCESS)
        g_background_count--;
}

namespace {

// Size of the hole beside e above (up) or below, 0 for a region or nothing.
uint32_t hole_beside(const psort_table_t *t, const psort_region_t *e, bool up)
{
    if (!e)
        return 0;
    const psort_region_t *n = up ? prev_elem(t, e) : next_elem(t, e);
    return is_hole(n) ? n->size : 0u;
}

enum class pass_result { go_on, ended };

// Almost-full and almost-empty notifications. A reference is held across
// them, so a table deleted from the callback is freed (and dropped from the
// background list) only here.
utils_status_t thresholds_check(psort_table_t *t, uint32_t state, pass_result *pass)
{
    const char *fn = "__psort_thresholds_check";
    psort_db_take_ref(t);
    uint32_t stop = 0;
    const uint32_t size = psort_db_get_table_size(t);
    const uint32_t used = size - psort_db_get_table_actual_free_space(t);
    const uint32_t full = psort_db_get_table_almost_full_threshold_num(t);
    const uint32_t empty = psort_db_get_table_almost_empty_threshold_num(t);
    bool ended = false;
    const bool almost_full = full != 0 && used >= full;
    if (almost_full && state != PSORT_BACKGROUND_STATE_RESIZING_REDUCED_E) {
        utils_status_t rc = psort_db_notify_almost_full_event(t, &stop);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, fn, "Error notify almost big\n");
            SDK_ERR_AS(LOG, fn, "Error at __psort_thresholds_check\n");
            psort_db_release_ref(t, 0);
            return rc;
        }
        if (stop) {
            ended = true;
        } else if (psort_db_get_table_size(t) > size) {
            t->worker_state = PSORT_BACKGROUND_STATE_RESIZING_ENLARGED_E;
            ended = true;
        } else {
            t->worker_state = PSORT_BACKGROUND_STATE_NOT_STEADY_E;
        }
    } else if (used <= empty && state != PSORT_BACKGROUND_STATE_RESIZING_ENLARGED_E) {
        utils_status_t rc = psort_db_notify_almost_empty_event(t, &stop);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, fn, "Error notify almost empty\n");
            SDK_ERR_AS(LOG, fn, "Error at __psort_thresholds_check\n");
            psort_db_release_ref(t, 0);
            return rc;
        }
        if (stop) {
            ended = true;
        } else if (psort_db_get_table_size(t) < size) {
            t->worker_state = PSORT_BACKGROUND_STATE_RESIZING_REDUCED_E;
            ended = true;
        } else {
            t->worker_state = PSORT_BACKGROUND_STATE_NOT_STEADY_E;
        }
    }
    if (!ended && !stop && !psort_db_is_deleted(t)) {
        psort_db_release_ref(t, 0);
        *pass = pass_result::go_on;
        return UTILS_STATUS_SUCCESS;
    }
    const bool frees = t->destroy && t->refcount == 1;
    utils_status_t rc = psort_db_release_ref(t, 1);
    if (frees && rc == UTILS_STATUS_SUCCESS)
        drop_from_background(t);
    *pass = pass_result::ended;
    return UTILS_STATUS_SUCCESS;
}

// The name the region size steps log under.
const char *const SIZE_CHECK_FN = "__psort_regions_size_check_and_resize";

// A full region grows by d into the larger hole beside it, if any.
utils_status_t grow_full(psort_table_t *t, psort_region_t *e, uint32_t above, uint32_t below, uint32_t d)
{
    if (!above && !below)
        return UTILS_STATUS_SUCCESS;
    const bool down = below > above;
    utils_status_t rc = psort_db_expand_region(t, e, down ? PSORT_DB_DIR_DOWN : PSORT_DB_DIR_UP, d);
    if (rc != UTILS_STATUS_SUCCESS) {
        if (down)
            SDK_ERR_AS(LOG, SIZE_CHECK_FN, "Error expanding region priority [%d] to bottom hole rc [%s]\n", e->priority,
                       UTILS_STATUS_STR(rc));
        else
            SDK_ERR_AS(LOG, SIZE_CHECK_FN, "Error expanding region priority [%d] to above hole rc [%s]\n", e->priority,
                       UTILS_STATUS_STR(rc));
    }
    return rc;
}

// How many empty slots a region with some to spare hands over, and from
// which edge; false when it keeps them all.
bool surplus_of(const psort_table_t *t, psort_region_t *e, uint32_t used_n, uint32_t free_n, uint32_t above,
                uint32_t below, uint32_t *count, uint32_t *edge)
{
    const uint32_t d = t->delta;
    const uint32_t keep_max = static_cast<uint32_t>(1.5 * static_cast<double>(d));
    if (used_n > 0) {
        if (free_n <= keep_max)
            return false;
        *count = d;
        if (e->priority == t->max_priority)
            *edge = PSORT_DB_EDGE_BOTTOM;
        else if (e->priority == t->min_priority)
            *edge = PSORT_DB_EDGE_TOP;
        else
            *edge = above < below ? PSORT_DB_EDGE_TOP : PSORT_DB_EDGE_BOTTOM;
    } else if (e == first_elem(t)) {
        *edge = PSORT_DB_EDGE_BOTTOM;
        *count = e->size;
        if (e->priority == t->max_priority) {
            if (e->size <= d)
                return false;
            *count = e->size - d;
        }
    } else if (e == last_elem(t)) {
        *edge = PSORT_DB_EDGE_TOP;
        *count = e->size;
        if (e->priority == t->min_priority) {
            if (e->size <= d)
                return false;
            *count = e->size - d;
        }
    } else {
        *edge = above < below ? PSORT_DB_EDGE_TOP : PSORT_DB_EDGE_BOTTOM;
        *count = e->size;
    }
    return true;
}

// The first element that holds an index at or past resume.
psort_region_t *first_from(const psort_table_t *t, uint32_t resume)
{
    psort_region_t *e = first_elem(t);
    while (e && resume > e->end)
        e = next_elem(t, e);
    return e;
}

// Regions with too few or too many empty slots: grow the full ones into a
// neighbouring hole, hand surplus empty slots of the others to one.
utils_status_t regions_size_check(psort_table_t *t, pass_result *pass)
{
    *pass = pass_result::go_on;
    psort_region_t *e = first_elem(t);
    while (e) {
        if (!is_region(e)) {
            e = next_elem(t, e);
            continue;
        }
        const uint32_t free_n = psort_db_get_region_free_space(e);
        const uint32_t used_n = psort_db_get_region_used_space(e);
        const uint32_t above = hole_beside(t, e, true), below = hole_beside(t, e, false);
        if (free_n == 0) {
            utils_status_t rc = grow_full(t, e, above, below, t->delta);
            if (rc != UTILS_STATUS_SUCCESS)
                return rc;
            e = next_elem(t, e);
            continue;
        }
        uint32_t count;
        uint32_t edge;
        if (!surplus_of(t, e, used_n, free_n, above, below, &count, &edge)) {
            e = next_elem(t, e);
            continue;
        }
        // A region that hands all its slots is removed: the walk resumes at
        // the index just past it.
        const bool goes = used_n == 0 && count >= e->size;
        const uint32_t resume = e->end + 1u;
        int32_t moved = 0;
        utils_status_t rc = psort_db_resize_region(t, e, count, edge, PSORT_DB_STEP_ONE, &moved);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, SIZE_CHECK_FN, "Error shifting region\n");
            return rc;
        }
        if (moved) {
            *pass = pass_result::ended;
            return UTILS_STATUS_SUCCESS;
        }
        e = goes ? first_from(t, resume) : next_elem(t, e);
    }
    return UTILS_STATUS_SUCCESS;
}

struct region_gap {
    uint32_t size;
    psort_region_t *above, *below; // the regions around it
    uint32_t h_above, h_below;     // the holes beyond them
};

// The smallest gap below the optimal size that a region beside it could
// widen by moving into a hole on its far side.
bool find_gap(const psort_table_t *t, uint32_t optimal, region_gap *best)
{
    bool found = false;
    // Written whole even when nothing is found: optimised builds cannot
    // tell that callers read it only after a find.
    *best = region_gap{};
    best->size = 9999;
    uint32_t best_far = 0;
    for (psort_region_t *e = first_elem(t); e; e = next_elem(t, e)) {
        region_gap g{};
        if (is_hole(e)) {
            g.size = e->size;
            psort_region_t *p = prev_elem(t, e), *n = next_elem(t, e);
            g.above = is_region(p) ? p : nullptr;
            g.below = is_region(n) ? n : nullptr;
        } else {
            psort_region_t *n = next_elem(t, e);
            if (!is_region(n))
                continue;
            g.size = 0;
            g.above = e;
            g.below = n;
        }
        g.h_above = hole_beside(t, g.above, true);
        g.h_below = hole_beside(t, g.below, false);
        if (g.size >= optimal || (g.h_above == 0 && g.h_below == 0))
            continue;
        const uint32_t far = std::max(g.h_above, g.h_below);
        if (g.size < best->size || (g.size == best->size && far > best_far)) {
            *best = g;
            best_far = far;
            found = true;
        }
    }
    return found;
}

// The name the hole evening steps log under.
const char *const OPTIMAL_FN = "__psort_optimal_hole_size_check";

// What the evening does about one gap.
enum class pick_result { shift, skip, none, failed };

// Asks for a region that can move one slot in the direction, from the given
// one on; true when one was found or the look-up failed (*failed).
bool look_for_shift(psort_table_t *t, uint32_t direction, psort_region_t *from, psort_region_t **shift, uint32_t *dir,
                    utils_status_t *failed)
{
    uint32_t found = 0;
    psort_region_t *r = nullptr;
    utils_status_t frc = __psort_optimal_hole_size_find_region_to_shift(direction, t, from, &found, &r);
    if (frc != UTILS_STATUS_SUCCESS) {
        SDK_ERR_AS(LOG, OPTIMAL_FN, "Error at __psort_optimal_hole_size_find_region_to_shift\n");
        *failed = frc;
    }
    if (found) {
        *shift = r;
        *dir = direction;
    }
    return found != 0 || *failed != UTILS_STATUS_SUCCESS;
}

// The region to move one slot to widen the gap, and where: the one beside
// the gap if the hole beyond it is wide enough, else the nearest that can.
pick_result pick_shift(psort_table_t *t, const region_gap &g, psort_region_t **shift, uint32_t *dir,
                       utils_status_t *failed)
{
    *shift = nullptr;
    *dir = PSORT_DB_DIR_UP;
    if (g.h_below < g.h_above) {
        if (g.size + 1u < g.h_above) {
            *shift = g.above;
            *dir = PSORT_DB_DIR_UP;
        } else if (!look_for_shift(t, PSORT_DB_DIR_UP, g.above, shift, dir, failed)) {
            look_for_shift(t, PSORT_DB_DIR_DOWN, g.below, shift, dir, failed);
        }
    } else {
        if (g.h_below == 0)
            return pick_result::skip;
        if (g.size + 1u < g.h_below) {
            *shift = g.below;
            *dir = PSORT_DB_DIR_DOWN;
        } else if (!look_for_shift(t, PSORT_DB_DIR_DOWN, g.below, shift, dir, failed)) {
            look_for_shift(t, PSORT_DB_DIR_UP, g.above, shift, dir, failed);
        }
    }
    if (*failed != UTILS_STATUS_SUCCESS)
        return pick_result::failed;
    return *shift ? pick_result::shift : pick_result::none;
}

// Moves one region by one slot towards the smallest gap, until a move is
// made or there is nothing to do; *n counts the gaps looked at.
utils_status_t even_holes(psort_table_t *t, uint32_t optimal, uint32_t *n, int32_t *moved)
{
    utils_status_t failed = UTILS_STATUS_SUCCESS;
    while (optimal != 0 && *n < t->element_count) {
        region_gap g;
        if (!find_gap(t, optimal, &g)) {
            (*n)++;
            break;
        }
        psort_region_t *shift = nullptr;
        uint32_t dir = PSORT_DB_DIR_UP;
        const pick_result pick = pick_shift(t, g, &shift, &dir, &failed);
        if (pick == pick_result::skip) {
            (*n)++;
            continue;
        }
        if (pick == pick_result::failed)
            break;
        if (pick == pick_result::none) {
            (*n)++;
            break;
        }
        utils_status_t rc = psort_db_shift_region(t, shift, 1, dir, moved);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, OPTIMAL_FN, "Error shifting region\n");
            failed = rc;
            break;
        }
        if (*moved)
            break;
        (*n)++;
    }
    return failed;
}

// Steady when the pass moved nothing; a run of passes that never settles is
// also reported complete, once.
void note_completion(psort_table_t *t, int32_t moved, uint32_t n, uint32_t *complete_p)
{
    if (!moved && n < t->element_count) {
        *complete_p = 1;
        t->worker_state = PSORT_BACKGROUND_STATE_STEADY_E;
        t->background_non_complete = 0;
    } else {
        *complete_p = 0;
        t->background_non_complete++;
        if (t->background_non_complete == t->table_size * t->region_count) {
            *complete_p = 1;
            t->background_non_complete = 0;
        }
    }
}

// Evens the holes one slot at a time; ends with the completion bookkeeping.
utils_status_t optimal_hole_size_check(psort_table_t *t, uint32_t *complete_p)
{
    const char *fn = OPTIMAL_FN;
    uint32_t optimal = 0, remainder = 0;
    utils_status_t rc = psort_db_get_table_optimal_hole_size(t, &optimal, &remainder);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR_AS(LOG, fn, "Error get table optimal size rc [%s]\n", UTILS_STATUS_STR(rc));
        SDK_ERR_AS(LOG, fn, "Error at __psort_optimal_hole_size_check\n");
        return rc;
    }
    uint32_t n = 0;
    int32_t moved = 0;
    const utils_status_t failed = even_holes(t, optimal, &n, &moved);
    note_completion(t, moved, n, complete_p);
    if (failed != UTILS_STATUS_SUCCESS) {
        SDK_ERR_AS(LOG, fn, "Error at __psort_optimal_hole_size_check\n");
        return failed;
    }
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

utils_status_t psort_background_register(psort_table_t *handle, uint32_t cmd)
{
    switch (cmd) {
    case PSORT_BACKGROUND_ADD:
        if (!g_background_created) {
            cl_list_construct(&g_background_list);
            if (cl_list_init(&g_background_list, kBackgroundInitial) != CL_SUCCESS)
                return UTILS_STATUS_ERROR;
            g_background_created = true;
        }
        if (cl_is_object_in_list(&g_background_list, handle))
            return UTILS_STATUS_ENTRY_ALREADY_EXISTS;
        if (g_background_count > PSORT_BACKGROUND_MAX_TABLES - 1u)
            return UTILS_STATUS_NO_RESOURCES;
        if (cl_list_insert_tail(&g_background_list, handle) != CL_SUCCESS)
            return UTILS_STATUS_ERROR;
        g_background_count++;
        return UTILS_STATUS_SUCCESS;
    case PSORT_BACKGROUND_REMOVE:
        if (!g_background_created || cl_list_remove_object(&g_background_list, handle) != CL_SUCCESS)
            return UTILS_STATUS_ENTRY_NOT_FOUND;
        g_background_count--;
        return UTILS_STATUS_SUCCESS;
    default:
        return UTILS_STATUS_CMD_UNSUPPORTED;
    }
}

utils_status_t psort_background_checker(uint32_t *all_complete_p)
{
    if (!all_complete_p)
        return psort_null_params(LOG, __func__);
    *all_complete_p = 1;
    if (!g_background_created)
        return UTILS_STATUS_SUCCESS;
    // Callbacks run inside the passes and may register or remove tables:
    // every round looks the next unvisited table up afresh.
    psort_table_t *visited[4 * PSORT_BACKGROUND_MAX_TABLES];
    size_t nvisited = 0;
    while (nvisited < sizeof visited / sizeof visited[0]) {
        psort_table_t *next = nullptr;
        for (cl_list_iterator_t it = cl_list_head(&g_background_list); it != cl_list_end(&g_background_list);
             it = cl_list_next(it)) {
            auto *h = static_cast<psort_table_t *>(cl_list_obj(it));
            if (std::find(visited, visited + nvisited, h) == visited + nvisited) {
                next = h;
                break;
            }
        }
        if (!next)
            break;
        visited[nvisited++] = next;
        uint32_t complete = 0;
        utils_status_t rc = psort_background_worker(next, &complete);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error executing psort background worker handle  [%lu] rc [%s]\n", handle_num(next),
                    UTILS_STATUS_STR(rc));
            return rc;
        }
        if (!complete)
            *all_complete_p = 0;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t __psort_get_background_worker_state(psort_table_t *handle, uint32_t *state_p)
{
    if (!handle || !state_p)
        return psort_null_params(LOG, __func__);
    *state_p = handle->worker_state;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t __psort_optimal_hole_size_find_region_to_shift(uint32_t direction, psort_table_t *handle,
                                                              psort_region_t *start, uint32_t *found_p,
                                                              psort_region_t **region_p)
{
    if (direction > PSORT_DB_DIR_DOWN)
        return UTILS_STATUS_ERROR;
    if (!handle || !found_p || !region_p)
        return psort_null_params(LOG, __func__);
    *found_p = 0;
    const bool up = direction == PSORT_DB_DIR_UP;
    auto step = [&](const psort_region_t *e) { return up ? prev_elem(handle, e) : next_elem(handle, e); };
    const psort_region_t *end = up ? first_elem(handle) : last_elem(handle);
    psort_region_t *e = start;
    while (e && !(up && e == end)) {
        if (!is_hole(e)) {
            e = step(e);
            continue;
        }
        psort_region_t *r = step(e);
        if (!is_region(r)) {
            e = r;
            continue;
        }
        if (r == end)
            break;
        psort_region_t *f = step(r);
        if (!f || is_region(f))
            break;
        if (e->size + 1u < f->size) {
            *found_p = 1;
            *region_p = r;
            break;
        }
        e = f;
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_background_worker(psort_table_t *handle, uint32_t *complete_p)
{
    if (!complete_p)
        return psort_null_params(LOG, __func__);
    *complete_p = 0;
    uint32_t state = 0;
    utils_status_t rc = __psort_get_background_worker_state(handle, &state);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error at __psort_get_background_worker_state\n");
        return rc;
    }
    if (state == PSORT_BACKGROUND_STATE_STEADY_E) {
        *complete_p = 1;
        return UTILS_STATUS_SUCCESS;
    }
    if (state != PSORT_BACKGROUND_STATE_NOT_STEADY_E) {
        pass_result pass = pass_result::go_on;
        rc = thresholds_check(handle, state, &pass);
        if (rc != UTILS_STATUS_SUCCESS || pass == pass_result::ended)
            return rc; // the table may be gone
    }
    uint32_t single = 0;
    rc = psort_db_is_single_priority(handle, &single);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error at psort_db_is_single_priority\n");
        return rc;
    }
    if (single) {
        int32_t moved = 0;
        rc = psort_db_defrag_single_priority(handle, PSORT_DB_STEP_ONE, &moved);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error at psort_db_defrag_single_priority\n");
            return rc;
        }
        if (!moved)
            *complete_p = 1;
        return UTILS_STATUS_SUCCESS;
    }
    pass_result pass = pass_result::go_on;
    rc = regions_size_check(handle, &pass);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error at psort_db_regions_size_check\n");
        return rc;
    }
    if (pass == pass_result::ended)
        return UTILS_STATUS_SUCCESS;
    return optimal_hole_size_check(handle, complete_p);
}

} // extern "C"
