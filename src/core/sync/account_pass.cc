#include "core/sync/account_pass.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/runtime/runtime.h"
#include "core/sync/connection_pool.h"
#include "core/sync/folder_list.h"
#include "core/sync/folder_pass.h"
#include "core/sync/folder_steps.h"
#include "core/unkept_write.h"
#include "json/core_records.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_folder.h"
#include "storage/storage_error.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/thread_name.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kAccountPassTarget = "wrenfold_core::sync::orchestrator";

std::string debug_list(const std::vector<imap::NamespaceEntry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += "NamespaceEntry { prefix: \"" + entries[i].prefix + "\", delimiter: ";
        out += entries[i].delimiter ? "Some('" + *entries[i].delimiter + "')" : "None";
        out += " }";
    }
    return out + "]";
}

Result<storage::Connection, CoreError> open(const std::filesystem::path& database) {
    auto db = storage::open_database(database);
    if (!db) return Err{CoreError::from(std::move(db).error())};
    return std::move(db).value();
}

// The first session: capabilities (stored), ID, the folder list (stored), namespaces.
Result<ImapCapabilities, CoreError> account_level_first(const AccountPassInputs& in,
                                                        const ImapConfig& imap) {
    auto session = imap::imap_connect_login(imap, in.credentials, in.timeouts, in.stop);
    if (!session) return Err{CoreError::from(std::move(session).error())};
    const ImapCapabilities caps = detect_capabilities(*session);
    if (caps.id) imap::imap_send_id(*session);
    {
        WF_TRY(auto db, open(in.database));
        warn_if_unkept(kAccountPassTarget,
                       storage::upsert_account_capabilities(db, in.account.id,
                                                            serialize_imap_capabilities(caps)),
                       "Server capabilities not stored; asked again at the next pass");
    }
    auto listed = imap::imap_list_folders(*session);
    if (!listed) return Err{CoreError::from(std::move(listed).error())};
    // Where the account's own folders sit: the folders the program makes go there too. A server
    // without namespaces keeps them at the top.
    std::optional<std::string> personal_prefix;
    if (caps.namespace_) {
        if (auto ns = imap::imap_namespace(*session)) {
            log::debug(
                kAccountPassTarget,
                fmt("NAMESPACE: personal={}, other_users={}, shared={}", debug_list(ns->personal),
                    debug_list(ns->other_users), debug_list(ns->shared)));
            personal_prefix = ns->personal.empty() ? "" : ns->personal.front().prefix;
        } else {
            log::warn(kAccountPassTarget, fmt("NAMESPACE query failed: {}", ns.error().display()));
        }
    } else {
        personal_prefix = "";
    }
    (void)imap::imap_logout(*session);
    WF_TRY(auto db, open(in.database));
    if (personal_prefix)
        if (auto r = storage::set_personal_namespace_prefix(db, in.account.id, *personal_prefix);
            !r)
            log::warn(kAccountPassTarget, fmt("Failed to store the personal namespace: {}",
                                              storage::format_storage_error(r.error())));
    WF_TRY_VOID(save_folder_list(db, in.account.id, *listed));
    return caps;
}

// The second session: the special mailboxes.
Result<void, CoreError> account_level_second(const AccountPassInputs& in, const ImapConfig& imap) {
    WF_TRY(auto db, open(in.database));
    auto session = imap::imap_connect_login(imap, in.credentials, in.timeouts, in.stop);
    if (!session) return Err{CoreError::from(std::move(session).error())};
    if (auto ensured = ensure_special_folders(*session, db, in.account.id); !ensured)
        log::warn(kAccountPassTarget, fmt("ensure_special_folders failed for {}: {}",
                                          in.account.email, ensured.error().display()));
    (void)imap::imap_logout(*session);
    return {};
}

struct TaskResult {
    bool failed = false;  // threw: counted as done, adds nothing
    std::string failure;
    FolderSyncOutcome outcome;  // its failure: what the task could not do
    bool is_junk = false;
    std::string path;
};

// One folder task: a host permit, then the folder pass; every failure is its own and counts as
// zero for the folder.
TaskResult run_folder_task(const AccountPassInputs& in, const ImapConfig& imap,
                           const ImapCapabilities& caps, ImapConnectionPool& pool,
                           const Folder& folder) {
    TaskResult r;
    r.is_junk = folder.special == SpecialFolder::Junk;
    r.path = folder.path;
    auto permit = in.host_limiter.acquire(imap.host, in.stop);
    if (!permit) {
        log::error(kAccountPassTarget, fmt("Failed to acquire host permit for {}: {}", folder.path,
                                           permit.error().display()));
        r.outcome.failure = std::move(permit).error();
        return r;
    }
    FolderPassInputs pass;
    pass.database = in.database;
    pass.account_id = in.account.id;
    pass.folder = folder;
    pass.sync_batch_size = in.config.sync_batch_size;
    pass.prefetch_body_count = in.config.prefetch_body_count;
    pass.pool = &pool;
    pass.stop = in.stop;
    pass.index = in.index;
    pass.condstore = caps.condstore;
    pass.limits = in.limits;
    pass.run_elsewhere = in.run_elsewhere;
    pass.shield = {in.config.shield_marketing_keywords, in.config.shield_newsletter_snippets,
                   in.config.inbox_shield_enabled};
    auto outcome = folder_sync_pass(pass);
    if (!outcome) {
        log::error(kAccountPassTarget, fmt("Folder sync task failed for {}: {}", folder.path,
                                           outcome.error().display()));
        r.outcome.failure = std::move(outcome).error();
        return r;
    }
    r.outcome = std::move(outcome).value();
    if (r.outcome.failure)
        log::error(kAccountPassTarget, fmt("Folder sync of {} stopped short: {}", folder.path,
                                           r.outcome.failure->display()));
    return r;
}

// Runs the tasks on up to `parallel` threads of this pass, started in the folders' order, and
// hands each result to `on_result` on the calling thread as it finishes.
template <class OnResult>
void run_folder_tasks(const AccountPassInputs& in, const ImapConfig& imap,
                      const ImapCapabilities& caps, const std::vector<Folder>& folders,
                      std::size_t parallel, OnResult on_result) {
    ImapConnectionPool pool(imap, in.credentials, parallel, in.stop, in.timeouts);
    std::mutex mutex;  // guards next and finished
    std::condition_variable finished_changed;
    std::size_t next = 0;
    std::deque<TaskResult> finished;
    auto worker = [&] {
        name_this_thread("wf-folder-pass");
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (next == folders.size()) return;
                i = next++;
            }
            TaskResult r;
            try {
                r = run_folder_task(in, imap, caps, pool, folders[i]);
            } catch (const std::exception& e) {
                r.failed = true;
                r.failure = e.what();
                r.path = folders[i].path;
            }
            std::lock_guard lock(mutex);
            finished.push_back(std::move(r));
            finished_changed.notify_one();
        }
    };
    std::vector<std::jthread> threads;
    const std::size_t count = std::min(parallel, folders.size());
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(worker);
    for (std::size_t got = 0; got < folders.size(); ++got) {
        TaskResult r;
        {
            std::unique_lock lock(mutex);
            finished_changed.wait(lock, [&] { return !finished.empty(); });
            r = std::move(finished.front());
            finished.pop_front();
        }
        on_result(std::move(r));
    }
}

}  // namespace

void add_account_outcome(SyncStatusEvent::Completed& totals, AccountSyncOutcome outcome) {
    totals.folders += outcome.folders;
    totals.emails += outcome.emails;
    totals.junk_emails += outcome.junk_emails;
    totals.new_unseen += outcome.new_unseen;
    for (auto& s : outcome.new_email_summaries) {
        if (totals.new_email_summaries.size() >= kMaxNewEmailSummaries) break;
        totals.new_email_summaries.push_back(std::move(s));
    }
}

void order_for_sync(std::vector<Account>& accounts) {
    std::stable_sort(accounts.begin(), accounts.end(), [](const Account& a, const Account& b) {
        return a.is_default > b.is_default;
    });
}

std::function<void(std::function<void()>)> compute_lane_runner() {
    return [](std::function<void()> job) {
        auto shared = std::make_shared<std::function<void()>>(std::move(job));
        if (!runtime::post(runtime::Lane::Compute, [shared](std::stop_token) { (*shared)(); }))
            (*shared)();
    };
}

Result<AccountSyncOutcome, CoreError> sync_account(const AccountPassInputs& in) {
    const SyncConfig config = usable_sync_config(in.config);
    const auto* imap = std::get_if<ImapConfig>(&in.account.incoming);
    log::info(kAccountPassTarget,
              fmt("sync_account: {} ({}:{})", in.account.email,
                  imap ? imap->host : std::string("jmap"), imap ? imap->port : 0));
    if (!imap) {
        log::warn(kAccountPassTarget, "JMAP sync not yet implemented");
        return AccountSyncOutcome{};
    }
    const auto started = std::chrono::steady_clock::now();
    WF_TRY(const ImapCapabilities caps, account_level_first(in, *imap));
    WF_TRY_VOID(account_level_second(in, *imap));
    const auto folders_begin = std::chrono::steady_clock::now();

    std::vector<Folder> stored;
    {
        WF_TRY(auto db, open(in.database));
        auto folders = storage::list_account_folders(db, in.account.id);
        if (!folders) return Err{CoreError::from(std::move(folders).error())};
        stored = std::move(folders).value();
    }
    const std::size_t total = stored.size();
    const std::vector<Folder> chosen =
        choose_folders_for_cycle(std::move(stored), in.cycle, config.normal_folder_sync_frequency,
                                 config.low_folder_sync_frequency);
    log::info(kAccountPassTarget, fmt("Sync cycle {}: syncing {}/{} folders for {}", in.cycle,
                                      chosen.size(), total, in.account.email));

    AccountSyncOutcome out;
    out.folders = static_cast<std::uint32_t>(chosen.size());
    std::uint32_t done = 0;
    run_folder_tasks(
        in, *imap, caps, chosen, config.max_connections_per_account, [&](TaskResult r) {
            ++done;
            if (r.failed) {
                log::error(kAccountPassTarget, fmt("Folder sync task panicked: {}", r.failure));
                out.failed_folders.push_back({r.path, CoreError::internal(r.failure)});
                return;
            }
            const FolderSyncOutcome& f = r.outcome;
            if (f.failure) out.failed_folders.push_back({r.path, *f.failure});
            out.emails += f.fetched;
            if (r.is_junk) {
                out.junk_emails += f.fetched;
            } else {
                out.new_unseen += f.new_unseen;
                for (const auto& s : f.new_email_summaries) out.new_email_summaries.push_back(s);
            }
            log::info(kAccountPassTarget,
                      fmt("Account sync progress: {}/{} folders done (+{} fetched, "
                          "{} new unseen)",
                          done, out.folders, f.fetched, f.new_unseen));
        });
    if (out.new_email_summaries.size() > kMaxNewEmailSummaries)
        out.new_email_summaries.resize(kMaxNewEmailSummaries);
    log::info(kAccountPassTarget, fmt("Sync complete for {}: {} folders, {} emails ({} junk)",
                                      in.account.email, out.folders, out.emails, out.junk_emails));
    if (in.timings) {
        in.timings->account_level = folders_begin - started;
        in.timings->folder_phase = std::chrono::steady_clock::now() - folders_begin;
    }
    return out;
}

}  // namespace wf::core::sync
