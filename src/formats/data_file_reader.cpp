/*
 * Reads a whole file into memory under a size limit, reporting failures as DataFileProblem. Checks
 * by path come first, and the limit is enforced again while reading.
 */
#include "formats/data_file_reader.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "storage/file_access.hpp"
#include "storage/file_problems.hpp"

namespace kelvo::formats {

namespace {

std::string size_text(std::uintmax_t bytes) {
    // 2097152 gives "2 MiB", 1500000 gives "1500000 bytes".
    if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string too_large(std::uintmax_t limit) { return "cannot be read: it is larger than " + size_text(limit); }

}  // namespace

std::string read_data_file(const std::filesystem::path& path, std::uintmax_t limit) {
    if (auto problem = storage::absent_file_problem(path)) throw DataFileProblem(*problem);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Checked before opening, since opening a pipe could block. A failed status query is left for
    // the open to report.
    if (!ec && !std::filesystem::is_regular_file(status))
        throw DataFileProblem("cannot be read: it is not a regular file");
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > limit) throw DataFileProblem(too_large(limit));

    // Cleared so that an earlier call's error is not reported for this open.
    errno = 0;
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(storage::open_for_reading(path), std::fclose);
    if (!file) throw DataFileProblem("cannot be opened: " + storage::system_error_text(errno, "unknown error"));
    // Read to the end, not to the size seen: the file may have changed since.
    std::string content;
    content.reserve(ec ? 0 : static_cast<std::size_t>(size));
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        content.append(chunk, got);
        // Tested after each chunk, so at most 64 KiB beyond the limit is held; exactly the limit
        // is accepted.
        if (content.size() > limit) throw DataFileProblem(too_large(limit));
        // A short count means end of file or an error; ferror tells them apart below.
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get()) != 0)
        throw DataFileProblem("cannot be read: " + storage::system_error_text(errno, "unknown error"));
    return content;
}

}  // namespace kelvo::formats
