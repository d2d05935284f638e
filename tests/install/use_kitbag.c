/* A C program built against the installed libkitbag, which also hands its
 * users cJSON and xxHash. */
#include <stdio.h>

#include <cJSON.h>
#include <xxhash.h>

#include "bit_vector.h"
#include "gc.h"
#include "utils_status.h"

int main(void)
{
    bit_vector_t *bv = NULL;
    if (bit_vector_allocate(64, &bv) != UTILS_STATUS_SUCCESS || bv == NULL)
        return 1;
    if (bit_vector_set(bv, 3) != UTILS_STATUS_SUCCESS || bv->words[0] != 8u)
        return 1;
    if (bit_vector_free(bv) != UTILS_STATUS_SUCCESS)
        return 1;
    cJSON *json = cJSON_Parse("{\"a\": 1}");
    if (json == NULL)
        return 1;
    cJSON_Delete(json);
    printf("kitbag: xxh32 %08x\n", (unsigned)XXH32("kitbag", 6, 0));
    return 0;
}
