/* Where libkitbag reads the clock, sleeps and takes the time of day for time
 * stamps, so that tests can drive waiting code deterministically. Not here:
 * waits on a descriptor (the channel's poll, whose deadline is read here; the
 * post-queue thread's health descriptor) and the timer registry's timers,
 * which keep the component library's time. */
#ifndef KB_TIME_H
#define KB_TIME_H

#include <stdint.h>
#include <time.h>

typedef struct kb_time_ops {
    uint64_t (*now_us)(void);        /* monotonic enough microseconds */
    void (*sleep_us)(uint64_t usec); /* blocks the calling thread */
    time_t (*wall_time)(void);       /* seconds since the epoch, for time stamps */
} kb_time_ops;

/* Current operations; tests may replace them and restore kb_time_default. */
extern kb_time_ops kb_time;
extern const kb_time_ops kb_time_default;

#endif
