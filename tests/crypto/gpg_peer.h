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

}  // namespace wf::testing
