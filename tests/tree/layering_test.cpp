// The shape of src/: every folder includes only itself and the folders
// below it, and only the suffixed halves of a folder include the headers
// of one operating system. A change that breaks either fails here, where
// the rule is written once, instead of in a review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// Each folder and the folders it may include besides itself. addressing is
// pure text, so any folder may use it.
const std::map<std::string, std::set<std::string>>& allowed_includes() {
    static const std::map<std::string, std::set<std::string>> table = {
        {"addressing", {}},
        {"platform", {"addressing"}},
        {"storage", {"platform", "addressing"}},
        {"formats", {"storage", "platform", "addressing"}},
        {"http", {"storage", "platform", "addressing"}},
        {"zip", {"storage", "platform", "addressing"}},
        {"transfer", {"http", "zip", "formats", "storage", "platform", "addressing"}},
        {"actions", {"transfer", "http", "zip", "formats", "storage", "platform", "addressing"}},
        {"app", {"actions", "transfer", "http", "zip", "formats", "storage", "platform", "addressing"}},
        {"window", {"app", "actions", "transfer", "http", "zip", "formats", "storage", "platform", "addressing"}},
    };
    return table;
}

// A file whose name ends in one of these holds what only those systems need.
bool is_system_half(const fs::path& file) {
    static const std::regex suffix(R"(.*_(posix|linux|other_unix|windows)\.(cpp|hpp)$)");
    return std::regex_match(file.filename().string(), suffix);
}

struct Include {
    fs::path file;
    std::string target;
};

std::vector<Include> includes_of(const fs::path& file, const std::regex& form) {
    std::vector<Include> found;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, form)) found.push_back({file, match[1].str()});
    }
    return found;
}

std::vector<fs::path> sources() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KELVO_SOURCE_DIR) / "src"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

std::string folder_of(const fs::path& file) { return file.parent_path().filename().string(); }

TEST(SourceTree, EveryFolderIsInTheLayerTable) {
    for (const auto& entry : fs::directory_iterator(fs::path(KELVO_SOURCE_DIR) / "src"))
        if (entry.is_directory())
            EXPECT_TRUE(allowed_includes().contains(entry.path().filename().string())) << entry.path();
}

TEST(SourceTree, FoldersIncludeOnlyFoldersBelowThem) {
    const std::regex project_include(R"re(^\s*#\s*include\s+"([a-z_]+)/)re");
    for (const auto& file : sources()) {
        const std::string folder = folder_of(file);
        const auto rule = allowed_includes().find(folder);
        if (rule == allowed_includes().end()) continue;  // reported by the test above
        for (const auto& include : includes_of(file, project_include))
            EXPECT_TRUE(include.target == folder || rule->second.contains(include.target))
                << include.file << " includes " << include.target << "/";
    }
}

TEST(SourceTree, OnlySystemHalvesIncludeSystemHeaders) {
    const std::regex system_include(
        R"re(^\s*#\s*include\s+<((unistd|fcntl|dlfcn|pthread|signal|poll|termios|windows|io|direct)\.h|sys/[a-z_]+\.h)>)re");
    for (const auto& file : sources()) {
        if (is_system_half(file)) continue;
        for (const auto& include : includes_of(file, system_include))
            ADD_FAILURE() << include.file << " includes <" << include.target << ">";
    }
}

}  // namespace
}  // namespace kelvo::testing
