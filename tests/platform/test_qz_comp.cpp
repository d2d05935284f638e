// Component-library stand-in: allocation, pools, threads, health control,
// streams and fault injection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <complib/cl_timer.h>

#include "qz_comp.h"
#include "qz_comp_test.h"
#include "alloc_fault.h"

namespace {

// The fixture's TearDown clears any armed fault injection. Several tests arm a failure and leave
// it armed as their last step, and clearing it keeps that failure from reaching later tests'
// allocations, file opens or inits.
class QzComp : public ::testing::Test {
protected:
    void TearDown() override { qz_comp_fault_clear(); }
};

TEST_F(QzComp, AllocationAndInjection)
{
    void *p = cl_malloc(16);
    ASSERT_NE(p, nullptr);
    cl_free(p);
    auto *z = static_cast<unsigned char *>(cl_calloc(4, 8));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(z[i], 0);
    cl_free(z);

    // With arguments (kind, 2, 2), the first two allocations succeed and the third and fourth
    // return null. The fifth succeeds again, and the hit count is 2. cl_malloc and cl_calloc count
    // against the same budget.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 2, 2);
    void *a = cl_malloc(1), *b = cl_calloc(1, 1), *c = cl_malloc(1), *d = cl_calloc(1, 1), *e = cl_malloc(1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(d, nullptr);
    EXPECT_NE(e, nullptr) << "injection ends after count failures";
    EXPECT_EQ(qz_comp_fault_hits(), 2u);
    cl_free(a);
    cl_free(b);
    cl_free(e);
}

TEST_F(QzComp, InjectionHitsOnlyItsKinds)
{
    // With a skip of 0 and one failure, the first cl_fopen fails. cl_malloc is unaffected because
    // its kind differs, and the second cl_fopen succeeds once the single failure is spent.
    qz_comp_fault_inject(QZ_COMP_FAULT_FOPEN, 0, 1);
    void *p = cl_malloc(4);
    EXPECT_NE(p, nullptr);
    cl_free(p);
    EXPECT_EQ(cl_fopen("/dev/null", "w"), nullptr);
    FILE *f = cl_fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cl_fclose(f), 0);
}

// The pool item is the first member, so the pointer cl_qpool_get returns can be cast back to Obj
// and its item handed to cl_qpool_put.
struct Obj {
    cl_pool_item_t item;
    int v;
};

TEST_F(QzComp, QuickPool)
{
    cl_qpool_t pool;
    cl_qpool_construct(&pool);
    ASSERT_EQ(cl_qpool_init_wrap(&pool, 4, 0, 4, sizeof(Obj), nullptr, nullptr, nullptr, __func__, __LINE__),
              CL_SUCCESS);
    auto *o = reinterpret_cast<Obj *>(cl_qpool_get(&pool));
    ASSERT_NE(o, nullptr);
    cl_qpool_put(&pool, &o->item);
    cl_qpool_destroy_wrap(&pool);

    cl_qpool_construct(&pool);
    // The pool whose init is refused is not destroyed afterwards.
    qz_comp_fault_inject(QZ_COMP_FAULT_POOL_INIT, 0, 1);
    EXPECT_NE(cl_qpool_init_wrap(&pool, 4, 0, 4, sizeof(Obj), nullptr, nullptr, nullptr, __func__, __LINE__),
              CL_SUCCESS);
}

// thread_fn sets this to 1 for a null context and to 2 otherwise, so the test can tell that the
// thread ran and which context it received.
std::atomic<int> g_ran{0};

void thread_fn(void *ctx)
{
    g_ran.store(ctx == nullptr ? 1 : 2);
}

TEST_F(QzComp, FiveArgumentThread)
{
    cl_thread_t th;
    cl_thread_construct(&th);
    ASSERT_EQ(cl_thread_init(&th, thread_fn, nullptr, "gcPostQueueTimer", 5), CL_SUCCESS);
    // Because destroy joins the thread, the store in thread_fn happens before the load below.
    cl_thread_destroy(&th); // joins
    EXPECT_EQ(g_ran.load(), 1);

    cl_thread_construct(&th);
    qz_comp_fault_inject(QZ_COMP_FAULT_THREAD_INIT, 0, 1);
    EXPECT_NE(cl_thread_init(&th, thread_fn, nullptr, "x", 5), CL_SUCCESS);
}

TEST_F(QzComp, HealthControlWithoutHandleOnlyPaces)
{
    cl_dbg_bp_ctl_thread_t ctl{};
    uint32_t period = 20;
    // Without health handles enabled, registration leaves the handle null. period_get then scales
    // the registered 20 to 20000, and sync only counts one cycle.
    EXPECT_EQ(cl_dbg_bp_ctl_thread_mutable_set(&ctl, 1), 0);
    EXPECT_EQ(cl_dbg_bp_ctl_thread_period_register(&ctl, &period, 1), 0);
    EXPECT_EQ(ctl.handle, nullptr);
    EXPECT_EQ(cl_dbg_bp_ctl_thread_period_get(ctl.handle, period), 20000u);
    EXPECT_EQ(cl_dbg_bp_ctl_thread_sync(&ctl), 0);
    EXPECT_EQ(ctl.cycles, 1u);
}

TEST_F(QzComp, HealthHandleWaitWakesOnKick)
{
    // Handles are enabled only around the register call and switched off right after, so
    // registrations in other tests get none.
    qz_comp_health_handles(1);
    cl_dbg_bp_ctl_thread_t ctl{};
    uint32_t period = 1000;
    ASSERT_EQ(cl_dbg_bp_ctl_thread_period_register(&ctl, &period, 1), 0);
    qz_comp_health_handles(0);
    ASSERT_NE(ctl.handle, nullptr);
    int fd = cl_dbg_bp_handle_fd(ctl.handle);
    ASSERT_GE(fd, 0);

    fd_set rs;
    FD_ZERO(&rs);
    FD_SET(fd, &rs);
    int result = -5;
    // Nothing has been kicked yet, so the wait with timeout 1000 still returns success but reports
    // 0 ready descriptors.
    EXPECT_EQ(cl_fd_wait_on(fd, &rs, nullptr, 1000, &result), CL_SUCCESS);
    EXPECT_EQ(result, 0) << "timed out: nothing to read";

    // After a kick the descriptor is readable, and the longer wait reports 1. thread_update
    // consumes the pending data, so the third short wait finds nothing.
    qz_comp_health_kick(ctl.handle);
    FD_ZERO(&rs);
    FD_SET(fd, &rs);
    EXPECT_EQ(cl_fd_wait_on(fd, &rs, nullptr, 1000000, &result), CL_SUCCESS);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(cl_dbg_bp_hc_thread_update(ctl.handle, fd, &rs, 0), 0);
    FD_ZERO(&rs);
    FD_SET(fd, &rs);
    cl_fd_wait_on(fd, &rs, nullptr, 1000, &result);
    EXPECT_EQ(result, 0) << "the update drained the descriptor";
    qz_comp_health_release(ctl.handle);
}

TEST_F(QzComp, HealthHandleWithoutMemoryIsAFailure)
{
    qz_comp_health_handles(1);
    cl_dbg_bp_ctl_thread_t ctl{};
    uint32_t period = 1000;
    // Every allocation from the first on is refused. Registration must then return -1 and leave no
    // handle rather than crash.
    alloc_fault_arm(1, ALLOC_FAULT_FROM, 1);
    const int rc = cl_dbg_bp_ctl_thread_period_register(&ctl, &period, 1);
    alloc_fault_disarm();
    qz_comp_health_handles(0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ctl.handle, nullptr);
}

TEST_F(QzComp, ComplibTimersWorkAfterLoad)
{
    // complib's timer manager was started once when the library loaded.
    static std::atomic<int> fired{0};
    cl_timer_t t;
    cl_timer_construct(&t);
    ASSERT_EQ(cl_timer_init(
                  &t, [](void *) { fired.fetch_add(1); }, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(cl_timer_start(&t, 5), CL_SUCCESS);
    // The callback lambda cannot capture, so the counter is static. The loop polls at most 200
    // times with 5000 µs sleeps, about one second, and stops at the first firing; exactly one
    // firing is expected.
    for (int i = 0; i < 200 && fired.load() == 0; i++)
        usleep(5000);
    cl_timer_destroy(&t);
    EXPECT_EQ(fired.load(), 1);
}

} // namespace
