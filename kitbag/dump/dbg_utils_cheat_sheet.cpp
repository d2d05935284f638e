// Cheat sheet: one indented line per module, sub-module and general header.
#include "dbg_utils_cheat_sheet.h"

#include <cstring>

#include "dbg_utils_engines.h"
#include "qz_comp.h"

namespace dbgdump {

// The title is cut by utf8_cut to 48 bytes. The line is kind-1 tabs, then the title and '\n', so
// length grows by kind+n: kind 2 with "Ports" adds "\tPorts\n", 7 bytes. The check keeps the
// terminator within index kCheatSheetMax. A line that does not fit is dropped silently.
void cheat_sheet_record(char *text, uint64_t *length, uint32_t kind, const char *title)
{
    constexpr size_t kTitleMax = 48;
    size_t n = utf8_cut(title, kTitleMax);
    uint64_t used = *length;
    if (used > kCheatSheetMax || kCheatSheetMax - used < kind + n)
        return;
    char *p = text + used;
    for (uint32_t i = 1; i < kind; i++)
        *p++ = '\t';
    std::memcpy(p, title, n);
    p[n] = '\n';
    p[n + 1] = '\0';
    *length = used + kind + n;
}

} // namespace dbgdump

namespace {

// Recording stops once dbg_utils_cheat_sheet_print has cleared enabled.
void record(dbg_utils_cheat_sheet_t *sheet, uint32_t kind, const char *title)
{
    if (sheet->enabled)
        dbgdump::cheat_sheet_record(sheet->text, &sheet->length, kind, title);
}

} // namespace

extern "C" {

dbg_utils_cheat_sheet_t *dbg_utils_cheat_sheet_create(void)
{
    auto *sheet = static_cast<dbg_utils_cheat_sheet_t *>(cl_malloc(sizeof(dbg_utils_cheat_sheet_t)));
    if (!sheet)
        return nullptr;
    // Zeroing leaves the text empty and terminated with length 0.
    std::memset(sheet, 0, sizeof *sheet);
    sheet->enabled = 1;
    return sheet;
}

void dbg_utils_cheat_sheet_destroy(dbg_utils_cheat_sheet_t *sheet)
{
    cl_free(sheet);
}

void dbg_utils_cheat_sheet_module_header_print(dbg_utils_cheat_sheet_t *sheet, const char *title)
{
    record(sheet, 1, title);
}

void dbg_utils_cheat_sheet_sub_module_header_print(dbg_utils_cheat_sheet_t *sheet, const char *title)
{
    record(sheet, 2, title);
}

void dbg_utils_cheat_sheet_general_header_print(dbg_utils_cheat_sheet_t *sheet, const char *title)
{
    record(sheet, 3, title);
}

// The pointer is the sheet's own text and stays valid while the sheet lives. Later titles are no
// longer recorded.
void dbg_utils_cheat_sheet_print(dbg_utils_cheat_sheet_t *sheet, const char **text_p)
{
    *text_p = sheet->text;
    sheet->enabled = 0;
}

// A source that does not fit whole is dropped entirely.
void dbg_utils_cheat_sheet_append(dbg_utils_cheat_sheet_t *dst, const dbg_utils_cheat_sheet_t *src)
{
    if (dst->length > dbgdump::kCheatSheetMax || src->length > dbgdump::kCheatSheetMax - dst->length)
        return;
    std::memcpy(dst->text + dst->length, src->text, src->length);
    dst->length += src->length;
    // The destination may come from a clone: its tail is not known to be zero.
    dst->text[dst->length] = '\0';
}

// The clone is enabled whatever the source's state, and only the source's text is copied.
dbg_utils_cheat_sheet_t *dbg_utils_cheat_sheet_clone(const dbg_utils_cheat_sheet_t *src)
{
    dbg_utils_cheat_sheet_t *sheet = dbg_utils_cheat_sheet_create();
    if (sheet)
        dbg_utils_cheat_sheet_append(sheet, src);
    return sheet;
}

// The level is ignored.
utils_status_t dbg_utils_cheat_sheet_log_verbosity_level_set(uint32_t)
{
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
