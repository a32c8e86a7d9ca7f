// Feeds arbitrary parts of a split archive to the member reader and check:
// each member must come out intact, damaged or not checkable, and nothing
// else (any exception but ZipError from the directory aborts the run); and
// to the structural check, whose faults must name parts of the archive.
//
// An input is one byte (the number of parts less one, modulo 4), the sizes
// of all parts but the last as 16-bit little-endian numbers, then the parts'
// bytes; the last part holds the end record (see make_member_seeds.py).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/zip_check.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_reader.hpp"

namespace {

using namespace kelvo::zip;

// Parts named beyond the ones given are missing; more than this are not
// looked at (the caller refuses such a count before it checks).
constexpr std::uint64_t max_parts = 8;
// Enough members to cover every way through; the rest repeat them.
constexpr std::size_t max_members = 32;

std::vector<std::string_view> split(std::string_view input) {
    std::vector<std::string_view> parts;
    if (input.empty()) return parts;
    const std::size_t leading = static_cast<unsigned char>(input[0]) % 4;
    input.remove_prefix(1);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < leading; ++i) {
        if (input.size() < 2) return parts;
        sizes.push_back(static_cast<unsigned char>(input[0]) | static_cast<std::size_t>(static_cast<unsigned char>(input[1])) << 8);
        input.remove_prefix(2);
    }
    for (const std::size_t size : sizes) {
        const std::size_t taken = size < input.size() ? size : input.size();
        parts.push_back(input.substr(0, taken));
        input.remove_prefix(taken);
    }
    parts.push_back(input);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string_view> given = split(std::string_view(reinterpret_cast<const char*>(data), size));
    if (given.empty()) return 0;
    // A directory may begin in one of the leading parts given.
    const std::size_t leading = given.size() - 1;
    ZipEarlierParts earlier;
    earlier.size = [&](std::uint64_t part) -> std::uint64_t {
        if (part >= leading) throw ZipError("the file is missing");
        return given[part].size();
    };
    earlier.read = [&](std::uint64_t part, std::uint64_t offset, std::uint64_t length) {
        // Only bytes inside a part whose size was asked for.
        if (part >= leading || offset > given[part].size() || given[part].size() - offset < length) __builtin_trap();
        return std::string(given[part].substr(offset, length));
    };
    ZipArchive archive;
    try {
        archive = read_split_zip_archive_from_bytes(given.back(), earlier);
    } catch (const ZipError&) {
        return 0;
    }
    if (archive.last_part >= max_parts) return 0;

    // The leading parts given fill parts 0, 1, ...; the last one given is
    // the archive's last part.
    const std::uint64_t count = archive.last_part + 1;
    std::vector<std::string_view> bytes(count);
    ZipParts parts;
    parts.data_end = zip_directory_start(archive);
    for (std::uint64_t k = 0; k < count; ++k) {
        const bool last = k + 1 == count;
        const bool present = last || k + 1 < given.size();
        bytes[k] = last ? given.back() : present ? given[k] : std::string_view();
        parts.sizes.push_back(bytes[k].size());
        parts.unreadable.emplace_back(present ? "" : "the file is missing");
    }
    parts.read = [&bytes](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        // The reader asks only for bytes inside a readable part.
        if (part >= bytes.size() || offset > bytes[part].size() || bytes[part].size() - offset < out.size()) {
            __builtin_trap();
        }
        bytes[part].copy(out.data(), out.size(), offset);
    };

    const std::vector<ZipPosition> ends = zip_member_ends(archive);
    for (std::size_t i = 0; i < archive.entries.size() && i < max_members; ++i) {
        const ZipMemberCheck check = check_zip_member(parts, archive.entries[i], ends[i]);
        if (check.first_part > check.last_part && check.state != ZipMemberState::damaged) __builtin_trap();
        if (check.last_part >= count && check.state != ZipMemberState::damaged) __builtin_trap();
        if ((check.state == ZipMemberState::intact) != check.reason.empty()) __builtin_trap();
    }
    // The structural check of all members: each fault names a member and
    // at least one part, all of them parts of the archive.
    for (const ZipLayoutFault& fault : check_zip_layout(parts, archive)) {
        if (fault.member >= archive.entries.size() || fault.parts.empty() || fault.reason.empty()) __builtin_trap();
        for (const std::uint64_t part : fault.parts) {
            if (part >= count) __builtin_trap();
        }
    }
    return 0;
}
