#include "core/send/scheduled.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>

#include "core/accounts/credentials.h"
#include "core/queue/draft_copy.h"
#include "core/send/send.h"
#include "core/unkept_write.h"
#include "json/writer.h"
#include "mime/outgoing.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_scheduled.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/thread_name.h"
#include "wire/decode/scheduled.h"

namespace wf::core::send {
namespace {

constexpr std::string_view kTarget = "wrenfold_core::scheduled_send_service";
// The cancel command's lines keep the command's target.
constexpr std::string_view kCommandsTarget = "wrenfold_app::commands";

// On a claimed row from the moment the server may have the whole message until its outcome is
// stored. A run that dies in that span leaves it behind, and the next cannot tell whether the
// message went out: it tells the user instead of sending it a second time.
constexpr std::string_view kDeliveringNote = "delivering";
constexpr std::string_view kMayHaveBeenDelivered =
    "The program stopped while the server was taking this message: it may have been delivered, "
    "so it was not sent again";

void emit_event(const ScheduledEnvironment& env, std::string_view type, const Uuid& id,
                const std::string& subject, const std::string* error) {
    if (!env.events) return;
    json::Writer w;
    w.begin_object();
    w.key("type");
    w.string(type);
    w.key("id");
    w.string(id.to_string());
    w.key("subject");
    w.string(subject);
    if (error) {
        w.key("error");
        w.string(*error);
    }
    w.end_object();
    env.events->emit("scheduled-email-event", std::move(w).take());
}

std::string lower_text(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

SendEnvironment send_env_of(const ScheduledEnvironment& env) {
    if (env.send_environment) return env.send_environment();
    SendEnvironment s;
    s.database = env.database;
    s.events = env.events;
    s.smtp_timeout = env.smtp_timeout;
    return s;
}

SendEmailArgs args_of(const Uuid& account_id, ComposeEmail p) {
    SendEmailArgs a;
    a.account_id = account_id;
    a.message = std::move(p.message);
    a.crypto_options = std::move(p.crypto_options);
    a.track_opens = p.track_opens;
    return a;
}

bool claim_is_stale(Instant claimed, Instant now) {
    const auto stale =
        std::chrono::duration_cast<std::chrono::seconds>(storage::kScheduledClaimStaleAfter);
    return now.unix_seconds - claimed.unix_seconds >= stale.count();
}

// The sent mark inside the filing transaction; `gone` tells a row that is no longer there (or
// no longer claimed) from a store that failed.
std::function<Result<void, CoreError>(storage::Connection&)> sent_mark(const Uuid& id, bool& gone) {
    return [&id, &gone](storage::Connection& c) -> Result<void, CoreError> {
        auto marked = storage::mark_scheduled_sent(c, id, Instant::now());
        if (marked) return {};
        gone = marked.error().is_not_found();
        return Err(CoreError::from(std::move(marked).error()));
    };
}

// What a failed delivery notes and reports: the SMTP error's own display, without the "SMTP: "
// the send answers with; any other failure's display as it is.
std::string delivery_failure_text(const CoreError& e) {
    if (const auto* smtp = std::get_if<smtp::SmtpError>(&e.cause())) return smtp->display();
    return e.display();
}

// The row's account is gone (or unreadable): "not found: account {id} not found".
CoreError account_missing(const Uuid& account_id) {
    return CoreError::not_found(fmt("account {} not found", account_id.to_string()));
}

void report_sent(const ScheduledEnvironment& env, const Uuid& id, const std::string& subject) {
    log::info(kTarget, fmt("scheduled_send_service: sent email {}", id.to_string()));
    emit_event(env, "sent", id, subject, nullptr);
}

// A failed attempt: a retry note while attempts remain, else failed with one event. The row is
// claimed by the caller.
Result<void, CoreError> count_failure(const ScheduledEnvironment& env, storage::Connection& db,
                                      const ScheduledEmailRecord& row, std::uint32_t attempt,
                                      const std::string& subject, const std::string& error) {
    const std::string note = fmt("retry:{}:{}", attempt, error);
    if (attempt <= 2) {
        if (auto noted = storage::set_scheduled_error_note(db, row.id, note); !noted)
            return Err(CoreError::from(std::move(noted).error()));
        log::warn(kTarget,
                  fmt("scheduled_send_service: email {} attempt {}/3 failed, will retry: {}",
                      row.id.to_string(), attempt, error));
        return {};
    }
    if (auto failed = storage::mark_scheduled_failed(db, row.id, note); !failed)
        return Err(CoreError::from(std::move(failed).error()));
    log::warn(kTarget,
              fmt("scheduled_send_service: email {} permanently failed after {} attempts: {}",
                  row.id.to_string(), attempt, error));
    emit_event(env, "failed", row.id, subject, &error);
    return {};
}

// What keeps a row from being tried (its account, credentials or payload) leaves it untouched,
// so no attempt is counted.
Result<void, CoreError> process_row(const ScheduledEnvironment& env, storage::Connection& db,
                                    const ScheduledEmailRecord& row, ScheduledMemory& memory) {
    const Instant now = Instant::now();
    // A claim a run left behind: live (another process is sending it) or stale (that process
    // died, maybe after the server accepted the message).
    const bool taken_over = row.sent_at.has_value();
    if (taken_over && !claim_is_stale(*row.sent_at, now)) return {};
    const std::uint32_t count = parse_retry_count(row.error_message);

    auto account = storage::get_account(db, row.account_id);
    if (!account) return Err(account_missing(row.account_id));
    auto payload = wire::deserialize_scheduled_email_payload_json(row.raw_email_json);
    if (!payload)
        return Err(CoreError::stored_record(fmt("failed to parse raw_email_json for {}: {}",
                                                row.id.to_string(), payload.error().display())));
    const std::string subject = payload->message.subject;
    const auto claim = [&]() -> Result<bool, CoreError> {
        auto claimed = storage::claim_scheduled_email(db, row.id, Instant::now());
        if (!claimed) return Err(CoreError::from(std::move(claimed).error()));
        return *claimed;
    };

    // Sending as someone else through this account is not what the user scheduled: that fails
    // at once, with no retries.
    if (lower_text(payload->from.email) != lower_text(account->email)) {
        WF_TRY(bool mine, claim());
        if (!mine) return {};
        const std::string error =
            smtp::SmtpError::build(
                fmt("the sender {} is not the address of this account", payload->from.email))
                .display();
        return count_failure(env, db, row, std::max<std::uint32_t>(count + 1, 3), subject, error);
    }

    const SendEnvironment send_env = send_env_of(env);
    auto prepared = prepare_send(send_env, args_of(row.account_id, std::move(*payload)),
                                 scheduled_message_id(row.id, account->email));
    if (!prepared) {
        switch (prepared.error().kind) {
            case PrepareError::Kind::Account:
                return Err(account_missing(row.account_id));
            case PrepareError::Kind::Credentials:
                return Err(std::move(prepared.error().error));
            case PrepareError::Kind::Message:
                break;
        }
        WF_TRY(bool mine, claim());
        if (!mine) return {};
        return count_failure(env, db, row, count + 1, subject,
                             delivery_failure_text(prepared.error().error));
    }
    const Filing& filing = prepared->filing;

    if (taken_over) {
        auto there = sent_folder_holds(send_env, filing);
        if (!there && filing.sent_folder && filing.imap)
            return Err(std::move(there).error().with_context(
                fmt("could not look for {} in Sent: ", filing.message_id)));
        const bool maybe_delivered =
            row.error_message.has_value() && *row.error_message == kDeliveringNote;
        if ((!there || !*there) && maybe_delivered) {
            WF_TRY(bool mine, claim());
            if (!mine) return {};
            const std::string error{kMayHaveBeenDelivered};
            if (auto failed = storage::mark_scheduled_failed(db, row.id, error); !failed)
                return Err(CoreError::from(std::move(failed).error()));
            log::warn(kTarget, fmt("scheduled_send_service: email {} may have been delivered by "
                                   "a run that stopped while sending it; not sent again",
                                   row.id.to_string()));
            emit_event(env, "failed", row.id, subject, &error);
            return {};
        }
        if (!there) {
            log::warn(kTarget, fmt("scheduled_send_service: email {} was being sent by an "
                                   "earlier run and cannot be looked for ({}); sending it",
                                   row.id.to_string(), there.error().display()));
        } else if (*there) {
            // Delivered by the run that died: filed now, not delivered again.
            WF_TRY(bool mine, claim());
            if (!mine) return {};
            bool gone = false;
            auto filed = file_durably(db, filing, /*queue_append=*/false, sent_mark(row.id, gone));
            if (!filed) return Err(std::move(filed).error());
            log::info(kTarget, fmt("scheduled_send_service: email {} was delivered by an earlier "
                                   "run (found in Sent)",
                                   row.id.to_string()));
            report_sent(env, row.id, subject);
            Filing local_only = filing;
            local_only.imap.reset();  // the server has its copy
            finish_filing(send_env, local_only, *filed);
            return {};
        }
    }

    WF_TRY(bool mine, claim());
    if (!mine) return {};  // cancelled, or being sent by someone else
    std::optional<Result<Filed, CoreError>> filed;
    bool gone = false;
    bool cancelled = false;
    const auto about_to_end = [&] {
        auto noted = storage::note_scheduled_delivering(db, row.id, kDeliveringNote);
        if (noted) return true;
        cancelled = noted.error().is_not_found();
        log::warn(kTarget, fmt("scheduled_send_service: email {} not sent: {}", row.id.to_string(),
                               cancelled ? std::string("no longer scheduled")
                                         : storage::format_storage_error(noted.error())));
        return false;
    };
    auto delivered = deliver_prepared(
        send_env, *prepared,
        [&] { filed = file_durably(db, filing, /*queue_append=*/true, sent_mark(row.id, gone)); },
        about_to_end);
    if (!delivered) {
        if (cancelled) return {};  // cancelled while it was being sent: nothing went out
        return count_failure(env, db, row, count + 1, subject,
                             delivery_failure_text(delivered.error()));
    }
    if (filed && *filed) {
        report_sent(env, row.id, subject);
        finish_filing(send_env, filing, **filed);
        return {};
    }
    CoreError why = filed ? std::move(*filed).error() : CoreError::storage("not filed");
    // Not delivered again: marked at the next tick. The Sent copy goes now, so that a later run
    // that finds this row still claimed finds the message in Sent.
    if (!gone) memory.delivered_unmarked[row.id] = DeliveredUnmarked{filing, subject};
    finish_filing(send_env, filing, Filed{});
    return Err(std::move(why));
}

}  // namespace

std::uint32_t parse_retry_count(const std::optional<std::string>& note) {
    if (!note || note->rfind("retry:", 0) != 0) return 0;
    std::string_view piece = std::string_view(*note).substr(6);
    piece = piece.substr(0, piece.find(':'));
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return 0;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    if (ec != std::errc() || end != piece.data() + piece.size()) return 0;
    return n;
}

std::string scheduled_message_id(const Uuid& row, std::string_view sender_email) {
    return sender_message_id(row, sender_email);
}

Result<void, CoreError> send_due_scheduled_emails(const ScheduledEnvironment& env,
                                                  ScheduledMemory& memory) {
    auto db = storage::open_database(env.database);
    if (!db) return Err(CoreError::from(std::move(db).error()));
    if (auto purged = storage::purge_old_scheduled_emails(*db, 30); !purged)
        log::warn(kTarget, fmt("scheduled_send_service: purge_old failed: {}",
                               storage::format_storage_error(purged.error())));

    // Delivered earlier, mark still missing: mark and file now, deliver nothing.
    const SendEnvironment send_env =
        memory.delivered_unmarked.empty() ? SendEnvironment{} : send_env_of(env);
    for (auto it = memory.delivered_unmarked.begin(); it != memory.delivered_unmarked.end();) {
        bool gone = false;
        auto filed =
            file_durably(*db, it->second.filing, /*queue_append=*/true, sent_mark(it->first, gone));
        if (filed) {
            report_sent(env, it->first, it->second.subject);
            finish_filing(send_env, it->second.filing, *filed);
        }
        if (filed || gone)
            it = memory.delivered_unmarked.erase(it);
        else
            ++it;
    }

    auto due = storage::list_due_scheduled_emails(*db, Instant::now());
    if (!due) return Err(CoreError::from(std::move(due).error()));
    for (const auto& row : *due) {
        if (memory.delivered_unmarked.count(row.id)) continue;
        if (auto done = process_row(env, *db, row, memory); !done)
            log::error(kTarget, fmt("scheduled_send_service: unhandled error for {}: {}",
                                    row.id.to_string(), done.error().display()));
    }
    return {};
}

ScheduledSendService::ScheduledSendService(ScheduledEnvironment env,
                                           std::chrono::milliseconds interval)
    : env_(std::move(env)), interval_(interval) {
    thread_ = std::jthread([this](std::stop_token stop) {
        name_this_thread("wf-scheduled");
        run(stop);
    });
}

ScheduledSendService::~ScheduledSendService() {
    stop();
}

void ScheduledSendService::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void ScheduledSendService::run(std::stop_token stop) {
    ScheduledMemory memory;
    std::mutex mutex;  // the wait's own; guards nothing else
    std::condition_variable_any wake;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
        if (auto tick = send_due_scheduled_emails(env_, memory); !tick)
            log::error(kTarget,
                       fmt("scheduled_send_service: processing error: {}", tick.error().display()));
        next += interval_;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, next, [] { return false; });
    }
}

namespace {

CoreError stored(storage::StorageError e) {
    return CoreError::from(std::move(e)).without_prefix();
}

// The draft a cancelled scheduled message becomes, in `drafts`.
Email draft_of(const ScheduledEmailRecord& row, const ComposeEmail& scheduled, const Uuid& drafts,
               const std::vector<mime::OutgoingAttachment>& files) {
    Email d = local_email_of(row.account_id, scheduled.from, scheduled.message, drafts);
    d.flags.draft = true;
    d.encryption.value = EncryptionStatus::None{};
    d.attachments = listed_files(files);
    return d;
}

}  // namespace

Result<CancelledScheduled, CoreError> cancel_scheduled_into_drafts(
    const std::filesystem::path& database, const Uuid& id,
    const std::function<void(const Uuid&)>& wake, sync::IndexFeed* index) {
    auto db = storage::open_database(database);
    if (!db) return Err{stored(std::move(db).error())};
    CancelledScheduled out;
    {
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err{stored(storage::StorageError(std::move(tx).error()))};
        auto row = storage::get_scheduled_email(*db, id);
        if (!row) return Err{stored(std::move(row).error())};
        out.account_id = row->account_id;
        // Refused for a row that is not pending or is being sent; the transaction keeps the tick
        // from claiming it before the draft is written.
        if (auto cancelled = storage::cancel_scheduled_email_record(*db, id); !cancelled)
            return Err{CoreError::from(std::move(cancelled).error())};
        auto message = wire::deserialize_compose_email_json(row->raw_email_json);
        if (!message)
            return Err{CoreError::stored_record(
                fmt("Failed to parse scheduled email payload: {}", message.error().display()))};
        auto drafts =
            storage::get_folder_by_special_type(*db, row->account_id, SpecialFolder::Drafts);
        if (!drafts) return Err{stored(std::move(drafts).error())};
        if (*drafts) {
            // A file that does not decode would have failed the send as well; the draft keeps
            // the rest.
            std::vector<mime::OutgoingAttachment> files;
            if (auto decoded = mime::outgoing_files(message->message.attachments))
                files = std::move(*decoded);
            const Email draft = draft_of(*row, *message, (*drafts)->id, files);
            if (auto w = storage::upsert_email(*db, draft); !w)
                return Err{stored(std::move(w).error())};
            if (auto w = storage::update_folder_counts(
                    *db, storage::folder_counts::RowsChanged{(*drafts)->id, 0, 1});
                !w)
                return Err{stored(std::move(w).error())};
            auto account = storage::get_account(*db, row->account_id);
            if (!account) return Err{stored(std::move(account).error())};
            if (std::holds_alternative<ImapConfig>(account->incoming)) {
                queue::NewDraftCopy copy;
                copy.message_id = queue::new_draft_message_id(account->email);
                copy.bytes = queue::build_draft_message(draft, copy.message_id, files);
                auto queued = queue::queue_draft_copy(*db, account->id, **drafts, draft.id,
                                                      std::nullopt, std::move(copy));
                if (!queued)
                    return Err{CoreError::not_queued(
                                   fmt("The scheduled email was not cancelled: its draft could "
                                       "not be queued for the server: {}",
                                       queued.error().display()))
                                   .with_category(queued.error().category())};
                out.copy_queued = queued->has_value();
            }
            out.draft = draft.id;
        } else {
            log::warn(kCommandsTarget,
                      fmt("cancel_scheduled_email: no Drafts folder found for account {}",
                          row->account_id.to_string()));
        }
        if (auto committed = tx->commit(); !committed)
            return Err{stored(storage::StorageError(std::move(committed).error()))};
    }
    if (out.draft) {
        sync::index_stored_row(index, *db, *out.draft);
        log::info(kCommandsTarget,
                  fmt("cancel_scheduled_email: saved draft {} for cancelled scheduled email {}",
                      out.draft->to_string(), id.to_string()));
    }
    if (out.copy_queued && wake) wake(out.account_id);
    return out;
}

}  // namespace wf::core::send
