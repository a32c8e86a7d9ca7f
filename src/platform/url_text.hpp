// Text that goes into an address: percent-encoding by libcurl.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::platform {

// The text as one path segment: every byte but the unreserved ones (ASCII
// letters, digits, "-", ".", "_", "~") percent-encoded, so that no "/",
// "?", "#" or "%" in it can change which file an address names. A text of
// only unreserved bytes comes back unchanged. Throws std::bad_alloc.
std::string percent_encoded_segment(std::string_view text);

}  // namespace kelvo::platform
