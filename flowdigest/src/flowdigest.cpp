// The program's own unit: its log module, the options and the steps of one
// run. Reading the request, the online register reads and the result file
// are the unit's other files.
#include "flowdigest_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

uint32_t g_flowdigest_verbosity_level = 3;
const sdk_log_module g_flowdigest_log = {"FLOWDIGEST", &g_flowdigest_verbosity_level, 0};
bool g_flowdigest_name_unread_members = false;

namespace {

using flowdigest_internal::logged_path;
using flowdigest_internal::result_path_reaches;

const sdk_log_module &LOG = g_flowdigest_log;

constexpr int kExitFailure = 4;

// Stands for the first word after the program's name when there is none.
constexpr const char *kNoArguments = "no arguments";

void print_usage(FILE *out, const char *prog)
{
    std::fprintf(out, "Usage:\n\t %s -c <input_config_json_name> [ -o <output_result_json_name> ] [ -d ]\n", prog);
}

const char *default_result_path(hash_request_kind kind)
{
    switch (kind) {
    case HASH_REQUEST_ECMP_REHASH:
        return "/tmp/ecmp_rehash_result.json";
    case HASH_REQUEST_LAG:
        return "/tmp/lag_hash_result.json";
    case HASH_REQUEST_ECMP:
        break;
    }
    return "/tmp/ecmp_hash_result.json";
}

// The same text, or a result path whose walk reaches the request file:
// writing the result would destroy the request.
bool names_request_file(const char *result_path, const char *request_path)
{
    if (std::strcmp(result_path, request_path) == 0)
        return true;
    struct stat request;
    return stat(request_path, &request) == 0 && result_path_reaches(result_path, request);
}

int calculate(const request_records &r, hash_result *result)
{
    switch (r.kind) {
    case HASH_REQUEST_ECMP:
        return ecmp_hash_calc(&r.cfg, &r.pkt, &r.meta, &r.extra, result);
    case HASH_REQUEST_LAG:
        return lag_hash_calc(&r.cfg, &r.pkt, &r.meta, &r.extra, result);
    case HASH_REQUEST_ECMP_REHASH:
        return ecmp_rehash_calc(&r.rehash, &r.extra, result);
    }
    return -1;
}

struct free_deleter {
    void operator()(char *p) const { std::free(p); }
};

// Steps 3 on: the logging library is open.
int run(const char *request_path, const char *result_path, bool debug, const char *prog, const char *first_word)
{
    if (debug) {
        hash_calc_log_level_set(4);
        g_flowdigest_verbosity_level = 5;
        g_flowdigest_name_unread_members = true;
    }
    if (!request_path) {
        SDK_ERR(LOG, "ERROR: No input json file (%s).\n", first_word);
        print_usage(stderr, prog);
        return kExitFailure;
    }

    char *raw = nullptr;
    size_t raw_len = 0;
    if (int rc = readJson(request_path, &raw, &raw_len)) {
        SDK_ERR(LOG, "ERROR: Fail to read json file (%s), status:%d\n", request_path, rc);
        return rc;
    }
    const std::unique_ptr<char, free_deleter> request(raw);

    request_records records;
    if (int rc = records.parse(request.get(), raw_len)) {
        SDK_ERR(LOG, "ERROR: Fails to parse json file (%s), result: %d\n", request_path, rc);
        return rc;
    }

    hash_result result{};
    if (int rc = calculate(records, &result)) {
        SDK_ERR(LOG, "Fails to calculate hash value, status:%d\n", rc);
        return kExitFailure;
    }

    if (!result_path) {
        result_path = default_result_path(records.kind);
        SDK_NOTICE(LOG, "No output file name is specified, default file name %s would be used.\n", result_path);
    }
    const logged_path shown_result(result_path);
    if (names_request_file(result_path, request_path)) {
        const logged_path shown_request(request_path);
        SDK_ERR(LOG, "Cannot have input json file (%s) the same as output json file (%s)\n", shown_result.c_str(),
                shown_request.c_str());
        return kExitFailure;
    }

    const bool omit_index = records.extra.hash_size == 0;
    if (omit_index)
        SDK_NOTICE(LOG, "Input hash size is missing or zero, hash index will not be calculated.\n");

    const int rc =
        generate_output_json(records.kind != HASH_REQUEST_LAG, result.hash_value, static_cast<int32_t>(result.index),
                             static_cast<int32_t>(result.lag_mc_index), omit_index, result_path);
    if (rc != 0)
        SDK_ERR(LOG, "ERROR: Fails to generate json file (%s), status:%d\n", shown_result.c_str(), rc);
    return rc;
}

} // namespace

int flowdigest_main(int argc, char *argv[])
{
    const char *prog = argc > 0 && argv[0] ? argv[0] : "flowdigest";
    // Taken before the option parser reorders the words.
    const char *first_word = argc > 1 && argv[1] ? argv[1] : kNoArguments;

    const char *request_path = nullptr;
    const char *result_path = nullptr;
    bool debug = false;
    for (int opt; (opt = getopt(argc, argv, "c:o:dh")) != -1;) {
        switch (opt) {
        case 'c':
            request_path = optarg;
            break;
        case 'o':
            result_path = optarg;
            break;
        case 'd':
            debug = true;
            break;
        default: // -h, an unknown letter, a missing argument
            print_usage(stdout, prog);
            return 0;
        }
    }

    qz_log_init(1, nullptr, nullptr);
    int rc = kExitFailure;
    // The steps answer their own failures with statuses; nothing may end the
    // program with an abort instead. Logged as main's own: this is its body.
    try {
        rc = run(request_path, result_path, debug, prog, first_word);
    } catch (const std::bad_alloc &) {
        SDK_ERR_AS(LOG, "main", "ERROR: Out of memory.\n");
    } catch (...) {
        SDK_ERR_AS(LOG, "main", "ERROR: Unexpected failure.\n");
    }
    qz_log_close();
    return rc;
}
