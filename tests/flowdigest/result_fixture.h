// What the tests of the result file's units share: the document of the
// worked ECMP request, a test that writes it into a scratch folder of its
// own with the lines it logs, and the helpers of their cases.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "flowdigest_result.h"
#include "log_capture.h"
#include "scratch_dir.h"

namespace flowdigest_test {

// The result document of hash value 779 and index 7.
inline const std::string kEcmp = "{\n\t\"ecmp_hash\":\t{\n\t\t\"hash_value\":\t779,\n\t\t\"ecmp_index\":\t7\n\t}\n}";

class ResultFile : public ::testing::Test {
protected:
    testsupport::LogCapture cap;
    testsupport::ScratchDir dir;

    int write_ecmp(const std::string &path) { return generate_output_json(1, 779, 7, 0, 0, path.c_str()); }

    // Nothing but the expected names: no temporary file stays behind.
    void expect_names(const std::vector<std::string> &names) { EXPECT_EQ(dir.names(), names); }
};

inline std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const auto &l : lines)
        all += l;
    return all;
}

// The other user reaches the files below the scratch directory.
inline void open_to_others(const testsupport::ScratchDir &dir)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
}

// Descriptor fd as a name of it writes it.
inline std::string fd_text(int fd)
{
    return std::to_string(fd);
}

} // namespace flowdigest_test
