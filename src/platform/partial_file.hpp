// The private file a download is written to before it gets its final name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelvo::platform {

// Partial files (downloads and the settings file while they are written)
// are named ".{final name}.kelvo-partial-XXXXXX.tmp"; the
// start-up cleanup knows the program's own leftovers by that form.
inline constexpr const char* partial_file_marker = ".kelvo-partial-";
inline constexpr const char* partial_file_suffix = ".tmp";
bool is_partial_file_name(const std::string& name);

// Writes go through a buffer of about 1 MiB that the file owns (stdio's
// own would be 4 KiB whatever size is asked for), so a body that arrives in
// 16 KiB pieces reaches the system in few, large writes.
struct PartialFile {
    int fd = -1;
    std::string path;
    std::uint64_t written = 0;  // bytes handed to write_partial_file
    std::uint64_t flushed = 0;  // bytes whose write-back to disk has been started
    std::unique_ptr<char[]> buffer;
    std::size_t buffered = 0;   // bytes in buffer, not yet handed to the system
};

// Creates a new, uniquely named partial file in folder for the final file
// name. Throws std::system_error.
PartialFile create_partial_file(const std::string& folder, const std::string& final_name);

// Appends data; false on a write error (errno tells why). Starts the
// write-back to disk every 8 MiB, so that the flush at the end does not
// wait for the whole file.
bool write_partial_file(PartialFile& partial, const char* data, std::size_t size);

// Hands the buffered data to the system, so the file on disk holds every
// byte counted in written (a broken transfer is kept this way for resuming).
bool flush_partial_file(PartialFile& partial);

// Empties the file and starts it again from byte 0.
bool rewind_partial_file(PartialFile& partial);

// Flushes the data to disk, closes the file and gives it its final name.
// Throws std::system_error; the partial file is removed then.
void commit_partial_file(PartialFile& partial, const std::string& final_path);

// Closes and removes the partial file. Never throws.
void discard_partial_file(PartialFile& partial) noexcept;

}  // namespace kelvo::platform
