/* Logging library of the SDK: the calls the system makes. */
#ifndef QZ_LOG_H
#define QZ_LOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QZ_LOG_API __attribute__((visibility("default")))

/* Severity masks: each holds the bits of the ones below it. */
#define QZ_LOG_SEV_ERROR 1u
#define QZ_LOG_SEV_WARNING 3u
#define QZ_LOG_SEV_NOTICE 7u
#define QZ_LOG_SEV_INFO 15u
#define QZ_LOG_SEV_DEBUG 31u

QZ_LOG_API int qz_log(uint32_t severity, const char *module, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
QZ_LOG_API int qz_trace_cbuff_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Nonzero enables the function entry and exit traces at debug verbosity. */
QZ_LOG_API extern uint32_t g_qz_log_module_func_enable;

/* enable: nonzero opens the log; path and cb are accepted for compatibility
 * with the SDK's call (1, NULL, NULL) and otherwise ignored. */
QZ_LOG_API int qz_log_init(uint32_t enable, const char *path, void *cb);
QZ_LOG_API int qz_log_close(void);

#ifdef __cplusplus
}
#endif

#endif
