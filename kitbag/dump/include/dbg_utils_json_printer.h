/* JSON printer: the machine-readable form of a debug dump, written while the
 * dump runs as one JSON object on a caller's stream. Elements carry header
 * levels 1 to 11; a new element first closes every open element of its level
 * or a higher one, and a named one (header, field, counter) also closes an
 * array left innermost, so that it never lands among a table's rows.
 * Normally reached through the pretty printer
 * (dbg_utils_pprinter.h), which creates and destroys its JSON printers.
 *
 * The printer belongs to its creator; the stream stays the caller's. Every
 * call but create and the level setter takes a printer that is not null. A
 * stack overflow (more than 140 open elements) or underflow is logged under
 * "DBG_UTILS_JSON_PRINTER" and turns the printer off for good: every later
 * call but destroy writes nothing. Nothing here reports a failure. No lock:
 * one thread prints through a printer. */
#ifndef DBG_UTILS_JSON_PRINTER_H
#define DBG_UTILS_JSON_PRINTER_H

#include <stdint.h>
#include <stdio.h>

#include "dbg_utils.h"
#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Header levels of the dump. */
enum {
    DBG_UTILS_LEVEL_MODULE = 1,
    DBG_UTILS_LEVEL_SUB_MODULE = 2,
    DBG_UTILS_LEVEL_GENERAL = 3,
    DBG_UTILS_LEVEL_USER_DEFINED_FIRST = 4,
    DBG_UTILS_LEVEL_USER_DEFINED_LAST = 7,
    DBG_UTILS_LEVEL_SECONDARY = 8,
    DBG_UTILS_LEVEL_TABLE = 9, /* also counters groups and tree roots */
    DBG_UTILS_LEVEL_ROW = 10,  /* also counters sub-headers */
    DBG_UTILS_LEVEL_FIELD = 11,
};

typedef struct dbg_utils_json_printer dbg_utils_json_printer_t;

/* Writes "{" at once; compressed nonzero drops line feeds and indentation.
 * Null (and nothing written) when out of memory. */
SDK_EXPORT dbg_utils_json_printer_t *dbg_utils_json_printer_create(FILE *fp, int32_t compressed);
/* Closes every open element, writes the final "}" and frees the printer
 * (not the stream). */
SDK_EXPORT void dbg_utils_json_printer_destroy(dbg_utils_json_printer_t *printer);
/* Level of "DBG_UTILS_JSON_PRINTER"; always UTILS_STATUS_SUCCESS. */
SDK_EXPORT utils_status_t dbg_utils_json_printer_log_verbosity_level_set(uint32_t level);

/* Raw formatted output to the stream, outside the element structure. */
SDK_EXPORT void dbg_utils_json_printer_print(dbg_utils_json_printer_t *printer, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* A named object, or a named array when is_array is nonzero; levels above 140
 * are ignored. */
SDK_EXPORT void dbg_utils_json_printer_header_object_create(dbg_utils_json_printer_t *printer, uint32_t level,
                                                            const char *name, int32_t is_array);
/* Named objects at the module, sub-module and general levels. */
SDK_EXPORT void dbg_utils_json_printer_module_header_print(dbg_utils_json_printer_t *printer, const char *name);
SDK_EXPORT void dbg_utils_json_printer_sub_module_header_print(dbg_utils_json_printer_t *printer, const char *name);
SDK_EXPORT void dbg_utils_json_printer_general_header_print(dbg_utils_json_printer_t *printer, const char *name);
/* Levels 4 to 7 only. */
SDK_EXPORT void dbg_utils_json_printer_user_defined_header_print(dbg_utils_json_printer_t *printer, uint32_t level,
                                                                 const char *name);
/* A named object at the secondary level. */
SDK_EXPORT void dbg_utils_json_printer_secondary_header_print(dbg_utils_json_printer_t *printer, const char *name);
/* An object "Port 0x<port> - <group> Counters Group" at the table level,
 * and a counters sub-header object at the row level. */
SDK_EXPORT void dbg_utils_json_printer_counters_group_header_print(dbg_utils_json_printer_t *printer,
                                                                   const char *group_name, uint32_t port);
SDK_EXPORT void dbg_utils_json_printer_counters_group_sub_header_print(dbg_utils_json_printer_t *printer,
                                                                       const char *name);

/* Names the next table array instead of the headline's own name. */
SDK_EXPORT void dbg_utils_json_printer_table_name_set(dbg_utils_json_printer_t *printer, const char *name);
/* Opens the table's array at the table level (the columns are not
 * written). */
SDK_EXPORT void dbg_utils_json_printer_table_headline_with_name_print(dbg_utils_json_printer_t *printer,
                                                                      const dbg_utils_table_column_t *columns,
                                                                      const char *table_name);
/* An anonymous object at the level (an array element). */
SDK_EXPORT void dbg_utils_json_printer_table_item_create(dbg_utils_json_printer_t *printer, uint32_t level);
/* One row object with a member per column; returns 0. */
SDK_EXPORT uint32_t dbg_utils_json_printer_table_data_line_nosep_print(dbg_utils_json_printer_t *printer,
                                                                       const dbg_utils_table_column_t *columns);
/* A bare string element (meant for arrays). */
SDK_EXPORT void dbg_utils_json_printer_string_object_create(dbg_utils_json_printer_t *printer, uint32_t level,
                                                            const char *str);

/* "name": "value" members: fields at the given level or at the field level;
 * counters as PARAM_UINT64_E. */
SDK_EXPORT void dbg_utils_json_printer_field_with_level_print(dbg_utils_json_printer_t *printer, const char *name,
                                                              const void *value_p, dbg_utils_param_type type,
                                                              uint32_t level);
SDK_EXPORT void dbg_utils_json_printer_field_simple_print(dbg_utils_json_printer_t *printer, const char *name,
                                                          const void *value_p, dbg_utils_param_type type);
SDK_EXPORT void dbg_utils_json_printer_counter_print(dbg_utils_json_printer_t *printer, const char *name,
                                                     uint64_t value);
SDK_EXPORT void dbg_utils_json_printer_counter_with_level_print(dbg_utils_json_printer_t *printer, const char *name,
                                                                uint64_t value, uint32_t level);
/* The member "name": "<time_text>" at the module level. */
SDK_EXPORT void dbg_utils_json_printer_time_stamp_print(dbg_utils_json_printer_t *printer, const char *name,
                                                        const char *time_text);
/* The index tree as a "root" object of nested nodes at the table level. */
SDK_EXPORT void dbg_utils_json_printer_binary_tree_draw(dbg_utils_json_printer_t *printer,
                                                        const dbg_utils_tree_t *tree);

SDK_END_DECLS

#endif
