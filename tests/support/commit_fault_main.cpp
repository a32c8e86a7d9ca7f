// The batch downloader as the tests of a failed commit run it: the same
// program, but the commit of the final file that KELVO_TEST_FAIL_COMMIT
// names fails at its sync, as on a full disk. Built with the tests only.
#include <cstdlib>
#include <string>
#include <vector>

#include "app/start.hpp"
#include "platform/program_words.hpp"
#include "support/commit_faults.hpp"
#include "transfer/engine.hpp"

int main(int argc, char** argv) {
    kelvo::platform::prepare_standard_streams();
    kelvo::transfer::EngineOptions options;
    if (const char* name = std::getenv(kelvo::testing::fail_commit_variable); name != nullptr && *name != '\0')
        options.commit_steps = kelvo::testing::failing_commit_steps(name);
    return kelvo::app::start(kelvo::platform::program_words(argc, argv), options);
}
