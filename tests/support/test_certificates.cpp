/*
 * Builds a throwaway certificate chain by running the openssl command step by step: a self-signed
 * CA, a key and signing request for the server, then the server's certificate signed by the CA.
 * Each step reads files that an earlier one left in the folder, so the order is fixed, and the
 * first failure throws and ends the chain.
 */
#include "support/test_certificates.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {

namespace {

namespace fs = std::filesystem;

void openssl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunOptions options;
    options.timeout = std::chrono::seconds(60);
    const RunResult result = run_process(argv, options);
    // A timeout counts as failure too, since run_process then reports -1.
    if (result.exit_status != 0) {
        ADD_FAILURE() << "openssl " << arguments.front() << " failed: " << result.err;
        throw std::runtime_error("openssl failed");
    }
}

}  // namespace

TestCertificates make_test_certificates(const fs::path& folder) {
    const TestCertificates made{folder / "ca.pem", {folder / "server.pem", folder / "server.key"}};
    const fs::path ca_key = folder / "ca.key";
    const fs::path request = folder / "server.csr";
    const fs::path extensions = folder / "server.ext";
    // Elliptic-curve keys: made in milliseconds, where RSA keys take long on a slow machine.
    const std::vector<std::string> new_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca{"req", "-x509", "-days", "2", "-subj", "/CN=kelvo-patch test CA", "-keyout",
                                ca_key.string(), "-out", made.ca.string(), "-addext",
                                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"};
    // The key options go in right after the subcommand, which must stay the first word.
    ca.insert(ca.begin() + 1, new_key.begin(), new_key.end());
    openssl(ca);
    std::vector<std::string> server{"req", "-subj", "/CN=127.0.0.1", "-keyout", made.server.key.string(),
                                    "-out", request.string()};
    server.insert(server.begin() + 1, new_key.begin(), new_key.end());
    openssl(server);
    // The extensions are handed to the signing step in a file because x509 -req does not by
    // default take them from the request. Clients match an address against subjectAltName, not the
    // common name.
    write_file(extensions, "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", request.string(), "-CA", made.ca.string(), "-CAkey", ca_key.string(),
             "-CAcreateserial", "-days", "2", "-extfile", extensions.string(), "-out",
             made.server.certificate.string()});
    return made;
}

}  // namespace kelvo::testing
