/* The one place where libkitbag reads the clock and sleeps, so that tests can
 * drive waiting code deterministically. */
#ifndef KB_TIME_H
#define KB_TIME_H

#include <stdint.h>

typedef struct kb_time_ops {
    uint64_t (*now_us)(void);        /* monotonic enough microseconds */
    void (*sleep_us)(uint64_t usec); /* blocks the calling thread */
} kb_time_ops;

/* Current operations; tests may replace them and restore kb_time_default. */
extern kb_time_ops kb_time;
extern const kb_time_ops kb_time_default;

#endif
