/* Compiled as C: the bit vector record keeps its C layout, 16 bytes of
 * header with the words right after them, whatever C++ declares. */
#include <stddef.h>

#include "bit_vector.h"

_Static_assert(sizeof(bit_vector_t) == 16, "bit vector header size");
_Static_assert(offsetof(bit_vector_t, words) == 16, "bit vector words offset");
