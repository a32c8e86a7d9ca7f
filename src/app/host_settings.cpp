/*
 * Supplies the process environment as the lookup from which the hosts are built.
 */
#include "app/host_settings.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvo::app {

addressing::Hosts hosts_from_environment() {
    return addressing::hosts_from_settings([](std::string_view variable) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise.
        const char* value = std::getenv(std::string(variable).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    });
}

}  // namespace kelvo::app
