// Internal to the partial file's sources: what the shared buffering and the
// resume record's form ask of the system's own half. Nothing outside
// partial_file*.cpp includes it.
#pragma once

#include <cstddef>
#include <string>

#include "storage/partial_file.hpp"

namespace kelvo::storage::partial_io {

// Writes all of data at the file's position, across short writes and
// signals; false with errno set on a failure.
bool write_all(FileHandle file, const char* data, std::size_t size);

// The resume record's stored form: "kelvo-patch 1", total, final name and
// validator, one a line.
std::string record_text(const std::string& final_name, const ResumeRecord& record);
// The record a stored form holds, when it is a whole one for final_name;
// else an empty record.
ResumeRecord record_of_text(const std::string& text, const std::string& final_name);

}  // namespace kelvo::storage::partial_io
