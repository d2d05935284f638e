// Test helper: the SDK process around libsnipshape. It brings up what the
// library stands on in the order the process keeps (timer registry with a job
// callback, pretty printer, reference counting, garbage collector with a fence
// the test controls: testsupport::SdkProcess), initialises the library, and
// takes it all down again.
// Timer jobs are not run by the callback: tests run the collector's jobs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gc.h"
#include "log_capture.h"
#include "sdk_core_sim.h"
#include "sdk_process.h"
#include "sdk_refcount.h"
#include "status_print.h"
#include "trunc_support.h"
#include "truncation_profile.h"
#include "truncation_profile_db.h"

namespace trunctest {

// The fence behind the collector's operations: every started fence reads
// ONGOING `ongoing_reads` times, then done.
struct Fence {
    std::vector<uint32_t> starts;
    uint32_t ongoing_reads = 0;
    uint32_t left = 0;
};

inline Fence g_fence;

// Room for the fences of a test is reserved up front: the collector calls
// this while tests fail allocations, and no exception may reach it.
inline void fence_reset()
{
    g_fence = Fence{};
    g_fence.starts.reserve(64);
}

inline utils_status_t fence_start(gc_fence_type_t kind) noexcept
{
    try {
        g_fence.starts.push_back(kind);
    } catch (const std::bad_alloc &) {
        return UTILS_STATUS_NO_MEMORY;
    }
    g_fence.left = g_fence.ongoing_reads;
    return UTILS_STATUS_SUCCESS;
}

inline utils_status_t fence_state_get(gc_fence_state_t *state)
{
    *state = g_fence.left ? (g_fence.left--, GC_FENCE_STATE_ONGOING_E) : GC_FENCE_STATE_NONE_E;
    return UTILS_STATUS_SUCCESS;
}

inline int32_t no_post_queue(gc_object_type_t)
{
    return 0;
}

// Expiries arrive on the timer thread; the tests run the jobs themselves.
inline utils_status_t ignore_job(uint32_t, void *, uint32_t, uint8_t)
{
    return UTILS_STATUS_SUCCESS;
}

using EntryPtr = std::unique_ptr<truncation_profile_db_entry_t>;

class Profiles : public ::testing::Test {
protected:
    // Collector parameters of the fixture: lazy delete mode and whether
    // the library is initialised in SetUp.
    uint32_t lazy_delete_mode = 0;
    bool init_library = true;

    void SetUp() override
    {
        sdk_core_sim_reset();
        fence_reset();
        ASSERT_EQ(testsupport::kb_status(
                      sdk_process.start({.job_cb = ignore_job, .pretty_printer = true, .refcount = true})),
                  UTILS_STATUS_SUCCESS)
            << sdk_process.failed_step();
        gc_init_params_t params = testsupport::collector_params();
        params.gc_interval_s = 1000; // no global job comes due during a test
        params.lazy_delete_mode = lazy_delete_mode;
        gc_ops_t ops{};
        ops.gc_fence_start_pfn = fence_start;
        ops.gc_fence_state_get_pfn = fence_state_get;
        ops.gc_post_queue_type_check_pfn = no_post_queue;
        ASSERT_EQ(testsupport::kb_status(sdk_process.collector_up(params, ops)), UTILS_STATUS_SUCCESS);
        if (init_library) {
            ASSERT_EQ(truncation_profile_init(), QZ_STATUS_SUCCESS);
        }
        sdk_core_sim_clear_log();
    }

    void TearDown() override
    {
        testsupport::LogCapture quiet;
        truncation_profile_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE);
        truncation_profile_deinit();
        EXPECT_EQ(testsupport::kb_status(sdk_process.collector_down({GC_OBJECT_TYPE_TRUNCATION_PROFILE_E})),
                  UTILS_STATUS_SUCCESS);
        // Reference counting (forced) and the timer registry.
        EXPECT_EQ(testsupport::kb_status(sdk_process.stop()), UTILS_STATUS_SUCCESS) << sdk_process.failed_step();
        sdk_core_sim_reset();
    }

    testsupport::SdkProcess sdk_process;

    static qz_status_t add(const qz_truncation_profile_key_t &key, const qz_truncation_profile_cfg_t &cfg)
    {
        return truncation_profile_set(QZ_ACCESS_CMD_CREATE, &key, &cfg);
    }

    static qz_status_t destroy(const qz_truncation_profile_key_t &key)
    {
        return truncation_profile_set(QZ_ACCESS_CMD_DESTROY, &key, nullptr);
    }

    static uint32_t exists(const qz_truncation_profile_key_t &key)
    {
        uint32_t flag = 7;
        EXPECT_EQ(truncation_profile_is_exists(&key, &flag), QZ_STATUS_SUCCESS);
        return flag;
    }

    static uint32_t refcount(const qz_truncation_profile_key_t &key)
    {
        uint32_t count = 0xDEAD;
        EXPECT_EQ(truncation_profile_refcount_get(&key, &count), QZ_STATUS_SUCCESS);
        return count;
    }

    // The configuration as the library gives it back.
    static qz_truncation_profile_cfg_t stored(const qz_truncation_profile_key_t &key)
    {
        qz_truncation_profile_cfg_t cfg;
        std::memset(&cfg, 0xEE, sizeof cfg);
        EXPECT_EQ(truncation_profile_get(&key, &cfg), QZ_STATUS_SUCCESS);
        return cfg;
    }

    // The entry as stored, valid or not.
    static EntryPtr entry(const qz_truncation_profile_key_t &key)
    {
        auto e = std::make_unique<truncation_profile_db_entry_t>();
        EXPECT_EQ(truncation_profile_db_get(&key, e.get(), 1), QZ_STATUS_SUCCESS);
        return e;
    }

    // Size of the profiles queued in the collector.
    static uint32_t queued()
    {
        uint32_t size = 0xDEAD;
        EXPECT_EQ(testsupport::kb_status(gc_object_type_total_size_get(GC_OBJECT_TYPE_TRUNCATION_PROFILE_E, &size)),
                  UTILS_STATUS_SUCCESS);
        return size;
    }

    // The global timer's job, twice: the first run starts a slow fence for
    // the head of the queue, the second sees it done and completes.
    static void run_collector()
    {
        EXPECT_EQ(testsupport::kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(testsupport::kb_status(gc_activate()), UTILS_STATUS_SUCCESS);
    }

    static std::string reference_names(const truncation_profile_db_entry_t &e)
    {
        char names[400];
        EXPECT_EQ(testsupport::kb_status(sdk_refcount_getname_ref(&e.refcount, sizeof names, names)),
                  UTILS_STATUS_SUCCESS);
        return names;
    }
};

} // namespace trunctest
