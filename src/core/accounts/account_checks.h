// The account checks, as the command tasks run them: verify_account (a stored account with its
// stored credentials) and test_connection (settings being edited, with a typed password), and
// the credential step of the all-accounts sync. Each check runs on the runtime's Network lane under
// an overall limit; when the limit passes while the IMAP half or the credential step is still
// waiting, the answer is a record that says so and the work left behind is told to stop (it ends
// within its own time limits at the latest, and shutdown waits for it). The SMTP half, once
// begun, is waited for.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/accounts/connection_test.h"
#include "core/accounts/credentials.h"
#include "core/core_error.h"
#include "core/events.h"
#include "imap/timeouts.h"
#include "imap/types.h"
#include "model/account.h"
#include "model/account_results.h"
#include "model/command_results.h"
#include "smtp/smtp.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core {

struct AccountCheckLimits {
    std::chrono::milliseconds overall{60'000};
    imap::ImapTimeouts imap;
    std::chrono::milliseconds smtp = smtp::kSmtpTimeout;
};

inline constexpr const char* kVerifyTimeoutText = "Verification timed out after 60 seconds";
inline constexpr const char* kTestTimeoutText = "Connection test timed out after 60 seconds";

// The stored account `account_id` of the database at `database`, checked with its stored
// credentials. Errors: the store's (shown bare), the credential's (the key store's as "keyring:
// …", a refused refresh as the OAuth error's text). `servers` picks the halves (each can be
// asked for on its own, so a caller shows each as soon as it is known).
//
// `shown`: the account's settings as an edit shows them, not yet saved, checked instead of the
// stored ones with the stored credentials (its way of signing in stays the stored one). It must
// be the same account (BadInput otherwise), and an account that signs in through Google or
// Microsoft keeps its tokens to the servers it was saved with (BadInput for other servers).
Result<ConnectionCheck, CoreError> verify_account(const std::filesystem::path& database,
                                                  const Uuid& account_id,
                                                  const AccountCheckLimits& limits = {},
                                                  CheckedServers servers = CheckedServers::Both,
                                                  const std::optional<Account>& shown = {});

inline constexpr const char* kOtherAccountText = "The settings checked are not this account's";
inline constexpr const char* kOAuthServersText =
    "An account that signs in with Google or Microsoft is checked with the servers it was saved "
    "with; save the new servers first";
Result<ConnectionCheck, CoreError> test_connection(const Account& account,
                                                   std::string_view password,
                                                   const AccountCheckLimits& limits = {},
                                                   CheckedServers servers = CheckedServers::Both);

// The credential step that the all-accounts sync runs for each account. A password account
// without a readable password is skipped (a warning, no event). For an OAuth account whose stored
// scope version is below the current one, "re-auth-required" {"account_id","name","reason":
// "scope_upgrade"} is sent and the account is still synced; when no token can be had,
// "re-auth-required" {"account_id","name"} is sent and the account is skipped. An error: skip
// it (the error says why).
Result<imap::Credentials, CredentialError> all_accounts_sync_credential(const Account& account,
                                                                        EventSink& events);

}  // namespace wf::core
