// The injector fails exactly the allocations it is asked to, of every kind,
// also inside shared libraries.
#include "alloc_fault.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Every allocation is stored here before it is freed. The volatile store keeps the compiler from
// dropping an unused malloc/free pair, so each call really reaches the allocator.
void *volatile sink;

// One allocation of each kind, four in all: realloc of null allocates like malloc, and the nothrow
// new allocates too.
void four_allocations()
{
    void *a = std::malloc(16);
    void *b = std::calloc(2, 8);
    void *c = std::realloc(nullptr, 32);
    int *d = new (std::nothrow) int(7);
    sink = a;
    sink = b;
    sink = c;
    sink = d;
    std::free(a);
    std::free(b);
    std::free(c);
    delete d;
}

TEST(AllocFault, CountsEveryKind)
{
    EXPECT_EQ(alloc_fault::count(four_allocations), 4u);
    EXPECT_EQ(alloc_fault_failed(), 0u);
}

TEST(AllocFault, OnceFailsOnlyTheNth)
{
    alloc_fault_arm(2, ALLOC_FAULT_ONCE, 1);
    void *a = std::malloc(8);
    sink = a;
    void *b = std::malloc(8);
    sink = b;
    void *c = std::malloc(8);
    sink = c;
    // Disarmed before the checks, so no allocation that a failing EXPECT makes is itself failed.
    alloc_fault_disarm();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(alloc_fault_failed(), 1u);
    std::free(a);
    std::free(c);
}

TEST(AllocFault, FromFailsTheNthAndEveryLater)
{
    alloc_fault_arm(2, ALLOC_FAULT_FROM, 1);
    void *a = std::malloc(8);
    sink = a;
    void *b = std::calloc(1, 8);
    sink = b;
    bool threw = false;
    try {
        // The third allocation, a new[], must fail too, and it surfaces as bad_alloc rather than
        // as null.
        sink = new int[4];
    } catch (const std::bad_alloc &) {
        threw = true;
    }
    alloc_fault_disarm();
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(threw);
    EXPECT_GE(alloc_fault_failed(), 2u); // the exception's own allocation may fail too
    std::free(a);
}

TEST(AllocFault, ReachesSharedLibraries)
{
    // Counting first shows that parsing allocates at all, so arming from the first allocation
    // gives the parse something to fail.
    const unsigned long total = alloc_fault::count([] { cJSON_Delete(cJSON_Parse("{\"a\":[1,2]}")); });
    ASSERT_GT(total, 0u);
    alloc_fault_arm(1, ALLOC_FAULT_FROM, 1);
    cJSON *doc = cJSON_Parse("{\"a\":[1,2]}");
    alloc_fault_disarm();
    EXPECT_EQ(doc, nullptr);
    cJSON_Delete(doc);
}

TEST(AllocFault, ThisThreadOnlyLeavesOtherThreadsAlone)
{
    // The other thread allocates only after go turns 1, that is while this thread is armed from
    // its first allocation. Its malloc must still succeed.
    std::atomic<int> go{0};
    void *other = nullptr;
    std::thread t([&] {
        while (go.load() == 0)
            std::this_thread::yield();
        other = std::malloc(8);
    });
    alloc_fault_arm(1, ALLOC_FAULT_FROM, 1);
    go.store(1);
    t.join();
    alloc_fault_disarm();
    EXPECT_NE(other, nullptr);
    std::free(other);
}

} // namespace
