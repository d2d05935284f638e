// Set-bit searches on a 1M-bit vector at 1%, 50% and 99% density, the walk's
// growth with the vector's size, and 1M sequential identifier allocations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "bit_vector.h"
#include "id_allocator.h"

namespace {

constexpr uint32_t kBits = 1u << 20;

// A vector with each bit set with probability permille / 1000 (fixed seed).
bit_vector_t *make_vector(uint32_t size, int64_t permille)
{
    bit_vector_t *bv = nullptr;
    bit_vector_allocate(size, &bv);
    std::mt19937 rng(12345u);
    std::uniform_int_distribution<int> d(0, 999);
    for (uint32_t i = 0; i < size; i++)
        if (d(rng) < permille)
            bit_vector_set(bv, i);
    return bv;
}

utils_status_t count_cb(uint32_t bit, uint64_t data)
{
    *reinterpret_cast<uint64_t *>(data) += bit;
    return UTILS_STATUS_SUCCESS;
}

// One call; with density 0 the only set bit is the last, so the call scans
// every word.
void BM_FindFirstSet(benchmark::State &state)
{
    bit_vector_t *bv = make_vector(kBits, state.range(0));
    if (state.range(0) == 0)
        bit_vector_set(bv, kBits - 1);
    for (auto _ : state) {
        uint32_t bit = 0;
        benchmark::DoNotOptimize(bit_vector_find_first_set(bv, &bit));
        benchmark::DoNotOptimize(bit);
    }
    bit_vector_free(bv);
}

// Every set bit through find_first_set and find_next_set.
void BM_FindSetWalk(benchmark::State &state)
{
    bit_vector_t *bv = make_vector(kBits, state.range(0));
    for (auto _ : state) {
        uint32_t bit = 0;
        uint64_t sum = 0;
        for (utils_status_t rc = bit_vector_find_first_set(bv, &bit); rc == UTILS_STATUS_SUCCESS;
             rc = bit_vector_find_next_set(bv, &bit))
            sum += bit;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * bit_vector_count(bv));
    bit_vector_free(bv);
}

void BM_ForeachSet(benchmark::State &state)
{
    bit_vector_t *bv = make_vector(kBits, state.range(0));
    for (auto _ : state) {
        uint64_t sum = 0;
        bit_vector_foreach_set(bv, count_cb, reinterpret_cast<uint64_t>(&sum));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * bit_vector_count(bv));
    bit_vector_free(bv);
}

// The walk at 50% density over growing sizes: linear in the size.
void BM_ForeachSetBySize(benchmark::State &state)
{
    const auto size = static_cast<uint32_t>(state.range(0));
    bit_vector_t *bv = make_vector(size, 500);
    for (auto _ : state) {
        uint64_t sum = 0;
        bit_vector_foreach_set(bv, count_cb, reinterpret_cast<uint64_t>(&sum));
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
    bit_vector_free(bv);
}

// 1M sequential gets from a fresh allocator; the argument is the block size
// (growth step), 1M meaning no growth at all.
void BM_IdAllocatorSequentialGet(benchmark::State &state)
{
    const auto block = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        id_allocator_t al{};
        id_allocator_init(0, block, 0, &al);
        uint32_t id = 0;
        for (uint32_t i = 0; i < kBits; i++)
            id_allocator_get(&al, &id);
        benchmark::DoNotOptimize(id);
        id_allocator_destroy(&al);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBits);
}

} // namespace

BENCHMARK(BM_FindFirstSet)->Arg(0)->Arg(10)->Arg(500)->Arg(990);
BENCHMARK(BM_FindSetWalk)->Arg(10)->Arg(500)->Arg(990)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForeachSet)->Arg(10)->Arg(500)->Arg(990)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForeachSetBySize)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 22)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdAllocatorSequentialGet)->Arg(64)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
