// How a change the user made leaves the store for the server. Every change is written to the
// store first; its server side goes into the account's durable operations queue before the
// command answers, whether or not the engine runs yet (the command line, the first seconds of
// the window): the account's worker carries it when it runs, keeps it queued while the server
// cannot be reached, and reports one the server finally refuses in "bucket-status". A change
// whose server side could not be queued is reported as an error, never as done.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/core_error.h"
#include "core/queue/operations.h"
#include "model/email.h"
#include "model/folder.h"
#include "storage/database.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::search {
class IndexWriter;
}
namespace wf::core::sync {
class SyncManager;
}

namespace wf::core::mail {

struct ChangeContext {
    std::filesystem::path database;
    std::shared_ptr<sync::SyncManager> manager;  // null before the engine runs
    std::shared_ptr<search::IndexWriter> index;  // null: the search index is not told
    std::stop_token stop;                        // ends a wait for the worker
    // Where no engine will run (the command line): how long a command that needs the server's
    // answer may carry the account's queue itself. Unset: such a command needs the engine.
    std::optional<std::chrono::milliseconds> carry_without_engine;
    // Where an engine is on its way (the window's first moments): waits for it and gives it
    // (null when none came). Unset: `manager` is all there is.
    std::function<std::shared_ptr<sync::SyncManager>()> awaited_manager;
};

// Queues the user operation for the account's worker. Error (kind Other): "Changed locally, but
// not queued for the server: {why}".
Result<void, CoreError> hand_over(const ChangeContext& c, const Uuid& account_id,
                                  queue::BucketOp op);

// A change to the store and the server operations it queues, in one transaction: a process that
// dies between the two keeps neither, so the store never shows a change the server will not hear
// of. Dropped without commit, everything is rolled back.
class QueuedChange {
  public:
    static Result<QueuedChange, CoreError> begin(storage::Connection& db);
    // Queues the server side inside the transaction; the error is hand_over's.
    Result<void, CoreError> queue(const Uuid& account_id, queue::BucketOp op);
    // Commits, then wakes the workers of the accounts queued for.
    Result<void, CoreError> commit(const ChangeContext& c);

  private:
    QueuedChange(storage::Connection& db, storage::Transaction tx) : db_(&db), tx_(std::move(tx)) {}
    storage::Connection* db_;
    std::optional<storage::Transaction> tx_;
    std::vector<Uuid> accounts_;
};

// Queues the operation and waits for the worker's answer (the folder commands): the account's
// folders as the worker left them, [] when it gave none. An engine on its way is waited for, and
// so is the worker of a stored account the engine has not begun yet. Without an engine, the
// account's worker runs for it when `carry_without_engine` allows. Errors: "Sync not yet
// initialized" (no engine, and none allowed; or a carrying time of 0), "No bucket for account
// {id}", the submission's or the worker's text.
Result<std::vector<Folder>, CoreError> carry_and_wait(const ChangeContext& c,
                                                      const Uuid& account_id, queue::BucketOp op);

// Takes a change the server refused for good out of the queue, at the user's word (the queue
// shows it until then); the account's worker shows its queue without it at once. An entry that
// is still on its way is never taken out: NotFound, as for an id the queue does not hold.
Result<void, CoreError> drop_refused_change(const ChangeContext& c, std::string_view entry_id);

// The search index follows the store: changed e-mails replace their documents, removed ones go.
void reindex(const ChangeContext& c, std::vector<Email> emails);
void unindex(const ChangeContext& c, std::vector<Uuid> email_ids);

// A storage error shown bare ("not found", "database error: …"), as the commands answer it.
CoreError store_error(storage::StorageError e);

// A change that moved `unread` unread rows into (or, negative, out of) the folder moves its
// count with them, inside the change's transaction: a count that cannot be kept fails the
// change, so the rows and their count never part. 0 writes nothing.
Result<void, CoreError> rows_changed(storage::Connection& db, const Uuid& folder_id,
                                     std::int32_t unread);

}  // namespace wf::core::mail
