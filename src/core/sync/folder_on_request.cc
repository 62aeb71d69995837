#include "core/sync/folder_on_request.h"

#include <thread>

#include "core/sync/folder_list.h"
#include "core/sync/folder_pass.h"
#include "core/sync/headers.h"
#include "core/sync/new_mail_triage.h"
#include "imap/mailbox_name.h"
#include "storage/repo_folder.h"
#include "storage/repo_sync_state.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kFolderOnRequestTarget = "wrenfold_core::sync::orchestrator";
constexpr std::chrono::milliseconds kBusyPoll{50};

// The folder's lock, waiting while a background pass holds it (bounded by `limit` and `stop`).
Result<FolderLock, CoreError> wait_for_folder(const FolderRequest& in) {
    const auto until = SteadyClock::now() + in.busy_wait;
    for (;;) {
        if (auto held = FolderLock::try_take(in.account.id, in.folder_path))
            return std::move(*held);
        if (in.stop.stop_requested() || SteadyClock::now() >= until)
            return Err{CoreError::busy(fmt("Folder {} is still being synced", in.folder_path))};
        std::this_thread::sleep_for(kBusyPoll);
    }
}

// The row of the path, written before the server is asked: name and role from the path; an
// existing row keeps its id and counts. The stored folder afterwards.
Result<Folder, CoreError> write_folder_row(const FolderRequest& in) {
    WF_TRY(auto db, open_store(in.database));
    Folder folder;
    folder.id = Uuid::random_v4();
    folder.account_id = in.account.id;
    folder.name = imap::decode_folder_leaf_name(in.folder_path);
    folder.path = in.folder_path;
    folder.special = special_folder_from_name(in.folder_path);
    if (auto r = storage::upsert_folder(db, folder); !r)
        return Err{CoreError::from(std::move(r).error())};
    auto all = storage::list_account_folders(db, in.account.id);
    if (!all) return Err{CoreError::from(std::move(all).error())};
    for (Folder& f : *all)
        if (f.path == in.folder_path) return std::move(f);
    return folder;
}

}  // namespace

Result<AccountSyncOutcome, CoreError> folder_sync_on_request(const FolderRequest& in) {
    const auto* imap = std::get_if<ImapConfig>(&in.account.incoming);
    if (!imap) {
        log::warn(kFolderOnRequestTarget, "JMAP sync not yet implemented");
        return AccountSyncOutcome{};
    }
    const std::string& path = in.folder_path;
    std::optional<HostPermit> permit;
    if (in.host_limiter) {
        WF_TRY(HostPermit p, in.host_limiter->acquire(imap->host, in.stop));
        permit.emplace(std::move(p));
    }
    auto connected = imap::imap_connect_login(*imap, in.credentials, in.timeouts, in.stop);
    if (!connected) return Err{CoreError::from(std::move(connected).error())};
    imap::ImapClient session = std::move(connected).value();
    WF_TRY(Folder folder, write_folder_row(in));
    WF_TRY(FolderLock held, wait_for_folder(in));
    const FolderRef ref{in.database, in.account.id, folder.id, path};

    auto selected = imap::select_folder(session, path);
    if (!selected) return Err{CoreError::from(std::move(selected).error())};
    std::uint32_t last_uid = 0;
    {
        WF_TRY(auto db, open_store(in.database));
        WF_TRY_VOID(check_uidvalidity(session, db, ref, selected->uid_validity));
        std::uint32_t unseen = 0;
        if (auto count = imap::search_unseen_count(session))
            unseen = *count;
        else
            log::warn(kFolderOnRequestTarget,
                      fmt("SEARCH UNSEEN failed for {}: {}", path, count.error().display()));
        if (auto r = storage::update_folder_counts(
                db, storage::folder_counts::FromServer{folder.id, unseen, selected->exists});
            !r)
            return Err{CoreError::from(std::move(r).error())};
        if (auto last = storage::get_last_uid(db, in.account.id, path)) last_uid = *last;
    }

    AccountSyncOutcome outcome;
    if (selected->exists == 0) {
        // The server holds nothing here: neither does the local copy.
        WF_TRY_VOID(empty_folder_locally(ref, in.index));
    } else {
        MailSteps steps;
        steps.folder = ref;
        steps.exists = selected->exists;
        steps.last_uid = last_uid;
        steps.prefetch_body_count = in.prefetch_body_count;
        steps.sync_batch_size = in.sync_batch_size;
        steps.index = in.index;
        steps.run_elsewhere = in.run_elsewhere;  // no mod-sequence: every flag is fetched
        steps.shield = std::make_shared<const triage::ShieldWords>(in.shield);
        WF_TRY(HeaderStepResult headers, sync_folder_mail(session, steps));
        if (headers.inserted > 0) triage_new_mail(ref, headers, in.shield, in.index);
        const FolderSyncOutcome found =
            summarize_new_mail(ref, headers, folder.special, in.shield.sorts_out_of_inbox);
        outcome.emails = found.fetched;
        outcome.new_unseen = found.new_unseen;
        outcome.new_email_summaries = found.new_email_summaries;
        if (found.failure) outcome.failed_folders.push_back({path, *found.failure});
        WF_TRY(auto db, open_store(in.database));
        if (auto r = storage::update_folder_counts(db, storage::folder_counts::Recount{folder.id});
            !r)
            return Err{CoreError::from(std::move(r).error())};
        if (headers.inserted > 0)
            if (auto r = compute_thread_ids(db, headers.inserted); !r)
                log::warn(kFolderOnRequestTarget, fmt("Thread ID computation failed for {}: {}",
                                                      path, r.error().display()));
    }
    outcome.folders = 1;
    // Everything is stored by now: a LOGOUT the server fails says nothing about the folder, and
    // the session goes either way.
    if (auto out = imap::imap_logout(session); !out)
        log::warn(kFolderOnRequestTarget,
                  fmt("LOGOUT failed after syncing {}: {}", path, out.error().display()));
    log::info(kFolderOnRequestTarget, fmt("Folder sync complete for {} / {}: {} emails",
                                          in.account.email, path, outcome.emails));
    return outcome;
}

}  // namespace wf::core::sync
