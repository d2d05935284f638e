// crc32_hash against zlib's crc32 on the same buffers, in bytes per second,
// at 64 B, 1 KiB and 1 MiB. zlib's CRC is the reflected 0xEDB88320 one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
// Defined only when zlib's header can be included, so the zlib comparison is built only then; the
// crc32_hash runs are built either way.
#define BENCH_HAVE_ZLIB 1
#endif

namespace {

// One 1 MiB buffer of pseudo-random bytes, filled once on first call from a fixed seed (7) and
// shared by every run. Shorter lengths read its prefix, so both functions hash the same bytes.
const uint8_t *random_mebibyte()
{
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(size_t{1} << 20);
        std::mt19937 rng(7);
        for (auto &b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }();
    return data.data();
}

void BM_Crc32Hash(benchmark::State &state, uint32_t poly, uint32_t variant)
{
    const size_t len = static_cast<size_t>(state.range(0));
    const uint8_t *buf = random_mebibyte();
    crc32_table_t table{};
    // A zero-length call with the same table, polynomial and variant, made before the timed loop,
    // so whatever it does to the table is not counted in the iterations.
    crc32_hash(&table, nullptr, 0, poly, variant);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_hash(&table, buf, len, poly, variant));
    // For example, 1000 iterations at 1024 bytes report 1,024,000 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

#ifdef BENCH_HAVE_ZLIB
void BM_ZlibCrc32(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    const uint8_t *buf = random_mebibyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0xFFFFFFFFul, buf, static_cast<uInt>(len)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(1024)->Arg(1 << 20);
#endif

// Each variant is run at the same three lengths as the zlib runs.
BENCHMARK_CAPTURE(BM_Crc32Hash, reflected, 0xEDB88320u, CRC32_VARIANT_REFLECTED)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_Crc32Hash, msb_first, 0x04C11DB7u, CRC32_VARIANT_MSB_FIRST)->Arg(64)->Arg(1024)->Arg(1 << 20);

} // namespace
