/*
 * Puts the module's path before the system's reason, once only, and supplies a stock reason when
 * nothing is left of the system's own.
 */
#include "platform/loadable_module.hpp"

#include "platform/path_text.hpp"

namespace kelvo::platform {

std::string module_load_error_text(const std::filesystem::path& path, std::string reason) {
    const std::string prefix = utf8_of(path) + ": ";
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return prefix + (reason.empty() ? "cannot be loaded" : reason);
}

}  // namespace kelvo::platform
