// A throw-away certificate authority for TLS tests (made by tests/servers/test_ca.sh).
#pragma once

#include <filesystem>
#include <string>

namespace wf::testing {

struct TestCa {
    std::filesystem::path dir;
    std::filesystem::path ca_file() const { return dir / "ca.pem"; }
    // "server" (localhost, 127.0.0.1), "other" (wrong.invalid) or "selfsigned".
    std::filesystem::path cert(const char* name) const {
        return dir / (std::string(name) + ".pem");
    }
    std::filesystem::path key(const char* name) const { return dir / (std::string(name) + ".key"); }
};

// Makes the CA and certificates in `dir`; throws when the script fails.
TestCa make_test_ca(const std::filesystem::path& dir);

// A server certificate for the given subjectAltName list ("DNS:a.test,IP:192.0.2.7") signed by
// the CA in ca_dir (ca.pem, ca.key), written into ca_dir as NAME.pem and NAME.key.
struct IssuedCert {
    std::filesystem::path cert;
    std::filesystem::path key;
};
IssuedCert issue_test_cert(const std::filesystem::path& ca_dir, const std::string& name,
                           const std::string& sans);

}  // namespace wf::testing
