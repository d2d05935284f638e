// SDK core stand-in: the services that libraries loaded into an SDK process
// resolve from it, answered from settings that tests make, with a log of
// every call and register write.
#include "sdk_core.h"
#include "sdk_core_sim.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace {

// The one source of the default limits: load-time initialisation of rm_resource_global,
// sdk_core_sim_reset and sdk_core_sim_resources_default all call it, so the three always agree.
constexpr rm_resources_t default_resources()
{
    rm_resources_t res{};
    res.truncation_profiles_mirror_num = 8;
    res.truncation_profiles_acl_num = 4;
    res.truncation_size_min = 64;
    res.truncation_size_max_masking = 512;
    res.truncation_size_granularity = 4;
    res.masking_additional_offset_max = 128;
    res.masking_additional_offset_granularity = 2;
    return res;
}

} // namespace

extern "C" {
// Since default_resources is constexpr, this is constant initialisation, and the limits are in
// place before any dynamic initialiser of another library reads them.
rm_resources_t rm_resource_global = default_resources();
}

namespace {

// One entry per external identifier. int_id is what ext_to_int answers and what int_to_ext matches
// on; enabled is handed back unchanged by span_session_state_get.
struct mirror_session {
    uint8_t int_id;
    uint32_t enabled;
};

struct sim_state {
    // List initialisation: one device numbered 1, not one device numbered 0.
    std::vector<uint8_t> leaves{1};
    qz_status_t list_status = QZ_STATUS_SUCCESS;
    std::map<uint8_t, mirror_session> sessions; // by external identifier
    // Keyed by (register, device or SDK_CORE_SIM_ANY_DEV). A missing key means no failure, because
    // sdk_core_sim_reg_fail erases the key rather than storing success.
    std::map<std::pair<uint32_t, int32_t>, qzd_access_reg_status_t> failures;
    std::array<uint32_t, SDK_CORE_SIM_SERVICE_COUNT> calls{};
    std::vector<sdk_core_sim_access_t> accesses;
    std::vector<sdk_core_sim_reg_write_t> writes;

    // The logs are reserved up front so that the services allocate nothing
    // in the caller's heap accounting: tests fail allocations one by one.
    sim_state()
    {
        accesses.reserve(kAccessesReserved);
        writes.reserve(kWritesReserved);
    }
    static constexpr size_t kAccessesReserved = 1024;
    static constexpr size_t kWritesReserved = 4096;
};

std::mutex g_mutex;
sim_state g_sim;

// Only bits above the low byte are set, so OR-ing in the 8-bit external identifier keeps it whole
// in bits 0 to 7, and callers must mask.
constexpr uint32_t kGarbageHigh = 0xA5A5A500u;

size_t record_len(uint32_t reg_id)
{
    switch (reg_id) {
    case QZ_REG_ITPR_ID:
        return sizeof(itpr_record_t);
    case QZ_REG_ITGCR_ID:
        return sizeof(itgcr_record_t);
    default:
        return 0;
    }
}

qzd_access_reg_status_t failure_of(uint32_t reg_id, uint8_t dev_id)
{
    // The exact device is tried first, so a device-specific failure wins. For example, with ITPR
    // failing on device 2 with X and on any device with Y, device 2 gets X and device 3 gets Y.
    for (int32_t dev : {static_cast<int32_t>(dev_id), SDK_CORE_SIM_ANY_DEV}) {
        auto it = g_sim.failures.find({reg_id, dev});
        if (it != g_sim.failures.end())
            return it->second;
    }
    return QZD_ACCESS_REG_STATUS_SUCCESS;
}

qzd_access_reg_status_t access(uint32_t reg_id, void *records, qzd_access_reg_meta_t *meta, uint32_t count, void *cb,
                               void *cb_context)
{
    const size_t len = record_len(reg_id);
    // A zero count with null arrays passes, and is logged as an access with no writes.
    if (!len || cb || cb_context || (count && (!records || !meta)))
        return QZD_ACCESS_REG_STATUS_PARAM_ERROR;
    // logged_access appends to the access log only after this returns, so the current size is the
    // index this access will get.
    const auto access_index = static_cast<uint32_t>(g_sim.accesses.size());
    for (uint32_t i = 0; i < count; i++) {
        // The failure is checked before the record is logged, so a failing record is absent from
        // the writes while the records before it stay.
        if (qzd_access_reg_status_t rc = failure_of(reg_id, meta[i].dev_id))
            return rc;
        sdk_core_sim_reg_write_t w{};
        w.access = access_index;
        w.position = i;
        w.reg_id = reg_id;
        w.meta = meta[i];
        w.len = static_cast<uint32_t>(len);
        // payload has 32 bytes; the two known records are 20 and 8 bytes, so len always fits.
        std::memcpy(w.payload, static_cast<const uint8_t *>(records) + i * len, len);
        g_sim.writes.push_back(w);
    }
    return QZD_ACCESS_REG_STATUS_SUCCESS;
}

// Past the reserved room the logs grow; a failed growth fails the access as
// a register layer out of memory would.
qzd_access_reg_status_t logged_access(uint32_t reg_id, void *records, qzd_access_reg_meta_t *meta, uint32_t count,
                                      void *cb, void *cb_context) noexcept
{
    try {
        const qzd_access_reg_status_t rc = access(reg_id, records, meta, count, cb, cb_context);
        // Every outcome is logged, including parameter errors and injected failures. A bad_alloc
        // here or from the write log returns NO_MEMORY without an access entry.
        g_sim.accesses.push_back({reg_id, count, rc});
        return rc;
    } catch (const std::bad_alloc &) {
        return QZD_ACCESS_REG_STATUS_NO_MEMORY;
    }
}

template <typename T>
int copy_logged(const std::vector<T> &log, size_t i, T *out)
{
    // The mutex is taken here, because the extern "C" getters that call this do not lock.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (i >= log.size() || !out)
        return -1;
    *out = log[i];
    return 0;
}

} // namespace

extern "C" {

qz_status_t topo_device_tbl_bulk_get(uint32_t cmd, const topo_device_filter_t *filter, topo_device_t *devices,
                                     uint32_t *count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Counted before any check, so failing and rejected calls count too.
    g_sim.calls[SDK_CORE_SIM_TOPO]++;
    if (g_sim.list_status != QZ_STATUS_SUCCESS)
        return g_sim.list_status;
    static constexpr topo_device_filter_t kLeaves = {{0, TOPO_DEVICE_ROLE_LEAF, 0, 0}};
    // A null devices array passes only with *count 0, and then only when no leaves are set, since
    // count must reach the number of leaves.
    if (cmd != TOPO_DEVICE_TBL_CMD_LIST || !filter || std::memcmp(filter, &kLeaves, sizeof kLeaves) != 0 || !count ||
        (!devices && *count) || *count < g_sim.leaves.size())
        return QZ_STATUS_PARAM_ERROR;
    // Only the first leaves.size() entries are written; the rest of the caller's array is
    // untouched.
    for (size_t i = 0; i < g_sim.leaves.size(); i++) {
        devices[i] = topo_device_t{};
        devices[i].dev_id = g_sim.leaves[i];
    }
    *count = static_cast<uint32_t>(g_sim.leaves.size());
    return QZ_STATUS_SUCCESS;
}

qzd_access_reg_status_t qz_reg_layer_qzd_access_reg_wrapper(uint32_t reg_id, void *records, qzd_access_reg_meta_t *meta,
                                                            uint32_t count, void *cb, void *cb_context)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sim.calls[SDK_CORE_SIM_REG_ACCESS]++;
    return logged_access(reg_id, records, meta, count, cb, cb_context);
}

qz_status_t span_db_session_ext_to_int(uint8_t ext_id, uint8_t *int_id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sim.calls[SDK_CORE_SIM_SPAN_EXT_TO_INT]++;
    // The session is looked up before the output is checked, so an unknown session answers
    // ENTRY_NOT_FOUND even with a null pointer.
    auto it = g_sim.sessions.find(ext_id);
    if (it == g_sim.sessions.end())
        return QZ_STATUS_ENTRY_NOT_FOUND;
    if (!int_id)
        return QZ_STATUS_PARAM_NULL;
    *int_id = it->second.int_id;
    return QZ_STATUS_SUCCESS;
}

qz_status_t span_db_session_int_to_ext(uint8_t int_id, uint32_t *ext_id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sim.calls[SDK_CORE_SIM_SPAN_INT_TO_EXT]++;
    // The map iterates in ascending external identifier, so when several sessions share int_id the
    // smallest external identifier is answered.
    for (const auto &[ext, session] : g_sim.sessions) {
        if (session.int_id != int_id)
            continue;
        if (!ext_id)
            return QZ_STATUS_PARAM_NULL;
        *ext_id = kGarbageHigh | ext;
        return QZ_STATUS_SUCCESS;
    }
    return QZ_STATUS_ENTRY_NOT_FOUND;
}

qz_status_t span_session_state_get(uint8_t ext_id, uint32_t *state)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sim.calls[SDK_CORE_SIM_SPAN_STATE]++;
    auto it = g_sim.sessions.find(ext_id);
    if (it == g_sim.sessions.end())
        return QZ_STATUS_ENTRY_NOT_FOUND;
    if (!state)
        return QZ_STATUS_PARAM_NULL;
    *state = it->second.enabled;
    return QZ_STATUS_SUCCESS;
}

void sdk_core_sim_reset(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The temporary's constructor reserves the logs and move assignment carries that room over, so
    // the reserved capacity is restored.
    g_sim = sim_state{};
    rm_resource_global = default_resources();
}

void sdk_core_sim_leaf_devices_set(const uint8_t *dev_ids, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sim.leaves.assign(dev_ids, dev_ids + count);
}

void sdk_core_sim_device_list_status_set(qz_status_t status)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sim.list_status = status;
}

void sdk_core_sim_resources_default(rm_resources_t *res)
{
    *res = default_resources();
}

void sdk_core_sim_resources_set(const rm_resources_t *res)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    rm_resource_global = *res;
}

void sdk_core_sim_span_session_set(uint8_t ext_id, uint8_t int_id, uint32_t enabled)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // operator[] adds the session or overwrites an existing one with the same external identifier.
    g_sim.sessions[ext_id] = {int_id, enabled};
}

void sdk_core_sim_reg_fail(uint32_t reg_id, int32_t dev_id, qzd_access_reg_status_t status)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (status == QZD_ACCESS_REG_STATUS_SUCCESS)
        g_sim.failures.erase({reg_id, dev_id});
    else
        g_sim.failures[{reg_id, dev_id}] = status;
}

uint32_t sdk_core_sim_call_count(sdk_core_sim_service_t service)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // A service value outside the enumeration answers 0 instead of indexing past calls.
    return service < SDK_CORE_SIM_SERVICE_COUNT ? g_sim.calls[service] : 0;
}

size_t sdk_core_sim_access_count(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sim.accesses.size();
}

int sdk_core_sim_access_get(size_t i, sdk_core_sim_access_t *out)
{
    return copy_logged(g_sim.accesses, i, out);
}

size_t sdk_core_sim_reg_write_count(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sim.writes.size();
}

int sdk_core_sim_reg_write_get(size_t i, sdk_core_sim_reg_write_t *out)
{
    return copy_logged(g_sim.writes, i, out);
}

void sdk_core_sim_clear_log(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // clear keeps the vectors' capacity, so the reserved room stays; settings, sessions and
    // failures are not touched.
    g_sim.calls = {};
    g_sim.accesses.clear();
    g_sim.writes.clear();
}

} // extern "C"
