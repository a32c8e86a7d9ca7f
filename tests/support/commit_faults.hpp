// A commit that fails as a full disk would at the moment of the data's
// sync, which cannot be arranged on a real disk without root.
#pragma once

#include <string>

#include "storage/commit_steps.hpp"

namespace kelvo::testing {

// The system's commit steps, but the data sync of every file with this
// final name (the last segment of its path) fails with ENOSPC.
storage::CommitSteps failing_commit_steps(const std::string& final_name);

// Names the final file whose commit fails in the program built for these
// tests (commit_fault_main.cpp); the shipped program reads no such variable.
inline constexpr const char* fail_commit_variable = "KELVO_TEST_FAIL_COMMIT";

// That program: the batch downloader whose commits fail as the variable says.
std::string commit_faults_binary();

}  // namespace kelvo::testing
