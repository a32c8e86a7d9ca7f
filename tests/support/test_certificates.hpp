// Certificates for an https test server on loopback, made fresh for each
// use with the openssl command (no key is ever kept in the sources).
#pragma once

#include <filesystem>

#include "support/patch_server.hpp"

namespace kelvo::testing {

struct TestCertificates {
    std::filesystem::path ca;  // the authority's certificate, what a client trusts
    TlsIdentity server;        // signed by it, for the address 127.0.0.1
};

// Makes a CA and a server certificate for 127.0.0.1 in folder (which must
// exist). Fails the test (and throws) when openssl does not succeed.
TestCertificates make_test_certificates(const std::filesystem::path& folder);

}  // namespace kelvo::testing
