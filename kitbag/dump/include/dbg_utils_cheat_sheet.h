/* Cheat sheet: the table of contents of a debug dump. While enabled it records
 * one line per module, sub-module and general header title. Normally filled
 * through the pretty printer (dbg_utils_pprinter.h), which never owns it:
 * the creator destroys the sheet. Nothing here reports a failure; no lock. */
#ifndef DBG_UTILS_CHEAT_SHEET_H
#define DBG_UTILS_CHEAT_SHEET_H

#include <stdint.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

typedef struct dbg_utils_cheat_sheet dbg_utils_cheat_sheet_t;

/* A new enabled, empty sheet, or null when out of memory. */
SDK_EXPORT dbg_utils_cheat_sheet_t *dbg_utils_cheat_sheet_create(void);
/* Frees the sheet (its text with it); null is ignored. */
SDK_EXPORT void dbg_utils_cheat_sheet_destroy(dbg_utils_cheat_sheet_t *sheet);

/* Record a title (cut at 48 characters) indented by none, one or two tabs;
 * a title that no longer fits is dropped. */
SDK_EXPORT void dbg_utils_cheat_sheet_module_header_print(dbg_utils_cheat_sheet_t *sheet, const char *title);
SDK_EXPORT void dbg_utils_cheat_sheet_sub_module_header_print(dbg_utils_cheat_sheet_t *sheet, const char *title);
SDK_EXPORT void dbg_utils_cheat_sheet_general_header_print(dbg_utils_cheat_sheet_t *sheet, const char *title);

/* Hands out the sheet's terminated text and stops recording for good. The
 * text stays owned by the sheet. */
SDK_EXPORT void dbg_utils_cheat_sheet_print(dbg_utils_cheat_sheet_t *sheet, const char **text_p);

/* Appends src's text to dst when both fit together; otherwise nothing. */
SDK_EXPORT void dbg_utils_cheat_sheet_append(dbg_utils_cheat_sheet_t *dst, const dbg_utils_cheat_sheet_t *src);

/* A new enabled sheet holding a copy of src's text, or null. */
SDK_EXPORT dbg_utils_cheat_sheet_t *dbg_utils_cheat_sheet_clone(const dbg_utils_cheat_sheet_t *src);

/* The sheet logs nothing; kept so that all printers take the same setter. */
SDK_EXPORT utils_status_t dbg_utils_cheat_sheet_log_verbosity_level_set(uint32_t level);

SDK_END_DECLS

#endif
