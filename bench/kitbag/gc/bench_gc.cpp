// Objects pushed to the garbage collector and completed by its timer jobs, as
// an SDK process drives them: N deletions of a SLOW-fence type, then the
// global job (which starts the fence) and the job after it (which sees the
// fence done and completes everything), or the type's job in slices of
// max_hw_operations. Items are objects pushed and completed.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gc.h"
#include "sdk_process.h"

namespace {

constexpr uint32_t kType = GC_OBJECT_TYPE_TRUNCATION_PROFILE_E;
constexpr uint32_t kSliceType = GC_OBJECT_TYPE_RIF_E;
constexpr uint32_t kSlice = 256;

uint64_t g_completed = 0;

utils_status_t fence_start(gc_fence_type_t)
{
    return 0;
}

utils_status_t fence_state(gc_fence_state_t *state)
{
    *state = GC_FENCE_STATE_NONE_E;
    return 0;
}

int32_t post_queue_type(gc_object_type_t)
{
    return 0;
}

utils_status_t completed(uint64_t)
{
    g_completed++;
    return 0;
}

// Jobs are run by the benchmark itself; the queue only takes them.
utils_status_t take_job(uint32_t, void *, uint32_t, uint8_t)
{
    return 0;
}

// Up once for the program, as a process keeps it.
bool set_up()
{
    static testsupport::SdkProcess process;
    static const bool ready = [] {
        if (process.start({.job_cb = take_job}) != 0)
            return false;
        gc_init_params_t p = testsupport::collector_params();
        p.gc_interval_s = 3600;
        p.max_hw_operations = kSlice;
        gc_ops_t ops{};
        ops.gc_fence_start_pfn = fence_start;
        ops.gc_fence_state_get_pfn = fence_state;
        ops.gc_post_queue_type_check_pfn = post_queue_type;
        if (process.collector_up(p, ops) != 0)
            return false;
        // The threshold is also the pool's growth step; the type timer it
        // starts only queues a job, which the benchmark runs itself.
        const gc_object_attributes_t global = {4096, 0, GC_FENCE_TYPE_SLOW_E, 0, 0, 0};
        const gc_object_attributes_t slices = {4096, 0, GC_FENCE_TYPE_SLOW_E, 1, 0, 0};
        return gc_object_init(kType, &global, completed, nullptr) == 0 &&
               gc_object_init(kSliceType, &slices, completed, nullptr) == 0;
    }();
    return ready;
}

// Each iteration deletes n objects of the type and lets `complete` run the
// timer jobs; it answers whether everything was completed.
template <typename Complete>
void push_and_complete(benchmark::State &state, uint32_t type, Complete complete)
{
    if (!set_up()) {
        state.SkipWithError("collector set-up failed");
        return;
    }
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        g_completed = 0;
        for (uint32_t i = 0; i < n; i++)
            gc_object_push(type, i, GC_STATE_PENDING_FENCE_E, 1, 0, 0, nullptr);
        if (!complete(n)) {
            state.SkipWithError("objects left queued");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// Without hardware operations to count, one global run after the fence
// completes the whole queue.
void BM_PushAndGlobalRun(benchmark::State &state)
{
    push_and_complete(state, kType, [](uint32_t n) {
        gc_activate(); // starts the fence
        gc_activate(); // fence done: completes everything
        return g_completed == n;
    });
}
BENCHMARK(BM_PushAndGlobalRun)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// Every completion counts: the type's job yields after each slice and
// re-arms its timer with 0 ms.
void BM_PushAndTypeRunsInSlices(benchmark::State &state)
{
    push_and_complete(state, kSliceType, [](uint32_t n) {
        gc_object_activate(kSliceType); // starts the fence
        while (g_completed < n) {
            const uint64_t before = g_completed;
            gc_object_activate(kSliceType);
            if (g_completed == before)
                return false;
        }
        return true;
    });
}
BENCHMARK(BM_PushAndTypeRunsInSlices)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
