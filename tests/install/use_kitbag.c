/* A C program built against the installed libkitbag with its package's flags
 * alone. It calls a function of every header those flags reach: libkitbag's,
 * the SDK utilities' and the complib headers that libkitbag's include, and
 * cJSON and xxHash, which the library hands its users. */
#include <stdio.h>
#include <string.h>

#include <cJSON.h>
#include <complib/cl_list.h>
#include <complib/cl_qmap.h>
#include <complib/cl_qpool.h>
#include <complib/cl_spinlock.h>
#include <complib/cl_thread.h>
#include <xxhash.h>

#include "bit_vector.h"
#include "bloom_filter.h"
#include "bsort.h"
#include "crc.h"
#include "dbg_utils.h"
#include "dbg_utils_cheat_sheet.h"
#include "dbg_utils_json_printer.h"
#include "dbg_utils_pprinter.h"
#include "dbg_utils_txt_printer.h"
#include "gc.h"
#include "gc_db.h"
#include "gen_utils.h"
#include "id_allocator.h"
#include "psort.h"
#include "psort_db.h"
#include "qz_types.h"
#include "qz_utils.h"
#include "qz_utils_debug_cmd.h"
#include "sdk_export.h"
#include "sdk_refcount.h"
#include "sdk_timer.h"
#include "utils_status.h"

/* Prints which header's call went wrong and gives 1, so main can report the failure and exit
   non-zero in a single return statement. */
static int failed(const char *header)
{
    fprintf(stderr, "kitbag: the call through %s failed\n", header);
    return 1;
}

/* Hash callback for the bloom filter that sends every key to bucket 0; main only creates, sizes
   and destroys the filter and never adds a key through it. */
static uint16_t bucket_zero(const void *key, uint32_t key_len)
{
    (void)key;
    (void)key_len;
    return 0;
}

int main(void)
{
    /* libkitbag's headers. */
    if (strcmp(UTILS_STATUS_STR(UTILS_STATUS_SUCCESS), "Success") != 0 || UTILS_CL_STATUS_STR(CL_SUCCESS) == NULL)
        return failed("utils_status.h");
    /* 0xF0 has four set bits, so the population count must give 4. */
    if (gen_utils_bits(0xF0u) != 4u)
        return failed("gen_utils.h");
    crc16_table_t crc_table;
    /* An all-zero table counts as unfilled, so the first crc_16 call fills it from 0xA001 before
       hashing the nine digits. */
    memset(&crc_table, 0, sizeof crc_table);
    if (crc_16(&crc_table, (const uint8_t *)"123456789", 9, 0xA001) != 0xBB3Du)
        return failed("crc.h");
    /* Eight bytes hold the five-character result and its terminator with room to spare. */
    char capitalised[8];
    dbg_utils_string_capitalize("ab cd", capitalised);
    if (strcmp(capitalised, "Ab Cd") != 0)
        return failed("dbg_utils.h");
    if (dbg_utils_txt_printer_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("dbg_utils_txt_printer.h");
    if (dbg_utils_json_printer_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("dbg_utils_json_printer.h");
    if (dbg_utils_cheat_sheet_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("dbg_utils_cheat_sheet.h");
    if (dbg_utils_pprinter_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("dbg_utils_pprinter.h");
    /* Sixty-four bits fit in one word; setting bit 3 must leave that word at 1 << 3 = 8, which
       checks the bit order as well as the call. */
    bit_vector_t *bv = NULL;
    if (bit_vector_allocate(64, &bv) != UTILS_STATUS_SUCCESS || bv == NULL)
        return failed("bit_vector.h");
    if (bit_vector_set(bv, 3) != UTILS_STATUS_SUCCESS || bv->words[0] != 8u)
        return failed("bit_vector.h");
    if (bit_vector_free(bv) != UTILS_STATUS_SUCCESS)
        return failed("bit_vector.h");
    bloom_filter_t *bf = NULL;
    uint16_t buckets = 0;
    /* The chain short-circuits, so deinit runs only when init and size both succeeded and the size
       came back as the 16 buckets asked for. */
    if (bloom_filter_init(bucket_zero, 16, &bf) != UTILS_STATUS_SUCCESS ||
        bloom_filter_size(bf, &buckets) != UTILS_STATUS_SUCCESS || buckets != 16u ||
        bloom_filter_deinit(&bf) != UTILS_STATUS_SUCCESS)
        return failed("bloom_filter.h");
    id_allocator_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE);
    if (sdk_refcount_system_init() != UTILS_STATUS_SUCCESS || sdk_refcount_system_deinit(0) != UTILS_STATUS_SUCCESS)
        return failed("sdk_refcount.h");
    if (sdk_timer_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("sdk_timer.h");
    int fd = -1;
    /* Before any debug-command setup the fd query is expected to answer NOT_INITIALIZED, so that
       status, not success, is the pass condition. */
    if (qz_utils_debug_cmd_get_fd(&fd) != UTILS_STATUS_NOT_INITIALIZED)
        return failed("qz_utils_debug_cmd.h");
    if (psort_params_set() != UTILS_STATUS_SUCCESS)
        return failed("psort.h");
    /* A null argument must be turned away with PARAM_NULL, which exercises the call without
       needing any table. */
    if (psort_db_get_table_size(NULL) != UTILS_STATUS_PARAM_NULL)
        return failed("psort_db.h");
    if (bsort_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("bsort.h");
    if (gc_db_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("gc_db.h");
    if (gc_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE) != UTILS_STATUS_SUCCESS)
        return failed("gc.h");

    /* The SDK utilities' header, which libkitbag's headers include. */
    if (qz_status_str(QZ_STATUS_SUCCESS) == NULL || qz_access_cmd_str(QZ_ACCESS_CMD_SET) == NULL)
        return failed("qz_utils.h");

    /* The complib headers that libkitbag's headers include. */
    cl_spinlock_t lock;
    /* complib objects are constructed before they are initialised; the list and the pool below
       follow the same order. */
    cl_spinlock_construct(&lock);
    if (cl_spinlock_init(&lock) != CL_SUCCESS)
        return failed("complib/cl_spinlock.h");
    cl_spinlock_destroy(&lock);
    /* Any running machine reports at least one processor, so a count below 1 means the call
       failed. */
    if (cl_proc_count() < 1)
        return failed("complib/cl_thread.h");
    cl_list_t list;
    cl_list_construct(&list);
    if (cl_list_init(&list, 1) != CL_SUCCESS)
        return failed("complib/cl_list.h");
    cl_list_destroy(&list);
    cl_qmap_t map;
    cl_qmap_init(&map);
    if (cl_qmap_count(&map) != 0)
        return failed("complib/cl_qmap.h");
    /* The pool is constructed and destroyed without ever being initialised; only those two calls
       are exercised. */
    cl_qpool_t pool;
    cl_qpool_construct(&pool);
    cl_qpool_destroy(&pool);

    /* cJSON and xxHash reach this program through libkitbag's package flags, so parsing a small
       object and hashing a string check that they resolve as well. */
    cJSON *json = cJSON_Parse("{\"a\": 1}");
    if (json == NULL)
        return failed("cJSON.h");
    cJSON_Delete(json);
    /* XXH32 hashes the six letters of "kitbag" without the terminator, with seed 0; the value is
       printed, not compared. */
    printf("kitbag: %s, xxh32 %08x\n", qz_status_str(QZ_STATUS_SUCCESS), (unsigned)XXH32("kitbag", 6, 0));
    return 0;
}
