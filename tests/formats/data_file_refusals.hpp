// What the tests of the data files' reader share: the problem it reports
// for a path, and a table of paths laid out to be refused.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "formats/data_file_reader.hpp"
#include "support/fixtures.hpp"

namespace kelvo::testing {

// The reader's problem with the file at `path`; empty when it reads it.
inline std::string problem_of(const std::filesystem::path& path, std::uintmax_t limit) {
    try {
        formats::read_data_file(path, limit);
    } catch (const formats::DataFileProblem& problem) {
        return problem.what();
    }
    return "";
}

struct RefusalCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;  // lays out the path
    std::uintmax_t limit;
    std::string problem;
};

// Lays out each case under a folder of its own and expects its problem.
inline void expect_refusals(std::span<const RefusalCase> cases) {
    TempDir folder("kelvo-data");
    for (const auto& c : cases) {
        const std::filesystem::path path = folder.path() / c.name;
        c.make(path);
        EXPECT_EQ(problem_of(path, c.limit), c.problem) << c.name;
    }
}

}  // namespace kelvo::testing
