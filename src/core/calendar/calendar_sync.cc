#include "core/calendar/calendar_sync.h"

#include <set>

#include "core/accounts/key_store.h"
#include "core/unkept_write.h"
#include "storage/repo_account.h"
#include "storage/repo_calendar.h"
#include "util/log.h"

namespace wf::core::calendar {
namespace {

constexpr std::string_view kSyncLog = "wrenfold_core::calendar_sync";
constexpr std::string_view kCommandsLog = "wrenfold_app::commands";
constexpr std::int64_t kWindowBack = 7'776'000;    // 90 days
constexpr std::int64_t kWindowAhead = 31'536'000;  // 365 days

void store_config(storage::Connection& db, const Uuid& id, const CalendarConfig& config) {
    warn_if_unkept(kSyncLog, storage::set_account_calendar_config(db, id, config),
                   "Calendar settings not stored; found again at the next calendar sync");
}

}  // namespace

void assign_oauth_calendar_configs(storage::Connection& db, const std::vector<Account>& accounts) {
    for (const auto& a : accounts) {
        if (a.calendar_config) continue;
        auto* oauth = std::get_if<AuthMethod::OAuth2>(&a.auth_method.value);
        if (!oauth) continue;
        CalendarConfig c;
        if (oauth->provider == OAuthProvider::Google)
            c.value = CalendarConfig::Google{};
        else
            c.value = CalendarConfig::Microsoft{};
        store_config(db, a.id, c);
    }
}

void discover_missing_caldav_configs(storage::Connection& db, const std::vector<Account>& accounts,
                                     const wf::calendar::DiscoveryOptions& options) {
    for (const auto& a : accounts) {
        // The password is offered to servers only for accounts whose user asked for calendars.
        if (a.calendar_config || !a.auth_method.is_password() || !a.calendar_enabled) continue;
        auto password = load_account_secret(a.id);
        if (!password) continue;
        auto url = wf::calendar::discover_caldav_url(a.email, *password, options, mail_login(a));
        if (!url) continue;
        store_config(db, a.id, CalendarConfig{CalendarConfig::CalDav{*url}});
    }
}

std::vector<Account> select_calendar_accounts(const std::vector<Account>& candidates) {
    std::vector<Account> out;
    for (const auto& a : candidates) {
        if (!a.calendar_config) continue;
        if (!a.auth_method.is_password()) {
            if (auto tokens = load_oauth_tokens(a.id);
                tokens && tokens->scope_version < kCurrentScopeVersion) {
                log::warn(kCommandsLog, "Calendar sync skipped for " + a.email +
                                            " \u2014 needs re-auth (scope v" +
                                            std::to_string(tokens->scope_version) + " < v" +
                                            std::to_string(kCurrentScopeVersion) + ")");
                continue;
            }
        }
        out.push_back(a);
    }
    return out;
}

Result<void, CoreError> sync_account_calendars(const CalendarServiceOptions& options,
                                               const Account& account) {
    auto config = load_calendar_config(options.database, account.id);
    if (!config) return Err{CoreError::missing("No calendar config")};
    auto provider = calendar_client_for_account(*config, account, options);
    if (!provider) return Err{std::move(provider).error()};
    auto listed = (*provider)->list_calendars();
    if (!listed) return Err{CoreError::calendar(listed.error().display())};

    std::vector<Calendar> stored;
    {
        auto db = storage::open_database(options.database);
        if (!db) return Err{store_failure(std::move(db).error())};
        for (const auto& c : *listed)
            if (auto r = storage::upsert_calendar(*db, c); !r)
                return Err{store_failure(std::move(r).error())};
        auto all = storage::list_account_calendars(*db, account.id);
        if (!all) return Err{store_failure(std::move(all).error())};
        stored = std::move(all).value();
    }
    std::set<std::string> on_server;
    for (const auto& c : *listed) on_server.insert(c.remote_id);

    const Instant now = Instant::now();
    const Instant start{now.unix_seconds - kWindowBack, now.nanos};
    const Instant end{now.unix_seconds + kWindowAhead, now.nanos};
    const std::string start_text = storage::event_time_to_text(EventTime{start});
    const std::string end_text = storage::event_time_to_text(EventTime{end});

    for (const auto& cal : stored) {
        // A calendar the server no longer lists keeps what is stored, and is not asked: its
        // failure must not end the account's other calendars.
        if (!on_server.count(cal.remote_id)) continue;
        auto listing = (*provider)->list_events(cal.id, cal.remote_id, start, end, std::nullopt);
        if (!listing) return Err{CoreError::calendar(listing.error().display())};
        auto db = storage::open_database(options.database);
        if (!db) return Err{store_failure(std::move(db).error())};
        // One transaction per calendar: thousands of rows in one short write.
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err{store_failure(storage::StorageError(tx.error()))};
        std::set<std::string> present;
        for (auto& e : listing->events) {
            e.calendar_id = cal.id;
            if (auto r = storage::upsert_calendar_event(*db, e); !r)
                return Err{store_failure(std::move(r).error())};
            present.insert(e.remote_id);
        }
        for (const auto& removed : listing->removed_remote_ids)
            warn_if_unkept(
                kSyncLog, storage::delete_event_by_remote_id(*db, cal.id, removed),
                "Event the server removed still stored; removed at the next calendar sync");
        auto ids = storage::list_remote_event_ids_in_window(*db, cal.id, start_text, end_text);
        if (!ids) return Err{store_failure(std::move(ids).error())};
        for (const auto& id : *ids)
            if (!present.count(id))
                warn_if_unkept(
                    kSyncLog, storage::delete_event_by_remote_id(*db, cal.id, id),
                    "Event gone from the server still stored; removed at the next calendar sync");
        if (auto c = tx->commit(); !c) return Err{store_failure(storage::StorageError(c.error()))};
    }
    log::info(kSyncLog, "Calendar sync complete for " + account.email);
    return {};
}

Result<void, CoreError> sync_calendars(const CalendarServiceOptions& options,
                                       const std::optional<std::string>& account_id) {
    {
        auto db = storage::open_database(options.database);
        if (!db) return Err{store_failure(std::move(db).error())};
        auto accounts = storage::load_account_rows(*db);
        if (!accounts) return Err{store_failure(std::move(accounts).error())};
        assign_oauth_calendar_configs(*db, *accounts);
    }
    {
        auto db = storage::open_database(options.database);
        if (!db) return Err{store_failure(std::move(db).error())};
        auto accounts = storage::load_account_rows(*db);
        if (!accounts) return Err{store_failure(std::move(accounts).error())};
        discover_missing_caldav_configs(*db, *accounts, options.discovery);
    }
    std::vector<Account> selected;
    {
        auto db = storage::open_database(options.database);
        if (!db) return Err{store_failure(std::move(db).error())};
        std::vector<Account> candidates;
        if (!account_id) {
            auto accounts = storage::load_account_rows(*db);
            if (!accounts) return Err{store_failure(std::move(accounts).error())};
            candidates = std::move(accounts).value();
        } else {
            auto id = Uuid::parse(*account_id);
            if (!id) return Err{CoreError::bad_request("Invalid account ID")};
            auto a = storage::get_account(*db, *id);
            if (!a) return Err{store_failure(storage::StorageError::not_found())};
            candidates.push_back(std::move(a).value());
        }
        selected = select_calendar_accounts(candidates);
    }
    if (selected.empty())
        return Err{CoreError::credentials(
                       "All accounts need re-authentication for calendar access. Please "
                       "re-sign-in to your Google/Microsoft account.")
                       .with_category(ErrorCategory::Authentication)};
    // One account's failure does not stop the others; but when no account synced at all, the
    // caller must not be told the calendars are up to date.
    std::string failures;
    std::size_t failed = 0;
    for (const auto& a : selected) {
        if (auto r = sync_account_calendars(options, a); !r) {
            const std::string line =
                "Calendar sync failed for " + a.email + ": " + r.error().display();
            log::warn(kCommandsLog, line);
            if (!failures.empty()) failures += "; ";
            failures += line;
            ++failed;
        }
    }
    if (failed == selected.size()) return Err{CoreError::calendar(failures)};
    return {};
}

}  // namespace wf::core::calendar
