/* Table-driven CRCs over byte buffers: 16 bits (reflected or MSB-first), any
 * width from 1 to 16 bits (MSB-first) and 32 bits (reflected or MSB-first).
 * Every CRC starts from 0 and has no final XOR or reflection.
 *
 * The caller owns one zero-filled table per polynomial and variant. The first
 * call that finds the table's flag 0 fills it for the polynomial it passes;
 * later calls use the table whatever polynomial they pass. A table is filled
 * once before it is shared between threads: the flag is written last. */
#ifndef CRC_H
#define CRC_H

#include <stdint.h>

#include "sdk_export.h"

SDK_BEGIN_DECLS

typedef struct crc16_table {
    uint32_t initialized;
    uint16_t entries[256];
} crc16_table_t;

typedef struct crc32_table {
    uint32_t initialized;
    uint32_t entries[256];
} crc32_table_t;

/* Variants of the 32-bit CRC. */
#define CRC32_VARIANT_MSB_FIRST 0u
#define CRC32_VARIANT_REFLECTED 1u

/* Reflected CRC-16; a null buffer only fills the table and gives 0. */
SDK_EXPORT uint16_t crc_16(crc16_table_t *table, const uint8_t *buf, uint64_t len, uint16_t poly);
/* One byte of crc_16. */
SDK_EXPORT uint16_t update_crc_16(crc16_table_t *table, uint16_t crc, uint8_t byte, uint16_t poly);
/* MSB-first CRC-16; a null buffer only fills the table and gives 0. */
SDK_EXPORT uint16_t crc_16_msb(crc16_table_t *table, const uint8_t *buf, uint64_t len, uint16_t poly);
/* MSB-first CRC of `width` bits (1 to 16) in the low bits of the result. A
 * width outside 1 to 16 gives 0 and leaves the table alone. */
SDK_EXPORT uint16_t crc_msb(crc16_table_t *table, const uint8_t *buf, uint64_t len, uint16_t poly, uint16_t width);

/* Zeroes flag and entries; a null table is ignored. */
SDK_EXPORT void crc32_flush_table(crc32_table_t *table);
/* Refills the table for the polynomial and variant and sets the flag; an
 * unknown variant leaves the entries 0. */
SDK_EXPORT void crc32_init_table(crc32_table_t *table, uint32_t poly, uint32_t variant);
/* 32-bit CRC. A null buffer, a zero length or an unknown variant gives 0; an
 * unknown variant leaves the table untouched. */
SDK_EXPORT uint32_t crc32_hash(crc32_table_t *table, const uint8_t *buf, uint64_t len, uint32_t poly, uint32_t variant);
/* Writes the flag and the 256 entries to standard output. */
SDK_EXPORT void crc32_print_table(const crc32_table_t *table);

SDK_END_DECLS

#endif
