// Test helper: runs a program and collects its exit status and what it wrote
// to standard output and standard error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunOptions {
    std::string cwd;                                      // empty: the test's own
    std::vector<std::pair<std::string, std::string>> env; // set on top of the test's environment
    std::vector<std::string> unset_env;
    long file_size_limit = -1; // RLIMIT_FSIZE in bytes, as ulimit -f, SIGXFSZ as the shell leaves it; -1 leaves it
    long stack_limit = -1;     // RLIMIT_STACK in bytes, as ulimit -s; -1 leaves it
    long address_limit = -1;   // RLIMIT_AS in bytes, as ulimit -v; -1 leaves it
    unsigned time_limit_s = 0; // ended by SIGALRM after this long, so a run that hangs fails; 0: none
    std::string stdout_path;   // standard output to this file (created, truncated)
    // Standard input from this file: a run does not depend on what the test
    // itself was started with (a terminal, a pipe, nothing).
    std::string stdin_path = "/dev/null";
};

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// argv[0] is the program path itself.
inline RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                             const RunOptions &opt = {})
{
    RunResult res;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        return res;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(120);
        for (const auto &[k, v] : opt.env)
            setenv(k.c_str(), v.c_str(), 1);
        for (const auto &k : opt.unset_env)
            unsetenv(k.c_str());
        if (opt.file_size_limit >= 0) {
            // Whether a write past it kills the program or fails is the
            // program's to say.
            signal(SIGXFSZ, SIG_DFL);
            struct rlimit rl;
            getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = static_cast<rlim_t>(opt.file_size_limit);
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (opt.time_limit_s)
            alarm(opt.time_limit_s); // kept across exec
        const int in_fd = open(opt.stdin_path.c_str(), O_RDONLY);
        if (in_fd < 0 || dup2(in_fd, 0) < 0)
            _exit(123);
        if (in_fd != 0)
            close(in_fd);
        int out_fd = out_pipe[1];
        if (!opt.stdout_path.empty())
            out_fd = open(opt.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_pipe[1], 2) < 0)
            _exit(121);
        // Last, as the rest of the child may need what they limit.
        for (const auto &[resource, limit] :
             {std::pair{RLIMIT_STACK, opt.stack_limit}, std::pair{RLIMIT_AS, opt.address_limit}}) {
            struct rlimit rl;
            if (limit < 0 || getrlimit(resource, &rl) != 0)
                continue;
            rl.rlim_cur = static_cast<rlim_t>(limit);
            if (setrlimit(resource, &rl) != 0)
                _exit(123);
        }
        execv(program.c_str(), argv.data());
        _exit(122);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return res;
    }

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&res.out, &res.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    res.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return res;
}

} // namespace testsupport
