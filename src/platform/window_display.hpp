// Whether the system has a display a window could open on.
#pragma once

#include <optional>
#include <string>

namespace kelvo::platform {

// The reason when it is plain that no window could be shown, before any
// toolkit starts: on the systems whose windows go through X11 or Wayland,
// no toolkit platform chosen (QT_QPA_PLATFORM) and no display named. Then
// "neither DISPLAY nor WAYLAND_DISPLAY is set". nullopt otherwise, and
// always on the systems that have their own window system: whether a named
// display really opens only the toolkit can tell.
std::optional<std::string> missing_display_reason();

}  // namespace kelvo::platform
