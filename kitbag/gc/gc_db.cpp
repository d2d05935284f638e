// Garbage collector's database: per-type records and the global and per-type
// queues. Every element sits in both queues or in neither, so a pop of either
// queue and a removal by handle unlink it from both in constant time.
#include "gc_db.h"

#include <complib/cl_qlist.h>
#include <complib/cl_qpool.h>
#include <complib/cl_types.h>

#include <cstring>

#include "dbg_utils_pprinter.h"
#include "gc_internal.h"
#include "qz_comp.h"
#include "qz_types.h"

// One pooled element sits on two lists at once. PARENT_STRUCT recovers the element from the pool
// item or from either link, and the element's address serves as the gc_handle_t that
// gc_db_queue_push returns.
struct gc_queue_element {
    cl_pool_item_t pool_item;
    cl_list_item_t global_link;
    cl_list_item_t type_link;
    gc_object_data_t data;
};

namespace {

// Separate from gc.cpp's level but logs under the same "GC" name; gc_log_verbosity_level_set
// updates both.
uint32_t g_gc_db_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module LOG = {"GC", &g_gc_db_verbosity_level, 0};

// The number of elements the pool grows by when it is empty and the pushed type's
// per_object_threshold is 0.
constexpr uint32_t kDefaultGrowStep = 64;

// One record per object type, indexed by the type number. total_size is the sum of the sizes of
// the elements now queued. high_watermark is the largest queue length seen since the record was
// set up, and only a deinit's memset resets it.
struct gc_object_db_t {
    uint32_t initialized;
    uint32_t type; // its address is the data of the type's timer
    gc_object_attributes_t attributes;
    gc_completion_cb_t completion_cb;
    gc_completion_cb_t post_completion_cb;
    cl_qlist_t queue;
    uint32_t timer_handle;
    uint32_t timer_started;
    uint32_t total_size;
    uint32_t high_watermark;
};

// Each element lives in the single shared pool and is linked on global_queue and on its own type's
// queue.
struct gc_db_t {
    uint32_t initialized;
    cl_qpool_t pool;
    cl_qlist_t global_queue;
    uint32_t global_high_watermark;
    gc_object_db_t types[GC_OBJECT_TYPE_NUM_E];
};

// A static, so initialized is 0 until gc_db_init runs. Every call except the name helpers and
// gc_db_context_get checks it first.
gc_db_t g_db;

gc_queue_element *from_global(cl_list_item_t *item)
{
    return PARENT_STRUCT(item, gc_queue_element, global_link);
}

gc_queue_element *from_type(cl_list_item_t *item)
{
    return PARENT_STRUCT(item, gc_queue_element, type_link);
}

utils_status_t check_db()
{
    if (g_db.initialized)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "GC DB is not initialized\n");
    return UTILS_STATUS_NOT_INITIALIZED;
}

utils_status_t check_type(uint32_t type)
{
    // Valid types run from 0 through GC_OBJECT_TYPE_MAX_E inclusive.
    if (type <= GC_OBJECT_TYPE_MAX_E)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Invalid object type %u given\n", type);
    return UTILS_STATUS_PARAM_ERROR;
}

utils_status_t check_record(uint32_t type)
{
    if (g_db.types[type].initialized)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Object DB for object type %s is not initialized\n", gc_object_type_name(type));
    return UTILS_STATUS_NOT_INITIALIZED;
}

utils_status_t null_param(const char *name)
{
    SDK_ERR(LOG, "%s is NULL\n", name);
    return UTILS_STATUS_PARAM_NULL;
}

// Database, type and record, the checks of every call on one type.
utils_status_t check_all(uint32_t type)
{
    utils_status_t rc = check_db();
    if (rc == UTILS_STATUS_SUCCESS)
        rc = check_type(type);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = check_record(type);
    return rc;
}

// Database, output pointer, type and record.
utils_status_t check_all_out(uint32_t type, const void *out, const char *out_name)
{
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!out)
        return null_param(out_name);
    rc = check_type(type);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = check_record(type);
    return rc;
}

// Reads one field of an initialised type's record.
template <typename T>
utils_status_t read_field(uint32_t type, T *out, const char *out_name, T gc_object_db_t::*field)
{
    utils_status_t rc = check_all_out(type, out, out_name);
    if (rc == UTILS_STATUS_SUCCESS)
        *out = g_db.types[type].*field;
    return rc;
}

template <typename T>
utils_status_t write_field(uint32_t type, T value, T gc_object_db_t::*field)
{
    utils_status_t rc = check_all(type);
    if (rc == UTILS_STATUS_SUCCESS)
        g_db.types[type].*field = value;
    return rc;
}

utils_status_t type_out_of_range()
{
    SDK_ERR(LOG, "GC Object type is out of range, err %s.\n", UTILS_STATUS_STR(UTILS_STATUS_ERROR));
    return UTILS_STATUS_ERROR;
}

// Takes the element out of both queues and gives it back to the pool.
void release(gc_queue_element *el, gc_object_db_t &rec, gc_object_data_t *out)
{
    cl_qlist_remove_item(&rec.queue, &el->type_link);
    cl_qlist_remove_item(&g_db.global_queue, &el->global_link);
    if (out)
        *out = el->data;
    rec.total_size -= el->data.size;
    cl_qpool_put(&g_db.pool, &el->pool_item);
}

utils_status_t queue_empty_global()
{
    SDK_INFO(LOG, "GC global queue is empty\n");
    return UTILS_STATUS_ENTRY_NOT_FOUND;
}

utils_status_t queue_empty_type(uint32_t type)
{
    SDK_INFO(LOG, "GC object [%s] queue is empty\n", gc_object_type_name(type));
    return UTILS_STATUS_ENTRY_NOT_FOUND;
}

// Drops every element of a type's queue, without callbacks.
void drop_type_queue(gc_object_db_t &rec)
{
    while (cl_qlist_count(&rec.queue) > 0)
        release(from_type(cl_qlist_head(&rec.queue)), rec, nullptr);
}

// Dump headers of one type: "<prefix>%s[<number>]<suffix>", numbering the
// UENGINE_UTCAM range from 0.
void type_header(FILE *stream, uint32_t type, bool queue_section)
{
    const char *name = gc_object_type_name(type);
    const int nth = static_cast<int>(type) - GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E;
    const bool ranged = type >= GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E;
    if (queue_section) {
        if (ranged)
            dbg_utils_pprinter_secondary_header_print(stream, "Object Type %s%d queue", name, nth);
        else
            dbg_utils_pprinter_secondary_header_print(stream, "Object Type %s queue", name);
    } else {
        if (ranged)
            dbg_utils_pprinter_secondary_header_print(stream, "Object Type %s%d", name, nth);
        else
            dbg_utils_pprinter_secondary_header_print(stream, "Object Type %s", name);
    }
}

// One table of queued objects: the caller prints the headline, then a row
// per element of the list, head first.
class queue_table {
public:
    void headline(FILE *stream) { dbg_utils_pprinter_table_headline_with_name_print(stream, cols_, "queue_columns"); }

    template <typename FromItem>
    void rows(FILE *stream, cl_qlist_t *list, FromItem from_item)
    {
        for (cl_list_item_t *it = cl_qlist_head(list); it != cl_qlist_end(list); it = cl_qlist_next(it)) {
            const gc_object_data_t &d = from_item(it)->data;
            type_ = gc_object_type_name(d.type);
            state_ = gc_state_name(d.state);
            seq_ = d.seq_num;
            alt_ = d.alt_seq_num;
            size_ = d.size;
            // The data pointers are set again for every row before it is printed; the strings come
            // from the static name tables.
            cols_[0].data_p = type_;
            cols_[1].data_p = &seq_;
            cols_[2].data_p = &alt_;
            cols_[3].data_p = state_;
            cols_[4].data_p = &size_;
            dbg_utils_pprinter_table_data_line_print(stream, cols_);
        }
    }

private:
    const char *type_ = "";
    const char *state_ = "";
    uint32_t seq_ = 0;
    uint32_t alt_ = 0;
    uint32_t size_ = 0;
    dbg_utils_table_column_t cols_[6] = {
        {"Object type", 15, PARAM_STRING_E, ""},      {"Seq num", 10, PARAM_UINT32_E, nullptr},
        {"Alt Seq num", 10, PARAM_UINT32_E, nullptr}, {"State", 15, PARAM_STRING_E, ""},
        {"Size", 10, PARAM_UINT32_E, nullptr},        {nullptr, 0, PARAM_LAST_E, nullptr},
    };
};

// Writes nothing for an uninitialised type, nor for an empty queue unless print_empty is non-zero.
void type_queue_section(FILE *stream, uint32_t type, uint32_t print_empty)
{
    gc_object_db_t &rec = g_db.types[type];
    if (!rec.initialized)
        return;
    uint32_t count = static_cast<uint32_t>(cl_qlist_count(&rec.queue));
    if (count == 0 && !print_empty)
        return;
    type_header(stream, type, true);
    dbg_utils_pprinter_field_print(stream, "Object count", &count, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "High WM", &rec.high_watermark, PARAM_UINT32_E);
    queue_table table;
    table.headline(stream);
    table.rows(stream, &rec.queue, from_type);
}

} // namespace

// Types past the end of the named list but within GC_OBJECT_TYPE_MAX_E are the UENGINE_UTCAM range
// and share one name; callers add the number themselves. Any larger value gets "UNKNOWN".
const char *gc_object_type_name(uint32_t type)
{
    // clang-format off
    static const char *const names[] = {
        "KVD LINEAR", "PGT", "COUNTERS", "RIF", "VRID", "GLOBAL POLICER", "HOST IFC POLICER", "STORM CTRL POLICER",
        "RMPE", "SHSPM TREE", "FID", "PORT", "SPAN", "ERP", "HW REGION", "SPAN POLICER", "ACCUMULATED COUNTERS",
        "TRUNCATION PROFILE", "TRAP GROUP"};
    // clang-format on
    if (type < sizeof names / sizeof names[0])
        return names[type];
    return type <= GC_OBJECT_TYPE_MAX_E ? "UENGINE_UTCAM" : "UNKNOWN";
}

// Values up to GC_FENCE_TYPE_MAX_E index the table directly.
const char *gc_fence_type_name(uint32_t fence_type)
{
    static const char *const names[] = {"NONE", "SLOW", "FAST"};
    return fence_type <= GC_FENCE_TYPE_MAX_E ? names[fence_type] : "UNKNOWN";
}

const char *gc_state_name(uint32_t state)
{
    static const char *const names[] = {"FREE", "EXISTS", "PENDING DELETE", "PENDING FENCE", "FENCED"};
    return state <= GC_STATE_MAX_E ? names[state] : "UNKNOWN";
}

const char *gc_subtype_name(uint32_t subtype)
{
    static const char *const names[] = {"NONE",     "RATR_RTDP", "MPLS_NHLFE", "ACL ACTION SET", "PPBD_HMCB",
                                        "MPLS_ILM", "RIGR_V2",   "RPF GROUP",  "IPV6",           "TNUMT"};
    return subtype <= GC_OBJECT_SUBTYPE_MAX_E ? names[subtype] : "UNKNOWN";
}

extern "C" {

utils_status_t gc_db_init(void)
{
    GC_TRACE(LOG);
    if (g_db.initialized) {
        SDK_ERR(LOG, "GC DB is already initialized\n");
        return UTILS_STATUS_ALREADY_INITIALIZED;
    }
    // Zeroes every type record as well, so all types start uninitialised, with empty counters and
    // watermarks.
    std::memset(&g_db, 0, sizeof g_db);
    // No minimum and no growth of its own: pushes grow it by the type's step.
    cl_status_t cl_rc = cl_qpool_init_wrap(&g_db.pool, 0, 0, 0, sizeof(gc_queue_element), nullptr, nullptr, nullptr,
                                           __func__, __LINE__);
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize GC qpool, cl_err = [%s]\n", UTILS_CL_STATUS_STR(cl_rc));
        return UTILS_STATUS_ERROR;
    }
    cl_qlist_init(&g_db.global_queue);
    g_db.initialized = 1;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_deinit(void)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    // Only initialised records are dropped and zeroed; none of their callbacks runs.
    for (auto &rec : g_db.types) {
        if (rec.initialized) {
            drop_type_queue(rec);
            std::memset(&rec, 0, sizeof rec);
        }
    }
    // Every element belongs to an initialised type; whatever is left is given
    // back all the same before the pool goes.
    while (cl_qlist_count(&g_db.global_queue) > 0) {
        cl_list_item_t *it = cl_qlist_remove_head(&g_db.global_queue);
        cl_qpool_put(&g_db.pool, &from_global(it)->pool_item);
    }
    cl_qpool_destroy_wrap(&g_db.pool);
    g_db.initialized = 0;
    return UTILS_STATUS_SUCCESS;
}

// Does not replace an existing record; a second init of a type returns ALREADY_INITIALIZED and
// logs only at debug level. *type_field_p receives the address of rec.type, which stays valid as
// long as the static g_db exists.
utils_status_t gc_db_object_init(gc_object_type_t type, const gc_object_attributes_t *object_attr,
                                 gc_completion_cb_t completion_cb, gc_completion_cb_t post_completion_cb,
                                 uint32_t **type_field_p)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!object_attr)
        return null_param("object_attr");
    rc = check_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    gc_object_db_t &rec = g_db.types[type];
    if (rec.initialized) {
        SDK_DBG(LOG, "Object DB for object type %s is already initialized\n", gc_object_type_name(type));
        return UTILS_STATUS_ALREADY_INITIALIZED;
    }
    rec.type = type;
    rec.attributes = *object_attr;
    rec.completion_cb = completion_cb;
    rec.post_completion_cb = post_completion_cb;
    cl_qlist_init(&rec.queue);
    rec.initialized = 1;
    if (type_field_p)
        *type_field_p = &rec.type;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_object_deinit(gc_object_type_t type)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_all(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    gc_object_db_t &rec = g_db.types[type];
    drop_type_queue(rec);
    // Zeroing the record also resets its total_size and high_watermark, so a later
    // gc_db_object_init of the type starts from nothing.
    std::memset(&rec, 0, sizeof rec);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_object_type_attributes_get(gc_object_type_t type, gc_object_attributes_t *object_attr)
{
    GC_TRACE(LOG);
    return read_field(type, object_attr, "object_attr", &gc_object_db_t::attributes);
}

// completion_cb is checked for null before the type; both outputs are written only after every
// check passes.
utils_status_t gc_db_object_completion_cb_get(gc_object_type_t type, gc_completion_cb_t *completion_cb,
                                              gc_completion_cb_t *post_completion_cb)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!completion_cb)
        return null_param("completion_cb");
    rc = check_all_out(type, post_completion_cb, "post_completion_cb");
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    *completion_cb = g_db.types[type].completion_cb;
    *post_completion_cb = g_db.types[type].post_completion_cb;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_object_timer_handle_set(gc_object_type_t type, uint32_t timer_handle)
{
    GC_TRACE(LOG);
    return write_field(type, timer_handle, &gc_object_db_t::timer_handle);
}

utils_status_t gc_db_object_timer_handle_get(gc_object_type_t type, uint32_t *timer_handle)
{
    GC_TRACE(LOG);
    return read_field(type, timer_handle, "timer_handle", &gc_object_db_t::timer_handle);
}

utils_status_t gc_db_object_timer_started_set(gc_object_type_t type, uint32_t timer_started)
{
    GC_TRACE(LOG);
    return write_field(type, timer_started, &gc_object_db_t::timer_started);
}

utils_status_t gc_db_object_timer_started_get(gc_object_type_t type, uint32_t *timer_started)
{
    GC_TRACE(LOG);
    return read_field(type, timer_started, "timer_started", &gc_object_db_t::timer_started);
}

utils_status_t gc_db_object_type_total_size_get(gc_object_type_t type, uint32_t *total_size)
{
    GC_TRACE(LOG);
    return read_field(type, total_size, "total_size", &gc_object_db_t::total_size);
}

utils_status_t gc_db_object_type_count_get(gc_object_type_t type, uint32_t *count)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!count)
        return null_param("count");
    // GC_OBJECT_TYPE_ALL_E is handled before any type check and gives the global queue length, the
    // number of queued elements of every type.
    if (type == GC_OBJECT_TYPE_ALL_E) {
        *count = static_cast<uint32_t>(cl_qlist_count(&g_db.global_queue));
        return UTILS_STATUS_SUCCESS;
    }
    rc = check_all(type);
    if (rc == UTILS_STATUS_SUCCESS)
        *count = static_cast<uint32_t>(cl_qlist_count(&g_db.types[type].queue));
    return rc;
}

// Deliberately skips check_record, because reporting whether the record is set up is the purpose
// of this call.
utils_status_t gc_db_object_type_is_initialized(gc_object_type_t type, uint32_t *is_initialized)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!is_initialized)
        return null_param("is_initialized");
    rc = check_type(type);
    if (rc == UTILS_STATUS_SUCCESS)
        *is_initialized = g_db.types[type].initialized;
    return rc;
}

utils_status_t gc_db_log_verbosity_level_set(uint32_t level)
{
    __atomic_store_n(&g_gc_db_verbosity_level, level, __ATOMIC_RELAXED);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_queue_push(gc_object_type_t type, uint32_t state, uint32_t seq_num, uint32_t alt_seq_num,
                                uint64_t object_data, uint32_t size, uint32_t subtype, uint32_t extra,
                                gc_handle_t *handle_p)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_all(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    gc_object_db_t &rec = g_db.types[type];

    // When the pool is empty it grows by the type's per_object_threshold, or by kDefaultGrowStep
    // when that is 0: a threshold of 16 adds 16 elements, a threshold of 0 adds 64. A grow failure
    // returns ERROR, while a grow that succeeds but still yields no item returns NO_MEMORY.
    cl_pool_item_t *item = cl_qpool_get(&g_db.pool);
    if (!item) {
        uint32_t step = rec.attributes.per_object_threshold ? rec.attributes.per_object_threshold : kDefaultGrowStep;
        cl_status_t cl_rc = cl_qpool_grow(&g_db.pool, step);
        if (cl_rc != CL_SUCCESS) {
            SDK_ERR(LOG, "Failed to grow GC object pool by %u entries, cl_err = [%s]\n", step,
                    UTILS_CL_STATUS_STR(cl_rc));
            return UTILS_STATUS_ERROR;
        }
        item = cl_qpool_get(&g_db.pool);
        if (!item) {
            SDK_ERR(LOG, "No memory left in GC qpool\n");
            return UTILS_STATUS_NO_MEMORY;
        }
    }
    auto *el = PARENT_STRUCT(item, gc_queue_element, pool_item);
    el->data = gc_object_data_t{type, seq_num, alt_seq_num, object_data, state, size, subtype, extra};

    // Elements go to the tail of both queues, so the head of each queue is its oldest element.
    // Each watermark rises only after the insert, so a fourth element on a queue whose watermark
    // is 3 raises it to 4.
    cl_qlist_insert_tail(&g_db.global_queue, &el->global_link);
    uint32_t global_count = static_cast<uint32_t>(cl_qlist_count(&g_db.global_queue));
    if (global_count > g_db.global_high_watermark)
        g_db.global_high_watermark = global_count;

    cl_qlist_insert_tail(&rec.queue, &el->type_link);
    rec.total_size += size;
    uint32_t type_count = static_cast<uint32_t>(cl_qlist_count(&rec.queue));
    if (type_count > rec.high_watermark)
        rec.high_watermark = type_count;

    // The handle is the element itself and stays valid only until the element is popped or
    // removed.
    if (handle_p)
        *handle_p = el;
    return UTILS_STATUS_SUCCESS;
}

// Copies the head without removing it; an empty queue gives ENTRY_NOT_FOUND, logged only at info
// level.
utils_status_t gc_db_global_queue_top(gc_object_data_t *object_data)
{
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!object_data)
        return null_param("object_data");
    if (cl_qlist_count(&g_db.global_queue) == 0)
        return queue_empty_global();
    *object_data = from_global(cl_qlist_head(&g_db.global_queue))->data;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_object_type_queue_top(gc_object_type_t type, gc_object_data_t *object_data)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc == UTILS_STATUS_SUCCESS)
        rc = check_type(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!object_data)
        return null_param("object_data");
    rc = check_record(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    cl_qlist_t *queue = &g_db.types[type].queue;
    if (cl_qlist_count(queue) == 0)
        return queue_empty_type(type);
    *object_data = from_type(cl_qlist_head(queue))->data;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_global_queue_pop(gc_object_data_t *object_data)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (cl_qlist_count(&g_db.global_queue) == 0)
        return queue_empty_global();
    gc_queue_element *el = from_global(cl_qlist_head(&g_db.global_queue));
    // Checked before anything is unlinked, so a bad element is not lost.
    if (el->data.type > GC_OBJECT_TYPE_MAX_E)
        return type_out_of_range();
    // The record is found from the element's own type, so the element is also unlinked from its
    // type queue and that type's total_size falls.
    release(el, g_db.types[el->data.type], object_data);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_object_type_queue_pop(gc_object_type_t type, gc_object_data_t *object_data)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_all(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    gc_object_db_t &rec = g_db.types[type];
    if (cl_qlist_count(&rec.queue) == 0)
        return queue_empty_type(type);
    release(from_type(cl_qlist_head(&rec.queue)), rec, object_data);
    return UTILS_STATUS_SUCCESS;
}

// The handle's type picks the record. The element leaves both queues and its data is discarded,
// with no callback.
utils_status_t gc_db_object_remove(gc_handle_t gc_handle)
{
    GC_TRACE(LOG);
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (!gc_handle) {
        SDK_ERR(LOG, "Invalid handle given!\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    const uint32_t type = gc_handle->data.type;
    if (type > GC_OBJECT_TYPE_MAX_E)
        return type_out_of_range();
    rc = check_record(type);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    release(gc_handle, g_db.types[type], nullptr);
    return UTILS_STATUS_SUCCESS;
}

// Needs no database check. The stored context is handed over once and then zeroed, so a second
// call on the same handle yields 0.
utils_status_t gc_db_context_get(gc_handle_t gc_handle, uint64_t *object_data_p)
{
    GC_TRACE(LOG);
    if (!gc_handle)
        return null_param("gc_handle");
    if (!object_data_p)
        return null_param("object_data_p");
    *object_data_p = gc_handle->data.object_data;
    gc_handle->data.object_data = 0;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_db_dump(FILE *stream)
{
    GC_TRACE(LOG);
    if (!stream)
        return null_param("stream");
    dbg_utils_pprinter_field_print(stream, "DB initialized", &g_db.initialized, PARAM_BOOL_E);
    if (!g_db.initialized)
        return UTILS_STATUS_SUCCESS;

    dbg_utils_pprinter_secondary_header_print(stream, "Object types database");
    const gc_object_attributes_t *attr = nullptr;
    const char *fence = "";
    // The data pointers point straight into each record's attributes. The headline is printed
    // again before every type's single row.
    dbg_utils_table_column_t cols[] = {
        {"Per obj thresh", 14, PARAM_UINT32_E, nullptr},
        {"Free obj thresh", 15, PARAM_UINT32_E, nullptr},
        {"Fence type", 10, PARAM_STRING_E, ""},
        {"HW op needed", 12, PARAM_BOOL_E, nullptr},
        {nullptr, 0, PARAM_LAST_E, nullptr},
    };
    // The last type is left out here, as in the queue dump's walk.
    for (uint32_t type = 0; type < GC_OBJECT_TYPE_MAX_E; type++) {
        const gc_object_db_t &rec = g_db.types[type];
        if (!rec.initialized)
            continue;
        type_header(stream, type, false);
        attr = &rec.attributes;
        fence = gc_fence_type_name(attr->fence_type);
        cols[0].data_p = &attr->per_object_threshold;
        cols[1].data_p = &attr->free_object_threshold;
        cols[2].data_p = fence;
        cols[3].data_p = &attr->hw_operation_needed;
        dbg_utils_pprinter_table_headline_with_name_print(stream, cols, "object_columns");
        dbg_utils_pprinter_table_data_line_print(stream, cols);
    }

    dbg_utils_pprinter_secondary_header_print(stream, "Global fence queue");
    uint32_t count = static_cast<uint32_t>(cl_qlist_count(&g_db.global_queue));
    dbg_utils_pprinter_field_print(stream, "Object count", &count, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Global High Watermark", &g_db.global_high_watermark, PARAM_UINT32_E);
    // print_empty is 1, so every initialised type gets a queue section even when its queue is
    // empty.
    return gc_db_dump_queues(stream, GC_OBJECT_TYPE_ALL_E, 1);
}

utils_status_t gc_db_dump_queues(FILE *stream, uint32_t type, uint32_t print_empty)
{
    if (!stream)
        return null_param("stream");
    // GC_OBJECT_TYPE_ALL_E itself is accepted here and selects the full dump. Any single type
    // within range prints only that type's section.
    if (type > GC_OBJECT_TYPE_ALL_E) {
        SDK_ERR(LOG, "Unknown resource is received - %d \n", static_cast<int>(type));
        return UTILS_STATUS_PARAM_ERROR;
    }
    // Before gc_db_init the queues do not exist yet.
    utils_status_t rc = check_db();
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    if (type != GC_OBJECT_TYPE_ALL_E) {
        type_queue_section(stream, type, print_empty);
        return UTILS_STATUS_SUCCESS;
    }
    // The full dump prints the global queue as one table, oldest element first, then each type's
    // section in type order.
    queue_table table;
    table.headline(stream);
    table.rows(stream, &g_db.global_queue, from_global);
    for (uint32_t t = 0; t < GC_OBJECT_TYPE_MAX_E; t++)
        type_queue_section(stream, t, print_empty);
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
