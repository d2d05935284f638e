// Reading the request: the request file, the request text and its root
// with the request kinds, what every object a reader fetches is tested for
// (duplicate names, another JSON type, null), a mistake named with its fix,
// the members that no reader looks at, and the guide to writing requests:
// statuses, stored values and the "FLOWDIGEST" messages. Each reader's own
// tests are in the test file of its unit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flowdigest_hash_config.h"
#include "flowdigest_names.h"
#include "flowdigest_request.h"
#include "hash_calc_fields.h"
#include "alloc_fault.h"
#include "log_capture.h"
#include "qzd_access_reg_sim.h"
#include "request_fixture.h"
#include "scratch_dir.h"
#include "status_print.h"

namespace {

using flowdigest::HASH_REQUEST_ECMP;
using flowdigest::HASH_REQUEST_ECMP_REHASH;
using flowdigest::HASH_REQUEST_LAG;
using flowdigest::request_name_table;
using flowdigest::request_names;
using flowdigest::request_records;
using flowdigest::ST_INVALID;
using flowdigest::ST_MALFORMED;
using flowdigest::ST_MISSING;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::check_spelling;
using flowdigest_test::ecmp_req;
using flowdigest_test::kEcmpCfg;
using flowdigest_test::kLagCfg;
using flowdigest_test::lag_req;
using flowdigest_test::LevelGuard;
using flowdigest_test::note_member;
using flowdigest_test::pinfo;
using flowdigest_test::pkt_req;
using flowdigest_test::rehash_req;
using flowdigest_test::replace_once;
using flowdigest_test::Request;
using flowdigest_test::unknown_member;
using testsupport::fd_status;
using testsupport::LogCapture;
using testsupport::read_file;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Request file

class RequestFile : public ::testing::Test {
protected:
    LogCapture cap;
    testsupport::ScratchDir scratch;
    const std::string dir = scratch.path();

    // Without its folder a test would write elsewhere.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }

    std::string write(const std::string &name, const std::string &content) { return scratch.write(name, content); }
};

// The three sizes are the edges of the limit: an empty file and one of exactly 1048576 bytes are
// read, and one byte more is refused.
TEST_F(RequestFile, SizeLimit)
{
    struct Case {
        size_t size;
        fd_status status;
    };
    for (const Case &c : {Case{0, ST_OK}, Case{1048576, ST_OK}, Case{1048577, ST_REFUSED}}) {
        SCOPED_TRACE(c.size);
        std::string content(c.size, ' ');
        // An empty file has no first byte to set, so only a non-empty content starts with '{' and
        // is padded with spaces.
        if (c.size)
            content[0] = '{';
        const std::string path = write("req.json", content);
        // The log is cleared for each size, so that a refusal's line is not mixed with an earlier
        // case.
        cap.clear();
        // buf starts as a non-null value, so the refusal branch proves that readJson writes null
        // rather than leaving the pointer as it was.
        char *buf = reinterpret_cast<char *>(1);
        EXPECT_EQ(fd_status(readJson(path.c_str(), &buf)), c.status);
        if (c.status == ST_OK) {
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(std::string(buf), content);
            // The buffer holds one byte past the content, a terminating zero, so it can also be
            // read as a C string.
            EXPECT_EQ(buf[c.size], '\0');
            EXPECT_TRUE(cap.logs().empty());
        } else {
            EXPECT_EQ(buf, nullptr);
            // For a regular file the line gives its size, here 1048577, taken before any byte is
            // read.
            EXPECT_EQ(cap.logs(), Lines{"Input file (" + path +
                                        ") size (1048577) is bigger than 1048576, and rejected. Please double "
                                        "check content is valid for hash calculate.\n"});
        }
        // The buffer is released with free, so readJson must allocate it with the C allocator; on
        // refusal buf is null and free does nothing.
        free(buf);
    }
}

// An empty file is read with ST_OK, and the failure comes only at parsing, where the empty text is
// not a JSON root and gives ST_MALFORMED.
TEST_F(RequestFile, EmptyFileReadsButDoesNotParse)
{
    char *buf = nullptr;
    ASSERT_EQ(fd_status(readJson(write("empty.json", "").c_str(), &buf)), fd_status(ST_OK));
    request_records r;
    EXPECT_EQ(fd_status(r.parse(buf)), fd_status(ST_MALFORMED));
    EXPECT_TRUE(cap.logged("Fail to parse string as a JSON root.\n"));
    free(buf);
}

// A FIFO or a character device is read as a stream
// (StreamsAreReadUpToTheLimit); what is neither that nor a regular file is
// refused.
TEST_F(RequestFile, RefusesWhatIsNotARegularFile)
{
    // The bound socket leaves a file in the folder that exists but cannot be opened as a file:
    // open fails with errno 6, the second case below.
    const std::string socket_path = dir + "/socket";
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed array, and the memcpy copies the path with its terminating zero, so the
    // path must be shorter than the array.
    ASSERT_LT(socket_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
    const std::string missing = dir + "/missing.json";
    struct Case {
        std::string path;
        std::string message;
    };
    // All three cases are refused with ST_REFUSED. The folder is caught by its type, with its own
    // line. The socket and the missing path fail at open, and their lines give the errno and its
    // text.
    for (const Case &c : {Case{dir, "Input file (" + dir + ") is not a regular file, and rejected.\n"},
                          Case{socket_path, "Open " + socket_path + " error, errno=6 (No such device or address).\n"},
                          Case{missing, "Open " + missing + " error, errno=2 (No such file or directory).\n"}}) {
        SCOPED_TRACE(c.path);
        cap.clear();
        // Seeded non-null, as in SizeLimit, so a refusal is seen to reset it.
        char *buf = reinterpret_cast<char *>(1);
        EXPECT_EQ(fd_status(readJson(c.path.c_str(), &buf)), fd_status(ST_REFUSED));
        EXPECT_EQ(buf, nullptr);
        EXPECT_EQ(cap.logs(), Lines{c.message});
    }
    close(sock);
}

// A pipe, FIFO or character device is read to its end, within the limit of
// a regular file: one byte more is refused with the same line as a file of
// that size.
TEST_F(RequestFile, StreamsAreReadUpToTheLimit)
{
    // One FIFO serves every case; each case opens it anew, from the writer thread and from
    // readJson.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto too_large = [](const std::string &path) {
        return "Input file (" + path +
               ") size (1048577) is bigger than 1048576, and rejected. Please double check content is valid for hash "
               "calculate.\n";
    };
    // A stream's size is not known: reading stops one byte beyond the limit.
    auto stream_too_large = [](const std::string &path) {
        // Unlike too_large, this line gives no size: a stream's size is not known, and reading
        // stops one byte past the limit.
        return "Input file (" + path +
               ") holds more than 1 MiB (1048576 bytes), and rejected. Please double check content is valid for hash "
               "calculate.\n";
    };
    const std::string request = R"({"ecmp_rehash":{"hash_value":1}})";
    // What a writer puts into the FIFO; late: it opens it only once the
    // reader waits.
    struct Case {
        const char *name;
        std::string content;
        // When set, the writer sleeps 100 ms before it opens the FIFO, and the whole request must
        // still be read.
        bool late;
        fd_status status;
    };
    // "the limit" is 1 + 1048575 = 1048576 bytes and is read in full. "one byte more" is 1048577
    // bytes and is refused. "nothing" is a writer that closes at once and gives an empty text with
    // ST_OK.
    const Case cases[] = {
        {"a request", request, false, ST_OK},
        {"a writer that comes late", request, true, ST_OK},
        {"nothing", "", false, ST_OK},
        {"the limit", "{" + std::string(1048575, ' '), false, ST_OK},
        {"one byte more", "{" + std::string(1048576, ' '), false, ST_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cap.clear();
        // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
        // thread while readJson reads on this one.
        std::thread writer([&] {
            if (c.late)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // A write to a pipe may take fewer bytes than asked, so the loop resumes from `at`. A
            // return of 0 or -1 ends it instead of retrying.
            for (size_t at = 0; at < c.content.size();) {
                const ssize_t n = ::write(fd, c.content.data() + at, c.content.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            // Closing the only write end is what gives the reader its end of file.
            close(fd);
        });
        char *buf = reinterpret_cast<char *>(1);
        // len is seeded non-zero like buf, so the successful cases show that readJson wrote the
        // length.
        size_t len = 1;
        // The three-argument form also gives the length read. The text is compared by that length,
        // not up to its first zero byte.
        EXPECT_EQ(fd_status(readJson(fifo.c_str(), &buf, &len)), c.status);
        // Joined before any check or free, so the writer is finished with the FIFO and the case's
        // content before the next case starts.
        writer.join();
        if (c.status == ST_OK) {
            ASSERT_NE(buf, nullptr);
            EXPECT_EQ(std::string(buf, len), c.content);
            EXPECT_EQ(buf[len], '\0');
            EXPECT_TRUE(cap.logs().empty());
        } else {
            EXPECT_EQ(buf, nullptr);
            // A FIFO past the limit is refused with the stream's line, which has no size.
            EXPECT_EQ(cap.logs(), Lines{stream_too_large(fifo)});
        }
        free(buf);
    }

    // A regular file one byte above the limit has a size to name.
    const std::string file = write("large.json", "{" + std::string(1048576, ' '));
    cap.clear();
    char *buf = nullptr;
    // The same 1048577 bytes as a regular file: refused with the line that gives the size, in
    // contrast with the FIFO above.
    EXPECT_EQ(fd_status(readJson(file.c_str(), &buf)), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(), Lines{too_large(file)});

    // A pipe whose writer is gone before it is opened by name, as with
    // "cat request.json | flowdigest -c /dev/stdin": read to its end.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The 32-byte request fits in a pipe's buffer, so this write returns in full with no reader
    // yet.
    ASSERT_EQ(::write(fds[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // The write end is closed before the read end is opened by name, so the reader finds the data
    // and then end of file.
    close(fds[1]);
    // Opening /proc/self/fd/N opens the same pipe by path, as a command given /dev/stdin does.
    const std::string by_name = "/proc/self/fd/" + std::to_string(fds[0]);
    size_t len = 0;
    cap.clear();
    ASSERT_EQ(fd_status(readJson(by_name.c_str(), &buf, &len)), fd_status(ST_OK));
    EXPECT_EQ(std::string(buf, len), request);
    free(buf);
    close(fds[0]);

    // Character devices: one without an end, and one that is empty.
    cap.clear();
    // /dev/zero never ends: reading stops one byte past the limit and refuses with the stream's
    // line, and buf is null again.
    EXPECT_EQ(fd_status(readJson("/dev/zero", &buf, &len)), fd_status(ST_REFUSED));
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(cap.logs(), Lines{stream_too_large("/dev/zero")});
    cap.clear();
    // /dev/null ends at once: ST_OK with length 0 and no line.
    ASSERT_EQ(fd_status(readJson("/dev/null", &buf, &len)), fd_status(ST_OK));
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(cap.logs().empty());
    free(buf);
}

// The length counts past the zero byte: 5 bytes, where the C string in the buffer would end after
// 2.
TEST_F(RequestFile, GivesTheLengthOfTextWithZeroBytes)
{
    const std::string content("{}\0{}", 5);
    char *buf = nullptr;
    size_t len = 0;
    ASSERT_EQ(fd_status(readJson(write("nul.json", content).c_str(), &buf, &len)), fd_status(ST_OK));
    EXPECT_EQ(len, content.size());
    EXPECT_EQ(std::string(buf, len), content);
    EXPECT_EQ(buf[len], '\0');
    free(buf);
}

// Files that stat shows as empty but that have content on read.
TEST_F(RequestFile, ProcFilesAreReadToTheirEnd)
{
    // The three assertions establish the premise on this host: stat gives /proc/version size 0,
    // yet reading it gives text.
    const std::string expected = read_file("/proc/version");
    struct stat st;
    ASSERT_EQ(stat("/proc/version", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    ASSERT_FALSE(expected.empty());
    char *buf = nullptr;
    size_t len = 0;
    // A stat size of 0 must not be taken as the length: the whole text is read, and nothing is
    // logged.
    EXPECT_EQ(fd_status(readJson("/proc/version", &buf, &len)), fd_status(ST_OK));
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(std::string(buf, len), expected);
    EXPECT_TRUE(cap.logs().empty());
    request_records r;
    // The length form of parse is given the file's text, which is not JSON, so it is malformed.
    EXPECT_EQ(fd_status(r.parse(buf, len)), fd_status(ST_MALFORMED));
    free(buf);
}

// /proc/kallsyms is used only where it reads as more than 1048576 bytes; elsewhere the test is
// skipped, not failed.
TEST_F(RequestFile, ProcFileAboveTheLimitIsRefused)
{
    // Several MiB wherever the kernel lists its symbols.
    const char *path = "/proc/kallsyms";
    if (read_file(path).size() <= 1048576)
        GTEST_SKIP() << path << " is missing or not above the limit";
    char *buf = reinterpret_cast<char *>(1);
    size_t len = 1;
    EXPECT_EQ(fd_status(readJson(path, &buf, &len)), fd_status(ST_REFUSED));
    EXPECT_EQ(buf, nullptr);
    // A refusal resets len to 0 as well as buf to null.
    EXPECT_EQ(len, 0u);
    // Such a file logs two lines: first that stat gave no size and the text passed the limit, then
    // the stream's refusal.
    EXPECT_EQ(cap.logs(),
              (Lines{"Input file (/proc/kallsyms) has no size by stat, and holds more than 1048576 bytes.\n",
                     "Input file (/proc/kallsyms) holds more than 1 MiB (1048576 bytes), and rejected. Please double "
                     "check content is valid for hash calculate.\n"}));
}

TEST_F(RequestFile, OutOfMemoryNamesItsCause)
{
    struct Case {
        std::string path;
        // The size as stat gave it: 32 bytes for the regular file, and 0 for /proc/version.
        std::string size; // as the read failure shows it
    };
    const std::string regular = write("req.json", R"({"ecmp_rehash":{"hash_value":1}})");
    for (const Case &c : {Case{regular, "32"}, Case{"/proc/version", "0"}}) {
        SCOPED_TRACE(c.path);
        char *buf = nullptr;
        size_t len = 0;
        // One unfaulted run counts the allocations a read makes; the sweep below faults each of
        // them in turn. The lambda frees buf so the count run leaks nothing.
        const unsigned long total = alloc_fault::count([&] {
            readJson(c.path.c_str(), &buf, &len);
            free(buf);
        });
        ASSERT_GE(total, 1u);
        // Level 0 logs nothing, and level 5 logs the two failure lines, so both are checked.
        for (uint32_t level : {0u, 5u}) {
            LevelGuard lv(level);
            // The lambda is called with the allocation number n and a mode; each call runs one
            // read with that allocation faulted.
            alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
                cap.clear();
                buf = reinterpret_cast<char *>(1);
                const int rc = readJson(c.path.c_str(), &buf, &len);
                // Disarmed right after the read, so the allocations made by the checks and the
                // regex below are not faulted.
                alloc_fault_disarm();
                SCOPED_TRACE(testing::Message() << "allocation " << n << " mode " << mode);
                // Whichever allocation fails, the read is refused with ST_REFUSED and buf is null,
                // as for an unreadable file.
                ASSERT_EQ(fd_status(rc), fd_status(ST_REFUSED));
                EXPECT_EQ(buf, nullptr);
                if (level == 0) {
                    EXPECT_TRUE(cap.logs().empty());
                    return;
                }
                const Lines logs = cap.logs();
                ASSERT_EQ(logs.size(), 2u);
                // The byte count depends on which allocation failed, so it is matched by a pattern
                // rather than compared.
                EXPECT_TRUE(std::regex_match(logs[0], std::regex("Fail to allocate [0-9]+ bytes for file \\(" + c.path +
                                                                 "\\), errno=12 \\(Cannot allocate "
                                                                 "memory\\)\\.\n")))
                    << logs[0];
                // read:0 because the failed allocation comes before any byte is read.
                EXPECT_EQ(logs[1], "Fail to read file_name (" + c.path + "), file_size:" + c.size + ", read:0\n");
            });
        }
    }
}

// ---------------------------------------------------------------------------
// The root and the request kinds

TEST_F(Request, RootForms)
{
    auto no_kind = [](const std::string &holds) {
        return "Request root holds " + holds +
               " but no request kind: write one of \"ecmp_hash\", \"lag_hash\" or \"ecmp_rehash\".\n";
    };
    auto not_an_object = [](const std::string &what) {
        return "Request root is " + what +
               ", not an object: write an object with one member \"ecmp_hash\", \"lag_hash\" or \"ecmp_rehash\".\n";
    };
    struct Case {
        const char *json;
        fd_status status;
        Lines logs;
    };
    // Empty and cut texts are malformed. The offset is counted from 0 and the column from 1:
    // "{\"ecmp_hash\":" ends after 13 bytes, at offset 13, column 14. In the last case the 32-byte
    // document and a space put "trailing" at offset 33.
    const Case cases[] = {
        {"{}", ST_MISSING, {no_kind("no member"), "No config in json.\n"}},
        {"[]", ST_MISSING, {not_an_object("an array"), "No config in json.\n"}},
        {"\"ecmp_hash\"", ST_MISSING, {not_an_object("a string"), "No config in json.\n"}},
        {"",
         ST_MALFORMED,
         {"Request text is not JSON at line 1, column 1 (offset 0): the request text is empty.\n",
          "Fail to parse string as a JSON root.\n"}},
        {"{\"ecmp_hash\":",
         ST_MALFORMED,
         {"Request text is not JSON at line 1, column 14 (offset 13): expected a value, found the end of the text.\n",
          "Fail to parse string as a JSON root.\n"}},
        {R"({"ecmp_hash":{},"lag_hash":{}})",
         ST_REFUSED,
         {"Request root holds the request kinds 'ecmp_hash' and 'lag_hash', and a request is of one kind: keep one, "
          "and write the other as a request of its own.\n",
          "Can only have one config.\n"}},
        {R"({"lag_hash":1,"ecmp_rehash":"x","ecmp_hash":[]})",
         ST_REFUSED,
         {"Request root holds the request kinds 'ecmp_hash', 'lag_hash' and 'ecmp_rehash', and a request is of one "
          "kind: keep one, and write each other as a request of its own.\n",
          "Can only have one config.\n"}},
        {R"({"ecmp_hash":{},"ecmp_hash":{}})",
         ST_INVALID,
         {"Invalid json element: duplicated items ('ecmp_hash').\n", "Fail due to invalid json content.\n"}},
        {R"({"ecmp_rehash":{"hash_value":1}} trailing text)",
         ST_MALFORMED,
         {"Request text is not JSON at line 1, column 34 (offset 33): expected nothing but white space after the JSON "
          "document, found trailing.\n",
          "Request text goes on after the JSON document, at offset 33.\n", "Fail to parse string as a JSON root.\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fd_status(parse(c.json)), c.status);
        EXPECT_EQ(cap.logs(), c.logs);
    }
}

// A root that names no request kind: its first line says what the root
// holds and which kinds there are, with the kind a member was meant to be.
TEST_F(Request, RootWithoutARequestKindNamesTheKinds)
{
    const std::string kinds = "The kinds are \"ecmp_hash\", \"lag_hash\" and \"ecmp_rehash\".\n";
    // Builds the first line for a member that comes close to a request kind. It gives the kind to
    // write, the member's name as written, and the list of kinds.
    auto meant = [&](const std::string &holds, const std::string &kind_name, const std::string &name) {
        return "Request root holds " + holds + " but no request kind: did you mean \"" + kind_name + "\" for '" + name +
               "'? " + kinds;
    };
    const std::string write = " but no request kind: write one of \"ecmp_hash\", \"lag_hash\" or \"ecmp_rehash\".\n";
    struct Case {
        const char *json;
        std::string first;
    };
    // Close names are matched across letter case and underscores ("LagHash" to lag_hash). Of
    // several members, the close one is named, and the others are only listed.
    const Case cases[] = {
        {R"({"lag": {"offline": 1}})", meant("the member 'lag'", "lag_hash", "lag")},
        {R"({"ecmp": {}})", meant("the member 'ecmp'", "ecmp_hash", "ecmp")},
        {R"({"LagHash": {}})", meant("the member 'LagHash'", "lag_hash", "LagHash")},
        {R"({"offline": 1, "ecmp_rehsh": {"hash_value": 1}})",
         meant("the members 'offline' and 'ecmp_rehsh'", "ecmp_rehash", "ecmp_rehsh")},
        {R"({"a": 1, "b": 2, "c\n": 3, "d": 4, "e": 5})",
         "Request root holds the members 'a', 'b', 'c\\x0a' and 2 more" + write},
        {R"({"request": {"ecmp_hash": {}}})", "Request root holds the member 'request'" + write},
        {"{}", "Request root holds no member" + write},
        {"[{\"ecmp_hash\": {}}]", "Request root is an array, not an object: write an object with one member "
                                  "\"ecmp_hash\", \"lag_hash\" or \"ecmp_rehash\".\n"},
        {"4660", "Request root is a number, not an object: write an object with one member \"ecmp_hash\", "
                 "\"lag_hash\" or \"ecmp_rehash\".\n"},
        {"null", "Request root is null, not an object: write an object with one member \"ecmp_hash\", \"lag_hash\" "
                 "or \"ecmp_rehash\".\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // Every case here returns ST_MISSING with exactly two lines: the first line, then "No
        // config in json.".
        EXPECT_EQ(fd_status(parse(c.json)), fd_status(ST_MISSING));
        EXPECT_EQ(cap.logs(), (Lines{c.first, "No config in json.\n"}));
    }
}

// However a request fails, each line of its failure is logged once.
TEST_F(Request, NoLineIsLoggedTwice)
{
    // Failing requests of every reader: root, rehash, configuration, packet meta data and headers.
    const std::string failing[] = {
        R"({"ecmp_rehash":{"hash_value":1,"asic_type":1e5}})",
        R"({"ecmp_rehash":{"hash_value":1,"asic_type":"TRV-9"}})",
        R"({"ecmp_rehash":{"hash_type":"crc","hash_value":1}})",
        R"({"ecmp_rehash":{"seed":4294967296,"hash_value":1}})",
        R"({"ecmp_rehash":{"hash_value":4294967296}})",
        R"({"ecmp_rehash":{}})",
        R"({"ecmp_rehash":{"hash_value":1},"ecmp_rehash":{}})",
        R"({"ecmp_hash":{},"lag_hash":{}})",
        R"({"lag":{}})",
        "[1, 2,]",
        ecmp_req(pinfo()),
        ecmp_req(kEcmpCfg),
        ecmp_req(R"("ecmp_hash_config":{"global":{"hash":["SMAK"]}},)" + pinfo()),
        ecmp_req(R"("ecmp_hash_config":{"global":{"seed":-1e300}},)" + pinfo()),
        ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{"hash_field_list":["X"]}},)" + pinfo()),
        ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{"hash_param":{"hash_type":"x"}}},)" + pinfo()),
        ecmp_req(R"("ecmp_hash_config":{"per_port":1},)" + pinfo()),
        lag_req(R"("lag_hash_config":{"global":{"hash":["S_IPP"]}},)" + pinfo()),
        ecmp_req(kEcmpCfg + R"(,"packet_info":{})"),
        ecmp_req(kEcmpCfg + R"(,"packet_info":{"ingress_port":5})"),
        pkt_req(R"("custom_bytes":["1FF"])"),
        pkt_req(R"("outer":{"layer2":{"smac":"00:01"}})"),
        pkt_req(R"("outer":{"layer2":{"smac":"00:01:02:03:04:05"},"layer2":{}})"),
        pkt_req(R"("outer":{"ipv4":{"sip":"10.0.0"}})"),
        pkt_req(R"("inner":{"ipv6":{"dip":"::g"}})"),
        pkt_req(R"("outer":{"mpls":{"label_id":[1,2,3,4,5,6,7]}})"),
        pkt_req(R"("outer":{"gre":{"key":4294967296}})"),
        pkt_req(R"("outer":{"arp":{"spa":"1.2.3"}})"),
    };
    for (const std::string &json : failing) {
        SCOPED_TRACE(json);
        EXPECT_NE(fd_status(parse(json)), fd_status(ST_OK));
        Lines logs = cap.logs();
        EXPECT_FALSE(logs.empty());
        // Sorted so that equal lines sit next to each other, where adjacent_find finds the first
        // repeat. The message after << is evaluated only when the check fails, so end() is never
        // dereferenced.
        std::sort(logs.begin(), logs.end());
        EXPECT_EQ(std::adjacent_find(logs.begin(), logs.end()), logs.end())
            << *std::adjacent_find(logs.begin(), logs.end());
    }
}

TEST_F(Request, OnlyWhiteSpaceMayFollowTheDocument)
{
    const std::string doc = ecmp_req(kEcmpCfg + "," + pinfo());
    // The document's size is the offset of the first byte after it, which the cases name in their
    // lines.
    const std::string at = std::to_string(doc.size());
    const std::string gone_on = "Request text goes on after the JSON document, at offset ";
    // The check's line, at offset `from` of a text of one line.
    auto after = [](size_t from, const std::string &found) {
        return "Request text is not JSON at line 1, column " + std::to_string(from + 1) + " (offset " +
               std::to_string(from) + "): expected nothing but white space after the JSON document" + found + ".\n";
    };
    const size_t end = doc.size();
    struct Case {
        const char *name;
        std::string text;
        fd_status status;
        // Lines a case must log, in order; an empty list means the parse logs nothing.
        Lines logs;
    };
    // clang-format off
    const Case cases[] = {
        {"white space", doc + " \t\r\n", ST_OK, {}},
        {"closers and a second document", doc + R"(}}]]] garbage {"lag_hash":{}})", ST_MALFORMED,
         {after(end, ""), gone_on + at + ".\n", "Fail to parse string as a JSON root.\n"}},
        {"zero byte after the document", doc + std::string("\0", 1), ST_MALFORMED,
         {after(end, ", found a zero byte"), "Request text holds a zero byte at offset " + at + ".\n",
          "Fail to parse string as a JSON root.\n"}},
        {"zero byte and text after it", doc + std::string("\n\0{}", 4), ST_MALFORMED,
         {"Request text is not JSON at line 2, column 1 (offset " + std::to_string(end + 1) +
              "): expected nothing but white space after the JSON document, found a zero byte.\n",
          "Request text holds a zero byte at offset " + std::to_string(doc.size() + 1) + ".\n",
          "Fail to parse string as a JSON root.\n"}},
        // cJSON skips zero and control bytes between tokens.
        {"zero byte between tokens", std::string("{\"ecmp_rehash\":\0{\"hash_value\":1}}", 33), ST_MALFORMED,
         {"Request text is not JSON at line 1, column 16 (offset 15): expected a value, found a zero byte.\n",
          "Request text holds a zero byte at offset 15.\n", "Fail to parse string as a JSON root.\n"}},
        {"control byte after the document", doc + "\x01", ST_MALFORMED,
         {after(end, ", found the control byte 0x01"), gone_on + at + ".\n", "Fail to parse string as a JSON root.\n"}},
        {"form feed after the document", doc + " \f", ST_MALFORMED,
         {after(end + 1, ", found the control byte 0x0c"), gone_on + std::to_string(doc.size() + 1) + ".\n",
          "Fail to parse string as a JSON root.\n"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.text)), c.status);
        EXPECT_EQ(cap.logs(), c.logs);
    }
    // The form without a length reads up to the first zero byte.
    cap.clear();
    const std::string garbage = doc + "}x";
    // The form without a length reads up to the first zero byte, here past the document to the '}'
    // that follows it, so it fails like the length form.
    EXPECT_EQ(fd_status(parse_input_json(garbage.c_str(), &cfg, &kind, &pkt, &meta, &extra, &rehash)),
              fd_status(ST_MALFORMED));
    EXPECT_EQ(cap.logs(), (Lines{after(end, ""), gone_on + at + ".\n", "Fail to parse string as a JSON root.\n"}));
}

// cJSON ends a string at an escaped NUL: such a text is as bad as a text of
// the wrong type, and is shown up to the NUL.
TEST_F(Request, TextsHoldingANulAreMalformed)
{
    const std::string nul = "\\u0000";
    struct Case {
        const char *name;
        std::string json;
        fd_status status;
        Lines logs; // empty: not compared
    };
    // clang-format off
    const Case cases[] = {
        {"hash type", R"({"ecmp_rehash":{"hash_type":"CRC)" + nul + R"(XYZ","hash_value":1}})", ST_REFUSED,
         {"Member 'ecmp_rehash.hash_type' holds \"CRC\\x00...\", a string that \\u0000 cuts short, which counts as "
          "no text: write a name such as \"CRC\".\n",
          "enum type '<not a string>' is not found.\n", "Fails to parse 'hash_type'.\n",
          "Fail to parse 'ecmp_rehash': fail to fetch hash type and seed.\n", "Fail to parse 'ecmp_rehash'.\n"}},
        {"chip name", R"({"ecmp_rehash":{"asic_type":"TRV-2)" + nul + R"(","hash_value":1}})", ST_REFUSED,
         {"Member 'ecmp_rehash.asic_type' holds \"TRV-2\\x00...\", a string that \\u0000 cuts short, which counts "
          "as no text: write a name such as \"TRV-2\".\n",
          "Fails to parse 'asic_type': unknown TRV-2\\x00... \n", "Fail to parse 'ecmp_rehash'.\n"}},
        {"ingress port", ecmp_req(kEcmpCfg + R"(,"packet_info":{"ingress_port":"1F)" + nul + R"("})"), ST_MALFORMED,
         {"Member 'ecmp_hash.packet_info.ingress_port' holds \"1F\\x00...\", a string that \\u0000 cuts short, "
          "which counts as no text: write a hexadecimal text such as \"2A5\".\n",
          "Fails to convert '<not a string>' to integer \n", "Fails to parse 'ingress_port': 1F\\x00... \n",
          "Fail to parse packet meta info.\n", "Fail to parse hash config, is_ecmp = 1.\n"}},
        {"custom byte", pkt_req(R"("custom_bytes":["FF)" + nul + R"("])"), ST_MALFORMED,
         {"Member 'ecmp_hash.packet_info.custom_bytes[0]' holds \"FF\\x00...\", a string that \\u0000 cuts short, "
          "which counts as no text: write a hexadecimal text such as \"A0\".\n",
          "Fails to parse 'custom_bytes': array idx 0 is not a string.\n", "Fail to parse packet meta info.\n",
          "Fail to parse hash config, is_ecmp = 1.\n"}},
        {"IPv4 address", pkt_req(R"("outer":{"ipv4":{"sip":"10.0.0.1)" + nul + R"(9"}})"), ST_REFUSED,
         {"Member 'ecmp_hash.packet_info.outer.ipv4.sip' holds \"10.0.0.1\\x00...\", a string that \\u0000 cuts "
          "short, which counts as no text: write an IPv4 address such as \"10.0.0.1\".\n",
          "Fails to parse 'outer': 'ipv4' sip address 10.0.0.1\\x00....\n", "Fails to parse 'outer'.\n",
          "Fail to parse 'packet_info'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}},
        {"MAC address", pkt_req(R"("inner":{"layer2":{"smac":"00:01:02:03:04:05)" + nul + R"("}})"), ST_REFUSED, {}},
        {"global hash name", ecmp_req(R"("ecmp_hash_config":{"global":{"hash":["SMAC)" + nul + R"("]}},)" + pinfo()),
         ST_MALFORMED, {}},
        {"member name", R"({"ecmp_rehash)" + nul + R"(x":{"hash_value":1}})", ST_MALFORMED,
         {"Request text is refused at line 1, column 14 (offset 13): a member name holds \\u0000, which would cut it "
          "short.\n",
          "Member name 'ecmp_rehash\\x00...' holds a NUL character.\n", "Fail to parse string as a JSON root.\n"}},
        // The NUL belongs to the member before; escaped quotes and
        // backslashes do not end a string early.
        {"NUL in an unread member",
         R"({"ecmp_rehash":{"a\"b":"x\\","note":")" + nul + R"(","hash_type":"XOR","hash_value":1}})", ST_OK,
         {unknown_member("a\"b", "ecmp_rehash"), note_member("note", "ecmp_rehash")}},
        {"escaped backslash before u0000", R"({"ecmp_rehash":{"note":"\\u0000","hash_value":1}})", ST_OK,
         {note_member("note", "ecmp_rehash")}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.json)), c.status);
        // A request that parses logs only the lines of the members it does
        // not read.
        if (!c.logs.empty() || c.status == ST_OK) {
            EXPECT_EQ(cap.logs(), c.logs);
        }
    }
    // cases[8] is "NUL in an unread member". The NUL sits in an unread member, so "XOR" is still
    // read, as hash type 1.
    EXPECT_EQ(fd_status(parse(cases[8].json)), fd_status(ST_OK));
    EXPECT_EQ(rehash.type, 1u);

    // Same status and lines as a hash type of another JSON type, after the
    // line that names that type.
    EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_type":1,"hash_value":1}})")), fd_status(ST_REFUSED));
    // The cut hash type case's lines, with only its first line swapped for the one that names a
    // number: both fail the same way after that line.
    Lines other_type = cases[0].logs;
    other_type[0] = "Member 'ecmp_rehash.hash_type' holds the number 1 where a string is required: write \"XOR\", the "
                    "name of hash type 1 (docs/requests.md, \"Hash types\").\n";
    EXPECT_EQ(cap.logs(), other_type);
}

// Running out of memory says nothing about the request: status 4 and the
// cause, never the status of a malformed request.
TEST_F(Request, OutOfMemoryWhileParsingNamesItsCause)
{
    // Requests that log nothing when they parse: what a failed allocation
    // makes them log is its own.
    struct Case {
        const char *name;
        std::string json;
    };
    // Each request parses with ST_OK and no line, which the loop asserts first. Any line seen in
    // the sweep is then the failure's own.
    const Case cases[] = {
        {"ECMP global", ecmp_req(R"("ecmp_hash_config":{"global":{"hash":["SMAC","SRC_IP"]}},)" +
                                 pinfo(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1"}})"))},
        {"ECMP per port",
         ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{"hash_param":{"hash_type":"XOR"},)"
                  R"("hash_field_enable_list":["OUTER_L2_NON_IP","OUTER_L2_IPV4"],)"
                  R"("hash_field_list":["OUTER_SMAC","INNER_DMAC"]}},)" +
                  pinfo(R"("custom_bytes":["1","2"],"outer":{"layer2":{"ethertype":2048},"ipv4":{"proto":41}},)"
                        R"("inner":{"ipv6":{"sip":"fe80::1"}})"))},
        {"LAG global", lag_req(R"("lag_hash_config":{"global":{"hash":["S_IP","L4_DPORT"]}},)" +
                               pinfo(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1"}})"))},
        {"rehash", R"({"ecmp_rehash":{"hash_type":"CRC2","seed":7,"hash_value":1,"asic_type":"TRV-3"}})"},
    };
    // The line for an allocation that fails while the JSON tree is built; other names one that
    // fails after the tree is built.
    const std::string tree = "Fail to build the JSON tree of the request, errno=12 (Cannot allocate memory).\n";
    const std::string other = "Fail to parse json: out of memory.\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(fd_status(parse(c.json)), fd_status(ST_OK));
        ASSERT_TRUE(cap.logs().empty());
        // Counts the allocations of one parse, the bound of the sweep.
        const unsigned long total = alloc_fault::count([&] { request_records::parse(c.json.data(), c.json.size()); });
        // At least two allocations are needed for the sweep to reach a failure in the tree and,
        // for most requests, one after it.
        ASSERT_GE(total, 2u);
        bool named_tree = false, named_other = false;
        for (uint32_t level : {0u, 5u}) {
            LevelGuard lv(level);
            alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
                const int rc = parse(c.json);
                // Read before disarming, since disarm may reset the count.
                const unsigned long failed = alloc_fault_failed();
                alloc_fault_disarm();
                SCOPED_TRACE(testing::Message() << "allocation " << n << " mode " << mode);
                // The armed allocation must have failed, or this run tested nothing.
                EXPECT_GE(failed, 1u);
                // Every failure is ST_REFUSED, never ST_MALFORMED, though the request is well
                // formed.
                EXPECT_EQ(fd_status(rc), fd_status(ST_REFUSED));
                // Logging itself may be out of memory from n on.
                if (level == 0 || mode == ALLOC_FAULT_FROM)
                    return;
                const Lines logs = cap.logs();
                const auto root = std::find(logs.begin(), logs.end(), "Fail to parse string as a JSON root.\n");
                if (root != logs.end()) {
                    // A failed allocation inside the JSON library is named as such.
                    ASSERT_NE(root, logs.begin());
                    // When the root line is logged, the line just before it must say that building
                    // the tree ran out of memory.
                    EXPECT_EQ(root[-1], tree);
                    named_tree = true;
                } else {
                    EXPECT_NE(std::find(logs.begin(), logs.end(), other), logs.end()) << ::testing::PrintToString(logs);
                    named_other = true;
                }
            });
        }
        // Across the sweep, each request must meet at least one failure inside the tree.
        EXPECT_TRUE(named_tree);
        // Every request but the rehash one allocates past the JSON tree.
        EXPECT_EQ(named_other, std::string(c.name) != "rehash");
        // After all the faults, the same request parses cleanly again: no failure leaves state
        // behind.
        EXPECT_EQ(fd_status(parse(c.json)), fd_status(ST_OK));
    }
}

// JSON's white space is space, tab, line feed and carriage return, wherever
// tokens may be separated; other control bytes there make the text
// malformed. Inside strings they are kept as written.
TEST_F(Request, ControlBytesOutsideStringsAreMalformed)
{
    const std::string doc = R"({"ecmp_rehash":{"hash_value":1,"asic_type":"TRV-2"}})";
    const std::string root = "Fail to parse string as a JSON root.\n";
    auto stray = [](const char *byte, size_t at) {
        return "Request text holds the control byte " + std::string(byte) + " outside a string, at offset " +
               std::to_string(at) + ".\n";
    };
    // Returns the document with bytes inserted at offset `at`.
    auto insert = [&](size_t at, const std::string &bytes) { return doc.substr(0, at) + bytes + doc.substr(at); };
    // The check's line for a control byte where a token was expected.
    auto where = [](size_t line, size_t column, size_t at, const std::string &expected, const char *byte) {
        return "Request text is not JSON at line " + std::to_string(line) + ", column " + std::to_string(column) +
               " (offset " + std::to_string(at) + "): expected " + expected + ", found the control byte " + byte +
               ".\n";
    };
    const std::string after_member = "',' or '}' after a member";
    // colon is the offset just after the first ':', where the value of 'ecmp_rehash' starts. comma
    // is just after the first ','. close is the offset of the last '}'.
    const size_t colon = doc.find(':') + 1, comma = doc.find(',') + 1, close = doc.size() - 1;
    struct Case {
        const char *name;
        std::string text;
        fd_status status;
        Lines logs;
    };
    const Case cases[] = {
        {"white space everywhere", " \t\r\n" + insert(colon, "\n\t") + "\r\n", ST_OK, {}},
        {"before the document",
         "\x01" + doc,
         ST_MALFORMED,
         {where(1, 1, 0, "a value", "0x01"), stray("0x01", 0), root}},
        {"after white space before the document",
         " \n\x1f" + doc,
         ST_MALFORMED,
         {where(2, 1, 2, "a value", "0x1f"), stray("0x1f", 2), root}},
        {"between a name and its value",
         insert(colon, "\x0b"),
         ST_MALFORMED,
         {where(1, colon + 1, colon, "a value", "0x0b"), stray("0x0b", colon), root}},
        {"between members",
         insert(comma, " \x0c"),
         ST_MALFORMED,
         {where(1, comma + 2, comma + 1, "a member name in double quotes", "0x0c"), stray("0x0c", comma + 1), root}},
        {"before a closing brace",
         insert(close, "\x1b"),
         ST_MALFORMED,
         {where(1, close + 1, close, after_member, "0x1b"), stray("0x1b", close), root}},
        {"the first of two",
         insert(comma, "\x02") + "\x03",
         ST_MALFORMED,
         {where(1, comma + 1, comma, "a member name in double quotes", "0x02"), stray("0x02", comma), root}},
        {"after the document",
         doc + "\r\n\x08",
         ST_MALFORMED,
         {where(2, 1, doc.size() + 2, "nothing but white space after the JSON document", "0x08"),
          "Request text goes on after the JSON document, at offset " + std::to_string(doc.size() + 2) + ".\n", root}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fd_status(parse(c.text)), c.status);
        EXPECT_EQ(cap.logs(), c.logs);
        if (c.status == ST_OK) {
            // The white-space case still reads every value: hash value 1, and "TRV-2" as chip 1.
            EXPECT_EQ(rehash.hash_value, 1u);
            EXPECT_EQ(extra.chip_type, 1u);
        }
    }

    // Strings: control bytes in them are kept as written, quotes escaped in
    // them do not end them early.
    EXPECT_EQ(fd_status(parse("{\"ecmp_rehash\":{\"note\":\"a\\\"\x01\\\\\",\"hash_value\":1}}")), fd_status(ST_OK));
    // A control byte and an escaped quote inside a string parse: only the unread member 'note' is
    // named.
    EXPECT_EQ(cap.logs(), Lines{note_member("note", "ecmp_rehash")});
    EXPECT_EQ(fd_status(parse("{\"ecmp_rehash\":{\"hash_value\":1,\"asic_type\":\"TRV\x01\"}}")),
              fd_status(ST_REFUSED));
    // A control byte inside a string stays in the value. It is shown escaped as \x01, and the
    // closest name is suggested.
    EXPECT_EQ(
        cap.logs().at(0),
        "Member 'ecmp_rehash.asic_type' holds \"TRV\\x01\", which is not an accepted name; did you mean \"TRV\"?\n");
    EXPECT_EQ(cap.logs().at(1), "Fails to parse 'asic_type': unknown TRV\\x01 \n");
    // A text that is not JSON stays a text that is not JSON.
    EXPECT_EQ(fd_status(parse("\x01{\"ecmp_rehash\":")), fd_status(ST_MALFORMED));
    // This text is cut as well, so it fails with the check's line and the root line alone, with no
    // line for the stray byte.
    EXPECT_EQ(cap.logs(), (Lines{where(1, 1, 0, "a value", "0x01"), root}));
}

TEST_F(Request, NullArguments)
{
    const char *json = R"({"ecmp_rehash":{"hash_value":1}})";
    // Each pass nulls exactly one of the seven arguments, 0 for the text and 1 to 6 for the
    // records, and each is refused with the same single line.
    for (int which = 0; which < 7; which++) {
        SCOPED_TRACE(which);
        cap.clear();
        EXPECT_EQ(fd_status(parse_input_json(which == 0 ? nullptr : json, which == 1 ? nullptr : &cfg,
                                             which == 2 ? nullptr : &kind, which == 3 ? nullptr : &pkt,
                                             which == 4 ? nullptr : &meta, which == 5 ? nullptr : &extra,
                                             which == 6 ? nullptr : &rehash)),
                  fd_status(ST_INVALID));
        EXPECT_EQ(cap.logs(), Lines{"Some input params are NULL.\n"});
    }
}

TEST_F(Request, KindsAndCaseInsensitiveFirstMatch)
{
    EXPECT_EQ(fd_status(parse(ecmp_req(kEcmpCfg + "," + pinfo()))), fd_status(ST_OK));
    EXPECT_EQ(kind, HASH_REQUEST_ECMP);
    EXPECT_EQ(fd_status(parse(lag_req(kLagCfg + "," + pinfo()))), fd_status(ST_OK));
    EXPECT_EQ(kind, HASH_REQUEST_LAG);
    EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_value":1}})")), fd_status(ST_OK));
    EXPECT_EQ(kind, HASH_REQUEST_ECMP_REHASH);

    // Same name in another letter case is no duplicate; the first one counts.
    const std::string first = R"("ECMP_HASH":{"Offline":1,)" + kEcmpCfg + "," + pinfo() + R"(,"ECMP_size":5})";
    const std::string second = R"("ecmp_hash":{"offline":1,)" + kEcmpCfg + "," + pinfo() + R"(,"ecmp_size":7})";
    EXPECT_EQ(fd_status(parse("{" + first + "," + second + "}")), fd_status(ST_OK));
    EXPECT_EQ(extra.hash_size, 5u);
}

// ---------------------------------------------------------------------------
// Every object a reader fetches: duplicate member names, other JSON types, null

// Every object and array a reader fetches is tested for duplicate names, and
// a duplicate ends the parse with status 1 at any depth.
TEST_F(Request, DuplicateNamesAtEveryFetchedObject)
{
    // Each "@name " marks the inside of an object, where a case plants two members named "dup".
    // Every marker left over is removed before parsing.
    const std::string full = R"({"ecmp_hash":{@ecmp_hash "offline":1,
        "ecmp_hash_config":{@ecmp_hash_config "per_port":1,"global":{@global "hash":["SMAC"]},
          "port":{@port "hash_param":{@hash_param "seed":1},"hash_field_enable_list":[],
                  "hash_field_list":["OUTER_SMAC"]}},
        "packet_info":{@packet_info "ingress_port":"1","custom_bytes":["1"],
          "outer":{@outer "layer2":{@layer2 "smac":"00:11:22:33:44:55"},"ipv4":{@ipv4 "sip":"1.2.3.4"},
                   "ipv6":{@ipv6 "sip":"::1"},"tcp_udp":{@tcp_udp "sport":1},"arp":{@arp "spa":"1.1.1.1"},
                   "mpls":{@mpls "label_id":[1]},"vxlan_nvgre":{@vxlan_nvgre "vni":1},"gre":{@gre "key":1}},
          "inner":{@inner "tcp_udp":{"dport":2}}}}})";
    // Replaces an array or a string member with an object holding duplicates. Duplicates are found
    // before the member's type is checked, so even 'ingress_port', a string, fails with
    // ST_INVALID.
    const std::string dup = R"({"d":1,"d":2})";
    struct Case {
        std::string key;
        std::string from, to; // a replacement in the request; empty: plant at the key's marker
        // 0 selects the global form, so the duplicate in 'global' or 'hash' is reached. 1 selects
        // the per-port form, for 'port' and what lies in it.
        int per_port;
        fd_status status;
    };
    const Case cases[] = {
        {"ecmp_hash", "", "", 1, ST_INVALID},
        {"ecmp_hash_config", "", "", 1, ST_INVALID},
        {"global", "", "", 0, ST_INVALID},
        {"port", "", "", 1, ST_INVALID},
        {"hash_param", "", "", 1, ST_INVALID},
        {"packet_info", "", "", 1, ST_INVALID},
        {"outer", "", "", 1, ST_INVALID},
        {"inner", "", "", 1, ST_INVALID},
        {"layer2", "", "", 1, ST_INVALID},
        {"ipv4", "", "", 1, ST_INVALID},
        {"ipv6", "", "", 1, ST_INVALID},
        {"tcp_udp", "", "", 1, ST_INVALID},
        {"arp", "", "", 1, ST_INVALID},
        {"mpls", "", "", 1, ST_INVALID},
        {"gre", "", "", 1, ST_INVALID},
        {"hash", R"("hash":["SMAC"])", R"("hash":)" + dup, 0, ST_INVALID},
        {"hash_field_enable_list", R"("hash_field_enable_list":[])", R"("hash_field_enable_list":)" + dup, 1,
         ST_INVALID},
        {"hash_field_list", R"("hash_field_list":["OUTER_SMAC"])", R"("hash_field_list":)" + dup, 1, ST_INVALID},
        {"label_id", R"("label_id":[1])", R"("label_id":)" + dup, 1, ST_INVALID},
        {"custom_bytes", R"("custom_bytes":["1"])", R"("custom_bytes":)" + dup, 1, ST_INVALID},
        {"ingress_port", R"("ingress_port":"1")", R"("ingress_port":)" + dup, 1, ST_INVALID},
        {"vxlan_nvgre", "", "", 1, ST_INVALID},
        // The unchanged request is valid.
        {"", "", "", 1, ST_OK},
        {"", "", "", 0, ST_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key + " per_port " + std::to_string(c.per_port));
        std::string json = full;
        if (!c.from.empty()) {
            size_t at = json.find(c.from);
            ASSERT_NE(at, std::string::npos);
            json.replace(at, c.from.size(), c.to);
        } else if (!c.key.empty()) {
            size_t at = json.find("@" + c.key + " ");
            ASSERT_NE(at, std::string::npos);
            // The marker is '@', the key and a space, hence key.size() + 2 bytes replaced.
            json.replace(at, c.key.size() + 2, R"("dup":1,"dup":2,)");
        }
        // Removes the markers that no case planted at, so the request is valid JSON.
        json = std::regex_replace(json, std::regex("@[a-z0-9_]+ "), "");
        if (c.per_port == 0)
            json.replace(json.find(R"("per_port":1)"), 12, R"("per_port":0)");
        EXPECT_EQ(fd_status(parse(json)), c.status);
        if (c.status == ST_INVALID) {
            // The failure names the object or array that held the duplicate.
            EXPECT_TRUE(cap.logged("Fail to parse '" + c.key + "'.\n"));
        }
    }
    // The rehash and LAG objects too.
    EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_value":1,"hash_value":2}})")), fd_status(ST_INVALID));
    EXPECT_TRUE(cap.logged("Fail to parse 'ecmp_rehash'.\n"));
    EXPECT_EQ(fd_status(parse(R"({"lag_hash":{"a":1,"a":1}})")), fd_status(ST_INVALID));
    EXPECT_TRUE(cap.logged("Fail to parse 'lag_hash'.\n"));
}

// A member that must be an object and holds another JSON type fails with
// status 2, after a first line that names it, what it holds and what to
// write; the readers' own lines follow.
TEST_F(Request, ObjectsOfAnotherTypeAreMalformed)
{
    const std::string held = " where an object is required: write ";
    struct Case {
        std::string json;
        std::string first, second;
    };
    // clang-format off
    const Case cases[] = {
        {R"({"ecmp_hash":5})", "Member 'ecmp_hash' holds the number 5" + held +
         R"({"offline": 1, "ecmp_hash_config": {...}, "packet_info": {...}}.)" "\n", ""},
        {R"({"lag_hash":[]})", "Member 'lag_hash' holds an array" + held +
         R"({"offline": 1, "lag_hash_config": {...}, "packet_info": {...}}.)" "\n", ""},
        {R"({"ecmp_rehash":"x"})", "Member 'ecmp_rehash' holds the string \"x\"" + held +
         R"({"hash_type": "CRC", "hash_value": ...}.)" "\n", ""},
        {ecmp_req(R"("ecmp_hash_config":true,)" + pinfo()), "Member 'ecmp_hash.ecmp_hash_config' holds true" + held +
         R"({"global": {"hash": [...]}}.)" "\n", "Fail to parse hash config, is_ecmp = 1.\n"},
        {ecmp_req(R"("ecmp_hash_config":{"global":1},)" + pinfo()), "Member 'ecmp_hash.ecmp_hash_config.global' holds "
         "the number 1" + held + R"({"hash_type": "CRC", "hash": [...]}.)" "\n", "Fail to parse 'ecmp_hash_config'.\n"},
        {lag_req(R"("lag_hash_config":{"per_port":1,"port":"x"},)" + pinfo()), "Member 'lag_hash.lag_hash_config.port' "
         "holds the string \"x\"" + held + R"({"hash_field_enable_list": [...], "hash_field_list": [...]}.)" "\n",
         "Fail to parse 'lag_hash_config'.\n"},
        {ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{"hash_param":1}},)" + pinfo()),
         "Member 'ecmp_hash.ecmp_hash_config.port.hash_param' holds the number 1" + held +
         R"({"hash_type": "CRC", "seed": ...}.)" "\n", "Fails to parse 'port'.\n"},
        {ecmp_req(kEcmpCfg + R"(,"packet_info":[])"), "Member 'ecmp_hash.packet_info' holds an array" + held +
         R"({"ingress_port": "1", "outer": {...}}.)" "\n", "Fail to parse hash config, is_ecmp = 1.\n"},
        {pkt_req(R"("inner":1)"), "Member 'ecmp_hash.packet_info.inner' holds the number 1" + held +
         R"({"layer2": {...}, "ipv4": {...}, "tcp_udp": {...}}.)" "\n", "Fail to parse 'packet_info'.\n"},
        {pkt_req(R"("outer":{"layer2":"x"})"), "Member 'ecmp_hash.packet_info.outer.layer2' holds the string \"x\"" +
         held + R"({"smac": ..., "dmac": ..., "ethertype": 2048}.)" "\n", "Fails to parse 'outer'.\n"},
        {pkt_req(R"("inner":{"ipv6":[]})"), "Member 'ecmp_hash.packet_info.inner.ipv6' holds an array" + held +
         R"({"sip": ..., "dip": ...}.)" "\n", "Fails to parse 'inner'.\n"},
        {pkt_req(R"("outer":{"arp":false})"), "Member 'ecmp_hash.packet_info.outer.arp' holds false" + held +
         R"({"spa": ..., "tpa": ...}.)" "\n", "Fails to parse 'outer' remaining part.\n"},
        {pkt_req(R"("outer":{"gre":"GRE"})"), "Member 'ecmp_hash.packet_info.outer.gre' holds the string \"GRE\"" +
         held + R"({"proto": ..., "key": ...}.)" "\n", "Fails to parse 'outer' remaining part.\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Every case is ST_MALFORMED. The first line names the member and gives a skeleton of what
        // to write; where c.second is set, the reader's line comes right after.
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fd_status(parse(c.json)), fd_status(ST_MALFORMED));
        ASSERT_FALSE(cap.logs().empty());
        EXPECT_EQ(cap.logs().front(), c.first);
        if (!c.second.empty()) {
            ASSERT_GE(cap.logs().size(), 2u);
            EXPECT_EQ(cap.logs()[1], c.second);
        }
    }
    // Two request kinds, whatever their types, are still two.
    EXPECT_EQ(fd_status(parse(R"({"ecmp_hash":1,"lag_hash":{}})")), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(), (Lines{"Request root holds the request kinds 'ecmp_hash' and 'lag_hash', and a request is of "
                                 "one kind: keep one, and write the other as a request of its own.\n",
                                 "Can only have one config.\n"}));
}

// A member that holds null where an object or an array is read is read as
// absent, with a warning; where it may not be absent, the failure's first
// line names it.
TEST_F(Request, NullIsReadAsAbsent)
{
    struct Case {
        std::string with_null, absent;
        std::string member; // its path
    };
    const std::string pi = "ecmp_hash.packet_info.";
    const std::string cfg_port = R"("ecmp_hash_config":{"per_port":1,"port":{)";
    // clang-format off
    const Case cases[] = {
        {R"({"ecmp_hash":null,"ecmp_rehash":{"hash_value":1}})", R"({"ecmp_rehash":{"hash_value":1}})", "ecmp_hash"},
        {ecmp_req(cfg_port + R"("hash_param":null}},)" + pinfo()), ecmp_req(cfg_port + "}}," + pinfo()),
         "ecmp_hash.ecmp_hash_config.port.hash_param"},
        {ecmp_req(R"("ecmp_hash_config":{"global":{"hash":null}},)" + pinfo()), ecmp_req(kEcmpCfg + "," + pinfo()),
         "ecmp_hash.ecmp_hash_config.global.hash"},
        {pkt_req(R"("outer":null)"), pkt_req(""), pi + "outer"},
        {pkt_req(R"("inner":null)"), pkt_req(""), pi + "inner"},
        {pkt_req(R"("custom_bytes":null)"), pkt_req(""), pi + "custom_bytes"},
        {pkt_req(R"("outer":{"layer2":null})"), pkt_req(R"("outer":{})"), pi + "outer.layer2"},
        // Not IP version 4, and the dscp of "ipv6" is read.
        {pkt_req(R"("outer":{"ipv4":null,"ipv6":{"dscp":5}})"), pkt_req(R"("outer":{"ipv6":{"dscp":5}})"),
         pi + "outer.ipv4"},
        {pkt_req(R"("outer":{"tcp_udp":null})"), pkt_req(R"("outer":{})"), pi + "outer.tcp_udp"},
        {pkt_req(R"("outer":{"mpls":{"label_id":null}})"), pkt_req(R"("outer":{"mpls":{}})"),
         pi + "outer.mpls.label_id"},
        {pkt_req(R"("outer":{"vxlan_nvgre":null})"), pkt_req(R"("outer":{})"), pi + "outer.vxlan_nvgre"},
        {pkt_req(R"("inner":{"gre":null})"), pkt_req(R"("inner":{})"), ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.with_null);
        ASSERT_EQ(fd_status(parse(c.absent)), fd_status(ST_OK));
        const Lines absent_logs = cap.logs();
        // The fixture is itself a request_records. Its raw bytes after the parse without the
        // member are compared with those after the parse with null, so null must store exactly
        // what absence stores.
        std::string absent(reinterpret_cast<const char *>(static_cast<request_records *>(this)),
                           sizeof(request_records));
        ASSERT_EQ(fd_status(parse(c.with_null)), fd_status(ST_OK));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(static_cast<request_records *>(this)),
                              sizeof(request_records)),
                  absent);
        // The lines expected with null are the absent request's lines, preceded by one line that
        // names the null member.
        Lines logs = absent_logs;
        // A member the reader does not look for is named as not read.
        if (c.member.empty())
            logs.insert(logs.begin(), "Member 'gre' of 'ecmp_hash.packet_info.inner' is not read; it is read in "
                                      "'outer' only.\n");
        else
            logs.insert(logs.begin(), "Member '" + c.member + "' holds null, which is read as if it were absent.\n");
        EXPECT_EQ(cap.logs(), logs);
    }

    // Where absence fails: the first line names the member.
    const Case failing[] = {
        {ecmp_req(kEcmpCfg + R"(,"packet_info":null)"), "Fail to parse: no 'packet_info' is found.\n",
         "ecmp_hash.packet_info' holds null where an object is required: write {\"ingress_port\": \"1\", \"outer\": "
         "{...}}.\n"},
        {ecmp_req(R"("ecmp_hash_config":null,)" + pinfo()),
         "Fail to parse: no 'ecmp_hash_config' is found in offline mode.\n",
         "ecmp_hash.ecmp_hash_config' holds null where an object is required: write {\"global\": {\"hash\": "
         "[...]}}.\n"},
        {ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":null},)" + pinfo()),
         "Fails to parse hash config: no entry 'port'.\n",
         "ecmp_hash.ecmp_hash_config.port' holds null where an object is required: write "
         "{\"hash_field_enable_list\": [...], \"hash_field_list\": [...]}.\n"},
    };
    for (const Case &c : failing) {
        SCOPED_TRACE(c.with_null);
        EXPECT_EQ(fd_status(parse(c.with_null)), fd_status(ST_MALFORMED));
        ASSERT_GE(cap.logs().size(), 2u);
        EXPECT_EQ(cap.logs()[0], "Member '" + c.member);
        EXPECT_EQ(cap.logs()[1], c.absent);
    }
}

TEST_F(Request, DuplicateNameMessagesOnTheWayOut)
{
    // The duplicate's two lines come first, then one line per enclosing reader, from 'layer2' out
    // to the hash config.
    EXPECT_EQ(fd_status(
                  parse(pkt_req(R"("outer":{"layer2":{"smac":"00:11:22:33:44:55","smac":"00:11:22:33:44:66"}})"))),
              fd_status(ST_INVALID));
    EXPECT_EQ(cap.logs(),
              (Lines{"Invalid json element: duplicated items ('smac').\n", "Fail due to invalid json content.\n",
                     "Fail to parse 'layer2'.\n", "Fails to parse 'outer'.\n", "Fail to parse 'packet_info'.\n",
                     "Fail to parse hash config, is_ecmp = 1.\n"}));

    // Inside the offline configuration the duplicate keeps status 1, not the
    // configuration's 2.
    EXPECT_EQ(fd_status(parse(ecmp_req(R"("ecmp_hash_config":{"global":{"seed":1,"seed":2}},)" + pinfo()))),
              fd_status(ST_INVALID));
    // The duplicate in 'global' keeps ST_INVALID all the way out; its lines follow the same
    // pattern.
    EXPECT_EQ(cap.logs(), (Lines{"Invalid json element: duplicated items ('seed').\n",
                                 "Fail due to invalid json content.\n", "Fail to parse 'global'.\n",
                                 "Fail to parse 'ecmp_hash_config'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
}

// ---------------------------------------------------------------------------
// Mistakes named with their fix

// A mistake that the reader's own line alone would send the wrong way is
// named with its fix: a failure on its first line, before the reader's line;
// a header left out on the line that names it, by the member that decides.
TEST_F(Request, EachMistakeNamesItsFix)
{
    struct Case {
        const char *name;
        std::string json;
        fd_status status;
        std::string line;
        std::string next; // a failure: the reader's own line, after it
    };
    const std::string config = "Member 'ecmp_hash.ecmp_hash_config' holds ";
    const std::string nested = "is a request kind inside another, and a request kind stands alone in the request "
                               "root: write ";
    const std::string o = "ecmp_hash.packet_info.outer.";
    const std::string l2 = R"("layer2":{"ethertype":34525},)";
    const std::string v4 = R"("ipv4":{"sip":"10.0.0.1","proto":6},)";
    const std::string v6 = R"("ipv6":{"sip":"2001:db8::1","next_header":6},)";
    // The shared start of the line for a TCP/UDP header left unread because the IPv4 header's
    // protocol does not count under IPv6. Each case appends the protocol it holds.
    const std::string no_proto = "Member '" + o +
                                 "tcp_udp' is not hashed: no IP protocol is read: an IPv6 header "
                                 "takes it from '" +
                                 o + "ipv6.next_header', but '" + o + "ipv6' is not read beside '" + o +
                                 "ipv4', and '" + o + "ipv4.proto' (";
    // clang-format off
    const Case cases[] = {
        // The configuration form.
        {"port without per_port", ecmp_req(R"("ecmp_hash_config":{"port":{}},)" + pinfo()), ST_MALFORMED,
         config + "'port' but no 'global': 'port' is read in the per-port form only; add \"per_port\": 1 beside it.\n",
         "Fails to parse hash config: no entry 'global'.\n"},
        {"port with per_port 0", ecmp_req(R"("ecmp_hash_config":{"per_port":0,"port":{}},)" + pinfo()), ST_MALFORMED,
         config + "'port' but no 'global': 'port' is read in the per-port form only, and "
         "'ecmp_hash.ecmp_hash_config.per_port' is read as 0; write \"per_port\": 1.\n",
         "Fails to parse hash config: no entry 'global'.\n"},
        {"global with per_port 1", ecmp_req(R"("ecmp_hash_config":{"global":{},"per_port":1},)" + pinfo()),
         ST_MALFORMED,
         config + "'global' but no 'port': 'global' is read in the global form only, and "
         "'ecmp_hash.ecmp_hash_config.per_port' is not 0; leave 'per_port' out, or write \"per_port\": 0.\n",
         "Fails to parse hash config: no entry 'port'.\n"},
        {"the global form's members without global", ecmp_req(R"("ecmp_hash_config":{"hash":["SMAC"]},)" + pinfo()),
         ST_MALFORMED,
         config + "'hash' but no 'global': 'hash' belongs inside 'global'; write \"global\": {...} around it.\n",
         "Fails to parse hash config: no entry 'global'.\n"},
        {"the per-port form's members without port",
         ecmp_req(R"("ecmp_hash_config":{"hash_field_list":[]},)" + pinfo()), ST_MALFORMED,
         config + "'hash_field_list' but no 'global': 'hash_field_list' belongs inside 'port', which is read with "
         "\"per_port\": 1.\n",
         "Fails to parse hash config: no entry 'global'.\n"},
        // A request kind inside another, two in the root.
        {"ecmp_rehash inside ecmp_hash", R"({"ecmp_hash":{"ecmp_rehash":{"hash_value":100}}})", ST_MALFORMED,
         "Member 'ecmp_hash.ecmp_rehash' " + nested + "{\"ecmp_rehash\": {...}} as a request of its own.\n",
         "Fail to parse: no 'packet_info' is found.\n"},
        {"ecmp_rehash inside an offline ecmp_hash", ecmp_req(R"("ECMP_REHASH":{"hash_value":100})"), ST_MALFORMED,
         "Member 'ecmp_hash.ECMP_REHASH' " + nested + "{\"ecmp_rehash\": {...}} as a request of its own.\n",
         "Fail to parse: no 'ecmp_hash_config' is found in offline mode.\n"},
        {"lag_hash inside ecmp_rehash", rehash_req(R"("lag_hash":{"offline":1})"), ST_MISSING,
         "Member 'ecmp_rehash.lag_hash' " + nested + "{\"lag_hash\": {...}} as a request of its own.\n",
         "Fail to parse 'ecmp_rehash': no 'hash_value' is found.\n"},
        {"two request kinds", R"({"lag_hash":{},"ECMP_HASH":{}})", ST_REFUSED,
         "Request root holds the request kinds 'ECMP_HASH' and 'lag_hash', and a request is of one kind: keep one, "
         "and write the other as a request of its own.\n",
         "Can only have one config.\n"},
        // The member that decides what a header is.
        {"ARP addresses in ipv4", pkt_req(R"("outer":{"layer2":{"ethertype":2054},"ipv4":{"sip":"10.0.0.1"}})"), ST_OK,
         "Member '" + o + "ipv4' is not hashed: '" + o + "layer2.ethertype' is 2054 (0x0806); an IPv4 header needs "
         "2048 (0x0800); an ARP packet's addresses go in 'arp', as 'spa' (the sender's) and 'tpa' (the target's).\n",
         ""},
        {"both IP versions under IPv6, TCP", pkt_req(R"("outer":{)" + l2 + v4 + v6 + R"("tcp_udp":{"dport":80}})"),
         ST_OK, no_proto + "6) counts in IPv4 headers only; TCP is 6 and UDP 17.\n", ""},
        {"both IP versions under IPv6, GRE",
         pkt_req(R"("outer":{)" + l2 + replace_once(v4 + v6, R"("proto":6)", R"("proto":47)") +
                 R"("gre":{"proto":25944}})"),
         ST_OK,
         "Member '" + o + "gre' is not hashed: no IP protocol is read: an IPv6 header takes it from '" + o +
         "ipv6.next_header', but '" + o + "ipv6' is not read beside '" + o + "ipv4', and '" + o + "ipv4.proto' (47) "
         "counts in IPv4 headers only; GRE is 47.\n", ""},
        {"IPv6 alone under IPv4",
         pkt_req(R"("outer":{"layer2":{"ethertype":2048},)" + v6 + R"("tcp_udp":{"dport":80}})"), ST_OK,
         "Member '" + o + "tcp_udp' is not hashed: no IP protocol is read: an IPv4 header takes it from '" + o +
         "ipv4.proto', which is not given, and '" + o + "ipv6.next_header' (6) counts in IPv6 headers only; TCP is 6 "
         "and UDP 17.\n", ""},
        {"both IP versions under IPv6, inner",
         pkt_req(R"("outer":{"layer2":{"ethertype":2048},"ipv4":{"proto":41}},"inner":{)" + v4 + v6 +
                 R"("tcp_udp":{"dport":80}})"), ST_OK,
         "Member 'ecmp_hash.packet_info.inner.tcp_udp' is not hashed: no IP protocol is read: an IPv6 header takes it "
         "from 'ecmp_hash.packet_info.inner.ipv6.next_header', but 'ecmp_hash.packet_info.inner.ipv6' is not read "
         "beside 'ecmp_hash.packet_info.inner.ipv4', and 'ecmp_hash.packet_info.inner.ipv4.proto' (6) counts in IPv4 "
         "headers only; TCP is 6 and UDP 17.\n", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The status alone tells which kind a case is: a failure's line must come first with the
        // reader's line second. A line for a header that is not hashed may appear anywhere among
        // the logs.
        EXPECT_EQ(fd_status(parse(c.json)), c.status);
        const Lines logs = cap.logs();
        if (c.next.empty()) {
            EXPECT_NE(std::find(logs.begin(), logs.end(), c.line), logs.end()) << testing::PrintToString(logs);
        } else {
            ASSERT_GE(logs.size(), 2u);
            EXPECT_EQ(logs[0], c.line);
            EXPECT_EQ(logs[1], c.next);
        }
    }
    // The same headers without the mistake: no line names them.
    EXPECT_EQ(fd_status(parse(pkt_req(R"("outer":{)" + l2 + v6 + R"("tcp_udp":{"dport":80}})"))), fd_status(ST_OK));
    // The same IPv6 and TCP headers, ethertype 34525 and next header 6, with no IPv4 beside them
    // log nothing.
    EXPECT_EQ(cap.logs(), Lines{});
}

// ---------------------------------------------------------------------------
// Members that no reader looks at

class UnreadMembers : public Request {
protected:
    // Runs the parse as -d does, or as the program without -d; the lines of
    // the debug level lose their "<file>[<line>]- <function>: " prefix.
    int parse_as(const std::string &json, bool debug, Lines &logs)
    {
        // Level 5 is the debug level and 3 is used otherwise; name_unread_members follows -d.
        LevelGuard lv(debug ? 5 : 3);
        flowdigest::read_options options;
        options.name_unread_members = debug;
        const int rc = parse(json, options);
        logs.clear();
        for (const std::string &l : cap.logs())
            logs.push_back(std::regex_replace(l, flowdigest_test::unread_prefix, ""));
        return rc;
    }

    // The records' bytes.
    std::string records() const
    {
        // The six records' bytes in a row, to compare the result of a run with -d and one without.
        std::string out;
        auto add = [&](const auto &r) { out.append(reinterpret_cast<const char *>(&r), sizeof r); };
        add(cfg);
        add(kind);
        add(pkt);
        add(meta);
        add(extra);
        add(rehash);
        return out;
    }
};

// A member that a reader reads elsewhere: words say where.
std::string read_elsewhere(const std::string &name, const std::string &where, const std::string &words)
{
    return "Member '" + name + "' of '" + where + "' is not read; it is read " + words + ".\n";
}

TEST_F(UnreadMembers, NamedOnEveryRunAllWithDebug)
{
    const std::string root_line =
        "Member 'ecmp_hsh' of the request root is not read; check its spelling: did you mean 'ecmp_hash'?\n";
    const std::string deep(300, '[');
    std::string cut_place = "ecmp_hash.packet_info.outer.mpls.label_id";
    // 41 bytes of place plus 53 "[0]" gives 200 bytes, the most a place shows; "..." marks the
    // cut.
    while (cut_place.size() + 3 <= 200)
        cut_place += "[0]";
    cut_place += "...";
    struct Case {
        const char *name;
        std::string json;
        fd_status status;
        Lines debug_logs; // every line the parse logs with -d
    };
    // clang-format off
    const Case cases[] = {
        {"every member read", ecmp_req(kEcmpCfg + "," + pinfo(R"("outer":{"layer2":{"smac":"00:01:02:03:04:05"}})")),
         ST_OK, {}},
        {"misspelt group size", ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"ecmp_sz":16)"), ST_OK,
         {check_spelling("ecmp_sz", "ecmp_hash", "'ecmp_size'")}},
        {"misspelt list",
         ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{"hash_field_enable_list":[],"hash_fields_list":[]}},)" +
                  pinfo()),
         ST_OK,
         {"Member 'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list' is not used: "
          "'ecmp_hash.ecmp_hash_config.port.hash_field_list' is not given, and the per-port form uses its two lists "
          "only together; no field enters the hash.\n",
          check_spelling("hash_fields_list", "ecmp_hash.ecmp_hash_config.port", "'hash_field_list'")}},
        {"deep in the packet",
         pkt_req(R"("inner":{"layer2":{"smak":"00:01:02:03:04:05"}},"outer":{"tcp_udp":{"sport":1,"d_port":2}})"),
         ST_OK,
         {check_spelling("smak", "ecmp_hash.packet_info.inner.layer2", "'smac'"),
          check_spelling("d_port", "ecmp_hash.packet_info.outer.tcp_udp", "'dport'"),
          "Member 'ecmp_hash.packet_info.outer.tcp_udp' is not hashed: 'ecmp_hash.packet_info.outer.layer2.ethertype' "
          "is not given (0); TCP and UDP are read in IPv4 (2048, 0x0800) and IPv6 (34525, 0x86dd) packets only.\n",
          "Member 'ecmp_hash.packet_info.inner' is not hashed: 'ecmp_hash.packet_info.outer.layer2.ethertype' is not "
          "given (0); the inner header is read behind a tunnel, IP in IP or MPLS labels.\n"}},
        // The lookup takes the first of two names that differ in case only.
        {"second spelling of a name", ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"OFFLINE":0)"), ST_OK,
         {"Member 'OFFLINE' of 'ecmp_hash' is not read; 'offline', which differs in letter case only, is read "
          "instead.\n"}},
        // A member not read is named alone, not what lies inside it.
        {"form not selected",
         ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{},"global":{"hash":["SMAC"]}},)" + pinfo()), ST_OK,
         {read_elsewhere("global", "ecmp_hash.ecmp_hash_config", "in the global form only (\"per_port\": 0)")}},
        {"IPv6 beside IPv4", pkt_req(R"("outer":{"ipv4":{"sip":"10.0.0.1"},"ipv6":{"sip":"fe80::1"}})"), ST_OK,
         {"Parse packet_info 'outer': both 'ipv4' and 'ipv6' exist in json file, 'ipv6' info will be ignored.\n",
          read_elsewhere("sip", "ecmp_hash.packet_info.outer.ipv6", "only when there is no 'ipv4' beside 'ipv6'"),
          "Member 'ecmp_hash.packet_info.outer.ipv4' is not hashed: 'ecmp_hash.packet_info.outer.layer2.ethertype' is "
          "not given (0); an IPv4 header needs 2048 (0x0800).\n"}},
        {"object in an array", pkt_req(R"("outer":{"mpls":{"label_id":[5,{"label":6}]}})"), ST_OK,
         {"Member 'ecmp_hash.packet_info.outer.mpls.label_id[1]' holds an object where a number is read; read as 0.\n",
          "Member 'label' of 'ecmp_hash.packet_info.outer.mpls.label_id[1]' is not read; no reader reads members of "
          "'ecmp_hash.packet_info.outer.mpls.label_id[1]'.\n"}},
        // Places are cut at 200 bytes.
        {"long place", pkt_req(R"("outer":{"mpls":{"label_id":[)" + deep + R"({"x":1})" + std::string(300, ']') + "]}}"),
         ST_OK, {"Member 'ecmp_hash.packet_info.outer.mpls.label_id[0]' holds an array where a number is read; read as 0.\n",
             "Member 'x' of '" + cut_place + "' is not read; no reader reads members of '" + cut_place + "'.\n"}},
        {"rehash request", R"({"ecmp_rehash":{"hash_value":1,"offline":1,"packet_info":{}}})", ST_OK,
         {read_elsewhere("offline", "ecmp_rehash", "in 'ecmp_hash' and 'lag_hash' only"),
          read_elsewhere("packet_info", "ecmp_rehash", "in 'ecmp_hash' and 'lag_hash' only")}},
        {"no request kind", R"({"ecmp_hsh":{"offline":1}})", 3,
         {root_line,
          "Request root holds the member 'ecmp_hsh' but no request kind: did you mean \"ecmp_hash\" for 'ecmp_hsh'? "
          "The kinds are \"ecmp_hash\", \"lag_hash\" and \"ecmp_rehash\".\n",
          "No config in json.\n"}},
        // Reading stopped early: what it did not read is named after the
        // failure's lines, as if it had read on.
        {"failed reader", ecmp_req(kEcmpCfg + R"(,"ecmp_sz":16)"), ST_MALFORMED,
         {"Fail to parse: no 'packet_info' is found.\n", "Fail to parse hash config, is_ecmp = 1.\n",
          check_spelling("ecmp_sz", "ecmp_hash", "'ecmp_size'")}},
        // Before the register reads, which an online request gets by a
        // misspelt "offline".
        {"misspelt offline", R"({"ecmp_hash":{"ofline":1,)" + kEcmpCfg + "," + pinfo() + "}}", ST_REFUSED,
         {check_spelling("ofline", "ecmp_hash", "'offline'"),
          read_elsewhere("ecmp_hash_config", "ecmp_hash", "in offline mode only (\"offline\": 1)"),
          "Chip 0x1 is not supported.\n",
          "Fail to get asic type.\n"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The simulated switch is reset and given chip id 1 before each run. The online request of
        // "misspelt offline" then reads the same registers both times and gets "Chip 0x1 is not
        // supported.".
        qzd_sim_reset();
        qzd_sim_set_chip_device_id(1);
        Lines logs;
        EXPECT_EQ(fd_status(parse_as(c.json, true, logs)), c.status);
        EXPECT_EQ(logs, c.debug_logs);
        const std::string with_debug = records();

        // Without -d: the same status, records and lines, as warnings; a
        // root of no request kind names none of its members.
        qzd_sim_reset();
        qzd_sim_set_chip_device_id(1);
        EXPECT_EQ(fd_status(parse_as(c.json, false, logs)), c.status);
        Lines warnings;
        for (const std::string &l : c.debug_logs)
            if (c.status != ST_MISSING || l.find("is not read") == std::string::npos)
                warnings.push_back(l);
        EXPECT_EQ(logs, warnings);
        // Naming members changes nothing read: the records are the same with and without -d.
        EXPECT_EQ(records(), with_debug);
    }

    // The debug level alone, as a caller other than -d sets it, names them
    // as warnings, not as debug lines.
    LevelGuard lv(5);
    // Level 5 without name_unread_members: the line is the warning form, with no prefix to remove.
    EXPECT_EQ(fd_status(parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"ecmp_sz":16)"))), fd_status(ST_OK));
    EXPECT_EQ(cap.logs(), Lines{check_spelling("ecmp_sz", "ecmp_hash", "'ecmp_size'")});
}

// Every run names the first 20 members not read and counts the rest; -d
// names them all.
// A failed read names the members it did not read too, after the failure's
// lines, judging what it never reached as if it had read on: the request
// corrected as every line says reads quiet, in one more run.
TEST_F(UnreadMembers, NamedAfterAFailedRead)
{
    const std::string port_cfg = R"({"per_port":1,"port":{"hash_field_enable_list":["OUTER_L2_IPV4"],)"
                                 R"("hash_field_list":["OUTER_SMAC"]}})";
    const std::string packet = R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"smac":"00:01:02:03:04:05",)"
                               R"("ethertype":2048},"ipv4":{"sip":"10.0.0.1","proto":6},"tcp_udp":{"sport":1}}})";
    struct Case {
        const char *name;
        std::string json;
        fd_status status;
        Lines lines; // the failure's, then those of the members not read
        std::string corrected;
    };
    // clang-format off
    const Case cases[] = {
        {"an ECMP request renamed to lag_hash",
         R"({"lag_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":)" + port_cfg + "," + packet + "}}", ST_MALFORMED,
         {"Fail to parse: no 'lag_hash_config' is found in offline mode.\n",
          "Fail to parse hash config, is_ecmp = 0.\n",
          read_elsewhere("ecmp_size", "lag_hash",
                         "in 'ecmp_hash' and 'ecmp_rehash' requests only; 'lag_hash' reads 'lag_size'"),
          read_elsewhere("ecmp_hash_config", "lag_hash",
                         "in 'ecmp_hash' requests only; 'lag_hash' reads 'lag_hash_config'")},
         R"({"lag_hash":{"offline":1,"lag_size":8,"lag_hash_config":)" + port_cfg + "," + packet + "}}"},
        {"a misspelt member behind the one that fails",
         ecmp_req(R"("ecmp_size":8,"ecmp_hash_config":)" + port_cfg + "," +
                  replace_once(replace_once(packet, "00:01:02:03:04:05", "00:01:02:03:04"), R"("sport")", R"("sprot")")),
         ST_REFUSED,
         {"Member 'ecmp_hash.packet_info.outer.layer2.smac' holds \"00:01:02:03:04\", which is not a MAC address: "
          "write six two-digit hexadecimal bytes separated by colons, such as \"00:01:02:03:04:05\".\n",
          "bad MAC address passed, err: -1\n", "Fails to parse 'layer2'.\n", "Fails to parse 'outer'.\n",
          "Fail to parse 'packet_info'.\n", "Fail to parse hash config, is_ecmp = 1.\n",
          check_spelling("sprot", "ecmp_hash.packet_info.outer.tcp_udp", "'sport'")},
         ecmp_req(R"("ecmp_size":8,"ecmp_hash_config":)" + port_cfg + "," + packet)},
        {"a rehash request without its hash value",
         rehash_req(R"("hash_type":"CRC","hash_vlaue":5,"ecmp_sz":8)"), ST_MISSING,
         {"Fail to parse 'ecmp_rehash': no 'hash_value' is found.\n", "Fail to parse 'ecmp_rehash'.\n",
          check_spelling("hash_vlaue", "ecmp_rehash", "'hash_value'"),
          check_spelling("ecmp_sz", "ecmp_rehash", "'ecmp_size'")},
         rehash_req(R"("hash_type":"CRC","hash_value":5,"ecmp_size":8)")},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Lines logs;
        EXPECT_EQ(fd_status(parse_as(c.json, false, logs)), c.status);
        EXPECT_EQ(logs, c.lines);
        // With -d, the same lines.
        EXPECT_EQ(fd_status(parse_as(c.json, true, logs)), c.status);
        EXPECT_EQ(logs, c.lines);
        // The request corrected as the lines say parses with ST_OK and no line, and each corrected
        // request stores a group size of 8.
        EXPECT_EQ(fd_status(parse_as(c.corrected, false, logs)), fd_status(ST_OK));
        EXPECT_EQ(logs, Lines{});
        EXPECT_EQ(extra.hash_size, 8u);
    }
}

TEST_F(UnreadMembers, TwentyNamedThenCounted)
{
    // 20 is the edge: 20 names all, 21 names 20 and counts 1, 45 names 20 and counts 25.
    for (int n : {20, 21, 45}) {
        SCOPED_TRACE(n);
        std::string members;
        for (int i = 0; i < n; i++)
            members += R"(,"x)" + std::to_string(i) + R"(":0)";
        const std::string json = ecmp_req(kEcmpCfg + "," + pinfo() + members);
        Lines named;
        for (int i = 0; i < n; i++)
            named.push_back(unknown_member("x" + std::to_string(i), "ecmp_hash"));
        Lines logs;
        ASSERT_EQ(fd_status(parse_as(json, false, logs)), fd_status(ST_OK));
        Lines warned(named.begin(), named.begin() + std::min(n, 20));
        if (n > 20)
            warned.push_back("Members of the request not read and not named above: " + std::to_string(n - 20) +
                             "; -d names each of them.\n");
        EXPECT_EQ(logs, warned);
        ASSERT_EQ(fd_status(parse_as(json, true, logs)), fd_status(ST_OK));
        // With -d every member is named and none is counted.
        EXPECT_EQ(logs, named);
    }
}

// ---------------------------------------------------------------------------
// The request guide

#ifndef FLOWDIGEST_GUIDE
#error "FLOWDIGEST_GUIDE names the guide to writing requests"
#endif

std::string guide_text()
{
    // FLOWDIGEST_GUIDE is the guide's path, set when the test is built; an empty text fails the
    // test but is still returned.
    const std::string text = read_file(FLOWDIGEST_GUIDE);
    EXPECT_FALSE(text.empty()) << FLOWDIGEST_GUIDE;
    return text;
}

// The lines of the guide's section under a "### " heading.
Lines guide_section(const std::string &guide, const std::string &heading)
{
    Lines out;
    std::istringstream in(guide);
    bool inside = false;
    // Any line starting with '#' starts a new section, and only an exact "### " heading opens the
    // one wanted. A deeper heading inside it ends it, and the heading line itself is never kept.
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#"))
            inside = line == "### " + heading;
        else if (inside)
            out.push_back(line);
    }
    EXPECT_FALSE(out.empty()) << "no section " << heading;
    return out;
}

// The names a section's table rows give: "| `NAME` | ...".
std::map<std::string, std::string> guide_rows(const Lines &section)
{
    std::map<std::string, std::string> rows;
    static const std::regex row("^\\| `([^`]+)` \\|.*");
    std::smatch m;
    for (const std::string &l : section)
        if (std::regex_match(l, m, row))
            rows[m[1]] = l;
    return rows;
}

// Every name the reader accepts has its row in the guide's section for it,
// and every row names an accepted name; names of LAG requests only say so.
TEST(RequestGuide, NamesEveryNameTheReaderAccepts)
{
    const std::string guide = guide_text();
    struct Case {
        const char *heading;
        request_name_table ecmp, lag; // the same table when both kinds take it
    };
    using T = request_name_table;
    const Case cases[] = {
        {"Hash types", T::hash_types, T::hash_types},
        {"Chip names", T::chips, T::chips},
        {"Header enables", T::ecmp_header_enables, T::lag_header_enables},
        {"Hash fields", T::ecmp_hash_fields, T::lag_hash_fields},
        {"General hash fields (ECMP)", T::ecmp_general_fields, T::ecmp_general_fields},
        {"LAG hash types", T::lag_hash_types, T::lag_hash_types},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heading);
        const auto rows = guide_rows(guide_section(guide, c.heading));
        std::set<std::string> ecmp_names, all_names;
        for (const auto &e : request_names(c.ecmp))
            ecmp_names.insert(e.name);
        for (const auto &e : request_names(c.lag))
            all_names.insert(e.name);
        all_names.insert(ecmp_names.begin(), ecmp_names.end());
        // Each accepted name, from either table, must have a row.
        for (const std::string &name : all_names) {
            const auto row = rows.find(name);
            if (row == rows.end()) {
                ADD_FAILURE() << name << " is accepted but missing from the guide";
                continue;
            }
            // Only where the ECMP and LAG tables differ must a row say "LAG only", and it must say
            // so exactly when ECMP does not accept the name.
            if (c.ecmp != c.lag) {
                EXPECT_EQ(row->second.find("LAG only") != std::string::npos, !ecmp_names.contains(name)) << row->second;
            }
        }
        // The other way round: every row must name an accepted name.
        for (const auto &[name, line] : rows)
            EXPECT_TRUE(all_names.contains(name)) << "the guide names " << name << ", which is not accepted";
    }
}

// The guide gives, for every header enable and hash field, the bit of the
// simulated switch's state that stands for it, and for every hash type the
// value of "type", so that a user can write a switch state of their own:
// each is what the reader itself sets for the name.
TEST(RequestGuide, GivesTheSwitchStateOfEveryName)
{
    const std::string guide = guide_text();
    // Every name of the hash model's one table of numbers.
    struct Case {
        const char *heading;
        std::span<const hash_calc::number_entry> table;
        bool fields;
    };
    const Case cases[] = {
        {"Header enables", hash_calc::header_enables, false},
        {"Hash fields", hash_calc::fields, true},
    };
    // The row must end with the member name in backticks, an optional "word N," with N from 0 to
    // 4, and the bit number.
    static const std::regex bit("\\| `(\\w+)`(?: word ([0-4]),)? bit ([0-9]+) \\|$");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heading);
        const auto rows = guide_rows(guide_section(guide, c.heading));
        for (const hash_calc::number_entry &e : c.table) {
            SCOPED_TRACE(e.name);
            const auto row = rows.find(e.name);
            ASSERT_NE(row, rows.end());
            std::smatch m;
            ASSERT_TRUE(std::regex_search(row->second, m, bit)) << row->second;
            const std::string member = m[1];
            const int word = m[2].matched ? std::stoi(m[2]) : -1;
            const int b = std::stoi(m[3]);
            hash_config guide_cfg{};
            // Builds the switch state the row describes, one bit in one member. Each bit's bound
            // matches the member's width, so the shift is defined.
            if (member == "outer_header_enables" && word < 0 && b < 16)
                guide_cfg.outer_header_enables = static_cast<uint16_t>(1u << b);
            else if (member == "inner_header_enables" && word < 0 && b < 16)
                guide_cfg.inner_header_enables = static_cast<uint16_t>(1u << b);
            else if (member == "outer_header_field_enables" && word >= 0 && b < 32)
                guide_cfg.outer_header_field_enables[word] = 1u << b;
            else if (member == "inner_header_fields_enable" && word < 0 && b < 64)
                guide_cfg.inner_header_fields_enable = uint64_t{1} << b;
            else if (member == "general_fields" && word < 0 && b < 32)
                guide_cfg.general_fields = 1u << b;
            else
                FAIL() << "no such bit: " << row->second;

            hash_config cfg{};
            const std::vector<int32_t> value = {e.number}, none;
            // A field is passed as the second list and a header enable as the first, each alone;
            // the result must equal the guide's state byte for byte.
            ASSERT_EQ(fd_status(c.fields ? __fetch_hash_config_from_hash_fields(none, value, &cfg)
                                         : __fetch_hash_config_from_hash_fields(value, none, &cfg)),
                      fd_status(ST_OK));
            EXPECT_EQ(std::memcmp(&cfg, &guide_cfg, sizeof cfg), 0) << row->second;
        }
    }

    const auto types = guide_rows(guide_section(guide, "Hash types"));
    for (const auto &e : request_names(request_name_table::hash_types))
        EXPECT_EQ(types.at(e.name).find("| `" + std::string(e.name) + "` | " + std::to_string(e.value) + " |"), 0u)
            << types.at(e.name);
}

// Every member name the readers look up, found or not, is in the guide. The
// requests open every object a reader descends into; their members are
// what the readers ask for.
TEST(RequestGuide, NamesEveryMemberTheReaderLooksUp)
{
    const std::string v4 = R"("layer2":{},"ipv4":{},"tcp_udp":{})";
    const std::string v6 = R"("layer2":{},"ipv6":{},"tcp_udp":{})";
    const std::string outer_only = R"(,"arp":{},"mpls":{},"vxlan_nvgre":{},"gre":{})";
    // Together the three requests open every object a reader descends into: IPv4 in the ECMP one
    // and IPv6 in the LAG one, with the members read in 'outer' only.
    const std::string requests[] = {
        R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"global":{}},"packet_info":{"ingress_port":"1",)"
        R"("outer":{)" +
            v4 + outer_only + R"(},"inner":{)" + v4 + "}}}}",
        R"({"lag_hash":{"offline":1,"lag_hash_config":{"per_port":1,"port":{"hash_param":{},)"
        R"("hash_field_enable_list":[],"hash_field_list":[]}},"packet_info":{"ingress_port":"1",)"
        R"("outer":{)" +
            v6 + outer_only + R"(},"inner":{)" + v6 + "}}}}",
        R"({"ecmp_rehash":{"hash_value":1}})",
    };
    const std::set<std::string> keys = flowdigest_test::names_looked_up(requests);

    const std::string guide = guide_text();
    // At least 50 names, so an empty collection cannot pass unnoticed.
    ASSERT_GE(keys.size(), 50u);
    for (const std::string &key : keys)
        EXPECT_NE(guide.find("`" + key + "`"), std::string::npos) << key << " is read but missing from the guide";
}

} // namespace
