// The compact, ASCII-only JSON text of the settings file: one line, ", "
// between members and items, ": " after keys, nothing else between tokens,
// no line break at the end. Every character outside ASCII is a "\u" escape
// with lower-case hex digits (a surrogate pair beyond U+FFFF).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelvo::formats {

// Throws std::runtime_error when a text (key or value) is not valid UTF-8.
std::string write_compact_ascii_json(const nlohmann::ordered_json& value);

}  // namespace kelvo::formats
