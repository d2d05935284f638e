// Database layer of the priority-sorted tables. Slot objects are made once
// per table index (at creation or growth) and then only travel between the
// index-ordered maps of the elements, so adds, deletes and moves allocate
// nothing; element objects come from a pool sized at creation.
#include "psort_db.h"

#include <complib/cl_qlist.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gen_utils.h"
#include "sdk_log.h"
#include "psort_db_internal.h"
#include "qz_comp.h"
#include "qz_types.h"

extern "C" {
// The unit's verbosity, exported with C linkage so it can be read and set by name; LOG below
// points at it. It starts at notice level.
SDK_EXPORT uint32_t qz_PSORT_verb_level = QZ_VERBOSITY_LEVEL_NOTICE;
}

namespace {

// The database writes its errors whatever the level.
const sdk_log_module LOG = {"PSORT", &qz_PSORT_verb_level, 1};

using psort_elem::is_hole;
using psort_elem::is_region;
// The element walkers return null past either end of the element list, which is what ends every
// loop below that walks with them.
constexpr auto first_elem = psort_elem::first;
constexpr auto last_elem = psort_elem::last;
constexpr auto prev_elem = psort_elem::prev;
constexpr auto next_elem = psort_elem::next;

// Every allocation and free of the table record and of slot objects in this file passes this
// memory type. Region objects come from the table's own pool instead.
constexpr gen_utils_memory_type_t kMemType = GEN_UTILS_MEM_TYPE_PSORT_E;

// Prints an element as its kind, priority, index range and slot count; ELEM_ARGS supplies the five
// matching arguments in that order.
#define ELEM_FMT "%s P%d [%u..%u] size %u"
#define ELEM_ARGS(e) type_name(e), (e)->priority, (e)->start, (e)->end, (e)->size

// Any type other than the region type prints as "Hole".
const char *type_name(const psort_region_t *e)
{
    return e->type == PSORT_DB_TYPE_REGION ? "Region" : "Hole";
}



uint32_t empty_count(const psort_region_t *e)
{
    return cl_qmap_count(&e->empty_map);
}

uint32_t used_count(const psort_region_t *e)
{
    return cl_qmap_count(&e->used_map);
}






// A slot embeds its map item as map_item, so the item's address leads back to the slot that holds
// it.
psort_db_entry_t *slot_of(cl_map_item_t *item)
{
    return PARENT_STRUCT(item, psort_db_entry_t, map_item);
}

// complib maps report "not found" and "past the end" with their end sentinel rather than with
// null.
bool map_end(const cl_qmap_t *map, const cl_map_item_t *item)
{
    return item == cl_qmap_end(map);
}

// Exact lookup by table index, giving null instead of the sentinel when the index is not in this
// map.
psort_db_entry_t *map_get(const cl_qmap_t *map, uint32_t index)
{
    cl_map_item_t *item = cl_qmap_get(map, index);
    return map_end(map, item) ? nullptr : slot_of(item);
}

// The first slot of the map whose index is at least index.
psort_db_entry_t *map_lower_bound(const cl_qmap_t *map, uint32_t index)
{
    // cl_qmap_get_next returns the first key greater than the one given, so asking after index - 1
    // finds index itself or the next key above it. Index 0 goes to the head because 0 - 1 would
    // wrap. Example: keys 3 and 7 with index 5 ask after 4 and get 7.
    cl_map_item_t *item = index == 0 ? cl_qmap_head(map) : cl_qmap_get_next(map, index - 1u);
    return map_end(map, item) ? nullptr : slot_of(item);
}

// slot->index must already hold the key the slot is to have in to. The same item object is
// relinked, so nothing is allocated.
void map_move(cl_qmap_t *from, cl_qmap_t *to, psort_db_entry_t *slot)
{
    cl_qmap_remove_item(from, &slot->map_item);
    cl_qmap_insert(to, slot->index, &slot->map_item);
}

// Slots taken out of a map, in the order taken. The link is the one the map
// used, so holding them costs nothing.
struct SlotList {
    cl_qlist_t q;
    SlotList() { cl_qlist_init(&q); }
    bool empty() const { return cl_is_qlist_empty(&q); }
    void take(cl_qmap_t *from, psort_db_entry_t *slot)
    {
        cl_qmap_remove_item(from, &slot->map_item);
        cl_qlist_insert_tail(&q, &slot->map_item.pool_item.list_item);
    }
    // Slots come out first in, first out. The shift code relies on this to find the lowest-index
    // entry at the head, because it takes slots in ascending index order.
    psort_db_entry_t *pop()
    {
        cl_list_item_t *li = cl_qlist_remove_head(&q);
        return PARENT_STRUCT(PARENT_STRUCT(li, cl_pool_item_t, list_item), psort_db_entry_t, map_item);
    }
    // Puts every slot into map under index remap(old index).
    template <typename Remap> void put_all(cl_qmap_t *map, Remap remap)
    {
        // Each slot's index is rewritten before it is inserted, so the map key and slot->index
        // stay equal. remap must give indexes that are distinct and not already in the map.
        while (!empty()) {
            psort_db_entry_t *slot = pop();
            slot->index = remap(slot->index);
            cl_qmap_insert(map, slot->index, &slot->map_item);
        }
    }
    // Identity remap, used to undo the takes of a shift that was refused part way.
    void put_back(cl_qmap_t *map)
    {
        put_all(map, [](uint32_t i) { return i; });
    }
};

// Sign-extends before widening, so negative priorities get keys distinct from every non-negative
// one. prio_map is only ever searched by exact key.
uint64_t prio_key(int32_t priority)
{
    return static_cast<uint64_t>(static_cast<int64_t>(priority));
}

// Rounds down. Example: 999 slots at 10 percent give 99.
uint32_t threshold_of(uint32_t size, uint32_t percent)
{
    return (size * percent) / 100u; // wraps modulo 2^32 by design
}

// A failed free is only logged, under the name of the operation passed in func.
void free_slot(psort_db_entry_t *slot, const char *func)
{
    if (gen_utils_memory_put(slot, kMemType) != UTILS_STATUS_SUCCESS)
        SDK_ERR_AS(LOG, func, "Failure - %s.\n", "Free pSort entry memory");
}

// The next item is read before the slot is freed, because the item lives inside the freed object.
// The map is reset at the end, since its items were freed without being unlinked.
void free_map_slots(cl_qmap_t *map, const char *func)
{
    cl_map_item_t *item = cl_qmap_head(map);
    while (!map_end(map, item)) {
        cl_map_item_t *next = cl_qmap_next(item);
        free_slot(slot_of(item), func);
        item = next;
    }
    cl_qmap_remove_all(map);
}

// Everything after the embedded pool item is zeroed, so the pool's own link survives. A reused
// object therefore carries no type, range, counts or list link from its last use. When
// cl_qpool_get gives nothing, the result is null, with an error logged under func.
psort_region_t *region_object_get(psort_table_t *t, const char *func)
{
    cl_pool_item_t *item = cl_qpool_get(&t->region_pool);
    if (!item) {
        SDK_ERR_AS(LOG, func, "No resources in regions holes free pool\n");
        return nullptr;
    }
    auto *e = PARENT_STRUCT(item, psort_region_t, pool_item);
    std::memset(reinterpret_cast<char *>(e) + sizeof(cl_pool_item_t), 0, sizeof(*e) - sizeof(cl_pool_item_t));
    cl_qmap_init(&e->empty_map);
    cl_qmap_init(&e->used_map);
    return e;
}

// An empty hole of no slots just before index start.
psort_region_t *new_empty_hole(psort_table_t *t, uint32_t start, const char *func)
{
    psort_region_t *h = region_object_get(t, func);
    if (!h)
        return nullptr;
    h->type = PSORT_DB_TYPE_HOLE;
    h->start = start;
    h->end = start - 1u;
    return h;
}

// Links the element before the first element that starts at or after it.
bool link_by_start(psort_table_t *t, psort_region_t *e)
{
    // A linear walk in start order. On a tie the new element goes before the existing one with the
    // same start, which is how a new empty hole at a region's start lands before that region. The
    // iterator is kept in list_item for later unlinking. The result is false, with nothing linked,
    // when cl_list refuses the insert.
    cl_list_t *list = &t->element_list;
    for (cl_list_iterator_t it = cl_list_head(list); it != cl_list_end(list); it = cl_list_next(it)) {
        if (static_cast<psort_region_t *>(cl_list_obj(it))->start >= e->start) {
            if (cl_list_insert_prev(list, it, e) != CL_SUCCESS)
                return false;
            e->list_item = cl_list_prev(it);
            return true;
        }
    }
    if (cl_list_insert_tail(list, e) != CL_SUCCESS)
        return false;
    e->list_item = cl_list_tail(list);
    return true;
}

// Counts only. sum_of_holes follows the slots the new hole receives, which the callers add
// themselves.
void count_new_hole(psort_table_t *t)
{
    t->hole_count++;
    t->element_count++;
}

// Almost-full and almost-empty notifications.
utils_status_t notify(psort_table_t *t, uint32_t event, void *data, const char *func)
{
    // Without a callback the event is dropped and success is returned. A callback's failure is
    // logged with the table address as its handle and returned unchanged.
    if (!t) {
        SDK_ERR_AS(LOG, func, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (!t->notification_cb)
        return UTILS_STATUS_SUCCESS;
    utils_status_t rc = t->notification_cb(event, data, t->cookie);
    if (rc == UTILS_STATUS_SUCCESS)
        return rc;
    const unsigned long handle = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(t));
    if (event == PSORT_EVENT_ALMOST_FULL)
        SDK_ERR_AS(LOG, func, "Error notify almost full notification callback handle [%lu]\n", handle);
    else
        SDK_ERR_AS(LOG, func, "Error notify almost empty notification callback handle [%lu]\n", handle);
    return rc;
}

// Gives slot objects back to the front of the entry pool, in the order they
// were taken from it.
void entry_pool_return(psort_table_t *t, cl_qmap_t *map)
{
    // Slots are taken from the tail of map and pushed at the pool's head, so the pool regains the
    // order it had before psort_db_allocate_region took them from its head. Example: the pool
    // holds A B C, and A and B were taken; B is pushed back, then A, giving A B C again. A slot
    // the pool cannot take back is freed and no longer counted in entry_obj_count.
    while (!cl_is_qmap_empty(map)) {
        psort_db_entry_t *slot = slot_of(cl_qmap_tail(map));
        cl_qmap_remove_item(map, &slot->map_item);
        if (cl_list_insert_head(&t->entry_pool, slot) != CL_SUCCESS) {
            free_slot(slot, "psort_db_allocate_region");
            t->entry_obj_count--;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Table record: creation, release, references.

utils_status_t __psort_db_free_table(psort_table_t *table)
{
    // Each element removal frees that element's slot objects. The loop stops at the first failure
    // and returns that status, with the table record still allocated.
    psort_region_t *e;
    while ((e = first_elem(table)) != nullptr) {
        utils_status_t rc = __psort_db_remove_region_from_table(table, e);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing region/hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    // The region pool is released only after every element has been unlinked and its object
    // returned.
    cl_qpool_destroy_wrap(&table->region_pool);
    // Slot objects still waiting in the pool belong to the table as well.
    while (!cl_is_list_empty(&table->entry_pool))
        free_slot(static_cast<psort_db_entry_t *>(cl_list_remove_head(&table->entry_pool)), __func__);
    cl_list_destroy(&table->entry_pool);
    cl_list_destroy(&table->element_list);
    utils_status_t rc = gen_utils_memory_put(table, kMemType);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failure - %s.\n", "Free pSort table memory");
    return rc;
}

extern "C" {

// Nothing is written to *table_p unless the whole table, with its slots and region pool, has been
// made.
utils_status_t psort_db_init(psort_table_t **table_p, const psort_init_params_t *params)
{
    if (!table_p || !params) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    const uint32_t n = params->table_size;
    // Every element but a transient one holds a slot and priorities bound the
    // element count; counted in 64 bits so that a wide priority range cannot
    // wrap it to a handful of elements.
    int64_t m = (static_cast<int64_t>(params->max_priority) - params->min_priority) * 2 + 3;
    // Example: priorities 0 to 9 give m = 21, room for 10 regions and the 11 holes before, between
    // and after them. A maximum below the minimum would make m negative, so at least three
    // elements are always allowed.
    if (m < 3)
        m = 3;
    // The pool starts at the smaller of m and one more than the slot count. Example: m = 21 with
    // 1000 slots gives 21, while m = 2001 with 64 slots gives 65. m stays the pool's upper bound
    // in the init call below.
    const uint64_t pool_min = std::min<uint64_t>(static_cast<uint64_t>(m), uint64_t{n} + 1u);
    // The growth step is an eighth of the starting size for large pools, otherwise 64 objects.
    // Example: a start of 800 grows 100 at a time.
    const uint64_t pool_grow = pool_min > 511u ? pool_min / 8u : 64u;

    void *mem = nullptr;
    // The record is cleared when allocated, so any field not set below starts as zero.
    if (gen_utils_clr_memory_get(&mem, 1, sizeof(psort_table_t), kMemType) != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
        return UTILS_STATUS_NO_MEMORY;
    }
    auto *t = static_cast<psort_table_t *>(mem);

    // These are constructed before any init, so the failure paths below can destroy lists and a
    // pool whose init never ran.
    cl_list_construct(&t->element_list);
    cl_list_construct(&t->entry_pool);
    cl_qpool_construct(&t->region_pool);
    // The element list grows on demand; reserving every element a wide
    // priority range could ever need would take the memory of a huge table.
    if (cl_list_init(&t->element_list, static_cast<size_t>(pool_min)) != CL_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "cl_list_init");
        gen_utils_memory_put(t, kMemType);
        return UTILS_STATUS_NO_MEMORY;
    }
    cl_qmap_init(&t->prio_map);

    t->element_count = 0;
    t->region_count = 0;
    t->hole_count = 0;
    t->sum_of_holes = 0;
    t->delta = params->delta_size;
    t->max_priority = params->max_priority;
    t->min_priority = params->min_priority;
    t->almost_full_percent = params->table_almost_full_precentage_threshold;
    t->almost_empty_percent = params->table_almost_empty_precentage_threshold;
    t->cookie = params->cookie;
    t->notification_cb = params->notification_cb;
    t->total_free_entries = n;
    t->table_size = n;
    t->background_non_complete = 0;
    t->num_of_shifts = 0;
    t->worker_state = PSORT_BACKGROUND_STATE_UNKNOWN_E;
    t->refcount = 0;
    t->destroy = 0;
    t->almost_full_threshold = threshold_of(n, t->almost_full_percent);
    t->almost_empty_threshold = threshold_of(n, t->almost_empty_percent);

    // The pool list is sized for n slots up front, so the inserts below normally need no growth.
    if (cl_list_init(&t->entry_pool, n) != CL_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "cl_list_init");
        cl_list_destroy(&t->element_list);
        gen_utils_memory_put(t, kMemType);
        return UTILS_STATUS_NO_MEMORY;
    }
    t->entry_obj_count = n;
    // Each slot is a separate cleared allocation. One that cannot be allocated is logged and
    // skipped, so the pool may start with fewer than n slots; psort_db_allocate_region then
    // reports no resources once it runs dry.
    for (uint32_t i = 0; i < n; i++) {
        void *slot = nullptr;
        if (gen_utils_clr_memory_get(&slot, 1, sizeof(psort_db_entry_t), kMemType) != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
            continue;
        }
        if (cl_list_insert_tail(&t->entry_pool, slot) != CL_SUCCESS)
            free_slot(static_cast<psort_db_entry_t *>(slot), __func__);
    }

    // If the pool cannot be made, the table goes through __psort_db_free_table. With no elements
    // linked, that only frees the pooled slots, the lists and the record.
    if (cl_qpool_init_wrap(&t->region_pool, static_cast<size_t>(pool_min), static_cast<size_t>(m),
                           static_cast<size_t>(pool_grow), sizeof(psort_region_t), nullptr, nullptr, nullptr,
                           "psort_db_init", __LINE__) != CL_SUCCESS) {
        SDK_ERR(LOG, "Failure - %s.\n", "Allocate PSORT regions pool");
        __psort_db_free_table(t);
        return UTILS_STATUS_NO_MEMORY;
    }
    *table_p = t;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_deinit(void)
{
    return UTILS_STATUS_SUCCESS;
}

// An unreferenced table is freed at once, and the handle must not be used again. A referenced one
// is only marked; the release that drops the count to zero with allow_free set frees it. A second
// call while referenced is logged but still succeeds.
utils_status_t psort_db_clear_table(psort_table_t *table)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (table->refcount == 0)
        return __psort_db_free_table(table);
    if (table->destroy)
        SDK_ERR(LOG, "Trying to delete psort table twice while referenced\n");
    table->destroy = 1;
    return UTILS_STATUS_SUCCESS;
}

// A plain, unlocked increment. Each take must be matched by a psort_db_release_ref.
utils_status_t psort_db_take_ref(psort_table_t *table)
{
    table->refcount++;
    return UTILS_STATUS_SUCCESS;
}

// Releasing at zero is logged with a backtrace and otherwise ignored. When the last reference goes
// on a marked table, allow_free decides: nonzero frees the table and returns that status, while
// zero logs and leaves it marked with no references, so a later psort_db_clear_table frees it.
utils_status_t psort_db_release_ref(psort_table_t *table, uint32_t allow_free)
{
    if (table->refcount == 0) {
        SDK_ASSERT(LOG, table->refcount != 0);
        return UTILS_STATUS_SUCCESS;
    }
    table->refcount--;
    if (table->refcount == 0 && table->destroy) {
        if (allow_free)
            return __psort_db_free_table(table);
        SDK_ERR(LOG, "Psort table deleted while referenced, in a flow where it is not allowed\n");
    }
    return UTILS_STATUS_SUCCESS;
}

// Meant for holders of a reference. A zero count is logged as a failed check, and the mark is
// returned anyway.
uint32_t psort_db_is_deleted(psort_table_t *table)
{
    SDK_ASSERT(LOG, table->refcount != 0);
    return table->destroy;
}

// ---------------------------------------------------------------------------
// Lookups, getters, notifications, export.

utils_status_t psort_db_get_region(psort_table_t *table, int32_t priority, psort_region_t **region_p)
{
    if (!table || !region_p) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    // Only regions are in prio_map. The result is 1 when found and 0 when not, as bare numbers
    // through the status type, or PARAM_NULL for null arguments; callers compare the low byte with
    // 1.
    cl_map_item_t *item = cl_qmap_get(&table->prio_map, prio_key(priority));
    if (map_end(&table->prio_map, item)) {
        *region_p = nullptr;
        return 0;
    }
    *region_p = PARENT_STRUCT(item, psort_region_t, prio_map_item);
    return 1;
}

utils_status_t psort_db_validate_priority(psort_table_t *table, int32_t priority)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    // Both ends of the table's priority range are inclusive.
    if (priority < table->min_priority || priority > table->max_priority)
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_validate_index_exist(psort_region_t *region, const psort_entry_t *entry)
{
    if (!region || !entry) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    // This succeeds only when entry->index is a used slot inside region. A hole or an empty slot
    // gives ENTRY_NOT_FOUND, and an index outside the element gives EXCEEDS_RANGE with an error
    // logged.
    psort_db_entry_t *slot = nullptr;
    return psort_db_region_hole_get_used_entry(region, entry->index, &slot);
}

// Each getter returns its field, or, for a null table, the PARAM_NULL status as a plain number.
#define PSORT_DB_GETTER(name, field)                                                                     \
    uint32_t name(psort_table_t *table)                                                                  \
    {                                                                                                    \
        if (!table) {                                                                                    \
            SDK_ERR(LOG, "NULL params\n");                                                                \
            return UTILS_STATUS_PARAM_NULL;                                                              \
        }                                                                                                \
        return table->field;                                                                             \
    }

PSORT_DB_GETTER(psort_db_get_table_actual_free_space, total_free_entries)
PSORT_DB_GETTER(psort_db_get_table_size, table_size)
PSORT_DB_GETTER(psort_db_get_table_almost_full_threshold_num, almost_full_threshold)
PSORT_DB_GETTER(psort_db_get_table_almost_empty_threshold_num, almost_empty_threshold)

#undef PSORT_DB_GETTER

uint32_t psort_db_get_region_free_space(psort_region_t *region)
{
    return empty_count(region);
}

uint32_t psort_db_get_region_used_space(psort_region_t *region)
{
    return used_count(region);
}

// direction 0 looks at the element before region (toward index 0); any other value looks at the
// one after. A neighbour that is a region gives 0.
uint32_t psort_db_get_hole_free_space(psort_table_t *table, psort_region_t *region, uint32_t direction)
{
    if (!table || !region) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    psort_region_t *n = direction == 0 ? prev_elem(table, region) : next_elem(table, region);
    return is_hole(n) ? empty_count(n) : 0u;
}

utils_status_t psort_db_get_table_total_regions_size(psort_table_t *table, uint32_t *size_p)
{
    if (!table || !size_p) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    uint32_t sum = 0;
    // Walks in list order and sums region sizes; holes add nothing.
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e))
        if (is_region(e))
            sum += e->size;
    *size_p = sum;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_is_single_priority(psort_table_t *table, uint32_t *is_single_p)
{
    if (!table || !is_single_p) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    *is_single_p = table->max_priority == table->min_priority ? 1u : 0u;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t psort_db_notify_almost_full_event(psort_table_t *table, void *data)
{
    return notify(table, PSORT_EVENT_ALMOST_FULL, data, __func__);
}

utils_status_t psort_db_notify_almost_empty_event(psort_table_t *table, void *data)
{
    return notify(table, PSORT_EVENT_ALMOST_EMPTY, data, __func__);
}

// *count_p is the record capacity on entry and the number written on return. records may be null
// only when the capacity is 0.
utils_status_t psort_db_get_table(psort_table_t *table, psort_table_record_t *records, uint32_t *count_p)
{
    if (!table || !count_p || (!records && *count_p)) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    const uint32_t cap = *count_p;
    uint32_t n = 0;
    auto put = [&](const cl_qmap_t *map, uint8_t used) {
        for (cl_map_item_t *it = cl_qmap_head(map); n < cap && !map_end(map, it); it = cl_qmap_next(it)) {
            const psort_db_entry_t *s = slot_of(it);
            records[n++] = psort_table_record_t{used, s->key, s->priority, s->index};
        }
    };
    // For each region, used slots come first and then empty ones, with regions in list order. The
    // capacity cuts this walk before the sort, so a short buffer gets the first region's slots
    // rather than the lowest indexes. Example: region [0..3] with entries at 2 and 3 and a
    // capacity of 2 yields indexes 2 and 3.
    for (psort_region_t *e = first_elem(table); e && n < cap; e = next_elem(table, e)) {
        if (!is_region(e))
            continue;
        put(&e->used_map, 1);
        put(&e->empty_map, 0);
    }
    *count_p = n;
    // Sorting by table index merges the used and empty records of every region into one index
    // order.
    if (n > 1)
        std::sort(records, records + n,
                  [](const psort_table_record_t &a, const psort_table_record_t &b) { return a.index < b.index; });
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"

// ---------------------------------------------------------------------------
// Regions and holes.

void __psort_db_region_object_put(psort_table_t *table, psort_region_t *region)
{
    // Both maps must already be empty, and the element must already be out of the element list.
    // Clearing list_item is what psort_db_shift_region checks to refuse an object that is back in
    // the pool.
    SDK_ASSERT(LOG, cl_is_qmap_empty(&region->empty_map));
    SDK_ASSERT(LOG, cl_is_qmap_empty(&region->used_map));
    region->list_item = nullptr;
    cl_qpool_put(&table->region_pool, &region->pool_item);
}

// The element's slots, empty or used, are freed to memory rather than returned to entry_pool, and
// total_free_entries and entry_obj_count are left alone. Any other type fails with EXCEEDS_RANGE
// before anything changes.
utils_status_t __psort_db_remove_region_from_table(psort_table_t *table, psort_region_t *region)
{
    if (region->type == PSORT_DB_TYPE_REGION) {
        table->region_count--;
        cl_qmap_remove_item(&table->prio_map, &region->prio_map_item);
    } else if (region->type == PSORT_DB_TYPE_HOLE) {
        region->priority = 0;
        table->hole_count--;
        table->sum_of_holes -= region->size;
    } else {
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    free_map_slots(&region->empty_map, __func__);
    free_map_slots(&region->used_map, __func__);
    cl_list_remove_item(&table->element_list, region->list_item);
    table->element_count--;
    __psort_db_region_object_put(table, region);
    return UTILS_STATUS_SUCCESS;
}

// Moves count empty slots across the border of two adjacent elements: from src's bottom when src
// lies just before dst, and from src's top when it lies just after. Example: src [10..19], dst
// [20..29], count 3 moves 17, 18 and 19, leaving src [10..16] and dst [17..29]. region_count,
// hole_count and sum_of_holes are for the callers to keep.
utils_status_t __psort_db_region_hole_reassign_empty_space(psort_region_t *dst, psort_region_t *src, uint32_t count)
{
    if (count > src->size) {
        SDK_ERR(LOG, "Error moving empty space, count %u is larger than source " ELEM_FMT "\n", count,
               ELEM_ARGS(src));
        return UTILS_STATUS_PARAM_ERROR;
    }
    uint32_t first;
    // Adjacency is tested before the zero-count return, so even an empty move between elements
    // that do not touch is refused.
    const bool src_above = src->end + 1u == dst->start;
    if (src_above) {
        first = src->end - count + 1u;
    } else if (dst->end + 1u == src->start) {
        first = src->start;
    } else {
        SDK_ERR(LOG,
               "Error moving empty space, source " ELEM_FMT "and destination " ELEM_FMT "not consecutive\n",
               ELEM_ARGS(src), ELEM_ARGS(dst));
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (count == 0)
        return UTILS_STATUS_SUCCESS;
    // first is derived from one edge only, so last is checked against src as well.
    const uint32_t last = first + count - 1u;
    if (last < src->start || last > src->end) {
        SDK_ERR(LOG, "Error moving empty space, end index %u is not in source " ELEM_FMT "\n", last,
               ELEM_ARGS(src));
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Every slot is checked before any moves, so a refusal changes nothing.
    for (uint32_t i = 0; i < count; i++) {
        if (!map_get(&src->empty_map, first + i)) {
            SDK_ERR(LOG, "Error reassigning empty space, Index %u not found in source " ELEM_FMT " empty space\n",
                   first + i, ELEM_ARGS(src));
            return UTILS_STATUS_PARAM_ERROR;
        }
    }
    // Moved slots take dst's priority, which is 0 for a hole.
    for (uint32_t i = 0; i < count; i++) {
        psort_db_entry_t *slot = map_get(&src->empty_map, first + i);
        slot->priority = dst->priority;
        map_move(&src->empty_map, &dst->empty_map, slot);
    }
    if (src_above) {
        src->end -= count;
        dst->start -= count;
    } else {
        src->start += count;
        dst->end += count;
    }
    dst->size += count;
    src->size -= count;
    return UTILS_STATUS_SUCCESS;
}

// An element of size 0, or an index outside [start..end], is logged and gives EXCEEDS_RANGE. For a
// hole the answer is ENTRY_NOT_FOUND without any lookup.
utils_status_t psort_db_region_hole_get_used_entry(psort_region_t *region, uint32_t index, psort_db_entry_t **entry_p)
{
    *entry_p = nullptr;
    if (region->size == 0 || index < region->start || index > region->end) {
        SDK_ERR(LOG, "Index %u is not in " ELEM_FMT "\n", index, ELEM_ARGS(region));
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    if (region->type == PSORT_DB_TYPE_HOLE)
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    *entry_p = map_get(&region->used_map, index);
    return *entry_p ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ENTRY_NOT_FOUND;
}

// Works for holes and regions alike, since both keep their free slots in empty_map.
utils_status_t psort_db_region_hole_get_empty_entry(psort_region_t *region, uint32_t index, psort_db_entry_t **entry_p)
{
    *entry_p = nullptr;
    if (region->size == 0 || index < region->start || index > region->end) {
        SDK_ERR(LOG, "Index %u is not in " ELEM_FMT "\n", index, ELEM_ARGS(region));
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    *entry_p = map_get(&region->empty_map, index);
    return *entry_p ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ENTRY_NOT_FOUND;
}

extern "C" {

// Takes size slots from the head of entry_pool, numbers them start to start + size - 1, and links
// the element by start. It does not check that the range is clear of other elements. On any
// failure the slots go back to the pool in their old order and the object goes back to its pool,
// with no counter changed.
utils_status_t psort_db_allocate_region(psort_table_t *table, uint32_t type, int32_t priority, uint32_t start,
                                        uint32_t size)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (type != PSORT_DB_TYPE_REGION && type != PSORT_DB_TYPE_HOLE)
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    psort_region_t *e = region_object_get(table, __func__);
    if (!e)
        return UTILS_STATUS_NO_RESOURCES;
    e->type = type;
    e->priority = type == PSORT_DB_TYPE_REGION ? priority : 0;
    e->start = start;
    e->size = size;
    // A size of 0 gives end = start - 1, an empty range.
    e->end = start + size - 1u;
    for (uint32_t i = 0; i < size; i++) {
        auto *slot = static_cast<psort_db_entry_t *>(cl_list_remove_head(&table->entry_pool));
        if (!slot) {
            SDK_ERR(LOG, "Not enough entry elements in psort pool\n");
            entry_pool_return(table, &e->empty_map);
            __psort_db_region_object_put(table, e);
            return UTILS_STATUS_NO_RESOURCES;
        }
        slot->priority = e->priority;
        slot->index = start + i;
        // Fresh slots carry key 0 and the element's priority, which is 0 for a hole.
        slot->key = 0;
        cl_qmap_insert(&e->empty_map, slot->index, &slot->map_item);
    }
    if (!link_by_start(table, e)) {
        entry_pool_return(table, &e->empty_map);
        __psort_db_region_object_put(table, e);
        return UTILS_STATUS_NO_MEMORY;
    }
    // The counters change only after the link has succeeded, so every failure path above leaves
    // them untouched.
    if (type == PSORT_DB_TYPE_REGION) {
        table->region_count++;
        cl_qmap_insert(&table->prio_map, prio_key(priority), &e->prio_map_item);
    } else {
        table->hole_count++;
        table->sum_of_holes += size;
    }
    table->element_count++;
    return UTILS_STATUS_SUCCESS;
}

// Grows region by up to count slots, taken from the adjacent element on the given side (0: before
// it, toward index 0). That element must be a hole with empty slots, or the result is
// NO_RESOURCES. region may itself be a hole. A hole left with no slots is removed.
utils_status_t psort_db_expand_region(psort_table_t *table, psort_region_t *region, uint32_t direction,
                                      uint32_t count)
{
    if (!table || !region) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    psort_region_t *n = direction == 0 ? prev_elem(table, region) : next_elem(table, region);
    if (!n || n->type == PSORT_DB_TYPE_REGION || empty_count(n) == 0)
        return UTILS_STATUS_NO_RESOURCES;
    const uint32_t c = std::min(count, empty_count(n));
    utils_status_t rc = __psort_db_region_hole_reassign_empty_space(region, n, c);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error reassigning empty space for region expansion [%p]\n", static_cast<void *>(table));
        return rc;
    }
    // Slots passing from a hole to a region stop being hole slots, and the reverse. Between two
    // holes the sum is unchanged.
    if (region->type != n->type) {
        if (region->type == PSORT_DB_TYPE_REGION)
            table->sum_of_holes -= c;
        else
            table->sum_of_holes += c;
    }
    if (n->size == 0) {
        rc = __psort_db_remove_region_from_table(table, n);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// The background state is marked unknown before anything else, even when the insert then fails.
utils_status_t psort_db_insert_entry_to_region(psort_table_t *table, psort_region_t *region, psort_entry_t *entry)
{
    if (!table || !region || !entry) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    table->worker_state = PSORT_BACKGROUND_STATE_UNKNOWN_E;
    if (cl_is_qmap_empty(&region->empty_map)) {
        SDK_ERR(LOG, "Failed to insert entry. No empty space in region\n");
        return UTILS_STATUS_ERROR;
    }
    if (entry->priority != region->priority) {
        SDK_ERR(LOG, "Failed to insert entry with different priority to region\n");
        return UTILS_STATUS_ERROR;
    }
    // Fill from the top, unless empty slots lie above the first entry: then
    // keep the entries packed from the bottom.
    psort_db_entry_t *slot = slot_of(cl_qmap_head(&region->empty_map));
    // Example: region [10..19] with entries at 15..19. Its lowest empty slot, 10, lies below the
    // first entry, so the highest empty slot, 14, is taken. With entries at 10..12, the lowest
    // empty slot, 13, lies past them and is taken.
    if (!cl_is_qmap_empty(&region->used_map) && slot->index < slot_of(cl_qmap_head(&region->used_map))->index)
        slot = slot_of(cl_qmap_tail(&region->empty_map));
    // entry->index reports the chosen slot back to the caller. total_free_entries counts free
    // slots table-wide.
    map_move(&region->empty_map, &region->used_map, slot);
    slot->key = entry->key;
    slot->priority = entry->priority;
    entry->index = slot->index;
    table->total_free_entries--;
    return UTILS_STATUS_SUCCESS;
}

// The key and priority stay in the slot; only its map changes. The background state is reset as it
// is for insertion.
utils_status_t psort_db_remove_entry_from_region(psort_table_t *table, psort_region_t *region,
                                                 const psort_entry_t *entry)
{
    if (!table || !region || !entry) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    table->worker_state = PSORT_BACKGROUND_STATE_UNKNOWN_E;
    psort_db_entry_t *slot = nullptr;
    utils_status_t rc = psort_db_region_hole_get_used_entry(region, entry->index, &slot);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    map_move(&region->used_map, &region->empty_map, slot);
    table->total_free_entries++;
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"

// ---------------------------------------------------------------------------
// Moves and defragmentation.

namespace {

// Puts every slot of from into to under index remap(old index).
// Slots first..first+count-1 of the element's empty map, all present?
uint32_t first_missing_empty(const psort_region_t *e, uint32_t first, uint32_t count, bool *missing)
{
    for (uint32_t i = 0; i < count; i++) {
        if (!map_get(&e->empty_map, first + i)) {
            *missing = true;
            return first + i;
        }
    }
    *missing = false;
    return 0;
}

} // namespace

// Swaps two equal blocks of a region's indexes. The count slots at dst must all be empty, while
// those at src may hold entries or be empty. The blocks must not overlap, because an index already
// taken for dst is then found in neither map as a source. Entries keep their keys and land at dst
// + (i - src), and the dst empties land on the src indexes. Any refusal puts every taken slot back
// unchanged.
utils_status_t __psort_db_region_shift_entries(psort_table_t *table, psort_region_t *region, uint32_t dst,
                                               uint32_t src, uint32_t count)
{
    SlotList t1, t2, t3; // destination slots, moving entries, moving empty slots
    auto put_back = [&] {
        t1.put_back(&region->empty_map);
        t2.put_back(&region->used_map);
        t3.put_back(&region->empty_map);
    };
    for (uint32_t i = 0; i < count; i++) {
        psort_db_entry_t *slot = map_get(&region->empty_map, dst + i);
        if (!slot) {
            put_back();
            SDK_ERR(LOG, "Error shifting entries into non-empty index %u\n", dst + i);
            return UTILS_STATUS_ERROR;
        }
        t1.take(&region->empty_map, slot);
    }
    for (uint32_t i = 0; i < count; i++) {
        if (psort_db_entry_t *used = map_get(&region->used_map, src + i)) {
            t2.take(&region->used_map, used);
        } else if (psort_db_entry_t *empty = map_get(&region->empty_map, src + i)) {
            t3.take(&region->empty_map, empty);
        } else {
            put_back();
            SDK_ERR(LOG, "Error shifting entries from non-existing index %u\n", src + i);
            return UTILS_STATUS_ERROR;
        }
    }
    // Only a block that carries at least one entry is reported and counted. A block of nothing but
    // empty slots is swapped silently.
    if (!t2.empty()) {
        // The first slot taken is the lowest-index entry.
        const psort_db_entry_t *first_used = PARENT_STRUCT(
            PARENT_STRUCT(cl_qlist_head(&t2.q), cl_pool_item_t, list_item), psort_db_entry_t, map_item);
        // The event names the key of the lowest-index moving entry, with the block's source,
        // destination and length. It is sent while the slots are out of their maps, and a callback
        // failure undoes the takes and cancels the shift.
        const psort_shift_info_t info = {first_used->key, src, dst, count, 0};
        if (table->notification_cb) {
            // A callback that deletes the table only marks it.
            psort_db_take_ref(table);
            utils_status_t rc = table->notification_cb(PSORT_EVENT_SHIFT, &info, table->cookie);
            psort_db_release_ref(table, 0);
            if (rc != UTILS_STATUS_SUCCESS) {
                put_back();
                SDK_ERR(LOG, "Error at psort notification callback handle\n");
                return rc;
            }
        }
        // num_of_shifts grows by the block length, including any empty slots in the block.
        table->num_of_shifts += count;
    }
    // Example: src 18, dst 8, count 2. Entries at 18 and 19 go to 8 and 9, and the empty slots 8
    // and 9 go to 18 and 19.
    t2.put_all(&region->used_map, [&](uint32_t i) { return dst + (i - src); });
    t3.put_all(&region->empty_map, [&](uint32_t i) { return dst + (i - src); });
    t1.put_all(&region->empty_map, [&](uint32_t i) { return src + (i - dst); });
    return UTILS_STATUS_SUCCESS;
}

// Links hole directly after region when it starts past region's start, otherwise directly before
// it, so the caller must have made the two adjacent. No counter changes here.
utils_status_t __psort_db_add_hole_exact_location(psort_table_t *table, psort_region_t *hole, psort_region_t *region)
{
    if (hole->type != PSORT_DB_TYPE_HOLE) {
        SDK_ERR(LOG, "Wrong pool element type. Only holes are allowed \n");
        SDK_ERR(LOG, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    const bool after = hole->start > region->start;
    cl_status_t st = after ? cl_list_insert_next(&table->element_list, region->list_item, hole)
                           : cl_list_insert_prev(&table->element_list, region->list_item, hole);
    if (st != CL_SUCCESS) {
        SDK_ERR(LOG, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    hole->list_item = after ? cl_list_next(region->list_item) : cl_list_prev(region->list_item);
    return UTILS_STATUS_SUCCESS;
}

extern "C" {

// Moves a region k slots toward the neighbouring hole (direction 0: toward index 0) without
// keeping its entries in order, which a single priority allows. The region takes k slots from the
// hole, moves the entries of its k far-edge slots into them, and hands those far slots to the hole
// beyond, or to a new one. Example, direction 0, hole [5..9], region [10..19], k 2: the region
// grows to [8..19], entries at 18 and 19 go to 8 and 9, and 18..19 become a hole.
utils_status_t psort_db_shift_region(psort_table_t *table, psort_region_t *region, uint32_t count,
                                     uint32_t direction, int32_t *moved_p)
{
    if (!region || !moved_p) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    *moved_p = 0;
    // A null list_item marks an object that is already back in the region pool.
    if (!region->list_item) {
        SDK_ERR(LOG, "Validation Error region list item is NULL!\n");
        return UTILS_STATUS_ERROR;
    }
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    psort_region_t *h = direction == 0 ? prev_elem(table, region) : next_elem(table, region);
    if (!h || h->type == PSORT_DB_TYPE_REGION || h->size == 0)
        return UTILS_STATUS_NO_RESOURCES;
    psort_region_t *far = direction == 0 ? next_elem(table, region) : prev_elem(table, region);
    psort_region_t *far_hole = is_hole(far) ? far : nullptr;
    // k is capped at the region's size so that the two k-slot blocks swapped below, inside a
    // region that has grown to size + k, cannot overlap. A region of size 0 moves nothing.
    const uint32_t k = std::min({count, region->size, h->size});
    if (k == 0)
        return UTILS_STATUS_SUCCESS;

    utils_status_t rc = __psort_db_region_hole_reassign_empty_space(region, h, k);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to move empty space from hole to region\n");
        return rc;
    }
    table->sum_of_holes -= k;
    // For direction 0 the block leaves the region's bottom for the top slots just gained; for
    // direction 1 it is the reverse.
    const uint32_t src = direction == 0 ? region->end - k + 1u : region->start;
    const uint32_t dst = direction == 0 ? region->start : region->end - k + 1u;
    rc = __psort_db_region_shift_entries(table, region, dst, src, k);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to shift %u entries from %u to %u\n", k, src, dst);
        // Nothing moved: the hole gets its slots back rather than stay
        // behind with none.
        if (__psort_db_region_hole_reassign_empty_space(h, region, k) == UTILS_STATUS_SUCCESS)
            table->sum_of_holes += k;
        return rc;
    }
    *moved_p = 1;

    // The emptied hole goes first: its pool object may be the one the far
    // side needs, and a hole of no slots must not stay in the list.
    if (h->size == 0) {
        rc = __psort_db_remove_region_from_table(table, h);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing region/hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    if (far_hole) {
        rc = __psort_db_region_hole_reassign_empty_space(far_hole, region, k);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to move empty space from hole to region\n");
            return rc;
        }
    } else {
        // The new hole starts empty at the far edge (region->end + 1 or region->start), which
        // makes it adjacent for the reassign. It is linked only once it holds its slots.
        psort_region_t *nh = new_empty_hole(table, direction == 0 ? region->end + 1u : region->start, __func__);
        if (!nh)
            return UTILS_STATUS_NO_RESOURCES;
        rc = __psort_db_region_hole_reassign_empty_space(nh, region, k);
        if (rc != UTILS_STATUS_SUCCESS) {
            __psort_db_region_object_put(table, nh);
            SDK_ERR(LOG, "Failed to move empty space from hole to region\n");
            return rc;
        }
        // If the link fails, the slots return to the region and the object to the pool, while the
        // entries stay where the shift put them.
        if (__psort_db_add_hole_exact_location(table, nh, region) != UTILS_STATUS_SUCCESS) {
            __psort_db_region_hole_reassign_empty_space(region, nh, k);
            __psort_db_region_object_put(table, nh);
            return UTILS_STATUS_ERROR;
        }
        count_new_hole(table);
    }
    // With the subtraction after the first reassign, sum_of_holes ends where it started: k hole
    // slots were spent on one side and k made on the other.
    table->sum_of_holes += k;
    return UTILS_STATUS_SUCCESS;
}

// Gathers a region's empty slots into a zone starting at zone_start, as many indexes long as the
// region has empty slots. It moves each entry found on a walk of the same length: forward from
// zone_start when direction is nonzero, backward from walk_start when it is 0. Each entry makes a
// one-slot shift to the lowest empty slot outside the zone at or past a cursor. step_mode 1 stops
// after the first move; *moved_p counts the moves.
utils_status_t psort_db_defrag_region_empty_space_list(psort_table_t *table, uint32_t direction,
                                                       psort_region_t *region, uint32_t zone_start,
                                                       uint32_t walk_start, uint32_t step_mode, int32_t *moved_p)
{
    if (moved_p)
        *moved_p = 0;
    if (!table || !region) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    const uint32_t e = empty_count(region);
    if (e == 0) {
        SDK_ERR(LOG, "No free space for defragging [%lu]\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
        return UTILS_STATUS_ERROR;
    }
    // Held in 64 bits, so a zone that reaches the last index cannot wrap zone_end + 1 to 0; the
    // cursor is 64-bit for the same reason.
    const uint64_t zone_end = uint64_t{zone_start} + e - 1u;
    auto in_zone = [&](uint32_t i) { return i >= zone_start && i <= zone_end; };
    uint64_t cursor = slot_of(cl_qmap_head(&region->empty_map))->index;
    // Example, direction 0, region [0..9] with empty slots 2, 5 and 9: the zone is [7..9] and the
    // walk visits 9, 8 and 7. 9 is empty, an entry at 8 goes to 2, and an entry at 7 goes to 5,
    // leaving 7, 8 and 9 empty.
    for (uint32_t v = 0; v < e; v++) {
        const uint32_t x = direction ? zone_start + v : walk_start - v;
        psort_db_entry_t *used = nullptr;
        if (psort_db_region_hole_get_used_entry(region, x, &used) != UTILS_STATUS_SUCCESS)
            continue;
        // Entries only go forward: to the lowest empty slot outside the zone.
        psort_db_entry_t *to = nullptr;
        // When the lowest candidate lies in the zone, the cursor jumps past the zone and looks
        // again. A cursor past the region's end means no target is left.
        while (cursor <= region->end) {
            to = map_lower_bound(&region->empty_map, static_cast<uint32_t>(cursor));
            if (!to || !in_zone(to->index))
                break;
            cursor = zone_end + 1u;
            to = nullptr;
        }
        if (!to || cursor > region->end) {
            SDK_ERR(LOG, "Not enough free space for defragging [%lu]\n",
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
            return UTILS_STATUS_ERROR;
        }
        cursor = to->index;
        if (__psort_db_region_shift_entries(table, region, to->index, x, 1) != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to shift entry %u to %u when splitting a hole [%lu]\n", x,
                   static_cast<uint32_t>(cursor), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(table)));
            return UTILS_STATUS_ERROR;
        }
        if (moved_p)
            (*moved_p)++;
        if (step_mode == 1)
            return UTILS_STATUS_SUCCESS;
    }
    return UTILS_STATUS_SUCCESS;
}

// Only for tables whose priority range is a single value; the one region, if any, is found under
// min_priority. Its empty slots gather at its bottom, in a zone ending at r->end. *moved_p is
// written only when that gathering runs or no region exists.
utils_status_t psort_db_defrag_single_priority(psort_table_t *table, uint32_t step_mode, int32_t *moved_p)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    uint32_t single = 0;
    utils_status_t rc = psort_db_is_single_priority(table, &single);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to check if single-priority\n");
        return rc;
    }
    if (!single) {
        SDK_ERR(LOG, "Not single-priority\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    psort_region_t *r = nullptr;
    if ((psort_db_get_region(table, table->min_priority, &r) & 0xFFu) != 1u) {
        if (moved_p)
            *moved_p = 0;
        return UTILS_STATUS_SUCCESS;
    }
    const uint32_t e = empty_count(r);
    if (e && used_count(r)) {
        rc = psort_db_defrag_region_empty_space_list(table, 0, r, r->end - e + 1u, r->end, step_mode, moved_p);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error defrag region priority [%d] from psort table handle [%p]\n", r->priority,
                   static_cast<void *>(table));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Hands t = min(count, empty slots) empty slots from one edge of region to the element beside that
// edge. A nonzero edge means its start and the element before it; 0 means its end and the element
// after it. The slots are first gathered at that edge, and a neighbour that is not a hole is
// replaced by a new hole. A region left with no slots is removed, and the holes that then touch
// are joined.
utils_status_t psort_db_resize_region(psort_table_t *table, psort_region_t *region, uint32_t count, uint32_t edge,
                                      uint32_t step_mode, int32_t *moved_p)
{
    if (!table || !region) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (moved_p)
        *moved_p = 0;
    const uint32_t e = empty_count(region);
    if (e == 0)
        return UTILS_STATUS_NO_RESOURCES;
    // Example: region [20..29] with 4 empty slots, count 6, edge 0. t is 4, the empty slots are
    // gathered into 26..29 and given to the hole after the region, which becomes [20..25].
    uint32_t t = std::min(count, e);
    if (t == 0)
        return UTILS_STATUS_SUCCESS;

    // Gather the empty slots at the edge first.
    int32_t moved = 0;
    utils_status_t rc =
        edge ? psort_db_defrag_region_empty_space_list(table, 1, region, region->start, region->start + t - 1u,
                                                       step_mode, &moved)
             : psort_db_defrag_region_empty_space_list(table, 0, region, region->end - t + 1u, region->end,
                                                       step_mode, &moved);
    if (moved_p)
        *moved_p = moved;
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error defrag region priority [%d] from psort table handle [%p]\n", region->priority,
               static_cast<void *>(table));
        return rc;
    }
    // In step mode a call that moved an entry hands over only as many slots as it moved.
    if (step_mode == 1 && moved)
        t = static_cast<uint32_t>(moved);

    const uint32_t first = edge ? region->start : region->end - t + 1u;
    psort_region_t *rcv = edge ? prev_elem(table, region) : next_elem(table, region);
    const bool new_hole = !is_hole(rcv);
    // A new hole at first, linked by start, lands on the right side: at the start edge it ties
    // with the region's start and goes before it, while at the end edge first lies past the
    // region's start, so it goes after it.
    if (new_hole) {
        rcv = new_empty_hole(table, first, __func__);
        if (!rcv)
            return UTILS_STATUS_NO_RESOURCES;
    }
    // All t slots are checked before the hole is linked or any slot moves.
    bool missing = false;
    const uint32_t idx = first_missing_empty(region, first, t, &missing);
    if (missing) {
        if (new_hole)
            __psort_db_region_object_put(table, rcv);
        SDK_ERR(LOG, "Cannot find entry %u in empty space of region\n", idx);
        return UTILS_STATUS_ERROR;
    }
    if (new_hole && !link_by_start(table, rcv)) {
        __psort_db_region_object_put(table, rcv);
        SDK_ERR(LOG, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    for (uint32_t i = 0; i < t; i++) {
        psort_db_entry_t *slot = map_get(&region->empty_map, first + i);
        slot->priority = rcv->priority;
        map_move(&region->empty_map, &rcv->empty_map, slot);
    }
    // The region loses t indexes on that edge. An existing hole gains them on the side it touches,
    // and a new hole, which started at first, ends at first + t - 1.
    if (edge) {
        region->start += t;
        if (new_hole)
            rcv->end = first + t - 1u;
        else
            rcv->end += t;
    } else {
        region->end -= t;
        if (new_hole)
            rcv->end = first + t - 1u;
        else
            rcv->start -= t;
    }
    region->size -= t;
    rcv->size += t;
    table->sum_of_holes += t;
    if (new_hole)
        count_new_hole(table);
    if (region->size != 0)
        return UTILS_STATUS_SUCCESS;

    // The region is gone: remove it and join the holes that now touch.
    const bool at_end = region == first_elem(table) || region == last_elem(table);
    psort_region_t *below = next_elem(table, region);
    psort_region_t *above = prev_elem(table, region);
    const int32_t prio = region->priority;
    rc = __psort_db_remove_region_from_table(table, region);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error removing region priority [%d] from psort table handle [%p]\n", prio,
               static_cast<void *>(table));
        return rc;
    }
    if (at_end)
        return UTILS_STATUS_SUCCESS;
    if (is_hole(above) && is_hole(below)) {
        // When both neighbours are holes, the later one takes every slot of the earlier one, which
        // is then removed as empty.
        rc = psort_db_expand_region(table, below, 0, empty_count(above));
    } else {
        // Otherwise only rcv can have gained a hole beside it. It gives its slots to a hole after
        // it, or takes the slots of a hole before it.
        psort_region_t *g = rcv;
        if (g == first_elem(table) || g == last_elem(table))
            return UTILS_STATUS_SUCCESS;
        psort_region_t *gb = next_elem(table, g);
        psort_region_t *ga = prev_elem(table, g);
        if (is_hole(gb))
            rc = psort_db_expand_region(table, gb, 0, empty_count(g));
        else if (is_hole(ga))
            rc = psort_db_expand_region(table, g, 0, empty_count(ga));
    }
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error while trying to expand hole to above hole rc [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    return UTILS_STATUS_SUCCESS;
}

// Adds prio_change to the priority of every region whose priority is in [min_prio..max_prio],
// without moving any slot. The order stays valid only because no other region may sit between the
// old and new priorities, which the band check enforces. Example, regions 5, 4, 3 and 1 with range
// [3..4]: +1 is refused because 5 lies in [5..5], while -1 is allowed since [2..2] is free.
utils_status_t psort_db_prio_change(psort_table_t *table, int32_t min_prio, int32_t max_prio, int32_t prio_change)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (max_prio < min_prio) {
        SDK_ERR(LOG, "Min prio can't be bigger than Max prio\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    const int64_t d = prio_change;
    // Computed in 64 bits, so the shifted bounds cannot overflow int32.
    if (max_prio + d > table->max_priority || min_prio + d < table->min_priority) {
        SDK_ERR(LOG,
               "Failed psort_db_prio_change - priority is have to be in the range [table.min_priority, "
               "table.max_priority], err [%s]\n",
               UTILS_STATUS_STR(UTILS_STATUS_PARAM_ERROR));
        return UTILS_STATUS_PARAM_ERROR;
    }
    auto in_range = [&](const psort_region_t *e) {
        return is_region(e) && e->priority >= min_prio && e->priority <= max_prio;
    };
    bool any = false;
    int64_t lo = 0, hi = 0;
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e)) {
        if (!in_range(e))
            continue;
        lo = any ? std::min<int64_t>(lo, e->priority) : e->priority;
        hi = any ? std::max<int64_t>(hi, e->priority) : e->priority;
        any = true;
    }
    if (!any)
        return UTILS_STATUS_SUCCESS;
    // The band lies between the range's edge and where its farthest existing region would land.
    // Example: existing 3 and 4 with -1 give [2..2].
    const int64_t band_lo = d > 0 ? int64_t{max_prio} + 1 : lo + d;
    const int64_t band_hi = d > 0 ? hi + d : int64_t{min_prio} - 1;
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e)) {
        if (is_region(e) && e->priority >= band_lo && e->priority <= band_hi) {
            SDK_ERR(LOG,
                   "Failed psort_db_prio_change - The priority can be changed only if there is no other rules in "
                   "range [max_prio + 1 , max exist priority + change]if prio_change > 0, and in range [min exist "
                   "priority + change, min_prio - 1] if prio_change < 0 , err [%s]\n",
                   UTILS_STATUS_STR(UTILS_STATUS_PARAM_ERROR));
            return UTILS_STATUS_PARAM_ERROR;
        }
    }
    // Highest priorities first when raising, lowest first when lowering, so
    // no region takes a key still held by another.
    for (psort_region_t *e = d > 0 ? first_elem(table) : last_elem(table); e;
         e = d > 0 ? next_elem(table, e) : prev_elem(table, e)) {
        if (!in_range(e))
            continue;
        // Removing before reinserting keeps prio_map keyed by the current priority. Every slot of
        // both maps takes the new priority as well.
        cl_qmap_remove_item(&table->prio_map, &e->prio_map_item);
        e->priority += prio_change;
        cl_qmap_insert(&table->prio_map, prio_key(e->priority), &e->prio_map_item);
        for (cl_qmap_t *map : {&e->used_map, &e->empty_map})
            for (cl_map_item_t *it = cl_qmap_head(map); !map_end(map, it); it = cl_qmap_next(it))
                slot_of(it)->priority += prio_change;
    }
    return UTILS_STATUS_SUCCESS;
}

// With fewer than two regions there is no gap to fill. Once the holes together hold three deltas
// per hole, that is the answer; otherwise the hole slots are shared among the region_count - 1
// gaps. Example: 4 regions, 3 holes, delta 10 and 50 hole slots: 50 is below 90, so the size is 16
// with remainder 2.
utils_status_t psort_db_get_table_optimal_hole_size(psort_table_t *table, uint32_t *size_p, uint32_t *remainder_p)
{
    if (!table || !size_p || !remainder_p) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (table->region_count < 2) {
        *size_p = 0;
        *remainder_p = 0;
        return UTILS_STATUS_SUCCESS;
    }
    if (table->sum_of_holes >= table->hole_count * 3u * table->delta) {
        *size_p = 3u * table->delta;
        *remainder_p = 0;
        return UTILS_STATUS_SUCCESS;
    }
    const uint32_t gaps = table->region_count - 1u;
    // Gap counts of 2^31 or more are refused with an error.
    if (gaps >= 0x80000000u)
        return UTILS_STATUS_ERROR;
    *size_p = table->sum_of_holes / gaps;
    *remainder_p = table->sum_of_holes % gaps;
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"

// ---------------------------------------------------------------------------
// Entry placement.

namespace {

// Takes the slots first..first+count-1 out of from's empty map into to's.
void move_empty_range(psort_region_t *from, psort_region_t *to, uint32_t first, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        psort_db_entry_t *slot = map_get(&from->empty_map, first + i);
        slot->priority = to->priority;
        map_move(&from->empty_map, &to->empty_map, slot);
    }
}

// The first element from start, walking toward index 0 (up) or toward the
// end, that satisfies pred; passed counts the elements before it.
template <typename Pred>
psort_region_t *search(const psort_table_t *t, psort_region_t *start, bool up, Pred pred, uint32_t *passed)
{
    *passed = 0;
    for (psort_region_t *e = start; e; e = up ? prev_elem(t, e) : next_elem(t, e)) {
        if (pred(e))
            return e;
        (*passed)++;
    }
    return nullptr;
}

// A hole with at least one free slot, which is what the shift chains look for.
bool hole_with_room(const psort_region_t *e)
{
    return is_hole(e) && empty_count(e) > 0;
}

// Regions and holes alike: any element with a free slot.
bool any_with_room(const psort_region_t *e)
{
    return empty_count(e) > 0;
}

// Shifts the n elements from first onward (walking away from the hole) by
// one slot toward the hole, the one nearest to the hole first. Without
// memory for the working list nothing moves and *no_list is set.
utils_status_t shift_chain(psort_table_t *t, psort_region_t *first, uint32_t n, bool up, bool *no_list)
{
    *no_list = false;
    auto **chain = static_cast<psort_region_t **>(cl_malloc(sizeof(psort_region_t *) * n));
    if (!chain) {
        SDK_ERR_AS(LOG, "psort_db_move_regions_for_insertion", "Error allocating memory!\n");
        *no_list = true;
        return UTILS_STATUS_SUCCESS; // nothing moved: the placement ends with no room
    }
    psort_region_t *e = first;
    for (uint32_t i = 0; i < n; i++, e = up ? prev_elem(t, e) : next_elem(t, e))
        chain[i] = e;
    utils_status_t rc = UTILS_STATUS_SUCCESS;
    for (uint32_t i = n; i-- > 0;) {
        int32_t moved = 0;
        rc = psort_db_shift_region(t, chain[i], 1, up ? 0u : 1u, &moved);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, "psort_db_move_regions_for_insertion", "Error shifting region\n");
            break;
        }
    }
    cl_free(chain);
    return rc;
}

} // namespace

extern "C" {

// Finds where a region of a new priority belongs: before, toward index 0, the first region of
// lower priority, since regions run from the highest priority at index 0. *neighbour_p is that
// region, and *hole_p the hole directly before it, if any. With no lower region, the last element
// becomes the neighbour when it is a region and the hole when it is a hole.
utils_status_t psort_db_get_new_region_space(psort_table_t *table, uint32_t *offset_p, psort_region_t **hole_p,
                                             psort_region_t **neighbour_p, int32_t priority)
{
    if (!table || !offset_p || !hole_p || !neighbour_p) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    *hole_p = nullptr;
    *neighbour_p = nullptr;
    for (psort_region_t *e = first_elem(table); e; e = next_elem(table, e)) {
        if (!is_region(e) || e->priority >= priority)
            continue;
        *neighbour_p = e;
        psort_region_t *above = prev_elem(table, e);
        // Example: a hole of 30 slots with delta 10 gives offset 10, so slots 10..19 of the hole.
        // A hole smaller than delta gives 0. *offset_p is written only here, so the caller's value
        // stands otherwise.
        if (is_hole(above)) {
            *hole_p = above;
            // A region of delta slots goes in the middle of the hole.
            *offset_p = above->size < table->delta ? 0u : (above->size - table->delta) / 2u;
        }
        return UTILS_STATUS_SUCCESS;
    }
    psort_region_t *last = last_elem(table);
    if (is_region(last))
        *neighbour_p = last;
    else if (last)
        *hole_p = last;
    return UTILS_STATUS_SUCCESS;
}

// Carves a new element of up to delta slots out of hole, offset slots from its start. The part
// before it stays in hole, and any part after it becomes a new hole. Example: hole [100..129],
// delta 10, offset 10: the element is [110..119], hole keeps [100..109], and a new hole takes
// [120..129].
utils_status_t psort_db_split_hole_and_allocate_region(psort_table_t *table, psort_region_t *hole, uint32_t type,
                                                       int32_t priority, uint32_t offset)
{
    if (!table || !hole) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (type != PSORT_DB_TYPE_REGION && type != PSORT_DB_TYPE_HOLE)
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    const uint32_t s = hole->start;
    const uint32_t f = empty_count(hole);
    // a and n clamp the placement to the slots present. r, the slots after the element, is
    // negative when offset exceeds them, and then no later hole is made.
    const uint32_t a = std::min(offset, f);
    const uint32_t n = std::min(table->delta, f - a);
    if (n == 0)
        return UTILS_STATUS_NO_RESOURCES; // an element of no slots would break the layout
    const int64_t r = int64_t{f} - offset - n;

    bool missing = false;
    const uint32_t idx = first_missing_empty(hole, s + a, n, &missing);
    if (missing) {
        SDK_ERR(LOG, "Failed to find empty entry at index %u\n", idx);
        return UTILS_STATUS_ERROR;
    }
    // Both objects are taken first, so that a lack of one changes nothing.
    // At the hole's start the hole itself keeps the part below.
    psort_region_t *x = region_object_get(table, __func__);
    if (!x)
        return UTILS_STATUS_NO_RESOURCES;
    psort_region_t *rest = nullptr;
    // With a = 0 the element sits at the hole's start and the hole keeps the rest, so no second
    // hole is needed.
    if (a > 0 && r >= 1 && (rest = new_empty_hole(table, s + offset + n, __func__)) == nullptr) {
        __psort_db_region_object_put(table, x);
        return UTILS_STATUS_NO_RESOURCES;
    }
    x->type = type;
    x->priority = type == PSORT_DB_TYPE_REGION ? priority : 0;
    x->start = s + a;
    x->end = s + a + n - 1u;
    // Both links come before any slot moves: a link may need memory. The
    // part below goes in first, right after the hole; x then lands between.
    if (rest && !link_by_start(table, rest)) {
        __psort_db_region_object_put(table, x);
        __psort_db_region_object_put(table, rest);
        SDK_ERR(LOG, "Error adding new hole to psort table\n");
        return UTILS_STATUS_ERROR;
    }
    if (!link_by_start(table, x)) {
        if (rest) {
            cl_list_remove_item(&table->element_list, rest->list_item);
            __psort_db_region_object_put(table, rest);
        }
        __psort_db_region_object_put(table, x);
        return UTILS_STATUS_NO_MEMORY;
    }
    move_empty_range(hole, x, x->start, n);
    x->size = n;
    // hole->end is first cut by n. When a later hole was made, the hole's size and end are then
    // set from offset.
    if (a == 0)
        hole->start += n;
    else
        hole->end -= n;
    hole->size -= n;
    if (type == PSORT_DB_TYPE_REGION) {
        table->region_count++;
        cl_qmap_insert(&table->prio_map, prio_key(priority), &x->prio_map_item);
        // A region's slots stop counting as hole slots, while a hole carved out of a hole leaves
        // sum_of_holes as it was.
        table->sum_of_holes -= n;
    } else {
        table->hole_count++;
    }
    table->element_count++;

    if (rest) {
        // The part of the hole below the new element becomes a hole of its own.
        const uint32_t rsize = static_cast<uint32_t>(r);
        hole->size = offset;
        hole->end = s + offset - 1u;
        move_empty_range(hole, rest, rest->start, rsize);
        rest->size = rsize;
        rest->end = rest->start + rsize - 1u;
        count_new_hole(table);
    }
    // A hole given over whole, as when it is smaller than delta with offset 0, is removed.
    if (hole->size == 0) {
        utils_status_t rc = __psort_db_remove_region_from_table(table, hole);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Error removing hole from psort table handle [%p]\n", static_cast<void *>(table));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Makes a one-slot hole next to region by shifting the elements between it and the nearest hole
// with room, on the side with fewer elements to move. When the walk goes toward index 0 from the
// element before region, the chain leaves the slot directly before region. When it goes the other
// way, mode 1 then shifts region itself by one, so the slot again ends up before it. With no
// region, the search starts from the last element.
utils_status_t psort_db_move_regions_for_insertion(psort_table_t *table, psort_region_t *region, uint32_t mode,
                                                   uint32_t flag)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (!region && mode == 1) {
        SDK_ERR(LOG, "NULL region specified with Move For Allocate\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    psort_region_t *first = first_elem(table), *last = last_elem(table);
    psort_region_t *up_start = nullptr;
    if (!region) {
        if (!last || last == first)
            return UTILS_STATUS_NO_RESOURCES;
        up_start = last;
    } else if (region != first) {
        // With flag 0 and region last, the upward walk starts at region itself. The region then
        // moves with the chain, and the free slot ends up after it, at the table's end.
        up_start = (flag == 0 && region == last) ? region : prev_elem(table, region);
    }
    uint32_t up = 0, down = 0;
    psort_region_t *up_hole = up_start ? search(table, up_start, true, hole_with_room, &up) : nullptr;
    psort_region_t *down_hole = nullptr;
    if (region && region != last)
        down_hole = search(table, next_elem(table, region), false, hole_with_room, &down);
    if (!up_hole && !down_hole)
        return UTILS_STATUS_NO_RESOURCES;
    // down >= up means ties, and a side with no hole, go toward index 0.
    const bool go_up = up_hole && (!down_hole || down >= up);

    utils_status_t rc = UTILS_STATUS_SUCCESS;
    int32_t moved = 0;
    if (go_up) {
        // The hole is the element right before up_start. Mode 0 needs nothing moved; mode 1 shifts
        // region one slot into it.
        if (up == 0) {
            if (mode == 1 && (rc = psort_db_shift_region(table, region, 1, 0, &moved)) != UTILS_STATUS_SUCCESS)
                SDK_ERR(LOG, "Error shifting region\n");
            return rc;
        }
        bool no_list = false;
        return shift_chain(table, up_start, up, true, &no_list);
    }
    if (down == 0) {
        if (mode == 1 && (rc = psort_db_shift_region(table, region, 1, 1, &moved)) != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Error shifting region\n");
        return rc;
    }
    bool no_list = false;
    rc = shift_chain(table, next_elem(table, region), down, false, &no_list);
    // The region itself moves only into the slot the chain freed.
    if (no_list)
        return UTILS_STATUS_SUCCESS;
    if (rc == UTILS_STATUS_SUCCESS && mode == 1 &&
        (rc = psort_db_shift_region(table, region, 1, 1, &moved)) != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Error shifting region\n");
    return rc;
}

// Frees one slot by taking it from the nearest element, region or hole, that has any empty slot,
// choosing the side with fewer elements in between (ties toward index 0). psort_db_resize_region
// hands the slot to a hole beside the giver, so a following psort_db_move_regions_for_insertion
// can find a hole with room.
utils_status_t psort_db_resize_regions_for_insertion(psort_table_t *table, psort_region_t *region, uint32_t flag)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    psort_region_t *first = first_elem(table), *last = last_elem(table);
    psort_region_t *up_start = nullptr;
    if (!region)
        up_start = last;
    else if (region != first)
        up_start = flag == 0 ? prev_elem(table, region) : region;
    uint32_t up = 0, down = 0;
    psort_region_t *up_found = up_start ? search(table, up_start, true, any_with_room, &up) : nullptr;
    psort_region_t *down_found = nullptr;
    if (region) {
        if (region == last)
            down_found = any_with_room(region) ? region : nullptr;
        else
            down_found = search(table, region, false, any_with_room, &down);
    }
    if (!up_found && !down_found)
        return UTILS_STATUS_NO_RESOURCES;
    const bool go_up = up_found && (!down_found || down >= up);
    // The element above gives its bottom slot, the one below its top slot.
    utils_status_t rc = go_up ? psort_db_resize_region(table, up_found, 1, 0, 0, nullptr)
                              : psort_db_resize_region(table, down_found, 1, 1, 0, nullptr);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Error shifting region\n");
    return rc;
}

// Puts entry into the region of its priority, first making room for it or first creating that
// region. A full region grows by up to delta slots from the adjacent hole with more free slots.
// When neither neighbour is a hole with room, elements are shifted to make one. When no hole
// anywhere has room, a slot is first squeezed out of some element.
utils_status_t psort_db_add_entry(psort_table_t *table, psort_entry_t *entry)
{
    if (!table || !entry) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    const int32_t p = entry->priority;
    utils_status_t rc;
    psort_region_t *r = nullptr;
    auto insert = [&](psort_region_t *into) {
        utils_status_t irc = psort_db_insert_entry_to_region(table, into, entry);
        if (irc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Error inserting entry to region priority [%d] rc [%s]\n", p, UTILS_STATUS_STR(irc));
        return irc;
    };
    auto move_failed = [&](utils_status_t mrc) {
        SDK_ERR(LOG, "Error moving regions for insertion entry to region priority [%d] rc [%s]\n", p,
               UTILS_STATUS_STR(mrc));
        return mrc;
    };
    auto resize_failed = [&](utils_status_t src) {
        SDK_ERR(LOG, "Error resize regions for insertion entry to region priority [%d] rc [%s]\n", p,
               UTILS_STATUS_STR(src));
        return src;
    };

    if ((psort_db_get_region(table, p, &r) & 0xFFu) == 1u) {
        if (empty_count(r) == 0) {
            uint32_t above = psort_db_get_hole_free_space(table, r, 0);
            uint32_t below = psort_db_get_hole_free_space(table, r, 1);
            if (above == 0 && below == 0) {
                rc = psort_db_move_regions_for_insertion(table, r, 0, 0);
                if (rc == UTILS_STATUS_NO_RESOURCES) {
                    rc = psort_db_resize_regions_for_insertion(table, r, 0);
                    if (rc == UTILS_STATUS_NO_RESOURCES)
                        return rc;
                    if (rc != UTILS_STATUS_SUCCESS)
                        return resize_failed(rc);
                    rc = psort_db_move_regions_for_insertion(table, r, 0, 0);
                    if (rc == UTILS_STATUS_NO_RESOURCES)
                        return rc;
                }
                if (rc != UTILS_STATUS_SUCCESS)
                    return move_failed(rc);
                above = psort_db_get_hole_free_space(table, r, 0);
                below = psort_db_get_hole_free_space(table, r, 1);
                if (above == 0 && below == 0)
                    return UTILS_STATUS_NO_RESOURCES;
            }
            // Only a strictly larger hole after the region is used; equal counts take the hole
            // before it.
            if (above < below) {
                rc = psort_db_expand_region(table, r, 1, table->delta);
                if (rc != UTILS_STATUS_SUCCESS) {
                    SDK_ERR(LOG,
                           "Error while inserting entry and trying to expand region priority [%d] to bottom hole rc "
                           "[%s]\n",
                           p, UTILS_STATUS_STR(rc));
                    return rc;
                }
            } else {
                rc = psort_db_expand_region(table, r, 0, table->delta);
                if (rc != UTILS_STATUS_SUCCESS) {
                    SDK_ERR(LOG,
                           "Error while inserting entry and trying to expand region priority [%d] to above hole rc "
                           "[%s]\n",
                           p, UTILS_STATUS_STR(rc));
                    return rc;
                }
            }
        }
        return insert(r);
    }

    // A new priority: find the hole before the first lower-priority region, moving or resizing
    // elements until one appears. Then carve up to delta slots from it and insert the entry into
    // the new region.
    uint32_t offset = 0;
    psort_region_t *hole = nullptr, *nb = nullptr;
    auto space = [&]() {
        utils_status_t src = psort_db_get_new_region_space(table, &offset, &hole, &nb, p);
        if (src != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Error while inserting entry, error get space for new region rc [%s]\n",
                   UTILS_STATUS_STR(src));
        return src;
    };
    if ((rc = space()) != UTILS_STATUS_SUCCESS)
        return rc;
    if (!hole) {
        if (!nb) {
            SDK_ERR(LOG, "Error No closest region entry, cannot allocate new region priority [%d]\n", p);
            return UTILS_STATUS_NO_RESOURCES;
        }
        // flag is 1 when the new region goes before nb, which has the lower priority. It is 0 when
        // nb is the last region and the new region goes after it.
        const uint32_t flag = nb->priority <= p ? 1u : 0u;
        rc = psort_db_move_regions_for_insertion(table, nb, 1, flag);
        if (rc == UTILS_STATUS_SUCCESS) {
            if ((rc = space()) != UTILS_STATUS_SUCCESS)
                return rc;
            if (!hole)
                return UTILS_STATUS_NO_RESOURCES;
        } else if (rc == UTILS_STATUS_NO_RESOURCES) {
            rc = psort_db_resize_regions_for_insertion(table, nb, flag);
            if (rc == UTILS_STATUS_NO_RESOURCES)
                return rc;
            if (rc != UTILS_STATUS_SUCCESS)
                return resize_failed(rc);
            if ((rc = space()) != UTILS_STATUS_SUCCESS)
                return rc;
            if (!hole && (rc = psort_db_move_regions_for_insertion(table, nb, 1, flag)) != UTILS_STATUS_SUCCESS)
                return move_failed(rc);
            if ((rc = space()) != UTILS_STATUS_SUCCESS)
                return rc;
            if (!hole) {
                rc = psort_db_move_regions_for_insertion(table, nb, 1, nb && nb->priority <= p ? 1u : 0u);
                if (rc != UTILS_STATUS_SUCCESS)
                    return move_failed(rc);
                if ((rc = space()) != UTILS_STATUS_SUCCESS)
                    return rc;
                if (!hole)
                    return UTILS_STATUS_NO_RESOURCES;
            }
        } else {
            return move_failed(rc);
        }
    }
    rc = psort_db_split_hole_and_allocate_region(table, hole, PSORT_DB_TYPE_REGION, p, offset);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error split hole and allocate region entry with priority [%d] rc [%s]\n", p,
               UTILS_STATUS_STR(rc));
        return rc;
    }
    // The region now exists, so the lookup finds it; its status is not checked.
    psort_db_get_region(table, p, &r);
    return insert(r);
}

} // extern "C"

// ---------------------------------------------------------------------------
// Table size.

utils_status_t __psort_db_resize_compact_region(psort_table_t *table, psort_region_t *region, uint32_t cut)
{
    if (region->size == 0 || region->end < cut)
        return UTILS_STATUS_SUCCESS;
    psort_region_t *rcv = next_elem(table, region);
    bool made = false;
    if (!rcv) {
        // A new hole at table_size is empty with end table_size - 1, which makes it adjacent to a
        // region that ends at the table's last index.
        rcv = new_empty_hole(table, table->table_size, __func__);
        if (!rcv)
            return UTILS_STATUS_NO_RESOURCES;
        if (!link_by_start(table, rcv)) {
            __psort_db_region_object_put(table, rcv);
            return UTILS_STATUS_ERROR;
        }
        count_new_hole(table);
        made = true;
    }
    const uint32_t k = std::min(region->end + 1u - cut, empty_count(region));
    utils_status_t rc = __psort_db_region_hole_reassign_empty_space(rcv, region, k);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG,
               "Cannot resize compacted region. Failed to reassign %u empty space from " ELEM_FMT " to " ELEM_FMT "\n",
               k, ELEM_ARGS(region), ELEM_ARGS(rcv));
        if (made)
            __psort_db_remove_region_from_table(table, rcv);
        return rc;
    }
    // Slots crossing from a region to a hole become hole slots, and the reverse. From hole to hole
    // the sum is unchanged.
    if (region->type != rcv->type) {
        if (rcv->type == PSORT_DB_TYPE_HOLE)
            table->sum_of_holes += k;
        else
            table->sum_of_holes -= k;
    }
    if (region->size == 0) {
        // Copied for the message, since removal returns the object to the pool.
        psort_region_t gone = *region;
        rc = __psort_db_remove_region_from_table(table, region);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to remove a leftover empty " ELEM_FMT "\n", ELEM_ARGS(&gone));
            return rc;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// Cuts hole's slots past new_end from its end backward, freeing each slot object. Every one must
// be empty. A hole shortened to nothing stays in the list for the caller to deal with.
utils_status_t __psort_db_resize_region_empty_space(psort_table_t *table, psort_region_t *hole, uint32_t new_end)
{
    while (hole->size && hole->end > new_end) {
        psort_db_entry_t *slot = map_get(&hole->empty_map, hole->end);
        if (!slot) {
            SDK_ERR(LOG, "Error at __psort_db_resize_region_empty_space. Entry at index %u is not unused.\n",
                   hole->end);
            return UTILS_STATUS_ERROR;
        }
        cl_qmap_remove_item(&hole->empty_map, &slot->map_item);
        free_slot(slot, __func__);
        hole->end--;
        hole->size--;
        table->sum_of_holes--;
    }
    return UTILS_STATUS_SUCCESS;
}

namespace {

// The thresholds follow the size, using the percentages given at creation.
void set_size(psort_table_t *t, uint32_t n)
{
    t->table_size = n;
    t->almost_full_threshold = threshold_of(n, t->almost_full_percent);
    t->almost_empty_threshold = threshold_of(n, t->almost_empty_percent);
}

// The first element, from from onward, that has slots and ends at or past index. from must not lie
// past the holder, since the walk only moves toward the table's end.
psort_region_t *holder_of(const psort_table_t *t, psort_region_t *from, uint32_t index)
{
    psort_region_t *e = from;
    while (e && (e->size == 0 || index > e->end))
        e = next_elem(t, e);
    return e;
}

// The single-priority shrink: the region gives its bottom, the hole below
// it is cut.
utils_status_t shrink_single(psort_table_t *t, uint32_t m, uint32_t step_mode, int32_t *moved_p, bool *cut_done)
{
    *cut_done = false;
    const char *fn = "psort_db_decrease_table_size";
    const uint32_t n = t->table_size;
    psort_region_t *r = nullptr;
    psort_db_get_region(t, t->min_priority, &r);
    // The region must give up every index from m on. Its next element must then be the hole that
    // ends at the table's end, which is trimmed or removed.
    if (r && r->end >= m) {
        const psort_region_t before = *r;
        int32_t local = 0;
        utils_status_t rc = psort_db_resize_region(t, r, r->end - m + 1u, 0, step_mode, &local);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, fn, "Error shifting " ELEM_FMT " to top\n", ELEM_ARGS(&before));
            return rc;
        }
        if (moved_p)
            *moved_p = local;
        if (step_mode == 1 && local)
            return UTILS_STATUS_SUCCESS;
        psort_db_get_region(t, t->min_priority, &r); // the region may be gone
    }
    // With no region, the first element must be that hole.
    psort_region_t *h = r ? next_elem(t, r) : first_elem(t);
    if (!h || h->type != PSORT_DB_TYPE_HOLE) {
        const psort_region_t *shown = h ? h : r;
        if (shown)
            SDK_ERR_AS(LOG, fn, "Cannot decrease table size if last region is not a hole but " ELEM_FMT "\n",
                      ELEM_ARGS(shown));
        return UTILS_STATUS_ERROR;
    }
    if (m < h->start) {
        SDK_ERR_AS(LOG, fn, "Cannot decrease table size if last hole starts after diff area " ELEM_FMT "\n",
                  ELEM_ARGS(h));
        return UTILS_STATUS_ERROR;
    }
    if (h->end + 1u != n) {
        SDK_ERR_AS(LOG, fn, "Cannot decrease table size if last hole does not end at end of table %u: " ELEM_FMT "\n",
                  n, ELEM_ARGS(h));
        return UTILS_STATUS_ERROR;
    }
    utils_status_t rc;
    if (h->start < m) {
        rc = __psort_db_resize_region_empty_space(t, h, m - 1u);
    } else {
        const psort_region_t gone = *h;
        rc = __psort_db_remove_region_from_table(t, h);
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR_AS(LOG, fn, "Error removing " ELEM_FMT " from single-priority psort table handle [%p]\n",
                      ELEM_ARGS(&gone), static_cast<void *>(t));
    }
    *cut_done = rc == UTILS_STATUS_SUCCESS;
    return rc;
}

// The shrink of a table with several priorities: the entries at m and beyond
// are packed into the last slots below m, then everything from m on is
// gathered into one hole at the end and cut. *cut_done tells whether the
// table is ready to be cut (not when a step-mode move ended the call).
utils_status_t shrink_multi(psort_table_t *t, uint32_t m, uint32_t step_mode, int32_t *moved_p, bool *cut_done)
{
    const char *fn = "psort_db_decrease_table_size";
    const uint32_t n = t->table_size;
    *cut_done = false;

    // Find the start a of the fill zone [a .. m-1]: as many slots as there are
    // entries in [a .. n-1].
    uint32_t u = 0, b = 0;
    bool fill = false;
    uint32_t a = 0;
    psort_region_t *e = last_elem(t);
    // Scanning down from the last index, u counts the entries seen and b the indexes seen below m;
    // the fill zone starts where b reaches u. Example, 10 slots cut to 8, entries at 7 and 9: at 9
    // u is 1, at 7 u is 2 and b is 1, at the empty 6 b is 2. The zone is [6..7], and the entries
    // from 7 and 9 end at 6 and 7.
    for (uint32_t i = n; i-- > 0;) {
        while (e && (e->size == 0 || i < e->start))
            e = prev_elem(t, e);
        if (!e)
            return UTILS_STATUS_ERROR;
        if (i < m && i == m - 1u && u == 0)
            break; // nothing at m or beyond
        psort_db_entry_t *slot = nullptr;
        utils_status_t rc = psort_db_region_hole_get_used_entry(e, i, &slot);
        if (rc == UTILS_STATUS_SUCCESS) {
            u++;
        } else if (rc != UTILS_STATUS_ENTRY_NOT_FOUND) {
            SDK_ERR_AS(LOG, fn, "Failed to find used index %u in region " ELEM_FMT "\n", i, ELEM_ARGS(e));
            return rc;
        }
        if (i < m && ++b == u) {
            fill = true;
            a = i;
            break;
        }
        if (i == 0)
            return UTILS_STATUS_PARAM_EXCEEDS_RANGE; // more entries than slots below m
    }

    // Each index of the zone must be empty and takes the next entry after it, so entries keep
    // their order. When that entry lies past the holder's end, the holder first passes its empty
    // slots from idx on to the next element, which then holds idx too. An entry therefore only
    // moves within its own element.
    if (fill) {
        for (uint32_t idx = a; idx < m; idx++) {
            e = holder_of(t, e, idx);
            psort_db_entry_t *slot = nullptr;
            utils_status_t rc =
                e ? psort_db_region_hole_get_empty_entry(e, idx, &slot) : static_cast<utils_status_t>(UTILS_STATUS_ERROR);
            if (rc != UTILS_STATUS_SUCCESS) {
                if (e)
                    SDK_ERR_AS(LOG, fn, "Failed to find empty index %u in region " ELEM_FMT "\n", idx, ELEM_ARGS(e));
                return rc;
            }
            uint32_t j = idx + 1u;
            for (;; j++) {
                if (j >= n) {
                    SDK_ERR_AS(LOG, fn, "Index overflow %u while compacting table for decrease\n", j);
                    return UTILS_STATUS_ERROR;
                }
                while (j > e->end) {
                    if (e == last_elem(t)) {
                        SDK_ERR_AS(LOG, fn, "Table overflow while compacting table for decrease\n");
                        return UTILS_STATUS_ERROR;
                    }
                    psort_region_t *nxt = next_elem(t, e);
                    const psort_region_t shown = *e;
                    if (__psort_db_resize_compact_region(t, e, idx) != UTILS_STATUS_SUCCESS) {
                        SDK_ERR_AS(LOG, fn, "Failed to resize a compact " ELEM_FMT "\n", ELEM_ARGS(&shown));
                        return UTILS_STATUS_ERROR;
                    }
                    e = nxt; // it now holds idx
                }
                rc = psort_db_region_hole_get_used_entry(e, j, &slot);
                if (rc == UTILS_STATUS_SUCCESS)
                    break;
                if (rc != UTILS_STATUS_ENTRY_NOT_FOUND) {
                    SDK_ERR_AS(LOG, fn, "Failed to find used index %u in region " ELEM_FMT "\n", j, ELEM_ARGS(e));
                    return rc;
                }
            }
            rc = __psort_db_region_shift_entries(t, e, idx, j, 1);
            if (rc != UTILS_STATUS_SUCCESS) {
                SDK_ERR_AS(LOG, fn, "Failed to shift index %u to %u in " ELEM_FMT "\n", j, idx, ELEM_ARGS(e));
                return rc;
            }
            if (moved_p)
                (*moved_p)++;
            // A step-mode call stops after one move with the table not yet cut; the next call
            // rescans and packs on.
            if (step_mode == 1)
                return UTILS_STATUS_SUCCESS;
        }
    }

    // Collect every slot from m on into one hole at the end.
    e = holder_of(t, first_elem(t), m - 1u);
    while (e) {
        const bool was_last = e == last_elem(t);
        psort_region_t *nxt = next_elem(t, e);
        const psort_region_t shown = *e;
        if (__psort_db_resize_compact_region(t, e, m) != UTILS_STATUS_SUCCESS) {
            SDK_ERR_AS(LOG, fn, "Failed to resize a compact " ELEM_FMT "\n", ELEM_ARGS(&shown));
            return UTILS_STATUS_ERROR;
        }
        if (was_last)
            break;
        e = nxt;
    }
    psort_region_t *h = last_elem(t);
    if (!is_hole(h)) {
        if (h)
            SDK_ERR_AS(LOG, fn, "Failed to reduce psort, last element is not a hole: " ELEM_FMT "\n", ELEM_ARGS(h));
        return UTILS_STATUS_ERROR;
    }
    if (h->size != n - m) {
        SDK_ERR_AS(LOG, fn, "Failed to reduce psort, " ELEM_FMT " is not diff_size %u\n", ELEM_ARGS(h), n - m);
        return UTILS_STATUS_ERROR;
    }
    const psort_region_t gone = *h;
    utils_status_t rc = __psort_db_remove_region_from_table(t, h);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR_AS(LOG, fn, "Failed to reduce psort, error removing " ELEM_FMT "\n", ELEM_ARGS(&gone));
        return rc;
    }
    *cut_done = true;
    return UTILS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

// Adds new_size - table_size slots at the table's end, extending the last element when it is a
// hole and otherwise adding a hole after it. Slots come from entry_pool, which is first topped up
// to the needed count, so slots already in it are used first.
utils_status_t psort_db_increase_table_size(psort_table_t *table, uint32_t new_size)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (new_size < table->table_size)
        return UTILS_STATUS_PARAM_ERROR;
    const uint32_t n = new_size - table->table_size;
    if (n == 0)
        return UTILS_STATUS_SUCCESS;
    // The slots come first: a growth that cannot have them changes nothing,
    // and gives back what it made, so that a huge request leaves no memory
    // tied up in the pool.
    const size_t pooled = cl_list_count(&table->entry_pool);
    // Frees only the slots this call appended, from the tail. Example: with 3 slots pooled before
    // and n = 10, 7 are made, and a failure frees at most those 7.
    auto give_back = [&] {
        while (cl_list_count(&table->entry_pool) > pooled)
            free_slot(static_cast<psort_db_entry_t *>(cl_list_remove_tail(&table->entry_pool)), __func__);
    };
    while (cl_list_count(&table->entry_pool) < n) {
        void *slot = nullptr;
        if (gen_utils_clr_memory_get(&slot, 1, sizeof(psort_db_entry_t), kMemType) != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
            give_back();
            return UTILS_STATUS_NO_MEMORY;
        }
        // The pool's list grows only by allocating: this too is lack of memory.
        if (cl_list_insert_tail(&table->entry_pool, slot) != CL_SUCCESS) {
            free_slot(static_cast<psort_db_entry_t *>(slot), __func__);
            SDK_ERR(LOG, "Failure - %s.\n", "Allocate pSort table memory");
            give_back();
            return UTILS_STATUS_NO_MEMORY;
        }
    }
    const uint32_t old = table->table_size;
    psort_region_t *last = last_elem(table);
    if (!is_hole(last)) {
        utils_status_t rc = psort_db_allocate_region(table, PSORT_DB_TYPE_HOLE, 0, old, n);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Allocate pSort Hole offset [%d]\n", static_cast<int>(old));
            give_back();
            return rc;
        }
    } else {
        // Pool slots are taken from the head, older ones first, and numbered on from the hole's
        // end with key and priority cleared.
        for (uint32_t i = 0; i < n; i++) {
            auto *slot = static_cast<psort_db_entry_t *>(cl_list_remove_head(&table->entry_pool));
            slot->priority = 0;
            slot->key = 0;
            slot->index = last->end + 1u + i;
            cl_qmap_insert(&last->empty_map, slot->index, &slot->map_item);
        }
        last->size += n;
        last->end += n;
        table->sum_of_holes += n;
    }
    // Every added slot is free. The counters and thresholds change only once the slots are in
    // place.
    table->total_free_entries += n;
    table->entry_obj_count += n;
    set_size(table, new_size);
    return UTILS_STATUS_SUCCESS;
}

// Cuts the table to new_size by moving entries out of the slots from new_size on and then removing
// those slots. In step mode a call may end after one entry move, with success and the size
// unchanged; the caller repeats it until the cut is done. Only the call that cuts updates the
// counts and thresholds.
utils_status_t psort_db_decrease_table_size(psort_table_t *table, uint32_t new_size, uint32_t step_mode,
                                            int32_t *moved_p)
{
    if (!table) {
        SDK_ERR(LOG, "NULL params\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    const uint32_t n = table->table_size;
    if (new_size > n) {
        SDK_ERR(LOG, "Cannot decrease from %u to %u\n", n, new_size);
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (new_size == 0) {
        // Every later operation needs at least one slot.
        SDK_ERR(LOG, "Cannot decrease from %u to %u\n", n, new_size);
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    if (new_size == n)
        return UTILS_STATUS_SUCCESS;
    uint32_t single = 0;
    utils_status_t rc = psort_db_is_single_priority(table, &single);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Error at psort_db_is_single_priority rc [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    bool cut = false;
    rc = single ? shrink_single(table, new_size, step_mode, moved_p, &cut)
                : shrink_multi(table, new_size, step_mode, moved_p, &cut);
    if (rc != UTILS_STATUS_SUCCESS || !cut)
        return rc;
    // The cut slots were all empty, so free entries drop by exactly the number cut.
    table->total_free_entries -= n - new_size;
    table->entry_obj_count -= n - new_size;
    set_size(table, new_size);
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
