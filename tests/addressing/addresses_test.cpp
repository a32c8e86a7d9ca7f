#include "addressing/addresses.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kelvo::addressing {
namespace {

const Hosts hosts{"patch.test", "manifest.test"};

struct ProductCase {
    const char* channel;
    const char* file_type;
    const char* name;
    const char* folder;
};

void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.channel << " " << c.file_type; }

class ProductLookup : public ::testing::TestWithParam<ProductCase> {};

TEST_P(ProductLookup, NamesProductAndFolder) {
    const auto& c = GetParam();
    const auto product = product_lookup(c.channel, c.file_type);
    ASSERT_TRUE(product.has_value());
    EXPECT_EQ(product->name, c.name);
    EXPECT_EQ(product->folder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    AllChannels, ProductLookup,
    ::testing::Values(ProductCase{"Live", "main", "assets_kelvo_main", "assets_kelvo_main"},
                      ProductCase{"Live", "de_de", "assets_kelvo_de_de", "assets_kelvo_de_de"},
                      ProductCase{"Live", "client", "retailclient_kelvo", "kelvo/retailclient_kelvo"},
                      ProductCase{"PTS", "fr_fr", "assets_kelvo_test_fr_fr", "assets_kelvo_test_fr_fr"},
                      ProductCase{"PTS", "client", "retailclient_publictest", "publictest/retailclient_publictest"},
                      ProductCase{"movies", "en_us", "movies_en_us", "movies_en_us"},
                      ProductCase{"betatest", "de_de", "retailclient_betatest", "betatest/retailclient_betatest"},
                      ProductCase{"betatest", "client", "retailclient_betatest", "betatest/retailclient_betatest"},
                      ProductCase{"liveeptest", "main", "retailclient_liveeptest",
                                  "liveeptest/retailclient_liveeptest"}));

TEST(ProductLookupRefusal, MoviesNeedsALanguage) {
    EXPECT_FALSE(product_lookup("movies", "main").has_value());
    EXPECT_FALSE(product_lookup("movies", "client").has_value());
}

struct SpanCase {
    const char* variant;
    const char* version;
    const char* span;  // nullptr: refused
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.variant << " \"" << c.version << "\""; }

class Span : public ::testing::TestWithParam<SpanCase> {};

TEST_P(Span, IsBuiltFromTheTextUnchanged) {
    const auto& c = GetParam();
    const auto result = span(c.variant, c.version);
    if (c.span == nullptr) {
        EXPECT_FALSE(result.has_value()) << *result;
    } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.span);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, Span,
    ::testing::Values(SpanCase{"XtoY", "230", "229to230"}, SpanCase{"XtoY", "0230", "229to0230"},
                      SpanCase{"XtoY", "007", "6to007"}, SpanCase{"XtoY", "1", "0to1"},
                      SpanCase{"XtoY", "0", "-1to0"}, SpanCase{"XtoY", "-5", "-6to-5"},
                      SpanCase{"XtoY", "+10", "9to+10"}, SpanCase{"XtoY", "1000", "999to1000"},
                      SpanCase{"XtoY", "100000000000000000000000", "99999999999999999999999to100000000000000000000000"},
                      SpanCase{"XtoY", "-99", "-100to-99"}, SpanCase{"XtoY", "7.0.2", nullptr},
                      SpanCase{"XtoY", "", nullptr}, SpanCase{"XtoY", " 5", nullptr}, SpanCase{"XtoY", "5 ", nullptr},
                      SpanCase{"XtoY", "abc", nullptr}, SpanCase{"XtoY", "-", nullptr},
                      SpanCase{"0toY", "12", "0to12"}, SpanCase{"0toY", "7.0.2", "0to7.0.2"},
                      SpanCase{"0toY", "abc", "0toabc"}));

TEST(Addresses, ArchiveAndLocalName) {
    const auto product = *product_lookup("Live", "main");
    const auto address = archive_address(hosts, product, "229to230");
    EXPECT_EQ(address,
              "http://patch.test/patch/assets_kelvo_main/assets_kelvo_main_229to230/assets_kelvo_main_229to230.zip");
    EXPECT_EQ(local_file_name(address), "assets_kelvo_main_229to230.zip");
    EXPECT_EQ(local_path("d:/temp/", local_file_name(address)), "d:/temp//assets_kelvo_main_229to230.zip");
    EXPECT_EQ(local_path_of("d:/temp/", address), "d:/temp//assets_kelvo_main_229to230.zip");
}

TEST(Addresses, VolumeSolidpkgAndManifest) {
    EXPECT_EQ(volume_address(hosts, *product_lookup("PTS", "client"), "0to12", 1),
              "http://patch.test/patch/publictest/retailclient_publictest/retailclient_publictest_0to12/"
              "retailclient_publictest_0to12.z01");
    EXPECT_EQ(solidpkg_address(hosts, *product_lookup("Live", "client"), "229to230"),
              "http://patch.test/patch/kelvo/retailclient_kelvo/retailclient_kelvo_229to230.solidpkg");
    EXPECT_EQ(manifest_address(hosts, product_lookup("movies", "fr_fr")->name),
              "http://manifest.test/patch/movies_fr_fr.patchmanifest");
}

// User text in the span stays within its path segments: nothing in it can
// start a query or a fragment, leave the folder or name another file.
struct SegmentCase {
    const char* name;
    const char* span;
    const char* encoded;
};

TEST(Addresses, TheSpanIsOnePathSegmentWhateverItHolds) {
    const SegmentCase cases[] = {
        {"digits", "229to230", "229to230"},
        {"negative", "-1to0", "-1to0"},
        {"dotted", "0to7.0.2", "0to7.0.2"},
        {"fragment", "0to1#x", "0to1%23x"},
        {"query", "0to1?a=b", "0to1%3Fa%3Db"},
        {"up_the_folders", "0to../../x", "0to..%2F..%2Fx"},
        {"percent", "0to%2F", "0to%252F"},
        {"blank_and_backslash", "0to1 2\\3", "0to1%202%5C3"},
        {"not_ascii", "0to\xc3\xa4", "0to%C3%A4"},
    };
    const Product product{"assets_kelvo_main", "assets_kelvo_main"};
    for (const auto& c : cases) {
        const std::string stem = "http://patch.test/patch/assets_kelvo_main/assets_kelvo_main_" + std::string(c.encoded) +
                                 "/assets_kelvo_main_" + c.encoded;
        EXPECT_EQ(archive_address(hosts, product, c.span), stem + ".zip") << c.name;
        EXPECT_EQ(volume_address(hosts, product, c.span, 1), stem + ".z01") << c.name;
        EXPECT_EQ(solidpkg_address(hosts, product, c.span),
                  "http://patch.test/patch/assets_kelvo_main/assets_kelvo_main_" + std::string(c.encoded) + ".solidpkg")
            << c.name;
        EXPECT_EQ(local_file_name(archive_address(hosts, product, c.span)),
                  "assets_kelvo_main_" + std::string(c.encoded) + ".zip")
            << c.name;
    }
}

TEST(Addresses, VolumeNumbers) {
    EXPECT_EQ(volume_number(1), "01");
    EXPECT_EQ(volume_number(9), "09");
    EXPECT_EQ(volume_number(10), "10");
    EXPECT_EQ(volume_number(99), "99");
    EXPECT_EQ(volume_number(100), "100");
}

TEST(Addresses, VersionMemberAndCatalogueAttribute) {
    EXPECT_EQ(version_member_name("assets_kelvo_test_fr_fr"), "assets_kelvo_test_fr_fr.version");
    EXPECT_EQ(catalogue_attribute("client"), "retailclient_kelvo");
    EXPECT_EQ(catalogue_attribute("en_us"), "assets_kelvo_en_us");
}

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

// What each accepted form of a host setting puts before "/patch/": the
// plain forms exactly as given, so every plain-HTTP request stays as it was.
struct HostForm {
    const char* name;
    const char* value;
    const char* held;  // what Hosts holds
    const char* manifest;
};

class HostSetting : public ::testing::TestWithParam<HostForm> {};

TEST_P(HostSetting, GoesInFrontOfTheAddressPath) {
    const HostForm& c = GetParam();
    const std::string held = checked_host(c.value);
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(manifest_address(Hosts{held, held}, "movies_fr_fr"), c.manifest);
    const Product product{"assets_kelvo_main", "assets_kelvo_main"};
    EXPECT_EQ(archive_address(Hosts{held, held}, product, "229to230"),
              std::string(c.manifest).substr(0, std::string(c.manifest).find("/patch/")) +
                  "/patch/assets_kelvo_main/assets_kelvo_main_229to230/assets_kelvo_main_229to230.zip");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HostSetting,
    ::testing::Values(
        HostForm{"host", "patch.test", "patch.test", "http://patch.test/patch/movies_fr_fr.patchmanifest"},
        HostForm{"host_and_port", "127.0.0.1:8080", "127.0.0.1:8080",
                 "http://127.0.0.1:8080/patch/movies_fr_fr.patchmanifest"},
        HostForm{"ipv6_and_port", "[::1]:8080", "[::1]:8080", "http://[::1]:8080/patch/movies_fr_fr.patchmanifest"},
        HostForm{"http", "http://patch.test", "http://patch.test",
                 "http://patch.test/patch/movies_fr_fr.patchmanifest"},
        HostForm{"https_port_prefix", "https://cdn.test:8443/mirror/kelvo", "https://cdn.test:8443/mirror/kelvo",
                 "https://cdn.test:8443/mirror/kelvo/patch/movies_fr_fr.patchmanifest"},
        HostForm{"trailing_slashes_and_capital_scheme", "HTTPS://cdn.test/mirror//", "https://cdn.test/mirror",
                 "https://cdn.test/mirror/patch/movies_fr_fr.patchmanifest"},
        HostForm{"root_only", "https://cdn.test/", "https://cdn.test",
                 "https://cdn.test/patch/movies_fr_fr.patchmanifest"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadHost {
    const char* name;
    const char* value;
    const char* reason;
};

class HostSettingRefused : public ::testing::TestWithParam<BadHost> {};

TEST_P(HostSettingRefused, SaysWhyWithoutRepeatingTheValue) {
    const BadHost& c = GetParam();
    try {
        checked_host(c.value);
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
        const std::string what = error.what();
        EXPECT_NE(what.find(c.reason), std::string::npos) << what;
        EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, HostSettingRefused,
    ::testing::Values(BadHost{"other_scheme", "ftp://patch.test", "the scheme \"ftp\""},
                      BadHost{"no_host", "https:///mirror", "no host"},
                      BadHost{"empty_port", "patch.test:", "the port after \":\" is empty"},
                      BadHost{"port_zero", "patch.test:0", "the port is not a number from 1 to 65535"},
                      BadHost{"port_too_large", "https://patch.test:65536", "the port is not a number"},
                      BadHost{"user_and_password", "https://me:hunter2@patch.test", "user name or password"},
                      BadHost{"plain_with_user", "me@patch.test", "user name or password"},
                      BadHost{"query", "https://patch.test/?", "a query"},
                      BadHost{"fragment", "patch.test#x", "a fragment"},
                      BadHost{"control_character", "patch.test\t", "a blank or a control character"},
                      BadHost{"bad_host_name", "http://pa\\tch.test", "bad hostname"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    ::unsetenv("KELVO_PATCH_HOST");
    ::unsetenv("KELVO_MANIFEST_HOST");
    ::setenv(c.variable, c.value, 1);
    std::string what = "accepted";
    try {
        hosts_from_environment();
    } catch (const std::invalid_argument& error) {
        what = error.what();
    }
    ::unsetenv(c.variable);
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
}  // namespace kelvo::addressing
