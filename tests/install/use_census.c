/* A C program built against the installed libcensus. */
#include <stdio.h>

#include "dbg_dump_modules.h"

int main(void)
{
    const char *name = dbg_dump_modules_str(DBG_DUMP_MODULE_MIN_E);
    if (name == NULL)
        return 1;
    printf("census: %s\n", name);
    return 0;
}
