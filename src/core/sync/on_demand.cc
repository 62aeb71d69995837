#include "core/sync/on_demand.h"

#include "core/accounts/account_checks.h"
#include "core/accounts/credentials.h"
#include "core/sync/account_pass.h"
#include "core/sync/health.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "util/log.h"
#include "util/strings.h"
#include "wire/encode/account.h"
#include "wire/encode/events.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kOnDemandTarget = "wrenfold_app::commands";

void send(EventSink& events, SyncStatusEvent e) {
    events.emit(wire::kSyncStatusEvent, wire::encode(e));
}

std::string auth_method_text(const AuthMethod& m) {
    if (const auto* o = std::get_if<AuthMethod::OAuth2>(&m.value))
        return fmt("OAuth2 { provider: {} }",
                   o->provider == OAuthProvider::Google ? "Google" : "Microsoft");
    return "Password";
}

AccountPassInputs pass_inputs(const OnDemandSync& in, const Account& account,
                              imap::Credentials credentials) {
    AccountPassInputs pass;
    pass.account = account;
    pass.credentials = std::move(credentials);
    pass.database = in.database;
    pass.config = in.config;
    pass.host_limiter = in.host_limiter;
    pass.cycle = 0;
    pass.stop = in.stop;
    pass.timeouts = in.timeouts;
    pass.index = in.index.get();
    pass.run_elsewhere = compute_lane_runner();
    return pass;
}

SyncStats stats_of(const SyncStatusEvent::Completed& c) {
    return SyncStats{c.folders, c.emails, c.junk_emails, {}};
}

// What a pass learnt of the sign-in reaches the front end as "account-health-changed".
HealthSink health_events(EventSink& events) {
    return [&events](AccountHealth h) {
        events.emit(wire::kAccountHealthChangedEvent, wire::encode(h));
    };
}

FailedAccount failed(const Account& account, std::string why, bool sign_in_again) {
    return FailedAccount{account.id.to_string(), account.email, std::move(why), sign_in_again, {}};
}

// A pass that could not do some folders is logged and said as a failure ("sync-status" error),
// and its account goes into the answer with them.
std::optional<FailedAccount> report_failed_folders(const Account& account,
                                                   const AccountSyncOutcome& outcome,
                                                   EventSink& events) {
    auto failed = failed_account_of(account, outcome.failed_folders);
    if (!failed) return failed;
    log::error(kOnDemandTarget, fmt("Sync failed for {}: {}", account.email, failed->error));
    send(events,
         {SyncStatusEvent::Error{fmt("Sync failed for {}: {}", account.email, failed->error)}});
    return failed;
}

}  // namespace

Result<SyncStats, CoreError> sync_account_now(const OnDemandSync& in, const Uuid& account_id,
                                              EventSink& events) {
    Account account;
    {
        auto db = storage::open_database(in.database);
        if (!db) return Err{CoreError::from(std::move(db).error()).without_prefix()};
        // A row that cannot be read reports why, not "not found".
        auto loaded = storage::get_account(*db, account_id);
        if (!loaded) return Err{CoreError::from(std::move(loaded).error()).without_prefix()};
        account = std::move(loaded).value();
    }  // no connection is held during the pass
    send(events, {SyncStatusEvent::Syncing{account.email}});

    auto credential = resolve_credentials(account);
    if (!credential) {
        const CredentialError& e = credential.error();
        if (e.stage == CredentialError::Stage::Password) return Err{e.cause_error()};
        return Err{e.as_error()};
    }
    auto passed = sync_account(pass_inputs(in, account, std::move(credential).value()));
    if (!passed)
        publish_pass_health(health_events(events), in.database, account.id, &passed.error());
    WF_TRY(AccountSyncOutcome outcome, std::move(passed));
    publish_pass_outcome(health_events(events), in.database, account.id, outcome.failed_folders);
    std::optional<FailedAccount> failed = report_failed_folders(account, outcome, events);
    SyncStatusEvent::Completed done{outcome.folders, outcome.emails, outcome.junk_emails,
                                    outcome.new_unseen, std::move(outcome.new_email_summaries)};
    SyncStats stats = stats_of(done);
    if (failed) stats.failed_accounts.push_back(std::move(*failed));
    settle_before_announcing(in.index.get());
    send(events, {std::move(done)});
    return stats;
}

Result<SyncStats, CoreError> sync_all_accounts_now(const OnDemandSync& in, EventSink& events) {
    std::vector<Account> accounts;
    {
        auto db = storage::open_database(in.database);
        if (!db) return Err{CoreError::from(std::move(db).error()).without_prefix()};
        auto listed = storage::load_account_rows(*db);
        if (!listed) return Err{CoreError::from(std::move(listed).error()).without_prefix()};
        accounts = std::move(listed).value();
    }
    if (accounts.empty()) return SyncStats{};  // nothing to sync, nothing to say
    order_for_sync(accounts);
    SyncStatusEvent::Completed totals;
    std::vector<FailedAccount> failures;
    for (const Account& account : accounts) {
        if (in.stop.stop_requested()) break;
        log::info(kOnDemandTarget, fmt("Syncing account: {} ({})", account.email,
                                       auth_method_text(account.auth_method)));
        send(events, {SyncStatusEvent::Syncing{account.email}});
        auto credential = all_accounts_sync_credential(account, events);
        if (!credential) {
            const CredentialError& e = credential.error();
            failures.push_back(failed(account,
                                      e.stage == CredentialError::Stage::Password
                                          ? e.cause_error().display()
                                          : e.message(),
                                      e.category() == ErrorCategory::Authentication));
            continue;
        }
        auto outcome = sync_account(pass_inputs(in, account, std::move(credential).value()));
        if (!outcome) {
            publish_pass_health(health_events(events), in.database, account.id, &outcome.error());
            log::error(kOnDemandTarget,
                       fmt("Sync failed for {}: {}", account.email, outcome.error().display()));
            failures.push_back(
                failed(account, outcome.error().display(), refused_sign_in(outcome.error())));
            continue;
        }
        publish_pass_outcome(health_events(events), in.database, account.id,
                             outcome->failed_folders);
        if (auto failed = report_failed_folders(account, *outcome, events))
            failures.push_back(std::move(*failed));
        add_account_outcome(totals, std::move(outcome).value());
    }
    SyncStats stats = stats_of(totals);
    stats.failed_accounts = std::move(failures);
    settle_before_announcing(in.index.get());
    send(events, {std::move(totals)});
    return stats;
}

}  // namespace wf::core::sync
