// A private aiosmtpd for one test (tests/servers/smtp_server.py): 127.0.0.1, free ports, TLS
// with a test CA made for it, users and XOAUTH2 tokens from the options. Stopped when the object
// goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace wf::testing {

struct ReceivedMessage {
    std::string mail_from;
    std::vector<std::string> mail_options;  // the MAIL command's parameters ("SIZE=1234")
    std::vector<std::string> rcpt_tos;
    std::string data;
    std::string login;  // the authenticated user, empty when none
    bool tls = false;
};

class SmtpServer {
  public:
    struct Options {
        std::map<std::string, std::string> users{{"bob", "bob-password"}};
        std::map<std::string, std::string> tokens;  // XOAUTH2 user -> access token
        std::string cert = "server";                // "server", "other" or "selfsigned"
        std::vector<std::string> exclude;           // mechanisms not offered, e.g. "PLAIN"
        std::string noop_reply;                     // e.g. "550 5.0.0 no"
        bool no_starttls = false;                   // the STARTTLS port offers no STARTTLS
        std::filesystem::path ca_dir;               // another server's test CA (empty: its own)
        int refuse_data = 0;                        // the first N messages get a 451
        std::uint64_t size_limit = 0;               // announced as SIZE; 0: aiosmtpd's own
    };

    static bool available();
    // "aiosmtpd (python3-aiosmtpd)" when the server cannot run here, else empty.
    static std::string missing();

    explicit SmtpServer(Options options);
    SmtpServer() : SmtpServer(Options{}) {}
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    std::uint16_t smtps_port() const { return smtps_port_; }        // TLS from the first byte
    std::uint16_t starttls_port() const { return starttls_port_; }  // STARTTLS required
    std::uint16_t plain_port() const { return plain_port_; }        // no TLS, AUTH allowed
    std::filesystem::path ca_file() const { return ca_dir_ / "ca.pem"; }

    std::vector<ReceivedMessage> messages() const;
    // Lines "MECHANISM LOGIN OK|FAIL TLS|PLAIN", one per AUTH attempt.
    std::vector<std::string> auth_attempts() const;
    // Lines "ADDRESS OPTION ...", one per MAIL command the server took.
    std::vector<std::string> mail_commands() const;

  private:
    TempDir dir_;
    std::filesystem::path ca_dir_;
    std::uint16_t smtps_port_ = 0;
    std::uint16_t starttls_port_ = 0;
    std::uint16_t plain_port_ = 0;
    bool running_ = false;
};

}  // namespace wf::testing
