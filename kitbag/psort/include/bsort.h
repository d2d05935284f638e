/* Two-priority sorted table: the slots of a hardware table shared by entries
 * of two priorities. High-priority entries fill it from index 0 upward,
 * low-priority entries from the last index downward, and the free slots stay
 * in one run between the two blocks. The table keeps no per-slot data: the
 * owner keeps the entries and follows the notifications (placements, moves,
 * removals and size changes). A full table grows by `step` slots; a delete
 * that leaves at least `reduce_threshold` (and at least `step`) free slots
 * shrinks it by `step`. On growth the owner hears resize, then move; on
 * shrink, move, then resize.
 *
 * A notification the owner refuses leaves the table as it was before the
 * call, except that a growth already accepted stays. Calls on one handle
 * are serialised by the caller; the callback runs inside the call. */
#ifndef BSORT_H
#define BSORT_H

#include <stdint.h>
#include <stdio.h>

#include "sdk_export.h"
#include "qz_types.h"
#include "utils_status.h"

SDK_BEGIN_DECLS

/* The module's log level (initially 3). */
SDK_EXPORT extern qz_verbosity_level_t qz_BSORT_verb_level;

typedef enum bsort_notify_type {
    BSORT_NOTIFY_TYPE_RESIZE_E = 0, /* data: bsort_notify_resize_t */
    BSORT_NOTIFY_TYPE_ADD_E = 1,    /* data: uint32_t index of the new entry */
    BSORT_NOTIFY_TYPE_MOVE_E = 2,   /* data: bsort_notify_move_t */
    BSORT_NOTIFY_TYPE_DELETE_E = 3, /* data: uint32_t index of the removed entry */
} bsort_notify_type_t;

typedef struct bsort_notify_resize {
    uint32_t old_size;
    uint32_t new_size;
} bsort_notify_resize_t;

/* Move the count entries at from .. from + count - 1 to to .. to + count - 1
 * (the two ranges never overlap). */
typedef struct bsort_notify_move {
    uint32_t from;
    uint32_t to;
    uint32_t count;
} bsort_notify_move_t;

/* UTILS_STATUS_SUCCESS accepts. Anything else fails the operation;
 * UTILS_STATUS_NO_RESOURCES for a resize or a move is logged as a notice
 * rather than an error. A callback that throws (C++) counts as one that
 * answered UTILS_STATUS_ERROR. */
typedef utils_status_t (*bsort_notify_cb_t)(bsort_notify_type_t type, const void *data, uint64_t context);

typedef struct bsort_init_params {
    uint32_t table_size;       /* initial number of slots */
    uint32_t step;             /* slots added or removed at a time */
    uint32_t reduce_threshold; /* free slots at which a delete shrinks */
    uint64_t context;          /* handed to every notification */
    bsort_notify_cb_t notify_cb;
} bsort_init_params_t;

/* Between calls: high entries at [0, next_high_priority_index - 1], low
 * entries at [low_priority_index, current_table_size - 1], free slots in
 * between. */
typedef struct bsort_handle {
    uint32_t step;
    uint32_t reduce_threshold;
    uint32_t current_table_size;
    int32_t high_priority_index;       /* last high entry; -1 while none */
    uint32_t next_high_priority_index; /* where the next high entry goes */
    uint32_t low_priority_index;       /* first low entry; the size while none */
    uint32_t next_low_priority_index;  /* where the next low entry goes */
    uint64_t context;
    bsort_notify_cb_t notify_cb;
} bsort_handle_t;

#define BSORT_PRIORITY_LOW 0u
#define BSORT_PRIORITY_HIGH 1u

typedef struct bsort_entry {
    uint32_t index;    /* written by an add, read by a delete */
    uint32_t priority; /* BSORT_PRIORITY_HIGH or BSORT_PRIORITY_LOW */
} bsort_entry_t;

/* A new table in *handle_p, freed by bsort_deinit. UTILS_STATUS_PARAM_NULL
 * for a null handle_p, params or callback; UTILS_STATUS_NO_MEMORY. */
SDK_EXPORT utils_status_t bsort_init(const bsort_init_params_t *params, bsort_handle_t **handle_p);
/* Frees the table (no notification); UTILS_STATUS_PARAM_NULL for null. */
SDK_EXPORT utils_status_t bsort_deinit(bsort_handle_t *handle);

/* Places the entry and writes its index. UTILS_STATUS_PARAM_ERROR for a
 * priority other than BSORT_PRIORITY_LOW and BSORT_PRIORITY_HIGH;
 * UTILS_STATUS_NO_RESOURCES when a full table cannot grow (step 0, or past
 * 2^32 - 1 slots); otherwise the status of a refused notification. */
SDK_EXPORT utils_status_t bsort_add_entry(bsort_handle_t *handle, bsort_entry_t *entry);
/* Removes the entry at entry->index; an inner entry's slot is refilled by a
 * move of the block's edge entry. UTILS_STATUS_PARAM_EXCEEDS_RANGE for an
 * index not below the size; UTILS_STATUS_ENTRY_NOT_FOUND for an index in the
 * free run. The status of a failed shrink is returned too, although the
 * entry is gone then. */
SDK_EXPORT utils_status_t bsort_delete_entry(bsort_handle_t *handle, const bsort_entry_t *entry);

/* Five fields through the pretty printer registered under stream;
 * UTILS_STATUS_PARAM_NULL for a null stream or handle. */
SDK_EXPORT utils_status_t bsort_debug_dump(const bsort_handle_t *handle, FILE *stream);
/* Sets qz_BSORT_verb_level; always UTILS_STATUS_SUCCESS. */
SDK_EXPORT utils_status_t bsort_log_verbosity_level_set(uint32_t level);

SDK_END_DECLS

#endif
