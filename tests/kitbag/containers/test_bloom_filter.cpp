// Counting bloom filter: bucket counting and change reports, saturation and
// underflow, argument errors, allocation failures and refused bucket counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "bloom_filter.h"
#include "gen_utils.h"
#include "log_capture.h"
#include "oom_levels.h"
#include "qz_comp_test.h"
#include "status_print.h"
#include "throw_at.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;

// The key length the last identity_hash call saw, so a test can check that the filter passes the
// key's byte count through to the hash.
uint32_t g_last_key_len;

// The key is a 32-bit number that is its own hash.
uint16_t identity_hash(const void *key, uint32_t key_len)
{
    g_last_key_len = key_len;
    uint32_t v;
    // Copies the key's first four bytes rather than casting, so no alignment is assumed; the
    // callers here pass a four-byte key.
    std::memcpy(&v, key, sizeof v);
    // Small keys keep their value, so the test expectations place a key in bucket key modulo
    // buckets: key 23 with 10 buckets lands in bucket 3.
    return static_cast<uint16_t>(v);
}

// One filter per test in bf; TearDown deinitialises whatever filter a test left there, so a test
// that stops early still frees it.
class BloomFilter : public ::testing::Test {
protected:
    bloom_filter_t *bf = nullptr;

    // An ASSERT in a void helper only returns from the helper, so a failed init leaves bf null and
    // the test body carries on.
    void make(uint32_t buckets)
    {
        ASSERT_EQ(kb_status(bloom_filter_init(identity_hash, buckets, &bf)), UTILS_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // The fault is cleared before deinit so a fault a test armed cannot reach the final free.
        qz_comp_fault_clear();
        if (bf) {
            EXPECT_EQ(kb_status(bloom_filter_deinit(&bf)), UTILS_STATUS_SUCCESS);
        }
    }

    // The library takes index before change, the reverse of this helper's order; index defaults to
    // null because the filter treats it as optional.
    utils_status_t add(uint32_t key, uint32_t *change, uint32_t *index = nullptr)
    {
        return bloom_filter_increase(bf, &key, sizeof key, index, change);
    }
    utils_status_t remove(uint32_t key, uint32_t *change, uint32_t *index = nullptr)
    {
        return bloom_filter_decrease(bf, &key, sizeof key, index, change);
    }
    uint32_t count(uint32_t key)
    {
        // The counter starts nonzero so a get that reports success without writing cannot pass for
        // an empty bucket.
        uint32_t index = 0, counter = 0xDEAD;
        EXPECT_EQ(kb_status(bloom_filter_get(bf, &key, sizeof key, &index, &counter)), UTILS_STATUS_SUCCESS);
        return counter;
    }
};

TEST_F(BloomFilter, InitSizeDeinit)
{
    // 1 and 65535 are the two ends of the accepted range; each round deinits and checks the
    // pointer is nulled, so the next make and TearDown start from null.
    for (uint32_t buckets : {1u, 10u, 65535u}) {
        make(buckets);
        ASSERT_NE(bf, nullptr);
        EXPECT_EQ(bf->is_initialized, 1u);
        uint16_t size = 0;
        EXPECT_EQ(kb_status(bloom_filter_size(bf, &size)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(size, buckets);
        EXPECT_EQ(kb_status(bloom_filter_deinit(&bf)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(bf, nullptr);
    }

    LogCapture cap;
    // bf is null after the loop, so deinit through a null filter pointer and through a null
    // pointer-to-pointer are both refused, each logging once.
    EXPECT_EQ(kb_status(bloom_filter_deinit(&bf)), UTILS_STATUS_PARAM_ERROR) << "second deinit";
    EXPECT_EQ(kb_status(bloom_filter_deinit(nullptr)), UTILS_STATUS_PARAM_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>(2, "bloom_filter_deinit: Null param was given\n"));
}

TEST_F(BloomFilter, InitRefusals)
{
    LogCapture cap;
    // A non-null marker that is never dereferenced; each refusal must leave it as it was, so init
    // writes its output only on success.
    bloom_filter_t *untouched = reinterpret_cast<bloom_filter_t *>(0x10);
    struct {
        bloom_filter_hash_cb_t cb;
        uint32_t buckets;
        bloom_filter_t **out;
        kb_status rc;
        const char *message;
    } cases[] = {
        {nullptr, 10, &untouched, UTILS_STATUS_PARAM_NULL, "Null params were given\n"},
        {identity_hash, 10, nullptr, UTILS_STATUS_PARAM_NULL, "Null params were given\n"},
        // 0 buckets would divide by zero on the first key.
        {identity_hash, 0, &untouched, UTILS_STATUS_PARAM_ERROR,
         "bloom_filter_init: number of buckets 0 is out of range [1, 65535]\n"},
        // 65536 buckets do not fit the 16 bits bloom_filter_size reports.
        {identity_hash, 65536, &untouched, UTILS_STATUS_PARAM_ERROR,
         "bloom_filter_init: number of buckets 65536 is out of range [1, 65535]\n"},
        {identity_hash, 0xFFFFFFFFu, &untouched, UTILS_STATUS_PARAM_ERROR,
         "bloom_filter_init: number of buckets 4294967295 is out of range [1, 65535]\n"},
    };
    for (const auto &c : cases) {
        cap.clear();
        // The streamed message names the failing case; null arguments answer PARAM_NULL while
        // out-of-range bucket counts answer PARAM_ERROR.
        EXPECT_EQ(kb_status(bloom_filter_init(c.cb, c.buckets, c.out)), c.rc) << c.message;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.message});
        EXPECT_EQ(untouched, reinterpret_cast<bloom_filter_t *>(0x10));
    }
}

TEST_F(BloomFilter, AllocationFailuresLeaveNothing)
{
    LogCapture cap;
    // bf starts at a marker so the check proves init wrote null instead of leaving the caller's
    // value.
    bf = reinterpret_cast<bloom_filter_t *>(0x10);
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    // A failed record allocation answers PARAM_NULL, unlike the data failure below, which answers
    // MEMORY_ERROR.
    EXPECT_EQ(kb_status(bloom_filter_init(identity_hash, 10, &bf)), UTILS_STATUS_PARAM_NULL);
    EXPECT_EQ(bf, nullptr);
    EXPECT_TRUE(cap.logged("Memory error while allocating bloom_filter\n"));

    // When the buckets fail, the record is freed and the caller's pointer is
    // null, not left pointing at it.
    bf = reinterpret_cast<bloom_filter_t *>(0x10);
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 1, 1);
    EXPECT_EQ(kb_status(bloom_filter_init(identity_hash, 10, &bf)), UTILS_STATUS_MEMORY_ERROR);
    // Exactly one injected fault fired, so the record allocation succeeded and only the data
    // allocation failed.
    EXPECT_EQ(qz_comp_fault_hits(), 1u);
    EXPECT_EQ(bf, nullptr);
    EXPECT_TRUE(cap.logged("Memory error while allocating bloom_filter data\n"));
}

TEST_F(BloomFilter, SameKeyTwiceReportsChangesAtTheEdges)
{
    make(10);
    LogCapture cap;
    // change starts at 7 so a written 0 or 1 is visible; change is 1 only when a bucket moves
    // between 0 and 1.
    uint32_t change = 7, index = 0;
    EXPECT_EQ(kb_status(add(23, &change, &index)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 1u);
    EXPECT_EQ(index, 3u) << "23 modulo 10 buckets";
    // The fixture's add passes sizeof(uint32_t) as the key length.
    EXPECT_EQ(g_last_key_len, 4u);
    EXPECT_EQ(kb_status(add(23, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(count(23), 2u);

    EXPECT_EQ(kb_status(remove(23, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(kb_status(remove(23, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 1u);
    EXPECT_TRUE(cap.logs().empty());

    // Bucket 3 is back at 0, so this third remove must be refused; the sentinels show change is
    // still cleared while index is left alone.
    change = 7;
    index = 99;
    EXPECT_EQ(kb_status(remove(23, &change, &index)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(index, 99u) << "a refused update writes no index";
    // The inner update logs the bucket, then the wrapper adds its own failure line.
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{"bloom_filter_update_data: bucket at 3 was decremented while being 0.\n",
                                        "atcam_bloom_filter_update_erp_in_bulk failed: when accessing bf\n"}));
    EXPECT_EQ(count(23), 0u);
}

TEST_F(BloomFilter, ErrorsAreWrittenWhateverTheLevel)
{
    make(10);
    // The old level is saved and restored before any ASSERT, so a failed assertion cannot leave
    // verbosity at 0 for later tests.
    qz_verbosity_level_t zero = 0, old = 0;
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_GET_LEVEL, &old);
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &zero);
    LogCapture cap;
    uint32_t change;
    EXPECT_EQ(kb_status(remove(5, &change)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &old);
    ASSERT_EQ(cap.logs().size(), 2u);
    ASSERT_EQ(cap.traces().size(), 2u);
    // rfind with position 0 checks that the trace begins with the ERROR prefix, showing errors are
    // traced even at level 0.
    EXPECT_EQ(cap.traces()[0].rfind("[ERROR  ] [GEN_UTILS] - bloom_filter_update_data[", 0), 0u) << cap.traces()[0];
}

TEST_F(BloomFilter, KeysInOneBucketShareItsCounter)
{
    // Keys 3 and 13 both map to bucket 3, so the bucket counts them together: the second add
    // reports no change, and removing 3 leaves 13's count at 1.
    make(10);
    uint32_t change;
    EXPECT_EQ(kb_status(add(3, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 1u);
    EXPECT_EQ(kb_status(add(13, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(kb_status(remove(3, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 0u) << "13 still holds the bucket";
    EXPECT_EQ(count(13), 1u);
    EXPECT_EQ(count(4), 0u);

    // Index and change flag are optional.
    EXPECT_EQ(kb_status(add(4, nullptr)), UTILS_STATUS_SUCCESS);
    // Key 14 reads bucket 4, which key 4's add raised to 1.
    EXPECT_EQ(count(14), 1u);
}

TEST_F(BloomFilter, BucketSaturatesAt65535)
{
    make(10);
    uint32_t change = 0;
    // One add before the loop plus 65534 in it makes 65535, the largest value a 16-bit bucket can
    // hold; only the first add reported a change.
    EXPECT_EQ(kb_status(add(7, &change)), UTILS_STATUS_SUCCESS);
    for (uint32_t i = 1; i < 65535; i++)
        ASSERT_EQ(kb_status(add(7, &change)), UTILS_STATUS_SUCCESS) << i;
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(count(7), 65535u);

    LogCapture cap;
    change = 5;
    // Key 17 also maps to bucket 7, so it hits the saturated bucket and is refused, clearing
    // change and leaving the count at 65535.
    EXPECT_EQ(kb_status(add(17, &change)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(cap.logs(),
              (std::vector<std::string>{"bloom_filter_update_data: bucket at 7 is overflowed.\n",
                                        "atcam_bloom_filter_update_erp_in_bulk failed: when accessing bf\n"}));
    EXPECT_EQ(count(7), 65535u);

    // A saturated bucket still decrements normally.
    EXPECT_EQ(kb_status(remove(7, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 0u);
    EXPECT_EQ(count(7), 65534u);
}

// An index at or past the bucket count would reach memory past the buckets.
TEST_F(BloomFilter, UpdateRefusesIndexPastTheBuckets)
{
    make(10);
    LogCapture cap;
    // Index 10 is one past the last bucket and 65535 is the top of the 16-bit range; both
    // directions are refused, change is cleared and one line names the index.
    for (uint16_t index : {10, 11, 65535}) {
        for (uint32_t increase : {0u, 1u}) {
            cap.clear();
            uint32_t change = 3;
            EXPECT_EQ(kb_status(bloom_filter_update_data(bf, index, increase, &change)),
                      UTILS_STATUS_PARAM_EXCEEDS_RANGE)
                << index;
            EXPECT_EQ(change, 0u);
            EXPECT_EQ(cap.logs(), std::vector<std::string>{"bloom_filter_update_data: bucket at " +
                                                           std::to_string(index) + " is out of range.\n"});
        }
    }
    uint32_t change = 0;
    // Index 9, the last valid bucket, is accepted, so the bound is exactly the bucket count.
    EXPECT_EQ(kb_status(bloom_filter_update_data(bf, 9, 1, &change)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(change, 1u);
    EXPECT_EQ(count(9), 1u);
}

TEST_F(BloomFilter, NullAndUninitialisedArguments)
{
    make(10);
    // A zeroed filter is refused as not initialised just as a null pointer is.
    bloom_filter_t blank{};
    uint32_t key = 1, index = 0, counter = 0, change = 0;
    uint16_t size = 0;
    const std::string not_init = ": module is not initialized\n";
    const std::string null_param = ": Null param was given\n";
    LogCapture cap;
    // Each case clears the capture so its logs are compared alone.
    auto run = [&](const char *what, auto &&call, kb_status rc, std::vector<std::string> logs) {
        cap.clear();
        EXPECT_EQ(kb_status(call()), rc) << what;
        EXPECT_EQ(cap.logs(), logs) << what;
    };
    for (bloom_filter_t *f : {static_cast<bloom_filter_t *>(nullptr), &blank}) {
        run("index", [&] { return bloom_filter_calculate_res_index(f, &key, 4, &index); }, UTILS_STATUS_NOT_INITIALIZED,
            {"bloom_filter_calculate_res_index" + not_init});
        run("get", [&] { return bloom_filter_get(f, &key, 4, &index, &counter); }, UTILS_STATUS_NOT_INITIALIZED,
            {"bloom_filter_get" + not_init});
        run("update", [&] { return bloom_filter_update_data(f, 0, 0, &change); }, UTILS_STATUS_NOT_INITIALIZED,
            {"bloom_filter_increase" + not_init});
        // Increase and decrease compute the index first, so their refusal logs the index
        // function's line and then the wrapper's line.
        run("increase", [&] { return bloom_filter_increase(f, &key, 4, &index, &change); },
            UTILS_STATUS_NOT_INITIALIZED,
            {"bloom_filter_calculate_res_index" + not_init,
             "atcam_bloom_filter_calculate_res_index failed: when accessing bf\n"});
        run("decrease", [&] { return bloom_filter_decrease(f, &key, 4, &index, &change); },
            UTILS_STATUS_NOT_INITIALIZED,
            {"bloom_filter_calculate_res_index" + not_init,
             "atcam_bloom_filter_calculate_res_index failed: when accessing bf\n"});
    }
    // With a live filter, each null key, output or filter pointer is refused as PARAM_ERROR
    // instead.
    run("index key", [&] { return bloom_filter_calculate_res_index(bf, nullptr, 4, &index); }, UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_calculate_res_index" + null_param});
    run("index out", [&] { return bloom_filter_calculate_res_index(bf, &key, 4, nullptr); }, UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_calculate_res_index" + null_param});
    run("increase key", [&] { return bloom_filter_increase(bf, nullptr, 4, &index, &change); },
        UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_calculate_res_index" + null_param,
         "atcam_bloom_filter_calculate_res_index failed: when accessing bf\n"});
    run("get key", [&] { return bloom_filter_get(bf, nullptr, 4, &index, &counter); }, UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_get" + null_param});
    run("get index", [&] { return bloom_filter_get(bf, &key, 4, nullptr, &counter); }, UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_get" + null_param});
    run("get counter", [&] { return bloom_filter_get(bf, &key, 4, &index, nullptr); }, UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_get" + null_param});
    run("size filter", [&] { return bloom_filter_size(nullptr, &size); }, UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_size" + null_param});
    run("size out", [&] { return bloom_filter_size(bf, nullptr); }, UTILS_STATUS_PARAM_ERROR,
        {"bloom_filter_size" + null_param});
    // Key 1 maps to bucket 1, which no refused call may have raised.
    EXPECT_EQ(count(1), 0u) << "no refused call touched a bucket";
}

TEST_F(BloomFilter, DeinitOfUninitialisedFilterFreesNothing)
{
    bloom_filter_t blank{};
    bloom_filter_t *p = &blank;
    // Deinit of a zeroed filter reports success and neither frees nor nulls the caller's pointer.
    EXPECT_EQ(kb_status(bloom_filter_deinit(&p)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(p, &blank);
}

// A filter under a failing heap: init answers 8 when the record cannot be
// allocated and 16 when the buckets cannot, leaving the caller's pointer null
// and nothing allocated; a filter that was made works and is freed.
testsupport::ThrowAt *g_hash_thrower = nullptr;

uint16_t throwing_hash(const void *key, uint32_t key_len)
{
    // While a thrower is set, each hash call consults it first, so the throw happens inside the
    // filter's callback.
    if (g_hash_thrower)
        g_hash_thrower->call();
    return identity_hash(key, key_len);
}

// A hash callback that throws counts as a failed one: whichever hash of a
// life of adds, lookups and removals throws, that call answers
// UTILS_STATUS_ERROR with its message and changes nothing, every bucket
// then holds what the successful calls made of it, and removing every key
// added brings all buckets back to 0.
TEST_F(BloomFilter, ThrowingHashFailsTheCallAndChangesNothing)
{
    testsupport::ThrowAt thrower;
    const uint32_t keys[] = {3, 13, 4, 3, 23, 9};
    // The body runs once per hash call, with that call the one that throws; model holds the
    // expected count per bucket and changes only when a call succeeds.
    testsupport::throw_at_every_call(thrower, [&](unsigned long) {
        g_hash_thrower = &thrower;
        ASSERT_EQ(kb_status(bloom_filter_init(throwing_hash, 10, &bf)), UTILS_STATUS_SUCCESS);
        std::vector<uint32_t> model(10, 0), added;
        LogCapture cap;
        std::vector<std::string> expected_logs;
        // by_key marks increase and decrease, whose wrapper adds a second log line after the index
        // function's.
        auto failed = [&](utils_status_t rc, const char *fn, bool by_key) {
            EXPECT_EQ(kb_status(rc), UTILS_STATUS_ERROR);
            expected_logs.push_back(std::string(fn) + ": hash callback failed\n");
            if (by_key)
                expected_logs.push_back("atcam_bloom_filter_calculate_res_index failed: when accessing bf\n");
        };
        for (uint32_t key : keys) {
            uint32_t change = 7, index = 77;
            const utils_status_t rc = add(key, &change, &index);
            if (rc == UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(index, key % 10);
                // The model is bumped before comparing, so change must be 1 exactly when the
                // bucket reaches 1: keys 3, 13 and 23 all hit bucket 3, giving 1, 0, then 0 on the
                // second add of 3.
                EXPECT_EQ(change, ++model[key % 10] == 1 ? 1u : 0u);
                added.push_back(key);
            } else {
                failed(rc, "bloom_filter_calculate_res_index", true);
                // A failed add must leave the caller's index sentinel untouched.
                EXPECT_EQ(index, 77u) << "nothing written";
            }
            uint32_t at = 88, counter = 99;
            const utils_status_t got = bloom_filter_get(bf, &key, sizeof key, &at, &counter);
            if (got == UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(counter, model[key % 10]);
            } else {
                failed(got, "bloom_filter_get", false);
                EXPECT_EQ(counter, 99u);
            }
            uint32_t res = 66;
            const utils_status_t calc = bloom_filter_calculate_res_index(bf, &key, sizeof key, &res);
            if (calc == UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(res, key % 10);
            } else {
                failed(calc, "bloom_filter_calculate_res_index", false);
                EXPECT_EQ(res, 66u);
            }
        }
        std::vector<uint32_t> left;
        // Only keys whose add succeeded are removed; a removal that fails keeps its key in left
        // for a retry.
        for (uint32_t key : added) {
            uint32_t change = 7;
            const utils_status_t rc = remove(key, &change);
            if (rc == UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(change, --model[key % 10] == 0 ? 1u : 0u);
            } else {
                failed(rc, "bloom_filter_calculate_res_index", true);
                left.push_back(key);
            }
        }
        EXPECT_EQ(cap.logs(), expected_logs);
        // The thrower is cleared before the direct bucket reads and retries so the cleanup cannot
        // throw.
        g_hash_thrower = nullptr;
        for (uint32_t b = 0; b < 10; b++)
            EXPECT_EQ(bf->buckets[b], model[b]) << "bucket " << b;
        for (uint32_t key : left) {
            uint32_t change = 0;
            EXPECT_EQ(kb_status(remove(key, &change)), UTILS_STATUS_SUCCESS);
        }
        for (uint32_t b = 0; b < 10; b++)
            EXPECT_EQ(bf->buckets[b], 0u) << "bucket " << b;
        EXPECT_EQ(kb_status(bloom_filter_deinit(&bf)), UTILS_STATUS_SUCCESS);
    });
}

TEST(BloomFilterOom, SweepLifecycle)
{
    struct Result {
        bloom_filter_t *bf;
        utils_status_t init, inc, get, dec, deinit;
        uint32_t counter;
    };
    auto sequence = [](Result &r) {
        // Resets every status, so fields after a failed init stay zero rather than keeping an
        // earlier run's values.
        r = {};
        // A non-null marker, so the checks below show init wrote null on failure.
        r.bf = reinterpret_cast<bloom_filter_t *>(0x1);
        r.init = bloom_filter_init(identity_hash, 10, &r.bf);
        if (r.init != UTILS_STATUS_SUCCESS)
            return;
        const uint32_t key = 23;
        uint32_t index = 0, change = 0;
        r.inc = bloom_filter_increase(r.bf, &key, sizeof key, &index, &change);
        r.get = bloom_filter_get(r.bf, &key, sizeof key, &index, &r.counter);
        r.dec = bloom_filter_decrease(r.bf, &key, sizeof key, &index, &change);
        r.deinit = bloom_filter_deinit(&r.bf);
    };
    auto set_level = [](uint32_t level) {
        qz_verbosity_level_t l = level;
        gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &l);
    };
    // Runs the sweep at both verbosity levels, so logging at either level must add no allocation
    // to the two counted.
    testsupport::at_lowest_and_highest_verbosity(set_level, 5, [&] {
        const unsigned long total = alloc_fault::count([&] {
            Result r;
            sequence(r);
        });
        // The whole sequence allocates twice: the record, then its data.
        ASSERT_EQ(total, 2u);
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            Result r;
            sequence(r);
            // Disarmed first so the second sequence runs on a healthy heap and proves the failure
            // left nothing behind.
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
            // Failing the first allocation answers PARAM_NULL and the second MEMORY_ERROR; both
            // leave the pointer null.
            EXPECT_EQ(kb_status(r.init), n == 1 ? UTILS_STATUS_PARAM_NULL : UTILS_STATUS_MEMORY_ERROR);
            EXPECT_EQ(r.bf, nullptr);
            // On a healthy heap the same caller's pointer takes a filter.
            Result again;
            sequence(again);
            EXPECT_EQ(kb_status(again.init), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(again.inc), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(again.get), UTILS_STATUS_SUCCESS);
            // Key 23 is added once before get, so bucket 3 holds 1.
            EXPECT_EQ(again.counter, 1u);
            EXPECT_EQ(kb_status(again.dec), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(kb_status(again.deinit), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(again.bf, nullptr);
        });
    });
}

} // namespace
