// JSON printer: the machine-readable dump, written as calls arrive. The engine
// below turns flat calls into nesting by header level; the printer front end
// binds it to one stream and stops for good when its stack breaks.
#include "dbg_utils_json_printer.h"

#include "dbg_utils_engines.h"
#include "qz_comp.h"

namespace {
uint32_t g_dbg_utils_json_printer_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
} // namespace
const sdk_log_module g_dbg_utils_json_printer_log = {"DBG_UTILS_JSON_PRINTER",
                                                     &g_dbg_utils_json_printer_verbosity_level, 0};

namespace dbgdump {

namespace {

// Names and values are JSON strings: quotes, backslashes and control
// characters are escaped so that no text can break the document. Values
// show their tabs and line feeds as blanks. The terminator is marked too, so
// that the copy loop tests one table entry per character.
constexpr auto kEscaped = [] {
    struct table {
        bool v[256] = {};
    } t;
    for (int c = 0; c < 0x20; c++)
        t.v[c] = true;
    t.v[static_cast<unsigned char>('"')] = true;
    t.v[static_cast<unsigned char>('\\')] = true;
    return t;
}();

constexpr uint32_t kJsonMaxLevel = 140;             // named elements of higher levels are ignored
constexpr uint32_t kJsonMaxStoredLevel = INT16_MAX; // the highest level a stack entry holds

// The longest escape ("\u001f") and the characters copied per reserve.
constexpr size_t kEscapeMax = 6;
constexpr size_t kTextChunk = 128;
static_assert(kTextChunk * kEscapeMax <= out::capacity);
// The deepest indentation and a value text fit one reservation too.
static_assert(2 + 2 * (kJsonMaxDepth + 1) + kRunSlack <= out::capacity);
static_assert(kScalarText <= out::capacity);

char *escape(char *w, unsigned char c, bool blank_ws)
{
    if (blank_ws && (c == '\t' || c == '\n')) {
        *w++ = ' ';
        return w;
    }
    *w++ = '\\';
    switch (c) {
    case '"':
    case '\\':
        *w++ = static_cast<char>(c);
        break;
    case '\n':
        *w++ = 'n';
        break;
    case '\t':
        *w++ = 't';
        break;
    case '\r':
        *w++ = 'r';
        break;
    default:
        std::memcpy(w, "u00", 3);
        w[3] = "0123456789abcdef"[c >> 4];
        w[4] = "0123456789abcdef"[c & 0xF];
        w += 5;
        break;
    }
    return w;
}

// Writes s up to its terminator, at most max characters, as JSON string text.
void put_json_text_escaping(out &o, const unsigned char *p, size_t max, bool blank_ws)
{
    while (max) {
        size_t chunk = max < kTextChunk ? max : kTextChunk;
        char *w = o.reserve(chunk * kEscapeMax);
        for (size_t i = 0; i < chunk; i++) {
            unsigned char c = p[i];
            if (kEscaped.v[c]) [[unlikely]] {
                if (c == '\0') {
                    o.advance(w);
                    return;
                }
                w = escape(w, c, blank_ws);
                continue;
            }
            *w++ = static_cast<char>(c);
        }
        o.advance(w);
        p += chunk;
        max -= chunk;
    }
}

// The same; most names and values are short and hold nothing to escape, so
// a first pass copies up to the first character that needs a look.
inline void put_json_text(out &o, const char *s, size_t max, bool blank_ws)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    size_t chunk = max < kTextChunk ? max : kTextChunk;
    char *w = o.reserve(chunk);
    size_t i = 0;
    while (i < chunk && !kEscaped.v[p[i]]) {
        w[i] = static_cast<char>(p[i]);
        i++;
    }
    o.advance(w + i);
    if (i < chunk ? p[i] != '\0' : i < max)
        put_json_text_escaping(o, p + i, max - i, blank_ws);
}

void close_top(out &o, json_state &st)
{
    const json_entry &e = st.stack[st.depth];
    if (!st.compressed && e.has_children) {
        o.put('\n');
        o.fill(' ', 2 * static_cast<size_t>(st.depth));
    }
    o.put(e.close);
    st.depth--;
}

// Closes the open elements of the level or a higher one. The outermost brace
// is never closed here, only by json_end, so that it is closed once.
bool close_to(out &o, json_state &st, int64_t level)
{
    while (st.stack[st.depth].level >= level) {
        if (st.depth == 0) {
            SDK_ERR_AS(*st.fl->log, st.compressed ? st.fl->rewind_compressed_fn : st.fl->rewind_fn,
                       "stacked_json_arr underflow\n");
            return false;
        }
        close_top(o, st);
    }
    return true;
}

// Closes the open elements of the level or a higher one, then an array left
// innermost: a named member never goes directly into an array (a table's
// rows), which would be no JSON. The member follows the array instead.
bool close_for_member(out &o, json_state &st, int64_t level)
{
    if (!close_to(o, st, level))
        return false;
    while (st.depth > 0 && st.stack[st.depth].close == ']')
        close_top(o, st);
    return true;
}

inline void new_child(out &o, json_state &st)
{
    json_entry &e = st.stack[st.depth];
    if (st.compressed) {
        if (e.has_children)
            o.put(',');
    } else {
        size_t indent = 2 * static_cast<size_t>(st.depth + 1);
        char *w = o.reserve(2 + indent + kRunSlack);
        if (e.has_children)
            *w++ = ',';
        *w++ = '\n';
        o.advance(put_run<' '>(w, indent));
    }
    e.has_children = 1;
}

// Opens room for one more element, or logs the overflow under `fn`.
bool make_room(json_state &st, const char *fn)
{
    if (st.depth < kJsonMaxDepth)
        return true;
    SDK_ERR_AS(*st.fl->log, fn, "stacked_json_arr overflow\n");
    return false;
}

void push(json_state &st, char close, uint32_t level)
{
    st.depth++;
    st.stack[st.depth] = {close, 0, static_cast<int16_t>(level)};
}

// '"name": "' of a member, the name cut to 1023 characters and without its
// leading blanks and tabs.
void put_member_name(out &o, const char *name)
{
    size_t n = utf8_cut(name, kLineBuf - 1);
    size_t skip = 0;
    while (skip < n && (name[skip] == ' ' || name[skip] == '\t'))
        skip++;
    o.put('"');
    put_json_text(o, name + skip, n - skip, false);
    o.put("\": \"", 4);
}

// A row member's value: as the field texts, but kind 16 as hex pairs in 65
// bytes and kinds above 18 as the 32-bit value. Only strings can hold
// characters to escape; the other texts are digits, letters and punctuation.
void put_row_value(out &o, const dbg_utils_table_column_t &col)
{
    switch (col.type) {
    case PARAM_STRING_E:
    case PARAM_EXT_STRING_E: {
        const char *s = static_cast<const char *>(col.data_p);
        put_json_text(o, s, utf8_cut(s, kLineBuf - 1), true);
        return;
    }
    case PARAM_BUFFER_E: {
        const auto *b = static_cast<const dbg_utils_buffer_t *>(col.data_p);
        char hex[65];
        dbg_utils_string_hex_get(hex, sizeof hex, b->data_p,
                                 static_cast<int32_t>(b->len > INT32_MAX ? INT32_MAX : b->len));
        o.put(hex, std::strlen(hex));
        return;
    }
    default: {
        char *w = o.reserve(kScalarText);
        if (col.type > PARAM_UINT64_HEX_E) {
            uint32_t v;
            std::memcpy(&v, col.data_p, sizeof v);
            o.advance(w + u64_chars(w, v));
        } else {
            o.advance(w + scalar_text(w, col.data_p, col.type));
        }
        return;
    }
    }
}

struct json_tree_visitor {
    out &o;
    json_state &st;
    uint32_t max_node;
    bool ok = true;

    void enter(tree_frame &f, const dbg_utils_tree_node_t &)
    {
        f.saved = st.stack[st.depth].level;
        if (!ok)
            return;
        char d[12];
        d[u64_chars(d, f.node)] = '\0';
        ok = json_pair(o, st, static_cast<uint32_t>(f.saved + 1), "value", d);
    }
    void before_right(tree_frame &f)
    {
        if (ok)
            ok = json_object(o, st, static_cast<uint32_t>(f.saved + 1), "right", false);
    }
    void before_left(tree_frame &f)
    {
        if (ok)
            ok = json_object(o, st, static_cast<uint32_t>(f.saved + 1), "left", false);
    }
    void after_right(tree_frame &) {}
    void no_right(tree_frame &) {}
    void leave(tree_frame &) {}
    void out_of_bound(uint32_t i)
    {
        SDK_ERR_AS(*st.fl->log, st.fl->tree_node_fn, "Cannot dump tree node %u which is out of bound %u\n", i,
                   max_node);
    }
    void reached_twice(uint32_t i)
    {
        SDK_ERR_AS(*st.fl->log, st.fl->tree_node_fn, "Cannot dump tree node %u which is reached twice\n", i);
    }
    void too_deep(uint32_t i)
    {
        SDK_ERR_AS(*st.fl->log, st.fl->tree_node_fn, "Cannot dump tree node %u which is nested deeper than %u\n", i,
                   kTreeMaxPath);
    }
};

} // namespace

void json_reset(json_state &st, FILE *fp, bool compressed, const json_flavour &fl)
{
    st.fp = fp;
    st.compressed = compressed;
    st.depth = 0;
    st.stack[0] = {'}', 0, 0};
    st.table_name[0] = '\0';
    st.fl = &fl;
}

void json_begin(out &o, json_state &)
{
    o.put('{');
}

// Closes every open element, then the outermost brace.
static void json_end(out &o, json_state &st)
{
    while (st.depth > 0)
        close_top(o, st);
    o.put("\n}", 2);
}

bool json_object(out &o, json_state &st, uint32_t level, const char *name, bool is_array)
{
    if (level > kJsonMaxLevel)
        return true;
    if (!close_for_member(o, st, level))
        return false;
    if (!make_room(st, st.fl->object_fn))
        return false;
    new_child(o, st);
    o.put('"');
    if (is_array) {
        const char *array_name = st.table_name[0] ? st.table_name : name;
        put_json_text(o, array_name, utf8_cut(array_name, kLineBuf - 1), false);
        st.table_name[0] = '\0';
        o.put("\": [", 4);
    } else {
        put_json_text(o, name, SIZE_MAX, false);
        o.put("\": {", 4);
    }
    push(st, is_array ? ']' : '}', level);
    return true;
}

bool json_item(out &o, json_state &st, uint32_t level)
{
    // Stack levels are 16-bit: a level that would be stored wrapped (and so
    // close or nest the wrong elements) is ignored.
    if (level > kJsonMaxStoredLevel)
        return true;
    if (!close_to(o, st, level))
        return false;
    if (!make_room(st, st.fl->item_fn))
        return false;
    new_child(o, st);
    push(st, '}', level);
    o.put('{');
    return true;
}

bool json_string(out &o, json_state &st, uint32_t level, const char *str)
{
    if (!close_to(o, st, level))
        return false;
    new_child(o, st);
    o.put('"');
    put_json_text(o, str, SIZE_MAX, true);
    o.put('"');
    return true;
}

bool json_pair(out &o, json_state &st, uint32_t level, const char *name, const char *value)
{
    if (!close_for_member(o, st, level))
        return false;
    new_child(o, st);
    put_member_name(o, name);
    put_json_text(o, value, SIZE_MAX, true);
    o.put('"');
    return true;
}

bool json_field(out &o, json_state &st, uint32_t level, const char *name, const void *value_p, uint32_t type)
{
    // A refused kind leaves the buffer as it was: an empty value.
    char value[kLineBuf];
    value[0] = '\0';
    __field_to_buf_convert(value, sizeof value, value_p, type);
    return json_pair(o, st, level, name, value);
}

static bool json_row(out &o, json_state &st, const dbg_utils_table_column_t *columns)
{
    if (!json_item(o, st, DBG_UTILS_LEVEL_ROW))
        return false;
    // The row object is now the innermost element, below the members' level:
    // a member closes nothing and needs only its separator.
    for (const dbg_utils_table_column_t *c = columns; c->name; c++) {
        new_child(o, st);
        put_member_name(o, c->name);
        put_row_value(o, *c);
        o.put('"');
    }
    return true;
}

bool json_tree(out &o, json_state &st, const dbg_utils_tree_t &tree)
{
    if (!json_object(o, st, DBG_UTILS_LEVEL_TABLE, "root", false))
        return false;
    json_tree_visitor v{o, st, tree.max_node};
    tree_walk(tree, v);
    return v.ok;
}

void json_table_name_set(json_state &st, const char *name)
{
    size_t n = utf8_cut(name, kLineBuf - 1);
    std::memcpy(st.table_name, name, n);
    st.table_name[n] = '\0';
}

bool json_rewind(out &o, json_state &st, uint32_t level)
{
    if (!close_to(o, st, level))
        return false;
    new_child(o, st);
    return true;
}

} // namespace dbgdump

namespace {

const dbgdump::json_flavour kFlavour = {
    &g_dbg_utils_json_printer_log,
    "__dbg_utils_json_printer_stack_rewind",
    "__dbg_utils_json_printer_stack_rewind_compressed",
    "dbg_utils_json_printer_header_object_create",
    "dbg_utils_json_printer_table_item_create",
    "__dbg_utils_json_printer_binary_tree_node_draw",
};

// Runs one engine step while the printer is valid; a broken stack ends all
// later output but destroy's.
template <class F>
void step(dbg_utils_json_printer_t *printer, F &&f)
{
    if (!printer->valid)
        return;
    dbgdump::out o(printer->st.fp);
    if (!f(o, printer->st))
        printer->valid = 0;
}

void object(dbg_utils_json_printer_t *printer, uint32_t level, const char *name)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) { return json_object(o, st, level, name, false); });
}

} // namespace

extern "C" {

dbg_utils_json_printer_t *dbg_utils_json_printer_create(FILE *fp, int32_t compressed)
{
    auto *printer = static_cast<dbg_utils_json_printer_t *>(cl_malloc(sizeof(dbg_utils_json_printer_t)));
    if (!printer)
        return nullptr;
    printer->valid = 1;
    dbgdump::json_reset(printer->st, fp, compressed != 0, kFlavour);
    dbgdump::out o(fp);
    dbgdump::json_begin(o, printer->st);
    return printer;
}

void dbg_utils_json_printer_destroy(dbg_utils_json_printer_t *printer)
{
    {
        dbgdump::out o(printer->st.fp);
        dbgdump::json_end(o, printer->st);
    }
    cl_free(printer);
}

utils_status_t dbg_utils_json_printer_log_verbosity_level_set(uint32_t level)
{
    __atomic_store_n(&g_dbg_utils_json_printer_verbosity_level, level, __ATOMIC_RELAXED);
    return UTILS_STATUS_SUCCESS;
}

void dbg_utils_json_printer_print(dbg_utils_json_printer_t *printer, const char *fmt, ...)
{
    if (!printer->valid)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(printer->st.fp, fmt, ap);
    va_end(ap);
}

void dbg_utils_json_printer_header_object_create(dbg_utils_json_printer_t *printer, uint32_t level, const char *name,
                                                 int32_t is_array)
{
    step(printer,
         [&](dbgdump::out &o, dbgdump::json_state &st) { return json_object(o, st, level, name, is_array != 0); });
}

void dbg_utils_json_printer_module_header_print(dbg_utils_json_printer_t *printer, const char *name)
{
    object(printer, DBG_UTILS_LEVEL_MODULE, name);
}

void dbg_utils_json_printer_sub_module_header_print(dbg_utils_json_printer_t *printer, const char *name)
{
    object(printer, DBG_UTILS_LEVEL_SUB_MODULE, name);
}

void dbg_utils_json_printer_general_header_print(dbg_utils_json_printer_t *printer, const char *name)
{
    object(printer, DBG_UTILS_LEVEL_GENERAL, name);
}

void dbg_utils_json_printer_user_defined_header_print(dbg_utils_json_printer_t *printer, uint32_t level,
                                                      const char *name)
{
    if (level < DBG_UTILS_LEVEL_USER_DEFINED_FIRST || level > DBG_UTILS_LEVEL_USER_DEFINED_LAST) {
        SDK_ERR(g_dbg_utils_json_printer_log, "Invalid user_defined_level:%u\n", level);
        return;
    }
    object(printer, level, name);
}

void dbg_utils_json_printer_secondary_header_print(dbg_utils_json_printer_t *printer, const char *name)
{
    object(printer, DBG_UTILS_LEVEL_SECONDARY, name);
}

void dbg_utils_json_printer_counters_group_header_print(dbg_utils_json_printer_t *printer, const char *group_name,
                                                        uint32_t port)
{
    char name[dbgdump::kLineBuf];
    snprintf(name, sizeof name, "Port 0x%x - %.*s Counters Group", port,
             static_cast<int>(dbgdump::utf8_cut(group_name, dbgdump::kGroupNameMax)), group_name);
    object(printer, DBG_UTILS_LEVEL_TABLE, name);
}

void dbg_utils_json_printer_counters_group_sub_header_print(dbg_utils_json_printer_t *printer, const char *name)
{
    object(printer, DBG_UTILS_LEVEL_ROW, name);
}

void dbg_utils_json_printer_table_name_set(dbg_utils_json_printer_t *printer, const char *name)
{
    if (printer->valid)
        dbgdump::json_table_name_set(printer->st, name);
}

void dbg_utils_json_printer_table_headline_with_name_print(dbg_utils_json_printer_t *printer,
                                                           const dbg_utils_table_column_t *, const char *table_name)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) {
        return json_object(o, st, DBG_UTILS_LEVEL_TABLE, table_name, true);
    });
}

void dbg_utils_json_printer_table_item_create(dbg_utils_json_printer_t *printer, uint32_t level)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) { return json_item(o, st, level); });
}

uint32_t dbg_utils_json_printer_table_data_line_nosep_print(dbg_utils_json_printer_t *printer,
                                                            const dbg_utils_table_column_t *columns)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) { return json_row(o, st, columns); });
    return 0;
}

void dbg_utils_json_printer_string_object_create(dbg_utils_json_printer_t *printer, uint32_t level, const char *str)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) { return json_string(o, st, level, str); });
}

void dbg_utils_json_printer_field_with_level_print(dbg_utils_json_printer_t *printer, const char *name,
                                                   const void *value_p, dbg_utils_param_type type, uint32_t level)
{
    step(printer,
         [&](dbgdump::out &o, dbgdump::json_state &st) { return json_field(o, st, level, name, value_p, type); });
}

void dbg_utils_json_printer_field_simple_print(dbg_utils_json_printer_t *printer, const char *name, const void *value_p,
                                               dbg_utils_param_type type)
{
    dbg_utils_json_printer_field_with_level_print(printer, name, value_p, type, DBG_UTILS_LEVEL_FIELD);
}

void dbg_utils_json_printer_counter_print(dbg_utils_json_printer_t *printer, const char *name, uint64_t value)
{
    dbg_utils_json_printer_field_with_level_print(printer, name, &value, PARAM_UINT64_E, DBG_UTILS_LEVEL_FIELD);
}

void dbg_utils_json_printer_counter_with_level_print(dbg_utils_json_printer_t *printer, const char *name,
                                                     uint64_t value, uint32_t level)
{
    dbg_utils_json_printer_field_with_level_print(printer, name, &value, PARAM_UINT64_E, level);
}

void dbg_utils_json_printer_time_stamp_print(dbg_utils_json_printer_t *printer, const char *name, const char *time_text)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) {
        return json_pair(o, st, DBG_UTILS_LEVEL_MODULE, name, time_text);
    });
}

void dbg_utils_json_printer_binary_tree_draw(dbg_utils_json_printer_t *printer, const dbg_utils_tree_t *tree)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) { return json_tree(o, st, *tree); });
}

} // extern "C"
