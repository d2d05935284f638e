/* Shared by the collector's units and their tests; not exported. */
#ifndef GC_INTERNAL_H
#define GC_INTERNAL_H

#include <stdint.h>

#include "gc.h"
#include "gc_db.h"
#include "sdk_log.h"
#include "sdk_scope_exit.h"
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

/* Entry trace now and exit trace on every return of a traced function; the
 * expansion sits in the unit, so the traces carry its file name. */
/* clang-format off */
#define GC_TRACE(log)                                                                                    \
    SDK_ENTER(log);                                                                                       \
    const char *const gc_trace_fn_ = __func__;                                                           \
    sdk::scope_exit gc_trace_leave_{[gc_trace_fn_] {                                                     \
        if (sdk_log_traces_enabled(&(log)))                                                               \
            SDK_DBG_AS_(log, gc_trace_fn_, __LINE__, "%s - left \n", gc_trace_fn_);                      \
    }}
/* clang-format on */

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

/* What the collector's parts (gc.cpp, gc_object.cpp, gc_fence.cpp,
 * gc_timer_jobs.cpp, gc_post_queue.cpp) share; each part keeps the rest to
 * itself. */
namespace gcunit {

constexpr uint32_t kTimerCmd = 0;
constexpr uint32_t kNoLimit = UINT32_MAX;

struct gc_module_t {
    gc_ops_t ops;
    gc_init_params_t params;        // current: gc_interval_s may be adapted
    uint32_t configured_interval_s; // as given to gc_init
    uint32_t fence_type;            // of the fence started and not yet seen complete
    uint32_t slow_seq;
    uint32_t fast_seq;
    sdk_timer_handle_t global_timer;
    sdk_timer_handle_t completion_timer;
    uint32_t threshold_pass[GC_OBJECT_TYPE_NUM_E];
};

extern gc_module_t g_gc;

/* gc.cpp: the module's state and the messages every part gives. */
bool initialized();
utils_status_t module_not_initialized();
utils_status_t null_param(const char *name);
utils_status_t start_timer(sdk_timer_handle_t handle, uint32_t interval_ms);
utils_status_t put_timer(sdk_timer_handle_t handle);
utils_status_t failed_for_type(utils_status_t rc, const char *step, uint32_t type);

/* gc_object.cpp: type checks and the type record's timer fields. */
utils_status_t check_module_and_type(uint32_t type);
utils_status_t type_timer_handle(uint32_t type, uint32_t *handle);
utils_status_t set_timer_started(uint32_t type, uint32_t started);

/* gc_fence.cpp: sequence numbers, fence operations, completion. */
uint32_t &seq_of(uint32_t kind);
bool fence_passed_sync(const gc_object_data_t &o, uint32_t fence_type);
utils_status_t op_fence_start(uint32_t kind);
/* The process's fence state (slot 1); a failure, or no slot, is logged as
 * the caller's. */
utils_status_t read_fence_state(uint32_t *state, const char *func);
utils_status_t op_post_queue_type(uint32_t type, bool *to_post);
utils_status_t complete_object(const gc_object_data_t &obj, const gc_object_attributes_t &attr, bool timer_run,
                               uint32_t *hw_ops);
utils_status_t __process_queue_sync(uint32_t type, uint32_t amount);

/* gc_post_queue.cpp: the queue's life, tied to gc_init and gc_deinit. */
utils_status_t post_queue_setup(const gc_init_params_t &p);
void post_queue_teardown();
bool post_queue_exists();

} // namespace gcunit

#endif
