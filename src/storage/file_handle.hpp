// An open file as the system names it: a descriptor on POSIX systems, a
// HANDLE on Windows. Both fit an intptr_t, and -1 means "none" on both
// (INVALID_HANDLE_VALUE is -1 as well), so the shared headers need no
// system header.
#pragma once

#include <cstdint>

namespace kelvo::storage {

struct FileHandle {
    std::intptr_t native = -1;
    bool is_open() const { return native != -1; }
};

}  // namespace kelvo::storage
