// JSON printer: the machine-readable dump, written as calls arrive. The engine
// below turns flat calls into nesting by header level; the printer front end
// binds it to one stream and stops for good when its stack breaks.
#include "dbg_utils_json_printer.h"

#include "dbg_utils_engines.h"
#include "qz_comp.h"

// Defaults to the notice level; dbg_utils_json_printer_log_verbosity_level_set replaces it at run
// time with a relaxed atomic store.
uint32_t g_dbg_json_printer_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
// Every error of this printer is logged under this module, and the log calls read their level
// through the pointer to g_dbg_json_printer_verbosity_level.
const kb_log_module g_dbg_json_printer_log = {"DBG_UTILS_JSON_PRINTER", &g_dbg_json_printer_verbosity_level, 0};

namespace dbgdump {

namespace {

// Names and values are JSON strings: quotes, backslashes and control
// characters are escaped so that no text can break the document. Values
// show their tabs and line feeds as blanks.
constexpr auto kEscaped = [] {
    // A struct holding the array lets the lambda return the table by value, so kEscaped is built
    // at compile time.
    struct table {
        bool v[256] = {};
    } t;
    // Bytes 0x00 to 0x1f are control characters, and JSON strings cannot hold them raw.
    for (int c = 0; c < 0x20; c++)
        t.v[c] = true;
    t.v[static_cast<unsigned char>('"')] = true;
    t.v[static_cast<unsigned char>('\\')] = true;
    return t;
}();

// Copies unflagged bytes in runs, so each run is one put call. For a"b it writes a, then \", then
// b. Bytes of 0x80 and above pass through unchanged.
void put_json_text(out &o, const char *s, size_t n, bool blank_ws)
{
    size_t start = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (!kEscaped.v[c])
            continue;
        // Flushes the plain run before this byte, then skips past the byte itself.
        o.put(s + start, i - start);
        start = i + 1;
        // With blank_ws set, tab and line feed become a single blank, but a carriage return is
        // still written as \r.
        if (blank_ws && (c == '\t' || c == '\n')) {
            o.put(' ');
            continue;
        }
        switch (c) {
        case '"':
            o.put("\\\"", 2);
            break;
        case '\\':
            o.put("\\\\", 2);
            break;
        case '\n':
            o.put("\\n", 2);
            break;
        case '\t':
            o.put("\\t", 2);
            break;
        case '\r':
            o.put("\\r", 2);
            break;
        default:
            o.printf("\\u%04x", c);
            break;
        }
    }
    o.put(s + start, n - start);
}

// Pops the top element. In pretty mode, an element that got children has its closing bracket on
// its own line, indented two spaces per remaining depth.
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
    // Levels are compared as int64_t, so the uint32_t argument never wraps against the int16_t
    // stored levels. Entry 0 has level 0, so only a level of 0 reaches it and is logged as an
    // underflow.
    while (st.stack[st.depth].level >= level) {
        if (st.depth == 0) {
            // The tag names the pretty or the compressed rewind, whichever matches this stream.
            KB_ERR_AS(*st.fl->log, st.compressed ? st.fl->rewind_compressed_fn : st.fl->rewind_fn,
                      "stacked_json_arr underflow\n");
            return false;
        }
        close_top(o, st);
    }
    return true;
}

// Writes the separator before the top element's next child. Compressed output gets a bare comma
// between siblings only. Pretty output gets ",\n" or "\n" and then two spaces per level of the
// child's depth.
void new_child(out &o, json_state &st)
{
    json_entry &e = st.stack[st.depth];
    if (st.compressed) {
        if (e.has_children)
            o.put(',');
    } else {
        o.put(e.has_children ? ",\n" : "\n", e.has_children ? 2 : 1);
        o.fill(' ', 2 * static_cast<size_t>(st.depth + 1));
    }
    e.has_children = 1;
}

// Opens room for one more element, or logs the overflow under `fn`.
bool make_room(json_state &st, const char *fn)
{
    // push writes the entry at depth + 1, so depth must be below kJsonMaxDepth before each push.
    if (st.depth < kJsonMaxDepth)
        return true;
    KB_ERR_AS(*st.fl->log, fn, "stacked_json_arr overflow\n");
    return false;
}

void push(json_state &st, char close, uint32_t level)
{
    st.depth++;
    // The new element starts childless. Its level is cut to 16 bits, which is why json_item bounds
    // the level first.
    st.stack[st.depth] = {close, 0, static_cast<int16_t>(level)};
}

// Maps tree_walk callbacks onto engine calls. Once a call fails, ok stays false and the later
// callbacks write nothing.
struct json_tree_visitor {
    out &o;
    json_state &st;
    uint32_t max_node;
    bool ok = true;

    void enter(tree_frame &f, const dbg_utils_tree_node_t &)
    {
        // Records the level of the element open when the node is entered. The node's value and its
        // child objects go one level below it.
        f.saved = st.stack[st.depth].level;
        if (!ok)
            return;
        char d[12];
        d[u64_chars(d, f.node)] = '\0';
        // The node index is written in decimal as the "value" pair.
        ok = json_pair(o, st, static_cast<uint32_t>(f.saved + 1), "value", d);
    }
    void before_right(tree_frame &f)
    {
        // Opening a child object at saved + 1 first closes any sibling already open at that level,
        // together with everything nested in it.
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
    // The walk's error callbacks only log under the tree tag; they do not clear ok.
    void out_of_bound(uint32_t i)
    {
        KB_ERR_AS(*st.fl->log, st.fl->tree_node_fn, "Cannot dump tree node %u which is out of bound %u\n", i,
                  max_node);
    }
    void reached_twice(uint32_t i)
    {
        KB_ERR_AS(*st.fl->log, st.fl->tree_node_fn, "Cannot dump tree node %u which is reached twice\n", i);
    }
    void too_deep(uint32_t i)
    {
        KB_ERR_AS(*st.fl->log, st.fl->tree_node_fn, "Cannot dump tree node %u which is nested deeper than %u\n", i,
                  kTreeMaxPath);
    }
};

} // namespace

// Entry 0 stands for the outermost brace, which json_begin writes and json_end closes. Any pending
// table name is dropped.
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

// Closes every open element, then the outer brace. The "\n}" is written in compressed mode too.
void json_end(out &o, json_state &st)
{
    while (st.depth > 0)
        close_top(o, st);
    o.put("\n}", 2);
}

bool json_object(out &o, json_state &st, uint32_t level, const char *name, bool is_array)
{
    // Levels above kJsonMaxLevel are dropped silently and count as success, so the printer stays
    // valid.
    if (level > kJsonMaxLevel)
        return true;
    if (!close_to(o, st, level))
        return false;
    if (!make_room(st, st.fl->object_fn))
        return false;
    new_child(o, st);
    o.put('"');
    if (is_array) {
        // A name set by json_table_name_set overrides the given one for a single array, and is
        // cleared once used.
        const char *n = st.table_name[0] ? st.table_name : name;
        put_json_text(o, n, strnlen(n, kLineBuf - 1), false);
        st.table_name[0] = '\0';
        o.put("\": [", 4);
    } else {
        put_json_text(o, name, std::strlen(name), false);
        o.put("\": {", 4);
    }
    // Pushing after writing the key makes the object's members nest one depth below it.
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
    // Items carry no key: an anonymous object opens inside the enclosing array or object.
    push(st, '}', level);
    o.put('{');
    return true;
}

bool json_string(out &o, json_state &st, uint32_t level, const char *str)
{
    // No make_room is needed because a string pushes nothing. It only closes deeper elements and
    // adds a sibling.
    if (!close_to(o, st, level))
        return false;
    new_child(o, st);
    o.put('"');
    put_json_text(o, str, std::strlen(str), true);
    o.put('"');
    return true;
}

bool json_pair(out &o, json_state &st, uint32_t level, const char *name, const char *value)
{
    return json_pair(o, st, level, name, value, std::strlen(value));
}

bool json_pair(out &o, json_state &st, uint32_t level, const char *name, const char *value, size_t value_len)
{
    if (!close_to(o, st, level))
        return false;
    new_child(o, st);
    // The key is capped at kLineBuf - 1 bytes, and leading blanks and tabs are trimmed, so "
    // Port" becomes "Port".
    size_t n = strnlen(name, kLineBuf - 1);
    size_t skip = 0;
    while (skip < n && (name[skip] == ' ' || name[skip] == '\t'))
        skip++;
    o.put('"');
    put_json_text(o, name + skip, n - skip, false);
    o.put("\": \"", 4);
    // value_len lets callers pass text that is not zero-terminated, such as the row values from
    // row_value_text.
    put_json_text(o, value, value_len, true);
    o.put('"');
    return true;
}

bool json_field(out &o, json_state &st, uint32_t level, const char *name, const void *value_p, uint32_t type)
{
    // A refused kind leaves the buffer as it was: an empty value.
    char value[kLineBuf];
    // Cleared before the conversion, so a type the converter refuses still yields "".
    value[0] = '\0';
    __field_to_buf_convert(value, sizeof value, value_p, type);
    return json_pair(o, st, level, name, value);
}

bool json_row(out &o, json_state &st, const dbg_utils_table_column_t *columns)
{
    // Each row is an anonymous item at the row level. Its cells are pairs at the field level, in
    // column order, up to the first column with a null name.
    if (!json_item(o, st, DBG_UTILS_LEVEL_ROW))
        return false;
    char buf[kLineBuf];
    for (const dbg_utils_table_column_t *c = columns; c->name; c++) {
        text_ref value = row_value_text(buf, *c);
        if (!json_pair(o, st, DBG_UTILS_LEVEL_FIELD, c->name, value.p, value.n))
            return false;
    }
    return true;
}

bool json_tree(out &o, json_state &st, const dbg_utils_tree_t &tree)
{
    // The tree sits in a "root" object at the table level, and the visitor nests every node below
    // it.
    if (!json_object(o, st, DBG_UTILS_LEVEL_TABLE, "root", false))
        return false;
    json_tree_visitor v{o, st, tree.max_node};
    tree_walk(tree, v);
    return v.ok;
}

void json_table_name_set(json_state &st, const char *name)
{
    // Longer names are cut to kLineBuf - 1 bytes and stay pending until the next array opens.
    size_t n = strnlen(name, kLineBuf - 1);
    std::memcpy(st.table_name, name, n);
    st.table_name[n] = '\0';
}

} // namespace dbgdump

namespace {

// The function names here are only tags for the logged overflow, underflow and tree errors.
const dbgdump::json_flavour kFlavour = {
    &g_dbg_json_printer_log,
    "__dbg_utils_json_printer_stack_rewind",
    "__dbg_utils_json_printer_stack_rewind_compressed",
    "dbg_utils_json_printer_header_object_create",
    "dbg_utils_json_printer_table_item_create",
    "__dbg_utils_json_printer_binary_tree_node_draw",
};

// Runs one engine step while the printer is valid; a broken stack ends all
// later output but destroy's.
template <class F> void step(dbg_utils_json_printer_t *printer, F &&f)
{
    // After a failed step every later call writes nothing, so a stack error cannot leave extra
    // output after the point where the nesting broke.
    if (!printer->valid)
        return;
    // A fresh out is bound to the stream for each step.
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
    // An allocation failure returns null; nothing is written to fp in that case.
    auto *printer = static_cast<dbg_utils_json_printer_t *>(cl_malloc(sizeof(dbg_utils_json_printer_t)));
    if (!printer)
        return nullptr;
    printer->valid = 1;
    dbgdump::json_reset(printer->st, fp, compressed != 0, kFlavour);
    dbgdump::out o(fp);
    // The opening brace is written at creation, so destroy must follow to close it.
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
    __atomic_store_n(&g_dbg_json_printer_verbosity_level, level, __ATOMIC_RELAXED);
    return UTILS_STATUS_SUCCESS;
}

void dbg_utils_json_printer_print(dbg_utils_json_printer_t *printer, const char *fmt, ...)
{
    if (!printer->valid)
        return;
    va_list ap;
    va_start(ap, fmt);
    // Goes straight to the stream with no escaping, no separator and no change to the nesting
    // stack.
    vfprintf(printer->st.fp, fmt, ap);
    va_end(ap);
}

void dbg_utils_json_printer_header_object_create(dbg_utils_json_printer_t *printer, uint32_t level, const char *name,
                                                 int32_t is_array)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) {
        return json_object(o, st, level, name, is_array != 0);
    });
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
    // Only levels in the user-defined range are accepted; any other level is logged and nothing is
    // written.
    if (level < DBG_UTILS_LEVEL_USER_DEFINED_FIRST || level > DBG_UTILS_LEVEL_USER_DEFINED_LAST) {
        KB_ERR(g_dbg_json_printer_log, "Invalid user_defined_level:%u\n", level);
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
    // The group name is cut to 30 characters, so port 1 and "rx" give "Port 0x1 - rx Counters
    // Group".
    snprintf(name, sizeof name, "Port 0x%x - %.30s Counters Group", port, group_name);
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

// The columns are not used. Only the array is opened, named by a pending table name if one is set,
// else table_name.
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
    // Always returns 0, whether or not the row was written.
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

void dbg_utils_json_printer_field_simple_print(dbg_utils_json_printer_t *printer, const char *name,
                                               const void *value_p, dbg_utils_param_type type)
{
    // Uses the field level by default, like the counter variants below.
    dbg_utils_json_printer_field_with_level_print(printer, name, value_p, type, DBG_UTILS_LEVEL_FIELD);
}

void dbg_utils_json_printer_counter_print(dbg_utils_json_printer_t *printer, const char *name, uint64_t value)
{
    // The local value's address stays live because step finishes the conversion before this
    // function returns.
    dbg_utils_json_printer_field_with_level_print(printer, name, &value, PARAM_UINT64_E, DBG_UTILS_LEVEL_FIELD);
}

void dbg_utils_json_printer_counter_with_level_print(dbg_utils_json_printer_t *printer, const char *name,
                                                     uint64_t value, uint32_t level)
{
    dbg_utils_json_printer_field_with_level_print(printer, name, &value, PARAM_UINT64_E, level);
}

void dbg_utils_json_printer_time_stamp_print(dbg_utils_json_printer_t *printer, const char *name,
                                             const char *time_text)
{
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) {
        // The timestamp is written as a pair at the module level, so it closes any open module or
        // deeper element.
        return json_pair(o, st, DBG_UTILS_LEVEL_MODULE, name, time_text);
    });
}

void dbg_utils_json_printer_binary_tree_draw(dbg_utils_json_printer_t *printer, const dbg_utils_tree_t *tree)
{
    // The tree walk runs as one step: if any node fails, the printer is invalidated once the walk
    // returns.
    step(printer, [&](dbgdump::out &o, dbgdump::json_state &st) { return json_tree(o, st, *tree); });
}

} // extern "C"
