// Counting replacements of the heap's entry points; see alloc_fault.h.
//
// The real functions are whatever comes next in symbol lookup order: the C
// library's, or a sanitizer runtime's. Looking them up may itself allocate,
// which a small static arena serves.
#include "alloc_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace {

using malloc_fn = void *(*)(size_t);
using calloc_fn = void *(*)(size_t, size_t);
using realloc_fn = void *(*)(void *, size_t);
using free_fn = void (*)(void *);
using memalign_fn = int (*)(void **, size_t, size_t);

// Null until resolve() fills them with the next definitions in symbol lookup order. The wrappers
// call these directly, so an allocation is counted once.
malloc_fn real_malloc;
calloc_fn real_calloc;
realloc_fn real_realloc;
free_fn real_free;
memalign_fn real_posix_memalign;

// A bump allocator serves only the allocations made while dlsym runs. Its blocks are never reused,
// and delete_impl ignores them.
alignas(std::max_align_t) char arena[16384];
std::size_t arena_used;
// Nonzero while resolve() runs, so that malloc and calloc called from inside dlsym take the arena
// instead of re-entering resolve().
std::atomic<int> resolving;

bool in_arena(const void *p)
{
    return p >= static_cast<const void *>(arena) && p < static_cast<const void *>(arena + sizeof arena);
}

void *arena_get(size_t size)
{
    // Rounds the size up to a multiple of max_align_t's alignment; with 16, a request of 20 takes
    // 32. The check below compares against the room left, so arena_used + size is never computed
    // and cannot overflow.
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (size > sizeof arena - arena_used)
        return nullptr;
    void *p = arena + arena_used;
    arena_used += size;
    return p; // static storage: already zero
}

void resolve()
{
    // free is looked up last, so a non-null real_free means every pointer is set.
    if (real_free)
        return;
    resolving.store(1);
    real_malloc = reinterpret_cast<malloc_fn>(dlsym(RTLD_NEXT, "malloc"));
    real_calloc = reinterpret_cast<calloc_fn>(dlsym(RTLD_NEXT, "calloc"));
    real_realloc = reinterpret_cast<realloc_fn>(dlsym(RTLD_NEXT, "realloc"));
    real_posix_memalign = reinterpret_cast<memalign_fn>(dlsym(RTLD_NEXT, "posix_memalign"));
    real_free = reinterpret_cast<free_fn>(dlsym(RTLD_NEXT, "free"));
    resolving.store(0);
}

std::atomic<bool> armed;
std::atomic<bool> thread_only;
// fail_at is the 1-based number of the allocation to fail, and 0 means count only. seen counts the
// allocations that passed the armed and thread checks, and failed counts those refused.
std::atomic<unsigned long> fail_at;
std::atomic<int> fail_mode;
std::atomic<unsigned long> seen;
std::atomic<unsigned long> failed;
// Thread-local, so only the thread that called alloc_fault_arm sees it as true.
thread_local bool arming_thread;
const char *report_path;

// True when this allocation is to fail.
bool fault()
{
    if (!armed.load(std::memory_order_acquire))
        return false;
    if (thread_only.load(std::memory_order_relaxed) && !arming_thread)
        return false;
    // For n = 3, allocations 1 and 2 succeed and 3 fails. In ONCE mode 4 and later succeed again,
    // while in FROM mode every one from 3 on fails.
    const unsigned long k = seen.fetch_add(1) + 1;
    const unsigned long n = fail_at.load(std::memory_order_relaxed);
    if (n == 0 || k < n || (k > n && fail_mode.load(std::memory_order_relaxed) == ALLOC_FAULT_ONCE))
        return false;
    failed.fetch_add(1);
    return true;
}

// A zero size becomes 1, so a successful new returns a distinct non-null pointer. Alignments above
// max_align_t go through posix_memalign. A refusal throws std::bad_alloc unless nothrow is set.
void *new_impl(size_t size, size_t align, bool nothrow)
{
    resolve();
    void *p = nullptr;
    if (!fault()) {
        if (size == 0)
            size = 1;
        if (align <= alignof(std::max_align_t))
            p = real_malloc(size);
        else if (real_posix_memalign(&p, align, size) != 0)
            p = nullptr;
    }
    if (!p && !nothrow)
        throw std::bad_alloc();
    return p;
}

void delete_impl(void *p)
{
    // Arena blocks were never taken from the real heap. Frees are never counted.
    if (!p || in_arena(p))
        return;
    resolve();
    real_free(p);
}

// The main thread only: threads that libraries start when they load come up
// at their own pace, and a sanitizer runtime cannot start a thread whose
// set-up allocation failed.
__attribute__((constructor(101))) void from_environment()
{
    // "5:once" fails only allocation 5, while "5" or any other suffix fails from 5 on. With only
    // ALLOC_FAULT_REPORT set, allocations are counted and none fail. Arming with this_thread_only
    // set limits both to this thread.
    const char *spec = getenv("ALLOC_FAULT");
    report_path = getenv("ALLOC_FAULT_REPORT");
    if (spec && *spec) {
        char *end = nullptr;
        unsigned long n = strtoul(spec, &end, 10);
        alloc_fault_arm(n, (end && strcmp(end, ":once") == 0) ? ALLOC_FAULT_ONCE : ALLOC_FAULT_FROM, 1);
    } else if (report_path && *report_path) {
        alloc_fault_arm(0, ALLOC_FAULT_ONCE, 1);
    }
}

__attribute__((destructor(101))) void report()
{
    if (!report_path || !*report_path)
        return;
    // seen is read before disarming, and disarming stops fopen and fprintf below from being
    // counted or failed. The file gets "seen failed" on one line.
    const unsigned long n = seen.load();
    armed.store(false);
    if (FILE *f = fopen(report_path, "w")) {
        fprintf(f, "%lu %lu\n", n, failed.load());
        fclose(f);
    }
}

} // namespace

// The replacements must be in the program's dynamic symbol table, so that
// shared libraries' calls reach them too, whatever the build's default
// visibility: clang gives a definition of malloc the default it is told.
#pragma GCC visibility push(default)

extern "C" {

void alloc_fault_arm(unsigned long n, enum alloc_fault_mode mode, int this_thread_only)
{
    // resolve() runs first, so dlsym's own allocations happen before counting starts. Disarming
    // while the counters reset stops a wrapper on another thread from counting against half-set
    // state.
    resolve();
    armed.store(false);
    seen.store(0);
    failed.store(0);
    fail_at.store(n);
    fail_mode.store(mode);
    thread_only.store(this_thread_only != 0);
    arming_thread = true;
    // The release store pairs with the acquire load in fault(): a wrapper that sees armed also
    // sees the new fail_at, fail_mode and counters.
    armed.store(true, std::memory_order_release);
}

unsigned long alloc_fault_disarm(void)
{
    armed.store(false);
    // Clears the mark only on the calling thread.
    arming_thread = false;
    return seen.load();
}

unsigned long alloc_fault_seen(void)
{
    return seen.load();
}

unsigned long alloc_fault_failed(void)
{
    return failed.load();
}

void *malloc(size_t size)
{
    if (!real_malloc) {
        if (resolving.load())
            return arena_get(size);
        resolve();
    }
    if (fault()) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_malloc(size);
}

void *calloc(size_t n, size_t size)
{
    if (!real_calloc) {
        // Rejects products larger than the arena without computing them; with size 8, n = 3000
        // exceeds 16384 / 8 = 2048 and gets null. Arena memory is static, so it is already zero.
        if (resolving.load())
            return (size && n > sizeof arena / size) ? nullptr : arena_get(n * size);
        resolve();
    }
    if (fault()) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_calloc(n, size);
}

void *realloc(void *p, size_t size)
{
    resolve();
    if (in_arena(p)) { // only early look-up blocks; never resized in practice
        // Goes through the counting malloc above, so the move to the real heap can itself be
        // failed.
        void *q = malloc(size);
        if (q)
            memcpy(q, p, size < sizeof arena ? size : sizeof arena);
        return q;
    }
    if (fault()) {
        errno = ENOMEM;
        return nullptr;
    }
    return real_realloc(p, size);
}

void free(void *p)
{
    delete_impl(p);
}

int posix_memalign(void **out, size_t align, size_t size)
{
    resolve();
    // posix_memalign reports failure by its return value, so errno is left alone.
    if (fault())
        return ENOMEM;
    return real_posix_memalign(out, align, size);
}

void *aligned_alloc(size_t align, size_t size)
{
    void *p = nullptr;
    // Alignments below pointer size are raised to it, because posix_memalign requires a multiple
    // of sizeof(void *); on a 64-bit build, 4 becomes 8. Going through the wrapper counts the
    // allocation once.
    const int rc = posix_memalign(&p, align < sizeof(void *) ? sizeof(void *) : align, size);
    if (rc != 0) {
        errno = rc;
        return nullptr;
    }
    return p;
}

void *memalign(size_t align, size_t size)
{
    return aligned_alloc(align, size);
}

} // extern "C"

// clang-format off
void *operator new(size_t n) { return new_impl(n, 0, false); }
// Every form leads to new_impl. The forms without std::align_val_t pass alignment 0 and so take
// the malloc path.
void *operator new[](size_t n) { return new_impl(n, 0, false); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return new_impl(n, 0, true); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return new_impl(n, 0, true); }
void *operator new(size_t n, std::align_val_t a) { return new_impl(n, static_cast<size_t>(a), false); }
void *operator new[](size_t n, std::align_val_t a) { return new_impl(n, static_cast<size_t>(a), false); }
void *operator new(size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return new_impl(n, static_cast<size_t>(a), true);
}
void *operator new[](size_t n, std::align_val_t a, const std::nothrow_t &) noexcept
{
    return new_impl(n, static_cast<size_t>(a), true);
}
// Every form ignores size and alignment and leads to delete_impl, which hands the block to the
// real free.
void operator delete(void *p) noexcept { delete_impl(p); }
void operator delete[](void *p) noexcept { delete_impl(p); }
void operator delete(void *p, size_t) noexcept { delete_impl(p); }
void operator delete[](void *p, size_t) noexcept { delete_impl(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { delete_impl(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { delete_impl(p); }
void operator delete(void *p, std::align_val_t) noexcept { delete_impl(p); }
void operator delete[](void *p, std::align_val_t) noexcept { delete_impl(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { delete_impl(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { delete_impl(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { delete_impl(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { delete_impl(p); }
// clang-format on

#pragma GCC visibility pop
