/* Extras of the SDK's build of the component library: allocation, pool set-up
 * with the caller's name and line, named threads, thread health control and
 * file streams. The published component library provides the rest. */
#ifndef QZ_COMP_H
#define QZ_COMP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>

#include <complib/cl_qpool.h>
#include <complib/cl_thread.h>
#include <complib/cl_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QZ_COMP_API __attribute__((visibility("default")))

QZ_COMP_API void *cl_malloc(size_t size);
QZ_COMP_API void *cl_calloc(size_t count, size_t size);
QZ_COMP_API void cl_free(void *p);

QZ_COMP_API cl_status_t cl_qpool_init_wrap(cl_qpool_t *pool, size_t min_size, size_t max_size, size_t grow_size,
                                           size_t object_size, cl_pfn_qpool_init_t init_fn, cl_pfn_qpool_dtor_t dtor_fn,
                                           const void *context, const char *caller, int line);
QZ_COMP_API void cl_qpool_destroy_wrap(cl_qpool_t *pool);

/* The published library exports a four-argument cl_thread_init with C
 * linkage; the SDK's build takes a fifth argument. Callers in C++ reach the
 * five-argument form through this overload. */
QZ_COMP_API cl_status_t cl_thread_init_qz(cl_thread_t *thread, cl_pfn_thread_callback_t fn, const void *context,
                                          const char *name, int flags);

/* Thread health control. The handle is the first field, as callers read it. */
typedef struct cl_dbg_bp_ctl_thread {
    void *handle;
    uint32_t period_ms;
    uint32_t is_mutable;
    uint64_t cycles;
} cl_dbg_bp_ctl_thread_t;

QZ_COMP_API int cl_dbg_bp_ctl_thread_mutable_set(cl_dbg_bp_ctl_thread_t *ctl, int is_mutable);
QZ_COMP_API int cl_dbg_bp_ctl_thread_period_register(cl_dbg_bp_ctl_thread_t *ctl, uint32_t *period_ms, int enable);
/* Sleep time of the next cycle, in microseconds. */
QZ_COMP_API uint64_t cl_dbg_bp_ctl_thread_period_get(void *handle, uint32_t period_ms);
/* Descriptor a thread waits on when its control record has a handle. */
QZ_COMP_API int cl_dbg_bp_handle_fd(void *handle);
QZ_COMP_API int cl_dbg_bp_hc_thread_update(void *handle, int fd, fd_set *read_set, int failed);
QZ_COMP_API int cl_dbg_bp_ctl_thread_sync(cl_dbg_bp_ctl_thread_t *ctl);

/* Waits until fd is ready or timeout_us passes; *result gets select's answer
 * (negative on failure). */
QZ_COMP_API cl_status_t cl_fd_wait_on(int fd, fd_set *read_set, fd_set *write_set, uint64_t timeout_us, int *result);

QZ_COMP_API FILE *cl_fopen(const char *path, const char *mode);
QZ_COMP_API int cl_fclose(FILE *stream);

#ifdef __cplusplus
}

inline cl_status_t cl_thread_init(cl_thread_t *thread, cl_pfn_thread_callback_t fn, const void *context,
                                  const char *name, int flags)
{
    return cl_thread_init_qz(thread, fn, context, name, flags);
}
#endif

#endif
