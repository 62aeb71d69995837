// What the reading commands need to reach a message's IMAP server outside the sync passes: the
// store, the host limiter shared with the engine, a stop token and the client's time limits.
// Every call opens one session of its own under a host permit, uses it alone, and ends it with
// LOGOUT once its fetch succeeded; a session on which a step failed is dropped, never reused.
// Every IMAP command of such a session runs under `timeouts.command`, so a server that stops
// answering ends the call instead of holding it and its permit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/core_error.h"
#include "core/sync/host_limiter.h"
#include "imap/client.h"
#include "imap/timeouts.h"
#include "model/account.h"
#include "model/email.h"
#include "model/folder.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::mail {

struct ServerAccess {
    std::filesystem::path database;
    // None: the engine has not started and no limiter stands in for it ("Sync not yet
    // initialized").
    std::optional<sync::HostLimiter> host_limiter;
    std::stop_token stop;
    imap::ImapTimeouts timeouts;
    // Tells the account's operation worker that its queue grew (none: the worker finds it at
    // its next look, or when it starts).
    std::function<void(const Uuid&)> wake_operations;
};

inline constexpr std::string_view kSyncNotInitialized = "Sync not yet initialized";

// A stored message with its folder, its account and the account's IMAP credential.
struct LocatedMessage {
    Email email;
    Folder folder;
    Account account;
};

// The store's error shown bare ("not found", "database error: ...").
CoreError bare(storage::StorageError e);
// The credential service's text unchanged, its category kept.
Result<imap::Credentials, CoreError> credentials_of(const Account& account);

// The e-mail ("not found"), its folder and, unless `with_account` is false, its account ("not
// found"), read on one connection that is closed before returning.
Result<LocatedMessage, CoreError> locate_message(const std::filesystem::path& database,
                                                 const Uuid& email_id, bool with_account = true);
// The account of a located message, read on a connection of its own.
Result<Account, CoreError> read_account(const std::filesystem::path& database, const Uuid& id);

// A logged-in session under a host permit of the account's server.
Result<sync::PermittedSession, CoreError> open_session(const ServerAccess& access,
                                                       const ImapConfig& imap,
                                                       const imap::Credentials& credentials);

// The UID to fetch in the selected folder: the stored one, else the one a search for the stored
// Message-ID finds ("No IMAP UID or Message-ID to fetch body", "Could not find UID for
// Message-ID {} in {}"). A UID found by the search is not stored.
Result<std::uint32_t, CoreError> uid_to_fetch(imap::ImapClient& session, const Email& email,
                                              const Folder& folder);

}  // namespace wf::core::mail
