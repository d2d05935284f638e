// Logging stand-in: qz_log writes to standard error, the trace form goes to an
// in-memory ring, and tests may capture both.
#include "qz_log.h"
#include "qz_log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kTraceRing = 512;

struct LogState {
    std::mutex mu;
    bool capturing = false;
    bool to_stderr = true;
    std::vector<qz_log_record_t> captured;
    std::vector<std::string> ring = std::vector<std::string>(kTraceRing);
    size_t ring_next = 0;
    size_t ring_used = 0;
};

LogState &state()
{
    static LogState *s = new LogState; // never destroyed: logging may run at exit
    return *s;
}

std::string vformat(const char *fmt, va_list ap)
{
    va_list cp;
    va_copy(cp, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, cp);
    va_end(cp);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

void capture(LogState &s, qz_log_channel_t ch, uint32_t sev, const char *module, const std::string &text)
{
    if (!s.capturing)
        return;
    qz_log_record_t rec{};
    rec.channel = ch;
    rec.severity = sev;
    if (module)
        std::snprintf(rec.module, sizeof rec.module, "%s", module);
    std::snprintf(rec.text, sizeof rec.text, "%s", text.c_str());
    s.captured.push_back(rec);
}

} // namespace

extern "C" {

QZ_LOG_API uint32_t g_qz_log_module_func_enable = 0;

int qz_log(uint32_t severity, const char *module, const char *fmt, ...)
{
    if (!fmt)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    capture(s, QZ_LOG_CHANNEL_LOG, severity, module, text);
    if (s.to_stderr) {
        std::fprintf(stderr, "%s: %s", module ? module : "", text.c_str());
        if (text.empty() || text.back() != '\n')
            std::fputc('\n', stderr);
    }
    return 0;
}

int qz_trace_cbuff_log(const char *fmt, ...)
{
    if (!fmt)
        return -1;
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    capture(s, QZ_LOG_CHANNEL_TRACE, 0, nullptr, text);
    s.ring[s.ring_next] = std::move(text);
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
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.captured.clear();
    s.capturing = true;
}

void qz_log_capture_stop(void)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.capturing = false;
}

size_t qz_log_capture_count(void)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.captured.size();
}

int qz_log_capture_get(size_t i, qz_log_record_t *rec)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!rec || i >= s.captured.size())
        return -1;
    *rec = s.captured[i];
    return 0;
}

void qz_log_set_stderr(int enable)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.to_stderr = enable != 0;
}

size_t qz_log_trace_dump(char *buf, size_t len)
{
    LogState &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    std::string all;
    size_t first = (s.ring_next + kTraceRing - s.ring_used) % kTraceRing;
    for (size_t k = 0; k < s.ring_used; k++)
        all += s.ring[(first + k) % kTraceRing];
    if (!buf || len == 0)
        return all.size();
    size_t n = all.size() < len - 1 ? all.size() : len - 1;
    std::memcpy(buf, all.data(), n);
    buf[n] = '\0';
    return n;
}

} // extern "C"
