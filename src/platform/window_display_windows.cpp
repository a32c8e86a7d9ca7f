#include "platform/window_display.hpp"

namespace kelvo::platform {

// Windows always has its window system; whether a window opens, the toolkit tells.
std::optional<std::string> missing_display_reason() { return std::nullopt; }

}  // namespace kelvo::platform
