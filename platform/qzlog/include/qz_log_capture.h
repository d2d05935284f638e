/* Test hooks of the logging stand-in: record every message so tests can assert
 * on exact texts. Not part of the SDK's logging interface. */
#ifndef QZ_LOG_CAPTURE_H
#define QZ_LOG_CAPTURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum qz_log_channel {
    QZ_LOG_CHANNEL_LOG = 0,   /* qz_log */
    QZ_LOG_CHANNEL_TRACE = 1, /* qz_trace_cbuff_log */
} qz_log_channel_t;

typedef struct qz_log_record {
    qz_log_channel_t channel;
    uint32_t severity; /* 0 for the trace channel */
    char module[64];   /* empty for the trace channel */
    char text[1024];   /* formatted; longer messages are cut */
} qz_log_record_t;

/* Starts (or restarts) capturing: clears what was captured before. */
__attribute__((visibility("default"))) void qz_log_capture_start(void);
/* Stops capturing; captured records stay readable until the next start. */
__attribute__((visibility("default"))) void qz_log_capture_stop(void);
__attribute__((visibility("default"))) size_t qz_log_capture_count(void);
/* Copies record i into *rec; returns 0, or -1 when i is out of range. */
__attribute__((visibility("default"))) int qz_log_capture_get(size_t i, qz_log_record_t *rec);
/* Nonzero: qz_log also writes to standard error (the default). */
__attribute__((visibility("default"))) void qz_log_set_stderr(int enable);
/* The circular trace buffer, oldest first, joined; returns the length written
 * (without the terminator) into buf of size len. */
__attribute__((visibility("default"))) size_t qz_log_trace_dump(char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
