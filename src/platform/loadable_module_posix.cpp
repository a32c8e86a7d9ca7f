// Loadable modules on the Unix systems: dlopen.
#include <dlfcn.h>

#include <stdexcept>

#include "platform/loadable_module.hpp"

namespace kelvo::platform {

namespace {

std::string last_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "";
}

}  // namespace

void* load_module_entry(const std::filesystem::path& path, const char* entry) {
    // Bound now, so that a module that does not fit the program fails here
    // with a reason rather than later in the middle of a run.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(module_load_error_text(path, last_error()));
    ::dlerror();
    void* address = ::dlsym(module, entry);
    if (address == nullptr) {
        std::string reason = last_error();
        if (reason.empty()) reason = std::string("no entry point ") + entry;
        throw std::runtime_error(module_load_error_text(path, reason));
    }
    return address;
}

}  // namespace kelvo::platform
