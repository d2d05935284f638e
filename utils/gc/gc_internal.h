/* Shared by the collector's units and their tests; not exported. */
#ifndef GC_INTERNAL_H
#define GC_INTERNAL_H

#include <stdint.h>

#include "gc_db.h"
#include "sdk_log.h"
#include "sdk_timer.h"

/* The collector's log module ("GC"), shared by its units. */
extern const sdk_log_module g_gc_log;

/* The collector's five commands on the debug-command channel. */
void gc_debug_cmds_register(void);
void gc_debug_cmds_unregister(void);

/* Printable names of messages and dumps; "UNKNOWN" out of range. */
const char *gc_object_type_name(uint32_t type); /* "UENGINE_UTCAM" for 19 to 147 */
const char *gc_fence_type_name(uint32_t fence_type);
const char *gc_state_name(uint32_t state);
const char *gc_subtype_name(uint32_t subtype);

template <typename F>
class GcScopeExit {
public:
    explicit GcScopeExit(F f) : f_(f) {}
    ~GcScopeExit() { f_(); }
    GcScopeExit(const GcScopeExit &) = delete;
    GcScopeExit &operator=(const GcScopeExit &) = delete;

private:
    F f_;
};

/* Entry trace now and exit trace on every return of a traced function; the
 * expansion sits in the unit, so the traces carry its file name. */
#define GC_TRACE(log)                                                                                    \
    SDK_ENTER(log);                                                                                       \
    const char *const gc_trace_fn_ = __func__;                                                           \
    GcScopeExit gc_trace_leave_{[gc_trace_fn_] {                                                         \
        if (sdk_log_traces_enabled(&(log)))                                                               \
            SDK_DBG_AS_(log, gc_trace_fn_, __LINE__, "%s - left \n", gc_trace_fn_);                      \
    }}

/* The timer registry as the collector reaches it; tests may wrap it and
 * restore gc_timer_default. */
typedef struct gc_timer_ops {
    utils_status_t (*get)(uint32_t cmd, sdk_timer_type_t type, void *data, uint32_t data_len, uint32_t priority,
                          sdk_timer_handle_t *p_timer_hdl);
    utils_status_t (*put)(sdk_timer_handle_t timer_hdl);
    utils_status_t (*start)(sdk_timer_handle_t timer_hdl, uint32_t interval_ms);
} gc_timer_ops;

extern gc_timer_ops gc_timer;
extern const gc_timer_ops gc_timer_default;

/* The post-queue thread's health handle once the thread has registered it,
 * null before: the descriptor it waits on. */
void *gc_post_queue_health_handle(void);

#endif
