#include "calendar/radicale.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>

namespace wf::testing {

Radicale::Radicale(const std::vector<std::string>& names, std::string user)
    : user_(std::move(user)) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     tests_source_dir() + "/servers/radicale.py",
                                     "start",
                                     "--dir",
                                     dir_.path().string(),
                                     "--user",
                                     user_ + ":" + kPassword};
    if (!joined.empty()) {
        argv.push_back("--names");
        argv.push_back(joined);
    }
    auto r = run_process(argv);
    if (r.status != 0) throw std::runtime_error("radicale.py start failed: " + r.err);
    port_ = nlohmann::json::parse(r.out).at("port").get<int>();
}

Radicale::~Radicale() {
    run_process({"/usr/bin/python3", tests_source_dir() + "/servers/radicale.py", "stop", "--dir",
                 dir_.path().string()});
}

std::string Radicale::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

ProcessResult Radicale::curl(const std::string& method, const std::string& path,
                             const std::string& body,
                             const std::vector<std::string>& headers) const {
    std::vector<std::string> argv = {"curl",       "-sS",
                                     "--max-time", "120",
                                     "--cacert",   ca_file().string(),
                                     "-u",         user_ + ":" + kPassword,
                                     "-X",         method,
                                     "-w",         "\n%{http_code}",
                                     "-o",         "-"};
    for (const auto& h : headers) {
        argv.push_back("-H");
        argv.push_back(h);
    }
    if (!body.empty()) {
        argv.push_back("--data-binary");
        argv.push_back("@-");
    }
    argv.push_back(url(path));
    auto r = run_process(argv, body);
    // Put the status first: curl writes it after the body and a line feed.
    const auto nl = r.out.rfind('\n');
    if (nl != std::string::npos) r.out = r.out.substr(nl + 1) + "\n" + r.out.substr(0, nl);
    return r;
}

bool Radicale::make_calendar(const std::string& name) const {
    auto r = curl("MKCALENDAR", "/" + user_ + "/" + name + "/");
    return r.out.rfind("201\n", 0) == 0;
}

int Radicale::refused_logins(const std::string& user) const {
    std::ifstream in(dir_.path() / "radicale.log");
    const std::string refused = "Failed login attempt from 127.0.0.1: '" + user + "'";
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(refused) != std::string::npos) ++n;
    return n;
}

}  // namespace wf::testing
