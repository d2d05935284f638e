// The writes of the result: regular files replaced whole or not at all,
// and only once synced and closed; special files written in place only
// when they are still what was examined, and never waited on otherwise; the
// program's own descriptors written through; mounted files written in place
// and kept whole when that fails; the new file's permissions (no one else
// reads it while it is written; mode, owner and ACL kept); nothing taken
// from the allocator; and the failure messages with their causes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "flowdigest_result.h"
#include "flowdigest_result_path.h"
#include "flowdigest_result_write.h"
#include "alloc_fault.h"
#include "child_process.h"
#include "log_capture.h"
#include "passthrough_fuse.h"
#include "result_fixture.h"
#include "scratch_dir.h"
#include "status_print.h"

namespace {

using flowdigest::result_target;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using testsupport::drain;
using testsupport::fd_status;
using testsupport::inode_of;
using testsupport::kNobody;
using testsupport::LogCapture;
using testsupport::read_file;
using testsupport::ScratchDir;
using Lines = std::vector<std::string>;
using flowdigest_test::fd_text;
using flowdigest_test::joined;
using flowdigest_test::kEcmp;
using flowdigest_test::open_to_others;
using flowdigest_test::ResultFile;

TEST_F(ResultFile, ModeOfNewAndReplacedFiles)
{
    const mode_t saved = umask(0);
    ASSERT_EQ(fd_status(write_ecmp(dir / "open.json")), fd_status(ST_OK));
    EXPECT_EQ(testsupport::mode_of(dir / "open.json"), 0664u);
    umask(027);
    ASSERT_EQ(fd_status(write_ecmp(dir / "masked.json")), fd_status(ST_OK));
    EXPECT_EQ(testsupport::mode_of(dir / "masked.json"), 0640u);
    // A replaced file keeps its permission bits, as a truncated one would.
    const std::string kept = dir.write("kept.json", "previous");
    ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
    ASSERT_EQ(fd_status(write_ecmp(kept)), fd_status(ST_OK));
    EXPECT_EQ(testsupport::mode_of(kept), 0600u);
    EXPECT_EQ(read_file(kept), kEcmp);
    umask(saved);
}

// Lines with the random part of a temporary file's name (".r.json." and 16
// hexadecimal digits) shown as such.
Lines random_part_named(const Lines &lines)
{
    static const std::regex random("(/\\.[^/ ]+\\.)[0-9a-f]{16},");
    Lines named;
    for (const std::string &l : lines)
        named.push_back(std::regex_replace(l, random, "$1<random>,"));
    return named;
}

TEST_F(ResultFile, ShortWriteKeepsThePreviousResult)
{
    const std::string path = dir.write("result.json", "previous result");
    const std::string refused = "Fails to write json content (" + std::to_string(kEcmp.size()) + ") to disk";
    struct Case {
        rlim_t limit;
        Lines logs;
    };
    const Case cases[] = {
        {10, {refused + " (written :10).\n"}},
        // Nothing written at all: the system's reason comes first, naming
        // the file it could not write, the temporary one.
        {0,
         {"Fails to write json content to the temporary file " + dir / ".result.json.<random>" +
              ", errno=27 (File too large).\n",
          refused + " (written :-1).\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        cap.clear();
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = c.limit;
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int rc = write_ecmp(path);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old_handler);

        EXPECT_EQ(fd_status(rc), fd_status(ST_REFUSED));
        EXPECT_EQ(random_part_named(cap.logs()), c.logs);
        EXPECT_EQ(read_file(path), "previous result");
        expect_names({"result.json"});
    }
}

// On a full file system the temporary file is what could not be written,
// and the line names it, not the result, which is kept as it was; the
// temporary file is gone.
TEST_F(ResultFile, FullFileSystemNamesTheTemporaryFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string full = dir / "full";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", full.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("[no tmpfs: ") + std::strerror(errno) + "]";
        const std::string path = full + "/r.json";
        std::ofstream(path) << "previous result";
        const int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
        cap.clear();
        const int rc = write_ecmp(path);
        std::string seen = std::to_string(rc) + "\n" + joined(random_part_named(cap.logs()));
        if (read_file(path) != "previous result")
            seen += "the previous result changed\n";
        if (ScratchDir::names_of(full) != std::vector<std::string>{"filler", "r.json"})
            seen += "files left\n";
        return seen;
    });
    if (report.starts_with("[no ") || report.starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "4\nFails to write json content to the temporary file " + full +
                          "/.r.json.<random>, errno=28 (No space left on device).\nFails to write json content (" +
                          std::to_string(kEcmp.size()) + ") to disk (written :-1).\n");
}

// A file that another user left at the result path gives its permission
// bits to nobody: the new result gets the mode of a new file.
TEST_F(ResultFile, ModeOfAnotherUsersFileIsNotKept)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file owned by another user";
    const uid_t other = 12345;
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    struct Case {
        uid_t owner;
        mode_t planted, result;
    };
    const Case cases[] = {
        {other, 0666, 0664},
        {other, 0600, 0664},
        {other, 0644, 0664},
        // Our own file keeps its bits as far as a new file's allow: in a
        // folder where anyone may add names, anyone may have linked or
        // moved it there (PlantedFileDoesNotWidenTheResult).
        {geteuid(), 0666, 0664},
    };
    const mode_t saved = umask(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "owner " << c.owner << " mode 0" << std::oct << c.planted);
        const std::string path = shared + "/res.json";
        unlink(path.c_str());
        dir.write("shared/res.json", "planted");
        ASSERT_EQ(chmod(path.c_str(), c.planted), 0);
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.result);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(read_file(path), kEcmp);
        EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"res.json"});
    }
    umask(022);
    ASSERT_EQ(chown((shared + "/res.json").c_str(), other, other), 0);
    ASSERT_EQ(fd_status(write_ecmp(shared + "/res.json")), fd_status(ST_OK));
    EXPECT_EQ(testsupport::mode_of(shared + "/res.json"), 0644u); // the mask applies as to any new file
    umask(saved);
}

// The longest path the system takes, in directories of long names: the
// temporary file beside the result must not make it too long.
TEST_F(ResultFile, LongestPath)
{
    std::string path = dir.path();
    const std::string long_name(200, 'd');
    while (path.size() + 1 + long_name.size() + 1 + 40 <= PATH_MAX - 1) {
        path += "/" + long_name;
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    path += "/";
    path += std::string(PATH_MAX - 1 - path.size() - 5, 'r') + ".json";
    ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
    ASSERT_LE(path.size() - path.rfind('/') - 1, static_cast<size_t>(NAME_MAX));

    ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK)); // created
    EXPECT_EQ(read_file(path), kEcmp);
    ASSERT_EQ(fd_status(generate_output_json(0, 1812, 117, 44, 0, path.c_str())), fd_status(ST_OK)); // replaced
    EXPECT_EQ(
        read_file(path),
        "{\n\t\"lag_hash\":\t{\n\t\t\"hash_value\":\t1812,\n\t\t\"lag_index\":\t117,\n\t\t\"lag_mc_index\":\t44\n\t}\n}");
    const std::string parent = path.substr(0, path.rfind('/'));
    EXPECT_EQ(ScratchDir::names_of(parent), std::vector<std::string>{path.substr(parent.size() + 1)});
    EXPECT_TRUE(cap.logs().empty());

    // One byte more is the system's refusal, not ours.
    const std::string too_long = path + "x";
    cap.clear();
    EXPECT_EQ(fd_status(write_ecmp(too_long)), fd_status(ST_REFUSED));
    // The capture keeps the start of a line this long.
    const std::string message = "Open " + too_long + " error, errno=36 (File name too long).\n";
    const Lines logs = cap.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_GT(logs[0].size(), 1000u);
    EXPECT_TRUE(message.starts_with(logs[0]));
}

TEST_F(ResultFile, SpecialFilesAreWrittenInPlace)
{
    // A FIFO with a reader: the text arrives whole, the FIFO stays a FIFO.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fd_status(write_ecmp(fifo)), fd_status(ST_OK));
    std::string got(256, '\0');
    const ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    ASSERT_GT(n, 0);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(got, kEcmp);
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A device through a link of our own; fsync does not apply to it.
    const std::string null_link = dir / "null";
    ASSERT_EQ(symlink("/dev/null", null_link.c_str()), 0);
    EXPECT_EQ(fd_status(write_ecmp(null_link)), fd_status(ST_OK));
    EXPECT_TRUE(testsupport::is_symlink(null_link));
    EXPECT_TRUE(cap.logs().empty());

    // A device that refuses the text: a failed write, its cause just before.
    EXPECT_EQ(fd_status(write_ecmp("/dev/full")), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(),
              (Lines{"Fails to write json content to /dev/full, errno=28 (No space left on device).\n",
                     "Fails to write json content (" + std::to_string(kEcmp.size()) + ") to disk (written :-1).\n"}));
    expect_names({"fifo", "null"});
}

// Walking the path and writing the result allocate nothing, so running out
// of memory cannot stop them.
TEST_F(ResultFile, PathHandlingAllocatesNothing)
{
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a", (dir / "l").c_str()), 0);
    const std::string log = dir.write("log", "");
    const int fd = open(log.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string paths[] = {
        dir / "new.json",         dir / "new.json",       dir / "l/../a/./linked.json", "/dev/null",
        "/dev/fd/" + fd_text(fd), dir / "missing/x.json", dir / "l/linked.json/x",
    };
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(alloc_fault::count([&] {
                      result_target t;
                      if (flowdigest::plan_result_target(path.c_str(), t) == 0)
                          flowdigest::write_result_target(path.c_str(), t, kEcmp.data(),
                                                          static_cast<int>(kEcmp.size()));
                  }),
                  0u);
    }
    close(fd);
    EXPECT_EQ(read_file(dir / "new.json"), kEcmp);
    EXPECT_EQ(read_file(dir / "a/linked.json"), kEcmp);
    EXPECT_EQ(read_file(log), kEcmp);
}

// ---------------------------------------------------------------------------
// The program's own descriptors

// A name of descriptor fd, as the table of a test builds it.
using DescriptorName = std::function<std::string(int fd)>;

// A name that leads to one of our descriptors writes through it: what was
// written to the file before and after stays around the result, in order,
// in the same file (no truncation, no replacement).
TEST_F(ResultFile, OwnDescriptorsAreWrittenThrough)
{
    const std::string link = dir / "result.json";
    struct Case {
        const char *name;
        DescriptorName path;
        bool append;
    };
    const Case cases[] = {
        {"/proc/self/fd/N", [](int fd) { return "/proc/self/fd/" + fd_text(fd); }, false},
        {"/dev/fd/N", [](int fd) { return "/dev/fd/" + fd_text(fd); }, false},
        {"/proc/<pid>/fd/N", [](int fd) { return "/proc/" + std::to_string(getpid()) + "/fd/" + fd_text(fd); }, false},
        {"/proc/thread-self/fd/N", [](int fd) { return "/proc/thread-self/fd/" + fd_text(fd); }, false},
        {"/dev/fd/N opened for appending", [](int fd) { return "/dev/fd/" + fd_text(fd); }, true},
        {"a link of our own to /dev/fd/N",
         [&](int fd) {
             unlink(link.c_str());
             EXPECT_EQ(symlink(("/dev/fd/" + fd_text(fd)).c_str(), link.c_str()), 0);
             return link;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir.write("log", "before\n");
        const ino_t ino = inode_of(log);
        const int fd = open(log.c_str(), O_WRONLY | O_CLOEXEC | (c.append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        // Appending writes at the end whatever the offset says.
        ASSERT_EQ(lseek(fd, c.append ? 0 : 7, SEEK_SET), c.append ? 0 : 7);
        const int flags = fcntl(fd, F_GETFL);
        EXPECT_EQ(fd_status(write_ecmp(c.path(fd))), fd_status(ST_OK));
        EXPECT_EQ(fcntl(fd, F_GETFL), flags);
        EXPECT_EQ(write(fd, "after\n", 6), 6);
        close(fd);
        EXPECT_EQ(read_file(log), "before\n" + kEcmp + "after\n");
        EXPECT_EQ(inode_of(log), ino);
        EXPECT_TRUE(cap.logs().empty());
        unlink(log.c_str());
        unlink(link.c_str());
        expect_names({});
    }
}

// ---------------------------------------------------------------------------
// FIFOs, sockets and devices

// A file that is written in place is the one that was examined: a name
// swapped between the examination and the open is refused, and the file
// swapped in is neither truncated nor written.
TEST_F(ResultFile, SwapAfterTheExaminationIsRefused)
{
    const std::string path = dir / "res.json";
    const std::string precious = dir.write("precious", "precious content");
    struct Case {
        const char *name;
        std::function<std::string()> swap_in; // makes the file that is renamed over path
        const char *error;                    // the open's own failure; empty: refused after opening
    };
    const Case cases[] = {
        {"a regular file", [&] { return dir.write("swapped", "their content"); }, ""},
        {"a hard link to someone's file",
         [&] {
             EXPECT_EQ(link(precious.c_str(), (dir / "swapped").c_str()), 0);
             return dir / "swapped";
         },
         ""},
        {"another FIFO",
         [&] {
             EXPECT_EQ(mkfifo((dir / "swapped").c_str(), 0600), 0);
             return dir / "swapped";
         },
         ""},
        {"a link",
         [&] {
             EXPECT_EQ(symlink(precious.c_str(), (dir / "swapped").c_str()), 0);
             return dir / "swapped";
         },
         "errno=40 (Too many levels of symbolic links)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        unlink(path.c_str());
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        result_target t;
        ASSERT_EQ(flowdigest::plan_result_target(path.c_str(), t), 0);
        ASSERT_EQ(t.how, result_target::in_place);

        const std::string swapped = c.swap_in();
        struct stat before;
        ASSERT_EQ(lstat(swapped.c_str(), &before), 0);
        const bool fifo = S_ISFIFO(before.st_mode);
        const int reader = fifo ? open(swapped.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const std::string content = fifo ? "" : read_file(swapped);
        ASSERT_EQ(rename(swapped.c_str(), path.c_str()), 0);

        EXPECT_EQ(fd_status(
                      flowdigest::write_result_target(path.c_str(), t, kEcmp.data(), static_cast<int>(kEcmp.size()))),
                  fd_status(ST_REFUSED));
        const std::string refusal = *c.error ? "Open " + path + " error, " + c.error + ".\n"
                                             : "Open " + path +
                                                   " refused: it is no longer the file that was "
                                                   "examined.\n";
        EXPECT_EQ(cap.logs(), Lines{refusal});
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        if (fifo) {
            EXPECT_EQ(drain(reader), "");
            close(reader);
        } else {
            EXPECT_EQ(read_file(path), content);
        }
    }
    EXPECT_EQ(read_file(precious), "precious content");
    expect_names({"precious", "res.json"});
}

// Makes a socket file at path, its socket closed; "" or what failed.
std::string make_socket(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path)
        return "the socket's path is too long";
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int rc = fd < 0 ? -1 : bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a);
    const int e = errno;
    if (fd >= 0)
        close(fd);
    return rc == 0 ? std::string() : std::string("socket: ") + std::strerror(e);
}

// One write of the result in a child that an alarm ends, should it wait:
// its status and lines.
std::string write_within_seconds(LogCapture &cap, const std::function<int()> &write)
{
    return testsupport::in_child([&] {
        alarm(10);
        cap.clear();
        const int rc = write();
        return std::to_string(rc) + "\n" + joined(cap.logs());
    });
}

// The lines of an open that found no device or reader: with what stands at
// the name instead of the file examined, when that is another.
std::string no_device(const std::string &path, const char *examined = nullptr, const char *found = nullptr,
                      uid_t owner = kNobody)
{
    std::string lines;
    if (examined)
        lines = "Open " + path + " refused: it is no longer the " + examined + " that was examined, but a " + found +
                " of user " + std::to_string(owner) + ".\n";
    return lines + "Open " + path + " error, errno=6 (No such device or address).\n";
}

// A FIFO, socket or device written in place is opened without waiting and
// must be the file examined: another user's FIFO without a reader, swapped
// in for the socket or device examined, is refused at once with a line
// naming it; and root's FIFO without a reader is waited for only where no
// other user may change the folder's names.
TEST_F(ResultFile, SpecialFileSwappedInIsNeverWaitedOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    const std::string theirs = dir / "theirs", ours = dir / "ours";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(mkdir(ours.c_str(), 0755), 0);
    enum Kind { none, socket_file, device, their_fifo, root_fifo };
    auto make = [&](Kind kind, const std::string &path) -> std::string {
        switch (kind) {
        case socket_file:
            return testsupport::as_user(kNobody, [&] { return make_socket(path); });
        case device:
            return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? "" : std::strerror(errno);
        case their_fifo:
            return mkfifo(path.c_str(), 0600) == 0 && chown(path.c_str(), kNobody, kNobody) == 0 ? ""
                                                                                                 : std::strerror(errno);
        case root_fifo:
            return mkfifo(path.c_str(), 0600) == 0 ? "" : std::strerror(errno);
        case none:
            break;
        }
        return "";
    };
    struct Case {
        const char *name;
        std::string folder;
        Kind examined, swapped_in;
        std::function<std::string(const std::string &path)> lines;
    };
    const Case cases[] = {
        {"their socket, then their FIFO", theirs, socket_file, their_fifo,
         [](const std::string &path) { return no_device(path, "socket", "FIFO"); }},
        {"our device, then their FIFO", ours, device, their_fifo,
         [](const std::string &path) { return no_device(path, "character device", "FIFO"); }},
        {"root's FIFO in their folder", theirs, root_fifo, none,
         [](const std::string &path) {
             return "Open " + path + " refused: the FIFO " + path +
                    " has no reader, and the run does not wait for one where other users may change the folder.\n" +
                    no_device(path);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.folder + "/r.json", swapped = c.folder + "/swapped";
        ASSERT_EQ(make(c.examined, path), "");
        result_target t;
        ASSERT_EQ(flowdigest::plan_result_target(path.c_str(), t), 0);
        ASSERT_EQ(t.how, result_target::in_place);
        if (c.swapped_in != none) {
            ASSERT_EQ(make(c.swapped_in, swapped), "");
            ASSERT_EQ(rename(swapped.c_str(), path.c_str()), 0);
        }
        const std::string report = write_within_seconds(cap, [&] {
            return flowdigest::write_result_target(path.c_str(), t, kEcmp.data(), static_cast<int>(kEcmp.size()));
        });
        EXPECT_EQ(report, "4\n" + c.lines(path));
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

// The swap as another user makes it: in a folder of their own, they
// exchange a socket and a FIFO without a reader at the result name as fast
// as they can, while the result is written there 400 times over. No write
// waits (each has 10 seconds): each ends at once with status 4 and the
// lines of what it met.
TEST_F(ResultFile, SocketAndFifoExchangedByAnotherUserNeverBlock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    const std::string theirs = dir / "theirs", path = theirs + "/r.json", other = theirs + "/other";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    testsupport::LoopingChild swapper(
        [&]() -> std::string {
            const std::string failed = testsupport::become_user(kNobody);
            if (!failed.empty())
                return failed;
            if (mkfifo(other.c_str(), 0644) != 0)
                return std::string("mkfifo: ") + std::strerror(errno);
            return make_socket(path);
        },
        [&](const testsupport::LoopingChild::Stopping &stopping) {
            unsigned long swaps = 0;
            while (!stopping(0))
                if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0)
                    swaps++;
            return swaps > 0 ? std::string() : "no swap: " + std::string(std::strerror(errno));
        });
    ASSERT_EQ(swapper.ready(), "");
    const std::string fifo_without_reader =
        "Open " + path + " refused: the FIFO " + path + " of user 65534 has no reader.\n" + no_device(path);
    const std::vector<std::pair<const char *, std::string>> outcomes = {
        {"a socket", "4\n" + no_device(path)},
        {"the FIFO", "4\n" + fifo_without_reader},
        {"the FIFO for the socket examined", "4\n" + no_device(path, "socket", "FIFO")},
        {"the socket for the FIFO examined", "4\n" + no_device(path, "FIFO", "socket")},
    };
    std::vector<int> met(outcomes.size());
    std::vector<std::string> problems;
    constexpr int kRuns = 400;
    for (int run = 0; run < kRuns; run++) {
        const std::string report = write_within_seconds(cap, [&] { return write_ecmp(path); });
        const auto at =
            std::find_if(outcomes.begin(), outcomes.end(), [&](const auto &o) { return o.second == report; });
        if (at == outcomes.end())
            problems.push_back("run " + std::to_string(run) + ": " + report);
        else
            met[static_cast<size_t>(at - outcomes.begin())]++;
    }
    EXPECT_EQ(swapper.stop(), "");
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << kRuns << " runs, the first:\n" << problems.front();
    for (size_t i = 0; i < outcomes.size(); i++)
        RecordProperty(outcomes[i].first, met[i]);
}

// ---------------------------------------------------------------------------
// Files mounted at the result path

// A file mounted over the result path (a bind mount, as a container's
// volume) cannot be renamed over: it is written where it is, from the same
// or another file system, also where the directory takes no new file, and
// also when the rename was tried first. Each case runs in a mount namespace
// of its own, so nothing is mounted outside the test.
TEST_F(ResultFile, MountedResultFileIsWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    struct Case {
        const char *name;
        bool host_elsewhere; // the mounted file lives on a file system of its own
        bool read_only_dir;  // the result's directory is mounted read-only
        bool rename_first;   // written as a replacement that the rename refuses
    };
    const Case cases[] = {
        {"from the same file system", false, false, false},
        {"from another file system", true, false, false},
        {"in a read-only directory", false, true, false},
        {"after the rename was refused", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const std::string result_dir = d / "results";
        const std::string path = result_dir + "/res.json";
        ASSERT_EQ(mkdir(result_dir.c_str(), 0755), 0);
        d.write("results/res.json", "");
        ASSERT_EQ(mkdir((d / "host").c_str(), 0755), 0);

        const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
            const std::string host_dir = d / "host";
            if (c.host_elsewhere && mount("none", host_dir.c_str(), "tmpfs", 0, "size=64k") != 0)
                return std::string("tmpfs: ") + std::strerror(errno);
            const std::string host = host_dir + "/host.json";
            std::ofstream(host) << "previous content of the host's file";
            if (c.read_only_dir &&
                (mount(result_dir.c_str(), result_dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 mount(nullptr, result_dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0))
                return std::string("read-only directory: ") + std::strerror(errno);
            if (mount(host.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("bind mount: ") + std::strerror(errno);
            const ino_t ino = inode_of(host);
            int rc;
            if (c.rename_first) {
                result_target t;
                if (flowdigest::plan_result_target(path.c_str(), t) != 0)
                    return "no plan";
                t.how = result_target::replace;
                rc = flowdigest::write_result_target(path.c_str(), t, kEcmp.data(), static_cast<int>(kEcmp.size()));
            } else {
                rc = write_ecmp(path);
            }
            std::string seen = "status " + std::to_string(rc) + "\n" + joined(cap.logs());
            if (read_file(host) != kEcmp)
                seen += "host file: " + read_file(host) + "\n";
            if (read_file(path) != kEcmp)
                seen += "result path: " + read_file(path) + "\n";
            if (inode_of(path) != ino || inode_of(host) != ino)
                seen += "not the mounted file\n";
            const std::vector<std::string> names = ScratchDir::names_of(result_dir);
            if (names != std::vector<std::string>{"res.json"})
                seen += "files left: " + std::to_string(names.size()) + "\n";
            return seen;
        });
        if (report.starts_with(testsupport::kNoMountNamespace))
            GTEST_SKIP() << report;
        EXPECT_EQ(report, "status 0\n");
    }
}

// ---------------------------------------------------------------------------
// Causes

// When no temporary file can be made beside the result, a line names the
// directory and the real cause before the usual open failure.
TEST_F(ResultFile, FailedTemporaryFileNamesItsDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    // A file of /proc exists and is writable to root, but nothing can be
    // created beside it.
    EXPECT_EQ(fd_status(write_ecmp("/proc/version")), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(), (Lines{"Fails to create a temporary file in /proc (openat), errno=2 (No such file or "
                                 "directory).\n",
                                 "Open /proc/version error, errno=2 (No such file or directory).\n"}));

    // The user may write the file but not its directory.
    open_to_others(dir);
    const std::string locked = dir / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::string path = dir.write("locked/res.json", "previous");
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    const std::string report = testsupport::as_user(kNobody, [&] {
        cap.clear();
        const int rc = write_ecmp(path);
        return std::to_string(rc) + "\n" + joined(cap.logs());
    });
    EXPECT_EQ(report, "4\nFails to create a temporary file in " + locked +
                          " (openat), errno=13 (Permission denied).\n"
                          "Open " +
                          path + " error, errno=13 (Permission denied).\n");
    EXPECT_EQ(read_file(path), "previous");
    EXPECT_EQ(ScratchDir::names_of(locked), std::vector<std::string>{"res.json"});
}

// ---------------------------------------------------------------------------
// Syncing and closing the new result

int failing_sync(int)
{
    errno = EIO;
    return -1;
}

int unsupported_sync(int)
{
    errno = EINVAL;
    return -1;
}

int failing_folder_sync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

int failing_close(int fd)
{
    close(fd); // the descriptor is gone, as after a close that fails
    errno = EIO;
    return -1;
}

// Restores the real calls on every way out.
struct FileCalls {
    FileCalls(flowdigest::result_file_call sync_fn, flowdigest::result_file_call close_fn,
              flowdigest::result_write_call write_fn = nullptr, flowdigest::result_cut_call cut_fn = nullptr)
    {
        flowdigest::result_file_calls_set(sync_fn, close_fn, write_fn, cut_fn);
    }
    ~FileCalls() { flowdigest::result_file_calls_set(nullptr, nullptr); }
};

// A new result that cannot be synced or closed replaces nothing: the
// previous result stays byte for byte, or no file appears, and no temporary
// file is left. Once the result is renamed into place, a failed sync of its
// folder is only told; a file system without sync is no failure.
TEST_F(ResultFile, FailedSyncOrCloseKeepsThePreviousResult)
{
    const std::string path = dir / "result.json";
    struct Case {
        const char *name;
        flowdigest::result_file_call sync_fn, close_fn;
        fd_status status;
        Lines logs;
    };
    const Case cases[] = {
        {"fsync fails",
         failing_sync,
         nullptr,
         ST_REFUSED,
         {"Fails to fsync json content to " + path + ", errno=5 (Input/output error).\n",
          "Fails to fsync json content to disk, errno:5.\n"}},
        {"close fails",
         nullptr,
         failing_close,
         ST_REFUSED,
         {"Fails to close the json content written to " + path + ", errno=5 (Input/output error).\n"}},
        {"the folder's fsync fails",
         failing_folder_sync,
         nullptr,
         ST_OK,
         {"Fails to fsync the folder " + dir.path() +
              " after moving json content into it, errno=5 (Input/output "
              "error).\n",
          "Fails to fsync json content to disk, errno:5.\n"}},
        {"fsync does not apply", unsupported_sync, nullptr, ST_OK, {}},
    };
    const std::string previous = std::string("previous\0result\n", 16);
    for (const Case &c : cases) {
        for (const bool had_previous : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.name << (had_previous ? ", replacing" : ", new"));
            cap.clear();
            unlink(path.c_str());
            if (had_previous)
                dir.write("result.json", previous);
            int rc;
            {
                FileCalls calls(c.sync_fn, c.close_fn);
                rc = write_ecmp(path);
            }
            EXPECT_EQ(fd_status(rc), c.status);
            EXPECT_EQ(cap.logs(), c.logs);
            if (c.status == ST_OK) {
                EXPECT_EQ(read_file(path), kEcmp);
                expect_names({"result.json"});
            } else if (had_previous) {
                EXPECT_EQ(read_file(path), previous);
                expect_names({"result.json"});
            } else {
                expect_names({});
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Writing in place that fails

ssize_t failing_write(int, const void *, size_t)
{
    errno = EIO;
    return -1;
}

// Ten bytes reach the file, then the write stops.
ssize_t short_write(int fd, const void *text, size_t n)
{
    return write(fd, text, std::min<size_t>(n, 10));
}

// A file written in place (mounted at the result path, or held by another
// process) keeps its previous content when the write, the sync or the close
// fails: the failure's lines and status 4, the file byte for byte as it
// was, whatever its length.
TEST_F(ResultFile, FailedInPlaceWriteKeepsThePreviousContent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string len = std::to_string(kEcmp.size());
    struct Failure {
        const char *name;
        flowdigest::result_file_call sync_fn, close_fn;
        flowdigest::result_write_call write_fn;
        std::function<Lines(const std::string &path)> logs;
    };
    const Failure failures[] = {
        {"the write fails", nullptr, nullptr, failing_write,
         [&](const std::string &path) {
             return Lines{"Fails to write json content to " + path + ", errno=5 (Input/output error).\n",
                          "Fails to write json content (" + len + ") to disk (written :-1).\n"};
         }},
        {"the write stops short", nullptr, nullptr, short_write,
         [&](const std::string &) {
             return Lines{"Fails to write json content (" + len + ") to disk (written :10).\n"};
         }},
        {"fsync fails", failing_sync, nullptr, nullptr,
         [](const std::string &path) {
             return Lines{"Fails to fsync json content to " + path + ", errno=5 (Input/output error).\n",
                          "Fails to fsync json content to disk, errno:5.\n"};
         }},
        {"close fails", nullptr, failing_close, nullptr,
         [](const std::string &path) {
             return Lines{"Fails to close the json content written to " + path + ", errno=5 (Input/output error).\n"};
         }},
    };
    struct Previous {
        const char *name;
        std::string content;
    };
    const Previous previous[] = {
        {"shorter than the result", "previous"},
        {"longer than the result", std::string(200, 'p') + "\n"},
        {"of 5,000 bytes", std::string(5000, 'q')},
    };
    enum Route { bind_mount, held_descriptor };
    for (const Route route : {bind_mount, held_descriptor}) {
        for (const Failure &f : failures) {
            for (const Previous &p : previous) {
                SCOPED_TRACE(::testing::Message() << (route == bind_mount ? "mounted" : "held") << ", " << f.name
                                                  << ", previous content " << p.name);
                ScratchDir d;
                const std::string host = d.write("host.json", p.content);
                const std::string mounted = d.write("res.json", "");
                std::string path;
                std::unique_ptr<testsupport::HoldingChild> holder;
                if (route == held_descriptor) {
                    holder = std::make_unique<testsupport::HoldingChild>([&] {
                        return dup2(open(host.c_str(), O_RDONLY), 9) == 9 ? std::string() : std::strerror(errno);
                    });
                    ASSERT_EQ(holder->ready(), "");
                    path = holder->proc("fd/9");
                }
                // Mounted in a mount namespace of its own, so nothing is mounted outside the test.
                const auto run = route == bind_mount ? testsupport::in_mount_namespace : testsupport::in_child;
                const std::string report = run([&]() -> std::string {
                    if (route == bind_mount) {
                        if (mount(host.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
                            return std::string("bind mount: ") + std::strerror(errno);
                        path = mounted;
                    }
                    cap.clear();
                    int rc;
                    {
                        FileCalls calls(f.sync_fn, f.close_fn, f.write_fn);
                        rc = write_ecmp(path);
                    }
                    std::string seen = std::to_string(rc) + "\n" + joined(cap.logs());
                    const Lines expected = f.logs(path);
                    seen += read_file(host) == p.content ? "" : "changed: " + read_file(host);
                    return seen == "4\n" + joined(expected) ? "" : seen;
                });
                if (report.starts_with(testsupport::kNoMountNamespace))
                    GTEST_SKIP() << report;
                EXPECT_EQ(report, "");
                EXPECT_EQ(d.names(), (std::vector<std::string>{"host.json", "res.json"}));
            }
        }
    }
}

// The space of the new text is reserved before the previous content is
// touched: on a full file system, a mounted result file whose start holds
// no data yet (so the text needs new space) is refused whole, as it was.
TEST_F(ResultFile, InPlaceWriteReservesItsSpaceFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string full = dir / "full";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    const std::string path = dir.write("res.json", "");
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", full.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("tmpfs: ") + std::strerror(errno);
        const std::string host = full + "/host.json";
        const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || pwrite(fd, "previous", 8, 4096) != 8 || close(fd) != 0)
            return "no previous result";
        const int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string block(4096, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
        const std::string before = read_file(host);
        if (mount(host.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind mount: ") + std::strerror(errno);
        cap.clear();
        const int rc = write_ecmp(path);
        std::string seen = std::to_string(rc) + "\n" + joined(cap.logs());
        if (read_file(host) != before)
            seen += "the previous content changed\n";
        return seen;
    });
    if (report.starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "4\nFails to reserve " + std::to_string(kEcmp.size()) + " bytes for json content in " + path +
                          " (fallocate), errno=28 (No space left on device).\n");
}

int failing_cut(int, off_t)
{
    errno = EIO;
    return -1;
}

// Fails every sync after the first: the new text reaches the disk, its cut
// does not.
int failing_later_sync(int fd)
{
    static int calls = 0;
    if (fd < 0) { // a new count
        calls = 0;
        return 0;
    }
    if (++calls > 1) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

// A mounted result of 5,000 bytes is cut to the new text's length only once
// that text is on disk and its descriptor closed: a cut that fails puts the
// start back and leaves the previous content whole; a cut that reaches the
// file but not the disk is told, and the result stands.
TEST_F(ResultFile, MountedResultIsCutOnlyOnceTheTextIsOnDisk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string previous(5000, 'q');
    struct Case {
        const char *name;
        flowdigest::result_file_call sync_fn;
        flowdigest::result_cut_call cut_fn;
        int status;
        std::function<Lines(const std::string &path)> logs;
        std::string content;
    };
    const Case cases[] = {
        {"the cut fails", nullptr, failing_cut, ST_REFUSED,
         [](const std::string &path) {
             return Lines{"Fails to truncate " + path + " (ftruncate), errno=5 (Input/output error).\n"};
         },
         previous},
        {"the sync after the cut fails", failing_later_sync, nullptr, ST_OK,
         [](const std::string &) { return Lines{"Fails to fsync json content to disk, errno:5.\n"}; }, kEcmp},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        const std::string host = d.write("host.json", previous);
        const std::string path = d.write("res.json", "");
        // Mounted in a mount namespace of its own, so nothing is mounted outside the test.
        const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
            if (mount(host.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("bind mount: ") + std::strerror(errno);
            cap.clear();
            failing_later_sync(-1);
            int rc;
            {
                FileCalls calls(c.sync_fn, nullptr, nullptr, c.cut_fn);
                rc = write_ecmp(path);
            }
            std::string seen = std::to_string(rc) + "\n" + joined(cap.logs());
            const std::string now = read_file(host);
            return seen + (now == c.content ? "" : "content: " + now.substr(0, 100) + "\n");
        });
        if (report.starts_with(testsupport::kNoMountNamespace))
            GTEST_SKIP() << report;
        EXPECT_EQ(report, std::to_string(c.status) + "\n" + joined(c.logs(path)));
        EXPECT_EQ(d.names(), (std::vector<std::string>{"host.json", "res.json"}));
    }
}

// ---------------------------------------------------------------------------
// Another user's FIFO

// A FIFO of another user that is written in place (in that user's own
// folder, or in a shared folder that user owns) may never get a reader: it
// is opened without waiting, and without a reader the result is refused
// at once with a line naming it and its owner. With a reader it gets the
// result.
TEST_F(ResultFile, AnotherUsersFifoWithoutAReaderIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    struct Case {
        const char *name;
        mode_t folder_mode;
        bool reader;
    };
    const Case cases[] = {
        {"in their folder, no reader", 0755, false},
        {"in their shared folder, no reader", 01777, false},
        {"in their folder, a reader", 0755, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        const std::string folder = dir / "theirs", path = folder + "/r.json";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(testsupport::as_user(kNobody,
                                       [&] {
                                           umask(0);
                                           return mkfifo(path.c_str(), 0666) == 0 ? std::string()
                                                                                  : std::strerror(errno);
                                       }),
                  "");
        const int reader = c.reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (c.reader) {
            ASSERT_GE(reader, 0);
            EXPECT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
            EXPECT_TRUE(cap.logs().empty());
            EXPECT_EQ(drain(reader), kEcmp);
            close(reader);
        } else {
            // In a child that an alarm ends, should the open wait after all.
            const std::string report = testsupport::in_child([&] {
                alarm(60);
                cap.clear();
                const int rc = write_ecmp(path);
                return std::to_string(rc) + "\n" + joined(cap.logs());
            });
            EXPECT_EQ(report, "4\nOpen " + path + " refused: the FIFO " + path +
                                  " of user 65534 has no reader.\n"
                                  "Open " +
                                  path + " error, errno=6 (No such device or address).\n");
        }
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(std::system(("rm -r '" + folder + "'").c_str()), 0);
    }
}

// ---------------------------------------------------------------------------
// Owners of a replaced result

// A previous result that is ours, or the folder owner's own (one name
// only), gives the new file its owner, group and mode: root's run over
// another user's result in that user's folder leaves that user's file, which
// that user's next run replaces again. A file with another name elsewhere
// gives nothing. A run whose user owns the folder replaces a result it
// cannot open.
TEST_F(ResultFile, ReplacedResultKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    const std::string theirs = dir / "theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    const mode_t saved = umask(022);
    struct Case {
        const char *name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool second_name;
        uid_t new_owner;
        gid_t new_group;
        mode_t new_mode;
    };
    const Case cases[] = {
        {"the folder owner's result", kNobody, kNobody, 0600, false, kNobody, kNobody, 0600},
        {"the folder owner's result with another name", kNobody, kNobody, 0666, true, 0, 0, 0644},
        {"our own result in another group", 0, kNobody, 0640, false, 0, kNobody, 0640},
        {"a third user's result", 12345, 12345, 0666, false, 0, 0, 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = theirs + "/r.json", other_name = dir / "other-name";
        unlink(path.c_str());
        unlink(other_name.c_str());
        dir.write("theirs/r.json", "previous result");
        ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.second_name) {
            ASSERT_EQ(link(path.c_str(), other_name.c_str()), 0);
        }
        ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.new_owner);
        EXPECT_EQ(st.st_gid, c.new_group);
        EXPECT_EQ(st.st_mode & 07777, c.new_mode);
        EXPECT_EQ(read_file(path), kEcmp);
        if (c.second_name) {
            EXPECT_EQ(read_file(other_name), "previous result");
        }
    }
    umask(saved);

    // Root's result in their folder, which they may not open: their run
    // replaces it with their own. Their own result after root's run over it:
    // still theirs, mode included. Their own result in root's group, which
    // they may not give their new file: it keeps their group.
    const std::string path = theirs + "/r.json";
    enum Before { roots, theirs_after_root, theirs_in_roots_group };
    struct Second {
        const char *name;
        Before before;
        gid_t group;
        mode_t mode;
    };
    const Second seconds[] = {
        {"root's result", roots, kNobody, 0644},
        {"their result replaced by root", theirs_after_root, kNobody, 0600},
        {"their result in root's group", theirs_in_roots_group, kNobody, 0640},
    };
    for (const Second &c : seconds) {
        SCOPED_TRACE(c.name);
        unlink(path.c_str());
        dir.write("theirs/r.json", "previous result");
        if (c.before == roots) {
            ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(chown(path.c_str(), kNobody, c.before == theirs_in_roots_group ? 0 : kNobody), 0);
            ASSERT_EQ(chmod(path.c_str(), c.before == theirs_in_roots_group ? 0640 : 0600), 0);
            if (c.before == theirs_after_root) {
                ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
            }
        }
        const std::string report = testsupport::as_user(kNobody, [&] {
            umask(022);
            cap.clear();
            const int rc = generate_output_json(0, 1812, 117, 44, 0, path.c_str());
            return std::to_string(rc) + "\n" + joined(cap.logs());
        });
        EXPECT_EQ(report, "0\n");
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(
            read_file(path),
            "{\n\t\"lag_hash\":\t{\n\t\t\"hash_value\":\t1812,\n\t\t\"lag_index\":\t117,\n\t\t\"lag_mc_index\":\t44\n\t}\n}");
        EXPECT_EQ(ScratchDir::names_of(theirs), std::vector<std::string>{"r.json"});
    }
}

// ---------------------------------------------------------------------------
// The new file's permissions

int no_sync(int)
{
    return 0;
}

// While root writes its result of mode 0600 in a sticky folder 400 times
// over (and 100 times a new one under the mask 077), another user watches
// the folder and opens every file that appears or changes there, reading
// what it can until the end: it opens none and never reads a byte.
TEST_F(ResultFile, TemporaryFileIsNeverReadableByOthers)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    const std::string shared = dir / "shared", path = shared + "/r.json";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    // Root's previous result, there before the watching starts.
    dir.write("shared/r.json", "previous result");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // The watch stands before the first run: set up in the child, which
    // then loops.
    int events = -1, folder = -1;
    testsupport::LoopingChild watcher(
        [&]() -> std::string {
            const std::string failed = testsupport::become_user(kNobody);
            if (!failed.empty())
                return failed;
            events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            folder = open(shared.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (events < 0 || folder < 0 ||
                inotify_add_watch(events, shared.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE) < 0)
                return std::string("inotify: ") + std::strerror(errno);
            return std::string();
        },
        [&](const testsupport::LoopingChild::Stopping &stopping) {
            std::vector<std::pair<int, unsigned long>> held; // a descriptor, the most read from it
            unsigned long seen = 0, opened = 0;
            const auto read_held = [&] {
                for (auto &[fd, most] : held) {
                    char buf[4096];
                    const ssize_t n = pread(fd, buf, sizeof buf, 0);
                    most = std::max(most, n > 0 ? static_cast<unsigned long>(n) : 0ul);
                }
            };
            for (bool last = false; !last;) {
                last = stopping(0);
                pollfd p{events, POLLIN, 0};
                poll(&p, 1, 1);
                alignas(inotify_event) char buf[16 * 1024];
                for (ssize_t n; (n = read(events, buf, sizeof buf)) > 0;) {
                    for (char *at = buf; at < buf + n;) {
                        const auto *e = reinterpret_cast<const inotify_event *>(at);
                        at += sizeof *e + e->len;
                        seen++;
                        if (!e->len)
                            continue;
                        const int fd = openat(folder, e->name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
                        if (fd < 0)
                            continue;
                        opened++;
                        held.push_back({fd, 0});
                    }
                }
                read_held();
            }
            unsigned long read_bytes = 0;
            for (const auto &[fd, most] : held) {
                read_bytes += most;
                close(fd);
            }
            return "events seen: " + std::string(seen > 0 ? "some" : "none") + ", opened " + std::to_string(opened) +
                   ", read " + std::to_string(read_bytes) + " bytes";
        });
    ASSERT_EQ(watcher.ready(), "");
    {
        // What the disk makes of a sync is not what this is about: the
        // runs do not wait for it.
        FileCalls calls(no_sync, nullptr);
        for (int run = 0; run < 400; run++)
            ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
        const mode_t saved = umask(077);
        for (int run = 0; run < 100; run++) {
            unlink(path.c_str());
            ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
        }
        umask(saved);
    }
    EXPECT_EQ(watcher.stop(), "events seen: some, opened 0, read 0 bytes");
    EXPECT_EQ(testsupport::mode_of(path), 0600u);
    EXPECT_EQ(read_file(path), kEcmp);
    EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"r.json"});
}

// POSIX ACL entries as the kernel keeps them in system.posix_acl_access and
// system.posix_acl_default.
enum AclTag : uint16_t { user_obj = 0x01, named_user = 0x02, group_obj = 0x04, mask = 0x10, other = 0x20 };
constexpr uint32_t kNoId = 0xffffffff;

std::string acl_value(const std::vector<std::tuple<AclTag, uint16_t, uint32_t>> &entries)
{
    std::string v;
    const auto put = [&v](uint32_t x, int bytes) {
        for (int i = 0; i < bytes; i++)
            v.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
    };
    put(2, 4); // the version
    for (const auto &[tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return v;
}

// The ACL a name holds, "none" without one; follow: that of the file a link
// leads to.
std::string acl_of(const std::string &path, const char *which = "system.posix_acl_access", bool follow = false)
{
    std::string v(8192, '\0');
    const ssize_t n = (follow ? getxattr : lgetxattr)(path.c_str(), which, v.data(), v.size());
    if (n < 0)
        return errno == ENODATA ? "none" : std::string("[") + std::strerror(errno) + "]";
    v.resize(static_cast<size_t>(n));
    return v;
}

// Whether uid (in its own group alone) may open path for reading.
std::string reads(uid_t uid, const std::string &path)
{
    return testsupport::as_user(uid, [&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd >= 0 ? "reads" : "does not read";
    });
}

// The report of cases run in dir or, where its file system has no ACLs,
// on a tmpfs of their own; where neither has them, an empty report and in
// skip why.
std::string on_acl_file_system(const ScratchDir &dir, std::string (*cases)(const std::string &), std::string &skip)
{
    std::string report = cases(dir.path());
    if (!report.starts_with("[no ACL: "))
        return report;
    const std::string tmpfs = dir / "tmpfs";
    if (mkdir(tmpfs.c_str(), 0755) != 0)
        return "[mkdir " + tmpfs + ": " + std::strerror(errno) + "]";
    const std::string on_tmpfs = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", tmpfs.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            return std::string("[no tmpfs: ") + std::strerror(errno) + "]";
        return cases(tmpfs);
    });
    if (on_tmpfs.starts_with("[no ") || on_tmpfs.starts_with(testsupport::kNoMountNamespace)) {
        skip = "no file system with ACLs: the scratch folder's " + report + "; a tmpfs " + on_tmpfs;
        return "";
    }
    return on_tmpfs;
}

// The ACL cases, in the folder base: what differs from what is expected.
std::string acl_cases(const std::string &base)
{
    const auto write = [](const std::string &path) { return generate_output_json(1, 779, 7, 0, 0, path.c_str()); };
    std::string seen;
    const auto check = [&seen](const char *what, const std::string &got, const std::string &want) {
        if (got != want)
            seen += std::string(what) + ": " + (got.size() < 200 ? got : got.substr(0, 200)) + "\n";
    };
    // A previous result that user 1234 may read and its own group may not.
    const std::string kept = base + "/kept.json";
    std::ofstream(kept) << "previous result";
    const std::string acl = acl_value(
        {{user_obj, 6, kNoId}, {named_user, 4, 1234}, {group_obj, 0, kNoId}, {mask, 4, kNoId}, {other, 0, kNoId}});
    if (chown(kept.c_str(), 0, kNobody) != 0 ||
        setxattr(kept.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        return std::string("[no ACL: ") + std::strerror(errno) + "]";
    check("mode before", std::to_string(testsupport::mode_of(kept)), std::to_string(0640));
    check("status", std::to_string(write(kept)), "0");
    check("content", read_file(kept), kEcmp);
    check("mode", std::to_string(testsupport::mode_of(kept)), std::to_string(0640));
    check("ACL", acl_of(kept), acl);
    check("user 1234", reads(1234, kept), "reads");
    check("its group", reads(kNobody, kept), "does not read");

    // A folder with a default ACL: a new result gets what a file the kernel
    // makes there gets; a result of ours there that had no ACL keeps none.
    const std::string folder = base + "/inherits";
    const std::string inherited = acl_value(
        {{user_obj, 7, kNoId}, {named_user, 5, 1234}, {group_obj, 5, kNoId}, {mask, 5, kNoId}, {other, 0, kNoId}});
    if (mkdir(folder.c_str(), 0755) != 0 ||
        setxattr(folder.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0)
        return seen + "[no default ACL: " + std::strerror(errno) + "]";
    const std::string reference = folder + "/reference", made = folder + "/new.json", plain = folder + "/plain.json";
    const int fd = open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
    if (fd < 0)
        return seen + "[no reference file]";
    close(fd);
    check("new: status", std::to_string(write(made)), "0");
    check("new: mode", std::to_string(testsupport::mode_of(made)), std::to_string(testsupport::mode_of(reference)));
    check("new: ACL", acl_of(made), acl_of(reference));
    check("new: user 1234", reads(1234, made), "reads");
    std::ofstream(plain) << "previous result";
    if (removexattr(plain.c_str(), "system.posix_acl_access") != 0 || chmod(plain.c_str(), 0640) != 0)
        return seen + "[plain file: " + std::strerror(errno) + "]";
    check("plain: status", std::to_string(write(plain)), "0");
    check("plain: mode", std::to_string(testsupport::mode_of(plain)), std::to_string(0640));
    check("plain: ACL", acl_of(plain), "none");
    check("plain: user 1234", reads(1234, plain), "does not read");
    return seen;
}

// A replaced result keeps its access ACL with its mode: user 1234 may still
// read it, and its group, which the ACL shuts out, still may not. A new
// result in a folder with a default ACL gets what the kernel gives any new
// file there; a result there that had none keeps none. Where the scratch
// folder's file system has no ACLs, the cases run on a tmpfs of their own.
TEST_F(ResultFile, AclsAreKept)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    open_to_others(dir);
    std::string skip;
    const std::string report = on_acl_file_system(dir, acl_cases, skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(report, "");
    EXPECT_TRUE(cap.logs().empty()) << joined(cap.logs());
}

// Whether uid (in its own group alone) may open path for writing.
std::string writes(uid_t uid, const std::string &path)
{
    return testsupport::as_user(uid, [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return fd >= 0 ? "writes" : "does not write";
    });
}

// The cases of PlantedFileDoesNotWidenTheResult in the folder base: what
// differs from what is expected.
std::string planted_file_cases(const std::string &base)
{
    constexpr uid_t kRunner = 12345;
    std::string seen;
    const auto check = [&seen](const std::string &what, const std::string &got, const std::string &want) {
        if (got != want)
            seen += what + ": " + (got.size() < 200 ? got : got.substr(0, 200)) + "\n";
    };
    // The runner's files stand where the second user reaches them: keep/
    // for her to link, drop/ (not sticky) for her to move from.
    const std::string keep = base + "/keep", drop = base + "/drop";
    if (mkdir(keep.c_str(), 0755) != 0 || mkdir(drop.c_str(), 0777) != 0 || chmod(drop.c_str(), 0777) != 0)
        return std::string("[folders: ") + std::strerror(errno) + "]";
    // Folders where others may add names, and one only the runner changes.
    enum Folder { sticky, group_writable, acl_writable, group_default_acl, runners };
    const auto make_folder = [&](Folder f, uid_t runner, const std::string &path) -> std::string {
        const mode_t mode = f == sticky ? 01777 : f == group_writable || f == group_default_acl ? 0775 : 0755;
        if (mkdir(path.c_str(), 0700) != 0 || chmod(path.c_str(), mode) != 0)
            return std::strerror(errno);
        if ((f == group_writable || f == group_default_acl) && chown(path.c_str(), 0, kNobody) != 0) // her group
            return std::strerror(errno);
        if (f == runners && chown(path.c_str(), runner, runner) != 0)
            return std::strerror(errno);
        const std::string acl = acl_value({{user_obj, 7, kNoId},
                                           {named_user, 7, kNobody},
                                           {group_obj, 5, kNoId},
                                           {mask, 7, kNoId},
                                           {other, 5, kNoId}});
        if (f == acl_writable && setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            return std::string("[no ACL: ") + std::strerror(errno) + "]";
        // A new file grants user 1234 what it reads, and others nothing.
        const std::string inherited = acl_value(
            {{user_obj, 7, kNoId}, {named_user, 5, 1234}, {group_obj, 7, kNoId}, {mask, 7, kNoId}, {other, 0, kNoId}});
        if (f == group_default_acl &&
            setxattr(path.c_str(), "system.posix_acl_default", inherited.data(), inherited.size(), 0) != 0)
            return std::string("[no ACL: ") + std::strerror(errno) + "]";
        return "";
    };
    // The runner's file: 0666, or an ACL that lets her write.
    const std::string shared_acl = acl_value(
        {{user_obj, 6, kNoId}, {named_user, 6, kNobody}, {group_obj, 4, kNoId}, {mask, 6, kNoId}, {other, 4, kNoId}});
    const std::string cut_acl = acl_value(
        {{user_obj, 6, kNoId}, {named_user, 4, kNobody}, {group_obj, 4, kNoId}, {mask, 4, kNoId}, {other, 4, kNoId}});
    const std::string team_acl = acl_value({{user_obj, 6, kNoId},
                                            {named_user, 4, 1234},
                                            {named_user, 6, kNobody},
                                            {group_obj, 4, kNoId},
                                            {mask, 6, kNoId},
                                            {other, 0, kNoId}});
    const std::string team_cut_acl = acl_value({{user_obj, 6, kNoId},
                                                {named_user, 4, 1234},
                                                {named_user, 0, kNobody},
                                                {group_obj, 4, kNoId},
                                                {mask, 4, kNoId},
                                                {other, 0, kNoId}});
    enum Plant { linked, moved };
    struct Case {
        const char *name;
        Folder folder;
        Plant plant;
        uid_t runner;
        std::string file_acl; // the runner's file's; empty: none, mode 0666
        mode_t mode;          // the result's
        std::string acl;      // the result's
        const char *her;      // whether she may write the result
    };
    const Case cases[] = {
        {"0666, linked into a sticky folder", sticky, linked, 0, "", 0644, "none", "does not write"},
        {"0666, moved into a sticky folder", sticky, moved, 0, "", 0644, "none", "does not write"},
        {"ACL-shared, linked into a sticky folder", sticky, linked, 0, shared_acl, 0644, cut_acl, "does not write"},
        {"0666, linked into a group-writable folder", group_writable, linked, 0, "", 0644, "none", "does not write"},
        {"0666, moved into a group-writable folder", group_writable, moved, 0, "", 0644, "none", "does not write"},
        {"0666, moved into a folder an ACL lets her write", acl_writable, moved, 0, "", 0644, "none", "does not write"},
        {"ACL-shared, linked into a folder an ACL lets her write", acl_writable, linked, 0, shared_acl, 0644, cut_acl,
         "does not write"},
        // A new file there grants user 1234 reading, her nothing: 1234
        // keeps its reading, she loses all.
        {"ACL-shared, moved into a group-writable folder with a default ACL", group_default_acl, moved, 0, team_acl,
         0640, team_cut_acl, "does not write"},
        {"a user's 0666, linked into a sticky folder", sticky, linked, kRunner, "", 0644, "none", "does not write"},
        {"a user's ACL-shared, linked into a sticky folder", sticky, linked, kRunner, shared_acl, 0644, cut_acl,
         "does not write"},
        // Where only the runner changes the names, it put the file there
        // itself: its mode and ACL are kept whole.
        {"0666, in the runner's own folder", runners, linked, 0, "", 0666, "none", "writes"},
        {"ACL-shared, in the runner's own folder", runners, linked, 0, shared_acl, 0664, shared_acl, "writes"},
        {"a user's ACL-shared, in the user's own folder", runners, linked, kRunner, shared_acl, 0664, shared_acl,
         "writes"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string at = std::string(c.name) + ": ";
        const std::string folder = base + "/f" + std::to_string(n), path = folder + "/r.json";
        const std::string file = (c.plant == moved ? drop : keep) + "/file" + std::to_string(n++);
        const std::string made = make_folder(c.folder, c.runner, folder);
        if (!made.empty())
            return seen + (made.starts_with("[") ? made : at + made);
        std::ofstream(file) << "the runner's file";
        const std::string &acl = c.file_acl;
        if (chown(file.c_str(), c.runner, c.runner) != 0 || chmod(file.c_str(), 0666) != 0)
            return seen + at + "cannot make the runner's file: " + std::strerror(errno);
        if (!acl.empty() && setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
            return seen + "[no ACL: " + std::strerror(errno) + "]";
        const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat before;
        if (held < 0 || fstat(held, &before) != 0)
            return seen + at + "cannot hold the file";
        const std::string held_name = "/proc/self/fd/" + fd_text(held);
        const std::string acl_before = acl_of(held_name, "system.posix_acl_access", true);
        // She puts the file at the result's name; in the runner's own
        // folder the runner does.
        const auto put = [&]() -> std::string {
            const int rc = c.plant == moved ? rename(file.c_str(), path.c_str()) : link(file.c_str(), path.c_str());
            return rc == 0 ? std::string() : std::strerror(errno);
        };
        check(at + "planting", c.folder == runners ? put() : testsupport::as_user(kNobody, put), "");
        const std::string run = testsupport::as_user(c.runner, [&] {
            umask(022);
            return std::to_string(generate_output_json(1, 779, 7, 0, 0, path.c_str()));
        });
        check(at + "status", run, "0");
        check(at + "content", read_file(path), kEcmp);
        check(at + "mode", std::to_string(testsupport::mode_of(path)), std::to_string(c.mode));
        check(at + "ACL", acl_of(path), c.acl);
        check(at + "her write", writes(kNobody, path), c.her);
        // The planted file gave nothing and lost nothing.
        struct stat after;
        char content[64] = {};
        check(at + "planted file",
              fstat(held, &after) == 0 && pread(held, content, sizeof content - 1, 0) >= 0 ? content : "unread",
              "the runner's file");
        check(at + "planted mode", std::to_string(after.st_mode & 07777), std::to_string(before.st_mode & 07777));
        check(at + "planted ACL", acl_of(held_name, "system.posix_acl_access", true), acl_before);
        close(held);
        check(at + "names", std::to_string(ScratchDir::names_of(folder).size()), "1");
    }
    return seen;
}

// A file of the runner's that the second user may write (mode 0666, or an
// ACL that names her), hard-linked or moved by her to the result's name in
// a folder where she may add names (sticky and world-writable, as /tmp,
// group-writable, or writable through an ACL entry), gives the new result
// no more than a new file there gets: after root's run, or a user's, she
// cannot write the result, and the file she planted is as it was. In a
// folder only the runner changes, the same file keeps its mode and ACL
// whole. Where the scratch folder's file system has no ACLs, the cases run
// on a tmpfs of their own.
TEST_F(ResultFile, PlantedFileDoesNotWidenTheResult)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    open_to_others(dir);
    std::string skip;
    const std::string report = on_acl_file_system(dir, planted_file_cases, skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(report, "");
    EXPECT_TRUE(cap.logs().empty()) << joined(cap.logs());
}

// An access ACL larger than the writer keeps (more than 500 entries) is not
// dropped: the result is refused and the previous one stays. So is a
// folder's default ACL as large, which a new file there would get: for a
// new result, and for one replaced where others may add names, whose ACL
// is cut to a new file's; the line names the folder.
TEST_F(ResultFile, AclTooLargeToKeepIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string tmpfs = dir / "tmpfs";
    ASSERT_EQ(mkdir(tmpfs.c_str(), 0755), 0);
    std::vector<std::tuple<AclTag, uint16_t, uint32_t>> entries = {{user_obj, 6, kNoId}};
    for (uint32_t id = 1000; id < 1600; id++)
        entries.push_back({named_user, 4, id});
    entries.insert(entries.end(), {{group_obj, 0, kNoId}, {mask, 4, kNoId}, {other, 0, kNoId}});
    const std::string acl = acl_value(entries);
    struct Case {
        const char *name;
        std::string folder; // below the tmpfs
        mode_t folder_mode; // 0: the tmpfs itself
        const char *large;  // the ACL that is too large
        bool previous;      // a previous result
        std::string line;   // what the first line says of the folder or path
    };
    const Case cases[] = {
        {"the result replaced", "", 0, "system.posix_acl_access", true,
         "Fails to keep the ACL of " + tmpfs + "/r.json"},
        {"a new result", "inherits", 0755, "system.posix_acl_default", false,
         "Fails to read the ACL that the default ACL of the folder " + tmpfs + "/inherits gives a new file"},
        {"replaced where others may add names", "shared", 01777, "system.posix_acl_default", true,
         "Fails to read the ACL that the default ACL of the folder " + tmpfs + "/shared gives a new file"},
    };
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", tmpfs.c_str(), "tmpfs", 0, "size=1m") != 0)
            return std::string("[no tmpfs: ") + std::strerror(errno) + "]";
        std::string seen;
        for (const Case &c : cases) {
            const std::string folder = c.folder.empty() ? tmpfs : tmpfs + "/" + c.folder, path = folder + "/r.json";
            if (c.folder_mode && (mkdir(folder.c_str(), 0700) != 0 || chmod(folder.c_str(), c.folder_mode) != 0))
                return seen + "[no folder: " + std::strerror(errno) + "]";
            if (c.previous)
                std::ofstream(path) << "previous result";
            const std::string at = std::strcmp(c.large, "system.posix_acl_default") == 0 ? folder : path;
            if (setxattr(at.c_str(), c.large, acl.data(), acl.size(), 0) != 0)
                return std::string("[no large ACL: ") + std::strerror(errno) + "]";
            cap.clear();
            const int rc = write_ecmp(path);
            seen += std::string(c.name) + ": " + std::to_string(rc) + "\n" + joined(cap.logs());
            if (c.previous && (read_file(path) != "previous result" || acl_of(at, c.large) != acl))
                seen += "the previous result changed\n";
            const std::vector<std::string> names = ScratchDir::names_of(folder); // before the next folder
            if (names != (c.previous ? std::vector<std::string>{"r.json"} : std::vector<std::string>{}))
                seen += "files left\n";
        }
        return seen;
    });
    if (report.starts_with("[no ") || report.starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << report;
    std::string expected;
    for (const Case &c : cases) {
        const std::string path = (c.folder.empty() ? tmpfs : tmpfs + "/" + c.folder) + "/r.json";
        expected += std::string(c.name) + ": 4\n" + c.line + ", errno=34 (Numerical result out of range).\nOpen " +
                    path + " error, errno=34 (Numerical result out of range).\n";
    }
    EXPECT_EQ(report, expected);
}

// ---------------------------------------------------------------------------
// A file system that keeps no modes, owners or ACLs

// The FUSE cases, with the file system of answers mounted at mnt over
// below: what differs from what is expected.
std::string fuse_cases(const std::string &below, const std::string &mnt, const flowdigest_test::FuseAnswers &answers,
                       LogCapture &cap)
{
    const int e = answers.chmod ? answers.chmod : answers.setxattr;
    const std::string why = ", errno=" + std::to_string(e) + " (" + std::strerror(e) + ")";
    const std::string theirs = "/theirs";
    if (mkdir((below + theirs).c_str(), 0755) != 0 || chown((below + theirs).c_str(), kNobody, kNobody) != 0)
        return "[no folder of theirs]";
    enum Previous { none, ours, folder_owners, ours_in_their_group, with_acl };
    struct Case {
        const char *name;
        const char *file; // below mnt
        Previous previous;
        mode_t mode;       // the previous result's
        bool acl_refused;  // a case of a file system that keeps no ACL
        mode_t new_mode;   // the result's
        std::string lines; // what the run says, with P for the result path
    };
    const std::string mode_line = "The mode of P could not be kept" + why + ": it is written with mode 0600, not ";
    const std::string owner_line = "The owner of P could not be kept, errno=" + std::to_string(answers.chown) + " (" +
                                   std::strerror(answers.chown) + "): it belongs to user 0 and group 0.\n";
    const Case cases[] = {
        {"a new result", "/new.json", none, 0, false, 0600, mode_line + "0644.\n"},
        {"our result of mode 0640", "/r.json", ours, 0640, false, 0600, mode_line + "0640.\n"},
        {"our result of mode 0600", "/r.json", ours, 0600, false, 0600, ""},
        {"the folder owner's result", "/theirs/r.json", folder_owners, 0600, false, 0600, owner_line},
        {"our result in their group", "/r.json", ours_in_their_group, 0600, false, 0600, owner_line},
        {"a result with an ACL", "/acl.json", with_acl, 0640, true, 0600,
         "The ACL of P could not be kept" + why + ": it is written without one, with mode 0600.\n"},
    };
    // Read by user 1234 and the owner alone.
    const std::string acl = acl_value(
        {{user_obj, 6, kNoId}, {named_user, 4, 1234}, {group_obj, 0, kNoId}, {mask, 4, kNoId}, {other, 0, kNoId}});
    std::string seen;
    for (const Case &c : cases) {
        if (c.acl_refused != (answers.setxattr != 0))
            continue;
        const std::string path = mnt + c.file, host = below + c.file;
        unlink(host.c_str());
        if (c.previous != none) {
            std::ofstream(host) << "previous result";
            const bool theirs_too = c.previous == folder_owners;
            if (chown(host.c_str(), theirs_too ? kNobody : 0, c.previous == ours ? 0 : kNobody) != 0 ||
                chmod(host.c_str(), c.mode) != 0 ||
                (c.previous == with_acl &&
                 setxattr(host.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0))
                return seen + "[" + c.name + ": " + std::strerror(errno) + "]";
        }
        const mode_t saved = umask(022);
        cap.clear();
        const int rc = generate_output_json(1, 779, 7, 0, 0, path.c_str());
        umask(saved);
        std::string lines = joined(cap.logs()), want = c.lines;
        for (size_t at; (at = want.find("P ")) != std::string::npos;)
            want.replace(at, 1, path);
        struct stat st;
        std::string got = std::to_string(rc) + "\n" + lines;
        if (lstat(host.c_str(), &st) == 0)
            got += "mode " + std::to_string(st.st_mode & 07777) + "\n" + read_file(host);
        const std::string expected = "0\n" + want + "mode " + std::to_string(c.new_mode) + "\n" + kEcmp;
        if (got != expected)
            seen += std::string(c.name) + ":\n" + got + "\n-- instead of --\n" + expected + "\n";
        const std::string folder = host.substr(0, host.rfind('/'));
        const std::vector<std::string> names = ScratchDir::names_of(folder);
        // The file system's own names of files removed while open aside.
        if (std::any_of(names.begin(), names.end(),
                        [](const std::string &n) { return n.starts_with(".") && !n.starts_with(".fuse_hidden"); }))
            seen += std::string(c.name) + ": a temporary file left\n";
    }
    return seen;
}

// A file system that keeps no modes and owners (a FUSE passthrough whose
// chmod and chown are left out, or answer EPERM or EOPNOTSUPP) or no ACLs
// (setxattr answers EOPNOTSUPP): a new or replaced result is written all
// the same, with a line naming what could not be kept, and no wider than
// asked: the temporary file's owner-only mode, or without its ACL a mode
// that gives no one more than the ACL did. A result that has the mode it
// keeps gets no line, nor an owner it has already. A mode the file system
// gives that is wider than asked is still refused.
TEST_F(ResultFile, FileSystemWithoutModesGetsItsResult)
{
#ifndef FLOWDIGEST_FUSE
    GTEST_SKIP() << "libfuse3 was not found when the build was configured (scripts/setup-deps installs libfuse3-dev)";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FUSE file system";
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse: " << std::strerror(errno);
    const std::string below = dir / "below", mnt = dir / "fuse";
    ASSERT_EQ(mkdir(below.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    struct Variant {
        const char *name;
        flowdigest_test::FuseAnswers answers;
    };
    const Variant variants[] = {
        {"chmod and chown left out", {ENOSYS, ENOSYS, 0}},
        {"chmod and chown answer EPERM", {EPERM, EPERM, 0}},
        {"chmod and chown answer EOPNOTSUPP", {EOPNOTSUPP, EOPNOTSUPP, 0}},
        {"setxattr answers EOPNOTSUPP", {0, 0, EOPNOTSUPP}},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
            // A tmpfs below, which keeps ACLs where the scratch folder may not.
            if (mount("none", below.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
                return std::string("[no tmpfs: ") + std::strerror(errno) + "]";
            flowdigest_test::PassthroughFuse fs(below, mnt, v.answers);
            if (!fs.ready().empty())
                return fs.ready();
            return fuse_cases(below, mnt, v.answers, cap);
        });
        if (report.starts_with("[no ") || report.starts_with(testsupport::kNoMountNamespace))
            GTEST_SKIP() << report;
        EXPECT_EQ(report, "");
    }

    // A file system that makes every file 0644 and keeps no mode: a result
    // of mode 0600 would be wider than asked, and stays refused, before its
    // text is in a file.
    const std::string path = mnt + "/r.json";
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", below.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            return std::string("[no tmpfs: ") + std::strerror(errno) + "]";
        const std::string host = below + "/r.json";
        std::ofstream(host) << "previous result";
        if (chmod(host.c_str(), 0600) != 0)
            return std::string("[chmod: ") + std::strerror(errno) + "]";
        flowdigest_test::PassthroughFuse fs(below, mnt, {ENOSYS, ENOSYS, 0, 0644});
        if (!fs.ready().empty())
            return fs.ready();
        cap.clear();
        const int rc = write_ecmp(path);
        std::string seen = std::to_string(rc) + "\n" + joined(cap.logs());
        if (read_file(host) != "previous result" || testsupport::mode_of(host) != 0600)
            seen += "the previous result changed\n";
        if (fs.bytes_written() != 0)
            seen += "the text was written\n";
        for (const std::string &n : ScratchDir::names_of(below))
            if (n.starts_with(".") && !n.starts_with(".fuse_hidden"))
                seen += "a temporary file left\n";
        return seen;
    });
    if (report.starts_with("[no ") || report.starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "4\nFails to keep the mode of " + path + ", errno=38 (Function not implemented).\n");
#endif
}

// ---------------------------------------------------------------------------
// Lines

// The result path in a log line is escaped as request text is: a line end
// in it cannot start a line of its own, nor an escape reach a terminal.
TEST_F(ResultFile, PathsInLinesAreEscaped)
{
    const std::string path = dir / "missing\n/FLOWDIGEST: forged\x1b[2J\x7f.json";
    const std::string shown = dir / "missing\\x0a/FLOWDIGEST: forged\\x1b[2J\\x7f.json";
    EXPECT_EQ(fd_status(write_ecmp(path)), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(), Lines{"Open " + shown + " error, errno=2 (No such file or directory).\n"});
    EXPECT_STREQ(flowdigest::logged_path("a\tb\xc3\xa9").c_str(), "a\\x09b\\xc3\\xa9");
}

// A user who is not root cannot replace another user's entry in a sticky
// folder: a line names the entry and its owner before the failed move.
TEST_F(ResultFile, BlockedMoveNamesTheEntryInTheWay)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + "/r.json";
    ASSERT_EQ(symlink("elsewhere", path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), 12345, 12345), 0);
    const std::string report = testsupport::as_user(kNobody, [&] {
        cap.clear();
        const int rc = write_ecmp(path);
        return std::to_string(rc) + "\n" + joined(cap.logs());
    });
    EXPECT_EQ(report, "4\nFails to replace " + path + ": it belongs to user 12345, and in the sticky folder " + shared +
                          " only its owner and the folder's owner may replace it.\n"
                          "Fails to move json content to " +
                          path + ", errno=1 (Operation not permitted).\n");
    EXPECT_TRUE(testsupport::is_symlink(path));
    EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"r.json"});
}

} // namespace
