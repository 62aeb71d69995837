/*
 * Checks an account's mail servers for a waiting command, and obtains sign-in credentials for
 * syncing. A check runs on a worker thread through run_limited and shares a CheckRun with it: the
 * worker leaves its result there, and the waiter marks it abandoned if the limit passes before the
 * SMTP half begins. Abandoned threads go into one process-wide list and are joined later. The sync
 * functions work on the caller's thread, choosing password or OAuth by the account's method and
 * reporting progress or sign-in trouble as events.
 */
#include "app/account_checks.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/paths.h"
#include "core/connection_test.h"
#include "core/core_error.h"
#include "core/credentials.h"
#include "core/key_store.h"
#include "json/writer.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"
#include "wire/encode/events.h"

namespace wf::app {
namespace {

constexpr std::string_view kTarget = "wrenfold_app::commands";

using CheckResult = Result<ConnectionCheck, AppError>;

// What the waiting command and the worker thread share.
struct CheckRun {
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    bool smtp_started = false;
    // Set by the waiter when it gives up, and never cleared.
    bool abandoned = false;
    // Empty until the worker is finished; the waiter waits for it, and abandon() takes it as the
    // sign that the thread can be joined.
    std::optional<CheckResult> result;

    bool abandoned_now() {
        std::lock_guard lock(mutex);
        return abandoned;
    }
    // Called by the worker before the SMTP half: false once the waiter gave up.
    bool begin_smtp() {
        // The test and the write share one lock, so the race with the waiter has a single winner.
        // Either the waiter has given up and SMTP does not start, or smtp_started is set and the
        // waiter sees it and stays.
        std::lock_guard lock(mutex);
        if (abandoned) return false;
        smtp_started = true;
        return true;
    }
};

// Both halves count as failed and both carry the same text.
ConnectionCheck timed_out_record(const char* text) {
    return ConnectionCheck{false, false, std::string(text), std::string(text)};
}

// Workers whose caller stopped waiting. Each ends within its own network time limits; they are
// joined when a later check is abandoned (those already done) and at the latest when the process
// exits, before the statics they use go away.
struct AbandonedWorkers;
AbandonedWorkers* abandoned_workers_ptr();

struct AbandonedWorkers {
    std::mutex mutex;  // guards workers
    std::vector<std::pair<std::thread, std::shared_ptr<CheckRun>>> workers;
};

AbandonedWorkers* abandoned_workers_ptr() {
    // A local static is initialised once even when several threads arrive together, so there is
    // one list and one exit handler. Exit handlers run in reverse order with the destructors of
    // statics, so statics completed before this registration still exist while the workers are
    // joined.
    static AbandonedWorkers* w = [] {
        auto* created = new AbandonedWorkers;  // never destroyed: the exit handler uses it
        std::atexit([] {
            AbandonedWorkers& all = *abandoned_workers_ptr();
            std::lock_guard lock(all.mutex);
            for (auto& [t, run] : all.workers)
                if (t.joinable()) t.join();
            all.workers.clear();
        });
        return created;
    }();
    return w;
}

AbandonedWorkers& abandoned_workers() {
    return *abandoned_workers_ptr();
}

// Takes over a thread whose waiter has gone. The thread must be kept and joined, because
// destroying a joinable std::thread terminates the process. Finished workers are cleared out
// first, so the list does not grow with every time-out.
void abandon(std::thread worker, std::shared_ptr<CheckRun> run) {
    AbandonedWorkers& all = abandoned_workers();
    std::lock_guard lock(all.mutex);
    for (auto it = all.workers.begin(); it != all.workers.end();) {
        bool done;
        {
            // The inner scope releases this mutex before erase, which may destroy the CheckRun
            // together with the mutex.
            std::lock_guard run_lock(it->second->mutex);
            done = it->second->result.has_value();
        }
        if (done) {
            // Storing the result is the worker's last step, so this join is short. Workers never
            // take the list's mutex, so joining while holding it cannot deadlock.
            it->first.join();
            it = all.workers.erase(it);
        } else {
            ++it;
        }
    }
    all.workers.emplace_back(std::move(worker), std::move(run));
}

// Runs `body` on a thread of its own and waits for it at most `limit`, unless the SMTP half has
// begun by then. None: the limit passed first.
std::optional<CheckResult> run_limited(std::chrono::milliseconds limit,
                                       std::function<CheckResult(CheckRun&)> body) {
    // Shared, because an abandoned worker goes on using the run after this function has returned.
    auto run = std::make_shared<CheckRun>();
    std::thread worker;
    try {
        worker = std::thread([run, body = std::move(body)] {
            CheckResult r = Err{AppError::message("the check ended without a result")};
            // An exception that left the thread's function would terminate the process, so it is
            // turned into an error result, which also wakes the waiter.
            try {
                r = body(*run);
            } catch (const std::exception& e) {
                r = Err{AppError::message(e.what())};
            }
            std::lock_guard lock(run->mutex);
            run->result = std::move(r);
            run->changed.notify_all();
        });
    } catch (const std::exception& e) {
        // Thrown when the thread could not be started. It is returned as a failed check, since
        // nullopt would mean a time-out.
        return CheckResult(Err{AppError::message(e.what())});
    }
    std::unique_lock lock(run->mutex);
    // The predicate covers a result stored before the wait begins, as well as spurious wake-ups.
    const bool finished =
        run->changed.wait_for(lock, limit, [&] { return run->result.has_value(); });
    // The mutex is held again here, so begin_smtp cannot slip in between this test and the setting
    // of abandoned. With a limit of 60 s and SMTP begun at 55 s, the waiter stays past 60 s until
    // the result arrives; with SMTP not begun, it gives up at 60 s.
    if (!finished && run->smtp_started) {
        run->changed.wait(lock, [&] { return run->result.has_value(); });
    } else if (!finished) {
        run->abandoned = true;
        // abandon() locks the list first and then the runs in it. Letting go of this run
        // beforehand keeps the two kinds of mutex from being taken in opposite orders.
        lock.unlock();
        abandon(std::move(worker), std::move(run));
        return std::nullopt;
    }
    CheckResult out = std::move(*run->result);
    lock.unlock();
    worker.join();
    return out;
}

AppError keyring_error(const core::KeyStoreError& e) {
    return AppError::core(core::CoreError::keyring(e.display()).display());
}

// start_smtp keeps a reference to run, so the options must not outlive it; the worker's shared
// pointer keeps the run alive while the body executes. Through this callback the connection test
// learns whether the waiter is still there.
core::ConnectionTestOptions test_options(const AccountCheckLimits& limits, CheckRun& run) {
    core::ConnectionTestOptions o;
    o.imap_timeouts = limits.imap;
    o.smtp_timeout = limits.smtp;
    o.start_smtp = [&run] { return run.begin_smtp(); };
    return o;
}

}  // namespace

Result<ConnectionCheck, AppError> verify_account(const Uuid& account_id,
                                                 const AccountCheckLimits& limits) {
    log::info(kTarget, fmt("verify_account called for account {}", account_id.to_string()));
    auto db = storage::open_database(app_database_path());
    if (!db) return Err{AppError(std::move(db).error())};
    auto loaded = storage::get_account(*db, account_id);
    if (!loaded) return Err{AppError(storage::StorageError::not_found())};
    const Account account = std::move(loaded).value();

    // Captured by value, because the worker may outlive this call. The credentials are loaded
    // inside the body so that the key store and a token refresh count against the limit too.
    auto outcome = run_limited(limits.overall, [account, limits](CheckRun& run) -> CheckResult {
        imap::Credentials imap_credential;
        smtp::SmtpCredential smtp_credential;
        if (const auto* oauth2 = std::get_if<AuthMethod::OAuth2>(&account.auth_method.value)) {
            auto token = core::obtain_access_token(account, oauth2->provider);
            if (!token) {
                const auto& e = token.error();
                // The stage tells which member holds the cause: oauth for a refresh, key_store
                // otherwise. It must be tested before either is dereferenced.
                if (e.stage == core::AccessTokenError::Stage::Refresh)
                    return Err{AppError::message(e.oauth->display())};
                return Err{keyring_error(*e.key_store)};
            }
            // IMAP takes a ready XOAUTH2 string built from the address and the token, while SMTP
            // takes the bare token.
            imap_credential =
                imap::Credentials::oauth2(imap::build_xoauth2_string(account.email, *token));
            smtp_credential = smtp::SmtpCredential::oauth2(*token);
        } else {
            auto password = core::load_account_secret(account.id);
            if (!password) return Err{keyring_error(password.error())};
            imap_credential = imap::Credentials::password(*password);
            smtp_credential = smtp::SmtpCredential::password(std::move(password).value());
        }
        // Loading the credential may have used up the limit. Nobody reads the result of an
        // abandoned run, so an empty record is enough and no mail server is contacted.
        if (run.abandoned_now()) return ConnectionCheck{};
        return core::test_account_connection(account, imap_credential, smtp_credential,
                                             test_options(limits, run));
    });
    // The outer optional is empty only on a time-out, which becomes a normal record with both
    // halves failed. An error inside it means that the check itself could not be carried out, and
    // is returned as an error below.
    if (!outcome) {
        log::error(kTarget, fmt("verify_account timed out after 60s for {}", account.email));
        outcome = CheckResult(timed_out_record(kVerifyTimeoutText));
    }
    if (!*outcome) return Err{std::move(*outcome).error()};
    const ConnectionCheck& c = outcome->value();
    log::info(kTarget, fmt("verify_account completed for {}: imap={}, smtp={}",
                           account_id.to_string(), c.imap_ok, c.smtp_ok));
    return c;
}

Result<ConnectionCheck, AppError> test_connection(const Account& account, std::string_view password,
                                                  const AccountCheckLimits& limits) {
    log::info(kTarget, fmt("test_connection called for {} ({})", account.name, account.email));
    auto outcome = run_limited(
        limits.overall,
        [account, secret = std::string(password), limits](CheckRun& run) -> CheckResult {
            // secret is an owned copy of the password: the caller's string_view may be gone while
            // an abandoned worker is still running.
            return core::test_account_connection(account, imap::Credentials::password(secret),
                                                 smtp::SmtpCredential::password(secret),
                                                 test_options(limits, run));
        });
    if (!outcome) {
        log::error(kTarget, fmt("test_connection timed out after 60s for {}", account.email));
        outcome = CheckResult(timed_out_record(kTestTimeoutText));
    }
    if (!*outcome) return Err{std::move(*outcome).error()};
    const ConnectionCheck& c = outcome->value();
    log::info(kTarget, fmt("test_connection completed: imap={}, smtp={}", c.imap_ok, c.smtp_ok));
    return c;
}

namespace {

// A null reason leaves the member out, so the payload then holds just account_id and name.
std::string re_auth_payload(const Account& account, const char* reason) {
    json::Writer w;
    w.begin_object();
    w.key("account_id");
    w.string(account.id.to_string());
    w.key("name");
    w.string(account.name);
    if (reason) {
        w.key("reason");
        w.string(reason);
    }
    w.end_object();
    return std::move(w).take();
}

}  // namespace

// Returns nullopt when no credential can be had; the cause is logged, not returned. A missing
// password causes only the log line, while an OAuth failure also emits "re-auth-required".
std::optional<imap::Credentials> all_accounts_sync_credential(const Account& account,
                                                              EventSink& events) {
    const auto* oauth2 = std::get_if<AuthMethod::OAuth2>(&account.auth_method.value);
    if (!oauth2) {
        auto password = core::load_account_secret(account.id);
        if (!password) {
            log::warn(kTarget,
                      fmt("No password for {}: {}", account.email, password.error().display()));
            return std::nullopt;
        }
        return imap::Credentials::password(std::move(password).value());
    }
    // Tokens that cannot be loaded are passed over here and left to ensure_access_token. An old
    // scope version asks for a new sign-in but does not stop the work: with version 1 stored and 2
    // current, the event goes out and the existing sign-in is still tried below.
    if (auto stored = core::load_oauth_tokens(account.id);
        stored && stored->scope_version < core::kCurrentScopeVersion) {
        log::info(kTarget, fmt("Account {} needs OAuth scope upgrade (v{} → v{})", account.email,
                               stored->scope_version, core::kCurrentScopeVersion));
        events.emit("re-auth-required", re_auth_payload(account, "scope_upgrade"));
    }
    auto credential = core::ensure_access_token(account, oauth2->provider);
    if (!credential) {
        log::warn(kTarget, fmt("OAuth failed for {}: {}", account.email, credential.error()));
        // Sent without a reason, which sets it apart from the scope upgrade above. One call can
        // emit both events.
        events.emit("re-auth-required", re_auth_payload(account, nullptr));
        return std::nullopt;
    }
    return std::move(credential).value();
}

Result<SyncStats, AppError> trigger_sync_account(const Uuid& account_id, EventSink& events) {
    Account account;
    {
        auto db = storage::open_database(app_database_path());
        if (!db) return Err{AppError(std::move(db).error())};
        auto loaded = storage::get_account(*db, account_id);
        if (!loaded) return Err{AppError(storage::StorageError::not_found())};
        // Moved to the outer variable, because the account is needed after the database handle
        // goes out of scope.
        account = std::move(loaded).value();
    }  // no connection is held during the pass
    // Follows the load because it carries the account's address; a storage error returns before
    // any event is sent.
    events.emit("sync-status",
                wire::encode(SyncStatusEvent{SyncStatusEvent::Syncing{account.email}}));

    imap::Credentials credential;
    if (const auto* oauth2 = std::get_if<AuthMethod::OAuth2>(&account.auth_method.value)) {
        auto ensured = core::ensure_access_token(account, oauth2->provider);
        if (!ensured) return Err{AppError::message(std::move(ensured).error())};
        credential = std::move(ensured).value();
    } else {
        auto password = core::load_account_secret(account.id);
        if (!password) return Err{keyring_error(password.error())};
        credential = imap::Credentials::password(std::move(password).value());
    }
    (void)credential;  // handed to the account pass once it exists
    return Err{AppError::message(kNoAccountPassText)};
}

}  // namespace wf::app
