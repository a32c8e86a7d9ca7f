/*
 * Looks the number up in the generic category, so it must be an errno value.
 */
#include "platform/system_error_text.hpp"

#include <system_error>

namespace kelvo::platform {

std::string system_error_text(int error_number, std::string_view otherwise) {
    return error_number != 0 ? std::generic_category().message(error_number) : std::string(otherwise);
}

}  // namespace kelvo::platform
