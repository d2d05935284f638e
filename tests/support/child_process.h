// Test helper: runs a piece of a test in a forked child, as another user or
// in a mount namespace of its own, and hands back what the child reports.
// Assertions do not cross the fork: the child describes what it saw in its
// report and the test compares that.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace testsupport {

// The unprivileged user and group a second local user stands for.
constexpr uid_t kNobody = 65534;

// Runs fn in a forked child; returns its report, with a note appended when
// the child did not end normally.
inline std::string in_child(const std::function<std::string()> &fn)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return "[no pipe to the child]";
    const pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return "[fork failed]";
    }
    if (pid == 0) {
        close(p[0]);
        std::string report;
        try {
            report = fn();
        } catch (...) {
            report = "[exception in the child]";
        }
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = write(p[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        _exit(0); // not the test program's exit handlers
    }
    close(p[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += "[the child ended abnormally]";
    return report;
}

// Becomes uid with its own group and no supplementary groups, for a child
// that does more than as_user's fn; "" or what failed.
inline std::string become_user(uid_t uid)
{
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
        return std::string("[cannot become user ") + std::to_string(uid) + "]";
    return "";
}

// Runs fn in a forked child with the user and group ids of uid and no
// supplementary groups (needs root).
inline std::string as_user(uid_t uid, const std::function<std::string()> &fn)
{
    return in_child([&] {
        const std::string failed = become_user(uid);
        return failed.empty() ? fn() : failed;
    });
}

// The report of a child that got no mount namespace of its own starts with
// this, then says why.
constexpr const char *kNoMountNamespace = "[no mount namespace] ";

// Moves the calling child into a mount namespace of its own, where every
// mount is private; "" or what failed, starting with kNoMountNamespace.
inline std::string own_mount_namespace()
{
    if (unshare(CLONE_NEWNS) != 0)
        return kNoMountNamespace + std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kNoMountNamespace + std::string("making / private: ") + std::strerror(errno);
    return "";
}

// Runs fn in a forked child in a mount namespace of its own: what fn
// mounts is not seen outside and goes with it.
inline std::string in_mount_namespace(const std::function<std::string()> &fn)
{
    return in_child([&] {
        const std::string failed = own_mount_namespace();
        return failed.empty() ? fn() : failed;
    });
}

// A setup for HoldingChild: a mount namespace of its own with a small tmpfs
// on dir, which that child alone sees.
inline std::function<std::string()> tmpfs_in_own_namespace(const std::string &dir)
{
    return [dir]() -> std::string {
        const std::string failed = own_mount_namespace();
        if (!failed.empty())
            return failed;
        return mount("none", dir.c_str(), "tmpfs", 0, "size=64k") == 0 ? std::string() : std::strerror(errno);
    };
}

// A forked child that runs setup and then stays, holding whatever setup
// opened or changed (descriptors, its working folder, a mount namespace),
// until the holder is destroyed. ready() is setup's report: empty when the
// child is ready.
class HoldingChild {
public:
    explicit HoldingChild(const std::function<std::string()> &setup)
    {
        int ready[2], gate[2];
        if (pipe(ready) != 0)
            return;
        if (pipe(gate) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(gate[1]);
            std::string report;
            try {
                report = setup();
            } catch (...) {
                report = "[exception in the child]";
            }
            if (write(ready[1], report.data(), report.size()) < 0) {
            }
            close(ready[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(gate[0]);
        gate_ = gate[1];
        if (pid_ < 0) {
            close(ready[0]);
            ready_ = "[fork failed]";
            return;
        }
        ready_.clear();
        char buf[4096];
        for (ssize_t n; (n = read(ready[0], buf, sizeof buf)) > 0;)
            ready_.append(buf, static_cast<size_t>(n));
        close(ready[0]);
    }
    ~HoldingChild()
    {
        if (gate_ >= 0)
            close(gate_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    HoldingChild(const HoldingChild &) = delete;
    HoldingChild &operator=(const HoldingChild &) = delete;

    pid_t pid() const { return pid_; }
    const std::string &ready() const { return ready_; }
    // A name under the child's folder of /proc.
    std::string proc(const std::string &name) const { return "/proc/" + std::to_string(pid_) + "/" + name; }

private:
    pid_t pid_ = -1;
    int gate_ = -1;
    std::string ready_ = "[no pipe to the child]";
};

// A forked child that runs setup, then loop until the holder stops it, and
// hands back loop's report: a second user that keeps acting while the test
// acts too (swapping names, watching a folder). ready() is setup's report,
// empty when the loop runs; loop asks stopping() between its steps, which
// waits at most wait_ms for the stop.
class LoopingChild {
public:
    using Stopping = std::function<bool(int wait_ms)>;

    LoopingChild(const std::function<std::string()> &setup, const std::function<std::string(const Stopping &)> &loop)
    {
        int ready[2], gate[2], report[2];
        if (pipe(ready) != 0)
            return;
        if (pipe(gate) != 0 || pipe(report) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(gate[1]);
            close(report[0]);
            std::string text;
            try {
                text = setup();
            } catch (...) {
                text = "[exception in the child]";
            }
            write_all(ready[1], text);
            close(ready[1]);
            if (text.empty()) {
                const Stopping stopping = [fd = gate[0]](int wait_ms) {
                    pollfd p{fd, POLLIN, 0};
                    return poll(&p, 1, wait_ms) != 0;
                };
                try {
                    text = loop(stopping);
                } catch (...) {
                    text = "[exception in the child]";
                }
                write_all(report[1], text);
            }
            _exit(0);
        }
        close(ready[1]);
        close(gate[0]);
        close(report[1]);
        gate_ = gate[1];
        report_ = report[0];
        if (pid_ < 0) {
            close(ready[0]);
            ready_ = "[fork failed]";
            return;
        }
        ready_ = read_all(ready[0]);
        close(ready[0]);
    }
    ~LoopingChild() { stop(); }
    LoopingChild(const LoopingChild &) = delete;
    LoopingChild &operator=(const LoopingChild &) = delete;

    const std::string &ready() const { return ready_; }

    // Stops the loop and returns its report; empty after the first call.
    std::string stop()
    {
        std::string text;
        if (gate_ >= 0) {
            close(gate_);
            gate_ = -1;
        }
        if (report_ >= 0) {
            text = read_all(report_);
            close(report_);
            report_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                text += "[the child ended abnormally]";
            pid_ = -1;
        }
        return text;
    }

private:
    static void write_all(int fd, const std::string &text)
    {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    static std::string read_all(int fd)
    {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }

    pid_t pid_ = -1;
    int gate_ = -1;
    int report_ = -1;
    std::string ready_ = "[no pipe to the child]";
};

} // namespace testsupport
