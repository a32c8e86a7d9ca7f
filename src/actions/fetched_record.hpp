// The record of the archives the date check fetched into the working folder:
// one file name a line in ".kelvo-fetched". The start-up cleanup removes
// only what is recorded there, so the user's own archives of the same
// suffixes stay.
#pragma once

#include <filesystem>
#include <string>

namespace kelvo::actions {

inline constexpr const char* fetched_record_name = ".kelvo-fetched";

// Appends the name to the record in folder. Throws std::runtime_error when
// the record cannot be written.
void record_fetched(const std::filesystem::path& folder, const std::string& file_name);

}  // namespace kelvo::actions
