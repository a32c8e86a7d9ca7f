// What a program gets from the system at its start: its command line, and
// standard streams that carry the program's bytes as they are.
#pragma once

#include <string>
#include <vector>

namespace kelvo::platform {

// The command line's words, program path first, in UTF-8. On POSIX systems
// argv as it is; on Windows the command line as the system holds it
// (UTF-16), so that words outside the ANSI code page survive.
std::vector<std::string> program_words(int argc, char** argv);

// Readies standard output and the error stream: on Windows their bytes go
// out unchanged (a "\n" stays a "\n") and the console shows them as UTF-8.
// Nothing to do on POSIX systems.
void prepare_standard_streams();

}  // namespace kelvo::platform
