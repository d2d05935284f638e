/* Compiled as C so that the registry's public header stays usable from C. */
#include "dbg_dump_modules.h"

const char *census_c_header_first_name(void);

const char *census_c_header_first_name(void)
{
    dbg_dump_module_info_t info = {0};
    (void)info;
    return dbg_dump_modules_str(DBG_DUMP_MODULE_MIN_E);
}
