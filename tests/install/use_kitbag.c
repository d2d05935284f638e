/* A C program built against the installed libkitbag. */
#include <stdio.h>

#include "bit_vector.h"
#include "gc.h"
#include "utils_status.h"

int main(void)
{
    bit_vector_t *bv = NULL;
    if (bit_vector_allocate(64, &bv) != UTILS_STATUS_SUCCESS || bv == NULL)
        return 1;
    if (bit_vector_free(bv) != UTILS_STATUS_SUCCESS)
        return 1;
    printf("kitbag: %p\n", (void *)&gc_init);
    return 0;
}
