// The user's folders on Windows: the roaming application data folder for
// settings, the local one for caches, the known Downloads folder.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>

#include "platform/user_folder.hpp"

namespace kelvo::platform {

namespace {

// The absolute folder an environment variable names, or throws.
std::filesystem::path folder_of_variable(const wchar_t* name, const char* shown) {
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size > 1) {
        std::wstring value(size, L'\0');
        const DWORD written = ::GetEnvironmentVariableW(name, value.data(), size);
        value.resize(written);
        std::filesystem::path folder(value);
        if (written != 0 && written < size && folder.is_absolute()) return folder;
    }
    throw std::runtime_error(std::string(shown) + " names no folder");
}

}  // namespace

std::filesystem::path user_config_folder() { return folder_of_variable(L"APPDATA", "APPDATA"); }

std::filesystem::path user_cache_folder() { return folder_of_variable(L"LOCALAPPDATA", "LOCALAPPDATA"); }

std::filesystem::path user_download_folder() {
    PWSTR known = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &known) == S_OK) {
        std::filesystem::path folder(known);
        ::CoTaskMemFree(known);
        return folder;
    }
    ::CoTaskMemFree(known);
    return folder_of_variable(L"USERPROFILE", "USERPROFILE") / "Downloads";
}

}  // namespace kelvo::platform
