/* Timer registry: turns timer expiries into jobs of the SDK's job queue.
 * A client takes a slot for a command, data and priority and starts it; at
 * each expiry the one registered job callback receives the slot's command,
 * data, data length and priority and answers whether the job was taken. */
#ifndef SDK_TIMER_H
#define SDK_TIMER_H

#include <stdint.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

#define SDK_TIMER_MAX_TIMERS 158u

/* Slot number, 0 to SDK_TIMER_MAX_TIMERS - 1. */
typedef uint32_t sdk_timer_handle_t;

typedef enum sdk_timer_type {
    SDK_TIMER_TYPE_PERIODIC_E = 0, /* re-armed after every job taken */
    SDK_TIMER_TYPE_ONE_SHOT_E = 1,
    SDK_TIMER_TYPE_MIN_E = SDK_TIMER_TYPE_PERIODIC_E,
    SDK_TIMER_TYPE_MAX_E = SDK_TIMER_TYPE_ONE_SHOT_E,
} sdk_timer_type_t;

#define SDK_TIMER_PRIORITY_MAX 2u

/* Runs on the timer thread under the registry lock, so it must only hand the
 * job on (queue it) and must not call any sdk_timer_ function.
 * Answer 0: job taken; 10 (no resource): retry after the timer's interval;
 * anything else: logged, and the timer is not re-armed. */
typedef utils_status_t (*sdk_timer_job_cb_t)(uint32_t cmd, void *data, uint32_t data_len, uint8_t priority);

SDK_EXPORT utils_status_t sdk_timer_init(void);
SDK_EXPORT utils_status_t sdk_timer_deinit(void);
/* Replaces the job callback (null clears it); it survives deinit and init. */
SDK_EXPORT void sdk_timer_register_cb(sdk_timer_job_cb_t job_cb);
/* The data are not copied: they must stay valid while the slot is held. */
SDK_EXPORT utils_status_t sdk_timer_get(uint32_t cmd, sdk_timer_type_t type, void *data, uint32_t data_len,
                                       uint32_t priority, sdk_timer_handle_t *p_timer_hdl);
/* Waits for a running expiry of the slot to finish before it returns. */
SDK_EXPORT utils_status_t sdk_timer_put(sdk_timer_handle_t timer_hdl);
/* Restarts a running timer; a one-shot timer may take 0 ms. Takes the
 * registry lock, so the caller must not hold a lock the job callback takes. */
SDK_EXPORT utils_status_t sdk_timer_start(sdk_timer_handle_t timer_hdl, uint32_t interval_ms);
SDK_EXPORT utils_status_t sdk_timer_stop(sdk_timer_handle_t timer_hdl);
SDK_EXPORT utils_status_t sdk_timer_log_verbosity_level_set(uint32_t level);

SDK_END_DECLS

#endif
