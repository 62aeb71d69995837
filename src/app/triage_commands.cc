// The triage commands: user rules, snooze, the inbox shield, categories, the daily rollup,
// one-click unsubscribe and blocked senders. Each decodes, calls a triage service on a
// connection of its own and encodes.
#include "app/app_database.h"
#include "app/commands.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/paths.h"
#include "core/sync/rules_run.h"
#include "core/triage/blocked_senders.h"
#include "core/triage/categories.h"
#include "core/triage/inbox_shield.h"
#include "core/triage/rollup.h"
#include "core/triage/snooze.h"
#include "core/triage/unsubscribe.h"
#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_rule.h"
#include "util/log.h"
#include "wire/decode/rule.h"
#include "wire/decode/search.h"
#include "wire/decode/triage.h"
#include "wire/encode/mail.h"
#include "wire/encode/rule_calendar.h"
#include "wire/encode/triage.h"

namespace wf::app {
namespace {

constexpr std::string_view kTriageCommandsTarget = "wrenfold_app::triage";

template <class T>
using Answer = Result<T, AppError>;

Answer<Uuid> parse_id(std::string_view text, std::string_view bad) {
    auto id = Uuid::parse(text);
    if (!id) return Err{AppError::message(std::string(bad), core::ErrorCategory::BadInput)};
    return *id;
}

template <class T>
Answer<T> store(Result<T, storage::StorageError> r) {
    if (!r) return Err{AppError(std::move(r).error())};
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(r).value();
}

// "storage: " and the store's text.
template <class T>
Answer<T> storage_prefixed(Result<T, storage::StorageError> r) {
    if (!r) return Err{AppError(core::CoreError::from(std::move(r).error()))};
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(r).value();
}

json::RawJson object(const std::vector<std::pair<std::string_view, std::uint64_t>>& members) {
    json::Writer w;
    w.begin_object();
    for (const auto& [k, v] : members) {
        w.key(k);
        w.u64(v);
    }
    w.end_object();
    return json::RawJson{std::move(w).take()};
}

triage::ShieldWords shield_words() {
    const AppSettings s = load_settings_json(core::data_dir_path());
    return {s.shield_marketing_keywords, s.shield_newsletter_snippets};
}

// ---- rules ----

Answer<std::vector<Rule>> list_rules() {
    WF_TRY(auto db, open_app_database());
    return store(storage::list_all_rules(db));
}

Answer<void> create_rule(Rule rule) {
    WF_TRY(auto db, open_app_database());
    return store(storage::insert_rule(db, rule));
}

Answer<void> update_rule(Rule rule) {
    WF_TRY(auto db, open_app_database());
    return store(storage::update_rule_record(db, rule));
}

Answer<void> delete_rule(Uuid id) {
    WF_TRY(auto db, open_app_database());
    return store(storage::delete_rule_record(db, id));
}

Answer<std::uint32_t> run_rules_on_account(Uuid account_id) {
    const auto manager = app_state().sync_manager();
    auto acted = core::sync::run_rules_on_account(
        core::app_database_path(), account_id,
        [&](const Uuid& id) { core::sync::wake_operation_worker(manager, id); });
    if (!acted) return Err{AppError(std::move(acted).error().without_prefix())};
    return *acted;
}

// ---- snooze ----

Answer<void> snooze_email(Uuid email_id, std::string duration) {
    log::info(kTriageCommandsTarget,
              "snooze_email: email=" + email_id.to_string() + ", duration=" + duration);
    WF_TRY(auto db, open_app_database());
    auto d = triage::parse_snooze_duration(duration);
    if (!d)
        return Err{
            AppError::message("Unknown duration: " + duration, core::ErrorCategory::BadInput)};
    return app_result(triage::apply_snooze(db, email_id, *d));
}

// A wake time of the user's own, as RFC 3339 text with its offset.
Answer<void> snooze_email_until(Uuid email_id, std::string until) {
    log::info(kTriageCommandsTarget,
              "snooze_email_until: email=" + email_id.to_string() + ", until=" + until);
    auto wake = parse_rfc3339_relaxed(until);
    if (!wake)
        return Err{AppError::message("Invalid wake time: " + wake.error().text,
                                     core::ErrorCategory::BadInput)};
    WF_TRY(auto db, open_app_database());
    return app_result(triage::apply_snooze_until(db, email_id, *wake));
}

Answer<std::vector<Email>> list_snoozed_emails(std::optional<std::string> account_id) {
    WF_TRY(auto db, open_app_database());
    std::optional<Uuid> account;
    if (account_id) {
        auto id = Uuid::parse(*account_id);
        if (!id)
            return Err{AppError::message("Invalid account_id: " + id.error().text,
                                         core::ErrorCategory::BadInput)};
        account = *id;
    }
    return store(storage::get_snoozed_emails(db, account));
}

// ---- the inbox shield ----

Answer<void> toggle_inbox_shield(bool enabled) {
    auto saved = update_settings_json(core::data_dir_path(),
                                      [&](AppSettings& s) { s.inbox_shield_enabled = enabled; });
    if (!saved) return Err{std::move(saved).error()};
    return {};
}

Answer<json::RawJson> scan_inbox_for_shield(std::string account_id) {
    log::info(kTriageCommandsTarget, "cmd: scan_inbox_for_shield called account_id=" + account_id);
    const triage::ShieldWords words = shield_words();
    WF_TRY(auto db, open_app_database());
    WF_TRY(auto counts, app_result(triage::shield_scan(db, account_id, words)));
    return object({{"total", counts.scanned}, {"non_personal", counts.classified}});
}

Answer<json::RawJson> debug_inbox_shield(std::string account_id) {
    log::info(kTriageCommandsTarget, "cmd: debug_inbox_shield called account_id=" + account_id);
    WF_TRY(auto db, open_app_database());
    auto report = triage::debug_inbox_shield(db, account_id);
    if (!report) return Err{AppError::message(report.error().display())};
    json::Writer w;
    w.begin_object();
    w.key("total_emails");
    w.u64(report->total_emails);
    w.key("unclassified");
    w.u64(report->unclassified);
    w.key("categories");
    w.begin_array();
    for (const auto& c : report->categories) {
        w.begin_object();
        w.key("category");
        w.string(c.category);
        w.key("count");
        w.u64(c.count);
        w.end_object();
    }
    w.end_array();
    w.key("newsletter_marketing_samples");
    w.begin_array();
    for (const auto& s : report->newsletter_marketing_samples) {
        w.begin_object();
        w.key("subject");
        w.string(s.subject);
        w.key("sender");
        w.string(s.sender);
        w.key("category");
        w.string(s.category);
        w.end_object();
    }
    w.end_array();
    w.key("emails_with_unsub_snippet");
    w.u64(report->emails_with_unsub_snippet);
    w.end_object();
    return json::RawJson{std::move(w).take()};
}

// ---- categories ----

Answer<EmailCategory> get_email_category(std::string email_id) {
    WF_TRY(auto db, open_app_database());
    return store(storage::lookup_email_category(db, email_id));
}

Answer<void> set_email_category(std::string email_id, EmailCategory category,
                                bool apply_to_sender) {
    WF_TRY(auto db, open_app_database());
    return store(triage::set_email_category(db, email_id, category, apply_to_sender));
}

Answer<std::vector<Email>> list_emails_by_category(std::vector<std::string> account_ids,
                                                   std::string category, std::uint32_t page_size,
                                                   std::uint32_t offset) {
    log::debug(kTriageCommandsTarget, "cmd: list_emails_by_category category=" + category);
    WF_TRY(auto db, open_app_database());
    return store(storage::list_category_emails(db, account_ids, category, page_size, offset));
}

Answer<json::RawJson> count_emails_by_category(std::vector<std::string> account_ids,
                                               std::string category) {
    log::debug(kTriageCommandsTarget, "cmd: count_emails_by_category category=" + category);
    WF_TRY(auto db, open_app_database());
    WF_TRY(auto counts, store(storage::count_category_emails(db, account_ids, category)));
    return object({{"total", counts.total}, {"unread", counts.unread}});
}

// ---- the rollup ----

Answer<std::vector<RollupDigest>> get_daily_rollup(std::string account_id, std::string day) {
    WF_TRY(auto db, open_app_database());
    return app_result(triage::build_daily_rollup(db, account_id, day));
}

Answer<void> mark_rollup_read(std::string digest_id) {
    WF_TRY(auto db, open_app_database());
    return store(storage::mark_rollup_digest_read(db, digest_id));
}

Answer<std::vector<RollupSender>> list_rollup_senders() {
    WF_TRY(auto db, open_app_database());
    WF_TRY(auto rows, storage_prefixed(storage::load_rollup_sender_rows(db)));
    std::vector<RollupSender> out;
    for (auto& r : rows)
        out.push_back({std::move(r.sender_email), r.category, r.is_rollup_enabled, r.total_emails});
    return out;
}

Answer<void> toggle_rollup_sender(std::string sender, bool enabled) {
    WF_TRY(auto db, open_app_database());
    return storage_prefixed(storage::set_sender_rollup_enabled(db, sender, enabled));
}

// ---- unsubscribe ----

Answer<std::optional<std::string>> check_unsubscribe_header(std::string email_id) {
    WF_TRY(Uuid id, parse_id(email_id, "bad email_id"));
    WF_TRY(auto db, open_app_database());
    auto email = storage::get_email_by_id(db, id);
    if (!email) return Err{AppError::message("email not found", core::ErrorCategory::NotFound)};
    return email->list_unsubscribe;
}

Answer<UnsubscribeResult> unsubscribe_sender(std::string email_id) {
    std::optional<std::string> header;
    {
        WF_TRY(auto db, open_app_database());
        WF_TRY(Uuid id, parse_id(email_id, "bad email_id"));
        auto email = storage::get_email_by_id(db, id);
        if (!email) return Err{AppError::message("email not found", core::ErrorCategory::NotFound)};
        header = std::move(email->list_unsubscribe);
    }  // no connection held over the network
    return triage::unsubscribe_with_header(header);
}

// ---- blocked senders ----

Answer<BlockedSender> block_sender(std::string address, std::string account_id) {
    WF_TRY(Uuid account, parse_id(account_id, "bad account_id"));
    WF_TRY(auto db, open_app_database());
    return store(triage::add_blocked_sender(db, account, address));
}

Answer<void> unblock_sender(std::string id_text) {
    WF_TRY(Uuid id, parse_id(id_text, "bad id"));
    WF_TRY(auto db, open_app_database());
    return store(triage::remove_blocked_sender(db, id));
}

Answer<std::vector<BlockedSender>> list_blocked_senders(std::string account_id) {
    WF_TRY(Uuid account, parse_id(account_id, "bad account_id"));
    WF_TRY(auto db, open_app_database());
    return store(triage::load_blocked_senders(db, account));
}

}  // namespace

void register_triage_commands(CommandRegistry& r) {
    r.at_once("list_rules", &list_rules);
    r.at_once("create_rule", &create_rule, arg<Rule, wire::RuleForm>("rule"));
    r.at_once("update_rule", &update_rule, arg<Rule, wire::RuleForm>("rule"));
    r.at_once("delete_rule", &delete_rule, arg<Uuid>("ruleId"));
    // A run over a large account takes many seconds: a task, so other commands are not held.
    r.task("run_rules_on_account", &run_rules_on_account, arg<Uuid>("accountId"));
    r.at_once("snooze_email", &snooze_email, arg<Uuid>("emailId"), arg<std::string>("duration"));
    r.at_once("snooze_email_until", &snooze_email_until, arg<Uuid>("emailId"),
              arg<std::string>("until"));
    r.at_once("list_snoozed_emails", &list_snoozed_emails,
              arg<std::optional<std::string>>("accountId"));
    r.at_once("toggle_inbox_shield", &toggle_inbox_shield, arg<bool>("enabled"));
    r.task("scan_inbox_for_shield", &scan_inbox_for_shield, arg<std::string>("accountId"));
    r.task("debug_inbox_shield", &debug_inbox_shield, arg<std::string>("accountId"));
    r.at_once("get_email_category", &get_email_category, arg<std::string>("emailId"));
    r.at_once("set_email_category", &set_email_category, arg<std::string>("emailId"),
              arg<EmailCategory, wire::EmailCategoryForm>("category"), arg<bool>("applyToSender"));
    r.task("list_emails_by_category", &list_emails_by_category,
           arg<std::vector<std::string>, wire::StringListForm>("accountIds"),
           arg<std::string>("category"), arg<std::uint32_t>("pageSize"),
           arg<std::uint32_t>("offset"));
    r.task("count_emails_by_category", &count_emails_by_category,
           arg<std::vector<std::string>, wire::StringListForm>("accountIds"),
           arg<std::string>("category"));
    r.at_once("get_daily_rollup", &get_daily_rollup, arg<std::string>("accountId"),
              arg<std::string>("date"));
    r.at_once("mark_rollup_read", &mark_rollup_read, arg<std::string>("digestId"));
    r.at_once("list_rollup_senders", &list_rollup_senders);
    r.at_once("toggle_rollup_sender", &toggle_rollup_sender, arg<std::string>("senderEmail"),
              arg<bool>("enabled"));
    r.at_once("check_unsubscribe_header", &check_unsubscribe_header, arg<std::string>("emailId"));
    r.task("unsubscribe_sender", &unsubscribe_sender, arg<std::string>("emailId"));
    r.at_once("block_sender", &block_sender, arg<std::string>("address"),
              arg<std::string>("accountId"));
    r.at_once("unblock_sender", &unblock_sender, arg<std::string>("id"));
    r.at_once("list_blocked_senders", &list_blocked_senders, arg<std::string>("accountId"));
}

}  // namespace wf::app
