#include "smtp_server.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace wf::testing {
namespace {

std::string script() {
    return tests_source_dir() + "/servers/smtp_server.py";
}
std::string python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

}  // namespace

bool SmtpServer::available() {
    return run_process({python(), "-c", "import aiosmtpd"}).status == 0;
}

std::string SmtpServer::missing() {
    return available() ? std::string() : std::string("aiosmtpd (python3-aiosmtpd)");
}

SmtpServer::SmtpServer(Options o) : ca_dir_(o.ca_dir.empty() ? dir_.path() / "ca" : o.ca_dir) {
    std::vector<std::string> argv = {python(), script(), "start", "--dir", dir_.path().string(),
                                     "--cert", o.cert};
    for (const auto& [u, p] : o.users) argv.insert(argv.end(), {"--user", u + ":" + p});
    for (const auto& [u, t] : o.tokens) argv.insert(argv.end(), {"--token", u + ":" + t});
    for (const auto& m : o.exclude) argv.insert(argv.end(), {"--exclude", m});
    if (!o.noop_reply.empty()) argv.insert(argv.end(), {"--noop-reply", o.noop_reply});
    if (o.refuse_data > 0)
        argv.insert(argv.end(), {"--refuse-data", std::to_string(o.refuse_data)});
    if (o.size_limit > 0) argv.insert(argv.end(), {"--size-limit", std::to_string(o.size_limit)});
    if (o.no_starttls) argv.push_back("--no-starttls");
    if (!o.ca_dir.empty()) argv.insert(argv.end(), {"--ca-dir", o.ca_dir.string()});
    auto r = run_process(argv);
    if (r.status != 0) throw std::runtime_error("smtp_server.py start failed: " + r.err + r.out);
    auto info = nlohmann::json::parse(r.out);
    smtps_port_ = info.at("smtps_port").get<std::uint16_t>();
    starttls_port_ = info.at("starttls_port").get<std::uint16_t>();
    plain_port_ = info.at("plain_port").get<std::uint16_t>();
    running_ = true;
}

SmtpServer::~SmtpServer() {
    if (running_) run_process({python(), script(), "stop", "--dir", dir_.path().string()});
}

std::vector<ReceivedMessage> SmtpServer::messages() const {
    std::vector<std::filesystem::path> files;
    const auto dir = dir_.path() / "messages";
    if (std::filesystem::exists(dir))
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<ReceivedMessage> out;
    for (const auto& f : files) {
        auto j = nlohmann::json::parse(read_file(f));
        ReceivedMessage m;
        m.mail_from = j.at("mail_from").get<std::string>();
        m.mail_options = j.at("mail_options").get<std::vector<std::string>>();
        m.rcpt_tos = j.at("rcpt_tos").get<std::vector<std::string>>();
        m.data = j.at("data").get<std::string>();
        if (!j.at("login").is_null()) m.login = j.at("login").get<std::string>();
        m.tls = j.at("tls").get<bool>();
        out.push_back(std::move(m));
    }
    return out;
}

namespace {
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}
}  // namespace

std::vector<std::string> SmtpServer::auth_attempts() const {
    return lines_of(dir_.path() / "auth.log");
}

std::vector<std::string> SmtpServer::mail_commands() const {
    return lines_of(dir_.path() / "mail.log");
}

}  // namespace wf::testing
