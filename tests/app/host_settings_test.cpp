// The hosts as the front ends read them: from the environment.
#include "app/host_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kelvo::app {
namespace {

using addressing::default_patch_host;

TEST(Hosts, ComeFromTheEnvironmentOrTheDefaults) {
    ::unsetenv("KELVO_PATCH_HOST");
    ::setenv("KELVO_MANIFEST_HOST", "127.0.0.1:8080", 1);
    const auto chosen = hosts_from_environment();
    EXPECT_EQ(chosen.patch, default_patch_host);
    EXPECT_EQ(chosen.manifest, "127.0.0.1:8080");
    ::setenv("KELVO_PATCH_HOST", "", 1);  // empty counts as unset
    EXPECT_EQ(hosts_from_environment().patch, default_patch_host);
    ::unsetenv("KELVO_PATCH_HOST");
    ::unsetenv("KELVO_MANIFEST_HOST");
}

TEST(Hosts, AValueThatCannotBeUsedIsAnErrorNamingTheVariable) {
    ::setenv("KELVO_MANIFEST_HOST", "https://", 1);
    try {
        hosts_from_environment();
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()).rfind("KELVO_MANIFEST_HOST is not a usable host: ", 0), 0u) << error.what();
    }
    ::unsetenv("KELVO_MANIFEST_HOST");
}

}  // namespace
}  // namespace kelvo::app
