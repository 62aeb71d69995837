#include "core/send/scheduled.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>

#include "core/credentials.h"
#include "core/send/send.h"
#include "json/writer.h"
#include "mime/outgoing.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_scheduled.h"
#include "util/log.h"
#include "util/strings.h"
#include "wire/decode/scheduled.h"

namespace wf::core::send {
namespace {

constexpr std::string_view kTarget = "wrenfold_core::scheduled_send_service";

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

// What keeps a row from being tried: its account, credentials or payload. The claim is given
// back with the note unchanged, so no attempt is counted.
Result<void, std::string> process_row(const ScheduledEnvironment& env, storage::Connection& db,
                                      const ScheduledEmailRecord& row, ScheduledMemory& memory) {
    auto claimed = storage::claim_scheduled_email(db, row.id, Instant::now());
    if (!claimed) return Err("storage: " + storage::format_storage_error(claimed.error()));
    if (!*claimed) return {};  // cancelled, or being sent by someone else
    const auto release = [&] {
        (void)storage::set_scheduled_error_note(db, row.id, row.error_message.value_or(""));
    };
    const std::uint32_t count = parse_retry_count(row.error_message);

    auto account = storage::get_account(db, row.account_id);
    if (!account) {
        release();
        return Err(fmt("not found: account {} not found", row.account_id.to_string()));
    }
    auto payload = wire::deserialize_scheduled_email_payload_json(row.raw_email_json);
    if (!payload) {
        release();
        return Err(fmt("failed to parse raw_email_json for {}: {}", row.id.to_string(),
                       payload.error().display()));
    }
    auto credentials = resolve_account_credentials(*account);
    if (!credentials) {
        release();
        return Err("keyring: " + credentials.error().cause());
    }

    mime::OutgoingMessage m;
    m.from = Address{payload->from.name, payload->from.email};
    m.to = payload->to;
    m.cc = payload->cc;
    m.bcc = payload->bcc;
    m.subject = payload->subject;
    m.body_text = payload->body_text;
    m.body_html = payload->body_html;
    m.message_id = "<" + Uuid::random_v4().to_string() + "@" + env.message_id_domain + ">";

    // Sending as someone else through this account is not what the user scheduled: that fails
    // at once, with no retries.
    const bool foreign_sender = lower_text(payload->from.email) != lower_text(account->email);
    Result<void, smtp::SmtpError> delivered = {};
    if (foreign_sender) {
        delivered = Err(smtp::SmtpError::build(
            fmt("the sender {} is not the address of this account", payload->from.email)));
    } else if (auto built = mime::build_message(m); !built) {
        delivered = Err(smtp::SmtpError::build(built.error()));
    } else {
        delivered = deliver_smtp(account->outgoing, credentials->smtp, *built, m.to.size(),
                                 env.smtp_timeout);
    }

    if (delivered) {
        if (auto marked = storage::mark_scheduled_sent(db, row.id, Instant::now()); !marked) {
            memory.delivered_unmarked.insert(row.id);
            return Err("storage: " + storage::format_storage_error(marked.error()));
        }
        log::info(kTarget, fmt("scheduled_send_service: sent email {}", row.id.to_string()));
        emit_event(env, "sent", row.id, payload->subject, nullptr);
        return {};
    }
    const std::string error = delivered.error().display();
    const std::uint32_t attempt = foreign_sender ? std::max<std::uint32_t>(count + 1, 3) : count + 1;
    const std::string note = fmt("retry:{}:{}", attempt, error);
    if (attempt <= 2) {
        if (auto noted = storage::set_scheduled_error_note(db, row.id, note); !noted)
            return Err("storage: " + storage::format_storage_error(noted.error()));
        log::warn(kTarget,
                  fmt("scheduled_send_service: email {} attempt {}/3 failed, will retry: {}",
                      row.id.to_string(), attempt, error));
        return {};
    }
    if (auto failed = storage::mark_scheduled_failed(db, row.id, note); !failed)
        return Err("storage: " + storage::format_storage_error(failed.error()));
    log::warn(kTarget,
              fmt("scheduled_send_service: email {} permanently failed after {} attempts: {}",
                  row.id.to_string(), attempt, error));
    emit_event(env, "failed", row.id, payload->subject, &error);
    return {};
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

Result<void, std::string> send_due_scheduled_emails(const ScheduledEnvironment& env,
                                                    ScheduledMemory& memory) {
    auto db = storage::open_database(env.database);
    if (!db) return Err("storage: " + storage::format_storage_error(db.error()));
    if (auto purged = storage::purge_old_scheduled_emails(*db, 30); !purged)
        log::warn(kTarget, fmt("scheduled_send_service: purge_old failed: {}",
                               storage::format_storage_error(purged.error())));

    // Delivered earlier, mark still missing: mark now, deliver nothing.
    for (auto it = memory.delivered_unmarked.begin(); it != memory.delivered_unmarked.end();) {
        auto marked = storage::mark_scheduled_sent(*db, *it, Instant::now());
        if (marked || marked.error().is_not_found()) {
            if (marked)
                log::info(kTarget, fmt("scheduled_send_service: sent email {}", it->to_string()));
            it = memory.delivered_unmarked.erase(it);
        } else {
            ++it;
        }
    }

    auto due = storage::list_due_scheduled_emails(*db, Instant::now());
    if (!due) return Err("storage: " + storage::format_storage_error(due.error()));
    for (const auto& row : *due) {
        if (memory.delivered_unmarked.count(row.id)) continue;
        if (auto done = process_row(env, *db, row, memory); !done)
            log::error(kTarget, fmt("scheduled_send_service: unhandled error for {}: {}",
                                    row.id.to_string(), done.error()));
    }
    return {};
}

ScheduledSendService::ScheduledSendService(ScheduledEnvironment env,
                                           std::chrono::milliseconds interval)
    : env_(std::move(env)), interval_(interval) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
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
            log::error(kTarget, fmt("scheduled_send_service: processing error: {}", tick.error()));
        next += interval_;
        std::unique_lock lock(mutex);
        wake.wait_until(lock, stop, next, [] { return false; });
    }
}

}  // namespace wf::core::send
