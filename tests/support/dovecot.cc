#include "support/dovecot.h"

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace wf::testing {

namespace {
std::string script() {
    return tests_source_dir() + "/servers/dovecot.py";
}
// The system interpreter: a version manager's shim on PATH costs most of a second per call.
std::string python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}
}  // namespace

bool Dovecot::available() {
    return ::geteuid() == 0 && ::access("/usr/sbin/dovecot", X_OK) == 0;
}

Dovecot::Dovecot(Options options) {
    std::vector<std::string> argv = {python(), script(),    "start", "--dir", dir_.path().string(),
                                     "--cert", options.cert};
    for (const auto& [name, password] : options.users) {
        argv.push_back("--user");
        argv.push_back(name + ":" + password);
    }
    if (!options.capability.empty()) {
        argv.push_back("--capability");
        argv.push_back(options.capability);
    }
    if (options.plaintext) argv.push_back("--plaintext");
    auto r = run_process(argv);
    if (r.status != 0) throw std::runtime_error("dovecot.py start failed: " + r.err + r.out);
    auto info = nlohmann::json::parse(r.out);
    imaps_port_ = info.at("imaps_port").get<std::uint16_t>();
    imap_port_ = info.at("imap_port").get<std::uint16_t>();
    running_ = true;
}

Dovecot::~Dovecot() {
    stop();
}

void Dovecot::stop() {
    if (!running_) return;
    running_ = false;
    run_process({python(), script(), "stop", "--dir", dir_.path().string()});
}

ProcessResult Dovecot::doveadm(const std::vector<std::string>& args,
                               const std::string& input) const {
    std::vector<std::string> argv = {"doveadm", "-c", (dir_.path() / "dovecot.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
}

}  // namespace wf::testing
