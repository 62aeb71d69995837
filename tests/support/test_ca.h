// A throw-away certificate authority for TLS tests (made by tests/servers/test_ca.sh).
#pragma once

#include <filesystem>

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

}  // namespace wf::testing
