// Truncation-profile database: life cycle, entry reads and writes with and
// without force and overwrite, configuration access, entry addresses, and
// keys or addresses outside the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "status_print.h"
#include "trunc_support.h"
#include "truncation_profile_db.h"

namespace {

using testsupport::LogCapture;
using namespace trunctest;

using Entry = truncation_profile_db_entry_t;

// Entries are large: keep them off the test's stack.
std::unique_ptr<Entry> blank()
{
    // The memset zeroes padding bytes as well as members. all_zero and the whole-entry memcmp
    // comparisons below compare every byte, so stray padding would make equal entries look
    // different.
    auto e = std::make_unique<Entry>();
    std::memset(e.get(), 0, sizeof(Entry));
    return e;
}

// Builds a valid entry holding an ACL configuration. Mirror keys store it too, because the
// database keeps the configuration whatever the key's type: EntriesByKey-era tests read
// acl_cfg.trunc_size back from a mirror key.
std::unique_ptr<Entry> valid_entry(uint16_t size)
{
    auto e = blank();
    e->valid = 1;
    e->cfg = acl_cfg(size);
    return e;
}

// Walks every byte of the entry, padding included. This is why blank() memsets rather than relying
// on member initialisation.
bool all_zero(const Entry &e)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&e);
    for (size_t i = 0; i < sizeof e; i++)
        if (b[i])
            return false;
    return true;
}

// Each test starts on a freshly initialised database. TearDown ignores deinit's status because
// some tests deinit on their own. It restores NOTICE verbosity so a silenced test cannot hide the
// messages of later ones.
class Db : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(truncation_profile_db_init(), QZ_STATUS_SUCCESS); }
    void TearDown() override
    {
        truncation_profile_db_deinit();
        truncation_profile_db_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NOTICE);
    }

    static uint32_t exists(const qz_truncation_profile_key_t &key)
    {
        // The flag starts at 7, a value the call never writes on success, so a call that returns
        // without writing is visible; RefusesKeysOutsideTheTable relies on this.
        uint32_t flag = 7;
        EXPECT_EQ(truncation_profile_db_is_entry_exists(&key, &flag), QZ_STATUS_SUCCESS);
        return flag;
    }
};

// Init on an initialised database and a second deinit are both refused and logged. Once
// deinitialised, check_init reports MODULE_NOT_INITIALIZED, not NOT_INITIALIZED. The successful
// check_init call logs nothing, which is why only three lines appear.
TEST_F(Db, LifeCycle)
{
    LogCapture log;
    EXPECT_EQ(truncation_profile_db_init(), QZ_STATUS_ALREADY_INITIALIZED);
    EXPECT_EQ(__truncation_profile_db_check_init(), QZ_STATUS_SUCCESS);
    EXPECT_EQ(truncation_profile_db_deinit(), QZ_STATUS_SUCCESS);
    EXPECT_EQ(truncation_profile_db_deinit(), QZ_STATUS_NOT_INITIALIZED);
    EXPECT_EQ(__truncation_profile_db_check_init(), QZ_STATUS_MODULE_NOT_INITIALIZED);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Truncation-Profile DB init Failure, err: Already Initialized\n",
                              "Truncation-Profile deinit Failure, err: Not Initialized\n",
                              "Truncation-Profile DB isn't initialized\n",
                          }));
}

// The address of ACL entry 3 is taken before deinit. Afterwards the existence check reports 0, and
// a get without force names index 15, so the key is still mapped to its slot. context_get and
// pending_delete_set refuse the deinitialised database, and the saved address now holds all zeros:
// deinit clears the table in place.
TEST_F(Db, DeinitForgetsEveryEntryButKeepsTheIndexes)
{
    const auto key = acl_key(3);
    ASSERT_EQ(truncation_profile_db_set(&key, valid_entry(64).get(), 0), QZ_STATUS_SUCCESS);
    Entry *context = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(&key, &context), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_db_deinit(), QZ_STATUS_SUCCESS);

    LogCapture log;
    EXPECT_EQ(exists(key), 0u);
    auto out = blank();
    EXPECT_EQ(truncation_profile_db_get(&key, out.get(), 0), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(log.logs(), std::vector<std::string>{"Truncation-Profile DB entry 15 isn't exists.\n"});
    Entry *after = nullptr;
    EXPECT_EQ(truncation_profile_db_context_get(&key, &after), QZ_STATUS_MODULE_NOT_INITIALIZED);
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(truncation_profile_db_pending_delete_set(&key, 1), QZ_STATUS_MODULE_NOT_INITIALIZED);
    EXPECT_TRUE(all_zero(*context));
    // Re-initialising lets TearDown's deinit find an initialised database.
    ASSERT_EQ(truncation_profile_db_init(), QZ_STATUS_SUCCESS);
}

TEST_F(Db, EntriesByKey)
{
    const struct {
        qz_truncation_profile_key_t key;
        uint32_t index;
    } cases[] = {{mirror_key(0), 0}, {mirror_key(7), 7}, {mirror_key(11), 11}, {acl_key(0), 12}, {acl_key(3), 15}};
    Entry *first = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(p(mirror_key(0)), &first), QZ_STATUS_SUCCESS);
    for (const auto &c : cases) {
        Entry *context = nullptr;
        ASSERT_EQ(truncation_profile_db_context_get(&c.key, &context), QZ_STATUS_SUCCESS);
        EXPECT_EQ(context - first, static_cast<ptrdiff_t>(c.index));
    }
}

// With force, a get on a slot never written succeeds and overwrites the caller's valid entry with
// the slot's zeros.
TEST_F(Db, GetWithForceCopiesAFreeSlot)
{
    auto out = valid_entry(99);
    EXPECT_EQ(truncation_profile_db_get(p(mirror_key(4)), out.get(), 1), QZ_STATUS_SUCCESS);
    EXPECT_TRUE(all_zero(*out));
}

// Without overwrite, set fills only a slot that holds no valid entry. On a valid one it returns
// ENTRY_ALREADY_EXISTS and the stored size stays 64. With overwrite set to 1, the new size 128
// replaces it.
TEST_F(Db, SetWithoutOverwriteFillsAFreeSlotOnly)
{
    const auto key = mirror_key(2);
    ASSERT_EQ(truncation_profile_db_set(&key, valid_entry(64).get(), 0), QZ_STATUS_SUCCESS);
    EXPECT_EQ(exists(key), 1u);

    LogCapture log;
    EXPECT_EQ(truncation_profile_db_set(&key, valid_entry(128).get(), 0), QZ_STATUS_ENTRY_ALREADY_EXISTS);
    EXPECT_EQ(log.logs(),
              std::vector<std::string>{"Failure, entry 2 is exists and overwrite_if_exists flag isn't set.\n"});
    qz_truncation_profile_cfg_t cfg;
    ASSERT_EQ(truncation_profile_db_cfg_get(&key, &cfg), QZ_STATUS_SUCCESS);
    EXPECT_EQ(cfg.acl_cfg.trunc_size, 64u);

    EXPECT_EQ(truncation_profile_db_set(&key, valid_entry(128).get(), 1), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_db_cfg_get(&key, &cfg), QZ_STATUS_SUCCESS);
    EXPECT_EQ(cfg.acl_cfg.trunc_size, 128u);
}

// Set and get copy the whole entry byte for byte, so the reference count, the stored handle and
// pending_delete travel with it.
TEST_F(Db, CopiesCarryEveryField)
{
    const auto key = acl_key(1);
    auto in = valid_entry(64);
    in->references.count = 2;
    in->references.handles[1] = reinterpret_cast<sdk_reference_t>(0x1234);
    in->pending_delete = 1;
    ASSERT_EQ(truncation_profile_db_set(&key, in.get(), 0), QZ_STATUS_SUCCESS);
    auto out = blank();
    ASSERT_EQ(truncation_profile_db_get(&key, out.get(), 0), QZ_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(in.get(), out.get(), sizeof(Entry)), 0);
}

// Configuration update and read both need a valid entry and otherwise return ENTRY_NOT_FOUND with
// index 14 in the message. Once the slot is set, an update from 64 to 80 is read back as 80.
TEST_F(Db, ConfigurationOfAnEntryThatIsNotValid)
{
    const auto key = acl_key(2);
    LogCapture log;
    qz_truncation_profile_cfg_t cfg = acl_cfg(77);
    EXPECT_EQ(truncation_profile_db_cfg_update(&key, &cfg), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(truncation_profile_db_cfg_get(&key, &cfg), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(log.logs(), (std::vector<std::string>{
                              "Failed in update configuration. Entry 14 isn't exists.\n",
                              "Failed in get configuration. Entry 14 isn't exists.\n",
                          }));
    // out starts as a valid entry, so an all-zero result after the forced get proves both that the
    // copy happened and that the refused update wrote nothing.
    auto out = valid_entry(1);
    ASSERT_EQ(truncation_profile_db_get(&key, out.get(), 1), QZ_STATUS_SUCCESS);
    EXPECT_TRUE(all_zero(*out)) << "nothing was written";

    ASSERT_EQ(truncation_profile_db_set(&key, valid_entry(64).get(), 0), QZ_STATUS_SUCCESS);
    EXPECT_EQ(truncation_profile_db_cfg_update(&key, p(acl_cfg(80))), QZ_STATUS_SUCCESS);
    ASSERT_EQ(truncation_profile_db_cfg_get(&key, &cfg), QZ_STATUS_SUCCESS);
    EXPECT_EQ(cfg.acl_cfg.trunc_size, 80u);
}

TEST_F(Db, PendingDeleteIsStoredValidOrNot)
{
    const auto key = mirror_key(9);
    // pending_delete is stored on a slot with no valid entry and does not make it valid. A forced
    // get is needed to read such a slot back.
    EXPECT_EQ(truncation_profile_db_pending_delete_set(&key, 1), QZ_STATUS_SUCCESS);
    auto out = blank();
    ASSERT_EQ(truncation_profile_db_get(&key, out.get(), 1), QZ_STATUS_SUCCESS);
    EXPECT_EQ(out->pending_delete, 1u);
    EXPECT_EQ(out->valid, 0u);
}

// remove takes the entry's address, not its key. It clears the whole entry, references included,
// and the existence check then reports 0.
TEST_F(Db, RemoveClearsTheEntryAtAnAddress)
{
    const auto key = mirror_key(5);
    auto in = valid_entry(64);
    in->references.count = 1;
    ASSERT_EQ(truncation_profile_db_set(&key, in.get(), 0), QZ_STATUS_SUCCESS);
    Entry *context = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(&key, &context), QZ_STATUS_SUCCESS);
    EXPECT_EQ(truncation_profile_db_remove(context), QZ_STATUS_SUCCESS);
    EXPECT_EQ(exists(key), 0u);
    EXPECT_TRUE(all_zero(*context));
}

// remove accepts only addresses inside the table. The caller's own heap entry and one past the end
// give PARAM_ERROR, null gives PARAM_NULL, and each refusal logs one line. The caller's entry
// stays valid.
TEST_F(Db, RefusesAddressesOutsideTheTable)
{
    Entry *first = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(p(mirror_key(0)), &first), QZ_STATUS_SUCCESS);
    auto own = valid_entry(64);
    LogCapture log;
    EXPECT_EQ(truncation_profile_db_remove(own.get()), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(truncation_profile_db_remove(first + TRUNCATION_PROFILE_DB_SIZE), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(truncation_profile_db_remove(nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(own->valid, 1u) << "the caller's memory is left alone";
    EXPECT_EQ(log.logs().size(), 3u);
}

// Addresses near the table, by their byte distance from the first entry:
// only the exact start of an entry is taken, and then only that entry goes.
TEST_F(Db, RemovesOnlyAtTheExactAddressOfAnEntry)
{
    // Sizes are in bytes, so the offsets below can point between entries as well as at them.
    constexpr ptrdiff_t kSize = sizeof(Entry);
    constexpr ptrdiff_t kTable = kSize * TRUNCATION_PROFILE_DB_SIZE;
    const struct {
        const char *what;
        ptrdiff_t offset;
    } refused[] = {
        {"entry 0 + 1", 1},
        {"entry 0 + half an entry", kSize / 2},
        {"entry 3 - 1", 3 * kSize - 1},
        {"last entry + 1", kTable - kSize + 1},
        {"last byte of the table", kTable - 1},
        {"one before the table", -1},
        {"one entry before the table", -kSize},
        {"one past the end", kTable},
        {"one entry past the end", kTable + kSize},
    };
    // Every slot holds a valid entry of its own.
    std::vector<qz_truncation_profile_key_t> keys;
    // Keys are pushed in table order, mirror then ACL, so keys[i] sits at table index i, matching
    // EntriesByKey.
    for (uint32_t i = 0; i < TRUNCATION_PROFILE_MIRROR_SLOTS; i++)
        keys.push_back(mirror_key(static_cast<uint8_t>(i)));
    for (uint32_t i = 0; i < TRUNCATION_PROFILE_ACL_NUM; i++)
        keys.push_back(acl_key(i));
    // Every slot is rewritten with overwrite on each pass, restoring the entry the previous pass
    // removed. Sizes of 64 + 4·i differ per slot, and the first handle gets a non-zero byte
    // pattern, so an entry copied into the wrong slot or partly cleared shows up.
    const auto fill = [&] {
        for (size_t i = 0; i < keys.size(); i++) {
            auto e = valid_entry(static_cast<uint16_t>(64 + 4 * i));
            e->references.count = 1;
            std::memset(&e->references.handles[0], 0xA5, sizeof e->references.handles[0]);
            ASSERT_EQ(truncation_profile_db_set(&keys[i], e.get(), 1), QZ_STATUS_SUCCESS);
        }
    };
    // An argument of -1 expects no slot cleared. Forced gets are used because a cleared slot is no
    // longer valid.
    const auto expect_only_cleared = [&](int cleared) {
        auto out = blank();
        for (size_t i = 0; i < keys.size(); i++) {
            ASSERT_EQ(truncation_profile_db_get(&keys[i], out.get(), 1), QZ_STATUS_SUCCESS);
            if (static_cast<int>(i) == cleared) {
                EXPECT_TRUE(all_zero(*out)) << "entry " << i;
                continue;
            }
            auto want = valid_entry(static_cast<uint16_t>(64 + 4 * i));
            want->references.count = 1;
            std::memset(&want->references.handles[0], 0xA5, sizeof want->references.handles[0]);
            EXPECT_EQ(std::memcmp(out.get(), want.get(), sizeof(Entry)), 0) << "entry " << i;
        }
    };
    Entry *first = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(&keys[0], &first), QZ_STATUS_SUCCESS);
    // Addresses are formed through uintptr_t, so misaligned and out-of-table offsets never need
    // pointer arithmetic outside the array.
    const auto at = [&](ptrdiff_t offset) {
        return reinterpret_cast<Entry *>(reinterpret_cast<uintptr_t>(first) + offset);
    };

    LogCapture log;
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        fill();
        log.clear();
        // Each refused address logs exactly one line and leaves all entries as written.
        EXPECT_EQ(truncation_profile_db_remove(at(c.offset)), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(log.logs().size(), 1u);
        expect_only_cleared(-1);
    }
    // Each entry's exact start equals first plus i whole entries, and removing it clears that
    // entry and no other.
    for (int i = 0; i < static_cast<int>(TRUNCATION_PROFILE_DB_SIZE); i++) {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        fill();
        Entry *context = nullptr;
        ASSERT_EQ(truncation_profile_db_context_get(&keys[i], &context), QZ_STATUS_SUCCESS);
        EXPECT_EQ(context, at(i * kSize));
        EXPECT_EQ(truncation_profile_db_remove(context), QZ_STATUS_SUCCESS);
        expect_only_cleared(i);
    }
    // The base index of each type, kept beside the table, is untouched.
    Entry *again = nullptr;
    ASSERT_EQ(truncation_profile_db_context_get(&keys[0], &again), QZ_STATUS_SUCCESS);
    EXPECT_EQ(again, first);
    ASSERT_EQ(truncation_profile_db_context_get(&keys.back(), &again), QZ_STATUS_SUCCESS);
    EXPECT_EQ(again, at(kTable - kSize));
}

// Each key lies outside the table: mirror 12 and 255, ACL 4 and 0x80000000, and type 2. All seven
// calls return PARAM_ERROR and log one line each, and neither the flag nor the context pointer is
// written.
TEST_F(Db, RefusesKeysOutsideTheTable)
{
    const qz_truncation_profile_key_t keys[] = {mirror_key(12), mirror_key(255), acl_key(4), acl_key(0x80000000u),
                                                key_of_type(2, 0)};
    for (const auto &key : keys) {
        LogCapture log;
        uint32_t flag = 7;
        auto entry = valid_entry(64);
        qz_truncation_profile_cfg_t cfg = acl_cfg(64);
        Entry *context = nullptr;
        EXPECT_EQ(truncation_profile_db_is_entry_exists(&key, &flag), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(truncation_profile_db_set(&key, entry.get(), 1), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(truncation_profile_db_get(&key, entry.get(), 1), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(truncation_profile_db_cfg_get(&key, &cfg), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(truncation_profile_db_cfg_update(&key, &cfg), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(truncation_profile_db_context_get(&key, &context), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(truncation_profile_db_pending_delete_set(&key, 1), QZ_STATUS_PARAM_ERROR);
        EXPECT_EQ(flag, 7u);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(log.logs().size(), 7u);
    }
    // Every mirror slot is still all zeros afterwards, so no refused call wrote into a
    // neighbouring slot.
    auto out = blank();
    for (uint32_t i = 0; i < TRUNCATION_PROFILE_MIRROR_SLOTS; i++) {
        ASSERT_EQ(truncation_profile_db_get(p(mirror_key(static_cast<uint8_t>(i))), out.get(), 1), QZ_STATUS_SUCCESS);
        EXPECT_TRUE(all_zero(*out)) << i;
    }
}

// A reference count above TRUNCATION_PROFILE_REFERENCES_MAX is refused even with overwrite, and
// the slot stays empty.
TEST_F(Db, RefusesAnEntryWithMoreReferencesThanItHolds)
{
    auto in = valid_entry(64);
    in->references.count = TRUNCATION_PROFILE_REFERENCES_MAX + 1;
    EXPECT_EQ(truncation_profile_db_set(p(acl_key(0)), in.get(), 1), QZ_STATUS_PARAM_ERROR);
    EXPECT_EQ(exists(acl_key(0)), 0u);
}

TEST_F(Db, NullPointersAreRefused)
{
    const auto key = acl_key(0);
    auto entry = blank();
    // A null key or a null output pointer gives PARAM_NULL.
    EXPECT_EQ(truncation_profile_db_is_entry_exists(&key, nullptr), QZ_STATUS_PARAM_NULL);
    uint32_t flag = 0;
    EXPECT_EQ(truncation_profile_db_is_entry_exists(nullptr, &flag), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_db_get(&key, nullptr, 1), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_db_set(nullptr, entry.get(), 1), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_db_cfg_get(&key, nullptr), QZ_STATUS_PARAM_NULL);
    EXPECT_EQ(truncation_profile_db_context_get(&key, nullptr), QZ_STATUS_PARAM_NULL);
}

TEST_F(Db, LevelZeroSilencesTheDatabase)
{
    // At NONE, neither the refused init nor the not-found configuration read writes a line.
    // TearDown restores NOTICE afterwards.
    truncation_profile_db_log_verbosity_level_set(QZ_VERBOSITY_LEVEL_NONE);
    LogCapture log;
    EXPECT_EQ(truncation_profile_db_init(), QZ_STATUS_ALREADY_INITIALIZED);
    qz_truncation_profile_cfg_t cfg;
    EXPECT_EQ(truncation_profile_db_cfg_get(p(acl_key(0)), &cfg), QZ_STATUS_ENTRY_NOT_FOUND);
    EXPECT_TRUE(log.lines().empty());
}

} // namespace
