// Feeds arbitrary bytes to the request parser as request text, and to the
// text check alone, which must accept exactly what cJSON's parse and the
// reader's checks of the parsed text accept.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flowdigest_json_text.h"
#include "flowdigest_online.h"
#include "flowdigest_request.h"
#include "qz_log_capture.h"
#include "qzd_access_reg_sim.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every message is still formatted (and kept in the trace ring); only the
    // copy on standard error is dropped, and every level is on.
    qz_log_set_stderr(0);
    g_flowdigest_verbosity_level = 5;
    // A switch that answers online requests for a few ports: the rest take
    // the failure paths.
    qzd_sim_reset();
    qzd_sim_set_chip_device_id(flowdigest::chip_device_id_table[1]);
    qzd_reg_hash_cfg_t cfg{};
    cfg.outer_header_enables = 0x1ff;
    cfg.outer_header_field_enables[0] = 0xffffffffu;
    qzd_sim_set_hash_config(QZD_SIM_OP_RECR_V2, QZD_SIM_GLOBAL, &cfg);
    qzd_sim_set_hash_config(QZD_SIM_OP_SLCR_V2, 5, &cfg);
    for (int32_t port : {1, 5, 0x2A5})
        qzd_sim_set_pvid(port, static_cast<uint16_t>(port));
    return 0;
}

namespace {

using flowdigest::byte_order_mark_of;
using flowdigest::check_request_text;
using flowdigest::mark_cut_strings;
using flowdigest::request_text_fault;
using flowdigest::request_text_fault_in;
using flowdigest::request_text_verdict;
using flowdigest::trailing_text_at;

// What cJSON's parse accepts and the reader's checks of the parsed text
// (request_text_fault_in, trailing text, cut strings) let through.
bool formerly_accepted(const char *text, size_t len)
{
    if (std::memchr(text, 0, len))
        return false;
    const char *end = nullptr;
    cJSON *root = cJSON_ParseWithLengthOpts(text, len, &end, 0);
    if (!root)
        return false;
    const size_t doc_end = static_cast<size_t>(end - text);
    const bool accepted = request_text_fault_in(text, doc_end).kind == request_text_fault::none &&
                          trailing_text_at(text, len, doc_end) == len && !mark_cut_strings(root, text, len);
    cJSON_Delete(root);
    return accepted;
}

void check_the_check(const char *text, size_t size)
{
    const request_text_verdict v = check_request_text(text, size);
    if (v.kind != request_text_verdict::accepted) {
        // Every refusal has its place in the text.
        if (v.at > size || v.line == 0 || v.column == 0 || v.column > v.at + 1 || v.what[0] == '\0')
            __builtin_trap();
        return;
    }
    // What the check accepts, cJSON reads whole (after a byte order mark).
    const size_t bom = byte_order_mark_of(text, size);
    const char *end = nullptr;
    errno = 0;
    cJSON *root = cJSON_ParseWithLengthOpts(text + bom, size - bom, &end, 0);
    if (!root && errno != ENOMEM)
        __builtin_trap();
    if (root && trailing_text_at(text + bom, size - bom, static_cast<size_t>(end - (text + bom))) != size - bom)
        __builtin_trap();
    cJSON_Delete(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // libFuzzer's own buffer ends right after the input, with no zero byte:
    // a read past the length shows up.
    const auto *text = reinterpret_cast<const char *>(data);
    check_the_check(text, size);
    // The check refuses what cJSON and those checks refuse, and no more; a
    // byte order mark before a number of one digit, which cJSON misreads,
    // aside.
    const bool one_digit = size == 4 && byte_order_mark_of(text, size) == 3 && text[3] >= '0' && text[3] <= '9';
    if (!one_digit &&
        formerly_accepted(text, size) != (check_request_text(text, size).kind == request_text_verdict::accepted))
        __builtin_trap();
    qzd_sim_clear_calls(); // the call log would grow with every online request
    flowdigest::request_records r;
    flowdigest::read_options debug; // as -d: every request's tree is walked again
    debug.name_unread_members = true;
    const int rc = r.parse(text, size, debug);
    if (qzd_sim_is_initialized()) // register access left open
        __builtin_trap();
    if (rc < 0 || rc > 4)
        __builtin_trap();
    if (rc == 0 && r.kind > flowdigest::HASH_REQUEST_LAG)
        __builtin_trap();
    if (rc == 0 && std::memchr(text, 0, size)) // zero bytes make a request malformed
        __builtin_trap();
    if (r.pkt.mpls_label_count > 6)
        __builtin_trap();
    return 0;
}
