#include "core/queue/queue_carrier.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "core/queue/operation_worker.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_operations.h"
#include "storage/shared_connection.h"
#include "storage/storage_error.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::queue {
namespace {

constexpr std::string_view kQueueCarrierTarget = "wrenfold_core::sync::op_bucket";
// A look at the queues at least this often, beside the workers' own status changes.
constexpr std::chrono::milliseconds kLookEvery{250};

// The queue's store failed; shown as the store's text alone.
CoreError store_failed(storage::StorageError e) {
    return CoreError::from(std::move(e)).without_prefix();
}

Result<std::size_t, CoreError> open_count(storage::Connection& db,
                                          const std::vector<Account>& accounts) {
    std::size_t open = 0;
    for (const Account& a : accounts) {
        auto n = storage::count_open_operations(db, a.id);
        if (!n) return Err{store_failed(std::move(n).error())};
        open += *n;
    }
    return open;
}

}  // namespace

Result<OpenQueueEntries, CoreError> open_queue_entries(const std::filesystem::path& database) {
    OpenQueueEntries entries;
    std::error_code ec;
    if (!std::filesystem::exists(database, ec)) return entries;
    // Borrowed: the command that runs between the two looks (the command line's) uses the same
    // connection instead of opening one more.
    auto db = storage::borrow_database(database);
    if (!db) return Err{store_failed(std::move(db).error())};
    auto refs = storage::list_open_operation_refs(db->connection());
    if (!refs) return Err{store_failed(std::move(refs).error())};
    for (auto& ref : *refs) entries.emplace(std::move(ref.id), ref.account_id);
    return entries;
}

std::vector<Uuid> accounts_with_new_entries(const OpenQueueEntries& before,
                                            const OpenQueueEntries& after) {
    std::set<Uuid> accounts;
    for (const auto& [id, account] : after)
        if (!before.contains(id)) accounts.insert(account);
    return {accounts.begin(), accounts.end()};
}

Result<std::size_t, CoreError> carry_queues(const QueueCarry& carry) {
    std::vector<Account> accounts;
    {
        auto db = storage::open_database(carry.database);
        if (!db) return Err{store_failed(std::move(db).error())};
        for (const Uuid& id : std::set<Uuid>(carry.accounts.begin(), carry.accounts.end())) {
            auto n = storage::count_open_operations(*db, id);
            if (!n) return Err{store_failed(std::move(n).error())};
            if (*n == 0) continue;
            auto account = storage::get_account(*db, id);
            if (!account && account.error().is_not_found()) continue;  // removed meanwhile
            if (!account) return Err{store_failed(std::move(account).error())};
            accounts.push_back(std::move(account).value());
        }
    }
    if (accounts.empty()) return std::size_t{0};

    // Ended by the deadline, by the caller's stop, or once every queue is empty.
    std::stop_source end;
    std::stop_callback caller_stopped(carry.stop, [&end] { end.request_stop(); });
    auto workers = std::make_shared<OperationWorker>(carry.database);
    std::vector<sync::AccountWorkerContext> contexts;
    for (const Account& a : accounts) {
        sync::AccountWorkerContext c;
        c.account = a;
        c.database = carry.database;
        c.host_limiter = carry.host_limiter;
        c.second = carry.second;
        contexts.push_back(std::move(c));
    }
    std::vector<std::jthread> threads;
    for (const sync::AccountWorkerContext& c : contexts) {
        try {
            threads.emplace_back(
                [&workers, &c, token = end.get_token()] { workers->run(c, token); });
        } catch (const std::system_error& e) {
            log::error(kQueueCarrierTarget, fmt("No thread for the operation worker of {}: {}",
                                                c.account.email, e.what()));
        }
    }

    std::vector<WorkerStatus> told;
    auto tell = [&] {
        if (!carry.on_status) return;
        std::vector<WorkerStatus> now = workers->statuses();
        if (now.empty() || now == told) return;
        told = now;
        carry.on_status(told);
    };
    while (!end.stop_requested()) {
        const std::uint64_t seen = workers->status_wakeup().count();
        // A queue that cannot be read now is looked at again, as the workers do.
        if (auto db = storage::open_database(carry.database))
            if (auto open = open_count(*db, accounts); open && *open == 0) break;
        if (sync::SteadyClock::now() >= carry.deadline) break;
        const auto next = std::min(carry.deadline, sync::SteadyClock::now() + kLookEvery);
        if (workers->status_wakeup().wait_after(seen, end.get_token(), next)) tell();
    }
    tell();  // the last word of each worker, while they still run
    end.request_stop();
    threads.clear();  // joined: each worker returns within a few seconds of the stop

    auto db = storage::open_database(carry.database);
    if (!db) return Err{store_failed(std::move(db).error())};
    return open_count(*db, accounts);
}

OpOutcome carry_operation_now(const CarryOne& carry, BucketOp op) {
    Account account;
    {
        auto db = storage::open_database(carry.database);
        if (!db) return Err{CoreError::from(std::move(db).error())};
        auto loaded = storage::get_account(*db, carry.account_id);
        if (!loaded) return Err{CoreError::from(std::move(loaded).error())};
        account = std::move(loaded).value();
    }
    sync::AccountWorkerContext context;
    context.account = std::move(account);
    context.database = carry.database;
    context.host_limiter = carry.host_limiter;
    context.second = carry.second;

    // The submitter gives up at the deadline or at the caller's stop, whichever comes first.
    std::stop_source give_up;
    std::stop_callback caller_stopped(carry.stop, [&give_up] { give_up.request_stop(); });
    std::mutex timer_mutex;  // guards nothing: the timer's wait needs one
    std::condition_variable_any timer_wakeup;
    std::jthread timer([&](std::stop_token ended) {
        std::unique_lock lock(timer_mutex);
        if (!timer_wakeup.wait_until(lock, ended, carry.deadline, [] { return false; }))
            give_up.request_stop();
    });

    auto workers = std::make_shared<OperationWorker>(carry.database);
    std::jthread worker;
    try {
        worker = std::jthread(
            [&workers, &context](std::stop_token stop) { workers->run(context, stop); });
    } catch (const std::system_error& e) {
        return Err{CoreError::internal(fmt("No thread for the operation worker: {}", e.what()))
                       .with_category(ErrorCategory::Transient)};
    }
    // The worker's bucket takes submissions once it runs; the submission answers for one that
    // never did.
    if (!wait_for_bucket(*workers, carry.account_id, give_up.get_token(), carry.deadline))
        log::warn(kQueueCarrierTarget,
                  fmt("The operation worker of {} did not begin in time", context.account.email));
    OpOutcome outcome = submit_bucket_op(*workers, carry.account_id, std::move(op),
                                         OpPriority::User, give_up.get_token());
    worker.request_stop();
    worker.join();  // returns within a few seconds of the stop
    timer.request_stop();
    return outcome;
}

}  // namespace wf::core::queue
