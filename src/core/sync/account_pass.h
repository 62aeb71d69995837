// The account pass: one account brought up to date for one sync cycle. Two short sessions of its
// own (no host permit, no pool): the first reads and stores the capabilities, sends ID when
// offered, reads and stores the folder list, reads the namespaces when offered; the second
// creates the missing special mailboxes. Then one folder task per folder due in the cycle, in
// priority order, at most max_connections_per_account at once, each under a host permit and
// with a session of this pass's pool. Blocking: the folder tasks run on threads of the pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/core_error.h"
#include "core/sync/folder_steps.h"
#include "core/sync/host_limiter.h"
#include "core/sync/pass_failures.h"
#include "imap/timeouts.h"
#include "imap/types.h"
#include "model/account.h"
#include "model/app_settings.h"
#include "model/event_results.h"
#include "util/result.h"

namespace wf::core::sync {

struct AccountSyncOutcome {
    std::uint32_t folders = 0;                         // folders chosen (each got a task)
    std::uint32_t emails = 0;                          // messages stored, Junk included
    std::uint32_t junk_emails = 0;                     // of these, in Junk folders
    std::uint32_t new_unseen = 0;                      // new unread messages outside Junk
    std::vector<NewEmailSummary> new_email_summaries;  // outside Junk, in finishing order, ≤ 5
    // The folders whose pass failed or was cut short, in finishing order; the counts above hold
    // what they stored all the same.
    std::vector<FolderFailure> failed_folders;
};

// Where a pass spent its time, for measurements.
struct AccountPassTimings {
    std::chrono::nanoseconds account_level{0};  // both own sessions and their store steps
    std::chrono::nanoseconds folder_phase{0};   // choosing the folders and every folder task
};

struct AccountPassInputs {
    Account account;
    imap::Credentials credentials;
    std::filesystem::path database;
    SyncConfig config;  // read through usable_sync_config; its word lists sort new mail
    HostLimiter host_limiter{1};
    std::uint32_t cycle = 0;  // 0 chooses every folder
    std::stop_token stop;
    imap::ImapTimeouts timeouts;
    PassLimits limits;                      // of the folder passes' requests
    AccountPassTimings* timings = nullptr;  // filled when set
    IndexFeed* index = nullptr;             // what the folder passes hand to the search index
    // Where header windows are parsed; unset: on the folder task's thread.
    std::function<void(std::function<void()>)> run_elsewhere;
};

inline constexpr std::size_t kMaxNewEmailSummaries = 5;

// One account's outcome added to the sums over several accounts (summaries kept to at most
// kMaxNewEmailSummaries, the first ones).
void add_account_outcome(SyncStatusEvent::Completed& totals, AccountSyncOutcome outcome);

// The order accounts are synced in: default accounts first, the others keeping the order they
// were listed in (by name).
void order_for_sync(std::vector<Account>& accounts);

// Runs each job on the runtime's Compute lane; on the calling thread once that lane takes no
// more (shutdown), so a job handed over always runs.
std::function<void(std::function<void()>)> compute_lane_runner();

// Fails (kinds Imap or Storage) only in the account-level steps; once the folder tasks run, the
// pass succeeds, and a folder whose task failed (no host permit, a pass that failed or was cut
// short) is among the outcome's failed folders with its error.
Result<AccountSyncOutcome, CoreError> sync_account(const AccountPassInputs& in);

}  // namespace wf::core::sync
