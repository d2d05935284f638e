// Test helper: captures what units write through the logging library.
#pragma once

#include <string>
#include <vector>

#include "qz_log_capture.h"

namespace testsupport {

// One captured record, with the module and text copied into strings of its own.
struct LogLine {
    qz_log_channel_t channel;
    unsigned severity;
    std::string module;
    std::string text;
};

class LogCapture {
public:
    // Standard error is switched off before capture starts, so messages are only recorded; the
    // destructor stops capture and then turns standard error back on, whatever it was before.
    LogCapture()
    {
        qz_log_set_stderr(0);
        qz_log_capture_start();
    }
    ~LogCapture()
    {
        qz_log_capture_stop();
        qz_log_set_stderr(1);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Starts capture over through the same call the constructor makes.
    void clear() { qz_log_capture_start(); }

    std::vector<LogLine> lines() const
    {
        std::vector<LogLine> out;
        // The count is read once, when the loop starts; a record that qz_log_capture_get does not
        // return (nonzero) is skipped, so positions in the result can differ from capture indexes.
        for (size_t i = 0, n = qz_log_capture_count(); i < n; i++) {
            qz_log_record_t r;
            if (qz_log_capture_get(i, &r) == 0)
                out.push_back({r.channel, r.severity, r.module, r.text});
        }
        return out;
    }

    // Texts written through qz_log (the first of the two calls).
    std::vector<std::string> logs() const { return texts(QZ_LOG_CHANNEL_LOG); }
    // Texts written to the trace buffer (the second call).
    std::vector<std::string> traces() const { return texts(QZ_LOG_CHANNEL_TRACE); }

    // Whole-text match against the log channel only; traces are never searched.
    bool logged(const std::string &text) const
    {
        for (const auto &t : logs())
            if (t == text)
                return true;
        return false;
    }

    bool logged_containing(const std::string &part) const
    {
        for (const auto &t : logs())
            if (t.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    // Keeps capture order; each call rebuilds every record through lines().
    std::vector<std::string> texts(qz_log_channel_t ch) const
    {
        std::vector<std::string> out;
        for (const auto &l : lines())
            if (l.channel == ch)
                out.push_back(l.text);
        return out;
    }
};

} // namespace testsupport
