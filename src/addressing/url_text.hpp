// Text that goes into an address: percent-encoding and the reading of an
// address's parts, both by libcurl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::addressing {

// The text as one path segment: every byte but the unreserved ones (ASCII
// letters, digits, "-", ".", "_", "~") percent-encoded, so that no "/",
// "?", "#" or "%" in it can change which file an address names. A text of
// only unreserved bytes comes back unchanged. Throws std::bad_alloc.
std::string percent_encoded_segment(std::string_view text);

// An absolute address split as libcurl's URL parser reads it; a part that
// is absent is nullopt (the scheme is lower-cased, the path is "/" at least).
struct AddressParts {
    std::string scheme;
    std::optional<std::string> user, password;
    std::string host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query, fragment;
};

// Throws std::invalid_argument with the parser's reason in lower case ("bad
// hostname", "no host part in the URL", ...) for a text it cannot read; a
// port outside 1 to 65535 is told in words of its own.
AddressParts address_parts(const std::string& address);

}  // namespace kelvo::addressing
