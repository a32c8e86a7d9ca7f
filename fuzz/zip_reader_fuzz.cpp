// Feeds arbitrary bytes to the ZIP directory reader: it must return or throw
// ZipError, and nothing else (any other exception aborts the run).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zip/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvo::zip;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto entries = read_zip_directory_from_bytes(bytes);
        // Each entry takes at least a fixed header of the input.
        if (entries.size() * 46 > size) __builtin_trap();
        for (const auto& entry : entries) {
            if (entry.name.size() > size) __builtin_trap();
            (void)dos_date(entry.dos_date);
        }
        if (!entries.empty()) (void)find_zip_entry(entries, entries.back().name);
    } catch (const ZipError&) {
    }
    return 0;
}
