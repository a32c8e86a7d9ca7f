#include "platform/locale.hpp"

#include <clocale>

namespace kelvo::platform {

void keep_c_numbers_and_messages() {
    std::setlocale(LC_NUMERIC, "C");
    // A POSIX category; systems without it do not translate those texts.
#ifdef LC_MESSAGES
    std::setlocale(LC_MESSAGES, "C");
#endif
}

}  // namespace kelvo::platform
