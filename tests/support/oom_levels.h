// Test helper for out-of-memory sweeps: runs a sweep once at verbosity 0 and
// once at a unit's highest verbosity with the entry and exit traces on, so
// that the messages of the success paths are formatted under the failing
// heap too. Standard error stays quiet meanwhile; the logging library still
// formats every message it is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_fault.h"
#include "qz_log.h"
#include "qz_log_capture.h"

namespace testsupport {

// set_level(level) sets the levels of the units under test.
inline void at_lowest_and_highest_verbosity(const std::function<void(uint32_t)> &set_level, uint32_t highest,
                                            const std::function<void()> &body)
{
    const uint32_t traces = g_qz_log_module_func_enable;
    qz_log_set_stderr(0);
    for (uint32_t level : {uint32_t{0}, highest}) {
        set_level(level);
        g_qz_log_module_func_enable = level == highest ? 1 : 0;
        body();
    }
    g_qz_log_module_func_enable = traces;
    set_level(3);
    qz_log_set_stderr(1);
}

// A stream that takes output without touching the heap: writes go to
// /dev/null through a buffer of its own, so a sweep counts only the
// allocations of the unit under test.
class NullStream {
public:
    NullStream() : fp_(std::fopen("/dev/null", "w"))
    {
        if (fp_)
            std::setvbuf(fp_, buf_, _IOFBF, sizeof buf_);
    }
    ~NullStream()
    {
        if (fp_)
            std::fclose(fp_);
    }
    NullStream(const NullStream &) = delete;
    NullStream &operator=(const NullStream &) = delete;
    FILE *fp() const { return fp_; }

private:
    char buf_[4096];
    FILE *fp_;
};

// A stream into fixed memory with a buffer of its own: writing never
// allocates. reset() starts it over (no allocation either), str() gives what
// was written since.
class FixedStream {
public:
    explicit FixedStream(size_t capacity = 1 << 16) : mem_(capacity), fp_(fmemopen(mem_.data(), capacity, "w"))
    {
        if (fp_)
            std::setvbuf(fp_, buf_, _IOFBF, sizeof buf_);
    }
    ~FixedStream()
    {
        if (fp_)
            std::fclose(fp_);
    }
    FixedStream(const FixedStream &) = delete;
    FixedStream &operator=(const FixedStream &) = delete;
    FILE *fp() const { return fp_; }
    void reset()
    {
        std::fflush(fp_);
        std::fseek(fp_, 0, SEEK_SET);
        std::clearerr(fp_);
    }
    std::string str()
    {
        std::fflush(fp_);
        const long n = std::ftell(fp_);
        return std::string(mem_.data(), n > 0 ? static_cast<size_t>(n) : 0);
    }

private:
    std::vector<char> mem_;
    char buf_[4096];
    FILE *fp_;
};

// Texts that differ at most in the case of letters: a header whose
// capitalised copy could not be allocated goes out as the caller wrote it.
inline bool equal_but_case(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && (x | 0x20) != (y | 0x20))
            return false;
    }
    return true;
}

inline const char *mode_name(int mode)
{
    return mode == 0 ? "once" : "from";
}

// Sweeps a printer's sequence at both verbosities: sequence(&made) writes
// into out and says whether its printer could be made. A run with a failed
// allocation writes the whole healthy output, or nothing when the printer
// was refused.
inline void sweep_whole_or_nothing(const std::function<void(uint32_t)> &set_level, uint32_t highest, FixedStream &out,
                                   const std::function<void(bool *)> &sequence)
{
    at_lowest_and_highest_verbosity(set_level, highest, [&] {
        bool made = false;
        const unsigned long total = alloc_fault::count([&] { sequence(&made); });
        const std::string healthy = out.str();
        ASSERT_TRUE(made);
        ASSERT_GE(total, 1u);
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            sequence(&made);
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << mode_name(mode));
            EXPECT_GE(failed, 1u);
            EXPECT_EQ(out.str(), made ? healthy : "");
        });
    });
}

} // namespace testsupport
