// Where the front ends read the server's hosts from: the environment.
#pragma once

#include <array>
#include <string_view>

#include "addressing/addresses.hpp"
#include "http/http_downloader.hpp"

namespace kelvo::app {

// addressing::hosts_from_settings over the process's environment variables
// (an empty value counts as unset); throws as it does.
addressing::Hosts hosts_from_environment();

// The variables that say which servers a run speaks to and how it trusts
// them, each with its line in --help (the manual's ENVIRONMENT and the
// README say more).
struct HostVariable {
    std::string_view name;
    std::string_view help;
};
inline constexpr std::array<HostVariable, 3> host_variables = {{
    {addressing::patch_host_variable,
     "The patch server: host, host:port, http://host[:port][/prefix] or https://host[:port][/prefix]"},
    {addressing::manifest_host_variable, "The manifest server, in the same forms"},
    {http::ca_file_variable, "A PEM file of certificates to trust for HTTPS instead of the system's"},
}};

}  // namespace kelvo::app
