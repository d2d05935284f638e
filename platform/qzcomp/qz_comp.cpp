// Component-library extras over the published complib and the C library.
#include "qz_comp.h"
#include "qz_comp_test.h"

#include <complib/cl_debug.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read without the lock so that calls of kinds outside the mask skip the mutex; skip, count and
// every change to the mask are guarded by g_fault_mu.
std::atomic<uint32_t> g_fault_mask{0};
std::mutex g_fault_mu;
uint32_t g_fault_skip = 0;
uint32_t g_fault_count = 0;
std::atomic<uint32_t> g_fault_hits{0};
std::atomic<int> g_health_handles{0};

// The mask is checked again under the lock because injection may have ended meanwhile. Skips are
// used up before failures, and the last failure clears the mask. For example,
// inject(QZ_COMP_FAULT_ALLOC, 2, 1) makes calls 1 and 2 succeed, fails call 3 and lets call 4
// succeed. Skip and count are shared by every kind in the mask.
bool fault(uint32_t kind)
{
    if ((g_fault_mask.load(std::memory_order_relaxed) & kind) == 0)
        return false;
    std::lock_guard<std::mutex> lock(g_fault_mu);
    if ((g_fault_mask.load(std::memory_order_relaxed) & kind) == 0)
        return false;
    if (g_fault_skip > 0) {
        g_fault_skip--;
        return false;
    }
    if (g_fault_count == 0)
        return false;
    if (--g_fault_count == 0)
        g_fault_mask.store(0, std::memory_order_relaxed);
    g_fault_hits.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// A pipe: fds[0] is the read end that cl_dbg_bp_handle_fd returns, fds[1] the end that
// qz_comp_health_kick writes to.
struct health_handle {
    int fds[2];
};

// complib's timers and atomics need complib_init_v2 exactly once per process;
// every user of the component library loads this library, so it happens here.
__attribute__((constructor)) void qz_comp_complib_init()
{
    // call_once keeps complib_init_v2 to a single call even if this constructor runs again.
    static std::once_flag once;
    std::call_once(once, [] { complib_init_v2(); });
}

} // namespace

extern "C" {

void *cl_malloc(size_t size)
{
    if (fault(QZ_COMP_FAULT_ALLOC))
        return nullptr;
    return std::malloc(size);
}

void *cl_calloc(size_t count, size_t size)
{
    if (fault(QZ_COMP_FAULT_ALLOC))
        return nullptr;
    return std::calloc(count, size);
}

void cl_free(void *p)
{
    std::free(p);
}

cl_status_t cl_qpool_init_wrap(cl_qpool_t *pool, size_t min_size, size_t max_size, size_t grow_size, size_t object_size,
                               cl_pfn_qpool_init_t init_fn, cl_pfn_qpool_dtor_t dtor_fn, const void *context,
                               const char *, int)
{
    // A null pool is refused before fault() runs, so it uses up no skip or failure.
    if (!pool)
        return CL_INVALID_PARAMETER;
    if (fault(QZ_COMP_FAULT_POOL_INIT))
        return CL_INSUFFICIENT_MEMORY;
    return cl_qpool_init(pool, min_size, max_size, grow_size, object_size, init_fn, dtor_fn, context);
}

void cl_qpool_destroy_wrap(cl_qpool_t *pool)
{
    if (pool)
        cl_qpool_destroy(pool);
}

cl_status_t cl_thread_init_qz(cl_thread_t *thread, cl_pfn_thread_callback_t fn, const void *context, const char *name,
                              int)
{
    if (fault(QZ_COMP_FAULT_THREAD_INIT))
        return CL_ERROR;
    // With four arguments this resolves to the published function; the flags are dropped.
    return ::cl_thread_init(thread, fn, context, name);
}

int cl_dbg_bp_ctl_thread_mutable_set(cl_dbg_bp_ctl_thread_t *ctl, int is_mutable)
{
    if (!ctl)
        return -1;
    ctl->is_mutable = is_mutable != 0;
    return 0;
}

int cl_dbg_bp_ctl_thread_period_register(cl_dbg_bp_ctl_thread_t *ctl, uint32_t *period_ms, int)
{
    if (!ctl || !period_ms)
        return -1;
    ctl->period_ms = *period_ms;
    // The handle stays null unless qz_comp_health_handles is on, and again on any failure below.
    ctl->handle = nullptr;
    if (g_health_handles.load()) {
        auto *h = new (std::nothrow) health_handle;
        if (!h)
            return -1;
        // Non-blocking, so the drain loop in cl_dbg_bp_hc_thread_update ends once the pipe is
        // empty.
        if (pipe2(h->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            delete h;
            return -1;
        }
        ctl->handle = h;
    }
    return 0;
}

uint64_t cl_dbg_bp_ctl_thread_period_get(void *, uint32_t period_ms)
{
    // The handle is ignored; 250 ms gives 250000 µs.
    return static_cast<uint64_t>(period_ms) * 1000u;
}

int cl_dbg_bp_handle_fd(void *handle)
{
    return handle ? static_cast<health_handle *>(handle)->fds[0] : -1;
}

int cl_dbg_bp_hc_thread_update(void *handle, int fd, fd_set *read_set, int)
{
    if (!handle || fd < 0 || !read_set || !FD_ISSET(fd, read_set))
        return 0;
    char buf[64];
    // Reads until the pipe is empty (read fails with EAGAIN), so the descriptor stops being
    // readable until the next kick.
    while (read(fd, buf, sizeof buf) > 0) {
    }
    return 0;
}

int cl_dbg_bp_ctl_thread_sync(cl_dbg_bp_ctl_thread_t *ctl)
{
    if (!ctl)
        return -1;
    ctl->cycles++;
    return 0;
}

cl_status_t cl_fd_wait_on(int fd, fd_set *read_set, fd_set *write_set, uint64_t timeout_us, int *result)
{
    struct timeval tv;
    // 2500000 µs splits into 2 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(timeout_us / 1000000u);
    tv.tv_usec = static_cast<suseconds_t>(timeout_us % 1000000u);
    int rc;
    do {
        // A call interrupted by a signal is retried; a timeout gives 0, which is still CL_SUCCESS.
        rc = select(fd + 1, read_set, write_set, nullptr, &tv);
    } while (rc < 0 && errno == EINTR);
    if (result)
        *result = rc;
    return rc < 0 ? CL_ERROR : CL_SUCCESS;
}

FILE *cl_fopen(const char *path, const char *mode)
{
    if (fault(QZ_COMP_FAULT_FOPEN)) {
        // errno is set so that callers which report errno see a failure to open a file.
        errno = EMFILE;
        return nullptr;
    }
    return std::fopen(path, mode);
}

int cl_fclose(FILE *stream)
{
    // A null stream gives EOF and reaches no fclose.
    return stream ? std::fclose(stream) : EOF;
}

void qz_comp_fault_inject(uint32_t mask, uint32_t skip, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_fault_mu);
    g_fault_skip = skip;
    g_fault_count = count;
    g_fault_hits.store(0);
    // A count of 0 stores a mask of 0, which turns injection off whatever mask was passed.
    g_fault_mask.store(count ? mask : 0);
}

void qz_comp_fault_clear(void)
{
    qz_comp_fault_inject(0, 0, 0);
}

uint32_t qz_comp_fault_hits(void)
{
    return g_fault_hits.load();
}

void qz_comp_health_handles(int enable)
{
    g_health_handles.store(enable != 0);
}

void qz_comp_health_kick(void *handle)
{
    if (!handle)
        return;
    char c = 1;
    // The write can fail when the pipe is full; the read end is then already readable, so the
    // result is ignored.
    ssize_t n = write(static_cast<health_handle *>(handle)->fds[1], &c, 1);
    (void)n;
}

void qz_comp_health_release(void *handle)
{
    auto *h = static_cast<health_handle *>(handle);
    if (!h)
        return;
    // Both ends are closed and the handle is freed; it must not be used again.
    close(h->fds[0]);
    close(h->fds[1]);
    delete h;
}

} // extern "C"
