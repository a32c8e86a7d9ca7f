/*
 * Prepares the standard streams before start runs, then returns its exit status.
 */
#include <string>
#include <vector>

#include "app/start.hpp"
#include "platform/program_words.hpp"

int main(int argc, char** argv) {
    kelvo::platform::prepare_standard_streams();
    return kelvo::app::start(kelvo::platform::program_words(argc, argv));
}
