// Calls into callbacks that the caller supplied. A callback written in C++
// may throw; nothing it throws may cross the C interface or leave a
// structure half changed, so whatever it throws counts as that callback's
// failure and the caller takes the path of a reported failure. Forced
// unwinding (thread cancellation) is not a failure: it goes on. C++ only.
#ifndef KB_CALLBACK_H
#define KB_CALLBACK_H

#include <cxxabi.h>

#include <type_traits>

#include "sdk_log.h"

namespace kitbag {

// Runs body, which calls the callback; false when the callback threw.
template <typename Body>
bool callback_ran(Body &&body)
{
    try {
        body();
        return true;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return false;
    }
}

// The callback's answer, or `failed` when it threw.
template <typename Fn, typename... Args, typename R = std::invoke_result_t<Fn &, Args &...>>
R callback_or(std::type_identity_t<R> failed, Fn fn, Args... args)
{
    R answer = failed;
    if (!callback_ran([&] { answer = fn(args...); }))
        return failed;
    return answer;
}

// For a callback whose answer nobody reads: a throw is logged as an error
// of the calling unit, under the caller's function name, and the caller
// goes on with its next step.
template <typename Fn, typename... Args>
void callback_unread(const sdk_log_module &log, const char *func, const char *what, Fn fn, Args... args)
{
    if (!callback_ran([&] { (void)fn(args...); }))
        SDK_ERR_AS(log, func, "%s threw an exception; taken as a failure\n", what);
}

} // namespace kitbag

#endif
