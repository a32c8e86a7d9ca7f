// Where the front ends read the server's hosts from: the environment.
#pragma once

#include "addressing/addresses.hpp"

namespace kelvo::app {

// addressing::hosts_from_settings over the process's environment variables
// (an empty value counts as unset); throws as it does.
addressing::Hosts hosts_from_environment();

}  // namespace kelvo::app
