// Test helper: a pretty-printer registration of a text and a JSON output,
// keyed by the text stream as dumping callers do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "dbg_utils_pprinter.h"
#include "mem_stream.h"
#include "status_print.h"

namespace testsupport {

class DumpOutputs {
public:
    MemStream txt, json;

    DumpOutputs()
    {
        dbg_utils_pprinter_params_t params = {txt.fp(), json.fp(), 0, nullptr};
        EXPECT_EQ(testsupport::kb_status(dbg_utils_pprinter_add(key(), &params)), UTILS_STATUS_SUCCESS);
    }
    // The registry must not outlive the streams it writes to.
    ~DumpOutputs() { dbg_utils_pprinter_remove(key()); }
    DumpOutputs(const DumpOutputs &) = delete;
    DumpOutputs &operator=(const DumpOutputs &) = delete;

    FILE *key() const { return txt.fp(); }
    // The JSON document is complete once the registration is removed.
    std::string finished_json()
    {
        EXPECT_EQ(testsupport::kb_status(dbg_utils_pprinter_remove(key())), UTILS_STATUS_SUCCESS);
        return json.str();
    }
};

} // namespace testsupport
