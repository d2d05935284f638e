// Accounted get/put against plain malloc/free, on 1 and 8 threads.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gen_utils.h"

// Each iteration gets a block of range(0) bytes under GEN_UTILS_MEM_TYPE_PSORT_E and puts it back
// under the same type, so the accounting adds and then removes one block per iteration.
static void BM_AccountedGetPut(benchmark::State &state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        void *p = nullptr;
        gen_utils_memory_get(&p, size, GEN_UTILS_MEM_TYPE_PSORT_E);
        benchmark::DoNotOptimize(p);
        gen_utils_memory_put(p, GEN_UTILS_MEM_TYPE_PSORT_E);
    }
}

static void BM_MallocFree(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// Wall-clock time, so the 8-thread runs show contention on shared accounting state.
BENCHMARK(BM_AccountedGetPut)->Arg(64)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Threads(1)->Threads(8)->UseRealTime();
