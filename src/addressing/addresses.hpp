// Product naming and remote addresses: the one set of rules that turns a
// selection (channel, file type, patch variant, version ID) into remote
// addresses and local file names. Pure functions; no state, no I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "addressing/choices.hpp"

namespace kelvo::addressing {

// The two hosts of the patch server, each either a host name optionally
// followed by ":port" (plain HTTP, used unchanged in every address) or a base
// address "http://" or "https://" with host, optional port and optional path
// prefix, without a trailing "/", which takes the place of "http://{host}".
struct Hosts {
    std::string patch;
    std::string manifest;
};

inline constexpr std::string_view default_patch_host = "patch.kelvo-game.com";
inline constexpr std::string_view default_manifest_host = "manifest.kelvo-game.com";
inline constexpr std::string_view patch_host_variable = "KELVO_PATCH_HOST";
inline constexpr std::string_view manifest_host_variable = "KELVO_MANIFEST_HOST";

// A host setting's value by the name of its variable; nullopt when it is unset.
using HostSetting = std::function<std::optional<std::string>(std::string_view variable)>;

// The hosts from the settings KELVO_PATCH_HOST and KELVO_MANIFEST_HOST when
// set and not empty, otherwise the built-in defaults above. Throws
// std::invalid_argument with a one-line message naming the variable for a
// value checked_host refuses. The front ends read the settings from the
// environment (app/host_settings).
Hosts hosts_from_settings(const HostSetting& setting);

// A host setting as Hosts holds it: "host" or "host:port" unchanged, and
// "http://" or "https://" with host, optional port and optional path as
// "{scheme}://{host}[:{port}]{path}" with the scheme in lower case and no
// "/" at the end. Throws std::invalid_argument saying what is wrong: another
// scheme, no host, a port that is empty or not from 1 to 65535, a user name
// or password ("user:password@"), a query ("?") or a fragment ("#"). The
// value itself is not repeated, as it may hold a password.
std::string checked_host(std::string_view value);

struct Product {
    std::string name;    // e.g. "assets_kelvo_main"
    std::string folder;  // e.g. "assets_kelvo_main" or "kelvo/retailclient_kelvo"
};

// By the tables of choices.hpp.
bool is_test_environment(std::string_view channel);  // liveqatest, betatest, cstraining, liveeptest
bool is_language(std::string_view file_type);        // en_us, de_de, fr_fr
bool is_file_type(std::string_view text);            // main, client or a language

// The product of a channel and a file type, by the rules of the channel's
// group; nullopt is the refusal of a group that needs a language (movies)
// for a file type that is none (main, client).
std::optional<Product> product_lookup(const Channel& channel, std::string_view file_type);
// The same with the client product of `environment` in place of the
// channel's own (a test environment the caller names).
std::optional<Product> product_lookup(const Channel& channel, std::string_view file_type,
                                      std::string_view environment);
// The same for a channel's shown text ("Live", "PTS", "movies" or a test
// environment). Throws std::invalid_argument for a text that names no channel.
std::optional<Product> product_lookup(std::string_view channel, std::string_view file_type);
// The client product of an environment: retailclient_{environment} in the
// folder {environment}/retailclient_{environment}.
Product client_product(std::string_view environment);

// Whole decimal number: an optional sign and at least one ASCII digit,
// nothing else (no blanks). Leading zeros are allowed.
bool is_whole_number(std::string_view text);

// The value of a whole-number text minus one, in plain decimal (no leading
// zeros, "-" when negative). Works for any number of digits.
// Precondition: is_whole_number(text).
std::string minus_one(std::string_view text);

// "{X}to{Y}" with X = value of Y minus one; nullopt when Y is no whole number.
std::optional<std::string> xtoy_span(std::string_view version_id);
// "0to{Y}", Y unchanged.
std::string zerotoy_span(std::string_view version_id);
// The span for "XtoY" or "0toY"; nullopt when XtoY and the text is no whole number.
std::optional<std::string> span(std::string_view patch_variant, std::string_view version_id);

// "01".."09", then "10", "11", ... Index starts at 1.
std::string volume_number(std::uint64_t index);

// The span goes into the address percent-encoded as (part of) one path
// segment, so a version text cannot change which file is asked for; spans of
// digits, letters, "-" and "." are unchanged.
std::string archive_address(const Hosts& hosts, const Product& product, std::string_view span);
std::string volume_address(const Hosts& hosts, const Product& product, std::string_view span,
                           std::uint64_t index);
std::string solidpkg_address(const Hosts& hosts, const Product& product, std::string_view span);
std::string manifest_address(const Hosts& hosts, std::string_view product);

// The last path segment of an address (the text after its last "/").
std::string local_file_name(std::string_view address);
// "{folder}/{file name}", joined as they are.
std::string local_path(std::string_view folder, std::string_view file_name);
// Where the file of an address is stored in a folder:
// local_path(folder, local_file_name(address)). Every check for an existing
// file and every fetch take the local path from here.
std::string local_path_of(std::string_view folder, std::string_view address);
// "{product}.version"
std::string version_member_name(std::string_view product);
// The catalogue attribute (the product name on catalogue_channel(), Live) of a file type.
std::string catalogue_attribute(std::string_view file_type);

}  // namespace kelvo::addressing
