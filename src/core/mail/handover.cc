#include "core/mail/handover.h"

#include "core/queue/operation_worker.h"
#include "core/queue/queue_carrier.h"
#include "core/sync/sync_manager.h"
#include "search/writer.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::mail {
namespace {

constexpr std::string_view kHandoverTarget = "wrenfold_app::commands";
// Who carries a change queued where no engine runs: the window's engine once it starts, or the
// command-line tool, which carries what its command queued before it ends.
constexpr std::string_view kCarriedLater =
    "carried by the engine once it runs, or by wrenfold-cli before it ends (for at most "
    "--carry-seconds)";
// How long a folder command waits for the worker of a stored account the engine has just begun
// to start (it starts them all at once).
constexpr std::chrono::seconds kWorkerBeginsWithin{5};

// The change stands in the store; its server side is missing, for the reason the queue gave.
CoreError not_queued(CoreError why) {
    return CoreError::not_queued("Changed locally, but not queued for the server: " + why.display())
        .with_category(why.category());
}

}  // namespace

CoreError store_error(storage::StorageError e) {
    return CoreError::from(std::move(e)).without_prefix();
}

Result<void, CoreError> rows_changed(storage::Connection& db, const Uuid& folder_id,
                                     std::int32_t unread) {
    if (unread == 0) return {};
    if (auto r = storage::update_folder_counts(
            db, storage::folder_counts::RowsChanged{folder_id, unread});
        !r)
        return Err{store_error(std::move(r).error())};
    return {};
}

Result<void, CoreError> hand_over(const ChangeContext& c, const Uuid& account_id,
                                  queue::BucketOp op) {
    const std::string what = queue::display_text(op);
    Result<void, CoreError> queued;
    if (core::queue::operation_workers(c.manager)) {
        queued =
            queue::queue_account_operation(c.manager, account_id, std::move(op), OpPriority::User);
    } else {
        auto id = queue::persist_user_operation(c.database, account_id, std::move(op));
        if (id) {
            log::info(kHandoverTarget,
                      fmt("{} queued for {}; {}", what, account_id.to_string(), kCarriedLater));
        } else {
            queued = Err{std::move(id).error()};
        }
    }
    if (!queued) {
        log::warn(kHandoverTarget, fmt("{} for {} not queued: {}", what, account_id.to_string(),
                                       queued.error().display()));
        return Err{not_queued(std::move(queued).error())};
    }
    return {};
}

Result<QueuedChange, CoreError> QueuedChange::begin(storage::Connection& db) {
    auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
    if (!tx) return Err{store_error(storage::StorageError(std::move(tx).error()))};
    return QueuedChange(db, std::move(tx).value());
}

Result<void, CoreError> QueuedChange::queue(const Uuid& account_id, queue::BucketOp op) {
    const std::string what = queue::display_text(op);
    auto id = queue::persist_user_operation(*db_, account_id, std::move(op));
    if (!id) {
        log::warn(kHandoverTarget, fmt("{} for {} not queued: {}", what, account_id.to_string(),
                                       id.error().display()));
        return Err{not_queued(std::move(id).error())};
    }
    accounts_.push_back(account_id);
    return {};
}

Result<void, CoreError> QueuedChange::commit(const ChangeContext& c) {
    auto done = tx_->commit();
    tx_.reset();
    if (!done) return Err{store_error(storage::StorageError(std::move(done).error()))};
    auto workers = core::queue::operation_workers(c.manager);
    for (const Uuid& account : accounts_) {
        if (workers)
            queue::wake_account_worker(*workers, account);
        else
            log::info(kHandoverTarget,
                      fmt("a change queued for {}; {}", account.to_string(), kCarriedLater));
    }
    return {};
}

Result<void, CoreError> drop_refused_change(const ChangeContext& c, std::string_view entry_id) {
    auto db = storage::open_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    auto account = storage::delete_failed_operation(*db, entry_id);
    if (!account) return Err{store_error(std::move(account).error())};
    if (!*account)
        return Err{
            CoreError::not_found("No refused change " + std::string(entry_id) + " in the queue")};
    log::info(kHandoverTarget, fmt("refused change {} of {} dropped by the user", entry_id,
                                   (*account)->to_string()));
    if (auto workers = core::queue::operation_workers(c.manager))
        queue::wake_account_worker(*workers, **account);
    return {};
}

Result<std::vector<Folder>, CoreError> carry_and_wait(const ChangeContext& c,
                                                      const Uuid& account_id, queue::BucketOp op) {
    std::shared_ptr<sync::SyncManager> manager = c.manager;
    if (!manager && c.awaited_manager) manager = c.awaited_manager();
    if (!(core::queue::operation_workers(manager)) && c.carry_without_engine &&
        *c.carry_without_engine > std::chrono::milliseconds::zero()) {
        queue::CarryOne carry;
        carry.database = c.database;
        carry.account_id = account_id;
        carry.deadline = std::chrono::steady_clock::now() + *c.carry_without_engine;
        carry.stop = c.stop;
        auto outcome = queue::carry_operation_now(carry, std::move(op));
        if (!outcome) return Err{std::move(outcome).error()};
        if (!*outcome) return std::vector<Folder>{};
        return std::move(**outcome);
    }
    auto bucket = queue::await_account_bucket(manager, account_id, c.stop, kWorkerBeginsWithin);
    if (!bucket) return Err{std::move(bucket).error()};
    auto outcome = queue::submit_bucket_op(*core::queue::operation_workers(manager), account_id,
                                           std::move(op), OpPriority::User, c.stop);
    if (!outcome) return Err{std::move(outcome).error()};
    if (!*outcome) return std::vector<Folder>{};
    return std::move(**outcome);
}

void reindex(const ChangeContext& c, std::vector<Email> emails) {
    if (c.index && !emails.empty()) c.index->index(std::move(emails));
}

void unindex(const ChangeContext& c, std::vector<Uuid> email_ids) {
    if (c.index && !email_ids.empty()) c.index->remove(std::move(email_ids));
}

}  // namespace wf::core::mail
