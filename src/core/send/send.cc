#include "core/send/send.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "core/credentials.h"
#include "core/send/tracking.h"
#include "core/sync/draft_copy.h"
#include "core/sync/operation_worker.h"
#include "core/sync/sent_copy.h"
#include "imap/client.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_tracking.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/utf8.h"
#include "util/uuid.h"
#include "wire/encode/mail.h"

namespace wf::core::send {
namespace {

constexpr std::string_view kSendTarget = "wrenfold_app::commands";
constexpr std::string_view kSmtpTarget = "wrenfold_smtp";

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Message-IDs as the store keeps them may lack their angle brackets; a header needs them.
std::string bracketed(const std::string& id) {
    if (!id.empty() && id.front() == '<') return id;
    return "<" + id + ">";
}

Result<Account, std::string> load_account(const std::filesystem::path& database, const Uuid& id) {
    auto db = storage::open_database(database);
    if (!db) return Err(storage::format_storage_error(db.error()));
    auto account = storage::get_account(*db, id);
    if (!account) return Err(std::string("not found"));
    return std::move(*account);
}

std::string credential_failure(const CredentialError& e) {
    if (e.stage == CredentialError::Stage::Refresh) return e.cause();
    return "keyring: " + e.cause();
}

std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    while (i < text.size() && count < n) {
        i += std::max<std::size_t>(1, utf8_sequence_length(text.substr(i)));
        ++count;
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

// The Sent APPEND of the delivered bytes; every failure is the warning's text. A connection that
// failed or was lost is given up and the APPEND tried again on a new one, a few times.
Result<void, std::string> append_to_sent(const SendEnvironment& env, const Filing& filing) {
    if (!env.host_limiter) return Err(std::string("Sync not yet initialized"));
    constexpr int kAttempts = 3;
    std::string error;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto session = sync::connect_with_host_permit(*env.host_limiter, *filing.imap,
                                                      filing.imap_credentials);
        if (!session) {
            error = session.error().display();
            if (!session.error().is_transient()) break;
            continue;
        }
        auto filed = sync::file_copy_once(session->client, filing.sent_folder->path,
                                          filing.message_id, "(\\Seen)", filing.bytes);
        if (filed) {
            (void)imap::imap_logout(session->client);
            log::info(kSendTarget, "Appended sent message to IMAP Sent folder");
            return {};
        }
        error = filed.error();
        // A NO or BAD keeps the session; a lost connection or a time-out ends it.
        if (session->client.has_session()) break;
        log::warn(kSendTarget,
                  fmt("APPEND to Sent failed (attempt {} of {}): {}", attempt, kAttempts, error));
    }
    return Err(std::move(error));
}

}  // namespace

Address account_sender(const Account& account) {
    return Address{account.name, account.email};
}

std::vector<Attachment> listed_files(const std::vector<mime::OutgoingAttachment>& files) {
    std::vector<Attachment> out;
    for (const auto& a : files)
        out.push_back(
            {a.filename, a.mime_type, a.data.size(),
             a.content_id.empty() ? std::nullopt : std::optional<std::string>(a.content_id)});
    return out;
}

namespace {

// The stored form of what the user wrote, filed locally in a folder of the account (the Sent
// copy, a kept draft); the callers add what differs.
Email local_email_of(const Account& account, const SendEmailArgs& args, const Uuid& folder) {
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = account.id;
    e.folder_id = folder;
    e.from = account_sender(account);
    e.to = args.to;
    e.cc = args.cc;
    e.bcc = args.bcc;
    e.subject = args.subject;
    e.body_text = args.body_text;
    e.body_html = args.body_html;
    e.date = Instant::now();
    e.flags.seen = true;
    e.body_fetched = true;
    e.in_reply_to = args.in_reply_to;
    e.references = args.references;
    return e;
}

}  // namespace

Result<mime::OutgoingMessage, std::string> outgoing_from_args(const Account& account,
                                                              const SendEmailArgs& args) {
    mime::OutgoingMessage m;
    m.from = account_sender(account);
    m.to = args.to;
    m.cc = args.cc;
    m.bcc = args.bcc;
    m.subject = args.subject;
    m.body_text = args.body_text;
    m.body_html = args.body_html;
    if (args.in_reply_to) m.in_reply_to = bracketed(*args.in_reply_to);
    for (const auto& r : args.references) m.references.push_back(bracketed(r));
    WF_TRY(m.attachments, mime::outgoing_files(args.attachments));
    return m;
}

Result<void, smtp::SmtpError> deliver_smtp(const SmtpConfig& config,
                                           const smtp::SmtpCredential& credential,
                                           const mime::BuiltMessage& message, std::size_t to_count,
                                           std::chrono::milliseconds timeout,
                                           const std::function<void()>& accepted,
                                           const std::function<bool()>& before_end) {
    log::info(kSmtpTarget, fmt("SMTP sending email via {}:{} (user: {}, to: {} recipients)",
                               config.host, config.port, config.username, to_count));
    auto settings = smtp::transport_settings(config, credential, timeout);
    if (!settings) return Err(settings.error());
    log::debug(kSmtpTarget, "SMTP transport built, sending message...");
    auto failed = [&](const smtp::SmtpClientError& e) {
        log::error(kSmtpTarget,
                   fmt("SMTP send failed via {}:{}: {}", config.host, config.port, e.display()));
        return Err(smtp::SmtpError::send(e.display()));
    };
    auto transport = smtp::SmtpTransport::open(*settings);
    if (!transport) return failed(transport.error());
    smtp::Envelope envelope{message.envelope_from, message.envelope_to};
    if (auto sent = transport->send(envelope, message.bytes, before_end); !sent)
        return failed(sent.error());
    if (accepted) accepted();
    transport->quit();
    log::info(kSmtpTarget, fmt("SMTP email sent successfully via {}:{}", config.host, config.port));
    return {};
}

Result<PreparedSend, PrepareError> prepare_send(const SendEnvironment& env,
                                                const SendEmailArgs& args,
                                                std::optional<std::string> message_id) {
    using Kind = PrepareError::Kind;
    auto account = load_account(env.database, args.account_id);
    if (!account) return Err(PrepareError{Kind::Account, account.error()});
    auto made = outgoing_from_args(*account, args);
    if (!made) return Err(PrepareError{Kind::Message, made.error()});
    mime::OutgoingMessage outgoing = std::move(*made);

    const bool protect =
        args.crypto_options && (args.crypto_options->sign || args.crypto_options->encrypt);
    if (protect) {
        const std::string protocol = lowered(args.crypto_options->protocol);
        if (protocol != "pgp" && protocol != "smime")
            return Err(PrepareError{
                Kind::Message, fmt("Unknown crypto protocol: {}", args.crypto_options->protocol)});
        if (!env.protection)
            return Err(PrepareError{Kind::Message, "Message protection is not available"});
    }

    // Tracking changes only what leaves; the filed copies keep the user's HTML.
    std::optional<std::string> tracking_id;
    std::string base = env.tracking_base_url.value_or("");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (args.track_opens.value_or(false) && env.tracking_enabled && !base.empty()) {
        tracking_id = Uuid::random_v4().to_string();
        if (outgoing.body_html)
            outgoing.body_html = rewrite_tracking_links(
                inject_tracking_pixel(*outgoing.body_html, base, *tracking_id), base, *tracking_id);
    }
    if (!message_id)
        message_id = "<" + Uuid::random_v4().to_string() + "@" + env.message_id_domain + ">";
    outgoing.message_id = *message_id;

    PreparedSend p;
    // One build: the bytes delivered are the bytes filed in Sent.
    if (protect) {
        auto protected_deliveries =
            env.protection->protect(*args.crypto_options, *account, outgoing);
        if (!protected_deliveries)
            return Err(PrepareError{Kind::Message, protected_deliveries.error()});
        p.deliveries = std::move(*protected_deliveries);
    } else {
        auto built = mime::build_message(outgoing);
        if (!built)
            return Err(PrepareError{Kind::Message,
                                    "SMTP: " + smtp::SmtpError::build(built.error()).display()});
        p.deliveries.push_back({std::move(*built)});
    }
    if (p.deliveries.empty())
        return Err(
            PrepareError{Kind::Message, "SMTP: failed to build message: nothing to deliver"});

    log::info(kSendTarget, fmt("Sending email from {} to {} recipients, subject: \"{}\"",
                               account->email, args.to.size(), args.subject));
    auto credentials = resolve_account_credentials(*account);
    if (!credentials)
        return Err(PrepareError{Kind::Credentials, credential_failure(credentials.error())});
    p.oauth = credentials->smtp.kind == smtp::SmtpCredential::Kind::OAuth2;
    p.credentials = std::move(*credentials);
    p.to_count = args.to.size();

    Filing& f = p.filing;
    f.account_id = account->id;
    f.message_id = *message_id;
    f.bytes = p.deliveries[0].message.bytes;
    if (const auto* imap_config = std::get_if<ImapConfig>(&account->incoming))
        f.imap = *imap_config;
    f.imap_credentials = p.credentials.imap;
    if (auto db = storage::open_database(env.database))
        if (auto folder =
                storage::get_folder_by_special_type(*db, account->id, SpecialFolder::Sent))
            f.sent_folder = *folder;
    if (tracking_id) {
        TrackedEmail row;
        row.id = Uuid::random_v4();
        row.message_id = *message_id;
        row.tracking_id = *tracking_id;
        row.account_id = account->id;
        row.subject = args.subject;
        for (const auto& a : args.to)
            row.recipients += (row.recipients.empty() ? "" : ", ") + a.email;
        f.tracked = std::move(row);
    }
    f.answered = args.in_reply_to;
    if (f.sent_folder) {
        Email copy = local_email_of(*account, args, f.sent_folder->id);
        copy.attachments = listed_files(outgoing.attachments);
        copy.message_id = *message_id;
        copy.size = f.bytes.size();
        copy.snippet = args.body_text ? first_chars(*args.body_text, 120) : "";
        f.local_copy = std::move(copy);
    }
    p.account = std::move(*account);
    return p;
}

Result<void, std::string> deliver_prepared(const SendEnvironment& env, const PreparedSend& send,
                                           const std::function<void()>& accepted,
                                           const std::function<bool()>& before_end) {
    const Account& account = send.account;
    if (send.oauth) {
        const auto* o = std::get_if<AuthMethod::OAuth2>(&account.auth_method.value);
        log::debug(
            kSendTarget,
            fmt("SMTP OAuth2 auth \u2192 {}:{} ({})", account.outgoing.host, account.outgoing.port,
                o && o->provider == OAuthProvider::Microsoft ? "Microsoft" : "Google"));
    } else {
        log::debug(kSendTarget, fmt("SMTP password auth \u2192 {}:{}", account.outgoing.host,
                                    account.outgoing.port));
    }
    for (std::size_t i = 0; i < send.deliveries.size(); ++i) {
        auto sent = deliver_smtp(account.outgoing, send.credentials.smtp,
                                 send.deliveries[i].message, send.to_count, env.smtp_timeout,
                                 i == 0 ? accepted : std::function<void()>(),
                                 i == 0 ? before_end : std::function<bool()>());
        if (sent) continue;
        log::error(kSendTarget,
                   fmt(send.oauth ? "SMTP send failed (OAuth): {}" : "SMTP send failed: {}",
                       sent.error().display()));
        // The main message failing fails the send; a Bcc copy failing after it was delivered
        // cannot be taken back, so it is reported in the log and the send stands.
        if (i == 0) return Err("SMTP: " + sent.error().display());
    }
    log::info(kSendTarget, "Email sent successfully via SMTP");
    return {};
}

Result<Filed, std::string> file_durably(
    storage::Connection& db, const Filing& filing, bool queue_append,
    const std::function<Result<void, std::string>(storage::Connection&)>& also) {
    Filed filed;
    {
        // What must not be lost or done twice, as short as it can be: the caller's mark and the
        // Sent copy queued.
        auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err(storage::format_storage_error(storage::StorageError(tx.error())));
        if (also) WF_TRY_VOID(also(db));
        if (queue_append && filing.sent_folder && filing.imap) {
            auto queued = sync::persist_user_operation(
                db, filing.account_id,
                sync::BucketOp{sync::AppendMessage{filing.sent_folder->path, filing.message_id,
                                                   "(\\Seen)", filing.bytes}});
            if (queued)
                filed.append_entry = std::move(*queued);
            else
                log::warn(kSendTarget, "The Sent copy could not be queued: " + queued.error());
        }
        if (auto committed = tx->commit(); !committed)
            return Err(storage::format_storage_error(storage::StorageError(committed.error())));
    }
    // The local side: lost in a crash right here, the next sync still brings the Sent copy.
    auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
    if (!tx) {
        log::error(kSendTarget,
                   "The sent message could not be filed locally: " +
                       storage::format_storage_error(storage::StorageError(tx.error())));
        return filed;
    }
    if (filing.tracked) {
        TrackedEmail row = *filing.tracked;
        row.sent_at = format_rfc3339(Instant::now(), UtcSuffix::PlusZero);
        (void)storage::insert_tracked_email(db, row);
    }
    bool answered_queued = false;
    if (filing.answered) {
        auto marked = storage::mark_answered_by_message_id(db, filing.account_id, *filing.answered);
        if (marked && marked->changed > 0)
            log::info(kSendTarget,
                      fmt("Marked original email (message_id={}) as answered", *filing.answered));
        // The server's copies get \Answered through the account's queue, in this same
        // transaction: until it is carried, a sync keeps the local mark instead of the server's
        // flags, and a crash cannot leave the mark without its server change.
        if (marked && filing.imap) {
            for (const std::string& path : marked->folder_paths) {
                sync::SetFlags op{path, *filing.answered, std::nullopt, std::nullopt, true};
                if (auto queued = sync::persist_user_operation(db, filing.account_id, {op}))
                    answered_queued = true;
                else
                    log::warn(
                        kSendTarget,
                        "The answered mark could not be queued for the server: " + queued.error());
            }
        }
    }
    bool stored = false;
    if (filing.local_copy && storage::insert_synced_email(db, *filing.local_copy)) {
        stored = true;
        (void)storage::increment_folder_total_count(db, filing.sent_folder->id);
    }
    if (auto committed = tx->commit(); !committed) {
        log::error(kSendTarget,
                   "The sent message could not be filed locally: " +
                       storage::format_storage_error(storage::StorageError(committed.error())));
        return filed;
    }
    filed.stored_copy = stored;
    filed.answered_queued = answered_queued;
    return filed;
}

void finish_filing(const SendEnvironment& env, const Filing& filing, const Filed& filed) {
    if (filed.stored_copy && env.index) env.index->index({*filing.local_copy});
    if (filed.answered_queued && env.wake_operations) env.wake_operations(filing.account_id);
    if (filing.sent_folder && filing.imap) {
        auto appended = append_to_sent(env, filing);
        if (appended) {
            if (filed.append_entry)
                if (auto db = storage::open_database(env.database))
                    (void)storage::delete_operation(*db, *filed.append_entry);
        } else {
            log::warn(kSendTarget, fmt("Failed to APPEND to Sent: {}", appended.error()));
            if (filed.append_entry) {
                log::info(kSendTarget, "The Sent copy stays queued for the account's worker");
                if (env.wake_operations) env.wake_operations(filing.account_id);
            }
        }
    }
    if (filed.stored_copy && env.events) {
        env.events->emit("email-sent", wire::encode(*filing.local_copy));
        log::info(kSendTarget, "Inserted sent email into local Sent folder");
    }
}

Result<bool, std::string> sent_folder_holds(const SendEnvironment& env, const Filing& filing) {
    if (!filing.sent_folder || !filing.imap) return Err(std::string("no Sent folder to look in"));
    if (!env.host_limiter) return Err(std::string("Sync not yet initialized"));
    auto session =
        sync::connect_with_host_permit(*env.host_limiter, *filing.imap, filing.imap_credentials);
    if (!session) return Err(session.error().display());
    auto there =
        sync::folder_has_message(session->client, filing.sent_folder->path, filing.message_id);
    if (there) (void)imap::imap_logout(session->client);
    return there;
}

Result<std::optional<Email>, std::string> send_email(const SendEnvironment& env,
                                                     const SendEmailArgs& args) {
    auto prepared = prepare_send(env, args);
    if (!prepared) return Err(std::move(prepared.error().text));
    // Filed the moment the server took the message, on a connection opened before: a crash
    // after that keeps the Sent copy.
    auto db = storage::open_database(env.database);
    std::optional<Result<Filed, std::string>> filed;
    auto delivered = deliver_prepared(env, *prepared, [&] {
        if (db)
            filed = file_durably(*db, prepared->filing, /*queue_append=*/true);
        else
            filed = Result<Filed, std::string>(Err(storage::format_storage_error(db.error())));
    });
    if (!delivered) return Err(std::move(delivered.error()));
    Filed done;
    if (filed && *filed) {
        done = **filed;
    } else if (filed) {
        log::error(kSendTarget, "The sent message could not be filed locally: " + filed->error());
    }
    finish_filing(env, prepared->filing, done);
    if (!done.stored_copy) return std::optional<Email>();
    return std::optional<Email>(*prepared->filing.local_copy);
}

namespace {

struct KeptDraftPlace {
    Account account;
    Folder drafts;
};

Result<KeptDraftPlace, std::string> kept_draft_place(storage::Connection& db,
                                                     const Uuid& account_id) {
    auto account = storage::get_account(db, account_id);
    if (!account) return Err(std::string("not found"));
    auto drafts = storage::get_folder_by_special_type(db, account->id, SpecialFolder::Drafts);
    if (!drafts) return Err(storage::format_storage_error(drafts.error()));
    if (!*drafts) return Err(std::string("No Drafts folder to keep the message in"));
    return KeptDraftPlace{std::move(*account), std::move(**drafts)};
}

std::string stored_text(const storage::StorageError& e) {
    return storage::format_storage_error(e);
}

}  // namespace

Result<Uuid, std::string> keep_as_draft(const std::filesystem::path& database,
                                        const SendEmailArgs& args, sync::IndexFeed* index) {
    auto db = storage::open_database(database);
    if (!db) return Err(storage::format_storage_error(db.error()));
    WF_TRY(KeptDraftPlace place, kept_draft_place(*db, args.account_id));
    Email draft = local_email_of(place.account, args, place.drafts.id);
    draft.flags.draft = true;
    // Listed by name, so the draft taken up again finds its files in its server copy; a file
    // that does not decode fails the send itself, and the draft keeps what it can.
    if (auto files = mime::outgoing_files(args.attachments))
        draft.attachments = listed_files(*files);
    if (auto stored = storage::upsert_email(*db, draft); !stored)
        return Err(storage::format_storage_error(stored.error()));
    (void)storage::increment_folder_total_count(*db, place.drafts.id);
    sync::index_stored_row(index, *db, draft.id);
    return draft.id;
}

Result<void, std::string> file_kept_draft(const std::filesystem::path& database, const Uuid& draft,
                                          const SendEmailArgs& args,
                                          const std::function<void(const Uuid&)>& wake) {
    auto db = storage::open_database(database);
    if (!db) return Err(storage::format_storage_error(db.error()));
    WF_TRY(KeptDraftPlace place, kept_draft_place(*db, args.account_id));
    if (!std::holds_alternative<ImapConfig>(place.account.incoming)) return {};
    std::vector<mime::OutgoingAttachment> files;
    if (auto decoded = mime::outgoing_files(args.attachments)) files = std::move(*decoded);
    {
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err(stored_text(storage::StorageError(tx.error())));
        auto row = storage::get_email_by_id(*db, draft);
        if (!row) return Err(stored_text(row.error()));
        sync::NewDraftCopy copy;
        copy.message_id = sync::new_draft_message_id(place.account.email);
        copy.bytes = sync::build_draft_message(*row, copy.message_id, files);
        WF_TRY_VOID(sync::queue_draft_copy(*db, place.account.id, place.drafts, draft, *row,
                                           std::move(copy)));
        if (auto committed = tx->commit(); !committed)
            return Err(stored_text(storage::StorageError(committed.error())));
    }
    log::info(kSendTarget, fmt("The kept draft {} waits in the queue for the server's Drafts",
                               draft.to_string()));
    if (wake) wake(place.account.id);
    return {};
}

void drop_kept_draft(const std::filesystem::path& database, const Uuid& draft,
                     const std::function<void(const Uuid&)>& wake, sync::IndexFeed* index) {
    auto failed = [](const std::string& why) {
        log::error(kSendTarget, "Could not take back a held draft: " + why);
    };
    auto db = storage::open_database(database);
    if (!db) return failed(storage::format_storage_error(db.error()));
    auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
    if (!tx) return failed(stored_text(storage::StorageError(tx.error())));
    auto row = storage::get_email_by_id(*db, draft);
    if (!row) return;  // the user deleted it meanwhile
    if (auto gone = storage::delete_email(*db, draft); !gone)
        return failed(stored_text(gone.error()));
    (void)storage::decrement_folder_total_count(*db, row->folder_id);
    // The user may have opened it in the composer and saved it to the server meanwhile.
    std::optional<Uuid> queued_for;
    auto account = storage::get_account(*db, row->account_id);
    auto folder = storage::get_folder(*db, row->folder_id);
    if (account && folder && std::holds_alternative<ImapConfig>(account->incoming)) {
        auto queued = sync::queue_draft_copy(*db, account->id, *folder, draft, *row, std::nullopt);
        if (!queued) return failed(queued.error());
        if (*queued) queued_for = account->id;
    }
    if (auto committed = tx->commit(); !committed)
        return failed(stored_text(storage::StorageError(committed.error())));
    if (index) index->remove({draft});
    if (queued_for && wake) wake(*queued_for);
}

}  // namespace wf::core::send
