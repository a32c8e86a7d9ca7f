/*
 * Judges by environment variables alone, without trying to connect to a display; one that is set
 * but empty counts as unset.
 */
#include "platform/window_display.hpp"

#include <cstdlib>

namespace kelvo::platform {

namespace {

// Without a caller on Apple systems, where the #if below drops the check.
[[maybe_unused]] bool set_and_not_empty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

std::optional<std::string> missing_display_reason() {
#if defined(__unix__) && !defined(__APPLE__)
    if (!set_and_not_empty("QT_QPA_PLATFORM") && !set_and_not_empty("DISPLAY") &&
        !set_and_not_empty("WAYLAND_DISPLAY"))
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
#endif
    return std::nullopt;
}

}  // namespace kelvo::platform
