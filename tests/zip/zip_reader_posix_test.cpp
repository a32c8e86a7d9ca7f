// What a machine out of descriptors does to the reading of a ZIP file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <exception>
#include <filesystem>
#include <string>

#include "support/fixtures.hpp"
#include "support/zip_writer.hpp"
#include "zip/zip_reader.hpp"

namespace {

using namespace kelvo::zip;

// A ".zip" that cannot be opened because no descriptor is left says nothing
// of its bytes: the reader tells a read error naming the file and the
// system's cause, which callers keep apart from a file that is no ZIP
// archive (and so do not remove a whole file for it).
TEST(ZipReaderWithoutADescriptorLeft, TellsAReadErrorNotAFaultOfTheFile) {
    kelvo::testing::TempDir folder;
    const auto names = kelvo::testing::write_zip(folder.path(), "a", {{"member.txt", std::string(1000, 'x')}},
                                                 kelvo::testing::zip_writer_options({}));
    const std::filesystem::path zip = folder.path() / names.front();
    ASSERT_NO_THROW(read_zip_last_part(zip));

    // Every open fails with EMFILE while the soft limit is 0; the
    // descriptors already open (the test's output among them) stay usable.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    // Nothing but the read runs under the limit: the sanitizers' runtime
    // needs descriptors for its own checks of what comes after.
    std::exception_ptr thrown;
    try {
        read_zip_last_part(zip);
    } catch (...) {
        thrown = std::current_exception();
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);

    ASSERT_TRUE(thrown) << "the read went through";
    try {
        std::rethrow_exception(thrown);
    } catch (const ZipReadError& error) {
        EXPECT_STREQ(error.what(), "cannot read a.zip: Too many open files");
        EXPECT_EQ(error.cause, "Too many open files");
    } catch (const ZipError& error) {
        ADD_FAILURE() << "a fault of the file's bytes: " << error.what();
    }
}

}  // namespace
