/* Garbage collector: holds hardware objects that their owners deleted until a
 * hardware fence of the object type's kind, started after the deletion, has
 * completed, then completes them through the type's callback (or hands them
 * to the post queue). Objects of fence type NONE complete at once.
 *
 * The SDK's process brings it up after the timer registry (with its job
 * callback), the debug-command channel and the pretty printer:
 *     gc_init(&params, &ops);
 *     gc_object_init(type, &attr, completion_cb, post_completion_cb);
 *     gc_object_push(type, data, GC_STATE_PENDING_FENCE_E, size, 0, 0, &handle);
 * Its job callback gets command 0 for the collector's three timers; the data
 * tell them apart: none for the global timer (run gc_activate), the address
 * of g_completion_object_context for the completion timer (run
 * gc_completion_activate), the address of a 32-bit type number for a type's
 * timer (run gc_object_activate with that number).
 * Before gc_deinit the owners deinitialise their types and the process ends
 * and joins the post-queue thread.
 *
 * Nothing here takes a lock but the post queue: the process serialises every
 * other call, timer jobs and debug commands included. */
#ifndef GC_H
#define GC_H

#include <stdint.h>
#include <stdio.h>

#include <complib/cl_thread.h>

#include "gc_db.h"
#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Answer of the fence-state operation. */
typedef uint32_t gc_fence_state_t;

enum {
    GC_FENCE_STATE_NONE_E = 0, /* no fence ongoing: the last one completed */
    GC_FENCE_STATE_ONGOING_E = 1,
};

/* Parameters given to gc_init. */
typedef struct gc_init_params {
    uint32_t gc_interval_s;              /* global timer: x 1000 ms; completion timer: this many ms */
    uint32_t fast_fence_interval_ms;     /* state reads of an outstanding FAST fence */
    uint32_t slow_fence_interval_ms;     /* the same for SLOW; floor of an adapted GC interval */
    uint32_t sync_fast_fence_timeout;    /* polling interval (us) of a synchronous FAST fence */
    uint32_t sync_slow_fence_timeout;    /* polling interval (us) of a synchronous SLOW fence */
    uint32_t max_hw_operations;          /* per timer-driven run */
    uint32_t post_queue_interval;        /* period of the post-queue thread */
    uint32_t background_delete_limit;    /* percent, handed to the post-queue handler */
    uint32_t lazy_delete_mode;           /* kept for the owners */
    uint32_t sync_on_delete_utilization; /* percent; 0 turns sync-on-delete off */
    uint32_t reserved;
} gc_init_params_t;

/* Operations of the SDK's process, copied by gc_init. An operation that
 * throws (C++) counts as a failed one: UTILS_STATUS_ERROR for those with a
 * status; a type check that throws fails the step that asked (the object
 * stays queued, a push is refused). */
typedef struct gc_ops {
    utils_status_t (*gc_fence_start_pfn)(gc_fence_type_t fence_type);
    utils_status_t (*gc_fence_state_get_pfn)(gc_fence_state_t *fence_state);
    /* Nonzero: completed objects of the type go to the post queue. */
    int32_t (*gc_post_queue_type_check_pfn)(gc_object_type_t type);
    void (*gc_reserved_pfn)(void);
    /* Optional: its presence creates the post queue and its thread. */
    utils_status_t (*gc_handle_post_queue_pfn)(uint32_t background_delete_limit);
    /* Optional. */
    utils_status_t (*gc_post_queue_cleanup_pfn)(uint32_t by_subtype, uint32_t subtype, uint32_t amount);
    /* Optional: without it the GC interval is never adapted. */
    utils_status_t (*gc_sll_time_get_pfn)(uint64_t *sll_time);
} gc_ops_t;

/* One post-queue entry as top and pop copy it out. */
typedef struct gc_post_queue_entry {
    uint32_t type;    /* always 0 */
    uint32_t subtype; /* gc_object_subtype_t */
    gc_completion_cb_t completion_cb;
    gc_completion_cb_t post_completion_cb;
    uint64_t object_data;
    uint32_t size;
    uint32_t extra;
} gc_post_queue_entry_t;

/* 148; its address is the data of the completion timer. */
SDK_EXPORT extern const uint32_t g_completion_object_context;

SDK_EXPORT utils_status_t gc_init(const gc_init_params_t *gc_params, const gc_ops_t *ops);
SDK_EXPORT utils_status_t gc_deinit(void);
/* The current parameters: gc_interval_s may have been adapted. */
SDK_EXPORT utils_status_t gc_get_params(gc_init_params_t *gc_params_p);
SDK_EXPORT utils_status_t gc_lazy_delete_mode_get(uint32_t *lazy_del_mode_p);
/* Sets the collector's level and its database's. */
SDK_EXPORT utils_status_t gc_log_verbosity_level_set(uint32_t level);
/* Module dump through the pretty printer under the key `stream`. */
SDK_EXPORT utils_status_t gc_debug_dump(FILE *stream);

/* Object types. An owner registers a type once (the callbacks may be null),
 * pushes every object it deletes, and deinitialises the type before
 * gc_deinit: that completes the type's queued objects synchronously. */
SDK_EXPORT utils_status_t gc_object_init(gc_object_type_t type, const gc_object_attributes_t *object_attr,
                                         gc_completion_cb_t completion_cb, gc_completion_cb_t post_completion_cb);
SDK_EXPORT utils_status_t gc_object_deinit(gc_object_type_t type);
/* Queues a deleted object (state must be PENDING FENCE; subtypes only for
 * type 0). The handle (handle_p may be null) is valid until the object is
 * completed or removed. */
SDK_EXPORT utils_status_t gc_object_push(gc_object_type_t type, uint64_t object_data, uint32_t state, uint32_t size,
                                         uint32_t subtype, uint32_t extra, gc_handle_t *handle_p);
/* Starts the type's timer at once when a threshold is passed. */
SDK_EXPORT utils_status_t gc_object_check_thresholds(gc_object_type_t type, uint32_t free_objects);
/* Takes the object out without completing it; fence first when the
 * hardware must be done with it. */
SDK_EXPORT utils_status_t gc_object_remove(gc_handle_t gc_handle);
/* Hands out the object's data once and leaves 0 in the queued object. */
SDK_EXPORT utils_status_t gc_context_get(gc_handle_t gc_handle, uint64_t *object_data_p);
SDK_EXPORT utils_status_t gc_object_type_total_size_get(gc_object_type_t type, uint32_t *total_size);

/* Synchronous fences and processing: these block the caller while fences
 * run (up to 10 s per poll). */
SDK_EXPORT utils_status_t gc_object_fence(uint32_t fence_type);
/* Completes objects of the type until their sizes reach the amount (at least
 * one), fencing where needed. */
SDK_EXPORT utils_status_t gc_object_process_queue_amount(gc_object_type_t type, uint32_t amount);
SDK_EXPORT utils_status_t gc_object_process_queue(gc_object_type_t type);
/* Every registered type's queue, whole. */
SDK_EXPORT utils_status_t gc_clean(void);

/* Jobs of the collector's timers, run by the process when the job callback's
 * jobs come due. Each re-arms its timer as needed. */
SDK_EXPORT utils_status_t gc_activate(void);
SDK_EXPORT utils_status_t gc_object_activate(gc_object_type_t type);
/* UTILS_STATUS_ENTRY_NOT_FOUND when the global queue is (or became) empty. */
SDK_EXPORT utils_status_t gc_completion_activate(void);

/* Post queue: completed objects of the types that operation slot 2 names,
 * worked off by the SDK's handler on the thread "gcPostQueueTimer" and by the
 * cleanup operation. It exists only when the ops table has the handler. The
 * calls below take the post-queue lock for their own step only; a by-subtype
 * flag of 1 selects one subtype (0 to 9). */
SDK_EXPORT utils_status_t gc_post_queue_push(const gc_object_data_t *object_data_p, gc_completion_cb_t completion_cb,
                                             gc_completion_cb_t post_completion_cb);
/* The first entry, or the first of the subtype; UTILS_STATUS_ENTRY_NOT_FOUND
 * when there is none. */
SDK_EXPORT utils_status_t gc_post_queue_top(gc_post_queue_entry_t *data_p, uint32_t by_subtype, uint32_t subtype);
/* Removes that entry; data_p is optional. */
SDK_EXPORT utils_status_t gc_post_queue_pop(gc_post_queue_entry_t *data_p, uint32_t by_subtype, uint32_t subtype);
SDK_EXPORT utils_status_t gc_post_queue_is_empty(uint32_t *is_empty_p);
/* While the flag is 1 the thread leaves the queue alone. */
SDK_EXPORT utils_status_t gc_post_queue_set_on_pause(int32_t value);
SDK_EXPORT utils_status_t gc_post_queue_is_on_pause(uint32_t *is_on_pause_p);
SDK_EXPORT utils_status_t gc_post_queue_size_get(uint32_t by_subtype, uint32_t subtype, uint32_t *total_size);
/* Runs the cleanup operation (slot 5) paused; UTILS_STATUS_SUCCESS without
 * it. */
SDK_EXPORT utils_status_t gc_post_queue_cleanup_amount(uint32_t by_subtype, uint32_t subtype, uint32_t amount);
SDK_EXPORT utils_status_t gc_post_queue_cleanup(uint32_t by_subtype, uint32_t subtype);
SDK_EXPORT utils_status_t gc_post_queue_dump(FILE *stream);
/* One call of the handler (slot 4), unless the queue is empty or paused. */
SDK_EXPORT utils_status_t gc_handle_post_queue(void);
/* The thread, for the process to end and join it before gc_deinit: set the
 * exit flag to 1, then join the thread object (cl_thread_destroy). Zero and
 * null without a post queue. */
SDK_EXPORT pthread_t gc_post_queue_timer_thread_tid(void);
SDK_EXPORT cl_thread_t *gc_post_queue_timer_thread_obj(void);
SDK_EXPORT void gc_post_queue_timer_thread_exit_signal_issued(int32_t value);

SDK_END_DECLS

#endif
