/* Text printer: the human-readable form of a debug dump on a caller's stream
 * (framed headers, name/value lines, fixed-width tables with wrapped long
 * strings, index-tree drawings). Normally reached through the pretty printer
 * (dbg_utils_pprinter.h), which creates and destroys its text printers.
 *
 * The printer belongs to its creator; the stream stays the caller's. Every
 * call but create and the level setter takes a printer that is not null.
 * Nothing here reports a failure: errors are logged under
 * "DBG_UTILS_TXT_PRINTER" and the dump goes on. No lock: one thread prints
 * through a printer. */
#ifndef DBG_UTILS_TXT_PRINTER_H
#define DBG_UTILS_TXT_PRINTER_H

#include <stdint.h>
#include <stdio.h>

#include "dbg_utils.h"
#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

typedef struct dbg_utils_txt_printer dbg_utils_txt_printer_t;

/* A printer writing to fp, or null when out of memory. fp is never opened,
 * flushed or closed here. */
SDK_EXPORT dbg_utils_txt_printer_t *dbg_utils_txt_printer_create(FILE *fp);
/* Frees the printer, not its stream; null is ignored. */
SDK_EXPORT void dbg_utils_txt_printer_destroy(dbg_utils_txt_printer_t *printer);
/* Stores the printer's stream through fp_p and returns it. */
SDK_EXPORT FILE *dbg_utils_txt_printer_fp_get(dbg_utils_txt_printer_t *printer, FILE **fp_p);
/* Level of "DBG_UTILS_TXT_PRINTER"; always UTILS_STATUS_SUCCESS. */
SDK_EXPORT utils_status_t dbg_utils_txt_printer_log_verbosity_level_set(uint32_t level);

/* Formatted output without a length limit, and a string written unchanged. */
SDK_EXPORT void dbg_utils_txt_printer_print(dbg_utils_txt_printer_t *printer, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
SDK_EXPORT void dbg_utils_txt_printer_string_print(dbg_utils_txt_printer_t *printer, const char *str);

/* Headers of the module, sub-module and general levels: the title (cut at
 * 48 characters) framed by lines of '*', '-' and '.'. */
SDK_EXPORT void dbg_utils_txt_printer_module_header_print(dbg_utils_txt_printer_t *printer, const char *title);
SDK_EXPORT void dbg_utils_txt_printer_sub_module_header_print(dbg_utils_txt_printer_t *printer, const char *title);
SDK_EXPORT void dbg_utils_txt_printer_general_header_print(dbg_utils_txt_printer_t *printer, const char *title);
/* Secondary headers: the four calls write the same header, the text
 * unchanged (the pretty printer has already formatted it). */
SDK_EXPORT void dbg_utils_txt_printer_plain_text_secondary_header_print(dbg_utils_txt_printer_t *printer,
                                                                        const char *text);
SDK_EXPORT void dbg_utils_txt_printer_secondary_header_print(dbg_utils_txt_printer_t *printer, const char *text);
SDK_EXPORT void dbg_utils_txt_printer_user_defined_header_print(dbg_utils_txt_printer_t *printer, const char *text);
/* The header of a port's counters group. */
SDK_EXPORT void dbg_utils_txt_printer_counters_group_header_print(dbg_utils_txt_printer_t *printer,
                                                                  const char *group_name, uint32_t port);
SDK_EXPORT void dbg_utils_txt_printer_counters_group_sub_header_print(dbg_utils_txt_printer_t *printer,
                                                                      const char *text);

/* One "name value" line of the value's kind (dbg_utils.h). */
SDK_EXPORT void dbg_utils_txt_printer_field_simple_print(dbg_utils_txt_printer_t *printer, const char *name,
                                                         const void *value_p, dbg_utils_param_type type);
/* Byte-buffer field line; only PARAM_BUFFER_E is accepted. */
SDK_EXPORT void dbg_utils_txt_printer_field_w_len_print(dbg_utils_txt_printer_t *printer, const char *name,
                                                        const uint8_t *data, dbg_utils_param_type type, uint32_t count);
/* A field line of kind PARAM_UINT64_E. */
SDK_EXPORT void dbg_utils_txt_printer_counter_print(dbg_utils_txt_printer_t *printer, const char *name, uint64_t value);
/* A field line holding the caller's time text. */
SDK_EXPORT void dbg_utils_txt_printer_time_stamp_print(dbg_utils_txt_printer_t *printer, const char *name,
                                                       const char *time_text);
/* The line "Data is currently unavailable". */
SDK_EXPORT void dbg_utils_txt_printer_data_unavailable_print(dbg_utils_txt_printer_t *printer);
/* The fill character min(length, 200) times, then a line feed. */
SDK_EXPORT void dbg_utils_txt_printer_separator_line_print(dbg_utils_txt_printer_t *printer, int32_t length, char fill);

/* The name is not written: it names the JSON array. Tables wider than 200
 * characters get no headline. */
SDK_EXPORT void dbg_utils_txt_printer_table_headline_with_name_print(dbg_utils_txt_printer_t *printer,
                                                                     const dbg_utils_table_column_t *columns,
                                                                     const char *table_name);
/* One row from the columns' current values; returns the row width. */
SDK_EXPORT uint32_t dbg_utils_txt_printer_table_data_line_nosep_print(dbg_utils_txt_printer_t *printer,
                                                                      dbg_utils_table_column_t *columns);
/* Writes the next wrapped piece of str as a cell of the width; returns the
 * rest, or null after a word too long for the width. */
SDK_EXPORT const char *dbg_utils_txt_printer_extended_str_print(dbg_utils_txt_printer_t *printer, const char *str,
                                                                int32_t width);
/* An empty cell of the width. */
SDK_EXPORT void dbg_utils_txt_printer_empty_clmn_print(dbg_utils_txt_printer_t *printer, int32_t width);
/* Draws the index tree; a root above max_node draws nothing and logs an
 * error. */
SDK_EXPORT void dbg_utils_txt_printer_binary_tree_draw(dbg_utils_txt_printer_t *printer, const dbg_utils_tree_t *tree);

SDK_END_DECLS

#endif
