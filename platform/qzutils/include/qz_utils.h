/* SDK utilities library: status and access-command texts, and the record that
 * names the target of a debug dump. */
#ifndef QZ_UTILS_H
#define QZ_UTILS_H

#include <stdio.h>

#include "qz_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QZ_UTILS_API __attribute__((visibility("default")))

/* Where a module writes its debug dump. */
typedef struct dbg_dump_params {
    FILE *stream; /* the pretty-printer key the dump is registered under */
} dbg_dump_params_t;

/* The text of a status; "Unknown Status" for values without a name. */
QZ_UTILS_API const char *qz_status_str(qz_status_t status);
/* The name of an access command; "UNKNOWN" for values without a name. */
QZ_UTILS_API const char *qz_access_cmd_str(qz_access_cmd_t cmd);
/* QZ_STATUS_SUCCESS when the record can take a dump; QZ_STATUS_PARAM_NULL
 * for a null record or a record without a stream. */
QZ_UTILS_API qz_status_t utils_check_dbg_params(const dbg_dump_params_t *dbg_params);

#ifdef __cplusplus
}
#endif

#endif
