// Loadable modules on Windows: LoadLibraryExW, the module's own folder
// searched first for the libraries it needs.
#include <windows.h>

#include <stdexcept>

#include "platform/loadable_module.hpp"
#include "platform/text_windows.hpp"

namespace kelvo::platform {

namespace {

std::string last_error() {
    // Read before anything else, because the calls below may set a new last error.
    const DWORD code = ::GetLastError();
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address in text, which is why the address of
    // the pointer is passed and LocalFree has to release it.
    const DWORD size = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = size != 0 ? windows::utf8_of_wide(std::wstring_view(text, size)) : std::string();
    if (text != nullptr) ::LocalFree(text);
    if (reason.empty()) reason = "error " + std::to_string(code);
    // System texts usually end in a full stop and a line break; without them the reason fits a
    // one-line message, "Access is denied.\r\n" becoming "Access is denied".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

}  // namespace

void* load_module_entry(const std::filesystem::path& path, const char* entry) {
    // The altered search order is defined for an absolute path only, so callers must pass one.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) throw std::runtime_error(module_load_error_text(path, last_error()));
    void* address = reinterpret_cast<void*>(::GetProcAddress(module, entry));
    if (address == nullptr) throw std::runtime_error(module_load_error_text(path, std::string("no entry point ") + entry));
    return address;
}

}  // namespace kelvo::platform
