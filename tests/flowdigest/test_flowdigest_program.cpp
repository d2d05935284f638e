// The flowdigest program run end to end: command line and exit statuses,
// usage on standard output or standard error, result bytes and result
// paths, the result file's safe replacement, results written through the
// program's own descriptors, to terminals and devices and into mounted
// files, another user's links and planted FIFOs and devices, a FIFO's
// reader that comes late, every line that names a path, small stacks and
// address spaces, and online requests against the simulated switch of the
// register access stand-in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "flowdigest.h"
#include "flowdigest_json_text.h"
#include "flowdigest_online.h"
#include "flowdigest_request.h"
#include "flowdigest_result.h"
#include "flowdigest_result_path.h"
#include "flowdigest_result_write.h"
#include "child_process.h"
#include "hash_takes_requests.h"
#include "log_capture.h"
#include "qzd_access_reg_sim.h"
#include "request_fixture.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "status_print.h"

#ifndef FLOWDIGEST_PROGRAM
#error "FLOWDIGEST_PROGRAM names the program under test"
#endif
#ifndef FLOWDIGEST_FAULT_PROGRAM
#error "FLOWDIGEST_FAULT_PROGRAM names the program's twin with the allocation fault injector"
#endif
#ifndef FLOWDIGEST_EXAMPLES
#error "FLOWDIGEST_EXAMPLES names the directory of sample requests"
#endif
#ifndef FLOWDIGEST_GUIDE
#error "FLOWDIGEST_GUIDE names the guide to writing requests"
#endif

namespace {

using flowdigest::chip_device_id_table;
using flowdigest::FLOWDIGEST_CHIP_GENERATIONS;
using flowdigest::HASH_REQUEST_LAG;
using flowdigest::request_records;
using flowdigest::ST_OK;
using testsupport::drain;
using testsupport::fd_status;
using testsupport::inode_of;
using testsupport::read_file;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchDir;

const std::string kProgram = FLOWDIGEST_PROGRAM;
const std::string kFaultProgram = FLOWDIGEST_FAULT_PROGRAM;
const std::string kExamples = FLOWDIGEST_EXAMPLES;

std::string example(const std::string &name)
{
    return kExamples + "/" + name;
}

std::string usage()
{
    return "Usage:\n\t " + kProgram + " -c <input_config_json_name> [ -o <output_result_json_name> ] [ -d ]\n";
}

// What the logging stand-in writes to standard error for one message.
std::string log_line(const std::string &text)
{
    return "FLOWDIGEST: " + text;
}

std::string ecmp_doc(uint32_t hash, int index)
{
    return "{\n\t\"ecmp_hash\":\t{\n\t\t\"hash_value\":\t" + std::to_string(hash) + ",\n\t\t\"ecmp_index\":\t" +
           std::to_string(index) + "\n\t}\n}";
}

std::string lag_doc(uint32_t hash, int index, int mc_index)
{
    return "{\n\t\"lag_hash\":\t{\n\t\t\"hash_value\":\t" + std::to_string(hash) + ",\n\t\t\"lag_index\":\t" +
           std::to_string(index) + ",\n\t\t\"lag_mc_index\":\t" + std::to_string(mc_index) + "\n\t}\n}";
}

std::string hash_only_doc(const char *key, uint32_t hash)
{
    return std::string("{\n\t\"") + key + "\":\t{\n\t\t\"hash_value\":\t" + std::to_string(hash) + "\n\t}\n}";
}

// The example text with one piece replaced.
std::string edited(const std::string &name, const std::string &from, const std::string &to)
{
    return flowdigest_test::replace_once(read_file(example(name)), from, to);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class Program : public ::testing::Test {
protected:
    ScratchDir dir;

    RunResult run(const std::vector<std::string> &args, RunOptions opt = {})
    {
        if (opt.cwd.empty())
            opt.cwd = dir.path();
        opt.unset_env.insert(opt.unset_env.end(), {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"});
        return testsupport::run_program(kProgram, args, opt);
    }
};

// ---------------------------------------------------------------------------
// Command line

TEST_F(Program, OptionsUsageAndExitStatus)
{
    dir.write("a.json", read_file(example("ecmp_rehash.json")));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::string missing = log_line("ERROR: No input json file (-c <input_config_json_name> is missing).\n");
    const std::string options = "the options are -c <input_config_json_name>, -o <output_result_json_name>, -d and -h";
    auto refused = [&](const std::string &line) { return log_line("ERROR: " + line + "\n") + usage(); };
    const Case cases[] = {
        {{"-h"}, 0, usage(), ""},
        {{"-c", "a.json", "-h"}, 0, usage(), ""},
        {{"-d", "-h", "-c", "a.json"}, 0, usage(), ""},
        // A command line that cannot run: one line naming the word and what
        // to write instead, the usage on standard error, status 4.
        {{"-x"}, 4, "", refused("Unknown option '-x': " + options + ".")},
        {{"-c", "a.json", "-dx"}, 4, "", refused("Unknown option '-x' in '-dx': " + options + ".")},
        {{"-x", "-h"}, 4, "", refused("Unknown option '-x': " + options + ".")},
        {{"--config", "a.json"},
         4,
         "",
         refused("Unknown option '--config': options are single letters; write -c a.json.")},
        {{"--output=r.json", "-c", "a.json"},
         4,
         "",
         refused("Unknown option '--output=r.json': options are single letters; write -o r.json.")},
        {{"--verbose"}, 4, "", refused("Unknown option '--verbose': " + options + ".")},
        {{"-c"}, 4, "", refused("Option '-c' needs an argument: write -c <input_config_json_name>.")},
        {{"-c", "a.json", "-o"}, 4, "", refused("Option '-o' needs an argument: write -o <output_result_json_name>.")},
        {{"a.json"}, 4, "", refused("'a.json' is no option's argument: write -c a.json.")},
        {{"stray", "-d"}, 4, "", refused("'stray' is no option's argument: write -c stray.")},
        {{"r.json", "-c", "a.json"}, 4, "", refused("'r.json' is no option's argument: write -o r.json.")},
        {{"-c", "a.json", "-o", "r.json", "more"},
         4,
         "",
         refused("'more' is no option's argument, and -c and -o are given: leave it out.")},
        {{"-c", "a.json", "--", "r.json"}, 4, "", refused("'r.json' is no option's argument: write -o r.json.")},
        {{"-"},
         4,
         "",
         refused("'-' is no option's argument: write -c /dev/stdin to read the request from standard input.")},
        {{"a\nFLOWDIGEST: forged"},
         4,
         "",
         refused("'a\\x0aFLOWDIGEST: forged' is no option's argument: write -c a\\x0aFLOWDIGEST: forged.")},
        // No -c: the line names the missing option.
        {{}, 4, "", missing + usage()},
        {{"-d"}, 4, "", missing + usage()},
        {{"-o", "r.json"}, 4, "", missing + usage()},
        // -c -: a file of that name, else the way to standard input.
        {{"-c", "-", "-o", "r.json"},
         4,
         "",
         log_line("Request file '-' does not exist: write -c /dev/stdin to read the request from standard input.\n") +
             log_line("Open - error, errno=2 (No such file or directory).\n") +
             log_line("ERROR: Fail to read json file (-), status:4\n")},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const auto &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.json"});

    // A file named "-" is read as any other.
    dir.write("-", read_file(example("ecmp_rehash.json")));
    const RunResult r = run({"-c", "-", "-o", "r.json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "r.json"), ecmp_doc(713, 11));
}

// A command line that the letters of one word or standard input explain is
// named with the command that runs, and that command runs.
TEST_F(Program, CommandLineMistakesNameTheCommandThatRuns)
{
    dir.write("req.json", read_file(example("ecmp_rehash.json")));
    const std::string program = "'" + kProgram + "'";
    const std::string missing = log_line("ERROR: No input json file (-c <input_config_json_name> is missing).\n");
    auto refused = [&](const std::string &line) { return log_line("ERROR: " + line + "\n") + usage(); };
    struct Case {
        const char *name;
        std::string command; // run by /bin/sh
        std::string err;
        std::string runs; // the command the line names, which runs
    };
    // clang-format off
    const Case cases[] = {
        {"-c took d", program + " -cd req.json -o out.json",
         refused("In '-cd', -c takes 'd' as its argument: write -d -c req.json."),
         program + " -d -c req.json -o out.json"},
        {"-c took d after -d", program + " -dcd req.json -o out.json",
         refused("In '-dcd', -c takes 'd' as its argument: write -d -c req.json."),
         program + " -d -c req.json -o out.json"},
        {"-o took d", program + " -c req.json -od out.json",
         refused("In '-od', -o takes 'd' as its argument: write -d -o out.json."),
         program + " -c req.json -d -o out.json"},
        {"a request piped in without -c", "cat req.json | " + program + " -o out.json",
         missing + log_line("ERROR: Standard input is a pipe: write -c /dev/stdin to read the request from it.\n") +
             usage(),
         "cat req.json | " + program + " -c /dev/stdin -o out.json"},
        {"a request redirected in without -c", program + " -o out.json < req.json",
         missing + log_line("ERROR: Standard input is a file: write -c /dev/stdin to read the request from it.\n") +
             usage(),
         program + " -c /dev/stdin -o out.json < req.json"},
        // Nothing to read there: the missing option alone.
        {"no -c from a terminal or device", program + " -o out.json < /dev/null", missing + usage(), ""},
        // "-" names no standard output: refused before anything is written.
        {"-o -", program + " -c req.json -o -",
         refused("-o - would write a file named '-': write -o /dev/stdout to write the result to standard output, or "
                 "-o ./- for a file of that name."),
         program + " -c req.json -o /dev/stdout"},
        {"-o- joined", program + " -c req.json -o-",
         refused("-o - would write a file named '-': write -o /dev/stdout to write the result to standard output, or "
                 "-o ./- for a file of that name."),
         program + " -c req.json -o ./-"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = testsupport::run_program("/bin/sh", {"-c", c.command}, RunOptions{dir.path()});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists(dir / "out.json"));
        EXPECT_FALSE(exists(dir / "-"));
        if (c.runs.empty())
            continue;
        const RunResult fixed =
            testsupport::run_program("/bin/sh", {"-c", c.runs + " > /dev/null"}, RunOptions{dir.path()});
        EXPECT_EQ(fixed.status, 0) << fixed.err;
        ::unlink((dir / "out.json").c_str());
        ::unlink((dir / "-").c_str());
    }
    // What the line says runs quiet, the result on standard output.
    const RunResult to_stdout =
        testsupport::run_program("/bin/sh", {"-c", program + " -c req.json -o /dev/stdout"}, RunOptions{dir.path()});
    EXPECT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.err, "");
    EXPECT_EQ(to_stdout.out, ecmp_doc(713, 11));
}

TEST_F(Program, FailuresWriteNoResult)
{
    const std::string good = read_file(example("ecmp_rehash.json"));
    struct Case {
        const char *name;
        std::string request; // empty: the request file does not exist
        std::vector<std::string> extra_args;
        int status;
        std::string last_error;
    };
    // clang-format off
    const Case cases[] = {
        {"no request file", "", {}, 4, "ERROR: Fail to read json file (req.json), status:4\n"},
        {"duplicate names", R"({"ecmp_rehash":{"hash_value":1},"ecmp_rehash":{}})", {}, 1,
         "ERROR: Fails to parse json file (req.json), result: 1\n"},
        {"not JSON", "{", {}, 2, "ERROR: Fails to parse json file (req.json), result: 2\n"},
        {"no request kind", "{}", {}, 3, "ERROR: Fails to parse json file (req.json), result: 3\n"},
        {"text after the document", good + R"(}}]]] garbage {"lag_hash":{}})", {}, 2,
         "ERROR: Fails to parse json file (req.json), result: 2\n"},
        {"zero byte after the document", good + std::string("\0{}", 3), {}, 2,
         "ERROR: Fails to parse json file (req.json), result: 2\n"},
        {"control byte between tokens", "{\x1f" + good.substr(1), {}, 2,
         "ERROR: Fails to parse json file (req.json), result: 2\n"},
        {"two request kinds", R"({"ecmp_hash":{},"lag_hash":{}})", {}, 4,
         "ERROR: Fails to parse json file (req.json), result: 4\n"},
        {"group too large", R"({"ecmp_rehash":{"hash_value":1,"ecmp_size":9000}})", {}, 4,
         "Fails to calculate hash value, status:-1\n"},
        {"same text", good, {"-o", "req.json"}, 4,
         "Cannot have input json file (req.json) the same as output json file (req.json)\n"},
        {"same file, other name", good, {"-o", "./req.json"}, 4,
         "Cannot have input json file (req.json) the same as output json file (./req.json)\n"},
        {"same file through a link", good, {"-o", "link.json"}, 4,
         "Cannot have input json file (req.json) the same as output json file (link.json)\n"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        if (!c.request.empty())
            d.write("req.json", c.request);
        ASSERT_EQ(symlink("req.json", (d / "link.json").c_str()), 0);
        std::vector<std::string> args = {"-c", "req.json"};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        if (c.extra_args.empty())
            args.insert(args.end(), {"-o", "out.json"});
        RunOptions opt;
        opt.cwd = d.path();
        opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};
        const RunResult r = testsupport::run_program(kProgram, args, opt);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        ASSERT_GE(r.err.size(), log_line(c.last_error).size());
        EXPECT_EQ(r.err.substr(r.err.size() - log_line(c.last_error).size()), log_line(c.last_error)) << r.err;
        EXPECT_FALSE(exists(d / "out.json"));
        if (!c.request.empty()) {
            EXPECT_EQ(read_file(d / "req.json"), c.request);
        }
    }
}

// ---------------------------------------------------------------------------
// Results

// End to end beside ResultFile.Documents (test_flowdigest_result): the
// values the calculation gives each request, and without a group size the
// notice and a document without indexes.
TEST_F(Program, ResultBytes)
{
    const std::string crc_seed = R"("hash_type": "CRC",
          "seed": 305419896)";
    struct Case {
        const char *name;
        std::string request;
        std::string result;
        bool size_missing;
    };
    const Case cases[] = {
        // The worked request, with every outer field named in the per-port form.
        {"ECMP CRC", read_file(example("ecmp_offline.json")), ecmp_doc(779, 7), false},
        {"ECMP CRC2", edited("ecmp_offline.json", "\"CRC\"", "\"CRC2\""), ecmp_doc(1734, 29), false},
        {"ECMP XOR", edited("ecmp_offline.json", "\"CRC\"", "\"XOR\""), ecmp_doc(1775, 52), false},
        {"ECMP RANDOM", edited("ecmp_offline.json", "\"CRC\"", "\"RANDOM\""), ecmp_doc(0, 0), false},
        {"ECMP CRC with seed", edited("ecmp_offline.json", "\"hash_type\": \"CRC\",\n          \"seed\": 0", crc_seed),
         ecmp_doc(1654, 47), false},
        {"ECMP symmetric", edited("ecmp_offline.json", "\"symmetric_hash\": 0", "\"symmetric_hash\": 1"),
         ecmp_doc(1367, 2), false},
        {"LAG TRV-4", read_file(example("lag_offline.json")), lag_doc(1812, 117, 44), false},
        {"rehash", read_file(example("ecmp_rehash.json")), ecmp_doc(713, 11), false},
        {"ECMP without group size", edited("ecmp_offline.json", "\"ecmp_size\": 100", "\"ecmp_size\": 0"),
         hash_only_doc("ecmp_hash", 779), true},
        {"LAG without group size", edited("lag_offline.json", "\"lag_size\": 300,", ""),
         hash_only_doc("lag_hash", 1812), true},
        // A RANDOM rehash passes the 32-bit value through, written unsigned.
        {"rehash above 2^31", R"({"ecmp_rehash":{"hash_type":"RANDOM","hash_value":4000000000,"ecmp_size":64,
                                                 "asic_type":"TRV-2"}})",
         ecmp_doc(4000000000u, 634016), false},
    };
    const std::string notice = log_line("Input hash size is missing or zero, hash index will not be calculated.\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("req.json", c.request);
        const RunResult r = run({"-c", "req.json", "-o", "result.json"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.size_missing ? notice : "");
        EXPECT_EQ(read_file(dir / "result.json"), c.result);
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"req.json", "result.json"}));
}

TEST_F(Program, DebugOption)
{
    const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", "result.json", "-d"});
    EXPECT_EQ(r.status, 0);
    // The hash library's trace of the selected fields.
    EXPECT_NE(r.out.find("Hashing by dmac: 0x101112131415\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hashing by outer l4 dport: 0x50\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "result.json"), ecmp_doc(779, 7));
}

// A misspelt member is ignored by the request's rules, and named: with -d
// on a debug line.
TEST_F(Program, DebugNamesMembersThatAreNotRead)
{
    dir.write("typo.json", edited("ecmp_offline.json", "\"ecmp_size\"", "\"ecmp_sz\""));
    const std::string notice = log_line("Input hash size is missing or zero, hash index will not be calculated.\n");
    const std::string line = "Member 'ecmp_sz' of 'ecmp_hash' is not read; check its spelling: did you mean "
                             "'ecmp_size'?\n";
    const std::regex named("FLOWDIGEST: flowdigest_request\\.cpp\\[[0-9]+\\]- name_unread_members: Member 'ecmp_sz' of "
                           "'ecmp_hash' is not read; check its spelling: did you mean 'ecmp_size'\\?\n");

    RunResult r = run({"-c", "typo.json", "-o", "result.json", "-d"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.err, named)) << r.err;
    EXPECT_EQ(read_file(dir / "result.json"), hash_only_doc("ecmp_hash", 779));

    // Without -d: the same line as a warning, the result without its index
    // and the notice.
    r = run({"-c", "typo.json", "-o", "result.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, log_line(line) + notice);
    EXPECT_EQ(read_file(dir / "result.json"), hash_only_doc("ecmp_hash", 779));

    // A request whose members are all read gets no such line.
    for (const char *request : {"ecmp_offline.json", "lag_offline.json", "ecmp_rehash.json"}) {
        SCOPED_TRACE(request);
        r = run({"-c", example(request), "-o", "result.json", "-d"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.find("is not read"), std::string::npos) << r.err;
    }
}

// An empty request text says so; from a stream, that nothing was read.
TEST_F(Program, EmptyRequestTextIsNamed)
{
    dir.write("empty.json", "");
    const std::string empty = "Request text is not JSON at line 1, column 1 (offset 0): the request text is empty";
    const std::string program = "'" + kProgram + "'";
    struct Case {
        const char *name;
        std::string command; // run by /bin/sh
        const char *path;    // as the last line names it
        bool stream;
    };
    const Case cases[] = {
        {"an empty file", program + " -c empty.json -o r.json", "empty.json", false},
        {"/dev/null", program + " -c /dev/null -o r.json", "/dev/null", true},
        {"an empty pipe", ": | " + program + " -c /dev/stdin -o r.json", "/dev/stdin", true},
        {"a FIFO whose writer closes at once", "mkfifo fifo && { : > fifo & } && " + program + " -c fifo -o r.json",
         "fifo", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir / "fifo").c_str());
        const RunResult r = testsupport::run_program("/bin/sh", {"-c", c.command}, RunOptions{dir.path()});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, log_line(empty + (c.stream ? "; nothing was read from the stream.\n" : ".\n")) +
                             log_line("Fail to parse string as a JSON root.\n") +
                             log_line("ERROR: Fails to parse json file (" + std::string(c.path) + "), result: 2\n"));
        EXPECT_FALSE(exists(dir / "r.json"));
    }
}

// When reading the request fails, its first line is the failure's; the
// run's warnings follow the failure's lines, each as it would have been
// written. A run that succeeds keeps every line in its order.
TEST_F(Program, FailureComesBeforeTheWarnings)
{
    const std::string fraction = "Member 'ecmp_rehash.seed' holds 1.5, not a whole number; read as 1.\n";
    const std::string size =
        "Member 'ecmp_rehash.ecmp_size' holds the string \"8\" where a number is read; read as 0: write 8, without "
        "quotes.\n";
    dir.write("bad.json", R"({"ecmp_rehash": {"seed": 1.5, "hash_value": 1, "asic_type": 100000}})");
    RunResult r = run({"-c", "bad.json", "-o", "r.json"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, log_line("Member 'ecmp_rehash.asic_type' holds the number 100000 where a string is required: "
                              "write a chip name, \"TRV\" or \"TRV-1\" (chip generation 0), \"TRV-2\" (1), "
                              "\"TRV-3\" (2) or \"TRV-4\" (3).\n") +
                         log_line("Fails to parse 'asic_type': unknown <not a string> \n") +
                         log_line("Fail to parse 'ecmp_rehash'.\n") +
                         log_line("ERROR: Fails to parse json file (bad.json), result: 4\n") + log_line(fraction));

    // A value out of range that ends the run comes before one read other
    // than as written.
    dir.write("big.json", R"({"ecmp_rehash": {"hash_type": "CRC", "seed": 1.5, "hash_value": 4294967296}})");
    r = run({"-c", "big.json", "-o", "r.json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find(log_line("Member 'ecmp_rehash.hash_value' holds 4294967296, above 4294967295, the largest "
                                  "32-bit number: give a number from 0 to 4294967295.\n")),
              0u)
        << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - log_line(fraction).size()), log_line(fraction)) << r.err;

    // Success: the warnings in their order, then the run's notices.
    dir.write("good.json", R"({"ecmp_rehash": {"seed": 1.5, "hash_value": 1, "ecmp_size": "8"}})");
    r = run({"-c", "good.json", "-o", "r.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, log_line(fraction) + log_line(size) +
                         log_line("Input hash size is missing or zero, hash index will not be calculated.\n"));
}

// Request text cannot start a log line of its own.
TEST_F(Program, RequestTextCannotForgeALogLine)
{
    const std::string forged = R"(x\nFLOWDIGEST: ERROR: forged\u001b[2J)";
    dir.write("req.json", R"({")" + forged + R"(":1,")" + forged + R"(":2})");
    const RunResult r = run({"-c", "req.json", "-o", "out.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("\nFLOWDIGEST: ERROR: forged"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(log_line("Invalid json element: duplicated items ('x\\x0aFLOWDIGEST: ERROR: "
                                  "forged\\x1b[2J').\n")),
              std::string::npos)
        << r.err;
}

// Text with the random part of a temporary file's name (".r.json." and 16
// hexadecimal digits) shown as such.
std::string random_part_named(const std::string &text)
{
    static const std::regex random("(/|^| )(\\.[^/ ]+\\.)[0-9a-f]{16},");
    return std::regex_replace(text, random, "$1$2<random>,");
}

// End to end beside ResultFile.ShortWriteKeepsThePreviousResult
// (test_flowdigest_result_write): a file-size limit (ulimit -f, SIGXFSZ
// left as the shell leaves it) fails the write that passes it: status 4,
// no temporary file left, the previous result kept; where nothing could be
// written, the line names the temporary file and EFBIG.
TEST_F(Program, ShortWriteKeepsThePreviousResult)
{
    const std::string refused =
        log_line("Fails to write json content (" + std::to_string(ecmp_doc(779, 7).size()) + ") to disk");
    struct Case {
        long limit;
        bool previous; // a previous result stands there
        std::string err;
    };
    const Case cases[] = {
        {20, true, refused + " (written :20).\n"},
        // A file system that takes nothing: the cause first, then the usual line.
        {0, true,
         log_line("Fails to write json content to the temporary file .result.json.<random>, errno=27 (File too "
                  "large).\n") +
             refused + " (written :-1).\n"},
        {0, false,
         log_line("Fails to write json content to the temporary file .result.json.<random>, errno=27 (File too "
                  "large).\n") +
             refused + " (written :-1).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.previous ? ", a previous result" : ", a new result"));
        unlink((dir / "result.json").c_str());
        if (c.previous)
            dir.write("result.json", "previous result");
        RunOptions opt;
        opt.file_size_limit = c.limit;
        const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", "result.json"}, opt);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(random_part_named(r.err),
                  c.err + log_line("ERROR: Fails to generate json file (result.json), status:4\n"));
        if (c.previous) {
            EXPECT_EQ(read_file(dir / "result.json"), "previous result");
            EXPECT_EQ(dir.names(), std::vector<std::string>{"result.json"});
        } else {
            EXPECT_EQ(dir.names(), std::vector<std::string>{});
        }
    }
}

// End to end beside ResultFile.OwnDescriptorsAreWrittenThrough
// (test_flowdigest_result_write): -o /dev/stdout names the run's own
// standard output, a pipe or a file, and the run ends with status 0.
TEST_F(Program, StandardOutputAsResult)
{
    const std::string req = example("ecmp_offline.json");
    RunResult r = run({"-c", req, "-o", "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, ecmp_doc(779, 7));

    // Standard output on a regular file: the file gets the result, the
    // name /dev/stdout stays what it was.
    RunOptions opt;
    opt.stdout_path = dir / "captured.json";
    r = run({"-c", req, "-o", "/dev/stdout"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "captured.json"), ecmp_doc(779, 7));
    EXPECT_TRUE(testsupport::is_symlink("/dev/stdout"));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"captured.json"});
}

// A shell's output redirected to a file, with the result written between
// two lines through the name of one of the program's descriptors: the three
// stay in order in the same file.
// End to end beside ResultFile.OwnDescriptorsAreWrittenThrough: a shell's
// redirections give the run the descriptors it writes through.
TEST_F(Program, ResultAmongRedirectedOutput)
{
    struct Case {
        const char *name;
        std::string line;
        std::string previous; // in the log before the command line runs
    };
    auto around = [](const std::string &name, const std::string &to, const std::string &redirection) {
        return "{ echo before" + to + "; \"$PROG\" -c \"$REQ\" -o " + name + "; s=$?; echo after" + to + "; } " +
               redirection + " log; exit $s";
    };
    const Case cases[] = {
        {"> log", around("/dev/stdout", "", ">"), "earlier\n"},
        {">> log", around("/dev/stdout", "", ">>"), "earlier\n"},
        {"/dev/fd/1", around("/dev/fd/1", "", ">"), ""},
        {"/proc/self/fd/1", around("/proc/self/fd/1", "", ">"), ""},
        {"/dev/stderr", around("/dev/stderr", " >&2", "2>"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = dir.write("log", c.previous);
        const ino_t ino = inode_of(log);
        RunOptions opt;
        opt.cwd = dir.path();
        opt.env = {{"PROG", kProgram}, {"REQ", example("ecmp_offline.json")}};
        opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};
        const RunResult r = testsupport::run_program("/bin/sh", {"-c", c.line}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string kept = c.line.find(">> log") != std::string::npos ? c.previous : "";
        EXPECT_EQ(read_file(log), kept + "before\n" + ecmp_doc(779, 7) + "after\n");
        EXPECT_EQ(inode_of(log), ino);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});
    }
}

// Standard output closed, or open for reading only: nothing to write to.
// End to end beside ResultFile.DescriptorsThatCannotTakeTheResult
// (test_flowdigest_result_path): a shell closes the run's standard output
// or opens it for reading; exit status 4 and the run's last line.
TEST_F(Program, UnusableStandardOutput)
{
    struct Case {
        const char *name;
        std::string result_path, redirection;
    };
    const Case cases[] = {
        {"closed", "/dev/stdout", ">&-"},
        {"closed, by its number", "/dev/fd/1", ">&-"},
        {"read-only", "/dev/stdout", "1</dev/null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions opt;
        opt.cwd = dir.path();
        opt.env = {{"PROG", kProgram}, {"REQ", example("ecmp_offline.json")}};
        opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};
        const RunResult r =
            testsupport::run_program("/bin/sh",
                                     {"-c", "exec \"$PROG\" -c \"$REQ\" -o " + c.result_path + " " + c.redirection},
                                     opt);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, log_line("Open " + c.result_path + " error, errno=9 (Bad file descriptor).\n") +
                             log_line("ERROR: Fails to generate json file (" + c.result_path + "), status:4\n"));
        EXPECT_TRUE(dir.names().empty());
    }
}

// A terminal (named or as standard output), /dev/null and a regular file
// get the result; a regular file is replaced by a new one, never written
// over.
// End to end beside ResultFile.SpecialFilesAreWrittenInPlace
// (test_flowdigest_result_write): a terminal as the run's standard output,
// exit status 0 and no line.
TEST_F(Program, TerminalNullAndRegularFile)
{
    const std::string req = example("ecmp_offline.json");
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw); // the bytes as written, no line ends added
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    for (const std::string &name : {std::string("/dev/stdout"), terminal}) {
        SCOPED_TRACE(name);
        RunOptions opt;
        opt.stdout_path = terminal;
        const RunResult r = run({"-c", req, "-o", name}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        // The terminal hands the text on by itself; wait until it is there.
        std::string shown;
        const std::string expected = ecmp_doc(779, 7);
        pollfd p{master, POLLIN, 0};
        while (shown.size() < expected.size() && poll(&p, 1, 30000) == 1) {
            char buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            shown.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(shown, expected);
    }
    close(slave);
    close(master);

    RunResult r = run({"-c", req, "-o", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    const std::string result = dir.write("result.json", "previous result");
    ASSERT_EQ(link(result.c_str(), (dir / "old.json").c_str()), 0);
    r = run({"-c", req, "-o", "result.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(result), ecmp_doc(779, 7));
    EXPECT_EQ(read_file(dir / "old.json"), "previous result");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"old.json", "result.json"}));
}

// The entries of the new /tmp that stand for the build and source trees
// where they lie in the old one (held by old_tmp): each is bound back to
// the same path, so the program, its libraries and the examples stay
// reachable. Their names, or what failed.
std::string bind_back_trees(int old_tmp, std::set<std::string> &bound)
{
    for (const std::string &p : {kProgram, kExamples}) {
        if (!p.starts_with("/tmp/"))
            continue;
        const std::string top = p.substr(5, p.find('/', 5) - 5);
        if (!bound.insert(top).second)
            continue;
        const std::string from = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + top, to = "/tmp/" + top;
        struct stat st;
        if (stat(from.c_str(), &st) != 0)
            return "stat " + top + ": " + std::strerror(errno);
        const int made =
            S_ISDIR(st.st_mode) ? mkdir(to.c_str(), 0755) : close(open(to.c_str(), O_CREAT | O_WRONLY, 0600));
        if (made != 0 || mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return "binding " + top + " back: " + std::strerror(errno);
    }
    return "";
}

// A result file mounted over the default result path, as a container's
// volume is: written in place, in the mounted file. /tmp is a file system
// of its own in a mount namespace of the test's, so nothing is mounted or
// written in the machine's /tmp; a build or a source tree in the old /tmp is
// bound back into it.
// End to end beside ResultFile.MountedResultFileIsWrittenInPlace
// (test_flowdigest_result_write): the default result path of a command
// line without -o, and its notice.
TEST_F(Program, MountedDefaultResultFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string host = dir.write("host.json", "the host's previous result");
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        const int keep = open(dir.path().c_str(), O_PATH | O_DIRECTORY); // /tmp may hide it
        const int old_tmp = open("/tmp", O_PATH | O_DIRECTORY);
        if (keep < 0 || old_tmp < 0 || mount("none", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            return std::string("a /tmp of its own: ") + std::strerror(errno);
        std::set<std::string> bound;
        if (const std::string failed = bind_back_trees(old_tmp, bound); !failed.empty())
            return failed;
        const char *path = "/tmp/ecmp_hash_result.json";
        std::ofstream(path) << "";
        const std::string source = "/proc/self/fd/" + std::to_string(keep) + "/host.json";
        if (mount(source.c_str(), path, nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind mount: ") + std::strerror(errno);
        RunOptions opt;
        opt.cwd = "/";
        opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};
        const RunResult r = testsupport::run_program(kProgram, {"-c", example("ecmp_offline.json")}, opt);
        std::string seen = "status " + std::to_string(r.status) + "\n" + r.err;
        for (const std::string &name : ScratchDir::names_of("/tmp"))
            if (!bound.count(name))
                seen += name + "\n";
        return seen;
    });
    if (report.starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "status 0\n" +
                          log_line("No output file name is specified, default file name "
                                   "/tmp/ecmp_hash_result.json would be used.\n") +
                          "ecmp_hash_result.json\n");
    EXPECT_EQ(read_file(host), ecmp_doc(779, 7));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"host.json"});
}

// Another local user's links around the result path, as that user would
// lay them out in a world-writable folder like /tmp: a link at the result's
// own name is replaced by root's result, never followed; a link standing for
// a folder of the path is refused. Root's folder and file stay as they were.
// End to end beside ResultFile.PlantedLinksAreReplaced and
// OnlyOurOwnAndRootsLinksAreFollowed (test_flowdigest_result_path): the
// other user lays the links out, and a refusal ends the run with status 4
// and its last line.
TEST_F(Program, AnotherUsersLinksInTheResultPath)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    struct Case {
        const char *name;
        mode_t folder_mode;  // of their folder x, made in the shared folder
        std::string link;    // their link, below the shared folder
        std::string target;  // below root's folder
        std::string result;  // the result path, below the shared folder
        std::string refused; // the link the refusal names; empty: written
    };
    const Case cases[] = {
        {"a link to root's file in their folder", 0755, "x/result.json", "v.txt", "x/result.json", ""},
        {"a link to root's file in their world-writable folder", 01777, "x/result.json", "v.txt", "x/result.json", ""},
        {"a link to root's folder in their folder", 0755, "x/sub", "", "x/sub/new.json", "x/sub"},
        {"a link to root's folder in the shared folder", 0, "y", "", "y/new.json", "y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
        const std::string shared = d / "tmp", root_owned = d / "root-owned";
        ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(root_owned.c_str(), 0755), 0);
        d.write("root-owned/v.txt", "root's file");
        const std::string target = c.target.empty() ? root_owned : root_owned + "/" + c.target;
        ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                       [&] {
                                           umask(0);
                                           if (c.folder_mode && mkdir((shared + "/x").c_str(), c.folder_mode) != 0)
                                               return std::string("mkdir: ") + std::strerror(errno);
                                           if (symlink(target.c_str(), (shared + "/" + c.link).c_str()) != 0)
                                               return std::string("symlink: ") + std::strerror(errno);
                                           return std::string();
                                       }),
                  "");
        const std::string path = shared + "/" + c.result;
        const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", path});
        if (c.refused.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            struct stat st;
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(read_file(path), ecmp_doc(779, 7));
        } else {
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.err, log_line("Open " + path + " refused: the link " + shared + "/" + c.refused +
                                      " in its path belongs to user 65534.\n") +
                                 log_line("Open " + path + " error, errno=13 (Permission denied).\n") +
                                 log_line("ERROR: Fails to generate json file (" + path + "), status:4\n"));
        }
        EXPECT_EQ(read_file(root_owned + "/v.txt"), "root's file");
        EXPECT_EQ(ScratchDir::names_of(root_owned), std::vector<std::string>{"v.txt"});
    }
}

// The program started, blocked in opening the FIFO at the result path for
// writing (the openat of its name), or ended: whichever comes first.
enum class FifoWait { waiting, ended, unseen };

FifoWait wait_for_fifo_open(pid_t pid, const std::string &name)
{
    const std::string syscall_file = "/proc/" + std::to_string(pid) + "/syscall";
    // The limit only guards against a hang.
    for (int polls = 0; polls < 60000; polls++) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return FifoWait::ended;
        std::ifstream in(syscall_file);
        if (!in)
            return FifoWait::unseen;
        // "running" while it runs, else the call's number and arguments.
        long nr = -1;
        unsigned long dir_fd = 0, name_at = 0;
        in >> nr >> std::hex >> dir_fd >> name_at;
        if (nr == 257 && in) { // openat
            std::string seen(name.size() + 1, '\0');
            iovec local{seen.data(), seen.size()};
            iovec remote{reinterpret_cast<void *>(name_at), seen.size()};
            if (process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(seen.size()) &&
                seen == name + std::string(1, '\0'))
                return FifoWait::waiting;
        }
        usleep(1000);
    }
    return FifoWait::unseen;
}

// A FIFO named on purpose gets the result through its reader: the program
// waits for one, as a shell's redirection does, and a reader that comes
// after the program is already waiting gets the whole text.
// End to end beside ResultFile.SpecialFilesAreWrittenInPlace, whose FIFO
// has its reader before the write: here the run waits in its open until
// a reader comes, and ends with status 0.
TEST_F(Program, FifoGetsTheResultThroughALateReader)
{
    const std::string fifo = dir / "ff";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ScratchDir outputs;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int err = open((outputs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (chdir(dir.path().c_str()) != 0 || err < 0 || dup2(err, 1) < 0 || dup2(err, 2) < 0)
            _exit(121);
        unsetenv("QZDREG_SIM_STATE");
        unsetenv("QZDREG_SIM_LOG");
        execl(kProgram.c_str(), kProgram.c_str(), "-c", example("ecmp_offline.json").c_str(), "-o", "ff", nullptr);
        _exit(122);
    }
    const FifoWait seen = wait_for_fifo_open(pid, "ff");
    if (seen == FifoWait::unseen) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "cannot see the program's system calls in /proc";
    }
    EXPECT_EQ(seen, FifoWait::waiting) << "the program ended before a reader came: " << read_file(outputs / "err");

    std::string got;
    if (seen == FifoWait::waiting) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        // Until the program closes its end; the time limit only guards
        // against a hang.
        pollfd p{reader, POLLIN, 0};
        while (reader >= 0 && poll(&p, 1, 60000) == 1) {
            char buf[256];
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EAGAIN)
                break;
        }
        close(reader);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(outputs / "err"), "");
    EXPECT_EQ(got, ecmp_doc(779, 7));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"ff"});
}

// ---------------------------------------------------------------------------
// The result path's links of processes, hard-linked links, failed in-place
// writes, another user's FIFO, owners, and the answers around the walk

// Another user's process that holds root's 0600 file by an O_PATH
// descriptor, has its working folder in root's folder and is not dumpable
// (so /proc shows its links as root's): none of its links is followed.
// End to end beside ResultFile.OnlyTrustedProcessesLinksAreFollowed
// (test_flowdigest_result_path): exit status 4 and the run's last line.
TEST_F(Program, AnotherUsersProcessLinksAreNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string root_owned = dir / "root-owned";
    ASSERT_EQ(mkdir(root_owned.c_str(), 0755), 0);
    const std::string victim = dir.write("root-owned/v.txt", "root's file");
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    testsupport::HoldingChild holder([&]() -> std::string {
        const int fd = open(victim.c_str(), O_PATH);
        if (fd < 0 || dup2(fd, 3) != 3 || chdir(root_owned.c_str()) != 0)
            return std::string("holding: ") + std::strerror(errno);
        const std::string failed = testsupport::become_user(testsupport::kNobody);
        if (!failed.empty())
            return failed;
        return prctl(PR_SET_DUMPABLE, 0) == 0 ? std::string() : std::strerror(errno);
    });
    ASSERT_EQ(holder.ready(), "");
    struct Case {
        std::string path, link;
    };
    const Case cases[] = {
        {holder.proc("fd/3"), holder.proc("fd/3")},
        {holder.proc("cwd/v.txt"), holder.proc("cwd")},
        {holder.proc("root") + victim, holder.proc("root")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", c.path});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, log_line("Open " + c.path + " refused: the link " + c.link +
                                  " in its path belongs to user 65534.\n") +
                             log_line("Open " + c.path + " error, errno=13 (Permission denied).\n") +
                             log_line("ERROR: Fails to generate json file (" + c.path + "), status:4\n"));
        EXPECT_EQ(read_file(victim), "root's file");
        EXPECT_EQ(ScratchDir::names_of(root_owned), std::vector<std::string>{"v.txt"});
    }
}

// A link of a process leads where the kernel resolves it: into the mounts
// of the process's mount namespace, and into the folder that a descriptor
// holds though a file system has since been mounted over it.
// End to end beside the ResultFile test of the same name
// (test_flowdigest_result_path): /proc/self/fd/9 is the run's own
// descriptor, inherited as a shell's 9<m/sub gives it; exit status 0.
TEST_F(Program, ProcessLinksLeadWhereTheKernelResolvesThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string d = dir / "d";
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    testsupport::HoldingChild other_namespace(testsupport::tmpfs_in_own_namespace(d));
    if (other_namespace.ready().starts_with(testsupport::kNoMountNamespace))
        GTEST_SKIP() << other_namespace.ready();
    ASSERT_EQ(other_namespace.ready(), "");
    const std::string through_root = other_namespace.proc("root") + d + "/r.json";
    RunResult r = run({"-c", example("ecmp_offline.json"), "-o", through_root});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(through_root), ecmp_doc(779, 7));
    EXPECT_TRUE(ScratchDir::names_of(d).empty());

    // Descriptor 9 of m/sub, as a shell's 9<m/sub gives it, then a file
    // system on m.
    const std::string m = dir / "m";
    ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((m + "/sub").c_str(), 0755), 0);
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        const int held = open((m + "/sub").c_str(), O_RDONLY | O_DIRECTORY);
        if (held < 0 || dup2(held, 9) != 9)
            return std::string("descriptor 9: ") + std::strerror(errno);
        if (mount("none", m.c_str(), "tmpfs", 0, "size=64k") != 0 || mkdir((m + "/sub").c_str(), 0755) != 0)
            return std::string("tmpfs: ") + std::strerror(errno);
        const RunResult in_ns = run({"-c", example("ecmp_offline.json"), "-o", "/proc/self/fd/9/r.json"});
        std::string seen = "status " + std::to_string(in_ns.status) + "\n" + in_ns.err;
        for (const std::string &n : ScratchDir::names_of(m + "/sub"))
            seen += "in the mounted sub: " + n + "\n";
        return seen;
    });
    EXPECT_EQ(report, "status 0\n");
    EXPECT_EQ(read_file(m + "/sub/r.json"), ecmp_doc(779, 7));
}

// Sets fs.protected_hardlinks to 0 for as long as it lives, where the test
// may, and puts the previous value back. The setting is the whole machine's:
// the tests that change it, in any run on the machine, take turns.
class HardlinksUnprotected {
public:
    HardlinksUnprotected()
    {
        lock_fd_ = open("/tmp/.flowdigest_protected_hardlinks.lock", O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (lock_fd_ < 0 || flock(lock_fd_, LOCK_EX) != 0) {
            why_not_ = std::string("no turn to change ") + kPath + ": " + std::strerror(errno);
            return;
        }
        previous_ = read_file(kPath);
        if (previous_.empty())
            why_not_ = std::string(kPath) + " cannot be read";
        else if (!write_value("0"))
            why_not_ = std::string(kPath) + " cannot be set: " + std::strerror(errno);
    }
    ~HardlinksUnprotected()
    {
        if (why_not_.empty()) {
            EXPECT_TRUE(write_value(previous_));
        }
        if (lock_fd_ >= 0)
            close(lock_fd_); // the next one's turn
    }
    HardlinksUnprotected(const HardlinksUnprotected &) = delete;
    HardlinksUnprotected &operator=(const HardlinksUnprotected &) = delete;

    // Empty when the setting is 0.
    const std::string &why_not() const { return why_not_; }

private:
    static constexpr const char *kPath = "/proc/sys/fs/protected_hardlinks";

    static bool write_value(const std::string &value)
    {
        const int fd = open(kPath, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool done = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        return close(fd) == 0 && done;
    }

    int lock_fd_ = -1;
    std::string previous_;
    std::string why_not_;
};

// With fs.protected_hardlinks at 0, another user hard-links root's own
// links and FIFO into a shared folder: the names carry root as their owner,
// yet root's result replaces them and follows none; a hard-linked link that
// stands for a folder is refused.
// End to end beside ResultFile.HardLinkedLinksAndFifosAreNotFollowed
// (test_flowdigest_result_path): the other user makes the names; exit
// statuses and the run's last line.
TEST_F(Program, HardLinkedRootLinksAreNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string root_owned = dir / "root-owned", shared = dir / "tmp";
    ASSERT_EQ(mkdir(root_owned.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir.write("root-owned/v.txt", "root's file");
    ASSERT_EQ(symlink(victim.c_str(), (root_owned + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink(root_owned.c_str(), (root_owned + "/to-folder").c_str()), 0);
    ASSERT_EQ(mkfifo((root_owned + "/fifo").c_str(), 0600), 0);
    const int reader = open((root_owned + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        const HardlinksUnprotected unprotected;
        if (!unprotected.why_not().empty()) {
            close(reader);
            GTEST_SKIP() << unprotected.why_not();
        }
        ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                       [&] {
                                           for (const char *name : {"to-file", "to-folder", "fifo"})
                                               if (link((root_owned + "/" + name).c_str(),
                                                        (shared + "/" + name).c_str()) != 0)
                                                   return name + std::string(": ") + std::strerror(errno);
                                           return std::string();
                                       }),
                  "");
    }
    struct Case {
        std::string path, refused_link;
    };
    const Case cases[] = {
        {shared + "/to-file", ""},
        {shared + "/fifo", ""},
        {shared + "/to-folder/new.json", shared + "/to-folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", c.path});
        if (c.refused_link.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            struct stat st;
            ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode)); // else reading it could wait on the FIFO
            EXPECT_EQ(read_file(c.path), ecmp_doc(779, 7));
        } else {
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.err, log_line("Open " + c.path + " refused: the link " + c.refused_link +
                                      " in its path has 2 names, so anyone may have linked it there.\n") +
                                 log_line("Open " + c.path + " error, errno=13 (Permission denied).\n") +
                                 log_line("ERROR: Fails to generate json file (" + c.path + "), status:4\n"));
        }
    }
    EXPECT_EQ(read_file(victim), "root's file");
    EXPECT_EQ(drain(reader), "");
    close(reader);
    EXPECT_EQ(ScratchDir::names_of(root_owned), (std::vector<std::string>{"fifo", "to-file", "to-folder", "v.txt"}));
}

// With fs.protected_hardlinks at 0, another user links root's 0600 device
// into a shared folder, as in a container's tree: root's result at that
// name replaces the link, and the device gets nothing (it refuses what is
// written to it, as /dev/full, so a write would show). On a tmpfs in a
// mount namespace of its own.
// End to end beside ResultFile.HardLinkedDevicesAreReplaced
// (test_flowdigest_result_path): the other user makes the name; exit
// status 0 and no line.
TEST_F(Program, HardLinkedRootDeviceIsNotWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string m = dir / "m", device = m + "/root/full", linked = m + "/tmp/r.json";
    ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
    const HardlinksUnprotected unprotected;
    if (!unprotected.why_not().empty())
        GTEST_SKIP() << unprotected.why_not();
    const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
        if (mount("none", m.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
            return std::string("[tmpfs] ") + std::strerror(errno);
        if (mkdir((m + "/root").c_str(), 0755) != 0 || mkdir((m + "/tmp").c_str(), 0777) != 0 ||
            chmod((m + "/tmp").c_str(), 01777) != 0 || mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
            return std::string("[set-up] ") + std::strerror(errno);
        const std::string linking = testsupport::as_user(testsupport::kNobody, [&] {
            return link(device.c_str(), linked.c_str()) == 0 ? "" : std::strerror(errno);
        });
        if (!linking.empty())
            return "[link] " + linking;
        const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", linked});
        std::string seen = "status " + std::to_string(r.status) + "\n" + r.err;
        struct stat st;
        if (lstat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || st.st_nlink != 1)
            seen += "the device is not as it was\n";
        if (lstat(linked.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || read_file(linked) != ecmp_doc(779, 7))
            seen += "no result at the linked name\n";
        return seen;
    });
    if (report.starts_with(testsupport::kNoMountNamespace) || report.starts_with("[tmpfs]"))
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "status 0\n");
}

// A result file mounted at the result path is written in place: a write
// that the file size limit stops, or a file system with no room for the
// new text, leaves its previous content byte for byte.
// End to end beside ResultFile.FailedInPlaceWriteKeepsThePreviousContent
// and InPlaceWriteReservesItsSpaceFirst (test_flowdigest_result_write): a
// file size limit of the run in place of a write call swapped in; exit
// status 4 and the run's last line.
TEST_F(Program, MountedResultFileKeepsItsContentWhenTheWriteFails)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const std::string len = std::to_string(ecmp_doc(779, 7).size());
    struct Case {
        const char *name;
        bool full; // on a full file system, the start of the file holding no data yet
        std::string err;
    };
    const Case cases[] = {
        {"the size limit stops the write", false,
         log_line("Fails to write json content (" + len + ") to disk (written :10).\n")},
        {"the file system is full", true,
         log_line("Fails to reserve " + len +
                  " bytes for json content in result.json (fallocate), errno=28 (No space "
                  "left on device).\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir outside;
        const std::string result = dir.write("result.json", "");
        const std::string report = testsupport::in_mount_namespace([&]() -> std::string {
            if (c.full && mount("none", outside.path().c_str(), "tmpfs", 0, "size=64k") != 0)
                return std::string("tmpfs: ") + std::strerror(errno);
            const std::string host = outside / "host.json";
            const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || pwrite(fd, "previous result", 15, c.full ? 4096 : 0) != 15 || close(fd) != 0)
                return "no previous result";
            if (c.full) {
                const int filler = open((outside / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                const std::string block(4096, 'f');
                while (write(filler, block.data(), block.size()) > 0) {
                }
                close(filler);
            }
            const std::string before = read_file(host);
            if (mount(host.c_str(), result.c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("bind mount: ") + std::strerror(errno);
            RunOptions opt;
            opt.file_size_limit = c.full ? -1 : 10;
            const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", "result.json"}, opt);
            std::string seen = "status " + std::to_string(r.status) + "\n" + r.err;
            if (read_file(host) != before)
                seen += "the previous content changed: " + read_file(host) + "\n";
            return seen;
        });
        if (report.starts_with(testsupport::kNoMountNamespace))
            GTEST_SKIP() << report;
        EXPECT_EQ(report,
                  "status 4\n" + c.err + log_line("ERROR: Fails to generate json file (result.json), status:4\n"));
        unlink(result.c_str());
    }
}

// Another user's FIFO in that user's folder, with no reader: the run ends
// at once, status 4, with a line naming the FIFO and its owner.
// End to end beside ResultFile.AnotherUsersFifoWithoutAReaderIsRefused
// (test_flowdigest_result_write): the run itself ends, status 4 and its
// last line.
TEST_F(Program, AnotherUsersFifoWithoutAReaderEndsTheRun)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string theirs = dir / "theirs", path = theirs + "/r.json";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                   [&] { return mkfifo(path.c_str(), 0644) == 0 ? "" : std::strerror(errno); }),
              "");
    RunOptions opt;
    opt.time_limit_s = 60;
    const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", path}, opt);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, log_line("Open " + path + " refused: the FIFO " + path + " of user 65534 has no reader.\n") +
                         log_line("Open " + path + " error, errno=6 (No such device or address).\n") +
                         log_line("ERROR: Fails to generate json file (" + path + "), status:4\n"));
}

// Root's run over another user's result in that user's folder leaves that
// user's file, mode included, and that user's next run replaces it; and
// that user's run replaces root's result there, which it may not open.
// End to end beside the ResultFile test of the same name
// (test_flowdigest_result_write): the runs of two users one after the
// other, each with its exit status.
TEST_F(Program, ReplacedResultKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string theirs = dir / "theirs", path = theirs + "/r.json";
    ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(chown(theirs.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    const auto run_as_nobody = [&] {
        return testsupport::as_user(testsupport::kNobody, [&] {
            RunOptions opt;
            opt.cwd = "/";
            opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};
            const RunResult r =
                testsupport::run_program(kProgram, {"-c", example("lag_offline.json"), "-o", path}, opt);
            return "status " + std::to_string(r.status) + "\n" + r.err;
        });
    };
    const auto owner_and_mode = [&] {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 ? std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                                                   std::to_string(st.st_mode & 07777)
                                             : std::string("missing");
    };

    ASSERT_EQ(run_as_nobody(), "status 0\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    RunResult r = run({"-c", example("ecmp_offline.json"), "-o", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(owner_and_mode(), "65534:65534 " + std::to_string(0600));
    EXPECT_EQ(read_file(path), ecmp_doc(779, 7));
    EXPECT_EQ(run_as_nobody(), "status 0\n");
    EXPECT_EQ(read_file(path), lag_doc(1812, 117, 44));

    ASSERT_EQ(unlink(path.c_str()), 0);
    r = run({"-c", example("ecmp_offline.json"), "-o", path}); // root's own, 0644 under the test's mask
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(run_as_nobody(), "status 0\n");
    EXPECT_EQ(owner_and_mode().substr(0, 12), "65534:65534 ");
    EXPECT_EQ(read_file(path), lag_doc(1812, 117, 44));
    EXPECT_EQ(ScratchDir::names_of(theirs), std::vector<std::string>{"r.json"});
}

// A file of root's that another user may write (mode 0666), hard-linked or
// moved by her to the result's name in a sticky world-writable folder, as
// /tmp: root's run replaces it, and she cannot write the new result; the
// file she planted keeps its content and mode.
// End to end beside ResultFile.PlantedFileDoesNotWidenTheResult
// (test_flowdigest_result_write): the other user plants the file; the
// run's exit status and no line.
TEST_F(Program, PlantedFileDoesNotWidenTheResult)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir / "shared", keep = dir / "keep", drop = dir / "drop", path = shared + "/r.json";
    for (const std::string &d : {shared, keep, drop})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(drop.c_str(), 0777), 0);
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "linked");
        unlink(path.c_str());
        const std::string file = dir.write(moved ? "drop/file" : "keep/file", "root's file");
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                       [&] {
                                           const int rc = moved ? rename(file.c_str(), path.c_str())
                                                                : link(file.c_str(), path.c_str());
                                           return rc == 0 ? std::string() : std::strerror(errno);
                                       }),
                  "");
        const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(path), ecmp_doc(779, 7));
        EXPECT_EQ(testsupport::mode_of(path) & 022, 0u);
        EXPECT_EQ(testsupport::as_user(testsupport::kNobody,
                                       [&] {
                                           const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
                                           if (fd >= 0)
                                               close(fd);
                                           return fd >= 0 ? "writes" : std::strerror(errno);
                                       }),
                  std::strerror(EACCES));
        struct stat st;
        char content[32] = {};
        ASSERT_EQ(fstat(held, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u);
        EXPECT_EQ(pread(held, content, sizeof content - 1, 0), 11);
        EXPECT_STREQ(content, "root's file");
        close(held);
        EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"r.json"});
    }
}

// In a folder of root's that a group may write (not the world), a member of
// the group replaces root's result with her FIFO and reads from it: root's
// run replaces her FIFO with its result, and she reads nothing.
// End to end beside ResultFile.PlantedSpecialFilesAreReplaced
// (test_flowdigest_result_path): the group member's swap over root's
// previous result and her reader, which stays until after the run.
TEST_F(Program, GroupMembersFifoGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string team = dir / "team", path = team + "/r.json", fifo = team + "/fifo";
    ASSERT_EQ(mkdir(team.c_str(), 0775), 0);
    ASSERT_EQ(chmod(team.c_str(), 0775), 0);
    ASSERT_EQ(chown(team.c_str(), 0, testsupport::kNobody), 0); // her own group
    ASSERT_EQ(run({"-c", example("ecmp_offline.json"), "-o", path}).status, 0);
    int reader = -1;
    testsupport::LoopingChild her(
        [&]() -> std::string {
            const std::string failed = testsupport::become_user(testsupport::kNobody);
            if (!failed.empty())
                return failed;
            if (mkfifo(fifo.c_str(), 0644) != 0 || (reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) < 0 ||
                rename(fifo.c_str(), path.c_str()) != 0)
                return std::strerror(errno);
            return std::string();
        },
        [&](const testsupport::LoopingChild::Stopping &stopping) {
            size_t got = 0;
            for (bool last = false; !last;) {
                last = stopping(10);
                got += drain(reader).size();
            }
            return "read " + std::to_string(got) + " bytes";
        });
    ASSERT_EQ(her.ready(), "");
    RunOptions opt;
    opt.time_limit_s = 60;
    const RunResult r = run({"-c", example("lag_offline.json"), "-o", path}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(her.stop(), "read 0 bytes");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)); // else reading it could wait on the FIFO
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(read_file(path), lag_doc(1812, 117, 44));
    EXPECT_EQ(ScratchDir::names_of(team), std::vector<std::string>{"r.json"});
}

// Root writes proj/sub/../out.json 300 times over while the owner of proj
// moves sub back and forth between proj and a sticky shared folder that
// holds a third user's out.json: a ".." from sub leads only back to proj.
// Each run writes proj/out.json, or finds no sub in proj, or finds that
// sub was moved while the path was walked and says so; the third user's
// file is never touched. The counts of each are recorded.
// End to end beside ResultFile.DotDotLeavesTheFolderReached
// (test_flowdigest_result_path): the other user's moves while the runs walk
// the path, exit statuses and the runs' lines.
TEST_F(Program, DotDotFromAMovedFolderLeadsNowhereElse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string proj = dir / "proj", sub = proj + "/sub", shared = dir / "shared", away = shared + "/sub";
    ASSERT_EQ(mkdir(proj.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chown(proj.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    ASSERT_EQ(chown(sub.c_str(), testsupport::kNobody, testsupport::kNobody), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string theirs = dir.write("shared/out.json", "a third user's file");
    ASSERT_EQ(chown(theirs.c_str(), 12345, 12345), 0);
    const ino_t theirs_ino = inode_of(theirs);
    testsupport::LoopingChild mover([] { return testsupport::become_user(testsupport::kNobody); },
                                    [&](const testsupport::LoopingChild::Stopping &stopping) {
                                        unsigned long moves = 0;
                                        while (!stopping(0)) {
                                            if (rename(sub.c_str(), away.c_str()) == 0)
                                                moves++;
                                            if (rename(away.c_str(), sub.c_str()) == 0)
                                                moves++;
                                        }
                                        return moves > 0 ? std::string() : std::string("no move");
                                    });
    ASSERT_EQ(mover.ready(), "");
    const std::string path = sub + "/../out.json", meant = proj + "/out.json";
    const std::string failed = log_line("ERROR: Fails to generate json file (" + path + "), status:4\n");
    const std::vector<std::pair<const char *, std::string>> outcomes = {
        {"written in proj", "0\n"},
        {"no sub in proj",
         "4\n" + log_line("Open " + path + " error, errno=2 (No such file or directory).\n") + failed},
        {"sub moved during the walk",
         "4\n" +
             log_line("Open " + path + " refused: the folder " + sub +
                      " was moved while the path was walked, so its \"..\" is not the folder it was found in.\n") +
             log_line("Open " + path + " error, errno=11 (Resource temporarily unavailable).\n") + failed},
    };
    std::vector<int> met(outcomes.size());
    std::vector<std::string> problems;
    constexpr int kRuns = 300;
    for (int run_no = 0; run_no < kRuns; run_no++) {
        unlink(meant.c_str());
        RunOptions opt;
        opt.time_limit_s = 60;
        const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", path}, opt);
        const std::string report = std::to_string(r.status) + "\n" + r.err;
        const auto at =
            std::find_if(outcomes.begin(), outcomes.end(), [&](const auto &o) { return o.second == report; });
        if (at == outcomes.end())
            problems.push_back("run " + std::to_string(run_no) + ": " + report);
        else
            met[static_cast<size_t>(at - outcomes.begin())]++;
        if (r.status == 0 && read_file(meant) != ecmp_doc(779, 7))
            problems.push_back("run " + std::to_string(run_no) + ": status 0 without the result in proj");
        if (read_file(theirs) != "a third user's file" || inode_of(theirs) != theirs_ino)
            problems.push_back("run " + std::to_string(run_no) + ": the third user's file was replaced");
        if (!problems.empty())
            break;
    }
    EXPECT_EQ(mover.stop(), "");
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(ScratchDir::names_of(shared), std::vector<std::string>{"out.json"});
    const std::vector<std::string> in_proj = ScratchDir::names_of(proj); // no temporary file left
    EXPECT_TRUE(in_proj == std::vector<std::string>{"sub"} || in_proj == (std::vector<std::string>{"out.json", "sub"}));
    for (size_t i = 0; i < outcomes.size(); i++)
        RecordProperty(outcomes[i].first, met[i]);
}

// Around the walk: the request check compares the request with what the
// walk reaches, so another user's link to the request at the result's name
// is replaced; a link text is walked apart from the rest of the path; the
// result path is escaped in every line; and a user who is not root learns
// whose entry in a sticky folder blocks the result.
// End to end beside ResultFile.ResultPathReachesWhatTheWalkReaches,
// LinksFollowedAreBounded (test_flowdigest_result_path),
// PathsInLinesAreEscaped and BlockedMoveNamesTheEntryInTheWay
// (test_flowdigest_result_write): the run's own check of -c against -o,
// exit statuses and the run's last line.
TEST_F(Program, AnswersAroundTheWalk)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir / "tmp";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string request = dir.write("req.json", read_file(example("ecmp_offline.json")));

    // Their link to the request at the result's name.
    const std::string link = shared + "/result.json";
    ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                   [&] {
                                       return symlink(request.c_str(), link.c_str()) == 0 ? "" : std::strerror(errno);
                                   }),
              "");
    RunResult r = run({"-c", "req.json", "-o", link});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(testsupport::is_symlink(link));
    EXPECT_EQ(read_file(link), ecmp_doc(779, 7));
    EXPECT_EQ(read_file(request), read_file(example("ecmp_offline.json")));

    // A link whose text and the rest of the path are longer than a path.
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    std::string long_text;
    while (long_text.size() < PATH_MAX - 8)
        long_text += "./";
    long_text += "out";
    ASSERT_EQ(symlink(long_text.c_str(), (dir / "long").c_str()), 0);
    r = run({"-c", "req.json", "-o", "long/./././././r.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out/r.json"), ecmp_doc(779, 7));

    // A line end in the result path.
    const std::string forged = "missing/\nFLOWDIGEST: forged.json", shown = "missing/\\x0aFLOWDIGEST: forged.json";
    r = run({"-c", "req.json", "-o", forged});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, log_line("Open " + shown + " error, errno=2 (No such file or directory).\n") +
                         log_line("ERROR: Fails to generate json file (" + shown + "), status:4\n"));
    ASSERT_EQ(mkdir((dir / "missing").c_str(), 0755), 0);
    dir.write(forged, read_file(request));
    r = run({"-c", forged, "-o", forged});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err,
              log_line("Cannot have input json file (" + shown + ") the same as output json file (" + shown + ")\n"));

    // Their run, and another user's entry in the sticky folder.
    const std::string blocked = shared + "/blocked.json";
    ASSERT_EQ(symlink("elsewhere", blocked.c_str()), 0);
    ASSERT_EQ(lchown(blocked.c_str(), 12345, 12345), 0);
    const std::string report = testsupport::as_user(testsupport::kNobody, [&] {
        RunOptions opt;
        opt.cwd = "/";
        opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};
        const RunResult theirs = testsupport::run_program(kProgram, {"-c", request, "-o", blocked}, opt);
        return "status " + std::to_string(theirs.status) + "\n" + theirs.err;
    });
    EXPECT_EQ(report,
              "status 4\n" +
                  log_line("Fails to replace " + blocked + ": it belongs to user 12345, and in the sticky folder " +
                           shared + " only its owner and the folder's owner may replace it.\n") +
                  log_line("Fails to move json content to " + blocked + ", errno=1 (Operation not permitted).\n") +
                  log_line("ERROR: Fails to generate json file (" + blocked + "), status:4\n"));
    EXPECT_TRUE(testsupport::is_symlink(blocked));
}

// A request path holding a line end, a carriage return or an escape byte
// is escaped in every line that names it, as the result path is: it can
// neither forge a line of its own nor reach the terminal.
TEST_F(Program, ControlBytesInTheRequestPathAreEscaped)
{
    const std::string name = "req\nFLOWDIGEST: forged\r\x1b[2J.json",
                      shown = "req\\x0aFLOWDIGEST: forged\\x0d\\x1b[2J.json";
    struct Case {
        const char *name;
        std::string content; // empty: no such file
        std::vector<std::string> more_args;
        int status;
        std::string err_end;
    };
    const Case cases[] = {
        {"no such file",
         "",
         {"-o", "r.json"},
         4,
         log_line("Open " + shown + " error, errno=2 (No such file or directory).\n") +
             log_line("ERROR: Fail to read json file (" + shown + "), status:4\n")},
        {"not JSON",
         "{",
         {"-o", "r.json"},
         2,
         log_line("ERROR: Fails to parse json file (" + shown + "), result: 2\n")},
        {"the result path",
         read_file(example("ecmp_offline.json")),
         {"-o", name},
         4,
         log_line("Cannot have input json file (" + shown + ") the same as output json file (" + shown + ")\n")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir / name).c_str());
        if (!c.content.empty())
            dir.write(name, c.content);
        std::vector<std::string> args = {"-c", name};
        args.insert(args.end(), c.more_args.begin(), c.more_args.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.ends_with(c.err_end)) << r.err;
        EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\nFLOWDIGEST: forged"), std::string::npos) << r.err;
        EXPECT_FALSE(r.err.starts_with("FLOWDIGEST: forged")) << r.err;
        EXPECT_FALSE(exists(dir / "r.json"));
    }
}

// A link refused where the folders walked make a path longer than a path
// may be: the line names the link itself, showing the end of its path
// after "...".
TEST_F(Program, RefusedLinkPastPathMaxIsNamed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // A folder whose path is a few bytes short of PATH_MAX.
    std::string deep = dir.path();
    while (deep.size() < PATH_MAX - 8) {
        deep += "/" + std::string(std::min<size_t>(200, PATH_MAX - 8 - deep.size()), 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
    }
    ASSERT_EQ(chmod(deep.c_str(), 0777), 0);
    ASSERT_EQ(symlink(deep.c_str(), (dir / "l").c_str()), 0);
    ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                   [&] {
                                       return chdir(deep.c_str()) == 0 && symlink(".", "theirs") == 0
                                                  ? ""
                                                  : std::strerror(errno);
                                   }),
              "");
    const std::string link = deep + "/theirs";
    ASSERT_GE(link.size(), static_cast<size_t>(PATH_MAX));
    const std::string shown_link = "..." + link.substr(link.size() - (PATH_MAX - 1 - 3));
    const RunResult r = run({"-c", example("ecmp_offline.json"), "-o", "l/theirs/r.json"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, log_line("Open l/theirs/r.json refused: the link " + shown_link +
                              " in its path belongs to user 65534.\n") +
                         log_line("Open l/theirs/r.json error, errno=13 (Permission denied).\n") +
                         log_line("ERROR: Fails to generate json file (l/theirs/r.json), status:4\n"));
}

// ---------------------------------------------------------------------------
// Default result paths: fixed names in /tmp, shared with every other run on
// the machine. CTest runs these one at a time; the lock also keeps other
// test runs off them, and what was there before is put back.

class DefaultPaths : public Program {
protected:
    void SetUp() override
    {
        lock_fd_ = open("/tmp/.flowdigest_default_paths.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lock_fd_, 0);
        ASSERT_EQ(flock(lock_fd_, LOCK_EX), 0);
        for (const char *p : kPaths)
            saved_.push_back(save(p));
    }
    void TearDown() override
    {
        for (size_t i = 0; i < saved_.size(); i++)
            restore(kPaths[i], saved_[i]);
        if (lock_fd_ >= 0)
            close(lock_fd_); // releases the lock
    }

    static constexpr const char *kPaths[] = {"/tmp/ecmp_hash_result.json", "/tmp/lag_hash_result.json",
                                             "/tmp/ecmp_rehash_result.json"};

private:
    struct Saved {
        enum { none, file, link } kind = none;
        std::string content; // file content or link target
        mode_t mode = 0;
    };

    static Saved save(const char *path)
    {
        Saved s;
        struct stat st;
        if (lstat(path, &st) != 0)
            return s;
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t n = readlink(path, target.data(), target.size());
            if (n >= 0) {
                target.resize(static_cast<size_t>(n));
                s = {Saved::link, target, 0};
            }
        } else if (S_ISREG(st.st_mode)) {
            s = {Saved::file, read_file(path), static_cast<mode_t>(st.st_mode & 0777)};
        }
        return s;
    }

    static void restore(const char *path, const Saved &s)
    {
        unlink(path);
        if (s.kind == Saved::link) {
            EXPECT_EQ(symlink(s.content.c_str(), path), 0);
        } else if (s.kind == Saved::file) {
            std::ofstream(path, std::ios::binary) << s.content;
            chmod(path, s.mode);
        }
    }

    int lock_fd_ = -1;
    std::vector<Saved> saved_;
};

TEST_F(DefaultPaths, ByRequestKind)
{
    struct Case {
        const char *request;
        const char *path;
        std::string result;
    };
    const Case cases[] = {
        {"ecmp_offline.json", kPaths[0], ecmp_doc(779, 7)},
        {"lag_offline.json", kPaths[1], lag_doc(1812, 117, 44)},
        {"ecmp_rehash.json", kPaths[2], ecmp_doc(713, 11)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        unlink(c.path);
        const RunResult r = run({"-c", example(c.request)});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, log_line(std::string("No output file name is specified, default file name ") + c.path +
                                  " would be used.\n"));
        EXPECT_EQ(read_file(c.path), c.result);
    }
}

// End to end beside ResultFile.PlantedLinksAreReplaced
// (test_flowdigest_result_path): the default result path of a command
// line without -o.
TEST_F(DefaultPaths, PlantedLinkDoesNotRedirectTheResult)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a link owned by another user";
    const std::string victim = dir.write("victim", "precious");
    unlink(kPaths[0]);
    ASSERT_EQ(symlink(victim.c_str(), kPaths[0]), 0);
    ASSERT_EQ(lchown(kPaths[0], 65534, 65534), 0);
    const RunResult r = run({"-c", example("ecmp_offline.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(testsupport::is_symlink(kPaths[0]));
    EXPECT_EQ(read_file(kPaths[0]), ecmp_doc(779, 7));
}

// A FIFO that another user made at the default path, where the world may
// create files: replaced by our own file, and the other user's reader gets
// nothing.
// End to end beside ResultFile.PlantedSpecialFilesAreReplaced
// (test_flowdigest_result_path): the default result path of a command
// line without -o.
TEST_F(DefaultPaths, PlantedFifoGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second user";
    unlink(kPaths[0]);
    ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                   [] {
                                       umask(0);
                                       return mkfifo(kPaths[0], 0666) == 0 ? std::string() : std::strerror(errno);
                                   }),
              "");
    const int reader = open(kPaths[0], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const RunResult r = run({"-c", example("ecmp_offline.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(kPaths[0], &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)); // else reading it could wait on the FIFO
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(read_file(kPaths[0]), ecmp_doc(779, 7));
    EXPECT_EQ(drain(reader), "");
    close(reader);
}

// ---------------------------------------------------------------------------
// Online requests against the simulated switch

class ProgramOnline : public Program {
protected:
    // The sample switch with the given changes, as a state file.
    std::string state(const std::string &from, const std::string &to)
    {
        return dir.write("state.json", edited("switch_state.json", from, to));
    }

    // The sample switch without the ECMP configuration of its port 677.
    std::string state_without_port_config()
    {
        cJSON *root = cJSON_Parse(read_file(example("switch_state.json")).c_str());
        for (cJSON *port = cJSON_GetObjectItem(root, "ports")->child; port; port = port->next)
            if (cJSON_GetObjectItem(port, "local_port")->valueint == 677)
                cJSON_DeleteItemFromObject(port, "ecmp");
        char *text = cJSON_Print(root);
        const std::string path = dir.write("state.json", text);
        cJSON_free(text);
        cJSON_Delete(root);
        return path;
    }

    RunResult run_online(const std::string &request, const std::string &state_path, bool debug = false)
    {
        unlink((dir / "calls.log").c_str());
        RunOptions opt;
        opt.cwd = dir.path();
        opt.env = {{"QZDREG_SIM_STATE", state_path}, {"QZDREG_SIM_LOG", dir / "calls.log"}};
        std::vector<std::string> args = {"-c", request, "-o", dir / "result.json"};
        if (debug)
            args.push_back("-d");
        return testsupport::run_program(kProgram, args, opt);
    }

    // The request text run as req.json, offline or against the sample
    // switch (or the switch state given as text): how the run ended and the
    // result file it left ("" for none).
    std::pair<RunResult, std::string> run_request(const std::string &text, bool online, bool debug = false,
                                                  const std::string &state_text = "")
    {
        dir.write("req.json", text);
        unlink((dir / "result.json").c_str());
        RunOptions opt;
        opt.cwd = dir.path();
        opt.unset_env = {"QZDREG_SIM_LOG"};
        if (online && !state_text.empty())
            opt.env = {{"QZDREG_SIM_STATE", dir.write("state.json", state_text)}};
        else if (online)
            opt.env = {{"QZDREG_SIM_STATE", example("switch_state.json")}};
        else
            opt.unset_env.push_back("QZDREG_SIM_STATE");
        std::vector<std::string> args = {"-c", "req.json", "-o", "result.json"};
        if (debug)
            args.push_back("-d");
        RunResult r = testsupport::run_program(kProgram, args, opt);
        const std::string result = exists(dir / "result.json") ? read_file(dir / "result.json") : "";
        return {r, result};
    }

    // The calls the program made, by name, from the stand-in's call log.
    std::string calls()
    {
        std::istringstream in(read_file(dir / "calls.log"));
        std::string line, names;
        while (std::getline(in, line))
            names += (names.empty() ? "" : " ") + line.substr(0, line.find(' '));
        return names;
    }

    // The result the hash library gives for the request with the switch in
    // the state file, computed in this process.
    std::string expected_result(const std::string &request, const std::string &state_path)
    {
        qzd_sim_reset();
        EXPECT_EQ(qzd_sim_load_state_file(state_path.c_str()), 0);
        request_records rec;
        const std::string text = read_file(request);
        EXPECT_EQ(fd_status(rec.parse(text.c_str())), fd_status(ST_OK));
        hash_result res{};
        if (rec.kind == HASH_REQUEST_LAG) {
            EXPECT_EQ(lag_hash_calc(&rec.cfg, &rec.pkt, &rec.meta, &rec.extra, &res), 0);
            return lag_doc(res.hash_value, static_cast<int>(res.index), static_cast<int>(res.lag_mc_index));
        }
        EXPECT_EQ(ecmp_hash_calc(&rec.cfg, &rec.pkt, &rec.meta, &rec.extra, &res), 0);
        return ecmp_doc(res.hash_value, static_cast<int>(res.index));
    }
};

std::string hex_id(uint16_t id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", id);
    return buf;
}

TEST_F(ProgramOnline, AgainstTheSimulatedSwitch)
{
    const std::string ecmp = example("ecmp_online.json");
    std::string lag_text = edited("ecmp_online.json", "\"ecmp_hash\"", "\"lag_hash\"");
    lag_text.replace(lag_text.find("ecmp_size"), 9, "lag_size");
    const std::string lag = dir.write("lag_online.json", lag_text);
    const std::string chip = R"("chip_device_id": "0xa002")";
    struct Case {
        std::string name;
        std::string request;
        std::string from, to; // change to the sample switch
        int status;
        std::string calls;
        std::string error; // the first error line; empty when none
        std::string named; // the line before it that names the register read, if any
    };
    const std::string port =
        " for port 677 (0x2A5: 'ecmp_hash.packet_info.ingress_port' holds \"2A5\", read as hexadecimal) fails: ";
    std::vector<Case> cases;
    for (size_t g = 0; g < FLOWDIGEST_CHIP_GENERATIONS; g++)
        cases.push_back({"generation " + std::to_string(g), ecmp, chip,
                         R"("chip_device_id": ")" + hex_id(chip_device_id_table[g]) + "\"", 0,
                         "init mgir spvid recr_v2 deinit", ""});
    const std::vector<Case> more = {
        {"unknown chip", ecmp, chip, R"("chip_device_id": "0x1")", 4, "init mgir deinit",
         "Chip 0x1 is not supported.\n"},
        {"MGIR fails", ecmp, chip, chip + R"(, "failures": {"mgir": 8})", 4, "init mgir deinit",
         "mgir register access fail: status = 8\n", "Reading register MGIR fails: DEVICE GET ERROR (status 8).\n"},
        {"SPVID fails", ecmp, chip, chip + R"(, "failures": {"spvid": 12})", 4, "init mgir spvid deinit",
         "spvid register access fail: status = 12\n", "Reading register SPVID" + port + "TIMEOUT (status 12).\n"},
        {"global read fails", ecmp, chip, chip + R"(, "failures": {"recr_v2": 16})", 4,
         "init mgir spvid recr_v2 recr_v2 deinit", "Failed to read global recr_v2, status = 16\n",
         "Reading register RECR_v2" + port + "FW BUSY (status 16).\n"},
        {"init fails", ecmp, chip, chip + R"(, "failures": {"init": 6})", 4, "init",
         "Failed init reg access, status = 6\n"},
        {"port falls back to global", ecmp, "", "", 0, "init mgir spvid recr_v2 recr_v2 deinit", ""},
        {"LAG reads SLCR_v2 only", lag, chip, chip, 0, "init mgir spvid slcr_v2 slcr_v2 deinit", ""},
        {"offline request", example("ecmp_offline.json"), chip, chip, 0, "", ""},
        {"rehash request", example("ecmp_rehash.json"), chip, chip, 0, "", ""},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string st = c.from.empty() ? state_without_port_config() : state(c.from, c.to);
        const RunResult r = run_online(c.request, st);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(calls(), c.calls);
        if (c.status == 0 && c.calls.find("init") != std::string::npos) {
            EXPECT_EQ(read_file(dir / "result.json"), expected_result(c.request, st));
        }
        if (!c.error.empty()) {
            const std::string named = c.named.empty() ? "" : log_line(c.named);
            EXPECT_EQ(r.err.find(named + log_line(c.error)), 0u) << r.err;
            EXPECT_NE(r.err.find(log_line("ERROR: Fails to parse json file (" + c.request + "), result: 4\n")),
                      std::string::npos);
            EXPECT_FALSE(exists(dir / "result.json"));
        }
        unlink((dir / "result.json").c_str());
    }
}

// Without a simulated switch, the register access stand-in says so before
// the program's failure lines.
TEST_F(ProgramOnline, NoSwitchStateIsNamedFirst)
{
    const std::string request = example("ecmp_online.json");
    const std::string failed = log_line("ERROR: Fails to parse json file (" + request + "), result: 4\n");
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> env;
        std::string err;
    };
    const Case cases[] = {
        {"not set",
         {},
         "qzdreg_access: no simulated switch state: QZDREG_SIM_STATE is not set\n" +
             log_line("Chip 0x0 is not supported.\n") + log_line("Fail to get asic type.\n") + failed},
        {"no such file",
         {{"QZDREG_SIM_STATE", "missing.json"}},
         "qzdreg_access: state file \"missing.json\": cannot open: No such file or directory\n" +
             log_line("Failed init reg access, status = 6\n") + failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions opt;
        opt.cwd = dir.path();
        opt.env = c.env;
        opt.unset_env = {"QZDREG_SIM_LOG"};
        if (c.env.empty())
            opt.unset_env.push_back("QZDREG_SIM_STATE");
        const RunResult r = testsupport::run_program(kProgram, {"-c", request, "-o", "result.json"}, opt);
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists(dir / "result.json"));
    }
}

TEST_F(ProgramOnline, DebugLinesNameTheUnit)
{
    const RunResult r = run_online(example("ecmp_online.json"), state_without_port_config(), true);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fn = "- __get_ecmp_hash_config_online: ";
    for (const std::string text :
         {"No per port ecmp hash configuration for port 677, status = 15\n", "Take global ecmp hash configuration\n",
          "flowdigest: type = 0, sh = 0, seed = 1234567, outer_header_enables = 0x1f8\n",
          "outer_header_field_enables[2] = 0xc00\n",
          "inner_header_enables = 0x1f8, inner_header_fields_enable = 0xdff01ff01ff8\n"}) {
        const size_t at = r.err.find(fn + text);
        ASSERT_NE(at, std::string::npos) << text << r.err;
        const size_t line_start = r.err.rfind('\n', at) + 1;
        const std::string prefix = "FLOWDIGEST: flowdigest[";
        EXPECT_EQ(r.err.compare(line_start, prefix.size(), prefix), 0) << r.err.substr(line_start, 40);
    }
}

// ---------------------------------------------------------------------------
// What a user writing requests from the guide alone gets wrong: each mistake
// is named on the first line of standard error, with what to write instead.
// A value that the reading rules take other than as written changes neither
// the result nor the exit status: the run is that of the request with the
// value as read, with one line more.

TEST_F(ProgramOnline, EachMistakeIsNamedFirst)
{
    const std::string ethertype = "\"ethertype\": 2048", size = "\"ecmp_size\": 100", dport = "\"dport\": 80";
    const std::string offline = "\"offline\": 1", crc = "\"hash_type\": \"CRC\"", smac = "\"OUTER_SMAC\"";
    const std::string mac = "\"smac\": \"00:01:02:03:04:05\"", port = "\"ingress_port\": \"5\"";
    const std::string path = "Member 'ecmp_hash.";
    struct Case {
        const char *name;
        std::string request;
        bool online; // against the sample switch
        int status;
        std::string first;   // the first line on standard error
        std::string then;    // the run's own line after it, if any
        std::string result;  // the result file; empty: none is written
        std::string as_read; // the request as the rules read it, which runs alike
        // `first` is a warning of a run that fails: it comes after the
        // failure's lines, of which `then` is the first, and before the
        // run's later warnings.
        bool last = false;
    };
    const Case cases[] = {
        // Read other than as written: a warning, and the run of the value read.
        {"ethertype as text", edited("ecmp_offline.json", ethertype, "\"ethertype\": \"0x0800\""), false, 0,
         path + "packet_info.outer.layer2.ethertype' holds the string \"0x0800\" where a number is read; read as 0: "
                "write 2048, without quotes (JSON numbers are decimal).\n",
         "", ecmp_doc(1353, 28), edited("ecmp_offline.json", ethertype, "\"ethertype\": 0")},
        {"group size as text", edited("ecmp_offline.json", size, "\"ecmp_size\": \"64\""), false, 0,
         path + "ecmp_size' holds the string \"64\" where a number is read; read as 0: write 64, without quotes.\n",
         "Input hash size is missing or zero, hash index will not be calculated.\n", hash_only_doc("ecmp_hash", 779),
         edited("ecmp_offline.json", size, "\"ecmp_size\": 0")},
        {"a port beyond 16 bits", edited("ecmp_offline.json", dport, "\"dport\": 65616"), false, 0,
         path + "packet_info.outer.tcp_udp.dport' holds 65616, which does not fit its 16 bits; its low 16 bits are "
                "used: 80.\n",
         "", ecmp_doc(779, 7), read_file(example("ecmp_offline.json"))},
        {"offline as text", edited("ecmp_offline.json", offline, "\"offline\": \"yes\""), false, 4,
         path + "offline' holds the string \"yes\" where a number is read; read as 0.\n", "", "",
         edited("ecmp_offline.json", offline, "\"offline\": 0"), true},
        // Failures: the line that names the fix, then the reader's own.
        {"a hash type in lower case", edited("ecmp_offline.json", crc, "\"hash_type\": \"crc\""), false, 2,
         path + "ecmp_hash_config.port.hash_param.hash_type' holds \"crc\", which is not an accepted name: names are "
                "compared letter case included; write \"CRC\".\n",
         "enum type 'crc' is not found.\n", "", ""},
        {"a misspelt field", edited("ecmp_offline.json", smac, "\"OUTER_SMAK\""), false, 2,
         path + "ecmp_hash_config.port.hash_field_list[0]' holds \"OUTER_SMAK\", which is not an accepted name; did "
                "you mean \"OUTER_SMAC\"?\n",
         "enum type 'OUTER_SMAK' is not found.\n", "", ""},
        {"a field of LAG requests", edited("ecmp_offline.json", smac, "\"GENERAL_FIELDS_INGRESS_PORT\""), false, 2,
         path + "ecmp_hash_config.port.hash_field_list[0]' holds \"GENERAL_FIELDS_INGRESS_PORT\", which only "
                "'lag_hash' requests accept; 'ecmp_hash' requests take the names under \"Hash fields\" in "
                "docs/requests.md.\n",
         "enum type 'GENERAL_FIELDS_INGRESS_PORT' is not found.\n", "", ""},
        {"a group above 8191", edited("ecmp_offline.json", size, "\"ecmp_size\": 10000"), false, 4,
         path + "ecmp_size' gives the group size 10000, above the largest, 8191: the calculation fails; give a size "
                "from 0 to 8191.\n",
         "Fails to calculate hash value, status:-1\n", "", ""},
        {"a MAC address of single digits", edited("ecmp_offline.json", mac, "\"smac\": \"0:1:2:3:4:5\""), false, 4,
         path + "packet_info.outer.layer2.smac' holds \"0:1:2:3:4:5\", which is not a MAC address: its bytes are "
                "not all written with two digits; write \"00:01:02:03:04:05\".\n",
         "bad MAC address passed, err: -1\n", "", ""},
        {"a port as a number", edited("ecmp_offline.json", port, "\"ingress_port\": 5"), false, 2,
         path + "packet_info.ingress_port' holds the number 5 where a string is required: write \"5\", the number 5 "
                "in hexadecimal.\n",
         "Fails to convert '<not a string>' to integer \n", "", ""},
        {"a port the switch does not have", edited("ecmp_online.json", "\"2A5\"", "\"7\""), true, 4,
         "Reading register SPVID for port 7 (0x7: 'ecmp_hash.packet_info.ingress_port' holds \"7\", read as "
         "hexadecimal) fails: a port the switch does not have (status 15).\n",
         "spvid register access fail: status = 15\n", "", ""},
        // Hexadecimal 677 is above 10 bits: what is used is said first.
        {"a port written in decimal", edited("ecmp_online.json", "\"2A5\"", "\"677\""), true, 4,
         path + "packet_info.ingress_port' holds \"677\", which does not fit its 10 bits; its low 10 bits are used: "
                "631.\n",
         "Reading register SPVID for port 631 (0x277: 'ecmp_hash.packet_info.ingress_port' holds \"677\", read as "
         "hexadecimal) fails: a port the switch does not have (status 15); port 677 in decimal is written \"2A5\".\n",
         "", "", true},
    };
    // The warnings of a failed run follow its last line, which names the step.
    auto warnings_at = [](const std::string &err) {
        const size_t step = err.find("FLOWDIGEST: ERROR: Fails to parse json file");
        return step == std::string::npos ? err.size() : err.find('\n', step) + 1;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [r, result] = run_request(c.request, c.online);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (c.last) {
            EXPECT_EQ(r.err.find(c.then.empty() ? "" : log_line(c.then)), 0u) << r.err;
            EXPECT_EQ(r.err.find(log_line(c.first)), warnings_at(r.err)) << r.err;
        } else {
            EXPECT_EQ(r.err.find(log_line(c.first) + (c.then.empty() ? "" : log_line(c.then))), 0u) << r.err;
        }
        EXPECT_EQ(result, c.result);
        if (!c.as_read.empty()) {
            const auto [same, same_result] = run_request(c.as_read, c.online);
            EXPECT_EQ(same.status, r.status);
            EXPECT_EQ(same_result, result);
            // The request's file name aside, the same lines and the warning.
            std::string expected = same.err;
            expected.insert(c.last ? warnings_at(expected) : 0, log_line(c.first));
            EXPECT_EQ(expected, r.err);
        }
    }
}

// ---------------------------------------------------------------------------
// Nothing in a request is left out in silence: what a reader leaves out or
// reads otherwise is named on every run. A warning keeps the run of the
// request without the mistake's member (or with the value as the hash takes
// it); a container of the wrong type fails with a first line that names it.

TEST_F(ProgramOnline, NothingIsLeftOutInSilence)
{
    using flowdigest_test::replace_once;
    // An offline request whose configuration hashes every field the cases
    // touch, for a TCP packet over IPv4.
    const std::string enables =
        R"(["OUTER_L2_IPV4","OUTER_L2_IPV6","OUTER_L2_NON_IP","OUTER_IPV4_TCP_UDP",)"
        R"("OUTER_IPV4_NON_TCP_UDP","OUTER_IPV6_TCP_UDP","OUTER_IPV6_NON_TCP_UDP","OUTER_L4_IPV4",)"
        R"("OUTER_L4_IPV6","INNER_L2_IPV4","INNER_IPV4_TCP_UDP","INNER_IPV4_NON_TCP_UDP"])";
    const std::string fields =
        R"(["OUTER_SMAC","OUTER_DMAC","OUTER_ETHERTYPE","OUTER_OVID","OUTER_OPCP","OUTER_ODEI","OUTER_IPV4_SIP_BYTE_0",)"
        R"("OUTER_IPV4_SIP_BYTE_1","OUTER_IPV4_DIP_BYTE_0","OUTER_IPV4_PROTOCOL","OUTER_IPV4_DSCP","OUTER_IPV4_ECN",)"
        R"("OUTER_IPV6_SIP_BYTES_0_TO_7","OUTER_IPV6_DIP_BYTES_0_TO_7","OUTER_IPV6_FLOW_LABEL","OUTER_MPLS_LABEL_0",)"
        R"("OUTER_TCP_UDP_SPORT","OUTER_TCP_UDP_DPORT","OUTER_VNI","INNER_SMAC","INNER_IPV4_SIP_BYTE_0",)"
        R"("GENERAL_FIELDS_CUSTOM_BYTE_0"])";
    const std::string port = R"("port":{"hash_param":{"hash_type":"CRC"},"hash_field_enable_list":)" + enables +
                             R"(,"hash_field_list":)" + fields + "}";
    const std::string l2 = R"("smac":"00:01:02:03:04:05","dmac":"10:11:12:13:14:15","ethertype":2048)";
    const std::string v4 = R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":6})";
    const std::string l4 = R"("tcp_udp":{"sport":1234,"dport":80})";
    const std::string base = R"({"ecmp_hash":{"offline":1,"ecmp_size":64,"ecmp_hash_config":{"per_port":1,)" + port +
                             R"(},"packet_info":{"ingress_port":"5","outer":{"layer2":{)" + l2 + "}," + v4 + "," + l4 +
                             "}}}}";
    // The base with from replaced by to, and with from replaced by as_read.
    auto edit = [&](const std::string &from, const std::string &to) { return replace_once(base, from, to); };
    const std::string vxlan =
        edit(v4 + "," + l4, R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":17},"tcp_udp":{"dport":4790})");
    const std::string ipv6 =
        edit(v4, R"("ipv6":{"sip":"2001:db8::1","dip":"2001:db8::2","next_header":6,"flow_label":7})");
    const std::string global = R"({"ecmp_hash":{"offline":1,"ecmp_size":64,"ecmp_hash_config":{"global":{"hash":)"
                               R"(["SRC_IP","DST_IP"]}},"packet_info":{"ingress_port":"5","outer":{"layer2":{)" +
                               l2 + "}," + v4 + "}}}}";
    const std::string rehash = R"({"ecmp_rehash":{"hash_value":5000,"ecmp_size":16}})";
    const std::string pi = "ecmp_hash.packet_info.";
    const std::string outer = pi + "outer.";
    auto unread = [](const std::string &name, const std::string &where, const std::string &why) {
        return "Member '" + name + "' of " + where + " is not read; " + why + "\n";
    };
    auto offline_only = [&](const std::string &name) {
        return unread(name, "'ecmp_hash'", "it is read in offline mode only (\"offline\": 1).");
    };
    // whole: for a field in the top bits of a header word, the words on what
    // to write if the value is that whole word.
    auto wider = [](const std::string &member, const std::string &value, int bits, const std::string &used,
                    const std::string &whole = "") {
        const std::string b = std::to_string(bits);
        return "Member '" + member + "' holds " + value + ", which does not fit its " + b + " bits; its low " + b +
               " bits are used: " + used + "." + (whole.empty() ? "" : " If " + value + " is " + whole) + "\n";
    };
    auto wrong_type = [](const std::string &member, const std::string &holds, const std::string &write) {
        return "Member '" + member + "' holds " + holds + " where an object is required: write " + write + ".\n";
    };
    std::string many = base, many_lines;
    for (int i = 0; i < 25; i++) {
        many = replace_once(many, R"("offline":1,)", R"("offline":1,"x)" + std::to_string(i) + R"(":0,)");
        if (i >= 5)
            many_lines +=
                unread("x" + std::to_string(24 - i + 5), "'ecmp_hash'", "no reader reads a member of that name.");
    }
    many_lines += "Members of the request not read and not named above: 5; -d names each of them.\n";

    struct Case {
        const char *finding;
        std::string request;
        bool online; // against the sample switch, which has the port
        int status;
        std::string lines;      // standard error holds them, in this order; a failure starts with them
        std::string as_run;     // the request that runs alike, without the lines; empty: a failure
        std::string trace = {}; // a line of the hash trace with -d
    };
    // clang-format off
    const std::vector<Case> cases = {
        // 1. Members no reader reads, by why.
        {"1: protocol for proto", edit(R"("proto":6)", R"("protocol":6)"), false, 0,
         unread("protocol", "'" + outer + "ipv4'", "check its spelling: did you mean 'proto'?"),
         edit(R"(,"proto":6)", "")},
        {"1: hashes for hash", replace_once(global, R"("hash":)", R"("hashes":)"), false, 0,
         unread("hashes", "'ecmp_hash.ecmp_hash_config.global'", "check its spelling: did you mean 'hash'?"),
         replace_once(global, R"("hash":["SRC_IP","DST_IP"])", "")},
        {"1: src_mac", edit(R"("smac":)", R"("src_mac":)"), false, 0,
         unread("src_mac", "'" + outer + "layer2'", "check its spelling: did you mean 'smac'?"),
         edit(R"("smac":"00:01:02:03:04:05",)", "")},
        {"1: ether_type", edit(R"("ethertype":)", R"("ether_type":)"), false, 0,
         unread("ether_type", "'" + outer + "layer2'", "check its spelling: did you mean 'ethertype'?"),
         edit(R"(,"ethertype":2048)", "")},
        {"1: tcp", edit(R"("tcp_udp":)", R"("tcp":)"), false, 0,
         unread("tcp", "'" + pi + "outer'", "check its spelling: did you mean 'tcp_udp'?"), edit("," + l4, "")},
        {"1: seed beside hash_param", edit(R"("hash_param":{"hash_type":"CRC"},)", R"("hash_param":{"hash_type":"CRC"},"seed":5,)"),
         false, 0, unread("seed", "'ecmp_hash.ecmp_hash_config.port'", "'seed' belongs inside 'hash_param'."), base},
        {"1: ecmp_size inside packet_info", replace_once(edit(R"("ecmp_size":64,)", ""), R"("ingress_port":"5",)",
                                                         R"("ingress_port":"5","ecmp_size":64,)"),
         false, 0, unread("ecmp_size", "'" + pi.substr(0, pi.size() - 1) + "'", "'ecmp_size' belongs in 'ecmp_hash', beside 'packet_info'."),
         edit(R"("ecmp_size":64,)", "")},
        {"1: ports inside ipv4", edit(R"("proto":6},)" + l4, R"("proto":6,"sport":1234,"dport":80})"), false, 0,
         unread("sport", "'" + outer + "ipv4'", "'sport' belongs inside 'tcp_udp', beside 'ipv4'.") +
             unread("dport", "'" + outer + "ipv4'", "'dport' belongs inside 'tcp_udp', beside 'ipv4'."),
         edit(R"("proto":6},)" + l4, R"("proto":6})")},
        {"1: no outer around layer2", edit(R"("outer":{"layer2":{)" + l2 + "},", R"("layer2":{)" + l2 + R"(},"outer":{)"),
         false, 0, unread("layer2", "'" + pi.substr(0, pi.size() - 1) + "'", "'layer2' belongs inside 'outer' or 'inner'."),
         edit(R"("layer2":{)" + l2 + "},", "")},
        {"1: lag_size in an ecmp_hash", edit(R"("ecmp_size":64,)", R"("ecmp_size":64,"lag_size":8,)"), false, 0,
         unread("lag_size", "'ecmp_hash'", "it is read in 'lag_hash' requests only; 'ecmp_hash' reads 'ecmp_size'."),
         base},
        {"1: ecmp_hash_config.global in an ecmp_rehash",
         replace_once(rehash, R"("ecmp_size":16)", R"("ecmp_size":16,"ecmp_hash_config":{"global":{"hash":["SRC_IP"]}})"),
         false, 0, unread("ecmp_hash_config", "'ecmp_rehash'", "it is read in 'ecmp_hash' only."), rehash},
        {"1: more than 20 members", many, false, 0, many_lines, base},
        // 2. Online by omission: the request's configuration is not read.
        {"2: offline left out", edit(R"("offline":1,)", ""), true, 0, offline_only("ecmp_hash_config"),
         replace_once(edit(R"("offline":1,)", ""), R"("ecmp_hash_config":{"per_port":1,)" + port + "},", "")},
        {"2: ofline", edit(R"("offline":1,)", R"("ofline":1,)"), true, 0,
         unread("ofline", "'ecmp_hash'", "check its spelling: did you mean 'offline'?") + offline_only("ecmp_hash_config"),
         replace_once(edit(R"("offline":1,)", ""), R"("ecmp_hash_config":{"per_port":1,)" + port + "},", "")},
        // 3. Containers of the wrong type, and null.
        {"3: ipv4 as a text", edit(v4, R"("ipv4":"10.1.1.1")"), false, 2,
         wrong_type(outer + "ipv4", "the string \"10.1.1.1\"", R"({"sip": ..., "dip": ...})"), ""},
        {"3: tcp_udp as an array", edit(l4, R"("tcp_udp":[40000,443])"), false, 2,
         wrong_type(outer + "tcp_udp", "an array", R"({"sport": ..., "dport": ...})"), ""},
        {"3: mpls as an array", edit(l4, l4 + R"(,"mpls":[16])"), false, 2,
         wrong_type(outer + "mpls", "an array", R"({"label_id": [...]})"), ""},
        {"3: vxlan_nvgre as a number", edit(l4, l4 + R"(,"vxlan_nvgre":5000)"), false, 2,
         wrong_type(outer + "vxlan_nvgre", "the number 5000", R"({"vni": ...})"), ""},
        {"3: hash_param as an array", edit(R"("hash_param":{"hash_type":"CRC"})", R"("hash_param":["XOR",5])"), false, 2,
         wrong_type("ecmp_hash.ecmp_hash_config.port.hash_param", "an array", R"({"hash_type": "CRC", "seed": ...})"), ""},
        {"3: global as a text", replace_once(global, R"({"hash":["SRC_IP","DST_IP"]})", R"("SRC_IP")"), false, 2,
         wrong_type("ecmp_hash.ecmp_hash_config.global", "the string \"SRC_IP\"", R"({"hash_type": "CRC", "hash": [...]})"),
         ""},
        {"3: outer in an array", edit(R"("outer":{"layer2":{)" + l2 + "}," + v4 + "," + l4 + "}",
                                      R"("outer":[{"layer2":{)" + l2 + "}," + v4 + "," + l4 + "}]"),
         false, 2, wrong_type(pi + "outer", "an array", R"({"layer2": {...}, "ipv4": {...}, "tcp_udp": {...}})"), ""},
        {"3: global as null", replace_once(global, R"({"hash":["SRC_IP","DST_IP"]})", "null"), false, 2,
         "Member 'ecmp_hash.ecmp_hash_config.global' holds null where an object is required: write {\"hash_type\": "
         "\"CRC\", \"hash\": [...]}.\nFails to parse hash config: no entry 'global'.\n", ""},
        {"3: ipv6 as null", edit(v4, v4 + R"(,"ipv6":null)"), false, 0,
         "Member '" + outer + "ipv6' holds null, which is read as if it were absent.\n", base},
        // 4. Values wider than the header field the hash takes them from.
        {"4: VID 5000", edit(R"("ethertype":2048)", R"("ethertype":2048,"outer_vid":5000)"), false, 0,
         wider(outer + "layer2.outer_vid", "5000", 12, "904"), edit(R"("ethertype":2048)", R"("ethertype":2048,"outer_vid":904)"),
         "Hashing by outer vlan: 0x388\n"},
        {"4: PCP 9", edit(R"("ethertype":2048)", R"("ethertype":2048,"outer_pcp":9)"), false, 0,
         wider(outer + "layer2.outer_pcp", "9", 3, "1"), edit(R"("ethertype":2048)", R"("ethertype":2048,"outer_pcp":1)"),
         "Hashing by outer pcp: 0x1\n"},
        {"4: DEI 3", edit(R"("ethertype":2048)", R"("ethertype":2048,"outer_dei":3)"), false, 0,
         wider(outer + "layer2.outer_dei", "3", 1, "1"), edit(R"("ethertype":2048)", R"("ethertype":2048,"outer_dei":1)"),
         "Hashing by outer dei: 0x1\n"},
        {"4: DSCP 100", edit(R"("proto":6)", R"("proto":6,"dscp":100)"), false, 0,
         wider(outer + "ipv4.dscp", "100", 6, "36",
               "the whole traffic class (TOS) byte, the DSCP is its top 6 bits: write 25."), edit(R"("proto":6)", R"("proto":6,"dscp":36)"),
         "Hashing by outer ipv4 dscp: 0x24\n"},
        {"4: ECN 6", edit(R"("proto":6)", R"("proto":6,"ecn":6)"), false, 0, wider(outer + "ipv4.ecn", "6", 2, "2"),
         edit(R"("proto":6)", R"("proto":6,"ecn":2)"), "Hashing by outer ipv4 ecn: 0x2\n"},
        {"4: VNI 0x1000005", replace_once(vxlan, R"("dport":4790})", R"("dport":4790},"vxlan_nvgre":{"vni":16777221})"),
         false, 0,
         wider(outer + "vxlan_nvgre.vni", "16777221", 24, "5",
               "the whole VXLAN or Geneve header word, the network identifier is its top 24 bits: write 65536."),
         replace_once(vxlan, R"("dport":4790})", R"("dport":4790},"vxlan_nvgre":{"vni":5})"), "Hashing by outer vni: 0x5\n"},
        {"4: MPLS label", edit(l4, l4 + R"(,"mpls":{"label_id":[1048592]})"), false, 0,
         wider(outer + "mpls.label_id[0]", "1048592", 20, "16",
               "a whole MPLS label stack entry, the label is its top 20 bits: write 256."), edit(l4, l4 + R"(,"mpls":{"label_id":[16]})"),
         "Hashing by outer mpls label[0]: 0x10\n"},
        {"4: IPv6 flow label", replace_once(replace_once(ipv6, "2048", "34525"), R"("flow_label":7)", R"("flow_label":1048583)"),
         false, 0, wider(outer + "ipv6.flow_label", "1048583", 20, "7"), replace_once(ipv6, "2048", "34525"),
         "Hashing by outer ipv6 flow label: 0x7\n"},
        // 5. Headers the packet's own fields rule out.
        {"5: ipv6 with the IPv4 ethertype", ipv6, false, 0,
         "Member '" + outer + "ipv6' is hashed as an IPv4 header, the first four bytes of each address as an IPv4 "
         "address: '" + outer + "layer2.ethertype' is 2048 (0x0800); an IPv6 header needs 34525 (0x86dd).\n",
         edit(v4, R"("ipv4":{"sip":"32.1.13.184","dip":"32.1.13.184"})")},
        {"5: ipv4 with the IPv6 ethertype", edit("2048", "34525"), false, 0,
         "Member '" + outer + "ipv4' is hashed as an IPv6 header, each address as the IPv6 address that begins with its "
         "four bytes: '" + outer + "layer2.ethertype' is 34525 (0x86dd); an IPv4 header needs 2048 (0x0800).\n",
         replace_once(edit("2048", "34525"), v4, R"("ipv6":{"sip":"a00:1::","dip":"a00:2::"})")},
        {"5: ipv4 without an ethertype", edit(R"(,"ethertype":2048)", ""), false, 0,
         "Member '" + outer + "ipv4' is not hashed: '" + outer + "layer2.ethertype' is not given (0); an IPv4 header "
         "needs 2048 (0x0800).\n",
         replace_once(edit(R"(,"ethertype":2048)", ""), v4 + ",", "")},
        {"5: tcp_udp without a protocol", edit(R"(,"proto":6)", ""), false, 0,
         "Member '" + outer + "tcp_udp' is not hashed: '" + outer + "ipv4.proto' is not given (0); TCP is 6 and UDP 17.\n",
         edit(R"(,"proto":6)" "}," + l4, "}")},
        // 6. What the guide documents.
        {"6: the per-port form with one list", edit(R"(,"hash_field_enable_list":)" + enables, ""), false, 0,
         "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_list' is not used: "
         "'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list' is not given, and the per-port form uses its two "
         "lists only together; no field enters the hash.\n",
         replace_once(edit(R"(,"hash_field_enable_list":)" + enables, ""), R"(,"hash_field_list":)" + fields, "")},
        {"6: custom bytes of port 0", edit(R"("ingress_port":"5")", R"("ingress_port":"0","custom_bytes":["A0"])"), false, 0,
         "Member '" + pi + "custom_bytes' is not hashed: '" + pi + "ingress_port' is 0; custom bytes are hashed for "
         "another port only.\n",
         edit(R"("ingress_port":"5")", R"("ingress_port":"0")")},
        {"6: VXLAN to 4789 without nve_udp_dport",
         replace_once(replace_once(vxlan, "4790", "4789"), R"("dport":4789})",
                      R"("dport":4789},"vxlan_nvgre":{"vni":5000}},"inner":{"layer2":{"smac":"00:0a:0b:0c:0d:0e","ethertype":2048},)"
                      R"("ipv4":{"sip":"192.168.0.1"})"),
         false, 0,
         "Member '" + pi + "inner' is not hashed: '" + outer + "tcp_udp.dport' is 4789, which is no tunnel port: "
         "'ecmp_hash.nve_udp_dport' is not given (0), and 6081 and 4790 always are.\n",
         replace_once(vxlan, "4790", "4789")},
        {"6: names in other letters", edit(R"("ecmp_size":64,)", R"("ECMP_SIZE":8,"ecmp_size":16,)"), false, 0,
         unread("ecmp_size", "'ecmp_hash'", "'ECMP_SIZE', which differs in letter case only, is read instead."),
         edit(R"("ecmp_size":64,)", R"("ECMP_SIZE":8,)")},
        // 7. A duplicate name in vxlan_nvgre.
        {"7: vni twice", replace_once(vxlan, R"("dport":4790})", R"("dport":4790},"vxlan_nvgre":{"vni":1,"vni":5000})"),
         false, 1, "Invalid json element: duplicated items ('vni').\nFail due to invalid json content.\nFail to parse "
                   "'vxlan_nvgre'.\n", ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.finding);
        std::string lines;
        std::istringstream in(c.lines);
        for (std::string line; std::getline(in, line);)
            lines += log_line(line + "\n");
        const auto [r, result] = run_request(c.request, c.online, false);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.as_run.empty()) {
            // A failure: its first lines, no result, and with -d no member
            // named as not read, nor identical names as of other letters.
            EXPECT_EQ(r.err.find(lines), 0u) << r.err;
            EXPECT_EQ(result, "");
            const auto [d, d_result] = run_request(c.request, c.online, true);
            EXPECT_EQ(d.status, c.status);
            EXPECT_EQ(d.err.find("is not read"), std::string::npos) << d.err;
            continue;
        }
        EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
        EXPECT_NE(result, "");
        const auto [same, same_result] = run_request(c.as_run, c.online, false);
        EXPECT_EQ(same.status, r.status);
        EXPECT_EQ(same_result, result);
        EXPECT_EQ(same.err.find(lines), std::string::npos) << same.err;
        if (!c.trace.empty()) {
            const auto [d, d_result] = run_request(c.request, c.online, true);
            EXPECT_NE(d.out.find(c.trace), std::string::npos) << d.out;
            EXPECT_EQ(d_result, result);
        }
    }
}

// With -d, a member that the mode leaves unread says so instead of asking to
// check its spelling.
TEST_F(ProgramOnline, DebugSaysWhyAMemberIsNotRead)
{
    dir.write("req.json", edited("ecmp_offline.json", "\"offline\": 1", "\"offline\": \"yes\""));
    const RunResult r = run({"-c", "req.json", "-o", "result.json", "-d"});
    EXPECT_EQ(r.status, 4);
    for (const char *member : {"asic_type", "nve_udp_dport", "pvid", "ecmp_hash_config"}) {
        const std::regex line(
            std::string("FLOWDIGEST: flowdigest_request\\.cpp\\[[0-9]+\\]- name_unread_members: Member '") + member +
            "' of 'ecmp_hash' is not read; it is read in offline mode only \\(\"offline\": "
            "1\\)\\.\n");
        EXPECT_TRUE(std::regex_search(r.err, line)) << member << "\n" << r.err;
    }
    EXPECT_EQ(r.err.find("check its spelling"), std::string::npos) << r.err;
}

// Each mistake that the reader's own line alone would send the wrong way,
// corrected as the line that names its fix says: the second run is quiet and
// writes the result.
TEST_F(ProgramOnline, OneRunNamesTheFix)
{
    const std::string l2v4 = R"("layer2":{"ethertype":2048},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":6})";
    auto ecmp = [&](const std::string &config, const std::string &outer) {
        return R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":)" + config +
               R"(,"packet_info":{"ingress_port":"1","outer":{)" + outer + "}}}}";
    };
    const std::string global = R"({"global":{"hash":["SRC_IP","DST_IP"]}})";
    // An MPLS packet's own fields are its Ethernet header's.
    const std::string l2_global = R"({"global":{"hash":["SMAC","DMAC"]}})";
    const std::string online_udp = R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"5","outer":{)"
                                   R"("layer2":{"ethertype":2048},"ipv4":{"proto":17},"tcp_udp":{"dport":8472},)"
                                   R"("vxlan_nvgre":{"vni":5}},"inner":{"layer2":{"ethertype":2048}}}}})";
    struct Case {
        const char *name;
        std::string request;
        bool online;
        std::string says; // what the line names to write
        std::string fixed;
    };
    // clang-format off
    const Case cases[] = {
        {"port without per_port",
         ecmp(R"({"port":{"hash_field_enable_list":["OUTER_IPV4_TCP_UDP"],"hash_field_list":["OUTER_IPV4_SIP_BYTE_0"]}})", l2v4),
         false, R"(add "per_port": 1 beside it)",
         ecmp(R"({"per_port":1,"port":{"hash_field_enable_list":["OUTER_IPV4_TCP_UDP"],"hash_field_list":["OUTER_IPV4_SIP_BYTE_0"]}})", l2v4)},
        {"hash_param in global", ecmp(R"({"global":{"hash_param":{"hash_type":"XOR"},"hash":["SRC_IP"]}})", l2v4),
         false, "the global form takes 'symmetric_hash', 'hash_type' and 'seed' in 'global' itself",
         ecmp(R"({"global":{"hash_type":"XOR","hash":["SRC_IP"]}})", l2v4)},
        {"ARP addresses in ipv4", ecmp(global, R"("layer2":{"ethertype":2054},"ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2"})"),
         false, "an ARP packet's addresses go in 'arp', as 'spa' (the sender's) and 'tpa' (the target's)",
         ecmp(global, R"("layer2":{"ethertype":2054},"arp":{"spa":"10.0.0.1","tpa":"10.0.0.2"})")},
        {"arp with sip", ecmp(global, R"("layer2":{"ethertype":2054},"arp":{"sip":"10.0.0.1","tpa":"10.0.0.2"})"),
         false, "did you mean 'spa'",
         ecmp(global, R"("layer2":{"ethertype":2054},"arp":{"spa":"10.0.0.1","tpa":"10.0.0.2"})")},
        {"ecmp_rehash inside ecmp_hash", R"({"ecmp_hash":{"ecmp_rehash":{"hash_value":100,"ecmp_size":8}}})", false,
         R"(write {"ecmp_rehash": {...}} as a request of its own)", R"({"ecmp_rehash":{"hash_value":100,"ecmp_size":8}})"},
        {"a UDP port that is no tunnel's, online", online_udp, true, "the switch's tunnel (NVE UDP) port is 4789",
         flowdigest_test::replace_once(online_udp, "8472", "4789")},
        {"ipv4 and ipv6 under 0x86DD",
         ecmp(global, R"("layer2":{"ethertype":34525},"ipv4":{"sip":"10.0.0.1"},)"
                      R"("ipv6":{"sip":"2001:db8::1","next_header":6},"tcp_udp":{"dport":80})"),
         false, "'ecmp_hash.packet_info.outer.ipv6' is not read beside 'ecmp_hash.packet_info.outer.ipv4'",
         ecmp(global, R"("layer2":{"ethertype":34525},"ipv6":{"sip":"2001:db8::1","next_header":6},"tcp_udp":{"dport":80})")},
        {"ecmp_size in a lag_hash",
         R"({"lag_hash":{"offline":1,"ecmp_size":8,"lag_hash_config":{"global":{"hash":["S_IP"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{)" + l2v4 + "}}}}",
         false, "'lag_hash' reads 'lag_size'",
         R"({"lag_hash":{"offline":1,"lag_size":8,"lag_hash_config":{"global":{"hash":["S_IP"]}},)"
         R"("packet_info":{"ingress_port":"1","outer":{)" + l2v4 + "}}}}"},
        {"vlan_id", ecmp(R"({"global":{"hash":["VID"]}})", R"("layer2":{"ethertype":2048,"vlan_id":100})"), false,
         "did you mean 'outer_vid'",
         ecmp(R"({"global":{"hash":["VID"]}})", R"("layer2":{"ethertype":2048,"outer_vid":100})")},
        {"labels", ecmp(l2_global, R"("layer2":{"ethertype":34887},"mpls":{"labels":[16]})"), false,
         "did you mean 'label_id'", ecmp(l2_global, R"("layer2":{"ethertype":34887},"mpls":{"label_id":[16]})")},
        {"typographic quotes", "{\xe2\x80\x9c" "ecmp_rehash\xe2\x80\x9d: {\"hash_value\": 1, \"ecmp_size\": 8}}", false,
         "write the ASCII double quote \" in its place", R"({"ecmp_rehash": {"hash_value": 1, "ecmp_size": 8}})"},
        {"two request kinds", R"({"ecmp_rehash":{"hash_value":1,"ecmp_size":8},"lag_hash":{}})", false,
         "keep one, and write the other as a request of its own", R"({"ecmp_rehash":{"hash_value":1,"ecmp_size":8}})"},
        {"a port meant in decimal", R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"677"}}})", true,
         R"(port 677 in decimal is written "2A5")",
         R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"2A5","outer":{)" + l2v4 + "}}}}"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [r, result] = run_request(c.request, c.online);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        const auto [fixed, fixed_result] = run_request(c.fixed, c.online);
        EXPECT_EQ(fixed.status, 0);
        EXPECT_EQ(fixed.err, "");
        EXPECT_NE(fixed_result, "");
    }
}

// A request from a pipe, a process substitution or a FIFO reads as the file
// does.
TEST_F(ProgramOnline, RequestsFromAPipe)
{
    const std::string request = example("ecmp_offline.json");
    struct Case {
        const char *name;
        const char *shell;
        std::string command;
    };
    const std::string program = "'" + kProgram + "'";
    const Case cases[] = {
        {"standard input", "/bin/sh", "cat '" + request + "' | " + program + " -c /dev/stdin -o result.json"},
        {"standard input from a file", "/bin/sh", program + " -c /dev/stdin -o result.json < '" + request + "'"},
        {"a process substitution", "/bin/bash", program + " -c <(cat '" + request + "') -o result.json"},
        {"a FIFO", "/bin/sh",
         "mkfifo fifo && { cat '" + request + "' > fifo & } && " + program + " -c fifo -o result.json; rm -f fifo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (access(c.shell, X_OK) != 0) {
            std::printf("%s: no %s here\n", c.name, c.shell);
            continue;
        }
        unlink((dir / "result.json").c_str());
        RunOptions opt;
        opt.cwd = dir.path();
        opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};
        const RunResult r = testsupport::run_program(c.shell, {"-c", c.command}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "result.json"), ecmp_doc(779, 7));
    }
    // More than the limit is refused; how much more is not known.
    dir.write("large.json", "{" + std::string(1048576, ' '));
    const RunResult r =
        testsupport::run_program("/bin/sh", {"-c", "cat large.json | '" + kProgram + "' -c /dev/stdin -o result.json"},
                                 RunOptions{dir.path()});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, log_line("Input file (/dev/stdin) holds more than 1 MiB (1048576 bytes), and rejected. Please "
                              "double check content is valid for hash calculate.\n") +
                         log_line("ERROR: Fail to read json file (/dev/stdin), status:4\n"));
}

// The examples give their pinned results, with and without -d.
TEST_F(ProgramOnline, ExamplesKeepTheirResults)
{
    struct Case {
        const char *request;
        bool online;
        std::string result;
    };
    const Case cases[] = {
        {"ecmp_offline.json", false, ecmp_doc(779, 7)},
        {"lag_offline.json", false, lag_doc(1812, 117, 44)},
        {"ecmp_rehash.json", false, ecmp_doc(713, 11)},
        {"ecmp_online.json", true, ecmp_doc(3941, 15)},
    };
    for (const Case &c : cases)
        for (bool debug : {false, true}) {
            SCOPED_TRACE(std::string(c.request) + (debug ? " -d" : ""));
            unlink((dir / "result.json").c_str());
            std::vector<std::string> args = {"-c", example(c.request), "-o", dir / "result.json"};
            if (debug)
                args.push_back("-d");
            const RunResult r =
                c.online ? run_online(example(c.request), example("switch_state.json"), debug) : run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(dir / "result.json"), c.result);
            // Every member is read: no warning, and -d names none.
            EXPECT_EQ(r.err.find("Member '"), std::string::npos) << r.err;
            if (!debug) {
                EXPECT_EQ(r.err, "");
            }
        }
}

// ---------------------------------------------------------------------------
// What the hash takes from the packet: a configuration that leaves fields of
// the packet out is named with the fix, on a run whose result and status the
// line does not change; correct requests run quiet.

TEST_F(ProgramOnline, FieldsLeftOutAreNamedWithTheirFix)
{
    // The request (and switch state) run as req.json: how it ended and the
    // result it left.
    auto run_case = [&](const std::string &request, const flowdigest_test::SwitchState &state, bool debug) {
        dir.write("req.json", request);
        unlink((dir / "result.json").c_str());
        RunOptions opt;
        opt.cwd = dir.path();
        opt.unset_env = {"QZDREG_SIM_LOG"};
        if (state.sample)
            opt.env = {{"QZDREG_SIM_STATE", example("switch_state.json")}};
        else if (!state.text.empty())
            opt.env = {{"QZDREG_SIM_STATE", dir.write("state.json", state.text)}};
        else
            opt.unset_env.push_back("QZDREG_SIM_STATE");
        std::vector<std::string> args = {"-c", "req.json", "-o", "result.json"};
        if (debug)
            args.push_back("-d");
        RunResult r = testsupport::run_program(kProgram, args, opt);
        return std::pair{r, exists(dir / "result.json") ? read_file(dir / "result.json") : std::string()};
    };
    auto traced = [](const std::string &out) {
        size_t n = 0;
        for (size_t at = out.find("Hashing by"); at != std::string::npos; at = out.find("Hashing by", at + 1))
            n++;
        return n;
    };
    for (const flowdigest_test::LeftOutCase &c : flowdigest_test::left_out_cases()) {
        SCOPED_TRACE(c.name);
        const flowdigest_test::PinnedResult &p = c.result;
        const std::string pinned =
            p.lag ? lag_doc(p.hash_value, static_cast<int>(p.index), static_cast<int>(p.lag_mc_index))
                  : ecmp_doc(p.hash_value, static_cast<int>(p.index));
        const auto [r, result] = run_case(c.request, c.state, false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, log_line(c.line + "\n"));
        EXPECT_EQ(result, pinned);
        // -d keeps its trace and says the same.
        const auto [d, d_result] = run_case(c.request, c.state, true);
        EXPECT_EQ(d.status, 0);
        EXPECT_NE(d.err.find(log_line(c.line + "\n")), std::string::npos) << d.err;
        EXPECT_EQ(d_result, pinned);
        // What the line asks for takes one more run, which says nothing and
        // hashes more of the packet.
        flowdigest_test::SwitchState fixed_state = c.state;
        fixed_state.text = c.fixed_state();
        const auto [f, f_result] = run_case(c.fixed_request(), fixed_state, false);
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(f.err, "");
        const auto [fd, fd_result] = run_case(c.fixed_request(), fixed_state, true);
        EXPECT_GT(traced(fd.out), traced(d.out)) << fd.out;
    }
}

// Symmetric hashing with a field whose partner is missing: both directions
// of the flow name it, with their pinned results, which differ; with
// the partners added the run is quiet and the two directions hash alike.
TEST_F(ProgramOnline, FieldsWithoutTheirPartnerAreNamed)
{
    auto doc = [&](const flowdigest_test::PinnedResult &p) {
        return p.lag ? lag_doc(p.hash_value, static_cast<int>(p.index), static_cast<int>(p.lag_mc_index))
                     : ecmp_doc(p.hash_value, static_cast<int>(p.index));
    };
    for (const flowdigest_test::UnpairedCase &c : flowdigest_test::unpaired_cases()) {
        SCOPED_TRACE(c.name);
        const auto [r, result] = run_request(c.request, false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, log_line(c.line + "\n"));
        EXPECT_EQ(result, doc(c.there));
        const auto [b, back] = run_request(c.reversed, false);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(b.err, log_line(c.line + "\n"));
        EXPECT_EQ(back, doc(c.back));
        EXPECT_NE(c.there.hash_value, c.back.hash_value);
        for (const std::string *request : {&c.request, &c.reversed}) {
            const auto [f, fixed] = run_request(flowdigest_test::replace_once(*request, c.fix_from, c.fix_to), false);
            EXPECT_EQ(f.status, 0);
            EXPECT_EQ(f.err, "");
            EXPECT_EQ(fixed, doc(c.fixed));
        }
    }
}

// A switch that hashes the GRE key alone, which no request name sets: a key
// of 0 and a key of 5 both run quiet, with their pinned results.
TEST_F(ProgramOnline, FieldsOnlyTheSwitchEnablesCount)
{
    const std::string state =
        R"({"chip_device_id":"0xa000","ecmp":{"outer_header_field_enables":["0x0","0x0","0x400000","0x0","0x0"]},)"
        R"("ports":[{"local_port":677,"pvid":1}]})";
    const std::pair<const char *, std::string> cases[] = {{"0", ecmp_doc(0, 0)}, {"5", ecmp_doc(831, 1)}};
    for (const auto &[key, doc] : cases) {
        SCOPED_TRACE(key);
        const std::string request =
            R"({"ecmp_hash":{"ecmp_size":8,"packet_info":{"ingress_port":"2A5","outer":{"layer2":{"ethertype":2048},)"
            R"("ipv4":{"sip":"10.0.0.1","dip":"10.0.0.2","proto":47},"gre":{"proto":2048,"key":)" +
            std::string(key) + R"(}},"inner":{"ipv4":{"sip":"192.168.0.1","dip":"192.168.0.2","proto":6}}}}})";
        const auto [r, result] = run_request(request, true, false, state);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(result, doc);
    }
}

TEST_F(ProgramOnline, CorrectRequestsRunQuiet)
{
    // "<unit>[<line>]- " (the online reads) or "<file>[<line>]- " first.
    const std::regex debug_line("FLOWDIGEST: [a-z_]+(\\.cpp)?\\[[0-9]+\\]- .*");
    const std::vector<flowdigest_test::QuietCase> cases = flowdigest_test::quiet_cases();
    ASSERT_GE(cases.size(), 30u);
    for (const flowdigest_test::QuietCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [r, result] = run_request(c.request, c.online, false, c.state);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(result, "");
        // With -d only debug lines, and the trace of what is hashed.
        const auto [d, d_result] = run_request(c.request, c.online, true, c.state);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d_result, result);
        std::istringstream err(d.err);
        for (std::string line; std::getline(err, line);)
            EXPECT_TRUE(std::regex_match(line, debug_line)) << line;
        if (c.request.find("RANDOM") == std::string::npos) {
            EXPECT_NE(d.out.find("Hashing by"), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------
// The examples of the request guide, run as written

// A fenced block of the guide: its info string and its text.
struct GuideBlock {
    std::string info;
    std::string text;
};

std::vector<GuideBlock> guide_blocks(const std::string &guide)
{
    std::vector<GuideBlock> blocks;
    std::istringstream in(guide);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("```")) {
            if (!inside)
                blocks.push_back({line.substr(3), ""});
            inside = !inside;
        } else if (inside) {
            blocks.back().text += line + "\n";
        }
    }
    EXPECT_FALSE(inside) << "a block of the guide is not closed";
    return blocks;
}

// A debug line's source line number is not part of what the guide shows.
std::string without_source_lines(const std::string &text)
{
    static const std::regex line_number("\\.cpp\\[[0-9]+\\]- ");
    return std::regex_replace(text, line_number, ".cpp[N]- ");
}

// In a directory that holds the examples and the requests the guide shows
// before, every shell block runs with the program on the PATH and prints
// what the output block after it shows (standard error and standard output
// together). A request of the examples that the guide shows is the file.
TEST(RequestGuide, ExamplesRunAsWritten)
{
    ScratchDir dir;
    ASSERT_EQ(symlink(kExamples.c_str(), (dir / "examples").c_str()), 0);
    const std::string program_dir = kProgram.substr(0, kProgram.rfind('/'));
    const char *path = std::getenv("PATH");
    RunOptions opt;
    opt.cwd = dir.path();
    opt.env = {{"PATH", program_dir + ":" + (path ? path : "/usr/bin:/bin")}};
    opt.unset_env = {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"};

    const std::vector<GuideBlock> blocks = guide_blocks(read_file(FLOWDIGEST_GUIDE));
    int runs = 0, shown = 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        const GuideBlock &b = blocks[i];
        if (b.info.starts_with("json file=")) {
            const std::string name = b.info.substr(10);
            if (name.starts_with("examples/")) {
                EXPECT_EQ(b.text, read_file(example(name.substr(9)))) << name;
                shown++;
            } else {
                dir.write(name, b.text);
            }
            continue;
        }
        if (b.info != "sh")
            continue;
        SCOPED_TRACE(b.text);
        ASSERT_LT(i + 1, blocks.size());
        ASSERT_EQ(blocks[i + 1].info, "text output") << "a command without its output";
        const RunResult r = testsupport::run_program("/bin/sh", {"-c", "exec 2>&1\n" + b.text}, opt);
        // The result file ends without a line end; the block's text with one.
        std::string out = r.out;
        if (!out.empty() && !out.ends_with("\n"))
            out += "\n";
        EXPECT_EQ(without_source_lines(out), without_source_lines(blocks[i + 1].text));
        runs++;
    }
    EXPECT_GE(runs, 10);
    EXPECT_EQ(shown, 4) << "each example request is shown";
}

// ---------------------------------------------------------------------------
// Memory exhaustion: each allocation of a whole run fails in turn, once or
// from there on. The run ends with a status and its message, one line
// naming the memory shortage among them, or with the whole result; the
// previous result is never damaged.

struct FaultCase {
    const char *name;
    const char *request; // in the examples
    bool online;         // against the sample switch
    bool debug;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each request kind in each mode ("once", "from") is a test of its own.
class ProgramUnderFaults : public ::testing::TestWithParam<std::tuple<FaultCase, const char *>> {};

// The last line a failed run writes, by the step that failed.
bool is_final_error(const std::string &line)
{
    for (const char *start : {"ERROR: Fail to read json file (", "ERROR: Fails to parse json file (",
                              "Fails to calculate hash value, status:", "ERROR: Fails to generate json file ("})
        if (line.starts_with(log_line(start)))
            return true;
    return false;
}

// A line of the program's own that says memory ran out. A failed run under
// the fault injector failed for lack of memory alone, so one such line must
// stand among its messages, whichever step it stopped.
bool names_memory_shortage(const std::string &text)
{
    static const std::regex shortage(log_line("") + ".*(out of memory|no memory|" + std::strerror(ENOMEM) + ")",
                                     std::regex::icase);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, shortage))
            return true;
    return false;
}

std::string last_line(const std::string &text)
{
    if (text.empty())
        return "";
    const size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_P(ProgramUnderFaults, EveryAllocationFails)
{
    const FaultCase &c = std::get<0>(GetParam());
    const char *mode = std::get<1>(GetParam());
    ScratchDir dir;
    const std::string result = dir / "result.json";
    const std::string report = dir / "report";
    std::vector<std::string> args = {"-c", example(c.request), "-o", result};
    if (c.debug)
        args.push_back("-d");
    RunOptions opt;
    opt.cwd = dir.path();
    opt.unset_env = {"QZDREG_SIM_LOG"};
    opt.env = {{"ALLOC_FAULT", ""}, {"ALLOC_FAULT_REPORT", report}};
    if (c.online)
        opt.env.push_back({"QZDREG_SIM_STATE", example("switch_state.json")});
    else
        opt.unset_env.push_back("QZDREG_SIM_STATE");

    // The plain program's result, and the number of allocations of a run.
    RunResult r = testsupport::run_program(kProgram, args, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = read_file(result);
    r = testsupport::run_program(kFaultProgram, args, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(result), expected);
    unsigned long total = 0, failed = 0;
    ASSERT_EQ(std::sscanf(read_file(report).c_str(), "%lu %lu", &total, &failed), 2);
    ASSERT_GT(total, 0u);
    ASSERT_EQ(failed, 0u);

    const std::string previous = "previous result";
    const std::vector<std::string> names = {"report", "result.json"};
    std::vector<std::string> problems;
    std::string failing;         // the allocation numbers of the runs with a problem
    unsigned long untouched = 0; // runs that ended before allocation n
    for (unsigned long n = 1; n <= total; n++) {
        const std::string at = std::to_string(n) + ":" + mode;
        opt.env.front().second = at;
        dir.write("result.json", previous);
        unlink(report.c_str());
        r = testsupport::run_program(kFaultProgram, args, opt);
        std::string problem;
        unsigned long seen = 0;
        failed = 0;
        std::sscanf(read_file(report).c_str(), "%lu %lu", &seen, &failed);
        const std::string now = read_file(result);
        untouched += failed == 0 ? 1 : 0;
        if (r.status == 0 && now != expected)
            problem = "status 0 with the result " + now;
        else if (r.status != 0 && r.status != 4)
            problem = "status " + std::to_string(r.status) + " for a good request"; // out of memory is 4
        else if (r.status != 0 && now != previous)
            problem = "previous result changed to " + now;
        else if (r.status != 0 && !is_final_error(last_line(r.err)))
            problem = "no final message";
        else if (r.status != 0 && !names_memory_shortage(r.err))
            problem = "no line names the memory shortage";
        else if (dir.names() != names)
            problem = "files left behind";
        if (!problem.empty()) {
            problems.push_back(at + ": " + problem + "\n" + r.err);
            failing += (failing.empty() ? "" : " ") + std::to_string(n);
        }
    }
    std::string shown;
    for (size_t i = 0; i < problems.size() && i < 10; i++)
        shown += problems[i] + "\n";
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << total << " runs, failing allocation " << failing
                                  << ":\n"
                                  << shown;
    // A run may make an allocation less than the counted one at its very end.
    EXPECT_LE(untouched, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ProgramUnderFaults,
    ::testing::Combine(::testing::Values(FaultCase{"ecmp_offline", "ecmp_offline.json", false, false},
                                         FaultCase{"lag_offline", "lag_offline.json", false, false},
                                         FaultCase{"ecmp_rehash", "ecmp_rehash.json", false, false},
                                         FaultCase{"ecmp_online", "ecmp_online.json", true, false},
                                         FaultCase{"lag_offline_debug", "lag_offline.json", false, true}),
                       ::testing::Values("once", "from")),
    [](const auto &tc) { return std::string(std::get<0>(tc.param).name) + "_" + std::get<1>(tc.param); });

// ---------------------------------------------------------------------------
// Every line that names a path

// Runs fn in a child whose standard error goes to a file; what it wrote.
std::string stderr_of(const std::function<void()> &fn)
{
    return testsupport::in_child([&] {
        char name[] = "/tmp/flowdigest_stderr_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || unlink(name) != 0 || dup2(fd, 2) != 2)
            return std::string("[no file for standard error]");
        fn();
        std::fflush(stderr);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    });
}

ssize_t fail_write(int, const void *, size_t)
{
    errno = EIO;
    return -1;
}

ssize_t write_ten(int fd, const void *text, size_t n)
{
    return write(fd, text, std::min<size_t>(n, 10));
}

int fail_call(int)
{
    errno = EIO;
    return -1;
}

int fail_cut(int, off_t)
{
    errno = EIO;
    return -1;
}

int fail_folder_sync(int fd)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return fsync(fd);
}

int close_and_fail(int fd)
{
    close(fd);
    errno = EIO;
    return -1;
}

// The sanitizers' larger frames and shadow memory are not the program's.
bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

// Every line of the program that names a path, the request's, the
// result's and those of the files they lead to, shows it escaped as the
// result path is: each is made to appear with paths below a folder
// whose name holds a line end, a carriage return and an escape byte, and
// must show that name escaped, with no such byte anywhere in what the
// program writes. A line that no run reaches without a fault of its own is
// listed with why.
// End to end beside ResultFile.PathsInLinesAreEscaped: every line of the
// program that names a path, not the result file's alone.
TEST_F(Program, EveryPathInALineIsEscaped)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string odd = "a\nFLOWDIGEST: forged\r\x1b[2J", shown = "a\\x0aFLOWDIGEST: forged\\x0d\\x1b[2J";
    const std::string o = dir / odd; // the odd folder, absolute
    ASSERT_EQ(mkdir(o.c_str(), 0755), 0);
    const std::string request = o + "/req.json", ecmp = read_file(example("ecmp_offline.json"));
    dir.write(odd + "/req.json", ecmp);
    const bool root = geteuid() == 0;
    const uid_t nobody = testsupport::kNobody;
    const std::string len = std::to_string(ecmp_doc(779, 7).size());
    // The escaped form of a path below the odd folder, and the program's
    // own line for a text.
    const auto s = [&](const std::string &below) { return dir.path() + "/" + shown + below; };
    const auto program = [&](std::vector<std::string> args, RunOptions opt = {}) {
        opt.cwd = dir.path();
        for (const char *name : {"QZDREG_SIM_STATE", "QZDREG_SIM_LOG"})
            if (std::none_of(opt.env.begin(), opt.env.end(), [&](const auto &e) { return e.first == name; }))
                opt.unset_env.push_back(name);
        return testsupport::run_program(kProgram, args, opt).err;
    };
    const auto as_nobody = [&](const std::function<std::string()> &fn) { return testsupport::as_user(nobody, fn); };
    // The program's twin under the fault injector, failing allocation n
    // alone, for n = 1, 2, ... until a line holds part.
    const auto under_faults = [&](const std::vector<std::string> &args, const std::string &part, RunOptions opt) {
        opt.cwd = dir.path();
        opt.unset_env.push_back("QZDREG_SIM_LOG");
        opt.env.push_back({"ALLOC_FAULT", ""});
        for (int n = 1; n < 400; n++) {
            opt.env.back().second = std::to_string(n) + ":once";
            const std::string err = testsupport::run_program(kFaultProgram, args, opt).err;
            if (err.find(part) != std::string::npos)
                return err;
        }
        return std::string("[no run met it]");
    };
    const auto with_calls = [](flowdigest::result_file_call sync_fn, flowdigest::result_file_call close_fn,
                               flowdigest::result_write_call write_fn, flowdigest::result_cut_call cut_fn,
                               const std::function<void()> &fn) {
        flowdigest::result_file_calls_set(sync_fn, close_fn, write_fn, cut_fn);
        fn();
        flowdigest::result_file_calls_set(nullptr, nullptr);
    };
    // A process of the user that holds name open at descriptor 9, and our
    // own link below the odd folder to that descriptor: a file written in
    // place.
    const auto held = [&](const std::string &name, const std::string &content, int flags,
                          const std::function<std::string(const std::string &path)> &write) {
        const std::string file = o + "/" + name + ".host", path = o + "/" + name;
        std::ofstream(file) << content;
        testsupport::HoldingChild holder(
            [&] { return dup2(open(file.c_str(), flags), 9) == 9 ? std::string() : std::strerror(errno); });
        unlink(path.c_str());
        if (!holder.ready().empty() || symlink(holder.proc("fd/9").c_str(), path.c_str()) != 0)
            return "[holder] " + holder.ready();
        return write(path);
    };
    const auto write_ecmp = [](const std::string &path) { generate_output_json(1, 779, 7, 0, 0, path.c_str()); };

    struct Row {
        const char *line;                 // the format, as the program writes it
        std::string expected;             // the line with its path escaped
        std::function<std::string()> run; // what the program wrote; null: no run reaches it
        const char *why_not = "";         // why no run reaches it, or what the run needs
    };
    std::vector<Row> rows;
    const auto add = [&](const char *line, const std::string &expected, std::function<std::string()> run,
                         bool needs_root = false) {
        if (needs_root && !root)
            run = nullptr;
        rows.push_back({line, expected, run, needs_root && !root ? "needs root" : ""});
    };

    // The entry's lines; the default result path of "No output file name is
    // specified, default file name %s would be used." is the program's own.
    add("ERROR: Fail to read json file (%s), status:%d",
        log_line("ERROR: Fail to read json file (" + s("/no.json") + "), status:4\n"), [&] {
            return program({"-c", o + "/no.json", "-o", "r.json"});
        });
    dir.write(odd + "/bad.json", "{");
    add("ERROR: Fails to parse json file (%s), result: %d",
        log_line("ERROR: Fails to parse json file (" + s("/bad.json") + "), result: 2\n"), [&] {
            return program({"-c", o + "/bad.json", "-o", "r.json"});
        });
    add("Cannot have input json file (%s) the same as output json file (%s)",
        log_line("Cannot have input json file (" + s("/req.json") + ") the same as output json file (" +
                 s("/./req.json") + ")\n"),
        [&] {
            return program({"-c", request, "-o", o + "/./req.json"});
        });
    add("ERROR: Fails to generate json file (%s), status:%d",
        log_line("ERROR: Fails to generate json file (" + s("/no/r.json") + "), status:4\n"), [&] {
            return program({"-c", request, "-o", o + "/no/r.json"});
        });

    // The request file's.
    add("Open %s error, errno=%d (%s). (the request)",
        log_line("Open " + s("/no.json") + " error, errno=2 (No such file or directory).\n"), [&] {
            return program({"-c", o + "/no.json", "-o", "r.json"});
        });
    rows.push_back({"Fail to get size of file (%s), errno=%d (%s)", "", nullptr,
                    "fstat of the descriptor just opened does not fail"});
    add("Input file (%s) is not a regular file, and rejected.",
        log_line("Input file (" + s("") + ") is not a regular file, and rejected.\n"), [&] {
            return program({"-c", o, "-o", "r.json"});
        });
    ASSERT_EQ(symlink("/proc/self/mem", (o + "/mem").c_str()), 0);
    add("Fail to read file (%s) after %zu bytes, errno=%d (%s).",
        log_line("Fail to read file (" + s("/mem") + ") after 0 bytes, errno=5 (Input/output error).\n"), [&] {
            return program({"-c", o + "/mem", "-o", "r.json"});
        });
    add("Fail to read file_name (%s), file_size:%d, read:%d",
        log_line("Fail to read file_name (" + s("/mem") + "), file_size:0, read:0\n"), [&] {
            return program({"-c", o + "/mem", "-o", "r.json"});
        });
    ASSERT_EQ(truncate(dir.write(odd + "/big.json", "").c_str(), 2 << 20), 0);
    add("Input file (%s) size (%lld) is bigger than %d, and rejected. ...",
        log_line("Input file (" + s("/big.json") +
                 ") size (2097152) is bigger than 1048576, and rejected. Please "
                 "double check content is valid for hash calculate.\n"),
        [&] {
            return program({"-c", o + "/big.json", "-o", "r.json"});
        });
    // A file of /proc whose size by stat is 0 and whose text is long.
    ASSERT_EQ(symlink("/proc/kallsyms", (o + "/kallsyms").c_str()), 0);
    add("Input file (%s) has no size by stat, and holds more than %d bytes.",
        log_line("Input file (" + s("/kallsyms") + ") has no size by stat, and holds more than 1048576 bytes.\n"), [&] {
            return program({"-c", o + "/kallsyms", "-o", "r.json"});
        });
    ASSERT_EQ(symlink("/dev/zero", (o + "/zero").c_str()), 0);
    add("Input file (%s) holds more than 1 MiB (%d bytes), and rejected. ...",
        log_line("Input file (" + s("/zero") +
                 ") holds more than 1 MiB (1048576 bytes), and rejected. Please double "
                 "check content is valid for hash calculate.\n"),
        [&] {
            return program({"-c", o + "/zero", "-o", "r.json"});
        });
    add("Fail to allocate %zu bytes for file (%s), errno=%d (%s).",
        log_line("Fail to allocate " + std::to_string(ecmp.size() + 1) + " bytes for file (" + s("/req.json") +
                 "), errno=12 (Cannot allocate memory).\n"),
        [&] {
            return under_faults({"-c", request, "-o", "r.json"}, "Fail to allocate", {});
        });
    // A file of /sys whose size by stat is a page and whose text is shorter.
    const std::string sys_file = "/sys/devices/system/cpu/online";
    struct stat sys_st;
    const bool sys_short = stat(sys_file.c_str(), &sys_st) == 0 && sys_st.st_size > 100;
    ASSERT_EQ(symlink(sys_file.c_str(), (o + "/sys").c_str()), 0);
    const std::string sys_text = read_file(sys_file);
    rows.push_back({"File (%s) ended after %zu of its %lld bytes.",
                    log_line("File (" + s("/sys") + ") ended after " + std::to_string(sys_text.size()) + " of its " +
                             std::to_string(sys_st.st_size) + " bytes.\n"),
                    sys_short ? std::function<std::string()>([&] {
                        return program({"-c", o + "/sys", "-o", "r.json"});
                    })
                              : nullptr,
                    sys_short ? "" : "no file of /sys reads shorter than its size here"});

    // The register access stand-in's.
    const std::string online = example("ecmp_online.json");
    add("qzdreg_access: state file \"%s\": %s",
        "qzdreg_access: state file \"" + s("/no-state.json") + "\": cannot open: No such file or directory\n", [&] {
            RunOptions opt;
            opt.env = {{"QZDREG_SIM_STATE", o + "/no-state.json"}};
            return program({"-c", online, "-o", "r.json"}, opt);
        });
    add("qzdreg_access: state file \"%s\": out of memory",
        "qzdreg_access: state file \"" + s("/state.json") + "\": out of memory\n", [&] {
            dir.write(odd + "/state.json", read_file(example("switch_state.json")));
            RunOptions opt;
            opt.env = {{"QZDREG_SIM_STATE", o + "/state.json"}};
            return under_faults({"-c", online, "-o", "r.json"}, "\": out of memory", opt);
        });
    add("qzdreg_access: call log \"%s\": %s",
        "qzdreg_access: call log \"" + s("/no/calls.log") + "\": No such file or directory\n", [&] {
            RunOptions opt;
            opt.cwd = dir.path();
            opt.env = {{"QZDREG_SIM_STATE", example("switch_state.json")}, {"QZDREG_SIM_LOG", o + "/no/calls.log"}};
            return testsupport::run_program(kProgram, {"-c", online, "-o", "r.json"}, opt).err;
        });

    // The result file's.
    add("Open %s error, errno=%d (%s). (the result)",
        log_line("Open " + s("/no/r.json") + " error, errno=2 (No such file or directory).\n"), [&] {
            return program({"-c", request, "-o", o + "/no/r.json"});
        });
    const std::string shared = o + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    add(
        "Open %s refused: the link %s in its path belongs to user %u.",
        log_line("Open " + s("/shared/theirs/r.json") + " refused: the link " + s("/shared/theirs") +
                 " in its path belongs to user 65534.\n"),
        [&] {
            as_nobody([&] { return symlink(o.c_str(), (shared + "/theirs").c_str()) == 0 ? "" : "[symlink]"; });
            return program({"-c", request, "-o", shared + "/theirs/r.json"});
        },
        true);
    add("Open %s refused: the link %s in its path has %lu names, so anyone may have linked it there.",
        log_line("Open " + s("/twice/r.json") + " refused: the link " + s("/twice") +
                 " in its path has 2 names, so anyone may have linked it there.\n"),
        [&] {
            symlink(o.c_str(), (o + "/once").c_str());
            link((o + "/once").c_str(), (o + "/twice").c_str());
            return program({"-c", request, "-o", o + "/twice/r.json"});
        });
    add("Fails to walk the result path %s: out of memory.",
        log_line("Fails to walk the result path " + s("/r.json") + ": out of memory.\n"), [&] {
            // A sanitizer's allocator ends the process where memory runs
            // out, whenever the document's allocations need a mapping more.
            if (sanitized())
                return std::string("[no address-space limit under a sanitizer]");
            // Once a first result has left the allocator what the document
            // takes, no mapping more: the walk's own fails.
            return stderr_of([&] {
                write_ecmp(o + "/r.json");
                struct rlimit rl;
                getrlimit(RLIMIT_AS, &rl);
                std::ifstream status("/proc/self/status");
                for (std::string line; std::getline(status, line);)
                    if (line.starts_with("VmSize:"))
                        rl.rlim_cur = std::stoul(line.substr(7)) * 1024;
                setrlimit(RLIMIT_AS, &rl);
                write_ecmp(o + "/r.json");
            });
        });
    add(
        "Fails to create a temporary file in %s (openat), errno=%d (%s).",
        log_line("Fails to create a temporary file in " + s("/locked") + " (openat), errno=13 (Permission denied).\n"),
        [&] {
            mkdir((o + "/locked").c_str(), 0755);
            dir.write(odd + "/locked/r.json", "theirs");
            chown((o + "/locked/r.json").c_str(), nobody, nobody);
            return as_nobody([&] { return program({"-c", example("ecmp_offline.json"), "-o", o + "/locked/r.json"}); });
        },
        true);
    add("Fails to write json content to %s%s, errno=%d (%s). (the temporary file)",
        log_line("Fails to write json content to the temporary file " + s("/.r.json.<random>") +
                 ", errno=5 (Input/output error).\n"),
        [&] {
            return random_part_named(stderr_of(
                [&] { with_calls(nullptr, nullptr, fail_write, nullptr, [&] { write_ecmp(o + "/r.json"); }); }));
        });
    add("Fails to write json content to %s%s, errno=%d (%s). (a file written in place)",
        log_line("Fails to write json content to " + s("/fifo") + ", errno=5 (Input/output error).\n"), [&] {
            mkfifo((o + "/fifo").c_str(), 0600);
            const int reader = open((o + "/fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            std::string err =
                stderr_of([&] { with_calls(nullptr, nullptr, fail_write, nullptr, [&] { write_ecmp(o + "/fifo"); }); });
            close(reader);
            return err;
        });
    add("Fails to fsync json content to %s, errno=%d (%s).",
        log_line("Fails to fsync json content to " + s("/r.json") + ", errno=5 (Input/output error).\n"), [&] {
            return stderr_of(
                [&] { with_calls(fail_call, nullptr, nullptr, nullptr, [&] { write_ecmp(o + "/r.json"); }); });
        });
    add("Fails to close the json content written to %s, errno=%d (%s).",
        log_line("Fails to close the json content written to " + s("/r.json") + ", errno=5 (Input/output error).\n"),
        [&] {
            return stderr_of(
                [&] { with_calls(nullptr, close_and_fail, nullptr, nullptr, [&] { write_ecmp(o + "/r.json"); }); });
        });
    add("Fails to fsync the folder %s after moving json content into it, errno=%d (%s).",
        log_line("Fails to fsync the folder " + s("") +
                 " after moving json content into it, errno=5 (Input/output "
                 "error).\n"),
        [&] {
            return stderr_of(
                [&] { with_calls(fail_folder_sync, nullptr, nullptr, nullptr, [&] { write_ecmp(o + "/r.json"); }); });
        });
    add("Fails to write json content in place to %s (%s), errno=%d (%s).",
        log_line("Fails to write json content in place to " + s("/big-text") +
                 " (pread), errno=27 (File too large).\n"),
        [&] {
            return held("big-text", "previous", O_RDONLY, [&](const std::string &path) {
                return stderr_of([&] {
                    flowdigest::result_target t;
                    const std::string text(5000, ' ');
                    if (flowdigest::plan_result_target(path.c_str(), t) == 0)
                        flowdigest::write_result_target(path.c_str(), t, text.data(), static_cast<int>(text.size()));
                });
            });
        });
    add("Fails to truncate %s (ftruncate), errno=%d (%s).",
        log_line("Fails to truncate " + s("/cut") + " (ftruncate), errno=5 (Input/output error).\n"), [&] {
            return held("cut", std::string(5000, 'q'), O_RDONLY, [&](const std::string &path) {
                return stderr_of([&] { with_calls(nullptr, nullptr, nullptr, fail_cut, [&] { write_ecmp(path); }); });
            });
        });
    add("The previous content of %s could not be kept: putting it back failed (%s), errno=%d (%s).",
        log_line("The previous content of " + s("/put-back") +
                 " could not be kept: putting it back failed (ftruncate), errno=5 (Input/output error).\n"),
        [&] {
            return held("put-back", "previous", O_RDONLY, [&](const std::string &path) {
                return stderr_of([&] { with_calls(nullptr, nullptr, write_ten, fail_cut, [&] { write_ecmp(path); }); });
            });
        });
    add(
        "The previous content of %s could not be kept: it could not be read before it was written over.",
        log_line("The previous content of " + s("/nobody/unread") +
                 " could not be kept: it could not be read before it was written over.\n"),
        [&] {
            mkdir((o + "/nobody").c_str(), 0755);
            chown((o + "/nobody").c_str(), nobody, nobody);
            return as_nobody([&] {
                const std::string file = o + "/nobody/unread.host", path = o + "/nobody/unread";
                std::ofstream(file) << "previous";
                chmod(file.c_str(), 0200);
                // Dumpable, so that its descriptors may be reached through /proc.
                testsupport::HoldingChild holder([&] {
                    return dup2(open(file.c_str(), O_WRONLY), 9) == 9 && prctl(PR_SET_DUMPABLE, 1) == 0
                               ? std::string()
                               : std::strerror(errno);
                });
                if (!holder.ready().empty() || symlink(holder.proc("fd/9").c_str(), path.c_str()) != 0)
                    return std::string("[holder]");
                return stderr_of([&] { with_calls(nullptr, nullptr, write_ten, nullptr, [&] { write_ecmp(path); }); });
            });
        },
        true);
    rows.push_back({"Fails to examine the opened %s (fstat), errno=%d (%s).", "", nullptr,
                    "fstat of the descriptor just opened does not fail"});
    add("Open %s refused: it is no longer the file that was examined.",
        log_line("Open " + s("/swapped") + " refused: it is no longer the file that was examined.\n"), [&] {
            const std::string path = o + "/swapped";
            mkfifo(path.c_str(), 0600);
            return stderr_of([&] {
                flowdigest::result_target t;
                if (flowdigest::plan_result_target(path.c_str(), t) != 0)
                    return;
                std::ofstream(o + "/swapped-in") << "other";
                rename((o + "/swapped-in").c_str(), path.c_str());
                flowdigest::write_result_target(path.c_str(), t, "{}", 2);
            });
        });
    add(
        "Open %s refused: it is no longer the %s that was examined, but a %s of user %u.",
        log_line("Open " + s("/device") +
                 " refused: it is no longer the character device that was examined, but a "
                 "FIFO of user 0.\n"),
        [&] {
            const std::string path = o + "/device";
            mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
            return stderr_of([&] {
                flowdigest::result_target t;
                if (flowdigest::plan_result_target(path.c_str(), t) != 0)
                    return;
                mkfifo((o + "/fifo-in").c_str(), 0600);
                rename((o + "/fifo-in").c_str(), path.c_str());
                flowdigest::write_result_target(path.c_str(), t, "{}", 2);
            });
        },
        true);
    const std::string theirs = o + "/theirs";
    add(
        "Open %s refused: the FIFO %s of user %u has no reader.",
        log_line("Open " + s("/theirs/fifo") + " refused: the FIFO " + s("/theirs/fifo") +
                 " of user 65534 has no reader.\n"),
        [&] {
            mkdir(theirs.c_str(), 0755);
            chown(theirs.c_str(), nobody, nobody);
            as_nobody([&] { return mkfifo((theirs + "/fifo").c_str(), 0600) == 0 ? "" : "[mkfifo]"; });
            RunOptions opt;
            opt.time_limit_s = 60;
            return program({"-c", request, "-o", theirs + "/fifo"}, opt);
        },
        true);
    add(
        "Open %s refused: the FIFO %s has no reader, and the run does not wait for one where other users may change "
        "the folder.",
        log_line("Open " + s("/theirs/roots") + " refused: the FIFO " + s("/theirs/roots") +
                 " has no reader, and the run does not wait for one where other users may change the folder.\n"),
        [&] {
            mkdir(theirs.c_str(), 0755);
            chown(theirs.c_str(), nobody, nobody);
            mkfifo((theirs + "/roots").c_str(), 0600);
            RunOptions opt;
            opt.time_limit_s = 60;
            return program({"-c", request, "-o", theirs + "/roots"}, opt);
        },
        true);
    add(
        "Fails to keep the %s of %s, errno=%d (%s).",
        log_line("Fails to keep the ACL of " + s("/tmpfs/acl.json") + ", errno=34 (Numerical result out of range).\n"),
        [&] {
            // More ACL entries than the writer keeps, on a file system that
            // takes them.
            const std::string tmpfs = o + "/tmpfs", path = tmpfs + "/acl.json";
            mkdir(tmpfs.c_str(), 0755);
            return testsupport::in_mount_namespace([&]() -> std::string {
                if (mount("none", tmpfs.c_str(), "tmpfs", 0, "size=64k") != 0)
                    return std::string("[no tmpfs: ") + std::strerror(errno) + "]";
                std::ofstream(path) << "previous";
                std::string acl("\x02\0\0\0\x01\0\x06\0\xff\xff\xff\xff", 12);
                for (uint32_t id = 1000; id < 1600; id++)
                    acl += std::string("\x02\0\x04\0", 4) + std::string(reinterpret_cast<const char *>(&id), 4);
                acl +=
                    std::string("\x04\0\0\0\xff\xff\xff\xff\x10\0\x04\0\xff\xff\xff\xff\x20\0\0\0\xff\xff\xff\xff", 24);
                if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
                    return std::string("[no such ACL: ") + std::strerror(errno) + "]";
                return program({"-c", request, "-o", path});
            });
        },
        true);
    for (const char *line :
         {"The owner of %s could not be kept, errno=%d (%s): it belongs to user %u and group %u.",
          "The ACL of %s could not be kept, errno=%d (%s): it is written without one, with mode %04o.",
          "The mode of %s could not be kept, errno=%d (%s): it is written with mode %04o, not %04o."})
        rows.push_back({line, "", nullptr,
                        "needs a file system that keeps no owner, ACL or mode: "
                        "ResultFile.FileSystemWithoutModesGetsItsResult (test_flowdigest_result_write)"});
    add(
        "Fails to replace %s: it belongs to user %u, and in the sticky folder %s only its owner and the folder's owner "
        "may replace it.",
        log_line("Fails to replace " + s("/shared/roots.json") + ": it belongs to user 0, and in the sticky folder " +
                 s("/shared") + " only its owner and the folder's owner may replace it.\n"),
        [&] {
            dir.write(odd + "/shared/roots.json", "root's");
            return as_nobody([&] {
                return program({"-c", example("ecmp_offline.json"), "-o", shared + "/roots.json"});
            });
        },
        true);
    add(
        "Open %s refused: it belongs to user %u and this user may not write it, so it is not replaced.",
        log_line("Open " + s("/open/roots.json") +
                 " refused: it belongs to user 0 and this user may not write it, so it is not replaced.\n"),
        [&] {
            mkdir((o + "/open").c_str(), 0777);
            chmod((o + "/open").c_str(), 0777);
            dir.write(odd + "/open/roots.json", "root's");
            return as_nobody([&] {
                return program({"-c", example("ecmp_offline.json"), "-o", o + "/open/roots.json"});
            });
        },
        true);
    add(
        "Fails to move json content to %s, errno=%d (%s).",
        log_line("Fails to move json content to " + s("/shared/blocked.json") +
                 ", errno=1 (Operation not permitted).\n"),
        [&] {
            symlink("elsewhere", (shared + "/blocked.json").c_str());
            lchown((shared + "/blocked.json").c_str(), 12345, 12345);
            return as_nobody([&] {
                return program({"-c", example("ecmp_offline.json"), "-o", shared + "/blocked.json"});
            });
        },
        true);

    std::string unreached;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        if (!r.run) {
            unreached += std::string(r.line) + ": " + r.why_not + "\n";
            continue;
        }
        const std::string err = r.run();
        if (err.starts_with("[no ") || err.starts_with(testsupport::kNoMountNamespace)) {
            unreached += std::string(r.line) + ": " + err + "\n";
            continue;
        }
        EXPECT_NE(err.find(r.expected), std::string::npos) << err;
        EXPECT_EQ(err.find_first_of("\r\x1b"), std::string::npos) << err;
        EXPECT_EQ(err.find("\nFLOWDIGEST: forged"), std::string::npos) << err;
    }
    RecordProperty("lines", static_cast<int>(rows.size()));
    RecordProperty("not_reached", unreached);
}

// ---------------------------------------------------------------------------
// A small stack or address space: a status and its lines, never a signal,
// and the previous result kept.

// Under ulimit -s 128, runs that succeed and runs whose lines go deepest
// (-d, a link refused in the path) end with their status; and from 128 KiB
// down to 64 KiB in 4 KiB steps, each run ends with status 0 and the
// result, or with status 4, a line naming the memory shortage and the
// previous result kept.
TEST_F(Program, SmallStackEndsWithAStatus)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizers' frames are larger than the program's";
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir / "tmp";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(testsupport::as_user(testsupport::kNobody,
                                       [&] {
                                           return symlink(dir.path().c_str(), (shared + "/theirs").c_str()) == 0
                                                      ? ""
                                                      : std::strerror(errno);
                                       }),
                  "");
    }
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string result;
        int status;
    };
    std::vector<Case> cases = {
        {"a new result", {"-o", "new.json"}, "new.json", 0},
        {"a result replaced", {"-o", "result.json"}, "result.json", 0},
        {"with -d", {"-o", "result.json", "-d"}, "result.json", 0},
        {"a missing folder", {"-o", "missing/r.json"}, "", 4},
    };
    if (root)
        cases.push_back({"another user's link in the path", {"-o", shared + "/theirs/result.json"}, "result.json", 4});
    const auto run_under = [&](const Case &c, long kib) {
        unlink((dir / "new.json").c_str());
        dir.write("result.json", "previous result");
        std::vector<std::string> args = {"-c", example("ecmp_offline.json")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions opt;
        opt.stack_limit = kib * 1024;
        return run(args, opt);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_under(c, 128);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(read_file(dir / c.result), ecmp_doc(779, 7));
        } else {
            EXPECT_TRUE(is_final_error(last_line(r.err))) << r.err;
            EXPECT_EQ(read_file(dir / "result.json"), "previous result");
        }
    }
    int statuses_4 = 0;
    for (long kib = 128; kib >= 64; kib -= 4) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        const RunResult r = run_under(cases[1], kib);
        ASSERT_TRUE(r.status == 0 || r.status == 4) << r.status << "\n" << r.err;
        if (r.status == 0) {
            EXPECT_EQ(read_file(dir / "result.json"), ecmp_doc(779, 7));
        } else {
            statuses_4++;
            EXPECT_TRUE(names_memory_shortage(r.err)) << r.err;
            EXPECT_EQ(read_file(dir / "result.json"), "previous result");
        }
    }
    EXPECT_GT(statuses_4, 0) << "no run met the shortage";
}

// Requests nested as deep as the reader takes (1000 levels of arrays and
// objects in all), in each place that recurses once a level: cJSON's parse
// of an unread member's arrays and of its objects, the marking of strings
// that hold \u0000 (one at the bottom), the walk of the members with -d (a
// root of arrays), and texts the check refuses whose cJSON parse still goes
// that deep (a level too many; a number JSON does not allow before the
// nesting). Under every stack limit from one the start-up check refuses up
// to 128 KiB, in 2 KiB steps, and on in 64 KiB steps to where the stack
// takes them all, each run ends with the status it has under the test's
// own stack or with 4 and a line naming the memory shortage, the previous
// result kept: never with a signal.
TEST_F(Program, DeepRequestsUnderSmallStacksEndWithAStatus)
{
    const std::string ecmp = read_file(example("ecmp_offline.json"));
    const auto nested = [](size_t levels, const std::string &open, const std::string &leaf, const std::string &close) {
        std::string text;
        for (size_t i = 0; i < levels; i++)
            text += open;
        text += leaf;
        for (size_t i = 0; i < levels; i++)
            text += close;
        return text;
    };
    // The example's "ecmp_hash" object with one more member: its depth is
    // 2 where the member's value starts.
    const auto with_member = [&](const std::string &member) {
        return flowdigest_test::replace_once(ecmp, "\"offline\": 1,", "\"offline\": 1, " + member + ",");
    };
    const size_t most = flowdigest::FLOWDIGEST_MAX_REQUEST_DEPTH;
    struct Case {
        const char *name;
        std::string text;
        std::vector<std::string> args;
        int status; // under the test's own stack
    };
    const Case cases[] = {
        {"an unread member of arrays", with_member("\"unread\": " + nested(most - 2, "[", "1", "]")), {}, 0},
        {"an unread member of objects", with_member("\"unread\": " + nested(most - 2, "{\"a\": ", "1", "}")), {}, 0},
        {"\\u0000 at the bottom", with_member("\"unread\": " + nested(most - 2, "[", "\"a\\u0000b\"", "]")), {}, 0},
        {"-d over a root of arrays", nested(most, "[", "1", "]"), {"-d"}, 3},
        {"a level too many", with_member("\"unread\": " + nested(most - 1, "[", "1", "]")), {}, 2},
        {"a number JSON does not allow first",
         with_member("\"n\": 01, \"unread\": " + nested(most - 3, "[", "1", "]")),
         {},
         2},
    };
    std::vector<long> limits;
    for (long kib = 80; kib <= 128; kib += 2)
        limits.push_back(kib);
    for (long kib = 192; kib <= 1280; kib += 64)
        limits.push_back(kib);
    int runs = 0, statuses_4 = 0, refused_at_start = 0, taken_whole = 0;
    std::vector<std::string> problems;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("deep.json", c.text);
        std::vector<std::string> args = {"-c", "deep.json", "-o", "result.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        dir.write("result.json", "previous result");
        ASSERT_EQ(run(args).status, c.status);
        for (long kib : limits) {
            dir.write("result.json", "previous result");
            RunOptions opt;
            opt.stack_limit = kib * 1024;
            const RunResult r = run(args, opt);
            runs++;
            const std::string at = std::string(c.name) + ", " + std::to_string(kib) + " KiB: ";
            const std::string now = read_file(dir / "result.json");
            if (r.status != c.status && r.status != 4)
                problems.push_back(at + "status " + std::to_string(r.status) + "\n" + r.err);
            else if (r.status == 4 && c.status != 4 && !names_memory_shortage(r.err))
                problems.push_back(at + "no line names the memory shortage\n" + r.err);
            else if (r.status == 0 && now != ecmp_doc(779, 7))
                problems.push_back(at + "status 0 with the result " + now);
            else if (r.status != 0 && now != "previous result")
                problems.push_back(at + "the previous result changed to " + now);
            statuses_4 += r.status == 4 ? 1 : 0;
            refused_at_start +=
                r.err.find("the stack leaves") != std::string::npos && r.err.find("KiB to the run") != std::string::npos
                    ? 1
                    : 0;
            taken_whole += r.status == c.status ? 1 : 0;
        }
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << runs << " runs:\n" << problems.front();
    EXPECT_GT(refused_at_start, 0) << "no limit was refused at the start";
    EXPECT_GT(taken_whole, 0) << "no limit took a request whole";
    RecordProperty("runs", std::to_string(runs));
    RecordProperty("runs_with_status_4", std::to_string(statuses_4));
    RecordProperty("refused_at_start", std::to_string(refused_at_start));
    RecordProperty("runs_with_their_own_status", std::to_string(taken_whole));
}

// ulimit -v in 4 KiB steps, from above the smallest limit a run succeeds
// under down to where the loader cannot start the program: each run ends
// with status 0 and the result, or status 4 with a line naming the memory
// shortage and the previous result kept.
TEST_F(Program, SmallAddressSpaceEndsWithAStatus)
{
    if (sanitized())
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
    const std::vector<std::string> args = {"-c", example("ecmp_offline.json"), "-o", "result.json"};
    auto run_under = [&](long kib) {
        dir.write("result.json", "previous result");
        RunOptions opt;
        opt.address_limit = kib * 1024;
        return run(args, opt);
    };
    // The smallest limit a run succeeds under.
    long fails = 1024, works = 256 * 1024;
    ASSERT_EQ(run_under(works).status, 0);
    ASSERT_NE(run_under(fails).status, 0);
    while (works - fails > 4) {
        const long mid = (fails + works) / 2 / 4 * 4;
        (run_under(mid).status == 0 ? works : fails) = mid;
    }
    const std::string loader = "error while loading shared libraries";
    int runs = 0, statuses_4 = 0;
    std::vector<std::string> problems;
    for (long kib = works + 64; kib > 0; kib -= 4) {
        const RunResult r = run_under(kib);
        runs++;
        const std::string at = std::to_string(kib) + " KiB: ";
        const std::string now = read_file(dir / "result.json");
        if (r.status == 127 &&
            (r.err.find(loader) != std::string::npos || r.err.find("cannot allocate TLS") != std::string::npos))
            break; // the loader's, before the program runs
        if (r.status == 0 && now != ecmp_doc(779, 7))
            problems.push_back(at + "status 0 with the result " + now);
        else if (r.status != 0 && r.status != 4)
            problems.push_back(at + "status " + std::to_string(r.status) + "\n" + r.err);
        else if (r.status == 4 && !names_memory_shortage(r.err))
            problems.push_back(at + "no line names the memory shortage\n" + r.err);
        else if (r.status == 4 && now != "previous result")
            problems.push_back(at + "the previous result changed to " + now);
        statuses_4 += r.status == 4 ? 1 : 0;
        if (runs > 1024) {
            problems.push_back("the loader never failed");
            break;
        }
    }
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << runs << " runs:\n" << problems.front();
    EXPECT_GT(statuses_4, 0) << "no run met the memory shortage";
    RecordProperty("smallest_limit_kib", std::to_string(works));
    RecordProperty("runs", std::to_string(runs));
    RecordProperty("runs_with_status_4", std::to_string(statuses_4));
}

} // namespace
