// The result document: its exact bytes for each request family, with and
// without the indexes, and a failed allocation while it is built or
// printed, named first, with the previous result kept.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "flowdigest_result.h"
#include "alloc_fault.h"
#include "log_capture.h"
#include "result_fixture.h"
#include "scratch_dir.h"
#include "status_print.h"

namespace {

using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using testsupport::fd_status;
using testsupport::read_file;
using Lines = std::vector<std::string>;
using flowdigest_test::kEcmp;
using flowdigest_test::ResultFile;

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
        ASSERT_EQ(fd_status(generate_output_json(c.is_ecmp, c.hash_value, c.index, c.mc_index, c.omit, path.c_str())),
                  fd_status(ST_OK));
        EXPECT_EQ(read_file(path), c.text);
    }
    EXPECT_TRUE(cap.logs().empty());
    expect_names({"result.json"});
}

// Each allocation of building and printing the result fails in turn, once or
// from there on: the first line says that memory ran out, the step's own
// line follows, and the previous result stays.
TEST_F(ResultFile, OutOfMemoryIsNamedFirst)
{
    const std::string path = dir / "result.json";
    const std::string building = "Fails to build the result document: out of memory.\n";
    const std::set<Lines> steps = {
        {building, "Fails to create returned json object.\n"},
        {building, "Fails to create returned json object element.\n"},
        {"Fails to print the result document: out of memory.\n", "Fails to generate returned json content.\n"},
    };
    for (int is_ecmp : {1, 0}) {
        SCOPED_TRACE(is_ecmp ? "ECMP" : "LAG");
        auto write = [&] { return generate_output_json(is_ecmp, 1812, 117, 44, 0, path.c_str()); };
        const unsigned long total = alloc_fault::count([&] { EXPECT_EQ(fd_status(write()), fd_status(ST_OK)); });
        ASSERT_GT(total, 0u);
        dir.write("result.json", "previous result");
        cap.clear();
        std::set<Lines> seen;
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            const int rc = write();
            alloc_fault_disarm();
            SCOPED_TRACE(std::to_string(n) + (mode == ALLOC_FAULT_ONCE ? " once" : " from"));
            EXPECT_EQ(fd_status(rc), fd_status(ST_REFUSED));
            const Lines logs = cap.logs();
            EXPECT_EQ(steps.count(logs), 1u) << testing::PrintToString(logs);
            seen.insert(logs);
            EXPECT_EQ(read_file(path), "previous result");
            expect_names({"result.json"});
            cap.clear();
        });
        EXPECT_EQ(seen, steps);
    }
}

} // namespace
