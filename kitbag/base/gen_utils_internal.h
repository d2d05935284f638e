/* Internals of the utilities unit for its tests; the containers and psort
 * tests read its memory accounting too. Not exported. */
#ifndef GEN_UTILS_INTERNAL_H
#define GEN_UTILS_INTERNAL_H

#include <stdint.h>

/* Bytes outstanding of a memory type (0: all types). */
uint32_t gen_utils_mem_count(uint32_t type);

#endif
