// The program's own path on Windows: the module file name of the .exe.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/program_path.hpp"
#include "platform/text_windows.hpp"

namespace kelvo::platform {

std::filesystem::path program_folder() {
    // A path may be far longer than MAX_PATH: grow until it fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (size == 0)
            throw std::runtime_error("cannot find the program's own path: error " + std::to_string(::GetLastError()));
        if (size < name.size()) {
            name.resize(size);
            break;
        }
        name.resize(name.size() * 2);
    }
    // The system may give the "\\?\" form; the program's messages show the plain one.
    if (name.rfind(L"\\\\?\\", 0) == 0 && name.rfind(L"\\\\?\\UNC\\", 0) != 0) name.erase(0, 4);
    return std::filesystem::path(name).parent_path();
}

}  // namespace kelvo::platform
