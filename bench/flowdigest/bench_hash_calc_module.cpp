// The hash engine on the worked request's dictionary, per hash type and for
// keys without and with two extra port bits; the CRC-12 alone; and a whole
// ECMP request from its records to the member index.
#include <benchmark/benchmark.h>

#include <random>

#include "bitset_ptr.h"
#include "flowdigest_requests.h"
#include "hash_calc_module.h"

static void BM_HashCalcEngine(benchmark::State &state)
{
    testsupport::worked_dictionary();
    hash_engine_params params = {};
    params.type = static_cast<uint32_t>(state.range(0));
    params.extra_src_rq_bits = static_cast<uint8_t>(state.range(1));
    params.seed = 0x12345678;
    params.sh = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_calc_engine(&params, field_dictionary, field_count, true));
}

static void BM_HashCrc12(benchmark::State &state)
{
    const auto e = static_cast<uint8_t>(state.range(0));
    testsupport::BitsetPtr key = testsupport::make_bitset(HASH_KEY_BASE_LEN + e);
    std::mt19937_64 rng(1);
    for (uint64_t w = 0; w < key->arraysize; w++)
        key->array[w] = rng();
    bitset_mask_tail(key.get());
    for (auto _ : state)
        benchmark::DoNotOptimize(hash_crc12(key.get(), e));
}

static void BM_EcmpHashCalc(benchmark::State &state)
{
    testsupport::HashRequest r = testsupport::worked_request();
    r.config.type = static_cast<uint32_t>(state.range(0));
    r.config.seed = 0x12345678;
    r.extra.chip_type = static_cast<uint32_t>(state.range(1));
    for (auto _ : state) {
        if (r.ecmp() != 0)
            state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(r.result);
    }
}

BENCHMARK(BM_HashCalcEngine)
    ->ArgNames({"type", "e"})
    ->ArgsProduct({{HASH_ENGINE_TYPE_CRC, HASH_ENGINE_TYPE_CRC2, HASH_ENGINE_TYPE_XOR, HASH_ENGINE_TYPE_RANDOM},
                   {0, 2}});
BENCHMARK(BM_HashCrc12)->ArgName("e")->Arg(0)->Arg(2);
BENCHMARK(BM_EcmpHashCalc)->ArgNames({"request_type", "chip"})->ArgsProduct({{0, 1, 2, 3}, {0, 3}});
