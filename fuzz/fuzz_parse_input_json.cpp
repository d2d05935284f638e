// Feeds arbitrary bytes to the request parser as request text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flowdigest.h"
#include "qz_log_capture.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every message is still formatted (and kept in the trace ring); only the
    // copy on standard error is dropped, and every level is on.
    qz_log_set_stderr(0);
    g_flowdigest_verbosity_level = 5;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    hash_config cfg{};
    hash_request_kind kind{};
    packet_info pkt{};
    packet_meta meta{};
    extra_info extra{};
    rehash_params rehash{};
    const int rc = parse_input_json(text.c_str(), &cfg, &kind, &pkt, &meta, &extra, &rehash);
    if (rc < 0 || rc > 4)
        __builtin_trap();
    if (rc == 0 && kind > HASH_REQUEST_LAG)
        __builtin_trap();
    if (pkt.mpls_label_count > 6)
        __builtin_trap();
    return 0;
}
