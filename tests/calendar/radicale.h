// A private Radicale CalDAV server for one test (tests/servers/radicale.py): 127.0.0.1, a free
// port, TLS with a test CA made for it, user alice. Stopped when the object goes. `curl` plays
// another client against it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"  // issue_test_cert, which the tests of this server use

namespace wf::testing {

class Radicale {
  public:
    static constexpr const char* kUser = "alice";
    static constexpr const char* kPassword = "alice-password";

    // `names`: extra DNS names the server certificate is valid for; `user` has kPassword.
    explicit Radicale(const std::vector<std::string>& names = {}, std::string user = kUser);
    ~Radicale();
    Radicale(const Radicale&) = delete;
    Radicale& operator=(const Radicale&) = delete;

    int port() const { return port_; }
    std::filesystem::path ca_file() const { return dir_.path() / "ca" / "ca.pem"; }
    // "https://127.0.0.1:PORT" + path.
    std::string url(const std::string& path) const;

    const std::string& user() const { return user_; }
    // curl as the user: -X METHOD URL with the body (when not empty); the result's `out` is
    // "<status>\n<body>".
    ProcessResult curl(const std::string& method, const std::string& path,
                       const std::string& body = {},
                       const std::vector<std::string>& headers = {}) const;
    // Where the server keeps the calendar NAME of the user (one .ics file per object): tests
    // that need thousands of objects write them here instead of one PUT each.
    std::filesystem::path calendar_dir(const std::string& name) const {
        return dir_.path() / "collections" / "collection-root" / user_ / name;
    }
    // MKCALENDAR /USER/NAME/; true on 201.
    bool make_calendar(const std::string& name) const;
    // The requests the server answered 401 because it refused this user name (its log's
    // "Failed login attempt" lines).
    int refused_logins(const std::string& user) const;

  private:
    TempDir dir_;
    std::string user_;
    int port_ = 0;
};

}  // namespace wf::testing
