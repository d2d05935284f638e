// File-based dump interface: the printers' text, JSON and cheat-sheet engines
// driven without registrations. Text goes to the stream each call names; the
// JSON document, its stack and the cheat sheet are process-wide, so one dump
// runs at a time (no lock).
#include <cjson/cJSON.h>

#include <ctime>

#include "dbg_utils.h"
#include "dbg_utils_engines.h"
#include "kb_time.h"
#include "dbg_utils_json_printer.h"
#include "qz_comp.h"

int32_t debug_dump_json_g = 0;
char cheat_sheet_buffer[DBG_UTILS_CHEAT_SHEET_BUFFER_SIZE];
uint64_t cheat_sheet_total_written = 0;
int32_t cheat_sheet_dump_in_progress = 0;

static_assert(DBG_UTILS_CHEAT_SHEET_BUFFER_SIZE == dbgdump::kCheatSheetMax + 1);

namespace {

using dbgdump::json_state;
using dbgdump::kLineBuf;
using dbgdump::out;
using dbgdump::txt_header_kind;

// This interface has no level: its errors are always written.
const sdk_log_module LOG = {"DBG_UTILS", nullptr, 1};
const sdk_log_module kMuted = {"DBG_UTILS", nullptr, 0};

const dbgdump::txt_flavour kTxt = {
    &LOG,
    "dbg_utils_print_field_simple",
    "dbg_utils_print_field_w_len",
    "dbg_utils_print_table_data_line_nosep",
    "dbg_utils_draw_binary_tree_node",
};

const dbgdump::json_flavour kJson = {
    &LOG,
    "dbg_json_rewind_stack",
    "dbg_json_rewind_stack",
    "dbg_json_create_header_object",
    "dbg_json_create_table_item",
    "dbg_utils_draw_binary_tree_node",
};

// For a tree whose nodes the text drawing has already reported.
const dbgdump::json_flavour kJsonQuiet = {
    &kMuted, kJson.rewind_fn, kJson.rewind_compressed_fn, kJson.object_fn, kJson.item_fn, kJson.tree_node_fn,
};

json_state g_json = {nullptr, false, 0, {{'}', 0, 0}}, {}, &kJson};

bool json_on()
{
    return debug_dump_json_g != 0 && g_json.fp != nullptr;
}

// Runs one JSON step while JSON is on; a broken stack turns JSON off until
// the caller sets the switch again.
template <class F>
void json_step(F &&f)
{
    if (!json_on())
        return;
    out o(g_json.fp);
    if (!f(o))
        debug_dump_json_g = 0;
}

// A null stream takes no text; the JSON and the cheat sheet still follow.
template <class F>
void text(FILE *fp, F &&f)
{
    if (!fp)
        return;
    out o(fp);
    f(o);
}

// Module, sub-module and general headers: rank 1, 2, 3 is both the cheat
// sheet's indentation and the JSON level.
void titled(FILE *fp, txt_header_kind kind, uint32_t rank, const char *title)
{
    text(fp, [&](out &o) { dbgdump::txt_header(o, kind, title); });
    if (cheat_sheet_dump_in_progress)
        dbgdump::cheat_sheet_record(cheat_sheet_buffer, &cheat_sheet_total_written, rank, title);
    json_step([&](out &o) { return dbgdump::json_object(o, g_json, rank, title, false); });
}

// A header in the secondary form; json_level 0 opens no JSON object.
void secondary(FILE *fp, const char *header, uint32_t json_level)
{
    text(fp, [&](out &o) { dbgdump::txt_header(o, txt_header_kind::secondary, header); });
    if (json_level)
        json_step([&](out &o) { return dbgdump::json_object(o, g_json, json_level, header, false); });
}

// A capitalised format, formatted into 1024 bytes, as a secondary header.
void vsecondary(FILE *fp, uint32_t json_level, const char *fmt, va_list ap) __attribute__((format(printf, 3, 0)));
void vsecondary(FILE *fp, uint32_t json_level, const char *fmt, va_list ap)
{
    char header[kLineBuf];
    dbgdump::vformat_capitalised(header, sizeof header, fmt, ap);
    secondary(fp, header, json_level);
}

void field(FILE *fp, const char *name, const void *value_p, uint32_t type, uint32_t level)
{
    text(fp, [&](out &o) { dbgdump::txt_field(o, kTxt, name, value_p, type); });
    json_step([&](out &o) { return dbgdump::json_field(o, g_json, level, name, value_p, type); });
}

bool oversized_buffer(const dbg_utils_table_column_t &c)
{
    return c.type == PARAM_BUFFER_E &&
           static_cast<const dbg_utils_buffer_t *>(c.data_p)->len > DBG_UTILS_BUFFER_MAX_LEN;
}

// A row member's value as the JSON printer's rows render it: a byte buffer
// as hex pairs in 65 bytes, a kind without a value text as its 32-bit value.
const char *row_value(char (&buf)[kLineBuf], const dbg_utils_table_column_t &c)
{
    if (c.type == PARAM_BUFFER_E) {
        const auto *b = static_cast<const dbg_utils_buffer_t *>(c.data_p);
        return dbg_utils_string_hex_get(buf, 65, b->data_p, static_cast<int32_t>(b->len));
    }
    if (dbgdump::kind_has_text(c.type)) {
        buf[0] = '\0';
        dbgdump::value_text(buf, sizeof buf, c.data_p, c.type);
        return buf;
    }
    uint32_t v;
    std::memcpy(&v, c.data_p, sizeof v);
    buf[dbgdump::u64_chars(buf, v)] = '\0';
    return buf;
}

uint32_t row(FILE *fp, dbg_utils_table_column_t *columns, bool separated)
{
    json_step([&](out &o) { return dbgdump::json_item(o, g_json, DBG_UTILS_LEVEL_ROW); });
    uint32_t width = 0;
    text(fp, [&](out &o) {
        width = dbgdump::txt_row(o, kTxt, columns);
        if (separated)
            dbgdump::txt_separator(o, static_cast<int32_t>(width), '-');
    });
    // Once per column, however many lines the text took: a wrapped string
    // whole. A byte buffer the text refused gets no member either.
    json_step([&](out &o) {
        char buf[kLineBuf];
        for (const dbg_utils_table_column_t *c = columns; c->name; c++) {
            if (oversized_buffer(*c))
                continue;
            if (!dbgdump::json_pair(o, g_json, DBG_UTILS_LEVEL_FIELD, c->name, row_value(buf, *c)))
                return false;
        }
        return true;
    });
    return width;
}

void store(cJSON **item_p, cJSON *item)
{
    if (item_p)
        *item_p = item;
}

const char *own_name(const cJSON *node)
{
    return node && node->string ? node->string : "";
}

} // namespace

extern "C" {

void dbg_utils_print(FILE *fp, const char *fmt, ...)
{
    if (!fp)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(fp, fmt, ap);
    va_end(ap);
}

void dbg_utils_print_module_header(FILE *fp, const char *title)
{
    titled(fp, txt_header_kind::module, DBG_UTILS_LEVEL_MODULE, title);
}

void dbg_utils_print_sub_module_header(FILE *fp, const char *title)
{
    titled(fp, txt_header_kind::sub_module, DBG_UTILS_LEVEL_SUB_MODULE, title);
}

void dbg_utils_print_general_header(FILE *fp, const char *title)
{
    titled(fp, txt_header_kind::general, DBG_UTILS_LEVEL_GENERAL, title);
}

void dbg_utils_print_user_defined_header(FILE *fp, uint32_t level, const char *fmt, ...)
{
    char header[kLineBuf];
    va_list ap;
    va_start(ap, fmt);
    dbgdump::vformat_capitalised(header, sizeof header, fmt, ap);
    va_end(ap);
    secondary(fp, header, 0);
    if (level < DBG_UTILS_LEVEL_USER_DEFINED_FIRST || level > DBG_UTILS_LEVEL_USER_DEFINED_LAST) {
        SDK_ERR(LOG, "Invalid user_defined_level:%u\n", level);
        return;
    }
    json_step([&](out &o) { return dbgdump::json_object(o, g_json, level, header, false); });
}

void dbg_utils_print_secondary_header(FILE *fp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsecondary(fp, DBG_UTILS_LEVEL_SECONDARY, fmt, ap);
    va_end(ap);
}

void dbg_utils_print_plain_text_secondary_header(FILE *fp, const char *fmt, ...)
{
    if (!fp)
        return;
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    // Capitalising changes the case of letters only, so the text keeps the
    // length of the uncapitalised format's.
    int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    char small[kLineBuf];
    char *header = small;
    size_t size = sizeof small;
    if (len >= static_cast<int>(sizeof small)) {
        // Without room for the whole text it is cut like the other headers.
        if (char *big = static_cast<char *>(cl_malloc(static_cast<size_t>(len) + 1))) {
            header = big;
            size = static_cast<size_t>(len) + 1;
        }
    }
    dbgdump::vformat_capitalised(header, size, fmt, again);
    va_end(again);
    secondary(fp, header, 0);
    if (header != small)
        cl_free(header);
}

void dbg_utils_print_counters_group_header(FILE *fp, const char *group_name, uint32_t port)
{
    text(fp, [&](out &o) { dbgdump::txt_counters_group_header(o, group_name, port); });
    json_step([&](out &o) {
        char name[kLineBuf];
        snprintf(name, sizeof name, "Port 0x%x - %.*s Counters Group", port,
                 static_cast<int>(dbgdump::utf8_cut(group_name, dbgdump::kGroupNameMax)), group_name);
        return dbgdump::json_object(o, g_json, DBG_UTILS_LEVEL_TABLE, name, false);
    });
}

void dbg_utils_print_counters_group_sub_header(FILE *fp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsecondary(fp, DBG_UTILS_LEVEL_ROW, fmt, ap);
    va_end(ap);
}

void dbg_utils_print_field(FILE *fp, const char *name, const void *value_p, dbg_utils_param_type type)
{
    field(fp, name, value_p, type, DBG_UTILS_LEVEL_FIELD);
}

void dbg_utils_print_field_with_level(FILE *fp, const char *name, const void *value_p, dbg_utils_param_type type,
                                      uint32_t level)
{
    field(fp, name, value_p, type, level);
}

void dbg_utils_print_counter(FILE *fp, const char *name, uint64_t value)
{
    field(fp, name, &value, PARAM_UINT64_E, DBG_UTILS_LEVEL_FIELD);
}

void dbg_utils_print_counter_with_level(FILE *fp, const char *name, uint64_t value, uint32_t level)
{
    field(fp, name, &value, PARAM_UINT64_E, level);
}

void dbg_utils_print_field_simple(FILE *fp, const char *name, const void *value_p, dbg_utils_param_type type, char *buf,
                                  size_t buf_size)
{
    text(fp, [&](out &o) { dbgdump::txt_field(o, kTxt, name, value_p, type); });
    if (buf && buf_size) {
        buf[0] = '\0';
        dbgdump::value_text(buf, buf_size, value_p, type);
    }
}

void dbg_utils_print_field_w_len(FILE *fp, const char *name, const uint8_t *data, dbg_utils_param_type type,
                                 uint32_t count)
{
    text(fp, [&](out &o) { dbgdump::txt_field_w_len(o, kTxt, name, data, type, count); });
}

void dbg_utils_print_time_stamp(FILE *fp, const char *name)
{
    time_t now = kb_time.wall_time();
    struct tm local;
    char buf[64];
    const char *t = (localtime_r(&now, &local) && asctime_r(&local, buf)) ? buf : "";
    text(fp, [&](out &o) { dbgdump::txt_time_stamp(o, name, t); });
    json_step([&](out &o) { return dbgdump::json_pair(o, g_json, DBG_UTILS_LEVEL_MODULE, name, t); });
}

void dbg_utils_print_separator_line(FILE *fp, int32_t length, char fill)
{
    text(fp, [&](out &o) { dbgdump::txt_separator(o, length, fill); });
}

void dbg_utils_print_data_unavailable(FILE *fp)
{
    text(fp, [](out &o) { dbgdump::txt_data_unavailable(o); });
}

void dbg_utils_print_table_headline_with_name(FILE *fp, const dbg_utils_table_column_t *columns, const char *table_name)
{
    text(fp, [&](out &o) { dbgdump::txt_headline(o, columns); });
    json_step([&](out &o) { return dbgdump::json_object(o, g_json, DBG_UTILS_LEVEL_TABLE, table_name, true); });
}

uint32_t dbg_utils_print_table_data_line_nosep(FILE *fp, dbg_utils_table_column_t *columns)
{
    return row(fp, columns, false);
}

uint32_t dbg_utils_print_table_data_line(FILE *fp, dbg_utils_table_column_t *columns)
{
    return row(fp, columns, true);
}

void dbg_utils_draw_binary_tree(FILE *fp, const dbg_utils_tree_t *tree)
{
    if (tree->root > tree->max_node) {
        SDK_ERR(LOG, "Fail to draw binary tree because root is deeper than node, and json tree may be broken\n");
        return;
    }
    // One drawing in text and JSON: a node that cannot be drawn is reported
    // once, by the text side when there is one.
    text(fp, [&](out &o) { dbgdump::txt_tree(o, kTxt, *tree); });
    json_step([&](out &o) {
        if (!fp)
            return dbgdump::json_tree(o, g_json, *tree);
        g_json.fl = &kJsonQuiet;
        bool ok = dbgdump::json_tree(o, g_json, *tree);
        g_json.fl = &kJson;
        // Elements of a tree sit at levels of 1 or more: only an overflow
        // breaks the stack here.
        if (!ok)
            SDK_ERR_AS(LOG, kJson.object_fn, "stacked_json_arr overflow\n");
        return ok;
    });
}

void dbg_utils_print_cheat_sheet(FILE *fp)
{
    titled(fp, txt_header_kind::module, DBG_UTILS_LEVEL_MODULE, "Cheat Sheet");
    // Bounded by the buffer, whatever a caller wrote into it.
    text(fp, [](out &o) { o.put(cheat_sheet_buffer, strnlen(cheat_sheet_buffer, dbgdump::kCheatSheetMax)); });
    cheat_sheet_dump_in_progress = 0;
}

void dbg_utils_capitalize_string(const char *src, char *dst)
{
    dbg_utils_string_capitalize(src, dst);
}

void dbg_utils_set_json_fp(FILE *fp)
{
    g_json.fp = fp;
}

void dbg_utils_global_json_init(void)
{
    dbgdump::json_reset(g_json, g_json.fp, false, kJson);
    if (!g_json.fp)
        return;
    out o(g_json.fp);
    dbgdump::json_begin(o, g_json);
}

void dbg_json_rewind_stack(uint32_t level)
{
    if (!g_json.fp)
        return;
    out o(g_json.fp);
    if (!dbgdump::json_rewind(o, g_json, level))
        debug_dump_json_g = 0;
}

void dbg_json_create_header_object(uint32_t level, const char *name, int32_t is_array)
{
    json_step([&](out &o) { return dbgdump::json_object(o, g_json, level, name, is_array != 0); });
}

void dbg_json_create_string_object(uint32_t level, const char *str)
{
    json_step([&](out &o) { return dbgdump::json_string(o, g_json, level, str); });
}

void dbg_json_create_table_item(uint32_t level)
{
    json_step([&](out &o) { return dbgdump::json_item(o, g_json, level); });
}

void dbg_utils_set_json_table_name(const char *name)
{
    if (debug_dump_json_g)
        dbgdump::json_table_name_set(g_json, name);
}

utils_status_t dbg_utils_cheat_sheet_init(void)
{
    std::memset(cheat_sheet_buffer, 0, sizeof cheat_sheet_buffer);
    cheat_sheet_total_written = 0;
    cheat_sheet_dump_in_progress = 1;
    return UTILS_STATUS_SUCCESS;
}

int32_t dbg_utils_gen_json_array(cJSON *parent, const char *name, cJSON **array_p)
{
    if (!debug_dump_json_g || !parent || !name)
        return 0;
    cJSON *array = cJSON_CreateArray();
    store(array_p, array);
    if (!cJSON_AddItemToObject(parent, name, array)) {
        SDK_ERR(LOG, "qz_json_add_item_to_object failed, parent name: %s, array name: %s\n", own_name(parent), name);
        cJSON_Delete(array);
        store(array_p, nullptr);
        return -1;
    }
    return 0;
}

int32_t dbg_utils_gen_json_array_elem(cJSON *array, cJSON **elem_p, uint32_t data_type, const char *value)
{
    if (!debug_dump_json_g)
        return 0;
    cJSON *elem;
    switch (data_type) {
    case DBG_UTILS_JSON_ELEM_STRING:
        elem = cJSON_CreateString(value);
        break;
    case DBG_UTILS_JSON_ELEM_OBJECT:
        elem = cJSON_CreateObject();
        break;
    default:
        SDK_ERR(LOG, "Internal error: wrong use of dbg_utils_gen_json_array_elem %u\n", data_type);
        return -1;
    }
    store(elem_p, elem);
    if (!cJSON_AddItemToArray(array, elem)) {
        cJSON_Delete(elem);
        store(elem_p, nullptr);
        SDK_ERR(LOG, "dbg_utils_gen_json_array_elem failed, parent name: %s, data_type:%d\n", own_name(array),
                static_cast<int>(data_type));
        return -2;
    }
    return 0;
}

void dbg_utils_clear_json_children(cJSON *node)
{
    // A reference's children belong to the node it refers to.
    if (!node || (node->type & cJSON_IsReference))
        return;
    cJSON_Delete(node->child);
    node->child = nullptr;
}

} // extern "C"
