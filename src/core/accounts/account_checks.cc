#include "core/accounts/account_checks.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "core/accounts/connection_test.h"
#include "core/accounts/credentials.h"
#include "core/accounts/key_store.h"
#include "core/runtime/runtime.h"
#include "json/writer.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core {
namespace {

constexpr std::string_view kTarget = "wrenfold_app::commands";

using CheckResult = Result<ConnectionCheck, CoreError>;

// What the waiting command and the job on the Network lane share.
struct CheckRun {
    runtime::LinkedStop stop;  // requested when the waiter gives up, or at shutdown
    std::mutex mutex;          // guards everything below
    std::condition_variable changed;
    bool smtp_started = false;
    bool abandoned = false;
    std::optional<CheckResult> result;

    bool abandoned_now() {
        std::lock_guard lock(mutex);
        return abandoned;
    }
    // Called by the job before the SMTP half: false once the waiter gave up.
    bool begin_smtp() {
        std::lock_guard lock(mutex);
        if (abandoned) return false;
        smtp_started = true;
        return true;
    }
};

ConnectionCheck timed_out_record(const char* text) {
    return ConnectionCheck{false, false, std::string(text), std::string(text)};
}

// Runs `body` on the Network lane and waits for it at most `limit`, unless the SMTP half has
// begun by then. None: the limit passed first (the job is told to stop and ends by itself).
std::optional<CheckResult> run_limited(std::chrono::milliseconds limit,
                                       std::function<CheckResult(CheckRun&)> body) {
    auto run = std::make_shared<CheckRun>();
    const bool posted =
        runtime::post(runtime::Lane::Network, [run, body = std::move(body)](std::stop_token) {
            CheckResult r = Err{CoreError::internal("the check ended without a result")};
            try {
                r = body(*run);
            } catch (const std::exception& e) {
                r = Err{CoreError::internal(e.what())};
            }
            std::lock_guard lock(run->mutex);
            run->result = std::move(r);
            run->changed.notify_all();
        });
    if (!posted) return CheckResult(Err{CoreError::not_running("the program is closing")});
    std::unique_lock lock(run->mutex);
    const bool finished =
        run->changed.wait_for(lock, limit, [&] { return run->result.has_value(); });
    if (!finished && run->smtp_started) {
        run->changed.wait(lock, [&] { return run->result.has_value(); });
    } else if (!finished) {
        run->abandoned = true;
        lock.unlock();
        run->stop.request_stop();
        return std::nullopt;
    }
    return std::move(*run->result);
}

ConnectionTestOptions test_options(const AccountCheckLimits& limits, CheckedServers servers,
                                   CheckRun& run) {
    ConnectionTestOptions o;
    o.imap_timeouts = limits.imap;
    o.smtp_timeout = limits.smtp;
    o.servers = servers;
    o.start_smtp = [&run] { return run.begin_smtp(); };
    o.stop = run.stop.token();
    return o;
}

Result<Account, CoreError> load_account(const std::filesystem::path& database,
                                        const Uuid& account_id) {
    auto db = storage::open_database(database);
    if (!db) return Err{CoreError::from(std::move(db).error()).without_prefix()};
    auto loaded = storage::get_account(*db, account_id);
    if (!loaded) return Err{CoreError::from(storage::StorageError::not_found()).without_prefix()};
    return std::move(loaded).value();
}

// The settings a verification checks: the stored ones, or those shown with the stored way of
// signing in. A token never goes to servers the account was not saved with.
Result<Account, CoreError> checked_settings(const Account& stored,
                                            const std::optional<Account>& shown) {
    if (!shown) return stored;
    if (shown->id != stored.id)
        return Err{CoreError::invalid_operation(kOtherAccountText).without_prefix()};
    auto host_port = [](const Account& a) {
        const auto* imap = std::get_if<ImapConfig>(&a.incoming);
        return std::tuple(imap ? imap->host : std::string(), imap ? imap->port : 0, a.outgoing.host,
                          a.outgoing.port);
    };
    if (!stored.auth_method.is_password() && host_port(*shown) != host_port(stored))
        return Err{CoreError::invalid_operation(kOAuthServersText).without_prefix()};
    Account checked = *shown;
    checked.auth_method = stored.auth_method;
    return checked;
}

}  // namespace

Result<ConnectionCheck, CoreError> verify_account(const std::filesystem::path& database,
                                                  const Uuid& account_id,
                                                  const AccountCheckLimits& limits,
                                                  CheckedServers servers,
                                                  const std::optional<Account>& shown) {
    log::info(kTarget, fmt("verify_account called for account {}", account_id.to_string()));
    WF_TRY(const Account stored, load_account(database, account_id));
    WF_TRY(const Account account, checked_settings(stored, shown));

    auto outcome =
        run_limited(limits.overall, [account, limits, servers](CheckRun& run) -> CheckResult {
            auto credentials = resolve_account_credentials(account);
            if (!credentials) return Err{credentials.error().cause_error()};
            if (run.abandoned_now()) return ConnectionCheck{};
            return test_account_connection(account, credentials->imap, credentials->smtp,
                                           test_options(limits, servers, run));
        });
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

Result<ConnectionCheck, CoreError> test_connection(const Account& account,
                                                   std::string_view password,
                                                   const AccountCheckLimits& limits,
                                                   CheckedServers servers) {
    log::info(kTarget, fmt("test_connection called for {} ({})", account.name, account.email));
    auto outcome = run_limited(
        limits.overall,
        [account, secret = std::string(password), limits, servers](CheckRun& run) -> CheckResult {
            return test_account_connection(account, imap::Credentials::password(secret),
                                           smtp::SmtpCredential::password(secret),
                                           test_options(limits, servers, run));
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

Result<imap::Credentials, CredentialError> all_accounts_sync_credential(const Account& account,
                                                                        EventSink& events) {
    if (!account.auth_method.is_password()) {
        if (auto stored = load_oauth_tokens(account.id);
            stored && stored->scope_version < kCurrentScopeVersion) {
            log::info(kTarget, fmt("Account {} needs OAuth scope upgrade (v{} → v{})",
                                   account.email, stored->scope_version, kCurrentScopeVersion));
            events.emit("re-auth-required", re_auth_payload(account, "scope_upgrade"));
        }
    }
    auto credential = resolve_credentials(account);
    if (credential) return std::move(credential).value();
    const CredentialError& e = credential.error();
    if (e.stage == CredentialError::Stage::Password) {
        log::warn(kTarget, fmt("No password for {}: {}", account.email, e.cause()));
    } else {
        log::warn(kTarget, fmt("OAuth failed for {}: {}", account.email, e.message()));
        events.emit("re-auth-required", re_auth_payload(account, nullptr));
    }
    return Err{e};
}

}  // namespace wf::core
