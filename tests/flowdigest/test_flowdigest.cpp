// The program's entry, in process: its calculation step, and the lines a
// run holds back while it reads the request. The program run end to end is
// test_flowdigest_program.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "flowdigest.h"
#include "flowdigest_requests.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace {

using flowdigest::request_records;
using testsupport::LogCapture;
using testsupport::ScratchDir;

// Each allocation of a calculation fails in turn, once or from there on:
// the step fails with the hash model's -1 after the line that names the
// memory shortage, and leaves the result as it was.
TEST(Calculation, OutOfMemoryIsNamed)
{
    const testsupport::HashRequest worked = testsupport::worked_request();
    request_records packet;
    packet.cfg = worked.config;
    packet.pkt = worked.pkt;
    packet.meta = worked.meta;
    packet.extra = worked.extra;
    request_records crc_rehash;
    crc_rehash.kind = flowdigest::HASH_REQUEST_ECMP_REHASH;
    crc_rehash.rehash = {0, 0x5678, 0xABC};
    crc_rehash.extra = {0, 64, 0, 0};
    request_records crc2_rehash = crc_rehash;
    crc2_rehash.rehash = {3, 0, 1};
    const std::string no_key = "Fails to create the hash key: out of memory.\n";
    const std::string no_division = "Fails to divide by the CRC polynomial for the rehash: out of memory.\n";
    const std::string failed = "Fails to calculate hash value, status:-1\n";
    struct Case {
        const char *what;
        request_records records;
        flowdigest::hash_request_kind kind;
        std::string line;
    };
    const Case cases[] = {
        {"ECMP", packet, flowdigest::HASH_REQUEST_ECMP, no_key},
        {"LAG", packet, flowdigest::HASH_REQUEST_LAG, no_key},
        {"CRC rehash", crc_rehash, flowdigest::HASH_REQUEST_ECMP_REHASH, no_division},
        {"CRC2 rehash", crc2_rehash, flowdigest::HASH_REQUEST_ECMP_REHASH, no_division},
    };
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        request_records r = c.records;
        r.kind = c.kind;
        hash_result good{};
        const unsigned long total = alloc_fault::count([&] { EXPECT_EQ(flowdigest::calculate(r, &good), 0); });
        ASSERT_GT(total, 0u);
        cap.clear();
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            hash_result out = {7, 8, 9};
            const int rc = flowdigest::calculate(r, &out);
            alloc_fault_disarm();
            SCOPED_TRACE(std::to_string(n) + (mode == ALLOC_FAULT_ONCE ? " once" : " from"));
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(out.hash_value, 7u);
            EXPECT_EQ(out.index, 8u);
            EXPECT_EQ(out.lag_mc_index, 9u);
            EXPECT_EQ(cap.logs(), (std::vector<std::string>{c.line, failed}));
            cap.clear();
        });
    }
}

// The lines held back while the request is read reach the logging library
// as they would have without the hold: the same texts and the same trace
// lines, with their functions and source lines; only their order differs.
TEST(ProgramLines, HeldLinesAreWrittenAsLogged)
{
    ScratchDir dir;
    const std::string json = R"({"ecmp_rehash": {"seed": 1.5, "hash_value": 1, "ecmp_size": "8", "asic_type": 1e5}})";
    const std::string path = dir.write("req.json", json);
    testsupport::LogCapture cap;
    request_records direct;
    ASSERT_NE(direct.parse(json.c_str()), 0);
    std::vector<testsupport::LogLine> expected = cap.lines();
    ASSERT_GE(expected.size(), 8u);

    cap.clear();
    std::vector<std::string> args = {"flowdigest", "-c", path, "-o", dir / "r.json"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    EXPECT_EQ(flowdigest_main(static_cast<int>(argv.size()), argv.data()), 4);
    std::vector<testsupport::LogLine> got = cap.lines();
    // The run adds its own last line, with its trace.
    ASSERT_EQ(got.size(), expected.size() + 2);
    const std::string last = "ERROR: Fails to parse json file (" + path + "), result: 4\n";
    auto at_last = std::find_if(got.begin(), got.end(), [&](const auto &l) { return l.text == last; });
    ASSERT_NE(at_last, got.end());
    got.erase(at_last, at_last + 2);
    auto key = [](const testsupport::LogLine &l) {
        return std::to_string(l.channel) + " " + std::to_string(l.severity) + " " + l.module + " " + l.text;
    };
    std::vector<std::string> want, have;
    for (const auto &l : expected)
        want.push_back(key(l));
    for (const auto &l : got)
        have.push_back(key(l));
    EXPECT_NE(want, have) << "the warnings move after the failure";
    std::sort(want.begin(), want.end());
    std::sort(have.begin(), have.end());
    EXPECT_EQ(want, have);
}

} // namespace
