// GnuPG as the other side of the OpenPGP tests: a private home directory, batch mode, its own
// agent stopped when the peer goes away.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace wf::testing {

class GpgPeer {
  public:
    GpgPeer();
    ~GpgPeer();

    // gpg --batch --pinentry-mode loopback --passphrase <passphrase> args...
    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {},
                      const std::string& passphrase = "");
    // A new key with an unprotected secret (or protected when a passphrase is given); its
    // fingerprint.
    std::string generate(const std::string& user_id, const std::string& passphrase = "",
                         const std::string& faked_time = "", const std::string& expire = "never");
    std::string export_public(const std::string& fingerprint);
    void import(const std::string& key_text);
    // Writes the bytes to a file of the home directory and returns its path.
    std::string file(const std::string& name, const std::string& bytes);
    const std::filesystem::path& home() const { return home_.path(); }

  private:
    TempDir home_;
};

// Lines ended by CRLF, as a message on the wire has them.
std::string crlf_lines(const std::string& text);
// Base64 in lines of 76 characters, each starting with `indent` and ended by CRLF.
std::string base64_lines(const std::string& bytes, const std::string& indent = "");

// A PGP/MIME message (RFC 3156) as another mail program sends it: trace headers and an Autocrypt
// header with the sender's key come first, as in real mail, then the application/pgp-encrypted
// control part and `encrypted_part` (its header lines, an empty line and its body).
struct PgpMimeMessage {
    std::string message_id;  // "local@domain", without angle brackets
    std::string from = "Bob <bob@example.org>";
    std::string to = "alice@example.com";
    std::string date = "Mon, 1 Jan 2024 10:00:00 +0000";
    std::string sender_key;  // the sender's public key, binary
    std::string encrypted_part;
};
std::string rfc3156_message(const PgpMimeMessage& m);
// The same headers with the OpenPGP data inline instead (no PGP/MIME): `encrypted_part` is then
// the message's own Content-Type and other part headers, an empty line and the text that holds
// the armored block.
std::string inline_pgp_message(const PgpMimeMessage& m);

}  // namespace wf::testing
