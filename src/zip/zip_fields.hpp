// Little-endian fields of a ZIP record in a buffer, for the ZIP readers.
// Every access is bounds-checked, so a check missed elsewhere ends in a
// ZipError rather than a read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zip/zip_reader.hpp"

namespace kelvo::zip::zip_fields {

[[noreturn]] inline void fail(const char* reason) { throw ZipError(reason); }

struct Fields {
    std::string_view bytes;

    std::uint64_t get(std::uint64_t at, std::size_t width) const {
        if (at > bytes.size() || bytes.size() - at < width) fail("a record is cut short");
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;) {
            value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(at) + i]);
        }
        return value;
    }
    std::uint16_t u16(std::uint64_t at) const { return static_cast<std::uint16_t>(get(at, 2)); }
    std::uint32_t u32(std::uint64_t at) const { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint64_t u64(std::uint64_t at) const { return get(at, 8); }
    std::string_view slice(std::uint64_t at, std::uint64_t length) const {
        if (at > bytes.size() || bytes.size() - at < length) fail("a record is cut short");
        return bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
    }
};

inline constexpr std::uint16_t zip64_extra_id = 0x0001;
inline constexpr std::uint32_t saturated32 = 0xffffffff;

// The data of the first extra field with this id in a record's extra
// fields, as every reader takes it; nullopt when there is none. Throws
// ZipError when any field runs past the extra fields' end.
inline std::optional<std::string_view> find_extra_field(Fields extra, std::uint16_t wanted) {
    std::optional<std::string_view> found;
    for (std::uint64_t x = 0; x < extra.bytes.size();) {
        if (extra.bytes.size() - x < 4) fail("an extra field runs past its entry");
        const std::uint16_t id = extra.u16(x);
        const std::uint16_t size = extra.u16(x + 2);
        if (size > extra.bytes.size() - x - 4) fail("an extra field runs past its entry");
        if (id == wanted && !found) found = extra.slice(x + 4, size);
        x += 4 + std::uint64_t{size};
    }
    return found;
}

}  // namespace kelvo::zip::zip_fields
