/* Debug-dump values: the kinds handed to every print call, the column record
 * of dumped tables, the index tree the tree drawers take, and the string
 * helpers the printers share. */
#ifndef DBG_UTILS_H
#define DBG_UTILS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Kind of a dumped value; the value pointer addresses, by kind:
 *  UINT8/16/32/64: an unsigned integer of that width;
 *  HEX, HEX_LOWER: unsigned 32-bit; HEX16: unsigned 16-bit; UINT64_HEX: 64-bit;
 *  STRING, EXT_STRING: the terminated string itself (EXT_STRING wraps in text);
 *  BOOL: a 32-bit integer; MAC_ADDR: six bytes; 3BYTES: three bytes;
 *  IPV4, IPV4_2: a host-order 32-bit address;
 *  IPV6: four host-order 32-bit words, most significant first;
 *  DOUBLE: a double; INT: a signed 32-bit integer;
 *  BUFFER: a dbg_utils_buffer_t (table rows and the length-taking field only).
 * PARAM_LAST_E only marks the terminating entry of a column array. */
typedef uint32_t dbg_utils_param_type;

enum {
    PARAM_UINT8_E = 0,
    PARAM_UINT16_E = 1,
    PARAM_UINT32_E = 2,
    PARAM_UINT64_E = 3,
    PARAM_HEX_E = 4,
    PARAM_STRING_E = 5,
    PARAM_EXT_STRING_E = 6,
    PARAM_BOOL_E = 7,
    PARAM_MAC_ADDR_E = 8,
    PARAM_IPV4_E = 9,
    PARAM_IPV4_2_E = 10,
    PARAM_IPV6_E = 11,
    PARAM_3BYTES_E = 12,
    PARAM_DOUBLE_E = 13,
    PARAM_INT_E = 14,
    PARAM_HEX16_E = 15,
    PARAM_BUFFER_E = 16,
    PARAM_HEX_LOWER_E = 17,
    PARAM_UINT64_HEX_E = 18,
    PARAM_LAST_E = 19,
};

/* Bytes of a PARAM_BUFFER_E value; text output refuses more than 200. */
#define DBG_UTILS_BUFFER_MAX_LEN 200

typedef struct dbg_utils_buffer {
    uint32_t len;
    const uint8_t *data_p;
} dbg_utils_buffer_t;

/* One column of a dumped table. An entry with a null name ends the array.
 * Before each row the caller points data_p at that row's value. The text row
 * printer caps width at 149 in this record and may move data_p of wrapped
 * long strings while it works, restoring them before it returns. */
typedef struct dbg_utils_table_column {
    const char *name;
    uint32_t width;
    dbg_utils_param_type type;
    const void *data_p;
} dbg_utils_table_column_t;

/* Child index 0 means no child, so node 0 can only be the root. */
typedef struct dbg_utils_tree_node {
    uint32_t left;
    uint32_t right;
    uint32_t spare;
} dbg_utils_tree_node_t;

/* nodes[i] describes node i, for i from 0 to max_node. */
typedef struct dbg_utils_tree {
    uint32_t root;
    uint32_t max_node;
    dbg_utils_tree_node_t *nodes;
} dbg_utils_tree_t;

/* Writes the value text of `type` into buf (cut to size - 1 characters and
 * terminated). Kind 16 and kinds above 18 are refused: buf is left as it was. */
SDK_EXPORT void __field_to_buf_convert(char *buf, size_t size, const void *value_p, uint32_t type);

/* Copies the printf letters of `type` ("u", "llu", "X", "s", ".2f", ...) into
 * dst, which holds at least four bytes; a kind above 18 gives "u". */
SDK_EXPORT void __type_to_str(uint32_t type, char *dst);

/* Renders count bytes as lower-case hex pairs joined by ':' into buf of len
 * bytes, as many whole pairs as fit; returns buf. */
SDK_EXPORT char *dbg_utils_string_hex_get(char *buf, int32_t len, const uint8_t *data, int32_t count);

/* In place: tabs and line feeds become blanks. */
SDK_EXPORT void dbg_utils_string_return_remove(char *str);

/* In place: drops the leading blanks and tabs. */
SDK_EXPORT void dbg_utils_string_leading_sp_remove(char *str);

/* dst (strlen(src) + 1 bytes) gets src with the first letter of every
 * blank-separated word in upper case. Plain text only: formats are
 * capitalised by the pretty printer, which leaves conversions alone. */
SDK_EXPORT void dbg_utils_string_capitalize(const char *src, char *dst);

/* ------------------------------------------------------------------------
 * File-based dump interface: the same text, JSON (pretty form) and cheat-
 * sheet lines as the printers, without registrations. Text calls name their
 * stream (a null stream writes no text); the JSON output, its stack and the
 * cheat sheet are single process-wide objects, so one dump at a time runs
 * through this interface. No lock.
 *
 * A dump:
 *     dbg_utils_set_json_fp(json_fp);
 *     debug_dump_json_g = 1;
 *     dbg_utils_global_json_init();          // writes "{"
 *     dbg_utils_cheat_sheet_init();
 *     ... headers, fields, tables through dbg_utils_print_* ...
 *     dbg_utils_print_cheat_sheet(fp);
 *     dbg_json_rewind_stack(0);              // closes what is open (and
 *                                            // reports the underflow)
 *     fputs("\n}", json_fp);                 // the caller ends the document
 *
 * JSON is written only while debug_dump_json_g is nonzero and a JSON stream
 * is set; a JSON stack overflow or underflow clears the switch. Names and
 * values are escaped as JSON strings. */

/* Nonzero: JSON is written (when a JSON stream is set). */
SDK_EXPORT extern int32_t debug_dump_json_g;

/* The process-wide cheat sheet: at most 8171 characters of text and a
 * terminator; titles are recorded while cheat_sheet_dump_in_progress is
 * nonzero and dropped when they no longer fit. */
#define DBG_UTILS_CHEAT_SHEET_BUFFER_SIZE 8172
SDK_EXPORT extern char cheat_sheet_buffer[DBG_UTILS_CHEAT_SHEET_BUFFER_SIZE];
SDK_EXPORT extern uint64_t cheat_sheet_total_written;
SDK_EXPORT extern int32_t cheat_sheet_dump_in_progress;

/* Text only, formatted without a length limit. */
SDK_EXPORT void dbg_utils_print(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Headers recorded in the cheat sheet; JSON objects at levels 1, 2, 3. */
SDK_EXPORT void dbg_utils_print_module_header(FILE *fp, const char *title);
SDK_EXPORT void dbg_utils_print_sub_module_header(FILE *fp, const char *title);
SDK_EXPORT void dbg_utils_print_general_header(FILE *fp, const char *title);

/* Formatted headers: the format's literal text is capitalised (never its
 * conversions), then formatted into 1024 bytes (the plain secondary header
 * without a limit). A user-defined level outside 4 to 7 is logged, JSON or
 * not, and opens no JSON object. */
SDK_EXPORT void dbg_utils_print_user_defined_header(FILE *fp, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
SDK_EXPORT void dbg_utils_print_secondary_header(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Text only. */
SDK_EXPORT void dbg_utils_print_plain_text_secondary_header(FILE *fp, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* A port's counters group: a JSON object at level 9; its formatted
 * sub-headers, as the secondary header, at level 10. */
SDK_EXPORT void dbg_utils_print_counters_group_header(FILE *fp, const char *group_name, uint32_t port);
SDK_EXPORT void dbg_utils_print_counters_group_sub_header(FILE *fp, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* Field lines; JSON members at level 11 or the given level. */
SDK_EXPORT void dbg_utils_print_field(FILE *fp, const char *name, const void *value_p, dbg_utils_param_type type);
SDK_EXPORT void dbg_utils_print_field_with_level(FILE *fp, const char *name, const void *value_p,
                                                 dbg_utils_param_type type, uint32_t level);
SDK_EXPORT void dbg_utils_print_counter(FILE *fp, const char *name, uint64_t value);
SDK_EXPORT void dbg_utils_print_counter_with_level(FILE *fp, const char *name, uint64_t value, uint32_t level);
/* Text only. With a buffer, the value text is also written into it (cut to
 * buf_size - 1 characters; a long string whole, not wrapped); a kind without
 * a value text leaves it empty. */
SDK_EXPORT void dbg_utils_print_field_simple(FILE *fp, const char *name, const void *value_p, dbg_utils_param_type type,
                                             char *buf, size_t buf_size);
/* Text only; PARAM_BUFFER_E only. */
SDK_EXPORT void dbg_utils_print_field_w_len(FILE *fp, const char *name, const uint8_t *data, dbg_utils_param_type type,
                                            uint32_t count);
/* The current local time; in JSON a member at level 1. */
SDK_EXPORT void dbg_utils_print_time_stamp(FILE *fp, const char *name);
/* Text only: a line of the fill character (at most 200), and "Data is
 * currently unavailable". */
SDK_EXPORT void dbg_utils_print_separator_line(FILE *fp, int32_t length, char fill);
SDK_EXPORT void dbg_utils_print_data_unavailable(FILE *fp);

/* Tables: the headline (a JSON array at level 9, named by the pending table
 * name when one is set), then one call per row (a JSON object at level 10).
 * The row calls return the text row's width. */
SDK_EXPORT void dbg_utils_print_table_headline_with_name(FILE *fp, const dbg_utils_table_column_t *columns,
                                                         const char *table_name);
SDK_EXPORT uint32_t dbg_utils_print_table_data_line_nosep(FILE *fp, dbg_utils_table_column_t *columns);
SDK_EXPORT uint32_t dbg_utils_print_table_data_line(FILE *fp, dbg_utils_table_column_t *columns);

/* The tree in text and as a "root" object at level 9 in JSON. */
SDK_EXPORT void dbg_utils_draw_binary_tree(FILE *fp, const dbg_utils_tree_t *tree);

/* A module header "Cheat Sheet", then the cheat sheet's text; recording
 * stops. */
SDK_EXPORT void dbg_utils_print_cheat_sheet(FILE *fp);

/* The same as dbg_utils_string_capitalize. */
SDK_EXPORT void dbg_utils_capitalize_string(const char *src, char *dst);

/* The stream of the global JSON document (null: no JSON); it stays the
 * caller's. */
SDK_EXPORT void dbg_utils_set_json_fp(FILE *fp);
/* Empties the stack and writes "{" (when a stream is set), switch or not. */
SDK_EXPORT void dbg_utils_global_json_init(void);
/* Closes the open elements of the level or a higher one and starts a new
 * member of the one left, switch or not. The outermost brace is never
 * closed: a level of 0 closes everything inside it and reports the
 * underflow. */
SDK_EXPORT void dbg_json_rewind_stack(uint32_t level);
/* While the switch is on: a named object (or array), a bare string element
 * and an anonymous object, each at the level. */
SDK_EXPORT void dbg_json_create_header_object(uint32_t level, const char *name, int32_t is_array);
SDK_EXPORT void dbg_json_create_string_object(uint32_t level, const char *str);
SDK_EXPORT void dbg_json_create_table_item(uint32_t level);
/* Names the next table array (at most 1023 characters); only while the
 * switch is on. */
SDK_EXPORT void dbg_utils_set_json_table_name(const char *name);

/* Empties the cheat sheet and starts recording; always UTILS_STATUS_SUCCESS. */
SDK_EXPORT utils_status_t dbg_utils_cheat_sheet_init(void);

/* cJSON helpers; the documents belong to the caller. With the switch off
 * they return 0 and create nothing. */
struct cJSON;
/* Adds a new array to parent under name and stores it through array_p; 0,
 * also for a null parent or name (nothing done); -1 when it cannot be added
 * (null stored). */
SDK_EXPORT int32_t dbg_utils_gen_json_array(struct cJSON *parent, const char *name, struct cJSON **array_p);
/* data_type of dbg_utils_gen_json_array_elem. */
#define DBG_UTILS_JSON_ELEM_STRING 3 /* a string element holding value */
#define DBG_UTILS_JSON_ELEM_OBJECT 5 /* an empty object */
/* Appends a new element of data_type to array and stores it through elem_p;
 * 0; -1 for another data_type (elem_p untouched); -2 when it cannot be added
 * (null stored). */
SDK_EXPORT int32_t dbg_utils_gen_json_array_elem(struct cJSON *array, struct cJSON **elem_p, uint32_t data_type,
                                                 const char *value);
/* Deletes node's children, unless node is null or a reference. */
SDK_EXPORT void dbg_utils_clear_json_children(struct cJSON *node);

SDK_END_DECLS

#endif
