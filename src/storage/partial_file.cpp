// The partial file's name pattern; the same on every system. Creating and
// writing the file is in the system's own file.
#include "storage/partial_file.hpp"

#include <cstdint>

namespace kelvo::storage {

bool is_partial_file_name(const std::string& name) {
    const std::string suffix = partial_file_suffix;
    return name.size() > suffix.size() && name.front() == '.' &&
           name.find(partial_file_marker) != std::string::npos &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_resumable_partial_name(const std::string& name) {
    const std::string marker = partial_file_marker;
    const std::string suffix = partial_file_suffix;
    if (name.size() != marker.size() + 16 + suffix.size()) return false;
    if (name.compare(0, marker.size(), marker) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = marker.size(); i < marker.size() + 16; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string resumable_partial_name(const std::string& final_name) {
    // 64-bit FNV-1a: short and stable; a clash of two final names in one
    // folder is caught by the final name stored in the resume record.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : final_name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = digits[hash & 0xf];
    return partial_file_marker + hex + partial_file_suffix;
}

}  // namespace kelvo::storage
