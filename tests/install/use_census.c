/* A C program built against the installed libcensus with its package's
 * flags alone: it calls a function of every header they reach, libcensus's
 * and the SDK utilities'. */
#include <stdio.h>

#include "dbg_dump_modules.h"
#include "qz_utils.h"

int main(void)
{
    const char *name = dbg_dump_modules_str(DBG_DUMP_MODULE_MIN_E);
    if (name == NULL)
        return 1;
    printf("census: %s, %s\n", name, qz_status_str(QZ_STATUS_SUCCESS));
    return 0;
}
