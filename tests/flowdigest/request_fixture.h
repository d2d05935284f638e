// What the tests of the request reader share: the verbosity level for a
// scope, a parse into fresh records with the lines it logs, request texts
// and their builders, the names the readers look up and the lines -d adds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <set>
#include <span>
#include <string>

#include "flowdigest_request.h"
#include "log_capture.h"
#include "status_print.h"

namespace flowdigest_test {

using flowdigest::request_records;

// The program's verbosity level for a scope.
class LevelGuard {
public:
    explicit LevelGuard(uint32_t level) : saved_(g_flowdigest_verbosity_level) { g_flowdigest_verbosity_level = level; }
    ~LevelGuard() { g_flowdigest_verbosity_level = saved_; }
    LevelGuard(const LevelGuard &) = delete;
    LevelGuard &operator=(const LevelGuard &) = delete;

private:
    uint32_t saved_;
};

// Parses json into r zeroed, padding included, so that two parses compare
// byte for byte; cap then holds the lines of this parse alone.
inline int parse_fresh(request_records &r, testsupport::LogCapture &cap, const std::string &json,
                       const flowdigest::read_options &options = {})
{
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    cap.clear();
    return r.parse(json.data(), json.size(), options);
}

// A test that reads the records of its last parse and the lines it logged.
class ParseTest : public ::testing::Test, protected request_records {
protected:
    testsupport::LogCapture cap;

    int parse(const std::string &json, const flowdigest::read_options &options = {})
    {
        return parse_fresh(*this, cap, json, options);
    }
};

// The parse test of the readers' tests that follow a request from its root.
class Request : public ParseTest {};

// Request builders: an offline request object with a configuration and a
// packet_info that holds "ingress_port": "1" and `pi`.
inline std::string ecmp_req(const std::string &members)
{
    return R"({"ecmp_hash":{"offline":1,)" + members + "}}";
}

inline std::string lag_req(const std::string &members)
{
    return R"({"lag_hash":{"offline":1,)" + members + "}}";
}

inline std::string pinfo(const std::string &pi = "")
{
    return R"("packet_info":{"ingress_port":"1")" + (pi.empty() ? "" : "," + pi) + "}";
}

inline const std::string kEcmpCfg = R"("ecmp_hash_config":{"global":{}})";
inline const std::string kLagCfg = R"("lag_hash_config":{"global":{}})";

inline std::string pkt_req(const std::string &pi)
{
    return ecmp_req(kEcmpCfg + "," + pinfo(pi));
}

// The text with its first `from` replaced by `to`; the test fails where
// there is none.
inline std::string replace_once(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A rehash request of the given members.
inline std::string rehash_req(const std::string &members)
{
    return R"({"ecmp_rehash":{)" + members + "}}";
}

// The line of a member that no reader of any mode or kind looks up; mean:
// the closest names, as the line quotes them ("'a' or 'b'"), if any.
inline std::string check_spelling(const std::string &name, const std::string &where, const std::string &mean = "")
{
    return "Member '" + name + "' of '" + where + "' is not read; check its spelling" +
           (mean.empty() ? std::string(".\n") : ": did you mean " + mean + "?\n");
}

// The line of a member whose name no reader of any mode or kind looks up,
// nor one close to it.
inline std::string unknown_member(const std::string &name, const std::string &where)
{
    return "Member '" + name + "' of '" + where + "' is not read; no reader reads a member of that name.\n";
}

// The line of a member whose name no reader looks up and marks it as a note.
inline std::string note_member(const std::string &name, const std::string &where)
{
    return "Member '" + name + "' of '" + where + "' is not read; it is taken for a note.\n";
}

// Every member name the readers look up, found or not, while they read
// requests that parse.
inline std::set<std::string> names_looked_up(std::span<const std::string> requests)
{
    std::set<std::string> keys;
    flowdigest::read_options options;
    options.lookup_observer = [](void *data, const cJSON *, const char *key) {
        static_cast<std::set<std::string> *>(data)->insert(key);
    };
    options.observer_data = &keys;
    for (const std::string &json : requests) {
        request_records r;
        EXPECT_EQ(testsupport::fd_status(r.parse(json.c_str(), options)), testsupport::fd_status(flowdigest::ST_OK))
            << json;
    }
    return keys;
}

// "<file>[<line>]- <function>: " before a line that -d adds.
inline const std::regex unread_prefix("^flowdigest_request\\.cpp\\[[0-9]+\\]- name_unread_members: ");

// A request whose mistake is named on the failure's first line, with its
// fix; the reader's own line follows it, if any.
struct FirstLinesCase {
    const char *name;
    std::string json;
    testsupport::fd_status status;
    std::string first;
    std::string second;
};

} // namespace flowdigest_test
