// The program's entry, in process: its calculation step. The program run end
// to end is test_flowdigest_program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "flowdigest.h"
#include "flowdigest_requests.h"
#include "log_capture.h"

namespace {

using flowdigest::request_records;
using testsupport::LogCapture;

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

} // namespace
