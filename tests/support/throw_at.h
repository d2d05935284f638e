// Test helper for callbacks that throw: a callback the test hands to a unit
// calls ThrowAt::call() first, and the call chosen by the sweep throws. The
// sweep runs a representative sequence once to count the callback's calls,
// then once per call with that call throwing; the test checks the structure
// after each run with the unit's own consistency check.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace testsupport {

class ThrowAt {
public:
    // Call number `at` (from 1) throws; 0 never.
    void arm(unsigned long at)
    {
        calls_ = 0;
        at_ = at;
    }
    unsigned long calls() const { return calls_; }
    bool threw() const { return at_ != 0 && calls_ >= at_; }

    // The kind thrown varies with the call, so that anything a callback may
    // throw is covered: a standard exception, bad_alloc, and a value of no
    // exception class at all.
    void call()
    {
        if (++calls_ != at_)
            return;
        switch (at_ % 3) {
        case 0:
            throw std::runtime_error("callback gave up");
        case 1:
            throw std::bad_alloc();
        default:
            throw 42;
        }
    }

private:
    unsigned long calls_ = 0;
    unsigned long at_ = 0;
};

// run(k) builds the structure, runs the sequence with call k throwing (0:
// none), checks and takes it down. Every call of the sequence is tried.
inline void throw_at_every_call(ThrowAt &t, const std::function<void(unsigned long)> &run)
{
    t.arm(0);
    run(0);
    const unsigned long total = t.calls();
    ASSERT_GT(total, 0u) << "the sequence never calls the callback";
    for (unsigned long k = 1; k <= total; k++) {
        SCOPED_TRACE(testing::Message() << "call " << k << " of " << total << " throws");
        t.arm(k);
        run(k);
        EXPECT_TRUE(t.threw()) << "the sequence calls the callback differently each time";
        if (testing::Test::HasFatalFailure())
            break;
    }
    t.arm(0);
}

} // namespace testsupport
