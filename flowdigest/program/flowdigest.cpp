// The program's entry: the options and the steps of one run, and the
// calculation step that names what the hash model reports. The request is
// read by the reader below; the result path is compared with the request by
// flowdigest_result_path, and the result written by flowdigest_result.
#include "flowdigest.h"

#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "flowdigest_json_text.h"
#include "flowdigest_result.h"
#include "flowdigest_result_path.h"
#include "qz_types.h"
#include "sdk_scope_exit.h"

namespace {

using flowdigest::hash_request_kind;
using flowdigest::logged_path;
using flowdigest::logged_text;
using flowdigest::request_records;
using flowdigest::result_path_reaches;

const sdk_log_module &LOG = g_flowdigest_log;

constexpr int kExitFailure = 4;

constexpr const char *kRequestArgument = "<input_config_json_name>";
constexpr const char *kResultArgument = "<output_result_json_name>";

void print_usage(FILE *out, const char *prog)
{
    std::fprintf(out, "Usage:\n\t %s -c <input_config_json_name> [ -o <output_result_json_name> ] [ -d ]\n", prog);
}

// The program's lines while it reads the request, held back: when reading
// fails, the failure's own lines (the errors) come first and the others
// (warnings above all) after them; otherwise all come in their order.
class request_lines final : public sdk_log_hold {
public:
    request_lines() : sdk_log_hold(g_flowdigest_log), saved_(sdk_log_hold_active) { sdk_log_hold_active = this; }
    ~request_lines() { release(false); }
    request_lines(const request_lines &) = delete;
    request_lines &operator=(const request_lines &) = delete;

    bool take(int idx, const char *log_text, const char *trace_text) noexcept override
    {
        try {
            lines_.push_back({idx, log_text, trace_text});
            return true;
        } catch (...) {
            return false;
        }
    }

    void release(bool failed) noexcept
    {
        if (!holding_)
            return;
        holding_ = false;
        sdk_log_hold_active = saved_;
        for (int pass = failed ? 0 : 1; pass < 2; pass++)
            for (const line &l : lines_)
                if (!failed || (l.idx == SDK_SEV_ERROR) == (pass == 0))
                    sdk_log_write_held(module(), l.idx, l.log.c_str(), l.trace.c_str());
        lines_.clear();
    }

private:
    struct line {
        int idx;
        std::string log, trace;
    };
    std::vector<line> lines_;
    sdk_log_hold *saved_;
    bool holding_ = true;
};

// The first word of a command line that cannot run, and what is wrong with it.
struct command_line_fault {
    enum kind_t {
        none,
        unknown,     // an option letter outside the table
        no_argument, // -c or -o last
        stray,       // a word that is no option's argument
        result_dash, // -o -, which names a file "-", not standard output
    };
    kind_t kind = none;
    const char *word = nullptr;
    int letter = 0;
    const char *next = nullptr; // the word after it
    bool after_joined = false;  // a stray word after an option that took letters (below)
};

// An option letter that took the rest of its word as its argument ("-cd":
// -c takes "d"), where that rest is letters of options without one.
struct joined_argument {
    const char *word = nullptr; // the whole word
    int letter = 0;
    const char *argument = nullptr;
};

// Whether text is letters of options that take no argument.
bool option_letters(const char *text)
{
    if (!*text)
        return false;
    for (; *text; text++)
        if (*text != 'd' && *text != 'h')
            return false;
    return true;
}

// The line that names the fault and what to write instead; joined: an
// option that took option letters for its argument.
void explain(const command_line_fault &f, const char *request_path, const char *result_path,
             const joined_argument &joined)
{
    const logged_text word(f.word);
    if (f.kind == command_line_fault::stray && f.after_joined) {
        // The word left over is the argument that option was given for.
        char letters[16] = "";
        size_t len = 0;
        for (const char *l = joined.argument; *l && len + 4 < sizeof letters; l++)
            len += static_cast<size_t>(std::snprintf(letters + len, sizeof letters - len, "-%c ", *l));
        SDK_ERR(LOG, "ERROR: In '%s', -%c takes '%s' as its argument: write %s-%c %s.\n",
                logged_text(joined.word).c_str(), joined.letter, logged_text(joined.argument).c_str(), letters,
                joined.letter, word.c_str());
        return;
    }
    switch (f.kind) {
    case command_line_fault::unknown: {
        const char *option = nullptr;
        if (f.word[0] == '-' && f.word[1] == '-' && f.word[2]) {
            // A long form of a letter: --config for -c.
            static constexpr struct {
                char letter;
                const char *argument;
            } kLetters[] = {{'c', kRequestArgument}, {'o', kResultArgument}, {'d', nullptr}, {'h', nullptr}};
            for (const auto &l : kLetters)
                if (f.word[2] == l.letter) {
                    const char *eq = std::strchr(f.word, '=');
                    const char *arg = !l.argument                  ? nullptr
                                      : eq                         ? eq + 1
                                      : f.next && f.next[0] != '-' ? f.next
                                                                   : l.argument;
                    char instead[sizeof(logged_text) + 8];
                    std::snprintf(instead, sizeof instead, "-%c%s%s", l.letter, arg ? " " : "",
                                  arg ? logged_text(arg).c_str() : "");
                    SDK_ERR(LOG, "ERROR: Unknown option '%s': options are single letters; write %s.\n", word.c_str(),
                            instead);
                    return;
                }
            option = f.word;
        }
        const char letter[3] = {'-', static_cast<char>(f.letter), '\0'};
        if (!option && std::strcmp(f.word, letter) != 0)
            SDK_ERR(LOG, "ERROR: Unknown option '%s' in '%s': the options are -c %s, -o %s, -d and -h.\n",
                    logged_text(letter).c_str(), word.c_str(), kRequestArgument, kResultArgument);
        else
            SDK_ERR(LOG, "ERROR: Unknown option '%s': the options are -c %s, -o %s, -d and -h.\n", word.c_str(),
                    kRequestArgument, kResultArgument);
        return;
    }
    case command_line_fault::no_argument:
        SDK_ERR(LOG, "ERROR: Option '-%c' needs an argument: write -%c %s.\n", f.letter, f.letter,
                f.letter == 'c' ? kRequestArgument : kResultArgument);
        return;
    case command_line_fault::stray:
        if (!request_path && std::strcmp(f.word, "-") == 0)
            SDK_ERR(LOG, "ERROR: '-' is no option's argument: write -c /dev/stdin to read the request from standard "
                         "input.\n");
        else if (!request_path || !result_path)
            SDK_ERR(LOG, "ERROR: '%s' is no option's argument: write %s %s.\n", word.c_str(),
                    request_path ? "-o" : "-c", word.c_str());
        else
            SDK_ERR(LOG, "ERROR: '%s' is no option's argument, and -c and -o are given: leave it out.\n", word.c_str());
        return;
    case command_line_fault::result_dash:
        SDK_ERR(LOG, "ERROR: -o - would write a file named '-': write -o /dev/stdout to write the result to standard "
                     "output, or -o ./- for a file of that name.\n");
        return;
    case command_line_fault::none:
        return;
    }
}

// The stack a run takes at most below the entry, with a margin: its deepest
// lines name two paths, each escaped into 16 KiB of its own.
constexpr long long kStackNeeded = 80 * 1024;
// And what one level of a request's nesting may take besides: cJSON's
// parse recurses once a level (about 100 bytes), the reader's walks of the
// tree too (about 400, 600 under the address sanitizer).
constexpr long long kStackPerLevel = 1024;

// How deep a request may nest in the stack left (-1: no limit).
size_t nesting_room(long long left)
{
    const size_t most = flowdigest::FLOWDIGEST_MAX_REQUEST_DEPTH;
    if (left < 0)
        return most;
    return std::min(most, static_cast<size_t>((left - kStackNeeded) / kStackPerLevel));
}

// How much of the stack limit is left below the caller; -1 when there is
// no limit, or no telling.
long long stack_left()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
        return -1;
    // The program's file name stands at the top of the stack, just under
    // the end of its page.
    const auto *name = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
    if (!name)
        return -1;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t top =
        (reinterpret_cast<uintptr_t>(name) + std::strlen(name) + 1 + sizeof(void *) + page - 1) / page * page;
    const char here = 0;
    const uintptr_t used = top - reinterpret_cast<uintptr_t>(&here);
    if (used > rl.rlim_cur) // not the process's own stack: a thread's
        return -1;
    return static_cast<long long>(rl.rlim_cur) - static_cast<long long>(used);
}

const char *default_result_path(hash_request_kind kind)
{
    switch (kind) {
    case flowdigest::HASH_REQUEST_ECMP_REHASH:
        return "/tmp/ecmp_rehash_result.json";
    case flowdigest::HASH_REQUEST_LAG:
        return "/tmp/lag_hash_result.json";
    case flowdigest::HASH_REQUEST_ECMP:
        break;
    }
    return "/tmp/ecmp_hash_result.json";
}

enum class same_file { no, yes, unknown };

// The same text, or a result path whose walk reaches the request file:
// writing the result would destroy the request. Unknown when the walk ran
// out of memory.
same_file names_request_file(const char *result_path, const char *request_path)
{
    if (std::strcmp(result_path, request_path) == 0)
        return same_file::yes;
    struct stat request;
    if (stat(request_path, &request) != 0)
        return same_file::no;
    bool short_of_memory = false;
    if (result_path_reaches(result_path, request, &short_of_memory))
        return same_file::yes;
    return short_of_memory ? same_file::unknown : same_file::no;
}

// The lines of a run that name its paths are written by functions of their
// own that are never inlined: each holds its escaped paths (16 KiB apiece)
// only while it writes, not while the steps run.

[[gnu::noinline]] void log_read_failure(const char *request_path, int rc)
{
    const logged_path shown(request_path);
    SDK_ERR(LOG, "ERROR: Fail to read json file (%s), status:%d\n", shown.c_str(), rc);
}

[[gnu::noinline]] void log_parse_failure(const char *request_path, int rc)
{
    const logged_path shown(request_path);
    SDK_ERR(LOG, "ERROR: Fails to parse json file (%s), result: %d\n", shown.c_str(), rc);
}

[[gnu::noinline]] void log_same_file(const char *request_path, const char *result_path)
{
    const logged_path shown_request(request_path), shown_result(result_path);
    SDK_ERR(LOG, "Cannot have input json file (%s) the same as output json file (%s)\n", shown_request.c_str(),
            shown_result.c_str());
}

[[gnu::noinline]] void log_generate_failure(const char *result_path, int rc)
{
    const logged_path shown(result_path);
    SDK_ERR(LOG, "ERROR: Fails to generate json file (%s), status:%d\n", shown.c_str(), rc);
}

// Steps 3 on: the logging library is open.
// What standard input is when a request may come through it: "a pipe", "a
// file"; null for a terminal, a device or nothing.
const char *stdin_as_request()
{
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0)
        return nullptr;
    if (S_ISFIFO(st.st_mode))
        return "a pipe";
    if (S_ISREG(st.st_mode))
        return "a file";
    return nullptr;
}

int run(const char *request_path, const char *result_path, bool debug, const char *prog,
        const command_line_fault &fault, const joined_argument &joined)
{
    if (debug) {
        hash_calc_log_level_set(HASH_CALC_LOG_LEVEL_TRACE);
        g_flowdigest_verbosity_level = QZ_VERBOSITY_LEVEL_DEBUG;
    }
    if (fault.kind != command_line_fault::none) {
        explain(fault, request_path, result_path, joined);
        print_usage(stderr, prog);
        return kExitFailure;
    }
    if (!request_path) {
        SDK_ERR(LOG, "ERROR: No input json file (%s).\n", "-c <input_config_json_name> is missing");
        if (const char *what = stdin_as_request())
            SDK_ERR(LOG, "ERROR: Standard input is %s: write -c /dev/stdin to read the request from it.\n", what);
        print_usage(stderr, prog);
        return kExitFailure;
    }
    // A stack too small for the run ends it here, not with a signal on the
    // way.
    const long long left = stack_left();
    if (left >= 0 && left < kStackNeeded) {
        SDK_ERR(LOG, "ERROR: Out of memory: the stack leaves %lld KiB to the run, which needs %lld KiB.\n", left / 1024,
                kStackNeeded / 1024);
        return kExitFailure;
    }

    request_lines held;
    struct stat st;
    if (std::strcmp(request_path, "-") == 0 && lstat(request_path, &st) != 0 && errno == ENOENT)
        SDK_ERR(LOG, "Request file '-' does not exist: write -c /dev/stdin to read the request from standard input.\n");
    char *request = nullptr;
    size_t request_len = 0;
    flowdigest::read_options options;
    options.name_unread_members = debug;
    options.most_depth = nesting_room(left);
    if (int rc = readJson(request_path, &request, &request_len, &options.from_stream)) {
        log_read_failure(request_path, rc);
        held.release(true);
        return rc;
    }
    const sdk::scope_exit free_request([request] { std::free(request); });

    request_records records;
    const int parsed = records.parse(request, request_len, options);
    if (parsed != 0) {
        log_parse_failure(request_path, parsed);
        held.release(true);
        return parsed;
    }
    held.release(false);

    hash_result result{};
    if (flowdigest::calculate(records, &result) != 0)
        return kExitFailure;

    if (!result_path) {
        result_path = default_result_path(records.kind);
        SDK_NOTICE(LOG, "No output file name is specified, default file name %s would be used.\n", result_path);
    }
    switch (names_request_file(result_path, request_path)) {
    case same_file::yes:
        log_same_file(request_path, result_path);
        return kExitFailure;
    case same_file::unknown:
        SDK_ERR(LOG, "Fails to compare the result path with the request file: out of memory.\n");
        log_generate_failure(result_path, kExitFailure);
        return kExitFailure;
    case same_file::no:
        break;
    }

    const bool omit_index = records.extra.hash_size == 0;
    if (omit_index)
        SDK_NOTICE(LOG, "Input hash size is missing or zero, hash index will not be calculated.\n");

    const int rc = generate_output_json(records.kind != flowdigest::HASH_REQUEST_LAG, result.hash_value,
                                        static_cast<int32_t>(result.index), static_cast<int32_t>(result.lag_mc_index),
                                        omit_index, result_path);
    if (rc != 0)
        log_generate_failure(result_path, rc);
    return rc;
}

} // namespace

int flowdigest::calculate(const flowdigest::request_records &r, hash_result *result)
{
    // The hash model tells a failed allocation by errno.
    errno = 0;
    int rc = -1;
    switch (r.kind) {
    case flowdigest::HASH_REQUEST_ECMP:
        rc = ecmp_hash_calc(&r.cfg, &r.pkt, &r.meta, &r.extra, result);
        break;
    case flowdigest::HASH_REQUEST_LAG:
        rc = lag_hash_calc(&r.cfg, &r.pkt, &r.meta, &r.extra, result);
        break;
    case flowdigest::HASH_REQUEST_ECMP_REHASH:
        rc = ecmp_rehash_calc(&r.rehash, &r.extra, result);
        break;
    }
    if (rc == 0)
        return 0;
    if (errno == ENOMEM && r.kind == flowdigest::HASH_REQUEST_ECMP_REHASH)
        SDK_ERR(LOG, "Fails to divide by the CRC polynomial for the rehash: out of memory.\n");
    else if (errno == ENOMEM)
        SDK_ERR(LOG, "Fails to create the hash key: out of memory.\n");
    SDK_ERR(LOG, "Fails to calculate hash value, status:%d\n", rc);
    return rc;
}

int flowdigest_main(int argc, char *argv[])
{
    const char *prog = argc > 0 && argv[0] ? argv[0] : "flowdigest";

    const char *request_path = nullptr;
    const char *result_path = nullptr;
    bool debug = false;
    command_line_fault fault;
    joined_argument joined;
    // In order ("-"), words that are no option's argument too, and quiet
    // (":"): the first fault is named below, once logging is open.
    opterr = 0;
    optind = 1;
    for (bool reading = true; reading;) {
        const int at = optind;
        const int opt = getopt(argc, argv, "-:c:o:dh");
        const char *next = at + 1 < argc ? argv[at + 1] : nullptr;
        switch (opt) {
        case -1:
            // Words after "--" are no option's arguments either.
            if (optind < argc && fault.kind == command_line_fault::none)
                fault = {command_line_fault::stray, argv[optind], 0, nullptr, joined.word != nullptr};
            reading = false;
            break;
        case 'c':
        case 'o':
            (opt == 'c' ? request_path : result_path) = optarg;
            // "-cd": the letter took the rest of its word.
            if (!joined.word && optind == at + 1 && option_letters(optarg))
                joined = {argv[at], opt, optarg};
            break;
        case 'd':
            debug = true;
            break;
        case 'h':
            if (fault.kind == command_line_fault::none) {
                print_usage(stdout, prog);
                return 0;
            }
            reading = false;
            break;
        case 1:
            // Reading goes on: what the word was meant to be depends on the
            // options after it.
            if (fault.kind == command_line_fault::none)
                fault = {command_line_fault::stray, optarg, 0, next, joined.word != nullptr};
            break;
        default: // '?' an unknown letter, ':' a missing argument
            if (fault.kind == command_line_fault::none)
                fault = {opt == ':' ? command_line_fault::no_argument : command_line_fault::unknown, argv[at], optopt,
                         next};
            reading = false;
            break;
        }
    }
    // Refused rather than taken for standard output: a script that meant
    // either gets a line, not a result where it does not look.
    if (fault.kind == command_line_fault::none && result_path && std::strcmp(result_path, "-") == 0)
        fault = {command_line_fault::result_dash, result_path};

    // A write past the file-size limit (ulimit -f) fails with EFBIG, which
    // the writes name, rather than ending the run.
    signal(SIGXFSZ, SIG_IGN);
    qz_log_init(1, nullptr, nullptr);
    int rc = kExitFailure;
    // The steps answer their own failures with statuses; nothing may end the
    // program with an abort instead. Logged as main's own: this is its body.
    try {
        rc = run(request_path, result_path, debug, prog, fault, joined);
    } catch (const std::bad_alloc &) {
        SDK_ERR_AS(LOG, "main", "ERROR: Out of memory.\n");
    } catch (...) {
        SDK_ERR_AS(LOG, "main", "ERROR: Unexpected failure.\n");
    }
    qz_log_close();
    return rc;
}
