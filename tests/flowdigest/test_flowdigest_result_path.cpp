// The walk of the result path: what it reaches and whether the result may
// be written there. Only our own and root's links are followed, in every
// part; ".." leaves the folder reached; links are bounded; the write is kept
// in the folder walked; links and special files that others planted, or
// that have other names, are replaced, never followed nor written into; the
// program's own descriptors are reached, another process's only when it is
// trusted, and where the kernel resolves them; a file that may not be
// written says why; and the request check is answered from the walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flowdigest_result.h"
#include "flowdigest_result_path.h"
#include "flowdigest_result_write.h"
#include "child_process.h"
#include "log_capture.h"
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
using testsupport::read_file;
using testsupport::ScratchDir;
using Lines = std::vector<std::string>;
using flowdigest_test::fd_text;
using flowdigest_test::joined;
using flowdigest_test::kEcmp;
using flowdigest_test::open_to_others;
using flowdigest_test::ResultFile;

TEST_F(ResultFile, OpenFailures)
{
    const std::string missing_dir = dir / "missing/result.json";
    const std::string sub = dir / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string loop = dir / "loop";
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {missing_dir, "Open " + missing_dir + " error, errno=2 (No such file or directory).\n"},
        {sub, "Open " + sub + " error, errno=21 (Is a directory).\n"},
        {loop, "Open " + loop + " error, errno=40 (Too many levels of symbolic links).\n"},
        {"", "Open  error, errno=2 (No such file or directory).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        cap.clear();
        EXPECT_EQ(fd_status(write_ecmp(c.path)), fd_status(ST_REFUSED));
        EXPECT_EQ(cap.logs(), Lines{c.message});
    }
    expect_names({"loop", "sub"});
}

TEST_F(ResultFile, LinksOfOurOwnLeadToTheFileTheyName)
{
    const std::string target = dir.write("target.json", "previous");
    ASSERT_EQ(mkdir((dir / "links").c_str(), 0755), 0);
    const std::string link = dir / "links/result.json";
    const std::string chain = dir / "chain.json";
    ASSERT_EQ(symlink("../target.json", link.c_str()), 0);
    ASSERT_EQ(symlink("links/result.json", chain.c_str()), 0);
    ASSERT_EQ(fd_status(write_ecmp(chain)), fd_status(ST_OK));
    EXPECT_TRUE(testsupport::is_symlink(chain));
    EXPECT_TRUE(testsupport::is_symlink(link));
    EXPECT_EQ(read_file(target), kEcmp);

    // A link to a name that does not exist yet creates that file.
    const std::string dangling = dir / "dangling.json";
    ASSERT_EQ(symlink("created.json", dangling.c_str()), 0);
    ASSERT_EQ(fd_status(write_ecmp(dangling)), fd_status(ST_OK));
    EXPECT_TRUE(testsupport::is_symlink(dangling));
    EXPECT_EQ(read_file(dir / "created.json"), kEcmp);
    expect_names({"chain.json", "created.json", "dangling.json", "links", "target.json"});
    EXPECT_EQ(ScratchDir::names_of(dir / "links"), std::vector<std::string>{"result.json"});
}

// A link that someone else planted in a world-writable directory is
// replaced, never followed: its target keeps its content.
TEST_F(ResultFile, PlantedLinksAreReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link owned by another user";
    const uid_t other = 65534;
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir.write("victim", "precious");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string own = dir / "own.json";

    struct Case {
        const char *name;
        std::string link_to;
        bool via_own_link; // reached through a link of our own elsewhere
    };
    const Case cases[] = {
        {"to a regular file", victim, false},
        {"to a FIFO", fifo, false},
        {"dangling", dir / "created-by-nobody", false},
        {"behind a link of our own", victim, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string planted = shared + "/result.json";
        unlink(planted.c_str());
        unlink(own.c_str());
        ASSERT_EQ(symlink(c.link_to.c_str(), planted.c_str()), 0);
        ASSERT_EQ(lchown(planted.c_str(), other, other), 0);
        std::string path = planted;
        if (c.via_own_link) {
            ASSERT_EQ(symlink(planted.c_str(), own.c_str()), 0);
            path = own;
        }
        ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
        ASSERT_FALSE(testsupport::is_symlink(planted)); // else reading it could wait on the FIFO
        EXPECT_EQ(read_file(planted), kEcmp);
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_EQ(access((dir / "created-by-nobody").c_str(), F_OK), -1);
        EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"result.json"});
    }
}

// ---------------------------------------------------------------------------
// The program's own descriptors

// A descriptor that is not open, or not open for writing, takes nothing.
TEST_F(ResultFile, DescriptorsThatCannotTakeTheResult)
{
    const std::string log = dir.write("log", "before\n");
    const int closed = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    close(closed);
    const int read_only = open(log.c_str(), O_RDONLY | O_CLOEXEC);
    const int path_only = open(log.c_str(), O_PATH | O_CLOEXEC);
    ASSERT_GE(read_only, 0);
    ASSERT_GE(path_only, 0);
    struct Case {
        std::string path;
        int error;
        const char *text;
    };
    const Case cases[] = {
        {"/dev/fd/" + fd_text(closed), 9, "Bad file descriptor"},
        {"/proc/self/fd/" + fd_text(read_only), 9, "Bad file descriptor"},
        {"/dev/fd/" + fd_text(path_only), 9, "Bad file descriptor"},
        {"/proc/self/fd/x", 2, "No such file or directory"},
        {"/proc/self/fd/0" + fd_text(read_only), 2, "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        cap.clear();
        EXPECT_EQ(fd_status(write_ecmp(c.path)), fd_status(ST_REFUSED));
        EXPECT_EQ(cap.logs(),
                  Lines{"Open " + c.path + " error, errno=" + std::to_string(c.error) + " (" + c.text + ").\n"});
    }
    close(read_only);
    close(path_only);
    EXPECT_EQ(read_file(log), "before\n");
    expect_names({"log"});
}

// Another process's descriptor names the file it holds: that file is
// written in place, never replaced by a new one.
TEST_F(ResultFile, AnotherProcessesDescriptorIsWrittenInPlace)
{
    const std::string held = dir.write("held.json", std::string(200, 'p'));
    const ino_t ino = inode_of(held);
    const int fd = open(held.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) { // holds fd until the test closes its end of the gate
        close(gate[1]);
        char c;
        while (read(gate[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(gate[0]);
    close(fd);
    const std::string path = "/proc/" + std::to_string(holder) + "/fd/" + fd_text(fd);
    EXPECT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
    close(gate[1]);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(read_file(held), kEcmp);
    EXPECT_EQ(inode_of(held), ino);
    EXPECT_TRUE(cap.logs().empty());
    expect_names({"held.json"});
}

// ---------------------------------------------------------------------------
// FIFOs, sockets and devices

// In a directory that others may write (world-writable, or writable by a
// group the other user is in), a FIFO, socket or device that another user
// planted is replaced by our own file and gets nothing; ours, the
// directory owner's and those in other directories are written into.
TEST_F(ResultFile, PlantedSpecialFilesAreReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    const std::string shared = dir / "shared";   // like /tmp
    const std::string theirs = dir / "theirs";   // world-writable, the other user's
    const std::string private_dir = dir / "own"; // not world-writable
    const std::string team = dir / "team";       // ours, writable by the other user's group
    for (const std::string &d : {shared, theirs, private_dir, team})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 01777), 0);
    ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(team.c_str(), 0775), 0);
    ASSERT_EQ(chown(team.c_str(), 0, kNobody), 0);
    const std::string own_link = dir / "own.json";

    enum Kind { fifo, socket, device };
    struct Case {
        const char *name;
        Kind kind;
        std::string dir;
        bool by_other; // planted by the other user, else by us
        bool via_own_link;
        bool replaced;
    };
    const Case cases[] = {
        {"another user's FIFO", fifo, shared, true, false, true},
        {"another user's socket", socket, shared, true, false, true},
        {"another user's device", device, shared, true, false, true},
        {"another user's FIFO behind a link of our own", fifo, shared, true, true, true},
        {"our own FIFO", fifo, shared, false, false, false},
        {"the directory owner's FIFO", fifo, theirs, true, false, false},
        {"another user's FIFO in a directory only we write", fifo, private_dir, true, false, false},
        {"a group member's FIFO in a group-writable directory", fifo, team, true, false, true},
        {"a group member's socket in a group-writable directory", socket, team, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        const std::string planted = c.dir + "/res.json";
        unlink(planted.c_str());
        unlink(own_link.c_str());
        const mode_t type = c.kind == fifo ? S_IFIFO : c.kind == socket ? S_IFSOCK : S_IFCHR;
        auto plant = [&] {
            const mode_t saved = umask(0);
            const int rc = mknod(planted.c_str(), type | 0666, c.kind == device ? makedev(1, 3) : 0);
            umask(saved);
            return rc == 0 ? std::string() : std::string("mknod: ") + std::strerror(errno);
        };
        // Only root makes devices, and only the directory's writers plant
        // in it; root hands those over.
        if (c.by_other && c.kind != device && c.dir != private_dir) {
            ASSERT_EQ(testsupport::as_user(kNobody, plant), "");
        } else {
            ASSERT_EQ(plant(), "");
            if (c.by_other) {
                ASSERT_EQ(chown(planted.c_str(), kNobody, kNobody), 0);
            }
        }
        const int reader = c.kind == fifo ? open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        std::string path = planted;
        if (c.via_own_link) {
            ASSERT_EQ(symlink(planted.c_str(), own_link.c_str()), 0);
            path = own_link;
        }

        ASSERT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
        EXPECT_TRUE(cap.logs().empty());
        struct stat st;
        ASSERT_EQ(lstat(planted.c_str(), &st), 0);
        if (c.replaced) {
            ASSERT_TRUE(S_ISREG(st.st_mode)); // else reading it could wait on the FIFO
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(read_file(planted), kEcmp);
            if (reader >= 0) {
                EXPECT_EQ(drain(reader), "");
            }
        } else {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(drain(reader), kEcmp);
        }
        if (c.via_own_link) {
            EXPECT_TRUE(testsupport::is_symlink(own_link));
        }
        if (reader >= 0)
            close(reader);
        EXPECT_EQ(ScratchDir::names_of(c.dir), std::vector<std::string>{"res.json"});
    }
}

// ---------------------------------------------------------------------------
// Links in every part of the path

// The refusal of another user's link in a folder part of the path: a line
// naming the link and its owner, then the open's failure.
Lines refused_link(const std::string &path, const std::string &link)
{
    return {"Open " + path + " refused: the link " + link + " in its path belongs to user 65534.\n",
            "Open " + path + " error, errno=13 (Permission denied).\n"};
}

// A link is followed only when it is ours or root's, wherever it stands:
// another user's link is replaced where it is the result's own name, and
// refused where it stands for a folder, also in a folder only we write and
// behind links of our own. Root's links are followed in anyone's folder.
TEST_F(ResultFile, OnlyOurOwnAndRootsLinksAreFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    enum Owner { nobody, root, root_given_to_nobody };
    struct Link {
        Owner owner;
        std::string name, target; // both below the scratch folder
    };
    struct Case {
        const char *name;
        std::vector<Link> links;
        std::string path;    // below the scratch folder
        std::string written; // where the result lands; empty: refused
        std::string refused; // the link the refusal names
    };
    const Case cases[] = {
        {"their link to a file, in our folder",
         {{root_given_to_nobody, "own/result.json", "kept/v.txt"}},
         "own/result.json",
         "own/result.json",
         ""},
        {"their link to a folder, in our folder",
         {{root_given_to_nobody, "own/sub", "kept"}},
         "own/sub/new.json",
         "",
         "own/sub"},
        {"their link to a folder, behind a link of ours",
         {{nobody, "theirs/sub", "kept"}, {root, "mine", "theirs/sub"}},
         "mine/new.json",
         "",
         "theirs/sub"},
        {"their link to a folder, named by a link of ours",
         {{nobody, "theirs/sub", "kept"}, {root, "mine.json", "theirs/sub/new.json"}},
         "mine.json",
         "",
         "theirs/sub"},
        {"their link to a file, behind a link of ours",
         {{nobody, "theirs/result.json", "kept/v.txt"}, {root, "mine.json", "theirs/result.json"}},
         "mine.json",
         "theirs/result.json",
         ""},
        {"root's link to a folder, in their folder",
         {{root, "theirs/ours", "dest"}},
         "theirs/ours/new.json",
         "dest/new.json",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        ScratchDir d;
        open_to_others(d);
        for (const char *folder : {"kept", "theirs", "own", "dest"})
            ASSERT_EQ(mkdir((d / folder).c_str(), 0755), 0);
        ASSERT_EQ(chown((d / "theirs").c_str(), kNobody, kNobody), 0);
        d.write("kept/v.txt", "root's file");
        for (const Link &l : c.links) {
            const std::string name = d / l.name, target = d / l.target;
            if (l.owner == nobody) {
                ASSERT_EQ(testsupport::as_user(kNobody,
                                               [&] {
                                                   return symlink(target.c_str(), name.c_str()) == 0
                                                              ? std::string()
                                                              : std::strerror(errno);
                                               }),
                          "");
            } else {
                ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
                if (l.owner == root_given_to_nobody) {
                    ASSERT_EQ(lchown(name.c_str(), kNobody, kNobody), 0);
                }
            }
        }

        const std::string path = d / c.path;
        if (c.written.empty()) {
            EXPECT_EQ(fd_status(write_ecmp(path)), fd_status(ST_REFUSED));
            EXPECT_EQ(cap.logs(), refused_link(path, d / c.refused));
        } else {
            EXPECT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
            EXPECT_TRUE(cap.logs().empty());
            struct stat st;
            ASSERT_EQ(lstat((d / c.written).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(read_file(d / c.written), kEcmp);
        }
        EXPECT_EQ(ScratchDir::names_of(d / "kept"), std::vector<std::string>{"v.txt"});
        EXPECT_EQ(read_file(d / "kept/v.txt"), "root's file");
    }
}

// ".." leaves the folder the walk has reached, whatever links led there, as
// the system's own lookup does; relative paths start in the working folder.
TEST_F(ResultFile, DotDotLeavesTheFolderReached)
{
    const std::string top = dir.path();
    const std::string name = top.substr(top.rfind('/') + 1);
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "a/b").c_str(), 0755), 0);
    ASSERT_EQ(symlink("a/b", (dir / "l").c_str()), 0);
    ASSERT_EQ(symlink((dir / "a/b").c_str(), (dir / "a/abs").c_str()), 0);
    struct Case {
        std::string path;    // from the scratch folder as the working folder
        std::string written; // below the scratch folder; empty: refused
        int error;
    };
    const Case cases[] = {
        {"l/../x.json", "a/x.json", 0},
        {"l/../../x.json", "x.json", 0},
        {"a/abs/../x.json", "a/x.json", 0},
        {"a/b/../../x.json", "x.json", 0},
        {"./a//b/./x.json", "a/b/x.json", 0},
        {"../" + name + "/l/x.json", "a/b/x.json", 0},
        {top + "/l/../x.json", "a/x.json", 0},
        {"/../.." + top + "/a/x.json", "a/x.json", 0},
        {"l/..", "", EISDIR},
        {"l/.", "", EISDIR},
        {"l/", "", EISDIR},
        {"a/b/x.json/", "", ENOENT},
        {"l/../b", "", EISDIR},
    };
    const std::string report = testsupport::in_child([&] {
        std::string seen;
        if (chdir(top.c_str()) != 0)
            return std::string("chdir: ") + std::strerror(errno);
        for (const Case &c : cases) {
            cap.clear();
            const int rc = write_ecmp(c.path);
            seen += c.path + ": " + std::to_string(rc) + " " + joined(cap.logs());
            for (const std::string &folder : {std::string("."), std::string("a"), std::string("a/b")})
                for (const std::string &n : ScratchDir::names_of(folder))
                    if (n == "x.json" && read_file(folder + "/" + n) == kEcmp) {
                        seen += folder + "/" + n + "\n";
                        unlink((folder + "/" + n).c_str());
                    }
        }
        return seen;
    });
    std::string expected;
    for (const Case &c : cases) {
        expected += c.path + ": " + (c.error ? "4 " : "0 ");
        if (c.error)
            expected +=
                "Open " + c.path + " error, errno=" + std::to_string(c.error) + " (" + std::strerror(c.error) + ").\n";
        else
            expected += (c.written.find('/') == std::string::npos ? "./" : "") + c.written + "\n";
    }
    EXPECT_EQ(report, expected);
    expect_names({"a", "l"});
    EXPECT_EQ(ScratchDir::names_of(dir / "a"), (std::vector<std::string>{"abs", "b"}));
    EXPECT_TRUE(ScratchDir::names_of(dir / "a/b").empty());
}

// A ".." that leaves the root of a mount (a file system of its own, a
// folder bound from elsewhere) leads to the folder it is mounted in, as the
// system's own lookup does, also behind a link of our own. Each case
// runs in a mount namespace of its own, so nothing is mounted outside the
// test.
TEST_F(ResultFile, DotDotLeavesAMountPoint)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    for (const char *folder : {"m", "b", "elsewhere", "elsewhere/deep"})
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0755), 0);
    ASSERT_EQ(symlink("m/sub", (dir / "l").c_str()), 0);
    struct Case {
        std::string path;    // below the scratch folder
        std::string written; // below the scratch folder
    };
    const Case cases[] = {
        {"m/../x.json", "x.json"},    {"m/sub/../../x.json", "x.json"}, {"b/../x.json", "x.json"},
        {"l/../../x.json", "x.json"}, {"l/../x.json", "m/x.json"},
    };
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", (dir / "m").c_str(), "tmpfs", 0, "size=64k") != 0 ||
            mkdir((dir / "m/sub").c_str(), 0755) != 0 ||
            mount((dir / "elsewhere/deep").c_str(), (dir / "b").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("mounts: ") + std::strerror(errno);
        std::string seen;
        for (const Case &c : cases) {
            cap.clear();
            const int rc = write_ecmp(dir / c.path);
            seen += c.path + ": " + std::to_string(rc) + " " + joined(cap.logs());
            if (read_file(dir / c.written) == kEcmp && read_file(dir / c.path) == kEcmp) // the system agrees
                seen += c.written + "\n";
            unlink((dir / c.written).c_str());
            if (access((dir / "elsewhere/x.json").c_str(), F_OK) == 0)
                seen += "written beside the bound folder's source\n";
        }
        return seen;
    });
    if (report.starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << report;
    std::string expected;
    for (const Case &c : cases)
        expected += c.path + ": 0 " + c.written + "\n";
    EXPECT_EQ(report, expected);
}

// The links followed for one path are bounded as the system bounds them;
// a link's text and the rest of the path are walked apart, as the system
// walks them, so no limit applies to the two together.
TEST_F(ResultFile, LinksFollowedAreBounded)
{
    // chain/0 -> 1 -> ... -> 39 -> result.json: 40 links to follow.
    ASSERT_EQ(mkdir((dir / "chain").c_str(), 0755), 0);
    for (int i = 0; i < 39; i++)
        ASSERT_EQ(symlink(std::to_string(i + 1).c_str(), (dir / "chain/" + std::to_string(i)).c_str()), 0);
    ASSERT_EQ(symlink("../result.json", (dir / "chain/39").c_str()), 0);
    ASSERT_EQ(symlink("chain/0", (dir / "one-more").c_str()), 0);
    // A folder link whose text and the rest of the path are longer than a
    // path may be.
    std::string long_text;
    while (long_text.size() < PATH_MAX - 16)
        long_text += "./";
    long_text += "chain";
    ASSERT_EQ(symlink(long_text.c_str(), (dir / "long").c_str()), 0);
    const std::string fits = "/39", too_long = "/./././././39";
    ASSERT_LT(long_text.size() + fits.size(), static_cast<size_t>(PATH_MAX));
    ASSERT_GE(long_text.size() + too_long.size(), static_cast<size_t>(PATH_MAX));
    // A long text that leads through another.
    std::string longer_text(long_text.size() - 5, '\0');
    for (size_t i = 0; i < longer_text.size(); i++)
        longer_text[i] = i % 2 ? '/' : '.';
    longer_text += "long";
    ASSERT_EQ(symlink(longer_text.c_str(), (dir / "longer").c_str()), 0);
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {
        {dir / "chain/0", 0},         {dir / "one-more", ELOOP},      {dir / "long" + fits, 0},
        {dir / "long" + too_long, 0}, {dir / "longer" + too_long, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        cap.clear();
        unlink((dir / "result.json").c_str());
        if (c.error == 0) {
            EXPECT_EQ(fd_status(write_ecmp(c.path)), fd_status(ST_OK));
            EXPECT_TRUE(cap.logs().empty());
            EXPECT_EQ(read_file(dir / "result.json"), kEcmp);
            EXPECT_EQ(read_file(c.path), kEcmp); // the system's own lookup agrees
        } else {
            EXPECT_EQ(fd_status(write_ecmp(c.path)), fd_status(ST_REFUSED));
            EXPECT_EQ(cap.logs(), Lines{"Open " + c.path + " error, errno=" + std::to_string(c.error) + " (" +
                                        std::strerror(c.error) + ").\n"});
            EXPECT_EQ(access((dir / "result.json").c_str(), F_OK), -1);
        }
    }
}

// The write goes into the folder the walk checked: a folder swapped for a
// link after the walk (even a link of our own) leads nowhere else.
TEST_F(ResultFile, FolderSwappedAfterTheWalkIsNotFollowed)
{
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    for (const bool previous : {true, false}) {
        SCOPED_TRACE(previous ? "replacing a result" : "a new result");
        const std::string folder = dir / "results";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (previous)
            dir.write("results/res.json", "previous result");
        const std::string path = folder + "/res.json";
        result_target t;
        ASSERT_EQ(flowdigest::plan_result_target(path.c_str(), t), 0);
        ASSERT_EQ(t.how, result_target::replace);

        ASSERT_EQ(rename(folder.c_str(), (dir / "walked").c_str()), 0);
        ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
        EXPECT_EQ(fd_status(
                      flowdigest::write_result_target(path.c_str(), t, kEcmp.data(), static_cast<int>(kEcmp.size()))),
                  fd_status(ST_OK));
        EXPECT_EQ(read_file(dir / "walked/res.json"), kEcmp);
        EXPECT_EQ(ScratchDir::names_of(dir / "walked"), std::vector<std::string>{"res.json"});
        EXPECT_TRUE(ScratchDir::names_of(elsewhere).empty());
        unlink(folder.c_str());
        ASSERT_EQ(std::system(("rm -r '" + dir / "walked" + "'").c_str()), 0);
    }
}

// ---------------------------------------------------------------------------
// Links of other processes

// A process that another user runs, or that another user started (its real
// user), holding root's file by an O_PATH descriptor (no right to read it
// is needed), its working folder in root's folder, and not dumpable, so
// that /proc shows its links as root's: none of its links is followed, and
// root's file stays as it was. A process of root's own is followed.
TEST_F(ResultFile, OnlyTrustedProcessesLinksAreFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    const std::string kept = dir / "kept";
    ASSERT_EQ(mkdir(kept.c_str(), 0755), 0);
    const std::string victim = dir.write("kept/v.txt", "root's file");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    enum Runner { nobody, started_by_nobody, root };
    struct Case {
        const char *name;
        Runner runner;
        std::string path; // below the holder's folder of /proc
        std::string link; // the link the refusal names, below the same folder; empty: written
    };
    const Case cases[] = {
        {"another user's descriptor", nobody, "fd/9", "fd/9"},
        {"another user's working folder", nobody, "cwd/v.txt", "cwd"},
        {"another user's root", nobody, "root" + victim, "root"},
        {"the descriptor of a process another user started", started_by_nobody, "fd/9", "fd/9"},
        {"root's working folder", root, "cwd/new.json", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        testsupport::HoldingChild holder([&]() -> std::string {
            const int fd = open(victim.c_str(), O_PATH);
            if (fd < 0 || dup2(fd, 9) != 9 || chdir(kept.c_str()) != 0)
                return std::string("holding: ") + std::strerror(errno);
            if (c.runner == nobody) {
                const std::string failed = testsupport::become_user(kNobody);
                if (!failed.empty())
                    return failed;
            } else if (c.runner == started_by_nobody && setresuid(kNobody, 0, 0) != 0) {
                return std::string("setresuid: ") + std::strerror(errno);
            }
            return prctl(PR_SET_DUMPABLE, c.runner == root ? 1 : 0) == 0 ? std::string() : std::strerror(errno);
        });
        ASSERT_EQ(holder.ready(), "");
        struct stat lst;
        ASSERT_EQ(lstat(holder.proc("fd/9").c_str(), &lst), 0);
        EXPECT_EQ(lst.st_uid, 0u); // what /proc shows
        const std::string path = holder.proc(c.path);
        if (c.link.empty()) {
            EXPECT_EQ(fd_status(write_ecmp(path)), fd_status(ST_OK));
            EXPECT_TRUE(cap.logs().empty());
            EXPECT_EQ(read_file(kept + "/new.json"), kEcmp);
            unlink((kept + "/new.json").c_str());
        } else {
            EXPECT_EQ(fd_status(write_ecmp(path)), fd_status(ST_REFUSED));
            EXPECT_EQ(cap.logs(), (Lines{"Open " + path + " refused: the link " + holder.proc(c.link) +
                                             " in its path belongs to user 65534.\n",
                                         "Open " + path + " error, errno=13 (Permission denied).\n"}));
        }
        EXPECT_EQ(read_file(victim), "root's file");
        EXPECT_EQ(ScratchDir::names_of(kept), std::vector<std::string>{"v.txt"});
    }
}

// A link of a process leads where the kernel resolves it, not where its
// text would: into the mounts of the process's own mount namespace, and
// into the folder a descriptor holds though another file system has since
// been mounted over it.
TEST_F(ResultFile, ProcessLinksLeadWhereTheKernelResolvesThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string d = dir / "d";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);

    // A process with a file system of its own on d.
    testsupport::HoldingChild other_namespace(testsupport::tmpfs_in_own_namespace(d));
    if (other_namespace.ready().starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << other_namespace.ready();
    ASSERT_EQ(other_namespace.ready(), "");
    const std::string through_root = other_namespace.proc("root") + d + "/r.json";
    EXPECT_EQ(fd_status(write_ecmp(through_root)), fd_status(ST_OK));
    EXPECT_EQ(read_file(through_root), kEcmp); // in the namespace's d
    EXPECT_TRUE(ScratchDir::names_of(d).empty());

    // A descriptor of m/sub, then a file system mounted on m with a sub of
    // its own.
    const std::string m = dir / "m";
    ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m + "/sub").c_str(), 0755), 0);
    const int held = open((m + "/sub").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", m.c_str(), "tmpfs", 0, "size=64k") != 0 || mkdir((m + "/sub").c_str(), 0755) != 0)
            return std::string("tmpfs: ") + std::strerror(errno);
        cap.clear();
        const int rc = write_ecmp("/proc/self/fd/" + fd_text(held) + "/r.json");
        std::string seen = std::to_string(rc) + "\n" + joined(cap.logs());
        for (const std::string &n : ScratchDir::names_of(m + "/sub"))
            seen += "in the mounted sub: " + n + "\n";
        return seen;
    });
    close(held);
    EXPECT_EQ(report, "0\n");
    EXPECT_EQ(read_file(m + "/sub/r.json"), kEcmp);
}

// ---------------------------------------------------------------------------
// Hard-linked links and FIFOs

// A link or FIFO with more than one name may have been linked where it
// stands by anyone (where fs.protected_hardlinks is 0, by any user), so it
// counts as another user's whoever owns it: replaced at the result's own
// name, never followed nor opened, and refused where it stands for a
// folder. Here root makes the names; the program's tests have the other
// user make them.
TEST_F(ResultFile, HardLinkedLinksAndFifosAreNotFollowed)
{
    const std::string kept = dir / "kept", links = dir / "links", shared = dir / "shared";
    for (const std::string &folder : {kept, links, shared})
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir.write("kept/v.txt", "root's file");
    ASSERT_EQ(symlink(victim.c_str(), (links + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink(kept.c_str(), (links + "/to-folder").c_str()), 0);
    ASSERT_EQ(mkfifo((links + "/fifo").c_str(), 0600), 0);
    const int reader = open((links + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct Case {
        const char *name;
        std::string original; // in links
        std::string linked;   // where its second name is
        std::string path;
        bool refused;
    };
    const Case cases[] = {
        {"a link to a file, in a shared folder", "to-file", shared + "/r.json", shared + "/r.json", false},
        {"a link to a file, in our own folder", "to-file", links + "/r.json", links + "/r.json", false},
        {"a link to a folder", "to-folder", shared + "/sub", shared + "/sub/new.json", true},
        {"a FIFO, in a shared folder", "fifo", shared + "/r.json", shared + "/r.json", false},
        {"a FIFO, in our own folder", "fifo", links + "/r.json", links + "/r.json", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        ASSERT_EQ(link((links + "/" + c.original).c_str(), c.linked.c_str()), 0);
        if (c.refused) {
            EXPECT_EQ(fd_status(write_ecmp(c.path)), fd_status(ST_REFUSED));
            EXPECT_EQ(cap.logs(), (Lines{"Open " + c.path + " refused: the link " + c.linked +
                                             " in its path has 2 names, so anyone may have linked it there.\n",
                                         "Open " + c.path + " error, errno=13 (Permission denied).\n"}));
        } else {
            EXPECT_EQ(fd_status(write_ecmp(c.path)), fd_status(ST_OK));
            EXPECT_TRUE(cap.logs().empty());
            struct stat st;
            ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode)); // else reading it could wait on the FIFO
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(read_file(c.path), kEcmp);
        }
        unlink(c.linked.c_str());
        EXPECT_EQ(read_file(victim), "root's file");
        EXPECT_EQ(ScratchDir::names_of(kept), std::vector<std::string>{"v.txt"});
        EXPECT_EQ(ScratchDir::names_of(links), (std::vector<std::string>{"fifo", "to-file", "to-folder"}));
    }
    EXPECT_EQ(drain(reader), "");
    close(reader);
}

// A device with more than one name may have been linked where it stands by
// anyone (where fs.protected_hardlinks is 0, as in a container's tree): it
// is replaced, never written, in a shared folder and in our own. With one
// name, in our own folder, it is written, as a device named on purpose is.
// The device is one that refuses what is written to it (as /dev/full), so
// a write into it shows.
TEST_F(ResultFile, HardLinkedDevicesAreReplaced)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a device";
    const std::string own = dir / "own", shared = dir / "shared", device = own + "/full";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    struct Case {
        const char *name;
        std::string linked; // the second name; empty: none
    };
    const Case cases[] = {
        {"linked into a shared folder", shared + "/r.json"},
        {"linked into our own folder", own + "/r.json"},
        {"one name, in our own folder", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        if (!c.linked.empty()) {
            ASSERT_EQ(link(device.c_str(), c.linked.c_str()), 0);
        }
        const std::string path = c.linked.empty() ? device : c.linked;
        const int rc = write_ecmp(path);
        struct stat st;
        ASSERT_EQ(lstat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        if (c.linked.empty()) {
            EXPECT_EQ(fd_status(rc), fd_status(ST_REFUSED));
            EXPECT_EQ(cap.logs(),
                      (Lines{"Fails to write json content to " + path + ", errno=28 (No space left on device).\n",
                             "Fails to write json content (" + std::to_string(kEcmp.size()) +
                                 ") to disk (written :-1).\n"}));
        } else {
            EXPECT_EQ(fd_status(rc), fd_status(ST_OK));
            EXPECT_TRUE(cap.logs().empty()) << joined(cap.logs());
            EXPECT_EQ(st.st_nlink, 1u);
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(read_file(path), kEcmp);
        }
    }
}

// ---------------------------------------------------------------------------
// A result that may not be written

// A user who may not write the file at the result path, in a folder that is
// not theirs, is told why it is not replaced: in a sticky folder, whose
// entry it is; elsewhere, that they may not write it.
TEST_F(ResultFile, ResultThatMayNotBeWrittenSaysWhy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    open_to_others(dir);
    struct Case {
        const char *name;
        mode_t folder_mode;
        std::function<std::string(const std::string &folder, const std::string &path)> why;
    };
    const Case cases[] = {
        {"a sticky folder", 01777,
         [](const std::string &folder, const std::string &path) {
             return "Fails to replace " + path + ": it belongs to user 0, and in the sticky folder " + folder +
                    " only its owner and the folder's owner may replace it.\n";
         }},
        {"a folder anyone writes", 0777,
         [](const std::string &, const std::string &path) {
             return "Open " + path +
                    " refused: it belongs to user 0 and this user may not write it, so it is not "
                    "replaced.\n";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / "f", path = folder + "/r.json";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        dir.write("f/r.json", "root's result");
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
        const std::string report = testsupport::as_user(kNobody, [&] {
            cap.clear();
            const int rc = write_ecmp(path);
            return std::to_string(rc) + "\n" + joined(cap.logs());
        });
        EXPECT_EQ(report, "4\n" + c.why(folder, path) + "Open " + path + " error, errno=13 (Permission denied).\n");
        EXPECT_EQ(read_file(path), "root's result");
        EXPECT_EQ(ScratchDir::names_of(folder), std::vector<std::string>{"r.json"});
        ASSERT_EQ(std::system(("rm -r '" + folder + "'").c_str()), 0);
    }
}

// ---------------------------------------------------------------------------
// Answers around the walk

// The request check compares the request with what the walk of the result
// path reaches, never with what the path names when read by name.
TEST_F(ResultFile, ResultPathReachesWhatTheWalkReaches)
{
    const std::string request = dir.write("req.json", "{}");
    ASSERT_EQ(symlink(request.c_str(), (dir / "ours.json").c_str()), 0);
    ASSERT_EQ(link(request.c_str(), (dir / "second-name.json").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    const std::string theirs = dir / "shared/theirs.json";
    ASSERT_EQ(symlink(request.c_str(), theirs.c_str()), 0);
    const bool other_user = geteuid() == 0 && lchown(theirs.c_str(), kNobody, kNobody) == 0;
    const int fd = open(request.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat req;
    ASSERT_EQ(stat(request.c_str(), &req), 0);
    struct Case {
        std::string path;
        bool reaches;
    };
    std::vector<Case> cases = {
        {request, true},
        {dir / "ours.json", true},
        {dir / "second-name.json", true},
        {"/proc/self/fd/" + fd_text(fd), true},
        {dir / "other.json", false},
        {dir / "missing/other.json", false},
    };
    if (other_user)
        cases.push_back({theirs, false}); // the link itself is replaced
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(flowdigest::result_path_reaches(c.path.c_str(), req), c.reaches);
    }
    close(fd);
    EXPECT_TRUE(cap.logs().empty());
    EXPECT_EQ(read_file(request), "{}");
}

} // namespace
