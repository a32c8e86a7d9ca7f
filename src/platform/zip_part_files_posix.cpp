/*
 * Opens each part of a zip archive at construction and serves reads at given offsets through
 * parts_.read until the destructor closes the descriptors. A part that cannot be used does not
 * throw here: its problem is recorded in parts_.unreadable. Failures during a read throw ZipError.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_problems.hpp"
#include "platform/zip_member_reader.hpp"

namespace kelvo::platform {

ZipPartFiles::ZipPartFiles(const std::vector<std::filesystem::path>& paths, std::uint64_t directory_offset) {
    parts_.data_limit = directory_offset;
    for (const auto& path : paths) {
        std::string problem;
        std::uint64_t size = 0;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd < 0) {
            problem = errno == ENOENT ? std::string(file_missing_text) : system_error_text(errno, "cannot be opened");
        } else if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            problem = "not a regular file";
        } else {
            size = static_cast<std::uint64_t>(status.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        }
        // Pushed even when it is -1, so that one part number indexes descriptors_, sizes and
        // unreadable alike.
        descriptors_.push_back(fd);
        parts_.sizes.push_back(problem.empty() ? size : 0);
        parts_.unreadable.push_back(problem);
    }
    // Captures this, so the function must not outlive the object or be called once it has moved.
    parts_.read = [this](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        for (std::size_t got = 0; got < out.size();) {
            const ssize_t n = ::pread(descriptors_[part], out.data() + got, out.size() - got,
                                      static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw ZipError(system_error_text(errno, "a read failed"));
            // The size was taken at the start: a file that shrinks meanwhile.
            if (n == 0) throw ZipError("the file ended early while it was read");
            // pread may return less than asked: if 60 of 100 bytes come, the next round asks for
            // 40 at offset + 60.
            got += static_cast<std::size_t>(n);
        }
    };
}

ZipPartFiles::~ZipPartFiles() {
    for (const int fd : descriptors_) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace kelvo::platform
