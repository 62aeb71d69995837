// What the composer keeps beside the messages: templates (list/create/update/delete_template),
// signatures (list/create/update/delete_signature_entry, set_default_signature and the account's
// own update_signature) and the tracking records (get_tracking_status, list_tracked_emails,
// record_tracking_event). Each opens the database first, then reads its text arguments.
#include "app/app_database.h"
#include "app/commands.h"
#include "core/paths.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_signature.h"
#include "storage/repo_template.h"
#include "storage/repo_tracking.h"
#include "wire/decode/contact.h"
#include "wire/encode/results.h"
#include "wire/encode/rule_calendar.h"
#include "wire/encode/triage.h"

namespace wf::app {
namespace {

Result<Uuid, AppError> id_or(std::string_view text, const char* message) {
    auto id = Uuid::parse(text);
    if (!id) return Err(AppError::message(message));
    return *id;
}

template <class T>
Result<T, AppError> stored(Result<T, storage::StorageError> r) {
    if (!r) return Err(AppError(std::move(r).error()));
    return std::move(r).value();
}
inline Result<void, AppError> stored(Result<void, storage::StorageError> r) {
    if (!r) return Err(AppError(std::move(r).error()));
    return {};
}

}  // namespace

void register_compose_commands(CommandRegistry& r) {
    r.at_once("list_templates", []() -> Result<std::vector<EmailTemplate>, AppError> {
        WF_TRY(auto db, open_app_database());
        return stored(storage::load_template_rows(db));
    });
    r.at_once(
        "create_template",
        [](EmailTemplate t) -> Result<void, AppError> {
            WF_TRY(auto db, open_app_database());
            return stored(storage::insert_template(db, t));
        },
        arg<EmailTemplate, wire::EmailTemplateForm>("template"));
    r.at_once(
        "update_template",
        [](EmailTemplate t) -> Result<void, AppError> {
            WF_TRY(auto db, open_app_database());
            return stored(storage::update_template_record(db, t));
        },
        arg<EmailTemplate, wire::EmailTemplateForm>("template"));
    r.at_once(
        "delete_template",
        [](Uuid id) -> Result<void, AppError> {
            WF_TRY(auto db, open_app_database());
            return stored(storage::delete_template_record(db, id));
        },
        arg<Uuid>("templateId"));

    r.at_once(
        "list_signatures",
        [](std::string account) -> Result<std::vector<Signature>, AppError> {
            WF_TRY(auto db, open_app_database());
            WF_TRY(Uuid id, id_or(account, "bad account_id"));
            return stored(storage::list_account_signatures(db, id));
        },
        arg<std::string>("accountId"));
    r.at_once(
        "create_signature",
        [](std::string account, std::string name, std::string html,
           bool is_default) -> Result<Signature, AppError> {
            WF_TRY(auto db, open_app_database());
            WF_TRY(Uuid account_id, id_or(account, "bad account_id"));
            Signature s;
            s.id = Uuid::random_v4();
            s.account_id = account_id;
            s.name = std::move(name);
            s.content_html = std::move(html);
            s.is_default = is_default;
            s.created_at = format_rfc3339(Instant::now(), UtcSuffix::PlusZero);
            WF_TRY_VOID(stored(storage::insert_signature(db, s)));
            auto back = storage::get_signature(db, s.id);
            if (!back) return Err(AppError::message("not found"));
            return std::move(*back);
        },
        arg<std::string>("accountId"), arg<std::string>("name"), arg<std::string>("contentHtml"),
        arg<bool>("isDefault"));
    r.at_once(
        "update_signature",
        [](Uuid account, std::optional<std::string> text) -> Result<void, AppError> {
            WF_TRY(auto db, open_app_database());
            return stored(storage::set_account_signature(db, account, text));
        },
        arg<Uuid>("accountId"), arg<std::optional<std::string>>("signature"));
    r.at_once(
        "set_default_signature",
        [](std::string account, std::string signature) -> Result<Signature, AppError> {
            WF_TRY(auto db, open_app_database());
            WF_TRY(Uuid account_id, id_or(account, "bad account_id"));
            WF_TRY(Uuid signature_id, id_or(signature, "bad signature_id"));
            return stored(storage::set_default_signature_record(db, account_id, signature_id));
        },
        arg<std::string>("accountId"), arg<std::string>("signatureId"));
    r.at_once(
        "update_signature_entry",
        [](std::string id_text, std::optional<std::string> name,
           std::optional<std::string> html) -> Result<Signature, AppError> {
            WF_TRY(auto db, open_app_database());
            WF_TRY(Uuid id, id_or(id_text, "bad id"));
            std::optional<std::string_view> n, h;
            if (name) n = *name;
            if (html) h = *html;
            return stored(storage::update_signature_record(db, id, n, h));
        },
        arg<std::string>("id"), arg<std::optional<std::string>>("name"),
        arg<std::optional<std::string>>("contentHtml"));
    r.at_once(
        "delete_signature_entry",
        [](std::string id_text) -> Result<void, AppError> {
            WF_TRY(auto db, open_app_database());
            WF_TRY(Uuid id, id_or(id_text, "bad id"));
            return stored(storage::delete_signature_record(db, id));
        },
        arg<std::string>("id"));

    r.at_once(
        "get_tracking_status",
        [](std::string message_id) -> Result<std::optional<TrackedEmail>, AppError> {
            WF_TRY(auto db, open_app_database());
            auto row = storage::get_tracked_email_by_message_id(db, message_id);
            if (!row) return std::optional<TrackedEmail>();
            return std::optional<TrackedEmail>(std::move(*row));
        },
        arg<std::string>("messageId"));
    r.at_once(
        "list_tracked_emails",
        [](std::string account, std::uint32_t limit,
           std::uint32_t offset) -> Result<std::vector<TrackedEmail>, AppError> {
            WF_TRY(auto db, open_app_database());
            WF_TRY(Uuid id, id_or(account, "bad account_id"));
            return stored(storage::list_account_tracked_emails(db, id, limit, offset));
        },
        arg<std::string>("accountId"), arg<std::uint32_t>("limit"), arg<std::uint32_t>("offset"));
    r.at_once(
        "record_tracking_event",
        [](std::string tracking_id, std::string type,
           std::optional<std::string> url) -> Result<void, AppError> {
            WF_TRY(auto db, open_app_database());
            if (type == "open") {
                WF_TRY_VOID(stored(storage::record_tracking_open(db, tracking_id)));
            } else if (type == "click") {
                WF_TRY_VOID(
                    stored(storage::record_tracking_click(db, tracking_id, url.value_or(""))));
            } else {
                return Err(AppError::message("unknown event_type: " + type));
            }
            return {};
        },
        arg<std::string>("trackingId"), arg<std::string>("eventType"),
        arg<std::optional<std::string>>("url"));
}

}  // namespace wf::app
