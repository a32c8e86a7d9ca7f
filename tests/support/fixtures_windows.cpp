// The fixtures' Windows halves: a temporary folder, a socket's port, the
// environment, and archives made in process (no zip or touch tool can be
// started under wine: the member's time goes into the headers directly). A
// file size limit has no Windows form: its tests are POSIX's.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "support/fixtures.hpp"
#include "support/zip_writer.hpp"

namespace kelvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    std::random_device entropy;
    for (int tries = 0; tries < 100; ++tries) {
        const fs::path folder =
            fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                         std::to_string(entropy() % 1000000));
        std::error_code error;
        if (fs::create_directory(folder, error)) {
            // With "/" between its names, as users type a save folder
            // ("d:/temp") and as the tests put names after it.
            path_ = fs::path(folder.generic_string());
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

int closed_port() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    ::closesocket(s);
    ::WSACleanup();
    return ntohs(address.sin_port);
}

void set_env(const char* name, const char* value) {
    // An empty value removes a variable in the C runtime: the process's own
    // block keeps it, as a POSIX environment does.
    _putenv_s(name, value);
    ::SetEnvironmentVariableA(name, value);
}

void unset_env(const char* name) {
    _putenv_s(name, "");
    ::SetEnvironmentVariableA(name, nullptr);
}

std::vector<std::string> make_zip(const fs::path& folder, const std::string& name,
                                  const std::vector<ZipContent>& members, const std::vector<std::string>& options) {
    return write_zip(folder, name, members, zip_writer_options(options));
}

// A user on Windows, but under wine the process may be Unix's root, which
// writes a read-only file as any: probe it once.
bool runs_as_root() {
    static const bool writes_read_only_files = [] {
        const TempDir folder("kelvo-rights");
        const fs::path probe = folder.path() / "read-only";
        write_file(probe, "x");
        fs::permissions(probe, fs::perms::owner_read);
        const HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool opened = handle != INVALID_HANDLE_VALUE;
        if (opened) ::CloseHandle(handle);
        fs::permissions(probe, fs::perms::owner_all);
        return opened;
    }();
    return writes_read_only_files;
}

}  // namespace kelvo::testing
