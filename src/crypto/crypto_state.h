// The crypto state of one run: where the key directories lie and the OpenPGP keys the user
// unlocked during this run. Nothing of it is ever written to disk; unlocked keys and their
// passphrases are forgotten when the program ends. Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace wf::crypto {

struct UnlockedKey {
    std::string armored_secret_key;         // the certificate as stored (still protected)
    std::optional<std::string> passphrase;  // none when its secret is not protected at all
};

class CryptoState {
  public:
    CryptoState(std::filesystem::path pgp_keys_dir, std::filesystem::path smime_dir)
        : pgp_keys_dir_(std::move(pgp_keys_dir)), smime_dir_(std::move(smime_dir)) {}

    const std::filesystem::path& pgp_keys_dir() const { return pgp_keys_dir_; }
    const std::filesystem::path& smime_dir() const { return smime_dir_; }

    // Keyed by the fingerprint text exactly as given (no case folding); replaces an entry.
    void set_unlocked_key(std::string fingerprint, UnlockedKey key);
    // A copy of the entry, used outside the lock.
    std::optional<UnlockedKey> get_unlocked_key(std::string_view fingerprint) const;
    bool is_unlocked(std::string_view fingerprint) const;

  private:
    const std::filesystem::path pgp_keys_dir_;
    const std::filesystem::path smime_dir_;
    mutable std::shared_mutex mutex_;  // guards unlocked_; held for one map operation only
    std::map<std::string, UnlockedKey, std::less<>> unlocked_;
};

// data_dir/pgp_keys and data_dir/smime, created when missing (a failure is ignored here: each
// command creates its directory again and reports the failure then).
std::shared_ptr<CryptoState> create_crypto_state(const std::filesystem::path& data_dir);

}  // namespace wf::crypto
