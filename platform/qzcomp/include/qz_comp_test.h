/* Test hooks of the component-library stand-in: fault injection and thread
 * health handles. Not part of the SDK's interface. */
#ifndef QZ_COMP_TEST_H
#define QZ_COMP_TEST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a fault may hit. */
#define QZ_COMP_FAULT_ALLOC 0x1u       /* cl_malloc, cl_calloc */
#define QZ_COMP_FAULT_POOL_INIT 0x2u   /* cl_qpool_init_wrap */
#define QZ_COMP_FAULT_THREAD_INIT 0x4u /* five-argument cl_thread_init */
#define QZ_COMP_FAULT_FOPEN 0x8u       /* cl_fopen */

/* The next `skip` calls of the kinds in `mask` succeed, then `count` calls
 * fail; count 0 ends injection. Counters are shared by all threads. */
__attribute__((visibility("default"))) void qz_comp_fault_inject(uint32_t mask, uint32_t skip, uint32_t count);
__attribute__((visibility("default"))) void qz_comp_fault_clear(void);
/* Number of calls failed by injection since the last qz_comp_fault_inject. */
__attribute__((visibility("default"))) uint32_t qz_comp_fault_hits(void);

/* Nonzero: cl_dbg_bp_ctl_thread_period_register gives the control record a
 * handle with a descriptor, which qz_comp_health_kick makes readable. */
__attribute__((visibility("default"))) void qz_comp_health_handles(int enable);
__attribute__((visibility("default"))) void qz_comp_health_kick(void *handle);
/* Closes a handle made while qz_comp_health_handles was on. */
__attribute__((visibility("default"))) void qz_comp_health_release(void *handle);

#ifdef __cplusplus
}
#endif

#endif
