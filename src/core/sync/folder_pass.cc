#include "core/sync/folder_pass.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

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

// The store connection the select step writes with, borrowed on another thread while SELECT and
// SEARCH UNSEEN wait for the server: a connection opened anew and its first statement, which
// reads the schema, take about as long as those two round trips. On a first sync that thread
// also stores the UIDVALIDITY once SELECT has given it, while SEARCH UNSEEN is on the wire: the
// first commit after the log started over waits for the disk. The select step then reads and
// checks it again under its own write, so whatever happened there (nothing, an error, a thread
// that never started) leaves it the same work as without. Whoever comes first borrows: the pass
// itself when the other thread has not started by the time it needs the connection.
class StoreBorrowedAhead {
  public:
    StoreBorrowedAhead(const FolderRef& folder,
                       const std::function<void(std::function<void()>)>& run_elsewhere)
        : state_(std::make_shared<State>()), folder_(folder), run_elsewhere_(run_elsewhere) {
        if (!run_elsewhere_) return;
        run_elsewhere_([state = state_, folder = folder_] {
            std::unique_lock lock(state->mutex);
            if (state->taken || state->borrowing_started) return;
            state->borrowing_started = true;
            state->working = true;
            lock.unlock();
            auto db = borrow_and_warm(folder);
            lock.lock();
            state->db.emplace(std::move(db));
            // SELECT may have answered meanwhile.
            if (!state->taken && *state->db && state->server_uidvalidity &&
                !state->uidvalidity_claimed) {
                state->uidvalidity_claimed = true;
                const std::uint32_t server = *state->server_uidvalidity;
                lock.unlock();
                store_first_uidvalidity_ahead(state->connection(), folder, server);
                lock.lock();
            }
            state->working = false;
            state->idle.notify_all();
        });
    }
    // A pass that ends before it takes the connection leaves the other thread nothing to do.
    ~StoreBorrowedAhead() {
        std::lock_guard lock(state_->mutex);
        state_->taken = true;
        state_->store_posted = false;
    }
    StoreBorrowedAhead(const StoreBorrowedAhead&) = delete;
    StoreBorrowedAhead& operator=(const StoreBorrowedAhead&) = delete;

    // SELECT's UIDVALIDITY, for the other thread to store while SEARCH UNSEEN is on the wire.
    void selected(std::uint32_t server) {
        {
            std::lock_guard lock(state_->mutex);
            state_->server_uidvalidity = server;
            if (state_->working || !state_->db || !*state_->db || state_->uidvalidity_claimed)
                return;  // still borrowing (the borrowing thread goes on with it), or nothing to do
            state_->uidvalidity_claimed = true;
            state_->store_posted = true;
        }
        // Outside the lock: a runner may run the job at once, on this thread.
        run_elsewhere_([state = state_, folder = folder_, server] {
            std::unique_lock lock(state->mutex);
            if (!state->store_posted) return;  // the pass went on without it
            state->store_posted = false;
            state->working = true;
            lock.unlock();
            store_first_uidvalidity_ahead(state->connection(), folder, server);
            lock.lock();
            state->working = false;
            state->idle.notify_all();
        });
    }

    Result<storage::SharedConnection, CoreError> take() {
        std::unique_lock lock(state_->mutex);
        state_->taken = true;
        state_->store_posted = false;  // not started: the select step's own write does it
        state_->idle.wait(lock, [&] { return !state_->working; });
        if (!state_->borrowing_started) {
            lock.unlock();
            return borrow_store(folder_.database);
        }
        return std::move(*state_->db);
    }

  private:
    struct State {
        std::mutex mutex;  // guards every field; the connection is used by one thread at a time
        std::condition_variable idle;
        bool taken = false;              // the pass has the connection, or has ended
        bool borrowing_started = false;  // by the other thread
        bool working = false;            // the other thread borrows or writes with it now
        bool store_posted = false;       // a job to store the UIDVALIDITY waits to start
        bool uidvalidity_claimed = false;
        std::optional<std::uint32_t> server_uidvalidity;
        std::optional<Result<storage::SharedConnection, CoreError>> db;
        // Only while `working` and borrowed without an error.
        storage::Connection& connection() { return db->value().connection(); }
    };

    static Result<storage::SharedConnection, CoreError> borrow_and_warm(const FolderRef& folder) {
        WF_TRY(auto db, borrow_store(folder.database));
        // Read only to warm the connection: the select step reads them again under its write.
        (void)storage::get_uidvalidity(db, folder.account_id, folder.folder_path);
        (void)storage::get_last_uid(db, folder.account_id, folder.folder_path);
        return db;
    }

    static void store_first_uidvalidity_ahead(storage::Connection& db, const FolderRef& folder,
                                              std::uint32_t server) {
        auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (!tx) return;
        auto stored = store_first_uidvalidity(db, folder, server);
        if (stored && *stored) (void)tx->commit();
    }

    std::shared_ptr<State> state_;
    FolderRef folder_;
    std::function<void(std::function<void()>)> run_elsewhere_;
};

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

FolderSyncOutcome summarize_new_mail(const HeaderStepResult& headers,
                                     std::optional<SpecialFolder> special) {
    FolderSyncOutcome outcome;
    outcome.fetched = headers.inserted;
    if (special == SpecialFolder::Sent || special == SpecialFolder::Drafts ||
        special == SpecialFolder::Trash || special == SpecialFolder::Junk)
        return outcome;
    outcome.new_unseen = headers.new_unseen;
    for (auto it = headers.last_unseen.rbegin(); it != headers.last_unseen.rend(); ++it)
        outcome.new_email_summaries.push_back(NewEmailSummary{
            it->id.to_string(), it->from.name.value_or(it->from.email), it->subject});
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
    PrefetchStep prefetch;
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

    WF_TRY_VOID(
        reconcile_expunged(session, in.folder, in.exists, headers.highest, in.index, &early));
    if (auto flags = sync_flags(session, in.folder, in.server_modseq, headers.fresh_uids, in.index);
        !flags)
        log::warn(kOrchestrator, fmt("Flag sync failed for {}: {}", in.folder.folder_path,
                                     flags.error().display()));
    return headers;
}

Result<std::optional<FolderSelected>, CoreError> select_and_count(
    imap::ImapClient& session, const FolderRef& folder, bool condstore,
    const std::function<void(std::function<void()>)>& run_elsewhere) {
    const std::string& path = folder.folder_path;
    StoreBorrowedAhead store(folder, run_elsewhere);
    auto selected = imap::select_folder(session, path, kSelectLimit, condstore);
    if (!selected) {
        if (timed_out(selected.error()))
            log::warn(kCount, fmt("SELECT timed out for folder '{}'", path));
        else
            log::warn(kCount, fmt("Skipping folder '{}': {}", path, selected.error().display()));
        return std::optional<FolderSelected>();
    }
    store.selected(selected->uid_validity);
    std::uint32_t unseen = 0;
    if (auto count = imap::search_unseen_count(session, kUnseenLimit)) {
        unseen = *count;
    } else if (timed_out(count.error())) {
        log::warn(kCount, fmt("SEARCH UNSEEN timed out for {}", path));
    } else {
        log::warn(kCount, fmt("SEARCH UNSEEN failed for {}: {}", path, count.error().display()));
    }
    FolderSelected out{std::move(selected).value(), 0};
    WF_TRY(auto db, store.take());
    auto storage_error = [](auto e) { return Err{CoreError::from(storage::StorageError(e))}; };
    // The counts and, on a first sync, the UIDVALIDITY share one commit. A UIDVALIDITY that
    // changed is dealt with after it: its remapping asks the server and writes on its own.
    bool changed = false;
    {
        auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (!tx) return storage_error(std::move(tx).error());
        if (auto saved =
                storage::set_folder_counts(db, folder.account_id, path, unseen, out.mailbox.exists);
            !saved)
            return Err{CoreError::from(std::move(saved).error())};
        auto stored = storage::get_uidvalidity(db, folder.account_id, path);
        if (!stored) return Err{CoreError::from(std::move(stored).error())};
        const std::uint32_t server = out.mailbox.uid_validity;
        changed = *stored != 0 && server != 0 && server != *stored;
        if (!changed) WF_TRY_VOID(check_uidvalidity(session, db, folder, server));
        if (auto done = tx->commit(); !done) return storage_error(std::move(done).error());
    }
    if (changed) WF_TRY_VOID(check_uidvalidity(session, db, folder, out.mailbox.uid_validity));
    auto last = storage::get_last_uid(db, folder.account_id, path);
    if (!last) return Err{CoreError::from(std::move(last).error())};
    out.last_uid = *last;
    return std::optional<FolderSelected>(std::move(out));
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

    WF_TRY(std::optional<FolderSelected> selected,
           select_and_count(session, ref, in.condstore, in.run_elsewhere));
    if (!selected) {
        in.pool->give_back(std::move(session));
        return FolderSyncOutcome{};
    }
    const std::uint32_t last_uid = selected->last_uid;

    if (selected->mailbox.exists == 0) {
        // The server holds nothing here: neither does the local copy.
        WF_TRY_VOID(empty_folder_locally(ref, in.index));
        in.pool->give_back(std::move(session));
        return FolderSyncOutcome{};
    }

    MailSteps steps;
    steps.folder = ref;
    steps.exists = selected->mailbox.exists;
    steps.last_uid = last_uid;
    steps.prefetch_body_count = in.prefetch_body_count;
    steps.sync_batch_size = in.sync_batch_size;
    steps.pool = in.pool;
    steps.index = in.index;
    steps.server_modseq = selected->mailbox.highest_modseq;
    steps.run_elsewhere = in.run_elsewhere;
    steps.shield = std::make_shared<const triage::ShieldWords>(in.shield);
    WF_TRY(HeaderStepResult headers, sync_folder_mail(session, steps));
    if (headers.inserted > 0) triage_new_mail(ref, headers, in.shield, in.index);

    if (auto db = borrow_store(in.database)) {
        if (auto r = storage::recount_folder_unread(*db, in.folder.id); !r)
            log::warn(kOrchestrator, fmt("Recalculate unread failed for {}: {}", path,
                                         storage::format_storage_error(r.error())));
        if (in.folder.special == SpecialFolder::Drafts)
            if (auto r = storage::recount_folder_total(*db, in.account_id, path); !r)
                log::warn(kOrchestrator, fmt("Recalculate total_count failed for Drafts {}: {}",
                                             path, storage::format_storage_error(r.error())));
        if (headers.inserted > 0)
            if (auto r = compute_thread_ids(*db, headers.inserted); !r)
                log::warn(kOrchestrator, fmt("Thread ID computation failed for {}: {}", path,
                                             r.error().display()));
    } else {
        log::warn(kOrchestrator,
                  fmt("Recalculate unread failed for {}: {}", path, db.error().display()));
    }

    FolderSyncOutcome outcome = summarize_new_mail(headers, in.folder.special);
    in.pool->give_back(std::move(session));
    log::info(kOrchestrator, fmt("Folder sync complete for {}: {} fetched ({} new unseen)", path,
                                 outcome.fetched, outcome.new_unseen));
    return outcome;
}

}  // namespace wf::core::sync
