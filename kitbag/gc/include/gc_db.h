/* Garbage collector's database: one record per object type and two FIFO
 * queues that share their elements, the global queue of every queued object
 * in push order and one queue per type. Only the collector calls it; it knows
 * nothing of fences, timers or completion. Callers serialise every call. */
#ifndef GC_DB_H
#define GC_DB_H

#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* Object types 0 to 147; 148 names the global queue (or all types). */
typedef uint32_t gc_object_type_t;

enum {
    GC_OBJECT_TYPE_KVD_LINEAR_E = 0,
    GC_OBJECT_TYPE_PGT_E = 1,
    GC_OBJECT_TYPE_COUNTERS_E = 2,
    GC_OBJECT_TYPE_RIF_E = 3,
    GC_OBJECT_TYPE_VRID_E = 4,
    GC_OBJECT_TYPE_GLOBAL_POLICER_E = 5,
    GC_OBJECT_TYPE_HOST_IFC_POLICER_E = 6,
    GC_OBJECT_TYPE_STORM_CTRL_POLICER_E = 7,
    GC_OBJECT_TYPE_RMPE_E = 8,
    GC_OBJECT_TYPE_SHSPM_TREE_E = 9,
    GC_OBJECT_TYPE_FID_E = 10,
    GC_OBJECT_TYPE_PORT_E = 11,
    GC_OBJECT_TYPE_SPAN_E = 12,
    GC_OBJECT_TYPE_ERP_E = 13,
    GC_OBJECT_TYPE_HW_REGION_E = 14,
    GC_OBJECT_TYPE_SPAN_POLICER_E = 15,
    GC_OBJECT_TYPE_ACCUMULATED_COUNTERS_E = 16,
    GC_OBJECT_TYPE_TRUNCATION_PROFILE_E = 17,
    GC_OBJECT_TYPE_TRAP_GROUP_E = 18,
    GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_START_E = 19,
    GC_OBJECT_TYPE_UENGINE_UTCAM_RANGE_END_E = 147,
    GC_OBJECT_TYPE_MAX_E = 147,
    GC_OBJECT_TYPE_NUM_E = 148,
    GC_OBJECT_TYPE_ALL_E = 148, /* the global queue; all types */
};

/* Kind of a fence and of an object type. */
typedef uint32_t gc_fence_type_t;

enum {
    GC_FENCE_TYPE_NONE_E = 0, /* objects complete without a fence */
    GC_FENCE_TYPE_SLOW_E = 1,
    GC_FENCE_TYPE_FAST_E = 2,
    GC_FENCE_TYPE_MAX_E = 2,
};

/* The collector's state of an object; a push gives PENDING FENCE. */
typedef uint32_t gc_state_t;

enum {
    GC_STATE_FREE_E = 0,
    GC_STATE_EXISTS_E = 1,
    GC_STATE_PENDING_DELETE_E = 2,
    GC_STATE_PENDING_FENCE_E = 3,
    GC_STATE_FENCED_E = 4,
    GC_STATE_MAX_E = 4,
};

/* Post-queue subtype of a type-0 object; every other type uses 0. */
typedef uint32_t gc_object_subtype_t;

enum {
    GC_OBJECT_SUBTYPE_NONE_E = 0,
    GC_OBJECT_SUBTYPE_RATR_RTDP_E = 1,
    GC_OBJECT_SUBTYPE_MPLS_NHLFE_E = 2,
    GC_OBJECT_SUBTYPE_ACL_ACTION_SET_E = 3,
    GC_OBJECT_SUBTYPE_PPBD_HMCB_E = 4,
    GC_OBJECT_SUBTYPE_MPLS_ILM_E = 5,
    GC_OBJECT_SUBTYPE_RIGR_V2_E = 6,
    GC_OBJECT_SUBTYPE_RPF_GROUP_E = 7,
    GC_OBJECT_SUBTYPE_IPV6_E = 8,
    GC_OBJECT_SUBTYPE_TNUMT_E = 9,
    GC_OBJECT_SUBTYPE_MAX_E = 9,
    GC_OBJECT_SUBTYPE_NUM_E = 10,
};

/* Completion (or post-completion) callback: gets the owner's object data.
 * One that throws (C++) counts as one that answered UTILS_STATUS_ERROR: the
 * object stays queued. */
typedef utils_status_t (*gc_completion_cb_t)(uint64_t object_data);

/* Per-type attributes given to gc_object_init. */
typedef struct gc_object_attributes {
    uint32_t per_object_threshold;  /* queued size that starts the type timer; pool growth step */
    uint32_t free_object_threshold; /* owner's free count below which a check starts it */
    uint32_t fence_type;            /* gc_fence_type_t */
    uint32_t hw_operation_needed;   /* completion counts toward max_hw_operations */
    uint32_t skip_threshold_timer;  /* 1: every push processes the type queue at once */
    uint32_t capacity;              /* base of the sync-on-delete utilisation; 0: off */
} gc_object_attributes_t;

/* One queued object. */
typedef struct gc_object_data {
    uint32_t type;        /* gc_object_type_t */
    uint32_t seq_num;     /* fence sequence number stamped at push */
    uint32_t alt_seq_num; /* slow-fence number stamped at push (FAST types) */
    uint64_t object_data; /* the owner's value, handed back on completion */
    uint32_t state;       /* gc_state_t */
    uint32_t size;
    uint32_t subtype; /* gc_object_subtype_t */
    uint32_t extra;
} gc_object_data_t;

/* A queued object; valid until the object leaves the queues. */
typedef struct gc_queue_element *gc_handle_t;

SDK_EXPORT utils_status_t gc_db_init(void);
/* Drops every queued object without a callback. */
SDK_EXPORT utils_status_t gc_db_deinit(void);
/* type_field_p (optional) receives the address of the record's own type
 * number, which stays valid while the database lives. */
SDK_EXPORT utils_status_t gc_db_object_init(gc_object_type_t type, const gc_object_attributes_t *object_attr,
                                            gc_completion_cb_t completion_cb, gc_completion_cb_t post_completion_cb,
                                            uint32_t **type_field_p);
/* Drops the type's queued objects without a callback and frees its record. */
SDK_EXPORT utils_status_t gc_db_object_deinit(gc_object_type_t type);
SDK_EXPORT utils_status_t gc_db_object_type_attributes_get(gc_object_type_t type, gc_object_attributes_t *object_attr);
SDK_EXPORT utils_status_t gc_db_object_completion_cb_get(gc_object_type_t type, gc_completion_cb_t *completion_cb,
                                                         gc_completion_cb_t *post_completion_cb);
SDK_EXPORT utils_status_t gc_db_object_timer_handle_set(gc_object_type_t type, uint32_t timer_handle);
SDK_EXPORT utils_status_t gc_db_object_timer_handle_get(gc_object_type_t type, uint32_t *timer_handle);
SDK_EXPORT utils_status_t gc_db_object_timer_started_set(gc_object_type_t type, uint32_t timer_started);
SDK_EXPORT utils_status_t gc_db_object_timer_started_get(gc_object_type_t type, uint32_t *timer_started);
SDK_EXPORT utils_status_t gc_db_object_type_total_size_get(gc_object_type_t type, uint32_t *total_size);
/* 148 counts the global queue. */
SDK_EXPORT utils_status_t gc_db_object_type_count_get(gc_object_type_t type, uint32_t *count);
SDK_EXPORT utils_status_t gc_db_object_type_is_initialized(gc_object_type_t type, uint32_t *is_initialized);
SDK_EXPORT utils_status_t gc_db_log_verbosity_level_set(uint32_t level);

/* Appends to the global and the type's queue; handle_p is optional. */
SDK_EXPORT utils_status_t gc_db_queue_push(gc_object_type_t type, uint32_t state, uint32_t seq_num,
                                           uint32_t alt_seq_num, uint64_t object_data, uint32_t size, uint32_t subtype,
                                           uint32_t extra, gc_handle_t *handle_p);
/* Heads are copied out; UTILS_STATUS_ENTRY_NOT_FOUND when the queue is
 * empty. */
SDK_EXPORT utils_status_t gc_db_global_queue_top(gc_object_data_t *object_data);
SDK_EXPORT utils_status_t gc_db_object_type_queue_top(gc_object_type_t type, gc_object_data_t *object_data);
/* A pop of either queue takes the object out of both; object_data optional. */
SDK_EXPORT utils_status_t gc_db_global_queue_pop(gc_object_data_t *object_data);
SDK_EXPORT utils_status_t gc_db_object_type_queue_pop(gc_object_type_t type, gc_object_data_t *object_data);
/* Takes the object out of both queues wherever it sits. */
SDK_EXPORT utils_status_t gc_db_object_remove(gc_handle_t gc_handle);
/* Hands out the object's data and leaves 0 in the queued object. */
SDK_EXPORT utils_status_t gc_db_context_get(gc_handle_t gc_handle, uint64_t *object_data_p);

/* Dumps through the pretty printer under the key `stream`. */
SDK_EXPORT utils_status_t gc_db_dump(FILE *stream);
/* type 0 to 147: that type's queue; 148: the global queue, then every type's. */
SDK_EXPORT utils_status_t gc_db_dump_queues(FILE *stream, uint32_t type, uint32_t print_empty);

SDK_END_DECLS

#endif
