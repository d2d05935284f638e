// Test helper: compares output with a fixture file of the test directory.
// Setting KB_UPDATE_GOLDENS=1 rewrites a fixture from the output instead,
// for review in the diff.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#ifndef KB_FIXTURE_DIR
#error "KB_FIXTURE_DIR names the fixture directory"
#endif

namespace testsupport {

inline std::string fixture_path(const std::string &name)
{
    return std::string(KB_FIXTURE_DIR) + "/" + name;
}

inline std::string read_fixture(const std::string &name)
{
    std::ifstream in(fixture_path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline ::testing::AssertionResult matches_golden(const std::string &name, const std::string &actual)
{
    const char *update = std::getenv("KB_UPDATE_GOLDENS");
    if (update && *update == '1') {
        std::ofstream(fixture_path(name), std::ios::binary) << actual;
        return ::testing::AssertionSuccess();
    }
    std::string expected = read_fixture(name);
    if (expected.empty())
        return ::testing::AssertionFailure() << "fixture " << name << " is missing or empty";
    if (expected == actual)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "output differs from " << name << "\n--- expected\n"
                                         << expected << "\n--- actual\n"
                                         << actual;
}

} // namespace testsupport
