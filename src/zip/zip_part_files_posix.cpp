#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "storage/file_problems.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_read_ahead.hpp"

namespace kelvo::zip {

namespace {

// Closes a descriptor on every way out of a read.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads `out.size()` bytes at `offset`; empty when it did, else why not.
// The sizes were taken before: a file that ends early shrank meanwhile.
std::string read_fully_at(int fd, std::uint64_t offset, std::span<char> out) {
    for (std::size_t got = 0; got < out.size();) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return storage::system_error_text(errno, "a read failed");
        if (n == 0) return "the file ended early while it was read";
        got += static_cast<std::size_t>(n);
    }
    return {};
}

// The part's file under its name, else the one that holds it until it is
// named, else under its name again: it may take the name in between, and
// the name is taken at once (a rename), so one of the two is always there.
template <typename Call>
int on_part_file(const ZipPartFile& file, const Call& call) {
    int result = call(file.path);
    if (result >= 0 || errno != ENOENT || file.until_named.empty()) return result;
    result = call(file.until_named);
    if (result >= 0 || errno != ENOENT) return result;
    return call(file.path);
}

// The size of the part's file (under either name), or why it has none.
std::string size_of_part(const ZipPartFile& file, std::uint64_t& size) {
    struct stat status {};
    if (on_part_file(file, [&status](const std::filesystem::path& path) { return ::stat(path.c_str(), &status); }) != 0)
        return errno == ENOENT ? std::string(storage::file_missing_text) : storage::system_error_text(errno, "cannot be read");
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    size = static_cast<std::uint64_t>(status.st_size);
    return {};
}

}  // namespace

ZipParts zip_part_files(const std::vector<std::filesystem::path>& paths, ZipPosition directory_start) {
    ZipParts parts;
    parts.data_end = directory_start;
    for (const auto& path : paths) {
        std::uint64_t size = 0;
        parts.unreadable.push_back(size_of_part(ZipPartFile{path}, size));
        parts.sizes.push_back(size);
    }
    parts.read = [paths](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        const Descriptor file{::open(paths[part].c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) throw ZipError(storage::system_error_text(errno, "the file cannot be opened"));
        if (const std::string problem = read_fully_at(file.fd, offset, out); !problem.empty()) throw ZipError(problem);
    };
    return parts;
}

namespace {

constexpr std::size_t sizing_threads = 4;
constexpr std::size_t parts_a_sizing_thread = 128;

class OneReader {
public:
    explicit OneReader(std::vector<ZipPartFile> files) : files_(std::move(files)) {}
    ~OneReader() { close_part(); }
    OneReader(const OneReader&) = delete;
    OneReader& operator=(const OneReader&) = delete;

    void read(std::uint64_t part, std::uint64_t offset, std::span<char> out, std::uint64_t part_size) {
        ahead_.read(part, offset, out, part_size,
                    [this](std::uint64_t at_part, std::uint64_t at, std::string& block) { fill(at_part, at, block); });
    }

private:
    void fill(std::uint64_t part, std::uint64_t offset, std::string& block) {
        if (part != open_part_) {
            close_part();
            fd_ = on_part_file(files_[part], [](const std::filesystem::path& path) {
                return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            });
            if (fd_ < 0) fail_reading(part, storage::system_error_text(errno, "the file cannot be opened"));
            open_part_ = part;
        }
        if (const std::string problem = read_fully_at(fd_, offset, block); !problem.empty()) fail_reading(part, problem);
    }

    [[noreturn]] void fail_reading(std::uint64_t part, const std::string& reason) const {
        throw ZipReadError(files_[part].path.filename().string(), reason);
    }

    void close_part() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        open_part_ = no_part;
    }

    const std::vector<ZipPartFile> files_;
    int fd_ = -1;
    std::uint64_t open_part_ = no_part;
    ReadAhead ahead_;
};

}  // namespace

ZipParts zip_part_files_one_reader(const std::vector<ZipPartFile>& files, ZipPosition directory_start) {
    ZipParts parts;
    parts.data_end = directory_start;
    parts.sizes.assign(files.size(), 0);
    parts.unreadable.assign(files.size(), std::string());
    const auto take_sizes = [&](std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) parts.unreadable[k] = size_of_part(files[k], parts.sizes[k]);
    };
    // A stat a part, one after another, adds up for hundreds of parts: a
    // few threads take a run of them each.
    const std::size_t threads = std::min<std::size_t>(
        {sizing_threads, std::max(1u, std::thread::hardware_concurrency()), files.size() / parts_a_sizing_thread + 1});
    const std::size_t run = (files.size() + threads - 1) / threads;
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t) {
            workers.emplace_back([&, t] { take_sizes(std::min(files.size(), t * run), std::min(files.size(), (t + 1) * run)); });
        }
        take_sizes(0, std::min(files.size(), run));
    }
    return zip_part_files_another_reader(files, parts);
}

ZipParts zip_part_files_another_reader(const std::vector<ZipPartFile>& files, const ZipParts& sized) {
    ZipParts parts;
    parts.sizes = sized.sizes;
    parts.unreadable = sized.unreadable;
    parts.data_end = sized.data_end;
    auto reader = std::make_shared<OneReader>(files);
    parts.read = [reader, sizes = parts.sizes](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        reader->read(part, offset, out, sizes[part]);
    };
    return parts;
}

}  // namespace kelvo::zip
