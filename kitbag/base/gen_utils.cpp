// Utilities unit: verbosity of "GEN_UTILS", pointer checks, the accounted
// allocator, population count and the timed poll.
#include "gen_utils.h"

#include <sys/select.h>

#include <complib/cl_timer.h>
#include <cstring>

#include "gen_utils_internal.h"
#include "kb_callback.h"
#include "kb_time.h"
#include "qz_comp.h"

extern "C" {
// Statically initialised, so the first get can take the lock with no setup call. Every read and
// write of g_mem_count in this unit happens while this lock is held.
SDK_EXPORT cl_spinlock_t gen_utils_mem_type_count_lock = {PTHREAD_MUTEX_INITIALIZER, CL_INITIALIZED};
}

namespace {

// Starts at notice. LOG holds this variable's address, and gen_utils_log_verbosity_level reads and
// writes it through relaxed atomics, so a new level applies to the next message.
uint32_t g_gen_utils_verbosity_level = QZ_VERBOSITY_LEVEL_NOTICE;
const sdk_log_module LOG = {"GEN_UTILS", &g_gen_utils_verbosity_level, 0};

// Byte counters per memory type; index 0 is the total. Wrap at 32 bits.
uint32_t g_mem_count[GEN_UTILS_MEM_TYPE_MAX_E + 1];

// The caller's bytes start 16 bytes into the block so that they keep the
// allocator's alignment; the size sits in the four bytes just before them.
constexpr size_t kHeader = 16;

// MIN is PSORT, so ALL (0) is refused as an argument, as is anything past MAX. For example, type 0
// or 7 gives UTILS_STATUS_PARAM_EXCEEDS_RANGE from get and put.
bool valid_type(uint32_t type)
{
    return type >= GEN_UTILS_MEM_TYPE_MIN_E && type <= GEN_UTILS_MEM_TYPE_MAX_E;
}

uint64_t default_now_us()
{
    return cl_get_time_stamp();
}

// select with no descriptors waits for the timeout alone, giving a sleep in microseconds. For
// example, 2500000 us becomes tv_sec 2 and tv_usec 500000.
void default_sleep_us(uint64_t usec)
{
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(usec / 1000000u);
    tv.tv_usec = static_cast<suseconds_t>(usec % 1000000u);
    select(0, nullptr, nullptr, nullptr, &tv);
}

time_t default_wall_time()
{
    return time(nullptr);
}

// Name of a memory type as messages show it.
const char *gen_utils_mem_type_name(uint32_t type)
{
    // Indexed by the type's enum value, with 0 naming the total. Any value past the table prints
    // "UNKNOWN".
    static const char *const names[] = {"ALL", "PSORT", "LINEAR_MANAGER", "BIN", "BIT_VECTOR", "TYPE_5", "TYPE_6"};
    return type < sizeof names / sizeof names[0] ? names[type] : "UNKNOWN";
}

} // namespace

const kb_time_ops kb_time_default = {default_now_us, default_sleep_us, default_wall_time};
// A writable copy of the defaults. gen_utils_timed_poll takes its clock and its sleep through this
// copy, so replacing a member changes the time source the poll uses.
kb_time_ops kb_time = kb_time_default;

// Type 0 reads the total, and a type above MAX gives 0. The read is taken under the lock, so it
// falls wholly before or wholly after any concurrent get or put.
uint32_t gen_utils_mem_count(uint32_t type)
{
    if (type > GEN_UTILS_MEM_TYPE_MAX_E)
        return 0;
    cl_spinlock_acquire(&gen_utils_mem_type_count_lock);
    uint32_t v = g_mem_count[type];
    cl_spinlock_release(&gen_utils_mem_type_count_lock);
    return v;
}

extern "C" {

// Used as the tail of each error return in this unit. The status passes through unchanged, and the
// "]" trace is written only when traces are enabled.
utils_status_t gen_utils_qz_log_exit(utils_status_t status, const char *func_name)
{
    if (sdk_log_traces_enabled(&LOG))
        SDK_DBG(LOG, "%s: ]\n", func_name);
    return status;
}

utils_status_t gen_utils_check_pointer(const void *ptr, const char *description)
{
    if (ptr)
        return UTILS_STATUS_SUCCESS;
    SDK_ERR(LOG, "NULL Pointer (%s)\n", description ? description : "no pointer description");
    return gen_utils_qz_log_exit(UTILS_STATUS_PARAM_NULL, "gen_utils_check_pointer");
}

utils_status_t gen_utils_log_verbosity_level(qz_access_cmd_t cmd, qz_verbosity_level_t *level)
{
    utils_status_t rc = UTILS_STATUS_SUCCESS;
    SDK_ENTER(LOG);
    switch (static_cast<uint32_t>(cmd)) {
    case QZ_ACCESS_CMD_SET:
    case QZ_ACCESS_CMD_GET_LEVEL:
        rc = gen_utils_check_pointer(level, "level");
        if (rc != UTILS_STATUS_SUCCESS)
            break;
        // A relaxed access is enough here, because no other data is published together with the
        // level.
        if (cmd == QZ_ACCESS_CMD_SET)
            __atomic_store_n(&g_gen_utils_verbosity_level, *level, __ATOMIC_RELAXED);
        else
            *level = __atomic_load_n(&g_gen_utils_verbosity_level, __ATOMIC_RELAXED);
        break;
    default: {
        // Indexed by the command's value. A value of 6 or above prints "UNKNOWN".
        static const char *const names[] = {"NONE", "ADD", "MODIFY", "SET", "GET", "GET"};
        uint32_t c = static_cast<uint32_t>(cmd);
        SDK_ERR(LOG, "Reached default access command: [%s]\n", c < 6 ? names[c] : "UNKNOWN");
        rc = UTILS_STATUS_CMD_UNSUPPORTED;
        break;
    }
    }
    SDK_LEAVE(LOG);
    return rc;
}

utils_status_t gen_utils_memory_get(void **buf_p, uint32_t size, gen_utils_memory_type_t type)
{
    if (!valid_type(type))
        return gen_utils_qz_log_exit(UTILS_STATUS_PARAM_EXCEEDS_RANGE, __func__);
    if (gen_utils_check_pointer(buf_p, "Buffer pointer") != UTILS_STATUS_SUCCESS)
        return gen_utils_qz_log_exit(UTILS_STATUS_PARAM_NULL, __func__);

    // The addition is done in size_t, not in 32 bits. For size 100, the block is 116 bytes, the
    // size goes into bytes 12 to 15, and the caller gets the block plus 16.
    auto *block = static_cast<unsigned char *>(cl_malloc(static_cast<size_t>(size) + kHeader));
    if (!block) {
        *buf_p = nullptr;
        return gen_utils_qz_log_exit(UTILS_STATUS_NO_MEMORY, __func__);
    }
    std::memcpy(block + kHeader - sizeof(uint32_t), &size, sizeof size);

    cl_spinlock_acquire(&gen_utils_mem_type_count_lock);
    g_mem_count[type] += size;
    g_mem_count[GEN_UTILS_MEM_TYPE_ALL_E] += size;
    // Copied while the lock is still held, so the message shows the total right after this get,
    // not one another thread has changed since.
    uint32_t type_total = g_mem_count[type];
    cl_spinlock_release(&gen_utils_mem_type_count_lock);

    *buf_p = block + kHeader;
    SDK_DBG(LOG, "Allocated %u bytes for memory type %s; Total memory for this type = %u;\n", size,
            gen_utils_mem_type_name(type), type_total);
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gen_utils_clr_memory_get(void **buf_p, uint32_t count, uint32_t size, gen_utils_memory_type_t type)
{
    // The product is formed in 64 bits: a wrapped 32-bit product would hand
    // out a block smaller than the caller asked for.
    uint64_t total = static_cast<uint64_t>(count) * size;
    // For example, count 0x10000 times size 0x10001 is 0x100010000, which is refused. A zero count
    // or size gives a block of zero bytes.
    if (total > UINT32_MAX)
        return gen_utils_qz_log_exit(UTILS_STATUS_PARAM_EXCEEDS_RANGE, __func__);
    utils_status_t rc = gen_utils_memory_get(buf_p, static_cast<uint32_t>(total), type);
    if (rc != UTILS_STATUS_SUCCESS)
        return gen_utils_qz_log_exit(rc, __func__);
    // Cleared here because gen_utils_memory_get hands out uninitialised bytes.
    std::memset(*buf_p, 0, static_cast<size_t>(total));
    return UTILS_STATUS_SUCCESS;
}

utils_status_t gen_utils_memory_put(void *buf, gen_utils_memory_type_t type)
{
    if (!valid_type(type))
        return gen_utils_qz_log_exit(UTILS_STATUS_PARAM_EXCEEDS_RANGE, __func__);
    if (gen_utils_check_pointer(buf, "Buffer pointer") != UTILS_STATUS_SUCCESS)
        return gen_utils_qz_log_exit(UTILS_STATUS_PARAM_NULL, __func__);

    // buf must be a pointer handed out by gen_utils_memory_get: its size is read back from the
    // four bytes before it, and the block starts 16 bytes earlier.
    unsigned char *block = static_cast<unsigned char *>(buf) - kHeader;
    uint32_t size;
    std::memcpy(&size, block + kHeader - sizeof(uint32_t), sizeof size);

    // Check and subtract together, so that two racing puts cannot both pass
    // the check and drive the counter below zero.
    cl_spinlock_acquire(&gen_utils_mem_type_count_lock);
    bool fits = g_mem_count[type] >= size;
    if (fits) {
        g_mem_count[type] -= size;
        g_mem_count[GEN_UTILS_MEM_TYPE_ALL_E] -= size;
    }
    uint32_t type_total = g_mem_count[type];
    cl_spinlock_release(&gen_utils_mem_type_count_lock);

    if (!fits) {
        SDK_ERR(LOG, "Block size exceeds total size for memory type %s\n", gen_utils_mem_type_name(type));
        return gen_utils_qz_log_exit(UTILS_STATUS_MEMORY_ERROR, __func__);
    }
    // Freed after the lock is released, so the lock is held only for the counter update.
    cl_free(block);
    SDK_DBG(LOG, "Freed %u bytes for memory type %s; Total memory for this type = %u;\n", size,
            gen_utils_mem_type_name(type), type_total);
    return UTILS_STATUS_SUCCESS;
}

// Adds neighbouring bit fields in widths of 1, 2, 4, 8, 16 and 32. For w = 0xFF, the steps give
// 0xAA (each pair holds 2), then 0x44 (each nibble holds 4), then 0x08, which is the answer 8.
uint32_t gen_utils_bits(uint64_t w)
{
    w = (w & 0x5555555555555555ull) + ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w & 0x0F0F0F0F0F0F0F0Full) + ((w >> 4) & 0x0F0F0F0F0F0F0F0Full);
    w = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
    w = (w & 0x0000FFFF0000FFFFull) + ((w >> 16) & 0x0000FFFF0000FFFFull);
    w = (w & 0x00000000FFFFFFFFull) + (w >> 32);
    return static_cast<uint32_t>(w);
}

utils_status_t gen_utils_timed_poll(uint32_t polling_interval_us, uint32_t timeout_us,
                                    gen_utils_polling_cb_t polling_cb, uint64_t data)
{
    utils_status_t rc;
    SDK_ENTER(LOG);
    if (!polling_cb) {
        SDK_ERR(LOG, "polling_cb is NULL\n");
        rc = UTILS_STATUS_PARAM_NULL;
        goto out;
    }
    if (polling_interval_us == 0) {
        SDK_ERR(LOG, "Polling interval must be larger than 0\n");
        rc = UTILS_STATUS_PARAM_ERROR;
        goto out;
    }
    // The interval must be strictly below the time-out, so at least one sleep fits between the
    // first call and the deadline.
    if (polling_interval_us >= timeout_us) {
        SDK_ERR(LOG, "Timeout [%u] must be larger than than polling interval [%u]\n", timeout_us, polling_interval_us);
        rc = UTILS_STATUS_PARAM_ERROR;
        goto out;
    }
    {
        // Taken once, before the first call. Time the callback spends counts against the time-out.
        const uint64_t deadline = kb_time.now_us() + timeout_us;
        for (;;) {
            // A callback that throws yields UTILS_STATUS_ERROR, and the failure branch below logs
            // it and returns it.
            rc = kitbag::callback_or(UTILS_STATUS_ERROR, polling_cb, data);
            if (rc == UTILS_STATUS_SUCCESS)
                break;
            if (rc != UTILS_STATUS_PARTIALLY_COMPLETE) {
                SDK_ERR(LOG, "Polling callback failed, err = [%s]\n", UTILS_STATUS_STR(rc));
                break;
            }
            uint64_t now = kb_time.now_us();
            // The first test keeps the unsigned subtraction from wrapping. With an interval of 100
            // and a time-out of 250, calls happen at 0, 100 and 200. At 200 only 50 remains, which
            // is below 100, so the poll gives UTILS_STATUS_ERROR.
            if (now >= deadline || deadline - now < polling_interval_us) {
                SDK_ERR(LOG, "Polling timer ([%u] us) expired\n", timeout_us);
                rc = UTILS_STATUS_ERROR;
                break;
            }
            kb_time.sleep_us(polling_interval_us);
        }
    }
// Every path reaches SDK_LEAVE, including the argument errors, so the enter and leave traces
// always pair up.
out:
    SDK_LEAVE(LOG);
    return rc;
}

} // extern "C"
