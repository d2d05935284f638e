// Priority-sorted tables of 64K slots: filling one to 90% with entries of
// mixed priorities, deleting from a full one, and a steady churn of one delete and one add
// at 75% occupancy, with and without a maintenance pass per item; each with
// 16, 256 and 2048 priorities in use. The owner keeps its copy of the
// hardware table current through the reported moves, as a real one would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "psort.h"

namespace {

constexpr uint32_t kDelta = 8;

// The owner's copy of the hardware table: the key at each index and the
// index of each key (keys are 1..n), kept current through the moves.
struct Owner {
    std::vector<uint64_t> key_at;
    std::vector<uint32_t> index_of;
    uint64_t shifted = 0; // slots the owner was told to move

    void reset(uint32_t size, uint64_t keys)
    {
        key_at.assign(size, 0);
        index_of.assign(keys + 1u, 0);
    }
    void placed(const psort_entry_t &e)
    {
        key_at[e.index] = e.key;
        index_of[e.key] = e.index;
    }
    void removed(const psort_entry_t &e) { key_at[e.index] = 0; }
    void grow_keys(uint64_t key)
    {
        if (key >= index_of.size())
            index_of.resize(index_of.size() * 2u);
    }
};

utils_status_t on_event(uint32_t event, const void *data, uint64_t cookie)
{
    if (event != PSORT_EVENT_SHIFT)
        return UTILS_STATUS_SUCCESS;
    auto *o = reinterpret_cast<Owner *>(cookie);
    const auto *s = static_cast<const psort_shift_info_t *>(data);
    o->shifted += s->size;
    for (uint32_t i = 0; i < s->size; i++) {
        const uint64_t k = o->key_at[s->from + i];
        o->key_at[s->from + i] = 0;
        o->key_at[s->to + i] = k;
        if (k)
            o->index_of[k] = s->to + i;
    }
    return UTILS_STATUS_SUCCESS;
}

psort_table_t *make_table(uint32_t size, int32_t priorities, Owner *owner)
{
    psort_init_params_t p = {size, kDelta, priorities - 1, 0, 90, 10, reinterpret_cast<uint64_t>(owner), &on_event};
    psort_table_t *t = nullptr;
    psort_init(&t, &p);
    return t;
}

std::vector<int32_t> random_priorities(size_t n, int32_t priorities, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(0, priorities - 1);
    std::vector<int32_t> out(n);
    for (auto &p : out)
        p = d(rng);
    return out;
}

// Adds that fill the table to 90%, in random priority order.
void BM_PsortFill(benchmark::State &state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int32_t priorities = static_cast<int32_t>(state.range(1));
    const uint32_t count = size / 10u * 9u;
    const auto prio = random_priorities(count, priorities, 7u);
    Owner owner;
    uint64_t failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psort_table_t *t = make_table(size, priorities, &owner);
        owner.reset(size, count);
        state.ResumeTiming();
        for (uint32_t i = 0; i < count; i++) {
            psort_entry_t e = {i + 1u, prio[i], 0};
            if (psort_entry_set(t, PSORT_ENTRY_ADD, &e) == UTILS_STATUS_SUCCESS)
                owner.placed(e);
            else
                failed++;
        }
        state.PauseTiming();
        psort_clear_table(t);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.counters["moved_slots_per_add"] =
        benchmark::Counter(static_cast<double>(owner.shifted) / (static_cast<double>(state.iterations()) * count));
    state.counters["refused"] = static_cast<double>(failed);
}

// Deletes of a random tenth of the entries of a 90% full table; they are
// added back (untimed) into the slots they left, which moves nothing.
void BM_PsortDelete(benchmark::State &state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int32_t priorities = static_cast<int32_t>(state.range(1));
    const uint32_t count = size / 10u * 9u;
    const auto prio = random_priorities(count, priorities, 7u);
    Owner owner;
    psort_table_t *t = make_table(size, priorities, &owner);
    owner.reset(size, count);
    std::vector<psort_entry_t> entries;
    for (uint32_t i = 0; i < count; i++) {
        psort_entry_t e = {i + 1u, prio[i], 0};
        if (psort_entry_set(t, PSORT_ENTRY_ADD, &e) == UTILS_STATUS_SUCCESS) {
            owner.placed(e);
            entries.push_back(e);
        }
    }
    std::mt19937 rng(11u);
    const size_t batch = entries.size() / 10u;
    uint64_t failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shuffle(entries.begin(), entries.end(), rng);
        for (size_t i = 0; i < batch; i++)
            entries[i].index = owner.index_of[entries[i].key];
        state.ResumeTiming();
        for (size_t i = 0; i < batch; i++)
            failed += psort_entry_set(t, PSORT_ENTRY_DELETE, &entries[i]) != UTILS_STATUS_SUCCESS;
        state.PauseTiming();
        for (size_t i = 0; i < batch; i++) {
            owner.removed(entries[i]);
            if (psort_entry_set(t, PSORT_ENTRY_ADD, &entries[i]) == UTILS_STATUS_SUCCESS)
                owner.placed(entries[i]);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
    state.counters["refused"] = static_cast<double>(failed);
    psort_clear_table(t);
}

// One delete of a random entry and one add of a random priority per item,
// at 75% occupancy; with a maintenance pass after each item when the third
// argument is 1.
void BM_PsortChurn(benchmark::State &state)
{
    const bool maintained = state.range(2) != 0;
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    const int32_t priorities = static_cast<int32_t>(state.range(1));
    const uint32_t count = size / 4u * 3u;
    Owner owner;
    psort_table_t *t = make_table(size, priorities, &owner);
    owner.reset(size, 2u * count);
    std::mt19937 rng(5u);
    std::uniform_int_distribution<int32_t> pd(0, priorities - 1);
    std::vector<psort_entry_t> live;
    live.reserve(count);
    uint64_t key = 1;
    while (live.size() < count) {
        psort_entry_t e = {key++, pd(rng), 0};
        if (psort_entry_set(t, PSORT_ENTRY_ADD, &e) == UTILS_STATUS_SUCCESS) {
            owner.placed(e);
            live.push_back(e);
        }
    }
    owner.shifted = 0;
    uint64_t ops = 0, failed = 0;
    for (auto _ : state) {
        const size_t victim = rng() % live.size();
        psort_entry_t &old = live[victim];
        old.index = owner.index_of[old.key];
        failed += psort_entry_set(t, PSORT_ENTRY_DELETE, &old) != UTILS_STATUS_SUCCESS;
        owner.removed(old);
        owner.grow_keys(key);
        psort_entry_t e = {key++, pd(rng), 0};
        if (psort_entry_set(t, PSORT_ENTRY_ADD, &e) == UTILS_STATUS_SUCCESS) {
            owner.placed(e);
            old = e;
        } else {
            failed++;
        }
        if (maintained) {
            uint32_t complete = 0;
            psort_background_worker(t, &complete);
        }
        ops++;
    }
    state.SetItemsProcessed(static_cast<int64_t>(ops));
    state.counters["moved_slots_per_add"] = benchmark::Counter(static_cast<double>(owner.shifted) / ops);
    state.counters["refused"] = static_cast<double>(failed);
    psort_clear_table(t);
}

void Shapes(benchmark::internal::Benchmark *b)
{
    for (int64_t prios : {16, 256, 2048})
        b->Args({1 << 16, prios});
}

void ChurnShapes(benchmark::internal::Benchmark *b)
{
    for (int64_t maintained : {0, 1})
        for (int64_t prios : {16, 256, 2048})
            b->Args({1 << 16, prios, maintained});
}

BENCHMARK(BM_PsortFill)->Apply(Shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsortDelete)->Apply(Shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PsortChurn)->Apply(ChurnShapes);

} // namespace
