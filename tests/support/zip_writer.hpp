// An in-process writer of the ZIP archives that the fixtures otherwise make
// with Info-ZIP's zip ("zip -q -X [options] name.zip members..."), for the
// builds where no zip tool can be started (the Windows unit tests under
// wine). It lays the archive out the way zip does, byte for byte, for the
// options the fixtures use: "-0" (store), the default deflate ("-6", with
// zlib's deflate: the compressed bytes and their sizes may differ from
// zip's own), "-fz" (ZIP64 records for every member and the end), and
// "-s SIZE" (split volumes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.hpp"

namespace kelvo::testing {

struct ZipWriterOptions {
    bool store = false;            // "-0"
    bool force_zip64 = false;      // "-fz"
    std::uint64_t split_size = 0;  // "-s SIZE" in bytes; 0: one file
    std::string password;          // "-P PASSWORD"; empty: not encrypted
};

// zip's size notation: a number with "k", "m" or "g" (1024-based), e.g.
// "64k" is 65536. Throws std::invalid_argument on any other text.
std::uint64_t zip_split_size(std::string_view text);

// The options of a zip command line; throws std::invalid_argument on any
// option this writer does not make.
ZipWriterOptions zip_writer_options(const std::vector<std::string>& options);

// The DOS date and time (date in the high 16 bits) of a local time given as
// "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (as touch -d takes it); empty:
// now, in local time.
std::uint32_t dos_date_time(std::string_view modified);

// The archive's files in order, each its name and bytes: the volumes
// "{name}.z01", "{name}.z02", ... and "{name}.zip" last.
struct ZipFile {
    std::string name;
    std::string bytes;
};
std::vector<ZipFile> zip_archive_files(const std::string& name, const std::vector<ZipContent>& members,
                                       const ZipWriterOptions& options);

// Writes the archive into folder as make_zip does (removing an earlier
// archive of that name first) and returns its file names, ".zip" first,
// then the volumes in order.
std::vector<std::string> write_zip(const std::filesystem::path& folder, const std::string& name,
                                   const std::vector<ZipContent>& members, const ZipWriterOptions& options);

}  // namespace kelvo::testing
