// The result file: its exact bytes, how it replaces what is at the result
// path (regular files whole or not at all, links not redirected, special
// files written in place) and the failure messages.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "flowdigest.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

using testsupport::LogCapture;
using testsupport::read_file;
using testsupport::ScratchDir;
using Lines = std::vector<std::string>;

const std::string kEcmp = "{\n\t\"ecmp_hash\":\t{\n\t\t\"hash_value\":\t779,\n\t\t\"ecmp_index\":\t7\n\t}\n}";

class ResultFile : public ::testing::Test {
protected:
    LogCapture cap;
    ScratchDir dir;

    int write_ecmp(const std::string &path) { return generate_output_json(1, 779, 7, 0, 0, path.c_str()); }

    // Nothing but the expected names: no temporary file stays behind.
    void expect_names(const std::vector<std::string> &names) { EXPECT_EQ(dir.names(), names); }
};

TEST_F(ResultFile, Documents)
{
    struct Case {
        int is_ecmp;
        uint32_t hash_value;
        int32_t index, mc_index;
        int omit;
        std::string text;
    };
    const Case cases[] = {
        {1, 779, 7, 99, 0, kEcmp},
        {0, 1812, 117, 44, 0,
         "{\n\t\"lag_hash\":\t{\n\t\t\"hash_value\":\t1812,\n\t\t\"lag_index\":\t117,\n\t\t\"lag_mc_index\":\t44\n\t}\n}"},
        {1, 779, 7, 0, 1, "{\n\t\"ecmp_hash\":\t{\n\t\t\"hash_value\":\t779\n\t}\n}"},
        {0, 0, 5, 6, 1, "{\n\t\"lag_hash\":\t{\n\t\t\"hash_value\":\t0\n\t}\n}"},
        // A rehash may pass a full 32-bit value through.
        {1, 4294967295u, 4095, 0, 0,
         "{\n\t\"ecmp_hash\":\t{\n\t\t\"hash_value\":\t4294967295,\n\t\t\"ecmp_index\":\t4095\n\t}\n}"},
        {1, 2147483648u, -1, 0, 0,
         "{\n\t\"ecmp_hash\":\t{\n\t\t\"hash_value\":\t2147483648,\n\t\t\"ecmp_index\":\t-1\n\t}\n}"},
    };
    const std::string path = dir / "result.json";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(generate_output_json(c.is_ecmp, c.hash_value, c.index, c.mc_index, c.omit, path.c_str()), 0);
        EXPECT_EQ(read_file(path), c.text);
    }
    EXPECT_TRUE(cap.logs().empty());
    expect_names({"result.json"});
}

TEST_F(ResultFile, ModeOfNewAndReplacedFiles)
{
    const mode_t saved = umask(0);
    ASSERT_EQ(write_ecmp(dir / "open.json"), 0);
    EXPECT_EQ(testsupport::mode_of(dir / "open.json"), 0664u);
    umask(027);
    ASSERT_EQ(write_ecmp(dir / "masked.json"), 0);
    EXPECT_EQ(testsupport::mode_of(dir / "masked.json"), 0640u);
    // A replaced file keeps its permission bits, as a truncated one would.
    const std::string kept = dir.write("kept.json", "previous");
    ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
    ASSERT_EQ(write_ecmp(kept), 0);
    EXPECT_EQ(testsupport::mode_of(kept), 0600u);
    EXPECT_EQ(read_file(kept), kEcmp);
    umask(saved);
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
        // Nothing written at all: the system's reason comes first.
        {0, {"Fails to write json content to " + path + ", errno=27 (File too large).\n",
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

        EXPECT_EQ(rc, 4);
        EXPECT_EQ(cap.logs(), c.logs);
        EXPECT_EQ(read_file(path), "previous result");
        expect_names({"result.json"});
    }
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
        {geteuid(), 0666, 0666}, // our own file keeps its bits
    };
    const mode_t saved = umask(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "owner " << c.owner << " mode 0" << std::oct << c.planted);
        const std::string path = shared + "/res.json";
        unlink(path.c_str());
        dir.write("shared/res.json", "planted");
        ASSERT_EQ(chmod(path.c_str(), c.planted), 0);
        ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(write_ecmp(path), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.result);
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(read_file(path), kEcmp);
        EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"res.json"});
    }
    umask(022);
    ASSERT_EQ(chown((shared + "/res.json").c_str(), other, other), 0);
    ASSERT_EQ(write_ecmp(shared + "/res.json"), 0);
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

    ASSERT_EQ(write_ecmp(path), 0); // created
    EXPECT_EQ(read_file(path), kEcmp);
    ASSERT_EQ(generate_output_json(0, 1812, 117, 44, 0, path.c_str()), 0); // replaced
    EXPECT_EQ(read_file(path),
              "{\n\t\"lag_hash\":\t{\n\t\t\"hash_value\":\t1812,\n\t\t\"lag_index\":\t117,\n\t\t\"lag_mc_index\":\t44\n\t}\n}");
    const std::string parent = path.substr(0, path.rfind('/'));
    EXPECT_EQ(ScratchDir::names_of(parent), std::vector<std::string>{path.substr(parent.size() + 1)});
    EXPECT_TRUE(cap.logs().empty());

    // One byte more is the system's refusal, not ours.
    const std::string too_long = path + "x";
    cap.clear();
    EXPECT_EQ(write_ecmp(too_long), 4);
    // The capture keeps the start of a line this long.
    const std::string message = "Open " + too_long + " error, errno=36 (File name too long).\n";
    const Lines logs = cap.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_GT(logs[0].size(), 1000u);
    EXPECT_TRUE(message.starts_with(logs[0]));
}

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
        EXPECT_EQ(write_ecmp(c.path), 4);
        EXPECT_EQ(cap.logs(), Lines{c.message});
    }
    expect_names({"loop", "sub"});
}

TEST_F(ResultFile, SpecialFilesAreWrittenInPlace)
{
    // A FIFO with a reader: the text arrives whole, the FIFO stays a FIFO.
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(write_ecmp(fifo), 0);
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
    EXPECT_EQ(write_ecmp(null_link), 0);
    EXPECT_TRUE(testsupport::is_symlink(null_link));
    EXPECT_TRUE(cap.logs().empty());

    // A device that refuses the text: a failed write, its cause just before.
    EXPECT_EQ(write_ecmp("/dev/full"), 4);
    EXPECT_EQ(cap.logs(), (Lines{"Fails to write json content to /dev/full, errno=28 (No space left on device).\n",
                                 "Fails to write json content (" + std::to_string(kEcmp.size()) +
                                     ") to disk (written :-1).\n"}));
    expect_names({"fifo", "null"});
}

TEST_F(ResultFile, LinksOfOurOwnLeadToTheFileTheyName)
{
    const std::string target = dir.write("target.json", "previous");
    ASSERT_EQ(mkdir((dir / "links").c_str(), 0755), 0);
    const std::string link = dir / "links/result.json";
    const std::string chain = dir / "chain.json";
    ASSERT_EQ(symlink("../target.json", link.c_str()), 0);
    ASSERT_EQ(symlink("links/result.json", chain.c_str()), 0);
    ASSERT_EQ(write_ecmp(chain), 0);
    EXPECT_TRUE(testsupport::is_symlink(chain));
    EXPECT_TRUE(testsupport::is_symlink(link));
    EXPECT_EQ(read_file(target), kEcmp);

    // A link to a name that does not exist yet creates that file.
    const std::string dangling = dir / "dangling.json";
    ASSERT_EQ(symlink("created.json", dangling.c_str()), 0);
    ASSERT_EQ(write_ecmp(dangling), 0);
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
        ASSERT_EQ(write_ecmp(path), 0);
        ASSERT_FALSE(testsupport::is_symlink(planted)); // else reading it could wait on the FIFO
        EXPECT_EQ(read_file(planted), kEcmp);
        EXPECT_EQ(read_file(victim), "precious");
        EXPECT_EQ(access((dir / "created-by-nobody").c_str(), F_OK), -1);
        EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"result.json"});
    }
}

} // namespace
