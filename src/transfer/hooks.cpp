#include "transfer/hooks.hpp"

#include "platform/console.hpp"

namespace kelvo::transfer {

Console stdout_console() {
    return Console{[](std::string_view text) {
        platform::write_console(text);
    }};
}

}  // namespace kelvo::transfer
