// Named reference counting. Records of reference counts and of references
// come from two quick pools; the lists and pools are changed without a lock
// (callers serialise), only the counts go through the global atomic spinlock.
#include "sdk_refcount.h"

#include <complib/cl_atomic.h>
#include <complib/cl_qlist.h>
#include <complib/cl_qpool.h>
#include <complib/cl_types.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "dbg_utils_pprinter.h"
#include "kb_callback.h"
#include "sdk_log.h"
#include "qz_comp.h"

// Pool record of one reference count. pool_item ties it to the refcount pool, list_item links it
// into g_sys.refcounts while it exists, and references lists its holders' records. Every field is
// set by take_named and sdk_refcount_init, because a record taken from the pool may hold the
// fields of a count freed earlier.
struct sdk_refcount_record {
    cl_pool_item_t pool_item;
    cl_list_item_t list_item; // in the global list
    // Read and written only under cl_atomic_spinlock (count_read, sdk_refcount_dec) or through
    // cl_atomic_inc, while the lists around it change without a lock.
    atomic32_t count;
    // The count's own cl_malloc copy of the caller's name data, or null with name_len 0 when no
    // data were given. free_refcount frees it.
    void *name_data;
    size_t name_len;
    cl_qlist_t references;
    sdk_refcount_print_func_t print_func;
    // kNoDeleteContext when no delete_info was given. The dump shows N/A for that value, so a
    // caller context equal to it also shows as N/A.
    uint64_t delete_context;
    sdk_refcount_delete_cb_t delete_cb;
};

// Pool record of one reference. It holds no pointer back to its count, so free_reference and
// sdk_refcount_dec are told the count by the caller.
struct sdk_reference_record {
    cl_pool_item_t pool_item;
    cl_list_item_t list_item; // in its reference count's list
    void *name_data;
    size_t name_len;
    sdk_refcount_print_func_t print_func;
};

namespace {

// No level of its own: every error is written.
const sdk_log_module LOG = {"GEN_UTILS", nullptr, 1};

// Sizing arguments for both quick pools, passed to cl_qpool_init_wrap by pool_init: kPoolMin at
// creation and kPoolGrow as the growth step.
constexpr size_t kPoolMin = 1000;
constexpr size_t kPoolGrow = 64;
// Stack buffer for one printed name. print_name terminates it at index 64, so any name is cut to
// 64 characters.
constexpr size_t kNameLen = 65;
// Room for the holder list in the message logged when a deinit without force is refused. Longer
// lists are cut by names_list.
constexpr size_t kDeinitNamesLen = 400;
constexpr uint64_t kNoDeleteContext = 0xFFFFFFFFu;

// The pools of count and reference records, the list of live counts and the flag that every entry
// point except sdk_refcount_system_init, print_reference_name and the dump checks first.
struct refcount_system {
    cl_qpool_t refcount_pool;
    cl_qpool_t reference_pool;
    cl_qlist_t refcounts;
    bool initialized;
};

// Static storage is zero-initialised, so initialized starts false until sdk_refcount_system_init
// succeeds.
refcount_system g_sys;

// Indices into the dump's column array. kDumpColumns is their number, and the array has one more
// slot for the PARAM_LAST_E terminator.
enum dump_column { kReferenced, kRefcount, kReference, kDeleteId, kDumpColumns };

// Copied for every dump: the row calls write into the columns, so two dumps
// must not share them.
constexpr std::array<dbg_utils_table_column_t, kDumpColumns + 1> sdk_router_refcount_dump_columns = {{
    {"Referenced", 65, PARAM_STRING_E, nullptr},
    {"Refcount", 8, PARAM_STRING_E, nullptr},
    {"Reference", 65, PARAM_STRING_E, nullptr},
    {"Delete id", 16, PARAM_STRING_E, nullptr},
    {nullptr, 0, PARAM_LAST_E, nullptr},
}};

using name_text = char[kNameLen];

// The print function may return null or leave the buffer unterminated; one
// that throws has printed nothing.
const char *print_name(sdk_refcount_print_func_t print_func, const void *data, name_text &buf)
{
    // Clearing the first byte first means that a print function that writes nothing leaves "" in
    // the buffer.
    buf[0] = '\0';
    const char *text = kitbag::callback_or(nullptr, print_func, buf, sizeof buf, data);
    // Terminates the last byte whatever the print function wrote. With kNameLen 65, at most 64
    // characters remain.
    buf[sizeof buf - 1] = '\0';
    // A null result becomes "", so every caller can pass the result straight to %s.
    return text ? text : "";
}

// Takes the same spinlock as the decrement in sdk_refcount_dec, so a reader never sees a count
// halfway through the zero test and the store.
uint32_t count_read(const sdk_refcount_record *rec)
{
    cl_spinlock_acquire(&cl_atomic_spinlock);
    uint32_t v = static_cast<uint32_t>(rec->count);
    cl_spinlock_release(&cl_atomic_spinlock);
    return v;
}

// Like the other checks below, returns UTILS_STATUS_SUCCESS, which is zero, on success. That lets
// callers write if (rc = check...) return rc.
utils_status_t check_system()
{
    if (g_sys.initialized)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "ref_count system was not initialized\n");
    return UTILS_STATUS_NOT_INITIALIZED;
}

utils_status_t check_refcount(const sdk_refcount_t *refcount_p)
{
    if (refcount_p && *refcount_p)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Parameter refcount_p was given NULL\n");
    return UTILS_STATUS_PARAM_ERROR;
}

utils_status_t check_reference_p(const sdk_reference_t *reference)
{
    if (reference)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "Parameter reference was given NULL\n");
    return UTILS_STATUS_PARAM_ERROR;
}

utils_status_t check_name(const sdk_ref_name_data_t *name)
{
    if (!name) {
        SDK_ERR(LOG, "Parameter ref_name_data was given NULL\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (!name->print_func_p) {
        SDK_ERR(LOG, "Parameter ref_name_data->print_func_p was given NULL\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    // The length is only checked when data_p is given. Null data with any length passes, and
    // copy_name then stores nothing.
    if (name->data_p && name->data_len > SDK_REFCOUNT_NAME_DATA_MAX) {
        SDK_ERR(LOG, "Size of reference data (%zu) is larger than allowed (%d).\n", name->data_len,
                SDK_REFCOUNT_NAME_DATA_MAX);
        return UTILS_STATUS_PARAM_ERROR;
    }
    return UTILS_STATUS_SUCCESS;
}

// Copies the name data; false only when the copy cannot be allocated.
bool copy_name(const sdk_ref_name_data_t *name, void **data_p, size_t *len_p)
{
    *data_p = nullptr;
    *len_p = 0;
    // No data or a zero length gives a record with null data and length 0. That is no failure.
    if (!name->data_p || name->data_len == 0)
        return true;
    void *copy = cl_malloc(name->data_len);
    if (!copy)
        return false;
    std::memcpy(copy, name->data_p, name->data_len);
    *data_p = copy;
    *len_p = name->data_len;
    return true;
}

// A record from the pool with its own copy of the name: 10 when the pool
// gives none, 11 when the name data cannot be copied (the record goes back).
// A failure is logged as func's, in the words of the record's kind.
template <typename Record>
utils_status_t take_named(cl_qpool_t *pool, const sdk_ref_name_data_t *name, Record **rec_p, const char *func)
{
    // Chosen at compile time. It only picks the wording of the messages for a refcount or a
    // reference record.
    constexpr bool refcount = std::is_same_v<Record, sdk_refcount_record>;
    cl_pool_item_t *item = cl_qpool_get(pool);
    if (!item) {
        if constexpr (refcount)
            SDK_ERR_AS(LOG, func, "No resources to allocate new refcount pool entry.\n");
        else
            SDK_ERR_AS(LOG, func, "No resources to allocate new reference pool entry.\n");
        return UTILS_STATUS_NO_RESOURCES;
    }
    // Recovers the whole record from the pool_item embedded in it.
    auto *rec = PARENT_STRUCT(item, Record, pool_item);
    if (!copy_name(name, &rec->name_data, &rec->name_len)) {
        // The record goes back to the pool, so a failed create keeps no pool entry. copy_name has
        // already left its name_data null.
        cl_qpool_put(pool, item);
        if constexpr (refcount)
            SDK_ERR_AS(LOG, func, "No memory to allocate referenced name data for new refcount pool entry.\n");
        else
            SDK_ERR_AS(LOG, func, "No memory to allocate reference name data for new reference pool entry.\n");
        return UTILS_STATUS_NO_MEMORY;
    }
    // Only the name and print function are set here. The list links, count and callback fields are
    // left to the caller.
    rec->print_func = name->print_func_p;
    *rec_p = rec;
    return UTILS_STATUS_SUCCESS;
}

// Precondition: ref is on rec's references list. The name is freed, then ref is unlinked from that
// list and its record returned to the reference pool.
void free_reference(sdk_refcount_record *rec, sdk_reference_record *ref)
{
    cl_free(ref->name_data);
    cl_qlist_remove_item(&rec->references, &ref->list_item);
    cl_qpool_put(&g_sys.reference_pool, &ref->pool_item);
}

void free_refcount(sdk_refcount_record *rec)
{
    // Each free_reference unlinks the head, so the loop ends when the list is empty.
    while (cl_qlist_count(&rec->references))
        free_reference(rec, PARENT_STRUCT(cl_qlist_head(&rec->references), sdk_reference_record, list_item));
    cl_free(rec->name_data);
    // The count is unlinked from g_sys.refcounts only after all its references are gone.
    cl_qlist_remove_item(&g_sys.refcounts, &rec->list_item);
    cl_qpool_put(&g_sys.refcount_pool, &rec->pool_item);
}

// "name, " for every reference in list order, cut to len bytes (terminated).
void names_list(const sdk_refcount_record *rec, char *buf, int64_t len)
{
    // A length of 0 or less leaves the buffer untouched, not even terminated.
    if (len <= 0)
        return;
    buf[0] = '\0';
    int64_t written = 0;
    for (const cl_list_item_t *it = cl_qlist_head(&rec->references); it != cl_qlist_end(&rec->references);
         it = cl_qlist_next(it)) {
        const auto *ref = PARENT_STRUCT(it, const sdk_reference_record, list_item);
        name_text name;
        // snprintf returns the length the text would have had uncut. With len 10 and names "a" and
        // "bbbbbbbb", "a, " gives written 3; the second call has 7 bytes, writes "bbbbbb" and the
        // terminator, and returns 10. written becomes 13 >= 10 and the loop stops.
        int n = std::snprintf(buf + written, static_cast<size_t>(len - written), "%s, ",
                              print_name(ref->print_func, ref->name_data, name));
        // An output error stops the list; what is already written stays terminated.
        if (n < 0)
            break;
        written += n;
        if (written >= len)
            break;
    }
}

cl_status_t pool_init(cl_qpool_t *pool, size_t object_size)
{
    cl_qpool_construct(pool);
    return cl_qpool_init_wrap(pool, kPoolMin, 0, kPoolGrow, object_size, nullptr, nullptr, nullptr, __func__, __LINE__);
}

} // namespace

extern "C" {

utils_status_t sdk_refcount_system_init(void)
{
    if (g_sys.initialized) {
        SDK_ERR(LOG, "The reference count system was already initialized\n");
        return UTILS_STATUS_ALREADY_INITIALIZED;
    }
    // The reference pool is made only after the refcount pool succeeds. If the reference pool
    // fails, the first pool is destroyed so that a later call starts clean. The cl_status_t is
    // returned cast as it is.
    cl_status_t cl_rc = pool_init(&g_sys.refcount_pool, sizeof(sdk_refcount_record));
    if (cl_rc == CL_SUCCESS) {
        cl_rc = pool_init(&g_sys.reference_pool, sizeof(sdk_reference_record));
        if (cl_rc != CL_SUCCESS)
            cl_qpool_destroy_wrap(&g_sys.refcount_pool);
    }
    if (cl_rc != CL_SUCCESS) {
        SDK_ERR(LOG, "Failed to init the refcount system. cl_qpool_init failed.err: %s.\n", UTILS_CL_STATUS_STR(cl_rc));
        return static_cast<utils_status_t>(cl_rc);
    }
    // The list is set up and initialized raised only after both pools succeeded.
    cl_qlist_init(&g_sys.refcounts);
    g_sys.initialized = true;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_system_deinit(int32_t force)
{
    if (utils_status_t rc = check_system())
        return rc;
    // Without force, any existing count refuses, even one at 0 with no references.
    if (!force && cl_qlist_count(&g_sys.refcounts)) {
        SDK_ERR(LOG, "Found pending references, cannot deinit.\n");
        return UTILS_STATUS_ERROR;
    }
    // With force every count is freed together with its references, and no delete callback runs,
    // before both pools are destroyed.
    while (cl_qlist_count(&g_sys.refcounts))
        free_refcount(PARENT_STRUCT(cl_qlist_head(&g_sys.refcounts), sdk_refcount_record, list_item));
    cl_qpool_destroy_wrap(&g_sys.reference_pool);
    cl_qpool_destroy_wrap(&g_sys.refcount_pool);
    g_sys.initialized = false;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_init(sdk_refcount_t *refcount_p, const sdk_ref_name_data_t *ref_name_data,
                                 const sdk_refcount_delete_info_t *delete_info)
{
    if (utils_status_t rc = check_system())
        return rc;
    if (!refcount_p) {
        SDK_ERR(LOG, "Parameter refcount_p was given NULL\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (utils_status_t rc = check_name(ref_name_data))
        return rc;

    sdk_refcount_record *rec = nullptr;
    if (utils_status_t rc = take_named(&g_sys.refcount_pool, ref_name_data, &rec, __func__))
        return rc;
    // Without delete_info the callback is null, so sdk_refcount_dec never calls back, and the
    // context takes the value the dump shows as N/A.
    rec->delete_cb = delete_info ? delete_info->delete_cb : nullptr;
    rec->delete_context = delete_info ? delete_info->delete_context : kNoDeleteContext;
    // The list and count must be reset here, because a pool record may still hold those of a count
    // freed earlier.
    cl_qlist_init(&rec->references);
    rec->count = 0;
    // Tail insertion keeps live counts in creation order for the dump.
    cl_qlist_insert_tail(&g_sys.refcounts, &rec->list_item);
    *refcount_p = rec;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_deinit(sdk_refcount_t *refcount_p, int32_t force)
{
    if (utils_status_t rc = check_system())
        return rc;
    if (utils_status_t rc = check_refcount(refcount_p))
        return rc;
    sdk_refcount_record *rec = *refcount_p;
    // Force skips the count test: free_refcount then frees any references before the count itself.
    if (!force) {
        const uint32_t count = count_read(rec);
        if (count > 0) {
            name_text name;
            char holders[kDeinitNamesLen];
            names_list(rec, holders, sizeof holders);
            SDK_ERR(LOG, "Failed to deinit %s reference count as it still has %d references: %s\n",
                    print_name(rec->print_func, rec->name_data, name), static_cast<int>(count), holders);
            return UTILS_STATUS_RESOURCE_IN_USE;
        }
    }
    free_refcount(rec);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_inc(sdk_refcount_t *refcount_p, const sdk_ref_name_data_t *ref_name_data,
                                sdk_reference_t *reference)
{
    if (utils_status_t rc = check_system())
        return rc;
    // Every check runs before a record is taken, so a refused call leaves the pools and the count
    // untouched.
    if (utils_status_t rc = check_reference_p(reference))
        return rc;
    if (utils_status_t rc = check_refcount(refcount_p))
        return rc;
    if (utils_status_t rc = check_name(ref_name_data))
        return rc;

    sdk_reference_record *ref = nullptr;
    if (utils_status_t rc = take_named(&g_sys.reference_pool, ref_name_data, &ref, __func__))
        return rc;
    sdk_refcount_record *rec = *refcount_p;
    // The reference is linked and its handle written without a lock. Only the raise of the count
    // is atomic.
    cl_qlist_insert_tail(&rec->references, &ref->list_item);
    *reference = ref;
    cl_atomic_inc(&rec->count);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_dec(sdk_refcount_t *refcount_p, sdk_reference_t *reference)
{
    if (utils_status_t rc = check_system())
        return rc;
    if (utils_status_t rc = check_reference_p(reference))
        return rc;
    if (utils_status_t rc = check_refcount(refcount_p))
        return rc;
    sdk_refcount_record *rec = *refcount_p;
    sdk_reference_record *ref = *reference;

    // The test for 0 and the decrement are one step, so two racing
    // decrements cannot both pass it; the callback follows the decrement
    // that reached 0, and only that one.
    bool was_zero;
    // Stays -1 when no decrement happened, so the callback test below cannot pass by accident.
    int32_t now = -1;
    cl_spinlock_acquire(&cl_atomic_spinlock);
    was_zero = rec->count == 0;
    // A null reference still gets the zero test, so a count at 0 is reported as
    // PARAM_EXCEEDS_RANGE before the null reference is.
    if (!was_zero && ref) {
        now = rec->count - 1;
        rec->count = now;
    }
    cl_spinlock_release(&cl_atomic_spinlock);

    if (was_zero) {
        name_text name;
        SDK_ERR(LOG, "Tried to reduce refcount to negative number on %s\n",
                print_name(rec->print_func, rec->name_data, name));
        return UTILS_STATUS_PARAM_EXCEEDS_RANGE;
    }
    if (!ref)
        return check_reference_p(nullptr);

    // The reference is unlinked from rec's list without checking that it belongs there; callers
    // must pass a reference of this count.
    free_reference(rec, ref);
    // Uses its own result of the decrement, not a fresh read, so only the call that brought the
    // count to 0 runs the callback.
    if (now == 0 && rec->delete_cb) {
        // The callback may deinit this reference count: nothing of it is
        // read afterwards.
        const sdk_refcount_delete_cb_t cb = rec->delete_cb;
        const uint64_t context = rec->delete_context;
        kitbag::callback_unread(LOG, __func__, "Delete callback", cb, context);
    }
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_rename_ref(sdk_reference_t *reference, const sdk_ref_name_data_t *ref_name_data)
{
    if (utils_status_t rc = check_system())
        return rc;
    if (!reference || !*reference)
        return check_reference_p(nullptr);
    if (utils_status_t rc = check_name(ref_name_data))
        return rc;
    sdk_reference_record *ref = *reference;
    // Data are replaced only when given with a nonzero length. Otherwise the old name data stay
    // and only the print function changes.
    if (ref_name_data->data_p && ref_name_data->data_len) {
        const size_t len = ref_name_data->data_len;
        // The same length reuses the buffer. A different length allocates first, so a failed
        // allocation leaves the old data and print function in place.
        if (len != ref->name_len) {
            void *data = cl_malloc(len);
            if (!data) {
                SDK_ERR(LOG, "No memory to allocate new reference name data for reference entry.\n");
                return UTILS_STATUS_NO_MEMORY;
            }
            cl_free(ref->name_data);
            ref->name_data = data;
            ref->name_len = len;
        }
        std::memcpy(ref->name_data, ref_name_data->data_p, len);
    }
    ref->print_func = ref_name_data->print_func_p;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_get(const sdk_refcount_t *refcount_p, uint32_t *count_p)
{
    if (utils_status_t rc = check_system())
        return rc;
    if (utils_status_t rc = check_refcount(refcount_p))
        return rc;
    if (!count_p) {
        SDK_ERR(LOG, "Parameter count_p was given NULL\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    *count_p = count_read(*refcount_p);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t sdk_refcount_getname_ref(const sdk_refcount_t *refcount_p, int32_t references_name_len,
                                        char *references_name)
{
    if (utils_status_t rc = check_system())
        return rc;
    if (utils_status_t rc = check_refcount(refcount_p))
        return rc;
    if (!references_name) {
        SDK_ERR(LOG, "Parameter references_name was given NULL\n");
        return UTILS_STATUS_PARAM_ERROR;
    }
    // The int32_t length widens to names_list's int64_t. A value of 0 or less writes nothing into
    // the buffer.
    names_list(*refcount_p, references_name, references_name_len);
    return UTILS_STATUS_SUCCESS;
}

const char *print_reference_name(sdk_ref_name_print_t *ref_name)
{
    if (!ref_name || !ref_name->name_data.print_func_p)
        return "";
    const char *text = "";
    // text is assigned only if the print function returns. When it throws, callback_ran leaves
    // text as "".
    kitbag::callback_ran([&] {
        text =
            ref_name->name_data.print_func_p(ref_name->name_buf, sizeof ref_name->name_buf, ref_name->name_data.data_p);
    });
    return text;
}

void sdk_refcount_debug_dump(FILE *stream)
{
    dbg_utils_pprinter_module_header_print(stream, "Reference Count Infrastructure Debug Dump");
    const int32_t initialized = g_sys.initialized ? 1 : 0;
    dbg_utils_pprinter_field_print(stream, "DB initialized", &initialized, PARAM_BOOL_E);
    // Before sdk_refcount_system_init, or after sdk_refcount_system_deinit, only the header and
    // the flag are printed.
    if (!initialized)
        return;

    dbg_utils_pprinter_general_header_print(stream, "Active Reference Summary");
    auto columns = sdk_router_refcount_dump_columns;
    dbg_utils_pprinter_table_headline_with_name_print(stream, columns.data(), "sdk_router_refcount_dump_columns");
    for (const cl_list_item_t *it = cl_qlist_head(&g_sys.refcounts); it != cl_qlist_end(&g_sys.refcounts);
         it = cl_qlist_next(it)) {
        const auto *rec = PARENT_STRUCT(it, const sdk_refcount_record, list_item);
        name_text referenced;
        char count[12];
        char delete_id[24];
        std::snprintf(count, sizeof count, "%d", static_cast<int>(count_read(rec)));
        // A count made without delete_info carries kNoDeleteContext and shows N/A. Any other
        // context shows as "(n)" in decimal.
        if (rec->delete_context == kNoDeleteContext)
            std::snprintf(delete_id, sizeof delete_id, "N/A");
        else
            std::snprintf(delete_id, sizeof delete_id, "(%lu)", static_cast<unsigned long>(rec->delete_context));
        // The name, count and delete id are filled once per count and repeat on each of its
        // reference lines.
        columns[kReferenced].data_p = print_name(rec->print_func, rec->name_data, referenced);
        columns[kRefcount].data_p = count;
        columns[kDeleteId].data_p = delete_id;
        // One table line per reference, so a count with no references prints no line at all.
        for (const cl_list_item_t *r = cl_qlist_head(&rec->references); r != cl_qlist_end(&rec->references);
             r = cl_qlist_next(r)) {
            const auto *ref = PARENT_STRUCT(r, const sdk_reference_record, list_item);
            name_text reference;
            // Points into a stack buffer that lives only for this iteration; the line is printed
            // before the buffer goes out of scope.
            columns[kReference].data_p = print_name(ref->print_func, ref->name_data, reference);
            dbg_utils_pprinter_table_data_line_print(stream, columns.data());
        }
    }
}

} // extern "C"
