// Signing and encryption of outgoing mail with the user's OpenPGP keys and S/MIME certificates.
// Encryption always includes the sender's own key when one is found, so the Sent copy can be
// read; Bcc recipients each get a copy encrypted to them (and the sender) alone, so no copy
// reveals who else could read it.
#pragma once

#include <memory>

#include "core/send/send.h"
#include "crypto/crypto_state.h"
#include "crypto/smime.h"

namespace wf::core::send {

class KeyStoreProtection final : public Protection {
  public:
    KeyStoreProtection(std::shared_ptr<crypto::CryptoState> state,
                       crypto::StorePassphrase passphrase)
        : state_(std::move(state)), passphrase_(std::move(passphrase)) {}

    Result<std::vector<Delivery>, CoreError> protect(const CryptoOptions& options,
                                                     const Account& account,
                                                     const mime::OutgoingMessage& message) override;

  private:
    std::shared_ptr<crypto::CryptoState> state_;
    crypto::StorePassphrase passphrase_;
};

}  // namespace wf::core::send
