// Cleanup on every way out of a scope, for the C++ units of libkitbag and
// of the program alike:
//
//     int fd = open(path, O_RDONLY | O_CLOEXEC);
//     const sdk::scope_exit close_fd([&fd] { if (fd >= 0) close(fd); });
//
// The action runs when the scope ends, however it ends; it sees what the
// variables it captured by reference hold then, so a handle handed on is
// released by clearing it (fd = -1). It must not throw. An internal header,
// never installed: no public header includes it.
#ifndef SDK_SCOPE_EXIT_H
#define SDK_SCOPE_EXIT_H

#include <utility>

namespace sdk {

template <class F>
class scope_exit {
public:
    explicit scope_exit(F f) : f_(std::move(f)) {}
    ~scope_exit() { f_(); }
    scope_exit(const scope_exit &) = delete;
    scope_exit &operator=(const scope_exit &) = delete;

private:
    F f_;
};

} // namespace sdk

#endif
