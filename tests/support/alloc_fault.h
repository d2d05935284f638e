/* Test-only allocation fault injection.
 *
 * A program that links the alloc_fault object library has its heap entry
 * points (malloc, calloc, realloc, posix_memalign, aligned_alloc, memalign,
 * and every form of operator new) replaced by counting wrappers, which also
 * catch the allocations made inside shared libraries (complib, cJSON, the C
 * and C++ runtimes). Once armed, the wrappers count allocations and fail the
 * nth one: only that one (ALLOC_FAULT_ONCE) or it and every later one
 * (ALLOC_FAULT_FROM). A failed allocation returns null or throws
 * std::bad_alloc, as the real one would. Freeing is never affected.
 *
 *     alloc_fault_arm(0, ALLOC_FAULT_ONCE, 0);   // count only
 *     run_sequence();
 *     unsigned long total = alloc_fault_disarm();
 *     for (unsigned long n = 1; n <= total; n++) {
 *         alloc_fault_arm(n, ALLOC_FAULT_FROM, 0);
 *         run_sequence();            // must fail cleanly
 *         alloc_fault_disarm();
 *     }
 *
 * Programs run under the injector read ALLOC_FAULT=<n>[:once|:from] (default
 * from) at start-up and, when ALLOC_FAULT_REPORT names a file, write the
 * number of allocations they made, and how many failed, to it on exit. They
 * count and fail the allocations of their main thread.
 *
 * Thread safety: arming and disarming are for the test's main thread; the
 * wrappers may run on any thread. With this_thread_only set, only the arming
 * thread's allocations are counted and failed, which keeps a sweep
 * deterministic while background threads run. */
#ifndef ALLOC_FAULT_H
#define ALLOC_FAULT_H

#ifdef __cplusplus
extern "C" {
#endif

enum alloc_fault_mode { ALLOC_FAULT_ONCE = 0, ALLOC_FAULT_FROM = 1 };

/* n == 0 counts without failing. Resets the counters. */
void alloc_fault_arm(unsigned long n, enum alloc_fault_mode mode, int this_thread_only);
/* Stops counting and failing; returns the allocations counted since arming. */
unsigned long alloc_fault_disarm(void);
/* Allocations counted since arming, and how many of them were failed. */
unsigned long alloc_fault_seen(void);
unsigned long alloc_fault_failed(void);

#ifdef __cplusplus
}

#include <functional>

namespace alloc_fault {

// Counts the allocations fn makes on this thread; nothing fails.
inline unsigned long count(const std::function<void()> &fn)
{
    alloc_fault_arm(0, ALLOC_FAULT_ONCE, 1);
    fn();
    return alloc_fault_disarm();
}

// Calls fn(n, mode) for n = 1..total, in both modes, with allocation n of
// this thread armed to fail. fn calls alloc_fault_disarm() once the faulty
// part is over, so that it checks and cleans up on a healthy heap.
inline void sweep(unsigned long total, const std::function<void(unsigned long, alloc_fault_mode)> &fn)
{
    for (alloc_fault_mode mode : {ALLOC_FAULT_ONCE, ALLOC_FAULT_FROM}) {
        for (unsigned long n = 1; n <= total; n++) {
            alloc_fault_arm(n, mode, 1);
            fn(n, mode);
            alloc_fault_disarm();
        }
    }
}

} // namespace alloc_fault
#endif

#endif
