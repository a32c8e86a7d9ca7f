// Windows names files in UTF-16; the program's texts are UTF-8.
#include "platform/path_text.hpp"
#include "platform/text_windows.hpp"

namespace kelvo::platform {

const char* const path_separators = "/\\";

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(windows::wide_of(text)); }

std::string utf8_of(const std::filesystem::path& path) { return windows::utf8_of_wide(path.native()); }

// Converts to a path first, so that the system's own rules for separators and drive letters find
// the last segment.
std::string program_name_of(std::string_view program_path) {
    std::string name = utf8_of(path_from_utf8(program_path).filename());
    static constexpr std::string_view suffix = ".exe";
    // Strictly longer, so a file named just ".exe" keeps its name.
    if (name.size() > suffix.size()) {
        bool same = true;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            const char c = name[name.size() - suffix.size() + i];
            // Folds ASCII capitals only, whatever the locale: "Tool.EXE" and "tool.exe" both lose
            // the ending, and the rest of the name keeps its case.
            same = same && (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == suffix[i];
        }
        if (same) name.resize(name.size() - suffix.size());
    }
    return name;
}

}  // namespace kelvo::platform
