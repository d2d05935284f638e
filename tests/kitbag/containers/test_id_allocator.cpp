// Identifier allocator: series and growth, hint, set, put, validation,
// initialisation checks, failures, the 32-bit edges, and a randomized run
// against a set model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "bit_vector.h"
#include "gen_utils.h"
#include "gen_utils_internal.h"
#include "id_allocator.h"
#include "log_capture.h"
#include "oom_levels.h"
#include "qz_comp_test.h"
#include "status_print.h"

namespace {

using testsupport::kb_status;
using testsupport::LogCapture;

// Owns one allocator record for a test.
struct Alloc {
    // Value-initialised, so a record that was never initialised, or whose init was refused, reads
    // as NOT_INITIALIZED to is_id_allocator_initialize.
    id_allocator_t a{};
    // Destroys only an initialised record. A refused init or an explicit destroy in the test
    // leaves the record uninitialised, so the destructor then does nothing rather than report a
    // second destroy as a failure.
    ~Alloc()
    {
        if (is_id_allocator_initialize(&a) == UTILS_STATUS_SUCCESS) {
            EXPECT_EQ(kb_status(id_allocator_destroy(&a)), UTILS_STATUS_SUCCESS);
        }
    }
    // Overloaded address-of, so &al hands the inner record straight to the C functions; the Alloc
    // object's own address is never needed.
    id_allocator_t *operator&() { return &a; }
    uint32_t get()
    {
        // Starts from 0xDEAD rather than 0, so a get that writes nothing cannot pass for a real
        // identifier; the failed status is already recorded by the EXPECT.
        uint32_t id = 0xDEADu;
        EXPECT_EQ(kb_status(id_allocator_get(&a, &id)), UTILS_STATUS_SUCCESS);
        return id;
    }
    // Takes n identifiers in a row and returns them in the order handed out, so a test can compare
    // a whole series with one vector.
    std::vector<uint32_t> get_n(int n)
    {
        std::vector<uint32_t> ids;
        for (int i = 0; i < n; i++)
            ids.push_back(get());
        return ids;
    }
};

// Every test shares this TearDown. It clears any armed allocation fault and sets the allocator's
// log level back to 3, since tests raise it to 5 to see resize messages or drop it to 0 to silence
// refused calls.
class IdAllocator : public ::testing::Test {
protected:
    void TearDown() override
    {
        qz_comp_fault_clear();
        id_allocator_log_verbosity_level_set(3);
    }
};

// No maximum (0), blocks of 4, identifiers from 100. The vector starts at one block and the first
// four gets fill it; the fifth grows it by one block to 8 and hands out 104.
TEST_F(IdAllocator, GrowsByBlocks)
{
    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init(0, 4, 100, &al)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(id_allocator_size(&al), 4u);
    EXPECT_EQ(al.get_n(5), (std::vector<uint32_t>{100, 101, 102, 103, 104}));
    EXPECT_EQ(id_allocator_size(&al), 8u);
    EXPECT_EQ(id_allocator_in_use_count(&al), 5u);
}

// Maximum 6 with blocks of 4. The fifth get would grow to 8 but is cut to 6, giving 104 and then
// 105. The seventh get finds all six slots taken and fails without growing. Level 5 is raised so
// the resize and maximum messages can be checked.
TEST_F(IdAllocator, GrowthIsCutToTheMaximum)
{
    LogCapture cap;
    id_allocator_log_verbosity_level_set(5);
    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init(6, 4, 100, &al)), UTILS_STATUS_SUCCESS);
    al.get_n(4);
    EXPECT_EQ(al.get(), 104u);
    EXPECT_EQ(id_allocator_size(&al), 6u);
    EXPECT_TRUE(
        cap.logged_containing("- __next_free_index_get: Resize vector from 4 to 6, maximum is 6, 4 bits allocated\n"));
    EXPECT_EQ(al.get(), 105u);
    uint32_t id = 0;
    cap.clear();
    // The logged figures are slot counts (max 6, allocated 6), not identifiers.
    EXPECT_EQ(kb_status(id_allocator_get(&al, &id)), UTILS_STATUS_NO_RESOURCES);
    EXPECT_TRUE(cap.logged_containing("- __next_free_index_get: Maximum reached, max 6, allocated 6\n"));
    EXPECT_EQ(id_allocator_size(&al), 6u);
}

// After 101 is put back, the search begins at its slot, so get returns 101 at once. The next get
// finds slots 1 to 3 taken and slot 4 beyond the vector, so it grows to 8 and hands out 104.
TEST_F(IdAllocator, SearchStartsAtTheHint)
{
    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init(0, 4, 100, &al)), UTILS_STATUS_SUCCESS);
    al.get_n(4);
    ASSERT_EQ(kb_status(id_allocator_put(&al, 101)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(al.get(), 101u);
    EXPECT_EQ(al.get(), 104u);
    EXPECT_EQ(id_allocator_size(&al), 8u);

    // From a hint near the end the search wraps to the beginning.
    ASSERT_EQ(kb_status(id_allocator_put(&al, 100)), UTILS_STATUS_SUCCESS);
    // Sets 105 to 107 fill slots 5 to 7. After the put of 107, slot 7 is the only free slot from
    // the hint to the end, and slot 0 (100) is the only other free one.
    ASSERT_EQ(kb_status(id_allocator_set(&al, 105)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(id_allocator_set(&al, 106)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(id_allocator_set(&al, 107)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(id_allocator_put(&al, 107)), UTILS_STATUS_SUCCESS);
    // Get returns the hinted 107 first. The next get finds nothing free after slot 7 and comes
    // back to slot 0.
    EXPECT_EQ(al.get(), 107u);
    EXPECT_EQ(al.get(), 100u);
}

// Set 110 names slot 10, beyond a vector of 4, so the vector grows to whole blocks: 12, not 11.
// Gets then fill the free slots in order, 104 to 109, skip the set 110 and take 111; 112 needs a
// fourth block.
TEST_F(IdAllocator, SetGrowsToWholeBlocks)
{
    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init(0, 4, 100, &al)), UTILS_STATUS_SUCCESS);
    al.get_n(4);
    ASSERT_EQ(kb_status(id_allocator_set(&al, 110)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(id_allocator_size(&al), 12u);
    EXPECT_EQ(al.get_n(7), (std::vector<uint32_t>{104, 105, 106, 107, 108, 109, 111}));
    EXPECT_EQ(al.get(), 112u);
    EXPECT_EQ(id_allocator_size(&al), 16u);
    // The count is 13: the first 4 gets, the set 110, seven more gets and 112. Setting 112 again
    // does not count it twice.
    EXPECT_EQ(kb_status(id_allocator_set(&al, 112)), UTILS_STATUS_SUCCESS) << "an allocated identifier stays so";
    EXPECT_EQ(id_allocator_in_use_count(&al), 13u);
}

// Maximum 10 from 100 covers 100 to 109. Set 110 is slot 10, at the maximum, and fails with ERROR,
// logging the slot number. 99 lies below the start and is a PARAM_ERROR. Set 109 grows the vector,
// and the growth, which would be 12 by blocks, is cut to 10.
TEST_F(IdAllocator, SetBeyondTheMaximum)
{
    LogCapture cap;
    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init(10, 4, 100, &al)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(id_allocator_set(&al, 110)), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Trying to set id 10 in an id allocator of size 10 \n"});
    EXPECT_EQ(kb_status(id_allocator_set(&al, 99)), UTILS_STATUS_PARAM_ERROR);
    ASSERT_EQ(kb_status(id_allocator_set(&al, 109)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(id_allocator_size(&al), 10u) << "cut to the maximum, not the next block";
}

// Start 10, step 2: slot i holds identifier 10 + 2i, so gets give 10, 12 and 14, and 13 maps to no
// slot.
TEST_F(IdAllocator, StepSeries)
{
    LogCapture cap;
    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init_ext({0, 4}, {10, 2}, &al)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(al.get_n(3), (std::vector<uint32_t>{10, 12, 14}));

    // An identifier between two of the series frees neither neighbour.
    EXPECT_EQ(kb_status(id_allocator_put(&al, 13)), UTILS_STATUS_PARAM_ERROR);
    // 12 is still allocated and nothing was logged: an off-series put is refused quietly and is
    // not rounded down to a neighbour.
    EXPECT_EQ(kb_status(id_allocator_validate_allocated_id(&al, 12)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(id_allocator_in_use_count(&al), 3u);
    EXPECT_TRUE(cap.lines().empty());

    // After 12 is put back, the hint brings it back at once. Set 30 is slot (30 - 10) / 2 = 10,
    // beyond 4 slots, so the vector grows to 12 slots, three whole blocks.
    ASSERT_EQ(kb_status(id_allocator_put(&al, 12)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(al.get(), 12u);
    ASSERT_EQ(kb_status(id_allocator_set(&al, 30)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(id_allocator_size(&al), 12u);
    EXPECT_EQ(kb_status(id_allocator_validate_allocated_id(&al, 30)), UTILS_STATUS_SUCCESS);
}

TEST_F(IdAllocator, PutAndValidateErrors)
{
    LogCapture cap;
    Alloc al;
    // Block 8 from 100 with 100 and 101 taken, so slots 0 to 7 exist.
    ASSERT_EQ(kb_status(id_allocator_init(0, 8, 100, &al)), UTILS_STATUS_SUCCESS);
    al.get_n(2);
    // The rows run in order against the same allocator. The puts of 99 and 108 are refused, and
    // the put of 105 frees a slot that is already free, so the validate rows still see only 100
    // and 101 allocated. Below the start a message names the identifier itself; past the vector it
    // names the slot (108 gives 8).
    struct {
        std::function<utils_status_t()> call;
        kb_status rc;
        const char *msg; // null: silent
    } cases[] = {
        {[&] { return id_allocator_put(&al, 99); }, UTILS_STATUS_PARAM_ERROR, nullptr},
        {[&] { return id_allocator_put(&al, 108); }, UTILS_STATUS_ERROR,
         "Trying to clear id 8 in an id allocator of size 8 \n"},
        {[&] { return id_allocator_put(&al, 105); }, UTILS_STATUS_SUCCESS, nullptr},
        {[&] { return id_allocator_validate_allocated_id(&al, 99); }, UTILS_STATUS_PARAM_ERROR,
         "Given id 99 is out of range.\n"},
        {[&] { return id_allocator_validate_allocated_id(&al, 108); }, UTILS_STATUS_PARAM_ERROR,
         "Given id 8 is out of range.\n"},
        {[&] { return id_allocator_validate_allocated_id(&al, 102); }, UTILS_STATUS_PARAM_ERROR,
         "Index 2 was not allocated\n"},
        {[&] { return id_allocator_validate_allocated_id(&al, 101); }, UTILS_STATUS_SUCCESS, nullptr},
    };
    for (auto &c : cases) {
        cap.clear();
        // The expected message is streamed with any failure, so a mismatch names its case.
        EXPECT_EQ(kb_status(c.call()), c.rc) << (c.msg ? c.msg : "");
        EXPECT_EQ(cap.logs(), c.msg ? std::vector<std::string>{c.msg} : std::vector<std::string>{});
    }
    // Putting the free 105 did not lower the count below the two taken.
    EXPECT_EQ(id_allocator_in_use_count(&al), 2u);
}

// put, set and validate on and off the series: an identifier between two of
// the series is refused and never acts on its lower neighbour. From 100 with
// a block of 8, two identifiers taken (100 and 100 + step).
TEST_F(IdAllocator, OnlyIdentifiersOfTheSeries)
{
    enum Call { PUT, SET, VALIDATE };
    // One row per call: step, call, identifier, expected status and log. Then come the in-use
    // count, the vector size and what the next get returns, all read after the call. Example with
    // step 4: set 132 is slot (132 - 100) / 4 = 8, just past 8 slots, so the vector grows to 16
    // and the next get is still 108. Put 132 on the same slot is refused with ERROR, since put
    // never grows. Put 104 leaves the hint on slot 1, so the next get is 104 again.
    struct {
        uint32_t step;
        Call call;
        uint32_t id;
        kb_status rc;
        const char *msg; // null: silent
        uint32_t in_use, size, next;
    } cases[] = {
        // clang-format off
        // step 4: 100, 104 taken; 108 is the next free one
        {4, PUT,      104, UTILS_STATUS_SUCCESS,     nullptr,                                             1,  8, 104},
        {4, PUT,      105, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 108},
        {4, PUT,      107, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 108},
        {4, PUT,       99, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 108},
        {4, PUT,      132, UTILS_STATUS_ERROR,       "Trying to clear id 8 in an id allocator of size 8 \n", 2, 8, 108},
        {4, SET,      108, UTILS_STATUS_SUCCESS,     nullptr,                                             3,  8, 112},
        {4, SET,      109, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 108},
        {4, SET,      111, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 108},
        {4, SET,       99, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 108},
        {4, SET,      132, UTILS_STATUS_SUCCESS,     nullptr,                                             3, 16, 108},
        {4, SET,      133, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 108},
        {4, VALIDATE, 104, UTILS_STATUS_SUCCESS,     nullptr,                                             2,  8, 108},
        {4, VALIDATE, 105, UTILS_STATUS_PARAM_ERROR, "Given id 105 is out of range.\n",                   2,  8, 108},
        {4, VALIDATE, 107, UTILS_STATUS_PARAM_ERROR, "Given id 107 is out of range.\n",                   2,  8, 108},
        {4, VALIDATE,  99, UTILS_STATUS_PARAM_ERROR, "Given id 99 is out of range.\n",                    2,  8, 108},
        {4, VALIDATE, 132, UTILS_STATUS_PARAM_ERROR, "Given id 8 is out of range.\n",                     2,  8, 108},
        {4, VALIDATE, 108, UTILS_STATUS_PARAM_ERROR, "Index 2 was not allocated\n",                       2,  8, 108},
        // step 1: every identifier from 100 on is of the series
        {1, PUT,      101, UTILS_STATUS_SUCCESS,     nullptr,                                             1,  8, 101},
        {1, PUT,       99, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 102},
        {1, PUT,      108, UTILS_STATUS_ERROR,       "Trying to clear id 8 in an id allocator of size 8 \n", 2, 8, 102},
        {1, SET,      102, UTILS_STATUS_SUCCESS,     nullptr,                                             3,  8, 103},
        {1, SET,       99, UTILS_STATUS_PARAM_ERROR, nullptr,                                             2,  8, 102},
        {1, SET,      108, UTILS_STATUS_SUCCESS,     nullptr,                                             3, 16, 102},
        {1, VALIDATE, 101, UTILS_STATUS_SUCCESS,     nullptr,                                             2,  8, 102},
        {1, VALIDATE,  99, UTILS_STATUS_PARAM_ERROR, "Given id 99 is out of range.\n",                    2,  8, 102},
        {1, VALIDATE, 108, UTILS_STATUS_PARAM_ERROR, "Given id 8 is out of range.\n",                     2,  8, 102},
        {1, VALIDATE, 102, UTILS_STATUS_PARAM_ERROR, "Index 2 was not allocated\n",                       2,  8, 102},
        // clang-format on
    };
    LogCapture cap;
    for (const auto &c : cases) {
        static const char *const names[] = {"put", "set", "validate"};
        // names[] follows the order of the Call enum, so each failure is tagged with step, call
        // and identifier.
        SCOPED_TRACE(testing::Message() << "step " << c.step << ", " << names[c.call] << " " << c.id);
        Alloc al;
        // A fresh allocator holding 100 and 100 + step for every row, so no row sees another's
        // effects.
        ASSERT_EQ(kb_status(id_allocator_init_ext({0, 8}, {100, c.step}, &al)), UTILS_STATUS_SUCCESS);
        ASSERT_EQ(al.get_n(2), (std::vector<uint32_t>{100, 100 + c.step}));
        cap.clear();
        // Only the chosen call runs. The final get both checks the next identifier and consumes
        // it; the allocator is discarded after the row.
        utils_status_t rc = c.call == PUT   ? id_allocator_put(&al, c.id)
                            : c.call == SET ? id_allocator_set(&al, c.id)
                                            : id_allocator_validate_allocated_id(&al, c.id);
        EXPECT_EQ(kb_status(rc), c.rc);
        EXPECT_EQ(cap.logs(), c.msg ? std::vector<std::string>{c.msg} : std::vector<std::string>{});
        EXPECT_EQ(id_allocator_in_use_count(&al), c.in_use);
        EXPECT_EQ(id_allocator_size(&al), c.size);
        EXPECT_EQ(al.get(), c.next);
    }
}

TEST_F(IdAllocator, InitChecks)
{
    LogCapture cap;
    // Refused configurations. The first two rows fail a check on max + start that logs both
    // values. A block larger than a nonzero maximum, a zero block and a zero step are refused
    // without a log.
    struct {
        uint32_t max, block, start, step;
        const char *msg;
    } refused[] = {
        {0xFFFFFFF0u, 8, 16, 1, "Should be 0xFFFFFFFF <= max_size 4294967280 + start_size 16\n"},
        {0, 4, 0xFFFFFFFFu, 1, "Should be 0xFFFFFFFF <= max_size 0 + start_size 4294967295\n"},
        {4, 8, 0, 1, nullptr},
        {0, 0, 0, 1, nullptr},
        {0, 4, 10, 0, nullptr},
    };
    for (auto c : refused) {
        cap.clear();
        // A fresh record per row. Each refused init must leave it uninitialised, so the destructor
        // does not destroy it.
        Alloc al;
        EXPECT_EQ(kb_status(id_allocator_init_ext({c.max, c.block}, {c.start, c.step}, &al)), UTILS_STATUS_PARAM_ERROR)
            << c.max << "/" << c.block;
        EXPECT_EQ(cap.logs(), c.msg ? std::vector<std::string>{c.msg} : std::vector<std::string>{});
        EXPECT_EQ(kb_status(is_id_allocator_initialize(&al)), UTILS_STATUS_NOT_INITIALIZED);
    }
    // A null record is refused with PARAM_NULL.
    EXPECT_EQ(kb_status(id_allocator_init(0, 4, 0, nullptr)), UTILS_STATUS_PARAM_NULL);

    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init(0, 4, 100, &al)), UTILS_STATUS_SUCCESS);
    al.get();
    cap.clear();
    // Re-initialising a live record with other arguments is refused and changes nothing. The size
    // stays at the first init's 4, and the next get continues at 101, not at 5.
    EXPECT_EQ(kb_status(id_allocator_init(0, 16, 5, &al)), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(cap.logged("id_allocator is already initialize. err = [Vantrel Utils Library already Initialized]\n"));
    EXPECT_EQ(id_allocator_size(&al), 4u);
    EXPECT_EQ(al.get(), 101u) << "the allocator is as it was";
}

TEST_F(IdAllocator, CallsBeforeInitialisation)
{
    LogCapture cap;
    // A value-initialised record stands for one never initialised.
    id_allocator_t zero{};
    uint32_t id = 0;
    const std::string ni = "Vantrel Utils wasn't Initialized";
    const std::string np = "NULL parameter";
    // The counts answer a status here too.
    struct {
        // Declared as returning uint32_t so the statuses and the two count functions fit one
        // table; the status answers convert to it.
        std::function<uint32_t()> call;
        kb_status rc;
        std::string msg;
    } cases[] = {
        {[&] { return id_allocator_get(&zero, &id); }, UTILS_STATUS_NOT_INITIALIZED,
         "id_allocator is not initialize, cannot get new index. err = [" + ni + "]\n"},
        {[&] { return id_allocator_get(nullptr, &id); }, UTILS_STATUS_PARAM_NULL,
         "id_allocator is not initialize, cannot get new index. err = [" + np + "]\n"},
        {[&] { return id_allocator_put(&zero, 7); }, UTILS_STATUS_NOT_INITIALIZED,
         "id_allocator is not initialize, cannot return index 7. err = [" + ni + "]\n"},
        {[&] { return id_allocator_validate_allocated_id(&zero, 9); }, UTILS_STATUS_NOT_INITIALIZED,
         "id_allocator is not initialize, cannot return index 9. err = [" + ni + "]\n"},
        {[&] { return id_allocator_set(nullptr, 3); }, UTILS_STATUS_PARAM_NULL,
         "id_allocator is not initialize, cannot set index 3. err = [" + np + "]\n"},
        {[&] { return id_allocator_in_use_count(&zero); }, UTILS_STATUS_NOT_INITIALIZED,
         "id_allocator is not initialize. err = [" + ni + "]\n"},
        {[&] { return id_allocator_size(nullptr); }, UTILS_STATUS_PARAM_NULL,
         "id_allocator is not initialize. err = [" + np + "]\n"},
        {[&] { return id_allocator_destroy(&zero); }, UTILS_STATUS_NOT_INITIALIZED,
         "Trying to destroy not initialized id allocator\n"},
    };
    // Every refused call logs exactly one line. Validate uses the same "cannot return index"
    // wording as put.
    for (auto &c : cases) {
        cap.clear();
        EXPECT_EQ(kb_status(c.call()), c.rc) << c.msg;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.msg});
    }
    EXPECT_EQ(kb_status(is_id_allocator_initialize(nullptr)), UTILS_STATUS_PARAM_NULL);

    // Errors follow the allocator's level.
    id_allocator_log_verbosity_level_set(0);
    // With the allocator's level at 0, even the not-initialised error is silent; TearDown sets the
    // level back to 3.
    cap.clear();
    EXPECT_EQ(kb_status(id_allocator_get(&zero, &id)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_TRUE(cap.lines().empty());
}

TEST_F(IdAllocator, DestroyReleasesAndZeroes)
{
    const uint32_t before = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
    // A plain record, not Alloc, so destroy is checked once by hand. With start 7 and step 3, set
    // 40 is slot (40 - 7) / 3 = 11, which grows the vector to 12.
    id_allocator_t al{};
    ASSERT_EQ(kb_status(id_allocator_init_ext({20, 4}, {7, 3}, &al)), UTILS_STATUS_SUCCESS);
    uint32_t id = 0;
    ASSERT_EQ(kb_status(id_allocator_set(&al, 40)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(id_allocator_get(&al, &id)), UTILS_STATUS_SUCCESS);
    // The bit-vector memory count must rise while the allocator lives and fall back to the
    // starting figure after destroy, so the vector is released in full.
    EXPECT_GT(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E), before);
    EXPECT_EQ(kb_status(id_allocator_destroy(&al)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E), before);
    // Destroy leaves every byte zero, the same as a never-initialised record, which is why the
    // record can be initialised again.
    const id_allocator_t zero{};
    EXPECT_EQ(std::memcmp(&al, &zero, sizeof al), 0);
    EXPECT_EQ(kb_status(is_id_allocator_initialize(&al)), UTILS_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(kb_status(id_allocator_init(0, 2, 0, &al)), UTILS_STATUS_SUCCESS)
        << "a destroyed record can be initialised again";
    EXPECT_EQ(kb_status(id_allocator_destroy(&al)), UTILS_STATUS_SUCCESS);
}

TEST_F(IdAllocator, MemoryFailures)
{
    LogCapture cap;
    {
        Alloc al;
        // Arms one failure for the next allocation. The failed init must leave the record
        // uninitialised, so this inner Alloc's destructor skips destroy.
        qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
        EXPECT_EQ(kb_status(id_allocator_init(0, 4, 0, &al)), UTILS_STATUS_NO_MEMORY);
        EXPECT_TRUE(cap.logged("Failed to allocate indexes at size 4\n"));
        EXPECT_EQ(kb_status(is_id_allocator_initialize(&al)), UTILS_STATUS_NOT_INITIALIZED);
    }
    Alloc al;
    ASSERT_EQ(kb_status(id_allocator_init(0, 4, 0, &al)), UTILS_STATUS_SUCCESS);
    // Start 0, block 4: four gets fill the first block, so the next get must grow to 8 and fails
    // on the armed fault.
    al.get_n(4);
    uint32_t id = 0;
    cap.clear();
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(id_allocator_get(&al, &id)), UTILS_STATUS_NO_MEMORY);
    EXPECT_TRUE(cap.logged("Failed to resize id_allocator to new size 8\n"));
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    // Set 9 needs a vector of 12 and also fails. After both failures the size is still 4 and all
    // four identifiers are still taken; the next get, unfaulted, grows the vector and hands out 4.
    EXPECT_EQ(kb_status(id_allocator_set(&al, 9)), UTILS_STATUS_NO_MEMORY);
    EXPECT_EQ(id_allocator_size(&al), 4u);
    EXPECT_EQ(id_allocator_in_use_count(&al), 4u) << "nothing lost";
    EXPECT_EQ(al.get(), 4u);
}

// Identifiers never wrap past 32 bits: the series ends where the next one
// would not fit, whatever the block.
TEST_F(IdAllocator, SeriesEndsBeforeIdentifiersWrap)
{
    LogCapture cap;
    // count is how many identifiers each series gives before the next would pass 32 bits. The
    // block does not change it: the second row's block of 100 and the third's block of 3 both end
    // at count.
    struct {
        uint32_t block, start, step, count;
    } cases[] = {
        {4, 0xFFFFFF00u, 0x10, 16}, // last 0xFFFFFFF0
        {100, 0xFFFFFFF0u, 1, 15},  // first block longer than the series
        {3, 0x80000000u, 0x40000000, 2},
    };
    for (auto c : cases) {
        Alloc al;
        ASSERT_EQ(kb_status(id_allocator_init_ext({0, c.block}, {c.start, c.step}, &al)), UTILS_STATUS_SUCCESS);
        uint32_t prev = 0;
        // Each identifier must be at or above the start and exactly one step above the previous
        // one, so a wrap would show as a small or out-of-step value.
        for (uint32_t i = 0; i < c.count; i++) {
            uint32_t id = al.get();
            EXPECT_GE(id, c.start);
            if (i) {
                EXPECT_EQ(id - prev, c.step);
            }
            prev = id;
        }
        uint32_t id = 0;
        // One more get is refused, and the vector holds exactly count slots, cut from the block
        // size.
        EXPECT_EQ(kb_status(id_allocator_get(&al, &id)), UTILS_STATUS_NO_RESOURCES) << c.start;
        EXPECT_EQ(id_allocator_size(&al), c.count);
        // Setting the next series member. In the first row 0xFFFFFFF0 + 0x10, and in the third
        // 0xC0000000 + 0x40000000, pass 32 bits: the step exceeds 0xFFFFFFFF - prev, so
        // PARAM_ERROR is due. In the second row 0xFFFFFFFE + 1 still fits but lies past the
        // vector, so ERROR.
        EXPECT_EQ(kb_status(id_allocator_set(&al, prev + c.step)),
                  c.step > 0xFFFFFFFFu - prev ? UTILS_STATUS_PARAM_ERROR : UTILS_STATUS_ERROR)
            << c.start;
    }
}

// A growth target above 2^32 must not wrap and shrink the vector.
TEST_F(IdAllocator, SetNearTheTopKeepsAllocations)
{
    Alloc al;
    // Blocks of 0x1000 from 0. Setting 0xFFFFFFF0 asks for whole blocks up to 0x100000000, which
    // does not fit in 32 bits. The size comes out at 0xFFFFFFFF, and identifier 0, taken before,
    // survives the growth.
    ASSERT_EQ(kb_status(id_allocator_init(0, 0x1000, 0, &al)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(al.get(), 0u);
    ASSERT_EQ(kb_status(id_allocator_set(&al, 0xFFFFFFF0u)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(id_allocator_size(&al), 0xFFFFFFFFu);
    EXPECT_EQ(kb_status(id_allocator_validate_allocated_id(&al, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(id_allocator_validate_allocated_id(&al, 0xFFFFFFF0u)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(id_allocator_in_use_count(&al), 2u);
}

// Random get, put, set and validate over growth, checked against a set of
// allocated identifiers.
TEST_F(IdAllocator, RandomizedAgainstSetModel)
{
    id_allocator_log_verbosity_level_set(0); // refused calls are expected here
    // No maximum with step 3; a maximum of 50 with step 3; a maximum of 37 from 0 with blocks of
    // 5; and blocks of 1 with no maximum, which grows on every new slot.
    struct {
        uint32_t max, block, start, step;
    } configs[] = {{0, 8, 100, 3}, {50, 8, 100, 3}, {37, 5, 0, 1}, {0, 1, 7, 1}};
    // A fixed seed makes every run draw the same 20000 calls per configuration.
    std::mt19937 rng(7u);
    auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    for (auto cfg : configs) {
        SCOPED_TRACE(testing::Message() << "max " << cfg.max << " block " << cfg.block << " step " << cfg.step);
        Alloc al;
        ASSERT_EQ(kb_status(id_allocator_init_ext({cfg.max, cfg.block}, {cfg.start, cfg.step}, &al)),
                  UTILS_STATUS_SUCCESS);
        std::set<uint32_t> model;
        // span reaches 10 slots past the maximum, or past 120 slots when there is none, so drawn
        // identifiers also fall beyond the vector and the maximum.
        const uint32_t span = (cfg.max ? cfg.max : 120) + 10;
        // Any offset below span * step lands on or between series members. One draw in 8 subtracts
        // a step, reaching below the start; with start 0 this can wrap to 0xFFFFFFFF, which is on
        // the series but beyond every vector.
        auto any_id = [&] { return cfg.start + rnd(span * cfg.step) - (rnd(8) == 0 ? cfg.step : 0); };
        uint32_t size = id_allocator_size(&al);
        for (int step = 0; step < 20000; step++) {
            const uint32_t id = any_id();
            const bool on_series = id >= cfg.start && (id - cfg.start) % cfg.step == 0;
            // bit is the slot of an on-series identifier and is only read when on_series holds.
            const uint32_t bit = (id - cfg.start) / cfg.step;
            switch (rnd(4)) {
            case 0: {
                uint32_t got = 0;
                utils_status_t rc = id_allocator_get(&al, &got);
                // With a maximum, a model holding max identifiers means every slot is taken, so
                // get must fail. Otherwise it must succeed with a new on-series identifier.
                if (cfg.max && model.size() == cfg.max) {
                    ASSERT_EQ(kb_status(rc), UTILS_STATUS_NO_RESOURCES);
                    break;
                }
                ASSERT_EQ(kb_status(rc), UTILS_STATUS_SUCCESS);
                ASSERT_GE(got, cfg.start);
                ASSERT_EQ((got - cfg.start) % cfg.step, 0u);
                ASSERT_TRUE(model.insert(got).second) << "handed out twice: " << got;
                break;
            }
            case 1: {
                utils_status_t rc = id_allocator_put(&al, id);
                if (!on_series) {
                    ASSERT_EQ(kb_status(rc), UTILS_STATUS_PARAM_ERROR) << id;
                } else if (bit >= size) {
                    ASSERT_EQ(kb_status(rc), UTILS_STATUS_ERROR) << id;
                } else {
                    ASSERT_EQ(kb_status(rc), UTILS_STATUS_SUCCESS) << id;
                    model.erase(id);
                }
                break;
            }
            case 2: {
                // An identifier between two of the series marks nothing.
                utils_status_t rc = id_allocator_set(&al, id);
                if (!on_series) {
                    ASSERT_EQ(kb_status(rc), UTILS_STATUS_PARAM_ERROR) << id;
                } else if (cfg.max && bit >= cfg.max) {
                    ASSERT_EQ(kb_status(rc), UTILS_STATUS_ERROR);
                } else {
                    ASSERT_EQ(kb_status(rc), UTILS_STATUS_SUCCESS);
                    model.insert(id);
                }
                break;
            }
            default: {
                utils_status_t rc = id_allocator_validate_allocated_id(&al, id);
                // Validate must agree with the model exactly: off-series, out-of-range and free
                // identifiers all give PARAM_ERROR.
                ASSERT_EQ(kb_status(rc), model.count(id) ? UTILS_STATUS_SUCCESS : UTILS_STATUS_PARAM_ERROR) << id;
                break;
            }
            }
            // After every call: the vector never shrinks, stays within the maximum and covers the
            // highest allocated slot, and the in-use count equals the model's size.
            const uint32_t now = id_allocator_size(&al);
            ASSERT_GE(now, size) << "the vector never shrinks";
            if (cfg.max) {
                ASSERT_LE(now, cfg.max);
            }
            if (!model.empty()) {
                ASSERT_LT((*model.rbegin() - cfg.start) / cfg.step, now);
            }
            size = now;
            ASSERT_EQ(id_allocator_in_use_count(&al), model.size());
        }
    }
}

// Sets the allocator's, the bit vector's and the general log level together, for runs at the
// lowest and highest level.
void set_allocator_levels(uint32_t level)
{
    id_allocator_log_verbosity_level_set(level);
    bit_vector_log_verbosity_level_set(level);
    qz_verbosity_level_t l = level;
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &l);
}

// An allocator under a failing heap: initialise, take identifiers across a
// growth, set one beyond the vector, put one back, take again, destroy.
// Every call answers 0 or 11; a failed call leaves the allocator as it was,
// so the identifiers handed out are distinct, still allocated, and counted;
// the allocator keeps working and its memory goes back at destroy.
TEST_F(IdAllocator, OomSweepLifecycle)
{
    // Six gets before the set and put, one after.
    constexpr int kGets = 7;
    const uint32_t accounted = gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E);
    struct Result {
        utils_status_t init, set, put;
        utils_status_t get[kGets];
        uint32_t id[kGets];
    };
    // Init with blocks of 4 from 100. Gets 100 to 103 fit the first block, and the fifth get grows
    // the vector to 8. Set 110 is slot 10 and grows it to 12. The put of 101 frees a slot that the
    // last get, in a healthy run, takes back through the hint. r = {} clears statuses and
    // identifiers between runs.
    auto sequence = [](id_allocator_t *a, Result &r) {
        r = {};
        r.init = id_allocator_init(0, 4, 100, a);
        if (r.init != UTILS_STATUS_SUCCESS)
            return;
        for (int i = 0; i < kGets - 1; i++)
            r.get[i] = id_allocator_get(a, &r.id[i]);
        r.set = id_allocator_set(a, 110);
        r.put = id_allocator_put(a, 101);
        r.get[kGets - 1] = id_allocator_get(a, &r.id[kGets - 1]);
    };

    testsupport::at_lowest_and_highest_verbosity(set_allocator_levels, 5, [&] {
        // count runs the sequence once on a healthy heap to learn how many allocations it makes;
        // these include init, the get's growth and the set's growth.
        const unsigned long total = alloc_fault::count([&] {
            Alloc al;
            Result r;
            sequence(&al, r);
        });
        ASSERT_GE(total, 3u);
        // sweep repeats the sequence, making allocation n fail, for every n up to total and each
        // mode. The failure count is read and faults are disarmed before the checks, so the checks
        // run on a healthy heap.
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            Alloc al;
            Result r;
            sequence(&al, r);
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
            EXPECT_GE(failed, 1u);
            // A failed init must leave the record reusable: a second init succeeds, and the
            // destroy below releases it.
            if (r.init != UTILS_STATUS_SUCCESS) {
                EXPECT_EQ(kb_status(r.init), UTILS_STATUS_NO_MEMORY);
                EXPECT_EQ(kb_status(is_id_allocator_initialize(&al)), UTILS_STATUS_NOT_INITIALIZED);
                EXPECT_EQ(kb_status(id_allocator_init(0, 4, 100, &al)), UTILS_STATUS_SUCCESS);
            } else {
                std::set<uint32_t> held;
                // The first four gets need no allocation, so 101 is always handed out when init
                // succeeded, and its put must succeed. The erase of 101 sits after the sixth get
                // and before the last one, as in the sequence, so a 101 handed out again by the
                // last get stays held.
                for (int i = 0; i < kGets; i++) {
                    EXPECT_TRUE(r.get[i] == UTILS_STATUS_SUCCESS || r.get[i] == UTILS_STATUS_NO_MEMORY)
                        << i << ": " << kb_status(r.get[i]);
                    if (r.get[i] == UTILS_STATUS_SUCCESS) {
                        EXPECT_TRUE(held.insert(r.id[i]).second) << r.id[i] << " handed out twice";
                    }
                    if (i == kGets - 2 && r.put == UTILS_STATUS_SUCCESS)
                        held.erase(101);
                }
                EXPECT_TRUE(r.set == UTILS_STATUS_SUCCESS || r.set == UTILS_STATUS_NO_MEMORY) << kb_status(r.set);
                if (r.set == UTILS_STATUS_SUCCESS) {
                    EXPECT_TRUE(held.insert(110).second);
                }
                EXPECT_EQ(kb_status(r.put), UTILS_STATUS_SUCCESS);
                for (uint32_t id : held) {
                    EXPECT_EQ(kb_status(id_allocator_validate_allocated_id(&al, id)), UTILS_STATUS_SUCCESS) << id;
                }
                // Everything held is still allocated and nothing else is, so the in-use count
                // equals the held set.
                EXPECT_EQ(id_allocator_in_use_count(&al), held.size());
                // Still usable: the next identifiers are new ones.
                for (int i = 0; i < 6; i++) {
                    uint32_t id = 0;
                    ASSERT_EQ(kb_status(id_allocator_get(&al, &id)), UTILS_STATUS_SUCCESS);
                    EXPECT_TRUE(held.insert(id).second) << id << " handed out twice";
                }
            }
            // Destroy must then bring the bit-vector memory back to the figure read before the
            // sweep, whatever failed.
            EXPECT_EQ(kb_status(id_allocator_destroy(&al)), UTILS_STATUS_SUCCESS);
            EXPECT_EQ(gen_utils_mem_count(GEN_UTILS_MEM_TYPE_BIT_VECTOR_E), accounted);
        });
    });
}

} // namespace
