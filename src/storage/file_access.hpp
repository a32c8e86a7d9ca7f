// What the system allows on an existing file, and how the program's readers
// open one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kelvo::storage {

// Whether the existing file at path may be written, asked without changing
// it and without creating it: empty when it may, else the system's reason
// (in the generic category, so its message is the errno text), e.g. for a
// read-only or missing file.
std::error_code check_writable(const std::filesystem::path& path);

// False when the system says the existing folder may not be written to (no
// right to, or a read-only file system); true otherwise, a missing folder too.
bool folder_may_be_written(const std::filesystem::path& folder);

// The existing file at path opened for reading in binary mode, letting
// others write, rename and remove it meanwhile (on Windows too, where a
// plain fopen would keep a waiting partial file from its final name);
// nullptr with errno set when it cannot be opened.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Moves the stream to the byte at offset, files beyond 2 GiB included;
// false with errno set.
bool seek_file(std::FILE* file, std::uint64_t offset);

// Moves the stream to the file's end and returns that offset, the file's
// size; -1 with errno set.
std::int64_t seek_file_end(std::FILE* file);

}  // namespace kelvo::storage
