/*
 * Carries the queued operations of each account, one at a time, and tells submitters and the
 * status view how they went. User operations are rows in the database queue, read anew each turn,
 * so they outlive the program; background requests sit in a heap in the account's bucket and end
 * with its last worker. A submitter stores or pushes its work, raises the bucket's wakeup count
 * and may block on a reply. The loop takes the head user entry, or a background request when no
 * user entry is open, claims an entry against other programs, runs it with retries, then settles
 * the row and answers the reply. The bucket mutex guards heap, waiters, runner count and wakeups.
 */
#include "core/queue/operation_worker.h"

#include <algorithm>
#include <chrono>

#include "core/sync/worker_status.h"
#include "core/unkept_write.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_sync_state.h"
#include "storage/storage_error.h"
#include "util/log.h"
#include "util/process_identity.h"
#include "util/strings.h"
#include "util/time.h"

namespace wf::core::queue {
namespace {

constexpr std::string_view kOperationWorkerTarget = "wrenfold_core::sync::op_bucket";
// Told to whoever still waits when the worker stops: for the background request in hand as well as
// for the replies left over once the last runner has gone.
constexpr std::string_view kDropped = "Bucket worker dropped result channel";
// The refused changes the status shows at most, newest first; older ones wait their turn.
constexpr std::size_t kFailedOpsShown = 20;
// How often, in the worker's seconds, an idle worker looks at its queue for entries that another
// program (the command line) left there: this process's own entries wake it at once, so the look
// is for those alone, and each one wakes an idle program.
constexpr std::int64_t kIdleLookSeconds = 60;

// The worker is not there to carry the operation (now): a user operation stays queued for its
// next start, so trying later may work.
CoreError worker_unavailable(std::string_view text) {
    return CoreError::not_running(std::string(text)).with_category(ErrorCategory::Transient);
}

// The queue's store failed: `context` and the store's text.
CoreError queue_store_failed(std::string_view context, storage::StorageError e) {
    return CoreError::from(std::move(e)).without_prefix().with_context(context);
}

// Wall time, for the timestamps of the records shown to the user. Durations and deadlines use the
// steady clock instead, which a change of the system time does not move.
std::int64_t wall_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Earlier first: a min-heap on (enqueued_at, sequence).
bool later(const BackgroundRequest& a, const BackgroundRequest& b) {
    // The standard heap functions keep the greatest element in front, so a comparison that calls
    // the later request greater puts the earliest there. Requests queued at the same instant go by
    // sequence: of numbers 4 and 5, number 4 runs first.
    if (a.enqueued_at != b.enqueued_at) return a.enqueued_at > b.enqueued_at;
    return a.sequence > b.sequence;
}

// UIDs are only meaningful under the UIDVALIDITY they were read under; keep it, and the
// Message-IDs that find the messages again when it changes.
void add_uid_context(storage::Connection& db, const Uuid& account_id, const std::string& folder,
                     const std::vector<std::uint32_t>& uids, std::uint32_t& uid_validity,
                     std::vector<std::string>& message_ids) {
    // Fills only what the caller left out: a validity of 0 and an empty ID list count as not
    // given. A lookup that fails leaves the field as it was, and the operation is queued all the
    // same.
    if (uids.empty()) return;
    if (uid_validity == 0)
        if (auto v = storage::get_uidvalidity(db, account_id, folder)) uid_validity = *v;
    if (message_ids.empty())
        if (auto ids = storage::message_ids_for_uids(db, account_id, folder, uids))
            message_ids = std::move(ids).value();
}

// One run of one account's worker, on one thread. Its counters, recent records and pause between
// tries are members here, so they start afresh with the next run; only the bucket and the database
// carry over.
class Loop {
  public:
    // The context is kept by reference and must outlive the loop; the bucket handle shares
    // ownership, so submitters holding it and this loop see the same object.
    Loop(OperationWorker& owner, const sync::AccountWorkerContext& c, BucketHandle bucket,
         std::stop_token stop)
        : owner_(owner),
          c_(c),
          b_(std::move(bucket)),
          stop_(std::move(stop)),
          account_id_(c.account.id.to_string()) {}

    void run() {
        log::info(kOperationWorkerTarget, "Bucket worker started for " + c_.account.email);
        // The first call publishes whatever the status was, because nothing has been published by
        // this loop yet. Its notification is also what wait_for_bucket wakes on when it waits for
        // a worker to begin.
        publish_idle();
        while (!stop_.stop_requested()) turn();
        kept_.end();
        log::info(kOperationWorkerTarget, "Bucket worker stopped for " + c_.account.email);
    }

  private:
    // One look at what waits, then one operation or one wait.
    void turn() {
        // Read before the queue is, not after: an entry added between this point and the wait
        // raises the count past the value kept here, so the wait ends at once instead of sleeping
        // over the new work.
        std::uint64_t seen;
        {
            std::lock_guard lock(b_->mutex);
            seen = b_->wakeups;
        }
        auto db = storage::open_database(c_.database);
        if (!db) return queue_unreadable(storage::format_storage_error(db.error()), seen);
        auto open = storage::list_open_operations(*db, c_.account.id);
        if (!open) return queue_unreadable(storage::format_storage_error(open.error()), seen);
        // Closed before the failed ones are read below, so that an entry found unreadable in this
        // turn already shows among the refused changes in the same turn's status.
        for (const auto& [id, why] : open->unreadable) close_unreadable(*db, id, why);
        std::vector<storage::QueuedOperation>& user = open->readable;
        read_failed(*db);

        // The pause holds back background requests too, since they run only when no user entry is
        // open. An empty queue skips the pause, for instance when the entry was removed meanwhile.
        if (!user.empty() && sync::SteadyClock::now() < resume_at_) {
            // The head failed for a passing reason; nothing overtakes it.
            show_waiting(user);
            // No wakeup count is passed, so new work does not cut the pause short; only the
            // deadline or the stop ends it. Otherwise every newly queued change would set off
            // another try of the failing head.
            wait_until(resume_at_, std::nullopt);
            return;
        }
        std::optional<BackgroundRequest> background;
        std::vector<QueuedOp> queued;
        {
            std::lock_guard lock(b_->mutex);
            // Background work is taken only when no user entry is open, so a steady flow of user
            // changes keeps it waiting. pop_heap moves the earliest request to the back of the
            // vector, from where it is taken out.
            if (user.empty() && !b_->background.empty()) {
                std::pop_heap(b_->background.begin(), b_->background.end(), later);
                background = std::move(b_->background.back());
                b_->background.pop_back();
            }
            // A heap is ordered only at its front, so a copy is sorted for display, earliest
            // first. The heap itself must stay as it is for the next push and pop.
            auto waiting = b_->background;
            std::sort(waiting.begin(), waiting.end(),
                      [](const auto& a, const auto& b) { return later(b, a); });
            // The head is left out of the waiting list because it is about to be run: with three
            // user entries open, the status lists the second and third and then the background
            // requests, and the depth counts just those.
            for (std::size_t i = user.empty() ? 0 : 1; i < user.size(); ++i)
                queued.push_back(queued_op(user[i]));
            for (const auto& r : waiting)
                queued.push_back(QueuedOp{display_text(r.op), OpPriority::Background});
        }
        if (user.empty() && !background) {
            kept_.end();  // nothing follows: the kept session goes
            publish_idle();
            // A wakeup ends this wait early. The deadline is what finds entries written without
            // one, such as those stored through the overloads of persist_user_operation that take
            // no worker.
            wait_until(sync::SteadyClock::now() + c_.second * kIdleLookSeconds, seen);
            return;
        }
        WorkerStatus base = status_base();
        base.queue_depth = static_cast<std::uint32_t>(queued.size());
        base.queued_ops = std::move(queued);
        idle_published_ = false;

        if (background) {
            kept_.end();
            Finished f = run_with_retry(background->op, OpPriority::Background, std::move(base));
            // A background request has no row in the database to be carried later, so a stop in
            // the middle is its final answer.
            if (f.stopped) return background->reply->answer(Err{worker_unavailable(kDropped)});
            background->reply->answer(std::move(f.outcome));
            return;
        }
        const storage::QueuedOperation entry = std::move(user.front());
        // The claim comes before any network work, so that two programs sharing the database do
        // not both carry the same entry. A claim that could not be written counts as not obtained
        // and leads to the same short wait.
        if (!claim(*db, entry)) {
            // Another program carries the head; nothing of this account overtakes it, and the
            // queue is looked at again shortly (or when something is queued here).
            show_waiting(user);
            wait_until(sync::SteadyClock::now() + c_.second, seen);
            return;
        }
        // Forgotten once an entry is claimed, so that a later wait for another program is logged
        // again, even when it is for the same entry.
        waiting_for_.clear();
        db = Err{storage::StorageError::other("closed")};  // no connection held over the network
        // Flag changes that follow one another share one session; anything else ends it.
        const BucketOp op = from_pending_op(entry.payload);
        // The kept session is handed on for flag changes only. Any other kind ends it first and
        // then runs on a connection of its own.
        const bool flags = std::holds_alternative<SetFlags>(op.value);
        if (!flags) kept_.end();
        Finished f = run_with_retry(op, OpPriority::User, std::move(base), flags ? &kept_ : nullptr,
                                    entry.id);
        // Left unsettled on purpose: the row stays open and a waiter stays registered.
        // OperationWorker::run answers that waiter if this was the last runner.
        if (f.stopped) {
            // Still open: carried at the next start, here or by another program, which need not
            // wait for this claim to go stale.
            warn_if_unkept(kOperationWorkerTarget,
                           write_on_own_connection(c_.database,
                                                   [&](storage::Connection& again) {
                                                       return storage::release_operation_claim(
                                                           again, entry.id,
                                                           this_process_identity());
                                                   }),
                           fmt("Bucket [{}]: claim of an unfinished operation kept; it is "
                               "carried once the claim goes stale",
                               c_.account.email));
            return;
        }
        settle_entry(entry, f);
    }

    // True when this program now carries the entry: it was free, already this program's, held
    // by a program that has ended, or held so long that its holder is taken to have stopped.
    bool claim(storage::Connection& db, const storage::QueuedOperation& entry) {
        const std::string me = this_process_identity();
        std::optional<std::string> ended;
        // The holder is asked after only when it is another program. Unless it is known to have
        // ended, its claim is respected until it goes stale by age.
        if (entry.claim && entry.claim->by != me &&
            process_life(entry.claim->by) == ProcessLife::Ended)
            ended = entry.claim->by;
        const std::int64_t now = Instant::now().unix_seconds;
        // Claims are compared by the wall clock in whole seconds, since a steady clock means
        // nothing to another program. If the limit were 600 and now 10000, the bound handed to the
        // store would be 9400.
        const std::int64_t stale_before =
            now -
            std::chrono::duration_cast<std::chrono::seconds>(kOperationClaimStaleAfter).count();
        auto mine = storage::claim_operation(db, entry.id, me, now, stale_before, ended);
        if (!mine) {
            log::warn(kOperationWorkerTarget,
                      fmt("Bucket [{}]: operation could not be claimed: {}", c_.account.email,
                          storage::format_storage_error(mine.error())));
            return false;
        }
        const std::string text = display_text(from_pending_op(entry.payload));
        if (*mine && entry.claim && entry.claim->by != me)
            log::info(kOperationWorkerTarget,
                      fmt("Bucket [{}]: {} taken over from a program that {}", c_.account.email,
                          text, ended ? "ended" : "held it too long"));
        // The loop comes back about every second while another program holds the head, so the
        // entry's id is remembered and the message is logged once per wait rather than once per
        // look.
        if (!*mine && waiting_for_ != entry.id) {
            waiting_for_ = entry.id;
            log::info(kOperationWorkerTarget,
                      fmt("Bucket [{}]: {} is being carried by another program; waiting for it",
                          c_.account.email, text));
        }
        return *mine;
    }

    // The status while the head waits (a pause after a passing failure, or another program
    // carrying it): the worker waiting with what is queued.
    void show_waiting(const std::vector<storage::QueuedOperation>& user) {
        WorkerStatus waiting = status_base();
        for (const auto& e : user) waiting.queued_ops.push_back(queued_op(e));
        waiting.queue_depth = static_cast<std::uint32_t>(waiting.queued_ops.size());
        // Published only when something differs, because this runs again on each look at a blocked
        // head; repeating the same status would wake its readers every time for nothing.
        if (!(waiting == b_->status.read().first)) {
            b_->status.publish(std::move(waiting));
            owner_.status_wakeup().notify();
        }
        // Clears the mark so that the next idle status is published without comparing, and ends
        // the kept session, which should not hold a connection through a pause of unknown length.
        idle_published_ = false;
        kept_.end();
    }

    // When `stopped` is set, the outcome is merely the last try's error and must not be settled:
    // the operation is neither carried nor refused. Otherwise the outcome is final for this turn,
    // and `attempts` is at least 1.
    struct Finished {
        OpOutcome outcome;
        std::uint32_t attempts = 0;
        bool stopped = false;
    };

    static QueuedOp queued_op(const storage::QueuedOperation& e) {
        return QueuedOp{display_text(from_pending_op(e.payload)), OpPriority::User, e.id};
    }

    // The refused changes, as the status shows them until the user drops them. A queue that
    // cannot be read keeps the ones read last.
    void read_failed(storage::Connection& db) {
        auto failed = storage::list_failed_operations(db, c_.account.id, kFailedOpsShown);
        if (!failed) {
            log::warn(kOperationWorkerTarget,
                      fmt("Bucket [{}]: failed operations unreadable: {}", c_.account.email,
                          storage::format_storage_error(failed.error())));
            return;
        }
        failed_ops_.clear();
        for (auto& f : *failed)
            failed_ops_.push_back(
                FailedOp{std::move(f.id),
                         f.payload ? display_text(from_pending_op(*f.payload)) : "Unreadable",
                         std::move(f.error)});
    }

    // Runs the operation until it succeeds, fails for good, uses up its attempts or is stopped.
    // These are the quick tries within one turn; the longer pause between turns is set by
    // settle_entry. `entry_id` is given for user entries, so that a record can be matched to its
    // row.
    Finished run_with_retry(const BucketOp& op, OpPriority priority, WorkerStatus base,
                            KeptSession* keep = nullptr,
                            std::optional<std::string> entry_id = std::nullopt) {
        const std::string text = display_text(op);
        sync::StatusTracker tracker(std::move(base), text, priority, b_->status,
                                    owner_.status_wakeup());
        const auto started = sync::SteadyClock::now();
        // The outcome here is a placeholder that the first pass of the loop overwrites; the loop
        // body runs at least once.
        Finished f{Err{CoreError::internal({})}, 0, false};
        for (;;) {
            f.outcome = op_bucket_execute(op, c_, tracker, stop_, keep);
            ++f.attempts;
            // Success is looked at before the stop: an operation that went through while the
            // worker was being stopped is settled as carried, not left in the queue to be carried
            // a second time.
            if (f.outcome) {
                tracker.settle();
                break;
            }
            // An error that arrives after the stop was requested may come from the stop itself, so
            // it is neither retried nor recorded as a failure.
            if (stop_.stop_requested()) {
                f.stopped = true;
                return f;
            }
            if (f.attempts >= kOpAttempts || !is_passing_failure(f.outcome.error())) break;
            // The wait grows with each try: one base wait after the first failure, two after the
            // second, three after the third. It is counted in the context's `second`, as the other
            // waits here are.
            const std::int64_t wait = kOpRetryWaitSeconds * f.attempts;
            log::info(kOperationWorkerTarget,
                      fmt("Bucket [{}]: retrying {} (attempt {}/{}) after {}s \u2014 {}",
                          c_.account.email, text, f.attempts + 1, kOpAttempts, wait,
                          f.outcome.error().display()));
            if (!sync::sleep_unless_stopped(c_.second * wait, stop_)) {
                f.stopped = true;
                return f;
            }
        }
        OpRecord record;
        record.op = text;
        record.priority = priority;
        record.success = static_cast<bool>(f.outcome);
        if (!f.outcome) {
            // Counts failed runs, not entries: one that stays queued after a passing failure adds
            // one again each time its next turn fails.
            ++failed_;
            log::warn(kOperationWorkerTarget,
                      fmt("Bucket [{}]: op failed after {} attempt(s): {} \u2014 {}",
                          c_.account.email, f.attempts, text, f.outcome.error().display()));
            record.error = f.outcome.error().display();
        } else {
            ++completed_;
        }
        record.timestamp_ms = wall_clock_ms();
        // Measured from before the first try, so the waits between tries are part of it.
        record.duration_ms =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           sync::SteadyClock::now() - started)
                                           .count());
        record.steps = tracker.steps();
        // Tries beyond the first: success on the third try is recorded as 2, success at once as 0.
        record.retry_count = f.attempts - 1;
        record.entry_id = std::move(entry_id);
        recent_.add(std::move(record));
        return f;
    }

    // Carried: the entry goes. Passing failure: it stays at the head. Told to a submitter that
    // waits for it (a folder command, which shows the answer itself): it goes too, so that a
    // change tried again and again leaves no refusals behind. Refused with no one waiting:
    // closed "failed", for the queue to show until the user drops it.
    void settle_entry(const storage::QueuedOperation& entry, Finished& f) {
        std::shared_ptr<OpReply> waiter;
        {
            // The waiter is taken out under the lock before the row is touched, so the reply is in
            // this call's hands alone. The lock is released again before the database work.
            std::lock_guard lock(b_->mutex);
            if (auto it = b_->waiters.find(entry.id); it != b_->waiters.end()) {
                waiter = it->second;
                b_->waiters.erase(it);
            }
        }
        auto db = storage::open_database(c_.database);
        if (f.outcome) {
            retry_later_level_ = 0;
            if (db) {
                if (auto r = storage::delete_operation(*db, entry.id); !r)
                    log::warn(kOperationWorkerTarget,
                              fmt("Bucket [{}]: carried operation still queued: {}",
                                  c_.account.email, storage::format_storage_error(r.error())));
            }
        } else if (is_passing_failure(f.outcome.error()) && !waiter) {
            // The pause doubles with every failed turn up to a ceiling: first, 2 x first, 4 x
            // first and so on for levels 0, 1, 2. The shift count stops at 16, so a long outage
            // cannot drive it beyond the width of the type; any success or final refusal sets the
            // level back to 0.
            const std::int64_t wait = std::min<std::int64_t>(
                kOpRetryLaterMost, kOpRetryLaterFirst << std::min(retry_later_level_, 16));
            ++retry_later_level_;
            // Kept in memory only, so a restarted worker tries the head at once instead of waiting
            // out the old pause.
            resume_at_ = sync::SteadyClock::now() + c_.second * wait;
            if (db)
                warn_if_unkept(kOperationWorkerTarget,
                               storage::note_operation_failure(
                                   *db, entry.id, f.outcome.error().display(), f.attempts),
                               fmt("Bucket [{}]: failed try not recorded, the entry stays queued "
                                   "without its reason",
                                   c_.account.email));
            log::info(kOperationWorkerTarget,
                      fmt("Bucket [{}]: {} stays queued, next try in {}s", c_.account.email,
                          display_text(from_pending_op(entry.payload)), wait));
        } else {
            retry_later_level_ = 0;
            if (db) {
                auto closed = waiter ? storage::delete_operation(*db, entry.id)
                                     : storage::fail_operation(
                                           *db, entry.id, f.outcome.error().display(), f.attempts);
                if (!closed)
                    log::warn(kOperationWorkerTarget,
                              fmt("Bucket [{}]: refused operation still queued: {}",
                                  c_.account.email, storage::format_storage_error(closed.error())));
                // The store is turned back only for a final refusal. A passing failure also
                // reaches this branch when someone waits for the answer, and then the store is
                // left alone.
                if (!is_passing_failure(f.outcome.error())) back_to_the_server(*db, entry.payload);
            }
        }
        // Comes last for two reasons: the submitter hears the answer after the queue row has been
        // dealt with, and the outcome is moved away here while the branches above still read it.
        if (waiter) waiter->answer(std::move(f.outcome));
    }

    // The server refused a move or a delete the store already shows: the store takes the
    // server's state back. Moved rows return to their folder with their UIDs; deleted rows come
    // back with the folder's next pass, which fetches its headers again. The refusal itself is
    // in "bucket-status", so the view can reload.
    void back_to_the_server(storage::Connection& db, const storage::PendingOp& payload) {
        const Uuid& account = c_.account.id;
        if (const auto* m = std::get_if<storage::MoveOp>(&payload.value)) {
            auto source = storage::get_folder_by_path(db, account, m->source_folder);
            auto target = storage::get_folder_by_path(db, account, m->target_folder);
            // Each lookup can fail or find nothing, and both end the attempt: without the two
            // folders there is no knowing which rows to move or where to.
            if (!source || !*source || !target || !*target) return;
            auto back = storage::return_moved_emails(db, (*target)->id, (*source)->id, m->uids,
                                                     m->message_ids);
            // Both folders are recounted whether or not the rows could be returned, since each
            // one's unread count may have changed with the move.
            for (const Uuid& folder : {(*source)->id, (*target)->id})
                warn_if_unkept(
                    kOperationWorkerTarget,
                    storage::update_folder_counts(db, storage::folder_counts::Recount{folder}),
                    fmt("Bucket [{}]: unread count not recounted after a refused "
                        "move, corrected by the next pass",
                        c_.account.email));
            if (back)
                log::info(kOperationWorkerTarget,
                          fmt("Bucket [{}]: {} messages back in {} after the server "
                              "refused their move",
                              c_.account.email, *back, m->source_folder));
        } else if (const auto* d = std::get_if<storage::DeleteOp>(&payload.value)) {
            if (auto reset = storage::reset_last_uid(db, account, d->folder_path); !reset) {
                log::warn(kOperationWorkerTarget,
                          fmt("Bucket [{}]: {} not marked to fetch again after a refused delete; "
                              "its messages return when the folder is synced in full: {}",
                              c_.account.email, d->folder_path,
                              storage::format_storage_error(reset.error())));
                return;
            }
            log::info(kOperationWorkerTarget,
                      fmt("Bucket [{}]: {} fetched again after the server refused a "
                          "delete",
                          c_.account.email, d->folder_path));
        }
    }

    // Marks the row failed so that it leaves the open list and no longer stands in the way of the
    // entries behind it. The record has user priority because only user operations are stored in
    // the queue.
    void close_unreadable(storage::Connection& db, const std::string& id, const std::string& why) {
        const std::string error = "Unreadable queued operation: " + why;
        log::warn(kOperationWorkerTarget, fmt("Bucket [{}]: {} ({})", c_.account.email, error, id));
        warn_if_unkept(kOperationWorkerTarget, storage::fail_operation(db, id, error, 0),
                       fmt("Bucket [{}]: unreadable operation stays queued, closed at the next "
                           "look",
                           c_.account.email));
        ++failed_;
        OpRecord record;
        record.op = "Unreadable";
        record.priority = OpPriority::User;
        record.error = error;
        record.timestamp_ms = wall_clock_ms();
        record.entry_id = id;
        recent_.add(std::move(record));
    }

    void queue_unreadable(const std::string& why, std::uint64_t seen) {
        log::warn(kOperationWorkerTarget,
                  fmt("Bucket [{}]: operations queue unreadable: {}", c_.account.email, why));
        wait_until(sync::SteadyClock::now() + c_.second * 5, seen);
    }

    // Until the deadline, the stop, or (when `seen` is given) new work.
    void wait_until(sync::SteadyClock::time_point deadline, std::optional<std::uint64_t> seen) {
        std::unique_lock lock(b_->mutex);
        // The count is compared rather than a flag reset, so a wakeup that came before this wait
        // began still ends it. Without `seen` the condition stays false and only the deadline or
        // the stop token ends the wait.
        b_->changed.wait_until(lock, stop_, deadline, [&] { return seen && b_->wakeups != *seen; });
    }

    WorkerStatus status_base() const {
        WorkerStatus s;
        s.account_id = account_id_;
        s.account_email = c_.account.email;
        s.worker_state.value = WorkerState::Idle{};
        s.completed = completed_;
        s.failed = failed_;
        s.recent_ops = recent_.newest_first();
        s.failed_ops = failed_ops_;
        return s;
    }

    // Once on becoming idle, and again whenever what it shows changed meanwhile (a refused
    // change dropped).
    void publish_idle() {
        WorkerStatus idle = status_base();
        // Both conditions are needed: the mark alone would hide a refused change dropped while
        // idle, and comparing alone would skip the first status of a new run if it equals the
        // bucket's initial one.
        if (idle_published_ && idle == b_->status.read().first) return;
        idle_published_ = true;
        b_->status.publish(std::move(idle));
        owner_.status_wakeup().notify();
    }

    OperationWorker& owner_;
    const sync::AccountWorkerContext& c_;
    BucketHandle b_;
    std::stop_token stop_;
    const std::string account_id_;
    std::uint32_t completed_ = 0;
    std::uint32_t failed_ = 0;
    sync::RecentOps recent_;
    std::vector<FailedOp> failed_ops_;  // newest first
    bool idle_published_ = false;
    // The default is the clock's epoch, which lies in the past, so the first turn does not pause.
    sync::SteadyClock::time_point resume_at_{};
    int retry_later_level_ = 0;
    KeptSession kept_;         // the last flag change's session while more may follow
    std::string waiting_for_;  // the entry another program carries, told once
};

}  // namespace

// The first answer stands and later ones are ignored. The outcome is set under the lock the
// submitter waits with, so it cannot miss the notification between its check and its sleep.
void OpReply::answer(OpOutcome o) {
    std::lock_guard lock(mutex);
    if (outcome) return;
    outcome = std::move(o);
    done.notify_all();
}

OperationWorker::OperationWorker(std::filesystem::path database) : database_(std::move(database)) {}

BucketHandle OperationWorker::bucket_for(const Account& account) {
    std::lock_guard lock(mutex_);
    // The bucket is created on first use and reused by later workers of the account, so handles
    // given out earlier stay valid. Locks are taken in the order map, then bucket, here and in
    // bucket() and statuses(); the reverse order elsewhere could deadlock.
    BucketHandle& b = buckets_[account.id];
    if (!b) {
        WorkerStatus initial;
        initial.account_id = account.id.to_string();
        initial.account_email = account.email;
        initial.worker_state.value = WorkerState::Idle{};
        b = std::make_shared<Bucket>(std::move(initial));
    }
    std::lock_guard bucket_lock(b->mutex);
    ++b->runners;
    return b;
}

void OperationWorker::run(const sync::AccountWorkerContext& context, std::stop_token stop) {
    BucketHandle b = bucket_for(context.account);
    Loop(*this, context, b, stop).run();
    std::map<std::string, std::shared_ptr<OpReply>> waiters;
    std::vector<BackgroundRequest> background;
    {
        std::lock_guard lock(b->mutex);
        // Runs of one account may overlap when a new worker begins before the old one has ended.
        // Only the last to leave takes what is left over; while another runs, the waiters and
        // requests are its to answer.
        if (--b->runners == 0) {
            waiters.swap(b->waiters);
            background.swap(b->background);
        }
    }
    // Answered after the bucket lock is released, so no reply lock is taken under it. The user
    // entries themselves stay in the database for the next start; only the waiting ends.
    for (auto& [id, w] : waiters) w->answer(Err{worker_unavailable(kDropped)});
    for (auto& r : background) r.reply->answer(Err{worker_unavailable(kDropped)});
}

BucketHandle OperationWorker::bucket(const Uuid& account_id) const {
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(account_id);
    if (it == buckets_.end()) return nullptr;
    std::lock_guard bucket_lock(it->second->mutex);
    // A bucket outlives its workers, so finding one is not enough: without a runner nobody would
    // carry work put there, and callers get null as if it did not exist.
    return it->second->runners > 0 ? it->second : nullptr;
}

std::vector<WorkerStatus> OperationWorker::statuses() const {
    // The handles are collected under the locks and the statuses read afterwards, so building the
    // list does not hold up submitters or workers.
    std::vector<BucketHandle> running;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, b] : buckets_) {
            std::lock_guard bucket_lock(b->mutex);
            if (b->runners > 0) running.push_back(b);
        }
    }
    std::vector<WorkerStatus> out;
    for (const auto& b : running) out.push_back(b->status.read().first);
    return out;
}

namespace {

void wake(const BucketHandle& b) {
    if (!b) return;
    std::lock_guard lock(b->mutex);
    // The count must go up under the mutex and along with the notification: the sleeping worker
    // checks the count, and a notification alone would send it back to sleep.
    ++b->wakeups;
    b->changed.notify_all();
}

}  // namespace

namespace {

// Moves and deletes get their validity and Message-IDs now, at queueing time, because the
// operation may run much later, when the folder's UIDs may have been renumbered. Other kinds are
// stored as they came.
storage::QueuedOperation queue_entry(storage::Connection& db, const Uuid& account_id, BucketOp op) {
    if (auto* m = std::get_if<MoveMessages>(&op.value))
        add_uid_context(db, account_id, m->source_folder, m->uids, m->uid_validity, m->message_ids);
    if (auto* d = std::get_if<DeleteMessages>(&op.value))
        add_uid_context(db, account_id, d->folder_path, d->uids, d->uid_validity, d->message_ids);
    storage::PendingOp pending = to_pending_op(op);
    return storage::new_queued_operation(account_id, storage::queue_op_type_of(pending), pending);
}

}  // namespace

// Stores the entry without waking a worker, so it needs nothing but the database path. A running
// worker finds it at its next look at the queue.
Result<std::string, CoreError> persist_user_operation(const std::filesystem::path& database,
                                                      const Uuid& account_id, BucketOp op) {
    auto db = storage::open_database(database);
    if (!db) return Err{queue_store_failed("Failed to open DB: ", std::move(db).error())};
    const storage::QueuedOperation entry = queue_entry(*db, account_id, std::move(op));
    if (auto r = storage::enqueue_operation(*db, entry); !r)
        return Err{queue_store_failed("Failed to queue operation: ", std::move(r).error())};
    return entry.id;
}

// Writes through the caller's own connection and wakes no one. A caller that has workers in its
// process follows up with wake_account_worker, or the entry waits for the next look.
Result<std::string, CoreError> persist_user_operation(storage::Connection& db,
                                                      const Uuid& account_id, BucketOp op) {
    const storage::QueuedOperation entry = queue_entry(db, account_id, std::move(op));
    if (auto r = storage::enqueue_operation(db, entry); !r)
        return Err{queue_store_failed("Failed to queue operation: ", std::move(r).error())};
    return entry.id;
}

void wake_account_worker(OperationWorker& workers, const Uuid& account_id) {
    wake(workers.bucket(account_id));
}

void OperationWorker::wake(const Uuid& account_id) {
    wake_account_worker(*this, account_id);
}

std::shared_ptr<OperationWorker> operation_workers(
    const std::shared_ptr<sync::SyncManager>& manager) {
    // Null both without a manager and when its operation worker is of another type; callers take
    // either to mean that sync is not ready.
    return manager ? std::dynamic_pointer_cast<OperationWorker>(manager->operation_worker())
                   : nullptr;
}

Result<std::string, CoreError> persist_user_operation(OperationWorker& workers,
                                                      const Uuid& account_id, BucketOp op,
                                                      const std::shared_ptr<OpReply>& waiter) {
    auto db = storage::open_database(workers.database());
    if (!db) return Err{queue_store_failed("Failed to open DB: ", std::move(db).error())};
    const storage::QueuedOperation entry = queue_entry(*db, account_id, std::move(op));
    BucketHandle b = workers.bucket(account_id);
    if (waiter && b) {
        std::lock_guard lock(b->mutex);
        // Registered before the row is written: a worker that looks at its queue just then could
        // otherwise carry the entry and find no one to answer. If the write fails, the
        // registration is taken back below.
        b->waiters[entry.id] = waiter;
    }
    if (auto r = storage::enqueue_operation(*db, entry); !r) {
        if (waiter && b) {
            std::lock_guard lock(b->mutex);
            b->waiters.erase(entry.id);
        }
        return Err{queue_store_failed("Failed to queue operation: ", std::move(r).error())};
    }
    wake(b);
    return entry.id;
}

// Blocks until the operation is settled or `stop` is requested, so it must not be called on the
// worker's own thread, which is the one that gives the answer.
OpOutcome submit_bucket_op(OperationWorker& workers, const Uuid& account_id, BucketOp op,
                           OpPriority priority, std::stop_token stop) {
    BucketHandle b = workers.bucket(account_id);
    if (!b) return Err{worker_unavailable("Bucket worker has shut down")};
    auto reply = std::make_shared<OpReply>();
    std::string entry_id;
    if (priority == OpPriority::User) {
        WF_TRY(entry_id, persist_user_operation(workers, account_id, std::move(op), reply));
    } else {
        std::lock_guard lock(b->mutex);
        // Checked again under the lock, since the last runner may have left after the bucket was
        // looked up. It empties the heap under this same lock, so a request is either refused here
        // or answered by a runner.
        if (b->runners == 0) return Err{worker_unavailable("Bucket worker has shut down")};
        b->background.push_back(
            BackgroundRequest{std::move(op), sync::SteadyClock::now(), b->next_sequence++, reply});
        std::push_heap(b->background.begin(), b->background.end(), later);
        ++b->wakeups;
        b->changed.notify_all();
    }
    std::unique_lock lock(reply->mutex);
    if (!reply->done.wait(lock, stop, [&] { return reply->outcome.has_value(); })) {
        // The reply's lock is let go before the bucket's is taken, so this path does not hold
        // both. The operation is not cancelled: a stored entry stays queued, and a background
        // request still runs and answers a reply nobody reads.
        lock.unlock();
        // The worker no longer tells anyone: a passing failure keeps the entry queued.
        std::lock_guard bucket_lock(b->mutex);
        b->waiters.erase(entry_id);
        return Err{CoreError::not_running("Stopped waiting for the operation")};
    }
    return std::move(*reply->outcome);
}

Result<void, CoreError> queue_account_operation(const std::shared_ptr<sync::SyncManager>& manager,
                                                const Uuid& account_id, BucketOp op,
                                                OpPriority priority) {
    std::shared_ptr<OperationWorker> workers = operation_workers(manager);
    if (!workers) return Err{worker_unavailable("Sync not yet initialized")};
    if (priority == OpPriority::User) {
        // Stored even when the account has no running worker; the entry then waits for the next
        // start.
        WF_TRY_VOID(persist_user_operation(*workers, account_id, std::move(op)));
        return {};
    }
    BucketHandle b = workers->bucket(account_id);
    if (!b) {
        // Background work has no place to wait without a worker. It is dropped with a warning, and
        // the caller is still told success.
        log::warn(kOperationWorkerTarget,
                  fmt("Bucket not available for {}, IMAP op dropped", account_id.to_string()));
        return {};
    }
    std::lock_guard lock(b->mutex);
    // Nobody waits for this reply, but one is needed: the worker answers every background request
    // it takes without checking for null.
    b->background.push_back(BackgroundRequest{std::move(op), sync::SteadyClock::now(),
                                              b->next_sequence++, std::make_shared<OpReply>()});
    std::push_heap(b->background.begin(), b->background.end(), later);
    ++b->wakeups;
    b->changed.notify_all();
    return {};
}

Result<BucketHandle, CoreError> acquire_sync_manager(
    const std::shared_ptr<sync::SyncManager>& manager, const Uuid& account_id) {
    std::shared_ptr<OperationWorker> workers = operation_workers(manager);
    if (!workers) return Err{worker_unavailable("Sync not yet initialized")};
    if (BucketHandle b = workers->bucket(account_id)) return b;
    return Err{worker_unavailable("No bucket for account " + account_id.to_string())};
}

Result<BucketHandle, CoreError> await_account_bucket(
    const std::shared_ptr<sync::SyncManager>& manager, const Uuid& account_id, std::stop_token stop,
    std::chrono::milliseconds limit) {
    auto bucket = acquire_sync_manager(manager, account_id);
    if (bucket) return bucket;
    std::shared_ptr<OperationWorker> workers = operation_workers(manager);
    // Waiting makes sense only while the manager runs, since it is what would start the missing
    // worker. Each early return hands back the error from the first lookup.
    if (!workers || !manager->running()) return bucket;
    {
        // An account that is not stored gets no worker: nothing to wait for.
        auto db = storage::open_database(workers->database());
        if (!db || !storage::get_account(*db, account_id)) return bucket;
    }
    if (BucketHandle b =
            wait_for_bucket(*workers, account_id, stop, sync::SteadyClock::now() + limit))
        return b;
    return bucket;
}

BucketHandle wait_for_bucket(const OperationWorker& workers, const Uuid& account_id,
                             std::stop_token stop, sync::SteadyClock::time_point deadline) {
    for (;;) {
        // Taken before the lookup, so a worker that publishes between the lookup and the wait has
        // already changed the count and the wait returns at once.
        const std::uint64_t seen = workers.status_wakeup().count();
        if (BucketHandle b = workers.bucket(account_id)) return b;
        // Tested after the lookup, so a bucket that is already there is returned even if the
        // deadline has passed or a stop was requested.
        if (stop.stop_requested() || sync::SteadyClock::now() >= deadline) return nullptr;
        // A worker that begins publishes its status, but not before its bucket exists: look
        // again now and then as well.
        const bool woken = workers.status_wakeup().wait_after(
            seen, stop,
            std::min(deadline, sync::SteadyClock::now() + std::chrono::milliseconds(20)));
        if (!woken && stop.stop_requested()) return nullptr;
    }
}

}  // namespace wf::core::queue
