#include "support/dovecot.h"

#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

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
    return missing().empty();
}

std::string Dovecot::missing() {
    std::string out = ::geteuid() == 0 ? "" : "root (Dovecot's login processes need it)";
    if (::access("/usr/sbin/dovecot", X_OK) != 0)
        out += std::string(out.empty() ? "" : " and ") + "dovecot-imapd (no /usr/sbin/dovecot)";
    return out;
}

Dovecot::Options Dovecot::from_environment() {
    Options options;
    const char* chosen = std::getenv("WF_TEST_DOVECOT");
    options.bare = chosen && std::string_view(chosen) == "bare";
    return options;
}

Dovecot::Dovecot(Options options) : options_(std::move(options)) {
    launch({});
}

void Dovecot::restart() {
    stop();
    launch({"--ports", std::to_string(imaps_port_) + "," + std::to_string(imap_port_)});
}

void Dovecot::launch(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {python(), script(),     "start", "--dir", dir_.path().string(),
                                     "--cert", options_.cert};
    for (const auto& [name, password] : options_.users) {
        argv.push_back("--user");
        argv.push_back(name + ":" + password);
    }
    if (!options_.capability.empty()) {
        argv.push_back("--capability");
        argv.push_back(options_.capability);
    }
    if (options_.plaintext) argv.push_back("--plaintext");
    if (options_.bare) argv.push_back("--bare");
    if (!options_.separator.empty()) {
        argv.push_back("--separator");
        argv.push_back(options_.separator);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto r = run_process(argv);
    if (r.status != 0) throw std::runtime_error("dovecot.py start failed: " + r.err + r.out);
    auto info = nlohmann::json::parse(r.out);
    imaps_port_ = info.at("imaps_port").get<std::uint16_t>();
    imap_port_ = info.at("imap_port").get<std::uint16_t>();
    running_ = true;
}

std::string Dovecot::path(std::initializer_list<std::string_view> names) const {
    std::string out;
    for (std::string_view name : names) {
        if (!out.empty()) out += separator();
        out += name;
    }
    return out;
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
