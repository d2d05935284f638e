/* Timer registry: turns timer expiries into jobs of the SDK's job queue.
 * A client takes a slot for a command, data and priority and starts it; at
 * each expiry the one registered job callback receives the slot's command,
 * data, data length and priority and answers whether the job was taken.
 *
 * The SDK's process, before any client:
 *     sdk_timer_init();
 *     sdk_timer_register_cb(queue_job);
 * A client:
 *     sdk_timer_get(cmd, SDK_TIMER_TYPE_PERIODIC_E, &ctx, sizeof ctx, 0, &hdl);
 *     sdk_timer_start(hdl, 1000);
 *     sdk_timer_stop(hdl);
 *     sdk_timer_put(hdl);
 *
 * Expiries run on the component library's timer thread under the registry
 * lock. The calls on a handle answer UTILS_STATUS_NOT_INITIALIZED before
 * init, UTILS_STATUS_PARAM_ERROR for a handle of SDK_TIMER_MAX_TIMERS or
 * more and UTILS_STATUS_ENTRY_NOT_FOUND for a free slot; a failure of the
 * component library's timers is UTILS_STATUS_ERROR. */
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
 * Answer UTILS_STATUS_SUCCESS: job taken; UTILS_STATUS_NO_RESOURCES: retry
 * after the timer's interval; anything else: logged, and the timer is not
 * re-armed. A callback that throws (C++) counts as one that answered
 * UTILS_STATUS_ERROR. */
typedef utils_status_t (*sdk_timer_job_cb_t)(uint32_t cmd, void *data, uint32_t data_len, uint8_t priority);

/* Empties every slot; UTILS_STATUS_ALREADY_INITIALIZED when set up. */
SDK_EXPORT utils_status_t sdk_timer_init(void);
/* Stops and frees every slot in use (waiting for running expiries);
 * UTILS_STATUS_NOT_INITIALIZED when not set up. */
SDK_EXPORT utils_status_t sdk_timer_deinit(void);
/* Replaces the job callback (null clears it); it survives deinit and init.
 * Before init nothing is stored. */
SDK_EXPORT void sdk_timer_register_cb(sdk_timer_job_cb_t job_cb);
/* Takes the lowest free slot, stopped, and writes its handle. The data are
 * not copied: they must stay valid while the slot is held.
 * UTILS_STATUS_PARAM_NULL for a null p_timer_hdl; UTILS_STATUS_PARAM_ERROR
 * for a bad type or a priority above SDK_TIMER_PRIORITY_MAX;
 * UTILS_STATUS_NO_RESOURCES when every slot is taken. */
SDK_EXPORT utils_status_t sdk_timer_get(uint32_t cmd, sdk_timer_type_t type, void *data, uint32_t data_len,
                                        uint32_t priority, sdk_timer_handle_t *p_timer_hdl);
/* Frees the slot; waits for a running expiry of the slot to finish before
 * it returns. */
SDK_EXPORT utils_status_t sdk_timer_put(sdk_timer_handle_t timer_hdl);
/* (Re)starts the timer with the interval, kept for every re-arm; a one-shot
 * timer may take 0 ms, a periodic one not (UTILS_STATUS_PARAM_ERROR). Takes
 * the registry lock, so the caller must not hold a lock the job callback
 * takes. */
SDK_EXPORT utils_status_t sdk_timer_start(sdk_timer_handle_t timer_hdl, uint32_t interval_ms);
/* Stops the timer; the slot stays taken and can be started again. */
SDK_EXPORT utils_status_t sdk_timer_stop(sdk_timer_handle_t timer_hdl);
/* Level of "TIMER" (initially 3); always UTILS_STATUS_SUCCESS. */
SDK_EXPORT utils_status_t sdk_timer_log_verbosity_level_set(uint32_t level);

SDK_END_DECLS

#endif
