#include "transfer/hooks.hpp"

#include <cstdio>

namespace kelvo::transfer {

Console stdout_console() {
    return Console{[](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }};
}

}  // namespace kelvo::transfer
