// Allocation faults for the library's calls only: the window arms the
// injector for this thread and pauses it while the test's own bookkeeping
// (a callback's shadow, checks between calls) allocates, so that allocation
// n of the calls under test fails whatever the test allocates in between.
#pragma once

#include "alloc_fault.h"

namespace testsupport {

class FaultWindow {
public:
    // n == 0 only counts.
    FaultWindow(unsigned long n, alloc_fault_mode mode) : n_(n), mode_(mode), outer_(current_)
    {
        current_ = this;
        arm();
    }
    ~FaultWindow()
    {
        pause();
        current_ = outer_;
    }
    FaultWindow(const FaultWindow &) = delete;
    FaultWindow &operator=(const FaultWindow &) = delete;

    void pause()
    {
        if (!armed_)
            return;
        seen_ += alloc_fault_seen();
        failed_ += alloc_fault_failed();
        alloc_fault_disarm();
        armed_ = false;
    }
    void resume()
    {
        if (!armed_)
            arm();
    }

    // Allocations counted and failed so far.
    unsigned long seen() const { return seen_ + (armed_ ? alloc_fault_seen() : 0); }
    bool failed() const { return failed_ + (armed_ ? alloc_fault_failed() : 0) > 0; }

    // Pauses the innermost window, if any, for the scope.
    class Pause {
    public:
        Pause() : w_(current_), was_(w_ && w_->armed_)
        {
            if (was_)
                w_->pause();
        }
        ~Pause()
        {
            if (was_)
                w_->resume();
        }
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        FaultWindow *w_;
        bool was_;
    };

private:
    void arm()
    {
        unsigned long next = 0;
        if (n_ != 0) {
            if (failed_)
                next = mode_ == ALLOC_FAULT_FROM ? 1 : 0; // from n on everything fails; once: done
            else
                next = n_ - seen_;
        }
        alloc_fault_arm(next, mode_, 1);
        armed_ = true;
    }

    unsigned long n_;
    alloc_fault_mode mode_;
    unsigned long seen_ = 0, failed_ = 0;
    bool armed_ = false;
    FaultWindow *outer_;
    static inline thread_local FaultWindow *current_ = nullptr;
};

} // namespace testsupport
