// The settings tests' folder and its helpers, shared by the tests that run
// everywhere and those of the POSIX systems' file modes and limits.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace kelvo::testing {

// In a named namespace: the tests of both files share one fixture class.
class SettingsTest : public ::testing::Test {
protected:
    void write(const char* name, const std::string& content) {
        std::ofstream(folder / name, std::ios::binary) << content;
    }
    std::string read(const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    template <typename Read>
    std::string failure_of(Read read_file) {
        try {
            read_file();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        ADD_FAILURE() << "read without complaint";
        return {};
    }

    kelvo::testing::TempDir temp{"kelvo-settings"};

    std::filesystem::path folder = temp.path();
};

inline const std::string example_line =
    R"({"version": [{"name": "Live"}], "build": [{"name": "XtoY"}], "saveto": [{"name": "d:/temp"}], )"
    R"("lang": [{"name": "main"}]})";

}  // namespace kelvo::testing
