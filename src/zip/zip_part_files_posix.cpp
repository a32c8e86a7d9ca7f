#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "storage/file_problems.hpp"
#include "zip/zip_member_reader.hpp"

namespace kelvo::zip {

namespace {

// Closes a descriptor on every way out of a read.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

ZipParts zip_part_files(const std::vector<std::filesystem::path>& paths, ZipPosition directory_start) {
    ZipParts parts;
    parts.data_end = directory_start;
    for (const auto& path : paths) {
        struct stat status {};
        std::string problem;
        if (::stat(path.c_str(), &status) != 0) {
            problem = errno == ENOENT ? std::string(storage::file_missing_text) : storage::system_error_text(errno, "cannot be read");
        } else if (!S_ISREG(status.st_mode)) {
            problem = "not a regular file";
        }
        parts.sizes.push_back(problem.empty() ? static_cast<std::uint64_t>(status.st_size) : 0);
        parts.unreadable.push_back(problem);
    }
    parts.read = [paths](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        const Descriptor file{::open(paths[part].c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) throw ZipError(storage::system_error_text(errno, "the file cannot be opened"));
        for (std::size_t got = 0; got < out.size();) {
            const ssize_t n = ::pread(file.fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw ZipError(storage::system_error_text(errno, "a read failed"));
            // The size was taken at the start: a file that shrank meanwhile.
            if (n == 0) throw ZipError("the file ended early while it was read");
            got += static_cast<std::size_t>(n);
        }
    };
    return parts;
}

}  // namespace kelvo::zip
