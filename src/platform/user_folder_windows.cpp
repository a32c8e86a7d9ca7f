// The user's settings on Windows: the roaming application data folder.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/user_folder.hpp"

namespace kelvo::platform {

std::filesystem::path user_config_folder() {
    const DWORD size = ::GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (size > 1) {
        std::wstring value(size, L'\0');
        const DWORD written = ::GetEnvironmentVariableW(L"APPDATA", value.data(), size);
        value.resize(written);
        std::filesystem::path folder(value);
        if (written != 0 && written < size && folder.is_absolute()) return folder;
    }
    throw std::runtime_error("APPDATA names no folder");
}

}  // namespace kelvo::platform
