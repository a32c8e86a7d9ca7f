// The private file a download is written to before it gets its final name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/file_handle.hpp"

namespace kelvo::storage {

// Partial files are named in one of two forms, both matched by
// is_partial_file_name:
// - a download's: ".kelvo-partial-{16 hex digits}.tmp", the digits a hash of
//   the final name, so that the name is short whatever the final name's
//   length (up to the usual 255 bytes) and there is at most one per final
//   name and folder. It outlives the run that wrote it, for the next one to
//   continue (see open_resumable_partial);
// - the settings file's while it is written: ".{final name}.kelvo-partial-XXXXXX.tmp",
//   unique for each write, and never of use after its run.
inline constexpr const char* partial_file_marker = ".kelvo-partial-";
inline constexpr const char* partial_file_suffix = ".tmp";
bool is_partial_file_name(const std::string& name);
// Whether the name has the download's form, the one a later run continues.
bool is_resumable_partial_name(const std::string& name);
// The download's partial-file name for a final file name.
std::string resumable_partial_name(const std::string& final_name);

// Writes go through a buffer of about 1 MiB that the file owns (stdio's
// own would be 4 KiB whatever size is asked for), so a body that arrives in
// 16 KiB pieces reaches the system in few, large writes.
struct PartialFile {
    FileHandle file;
    std::string path;
    std::uint64_t written = 0;  // bytes handed to write_partial_file
    std::uint64_t flushed = 0;  // bytes whose write-back to disk has been started
    std::unique_ptr<char[]> buffer;
    std::size_t buffered = 0;   // bytes in buffer, not yet handed to the system
    bool has_record = false;    // a resume record may be stored with the file
};

// What a kept partial file's bytes are: the body of the answer that named
// validator, of total bytes in all (0: unknown). Stored with the file as
// the extended attribute "user.kelvo-patch.resume" ("kelvo-patch 1",
// total, final name and validator, one a line); a file system without
// extended attributes keeps nothing, and its partial files are written
// again from byte 0 each time.
struct ResumeRecord {
    std::string validator;  // empty: the bytes cannot be continued
    std::int64_t total = 0;
};

// Another process holds the partial file of the same final name.
inline constexpr const char* partial_file_busy_text =
    "another kelvo-patch is downloading this file into the same folder";

// Opens, creating it if need be, the download's partial file of final_name
// in folder, and locks it (flock) for as long as it stays open, also while
// it waits for its commit. When it holds bytes and a record for final_name
// with a validator, they are kept, written counts them and record tells
// them; else the file is emptied. Throws std::system_error, with
// partial_file_busy_text when another process holds the lock.
PartialFile open_resumable_partial(const std::string& folder, const std::string& final_name, ResumeRecord& record);

// Stores the record with the file (best effort: false when it cannot be
// stored); an empty validator removes it. Storing costs a metadata write,
// so a download stores it only once its file is worth continuing (see
// worth_a_record) or when it keeps the file.
bool store_resume_record(PartialFile& partial, const std::string& final_name, const ResumeRecord& record);

// Whether the bytes so far are enough that a killed run should leave a
// record for the next one to continue them (8 MiB); a smaller file is
// simply fetched again.
bool worth_a_record(const PartialFile& partial);

// Writes out the buffer and closes the file, which stays on disk for a
// later run; the lock goes with the close. Never throws.
void keep_partial_file(PartialFile& partial) noexcept;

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

// Starts writing the file's bytes from byte `from` to its end to disk,
// without waiting for them (where the system can; nothing elsewhere).
void start_write_back(const PartialFile& partial, std::uint64_t from);

// Removes and closes the partial file (in this order, so nobody else can
// take it up in between). Never throws.
void discard_partial_file(PartialFile& partial) noexcept;

}  // namespace kelvo::storage
