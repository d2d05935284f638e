// parse_input_json on a typical offline request and on a request of the
// largest accepted size whose root holds ~10^5 members that no reader reads:
// as every run reads it, naming the first of them and counting the rest, and
// as -d reads it, naming each with why.
#include <benchmark/benchmark.h>

#include <string>

#include "flowdigest_lookup.h"
#include "flowdigest_request.h"
#include "qz_log_capture.h"

namespace {

using flowdigest::request_records;

const char *const kTypical = R"({
  "ecmp_hash": {
    "offline": 1, "asic_type": "TRV-2", "ecmp_size": 100, "nve_udp_dport": 4789, "pvid": 1,
    "ecmp_hash_config": {
      "per_port": 1,
      "port": {
        "hash_param": {"symmetric_hash": 0, "hash_type": "CRC", "seed": 0},
        "hash_field_enable_list": ["OUTER_L2_IPV4", "OUTER_IPV4_TCP_UDP", "OUTER_L4_IPV4"],
        "hash_field_list": ["OUTER_SMAC", "OUTER_DMAC", "OUTER_ETHERTYPE", "OUTER_IPV4_SIP_BYTE_0",
                            "OUTER_IPV4_SIP_BYTE_1", "OUTER_IPV4_SIP_BYTE_2", "OUTER_IPV4_SIP_BYTE_3",
                            "OUTER_IPV4_DIP_BYTE_0", "OUTER_IPV4_DIP_BYTE_1", "OUTER_IPV4_DIP_BYTE_2",
                            "OUTER_IPV4_DIP_BYTE_3", "OUTER_IPV4_PROTOCOL", "OUTER_TCP_UDP_SPORT",
                            "OUTER_TCP_UDP_DPORT", "GENERAL_FIELDS_CUSTOM_BYTE_0"]
      }
    },
    "packet_info": {
      "ingress_port": "1F", "custom_bytes": ["FF", "1", "a0"],
      "outer": {
        "layer2": {"smac": "00:11:22:33:44:55", "dmac": "66:77:88:99:aa:bb", "ethertype": 2048, "outer_vid": 100},
        "ipv4": {"sip": "10.0.0.1", "dip": "10.0.0.2", "proto": 6, "dscp": 10, "l3_length": 60},
        "tcp_udp": {"sport": 1234, "dport": 80}
      }
    }
  }
})";

// The typical request with short distinct members added to its root up to
// the largest accepted size.
std::string large_request(size_t *members)
{
    std::string body(kTypical);
    body.erase(body.rfind('}'));
    std::string json = body;
    size_t n = 0;
    const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (;;) {
        std::string key;
        for (size_t v = n; key.empty() || v; v /= 36)
            key += digits[v % 36];
        std::string m = ",\"" + key + "\":0";
        if (json.size() + m.size() + 1 > static_cast<size_t>(FLOWDIGEST_MAX_REQUEST_SIZE))
            break;
        json += m;
        n++;
    }
    *members = n;
    return json + "}";
}

void run(benchmark::State &state, const std::string &json, const flowdigest::read_options &options = {})
{
    for (auto _ : state) {
        request_records r;
        int rc = r.parse(json.c_str(), options);
        if (rc != 0) {
            state.SkipWithError("request refused");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_ParseTypicalRequest(benchmark::State &state)
{
    run(state, kTypical);
}

// The warnings that name the first members and count the rest are kept in
// the trace ring, not written out.
void BM_ParseLargeRequest(benchmark::State &state)
{
    size_t members = 0;
    const std::string json = large_request(&members);
    state.counters["members"] = static_cast<double>(members);
    state.counters["bytes"] = static_cast<double>(json.size());
    qz_log_set_stderr(0);
    run(state, json);
    qz_log_set_stderr(1);
}

// As -d reads it: every member of the root but the request is named, on a
// line of its own (kept in the trace ring, not written out).
void BM_ParseLargeRequestNamingUnreadMembers(benchmark::State &state)
{
    size_t members = 0;
    const std::string json = large_request(&members);
    const uint32_t level = g_flowdigest_verbosity_level;
    qz_log_set_stderr(0);
    g_flowdigest_verbosity_level = 5;
    flowdigest::read_options debug;
    debug.name_unread_members = true;
    state.counters["members"] = static_cast<double>(members);
    run(state, json, debug);
    g_flowdigest_verbosity_level = level;
    qz_log_set_stderr(1);
}

// The duplicate-name test alone on the large request's root.
void BM_DuplicateTestLargeObject(benchmark::State &state)
{
    size_t members = 0;
    cJSON *root = cJSON_Parse(large_request(&members).c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(is_valid_json_obj(root));
    state.counters["members"] = static_cast<double>(members);
    cJSON_Delete(root);
}

} // namespace

BENCHMARK(BM_ParseTypicalRequest);
BENCHMARK(BM_ParseLargeRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLargeRequestNamingUnreadMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuplicateTestLargeObject)->Unit(benchmark::kMillisecond);
