// The POSIX halves' view of a FileHandle: a file descriptor.
#pragma once

#include "storage/file_handle.hpp"

namespace kelvo::storage {

inline int descriptor(FileHandle file) { return static_cast<int>(file.native); }
inline FileHandle from_descriptor(int fd) { return FileHandle{fd}; }

}  // namespace kelvo::storage
