// Test helper: the out-of-memory sweep of a debug-dump printer's life, the
// same for every printer with the common printing calls (text, JSON); a test
// names its printer's calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "dbg_utils.h"
#include "oom_levels.h"
#include "utils_status.h"

namespace testsupport {

template <typename Printer>
struct PrinterCalls {
    std::function<Printer *(FILE *)> create;
    std::function<void(Printer *, const char *)> module_header;
    std::function<void(Printer *, const char *)> general_header;
    std::function<void(Printer *, const char *, const void *, dbg_utils_param_type)> field;
    std::function<void(Printer *, const char *, uint64_t)> counter;
    std::function<void(Printer *, dbg_utils_table_column_t *, const char *)> headline_with_name;
    std::function<uint32_t(Printer *, dbg_utils_table_column_t *)> data_line;
    std::function<void(Printer *)> destroy;
    std::function<utils_status_t(uint32_t)> set_level;
    uint32_t highest_level;
};

// The printer's life on a failing heap: created on a stream, given headers,
// fields and a table whose long string cells wrap, destroyed. A printer
// that cannot be allocated is null and nothing is written; one that was made
// writes exactly what it writes on a healthy heap.
template <typename Printer>
void sweep_printer_life(const PrinterCalls<Printer> &calls)
{
    FixedStream out;
    uint32_t mtu = 9216;
    const char *owner = "a string long enough to wrap over several lines of its narrow column";
    dbg_utils_table_column_t cols[] = {{"mtu", 8, PARAM_UINT32_E, &mtu},
                                       {"owner", 12, PARAM_STRING_E, owner},
                                       {nullptr, 0, PARAM_LAST_E, nullptr}};
    auto sequence = [&](bool *made) {
        out.reset();
        Printer *p = calls.create(out.fp());
        *made = p != nullptr;
        if (!p)
            return;
        calls.module_header(p, "Module");
        calls.general_header(p, "General");
        calls.field(p, "mtu", &mtu, PARAM_UINT32_E);
        calls.counter(p, "drops", 17);
        calls.headline_with_name(p, cols, "ports");
        calls.data_line(p, cols);
        calls.destroy(p);
    };
    sweep_whole_or_nothing([&](uint32_t level) { calls.set_level(level); }, calls.highest_level, out, sequence);
}

} // namespace testsupport
