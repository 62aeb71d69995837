// A private Dovecot for one test (tests/servers/dovecot.py): 127.0.0.1, free ports, TLS with a
// test CA made for it, users from a passwd file, the mail in Dovecot's default Maildir layout
// (hierarchy separator "."). Stopped when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace wf::testing {

class Dovecot {
  public:
    struct Options {
        std::map<std::string, std::string> users{{"alice", "alice-password"}};
        std::string cert = "server";  // "server", "other" or "selfsigned"
        std::string capability;       // replaces the announced capabilities when set
        bool plaintext = false;       // allow login without TLS on the plain port
        // A server as older ones are: no MOVE, UIDPLUS, CONDSTORE/QRESYNC or SPECIAL-USE, and
        // special folders known by their names alone.
        bool bare = false;
        std::string separator;  // the hierarchy separator when not the layout's own "."
    };
    // The options the environment asks the suite's servers for: WF_TEST_DOVECOT=bare gives a
    // bare server.
    static Options from_environment();

    // True when this machine can run the server (dovecot installed, running as root).
    static bool available();
    // What this machine lacks to run it (root, the dovecot-imapd package), empty when nothing.
    static std::string missing();

    explicit Dovecot(Options options);
    Dovecot() : Dovecot(Options{}) {}
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    std::uint16_t imaps_port() const { return imaps_port_; }  // TLS from the first byte
    std::uint16_t imap_port() const { return imap_port_; }    // plain text, STARTTLS
    std::filesystem::path ca_file() const { return dir_.path() / "ca" / "ca.pem"; }
    // The hierarchy separator its folders are listed with ("." unless the options chose one).
    std::string separator() const { return options_.separator.empty() ? "." : options_.separator; }
    // A folder path in the server's own form: {"Archive", "2026"} is "Archive.2026".
    std::string path(std::initializer_list<std::string_view> names) const;
    const std::filesystem::path& dir() const { return dir_.path(); }

    // doveadm against this server, e.g. {"save", "-u", "alice", "-m", "INBOX"} with a message on
    // standard input.
    ProcessResult doveadm(const std::vector<std::string>& args,
                          const std::string& input = {}) const;
    // Stops the server now (kills it).
    void stop();
    // Starts it again on the same ports, with its mail as it was.
    void restart();

  private:
    void launch(const std::vector<std::string>& extra);
    Options options_;
    TempDir dir_;
    std::uint16_t imaps_port_ = 0;
    std::uint16_t imap_port_ = 0;
    bool running_ = false;
};

}  // namespace wf::testing
