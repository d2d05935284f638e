/* Debug-dump values: the kinds handed to every print call, the column record
 * of dumped tables, the index tree the tree drawers take, and the string
 * helpers the printers share. */
#ifndef DBG_UTILS_H
#define DBG_UTILS_H

#include <stddef.h>
#include <stdint.h>

#include "kb_export.h"

KB_BEGIN_DECLS

/* Kind of a dumped value; the value pointer addresses, by kind:
 *  UINT8/16/32/64: an unsigned integer of that width;
 *  HEX, HEX_LOWER: unsigned 32-bit; HEX16: unsigned 16-bit; UINT64_HEX: 64-bit;
 *  STRING, EXT_STRING: the terminated string itself (EXT_STRING wraps in text);
 *  BOOL: a 32-bit integer; MAC_ADDR: six bytes; 3BYTES: three bytes;
 *  IPV4, IPV4_2: a host-order 32-bit address;
 *  IPV6: four host-order 32-bit words, most significant first;
 *  DOUBLE: a double; INT: a signed 32-bit integer;
 *  BUFFER: a dbg_utils_buffer_t (table rows and the length-taking field only).
 * PARAM_LAST_E only marks the terminating entry of a column array. */
typedef uint32_t dbg_utils_param_type;

enum {
    PARAM_UINT8_E = 0,
    PARAM_UINT16_E = 1,
    PARAM_UINT32_E = 2,
    PARAM_UINT64_E = 3,
    PARAM_HEX_E = 4,
    PARAM_STRING_E = 5,
    PARAM_EXT_STRING_E = 6,
    PARAM_BOOL_E = 7,
    PARAM_MAC_ADDR_E = 8,
    PARAM_IPV4_E = 9,
    PARAM_IPV4_2_E = 10,
    PARAM_IPV6_E = 11,
    PARAM_3BYTES_E = 12,
    PARAM_DOUBLE_E = 13,
    PARAM_INT_E = 14,
    PARAM_HEX16_E = 15,
    PARAM_BUFFER_E = 16,
    PARAM_HEX_LOWER_E = 17,
    PARAM_UINT64_HEX_E = 18,
    PARAM_LAST_E = 19,
};

/* Bytes of a PARAM_BUFFER_E value; text output refuses more than 200. */
#define DBG_UTILS_BUFFER_MAX_LEN 200

typedef struct dbg_utils_buffer {
    uint32_t len;
    const uint8_t *data_p;
} dbg_utils_buffer_t;

/* One column of a dumped table. An entry with a null name ends the array.
 * Before each row the caller points data_p at that row's value. The text row
 * printer caps width at 149 in this record and may move data_p of wrapped
 * long strings while it works, restoring them before it returns. */
typedef struct dbg_utils_table_column {
    const char *name;
    uint32_t width;
    dbg_utils_param_type type;
    const void *data_p;
} dbg_utils_table_column_t;

/* Child index 0 means no child, so node 0 can only be the root. */
typedef struct dbg_utils_tree_node {
    uint32_t left;
    uint32_t right;
    uint32_t spare;
} dbg_utils_tree_node_t;

/* nodes[i] describes node i, for i from 0 to max_node. */
typedef struct dbg_utils_tree {
    uint32_t root;
    uint32_t max_node;
    dbg_utils_tree_node_t *nodes;
} dbg_utils_tree_t;

/* Writes the value text of `type` into buf (cut to size - 1 characters and
 * terminated). Kind 16 and kinds above 18 are refused: buf is left as it was. */
KB_EXPORT void __field_to_buf_convert(char *buf, size_t size, const void *value_p, uint32_t type);

/* Copies the printf letters of `type` ("u", "llu", "X", "s", ".2f", ...) into
 * dst, which holds at least four bytes; a kind above 18 gives "u". */
KB_EXPORT void __type_to_str(uint32_t type, char *dst);

/* Renders count bytes as lower-case hex pairs joined by ':' into buf of len
 * bytes, as many whole pairs as fit; returns buf. */
KB_EXPORT char *dbg_utils_string_hex_get(char *buf, int32_t len, const uint8_t *data, int32_t count);

/* In place: tabs and line feeds become blanks. */
KB_EXPORT void dbg_utils_string_return_remove(char *str);

/* In place: drops the leading blanks and tabs. */
KB_EXPORT void dbg_utils_string_leading_sp_remove(char *str);

/* dst (strlen(src) + 1 bytes) gets src with the first letter of every
 * blank-separated word in upper case. Plain text only: formats are
 * capitalised by the pretty printer, which leaves conversions alone. */
KB_EXPORT void dbg_utils_string_capitalize(const char *src, char *dst);

KB_END_DECLS

#endif
