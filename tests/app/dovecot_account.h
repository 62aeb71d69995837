// Alice's account on a private test Dovecot, as the command tests store it: IMAP over TLS on
// the server's port, SMTP on port 1 (where nothing listens, so every send fails), and her
// password in the harness's credential store.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "model/account.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"

namespace wf::testing {

inline constexpr const char* kAlicePassword = "alice-password";

// Fills in `account` and stores it in the data directory of the running harness.
inline void store_alice(const Dovecot& dovecot, Account& account) {
    account.id = Uuid::random_v4();
    account.name = "Alice";
    account.email = "alice@example.org";
    account.incoming = ImapConfig{"127.0.0.1", dovecot.imaps_port(), Security::Tls, "alice", false};
    account.outgoing = SmtpConfig{"127.0.0.1", 1, Security::Tls, "alice", false};
    auto db = storage::open_database(core::app_database_path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(storage::insert_account(*db, account));
    ASSERT_TRUE(core::store_account_password(account.id, kAlicePassword));
}

// Starts a private Dovecot, trusted through SSL_CERT_FILE while `ca` lives, and stores Alice's
// account on it. The caller has checked Dovecot::available().
inline void start_dovecot_with_alice(std::unique_ptr<Dovecot>& dovecot,
                                     std::unique_ptr<ScopedEnv>& ca, Account& account) {
    dovecot = std::make_unique<Dovecot>();
    ca = std::make_unique<ScopedEnv>("SSL_CERT_FILE", dovecot->ca_file().c_str());
    ASSERT_NO_FATAL_FAILURE(store_alice(*dovecot, account));
}

}  // namespace wf::testing
