// What a private Dovecot's log (DIR/dovecot.log) says of the sessions it served: how each session
// that logged in ended, and how many sign-ins it refused.
#pragma once

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/dovecot.h"

namespace wf::testing {

inline std::string dovecot_log(const Dovecot& server) {
    std::ifstream in(server.dir() / "dovecot.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Session id → how it ended ("Logged out", "Connection closed (...)", ...; empty while it has not
// ended), for every session that logged in.
inline std::map<std::string, std::string> dovecot_session_ends(const Dovecot& server) {
    static const std::regex login(R"(imap-login: Info: Login: .*session=<([^>]+)>)");
    static const std::regex ended(R"(imap\([^)]*\)<\d+><([^>]+)>: Info: Disconnected: ([^\n]*))");
    std::map<std::string, std::string> ends;
    std::istringstream lines(dovecot_log(server));
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, login)) ends.emplace(m[1], "");
        if (std::regex_search(line, m, ended)) ends[m[1]] = m[2];
    }
    return ends;
}

// The sessions that did not end with LOGOUT (or have not ended yet), one line each; empty when
// every one did.
inline std::string sessions_not_logged_out(const Dovecot& server) {
    std::string out;
    for (const auto& [session, end] : dovecot_session_ends(server))
        if (end.rfind("Logged out", 0) != 0)
            out += session + ": " + (end.empty() ? "(still open)" : end) + "\n";
    return out;
}

// The sign-in attempts the server refused, over every connection.
inline int dovecot_refused_logins(const Dovecot& server) {
    static const std::regex refused(R"(\(auth failed, (\d+) attempts)");
    int n = 0;
    const std::string log = dovecot_log(server);
    for (std::sregex_iterator it(log.begin(), log.end(), refused), end; it != end; ++it)
        n += std::stoi((*it)[1]);
    return n;
}

}  // namespace wf::testing
