// The system's words for an error number, for one-line reports.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::platform {

// The system's text for an errno value; `otherwise` when the value is 0
// (the library failed without saying why).
std::string system_error_text(int error_number, std::string_view otherwise);

}  // namespace kelvo::platform
