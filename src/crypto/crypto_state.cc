/*
 * Keeps the unlocked keys of the run in one map behind a shared mutex: storing takes it
 * exclusively, both lookups take it shared, so lookups run side by side and wait just for a store.
 */
#include "crypto/crypto_state.h"

#include <mutex>

namespace wf::crypto {

void CryptoState::set_unlocked_key(std::string fingerprint, UnlockedKey key) {
    std::unique_lock lock(mutex_);
    unlocked_.insert_or_assign(std::move(fingerprint), std::move(key));
}

std::optional<UnlockedKey> CryptoState::get_unlocked_key(std::string_view fingerprint) const {
    std::shared_lock lock(mutex_);
    auto it = unlocked_.find(fingerprint);
    if (it == unlocked_.end()) return std::nullopt;
    return it->second;
}

bool CryptoState::is_unlocked(std::string_view fingerprint) const {
    std::shared_lock lock(mutex_);
    return unlocked_.find(fingerprint) != unlocked_.end();
}

std::shared_ptr<CryptoState> create_crypto_state(const std::filesystem::path& data_dir) {
    auto state = std::make_shared<CryptoState>(data_dir / "pgp_keys", data_dir / "smime");
    // The error_code overloads report a file-system failure here instead of throwing, so the state
    // is returned either way.
    std::error_code ec;
    std::filesystem::create_directories(state->pgp_keys_dir(), ec);
    std::filesystem::create_directories(state->smime_dir(), ec);
    return state;
}

}  // namespace wf::crypto
