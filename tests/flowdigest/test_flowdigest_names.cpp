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

// Builds an 'ecmp_hash' request in the per-port form ("per_port": 1) whose 'port' object holds the
// members given as raw JSON text without braces, with offline 1 and ingress port "1"; for example
// ecmp_port(fields("OUTER_SMAC")) gives a port object with an empty enable list and a field list
// of one name.
std::string ecmp_port(const std::string &lists)
{
    return R"({"ecmp_hash":{"offline":1,"ecmp_hash_config":{"per_port":1,"port":{)" + lists +
           R"(}},"packet_info":{"ingress_port":"1"}}})";
}

// Same as ecmp_port, but for a 'lag_hash' request, so the config object is 'lag_hash_config' and
// the member paths in the log begin with 'lag_hash'.
std::string lag_port(const std::string &lists)
{
    return R"({"lag_hash":{"offline":1,"lag_hash_config":{"per_port":1,"port":{)" + lists +
           R"(}},"packet_info":{"ingress_port":"1"}}})";
}

// Builds a request in the global form for the given kind: the config key is the kind plus
// "_config", and 'hash' takes the raw JSON array text. For example, global("lag_hash", "\"SIP\"")
// gives 'lag_hash_config'.'global'.'hash' = ["SIP"]. Since the text is not quoted here, a case can
// pass a number such as 9, or several comma-joined names.
std::string global(const char *kind, const std::string &hash)
{
    return std::string(R"({")") + kind + R"(":{"offline":1,")" + kind + R"(_config":{"global":{"hash":[)" + hash +
           R"(]}},"packet_info":{"ingress_port":"1"}}})";
}

// The name is placed inside quotes here, so callers pass it bare; the enable list is always empty.
std::string fields(const std::string &name)
{
    return R"("hash_field_enable_list":[],"hash_field_list":[")" + name + "\"]";
}

// For each refused name, the first log line must be the hint that says how to write it, and the
// second must be the table reader's own line. 'ecmp_rehash' members end in ST_REFUSED, while the
// hash config lists end in ST_MALFORMED.
TEST(Names, TheFirstLineSaysHowToWriteTheName)
{
    using Case = flowdigest_test::FirstLinesCase;
    // Fits only the cases built through ecmp_port with fields(); other cases spell out their
    // member path in full.
    const std::string field_list = "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_list[0]' holds ";
    // The hints for a name that has no other table all share this phrase; hints for names of the
    // other request kind or form use other wording instead.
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
        // Names of the same role before names close in spelling.
        {"a destination address by its role", ecmp_port(fields("OUTER_IPV6_DIP")), ST_MALFORMED,
         field_list + "\"OUTER_IPV6_DIP\"" + not_accepted + "; the names that begin with it each take a part of it: "
         "write \"OUTER_IPV6_DIP_BYTES_0_TO_7\" and \"OUTER_IPV6_DIP_BYTE_8\" to \"OUTER_IPV6_DIP_BYTE_15\" for all of "
         "it.\n",
         "enum type 'OUTER_IPV6_DIP' is not found.\n"},
        {"more parts than a line lists", lag_port(R"("hash_field_enable_list":[],"hash_field_list":["GENERAL_FIELDS"])"),
         ST_MALFORMED,
         "Member 'lag_hash.lag_hash_config.port.hash_field_list[0]' holds \"GENERAL_FIELDS\"" + not_accepted +
         "; the names that begin with it each take a part of it: write \"GENERAL_FIELDS_INGRESS_PORT\", "
         "\"GENERAL_FIELDS_CUSTOM_BYTE_0\" to \"GENERAL_FIELDS_CUSTOM_BYTE_15\", \"GENERAL_FIELDS_GP_REGISTER_0_BYTE_0\", "
         "\"GENERAL_FIELDS_GP_REGISTER_0_BYTE_1\", \"GENERAL_FIELDS_GP_REGISTER_1_BYTE_0\", "
         "\"GENERAL_FIELDS_GP_REGISTER_1_BYTE_1\", \"GENERAL_FIELDS_GP_REGISTER_2_BYTE_0\", "
         "\"GENERAL_FIELDS_GP_REGISTER_2_BYTE_1\" and 10 more for all of it.\n",
         "enum type 'GENERAL_FIELDS' is not found.\n"},
        {"an enable without its header", ecmp_port(R"("hash_field_enable_list":["L2_IPV4"],"hash_field_list":[])"),
         ST_MALFORMED,
         "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list[0]' holds \"L2_IPV4\"" + not_accepted +
         "; did you mean \"OUTER_L2_IPV4\" or \"INNER_L2_IPV4\"?\n",
         "enum type 'L2_IPV4' is not found.\n"},
        {"a name of one word is no role", ecmp_port(fields("SIP")), ST_MALFORMED,
         field_list + "\"SIP\"" + not_accepted + "; the accepted names are listed under \"Hash fields\" in "
         "docs/requests.md.\n",
         "enum type 'SIP' is not found.\n"},
        {"its letters and digits", global("lag_hash", R"("SIP")"), ST_MALFORMED,
         "Member 'lag_hash.lag_hash_config.global.hash[0]' holds \"SIP\"" + not_accepted + "; did you mean \"S_IP\"?\n",
         "enum type 'SIP' is not found.\n"},
        {"a width after the name", R"({"ecmp_rehash":{"hash_type":"CRC-32","hash_value":1}})", ST_REFUSED,
         "Member 'ecmp_rehash.hash_type' holds \"CRC-32\"" + not_accepted + "; did you mean \"CRC\"?\n",
         "enum type 'CRC-32' is not found.\n"},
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
    // A single LogCapture serves every case; each case compares its own first two lines.
    for (const Case &c : cases) {
        // Tags each failure with the case's name, since all the cases share one loop.
        SCOPED_TRACE(c.name);
        // Each case parses into new records, so no member read by an earlier case carries over.
        request_records r;
        // Wrapping both sides in fd_status lets gtest compare the statuses and print them by name
        // when they differ.
        EXPECT_EQ(fd_status(parse_fresh(r, cap, c.json)), c.status);
        const Lines logs = cap.logs();
        // Being an ASSERT, this ends the whole test at the first case that logs fewer than two
        // lines, instead of reading past the end of the vector. Lines after the second, from the
        // reader's outer levels, are not checked here.
        ASSERT_GE(logs.size(), 2u);
        EXPECT_EQ(logs[0], c.first);
        EXPECT_EQ(logs[1], c.second);
    }
}

// A name written otherwise than its table's is named with the names to
// write: the names that begin with its words before any close in spelling,
// the names that end with them, the name it writes a number after, the name
// a number or a look-alike character stands for, and, for a name of the
// other configuration form or list, which form or list takes it and what
// this one takes for it. Written as the line says, the request reads quiet
// and hashes what was meant.
TEST(Names, EachLineNamesTheNamesToWrite)
{
    // The packet shared by every case: an outer IPv6 packet (EtherType 34525 is IPv6's) with next
    // header 6 (TCP) and source port 1234. The 'hashed' pairs of each case swap one of these
    // values in order to change the hash.
    const std::string packet =
        R"("packet_info":{"ingress_port":"1","outer":{"layer2":{"smac":"00:01:02:03:04:05","ethertype":34525},)"
        R"("ipv6":{"sip":"2001:db8::1","next_header":6},"tcp_udp":{"sport":1234}}})";
    // Builds an 'ecmp_hash' request in the per-port form with ecmp_size 8; both arguments are raw
    // JSON list contents, so an empty string gives an empty list.
    auto port = [&](const std::string &enables, const std::string &fields) {
        return R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"per_port":1,"port":{)"
               R"("hash_field_enable_list":[)" +
               enables + R"(],"hash_field_list":[)" + fields + "]}}," + packet + "}}";
    };
    // Builds the global form of an 'ecmp_hash' request with the same packet; 'names' is the raw
    // content of 'hash'.
    auto global = [&](const std::string &names) {
        return R"({"ecmp_hash":{"offline":1,"ecmp_size":8,"ecmp_hash_config":{"global":{"hash":[)" + names + "]}}," +
               packet + "}}";
    };
    // With no members, the request carries only hash_value 5, so asic_type and hash_type take
    // their defaults; the null cases correct to this.
    auto rehash = [](const std::string &members) {
        return R"({"ecmp_rehash":{"hash_value":5)" + (members.empty() ? "" : "," + members) + "}}";
    };
    // Nine names that together cover all 16 bytes of the outer IPv6 source address: one for bytes
    // 0 to 7 and one for each of bytes 8 to 15.
    const std::string v6_fields = R"("OUTER_IPV6_SIP_BYTES_0_TO_7","OUTER_IPV6_SIP_BYTE_8","OUTER_IPV6_SIP_BYTE_9",)"
                                  R"("OUTER_IPV6_SIP_BYTE_10","OUTER_IPV6_SIP_BYTE_11","OUTER_IPV6_SIP_BYTE_12",)"
                                  R"("OUTER_IPV6_SIP_BYTE_13","OUTER_IPV6_SIP_BYTE_14","OUTER_IPV6_SIP_BYTE_15")";
    // The member prefixes below each name element 0, since every case puts its refused name first
    // in its list.
    const std::string list = "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_list[0]' holds ";
    const std::string enable_list = "Member 'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list[0]' holds ";
    const std::string hash0 = "Member 'ecmp_hash.ecmp_hash_config.global.hash[0]' holds ";
    const std::string not_accepted = ", which is not an accepted name";
    // The list of chip names with their generations, shared by the three asic_type cases whose
    // hint lists every chip.
    const std::string chips = "a chip name, \"TRV\" or \"TRV-1\" (chip generation 0), \"TRV-2\" (1), \"TRV-3\" (2) or "
                              "\"TRV-4\" (3)";
    // Each case has a refused request, its expected first line, and a corrected request written as
    // that line says, which must parse with no lines at all.
    struct Case {
        const char *name;
        std::string json;
        fd_status status;
        std::string first;
        std::string corrected; // as the line says
        // Packet values the corrected request hashes: each changes the hash.
        std::vector<std::pair<std::string, std::string>> hashed;
        // These are the chip generation and rehash type the corrected request must read; they
        // default to 0, so cases that expect 0 leave them out.
        uint32_t chip = 0, type = 0;
    };
    // clang-format off
    const Case cases[] = {
        {"a source address by its role", port(R"("OUTER_IPV6_NON_TCP_UDP","OUTER_IPV6_TCP_UDP")", R"("OUTER_IPV6_SIP")"),
         ST_MALFORMED,
         list + "\"OUTER_IPV6_SIP\"" + not_accepted + "; the names that begin with it each take a part of it: write "
         "\"OUTER_IPV6_SIP_BYTES_0_TO_7\" and \"OUTER_IPV6_SIP_BYTE_8\" to \"OUTER_IPV6_SIP_BYTE_15\" for all of it.\n",
         port(R"("OUTER_IPV6_NON_TCP_UDP","OUTER_IPV6_TCP_UDP")", v6_fields),
         {{"2001:db8::1", "3001:db8::1"}, {"2001:db8::1", "2001:db8::2"}}},
        {"an enable without its header", port(R"("L2_IPV6")", R"("OUTER_SMAC")"), ST_MALFORMED,
         enable_list + "\"L2_IPV6\"" + not_accepted + "; did you mean \"OUTER_L2_IPV6\" or \"INNER_L2_IPV6\"?\n",
         port(R"("OUTER_L2_IPV6")", R"("OUTER_SMAC")"), {{"00:01:02:03:04:05", "00:01:02:03:04:06"}}},
        {"a port without its protocol", global(R"("SRC_PORT")"), ST_MALFORMED,
         hash0 + "\"SRC_PORT\"" + not_accepted + "; did you mean \"TCP_UDP_SRC_PORT\"?\n",
         global(R"("TCP_UDP_SRC_PORT")"), {{"1234", "1235"}}},
        {"a field of the per-port form in the global one", global(R"("OUTER_SMAC")"), ST_MALFORMED,
         hash0 + "\"OUTER_SMAC\", a hash field of the per-port form (\"per_port\": 1), which lists it in "
         "'port'.'hash_field_list'; the global form's 'hash' lists general hash fields: write \"SMAC\", which hashes "
         "it.\n",
         global(R"("SMAC")"), {{"00:01:02:03:04:05", "00:01:02:03:04:06"}}},
        {"an enable in the global form", global(R"("OUTER_L2_IPV6","SMAC")"), ST_MALFORMED,
         hash0 + "\"OUTER_L2_IPV6\", a header enable of the per-port form (\"per_port\": 1), which lists it in "
         "'port'.'hash_field_enable_list'; the global form enables the headers of the names in 'hash' itself: leave "
         "it out.\n",
         global(R"("SMAC")"), {{"00:01:02:03:04:05", "00:01:02:03:04:06"}}},
        {"a general field in the per-port form", port(R"("OUTER_L2_IPV6")", R"("SMAC")"), ST_MALFORMED,
         list + "\"SMAC\", a general hash field of the global form (\"per_port\": 0), which lists it in "
         "'global'.'hash'; the per-port form lists what it stands for: the hash fields \"OUTER_SMAC\" and "
         "\"INNER_SMAC\" in 'hash_field_list' and the header enables \"OUTER_L2_NON_IP\", \"OUTER_L2_IPV4\", "
         "\"INNER_L2_NON_IP\", \"INNER_L2_IPV4\" and \"INNER_L2_IPV6\" in 'hash_field_enable_list'.\n",
         port(R"("OUTER_L2_IPV6","OUTER_L2_NON_IP","OUTER_L2_IPV4","INNER_L2_NON_IP","INNER_L2_IPV4","INNER_L2_IPV6")",
              R"("OUTER_SMAC","INNER_SMAC")"),
         {{"00:01:02:03:04:05", "00:01:02:03:04:06"}}},
        {"an enable in the field list", port("", R"("OUTER_L2_IPV6","OUTER_SMAC")"), ST_MALFORMED,
         list + "\"OUTER_L2_IPV6\", a header enable, which 'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list' "
         "lists: move it there.\n",
         port(R"("OUTER_L2_IPV6")", R"("OUTER_SMAC")"), {{"00:01:02:03:04:05", "00:01:02:03:04:06"}}},
        {"a field in the enable list", port(R"("OUTER_SMAC","OUTER_L2_IPV6")", ""), ST_MALFORMED,
         enable_list + "\"OUTER_SMAC\", a hash field, which 'ecmp_hash.ecmp_hash_config.port.hash_field_list' lists: "
         "move it there.\n",
         port(R"("OUTER_L2_IPV6")", R"("OUTER_SMAC")"), {{"00:01:02:03:04:05", "00:01:02:03:04:06"}}},
        // Chip names and hash types: a number, null, a width, a look-alike.
        {"a chip generation as a number", rehash(R"("asic_type":2)"), ST_REFUSED,
         "Member 'ecmp_rehash.asic_type' holds the number 2 where a string is required: write " + chips + ".\n",
         rehash(R"("asic_type":"TRV-3")"), {}, 2},
        {"a chip generation as a text", rehash(R"("asic_type":"3")"), ST_REFUSED,
         "Member 'ecmp_rehash.asic_type' holds \"3\"" + not_accepted + ": write " + chips + ".\n",
         rehash(R"("asic_type":"TRV-4")"), {}, 3},
        {"a chip as null", rehash(R"("asic_type":null)"), ST_REFUSED,
         "Member 'ecmp_rehash.asic_type' holds null where a string is required: write " + chips +
         ", or leave 'asic_type' out for the default, \"TRV\".\n",
         rehash(""), {}, 0},
        {"a chip with a typographic dash", rehash("\"asic_type\":\"TRV\xe2\x80\x93" "2\""), ST_REFUSED,
         "Member 'ecmp_rehash.asic_type' holds \"TRV\\xe2\\x80\\x932\"" + not_accepted + ": it holds a typographic dash "
         "(U+2013), which no accepted name holds; write \"TRV-2\".\n",
         rehash(R"("asic_type":"TRV-2")"), {}, 1},
        {"a chip without its dash", rehash(R"("asic_type":"TRV2")"), ST_REFUSED,
         "Member 'ecmp_rehash.asic_type' holds \"TRV2\"" + not_accepted + "; did you mean \"TRV-2\"?\n",
         rehash(R"("asic_type":"TRV-2")"), {}, 1},
        {"a hash type as a number", rehash(R"("hash_type":1)"), ST_REFUSED,
         "Member 'ecmp_rehash.hash_type' holds the number 1 where a string is required: write \"XOR\", the name of "
         "hash type 1 (docs/requests.md, \"Hash types\").\n",
         rehash(R"("hash_type":"XOR")"), {}, 0, 1},
        {"a hash type with its width", rehash(R"("hash_type":"XOR16")"), ST_REFUSED,
         "Member 'ecmp_rehash.hash_type' holds \"XOR16\"" + not_accepted + "; did you mean \"XOR\"?\n",
         rehash(R"("hash_type":"XOR")"), {}, 0, 1},
        {"a hash type as null", rehash(R"("hash_type":null)"), ST_REFUSED,
         "Member 'ecmp_rehash.hash_type' holds null where a string is required: write a hash type's name, \"CRC\" "
         "(0), \"XOR\" (1), \"RANDOM\" (2) or \"CRC2\" (3), or leave 'hash_type' out for the default, \"CRC\".\n",
         rehash(""), {}, 0, 0},
    };
    // clang-format on
    LogCapture cap;
    // For each case: parse the refused request and check its first line, then parse the corrected
    // one and require no lines. Then check the chip, and either the rehash type or, for hash
    // requests, that each listed packet change moves the hash.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        request_records r;
        EXPECT_EQ(fd_status(parse_fresh(r, cap, c.json)), c.status);
        const Lines logs = cap.logs();
        // Only the first line is compared here; the reader's lines after it vary by member.
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs[0], c.first);
        // The same records take the corrected request, which must read with ST_OK.
        EXPECT_EQ(fd_status(parse_fresh(r, cap, c.corrected)), fd_status(ST_OK));
        EXPECT_EQ(cap.logs(), Lines{});
        // For example, "TRV-3" must read as generation 2, and an absent asic_type must read as 0.
        EXPECT_EQ(r.extra.chip_type, c.chip);
        // A rehash request has no packet to hash, so its 'hashed' list is empty; the loop stops
        // after the type check.
        if (r.kind == flowdigest::HASH_REQUEST_ECMP_REHASH) {
            EXPECT_EQ(r.rehash.type, c.type);
            continue;
        }
        // The hash of the corrected request is the baseline that each changed packet is compared
        // against.
        hash_result base{};
        ASSERT_EQ(ecmp_hash_calc(&r.cfg, &r.pkt, &r.meta, &r.extra, &base), 0);
        // Each pair swaps one value. For example, "2001:db8::1" to "3001:db8::1" changes byte 0,
        // which BYTES_0_TO_7 covers, and "2001:db8::1" to "2001:db8::2" changes byte 15, which
        // BYTE_15 covers. So both ends of the address must reach the hash.
        for (const auto &[from, to] : c.hashed) {
            request_records other;
            // replace_once swaps the first occurrence of the value in the corrected request's
            // text, which places it in packet_info since no name holds it.
            ASSERT_EQ(fd_status(parse_fresh(other, cap, flowdigest_test::replace_once(c.corrected, from, to))),
                      fd_status(ST_OK));
            hash_result changed{};
            ASSERT_EQ(ecmp_hash_calc(&other.cfg, &other.pkt, &other.meta, &other.extra, &changed), 0);
            // If the corrected names left out the field holding this value, the two hashes would
            // be equal, and this check would fail with the swap printed.
            EXPECT_NE(changed.hash_value, base.hash_value) << from << " -> " << to;
        }
    }
}

// A list that refuses several names names each in one run, the first one
// first, with the rule's lines of the first.
TEST(Names, EveryNameAListRefusesIsNamed)
{
    // One list holds four names: [0] a per-port hash field, [1] the accepted "SMAC", [2] a
    // per-port header enable and [3] a misspelling. Each refused one gets its hint, but only [0],
    // the first, is followed by the reader's own line.
    LogCapture cap;
    request_records r;
    EXPECT_EQ(fd_status(parse_fresh(r, cap, global("ecmp_hash", R"("OUTER_SMAC","SMAC","OUTER_L2_IPV4","SMAK")"))),
              fd_status(ST_MALFORMED));
    // The prefix stops before the index, so each expected line appends its own "[i]".
    const std::string hash = "Member 'ecmp_hash.ecmp_hash_config.global.hash";
    EXPECT_EQ(cap.logs(),
              (Lines{hash + "[0]' holds \"OUTER_SMAC\", a hash field of the per-port form (\"per_port\": 1), which "
                            "lists it in 'port'.'hash_field_list'; the global form's 'hash' lists general hash fields: "
                            "write \"SMAC\", which hashes it.\n",
                     "enum type 'OUTER_SMAC' is not found.\n",
                     hash + "[2]' holds \"OUTER_L2_IPV4\", a header enable of the per-port form (\"per_port\": 1), "
                            "which lists it in 'port'.'hash_field_enable_list'; the global form enables the headers of "
                            "the names in 'hash' itself: leave it out.\n",
                     hash + "[3]' holds \"SMAK\", which is not an accepted name; did you mean \"SMAC\"?\n",
                     "Fails to parse 'hash', err -1.\n", "Fails to parse 'hash'.\n", "Fails to parse 'global'.\n",
                     "Fail to parse 'ecmp_hash_config'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
    // As the lines say: quiet.
    EXPECT_EQ(fd_status(parse_fresh(r, cap, global("ecmp_hash", R"("SMAC")"))), fd_status(ST_OK));
    // Corrected to the one name the hints point to, the request reads with no lines.
    EXPECT_EQ(cap.logs(), Lines{});
}

// Every accepted name is read without a word; a name is refused with the
// reader's own lines, after the one that names the fix. Every header is
// enabled and a custom byte hashed besides, so that no name leaves the hash
// without a field of the packet.
TEST(Names, AcceptedNamesSayNothing)
{
    // Every LAG header enable is listed, so that no hash field is left without its header enabled.
    LogCapture cap;
    std::string enables;
    // The comma goes in only once 'enables' already holds a name, so the list has no leading
    // comma; the names come quoted.
    for (const auto &e : request_names(request_name_table::lag_header_enables))
        enables += std::string(enables.empty() ? "" : ",") + "\"" + e.name + "\"";
    // Each LAG hash field is read in its own request, alongside GENERAL_FIELDS_CUSTOM_BYTE_0, so
    // that each request hashes some field of the packet.
    for (const auto &e : request_names(request_name_table::lag_hash_fields)) {
        request_records r;
        const std::string json = R"({"lag_hash":{"offline":1,"lag_hash_config":{"per_port":1,"port":{)"
                                 R"("hash_field_enable_list":[)" +
                                 enables + R"(],"hash_field_list":[")" + std::string(e.name) +
                                 R"(","GENERAL_FIELDS_CUSTOM_BYTE_0"]}},"packet_info":{"ingress_port":"1"}}})";
        // Streaming the name in the failure message shows which table entry failed to read or
        // logged a line.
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
    // Expected entry counts of the seven tables. The LAG hash fields exceed the ECMP ones by 13,
    // which are the names that only 'lag_hash' requests accept.
    for (const Case &c :
         {Case{request_name_table::hash_types, 4}, Case{request_name_table::ecmp_header_enables, 18},
          Case{request_name_table::lag_header_enables, 20}, Case{request_name_table::ecmp_general_fields, 13},
          Case{request_name_table::lag_hash_types, 19}, Case{request_name_table::ecmp_hash_fields, 119},
          Case{request_name_table::lag_hash_fields, 132}})
        EXPECT_EQ(request_names(c.table).size(), c.size);

    auto fields = request_names(request_name_table::ecmp_hash_fields);
    auto lag_fields = request_names(request_name_table::lag_hash_fields);
    // Because the comparator uses <=, is_sorted fails on any equal neighbours as well. For
    // example, values 5 then 5 give comp(5, 5) true, so the values must rise strictly and be
    // unique.
    auto ascending = [](auto t) {
        return std::is_sorted(t.begin(), t.end(), [](auto &a, auto &b) { return a.value <= b.value; });
    };
    EXPECT_TRUE(ascending(fields));
    EXPECT_TRUE(ascending(lag_fields));
    // Each ECMP hash field must also appear in the LAG table with the same value and the same
    // name; with 119 of 132 shared, the LAG table adds 13.
    for (const auto &f : fields)
        EXPECT_TRUE(std::any_of(lag_fields.begin(), lag_fields.end(), [&](auto &l) {
            return l.value == f.value && std::string(l.name) == f.name;
        })) << f.name;
    // Looks up the 8 registers times 2 bytes in the ECMP table ('fields', not 'lag_fields'). Each
    // value is 2016 + 2r + b; for example, register 3 byte 1 gives 2016 + 6 + 1 = 2023, and
    // register 7 byte 1 gives 2031.
    for (int r = 0; r < 8; r++)
        for (int b = 0; b < 2; b++) {
            const std::string name = "GENERAL_FIELDS_GP_REGISTER_" + std::to_string(r) + "_BYTE_" + std::to_string(b);
            int32_t v = 0;
            // A result of 0 means the name was found and its value written to v.
            ASSERT_EQ(__str_to_enum(name.c_str(), fields.data(), fields.size(), &v), 0) << name;
            EXPECT_EQ(v, 2016 + 2 * r + b);
        }
}

// Lookup matches the whole name, letter case included. A miss returns -1 and logs one line, and a
// null name logs as '<not a string>'. A hit logs nothing.
TEST(NameTables, LookupIsExact)
{
    LogCapture cap;
    auto types = request_names(request_name_table::hash_types);
    int32_t v = -1;
    EXPECT_EQ(__str_to_enum("CRC2", types.data(), types.size(), &v), 0);
    // "CRC2" sits at value 3 in the hash type table.
    EXPECT_EQ(v, 3);
    EXPECT_EQ(__str_to_enum("crc", types.data(), types.size(), &v), -1);
    EXPECT_EQ(__str_to_enum(nullptr, types.data(), types.size(), &v), -1);
    // Only the two misses log lines, and the hit before them logs none; the value of v after a
    // miss is not checked.
    EXPECT_EQ(cap.logs(), (Lines{"enum type 'crc' is not found.\n", "enum type '<not a string>' is not found.\n"}));
}

// Uses the Request fixture's parse, extra and cap, with an ECMP request that carries asic_type
// after its packet info.
TEST_F(Request, ChipNames)
{
    struct Case {
        const char *asic;
        fd_status status;
        uint32_t chip;
    };
    // "TRV" and "TRV-1" both read as generation 0. The cases refuse a fifth generation, lowercase
    // letters, a trailing space and a bare number.
    const Case cases[] = {
        {R"("TRV")", ST_OK, 0},        {R"("TRV-1")", ST_OK, 0},       {R"("TRV-2")", ST_OK, 1},
        {R"("TRV-3")", ST_OK, 2},      {R"("TRV-4")", ST_OK, 3},       {R"("TRV-5")", ST_REFUSED, 0},
        {R"("trv-2")", ST_REFUSED, 0}, {R"("TRV-2 ")", ST_REFUSED, 0}, {"2", ST_REFUSED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asic);
        // The asic text is raw JSON, so "2" arrives as a number and the other cases arrive as
        // strings.
        EXPECT_EQ(fd_status(parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"asic_type":)" + c.asic))), c.status);
        // The chip generation is checked only when the request reads; refused cases leave 'extra'
        // unchecked.
        if (c.status == ST_OK) {
            EXPECT_EQ(extra.chip_type, c.chip);
        }
    }
    // Parsed again on its own so the full chain of lines can be compared: the hint, the reader's
    // line, then the lines from 'ecmp_hash', the packet meta info and the hash config. The hint
    // suggests the four dashed names that each differ by one character.
    parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"asic_type":"TRV-5")"));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.asic_type' holds \"TRV-5\", which is not an accepted name; did you "
                                 "mean \"TRV-2\", \"TRV-3\", \"TRV-4\" or \"TRV-1\"?\n",
                                 "Fails to parse 'asic_type': unknown TRV-5 \n", "Fail to parse 'ecmp_hash'.\n",
                                 "Fail to parse packet meta info.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
    // With a number, only the reader's line is checked; logged() looks for it anywhere among the
    // captured lines, so the hint that comes before it does not matter here.
    parse(ecmp_req(kEcmpCfg + "," + pinfo() + R"(,"asic_type":2)"));
    EXPECT_TRUE(cap.logged("Fails to parse 'asic_type': unknown <not a string> \n"));
}

} // namespace
