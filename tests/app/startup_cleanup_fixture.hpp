// A folder for the tests of the start-up cleanup, with the files they lay
// out in it and the names left after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/fixtures.hpp"

namespace kelvo::app {

class CleanupFolderTest : public ::testing::Test {
protected:
    void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            found.insert(entry.path().filename().string());
        return found;
    }
    testing::TempDir temp_{"kelvo-cleanup"};
    std::filesystem::path folder_ = temp_.path();
};

}  // namespace kelvo::app
