// Nanoseconds per bloom-filter increase (paired with a decrease, so counters
// stay in range) and per get, over 4096 buckets and a spread of keys.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bloom_filter.h"

namespace {

// Multiplies the key's first four bytes by a fixed odd constant and keeps the top 16 bits of the
// 32-bit product. For example, key 1 gives 0x9E37.
uint16_t mix_hash(const void *key, uint32_t)
{
    uint32_t v;
    std::memcpy(&v, key, sizeof v);
    return static_cast<uint16_t>((v * 0x9E3779B1u) >> 16);
}

// Each benchmark gets a fresh 4096-bucket filter, released when the benchmark returns.
struct Filter {
    bloom_filter_t *bf = nullptr;
    Filter() { bloom_filter_init(mix_hash, 4096, &bf); }
    ~Filter() { bloom_filter_deinit(&bf); }
};

void BM_BloomIncreaseDecrease(benchmark::State &state)
{
    Filter f;
    uint32_t key = 0, index = 0, change = 0;
    for (auto _ : state) {
        // A new key each iteration, so the increase/decrease pairs land in different buckets.
        key++;
        bloom_filter_increase(f.bf, &key, sizeof key, &index, &change);
        bloom_filter_decrease(f.bf, &key, sizeof key, &index, &change);
        benchmark::DoNotOptimize(change);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}

void BM_BloomGet(benchmark::State &state)
{
    Filter f;
    uint32_t change = 0;
    // Keys 0..9999 are preloaded so gets find nonzero counters. The timed keys start at 1, so
    // after 9999 iterations they reach keys that were never added.
    for (uint32_t k = 0; k < 10000; k++)
        bloom_filter_increase(f.bf, &k, sizeof k, nullptr, &change);
    uint32_t key = 0, index = 0, counter = 0;
    for (auto _ : state) {
        key++;
        bloom_filter_get(f.bf, &key, sizeof key, &index, &counter);
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_BloomIncreaseDecrease);
BENCHMARK(BM_BloomGet);

} // namespace
