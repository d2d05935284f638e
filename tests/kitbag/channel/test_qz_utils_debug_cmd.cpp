// Debug-command channel through a real local socket in a private directory:
// registration rules, dispatch, help listing, bad clients and the safe
// handling of whatever sits at the socket path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alloc_fault.h"
#include "kb_time.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "qz_comp_test.h"
#include "qz_utils_debug_cmd.h"
#include "qz_utils_debug_cmd_internal.h"
#include "status_print.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::MemStream;

// Receive and reply deadline handed to the channel in SetUp; the silent-client test expects a wait
// of at least half of it, 75 ms, before the receive fails.
constexpr uint32_t kTestDeadlineMs = 150;
// What a client gets when its reply cannot be built for lack of memory.
constexpr char kNoMemoryReply[] = "Failed to build the reply, err = [No More Memory]\n";
constexpr uid_t kOtherUser = 65534; // nobody

// Writes "<context>(<words joined by ,>)" so replies show what ran with what.
void echo_handler(FILE *stream, int argc, char *argv[], void *context)
{
    // The context is the name string that reg registers with the path, so it must point to a
    // NUL-terminated string whenever the handler runs. For example, context "count" with argv
    // {"kvd"} writes "count(kvd)\n", and a path matched with no extra words writes "abc()\n".
    std::string out = static_cast<const char *>(context);
    out += '(';
    // A comma goes before each word but the first, so {"kvd","more","words"} joins as
    // "kvd,more,words".
    for (int i = 0; i < argc; i++)
        out += (i ? "," : "") + std::string(argv[i]);
    out += ")\n";
    // fputs writes the built string as it is, so percent signs typed by a client come back
    // literally, which the "%s%n%x" dispatch case checks.
    fputs(out.c_str(), stream);
}

// Reply size and run flag shared between big_reply_handler and the tests that register it; each
// test sets the size before the client connects.
size_t g_big_reply_size = 0;
bool g_big_reply_ran = false;

void big_reply_handler(FILE *stream, int, char **, void *)
{
    g_big_reply_ran = true;
    // Whole 4096-byte chunks are written until at least g_big_reply_size bytes went out, so the
    // reply is the size rounded up to a multiple of 4096; every size used here (1, 4 and 16 MiB)
    // is such a multiple, so the client can expect exactly that many 'x'.
    std::string chunk(4096, 'x');
    for (size_t done = 0; done < g_big_reply_size; done += chunk.size())
        fputs(chunk.c_str(), stream);
}

// Allocates nothing itself, so that a sweep counts only the channel's own.
void set_handler(FILE *stream, int argc, char *argv[], void *)
{
    // For the sweep's command the slot catches "42", so the reply is "set 42\n".
    fputs("set", stream);
    for (int i = 0; i < argc; i++)
        fprintf(stream, " %s", argv[i]);
    fputc('\n', stream);
}

void throwing_handler(FILE *stream, int, char **, void *)
{
    // Output is written before the throw, so the test can see that the channel sends none of it
    // once the handler fails.
    fputs("half a reply\n", stream);
    throw std::runtime_error("handler gave up");
}

// Writes part of a reply, then gives up on it as a handler short of memory
// does: each typed word is a line handed to the channel, "-" one for
// another stream.
void refusing_handler(FILE *stream, int argc, char *argv[], void *)
{
    // Cases: "dump" refuses nothing; "dump first second" refuses twice and the first line is what
    // the client gets; "dump -" points its refusal at stdout, which is not the reply stream, so
    // "half a reply" still goes out.
    fputs("half a reply\n", stream);
    for (int i = 0; i < argc; i++) {
        char line[300];
        // The line buffer has room for 299 characters, so a 255-character word keeps its line feed
        // here; the case table still expects that reply as 255 characters without one.
        snprintf(line, sizeof line, "%s\n", argv[i]);
        qz_utils_debug_cmd_reply_failed(std::strcmp(argv[i], "-") == 0 ? stdout : stream, line);
    }
}

// The clock the connection deadline is read on, moved by the test.
std::atomic<uint64_t> g_fake_now_us{0};

// Read through an atomic because the serving thread reads the clock while the test thread moves
// it.
uint64_t fake_now_us()
{
    return g_fake_now_us.load();
}

// Swaps only kb_time's clock for fake_now_us, keeping the default sleep and wall-time functions;
// the clock starts at 1,000,000 us and the destructor puts the default table back. advance_ms(700)
// adds 700,000 us.
struct FakeClock {
    FakeClock()
    {
        g_fake_now_us = 1000000;
        kb_time = {fake_now_us, kb_time_default.sleep_us, kb_time_default.wall_time};
    }
    ~FakeClock() { kb_time = kb_time_default; }
    void advance_ms(uint64_t ms) { g_fake_now_us += ms * 1000; }
};

sockaddr_un address_of(const std::string &path)
{
    // The address is zero-filled and strncpy copies at most one byte less than sun_path holds, so
    // the path stays NUL-terminated; a longer path is cut rather than rejected.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// Connected client socket, or -1 with errno set.
int connect_to(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr = address_of(path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // errno is saved across close so the caller's strerror reports why connect failed, not a
        // close result.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Reads until size bytes came or the peer closed; returns how many came.
size_t read_exactly(int fd, size_t size)
{
    std::vector<char> buf(size);
    size_t got = 0;
    ssize_t n;
    // Stops on the peer's close (read returns 0), on an error (-1) or once size bytes came; the
    // caller compares the count with size to tell them apart.
    while (got < size && (n = read(fd, buf.data() + got, size - got)) > 0)
        got += static_cast<size_t>(n);
    return got;
}

std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    // Only text ending in a line feed makes a line, so a trailing piece without one is dropped.
    // Sorting lets two help replies be compared whatever order the tree lists its paths in.
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        lines.push_back(text.substr(pos, end - pos));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string read_all(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    // Blocks until the server closes the connection, so callers call it only after a
    // handle_command that closes, or while one runs on another thread.
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// A socket somebody else listens on, at a given path.
struct Listener {
    // Left at -1 when bind or listen fails, which the tests check before use; the backlog of 1 is
    // enough for the single probe a test makes.
    int fd = -1;
    explicit Listener(const std::string &path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = address_of(path);
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
};

class DebugCmd : public ::testing::Test {
protected:
    // The socket path must be set before init, which binds it; the 0755 mode on the directory lets
    // a second user reach the socket file, so that only the file's own mode decides.
    void SetUp() override
    {
        char tmpl[] = "/tmp/dbgcmd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        chmod(dir_.c_str(), 0755); // another user may reach the socket file
        path_ = dir_ + "/dbg_cmd.sock";
        ASSERT_TRUE(qz_utils_debug_cmd_socket_path_set(path_.c_str()));
        qz_utils_debug_cmd_deadline_set(kTestDeadlineMs);
        ASSERT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_SUCCESS);
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: the channel goes first so its socket is gone before the
        // directory is removed, and the path and deadline are handed back so the next test's SetUp
        // starts from the same settings.
        qz_utils_debug_cmd_deinit();
        qz_utils_debug_cmd_socket_path_set(nullptr);
        qz_utils_debug_cmd_deadline_set(0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Sends one line as one client, serves it, returns the reply.
    std::string run(const std::string &line, kb_status expected_rc = UTILS_STATUS_SUCCESS)
    {
        // The line is sent before handle_command runs on this same thread, so it is already
        // waiting when the server accepts; the reply then has to fit in the socket buffers, which
        // is why large replies are served on a Server thread instead.
        int fd = connect_to(path_);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        if (fd < 0)
            return "<no connection>";
        EXPECT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), expected_rc) << line;
        std::string reply = read_all(fd);
        close(fd);
        return reply;
    }

    // POLLIN on the listening descriptor means a connection is waiting to be accepted; polling
    // tells whether a client got through without handle_command blocking on an accept.
    bool client_waiting(int timeout_ms)
    {
        int lfd = -1;
        EXPECT_EQ(kb_status(qz_utils_debug_cmd_get_fd(&lfd)), UTILS_STATUS_SUCCESS);
        pollfd p{lfd, POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
    }

    // One typed line and the exact reply it must produce.
    struct LineCase {
        const char *line;
        const char *reply;
    };

    void expect_replies(const std::vector<LineCase> &cases)
    {
        for (const auto &c : cases)
            EXPECT_EQ(run(c.line), c.reply) << c.line;
    }

    // The name goes in as the handler context; const_cast only fits the API's void pointer, since
    // echo_handler only reads it.
    void reg(const char *path, const char *name, kb_status rc = UTILS_STATUS_SUCCESS)
    {
        EXPECT_EQ(kb_status(qz_utils_debug_cmd_register_path(path, echo_handler, const_cast<char *>(name))), rc)
            << path;
    }

    std::string dir_;
    std::string path_;
};

// Checks that a second init is refused, that get_fd gives a listening socket whose file has mode
// 0600, that deinit removes the file, and that every other call reports NOT_INITIALIZED once the
// channel is down. It ends with the channel up again for TearDown.
TEST_F(DebugCmd, LifecycleAndCallsOutsideIt)
{
    LogCapture cap;
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"debug cmd is already initialized\n"});

    int fd = -1;
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_get_fd(nullptr)), UTILS_STATUS_PARAM_ERROR);
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_get_fd(&fd)), UTILS_STATUS_SUCCESS);
    int listening = 0;
    socklen_t len = sizeof listening;
    // SO_ACCEPTCONN reads 1 only on a socket that listen() was called on.
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len), 0);
    EXPECT_EQ(listening, 1);
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the owner may connect";

    ASSERT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);
    EXPECT_NE(access(path_.c_str(), F_OK), 0) << "deinit removes its socket";
    cap.clear();
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"debug cmd is not initialized\n"});
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_get_fd(&fd)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_register_path("a", echo_handler, nullptr)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path("a")), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path(nullptr)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), UTILS_STATUS_NOT_INITIALIZED)
        << "returns without accepting";

    ASSERT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_SUCCESS);
}

TEST_F(DebugCmd, RegistrationRules)
{
    // A path that exists as an inner node counts as existing even without a handler, and a
    // position holds one parameter slot, so "<y>" beside "<x>" is refused while "p <x> c" reuses
    // the existing slot.
    reg("a b c", "abc");
    reg("a b c", "again", UTILS_STATUS_ENTRY_ALREADY_EXISTS);
    reg("a b", "inner", UTILS_STATUS_ENTRY_ALREADY_EXISTS); // exists as an inner node
    reg("p <x>", "px");
    reg("p <y>", "py", UTILS_STATUS_PARAM_ERROR); // one parameter slot per position
    reg("p <x>", "px2", UTILS_STATUS_ENTRY_ALREADY_EXISTS);
    reg("p b", "pb"); // an exact word goes beside the slot
    reg("p <x> c", "pxc");
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_register_path(nullptr, echo_handler, nullptr)), UTILS_STATUS_PARAM_ERROR);
    reg("", "empty", UTILS_STATUS_PARAM_ERROR);
    reg("   ", "blanks", UTILS_STATUS_PARAM_ERROR);

    EXPECT_EQ(run("a b c"), "abc()\n");
    EXPECT_EQ(run("p b"), "pb()\n") << "the exact word beats the slot";
    EXPECT_EQ(run("p z"), "px(z)\n");
    // The slot catches "z" as the handler's argument and "c" is matched as an exact child, so argv
    // holds only "z".
    EXPECT_EQ(run("p z c"), "pxc(z)\n");
    EXPECT_EQ(run("a b"), "") << "an inner node without handler answers nothing";
}

TEST_F(DebugCmd, DispatchOfTypedLines)
{
    // Only spaces split words: a tab stays inside a word, which is why "tab\tword" is one
    // registered word and "tab word" matches nothing. Words past a leaf become extra arguments.
    reg("gc flush <all|kvd>", "flush");
    reg("gc count get <all|kvd>", "count");
    reg("x", "x");
    reg("tab\tword", "tabword");

    expect_replies({
        {"gc count get kvd", "count(kvd)\n"},
        {"  gc   count get   kvd   ", "count(kvd)\n"},
        {"gc count get kvd more words", "count(kvd,more,words)\n"},
        {"x y z", "x(y,z)\n"},
        {"x\n", ""},                          // the line feed is part of the last word
        {"gc flush all\n", "flush(all\n)\n"}, // which a slot catches as it is
        {"gc count", ""},
        {"nope", ""},
        {"tab\tword", "tabword()\n"},
        {"tab word", ""},
        {"gc count get %s%n%x", "count(%s%n%x)\n"}, // typed text is never a format
        {"     ", ""},
    });
}

TEST_F(DebugCmd, HelpListing)
{
    // A '?' right after a word filters that level by prefix and prints matches relative to the
    // node above; after a space it lists every path below the node reached. At the root the
    // matched word itself is printed, so "gc?" shows full paths while "gc ?" drops "gc".
    reg("gc flush <all|kvd>", "flush");
    reg("gc count get <all|kvd>", "count");
    reg("sync fence send <slow|fast>", "sync");

    expect_replies({
        {"gc ?", "flush <all|kvd>\ncount get <all|kvd>\n"},
        {"gc fl?", "flush <all|kvd>\n"},
        {"gc flush?", "flush <all|kvd>\n"},
        {"gc flush ?", "<all|kvd>\n"},
        {"gc flush kvd?", "<all|kvd>\n"}, // a slot is listed whatever the filter
        {"gc count ?", "get <all|kvd>\n"},
        {"gc c?", "count get <all|kvd>\n"},
        {"gc zz ?", ""},
        {"gc?", "gc flush <all|kvd>\ngc count get <all|kvd>\n"},
        {"g?", "gc flush <all|kvd>\ngc count get <all|kvd>\n"},
        {"?", "gc flush <all|kvd>\ngc count get <all|kvd>\nsync fence send <slow|fast>\n"},
        {"   ?   ", "gc flush <all|kvd>\ngc count get <all|kvd>\nsync fence send <slow|fast>\n"},
        {"s?", "sync fence send <slow|fast>\n"},
        {"q?", ""},
    });
}

TEST_F(DebugCmd, HelpListsChildrenBeforeTheirNode)
{
    // A node that has both a handler and children is listed after its children, and siblings keep
    // their registration order.
    reg("show", "show");
    reg("show all", "all");
    reg("show one <n>", "one");
    EXPECT_EQ(run("?"), "show all\nshow one <n>\nshow\n");
    EXPECT_EQ(run("show ?"), "all\none <n>\n");
}

TEST_F(DebugCmd, Unregistration)
{
    reg("gc flush <all|kvd>", "flush");
    reg("gc count get <all|kvd>", "count");
    reg("other", "other");

    // Unregistering drops the handler; the nodes stay, so the emptied inner path can be
    // unregistered again with success, while a path that never existed, or the empty one, gives
    // ERROR.
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path("gc count get <all|kvd>")), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(run("gc count get kvd"), "");
    EXPECT_EQ(run("gc ?"), "flush <all|kvd>\n") << "the emptied inner nodes list nothing";
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path("gc count get")), UTILS_STATUS_SUCCESS)
        << "nodes above stay";

    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path("gc nothing")), UTILS_STATUS_ERROR);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path("")), UTILS_STATUS_ERROR);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path("gc flush anyword")), UTILS_STATUS_SUCCESS)
        << "a slot matches any word";
    EXPECT_EQ(run("gc flush kvd"), "");

    // Unregistering "gc" clears its whole subtree and nullptr clears every path; a fresh
    // registration afterwards has to work from nodes given back to the pool.
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path("gc")), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(run("?"), "other\n");
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_unregister_path(nullptr)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(run("?"), "");
    reg("gc flush <all|kvd>", "flush"); // the pool took its nodes back
    EXPECT_EQ(run("gc flush all"), "flush(all)\n");
}

TEST_F(DebugCmd, LongWordsAreKeptToTheirFirst255Characters)
{
    // Stored words keep 255 characters, so registering the 300-character path again reports it as
    // existing, and the typed 300-character word still reaches the handler.
    const std::string word(300, 'w');
    const std::string path = "long " + word;
    reg(path.c_str(), "long");
    EXPECT_EQ(run("?"), "long " + word.substr(0, 255) + "\n");
    reg(path.c_str(), "again", UTILS_STATUS_ENTRY_ALREADY_EXISTS);
    EXPECT_EQ(run(path), "long()\n");
}

TEST_F(DebugCmd, LineLengthBoundary)
{
    reg("gc count get <all|kvd>", "count");
    LogCapture cap;
    // Padding with spaces to exactly 1024 characters sits on the limit and is accepted; 17 + 1500
    // = 1517 characters is refused with an error reply and one log line, and the next line is
    // served normally.
    std::string full = "gc count get kvd";
    full.resize(1024, ' ');
    EXPECT_EQ(run(full), "count(kvd)\n") << "a line of 1024 characters is taken whole";

    std::string longer = "gc count get kvd " + std::string(1500, 'z');
    EXPECT_EQ(run(longer, UTILS_STATUS_ERROR), "Command line too long: at most 1024 characters\n");
    EXPECT_EQ(cap.logs(),
              std::vector<std::string>{"debug cmd handle request - command line exceeds 1024 characters\n"});
    EXPECT_EQ(run("gc count get all"), "count(all)\n");
}

TEST_F(DebugCmd, SilentOrVanishedClientFailsTheReceive)
{
    LogCapture cap;
    // This client sends nothing, so the receive can only end on the time-out; the second client
    // closes at once, so the receive sees end of file. Both fail the same way and log the same
    // line.
    int quiet = connect_to(path_);
    ASSERT_GE(quiet, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), UTILS_STATUS_ERROR)
        << "returns after the receive time-out";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTestDeadlineMs / 2));
    EXPECT_EQ(read_all(quiet), "");
    close(quiet);

    int gone = connect_to(path_);
    ASSERT_GE(gone, 0);
    close(gone);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>(2, "debug cmd handle request - failed to receive buffer\n"));
}

TEST_F(DebugCmd, ClientGoneBeforeTheReplyRaisesNoSignal)
{
    // The client closes before the 1 MiB reply is written; writing to a closed stream socket
    // raises SIGPIPE unless the sender suppresses it, so the handler's return and a SUCCESS status
    // show the channel suppressed it.
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_register_path("big", big_reply_handler, nullptr)), UTILS_STATUS_SUCCESS);
    g_big_reply_size = 1 << 20;
    g_big_reply_ran = false;
    int fd = connect_to(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "big", 3, 0), 3);
    close(fd);
    // SIGPIPE keeps its default action here: a raised one ends the test.
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(g_big_reply_ran);
}

TEST_F(DebugCmd, ClientThatStopsReadingCostsOneTimeout)
{
    // The client sends and then never reads; 16 MiB fills the socket buffers, so the reply can
    // only end on the channel's deadline.
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_register_path("big", big_reply_handler, nullptr)), UTILS_STATUS_SUCCESS);
    g_big_reply_size = 16 << 20; // far more than the socket buffers hold
    int fd = connect_to(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "big", 3, 0), 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), UTILS_STATUS_SUCCESS);
    // Guard against a stall, not a timing figure: one time-out per buffer
    // would take minutes here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    close(fd);
}

// Another user's client, in a child process that drops root.
int other_user_client(const std::string &path, bool expect_refused_connect)
{
    // Supplementary groups and the group are dropped before the user, since after setuid the
    // process may no longer change them. Exit codes: 0 the expected outcome, 10 could not drop
    // root, 11 connect failed unexpectedly, 12 connected though a refusal was expected, 14 read
    // reply bytes.
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
        _exit(10);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = address_of(path);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        _exit(expect_refused_connect && errno == EACCES ? 0 : 11);
    if (expect_refused_connect)
        _exit(12);
    // The server may close before the line goes out; only a reply counts.
    const char line[] = "gc count get kvd";
    (void)!send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
    // read returns 0 when the server closes without writing, which is the outcome this client is
    // looking for.
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    _exit(n <= 0 ? 0 : 14);
}

// Returns -1 when waitpid fails or the child did not exit normally, e.g. was killed, so it never
// equals a child's exit code.
int wait_child(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(DebugCmd, OtherUserCannotConnect)
{
    // Changing user needs root; without it the test is skipped rather than failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    reg("gc count get <all|kvd>", "count");
    pid_t pid = other_user_client(path_, true);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_child(pid), 0) << "the owner-only socket file refuses the connect";
    // No pending connection shows the refused connect never reached the listening socket.
    EXPECT_FALSE(client_waiting(50));
}

TEST_F(DebugCmd, OtherUserPeerIsClosedWithoutReply)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    reg("gc count get <all|kvd>", "count");
    // Widen the file's mode so the peer check itself is what stops the client.
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    LogCapture cap;
    pid_t pid = other_user_client(path_, false);
    ASSERT_GT(pid, 0);
    // Waits until the child has connected, so handle_command accepts that client and not a later
    // one.
    ASSERT_TRUE(client_waiting(5000));
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), UTILS_STATUS_ERROR);
    EXPECT_EQ(wait_child(pid), 0) << "the client read no reply: the handler did not run";
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"debug cmd handle request - refused connection of user 65534\n"});
    EXPECT_EQ(run("gc count get kvd"), "count(kvd)\n") << "the owner is still served";
}

TEST_F(DebugCmd, WhatSitsAtThePathBeforeInit)
{
    // Deinit first so that each init below meets what the test puts at the path. Init fails on a
    // regular file and on a symbolic link, and leaves both as they are.
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);

    // A file that is not a socket is left alone.
    {
        std::ofstream(path_) << "keep me";
    }
    LogCapture cap;
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{"debug cmd init - " + path_ + " exists and is not a socket, left in place\n",
                                        "debug cmd init - failed to bind domain socket\n"}));
    std::string kept;
    std::getline(std::ifstream(path_), kept);
    EXPECT_EQ(kept, "keep me");
    unlink(path_.c_str());

    // So is a symbolic link.
    ASSERT_EQ(symlink("/nonexistent", path_.c_str()), 0);
    // readlink succeeding shows the link itself is still in place after the failed init.
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_ERROR);
    char target[64] = {};
    EXPECT_GT(readlink(path_.c_str(), target, sizeof target - 1), 0);
    unlink(path_.c_str());

    // A live listener keeps its socket.
    {
        // While another process listens on the path, init leaves the socket alone, and a connect
        // still reaches that listener.
        Listener other(path_);
        ASSERT_GE(other.fd, 0);
        cap.clear();
        EXPECT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_ERROR);
        EXPECT_TRUE(cap.logged("debug cmd init - " + path_ + " is in use by a listening process, left in place\n"));
        int c = connect_to(path_);
        EXPECT_GE(c, 0) << "the other listener still answers";
        close(c);
    }

    // The listener is gone but its socket file stayed: stale, replaced.
    struct stat st {};
    // Closing the listener's descriptor does not remove its socket file, so a socket file with
    // nobody listening is left for init to replace.
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_SUCCESS);
    reg("a", "a");
    EXPECT_EQ(run("a"), "a()\n");
}

TEST_F(DebugCmd, DeinitRemovesOnlyItsOwnSocket)
{
    // The channel's socket is swapped for a regular file behind its back; deinit still succeeds
    // but must leave that file. Init runs again at the end for TearDown.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    {
        std::ofstream(path_) << "someone else's";
    }
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(access(path_.c_str(), F_OK), 0) << "a file that replaced the socket stays";
    unlink(path_.c_str());
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_SUCCESS);
}

TEST_F(DebugCmd, SetUpFailuresLeaveNothingBehind)
{
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);
    LogCapture cap;
    // Pool set-up is made to fail; init then reports ERROR, logs one line and leaves no socket
    // file.
    qz_comp_fault_inject(QZ_COMP_FAULT_POOL_INIT, 0, 1);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_ERROR);
    qz_comp_fault_clear();
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"debug cmd init - failed to initialize qpool\n"});
    EXPECT_NE(access(path_.c_str(), F_OK), 0);

    cap.clear();
    // A path in a missing directory makes bind fail; the later NOT_INITIALIZED from register shows
    // a failed init leaves the channel down. A 200-character path is refused by the setter itself.
    ASSERT_TRUE(qz_utils_debug_cmd_socket_path_set((dir_ + "/missing/dbg_cmd.sock").c_str()));
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"debug cmd init - failed to bind domain socket\n"});
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_register_path("a", echo_handler, nullptr)), UTILS_STATUS_NOT_INITIALIZED);

    EXPECT_FALSE(qz_utils_debug_cmd_socket_path_set(std::string(200, 'p').c_str())) << "longer than an address";
    ASSERT_TRUE(qz_utils_debug_cmd_socket_path_set(path_.c_str()));
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_SUCCESS);
    reg("a", "a");
    EXPECT_EQ(run("a"), "a()\n");
}

TEST_F(DebugCmd, HandlerExceptionStaysInsideAndSendsNothing)
{
    // The handler throws after writing; the exception must not leave handle_command, nothing
    // written may reach the client, and the tree lock must be released so that "a" still runs.
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_register_path("boom", throwing_handler, nullptr)), UTILS_STATUS_SUCCESS);
    reg("a", "a");
    LogCapture cap;
    EXPECT_EQ(run("boom", UTILS_STATUS_ERROR), "") << "half a reply would read as a whole one";
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"debug cmd handle request - command handler failed\n"});
    EXPECT_EQ(run("a"), "a()\n") << "the tree was unlocked";
}

TEST_F(DebugCmd, RefusedReplyIsReplacedByItsLine)
{
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_register_path("dump", refusing_handler, nullptr)), UTILS_STATUS_SUCCESS);
    const std::string long_word(300, 'w');
    struct Case {
        std::string line;
        kb_status rc;
        std::string reply;
    };
    const Case cases[] = {
        {"dump", UTILS_STATUS_SUCCESS, "half a reply\n"},
        {"dump no_printer", UTILS_STATUS_ERROR, "no_printer\n"},
        {"dump first second", UTILS_STATUS_ERROR, "first\n"}, // the first refusal counts
        {"dump -", UTILS_STATUS_SUCCESS, "half a reply\n"},   // another stream is not this reply
        {"dump - why", UTILS_STATUS_ERROR, "why\n"},
        {"dump " + long_word, UTILS_STATUS_ERROR, long_word.substr(0, 255)},
    };
    // Each case runs twice, over a socket and through line_run into memory, with the same reply
    // and status; a failed case therefore logs its line twice.
    for (const Case &c : cases) {
        LogCapture cap;
        EXPECT_EQ(run(c.line, c.rc), c.reply) << c.line;
        MemStream out;
        EXPECT_EQ(kb_status(qz_utils_debug_cmd_line_run(c.line.data(), c.line.size(), out.fp())), c.rc) << c.line;
        EXPECT_EQ(out.str(), c.reply) << c.line;
        const std::vector<std::string> logged(c.rc != UTILS_STATUS_SUCCESS ? 2 : 0,
                                              "debug cmd handle request - failed to build the reply\n");
        EXPECT_EQ(cap.logs(), logged) << c.line;
    }
    // Outside a handler there is no reply to refuse.
    qz_utils_debug_cmd_reply_failed(stdout, "stray\n");
    // Calling reply_failed outside any handler must not affect the next served reply.
    EXPECT_EQ(run("dump"), "half a reply\n");
}

TEST_F(DebugCmd, LineRunAnswersAsAServedConnection)
{
    reg("gc count get <all|kvd>", "count");
    // line_run must give the same text a served connection gives, for commands, help, blank input
    // and a line with a line feed; null input or a null stream is a parameter error.
    for (const char *line : {"gc count get kvd", "gc ?", "?", "  ", "gc count get kvd\n"}) {
        MemStream out;
        ASSERT_EQ(kb_status(qz_utils_debug_cmd_line_run(line, std::strlen(line), out.fp())), UTILS_STATUS_SUCCESS)
            << line;
        EXPECT_EQ(out.str(), run(line)) << line;
    }
    MemStream out;
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_line_run(nullptr, 0, out.fp())), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_line_run("?", 1, nullptr)), UTILS_STATUS_PARAM_ERROR);
}

// Serves one connection on its own thread while the test plays the client.
struct Server {
    // Members are initialized in declaration order, so done and rc are set before the thread
    // starts and writes them; 99 is a value the tests never expect back as a result. The
    // destructor joins, so a failed assertion cannot leave the thread running.
    std::atomic<bool> done{false};
    utils_status_t rc = 99;
    std::thread thread{[this] {
        rc = qz_utils_debug_cmd_handle_command();
        done = true;
    }};
    ~Server()
    {
        if (thread.joinable())
            thread.join();
    }
};

TEST_F(DebugCmd, LargeReplyArrivesWhole)
{
    // The test expects all of the reply under this deadline setting.
    qz_utils_debug_cmd_deadline_set(0);
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_register_path("big", big_reply_handler, nullptr)), UTILS_STATUS_SUCCESS);
    g_big_reply_size = 1 << 20; // many socket buffers' worth
    int fd = connect_to(path_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "big", 3, 0), 3);
    // The server starts only after the client has connected and sent, and serves while this thread
    // reads, so the socket buffers keep draining and the 1 MiB reply goes through them whole.
    Server server;
    EXPECT_EQ(read_all(fd), std::string(g_big_reply_size, 'x'));
    server.thread.join();
    EXPECT_EQ(kb_status(server.rc), UTILS_STATUS_SUCCESS);
    close(fd);
}

// The client reads 16 KiB, then pauses 0.7 s (on the fake clock), as the
// one that held the tree for half a minute did.
TEST_F(DebugCmd, SlowReaderHoldsNeitherTheTreeNorTheNextClient)
{
    // A 2000 ms deadline on a clock that only the test moves, so the cut comes from advance_ms,
    // not from real time.
    qz_utils_debug_cmd_deadline_set(2000);
    FakeClock clock;
    constexpr size_t kChunk = 16 << 10;
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_register_path("big", big_reply_handler, nullptr)), UTILS_STATUS_SUCCESS);
    g_big_reply_size = 4 << 20; // far more than the socket buffers hold
    int slow = connect_to(path_);
    ASSERT_GE(slow, 0);
    ASSERT_EQ(send(slow, "big", 3, 0), 3);
    Server server;

    ASSERT_EQ(read_exactly(slow, kChunk), kChunk);
    // The reply is on its way and the clock stands still, so the server is
    // still sending: a registration that needed the tree's lock would wait.
    reg("late <x>", "late");
    // The server is still sending because the clock has not moved, so the registration above shows
    // the tree is not locked while a reply goes out.
    EXPECT_FALSE(server.done);
    int second = connect_to(path_);
    ASSERT_GE(second, 0);
    ASSERT_EQ(send(second, "late now", 8, 0), 8);

    size_t got = kChunk;
    // Three pauses of 700 ms add 2100 ms, past the 2000 ms deadline, so the server drops the rest
    // of the 4 MiB and closes, and read_all returns.
    for (int pause = 0; pause < 3; pause++) { // 2.1 s: past the deadline
        clock.advance_ms(700);
        got += read_exactly(slow, kChunk);
    }
    got += read_all(slow).size(); // ends when the server closes
    server.thread.join();
    EXPECT_EQ(kb_status(server.rc), UTILS_STATUS_SUCCESS);
    EXPECT_LT(got, g_big_reply_size) << "the rest of the reply was dropped at the deadline";
    close(slow);

    // The second client's line has waited in its socket since before the cut, so it is served on
    // the first call.
    EXPECT_EQ(kb_status(qz_utils_debug_cmd_handle_command()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(read_all(second), "late(now)\n") << "the next client is served at once";
    close(second);
}

// Out of memory anywhere in a session of the channel: every call returns a
// status, nothing leaks, and what was registered works afterwards. The
// channel has no verbosity level: its errors are written at any level, so
// one sweep covers them all.
TEST_F(DebugCmd, EveryAllocationFailureIsAStatus)
{
    // Deinit first because each session runs its own init; the LogCapture keeps the many error
    // lines out of the output.
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);
    LogCapture quiet;

    // Enough nodes to grow the pool twice, and a help reply longer than the
    // stdio buffer, so that the reply memory grows too.
    constexpr int kPaths = 200;
    // Each path looks like "module_007 counters_and_stats set <value>"; index 7 is the path the
    // command line reaches.
    std::vector<std::string> paths;
    for (int i = 0; i < kPaths; i++) {
        char p[64];
        snprintf(p, sizeof p, "module_%03d counters_and_stats set <value>", i);
        paths.push_back(p);
    }
    const std::string command = "module_007 counters_and_stats set 42";
    const std::string help = "?";

    // Its room is made before the injector is armed.
    struct Outcome {
        // All status fields start at 99 so a call that never ran shows up; the reg vector reserves
        // its 200 slots in the constructor, so push_back in a session allocates nothing under the
        // injector.
        utils_status_t init = 99, cmd = 99, help = 99, unreg = 99;
        std::vector<utils_status_t> reg;
        int cmd_fd = -1, help_fd = -1;

        Outcome() { reg.reserve(kPaths); }
        void reset()
        {
            init = cmd = help = unreg = 99;
            reg.clear();
            cmd_fd = help_fd = -1;
        }
    };
    // Returns the descriptor even when the send fails; rc then keeps the value the caller set.
    auto ask = [&](const std::string &line, utils_status_t &rc) {
        int fd = connect_to(path_);
        if (fd >= 0 && send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
            rc = qz_utils_debug_cmd_handle_command();
        return fd;
    };
    // A session stops right after a failed init, leaving the other fields at their reset values.
    auto session = [&](Outcome &o) {
        o.init = qz_utils_debug_cmd_init();
        if (o.init != UTILS_STATUS_SUCCESS)
            return;
        for (const auto &p : paths)
            o.reg.push_back(qz_utils_debug_cmd_register_path(p.c_str(), set_handler, nullptr));
        o.cmd_fd = ask(command, o.cmd);
        o.help_fd = ask(help, o.help);
        o.unreg = qz_utils_debug_cmd_unregister_path(paths[0].c_str());
    };
    // Builds the expected help reply from the paths that registered, in registration order.
    auto listing = [&](const std::vector<utils_status_t> &reg) {
        std::string out;
        for (size_t i = 0; i < paths.size(); i++)
            if (reg[i] == UTILS_STATUS_SUCCESS)
                out += paths[i] + "\n";
        return out;
    };

    const std::vector<utils_status_t> all_registered(kPaths, UTILS_STATUS_SUCCESS);

    Outcome healthy;
    // The healthy run counts the allocations a full session makes; the sweep then fails them one
    // by one, and more than three must exist for the sweep to mean anything.
    const unsigned long total = alloc_fault::count([&] { session(healthy); });
    ASSERT_EQ(kb_status(healthy.init), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(read_all(healthy.cmd_fd), "set 42\n");
    EXPECT_EQ(read_all(healthy.help_fd), listing(healthy.reg));
    close(healthy.cmd_fd);
    close(healthy.help_fd);
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);
    ASSERT_GT(total, 3u);

    Outcome o;
    // The injector is disarmed right after the session, so the checks and repair steps below
    // allocate normally.
    alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
        o.reset();
        session(o);
        alloc_fault_disarm();
        SCOPED_TRACE(testing::Message() << "allocation " << n << (mode == ALLOC_FAULT_ONCE ? " once" : " on"));

        if (o.init != UTILS_STATUS_SUCCESS) {
            EXPECT_EQ(kb_status(o.init), UTILS_STATUS_ERROR);
            EXPECT_NE(access(path_.c_str(), F_OK), 0) << "a failed init leaves no socket";
            return;
        }
        for (utils_status_t rc : o.reg)
            ASSERT_TRUE(rc == UTILS_STATUS_SUCCESS || rc == UTILS_STATUS_NO_MEMORY) << kb_status(rc);
        ASSERT_TRUE(o.cmd == UTILS_STATUS_SUCCESS || o.cmd == UTILS_STATUS_ERROR) << kb_status(o.cmd);
        ASSERT_TRUE(o.help == UTILS_STATUS_SUCCESS || o.help == UTILS_STATUS_ERROR) << kb_status(o.help);
        EXPECT_EQ(kb_status(o.unreg), o.reg[0] == UTILS_STATUS_SUCCESS ? UTILS_STATUS_SUCCESS : UTILS_STATUS_ERROR);
        // A reply is whole, never cut; one that could not be built says so.
        EXPECT_EQ(read_all(o.cmd_fd), o.cmd != UTILS_STATUS_SUCCESS      ? kNoMemoryReply
                                      : o.reg[7] == UTILS_STATUS_SUCCESS ? "set 42\n"
                                                                         : "");
        // A failed help reply must be the no-memory line, never a cut listing. The command reply
        // is empty when its status is SUCCESS but path 7 failed to register, as a node without
        // handler answers nothing.
        EXPECT_EQ(read_all(o.help_fd), o.help == UTILS_STATUS_SUCCESS ? listing(o.reg) : kNoMemoryReply);
        close(o.cmd_fd);
        close(o.help_fd);

        // A path that failed left only nodes without handler: registering it
        // again completes it; the others exist.
        for (size_t i = 0; i < paths.size(); i++)
            EXPECT_EQ(kb_status(qz_utils_debug_cmd_register_path(paths[i].c_str(), set_handler, nullptr)),
                      i > 0 && o.reg[i] == UTILS_STATUS_SUCCESS ? UTILS_STATUS_ENTRY_ALREADY_EXISTS
                                                                : UTILS_STATUS_SUCCESS)
                << paths[i];
        // After re-registering the missing paths and path 0, help must list all 200 in some order
        // and the command must run, proving a failed allocation left the tree usable.
        utils_status_t rc = 99;
        int fd = ask(help, rc);
        EXPECT_EQ(kb_status(rc), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(sorted_lines(read_all(fd)), sorted_lines(listing(all_registered)));
        close(fd);
        rc = 99;
        fd = ask(command, rc);
        EXPECT_EQ(kb_status(rc), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(read_all(fd), "set 42\n");
        close(fd);
        EXPECT_EQ(kb_status(qz_utils_debug_cmd_deinit()), UTILS_STATUS_SUCCESS);
        EXPECT_NE(access(path_.c_str(), F_OK), 0);
    });

    // The sweep ends with the channel down, so it is brought up again for TearDown's deinit.
    ASSERT_EQ(kb_status(qz_utils_debug_cmd_init()), UTILS_STATUS_SUCCESS); // for TearDown
}

} // namespace
