// The reader of an "ecmp_rehash" request: hash type, seed, hash value, chip
// and group size, their bounds and what a request that gives only the hash
// value keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flowdigest_request.h"
#include "log_capture.h"
#include "request_fixture.h"
#include "status_print.h"

namespace {

using flowdigest::ST_MALFORMED;
using flowdigest::ST_MISSING;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::rehash_req;
using flowdigest_test::Request;
using testsupport::fd_status;
using Lines = std::vector<std::string>;

TEST_F(Request, SeedAndHashValueBounds)
{
    struct Case {
        std::string json;
        fd_status status;
        uint32_t seed, hash_value;
    };
    const Case cases[] = {
        {rehash_req(R"("seed":4294967295,"hash_value":1)"), ST_OK, 4294967295u, 1},
        {rehash_req(R"("seed":-1,"hash_value":1)"), ST_OK, 4294967295u, 1},
        {rehash_req(R"("seed":4294967296,"hash_value":1)"), ST_REFUSED, 0, 0},
        {rehash_req(R"("seed":-1e300,"hash_value":1)"), ST_REFUSED, 0, 0},
        {rehash_req(R"("hash_value":4294967295)"), ST_OK, 0, 4294967295u},
        {rehash_req(R"("hash_value":4294967296)"), ST_MALFORMED, 0, 0},
        {rehash_req(R"("seed":1)"), ST_MISSING, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fd_status(parse(c.json)), c.status);
        if (c.status == ST_OK) {
            EXPECT_EQ(rehash.seed, c.seed);
            EXPECT_EQ(rehash.hash_value, c.hash_value);
        }
    }
    parse(rehash_req(R"("hash_value":4294967296)"));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_rehash.hash_value' holds 4294967296, above 4294967295, the largest "
                                 "32-bit number: give a number from 0 to 4294967295.\n",
                                 "Fail due to too big value 4294967296 for UINT32 type.\n",
                                 "Fails to parse 'ecmp_rehash':'hash_value'.\n", "Fail to parse 'ecmp_rehash'.\n"}));
    parse(rehash_req(R"("seed":-1e300,"hash_value":1)"));
    EXPECT_EQ(cap.logs().at(0), "Member 'ecmp_rehash.seed' holds -1e+300, too far below 0 to read: "
                                "give a number from 0 to 4294967295.\n");
    parse(rehash_req(R"("seed":1)"));
    EXPECT_EQ(cap.logs(),
              (Lines{"Fail to parse 'ecmp_rehash': no 'hash_value' is found.\n", "Fail to parse 'ecmp_rehash'.\n"}));
}

TEST_F(Request, RehashRequest)
{
    // Only a hash value: everything else keeps its zero.
    ASSERT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_value":4660,"offline":1,"packet_info":{}}})")),
              fd_status(ST_OK));
    EXPECT_EQ(rehash.type, 0u);
    EXPECT_EQ(rehash.seed, 0u);
    EXPECT_EQ(rehash.hash_value, 4660u);
    EXPECT_EQ(extra.chip_type, 0u);
    EXPECT_EQ(extra.hash_size, 0u);

    ASSERT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_type":"CRC2","seed":9,"hash_value":5,"asic_type":"TRV-4",
                       "ecmp_size":64,"lag_size":3}})")),
              fd_status(ST_OK));
    EXPECT_EQ(rehash.type, 3u);
    EXPECT_EQ(rehash.seed, 9u);
    EXPECT_EQ(extra.chip_type, 3u);
    EXPECT_EQ(extra.hash_size, 64u);
    const hash_config zero_cfg{};
    EXPECT_EQ(std::memcmp(&cfg, &zero_cfg, sizeof cfg), 0);

    EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_type":"crc","hash_value":1}})")), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_rehash.hash_type' holds \"crc\", which is not an accepted name: names "
                                 "are compared letter case included; write \"CRC\".\n",
                                 "enum type 'crc' is not found.\n", "Fails to parse 'hash_type'.\n",
                                 "Fail to parse 'ecmp_rehash': fail to fetch hash type and seed.\n",
                                 "Fail to parse 'ecmp_rehash'.\n"}));
    EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_type":0,"hash_value":1}})")), fd_status(ST_REFUSED));
    EXPECT_EQ(fd_status(parse(R"({"ecmp_rehash":{"hash_value":1,"asic_type":"TRV-5"}})")), fd_status(ST_REFUSED));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_rehash.asic_type' holds \"TRV-5\", which is not an accepted name; did "
                                 "you mean \"TRV-2\", \"TRV-3\", \"TRV-4\" or \"TRV-1\"?\n",
                                 "Fails to parse 'asic_type': unknown TRV-5 \n", "Fail to parse 'ecmp_rehash'.\n"}));
}

} // namespace
