// Accepted names: a name that its table does not accept is named, before the
// lines that refuse it, with how to write it: the accepted name in other
// letter case, the closest accepted names, the request kind that takes it,
// or the section of the guide that lists the names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flowdigest_names.h"
#include "flowdigest_request.h"
#include "log_capture.h"
#include "request_fixture.h"
#include "status_print.h"

namespace {

using flowdigest::request_name_table;
using flowdigest::request_names;
using flowdigest::request_records;
using flowdigest::ST_MALFORMED;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::parse_fresh;
using testsupport::fd_status;
using testsupport::LogCapture;
using Lines = std::vector<std::string>;

std::string ecmp_port(const std::string &lists)
{
    return R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"per_port":1,"port":{)" + lists +
           R"(}},"packet_info":{"ingress_port":"1"}}})";
}

std::string lag_port(const std::string &lists)
{
    return R"({"lag_hash":{"offline":1,"lag_hash_config":{"per_port":1,"port":{)" + lists +
           R"(}},"packet_info":{"ingress_port":"1"}}})";
}

std::string global(const char *kind, const std::string &hash)
{
    return std::string(R"({")") + kind + R"(":{"offline":1,")" + kind + R"(_config":{"global":{"hash":[)" + hash +
           R"(]}},"packet_info":{"ingress_port":"1"}}})";
}

std::string fields(const std::string &name)
{
    return R"("hash_field_enable_list":[],"hash_field_list":[")" + name + "\"]";
}

TEST(Names, TheFirstLineSaysHowToWriteTheName)
{
    using Case = flowdigest_test::FirstLinesCase;
    const std::string field_list = "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_list[0]' holds ";
    const std::string not_accepted = ", which is not an accepted name";
    // clang-format off
    const Case cases[] = {
        // The name in other letter case.
        {"letter case", R"({"ecmp_rehash":{"hash_type":"crc","hash_value":1}})", ST_REFUSED,
         "Member 'ecmp_rehash.hash_type' holds \"crc\"" + not_accepted +
         ": names are compared letter case included; write \"CRC\".\n",
         "enum type 'crc' is not found.\n"},
        {"letter case in a list", ecmp_port(fields("outer_smac")), ST_MALFORMED,
         field_list + "\"outer_smac\"" + not_accepted + ": names are compared letter case included; write \"OUTER_SMAC\".\n",
         "enum type 'outer_smac' is not found.\n"},
        // The closest names, letter case aside.
        {"one letter off", ecmp_port(fields("OUTER_SMAK")), ST_MALFORMED,
         field_list + "\"OUTER_SMAK\"" + not_accepted + "; did you mean \"OUTER_SMAC\"?\n",
         "enum type 'OUTER_SMAK' is not found.\n"},
        {"two letters swapped", ecmp_port(fields("OUTRE_DMAC")), ST_MALFORMED,
         field_list + "\"OUTRE_DMAC\"" + not_accepted + "; did you mean \"OUTER_DMAC\"?\n",
         "enum type 'OUTRE_DMAC' is not found.\n"},
        {"two as close", R"({"ecmp_rehash":{"hash_type":"CRC3","hash_value":1}})", ST_REFUSED,
         "Member 'ecmp_rehash.hash_type' holds \"CRC3\"" + not_accepted + "; did you mean \"CRC\" or \"CRC2\"?\n",
         "enum type 'CRC3' is not found.\n"},
        {"a chip", R"({"ecmp_rehash":{"asic_type":"TRV5","hash_value":1}})", ST_REFUSED,
         "Member 'ecmp_rehash.asic_type' holds \"TRV5\"" + not_accepted +
         "; did you mean \"TRV\"?\n",
         "Fails to parse 'asic_type': unknown TRV5 \n"},
        {"more than five as close", ecmp_port(fields("OUTER_IPV6_SIP_BYTE_1X")), ST_MALFORMED,
         field_list + "\"OUTER_IPV6_SIP_BYTE_1X\"" + not_accepted + "; did you mean \"OUTER_IPV6_SIP_BYTE_10\", "
         "\"OUTER_IPV6_SIP_BYTE_11\", \"OUTER_IPV6_SIP_BYTE_12\", \"OUTER_IPV6_SIP_BYTE_13\", "
         "\"OUTER_IPV6_SIP_BYTE_14\" or another of 1?\n",
         "enum type 'OUTER_IPV6_SIP_BYTE_1X' is not found.\n"},
        // A name of the other request kind.
        {"a LAG field in ECMP", ecmp_port(fields("GENERAL_FIELDS_INGRESS_PORT")), ST_MALFORMED,
         field_list + "\"GENERAL_FIELDS_INGRESS_PORT\", which only 'lag_hash' requests accept; 'ecmp_hash' requests "
         "take the names under \"Hash fields\" in docs/requests.md.\n",
         "enum type 'GENERAL_FIELDS_INGRESS_PORT' is not found.\n"},
        {"a LAG header enable in ECMP", ecmp_port(R"("hash_field_enable_list":["OUTER_LAST"],"hash_field_list":[])"),
         ST_MALFORMED,
         "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list[0]' holds \"OUTER_LAST\", which only "
         "'lag_hash' requests accept; 'ecmp_hash' requests take the names under \"Header enables\" in "
         "docs/requests.md.\n",
         "enum type 'OUTER_LAST' is not found.\n"},
        {"a LAG hash type in ECMP", global("ecmp_hash", R"("SMAC","D_IP")"), ST_MALFORMED,
         "Member 'ecmp_hash.ecmp_hash_config.global.hash[1]' holds \"D_IP\", which only 'lag_hash' requests accept; "
         "'ecmp_hash' requests take the names under \"General hash fields (ECMP)\" in docs/requests.md.\n",
         "enum type 'D_IP' is not found.\n"},
        {"an ECMP general field in LAG", global("lag_hash", R"("SMAC")"), ST_MALFORMED,
         "Member 'lag_hash.lag_hash_config.global.hash[0]' holds \"SMAC\", which only 'ecmp_hash' requests accept; "
         "'lag_hash' requests take the names under \"LAG hash types\" in docs/requests.md.\n",
         "enum type 'SMAC' is not found.\n"},
        // Nothing close: where the guide lists them.
        {"nothing close", lag_port(R"("hash_field_enable_list":["IPV4"],"hash_field_list":[])"), ST_MALFORMED,
         "Member 'lag_hash.lag_hash_config.port.hash_field_enable_list[0]' holds \"IPV4\"" + not_accepted +
         "; the accepted names are listed under \"Header enables\" in docs/requests.md.\n",
         "enum type 'IPV4' is not found.\n"},
        {"empty", global("ecmp_hash", R"("")"), ST_MALFORMED,
         "Member 'ecmp_hash.ecmp_hash_config.global.hash[0]' holds \"\"" + not_accepted +
         "; the accepted names are listed under \"General hash fields (ECMP)\" in docs/requests.md.\n",
         "enum type '' is not found.\n"},
        {"a long text", R"({"ecmp_rehash":{"hash_type":")" + std::string(300, 'C') + R"(","hash_value":1}})", ST_REFUSED,
         "Member 'ecmp_rehash.hash_type' holds \"" + std::string(256, 'C') + "...\"" + not_accepted +
         "; the accepted names are listed under \"Hash types\" in docs/requests.md.\n",
         "enum type '" + std::string(256, 'C') + "...' is not found.\n"},
        // Not a string at all.
        {"a number", global("lag_hash", "9"), ST_MALFORMED,
         "Member 'lag_hash.lag_hash_config.global.hash[0]' holds the number 9 where a string is required: write a "
         "name such as \"S_IP\".\n",
         "enum type '<not a string>' is not found.\n"},
        {"a chip as an array", R"({"ecmp_rehash":{"asic_type":["TRV"],"hash_value":1}})", ST_REFUSED,
         "Member 'ecmp_rehash.asic_type' holds an array where a string is required: write a name such as \"TRV-2\".\n",
         "Fails to parse 'asic_type': unknown <not a string> \n"},
    };
    // clang-format on
    LogCapture cap;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        request_records r;
        EXPECT_EQ(fd_status(parse_fresh(r, cap, c.json)), c.status);
        const Lines logs = cap.logs();
        ASSERT_GE(logs.size(), 2u);
        EXPECT_EQ(logs[0], c.first);
        EXPECT_EQ(logs[1], c.second);
    }
}

// Every accepted name is read without a word; a name is refused with the
// lines it always had, after the one that names the fix. Every header is
// enabled and a custom byte hashed besides, so that no name leaves the hash
// without a field of the packet.
TEST(Names, AcceptedNamesSayNothing)
{
    LogCapture cap;
    std::string enables;
    for (const auto &e : request_names(request_name_table::lag_header_enables))
        enables += std::string(enables.empty() ? "" : ",") + "\"" + e.name + "\"";
    for (const auto &e : request_names(request_name_table::lag_hash_fields)) {
        request_records r;
        const std::string json = R"({"lag_hash":{"offline":1,"lag_hash_config":{"per_port":1,"port":{)"
                                 R"("hash_field_enable_list":[)" +
                                 enables + R"(],"hash_field_list":[")" + std::string(e.name) +
                                 R"(","GENERAL_FIELDS_CUSTOM_BYTE_0"]}},"packet_info":{"ingress_port":"1"}}})";
        EXPECT_EQ(fd_status(parse_fresh(r, cap, json)), fd_status(ST_OK)) << e.name;
        EXPECT_TRUE(cap.logs().empty()) << e.name;
    }
}

} // namespace
