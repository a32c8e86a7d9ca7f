// A block of one part read ahead, for the one-reader part files of each
// system: reads close to each other (a local header's fixed fields, then
// its name and extra fields) are served from one system call's block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

namespace kelvo::zip {

inline constexpr std::size_t read_ahead_size = 4096;
inline constexpr std::uint64_t no_part = std::numeric_limits<std::uint64_t>::max();

// Copies `out.size()` bytes at `offset` of `part` (of `part_size` bytes)
// into `out`, from the block kept from an earlier read when it holds them,
// else from a new block of at least read_ahead_size bytes (or to the part's
// end) that `fill(part, offset, block)` reads, `block` sized beforehand.
// `fill` throws when it cannot read; the block is then dropped.
class ReadAhead {
public:
    template <typename Fill>
    void read(std::uint64_t part, std::uint64_t offset, std::span<char> out, std::uint64_t part_size,
              const Fill& fill) {
        if (part != block_part_ || offset < block_offset_ || offset - block_offset_ > block_.size() ||
            block_.size() - (offset - block_offset_) < out.size()) {
            block_part_ = no_part;
            block_.resize(static_cast<std::size_t>(
                std::max<std::uint64_t>(out.size(), std::min<std::uint64_t>(read_ahead_size, part_size - offset))));
            fill(part, offset, block_);
            block_part_ = part;
            block_offset_ = offset;
        }
        std::memcpy(out.data(), block_.data() + (offset - block_offset_), out.size());
    }

private:
    std::string block_;
    std::uint64_t block_part_ = no_part;
    std::uint64_t block_offset_ = 0;
};

}  // namespace kelvo::zip
