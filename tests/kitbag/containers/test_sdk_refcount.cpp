// Named reference counting: system life cycle, argument checks, names and
// their lists, the delete callback, deinit with references left, renames,
// allocation failures and the debug dump.
#include <gtest/gtest.h>

#include <complib/cl_types.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "dbg_utils_pprinter.h"
#include "dump_outputs.h"
#include "gen_utils.h"
#include "golden.h"
#include "log_capture.h"
#include "mem_stream.h"
#include "oom_levels.h"
#include "qz_comp_test.h"
#include "sdk_refcount.h"
#include "status_print.h"
#include "throw_at.h"

namespace {

using testsupport::DumpOutputs;
using testsupport::kb_status;
using testsupport::LogCapture;
using testsupport::matches_golden;
using testsupport::MemStream;

// Names are C strings stored as the name data.
char *print_text(char *buf, size_t len, const void *data)
{
    std::snprintf(buf, len, "%s", data ? static_cast<const char *>(data) : "<none>");
    return buf;
}

// Like print_text but wrapped in brackets, so a changed print function is visible in the names
// list.
char *print_upper(char *buf, size_t len, const void *data)
{
    std::snprintf(buf, len, "[%s]", data ? static_cast<const char *>(data) : "<none>");
    return buf;
}

// Writes nothing and returns null; the names list shows such a name as empty.
char *print_null(char *, size_t, const void *)
{
    return nullptr;
}

sdk_ref_name_data_t name_of(const char *text, sdk_refcount_print_func_t fn = print_text)
{
    // The length counts the terminating NUL, so the copied data form a whole C string; "obj" gives
    // 4.
    return {fn, text, std::strlen(text) + 1};
}

// Records delete-callback contexts in call order. The members are static, so SetUp must clear them
// before each test.
struct DeleteLog {
    static inline std::vector<uint64_t> calls;
    // When set, the callback deinitialises this count from inside itself, without force.
    static inline sdk_refcount_t *deinit_on_call = nullptr;
    static utils_status_t cb(uint64_t context)
    {
        calls.push_back(context);
        if (deinit_on_call) {
            EXPECT_EQ(kb_status(sdk_refcount_deinit(deinit_on_call, 0)), UTILS_STATUS_SUCCESS);
        }
        return 1; // ignored
    }
};

class Refcount : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteLog::calls.clear();
        DeleteLog::deinit_on_call = nullptr;
        ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        qz_comp_fault_clear();
        EXPECT_EQ(kb_status(sdk_refcount_system_deinit(1)), UTILS_STATUS_SUCCESS);
    }

    // Makes a count with an optional delete callback and returns its handle; a failed init is
    // recorded by the EXPECT.
    sdk_refcount_t make(const char *name, const sdk_refcount_delete_info_t *del = nullptr)
    {
        sdk_refcount_t rc = nullptr;
        sdk_ref_name_data_t n = name_of(name);
        EXPECT_EQ(kb_status(sdk_refcount_init(&rc, &n, del)), UTILS_STATUS_SUCCESS);
        return rc;
    }
    // Adds one named reference to the count and returns the reference handle that dec needs later.
    sdk_reference_t inc(sdk_refcount_t &rc, const char *name)
    {
        sdk_reference_t ref = nullptr;
        sdk_ref_name_data_t n = name_of(name);
        EXPECT_EQ(kb_status(sdk_refcount_inc(&rc, &n, &ref)), UTILS_STATUS_SUCCESS);
        return ref;
    }
    static uint32_t count(sdk_refcount_t &rc)
    {
        // Starts from 0xDEAD rather than 0, so a get that writes nothing cannot pass for count 0.
        uint32_t n = 0xDEAD;
        EXPECT_EQ(kb_status(sdk_refcount_get(&rc, &n)), UTILS_STATUS_SUCCESS);
        return n;
    }
    // The holders' names, each followed by ", " (as in "A, B, "), read into 400 bytes.
    static std::string names(sdk_refcount_t &rc)
    {
        char buf[400];
        EXPECT_EQ(kb_status(sdk_refcount_getname_ref(&rc, sizeof buf, buf)), UTILS_STATUS_SUCCESS);
        return buf;
    }
};

// A plain TEST without the fixture, so the system is not initialised. Every call, system deinit
// included, is refused with NOT_INITIALIZED and logs one line.
TEST(RefcountSystem, CallsBeforeInitAreRefused)
{
    LogCapture cap;
    sdk_refcount_t rc = nullptr;
    sdk_reference_t ref = nullptr;
    sdk_ref_name_data_t n = name_of("x");
    uint32_t count = 0;
    char buf[8];
    std::function<utils_status_t()> calls[] = {
        [&] { return sdk_refcount_system_deinit(1); }, [&] { return sdk_refcount_init(&rc, &n, nullptr); },
        [&] { return sdk_refcount_deinit(&rc, 1); },   [&] { return sdk_refcount_inc(&rc, &n, &ref); },
        [&] { return sdk_refcount_dec(&rc, &ref); },   [&] { return sdk_refcount_rename_ref(&ref, &n); },
        [&] { return sdk_refcount_get(&rc, &count); }, [&] { return sdk_refcount_getname_ref(&rc, sizeof buf, buf); },
    };
    for (auto &call : calls) {
        cap.clear();
        EXPECT_EQ(kb_status(call()), UTILS_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(cap.logs(), std::vector<std::string>{"ref_count system was not initialized\n"});
    }
}

// Also without the fixture, so the test must leave the system deinitialised itself, which the last
// two deinits do and check.
TEST(RefcountSystem, InitTwiceAndDeinitWithCountsLeft)
{
    LogCapture cap;
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_ALREADY_INITIALIZED);
    EXPECT_TRUE(cap.logged("The reference count system was already initialized\n"));

    // Any reference count refuses a plain deinit, even at count 0.
    sdk_refcount_t rc = nullptr;
    sdk_ref_name_data_t n = name_of("obj");
    ASSERT_EQ(kb_status(sdk_refcount_init(&rc, &n, nullptr)), UTILS_STATUS_SUCCESS);
    cap.clear();
    // Plain deinit refuses while the count "obj" exists, even at count 0. Deinitialising the count
    // first lets it through, and a third call finds the system down.
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_ERROR);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Found pending references, cannot deinit.\n"});
    ASSERT_EQ(kb_status(sdk_refcount_deinit(&rc, 0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_NOT_INITIALIZED);
}

// The injected pool fault makes init fail with the list library's own status,
// CL_INSUFFICIENT_MEMORY cast to utils_status_t, and puts that library's text in the log. Skip 0
// fails the first pool and skip 1 the second. Each time the system stays down, so init of a count
// is refused.
TEST(RefcountSystem, PoolCreationFailure)
{
    LogCapture cap;
    const std::string msg = std::string("Failed to init the refcount system. cl_qpool_init failed.err: ") +
                            cl_status_text[CL_INSUFFICIENT_MEMORY] + ".\n";
    for (uint32_t skip : {0u, 1u}) { // the first pool, then the second
        cap.clear();
        qz_comp_fault_inject(QZ_COMP_FAULT_POOL_INIT, skip, 1);
        EXPECT_EQ(sdk_refcount_system_init(), static_cast<utils_status_t>(CL_INSUFFICIENT_MEMORY)) << skip;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{msg});
        sdk_refcount_t rc = nullptr;
        sdk_ref_name_data_t n = name_of("x");
        EXPECT_EQ(kb_status(sdk_refcount_init(&rc, &n, nullptr)), UTILS_STATUS_NOT_INITIALIZED);
    }
    // With faults cleared, the system starts and stops normally, leaving it down as the test found
    // it.
    qz_comp_fault_clear();
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS);
}

TEST_F(Refcount, ArgumentChecks)
{
    LogCapture cap;
    // Each case makes one refused call on a count holding reference A and must log exactly its one
    // message. In the first inc case all three pointers are null and the reference pointer is the
    // one named.
    sdk_refcount_t rc = make("obj");
    sdk_refcount_t null_handle = nullptr;
    sdk_reference_t ref = inc(rc, "A");
    sdk_reference_t null_ref = nullptr;
    sdk_ref_name_data_t good = name_of("n");
    sdk_ref_name_data_t no_fn = {nullptr, "n", 2};
    // 161 bytes, one past the 160 allowed.
    char big[161] = {};
    sdk_ref_name_data_t too_long = {print_text, big, sizeof big};
    uint32_t n = 0;
    const std::string rc_null = "Parameter refcount_p was given NULL\n";
    const std::string ref_null = "Parameter reference was given NULL\n";
    struct {
        std::function<utils_status_t()> call;
        std::string msg;
    } cases[] = {
        {[&] { return sdk_refcount_init(nullptr, &good, nullptr); }, rc_null},
        {[&] { return sdk_refcount_init(&null_handle, nullptr, nullptr); }, "Parameter ref_name_data was given NULL\n"},
        {[&] { return sdk_refcount_init(&null_handle, &no_fn, nullptr); },
         "Parameter ref_name_data->print_func_p was given NULL\n"},
        {[&] { return sdk_refcount_init(&null_handle, &too_long, nullptr); },
         "Size of reference data (161) is larger than allowed (160).\n"},
        {[&] { return sdk_refcount_inc(nullptr, nullptr, nullptr); }, ref_null},
        {[&] { return sdk_refcount_inc(&null_handle, &good, &ref); }, rc_null},
        {[&] { return sdk_refcount_inc(&rc, &too_long, &null_ref); },
         "Size of reference data (161) is larger than allowed (160).\n"},
        {[&] { return sdk_refcount_dec(&rc, nullptr); }, ref_null},
        {[&] { return sdk_refcount_dec(nullptr, &ref); }, rc_null},
        {[&] { return sdk_refcount_dec(&rc, &null_ref); }, ref_null},
        {[&] { return sdk_refcount_rename_ref(&null_ref, &good); }, ref_null},
        {[&] { return sdk_refcount_rename_ref(&ref, &no_fn); },
         "Parameter ref_name_data->print_func_p was given NULL\n"},
        {[&] { return sdk_refcount_deinit(nullptr, 1); }, rc_null},
        {[&] { return sdk_refcount_deinit(&null_handle, 1); }, rc_null},
        {[&] { return sdk_refcount_get(&null_handle, &n); }, rc_null},
        {[&] { return sdk_refcount_get(&rc, nullptr); }, "Parameter count_p was given NULL\n"},
        {[&] { return sdk_refcount_getname_ref(&rc, 8, nullptr); }, "Parameter references_name was given NULL\n"},
    };
    // Saves the general log level so it can be restored after the cases run at level 0.
    uint32_t level = 0, old = 0;
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_GET_LEVEL, &old);
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &level); // errors are written whatever the level
    for (auto &c : cases) {
        cap.clear();
        EXPECT_EQ(kb_status(c.call()), UTILS_STATUS_PARAM_ERROR) << c.msg;
        EXPECT_EQ(cap.logs(), std::vector<std::string>{c.msg});
    }
    gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &old);
    // No refused call wrote a handle or changed the count: null_handle is still null, the count is
    // 1 and the list is still "A, ".
    EXPECT_EQ(null_handle, nullptr);
    EXPECT_EQ(count(rc), 1u) << "nothing changed";
    EXPECT_EQ(names(rc), "A, ");
}

TEST_F(Refcount, NameDataLimitsAndCopies)
{
    // 159 'z' and a NUL in 160 bytes, exactly the limit, so init accepts it.
    char data[161];
    std::memset(data, 'z', sizeof data);
    data[159] = '\0';
    sdk_ref_name_data_t exact = {print_text, data, 160};
    sdk_refcount_t rc = nullptr;
    ASSERT_EQ(kb_status(sdk_refcount_init(&rc, &exact, nullptr)), UTILS_STATUS_SUCCESS);

    // A null data pointer with any length stores no data.
    sdk_ref_name_data_t no_data = {print_text, nullptr, 1000};
    sdk_reference_t r1 = nullptr, r2 = nullptr;
    ASSERT_EQ(kb_status(sdk_refcount_inc(&rc, &no_data, &r1)), UTILS_STATUS_SUCCESS);

    char held[] = "holder";
    sdk_ref_name_data_t copied = {print_text, held, sizeof held};
    ASSERT_EQ(kb_status(sdk_refcount_inc(&rc, &copied, &r2)), UTILS_STATUS_SUCCESS);
    std::strcpy(held, "CHANGE");
    EXPECT_EQ(names(rc), "<none>, holder, ") << "the data were copied";
}

TEST_F(Refcount, NamesListCutAtEveryLength)
{
    // Lengths from -1 to 7 go into a 9-byte buffer of 'x'. The length counts the terminator:
    // length L writes at most L - 1 characters and a NUL, and lengths 0 and -1 write nothing at
    // all.
    sdk_refcount_t rc = make("obj");
    inc(rc, "A");
    inc(rc, "B");
    const char *want[] = {"xxxxxxxx", "", "A", "A,", "A, ", "A, B", "A, B,", "A, B, "};
    for (int32_t len = -1; len <= 7; len++) {
        char buf[9] = "xxxxxxxx";
        ASSERT_EQ(kb_status(sdk_refcount_getname_ref(&rc, len, buf)), UTILS_STATUS_SUCCESS);
        // want[0] serves both -1 and 0, where the buffer is untouched. Length 7 gives "A, B, ",
        // six characters and a NUL.
        EXPECT_STREQ(buf, want[len < 0 ? 0 : len]) << "length " << len;
        // Every byte from the length on must still be 'x', so nothing is written past the given
        // length.
        for (int i = len < 0 ? 0 : len; i < 8; i++)
            EXPECT_EQ(buf[i], 'x') << "byte " << i << " written with length " << len;
    }
}

TEST_F(Refcount, NamesOfOddPrintFunctions)
{
    // The null-printing reference shows as an empty name between separators; the 150-character
    // name is cut to 64.
    sdk_refcount_t rc = make("obj");
    sdk_reference_t r = nullptr;
    sdk_ref_name_data_t null_name = {print_null, "x", 2};
    ASSERT_EQ(kb_status(sdk_refcount_inc(&rc, &null_name, &r)), UTILS_STATUS_SUCCESS);
    std::string long_name(150, 'L');
    inc(rc, long_name.c_str());
    EXPECT_EQ(names(rc), ", " + std::string(64, 'L') + ", ") << "null prints empty; names are cut to 64";
}

TEST_F(Refcount, DeleteCallbackOncePerDropToZero)
{
    // Context 42 reaches the callback once each time the count drops to 0, not when it drops from
    // 2 to 1. The dropped reference also leaves the names list.
    sdk_refcount_delete_info_t del = {DeleteLog::cb, 42};
    sdk_refcount_t rc = make("obj", &del);
    sdk_reference_t a = inc(rc, "A");
    sdk_reference_t b = inc(rc, "B");
    EXPECT_EQ(count(rc), 2u);
    ASSERT_EQ(kb_status(sdk_refcount_dec(&rc, &a)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(DeleteLog::calls.empty());
    EXPECT_EQ(names(rc), "B, ");
    ASSERT_EQ(kb_status(sdk_refcount_dec(&rc, &b)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(DeleteLog::calls, std::vector<uint64_t>{42});
    EXPECT_EQ(count(rc), 0u);

    // Reaching 0 does not destroy the count: it can be used again.
    sdk_reference_t c = inc(rc, "C");
    ASSERT_EQ(kb_status(sdk_refcount_dec(&rc, &c)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(DeleteLog::calls, (std::vector<uint64_t>{42, 42}));

    // A count made without delete information drops to 0 silently.
    sdk_refcount_t plain = make("plain");
    sdk_reference_t d = inc(plain, "D");
    ASSERT_EQ(kb_status(sdk_refcount_dec(&plain, &d)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(DeleteLog::calls.size(), 2u) << "no delete information, no callback";
}

TEST_F(Refcount, DeleteCallbackMayDeinitTheCount)
{
    // The callback itself deinitialises the count while dec is still running. dec still succeeds,
    // the callback ran once, and a plain system deinit then finds no count left; the system is
    // started again for TearDown.
    sdk_refcount_delete_info_t del = {DeleteLog::cb, 7};
    sdk_refcount_t rc = make("obj", &del);
    sdk_reference_t a = inc(rc, "A");
    DeleteLog::deinit_on_call = &rc;
    ASSERT_EQ(kb_status(sdk_refcount_dec(&rc, &a)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(DeleteLog::calls, std::vector<uint64_t>{7});
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS)
        << "the count was released by the callback";
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
}

TEST_F(Refcount, DecrementAtZero)
{
    LogCapture cap;
    sdk_refcount_delete_info_t del = {DeleteLog::cb, 1};
    sdk_refcount_t rc = make("obj", &del);
    sdk_reference_t a = inc(rc, "A");
    // A copy of a's handle made before the dec. Decrementing through it at count 0 is refused with
    // PARAM_EXCEEDS_RANGE and logs the count's name; it runs no second callback and leaves the
    // count at 0.
    sdk_reference_t stale = a;
    ASSERT_EQ(kb_status(sdk_refcount_dec(&rc, &a)), UTILS_STATUS_SUCCESS);
    cap.clear();
    EXPECT_EQ(kb_status(sdk_refcount_dec(&rc, &stale)), UTILS_STATUS_PARAM_EXCEEDS_RANGE);
    EXPECT_EQ(cap.logs(), std::vector<std::string>{"Tried to reduce refcount to negative number on obj\n"});
    EXPECT_EQ(DeleteLog::calls.size(), 1u);
    EXPECT_EQ(count(rc), 0u);
}

TEST_F(Refcount, DeinitWithReferencesLeft)
{
    LogCapture cap;
    sdk_refcount_delete_info_t del = {DeleteLog::cb, 3};
    sdk_refcount_t rc = make("obj", &del);
    inc(rc, "A");
    inc(rc, "B");
    // Plain deinit with two references left is refused with RESOURCE_IN_USE, naming the count, the
    // number left and their holders, and changes nothing.
    EXPECT_EQ(kb_status(sdk_refcount_deinit(&rc, 0)), UTILS_STATUS_RESOURCE_IN_USE);
    EXPECT_EQ(cap.logs(),
              std::vector<std::string>{"Failed to deinit obj reference count as it still has 2 references: A, B, \n"});
    EXPECT_EQ(count(rc), 2u) << "nothing changed";

    // The holders list is cut to 400 bytes.
    sdk_refcount_t many = make("many");
    // Twenty names of 30 letters make 20 × 32 = 640 characters with separators; the log carries
    // only 399 of them and the newline.
    for (int i = 0; i < 20; i++)
        inc(many, std::string(30, static_cast<char>('a' + i)).c_str());
    cap.clear();
    EXPECT_EQ(kb_status(sdk_refcount_deinit(&many, 0)), UTILS_STATUS_RESOURCE_IN_USE);
    ASSERT_EQ(cap.logs().size(), 1u);
    const std::string head = "Failed to deinit many reference count as it still has 20 references: ";
    EXPECT_EQ(cap.logs()[0].size(), head.size() + 399 + 1);

    // Forced deinit (1) frees both counts with their references and runs no delete callback. A
    // plain system deinit then succeeds, and the system is started again for TearDown.
    EXPECT_EQ(kb_status(sdk_refcount_deinit(&rc, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(kb_status(sdk_refcount_deinit(&many, 1)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(DeleteLog::calls.empty()) << "deinit runs no callback";
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
}

TEST_F(Refcount, ForcedSystemDeinitFreesEverything)
{
    // Three counts with two references each, their handles discarded; a forced system deinit still
    // frees all of them without a callback.
    sdk_refcount_delete_info_t del = {DeleteLog::cb, 5};
    for (const char *n : {"one", "two", "three"}) {
        sdk_refcount_t rc = make(n, &del);
        inc(rc, "A");
        inc(rc, "B");
    }
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(1)), UTILS_STATUS_SUCCESS);
    EXPECT_TRUE(DeleteLog::calls.empty());
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
}

TEST_F(Refcount, RenameReference)
{
    // Each rename replaces a's name data in place, so a keeps its first position in the list.
    sdk_refcount_t rc = make("obj");
    sdk_reference_t a = inc(rc, "first");
    inc(rc, "B");
    // Renames in order: a longer name, one of the same length, a new print function, then null
    // data with length 5 and non-null data with length 0. The last two both keep the stored "x"
    // and take only the function.
    struct {
        sdk_ref_name_data_t name;
        const char *want;
    } steps[] = {
        {name_of("longer name"), "longer name, B, "},
        {name_of("same length"), "same length, B, "},
        {name_of("x", print_upper), "[x], B, "},
        {{print_text, nullptr, 5}, "x, B, "}, // no data: keeps the data, takes the function
        {{print_upper, "ignored", 0}, "[x], B, "},
    };
    for (auto &s : steps) {
        ASSERT_EQ(kb_status(sdk_refcount_rename_ref(&a, &s.name)), UTILS_STATUS_SUCCESS) << s.want;
        EXPECT_EQ(names(rc), s.want);
    }
}

TEST_F(Refcount, NameAllocationFailures)
{
    LogCapture cap;
    sdk_refcount_t rc = nullptr;
    sdk_ref_name_data_t n = name_of("obj");
    // The armed fault fails the name copy of a new count. The handle stays null, and a plain
    // system deinit shows that no count was left behind.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(sdk_refcount_init(&rc, &n, nullptr)), UTILS_STATUS_NO_MEMORY);
    EXPECT_TRUE(cap.logged("No memory to allocate referenced name data for new refcount pool entry.\n"));
    EXPECT_EQ(rc, nullptr);
    EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS) << "no count was left behind";
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);

    // On a live count, a failed name copy at inc leaves no reference and the count at 1; a failed
    // copy for a longer rename leaves the old name.
    rc = make("obj");
    sdk_reference_t a = inc(rc, "A");
    sdk_reference_t b = nullptr;
    cap.clear();
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(sdk_refcount_inc(&rc, &n, &b)), UTILS_STATUS_NO_MEMORY);
    EXPECT_TRUE(cap.logged("No memory to allocate reference name data for new reference pool entry.\n"));
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(count(rc), 1u);

    sdk_ref_name_data_t longer = name_of("a longer name");
    cap.clear();
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(sdk_refcount_rename_ref(&a, &longer)), UTILS_STATUS_NO_MEMORY);
    EXPECT_TRUE(cap.logged("No memory to allocate new reference name data for reference entry.\n"));
    EXPECT_EQ(names(rc), "A, ") << "nothing changed";

    // Data of the same length need no new buffer.
    sdk_ref_name_data_t same = name_of("Z", print_upper);
    // name_of("Z") has the same 2 bytes as "A", so the armed fault is not reached, and the rename
    // takes both the data and print_upper.
    qz_comp_fault_inject(QZ_COMP_FAULT_ALLOC, 0, 1);
    EXPECT_EQ(kb_status(sdk_refcount_rename_ref(&a, &same)), UTILS_STATUS_SUCCESS);
    EXPECT_EQ(names(rc), "[Z], ");
}

TEST(RefcountPrint, PrintReferenceName)
{
    // print_reference_name prints into the record's own name_buf and returns it. A 200-character
    // name given with length 0 still prints and is cut to 129 characters. A null print function or
    // a null record gives an empty string.
    sdk_ref_name_print_t rec = {{print_upper, "p", 2}, {}};
    EXPECT_EQ(print_reference_name(&rec), rec.name_buf);
    EXPECT_STREQ(rec.name_buf, "[p]");

    std::string long_name(200, 'q');
    rec.name_data = {print_text, long_name.c_str(), 0};
    EXPECT_EQ(std::strlen(print_reference_name(&rec)), 129u);

    rec.name_data.print_func_p = nullptr;
    EXPECT_STREQ(print_reference_name(&rec), "");
    EXPECT_STREQ(print_reference_name(nullptr), "");
}

// Print and delete callbacks that throw count as failed ones. A life of two
// reference counts (names listed, a refused deinit, a dump, drops to 0, a
// decrement at 0) runs with each call of one callback throwing in turn:
// every call answers as on the healthy run, a throwing print shows its name
// as "", a throwing delete callback is logged and its decrement stands, and
// the system then deinitialises without force, nothing left.
namespace throwing {

// When set, each print or delete callback lets this ThrowAt act before doing its work. A delete
// that throws never reaches the push_back, so g_deleted holds only completed callbacks.
testsupport::ThrowAt *g_print = nullptr;
testsupport::ThrowAt *g_delete = nullptr;
std::vector<uint64_t> g_deleted;

char *print(char *buf, size_t len, const void *data)
{
    if (g_print)
        g_print->call();
    return print_text(buf, len, data);
}

utils_status_t deleted(uint64_t context)
{
    if (g_delete)
        g_delete->call();
    g_deleted.push_back(context);
    return 0;
}

// The statuses of the life, and what it showed.
struct Life {
    // The status of every call in order, compared whole against the healthy run.
    std::vector<kb_status> rcs;
    std::string names;
    std::string dump;
};

Life life()
{
    // One full life on a fresh system. The plain deinit of a at count 2 is refused, and the dump
    // is taken while both counts still hold references. In the healthy run b drops to 0 first
    // (context 8), then a (context 7). A final dec with a null reference has its status recorded
    // like the rest, and both counts and the system are deinitialised without force.
    Life l;
    g_deleted.clear();
    EXPECT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
    const sdk_refcount_delete_info_t del7 = {deleted, 7}, del8 = {deleted, 8};
    sdk_refcount_t a = nullptr, b = nullptr;
    sdk_reference_t r1 = nullptr, r2 = nullptr, r3 = nullptr;
    const sdk_ref_name_data_t alpha = name_of("alpha", print), beta = name_of("beta", print);
    const sdk_ref_name_data_t one = name_of("one", print), two = name_of("two", print), three = name_of("three", print);
    l.rcs.push_back(sdk_refcount_init(&a, &alpha, &del7));
    l.rcs.push_back(sdk_refcount_init(&b, &beta, &del8));
    l.rcs.push_back(sdk_refcount_inc(&a, &one, &r1));
    l.rcs.push_back(sdk_refcount_inc(&a, &two, &r2));
    l.rcs.push_back(sdk_refcount_inc(&b, &three, &r3));
    char buf[64];
    l.rcs.push_back(sdk_refcount_getname_ref(&a, sizeof buf, buf));
    l.names = buf;
    l.rcs.push_back(sdk_refcount_deinit(&a, 0));
    {
        testsupport::DumpOutputs out;
        sdk_refcount_debug_dump(out.key());
        l.dump = out.txt.str();
    }
    l.rcs.push_back(sdk_refcount_dec(&b, &r3));
    l.rcs.push_back(sdk_refcount_dec(&a, &r1));
    l.rcs.push_back(sdk_refcount_dec(&a, &r2));
    sdk_reference_t none = nullptr;
    l.rcs.push_back(sdk_refcount_dec(&a, &none));
    // 99, so a get that wrote nothing would show.
    uint32_t count = 99;
    l.rcs.push_back(sdk_refcount_get(&a, &count));
    EXPECT_EQ(count, 0u);
    l.rcs.push_back(sdk_refcount_deinit(&a, 0));
    l.rcs.push_back(sdk_refcount_deinit(&b, 0));
    l.rcs.push_back(sdk_refcount_system_deinit(0));
    return l;
}

} // namespace throwing

TEST(RefcountThrow, ThrowingCallbacksCountAsFailedOnes)
{
    // The pretty printer is started for the dump inside life, and quiet swallows the healthy run's
    // logs.
    ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS);
    LogCapture quiet;
    const throwing::Life healthy = throwing::life();
    EXPECT_EQ(healthy.names, "one, two, ");
    EXPECT_EQ(throwing::g_deleted, (std::vector<uint64_t>{8, 7}));
    struct Row {
        const char *callback;
        testsupport::ThrowAt **slot;
    };
    // For each callback in turn, throw_at_every_call runs the life again with the throw placed at
    // each call; as the checks below show, k 0 is the run where nothing throws.
    for (const Row &row : {Row{"print", &throwing::g_print}, Row{"delete", &throwing::g_delete}}) {
        SCOPED_TRACE(row.callback);
        testsupport::ThrowAt thrower;
        *row.slot = &thrower;
        testsupport::throw_at_every_call(thrower, [&](unsigned long k) {
            LogCapture cap;
            const throwing::Life l = throwing::life();
            EXPECT_EQ(l.rcs, healthy.rcs);
            // A throwing delete callback loses only its own record: one context instead of two,
            // plus the log line. Names and dump are unchanged.
            if (row.slot == &throwing::g_delete) {
                EXPECT_EQ(l.names, healthy.names);
                EXPECT_EQ(l.dump, healthy.dump);
                EXPECT_EQ(throwing::g_deleted.size(), k ? 1u : 2u);
                EXPECT_EQ(cap.logged("Delete callback threw an exception; taken as a failure\n"), k != 0);
            } else {
                EXPECT_EQ(throwing::g_deleted, (std::vector<uint64_t>{8, 7}));
                // The throwing print shows one name, wherever it is, as "".
                EXPECT_TRUE(k == 0 ? l.names == healthy.names
                                   : l.names == healthy.names || l.names == ", two, " || l.names == "one, , ")
                    << l.names;
            }
        });
        *row.slot = nullptr;
    }
    dbg_utils_pprinter_deinit();
}

TEST(RefcountPrint, ThrowingPrintFunctionPrintsNothing)
{
    testsupport::ThrowAt thrower;
    throwing::g_print = &thrower;
    // The armed ThrowAt makes the first print throw, giving an empty name. The next call prints
    // normally, so the throw leaves nothing stuck.
    thrower.arm(1);
    sdk_ref_name_print_t rec = {{throwing::print, "p", 2}, {}};
    EXPECT_STREQ(print_reference_name(&rec), "");
    EXPECT_STREQ(print_reference_name(&rec), "p") << "the next call prints";
    throwing::g_print = nullptr;
}

class RefcountDump : public ::testing::Test {
protected:
    // SetUp starts only the pretty printer, and each test decides whether the refcount system
    // runs. TearDown's forced deinit leaves its status unchecked, as the system may be down.
    void SetUp() override
    {
        DeleteLog::calls.clear();
        DeleteLog::deinit_on_call = nullptr;
        ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        dbg_utils_pprinter_deinit();
        sdk_refcount_system_deinit(1);
    }
};

// Returns the handles of the holders, in order.
std::vector<sdk_reference_t> dump_count(const char *name, const sdk_refcount_delete_info_t *del,
                                        std::vector<sdk_ref_name_data_t> holders)
{
    // The count's handle is dropped on return; the count lives on in the system until a forced
    // deinit.
    sdk_refcount_t rc = nullptr;
    sdk_ref_name_data_t n = name_of(name);
    EXPECT_EQ(kb_status(sdk_refcount_init(&rc, &n, del)), UTILS_STATUS_SUCCESS);
    std::vector<sdk_reference_t> refs;
    for (const sdk_ref_name_data_t &h : holders) {
        sdk_reference_t ref = nullptr;
        EXPECT_EQ(kb_status(sdk_refcount_inc(&rc, &h, &ref)), UTILS_STATUS_SUCCESS);
        refs.push_back(ref);
    }
    if (!refs.empty()) {
        // The dump reads the count, not the list length.
        uint32_t count = 0;
        EXPECT_EQ(kb_status(sdk_refcount_get(&rc, &count)), UTILS_STATUS_SUCCESS);
        EXPECT_EQ(count, refs.size());
    }
    return refs;
}

// Counts in creation order, holders in list order; a count without holders
// gives no row; names are cut to 64 characters by their print buffer and a
// long delete id to its column in text.
void populate()
{
    ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
    const sdk_refcount_delete_info_t ctx7 = {DeleteLog::cb, 7};
    const sdk_refcount_delete_info_t huge = {DeleteLog::cb, UINT64_MAX};
    const sdk_refcount_delete_info_t no_ctx = {DeleteLog::cb, 0xFFFFFFFF};
    dump_count("mirror profile 3", &ctx7, {name_of("span session 1"), name_of("acl rule 17")});
    dump_count("unreferenced", nullptr, {});

    // In "dropped", gone is removed before any dump, so only the bracketed kept is left to show.
    // The print_null holder of the long-named count gives an empty name.
    sdk_refcount_t dropped = nullptr;
    sdk_ref_name_data_t n = name_of("dropped");
    ASSERT_EQ(kb_status(sdk_refcount_init(&dropped, &n, &no_ctx)), UTILS_STATUS_SUCCESS);
    sdk_reference_t gone = nullptr, kept = nullptr;
    sdk_ref_name_data_t gone_name = name_of("gone"), kept_name = name_of("kept", print_upper);
    ASSERT_EQ(kb_status(sdk_refcount_inc(&dropped, &gone_name, &gone)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(sdk_refcount_inc(&dropped, &kept_name, &kept)), UTILS_STATUS_SUCCESS);
    ASSERT_EQ(kb_status(sdk_refcount_dec(&dropped, &gone)), UTILS_STATUS_SUCCESS);

    const std::string long_name(100, 'N'), long_holder(70, 'h');
    dump_count(long_name.c_str(), &huge, {name_of(long_holder.c_str()), {print_null, "x", 2}});
}

TEST_F(RefcountDump, Goldens)
{
    // Each case begins with a forced system deinit, runs its setup and compares the text dump with
    // its golden. Only the populated case also has a JSON golden, though every case finishes the
    // JSON. HasFatalFailure catches an ASSERT inside setup, which only returns from setup.
    struct {
        const char *name;
        std::function<void()> setup;
        bool json_golden;
    } cases[] = {
        {"refcount_dump_uninitialised", [] {}, false},
        {"refcount_dump_empty", [] { ASSERT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS); }, false},
        {"refcount_dump", populate, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        sdk_refcount_system_deinit(1);
        c.setup();
        ASSERT_FALSE(HasFatalFailure());
        LogCapture cap;
        DumpOutputs out;
        sdk_refcount_debug_dump(out.key());
        EXPECT_TRUE(matches_golden(std::string(c.name) + ".txt", out.txt.str()));
        const std::string json = out.finished_json();
        if (c.json_golden) {
            EXPECT_TRUE(matches_golden(std::string(c.name) + ".json", json));
        }
        EXPECT_TRUE(cap.lines().empty()) << "the dump checks no system state and logs nothing";
    }
    EXPECT_TRUE(DeleteLog::calls.empty()) << "dumping runs no callback";
}

TEST_F(RefcountDump, UnregisteredStreamWritesNothing)
{
    populate();
    // The outputs registered by DumpOutputs get nothing from a dump aimed at another stream or at
    // null, and the other stream gets nothing either.
    DumpOutputs out;
    MemStream other;
    sdk_refcount_debug_dump(other.fp());
    sdk_refcount_debug_dump(nullptr);
    EXPECT_EQ(other.str(), "");
    EXPECT_EQ(out.txt.str(), "");
}

// Reference counting under a failing heap. The faulty part creates the
// system, two named reference counts (one with a delete callback), named
// references, enough unnamed ones to grow the reference pool, renames one,
// lists the names and dumps. Every call answers a status (pool exhausted 10,
// name data 11); a failed call leaves nothing half-made, so on a healthy heap
// the counts match the references made, every reference can be removed, the
// callback runs once, and the system deinitialises without force.
TEST(RefcountOom, SweepLifecycle)
{
    constexpr int kUnnamed = 1000; // with the named ones, beyond the pool's first 1000
    struct Result {
        utils_status_t system, init[2], named[3], rename, names;
        sdk_refcount_t rc[2];
        sdk_reference_t named_ref[3];
        sdk_reference_t unnamed_ref[kUnnamed];
        utils_status_t unnamed[kUnnamed];
    };
    // r is static so the lambdas share it and its thousand handles and statuses stay off the
    // stack. deletes is static because on_delete must convert to a plain function pointer, which
    // needs an empty capture.
    static Result r;
    static int deletes;
    deletes = 0;
    auto on_delete = [](uint64_t context) -> utils_status_t {
        EXPECT_EQ(context, 7u);
        deletes++;
        return 0;
    };
    ASSERT_EQ(kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS);
    // A null stream registered with the pretty printer gives the dump a destination that discards
    // output.
    testsupport::NullStream stream;
    dbg_utils_pprinter_params_t params = {stream.fp(), stream.fp(), 0, nullptr};
    ASSERT_EQ(kb_status(dbg_utils_pprinter_add(stream.fp(), &params)), UTILS_STATUS_SUCCESS);

    // Each run clears r, then builds what it can. Holders one and two go on alpha, and holder
    // three goes on beta, which has the callback. A holder whose count failed gets status 0
    // without a call. The thousand unnamed references carry no data, so only the pool can refuse
    // them.
    auto sequence = [&] {
        std::memset(&r, 0, sizeof r);
        r.system = sdk_refcount_system_init();
        if (r.system != UTILS_STATUS_SUCCESS)
            return;
        const sdk_refcount_delete_info_t del = {on_delete, 7};
        sdk_ref_name_data_t n0 = name_of("alpha"), n1 = name_of("beta");
        r.init[0] = sdk_refcount_init(&r.rc[0], &n0, nullptr);
        r.init[1] = sdk_refcount_init(&r.rc[1], &n1, &del);
        const char *holders[3] = {"holder one", "holder two", "holder three"};
        for (int i = 0; i < 3; i++) {
            sdk_refcount_t &rc = r.rc[i == 2 ? 1 : 0];
            sdk_ref_name_data_t n = name_of(holders[i]);
            r.named[i] =
                r.init[i == 2 ? 1 : 0] == UTILS_STATUS_SUCCESS ? sdk_refcount_inc(&rc, &n, &r.named_ref[i]) : 0;
        }
        if (r.init[0] == UTILS_STATUS_SUCCESS) {
            sdk_ref_name_data_t unnamed = {print_text, nullptr, 0};
            for (int i = 0; i < kUnnamed; i++)
                r.unnamed[i] = sdk_refcount_inc(&r.rc[0], &unnamed, &r.unnamed_ref[i]);
        }
        // Rename and listing run only when alpha and its first holder exist.
        if (r.named[0] == UTILS_STATUS_SUCCESS && r.init[0] == UTILS_STATUS_SUCCESS) {
            sdk_ref_name_data_t longer = name_of("holder one, renamed");
            r.rename = sdk_refcount_rename_ref(&r.named_ref[0], &longer);
            char buf[64];
            r.names = sdk_refcount_getname_ref(&r.rc[0], sizeof buf, buf);
        }
        sdk_refcount_debug_dump(stream.fp());
    };

    auto set_level = [](uint32_t level) {
        qz_verbosity_level_t l = level;
        gen_utils_log_verbosity_level(QZ_ACCESS_CMD_SET, &l);
    };
    testsupport::at_lowest_and_highest_verbosity(set_level, 5, [&] {
        // count learns the allocations of one healthy run. That run leaves the system up, hence
        // the forced deinit before the sweep.
        const unsigned long total = alloc_fault::count(sequence);
        ASSERT_EQ(kb_status(sdk_refcount_system_deinit(1)), UTILS_STATUS_SUCCESS);
        ASSERT_GE(total, 7u);
        alloc_fault::sweep(total, [&](unsigned long n, alloc_fault_mode mode) {
            sequence();
            const unsigned long failed = alloc_fault_failed();
            alloc_fault_disarm();
            SCOPED_TRACE(testing::Message() << "allocation " << n << " " << testsupport::mode_name(mode));
            EXPECT_GE(failed, 1u);
            if (r.system != UTILS_STATUS_SUCCESS) {
                // Nothing is left of a failed start: the system starts afresh.
                EXPECT_EQ(kb_status(sdk_refcount_system_init()), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS);
                return;
            }
            // True when rc equals one of the allowed statuses.
            auto is_status = [](utils_status_t rc, std::initializer_list<utils_status_t> allowed) {
                for (utils_status_t a : allowed)
                    if (rc == a)
                        return true;
                return false;
            };
            // Counts the references that really exist on each count, to compare with its count
            // afterwards.
            uint32_t made[2] = {0, 0};
            for (int i = 0; i < 2; i++) {
                EXPECT_TRUE(
                    is_status(r.init[i], {UTILS_STATUS_SUCCESS, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY}))
                    << kb_status(r.init[i]);
            }
            for (int i = 0; i < 3; i++) {
                EXPECT_TRUE(
                    is_status(r.named[i], {UTILS_STATUS_SUCCESS, UTILS_STATUS_NO_RESOURCES, UTILS_STATUS_NO_MEMORY}))
                    << kb_status(r.named[i]);
                if (r.init[i == 2 ? 1 : 0] == UTILS_STATUS_SUCCESS && r.named[i] == UTILS_STATUS_SUCCESS)
                    made[i == 2 ? 1 : 0]++;
            }
            // Unnamed references allocate no name data, so NO_MEMORY is not allowed for them.
            for (int i = 0; r.init[0] == UTILS_STATUS_SUCCESS && i < kUnnamed; i++) {
                EXPECT_TRUE(is_status(r.unnamed[i], {UTILS_STATUS_SUCCESS, UTILS_STATUS_NO_RESOURCES}))
                    << i << ": " << kb_status(r.unnamed[i]);
                if (r.unnamed[i] == UTILS_STATUS_SUCCESS)
                    made[0]++;
            }
            EXPECT_TRUE(is_status(r.rename, {UTILS_STATUS_SUCCESS, UTILS_STATUS_NO_MEMORY})) << kb_status(r.rename);
            EXPECT_EQ(kb_status(r.names), UTILS_STATUS_SUCCESS);
            if (r.rename == UTILS_STATUS_NO_MEMORY) {
                // The old name stays.
                char buf[64];
                ASSERT_EQ(kb_status(sdk_refcount_getname_ref(&r.rc[0], sizeof buf, buf)), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(std::string(buf).rfind("holder one, ", 0), 0u) << buf;
            }
            // On each live count an extra inc and dec must succeed. On beta with no holder made,
            // this drop to 0 runs the callback, which is why deletes is reset afterwards.
            for (int i = 0; i < 2; i++) {
                if (r.init[i] != UTILS_STATUS_SUCCESS)
                    continue;
                uint32_t count = 0;
                ASSERT_EQ(kb_status(sdk_refcount_get(&r.rc[i], &count)), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(count, made[i]);
                // Still usable on a healthy heap.
                sdk_reference_t extra = nullptr;
                sdk_ref_name_data_t late = name_of("late holder");
                ASSERT_EQ(kb_status(sdk_refcount_inc(&r.rc[i], &late, &extra)), UTILS_STATUS_SUCCESS);
                EXPECT_EQ(kb_status(sdk_refcount_dec(&r.rc[i], &extra)), UTILS_STATUS_SUCCESS);
            }
            deletes = 0;
            // Every made reference is removed. Beta reaches 0 once only if holder three was made,
            // so exactly one callback in that case. Both counts and then the system deinitialise
            // without force.
            for (int i = 0; i < 3; i++) {
                if (r.init[i == 2 ? 1 : 0] == UTILS_STATUS_SUCCESS && r.named[i] == UTILS_STATUS_SUCCESS) {
                    EXPECT_EQ(kb_status(sdk_refcount_dec(&r.rc[i == 2 ? 1 : 0], &r.named_ref[i])),
                              UTILS_STATUS_SUCCESS);
                }
            }
            for (int i = 0; r.init[0] == UTILS_STATUS_SUCCESS && i < kUnnamed; i++) {
                if (r.unnamed[i] == UTILS_STATUS_SUCCESS) {
                    EXPECT_EQ(kb_status(sdk_refcount_dec(&r.rc[0], &r.unnamed_ref[i])), UTILS_STATUS_SUCCESS);
                }
            }
            EXPECT_EQ(deletes, r.init[1] == UTILS_STATUS_SUCCESS && r.named[2] == UTILS_STATUS_SUCCESS ? 1 : 0);
            for (int i = 0; i < 2; i++) {
                if (r.init[i] == UTILS_STATUS_SUCCESS) {
                    EXPECT_EQ(kb_status(sdk_refcount_deinit(&r.rc[i], 0)), UTILS_STATUS_SUCCESS);
                }
            }
            EXPECT_EQ(kb_status(sdk_refcount_system_deinit(0)), UTILS_STATUS_SUCCESS);
        });
    });
    // The null stream is removed and the printer stopped.
    EXPECT_EQ(kb_status(dbg_utils_pprinter_remove(stream.fp())), UTILS_STATUS_SUCCESS);
    dbg_utils_pprinter_deinit();
}

} // namespace
