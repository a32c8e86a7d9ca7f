/*
 * Copies argv into strings; the standard streams need no change here.
 */
#include "platform/program_words.hpp"

namespace kelvo::platform {

std::vector<std::string> program_words(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void prepare_standard_streams() {}

}  // namespace kelvo::platform
