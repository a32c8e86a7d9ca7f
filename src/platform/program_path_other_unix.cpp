// The program's own path on the Unix systems other than Linux, each the way
// it offers (macOS, FreeBSD, DragonFly, NetBSD); elsewhere a clear error.
#include "platform/program_path.hpp"

#include "platform/system_error_text.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#include <sys/types.h>
#include <sys/sysctl.h>

#include <cerrno>
#endif

namespace kelvo::platform {

namespace {

// The executable's path as the system names it; links may remain.
std::string executable_path() {
#if defined(__APPLE__)
    std::uint32_t size = 1024;
    std::string buffer(size, '\0');
    // Too small a buffer fails once and tells the size needed.
    if (::_NSGetExecutablePath(buffer.data(), &size) != 0) {
        buffer.assign(size, '\0');
        if (::_NSGetExecutablePath(buffer.data(), &size) != 0)
            throw std::runtime_error("cannot find the program's own path");
    }
    return buffer.c_str();
#elif defined(__FreeBSD__) || defined(__DragonFly__) || defined(__NetBSD__)
#if defined(__NetBSD__)
    int name[] = {CTL_KERN, KERN_PROC_ARGS, -1, KERN_PROC_PATHNAME};
#else
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
#endif
    std::size_t size = 0;
    if (::sysctl(name, 4, nullptr, &size, nullptr, 0) != 0)
        throw std::runtime_error("cannot find the program's own path: " + system_error_text(errno, "unknown error"));
    std::string buffer(size, '\0');
    if (::sysctl(name, 4, buffer.data(), &size, nullptr, 0) != 0)
        throw std::runtime_error("cannot find the program's own path: " + system_error_text(errno, "unknown error"));
    return buffer.c_str();
#else
    throw std::runtime_error("cannot find the program's own path on this system");
#endif
}

}  // namespace

std::filesystem::path program_folder() {
    std::error_code error;
    const auto exe = std::filesystem::canonical(executable_path(), error);
    if (error) throw std::runtime_error("cannot find the program's own path: " + error.message());
    return exe.parent_path();
}

}  // namespace kelvo::platform
