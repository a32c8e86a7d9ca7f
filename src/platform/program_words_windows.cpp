/*
 * Splits the system's UTF-16 command line into UTF-8 words, and sets the output streams to binary
 * mode and the console to UTF-8.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/program_words.hpp"
#include "platform/text_windows.hpp"

namespace kelvo::platform {

std::vector<std::string> program_words(int argc, char** argv) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    // If the split fails, argv still supplies the words, in whatever encoding the C runtime gave
    // them.
    if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> utf8;
    utf8.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) utf8.push_back(windows::utf8_of_wide(words[i]));
    ::LocalFree(words);
    return utf8;
}

void prepare_standard_streams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
}

}  // namespace kelvo::platform
