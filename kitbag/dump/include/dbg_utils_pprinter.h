/* Pretty printer: the one entry point every debug dump writes through.
 *
 * A caller registers, under a key of its choosing (by convention a FILE * of
 * its own, called the stream), up to three outputs: a text stream, a JSON
 * stream (pretty or compressed) and a cheat sheet. Every print call names the
 * key first and is fanned out to the registered outputs, in the order text,
 * cheat sheet, JSON; a key that is not registered makes the call do nothing.
 *
 * A typical dump:
 *     dbg_utils_pprinter_params_t params = {txt_fp, json_fp, 0, sheet};
 *     dbg_utils_pprinter_add(fp, &params);
 *     dbg_utils_pprinter_module_header_print(fp, "My Module");
 *     dbg_utils_pprinter_field_print(fp, "entries", &count, PARAM_UINT32_E);
 *     dbg_utils_pprinter_table_headline_with_name_print(fp, columns, "entries");
 *     for each entry: point every columns[i].data_p at its value, then
 *         dbg_utils_pprinter_table_data_line_print(fp, columns);
 *     dbg_utils_pprinter_remove(fp);   // completes the JSON document
 *
 * dbg_utils_pprinter_init must run once before any registration. The
 * pretty printer owns the text and JSON printers it creates, never the
 * streams or the cheat sheet. Only add takes the registry lock: the thread
 * that registered a key is the one that prints through it and removes it.
 * The streams are written through stdio: a stream's own write function
 * (fopencookie) must not throw, as nothing can catch that on its way
 * through the C library. */
#ifndef DBG_UTILS_PPRINTER_H
#define DBG_UTILS_PPRINTER_H

#include <stdint.h>
#include <stdio.h>

#include "dbg_utils.h"
#include "dbg_utils_cheat_sheet.h"
#include "dbg_utils_json_printer.h"
#include "dbg_utils_txt_printer.h"
#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Registrations held at the same time. */
#define DBG_UTILS_PPRINTER_MAX_REGISTRATIONS 16

typedef struct dbg_utils_pprinter_params {
    FILE *txt_fp;                         /* text output, or null */
    FILE *json_fp;                        /* JSON output, or null */
    int32_t json_compressed;              /* nonzero: compressed JSON */
    dbg_utils_cheat_sheet_t *cheat_sheet; /* records header titles, or null */
} dbg_utils_pprinter_params_t;

/* Empties the registry; once, before any registration. */
SDK_EXPORT utils_status_t dbg_utils_pprinter_init(void);
/* Removes every registration (completing its JSON document). */
SDK_EXPORT utils_status_t dbg_utils_pprinter_deinit(void);
/* Sets this level and those of the text, JSON and cheat-sheet printers. */
SDK_EXPORT utils_status_t dbg_utils_pprinter_log_verbosity_level_set(uint32_t level);
/* Registers the outputs under the key. UTILS_STATUS_NO_RESOURCES when all
 * registrations are taken; UTILS_STATUS_PARAM_NULL for a null key or
 * params. An output whose printer cannot be allocated is left out (logged
 * as an error whatever the level).
 * Registering a key twice takes two slots; calls find the first. */
SDK_EXPORT utils_status_t dbg_utils_pprinter_add(const void *stream, const dbg_utils_pprinter_params_t *params);
/* Completes the key's JSON document and drops the registration;
 * UTILS_STATUS_ENTRY_NOT_FOUND when the key is not registered. */
SDK_EXPORT utils_status_t dbg_utils_pprinter_remove(const void *stream);
/* The key's cheat sheet, or null (no sheet, or the key not registered). */
SDK_EXPORT dbg_utils_cheat_sheet_t *dbg_utils_pprinter_cheat_sheet_ptr_get(const void *stream);
/* Stores the text stream through fp_p when the key has one; else leaves it. */
SDK_EXPORT void dbg_utils_pprinter_txt_fp_get(const void *stream, FILE **fp_p);

/* Text only: formatted into 1024 bytes (cut to 1023 characters). */
SDK_EXPORT void dbg_utils_pprinter_print(const void *stream, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* Text only: the string unchanged. */
SDK_EXPORT void dbg_utils_pprinter_txt_string_print(const void *stream, const char *str);

/* Fields: a text line; a JSON member at level 11 or the given level. */
SDK_EXPORT void dbg_utils_pprinter_field_print(const void *stream, const char *name, const void *value_p,
                                               dbg_utils_param_type type);
SDK_EXPORT void dbg_utils_pprinter_field_with_level_print(const void *stream, const char *name, const void *value_p,
                                                          dbg_utils_param_type type, uint32_t level);
SDK_EXPORT void dbg_utils_pprinter_counter_print(const void *stream, const char *name, uint64_t value);
SDK_EXPORT void dbg_utils_pprinter_counter_with_level_print(const void *stream, const char *name, uint64_t value,
                                                            uint32_t level);
/* The current local time; in JSON a member at level 1. */
SDK_EXPORT void dbg_utils_pprinter_time_stamp_print(const void *stream, const char *name);
/* Text only: "Data is currently unavailable", and a line of the fill
 * character. */
SDK_EXPORT void dbg_utils_pprinter_data_unavailable_print(const void *stream);
SDK_EXPORT void dbg_utils_pprinter_separator_line_print(const void *stream, int32_t length, char fill);

/* Headers that also go to the cheat sheet: JSON objects at levels 1, 2, 3. */
SDK_EXPORT void dbg_utils_pprinter_module_header_print(const void *stream, const char *title);
SDK_EXPORT void dbg_utils_pprinter_sub_module_header_print(const void *stream, const char *title);
SDK_EXPORT void dbg_utils_pprinter_general_header_print(const void *stream, const char *title);

/* Formatted headers: the literal text of the format is capitalised (never its
 * conversions), then formatted into 1024 bytes. */
SDK_EXPORT void dbg_utils_pprinter_user_defined_header_print(const void *stream, uint32_t level, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
SDK_EXPORT void dbg_utils_pprinter_secondary_header_print(const void *stream, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* Text only. */
SDK_EXPORT void dbg_utils_pprinter_plain_text_secondary_header_print(const void *stream, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
/* A port's counters group (JSON level 9) and its sub-headers (level 10). */
SDK_EXPORT void dbg_utils_pprinter_counters_group_header_print(const void *stream, const char *group_name,
                                                               uint32_t port);
SDK_EXPORT void dbg_utils_pprinter_counters_group_sub_header_print(const void *stream, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* Tables: a headline, then one call per row. The row calls return the text
 * row's width (0 without a text output); the separated form adds a line of
 * that many '-' after the row. */
SDK_EXPORT void dbg_utils_pprinter_table_headline_with_name_print(const void *stream,
                                                                  const dbg_utils_table_column_t *columns,
                                                                  const char *table_name);
SDK_EXPORT uint32_t dbg_utils_pprinter_table_data_line_nosep_print(const void *stream,
                                                                   dbg_utils_table_column_t *columns);
SDK_EXPORT uint32_t dbg_utils_pprinter_table_data_line_print(const void *stream, dbg_utils_table_column_t *columns);

/* Draws the index tree in text and as a "root" object in JSON; a root above
 * max_node draws nothing and logs an error. */
SDK_EXPORT void dbg_utils_pprinter_binary_tree_draw(const void *stream, const dbg_utils_tree_t *tree);

/* JSON only: a named object or array, a bare string element, an anonymous
 * object at the level, and the name of the next table array (see
 * dbg_utils_json_printer.h). */
SDK_EXPORT void dbg_utils_pprinter_json_header_object_create(const void *stream, uint32_t level, const char *name,
                                                             int32_t is_array);
SDK_EXPORT void dbg_utils_pprinter_json_string_object_create(const void *stream, uint32_t level, const char *str);
SDK_EXPORT void dbg_utils_pprinter_json_table_item_create(const void *stream, uint32_t level);
SDK_EXPORT void dbg_utils_pprinter_json_table_name_set(const void *stream, const char *name);

SDK_END_DECLS

#endif
