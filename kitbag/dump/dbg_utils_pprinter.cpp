// Pretty printer: a registry of up to 16 dump outputs, each found by its key,
// and the print calls that fan one dump out to text, cheat sheet and JSON.
#include "dbg_utils_pprinter.h"

#include <complib/cl_spinlock.h>

#include <ctime>

#include "dbg_utils_engines.h"
#include "kb_time.h"
#include "qz_comp.h"

namespace {

// Shared by LOG and kAlways, so one call to dbg_utils_pprinter_log_verbosity_level_set moves both;
// that call stores it atomically.
uint32_t g_dbg_utils_pprinter_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
// Messages through LOG obey the verbosity level, unlike those through kAlways.
const sdk_log_module LOG = {"DBG_UTILS_PRETTY_PRINTER", &g_dbg_utils_pprinter_verbosity_level, 0};
// An output left out for lack of memory is reported whatever the level: its
// reader would otherwise take the missing dump for an empty one.
const sdk_log_module kAlways = {"DBG_UTILS_PRETTY_PRINTER", &g_dbg_utils_pprinter_verbosity_level, 1};

// A slot is free while its key is null. The key is published last by add
// and cleared last by remove, so a lookup from another registration's thread
// never meets a half-filled or half-emptied slot.
struct slot {
    // The stream pointer given to add, used only as an identity to compare against. Read it only
    // through key_of, so the fields written before it was published are seen.
    const void *key;
    // Owned by the slot: created by add and destroyed by release.
    dbg_utils_txt_printer_t *txt;
    dbg_utils_json_printer_t *json;
    // Borrowed from the caller's params: release drops the pointer but never frees it.
    dbg_utils_cheat_sheet_t *sheet;
};

struct registry {
    // Taken only by add, so two adds cannot claim the same free slot; lookups and remove run
    // without it.
    cl_spinlock_t lock;
    slot slots[DBG_UTILS_PPRINTER_MAX_REGISTRATIONS];
};

// The static initialiser makes the lock usable before init runs; init then sets it up again.
registry g_registry = {{PTHREAD_MUTEX_INITIALIZER, CL_INITIALIZED}, {}};

const void *key_of(const slot &s)
{
    // The acquire pairs with the release stores in add, release and init.
    return __atomic_load_n(&s.key, __ATOMIC_ACQUIRE);
}

// Scans every slot in index order, so a stream registered twice resolves to its lower-indexed
// slot.
slot *find(const void *key)
{
    // Without this check, a null key would match the first free slot.
    if (!key)
        return nullptr;
    for (slot &s : g_registry.slots)
        if (key_of(s) == key)
            return &s;
    return nullptr;
}

// The pointers are copied and the slot is unpublished before the printers are destroyed. A finder
// that reads the key after the store then sees a free slot, not one holding freed printers.
void release(slot &s)
{
    dbg_utils_txt_printer_t *txt = s.txt;
    dbg_utils_json_printer_t *json = s.json;
    s.txt = nullptr;
    s.json = nullptr;
    s.sheet = nullptr;
    __atomic_store_n(&s.key, nullptr, __ATOMIC_RELEASE);
    if (txt)
        dbg_utils_txt_printer_destroy(txt);
    if (json)
        dbg_utils_json_printer_destroy(json);
}

// The printer calls of one kind of header, null where an output takes none.
struct header_calls {
    void (*txt)(dbg_utils_txt_printer_t *, const char *);
    void (*sheet)(dbg_utils_cheat_sheet_t *, const char *);
    void (*json)(dbg_utils_json_printer_t *, const char *);
};

const header_calls kModule = {dbg_utils_txt_printer_module_header_print, dbg_utils_cheat_sheet_module_header_print,
                              dbg_utils_json_printer_module_header_print};
const header_calls kSubModule = {dbg_utils_txt_printer_sub_module_header_print,
                                 dbg_utils_cheat_sheet_sub_module_header_print,
                                 dbg_utils_json_printer_sub_module_header_print};
const header_calls kGeneral = {dbg_utils_txt_printer_general_header_print, dbg_utils_cheat_sheet_general_header_print,
                               dbg_utils_json_printer_general_header_print};
// Secondary headers have no cheat-sheet form.
const header_calls kSecondary = {dbg_utils_txt_printer_secondary_header_print, nullptr,
                                 dbg_utils_json_printer_secondary_header_print};
// Plain secondary headers reach the text output only.
const header_calls kPlainSecondary = {dbg_utils_txt_printer_plain_text_secondary_header_print, nullptr, nullptr};
const header_calls kCountersSub = {dbg_utils_txt_printer_counters_group_sub_header_print, nullptr,
                                   dbg_utils_json_printer_counters_group_sub_header_print};

// Text first, then the cheat sheet, then JSON.
void fan_out(const slot &s, const header_calls &calls, const char *text)
{
    if (s.txt)
        calls.txt(s.txt, text);
    if (s.sheet && calls.sheet)
        calls.sheet(s.sheet, text);
    if (s.json && calls.json)
        calls.json(s.json, text);
}

// A stream that is not registered prints nothing.
void title(const void *stream, const header_calls &calls, const char *text)
{
    if (const slot *s = find(stream))
        fan_out(*s, calls, text);
}

// A formatted header: the format's literal text is capitalised, then the
// result (cut to 1023 characters) goes to the outputs that take it.
struct header_text {
    char text[dbgdump::kLineBuf];
};

// Arguments 4 and 0 tell the compiler that fmt is a printf format whose arguments arrive as a
// va_list.
const slot *formatted(const void *stream, bool to_json, header_text &h, const char *fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
const slot *formatted(const void *stream, bool to_json, header_text &h, const char *fmt, va_list ap)
{
    const slot *s = find(stream);
    // Returns null, without formatting, when no output would take the text. This happens when
    // there is no text printer and either JSON is not wanted or the slot has none. The cheat sheet
    // is not considered, because no table used with these headers has a sheet call.
    if (!s || (!s->txt && !(to_json && s->json)))
        return nullptr;
    // This consumes ap; the caller still owes the va_end.
    dbgdump::vformat_capitalised(h.text, sizeof h.text, fmt, ap);
    return s;
}

} // namespace

extern "C" {

// Marks every slot free by clearing its fields and then its key, and sets up the lock.
utils_status_t dbg_utils_pprinter_init(void)
{
    for (slot &s : g_registry.slots) {
        s.txt = nullptr;
        s.json = nullptr;
        s.sheet = nullptr;
        __atomic_store_n(&s.key, nullptr, __ATOMIC_RELEASE);
    }
    cl_spinlock_init(&g_registry.lock);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t dbg_utils_pprinter_deinit(void)
{
    // Destroys the printers of each occupied slot through release; cheat sheets stay with their
    // owners.
    for (slot &s : g_registry.slots)
        if (key_of(s))
            release(s);
    return UTILS_STATUS_SUCCESS;
}

// Pushes the one level to this module and to the text, JSON and cheat-sheet printers alike.
utils_status_t dbg_utils_pprinter_log_verbosity_level_set(uint32_t level)
{
    __atomic_store_n(&g_dbg_utils_pprinter_verbosity_level, level, __ATOMIC_RELAXED);
    dbg_utils_txt_printer_log_verbosity_level_set(level);
    dbg_utils_json_printer_log_verbosity_level_set(level);
    dbg_utils_cheat_sheet_log_verbosity_level_set(level);
    return UTILS_STATUS_SUCCESS;
}

// A stream already registered is not detected. It takes a second slot, and lookups keep finding
// the first one.
utils_status_t dbg_utils_pprinter_add(const void *stream, const dbg_utils_pprinter_params_t *params)
{
    // A null key would mark its slot free again.
    if (!stream) {
        SDK_ERR(LOG, "stream is NULL\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    if (!params) {
        SDK_ERR(LOG, "params is NULL\n");
        return UTILS_STATUS_PARAM_NULL;
    }
    // This stays the result when every slot is taken.
    utils_status_t rc = UTILS_STATUS_NO_RESOURCES;
    // Set under the lock but logged only after it is released, so no message is written while the
    // spinlock is held.
    bool txt_missing = false, json_missing = false;
    cl_spinlock_acquire(&g_registry.lock);
    for (slot &s : g_registry.slots) {
        if (key_of(s))
            continue;
        // The printers are created while the lock is held, so the slot stays claimed by this call
        // until its key is published. A null fp means the output is not wanted.
        s.txt = params->txt_fp ? dbg_utils_txt_printer_create(params->txt_fp) : nullptr;
        s.json = params->json_fp ? dbg_utils_json_printer_create(params->json_fp, params->json_compressed) : nullptr;
        s.sheet = params->cheat_sheet;
        // A failed create leaves that output null but still registers the slot with the others.
        // For example, a text allocation failure yields success with only JSON and the sheet.
        txt_missing = params->txt_fp && !s.txt;
        json_missing = params->json_fp && !s.json;
        __atomic_store_n(&s.key, stream, __ATOMIC_RELEASE);
        rc = UTILS_STATUS_SUCCESS;
        break;
    }
    cl_spinlock_release(&g_registry.lock);
    if (txt_missing)
        SDK_ERR(kAlways, "Failed to allocate the text printer; the text output is left out\n");
    if (json_missing)
        SDK_ERR(kAlways, "Failed to allocate the JSON printer; the JSON output is left out\n");
    return rc;
}

// An unknown or null stream returns ENTRY_NOT_FOUND.
utils_status_t dbg_utils_pprinter_remove(const void *stream)
{
    slot *s = find(stream);
    if (!s)
        return UTILS_STATUS_ENTRY_NOT_FOUND;
    release(*s);
    return UTILS_STATUS_SUCCESS;
}

dbg_utils_cheat_sheet_t *dbg_utils_pprinter_cheat_sheet_ptr_get(const void *stream)
{
    slot *s = find(stream);
    return s ? s->sheet : nullptr;
}

// When the stream has no text printer, *fp_p is left untouched.
void dbg_utils_pprinter_txt_fp_get(const void *stream, FILE **fp_p)
{
    slot *s = find(stream);
    if (s && s->txt)
        dbg_utils_txt_printer_fp_get(s->txt, fp_p);
}

// Text only. The formatted result is cut to fit dbgdump::kLineBuf before printing.
void dbg_utils_pprinter_print(const void *stream, const char *fmt, ...)
{
    slot *s = find(stream);
    if (!s || !s->txt)
        return;
    char text[dbgdump::kLineBuf];
    va_list ap;
    va_start(ap, fmt);
    dbgdump::vformat_cut(text, sizeof text, fmt, ap);
    va_end(ap);
    dbg_utils_txt_printer_string_print(s->txt, text);
}

// Unlike dbg_utils_pprinter_print, the string is passed unformatted and uncut.
void dbg_utils_pprinter_txt_string_print(const void *stream, const char *str)
{
    slot *s = find(stream);
    if (s && s->txt)
        dbg_utils_txt_printer_string_print(s->txt, str);
}

void dbg_utils_pprinter_field_print(const void *stream, const char *name, const void *value_p,
                                    dbg_utils_param_type type)
{
    // Same as the levelled call at DBG_UTILS_LEVEL_FIELD.
    dbg_utils_pprinter_field_with_level_print(stream, name, value_p, type, DBG_UTILS_LEVEL_FIELD);
}

// The level reaches only the JSON output; the text field takes none.
void dbg_utils_pprinter_field_with_level_print(const void *stream, const char *name, const void *value_p,
                                               dbg_utils_param_type type, uint32_t level)
{
    slot *s = find(stream);
    if (!s)
        return;
    if (s->txt)
        dbg_utils_txt_printer_field_simple_print(s->txt, name, value_p, type);
    if (s->json)
        dbg_utils_json_printer_field_with_level_print(s->json, name, value_p, type, level);
}

void dbg_utils_pprinter_counter_print(const void *stream, const char *name, uint64_t value)
{
    dbg_utils_pprinter_counter_with_level_print(stream, name, value, DBG_UTILS_LEVEL_FIELD);
}

// As with fields, only JSON receives the level.
void dbg_utils_pprinter_counter_with_level_print(const void *stream, const char *name, uint64_t value, uint32_t level)
{
    slot *s = find(stream);
    if (!s)
        return;
    if (s->txt)
        dbg_utils_txt_printer_counter_print(s->txt, name, value);
    if (s->json)
        dbg_utils_json_printer_counter_with_level_print(s->json, name, value, level);
}

void dbg_utils_pprinter_time_stamp_print(const void *stream, const char *name)
{
    slot *s = find(stream);
    if (!s)
        return;
    // asctime_r needs a buffer of at least 26 bytes, and 64 is enough. If either conversion fails,
    // an empty string is printed in its place.
    time_t now = kb_time.wall_time();
    struct tm local;
    char text[64];
    const char *t = (localtime_r(&now, &local) && asctime_r(&local, text)) ? text : "";
    if (s->txt)
        dbg_utils_txt_printer_time_stamp_print(s->txt, name, t);
    if (s->json)
        dbg_utils_json_printer_time_stamp_print(s->json, name, t);
}

// Text only; JSON and the cheat sheet get nothing.
void dbg_utils_pprinter_data_unavailable_print(const void *stream)
{
    slot *s = find(stream);
    if (s && s->txt)
        dbg_utils_txt_printer_data_unavailable_print(s->txt);
}

void dbg_utils_pprinter_separator_line_print(const void *stream, int32_t length, char fill)
{
    slot *s = find(stream);
    if (s && s->txt)
        dbg_utils_txt_printer_separator_line_print(s->txt, length, fill);
}

void dbg_utils_pprinter_module_header_print(const void *stream, const char *title_text)
{
    title(stream, kModule, title_text);
}

void dbg_utils_pprinter_sub_module_header_print(const void *stream, const char *title_text)
{
    title(stream, kSubModule, title_text);
}

void dbg_utils_pprinter_general_header_print(const void *stream, const char *title_text)
{
    title(stream, kGeneral, title_text);
}

// The level goes only to JSON; this header has no cheat-sheet form.
void dbg_utils_pprinter_user_defined_header_print(const void *stream, uint32_t level, const char *fmt, ...)
{
    header_text h;
    va_list ap;
    va_start(ap, fmt);
    const slot *s = formatted(stream, true, h, fmt, ap);
    va_end(ap);
    if (!s)
        return;
    if (s->txt)
        dbg_utils_txt_printer_user_defined_header_print(s->txt, h.text);
    if (s->json)
        dbg_utils_json_printer_user_defined_header_print(s->json, level, h.text);
}

void dbg_utils_pprinter_secondary_header_print(const void *stream, const char *fmt, ...)
{
    header_text h;
    va_list ap;
    va_start(ap, fmt);
    const slot *s = formatted(stream, true, h, fmt, ap);
    va_end(ap);
    if (s)
        fan_out(*s, kSecondary, h.text);
}

// Passing false skips the formatting for a slot whose only printer is JSON.
void dbg_utils_pprinter_plain_text_secondary_header_print(const void *stream, const char *fmt, ...)
{
    header_text h;
    va_list ap;
    va_start(ap, fmt);
    const slot *s = formatted(stream, false, h, fmt, ap);
    va_end(ap);
    if (s)
        fan_out(*s, kPlainSecondary, h.text);
}

// Takes no format, so it goes straight to the text and JSON printers; no cheat-sheet form exists.
void dbg_utils_pprinter_counters_group_header_print(const void *stream, const char *group_name, uint32_t port)
{
    slot *s = find(stream);
    if (!s)
        return;
    if (s->txt)
        dbg_utils_txt_printer_counters_group_header_print(s->txt, group_name, port);
    if (s->json)
        dbg_utils_json_printer_counters_group_header_print(s->json, group_name, port);
}

void dbg_utils_pprinter_counters_group_sub_header_print(const void *stream, const char *fmt, ...)
{
    header_text h;
    va_list ap;
    va_start(ap, fmt);
    const slot *s = formatted(stream, true, h, fmt, ap);
    va_end(ap);
    if (s)
        fan_out(*s, kCountersSub, h.text);
}

// The text printer ignores table_name; only JSON uses it.
void dbg_utils_pprinter_table_headline_with_name_print(const void *stream, const dbg_utils_table_column_t *columns,
                                                       const char *table_name)
{
    slot *s = find(stream);
    if (!s)
        return;
    if (s->txt)
        dbg_utils_txt_printer_table_headline_with_name_print(s->txt, columns, table_name);
    if (s->json)
        dbg_utils_json_printer_table_headline_with_name_print(s->json, columns, table_name);
}

// Returns the text table width, which is the sum of each column width plus one. For example,
// widths 8 and 12 give 22. The result is 0 when the stream is unknown or has no text printer, and
// JSON never affects it.
uint32_t dbg_utils_pprinter_table_data_line_nosep_print(const void *stream, dbg_utils_table_column_t *columns)
{
    slot *s = find(stream);
    if (!s)
        return 0;
    uint32_t width = 0;
    if (s->txt)
        width = dbg_utils_txt_printer_table_data_line_nosep_print(s->txt, columns);
    if (s->json)
        dbg_utils_json_printer_table_data_line_nosep_print(s->json, columns);
    return width;
}

// Like the nosep call, but the text row is followed by a '-' line of the returned width.
// txt_separator caps that line at 200.
uint32_t dbg_utils_pprinter_table_data_line_print(const void *stream, dbg_utils_table_column_t *columns)
{
    slot *s = find(stream);
    if (!s)
        return 0;
    uint32_t width = 0;
    if (s->txt) {
        width = dbg_utils_txt_printer_table_data_line_nosep_print(s->txt, columns);
        dbg_utils_txt_printer_separator_line_print(s->txt, static_cast<int32_t>(width), '-');
    }
    if (s->json)
        dbg_utils_json_printer_table_data_line_nosep_print(s->json, columns);
    return width;
}

void dbg_utils_pprinter_binary_tree_draw(const void *stream, const dbg_utils_tree_t *tree)
{
    // Checked before the lookup, so the error is logged even for a stream that is not registered.
    if (tree->root > tree->max_node) {
        SDK_ERR(LOG, "Fail to draw binary tree because root is deeper than node, and json tree may be broken\n");
        return;
    }
    slot *s = find(stream);
    if (!s)
        return;
    if (s->txt)
        dbg_utils_txt_printer_binary_tree_draw(s->txt, tree);
    if (s->json)
        dbg_utils_json_printer_binary_tree_draw(s->json, tree);
}

// The JSON-only calls from here on do nothing for a stream without a JSON printer.
void dbg_utils_pprinter_json_header_object_create(const void *stream, uint32_t level, const char *name,
                                                  int32_t is_array)
{
    slot *s = find(stream);
    if (s && s->json)
        dbg_utils_json_printer_header_object_create(s->json, level, name, is_array);
}

void dbg_utils_pprinter_json_string_object_create(const void *stream, uint32_t level, const char *str)
{
    slot *s = find(stream);
    if (s && s->json)
        dbg_utils_json_printer_string_object_create(s->json, level, str);
}

void dbg_utils_pprinter_json_table_item_create(const void *stream, uint32_t level)
{
    slot *s = find(stream);
    if (s && s->json)
        dbg_utils_json_printer_table_item_create(s->json, level);
}

void dbg_utils_pprinter_json_table_name_set(const void *stream, const char *name)
{
    slot *s = find(stream);
    if (s && s->json)
        dbg_utils_json_printer_table_name_set(s->json, name);
}

} // extern "C"
