// The hash configuration of an offline request: the global form, whose
// general hash fields and LAG hash types expand into header enables and hash
// fields, the per-port form's lists and parameters, the form selected, a
// configuration that is missing, and the conversion of numbers into the
// bits of hash_config.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flowdigest_hash_config.h"
#include "flowdigest_request.h"
#include "log_capture.h"
#include "request_fixture.h"
#include "status_print.h"

namespace {

using flowdigest::ST_MALFORMED;
using flowdigest::ST_OK;
using flowdigest::ST_REFUSED;
using flowdigest_test::ecmp_req;
using flowdigest_test::lag_req;
using flowdigest_test::pinfo;
using flowdigest_test::Request;
using testsupport::fd_status;
using testsupport::LogCapture;
using Lines = std::vector<std::string>;

// The configuration reader refuses a bad seed with 4; the request object's
// reader turns every configuration failure into 2.
TEST_F(Request, SeedOutOfRangeInAConfiguration)
{
    // The seed is one above the largest 32-bit number. Through the request reader the refusal
    // comes back as ST_MALFORMED, and every enclosing level logs its own failure.
    EXPECT_EQ(fd_status(parse(ecmp_req(R"("ecmp_hash_config":{"global":{"seed":4294967296}},)" + pinfo()))),
              fd_status(ST_MALFORMED));
    // The lines run from the innermost failure outward: first the line naming the member and the
    // accepted range, then the converter's line, then one line per enclosing member up to the
    // hash-config reader.
    EXPECT_EQ(cap.logs(),
              (Lines{"Member 'ecmp_hash.ecmp_hash_config.global.seed' holds 4294967296, above 4294967295, the "
                     "largest 32-bit number: give a number from 0 to 4294967295.\n",
                     "Fail due to too big value 4294967296 for UINT32 type.\n", "Fails to parse 'seed'.\n",
                     "Fails to parse global 'symmetric_hash|hash_type|seed'.\n", "Fails to parse 'global'.\n",
                     "Fail to parse 'ecmp_hash_config'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));

    // The global object alone goes straight to the configuration reader with is_ecmp 1, so the
    // status seen is the reader's own ST_REFUSED, before the request reader turns it into
    // ST_MALFORMED.
    cJSON *global = cJSON_Parse(R"({"seed":4294967296})");
    EXPECT_EQ(fd_status(__fetch_hash_global_config_from_json_obj(global, 1, &cfg)), fd_status(ST_REFUSED));
    // The cJSON tree is owned here and freed here; cfg is the fixture's and is only written by the
    // call.
    cJSON_Delete(global);
}

// ---------------------------------------------------------------------------
// Expansion, lists and forms

struct ConfigBits {
    // Only the first three words are compared with expected values; expect_bits requires words 3
    // and 4 to be zero, so no case may set a bit there.
    uint32_t words[3];
    uint64_t inner_fields;
    uint16_t outer_enables;
    uint16_t inner_enables;
    uint32_t general;
};

// Compares every bit field of a parsed hash_config with the expected bits, including the two outer
// field words that no case sets. A field left set by an earlier parse would therefore show up as a
// mismatch.
void expect_bits(const hash_config &cfg, const ConfigBits &b)
{
    EXPECT_EQ(cfg.outer_header_field_enables[0], b.words[0]);
    EXPECT_EQ(cfg.outer_header_field_enables[1], b.words[1]);
    EXPECT_EQ(cfg.outer_header_field_enables[2], b.words[2]);
    EXPECT_EQ(cfg.outer_header_field_enables[3], 0u);
    EXPECT_EQ(cfg.outer_header_field_enables[4], 0u);
    EXPECT_EQ(cfg.inner_header_fields_enable, b.inner_fields);
    EXPECT_EQ(cfg.outer_header_enables, b.outer_enables);
    EXPECT_EQ(cfg.inner_header_enables, b.inner_enables);
    EXPECT_EQ(cfg.general_fields, b.general);
}

// Builds a mask of bits lo through hi inclusive. The arithmetic is done in 64 bits so that hi = 31
// does not shift a 32-bit one by 32. Example: bits(29, 31) = 0xFFFFFFFF & ~0x1FFFFFFF =
// 0xE0000000; bits(3, 6) = 0x7F & ~0x7 = 0x78.
constexpr uint32_t bits(uint32_t lo, uint32_t hi)
{
    return static_cast<uint32_t>(((uint64_t{1} << (hi + 1)) - 1) & ~((uint64_t{1} << lo) - 1));
}

// Each ECMP general field name expands into bits in three places: the outer field words, the inner
// field word, and the outer and inner header enables. For example, SMAC gives outer word 0 bit 0,
// inner field bit 0, and 0x7 in both enable masks, while VID sets outer bits but no inner enables.
TEST_F(Request, EcmpGlobalExpansion)
{
    struct Case {
        const char *hash;
        ConfigBits bits;
    };
    // "DEI" listed twice gives the same bits as once, so duplicate names are harmless. The empty
    // list parses to an all-zero configuration.
    const Case cases[] = {
        {R"(["SMAC"])", {{0x1, 0, 0}, 0x1, 0x7, 0x7, 0}},
        {R"(["VID"])", {{(1u << 3) | (1u << 6), 0, 0}, 0, 0x7, 0, 0}},
        {R"(["FLOW_LABEL"])", {{0, 1u << 25, 0}, uint64_t{1} << 45, 0x60, 0x60, 0}},
        {R"(["TCP_UDP_SRC_PORT"])", {{0, 0, 1u << 10}, uint64_t{1} << 46, 0x180, 0x180, 0}},
        {R"(["TCLASS"])", {{bits(18, 19), bits(22, 23) | bits(29, 30), 0}, 0, 0x78, 0x78, 0}},
        {R"(["SRC_IP"])",
         {{bits(9, 12) | (1u << 21) | bits(29, 31), bits(0, 4), 0},
          bits(3, 6) | (uint64_t{1} << 12) | (uint64_t{bits(20, 27)}),
          0x78,
          0x78,
          0}},
        {R"(["DEI","DEI","PCP"])", {{bits(4, 5) | bits(7, 8), 0, 0}, 0, 0x7, 0, 0}},
        {R"([])", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hash);
        // The name list is placed under ecmp_hash_config.global.hash and followed by the fixture's
        // packet info, so the request is otherwise complete.
        ASSERT_EQ(fd_status(parse(
                      ecmp_req(std::string(R"("ecmp_hash_config":{"global":{"hash":)") + c.hash + "}}," + pinfo()))),
                  fd_status(ST_OK));
        expect_bits(cfg, c.bits);
    }
}

// LAG hash types expand through the same bit fields. INGRESS_PORT sets only general field bit 0.
// SID, DID, OXID and D_QP set nothing. S_IP sets the same outer field bits as the ECMP SRC_IP, but
// no inner fields and no inner enables.
TEST_F(Request, LagGlobalExpansion)
{
    struct Case {
        const char *hash;
        ConfigBits bits;
    };
    const Case cases[] = {
        {R"(["INGRESS_PORT"])", {{}, 0, 0, 0, 0x1}},
        {R"(["SID","DID","OXID","D_QP"])", {}},
        {R"(["S_IP","L4_DPORT"])",
         {{bits(9, 12) | (1u << 21) | bits(29, 31), bits(0, 4), 1u << 11}, 0, bits(3, 8), 0, 0}},
        {R"(["SMAC_NON_IP","VID_IP"])", {{0x1 | (1u << 3), 0, 0}, 0, 0x7, 0, 0}},
        {R"(["IPV6_FLOW_LABEL","L3_PROTO"])", {{1u << 17, (1u << 21) | (1u << 25), 0}, 0, bits(3, 6), 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hash);
        ASSERT_EQ(fd_status(parse(
                      lag_req(std::string(R"("lag_hash_config":{"global":{"hash":)") + c.hash + "}}," + pinfo()))),
                  fd_status(ST_OK));
        expect_bits(cfg, c.bits);
    }
}

TEST_F(Request, GlobalParameters)
{
    // symmetric_hash goes to sh, the name "XOR" goes to type 1, and the seed is kept as given.
    ASSERT_EQ(fd_status(
                  parse(ecmp_req(R"("ecmp_hash_config":{"per_port":0,"global":{"symmetric_hash":1,"hash_type":"XOR",
                                                      "seed":305419896}},)" +
                                 pinfo()))),
              fd_status(ST_OK));
    EXPECT_EQ(cfg.sh, 1);
    EXPECT_EQ(cfg.type, 1u);
    EXPECT_EQ(cfg.seed, 305419896u);

    // A string where the array belongs is refused, with the line that shows how to write the
    // array.
    EXPECT_EQ(fd_status(parse(ecmp_req(R"("ecmp_hash_config":{"global":{"hash":"SMAC"}},)" + pinfo()))),
              fd_status(ST_MALFORMED));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.ecmp_hash_config.global.hash' holds the string \"SMAC\" where an "
                                 "array is required: write [\"SRC_IP\", ...].\n",
                                 "Fails to parse 'hash': not a JSON array.\n", "Fails to parse 'hash'.\n",
                                 "Fails to parse 'global'.\n", "Fail to parse 'ecmp_hash_config'.\n",
                                 "Fail to parse hash config, is_ecmp = 1.\n"}));
    // A LAG hash type is no ECMP general field.
    EXPECT_EQ(fd_status(parse(ecmp_req(R"("ecmp_hash_config":{"global":{"hash":["SMAC","S_IP"]}},)" + pinfo()))),
              fd_status(ST_MALFORMED));
    // The failing name is located by its array index, [1]. The enum lookup reports -1, and then
    // each enclosing member logs.
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.ecmp_hash_config.global.hash[1]' holds \"S_IP\", which only "
                                 "'lag_hash' requests accept; 'ecmp_hash' requests take the names under \"General hash "
                                 "fields (ECMP)\" in docs/requests.md.\n",
                                 "enum type 'S_IP' is not found.\n", "Fails to parse 'hash', err -1.\n",
                                 "Fails to parse 'hash'.\n", "Fails to parse 'global'.\n",
                                 "Fail to parse 'ecmp_hash_config'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
}

TEST_F(Request, MissingConfiguration)
{
    struct Case {
        std::string json;
        Lines logs;
    };
    // Each case leaves out or misplaces a configuration. All four end in ST_MALFORMED, and the
    // lines about unread members come after the failure lines.
    const Case cases[] = {
        // Offline mode reads the configuration: the line names both ways on.
        {ecmp_req(pinfo()),
         {"Member 'ecmp_hash' holds no 'ecmp_hash_config', which offline mode reads ('ecmp_hash.offline' is not 0): "
          "write \"ecmp_hash_config\": {\"global\": {\"hash\": [...]}} with the switch's hash configuration, or "
          "leave 'offline' out to read it from the switch.\n",
          "Fail to parse: no 'ecmp_hash_config' is found in offline mode.\n",
          "Fail to parse hash config, is_ecmp = 1.\n"}},
        // The other kind's configuration is named after the failure's lines.
        {lag_req(R"("ecmp_hash_config":{"global":{}},)" + pinfo()),
         {"Fail to parse: no 'lag_hash_config' is found in offline mode.\n",
          "Fail to parse hash config, is_ecmp = 0.\n",
          "Member 'ecmp_hash_config' of 'lag_hash' is not read; it is read in 'ecmp_hash' requests only; 'lag_hash' "
          "reads 'lag_hash_config'.\n"}},
        {ecmp_req(R"("ecmp_hash_config":{},)" + pinfo()),
         {"Fails to parse hash config: no entry 'global'.\n", "Fail to parse 'ecmp_hash_config'.\n",
          "Fail to parse hash config, is_ecmp = 1.\n"}},
        {ecmp_req(R"("ecmp_hash_config":{"per_port":1,"global":{}},)" + pinfo()),
         {"Member 'ecmp_hash.ecmp_hash_config' holds 'global' but no 'port': 'global' is read in the global form only, "
          "and 'ecmp_hash.ecmp_hash_config.per_port' is not 0; leave 'per_port' out, or write \"per_port\": 0.\n",
          "Fails to parse hash config: no entry 'port'.\n", "Fail to parse 'ecmp_hash_config'.\n",
          "Fail to parse hash config, is_ecmp = 1.\n",
          "Member 'global' of 'ecmp_hash.ecmp_hash_config' is not read; it is read in the global form only "
          "(\"per_port\": 0).\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fd_status(parse(c.json)), fd_status(ST_MALFORMED));
        EXPECT_EQ(cap.logs(), c.logs);
    }
    // The configuration written as the first line says: quiet.
    EXPECT_EQ(fd_status(parse(ecmp_req(R"("ecmp_hash_config":{"global":{"hash":["SMAC"]}},)" + pinfo()))),
              fd_status(ST_OK));
    // An accepted configuration produces no lines at all.
    EXPECT_EQ(cap.logs(), Lines{});
}

// In the per-port form, the two lists set bits only when both are present. A field list alone or
// an enable list alone parses as ST_OK with every bit zero. Names that belong to LAG only
// (OUTER_BTH_DQPN, OUTER_FIRST) are refused for ECMP and accepted for LAG.
TEST_F(Request, PerPortLists)
{
    struct Case {
        bool ecmp;
        std::string port;
        fd_status status;
        ConfigBits bits;
    };
    // An object given where the list array belongs is refused like any other non-array.
    const Case cases[] = {
        {true,
         R"("hash_field_list":["OUTER_SMAC","GENERAL_FIELDS_CUSTOM_BYTE_3"],"hash_field_enable_list":[])",
         ST_OK,
         {{0x1, 0, 0}, 0, 0, 0, 1u << 5}},
        {true, R"("hash_field_list":["OUTER_SMAC","GENERAL_FIELDS_CUSTOM_BYTE_3"])", ST_OK, {}},
        {true, R"("hash_field_enable_list":["OUTER_L2_IPV4"])", ST_OK, {}},
        {true, R"("hash_field_list":["OUTER_BTH_DQPN"],"hash_field_enable_list":[])", ST_MALFORMED, {}},
        {false,
         R"("hash_field_list":["OUTER_BTH_DQPN"],"hash_field_enable_list":[])",
         ST_OK,
         {{0, 0, 1u << 12}, 0, 0, 0, 0}},
        {true, R"("hash_field_list":[],"hash_field_enable_list":["OUTER_FIRST"])", ST_MALFORMED, {}},
        {false,
         R"("hash_field_list":[],"hash_field_enable_list":["OUTER_FIRST","OUTER_LAST","INNER_L4_IPV6"])",
         ST_OK,
         {{}, 0, 0x101, 0x100, 0}},
        {false,
         R"("hash_field_list":["INNER_ROCE_DETH_SQPN","GENERAL_FIELDS_INGRESS_PORT","GENERAL_FIELDS_GP_REGISTER_0_BYTE_0",
                                "GENERAL_FIELDS_GP_REGISTER_7_BYTE_1","OUTER_NVGRE_PROTOCOL"],"hash_field_enable_list":[])",
         ST_OK,
         {{0, 0, 1u << 19}, uint64_t{1} << 52, 0, 0, 0x1 | (1u << 2) | (1u << 17)}},
        {true, R"("hash_field_list":{},"hash_field_enable_list":[])", ST_MALFORMED, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        // Every case is wrapped as per_port 1 with its members under 'port'; only the request kind
        // differs between cases.
        const std::string cfg_json = std::string(c.ecmp ? R"("ecmp_hash_config")" : R"("lag_hash_config")") +
                                     R"(:{"per_port":1,"port":{)" + c.port + "}},";
        EXPECT_EQ(fd_status(parse(c.ecmp ? ecmp_req(cfg_json + pinfo()) : lag_req(cfg_json + pinfo()))), c.status);
        // Bits are checked only for accepted cases, because a refused parse can leave bits that
        // were already set.
        if (c.status == ST_OK)
            expect_bits(cfg, c.bits);
    }
    // The status is not checked here, since the table above covers it. This parse is repeated for
    // its lines, which include the list reader's "status 2" between the enum failure and 'port'.
    parse(ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{"hash_field_list":["OUTER_BTH_DQPN"]}},)" + pinfo()));
    EXPECT_EQ(cap.logs(),
              (Lines{"Member 'ecmp_hash.ecmp_hash_config.port.hash_field_list[0]' holds \"OUTER_BTH_DQPN\", which only "
                     "'lag_hash' requests accept; 'ecmp_hash' requests take the names under \"Hash fields\" in "
                     "docs/requests.md.\n",
                     "enum type 'OUTER_BTH_DQPN' is not found.\n", "Fails to parse 'hash_field_list', err -1.\n",
                     "Fails to parse 'hash_field_list', status 2.\n", "Fails to parse 'port'.\n",
                     "Fail to parse 'ecmp_hash_config'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
    // A string where the enable list belongs fails before any name is looked up.
    parse(ecmp_req(R"("ecmp_hash_config":{"per_port":1,"port":{"hash_field_enable_list":"x"}},)" + pinfo()));
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.ecmp_hash_config.port.hash_field_enable_list' holds the string "
                                 "\"x\" where an array is required: write [\"OUTER_L2_IPV4\", ...].\n",
                                 "Fails to parse 'hash_field_enable_list': not a JSON array.\n",
                                 "Fails to parse 'hash_field_enable_list'.\n", "Fails to parse 'port'.\n",
                                 "Fail to parse 'ecmp_hash_config'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
}

TEST_F(Request, PerPortParametersAndFormSelection)
{
    // Only the selected form is read: the broken "global" is never looked at.
    ASSERT_EQ(fd_status(parse(lag_req(R"("lag_hash_config":{"per_port":1,"global":{"hash_type":"bogus"},
                                "port":{"hash_param":{"symmetric_hash":1,"hash_type":"CRC2","seed":-1}}},)" +
                                      pinfo()))),
              fd_status(ST_OK));
    // CRC2 maps to type 3, and a seed of -1 is stored with all 32 bits set.
    EXPECT_EQ(cfg.sh, 1);
    EXPECT_EQ(cfg.type, 3u);
    EXPECT_EQ(cfg.seed, 0xFFFFFFFFu);

    EXPECT_EQ(fd_status(parse(ecmp_req(
                  R"("ecmp_hash_config":{"per_port":1,"port":{"hash_param":{"hash_type":"crc"}}},)" + pinfo()))),
              fd_status(ST_MALFORMED));
    // Names are matched with letter case included, so "crc" is refused and the line suggests the
    // upper-case spelling.
    EXPECT_EQ(cap.logs(), (Lines{"Member 'ecmp_hash.ecmp_hash_config.port.hash_param.hash_type' holds \"crc\", which "
                                 "is not an accepted name: names are compared letter case included; write \"CRC\".\n",
                                 "enum type 'crc' is not found.\n", "Fails to parse 'hash_type'.\n",
                                 "Fails to parse 'hash_param'.\n", "Fails to parse 'port'.\n",
                                 "Fail to parse 'ecmp_hash_config'.\n", "Fail to parse hash config, is_ecmp = 1.\n"}));
}

// The reader records the form it read, with its lists as the request writes
// them (null where not given, or given as null); a context in which no
// configuration was read holds the switch's form.
TEST(ConfigForm, RecordedAsRead)
{
    using K = flowdigest::hash_config_form_kind;
    // enable_list, field_list and hash_list say whether the recorded pointer should be the member
    // of that name in the form object, or null.
    struct Case {
        const char *what;
        const char *config;
        K kind;
        // The lists expected, by their member in the form object.
        bool enable_list, field_list, hash_list;
    };
    // per_port accepts true as well as 1. A list given as null is recorded as null, the same as a
    // list that is not given.
    const Case cases[] = {
        {"per-port, both lists",
         R"({"per_port":1,"port":{"hash_field_enable_list":["OUTER_L2_IPV4"],"hash_field_list":["OUTER_SMAC"]}})",
         K::per_port, true, true, false},
        {"per-port, the field list alone", R"({"per_port":1,"port":{"hash_field_list":[]}})", K::per_port, false, true,
         false},
        {"per-port, a list given as null",
         R"({"per_port":true,"port":{"hash_field_enable_list":[],"hash_field_list":null}})", K::per_port, true, false,
         false},
        {"per-port beside a global object", R"({"per_port":1,"global":{"hash":["SRC_IP"]},"port":{}})", K::per_port,
         false, false, false},
        {"global with its names", R"({"global":{"hash":["SRC_IP","DST_IP"]}})", K::global, false, false, true},
        {"global without names", R"({"per_port":0,"global":{"seed":1}})", K::global, false, false, false},
    };
    LogCapture cap; // the lists' own lines are another test's
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The configuration is placed in a request object so that the reader finds it by name.
        // cJSON_AddItemToObject hands the parsed tree to the request, so deleting the request
        // frees both.
        cJSON *request = cJSON_CreateObject();
        cJSON_AddItemToObject(request, "ecmp_hash_config", cJSON_Parse(c.config));
        const cJSON *conf = cJSON_GetObjectItem(request, "ecmp_hash_config");
        // The expected lists are looked up in the same tree, because the form records pointers
        // into the request and they are compared by identity.
        const cJSON *form_obj = cJSON_GetObjectItem(conf, c.kind == K::per_port ? "port" : "global");
        flowdigest::read_context ctx;
        hash_config cfg{};
        // is_ecmp 1 makes the reader look for ecmp_hash_config.
        ASSERT_EQ(fd_status(__fetch_hash_config_from_json_obj(ctx, request, 1, &cfg)), fd_status(ST_OK));
        const flowdigest::hash_config_form &form = ctx.config_form();
        EXPECT_EQ(form.kind, c.kind);
        auto list = [form_obj](bool given, const char *key) {
            return given ? cJSON_GetObjectItem(form_obj, key) : nullptr;
        };
        EXPECT_EQ(form.enable_list, list(c.enable_list, "hash_field_enable_list"));
        EXPECT_EQ(form.field_list, list(c.field_list, "hash_field_list"));
        EXPECT_EQ(form.hash_list, list(c.hash_list, "hash"));
        // The tree is freed only after the comparisons, since the form points into it.
        cJSON_Delete(request);
    }
    // A fresh context that read no configuration reports the online form.
    EXPECT_EQ(flowdigest::read_context().config_form().kind, K::online);
}

// ---------------------------------------------------------------------------
// Numbers into bits

TEST(ConfigBitsConversion, RangesAndFirstFailure)
{
    LogCapture cap;
    hash_config cfg{};
    // Each value sets a single bit. 9 sets outer header enable bit 8, 1000 and 1008 set inner
    // enable bits 0 and 8, 84 sets bit 19 of outer field word 2, and 1052 sets inner field bit 52.
    const std::vector<int32_t> enables = {9, 1000, 1008};
    const std::vector<int32_t> fields = {84, 1052, 1999, 2031};
    ASSERT_EQ(fd_status(__fetch_hash_config_from_hash_fields(enables, fields, &cfg)), fd_status(ST_OK));
    EXPECT_EQ(cfg.outer_header_enables, 1u << 8);
    EXPECT_EQ(cfg.inner_header_enables, 0x101);
    EXPECT_EQ(cfg.outer_header_field_enables[2], 1u << 19);
    EXPECT_EQ(cfg.inner_header_fields_enable, uint64_t{1} << 52);
    EXPECT_EQ(cfg.general_fields, (1u << 1) | (1u << 17));

    struct Case {
        std::vector<int32_t> enables, fields;
        const char *log;
    };
    // Each list holds one value out of range: 0 and 1009 for enables; 85, 1053 and 2032 for
    // fields. Only the first bad value is logged, and values that come earlier in a list are still
    // converted.
    const Case cases[] = {
        {{1, 1009}, {1}, "hash field enable [1009] is not in range.\n"},
        {{0}, {}, "hash field enable [0] is not in range.\n"},
        {{1}, {2, 85}, "hash field [85] is not in range.\n"},
        {{1}, {1053}, "hash field [1053] is not in range.\n"},
        {{1}, {2032}, "hash field [2032] is not in range.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        // The configuration and the log capture are reset, so each case starts from zero bits and
        // an empty log.
        cfg = {};
        cap.clear();
        EXPECT_EQ(fd_status(__fetch_hash_config_from_hash_fields(c.enables, c.fields, &cfg)), fd_status(ST_MALFORMED));
        EXPECT_EQ(cap.logs(), Lines{c.log});
    }
    // Bits set before the failing value stay set.
    EXPECT_EQ(cfg.outer_header_enables, 1u);

    cfg = {};
    cap.clear();
    // The LAG converter logs the same range line and then adds its own line naming 'hash'.
    EXPECT_EQ(fd_status(
                  __fetch_lag_hash_config_from_hash_fields(std::vector<int32_t>{}, std::vector<int32_t>{3000}, &cfg)),
              fd_status(ST_MALFORMED));
    EXPECT_EQ(cap.logs(), (Lines{"hash field [3000] is not in range.\n", "Fails to parse 'hash'.\n"}));
}

TEST(ConfigBitsConversion, BitmapListing)
{
    LogCapture cap;
    // Bytes are read in order, each from its lowest bit. 0x08 gives index 3, 0x02 in byte 1 gives
    // 9, and 0x82 in byte 2 gives 17 and 23.
    const uint8_t map[3] = {0x08, 0x02, 0x82};
    int32_t values[4] = {-1, -1, -1, -1};
    // count is in and out: the room in values on entry, the number of indexes written on return.
    uint32_t count = 4;
    ASSERT_EQ(__hash_bits_get(values, &count, map, sizeof map), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::vector<int32_t>(values, values + 4), (std::vector<int32_t>{3, 9, 17, 23}));

    int32_t small[3] = {-1, -1, -1};
    // With room for two indexes and four bits set, the call fails with -1. small[2] stays -1, so
    // nothing is written past the room given.
    count = 2;
    EXPECT_EQ(__hash_bits_get(small, &count, map, sizeof map), -1);
    EXPECT_EQ(small[2], -1);
    EXPECT_EQ(cap.logs(), Lines{"enum_index (3) is greater than *enum_size_p (2).\n"});

    std::vector<int32_t> enables, fields;
    // Three general hash values are converted into per-port LAG enables and fields. Both results
    // are compared in exact order, with 1998 last among the fields.
    ASSERT_EQ(__general_hash_to_pp_lag_hash_params(std::vector<int32_t>{12, 9, 0}, enables, fields), 0);
    EXPECT_EQ(enables, (std::vector<int32_t>{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(fields, (std::vector<int32_t>{10, 11, 12, 13, 22, 30, 31, 32, 33, 34, 35, 36, 37, 76, 1998}));
}

} // namespace
