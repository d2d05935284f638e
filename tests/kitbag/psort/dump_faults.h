// The fixture of the tables' allocation sweeps, one run per verbosity: logs
// kept off standard error, the unit's verbosity at the parameter (NOTICE
// again after), and a text stream registered with the pretty printer for the
// tables' dumps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "dbg_utils_pprinter.h"
#include "mem_stream.h"
#include "qz_log_capture.h"
#include "status_print.h"
#include "qz_types.h"

namespace psort_test {

class DumpingFaults : public ::testing::TestWithParam<uint32_t> {
protected:
    // Sets the verbosity of the unit under test.
    virtual void verbosity(uint32_t level) = 0;

    void SetUp() override
    {
        qz_log_set_stderr(0);
        verbosity(GetParam());
        ASSERT_EQ(testsupport::kb_status(dbg_utils_pprinter_init()), UTILS_STATUS_SUCCESS);
        dbg_utils_pprinter_params_t reg = {txt.fp(), nullptr, 0, nullptr};
        ASSERT_EQ(testsupport::kb_status(dbg_utils_pprinter_add(txt.fp(), &reg)), UTILS_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        dbg_utils_pprinter_remove(txt.fp());
        dbg_utils_pprinter_deinit();
        verbosity(QZ_VERBOSITY_LEVEL_NOTICE);
        qz_log_set_stderr(1);
    }

    testsupport::MemStream txt;
};

} // namespace psort_test
