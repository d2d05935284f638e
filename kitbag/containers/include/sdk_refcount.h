/* Named reference counting: a reference count and each of its references
 * carry a printable name (a print function and a small copied data block),
 * so that holders can be listed when a count cannot be destroyed.
 *
 * A typical owner:
 *     sdk_refcount_system_init();                       // once per process
 *     sdk_ref_name_data_t name = {my_print, &obj_id, sizeof obj_id};
 *     sdk_refcount_delete_info_t del = {my_delete_cb, obj_id};
 *     sdk_refcount_t rc;
 *     sdk_refcount_init(&rc, &name, &del);
 *     sdk_reference_t ref;
 *     sdk_refcount_inc(&rc, &user_name, &ref);          // per holder
 *     sdk_refcount_dec(&rc, &ref);                      // 0: my_delete_cb runs
 *     sdk_refcount_deinit(&rc, 0);
 *
 * The library copies the name data; the records behind the handles are its
 * own, taken from pools and valid until deinit or dec. Every error is
 * logged whatever the level. Only the counts are atomic: callers serialise
 * the calls that create, destroy or rename counts and references. Every
 * call but sdk_refcount_system_init, print_reference_name and the dump
 * answers UTILS_STATUS_NOT_INITIALIZED before the system is set up, and a
 * null argument or name data over SDK_REFCOUNT_NAME_DATA_MAX bytes with
 * UTILS_STATUS_PARAM_ERROR. */
#ifndef SDK_REFCOUNT_H
#define SDK_REFCOUNT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Most bytes of name data a name record may carry. */
#define SDK_REFCOUNT_NAME_DATA_MAX 160
/* Buffer that print_reference_name hands to the print function. */
#define SDK_REFCOUNT_PRINT_NAME_LEN 130

/* Writes the printable name into buf (buf_len bytes) and returns the text to
 * print, normally buf. data_p is the copied name data, or null. One that
 * throws (C++) counts as a failed print: the name shows as "". */
typedef char *(*sdk_refcount_print_func_t)(char *buf, size_t buf_len, const void *data_p);

typedef struct sdk_ref_name_data {
    sdk_refcount_print_func_t print_func_p; /* required */
    const void *data_p;                     /* may be null: no data */
    size_t data_len;                        /* at most SDK_REFCOUNT_NAME_DATA_MAX */
} sdk_ref_name_data_t;

/* Called once each time the count drops to 0; its result is ignored. It may
 * deinit the reference count that called it. One that throws (C++) counts
 * as a failed one: the throw is logged and the decrement succeeds. */
typedef utils_status_t (*sdk_refcount_delete_cb_t)(uint64_t delete_context);

typedef struct sdk_refcount_delete_info {
    sdk_refcount_delete_cb_t delete_cb;
    uint64_t delete_context;
} sdk_refcount_delete_info_t;

typedef struct sdk_refcount_record *sdk_refcount_t;
typedef struct sdk_reference_record *sdk_reference_t;

/* A name record followed by the buffer its name is printed into. */
typedef struct sdk_ref_name_print {
    sdk_ref_name_data_t name_data;
    char name_buf[SDK_REFCOUNT_PRINT_NAME_LEN];
} sdk_ref_name_print_t;

/* Creates the record pools. UTILS_STATUS_ALREADY_INITIALIZED when set up;
 * a failed pool creation returns the component library's status as is. */
SDK_EXPORT utils_status_t sdk_refcount_system_init(void);
/* Frees every count and reference and the pools; no delete callback runs.
 * Without force any existing count (even at 0) refuses: UTILS_STATUS_ERROR. */
SDK_EXPORT utils_status_t sdk_refcount_system_deinit(int32_t force);

/* Creates a count of 0 named by ref_name_data and writes its handle;
 * delete_info may be null (no callback). UTILS_STATUS_NO_RESOURCES when the
 * pool is exhausted, UTILS_STATUS_NO_MEMORY for the name data. */
SDK_EXPORT utils_status_t sdk_refcount_init(sdk_refcount_t *refcount_p, const sdk_ref_name_data_t *ref_name_data,
                                            const sdk_refcount_delete_info_t *delete_info);
/* Destroys the count; force first frees its references. Without force a
 * count above 0 gives UTILS_STATUS_RESOURCE_IN_USE (the holders are logged)
 * and nothing changes. No delete callback runs. */
SDK_EXPORT utils_status_t sdk_refcount_deinit(sdk_refcount_t *refcount_p, int32_t force);

/* Adds a reference named by ref_name_data, writes its handle to *reference
 * and raises the count. UTILS_STATUS_NO_RESOURCES or UTILS_STATUS_NO_MEMORY
 * leave the count unchanged. */
SDK_EXPORT utils_status_t sdk_refcount_inc(sdk_refcount_t *refcount_p, const sdk_ref_name_data_t *ref_name_data,
                                           sdk_reference_t *reference);
/* Frees the reference (which must belong to this count) and lowers the
 * count; at 0 the delete callback runs on this thread. A count already at 0
 * gives UTILS_STATUS_PARAM_EXCEEDS_RANGE. */
SDK_EXPORT utils_status_t sdk_refcount_dec(sdk_refcount_t *refcount_p, sdk_reference_t *reference);
/* Replaces the reference's print function and, when data are given, its
 * name data; UTILS_STATUS_NO_MEMORY leaves the reference as it was. */
SDK_EXPORT utils_status_t sdk_refcount_rename_ref(sdk_reference_t *reference, const sdk_ref_name_data_t *ref_name_data);

/* Reads the count atomically. */
SDK_EXPORT utils_status_t sdk_refcount_get(const sdk_refcount_t *refcount_p, uint32_t *count_p);
/* Writes the names of the references, each followed by ", ", into the
 * buffer of references_name_len bytes (cut short and terminated; nothing
 * for a length of 0 or less). */
SDK_EXPORT utils_status_t sdk_refcount_getname_ref(const sdk_refcount_t *refcount_p, int32_t references_name_len,
                                                   char *references_name);

/* Prints the name record into its own buffer and returns the print
 * function's text ("" without a record or print function, or when the
 * print function throws). */
SDK_EXPORT const char *print_reference_name(sdk_ref_name_print_t *ref_name);

/* Dumps every reference count and its holders through the pretty printer
 * registration of stream; callers serialise it with the calls that change
 * reference counts and references. */
SDK_EXPORT void sdk_refcount_debug_dump(FILE *stream);

SDK_END_DECLS

#endif
