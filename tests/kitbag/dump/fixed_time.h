// Test helper: time stamps at a time of day the test chooses, shown in UTC.
// For the scope, the library's wall clock answers that time and TZ is UTC;
// both are restored after.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "kb_time.h"

namespace dumptest {

class FixedTime {
public:
    explicit FixedTime(time_t at)
    {
        if (const char *tz = std::getenv("TZ"))
            saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        at_ = at;
        kb_time.wall_time = [] { return at_; };
    }
    ~FixedTime()
    {
        kb_time = kb_time_default;
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    FixedTime(const FixedTime &) = delete;
    FixedTime &operator=(const FixedTime &) = delete;

private:
    static inline time_t at_ = 0;
    std::optional<std::string> saved_tz_;
};

// Times of day and the text a time stamp shows for them.
struct StampCase {
    time_t at;
    const char *text;
};
inline const StampCase kStampCases[] = {
    {0, "Thu Jan  1 00:00:00 1970\n"},
    {1700000000, "Tue Nov 14 22:13:20 2023\n"},
    {951782400, "Tue Feb 29 00:00:00 2000\n"},
};

} // namespace dumptest
