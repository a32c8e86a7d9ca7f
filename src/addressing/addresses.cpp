#include "addressing/addresses.hpp"

#include <algorithm>
#include <stdexcept>

#include "addressing/url_text.hpp"

namespace kelvo::addressing {

namespace {

constexpr std::string_view scheme_mark = "://";

// An unset and an empty setting both mean the fallback, which is not put through checked_host. A
// refused value is thrown again with the variable's name in front, so the message tells which
// setting to correct.
std::string host_setting(const HostSetting& setting, std::string_view variable, std::string_view fallback) {
    const std::optional<std::string> value = setting(variable);
    if (!value || value->empty()) return std::string(fallback);
    try {
        return checked_host(*value);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(std::string(variable) + " is not a usable host: " + error.what() +
                                    " (give host, host:port, or http:// or https:// and host[:port][/path])");
    }
}

// What an address starts with, before "/patch/".
std::string base_address(const std::string& host) {
    return host.find(scheme_mark) != std::string::npos ? host : "http://" + host;
}

std::string archive_stem(const Hosts& hosts, const Product& product, std::string_view span) {
    // The span holds the version text as the user typed it: encoded, it stays within its segments.
    const std::string segment_span = addressing::percent_encoded_segment(span);
    return base_address(hosts.patch) + "/patch/" + product.folder + "/" + product.name + "_" + segment_span + "/" +
           product.name + "_" + segment_span;
}

}  // namespace

// Returns the host in the form the address builders expect, or throws std::invalid_argument with
// the reason. The checks on the raw text come before the parsing, because the parser would accept
// some of what they refuse.
std::string checked_host(std::string_view value) {
    const auto mark = value.find(scheme_mark);
    const bool plain = mark == std::string_view::npos;
    const std::string_view rest = plain ? value : value.substr(mark + scheme_mark.size());
    // The URL parser lets an empty query, fragment, user name or port pass,
    // and a request would quietly go elsewhere than the setting says.
    if (rest.find('?') != std::string_view::npos) throw std::invalid_argument("it holds a query (\"?\")");
    if (rest.find('#') != std::string_view::npos) throw std::invalid_argument("it holds a fragment (\"#\")");
    // The authority ends at the first slash, so an "@" further on in the path is not taken for a
    // user name.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos)
        throw std::invalid_argument("it holds a user name or password (\"user:password@\")");
    // curl would read "https:///mirror" as the host "mirror".
    if (authority.empty()) throw std::invalid_argument("it names no host");
    // back() needs a non-empty text, so this test must stay after the one for an empty authority.
    if (authority.back() == ':') throw std::invalid_argument("the port after \":\" is empty");
    // The unsigned type matters: with a signed char, bytes above 0x7f would be negative and count
    // as control characters.
    if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        throw std::invalid_argument("it holds a blank or a control character");

    const addressing::AddressParts parts =
        addressing::address_parts(plain ? "http://" + std::string(value) : std::string(value));
    if (parts.scheme != "http" && parts.scheme != "https")
        throw std::invalid_argument("the scheme \"" + parts.scheme + "\" is neither http nor https");
    if (parts.port && *parts.port == "0") throw std::invalid_argument("the port is not a number from 1 to 65535");
    if (plain) return std::string(value);
    // Trailing slashes go because the builders append "/patch/": a path "/files/" becomes
    // "/files", and "/" becomes empty.
    std::string path = parts.path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    return parts.scheme + "://" + parts.host + (parts.port ? ":" + *parts.port : "") + path;
}

// The patch host is checked first, so when both settings are bad its error is the one reported.
Hosts hosts_from_settings(const HostSetting& setting) {
    return Hosts{host_setting(setting, patch_host_variable, default_patch_host),
                 host_setting(setting, manifest_host_variable, default_manifest_host)};
}

// An unknown channel counts as no test environment instead of being an error.
bool is_test_environment(std::string_view channel) {
    const Channel* row = find_channel(channel);
    return row != nullptr && row->is_test_environment();
}

bool is_language(std::string_view file_type) {
    const FileType* row = find_file_type(file_type);
    return row != nullptr && row->is_language;
}

bool is_file_type(std::string_view text) { return find_file_type(text) != nullptr; }

// Here the folder has one level more than the name: "PTS" gives the name "retailclient_PTS" in the
// folder "PTS/retailclient_PTS".
Product client_product(std::string_view environment) {
    const std::string env(environment);
    return Product{"retailclient_" + env, env + "/retailclient_" + env};
}

// The order of the tests decides the result. A channel whose product does not depend on the file
// type returns first, even for an unknown type; the language test comes before the client test, so
// a channel that needs a language gives no product for a client type that is not one.
std::optional<Product> product_lookup(const Channel& channel, std::string_view file_type,
                                      std::string_view environment) {
    const GroupRules& rules = channel.rules();
    if (!rules.file_type_names_product) return client_product(environment);
    const FileType* row = find_file_type(file_type);
    if (rules.needs_language && (row == nullptr || !row->is_language)) return std::nullopt;
    if (row != nullptr && row->is_client) return client_product(environment);
    // A file type without a row gets this far when no language is needed, and its text is used as
    // it stands after the prefix.
    const std::string name = std::string(channel.assets_prefix) + std::string(file_type);
    return Product{name, name};
}

// Uses the channel's own client environment; the longer overload lets the caller choose another.
std::optional<Product> product_lookup(const Channel& channel, std::string_view file_type) {
    return product_lookup(channel, file_type, channel.client_environment);
}

std::optional<Product> product_lookup(std::string_view channel, std::string_view file_type) {
    return product_lookup(channel_named(channel), file_type);
}

// Accepts one optional sign and then at least one digit, so "+5" and "007" pass while "", "-" and
// "+-5" do not. Nothing is converted, so the length has no limit.
bool is_whole_number(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Subtracts on the decimal text, so a number of any length cannot overflow. The text must have
// passed is_whole_number, as xtoy_span ensures; front() on an empty text would be undefined.
std::string minus_one(std::string_view text) {
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Leading zeros go: "007" leaves "7". For all zeros the search gives npos, and min turns that
    // into the size, so substr returns an empty text instead of throwing.
    std::string digits(text.substr(std::min(text.find_first_not_of('0'), text.size())));
    if (digits.empty()) return "-1";  // zero, with or without sign
    if (negative) {
        // -(n + 1)
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        // Only nines were there and all have become zeros, so a digit is added: "-99" gives
        // "-100". Otherwise the digit before them goes up: "-199" gives "-200".
        if (i == 0) digits.insert(digits.begin(), '1');
        else ++digits[i - 1];
        return "-" + digits;
    }
    // n - 1 for n >= 1
    std::size_t i = digits.size();
    while (digits[i - 1] == '0') digits[--i] = '9';
    // The loop has stopped at a digit above zero, which exists because the leading zeros are gone.
    --digits[i - 1];
    // The borrow can leave a zero in front: "1000" has become "0999" and is returned as "999". "1"
    // has become "0", which must stay one digit.
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Only the first half is normalised; the second keeps the given text. "105" gives "104to105",
// "007" gives "6to007" and "0" gives "-1to0".
std::optional<std::string> xtoy_span(std::string_view version_id) {
    if (!is_whole_number(version_id)) return std::nullopt;
    return minus_one(version_id) + "to" + std::string(version_id);
}

std::string zerotoy_span(std::string_view version_id) { return "0to" + std::string(version_id); }

// Only the second path can give nullopt; a zero-to-y span is built from whatever text comes in.
std::optional<std::string> span(std::string_view patch_variant, std::string_view version_id) {
    if (is_zero_to_y(patch_variant)) return zerotoy_span(version_id);
    return xtoy_span(version_id);
}

// Pads to two digits and does not cut longer numbers: 1 gives "01", 10 gives "10" and 100 gives
// "100".
std::string volume_number(std::uint64_t index) {
    return (index < 10 ? "0" : "") + std::to_string(index);
}

std::string archive_address(const Hosts& hosts, const Product& product, std::string_view span) {
    return archive_stem(hosts, product, span) + ".zip";
}

std::string volume_address(const Hosts& hosts, const Product& product, std::string_view span,
                           std::uint64_t index) {
    return archive_stem(hosts, product, span) + ".z" + volume_number(index);
}

std::string solidpkg_address(const Hosts& hosts, const Product& product, std::string_view span) {
    return base_address(hosts.patch) + "/patch/" + product.folder + "/" + product.name + "_" +
           addressing::percent_encoded_segment(span) + ".solidpkg";
}

std::string manifest_address(const Hosts& hosts, std::string_view product) {
    return base_address(hosts.manifest) + "/patch/" + std::string(product) + ".patchmanifest";
}

// An address without a slash is the name itself, and one ending in a slash gives an empty name.
// Nothing is decoded, so percent-encoded characters stay encoded in the local name.
std::string local_file_name(std::string_view address) {
    const auto slash = address.rfind('/');
    return std::string(slash == std::string_view::npos ? address : address.substr(slash + 1));
}

// An empty folder would give "/name", a path at the root, so the download actions turn an empty
// folder away first.
std::string local_path(std::string_view folder, std::string_view file_name) {
    std::string path(folder);
    path += '/';
    path += file_name;
    return path;
}

std::string local_path_of(std::string_view folder, std::string_view address) {
    return local_path(folder, local_file_name(address));
}

std::string version_member_name(std::string_view product) { return std::string(product) + ".version"; }

// Catalogue attributes are named like the products of catalogue_channel(), so the name comes from
// the same lookup as the addresses.
std::string catalogue_attribute(std::string_view file_type) {
    return product_lookup(catalogue_channel(), file_type)->name;
}

}  // namespace kelvo::addressing
