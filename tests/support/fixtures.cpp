/*
 * Makes test data from seeds, lays it out in the folders a patch server serves, and reads folders
 * and console output back for comparison. Archives come in two kinds: serve_split_archive sends
 * seeded members through make_split_zip to make_zip, while serve_plain_archive writes short texts
 * and a bare end record itself. server_archive_folder and archive_url_path build the same layout,
 * one as a disk path and one as a URL path, so a change to one needs the same change in the other.
 */
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "storage/partial_file.hpp"

namespace kelvo::testing {

namespace fs = std::filesystem;

// The same size and seed give the same bytes on each platform, as the standard fixes this
// generator's sequence and the shifts take each word's low byte first. A size of 10 uses 8 bytes
// of the first word and 2 of the second, so a shorter result is a prefix of a longer one with the
// same seed.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed * 0x9E3779B97F4A7C15ULL + 12345);
    std::string bytes(size, '\0');
    std::size_t i = 0;
    while (i < size) {
        std::uint64_t word = generator();
        for (int k = 0; k < 8 && i < size; ++k, ++i) {
            bytes[i] = static_cast<char>(word & 0xff);
            word >>= 8;
        }
    }
    return bytes;
}

// Each round spends two noise bytes, one to pick a word and one to pick the letter after it. With
// size 0 the loop does not run, so the remainder by the empty noise's size is never taken.
std::string text_bytes(std::size_t size, std::uint64_t seed) {
    static constexpr std::string_view words[] = {"patch ", "volume ", "member ", "texture ", "mesh ", "sound ",
                                                 "level ", "actor ", "0x1f ", "\n"};
    const std::string noise = random_bytes(size, seed);
    std::string text;
    text.reserve(size + 16);
    for (std::size_t i = 0; text.size() < size; i += 2) {
        const auto pick = static_cast<unsigned char>(noise[i % noise.size()]);
        const auto letter = static_cast<unsigned char>(noise[(i + 1) % noise.size()]);
        text += words[pick % std::size(words)];
        text += static_cast<char>('a' + letter % 26);
    }
    // The last round may overshoot by up to 8 characters, as the longest word and its letter make
    // 9; the cut brings the text to the exact size.
    text.resize(size);
    return text;
}

void write_file(const fs::path& path, std::string_view content) {
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    output.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!output) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
}

// A missing file or a folder on either side counts as different instead of throwing.
bool same_file_contents(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (!fs::is_regular_file(a, error) || !fs::is_regular_file(b, error)) return false;
    if (fs::file_size(a) != fs::file_size(b)) return false;
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    std::vector<char> x(1 << 16);
    std::vector<char> y(1 << 16);
    // The read that meets the end of the file sets the stream's fail state, but its bytes are
    // still compared before the loop tests the streams again.
    while (first && second) {
        first.read(x.data(), static_cast<std::streamsize>(x.size()));
        second.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (first.gcount() != second.gcount()) return false;
        if (!std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) return false;
    }
    return true;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order; sorting lets tests compare the list with a
    // literal one.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partial_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : folder_entries(folder)) {
        if (storage::is_partial_file_name(name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> entries_but_kept_partials(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : folder_entries(folder)) {
        // Drops just the names that count as resumable; a partial file of another kind stays in
        // the list, where a test will notice it.
        if (!storage::is_resumable_partial_name(name)) names.push_back(name);
    }
    return names;
}

std::vector<std::string> entries_but_kept_partial(const fs::path& folder) {
    std::vector<std::string> names;
    int partials = 0;
    for (const auto& name : folder_entries(folder)) {
        if (storage::is_resumable_partial_name(name)) {
            ++partials;
        } else {
            names.push_back(name);
        }
    }
    // More than one kept partial marks the running test as failed, but the names are still
    // returned and the test goes on.
    EXPECT_LE(partials, 1) << "partial files in " << folder;
    return names;
}

std::string volume_suffix(std::uint64_t index) { return ".z" + addressing::volume_number(index); }

// In a zip's directory an entry takes 46 fixed bytes plus its name, here at least 58, so 1500
// members need more than 156,000 bytes there against 12,000 bytes of content.
std::vector<ZipContent> members_with_a_long_directory() {
    std::vector<ZipContent> members;
    for (int i = 0; i < 1500; ++i) {
        members.push_back({"member-" + std::to_string(i) + "-with-a-name-long-enough-to-fill-the-directory.bin",
                           random_bytes(8, static_cast<std::uint64_t>(i))});
    }
    return members;
}

std::vector<std::string> make_split_zip(const fs::path& folder, const std::string& name,
                                        const std::vector<ZipMember>& members, const std::string& split_size,
                                        std::uint64_t seed) {
    std::vector<ZipContent> contents;
    std::uint64_t member_seed = seed;
    for (const auto& member : members)
        contents.push_back({member.name, random_bytes(member.size, member_seed++), member.modified});
    // Stored without compression (-0), the members keep their size, so the number of volumes
    // follows from the sizes and split_size.
    return make_zip(folder, name, contents, {"-0", "-s", split_size});
}

fs::path serve_file(const fs::path& root, const std::string& url_path, std::string_view content) {
    // The leading "/" has to go: joining root with an absolute path would discard root and write
    // outside it.
    const fs::path file = root / fs::path(url_path).relative_path();
    fs::create_directories(file.parent_path());
    write_file(file, content);
    return file;
}

fs::path server_archive_folder(const fs::path& root, const addressing::Product& product, std::string_view span) {
    const fs::path folder = root / "patch" / product.folder / (product.name + "_" + std::string(span));
    fs::create_directories(folder);
    return folder;
}

// For a folder F, a name N, the span 229to230 and the suffix ".zip" this gives
// /patch/F/N_229to230/N_229to230.zip.
std::string archive_url_path(const addressing::Product& product, std::string_view span, std::string_view suffix) {
    const std::string base = product.name + "_" + std::string(span);
    return "/patch/" + product.folder + "/" + base + "/" + base + std::string(suffix);
}

ServedArchive serve_split_archive(const fs::path& root, const addressing::Product& product, std::string_view span,
                                  std::size_t content_size, const std::string& split_size, std::uint64_t seed) {
    ServedArchive archive;
    archive.folder = server_archive_folder(root, product, span);
    const std::vector<ZipMember> members{{addressing::version_member_name(product.name), 64},
                                         {product.name + ".data", content_size}};
    archive.files = make_split_zip(archive.folder, product.name + "_" + std::string(span), members, split_size, seed);
    return archive;
}

ServedArchive serve_plain_archive(const fs::path& root, const addressing::Product& product, std::string_view span,
                                  std::uint64_t volumes) {
    ServedArchive archive;
    archive.folder = server_archive_folder(root, product, span);
    const std::string base = product.name + "_" + std::string(span);
    // The .zip comes first in the list, so the loop that writes the numbered volumes starts at
    // index 1; with no volumes it writes nothing.
    archive.files.push_back(base + ".zip");
    for (std::uint64_t n = 1; n <= volumes; ++n) archive.files.push_back(base + volume_suffix(n));
    for (std::size_t i = 1; i < archive.files.size(); ++i)
        write_file(archive.folder / archive.files[i], "content of " + archive.files[i] + "\n");
    write_file(archive.folder / archive.files[0], end_record_naming(volumes));
    return archive;
}

std::string end_record_naming(std::uint64_t volumes) {
    // Parts count from zero, so a .zip that follows three volumes is part 3. The field has 16
    // bits, low byte first: 260 is written as the bytes 4 and 1.
    const auto part = static_cast<std::uint16_t>(volumes);
    // Signature, this part, the directory's part, entry counts (0, 0), directory size and offset (0), no comment.
    std::string record("PK\x05\x06", 4);
    for (int i = 0; i < 2; ++i) {
        record += static_cast<char>(part & 0xff);
        record += static_cast<char>(part >> 8);
    }
    // With the 4 bytes of signature and 4 of part numbers this makes 22 bytes, the full length of
    // an end record without a comment.
    record.append(14, '\0');
    return record;
}


std::string without_progress(std::string_view console) {
    std::string result;
    result.reserve(console.size());
    std::size_t i = 0;
    while (i < console.size()) {
        // Skips from a carriage return up to the next line break or carriage return. The line
        // break itself is kept unless another progress line follows: "a\r1\n\r2\nb" becomes
        // "a\nb".
        if (console[i] == '\r') {
            ++i;
            while (i < console.size() && console[i] != '\n' && console[i] != '\r') ++i;
            // In a log, a progress line that another follows ends with "\n".
            if (i + 1 < console.size() && console[i] == '\n' && console[i + 1] == '\r') ++i;
            continue;
        }
        result.push_back(console[i++]);
    }
    return result;
}

}  // namespace kelvo::testing
