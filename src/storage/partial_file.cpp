// The partial file's name pattern, its write buffer and the resume record's
// form; the same on every system. Creating the file and handing its bytes
// to the system is in the system's own file.
#include "storage/partial_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <sstream>

#include "storage/partial_file_io.hpp"

namespace kelvo::storage {

bool is_partial_file_name(const std::string& name) {
    const std::string suffix = partial_file_suffix;
    return name.size() > suffix.size() && name.front() == '.' &&
           name.find(partial_file_marker) != std::string::npos &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_resumable_partial_name(const std::string& name) {
    const std::string marker = partial_file_marker;
    const std::string suffix = partial_file_suffix;
    if (name.size() != marker.size() + 16 + suffix.size()) return false;
    if (name.compare(0, marker.size(), marker) != 0) return false;
    if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    for (std::size_t i = marker.size(); i < marker.size() + 16; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string resumable_partial_name(const std::string& final_name) {
    // 64-bit FNV-1a: short and stable; a clash of two final names in one
    // folder is caught by the final name stored in the resume record.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : final_name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<std::size_t>(i)] = digits[hash & 0xf];
    return partial_file_marker + hex + partial_file_suffix;
}

namespace {

constexpr std::size_t write_buffer_size = 1 << 20;
constexpr std::uint64_t write_back_step = 8 << 20;
constexpr const char* record_heading = "kelvo-patch 1";

// The bytes now with the system: all written but what still waits in the buffer.
std::uint64_t handed_over(const PartialFile& partial) { return partial.written - partial.buffered; }

// Every write_back_step bytes: asynchronous, the disk catches up while the
// body keeps arriving.
void step_write_back(PartialFile& partial) {
    const std::uint64_t on_disk = handed_over(partial);
    if (on_disk - partial.flushed < write_back_step) return;
    start_write_back(partial, partial.flushed);
    partial.flushed = on_disk;
}

}  // namespace

bool flush_partial_file(PartialFile& partial) {
    if (partial.buffered == 0) return true;
    if (!partial_io::write_all(partial.file, partial.buffer.get(), partial.buffered)) return false;
    partial.buffered = 0;
    step_write_back(partial);
    return true;
}

bool write_partial_file(PartialFile& partial, const char* data, std::size_t size) {
    if (!partial.buffer) partial.buffer.reset(new (std::nothrow) char[write_buffer_size]);
    if (!partial.buffer) {
        errno = ENOMEM;
        return false;
    }
    while (size > 0) {
        if (partial.buffered == 0 && size >= write_buffer_size) {
            // A piece as large as the buffer goes out as it is.
            if (!partial_io::write_all(partial.file, data, size)) return false;
            partial.written += size;
            step_write_back(partial);
            return true;
        }
        const std::size_t room = write_buffer_size - partial.buffered;
        const std::size_t taken = size < room ? size : room;
        std::memcpy(partial.buffer.get() + partial.buffered, data, taken);
        partial.buffered += taken;
        partial.written += taken;
        data += taken;
        size -= taken;
        if (partial.buffered == write_buffer_size && !flush_partial_file(partial)) return false;
    }
    return true;
}

bool worth_a_record(const PartialFile& partial) { return partial.written >= write_back_step; }

namespace partial_io {

std::string record_text(const std::string& final_name, const ResumeRecord& record) {
    return std::string(record_heading) + "\n" + std::to_string(record.total) + "\n" + final_name + "\n" +
           record.validator + "\n";
}

ResumeRecord record_of_text(const std::string& text, const std::string& final_name) {
    std::istringstream lines(text);
    std::string heading, total, name, validator;
    if (!std::getline(lines, heading) || heading != record_heading || !std::getline(lines, total) ||
        !std::getline(lines, name) || name != final_name || !std::getline(lines, validator))
        return {};
    ResumeRecord record;
    try {
        record.total = std::stoll(total);
    } catch (const std::exception&) {
        return {};
    }
    if (record.total < 0) return {};
    record.validator = validator;
    return record;
}

}  // namespace partial_io

}  // namespace kelvo::storage
