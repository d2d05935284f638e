// Logging stand-in: qz_log writes to standard error, the trace form goes to an
// in-memory ring, and tests may capture both.
//
// Logging reports allocation failures, so it must not need the heap itself:
// every message is formatted into fixed storage (a longer one is cut) and
// nothing here throws.
#include "qz_log.h"
#include "qz_log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr size_t kTraceRing = 512;
constexpr size_t kTraceEntry = 1024; // a longer trace line is cut
constexpr size_t kMessage = 8192;    // a longer message is cut

struct log_state {
    std::mutex mu;
    bool capturing = false;
    bool to_stderr = true;
    std::vector<qz_log_record_t> captured;
    char ring[kTraceRing][kTraceEntry] = {};
    size_t ring_next = 0;
    size_t ring_used = 0;
};

log_state &state()
{
    // Never destroyed (logging may run at exit); static storage, so the first
    // message needs no allocation either.
    alignas(log_state) static unsigned char storage[sizeof(log_state)];
    static log_state *s = new (storage) log_state;
    return *s;
}

// Formats into buf; returns the length kept (cut to the buffer).
size_t vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
    const int n = std::vsnprintf(buf, size, fmt, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// Test capture; a record that cannot be stored is dropped, never thrown.
void capture(log_state &s, qz_log_channel_t ch, uint32_t sev, const char *module, const char *text) noexcept
{
    if (!s.capturing)
        return;
    qz_log_record_t rec{};
    rec.channel = ch;
    rec.severity = sev;
    if (module)
        std::snprintf(rec.module, sizeof rec.module, "%s", module);
    std::snprintf(rec.text, sizeof rec.text, "%s", text);
    try {
        s.captured.push_back(rec);
    } catch (...) {
    }
}

} // namespace

extern "C" {

QZ_LOG_API uint32_t g_qz_log_module_func_enable = 0;

int qz_log(uint32_t severity, const char *module, const char *fmt, ...)
{
    if (!fmt)
        return -1;
    char text[kMessage];
    va_list ap;
    va_start(ap, fmt);
    const size_t len = vformat(text, sizeof text, fmt, ap);
    va_end(ap);
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    capture(s, QZ_LOG_CHANNEL_LOG, severity, module, text);
    if (s.to_stderr) {
        std::fprintf(stderr, "%s: %s", module ? module : "", text);
        if (len == 0 || text[len - 1] != '\n')
            std::fputc('\n', stderr);
    }
    return 0;
}

int qz_trace_cbuff_log(const char *fmt, ...)
{
    if (!fmt)
        return -1;
    char text[kTraceEntry];
    va_list ap;
    va_start(ap, fmt);
    vformat(text, sizeof text, fmt, ap);
    va_end(ap);
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    capture(s, QZ_LOG_CHANNEL_TRACE, 0, nullptr, text);
    std::memcpy(s.ring[s.ring_next], text, sizeof text);
    s.ring_next = (s.ring_next + 1) % kTraceRing;
    if (s.ring_used < kTraceRing)
        s.ring_used++;
    return 0;
}

int qz_log_init(uint32_t, const char *, void *)
{
    return 0;
}

int qz_log_close(void)
{
    std::fflush(stderr);
    return 0;
}

void qz_log_capture_start(void)
{
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.captured.clear();
    s.capturing = true;
}

void qz_log_capture_stop(void)
{
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.capturing = false;
}

size_t qz_log_capture_count(void)
{
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.captured.size();
}

int qz_log_capture_get(size_t i, qz_log_record_t *rec)
{
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!rec || i >= s.captured.size())
        return -1;
    *rec = s.captured[i];
    return 0;
}

void qz_log_set_stderr(int enable)
{
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.to_stderr = enable != 0;
}

size_t qz_log_trace_dump(char *buf, size_t len)
{
    log_state &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    const size_t first = (s.ring_next + kTraceRing - s.ring_used) % kTraceRing;
    size_t total = 0;
    for (size_t k = 0; k < s.ring_used; k++) {
        const char *line = s.ring[(first + k) % kTraceRing];
        const size_t n = std::strlen(line);
        if (buf && len > 0 && total < len - 1) {
            const size_t room = len - 1 - total;
            std::memcpy(buf + total, line, n < room ? n : room);
        }
        total += n;
    }
    if (!buf || len == 0)
        return total;
    const size_t written = total < len - 1 ? total : len - 1;
    buf[written] = '\0';
    return written;
}

} // extern "C"
