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
    request_records r;
    const int rc = r.parse(text.c_str());
    if (rc < 0 || rc > 4)
        __builtin_trap();
    if (rc == 0 && r.kind > HASH_REQUEST_LAG)
        __builtin_trap();
    if (r.pkt.mpls_label_count > 6)
        __builtin_trap();
    return 0;
}
