// Accepted names: a name that its table does not accept is named, before the
// lines that refuse it, with how to write it: the accepted name in other
// letter case, the closest accepted names, the request kind that takes it,
// or the section of the guide that lists the names. The name tables, their
// lookup, which compares letter case included, and the chip names.
#include <gtest/gtest.h>

#include <algorithm>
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
using flowdigest_test::ecmp_req;
using flowdigest_test::kEcmpCfg;
using flowdigest_test::parse_fresh;
using flowdigest_test::pinfo;
using flowdigest_test::Request;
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

// ---------------------------------------------------------------------------
// The name tables, their lookup and the chip names

TEST(NameTables, SizesAndOrder)
{
    struct Case {
        request_name_table table;
        size_t size;
    };
    for (const Case &c :
         {Case{request_name_table::hash_types, 4}, Case{request_name_table::ecmp_header_enables, 18},
          Case{request_name_table::lag_header_enables, 20}, Case{request_name_table::ecmp_general_fields, 13},
          Case{request_name_table::lag_hash_types, 19}, Case{request_name_table::ecmp_hash_fields, 119},
          Case{request_name_table::lag_hash_fields, 132}})
        EXPECT_EQ(request_names(c.table).size(), c.size);

    auto fields = request_names(request_name_table::ecmp_hash_fields);
    auto lag_fields = request_names(request_name_table::lag_hash_fields);
    auto ascending = [](auto t) {
        return std::is_sorted(t.begin(), t.end(), [](auto &a, auto &b) { return a.value <= b.value; });
    };
    EXPECT_TRUE(ascending(fields));
    EXPECT_TRUE(ascending(lag_fields));
    for (const auto &f : fields)
        EXPECT_TRUE(std::any_of(lag_fields.begin(), lag_fields.end(), [&](auto &l) {
            return l.value == f.value && std::string(l.name) == f.name;
        })) << f.name;
    for (int r = 0; r < 8; r++)
        for (int b = 0; b < 2; b++) {
            const std::string name = "GENERAL_FIELDS_GP_REGISTER_" + std::to_string(r) + "_BYTE_" + std::to_string(b);
            int32_t v = 0;
            ASSERT_EQ(__str_to_enum(name.c_str(), fields.data(), fields.size(), &v), 0) << name;
            EXPECT_EQ(v, 2016 + 2 * r + b);
        }
}

TEST(NameTables, LookupIsExact)
{
    LogCapture cap;
    auto types = request_names(request_name_table::hash_types);
    int32_t v = -1;
    EXPECT_EQ(__str_to_enum("CRC2", types.data(), types.size(), &v), 0);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(__str_to_enum("crc", types.data(), types.size(), &v), -1);
    EXPECT_EQ(__str_to_enum(nullptr, types.data(), types.size(), &v), -1);
    EXPECT_EQ(cap.logs(), (Lines{"enum type 'crc' is not found.\n", "enum type '<not a string>' is not found.\n"}));
}

TEST_F(Request, ChipNames)
{
    struct Case {
        const char *asic;
        fd_status status;
        uint32_t chip;
    };
    const Case cases[] = {
        {R"("TRV")", ST_OK, 0},        {R"("TRV-1")", ST_OK, 0},       {R"("TRV-2")", ST_OK, 1},
        {R"("TRV-3")", ST_OK, 2},      {R"("TRV-4")", ST_OK, 3},       {R"("TRV-5")", ST_REFUSED, 0},
        {R"("trv-2")", ST_REFUSED, 0}, {R"("TRV-2 ")", ST_REFUSED, 0}, {"2", ST_REFUSED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asic);
        EXPECT_EQ(fd_status(parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"asic_type":)" + c.asic))), c.status);
        if (c.status == ST_OK) {
            EXPECT_EQ(extra.chip_type, c.chip);
        }
    }
    parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"asic_type":"TRV-5")"));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.asic_type' holds \"TRV-5\", which is not an accepted name; did you "
                                 "mean \"TRV-2\", \"TRV-3\", \"TRV-4\" or \"TRV-1\"?\n",
                                 "Fails to parse 'asic_type': unknown TRV-5 \n", "Fail to parse 'ecmp_hash'.\n",
                                 "Fail to parse packet meta info.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
    parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"asic_type":2)"));
    EXPECT_TRUE(cap.logged("Fails to parse 'asic_type': unknown <not a string> \n"));
}

} // namespace
