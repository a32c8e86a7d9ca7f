/*
 * Walks a JSON value recursively and appends its text to one string handed down by reference.
 * append_value writes the structure, append_string quotes keys and texts alike, and
 * next_code_point decodes the UTF-8 beneath it. A malformed byte ends the walk with an exception,
 * and the text built so far is lost with it, so a caller gets the complete text or none. Members
 * keep the order in which ordered_json holds them.
 */
#include "formats/json_writer.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace kelvo::formats {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The unit must fit in 16 bits: higher bits are masked off silently, so append_string splits
// larger code points first. For example 0xe9 gives the digits 0, 0, e, 9.
void append_u_escape(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += hex_digits[(unit >> 12) & 0xf];
    out += hex_digits[(unit >> 8) & 0xf];
    out += hex_digits[(unit >> 4) & 0xf];
    out += hex_digits[unit & 0xf];
}

// Quotes only the bytes before the bad sequence, which are already decoded, so the message is
// itself valid UTF-8. The position counts from 0 and names the lead byte, even when a later byte
// is the wrong one.
[[noreturn]] void invalid_utf8(std::string_view text, std::size_t at) {
    throw std::runtime_error("the text \"" + std::string(text.substr(0, at)) +
                             "...\" is not valid UTF-8 (bad byte at position " + std::to_string(at) + ")");
}

// Decodes one code point strictly (no overlong forms, no surrogates, nothing
// beyond U+10FFFF) and advances i past it.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
    // Plain char may be signed, and a byte such as 0xc3 would then compare as negative in the
    // range tests below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    std::uint32_t cp;
    std::uint32_t min;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, cp = lead & 0x1f, min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, cp = lead & 0x0f, min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        // Here arrive stray continuation bytes (0x80 to 0xbf), 0xc0 and 0xc1, which could only
        // begin overlong forms, and 0xf5 upward, which lies beyond U+10FFFF.
        invalid_utf8(text, i);
    }
    // Must come before the loop, because byte() checks no bounds. The subtraction cannot wrap
    // while i is below the size.
    if (text.size() - i < length) invalid_utf8(text, i);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xc0) != 0x80) invalid_utf8(text, i);
        cp = (cp << 6) | (c & 0x3f);
    }
    // The lead byte alone does not rule these out: e0 80 af decodes to 0x2f, below the minimum
    // 0x800, and ed a0 80 to the surrogate 0xd800.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) invalid_utf8(text, i);
    i += length;
    return cp;
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t cp = next_code_point(text, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // DEL is escaped too, though JSON allows it raw: the file then
                // holds printable ASCII only.
                if (cp < 0x20 || cp == 0x7f) {
                    append_u_escape(out, cp);
                } else if (cp < 0x80) {
                    out += static_cast<char>(cp);
                } else if (cp < 0x10000) {
                    append_u_escape(out, cp);
                } else {
                    // At most 20 bits remain, ten for each half. U+1F600 leaves 0xf600, whose
                    // upper bits 0x3d give d83d and lower bits 0x200 give de00.
                    const std::uint32_t v = cp - 0x10000;
                    append_u_escape(out, 0xd800 + (v >> 10));
                    append_u_escape(out, 0xdc00 + (v & 0x3ff));
                }
        }
    }
    out += '"';
}

void append_value(std::string& out, const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ", ";
                first = false;
                append_string(out, key);
                out += ": ";
                append_value(out, member);
            }
            out += '}';
            break;
        }
        case nlohmann::ordered_json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                append_value(out, item);
            }
            out += ']';
            break;
        }
        case nlohmann::ordered_json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            break;
        case nlohmann::ordered_json::value_t::binary:
            throw std::runtime_error("binary values have no JSON text");
        // A number that is not finite comes out as null, as the library dumps it.
        default:
            // null, booleans and numbers are ASCII already; the library's text is exact.
            out += value.dump();
    }
}

}  // namespace

std::string write_compact_ascii_json(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace kelvo::formats
