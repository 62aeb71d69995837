#include "support/test_ca.h"

#include <stdexcept>

#include "support/process.h"
#include "support/temp_dir.h"

namespace wf::testing {

TestCa make_test_ca(const std::filesystem::path& dir) {
    auto r = run_process({tests_source_dir() + "/servers/test_ca.sh", dir.string()});
    if (r.status != 0) throw std::runtime_error("test_ca.sh failed: " + r.err);
    return TestCa{dir};
}

IssuedCert issue_test_cert(const std::filesystem::path& ca_dir, const std::string& name,
                           const std::string& sans) {
    const std::string key = (ca_dir / (name + ".key")).string();
    const std::string csr = (ca_dir / (name + ".csr")).string();
    const std::string pem = (ca_dir / (name + ".pem")).string();
    const std::string ext = (ca_dir / (name + ".ext")).string();
    write_file(ext, "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" +
                        sans + "\n");
    auto a =
        run_process({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-subj", "/CN=" + name, "-keyout", key, "-out", csr});
    auto b = run_process({"openssl", "x509", "-req", "-in", csr, "-CA",
                          (ca_dir / "ca.pem").string(), "-CAkey", (ca_dir / "ca.key").string(),
                          "-CAcreateserial", "-days", "1", "-extfile", ext, "-out", pem});
    if (a.status != 0 || b.status != 0)
        throw std::runtime_error("openssl could not issue a certificate: " + a.err + b.err);
    return {pem, key};
}

}  // namespace wf::testing
