// The operation worker: the body the sync manager runs once per account, which carries the
// account's server operations one at a time and publishes what it does ("bucket-status").
//
// Operations a user caused are durable: they are written to the operations queue before the
// submitter returns and carried from there in insertion order (one first-in first-out queue
// per account, so a flag change never overtakes the move queued before it); an entry goes only
// when carried, or when the server refused it (then it is closed "failed" with the reason and
// reported). An entry that failed twice for a passing reason (the server unreachable, a
// time-out, a sign-in to put right: decided on the error's category) is reported and stays at
// the head of the queue, tried again after a growing pause;
// one with a submitter waiting for it is closed instead, since that submitter was told. A
// worker that starts carries what an earlier run left open. Background work is kept in memory
// and runs only while no user operation waits.
//
// Programs other than the window carry queues too (wrenfold-cli before it ends), so an entry is
// claimed in the store before it is carried and given up when the carrying is interrupted. A
// worker waits while another program's claim holds its account's head entry, and never runs a
// later entry meanwhile; it takes the claim over once that program has ended (at once when it
// can see so, else after kOperationClaimStaleAfter).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/queue/operation_steps.h"
#include "core/queue/operations.h"
#include "core/sync/channels.h"
#include "core/sync/sync_manager.h"
#include "model/event_results.h"
#include "model/folder.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::storage {
class Connection;
}

namespace wf::core::queue {

inline constexpr std::uint32_t kOpAttempts = 2;
inline constexpr std::int64_t kOpRetryWaitSeconds = 2;
// The pause before an entry that failed for a passing reason is tried again: doubling from the
// first up to the last (in seconds of AccountWorkerContext::second).
inline constexpr std::int64_t kOpRetryLaterFirst = 5;
inline constexpr std::int64_t kOpRetryLaterMost = 300;

// An entry claimed longer ago than this is taken to be abandoned by its carrier, whether or not
// that program can be seen to have ended: far longer than any operation with its time-outs and
// retries.
inline constexpr std::chrono::minutes kOperationClaimStaleAfter{30};

// The outcome a submitter waits for.
struct OpReply {
    std::mutex mutex;  // guards outcome
    std::condition_variable_any done;
    std::optional<OpOutcome> outcome;
    void answer(OpOutcome o);
};

// Background work waiting in memory.
struct BackgroundRequest {
    BucketOp op;
    sync::SteadyClock::time_point enqueued_at;
    std::uint64_t sequence = 0;  // submission order among equal instants
    std::shared_ptr<OpReply> reply;
};

// One account's worker as submitters and readers meet it.
struct Bucket {
    explicit Bucket(WorkerStatus initial) : status(std::move(initial)) {}

    sync::Latest<WorkerStatus> status;  // replaced whole with every change

    std::mutex mutex;  // guards everything below
    std::condition_variable_any changed;
    std::uint64_t wakeups = 0;  // bumped when something was queued
    int runners = 0;            // worker threads running for the account (0 or 1, briefly 2)
    std::vector<BackgroundRequest> background;
    std::uint64_t next_sequence = 0;
    std::map<std::string, std::shared_ptr<OpReply>> waiters;  // queue entry id → its submitter
};
using BucketHandle = std::shared_ptr<Bucket>;

class OperationWorker final : public sync::AccountWorkerBody {
  public:
    // The database the durable queue lives in (the sync manager's).
    explicit OperationWorker(std::filesystem::path database);

    void run(const sync::AccountWorkerContext& context, std::stop_token stop) override;
    void wake(const Uuid& account_id) override;

    // The account's bucket while its worker runs; null otherwise.
    BucketHandle bucket(const Uuid& account_id) const;
    // The latest status of every running worker, ordered by account id.
    std::vector<WorkerStatus> statuses() const;
    // Notified after every status change of any worker.
    sync::Signal& status_wakeup() { return wakeup_; }
    const sync::Signal& status_wakeup() const { return wakeup_; }
    const std::filesystem::path& database() const { return database_; }

  private:
    BucketHandle bucket_for(const Account& account);
    const std::filesystem::path database_;
    sync::Signal wakeup_;
    mutable std::mutex mutex_;  // guards buckets_
    std::map<Uuid, BucketHandle> buckets_;
};

// Writes a user operation to the account's queue (UIDs get the folder's stored UIDVALIDITY and
// their Message-IDs) and returns the entry's id; the worker is woken when it runs.
Result<std::string, CoreError> persist_user_operation(OperationWorker& workers,
                                                      const Uuid& account_id, BucketOp op,
                                                      const std::shared_ptr<OpReply>& waiter = {});

// The same for a store whose engine does not run yet (the command line, the first seconds of the
// window): the entry waits in the queue of `database` until the account's worker starts.
Result<std::string, CoreError> persist_user_operation(const std::filesystem::path& database,
                                                      const Uuid& account_id, BucketOp op);

// The same on `db` inside the caller's transaction, so that a store change and its server side
// are committed together; wake_account_worker once the transaction is committed.
Result<std::string, CoreError> persist_user_operation(storage::Connection& db,
                                                      const Uuid& account_id, BucketOp op);
// Tells the account's worker, when it runs, that its queue has grown.
void wake_account_worker(OperationWorker& workers, const Uuid& account_id);
// The engine's operation workers; null when no engine runs or it started none.
std::shared_ptr<OperationWorker> operation_workers(
    const std::shared_ptr<sync::SyncManager>& manager);

// Queues and waits for the outcome. "Bucket worker has shut down" when no worker runs for the
// account (nothing is queued then); "Bucket worker dropped result channel" when the worker
// stopped before answering (a user operation stays queued and is carried at its next start);
// "Stopped waiting for the operation" when `stop` was requested.
OpOutcome submit_bucket_op(OperationWorker& workers, const Uuid& account_id, BucketOp op,
                           OpPriority priority, std::stop_token stop = {});

// For commands. A user operation is written to the queue before this returns, whether or not
// the worker runs now (the error is the store's); background work without a running worker is
// dropped with a warning.
Result<void, CoreError> queue_account_operation(const std::shared_ptr<sync::SyncManager>& manager,
                                                const Uuid& account_id, BucketOp op,
                                                OpPriority priority);
// The account's bucket: "Sync not yet initialized" without a manager (or one without workers),
// "No bucket for account {id}" when its worker does not run.
Result<BucketHandle, CoreError> acquire_sync_manager(
    const std::shared_ptr<sync::SyncManager>& manager, const Uuid& account_id);
// The same, but a stored account whose worker has not begun yet (an engine just started, an
// account just added: the supervision starts one at once) is waited for, at most `limit` or until
// `stop`; errors as acquire_sync_manager's.
Result<BucketHandle, CoreError> await_account_bucket(
    const std::shared_ptr<sync::SyncManager>& manager, const Uuid& account_id, std::stop_token stop,
    std::chrono::milliseconds limit);
// The account's bucket once its worker runs; null at `deadline` or on `stop`.
BucketHandle wait_for_bucket(const OperationWorker& workers, const Uuid& account_id,
                             std::stop_token stop, sync::SteadyClock::time_point deadline);

}  // namespace wf::core::queue
