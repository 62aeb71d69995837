// One folder brought up to date because the user asked for it (sync_folder): beside the sync
// manager, on an IMAP session of its own (a host permit when a limiter is given), with the
// background pass's steps: the folder row written from the path, SELECT, the UIDVALIDITY check,
// the server's counts, new headers, the bodies of the newest, messages deleted on the server and
// a full flag fetch, then the unread recount and LOGOUT. It waits while a background pass holds
// the folder, so two passes over one folder never overlap.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/core_error.h"
#include "core/sync/account_pass.h"
#include "core/sync/host_limiter.h"
#include "core/triage/shield_words.h"
#include "imap/client.h"
#include "model/account.h"
#include "util/result.h"

namespace wf::core::sync {

struct FolderRequest {
    Account account;
    imap::Credentials credentials;  // an OAuth token refreshed by the caller
    std::filesystem::path database;
    std::string folder_path;
    std::size_t sync_batch_size = 10;
    std::size_t prefetch_body_count = 50;
    std::optional<HostLimiter> host_limiter;  // none: no permit is taken
    std::stop_token stop;
    imap::ImapTimeouts timeouts;
    IndexFeed* index = nullptr;
    std::function<void(std::function<void()>)> run_elsewhere;
    // The inbox shield's word lists, for the classification of new mail.
    triage::ShieldWords shield;
    // How long to wait for a background pass of the same folder to end.
    std::chrono::milliseconds busy_wait{120'000};
};

// The account pass's outcome for this one folder (folders 1 once it ran to its end; all 0 for a
// JMAP account, which nothing here touches), the folder among its failed folders when a step
// failed or was cut short. Errors: the permit wait (kind Other), connect or
// SELECT (kind Imap), the store (kind Storage), "Folder {} is still being synced" when the wait
// for a background pass runs out. A failed LOGOUT at the end is logged, not returned.
Result<AccountSyncOutcome, CoreError> folder_sync_on_request(const FolderRequest& in);

}  // namespace wf::core::sync
