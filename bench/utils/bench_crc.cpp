// crc32_hash (reflected 0xEDB88320) against zlib's crc32 on the same buffers,
// in bytes per second, at 64 B, 1 KiB and 1 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crc.h"

#if __has_include(<zlib.h>)
#include <zlib.h>
#define BENCH_HAVE_ZLIB 1
#endif

namespace {

// Every length gets the same 1 MiB buffer of pseudo-random bytes, built once from a fixed seed so
// each run hashes identical data; benchmarks read only its first len bytes, and len is never above
// 1 << 20.
const std::vector<uint8_t> &buffer(size_t len)
{
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(size_t{1} << 20);
        std::mt19937 rng(7);
        for (auto &b : v)
            b = static_cast<uint8_t>(rng());
        return v;
    }();
    (void)len;
    return data;
}

void BM_Crc32Hash(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    const auto &buf = buffer(len);
    crc32_table_t table{};
    // An untimed call with no data, on the same table and parameters as the loop, so whatever that
    // call does to the table happens before timing starts.
    crc32_hash(&table, nullptr, 0, 0xEDB88320u, CRC32_VARIANT_REFLECTED);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_hash(&table, buf.data(), len, 0xEDB88320u, CRC32_VARIANT_REFLECTED));
    // Throughput for the report, e.g. 1000 iterations at 1024 bytes gives 1,024,000 bytes, shown
    // per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

void BM_Crc32HashMsbFirst(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    const auto &buf = buffer(len);
    crc32_table_t table{};
    crc32_hash(&table, nullptr, 0, 0x04C11DB7u, CRC32_VARIANT_MSB_FIRST);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_hash(&table, buf.data(), len, 0x04C11DB7u, CRC32_VARIANT_MSB_FIRST));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

#ifdef BENCH_HAVE_ZLIB
void BM_ZlibCrc32(benchmark::State &state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    const auto &buf = buffer(len);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0xFFFFFFFFul, buf.data(), static_cast<uInt>(len)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(1024)->Arg(1 << 20);
#endif

BENCHMARK(BM_Crc32Hash)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Crc32HashMsbFirst)->Arg(64)->Arg(1024)->Arg(1 << 20);

} // namespace
