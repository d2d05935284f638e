// Online register reads: the chip generation, the port's PVID and the hash
// configuration of an online request, read from the switch.
#include "flowdigest_online.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "qzd_access_reg.h"
#include "sdk_scope_exit.h"

namespace flowdigest {

const uint16_t chip_device_id_table[FLOWDIGEST_CHIP_GENERATIONS] = {FLOWDIGEST_CHIP_DEVICE_ID_TABLE};

namespace {

const sdk_log_module &LOG = g_flowdigest_log;

// The payload is copied field by field: every field must be as wide as the
// record field it lands in. (Offsets and sizes are asserted by the header.)
#define SAME_WIDTH_(field) \
    static_assert(sizeof(qzd_reg_hash_cfg_t::field) == sizeof(hash_config::field), "width of " #field)
SAME_WIDTH_(sh);
SAME_WIDTH_(type);
SAME_WIDTH_(seed);
SAME_WIDTH_(general_fields);
SAME_WIDTH_(outer_header_enables);
SAME_WIDTH_(outer_header_field_enables);
SAME_WIDTH_(inner_header_enables);
SAME_WIDTH_(inner_header_fields_enable);
#undef SAME_WIDTH_
static_assert(sizeof(qzd_reg_mgir_t::device_id) == sizeof(chip_device_id_table[0]), "16-bit device id");
static_assert(sizeof(qzd_reg_spvid_t::pvid) == sizeof(extra_info::pvid), "16-bit PVID");

// The debug lines of the register reads name the program's unit and the
// read they belong to.
#define ONLINE_DBG(func, fmt, ...) SDK_DBG_IN_(LOG, "flowdigest", func, __LINE__, fmt, ##__VA_ARGS__)

constexpr uint32_t kRegAccessCmd = 3;
constexpr uint8_t kRegDevice = 1;
constexpr uint16_t kNveUdpPort = 4789;
// The largest local port: ten bits.
constexpr unsigned kMaxPort = 0x3FF;

qzd_access_reg_meta_t read_meta()
{
    qzd_access_reg_meta_t meta{};
    meta.access_cmd = kRegAccessCmd;
    meta.dev_id = kRegDevice;
    return meta;
}

using hash_cfg_read_fn = qzd_access_reg_status_t (*)(qzd_reg_hash_cfg_t *, qzd_access_reg_meta_t *, uint32_t, void *,
                                                     void *);

// Reads the port's own hash configuration, or the global one when the port
// has none. Returns the status of the last read.
qzd_access_reg_status_t read_hash_cfg(const char *func, hash_cfg_read_fn read, uint16_t port, qzd_reg_hash_cfg_t *reg,
                                      bool is_ecmp)
{
    *reg = {};
    reg->per_port = 1;
    reg->local_port = QZD_REG_LP_LSB(port);
    reg->lp_msb = QZD_REG_LP_MSB(port);
    qzd_access_reg_meta_t meta = read_meta();
    qzd_access_reg_status_t rc = read(reg, &meta, 1, nullptr, nullptr);
    if (rc == QZD_ACCESS_REG_STATUS_SUCCESS)
        return rc;

    if (is_ecmp) {
        ONLINE_DBG(func, "No per port ecmp hash configuration for port %d, status = %d\n", port, static_cast<int>(rc));
        ONLINE_DBG(func, "Take global ecmp hash configuration\n");
    } else {
        ONLINE_DBG(func, "No per port lag hash configuration for port %d, status = %d\n", port, static_cast<int>(rc));
        ONLINE_DBG(func, "Take global lag hash configuration\n");
    }
    reg->per_port = 0;
    reg->local_port = 0;
    reg->lp_msb = 0;
    meta = read_meta();
    return read(reg, &meta, 1, nullptr, nullptr);
}

void copy_hash_cfg(const qzd_reg_hash_cfg_t &reg, hash_config *cfg)
{
    *cfg = {};
    cfg->sh = reg.sh;
    cfg->type = reg.type;
    cfg->seed = reg.seed;
    cfg->general_fields = reg.general_fields;
    cfg->outer_header_enables = reg.outer_header_enables;
    std::copy(std::begin(reg.outer_header_field_enables), std::end(reg.outer_header_field_enables),
              cfg->outer_header_field_enables);
    cfg->inner_header_enables = reg.inner_header_enables;
    cfg->inner_header_fields_enable = reg.inner_header_fields_enable;
}

// The port of the request, as written and as read, for the lines of a failed
// read.
struct request_port {
    const read_context &ctx; // whose request the item is in
    const cJSON *item;       // "ingress_port"; null when the caller has none
    uint16_t number;
};

// For a port the switch does not have, written as a decimal number: the
// port that number is, as the hexadecimal text to write ("; port 677 in
// decimal is written \"2A5\""); empty otherwise.
void decimal_port_hint(const request_port &port, char *out, size_t size)
{
    out[0] = '\0';
    const char *text = cJSON_IsString(port.item) ? port.item->valuestring : nullptr;
    if (!text || !*text || std::strlen(text) > 4)
        return;
    unsigned decimal = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return;
        decimal = decimal * 10 + static_cast<unsigned>(*p - '0');
    }
    if (decimal != port.number && decimal <= kMaxPort)
        std::snprintf(out, size, "; port %u in decimal is written \"%X\"", decimal, decimal);
}

// Names the register that could not be read, for which port, and why,
// before the lines that say a read failed. no_port: the switch answered so
// for a port it does not have.
void explain_failed_read(const char *reg, const request_port *port, qzd_access_reg_status_t rc, const char *why,
                         bool no_port = false)
{
    if (!sdk_log_enabled(&LOG, SDK_SEV_ERROR))
        return;
    if (!why)
        why = QZD_ACCESS_REG_STATUS_STR(rc);
    char hint[64] = "";
    if (port && port->item && no_port)
        decimal_port_hint(*port, hint, sizeof hint);
    if (!port)
        SDK_ERR(LOG, "Reading register %s fails: %s (status %u).\n", reg, why, static_cast<unsigned>(rc));
    else if (!port->item)
        SDK_ERR(LOG, "Reading register %s for port %u fails: %s (status %u).\n", reg, port->number, why,
                static_cast<unsigned>(rc));
    else
        SDK_ERR(LOG,
                "Reading register %s for port %u (0x%X: '%s' holds \"%s\", read as hexadecimal) fails: %s (status "
                "%u)%s.\n",
                reg, port->number, port->number, logged_text(port->ctx.path_of(port->item).c_str()).c_str(),
                logged_text(port->item).c_str(), why, static_cast<unsigned>(rc), hint);
}

int __get_asic_type(extra_info *extra)
{
    qzd_reg_mgir_t reg{};
    qzd_access_reg_meta_t meta = read_meta();
    qzd_access_reg_status_t rc = qzd_access_reg_mgir(&reg, &meta, 1, nullptr, nullptr);
    if (rc != QZD_ACCESS_REG_STATUS_SUCCESS) {
        explain_failed_read("MGIR", nullptr, rc, nullptr);
        SDK_ERR(LOG, "mgir register access fail: status = %d\n", static_cast<int>(rc));
        return ST_REFUSED;
    }
    const auto *end = std::end(chip_device_id_table);
    const auto *it = std::find(std::begin(chip_device_id_table), end, reg.device_id);
    if (it == end) {
        SDK_ERR(LOG, "Chip 0x%x is not supported.\n", static_cast<unsigned>(reg.device_id));
        return ST_REFUSED;
    }
    extra->chip_type = static_cast<uint32_t>(it - std::begin(chip_device_id_table));
    return ST_OK;
}

int __get_pvid(const packet_meta *meta, extra_info *extra, const request_port &port)
{
    qzd_reg_spvid_t reg{};
    reg.local_port = QZD_REG_LP_LSB(meta->ingress_port);
    reg.lp_msb = QZD_REG_LP_MSB(meta->ingress_port);
    qzd_access_reg_meta_t reg_meta = read_meta();
    qzd_access_reg_status_t rc = qzd_access_reg_spvid(&reg, &reg_meta, 1, nullptr, nullptr);
    if (rc != QZD_ACCESS_REG_STATUS_SUCCESS) {
        // The switch answers so for a port it does not have.
        const bool no_port = rc == QZD_ACCESS_REG_STATUS_FW_ERROR;
        explain_failed_read("SPVID", &port, rc, no_port ? "a port the switch does not have" : nullptr, no_port);
        SDK_ERR(LOG, "spvid register access fail: status = %d\n", static_cast<int>(rc));
        return ST_REFUSED;
    }
    extra->pvid = reg.pvid;
    return ST_OK;
}

// RECR_v2 (ECMP) or SLCR_v2 (LAG) into the whole hash configuration.
int get_hash_config_online(const char *func, hash_cfg_read_fn read, const packet_meta *meta, hash_config *cfg,
                           bool is_ecmp, const request_port &port)
{
    qzd_reg_hash_cfg_t reg;
    qzd_access_reg_status_t rc = read_hash_cfg(func, read, meta->ingress_port, &reg, is_ecmp);
    if (rc != QZD_ACCESS_REG_STATUS_SUCCESS) {
        // Both the port's own configuration and the global one failed.
        const char *why = nullptr;
        if (rc == QZD_ACCESS_REG_STATUS_FW_ERROR)
            why = is_ecmp ? "neither the port nor the switch has an ECMP hash configuration"
                          : "neither the port nor the switch has a LAG hash configuration";
        explain_failed_read(is_ecmp ? "RECR_v2" : "SLCR_v2", &port, rc, why);
        if (is_ecmp)
            SDK_ERR_AS(LOG, func, "Failed to read global recr_v2, status = %d\n", static_cast<int>(rc));
        else
            SDK_ERR_AS(LOG, func, "Failed to read global slcr_v2, status = %d\n", static_cast<int>(rc));
        return ST_REFUSED;
    }
    copy_hash_cfg(reg, cfg);
    ONLINE_DBG(func, "flowdigest: type = %d, sh = %d, seed = %d, outer_header_enables = 0x%x\n",
               static_cast<int>(cfg->type), cfg->sh, static_cast<int>(cfg->seed), cfg->outer_header_enables);
    for (int i = 0; i < 5; i++) {
        if (is_ecmp)
            ONLINE_DBG(func, "outer_header_field_enables[%d] = 0x%x\n", i, cfg->outer_header_field_enables[i]);
        else
            ONLINE_DBG(func, "outer_header_field_enables[%d] = 0x%x.\n", i, cfg->outer_header_field_enables[i]);
    }
    ONLINE_DBG(func, "inner_header_enables = 0x%x, inner_header_fields_enable = 0x%lx\n", cfg->inner_header_enables,
               static_cast<unsigned long>(cfg->inner_header_fields_enable));
    return ST_OK;
}

int __get_ecmp_hash_config_online(const packet_meta *meta, hash_config *cfg, const request_port &port)
{
    return get_hash_config_online(__func__, qzd_access_reg_recr_v2, meta, cfg, true, port);
}

int __get_lag_hash_config_online(const packet_meta *meta, hash_config *cfg, const request_port &port)
{
    return get_hash_config_online(__func__, qzd_access_reg_slcr_v2, meta, cfg, false, port);
}

#undef ONLINE_DBG

} // namespace

int read_online_hash_info(const read_context &ctx, int is_ecmp, const packet_meta *meta, hash_config *cfg,
                          extra_info *extra, const cJSON *port_item)
{
    const request_port port{ctx, port_item, meta->ingress_port};
    if (qzd_access_reg_status_t rc = qzd_access_reg_init(0, nullptr, 1)) {
        if (rc == QZD_ACCESS_REG_STATUS_NO_MEMORY)
            SDK_ERR(LOG, "Opening register access fails: out of memory (status %u).\n", static_cast<unsigned>(rc));
        SDK_ERR(LOG, "Failed init reg access, status = %d\n", static_cast<int>(rc));
        return ST_REFUSED;
    }
    const sdk::scope_exit close_access([] { qzd_access_reg_deinit(); });

    if (__get_asic_type(extra) != ST_OK) {
        SDK_ERR(LOG, "Fail to get asic type.\n");
        return ST_REFUSED;
    }
    extra->nve_udp_dport = kNveUdpPort;
    if (__get_pvid(meta, extra, port) != ST_OK) {
        SDK_ERR(LOG, "Fail to get port pvid.\n");
        return ST_REFUSED;
    }
    if (is_ecmp) {
        if (__get_ecmp_hash_config_online(meta, cfg, port) != ST_OK) {
            SDK_ERR(LOG, "Fail to get ecmp hash config online.\n");
            return ST_REFUSED;
        }
    } else if (__get_lag_hash_config_online(meta, cfg, port) != ST_OK) {
        SDK_ERR(LOG, "Fail to get lag hash config online.\n");
        return ST_REFUSED;
    }
    return ST_OK;
}

int read_online_hash_info(int is_ecmp, const packet_meta *meta, hash_config *cfg, extra_info *extra)
{
    const read_context ctx;
    return read_online_hash_info(ctx, is_ecmp, meta, cfg, extra, nullptr);
}

} // namespace flowdigest
