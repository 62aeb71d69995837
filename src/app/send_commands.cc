// Sending: send_email, send_email_with_delay and cancel_pending_send (the undo-send queue), and
// the scheduled e-mails: schedule_email, list_scheduled_emails, cancel_scheduled_email,
// delete_scheduled_email, clear_scheduled_emails.
#include "app/app_database.h"
#include "app/commands.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "app/send_environment.h"
#include "core/paths.h"
#include "core/send/scheduled.h"
#include "core/send/send.h"
#include "core/send/undo_queue.h"
#include "core/sync/search_feed.h"
#include "json/writer.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_scheduled.h"
#include "util/strings.h"
#include "wire/decode/scheduled.h"
#include "wire/decode/sending.h"
#include "wire/encode/events.h"

namespace wf::app {
namespace {

// A text that does not parse becomes an AppError of the form "Invalid account_id: reason": `what`
// names the argument at fault and the parser's own text follows it.
Result<Uuid, AppError> parse_uuid(std::string_view text, std::string_view what) {
    auto id = Uuid::parse(text);
    if (!id) return Err(AppError::message(fmt("{}: {}", what, id.error().text)));
    return *id;
}

// No text is a success that holds an empty optional, not an error. A text that is present has to
// parse, so a mistyped account stops the command instead of being taken for no account, which
// would widen what clear_scheduled_emails is asked to clear.
Result<std::optional<Uuid>, AppError> parse_optional_account(
    const std::optional<std::string>& text) {
    if (!text) return std::optional<Uuid>();
    WF_TRY(Uuid id, parse_uuid(*text, "Invalid account_id"));
    return std::optional<Uuid>(id);
}

// Sends on the calling thread and answers once the send has succeeded or failed. The environment
// is built anew for each send, so it carries the settings of that moment, and it only borrows the
// context's event sink.
Result<void, AppError> send_now(CommandContext& ctx, const SendEmailArgs& args) {
    auto sent = core::send::send_email(send_environment(&ctx.events), args);
    if (!sent) return Err(AppError(std::move(sent).error()));
    return {};
}

// Answers the queue's id for the held message, which cancel_pending_send takes, or an empty string
// when the message went out at once and there is nothing left to cancel.
Result<std::string, AppError> send_with_delay(CommandContext& ctx, SendEmailArgs args) {
    // Read at each send, so a changed delay applies from the next message on.
    const std::uint32_t delay = load_settings_json(core::data_dir_path()).undo_send_delay_seconds;
    // With a delay of 0 the send happens here and its error reaches the caller directly; with 10
    // the message is handed to the queue with a delay of ten seconds and the command returns
    // without waiting for it.
    if (delay == 0) {
        WF_TRY_VOID(send_now(ctx, args));
        return std::string();
    }
    {
        // The account is looked up before queueing so that a missing one fails now, while the
        // caller still waits for the answer, and not after the delay. The braces end the
        // connection's life before the message goes to the queue.
        WF_TRY(auto db, open_app_database());
        if (!storage::get_account(db, args.account_id)) return Err(AppError::message("not found"));
    }
    // The local holds its own share of the queue, so a replacement in the application state cannot
    // end it during the call. It is null until install_send_queue has run.
    auto queue = app_state().send_queue();
    if (!queue) return Err(AppError::message("SendQueue not initialised"));
    return queue->enqueue(std::move(args), std::chrono::seconds(delay));
}

// Writes one row as one JSON object into an array the caller has already begun. Every key is
// written for every row, with null where there is no value, so a reader can count on the shape.
void write_scheduled_info(json::Writer& w, const ScheduledEmailRecord& row) {
    // Sender, subject and recipients are taken out of the stored message JSON; the rest comes from
    // the row's own fields.
    const wire::ScheduledEmailSummary summary =
        wire::summarize_scheduled_email_json(row.raw_email_json);
    w.begin_object();
    w.key("id");
    w.string(row.id.to_string());
    w.key("accountId");
    w.string(row.account_id.to_string());
    w.key("scheduledAt");
    w.string(format_rfc3339(row.scheduled_at, UtcSuffix::PlusZero));
    w.key("fromAddress");
    w.string(summary.from);
    w.key("subject");
    w.string(summary.subject);
    w.key("recipients");
    w.begin_array();
    for (const auto& r : summary.recipients) w.string(r);
    w.end_array();
    w.key("status");
    w.string(format_scheduled_email_status(row.status));
    w.key("errorMessage");
    if (row.error_message)
        w.string(*row.error_message);
    else
        w.null();
    w.key("sentAt");
    // A row that is still Pending shows null here even if it has a sent_at; for the other statuses
    // the stored time is written when there is one.
    if (row.sent_at && row.status != ScheduledEmailStatus::Pending)
        w.string(format_rfc3339(*row.sent_at, UtcSuffix::PlusZero));
    else
        w.null();
    w.end_object();
}

// Stores the message for later and answers the new row's id, the one cancel_scheduled_email and
// delete_scheduled_email take. Nothing is sent here. The account id and the time are both parsed
// before the insert, so bad input leaves no row behind.
Result<std::string, AppError> schedule(std::string account_text, std::string at_text,
                                       ComposeEmail email) {
    WF_TRY(auto db, open_app_database());
    WF_TRY(Uuid account_id, parse_uuid(account_text, "Invalid account_id"));
    auto at = parse_rfc3339_relaxed(at_text);
    if (!at) return Err(AppError::message(fmt("Invalid scheduled_at: {}", at.error().text)));
    ScheduledEmailRecord row;
    row.id = Uuid::random_v4();
    row.account_id = account_id;
    row.scheduled_at = *at;
    // The whole message is kept as JSON in the row; write_scheduled_info reads its summary back
    // from this text.
    row.raw_email_json = wire::serialize_compose_email(email);
    row.status = ScheduledEmailStatus::Pending;
    row.created_at = Instant::now();
    if (auto stored = storage::insert_scheduled_email(db, row); !stored)
        return Err(AppError(core::CoreError::from(std::move(stored).error())));
    return row.id.to_string();
}

// Builds the JSON by hand and returns it raw, so it is not encoded a second time. No rows give an
// empty array, and a failed query returns before any JSON is written.
Result<json::RawJson, AppError> list_scheduled(std::optional<std::string> account_text) {
    WF_TRY(auto db, open_app_database());
    WF_TRY(auto account, parse_optional_account(account_text));
    auto rows = storage::list_scheduled_email_records(db, account);
    if (!rows) return Err(AppError(std::move(rows).error()));
    json::Writer w;
    w.begin_array();
    for (const auto& row : *rows) write_scheduled_info(w, row);
    w.end_array();
    return json::RawJson{std::move(w).take()};
}

// The message goes back into Drafts, here and (queued) on the server; the Drafts list follows.
Result<void, AppError> cancel_scheduled(CommandContext& ctx, std::string id_text) {
    WF_TRY(Uuid id, parse_uuid(id_text, "Invalid scheduled email id"));
    // A failure returns here, so no event goes out for a message that was not cancelled. The index
    // feed is only borrowed for the length of the call.
    WF_TRY(auto cancelled, app_result(core::send::cancel_scheduled_into_drafts(
                               core::app_database_path(), id, wake_operations,
                               core::sync::search_index_feed().get())));
    // Sent only when the cancel produced a draft; otherwise the Drafts list has nothing new to
    // show.
    if (cancelled.draft) ctx.events.emit(wire::kDraftChangedEvent, "null");
    return {};
}

}  // namespace

// The two sends are tasks because they may wait on the network: send_email_with_delay sends by
// itself when the delay is 0. The other commands run at once.
void register_send_commands(CommandRegistry& r) {
    r.task("send_email", &send_now, arg<SendEmailArgs, wire::SendEmailArgsForm>("args"));
    r.task("send_email_with_delay", &send_with_delay,
           arg<SendEmailArgs, wire::SendEmailArgsForm>("args"));
    r.at_once(
        "cancel_pending_send",
        [](std::string id) -> Result<bool, AppError> {
            // The queue's yes or no is passed on as it is; a missing queue is an error, which
            // keeps it apart from a plain false.
            auto queue = app_state().send_queue();
            if (!queue) return Err(AppError::message("SendQueue not initialised"));
            return queue->cancel(id);
        },
        arg<std::string>("id"));

    r.at_once("schedule_email", &schedule, arg<std::string>("accountId"),
              arg<std::string>("scheduledAt"), arg<ComposeEmail, wire::ComposeEmailForm>("email"));
    r.at_once("list_scheduled_emails", &list_scheduled,
              arg<std::optional<std::string>>("accountId"));
    r.at_once("cancel_scheduled_email", &cancel_scheduled, arg<std::string>("id"));
    r.at_once(
        "delete_scheduled_email",
        [](std::string id_text) -> Result<void, AppError> {
            // The database is opened before the id is parsed, so when both fail the caller sees
            // the database error.
            WF_TRY(auto db, open_app_database());
            WF_TRY(Uuid id, parse_uuid(id_text, "Invalid id"));
            if (auto deleted = storage::delete_finished_scheduled_email(db, id); !deleted)
                return Err(AppError(std::move(deleted).error()));
            return {};
        },
        arg<std::string>("id"));
    // Answers the number the store reports as cleared. Without an accountId the store gets an
    // empty optional.
    r.at_once(
        "clear_scheduled_emails",
        [](std::optional<std::string> account_text) -> Result<std::uint64_t, AppError> {
            WF_TRY(auto db, open_app_database());
            WF_TRY(auto account, parse_optional_account(account_text));
            auto n = storage::clear_finished_scheduled_emails(db, account);
            if (!n) return Err(AppError(std::move(n).error()));
            return *n;
        },
        arg<std::optional<std::string>>("accountId"));
}

}  // namespace wf::app
