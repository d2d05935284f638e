// The text, JSON and cheat-sheet engines behind the printers. Each engine
// writes one output form and knows nothing of registrations, so a second
// front end (the file-based dump interface) can drive the same code with its
// own streams, stack, log module and function names. C++ only.
#ifndef DBG_UTILS_ENGINES_H
#define DBG_UTILS_ENGINES_H

#include <cstdint>
#include <cstdio>

#include "dbg_utils.h"
#include "dbg_utils_internal.h"
#include "sdk_log.h"

namespace dbgdump {

// ---------------------------------------------------------------- text ----

// Where a front end's text errors go: its module and the function names that
// its messages carry.
struct txt_flavour {
    const sdk_log_module *log;
    const char *field_fn;     // wrong kind in a field line
    const char *w_len_fn;     // wrong kind in a byte-buffer field line
    const char *row_fn;       // bad byte-buffer length in a row
    const char *tree_node_fn; // tree node that cannot be drawn
};

enum class txt_header_kind { module, sub_module, general, secondary };

// Counters-group names are cut to this many bytes in text and JSON alike.
constexpr size_t kGroupNameMax = 30;

// secondary also serves the plain secondary, user-defined and counters
// sub-headers, whose text arrives formatted.
void txt_header(out &o, txt_header_kind kind, const char *text);
void txt_counters_group_header(out &o, const char *group_name, uint32_t port);
void txt_time_stamp(out &o, const char *name, const char *time_text);
void txt_data_unavailable(out &o);
void txt_separator(out &o, int32_t length, char fill);
void txt_field(out &o, const txt_flavour &fl, const char *name, const void *value_p, uint32_t type);
void txt_field_w_len(out &o, const txt_flavour &fl, const char *name, const uint8_t *data, uint32_t type,
                     uint32_t count);
void txt_headline(out &o, const dbg_utils_table_column_t *columns);
// Caps widths in the caller's array; every data_p is the caller's again when
// it returns. Returns the row width.
uint32_t txt_row(out &o, const txt_flavour &fl, dbg_utils_table_column_t *columns);
void txt_tree(out &o, const txt_flavour &fl, const dbg_utils_tree_t &tree);

// ---------------------------------------------------------------- JSON ----

struct json_flavour {
    const sdk_log_module *log;
    const char *rewind_fn;            // stack underflow, pretty form
    const char *rewind_compressed_fn; // stack underflow, compressed form
    const char *object_fn;            // stack overflow on a named element
    const char *item_fn;              // stack overflow on an anonymous object
    const char *tree_node_fn;         // tree node that cannot be drawn
};

constexpr int32_t kJsonMaxDepth = 140; // open elements besides the outermost brace

struct json_entry {
    char close;
    uint32_t has_children;
    int16_t level;
};

// One JSON document under construction: its stream, form, stack of open
// elements and pending table name.
struct json_state {
    FILE *fp;
    bool compressed;
    int32_t depth;
    json_entry stack[kJsonMaxDepth + 1];
    char table_name[kLineBuf];
    const json_flavour *fl;
};

// Sets up an empty stack (only the outermost brace, level 0).
void json_reset(json_state &st, FILE *fp, bool compressed, const json_flavour &fl);
void json_begin(out &o, json_state &st); // "{"

// Every element call returns false when it broke the stack (overflow or
// underflow, logged); the front end then stops writing JSON. A named element
// (object, array, pair) closes an array left innermost first.
bool json_object(out &o, json_state &st, uint32_t level, const char *name, bool is_array);
bool json_item(out &o, json_state &st, uint32_t level);
bool json_string(out &o, json_state &st, uint32_t level, const char *str);
// A member whose value text is already rendered.
bool json_pair(out &o, json_state &st, uint32_t level, const char *name, const char *value);
// A member rendered from a value and kind; a refused kind logs and writes "".
bool json_field(out &o, json_state &st, uint32_t level, const char *name, const void *value_p, uint32_t type);
bool json_tree(out &o, json_state &st, const dbg_utils_tree_t &tree);
void json_table_name_set(json_state &st, const char *name);
// Closes the open elements of the level or a higher one and starts a new
// member of the innermost one left (the rewind every element call begins with).
bool json_rewind(out &o, json_state &st, uint32_t level);

// ---------------------------------------------------------- cheat sheet ---

constexpr uint64_t kCheatSheetMax = 8171; // characters of text, terminator apart

// Records one title line of kind 1 (module), 2 (sub-module) or 3 (general)
// behind *length in text (kCheatSheetMax + 1 bytes) when it fits, keeping
// the text terminated.
void cheat_sheet_record(char *text, uint64_t *length, uint32_t kind, const char *title);

} // namespace dbgdump

struct dbg_utils_cheat_sheet {
    char text[dbgdump::kCheatSheetMax + 1];
    uint64_t length;
    uint32_t enabled;
};

struct dbg_utils_txt_printer {
    FILE *fp;
};

struct dbg_utils_json_printer {
    uint32_t valid; // cleared for good when the stack breaks
    dbgdump::json_state st;
};

#endif
