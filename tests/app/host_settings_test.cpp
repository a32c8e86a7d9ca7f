// The hosts as the front ends read them: from the environment.
#include "app/host_settings.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kelvo::app {
namespace {

using testing::set_env;
using testing::unset_env;

using addressing::default_patch_host;

TEST(Hosts, ComeFromTheEnvironmentOrTheDefaults) {
    unset_env("KELVO_PATCH_HOST");
    set_env("KELVO_MANIFEST_HOST", "127.0.0.1:8080");
    const auto chosen = hosts_from_environment();
    EXPECT_EQ(chosen.patch, default_patch_host);
    EXPECT_EQ(chosen.manifest, "127.0.0.1:8080");
    set_env("KELVO_PATCH_HOST", "");  // empty counts as unset
    EXPECT_EQ(hosts_from_environment().patch, default_patch_host);
    unset_env("KELVO_PATCH_HOST");
    unset_env("KELVO_MANIFEST_HOST");
}

TEST(Hosts, AValueThatCannotBeUsedIsAnErrorNamingTheVariable) {
    set_env("KELVO_MANIFEST_HOST", "https://");
    try {
        hosts_from_environment();
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()).rfind("KELVO_MANIFEST_HOST is not a usable host: ", 0), 0u) << error.what();
    }
    unset_env("KELVO_MANIFEST_HOST");
}

// The error a host variable's unusable value makes: it names the variable
// and what is wrong, on one line, and repeats no password. (The program's
// own report of it, before any request, runs through the binary.)
struct UnusableHost {
    const char* name;
    const char* variable;
    const char* value;
    const char* reason;
};

class HostVariableRefused : public ::testing::TestWithParam<UnusableHost> {};

TEST_P(HostVariableRefused, NamesTheVariableAndWhatIsWrongOnOneLine) {
    const UnusableHost& c = GetParam();
    unset_env("KELVO_PATCH_HOST");
    unset_env("KELVO_MANIFEST_HOST");
    set_env(c.variable, c.value);
    std::string what = "accepted";
    try {
        hosts_from_environment();
    } catch (const std::invalid_argument& error) {
        what = error.what();
    }
    unset_env(c.variable);
    EXPECT_EQ(what.rfind(std::string(c.variable) + " is not a usable host: ", 0), 0u) << what;
    EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    EXPECT_EQ(what.find("secret"), std::string::npos) << "a password is not repeated: " << what;
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostVariableRefused,
    ::testing::Values(
        UnusableHost{"other_scheme", "KELVO_PATCH_HOST", "ftp://127.0.0.1:8080/", "the scheme \"ftp\""},
        UnusableHost{"empty_host", "KELVO_PATCH_HOST", "https://", "it names no host"},
        UnusableHost{"empty_host_with_port", "KELVO_PATCH_HOST", "http://:8080/x", "no host part"},
        UnusableHost{"port_not_a_number", "KELVO_PATCH_HOST", "127.0.0.1:http",
                     "the port is not a number from 1 to 65535"},
        UnusableHost{"port_too_large", "KELVO_PATCH_HOST", "https://127.0.0.1:70000", "the port is not a number"},
        UnusableHost{"port_zero", "KELVO_PATCH_HOST", "http://127.0.0.1:0", "the port is not a number"},
        UnusableHost{"port_empty", "KELVO_PATCH_HOST", "http://127.0.0.1:/x", "the port after \":\" is empty"},
        UnusableHost{"user_and_password", "KELVO_PATCH_HOST", "https://me:secret@127.0.0.1:8080/",
                     "user name or password"},
        UnusableHost{"query", "KELVO_PATCH_HOST", "http://127.0.0.1:8080/x?y=1", "a query"},
        UnusableHost{"empty_fragment", "KELVO_PATCH_HOST", "http://127.0.0.1:8080/x#", "a fragment"},
        UnusableHost{"blank", "KELVO_PATCH_HOST", "http://127.0.0.1:8080/a b", "a blank"},
        UnusableHost{"manifest_host", "KELVO_MANIFEST_HOST", "gopher://127.0.0.1:8080", "the scheme \"gopher\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::app
