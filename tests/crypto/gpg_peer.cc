#include "crypto/gpg_peer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wf::testing {

GpgPeer::GpgPeer() {
    std::filesystem::permissions(home_.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

GpgPeer::~GpgPeer() {
    run_process({"gpgconf", "--homedir", home_.path().string(), "--kill", "gpg-agent"});
}

ProcessResult GpgPeer::run(const std::vector<std::string>& args, const std::string& input,
                           const std::string& passphrase) {
    std::vector<std::string> argv = {"gpg",          "--homedir", home_.path().string(), "--batch",
                                     "--yes",        "--no-tty",  "--pinentry-mode",     "loopback",
                                     "--passphrase", passphrase,  "--trust-model",       "always"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
}

std::string GpgPeer::generate(const std::string& user_id, const std::string& passphrase,
                              const std::string& faked_time, const std::string& expire) {
    std::vector<std::string> args;
    if (!faked_time.empty()) args = {"--faked-system-time", faked_time};
    args.insert(args.end(), {"--quick-gen-key", user_id, "default", "default", expire});
    ProcessResult r = run(args, {}, passphrase);
    if (r.status != 0) throw std::runtime_error("gpg key generation failed: " + r.err);
    ProcessResult list = run({"--with-colons", "--list-keys", user_id});
    std::istringstream lines(list.out);
    std::string line;
    std::string fpr;
    // The last primary key with that user id: its "fpr" line follows its "pub" line.
    bool after_pub = false;
    while (std::getline(lines, line)) {
        if (line.rfind("pub:", 0) == 0)
            after_pub = true;
        else if (after_pub && line.rfind("fpr:", 0) == 0) {
            fpr = line.substr(12, line.find(':', 12) - 12);
            after_pub = false;
        }
    }
    if (fpr.empty()) throw std::runtime_error("no fingerprint listed: " + list.out);
    return fpr;
}

std::string GpgPeer::export_public(const std::string& fingerprint) {
    return run({"--armor", "--export", fingerprint}).out;
}

void GpgPeer::import(const std::string& key_text) {
    ProcessResult r = run({"--import"}, key_text);
    if (r.status != 0) throw std::runtime_error("gpg import failed: " + r.err);
}

std::string GpgPeer::file(const std::string& name, const std::string& bytes) {
    auto path = home_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

}  // namespace wf::testing
