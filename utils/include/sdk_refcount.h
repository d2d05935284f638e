/* Named reference counting: a reference count and each of its references
 * carry a printable name (a print function and a small copied data block),
 * so that holders can be listed when a count cannot be destroyed. */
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
 * print, normally buf. data_p is the copied name data, or null. */
typedef char *(*sdk_refcount_print_func_t)(char *buf, size_t buf_len, const void *data_p);

typedef struct sdk_ref_name_data {
    sdk_refcount_print_func_t print_func_p; /* required */
    const void *data_p;                     /* may be null: no data */
    size_t data_len;                        /* at most SDK_REFCOUNT_NAME_DATA_MAX */
} sdk_ref_name_data_t;

/* Called once each time the count drops to 0; its result is ignored. It may
 * deinit the reference count that called it. */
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

SDK_EXPORT utils_status_t sdk_refcount_system_init(void);
SDK_EXPORT utils_status_t sdk_refcount_system_deinit(int32_t force);

SDK_EXPORT utils_status_t sdk_refcount_init(sdk_refcount_t *refcount_p, const sdk_ref_name_data_t *ref_name_data,
                                           const sdk_refcount_delete_info_t *delete_info);
SDK_EXPORT utils_status_t sdk_refcount_deinit(sdk_refcount_t *refcount_p, int32_t force);

SDK_EXPORT utils_status_t sdk_refcount_inc(sdk_refcount_t *refcount_p, const sdk_ref_name_data_t *ref_name_data,
                                          sdk_reference_t *reference);
SDK_EXPORT utils_status_t sdk_refcount_dec(sdk_refcount_t *refcount_p, sdk_reference_t *reference);
SDK_EXPORT utils_status_t sdk_refcount_rename_ref(sdk_reference_t *reference, const sdk_ref_name_data_t *ref_name_data);

SDK_EXPORT utils_status_t sdk_refcount_get(const sdk_refcount_t *refcount_p, uint32_t *count_p);
SDK_EXPORT utils_status_t sdk_refcount_getname_ref(const sdk_refcount_t *refcount_p, int32_t references_name_len,
                                                  char *references_name);

SDK_EXPORT const char *print_reference_name(sdk_ref_name_print_t *ref_name);

/* Dumps every reference count and its holders through the pretty printer
 * registration of stream; callers serialise it with the calls that change
 * reference counts and references. */
SDK_EXPORT void sdk_refcount_debug_dump(FILE *stream);

SDK_END_DECLS

#endif
