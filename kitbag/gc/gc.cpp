// Garbage collector: set-up and teardown, parameters and the module dump,
// with the helpers its other parts share. Objects and pushes are in
// gc_object.cpp, fences and synchronous processing in gc_fence.cpp, the
// timer jobs in gc_timer_jobs.cpp, the post queue in gc_post_queue.cpp.
#include "gc.h"

#include <atomic>
#include <cstring>

#include "dbg_utils_pprinter.h"
#include "gc_internal.h"
#include "qz_types.h"

namespace {
// Starts at the notice level; gc_log_verbosity_level_set replaces it at run time, and g_gc_log
// below reads it through its pointer.
uint32_t g_gc_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
}

// Exported so the collector's other files log under the same "GC" name and share this one level.
const sdk_log_module g_gc_log = {"GC", &g_gc_verbosity_level, 0};

namespace {

const sdk_log_module &LOG = g_gc_log;

// Passed as the priority of both the one-shot global timer and the periodic completion timer that
// gc_init gets.
constexpr uint32_t kGlobalTimerPriority = 1;

// Also read by the post-queue thread.
std::atomic<uint32_t> g_initialized{0};

} // namespace

namespace gcunit {

// The collector's shared state: the ops, the parameters, both timer handles, the fence type and
// sequence numbers, and the per-type threshold pass counters.
gc_module_t g_gc;

bool initialized()
{
    // Acquire pairs with the release stores in gc_init and gc_deinit, so a thread that reads 1
    // also sees every write gc_init made before setting the flag.
    return g_initialized.load(std::memory_order_acquire) == 1;
}

utils_status_t module_not_initialized()
{
    SDK_ERR(LOG, "GC module is not initialized\n");
    return UTILS_STATUS_NOT_INITIALIZED;
}

utils_status_t null_param(const char *name)
{
    SDK_ERR(LOG, "%s is NULL\n", name);
    return UTILS_STATUS_PARAM_NULL;
}

utils_status_t start_timer(sdk_timer_handle_t handle, uint32_t interval_ms)
{
    // Goes through the replaceable gc_timer table, not sdk_timer_start directly.
    utils_status_t rc = gc_timer.start(handle, interval_ms);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to start timer for handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    return rc;
}

utils_status_t put_timer(sdk_timer_handle_t handle)
{
    utils_status_t rc = gc_timer.put(handle);
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to put timer handle %u, err = [%s]\n", handle, UTILS_STATUS_STR(rc));
    return rc;
}

// A failed step on one type, in the collector's words: "Failed to <step> for
// object type <name>, err = [<status>]".
utils_status_t failed_for_type(utils_status_t rc, const char *step, uint32_t type)
{
    if (rc != UTILS_STATUS_SUCCESS)
        SDK_ERR(LOG, "Failed to %s for object type %s, err = [%s]\n", step, gc_object_type_name(type),
                UTILS_STATUS_STR(rc));
    return rc;
}

} // namespace gcunit

using gcunit::g_gc;
using gcunit::initialized;
using gcunit::kTimerCmd;
using gcunit::module_not_initialized;
using gcunit::null_param;
using gcunit::post_queue_exists;
using gcunit::post_queue_setup;
using gcunit::post_queue_teardown;
using gcunit::put_timer;
using gcunit::start_timer;

namespace {

// Only the first zero field is reported. The fences must fit inside one collector period: with
// gc_interval_s 1 (1000 ms), a slow fence interval of 1000 ms fails and 999 ms passes. The
// post-queue checks apply only when the ops supply a post-queue handler.
utils_status_t __validate_gc_params(const gc_init_params_t *p, const gc_ops_t *ops)
{
    GC_TRACE(LOG);
    const char *broken = nullptr;
    if (p->gc_interval_s == 0)
        broken = "GC timer interval must be larger than 0\n";
    else if (p->slow_fence_interval_ms == 0)
        broken = "Slow fence timer interval must be larger than 0\n";
    else if (p->fast_fence_interval_ms == 0)
        broken = "Fast fence timer interval must be larger than 0\n";
    else if (p->sync_slow_fence_timeout == 0)
        broken = "Synchronous slow fence timer interval must be larger than 0\n";
    else if (p->sync_fast_fence_timeout == 0)
        broken = "Synchronous fast fence timer interval must be larger than 0\n";
    else if (p->max_hw_operations == 0)
        broken = "Max HW operations must be larger than 0\n";
    if (broken) {
        SDK_ERR(LOG, "%s", broken);
        return UTILS_STATUS_PARAM_ERROR;
    }
    const uint32_t fence_max =
        p->slow_fence_interval_ms > p->fast_fence_interval_ms ? p->slow_fence_interval_ms : p->fast_fence_interval_ms;
    if (fence_max >= p->gc_interval_s * 1000u) {
        SDK_ERR(LOG,
                "GC timer interval (%u s) must be larger than slow fence timer interval (%u ms) and fast fence timer "
                "interval (%u ms)\n",
                p->gc_interval_s, p->slow_fence_interval_ms, p->fast_fence_interval_ms);
        return UTILS_STATUS_PARAM_ERROR;
    }
    if (ops->gc_handle_post_queue_pfn) {
        if (p->post_queue_interval == 0) {
            SDK_ERR(LOG, "GC post queue timer interval must be larger than 0\n");
            return UTILS_STATUS_PARAM_ERROR;
        }
        if (p->background_delete_limit > 100) {
            SDK_ERR(LOG, "GC background delete limit should be in range 0..100\n");
            return UTILS_STATUS_PARAM_ERROR;
        }
    }
    return UTILS_STATUS_SUCCESS;
}

// What gc_init holds so far, released in order when a later step fails.
struct init_rollback {
    bool global_timer = false;
    bool completion_timer = false;

    void run() const
    {
        if (global_timer)
            put_timer(g_gc.global_timer);
        if (completion_timer)
            put_timer(g_gc.completion_timer);
        utils_status_t rc = gc_db_deinit();
        if (rc != UTILS_STATUS_SUCCESS)
            SDK_ERR(LOG, "Failed to deinitialize GC DB, err = [%s]\n", UTILS_STATUS_STR(rc));
    }
};

} // namespace

// Non-const, so the timer functions can be swapped; every get, start and put in this file goes
// through it. gc_timer_default keeps the same three functions.
gc_timer_ops gc_timer = {sdk_timer_get, sdk_timer_put, sdk_timer_start};
const gc_timer_ops gc_timer_default = {sdk_timer_get, sdk_timer_put, sdk_timer_start};

extern "C" {

// Its address is handed to the completion timer as its data. The timer API takes a non-const
// pointer, hence the const_cast at the call.
const uint32_t g_completion_object_context = GC_OBJECT_TYPE_ALL_E;

utils_status_t gc_init(const gc_init_params_t *gc_params, const gc_ops_t *ops)
{
    GC_TRACE(LOG);
    if (initialized()) {
        SDK_ERR(LOG, "GC module is already initialized\n");
        return UTILS_STATUS_ALREADY_INITIALIZED;
    }
    // Cleared before the arguments are checked, so even a call that fails on a null pointer leaves
    // the ops zeroed and both sequence numbers at 0.
    std::memset(&g_gc.ops, 0, sizeof g_gc.ops);
    g_gc.slow_seq = 0;
    g_gc.fast_seq = 0;
    if (!gc_params)
        return null_param("gc_params");
    if (!ops)
        return null_param("ops");
    g_gc.ops = *ops;

    utils_status_t rc = __validate_gc_params(gc_params, ops);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;

    rc = gc_db_init();
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to initialize GC DB, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    std::memset(g_gc.threshold_pass, 0, sizeof g_gc.threshold_pass);

    init_rollback rollback;
    // The global timer is one-shot and gets no data; the completion timer after it is periodic and
    // carries g_completion_object_context.
    rc = gc_timer.get(kTimerCmd, SDK_TIMER_TYPE_ONE_SHOT_E, nullptr, 0, kGlobalTimerPriority, &g_gc.global_timer);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get global timer, err = [%s]\n", UTILS_STATUS_STR(rc));
        rollback.run();
        return rc;
    }
    rollback.global_timer = true;
    rc = gc_timer.get(kTimerCmd, SDK_TIMER_TYPE_PERIODIC_E, const_cast<uint32_t *>(&g_completion_object_context),
                      sizeof g_completion_object_context, kGlobalTimerPriority, &g_gc.completion_timer);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to get global completion timer, err = [%s]\n", UTILS_STATUS_STR(rc));
        rollback.run();
        return rc;
    }
    rollback.completion_timer = true;

    g_gc.fence_type = GC_FENCE_TYPE_NONE_E;
    g_gc.params = *gc_params;
    g_gc.configured_interval_s = gc_params->gc_interval_s;

    // The global timer's period is the collector interval converted from seconds to milliseconds.
    // The completion timer is started only if the first start succeeded.
    rc = start_timer(g_gc.global_timer, g_gc.params.gc_interval_s * 1000u);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = start_timer(g_gc.completion_timer, g_gc.params.gc_interval_s);
    if (rc != UTILS_STATUS_SUCCESS) {
        rollback.run();
        return rc;
    }

    // The post queue exists only when the ops supply its handler; gc_deinit and gc_debug_dump make
    // the same test.
    if (g_gc.ops.gc_handle_post_queue_pfn) {
        rc = post_queue_setup(*gc_params);
        if (rc != UTILS_STATUS_SUCCESS) {
            // The commands stay: they report the collector down.
            gc_debug_cmds_register();
            rollback.run();
            return rc;
        }
    }

    // Set last, after every resource is held, so initialized() never reports a half-built
    // collector.
    g_initialized.store(1, std::memory_order_release);
    SDK_DBG(LOG, "Initialized GC module\n");
    gc_debug_cmds_register();
    return UTILS_STATUS_SUCCESS;
}

// The post queue is drained and torn down first, then both timers are put back, then the database
// is freed. A failure at any step returns early with the module still marked initialised, so
// gc_deinit can be called again.
utils_status_t gc_deinit(void)
{
    GC_TRACE(LOG);
    if (!initialized())
        return module_not_initialized();
    utils_status_t rc;
    if (g_gc.ops.gc_handle_post_queue_pfn) {
        rc = gc_post_queue_cleanup(0, 0);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to cleanup GC post queue, err = [%s]\n", UTILS_STATUS_STR(rc));
            return rc;
        }
        post_queue_teardown();
    }
    rc = put_timer(g_gc.global_timer);
    if (rc == UTILS_STATUS_SUCCESS)
        rc = put_timer(g_gc.completion_timer);
    if (rc != UTILS_STATUS_SUCCESS)
        return rc;
    rc = gc_db_deinit();
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to deinitialize GC DB, err = [%s]\n", UTILS_STATUS_STR(rc));
        return rc;
    }
    g_initialized.store(0, std::memory_order_release);
    gc_debug_cmds_unregister();
    SDK_DBG(LOG, "Deinitialized GC module\n");
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_get_params(gc_init_params_t *gc_params_p)
{
    GC_TRACE(LOG);
    if (!initialized()) {
        SDK_ERR(LOG, "GC is not initialized\n");
        return UTILS_STATUS_NOT_INITIALIZED;
    }
    if (!gc_params_p)
        return null_param("gc_params_p");
    *gc_params_p = g_gc.params;
    return UTILS_STATUS_SUCCESS;
}

// Returns the stored parameter directly, without the initialised check that gc_get_params makes.
utils_status_t gc_lazy_delete_mode_get(uint32_t *lazy_del_mode_p)
{
    GC_TRACE(LOG);
    if (!lazy_del_mode_p)
        return null_param("lazy_del_mode_p");
    *lazy_del_mode_p = g_gc.params.lazy_delete_mode;
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gc_log_verbosity_level_set(uint32_t level)
{
    // Sets both this file's level and the database's level, so the "GC" messages from gc_db.cpp
    // follow the same setting.
    __atomic_store_n(&g_gc_verbosity_level, level, __ATOMIC_RELAXED);
    return gc_db_log_verbosity_level_set(level);
}

utils_status_t gc_debug_dump(FILE *stream)
{
    GC_TRACE(LOG);
    if (!stream)
        return null_param("stream");
    // Copied into a uint32_t because the field printer reads a PARAM_BOOL_E value through a
    // pointer.
    uint32_t init = initialized() ? 1 : 0;
    dbg_utils_pprinter_module_header_print(stream, "Garbage collector module");
    dbg_utils_pprinter_field_print(stream, "Module initialized", &init, PARAM_BOOL_E);
    if (!init)
        return UTILS_STATUS_SUCCESS;

    dbg_utils_pprinter_field_print(stream, "GC timer interval", &g_gc.params.gc_interval_s, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Fast fence timer interval", &g_gc.params.fast_fence_interval_ms,
                                   PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Slow fence timer interval", &g_gc.params.slow_fence_interval_ms,
                                   PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Max HW operations", &g_gc.params.max_hw_operations, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Fast fence sequence number", &g_gc.fast_seq, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Slow fence sequence number", &g_gc.slow_seq, PARAM_UINT32_E);
    dbg_utils_pprinter_field_print(stream, "Current fence state", gc_fence_type_name(g_gc.fence_type), PARAM_STRING_E);
    dbg_utils_pprinter_field_print(stream, "Global timer handle", &g_gc.global_timer, PARAM_UINT32_E);

    // A failed database or post-queue dump is logged and ends the dump early, yet the call still
    // returns success.
    utils_status_t rc = gc_db_dump(stream);
    if (rc != UTILS_STATUS_SUCCESS) {
        SDK_ERR(LOG, "Failed to generate GC DB dump, err = [%s]\n", UTILS_STATUS_STR(rc));
        return UTILS_STATUS_SUCCESS;
    }
    if (post_queue_exists()) {
        rc = gc_post_queue_dump(stream);
        if (rc != UTILS_STATUS_SUCCESS) {
            SDK_ERR(LOG, "Failed to generate GC post queue dump, err = [%s]\n", UTILS_STATUS_STR(rc));
            return UTILS_STATUS_SUCCESS;
        }
    }

    dbg_utils_pprinter_general_header_print(stream, "GC threshold pass counters");
    // Types from the UENGINE_UTCAM range get their offset into the range as a suffix: the range
    // start plus 2 prints as "UENGINE_UTCAM2". snprintf cuts any label at 31 characters.
    for (uint32_t type = 0; type < GC_OBJECT_TYPE_NUM_E; type++) {
        char label[32];
        if (type < GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E)
            snprintf(label, sizeof label, "%s", gc_object_type_name(type));
        else
            snprintf(label, sizeof label, "%s%d", gc_object_type_name(type),
                     static_cast<int>(type - GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E));
        dbg_utils_pprinter_field_print(stream, label, &g_gc.threshold_pass[type], PARAM_UINT32_E);
    }
    return UTILS_STATUS_SUCCESS;
}

} // extern "C"
