// Decrypting a message that is already in the store. The encrypted payload comes from the
// e-mail row or, when the row has none (or, for OpenPGP, only the header block the header sync
// kept), from one fetch of the whole message over a session of its own that holds a permit of
// the sync manager's host limiter; the payload is then kept in the row. Nothing decrypted is stored
// or logged: the plaintext exists only in the answer.
//
// Blocking (store, IMAP and key work on the caller's thread); call from a command task.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_error.h"
#include "core/sync/host_limiter.h"
#include "crypto/crypto_state.h"
#include "crypto/smime.h"
#include "imap/timeouts.h"
#include "model/command_results.h"
#include "util/result.h"

namespace wf::core::mail {

// The S/MIME store passphrase in the credential store (service "wrenfold-email", user
// "wrenfold-smime-store").
crypto::StorePassphrase keyring_smime_passphrase();

struct StoredDecryptContext {
    std::filesystem::path database_path;
    std::shared_ptr<const crypto::CryptoState> crypto;
    // The running sync manager's limiter; none while the engine has not started.
    std::function<std::optional<sync::HostLimiter>()> host_limiter;
    crypto::StorePassphrase smime_passphrase;
    imap::ImapTimeouts timeouts;
};

// The decrypted bodies of the e-mail, or the error whose display text the front end shows
// ("Invalid email ID", "Email is not encrypted": BadRequest; "No unlocked key can decrypt this
// message. ..." and the key stores' failures: Protection; a failed fetch: its IMAP error; the
// store's text bare). An e-mail that is not encrypted is refused before anything is fetched;
// credentials are resolved only when a fetch is needed.
Result<DecryptedBody, CoreError> decrypt_stored_email(const StoredDecryptContext& context,
                                                      std::string_view email_id);

}  // namespace wf::core::mail
