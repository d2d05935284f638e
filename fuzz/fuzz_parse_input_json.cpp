// Feeds arbitrary bytes to the request parser as request text.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flowdigest_internal.h"
#include "qz_log_capture.h"
#include "qzd_access_reg_sim.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every message is still formatted (and kept in the trace ring); only the
    // copy on standard error is dropped, and every level is on.
    qz_log_set_stderr(0);
    g_flowdigest_verbosity_level = 5;
    g_flowdigest_name_unread_members = true; // as -d: every request's tree is walked again
    // A switch that answers online requests for a few ports: the rest take
    // the failure paths.
    qzd_sim_reset();
    qzd_sim_set_chip_device_id(chip_device_id_table[1]);
    qzd_reg_hash_cfg_t cfg{};
    cfg.outer_header_enables = 0x1ff;
    cfg.outer_header_field_enables[0] = 0xffffffffu;
    qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, QZD_SIM_GLOBAL, &cfg);
    qzd_sim_set_hash_config(QZD_SIM_OP_SLCR_V2, 5, &cfg);
    for (int32_t port : {1, 5, 0x2A5})
        qzd_sim_set_pvid(port, static_cast<uint16_t>(port));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // libFuzzer's own buffer ends right after the input, with no zero byte:
    // a read past the length shows up.
    const auto *text = reinterpret_cast<const char *>(data);
    qzd_sim_clear_calls(); // the call log would grow with every online request
    request_records r;
    const int rc = r.parse(text, size);
    if (qzd_sim_is_initialized()) // register access left open
        __builtin_trap();
    if (rc < 0 || rc > 4)
        __builtin_trap();
    if (rc == 0 && r.kind > HASH_REQUEST_LAG)
        __builtin_trap();
    if (rc == 0 && std::memchr(text, 0, size)) // zero bytes make a request malformed
        __builtin_trap();
    if (r.pkt.mpls_label_count > 6)
        __builtin_trap();
    return 0;
}
