/* A C program built against the installed libcensus. */
#include <stdio.h>

#include "dbg_dump_modules.h"

int main(void)
{
    printf("census: %p\n", (void *)&dbg_dump_modules_init);
    return 0;
}
