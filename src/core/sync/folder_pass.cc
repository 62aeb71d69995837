#include "core/sync/folder_pass.h"

#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "core/sync/announced_attachments.h"
#include "core/sync/new_mail_triage.h"
#include "storage/database.h"
#include "storage/repo_folder.h"
#include "storage/repo_sync_state.h"
#include "storage/shared_connection.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kOrchestrator = "wrenfold_core::sync::orchestrator";
constexpr std::string_view kCount = "wrenfold_core::sync::count";

struct BusyFolders {
    std::mutex mutex;  // guards held
    std::set<std::pair<Uuid, std::string>> held;
};

BusyFolders& busy_folders() {
    static BusyFolders* b = new BusyFolders;  // passes may still end while statics go
    return *b;
}

bool timed_out(const imap::ImapError& e) {
    return e.cause() == imap::ImapError::Cause::TimedOut;
}

// The select step's store, as far as it needs no unseen count: borrowed, the UIDVALIDITY
// settled where no server is needed, and then the last UID read.
struct SelectStore {
    storage::SharedConnection db;
    bool uidvalidity_stands = false;  // else check_uidvalidity remaps, after the count
    std::uint32_t last_uid = 0;       // read once the UIDVALIDITY stands
};

Result<SelectStore, CoreError> ready_select_store(const FolderRef& folder, std::uint32_t server) {
    WF_TRY(storage::SharedConnection db, borrow_store(folder.database));
    SelectStore out{std::move(db)};
    WF_TRY(out.uidvalidity_stands, settle_uidvalidity_locally(out.db, folder, server));
    if (!out.uidvalidity_stands) return out;
    auto last = storage::get_last_uid(out.db, folder.account_id, folder.folder_path);
    if (!last) return Err{CoreError::from(std::move(last).error())};
    out.last_uid = *last;
    return out;
}

}  // namespace

struct FolderLock::Key {
    Uuid account_id;
    std::string path;
};

std::optional<FolderLock> FolderLock::try_take(const Uuid& account_id, const std::string& path) {
    BusyFolders& busy = busy_folders();
    std::lock_guard lock(busy.mutex);
    if (!busy.held.emplace(account_id, path).second) return std::nullopt;
    return FolderLock(std::make_shared<Key>(Key{account_id, path}));
}

FolderLock::~FolderLock() {
    if (!key_) return;
    BusyFolders& busy = busy_folders();
    std::lock_guard lock(busy.mutex);
    busy.held.erase({key_->account_id, key_->path});
}

FolderSyncOutcome summarize_new_mail(const FolderRef& folder, const HeaderStepResult& headers,
                                     std::optional<SpecialFolder> special, bool shield_on) {
    FolderSyncOutcome outcome;
    outcome.fetched = headers.inserted;
    outcome.failure = headers.failure;
    if (special == SpecialFolder::Sent || special == SpecialFolder::Drafts ||
        special == SpecialFolder::Trash || special == SpecialFolder::Junk)
        return outcome;
    if (headers.inserted_uids.empty()) return outcome;
    // Read after the triage: what the rules moved away or marked read, and what the shield keeps
    // out of the inbox, is no news here.
    auto db = borrow_store(folder.database);
    if (!db) {
        log::warn(kOrchestrator, fmt("New mail of {} not summed up: {}", folder.folder_path,
                                     db.error().display()));
        return outcome;
    }
    static const std::vector<std::string> kNone;
    const bool sorted_out = shield_on && special == SpecialFolder::Inbox;
    auto arrivals = storage::find_unread_arrivals(*db, folder.folder_id, headers.inserted_uids,
                                                  sorted_out ? shield_category_words() : kNone,
                                                  kUnseenSummaries);
    if (!arrivals) {
        log::warn(kOrchestrator, fmt("New mail of {} not summed up: {}", folder.folder_path,
                                     storage::format_storage_error(arrivals.error())));
        return outcome;
    }
    outcome.new_unseen = arrivals->count;
    for (const Email& e : arrivals->newest)
        outcome.new_email_summaries.push_back(
            NewEmailSummary{e.id.to_string(), e.from.name.value_or(e.from.email), e.subject});
    return outcome;
}

Result<HeaderStepResult, CoreError> sync_folder_mail(imap::ImapClient& session,
                                                     const MailSteps& in) {
    HeaderStep step;
    step.database = in.folder.database;
    step.account_id = in.folder.account_id;
    step.folder_id = in.folder.folder_id;
    step.folder_path = in.folder.folder_path;
    step.exists = in.exists;
    step.last_uid = in.last_uid;
    step.run_elsewhere = in.run_elsewhere;
    step.keep_newest = in.prefetch_body_count;
    step.index = in.index;
    step.shield = in.shield;
    step.fetch_limit = in.limits.headers;
    PrefetchStep prefetch;
    prefetch.fetch_limit = in.limits.bodies;
    prefetch.folder = in.folder;
    prefetch.prefetch_count = in.prefetch_body_count;
    prefetch.chunk_size = in.sync_batch_size;
    prefetch.pool = in.pool;
    prefetch.index = in.index;
    prefetch.run_elsewhere = in.run_elsewhere;
    EarlyRequests early;
    step.once_fetched = [&](imap::ImapClient& s, std::span<const std::uint32_t> newest) {
        early.send(s, prefetch, newest);
    };
    WF_TRY(HeaderStepResult headers, fetch_new_headers(session, step));
    // A fetch that broke the session (a server gone silent) ends the pass with what came: the
    // next pass goes on from there rather than this one asking on a link that does not answer.
    if (headers.failure && !session.has_session()) return headers;

    // The header step's writer comes back to be closed on another thread: closing it frees its
    // cache, some 8 MB of the rows it wrote, which the pass need not wait for.
    std::optional<storage::Connection> writer = std::move(headers.writer);
    headers.writer.reset();
    std::optional<storage::Connection> writer_after;
    WF_TRY_VOID(prefetch_bodies(session, prefetch, headers.records, &early, std::move(writer),
                                in.run_elsewhere ? &writer_after : nullptr));
    if (writer_after) {
        auto closing =
            std::make_shared<std::optional<storage::Connection>>(std::move(writer_after));
        in.run_elsewhere([closing] { closing->reset(); });
    }
    // Before the rules and the inbox shield read the new rows.
    WF_TRY_VOID(check_announced_attachments(session, in.folder, headers.inserted_uids, in.index));

    // The first thing the pass could not do is what it reports.
    auto note = [&](CoreError e) {
        if (!headers.failure) headers.failure = std::move(e);
    };
    // The prefetch gives up on a session that keeps failing: the later steps ask on a new one.
    if (!session.has_session())
        if (auto again = select_again(session, in.pool, in.folder.folder_path); !again) {
            note(std::move(again).error());
            return headers;
        }
    std::optional<CoreError> search_failed;
    std::vector<std::uint32_t> server_uids;
    WF_TRY_VOID(reconcile_expunged(session, in.folder, in.exists, headers.highest, in.index, &early,
                                   &search_failed, &server_uids));
    if (search_failed) note(std::move(*search_failed));
    if (auto found =
            store_missing_messages(session, in.folder, server_uids, headers.highest, in.index);
        !found) {
        log::warn(kOrchestrator, fmt("Fetching the messages without a row failed for {}: {}",
                                     in.folder.folder_path, found.error().display()));
        note(std::move(found).error());
    }
    if (auto flags = sync_flags(session, in.folder, in.server_modseq, headers.fresh_uids, in.index);
        !flags) {
        log::warn(kOrchestrator, fmt("Flag sync failed for {}: {}", in.folder.folder_path,
                                     flags.error().display()));
        note(std::move(flags).error());
    }
    return headers;
}

Result<std::variant<FolderSelected, imap::ImapError>, CoreError> select_and_count(
    imap::ImapClient& session, const FolderRef& ref, bool condstore, const PassLimits& limits) {
    using Selected = std::variant<FolderSelected, imap::ImapError>;
    const std::string& path = ref.folder_path;
    auto selected = imap::select_folder(session, path, limits.select, condstore);
    if (!selected) {
        if (timed_out(selected.error()))
            log::warn(kCount, fmt("SELECT timed out for folder '{}'", path));
        else
            log::warn(kCount, fmt("Skipping folder '{}': {}", path, selected.error().display()));
        return Selected(std::move(selected).error());
    }
    // While SEARCH UNSEEN is on the wire, on this thread, the store work that needs no count:
    // opening a connection and its first statement (the schema read) take about as long as the
    // round trip, and a first sync's UIDVALIDITY, its first commit, waits for the disk. The
    // counts are written once the answer is in; a pass killed between the two writes leaves
    // either for the next pass to write again.
    std::optional<Result<SelectStore, CoreError>> readied;
    auto ready = [&] { readied.emplace(ready_select_store(ref, selected->uid_validity)); };
    std::uint32_t unseen = 0;
    if (auto count = imap::search_unseen_count(session, limits.unseen, ready)) {
        unseen = *count;
    } else if (timed_out(count.error())) {
        log::warn(kCount, fmt("SEARCH UNSEEN timed out for {}", path));
    } else {
        log::warn(kCount, fmt("SEARCH UNSEEN failed for {}: {}", path, count.error().display()));
    }
    if (!readied) ready();  // SEARCH UNSEEN was never sent
    WF_TRY(SelectStore store, std::move(*readied));
    if (auto saved = storage::update_folder_counts(
            store.db, storage::folder_counts::FromServer{ref.folder_id, unseen, selected->exists});
        !saved)
        return Err{CoreError::from(std::move(saved).error())};
    FolderSelected out{std::move(selected).value(), store.last_uid};
    if (!store.uidvalidity_stands) {
        WF_TRY_VOID(check_uidvalidity(session, store.db, ref, out.mailbox.uid_validity));
        auto last = storage::get_last_uid(store.db, ref.account_id, path);
        if (!last) return Err{CoreError::from(std::move(last).error())};
        out.last_uid = *last;
    }
    return Selected(std::move(out));
}

Result<FolderSyncOutcome, CoreError> folder_sync_pass(const FolderPassInputs& in) {
    const std::string& path = in.folder.path;
    auto held = FolderLock::try_take(in.account_id, path);
    if (!held) {
        log::info(kOrchestrator, fmt("Folder {} is being synced already; skipped", path));
        return FolderSyncOutcome{};
    }
    const FolderRef ref{in.database, in.account_id, in.folder.id, path};
    log::info(kOrchestrator, fmt("Syncing folder: {}", path));
    WF_TRY(imap::ImapClient session, in.pool->take());

    WF_TRY(auto step, select_and_count(session, ref, in.condstore, in.limits));
    // SEARCH UNSEEN that ran out of time takes the session with it: the pass goes on on a new one.
    if (std::holds_alternative<FolderSelected>(step) && !session.has_session()) {
        if (auto again = select_again(session, in.pool, path); !again) {
            FolderSyncOutcome failed;
            failed.failure = std::move(again).error();
            return failed;
        }
    }
    if (auto* refused = std::get_if<imap::ImapError>(&step)) {
        in.pool->give_back(std::move(session));
        FolderSyncOutcome skipped;
        skipped.failure = CoreError::from(std::move(*refused));
        return skipped;
    }
    const FolderSelected& chosen = std::get<FolderSelected>(step);
    const imap::SelectedMailbox& selected = chosen.mailbox;
    const std::uint32_t last_uid = chosen.last_uid;

    if (selected.exists == 0) {
        // The server holds nothing here: neither does the local copy.
        WF_TRY_VOID(empty_folder_locally(ref, in.index));
        in.pool->give_back(std::move(session));
        return FolderSyncOutcome{};
    }

    MailSteps steps;
    steps.folder = ref;
    steps.exists = selected.exists;
    steps.last_uid = last_uid;
    steps.prefetch_body_count = in.prefetch_body_count;
    steps.sync_batch_size = in.sync_batch_size;
    steps.pool = in.pool;
    steps.index = in.index;
    steps.server_modseq = selected.highest_modseq;
    steps.limits = in.limits;
    steps.run_elsewhere = in.run_elsewhere;
    steps.shield = std::make_shared<const triage::ShieldWords>(in.shield);
    WF_TRY(HeaderStepResult headers, sync_folder_mail(session, steps));
    if (headers.inserted > 0) triage_new_mail(ref, headers, in.shield, in.index);

    if (auto db = borrow_store(in.database)) {
        // Drafts are written here before the server has them: their rows are their total.
        const bool drafts = in.folder.special == SpecialFolder::Drafts;
        if (auto r = storage::update_folder_counts(
                *db, storage::folder_counts::Recount{in.folder.id, drafts});
            !r)
            log::warn(kOrchestrator, fmt("Recalculate unread failed for {}: {}", path,
                                         storage::format_storage_error(r.error())));
        if (headers.inserted > 0)
            if (auto r = compute_thread_ids(*db, headers.inserted); !r)
                log::warn(kOrchestrator, fmt("Thread ID computation failed for {}: {}", path,
                                             r.error().display()));
    } else {
        log::warn(kOrchestrator,
                  fmt("Recalculate unread failed for {}: {}", path, db.error().display()));
    }

    FolderSyncOutcome outcome =
        summarize_new_mail(ref, headers, in.folder.special, in.shield.sorts_out_of_inbox);
    in.pool->give_back(std::move(session));
    log::info(kOrchestrator, fmt("Folder sync complete for {}: {} fetched ({} new unseen)", path,
                                 outcome.fetched, outcome.new_unseen));
    return outcome;
}

}  // namespace wf::core::sync
