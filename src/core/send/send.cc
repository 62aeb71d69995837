#include "core/send/send.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "core/accounts/credentials.h"
#include "core/queue/draft_copy.h"
#include "core/queue/operation_worker.h"
#include "core/queue/sent_copy.h"
#include "core/send/tracking.h"
#include "core/unkept_write.h"
#include "crypto/address.h"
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

// No engine runs yet to lend its connection limiter; it may later.
CoreError sync_not_initialized() {
    return CoreError::not_running("Sync not yet initialized")
        .with_category(ErrorCategory::Transient);
}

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

// A store's error shown bare, as the send answers it.
CoreError store_failure(storage::StorageError e) {
    return CoreError::from(std::move(e)).without_prefix();
}

// Whatever the store says about the account, the send answers "not found".
CoreError account_not_found() {
    return CoreError::missing("not found");
}

Result<Account, CoreError> load_account(const std::filesystem::path& database, const Uuid& id) {
    auto db = storage::open_database(database);
    if (!db) return Err(store_failure(std::move(db).error()));
    auto account = storage::get_account(*db, id);
    if (!account) return Err(account_not_found());
    return std::move(*account);
}

// The cause itself: the keyring's error after "keyring: ", a refused token refresh bare.
CoreError credential_failure(const CredentialError& e) {
    if (e.key_store || e.oauth) return e.cause_error().with_category(e.category());
    return CoreError::keyring(e.cause()).with_category(e.category());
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
Result<void, CoreError> append_to_sent(const SendEnvironment& env, const Filing& filing) {
    if (!env.host_limiter) return Err(sync_not_initialized());
    constexpr int kAttempts = 3;
    CoreError error = CoreError::internal({});
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        auto session = sync::connect_with_host_permit(*env.host_limiter, *filing.imap,
                                                      filing.imap_credentials);
        if (!session) {
            error = std::move(session).error();
            if (!error.is_transient()) break;
            continue;
        }
        auto filed = queue::file_copy_once(session->client, filing.sent_folder->path,
                                           filing.message_id, "(\\Seen)", filing.bytes);
        if (filed) {
            (void)imap::imap_logout(session->client);
            log::info(kSendTarget, "Appended sent message to IMAP Sent folder");
            return {};
        }
        error = std::move(filed).error();
        // A NO or BAD keeps the session; a lost connection or a time-out ends it.
        if (session->client.has_session()) break;
        log::warn(kSendTarget, fmt("APPEND to Sent failed (attempt {} of {}): {}", attempt,
                                   kAttempts, error.display()));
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

Email local_email_of(const Uuid& account_id, const Address& from, const MessageContent& message,
                     const Uuid& folder) {
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = account_id;
    e.folder_id = folder;
    e.from = from;
    e.to = message.to;
    e.cc = message.cc;
    e.bcc = message.bcc;
    e.subject = message.subject;
    e.body_text = message.body_text;
    e.body_html = message.body_html;
    e.date = Instant::now();
    e.flags.seen = true;
    e.body_fetched = true;
    e.in_reply_to = message.in_reply_to;
    e.references = message.references;
    return e;
}

Result<mime::OutgoingMessage, CoreError> outgoing_from_args(const Account& account,
                                                            const SendEmailArgs& args) {
    const MessageContent& message = args.message;
    mime::OutgoingMessage m;
    m.from = account_sender(account);
    m.to = message.to;
    m.cc = message.cc;
    m.bcc = message.bcc;
    m.subject = message.subject;
    m.body_text = message.body_text;
    m.body_html = message.body_html;
    if (message.in_reply_to) m.in_reply_to = bracketed(*message.in_reply_to);
    for (const auto& r : message.references) m.references.push_back(bracketed(r));
    auto files = mime::outgoing_files(message.attachments);
    if (!files) return Err(CoreError::bad_request(files.error().display()));
    m.attachments = std::move(files).value();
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
        return Err(smtp::SmtpError::send(e.display()).caused_by(e));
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

std::string sender_message_id(const Uuid& unique, std::string_view sender_email) {
    const std::size_t at = sender_email.rfind('@');
    std::optional<std::string> domain;
    if (at != std::string_view::npos && at + 1 < sender_email.size())
        domain = crypto::idna_domain_to_ascii(sender_email.substr(at + 1), /*std3=*/true);
    return "<" + unique.to_string() + "@" + (domain && !domain->empty() ? *domain : "localhost") +
           ">";
}

Result<PreparedSend, PrepareError> prepare_send(const SendEnvironment& env,
                                                const SendEmailArgs& args,
                                                std::optional<std::string> message_id) {
    using Kind = PrepareError::Kind;
    auto account = load_account(env.database, args.account_id);
    if (!account) return Err(PrepareError{Kind::Account, std::move(account).error()});
    auto made = outgoing_from_args(*account, args);
    if (!made) return Err(PrepareError{Kind::Message, std::move(made).error()});
    mime::OutgoingMessage outgoing = std::move(*made);

    const bool protect =
        args.crypto_options && (args.crypto_options->sign || args.crypto_options->encrypt);
    if (protect) {
        const std::string protocol = lowered(args.crypto_options->protocol);
        if (protocol != "pgp" && protocol != "smime")
            return Err(PrepareError{Kind::Message,
                                    CoreError::bad_request(fmt("Unknown crypto protocol: {}",
                                                               args.crypto_options->protocol))});
        if (!env.protection)
            return Err(PrepareError{Kind::Message,
                                    CoreError::unsupported("Message protection is not available")});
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
    if (!message_id) message_id = sender_message_id(Uuid::random_v4(), account->email);
    outgoing.message_id = *message_id;

    PreparedSend p;
    // One build: the bytes delivered are the bytes filed in Sent.
    if (protect) {
        auto protected_deliveries =
            env.protection->protect(*args.crypto_options, *account, outgoing);
        if (!protected_deliveries)
            return Err(PrepareError{Kind::Message, std::move(protected_deliveries).error()});
        p.deliveries = std::move(*protected_deliveries);
    } else {
        auto built = mime::build_message(outgoing);
        if (!built)
            return Err(PrepareError{Kind::Message,
                                    CoreError::from(smtp::SmtpError::build(built.error().text()))});
        p.deliveries.push_back({std::move(*built)});
    }
    if (p.deliveries.empty())
        return Err(PrepareError{Kind::Message,
                                CoreError::from(smtp::SmtpError::build("nothing to deliver"))});

    log::info(kSendTarget, fmt("Sending email from {} to {} recipients, subject: \"{}\"",
                               account->email, args.message.to.size(), args.message.subject));
    auto credentials = resolve_account_credentials(*account);
    if (!credentials)
        return Err(PrepareError{Kind::Credentials, credential_failure(credentials.error())});
    p.oauth = credentials->smtp.kind == smtp::SmtpCredential::Kind::OAuth2;
    p.credentials = std::move(*credentials);
    p.to_count = args.message.to.size();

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
        row.subject = args.message.subject;
        for (const auto& a : args.message.to)
            row.recipients += (row.recipients.empty() ? "" : ", ") + a.email;
        f.tracked = std::move(row);
    }
    f.answered = args.message.in_reply_to;
    if (f.sent_folder) {
        Email copy =
            local_email_of(account->id, account_sender(*account), args.message, f.sent_folder->id);
        copy.attachments = listed_files(outgoing.attachments);
        copy.message_id = *message_id;
        copy.size = f.bytes.size();
        copy.snippet = args.message.body_text ? first_chars(*args.message.body_text, 120) : "";
        f.local_copy = std::move(copy);
    }
    p.account = std::move(*account);
    return p;
}

Result<void, CoreError> deliver_prepared(const SendEnvironment& env, const PreparedSend& send,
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
        if (i == 0) return Err(CoreError::from(std::move(sent).error()));
    }
    log::info(kSendTarget, "Email sent successfully via SMTP");
    return {};
}

Result<Filed, CoreError> file_durably(
    storage::Connection& db, const Filing& filing, bool queue_append,
    const std::function<Result<void, CoreError>(storage::Connection&)>& also) {
    Filed filed;
    {
        // What must not be lost or done twice, as short as it can be: the caller's mark and the
        // Sent copy queued.
        auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err(CoreError::from(storage::StorageError(std::move(tx).error())));
        if (also) WF_TRY_VOID(also(db));
        if (queue_append && filing.sent_folder && filing.imap) {
            auto queued = queue::persist_user_operation(
                db, filing.account_id,
                queue::BucketOp{queue::AppendMessage{filing.sent_folder->path, filing.message_id,
                                                     "(\\Seen)", filing.bytes}});
            if (queued)
                filed.append_entry = std::move(*queued);
            else
                log::warn(kSendTarget,
                          "The Sent copy could not be queued: " + queued.error().display());
        }
        if (auto committed = tx->commit(); !committed)
            return Err(CoreError::from(storage::StorageError(std::move(committed).error())));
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
        warn_if_unkept(kSendTarget, storage::insert_tracked_email(db, row),
                       "Sent message not recorded for read tracking; its opens are not shown");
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
                queue::SetFlags op{path, *filing.answered, std::nullopt, std::nullopt, true};
                if (auto queued = queue::persist_user_operation(db, filing.account_id, {op}))
                    answered_queued = true;
                else
                    log::warn(kSendTarget,
                              "The answered mark could not be queued for the server: " +
                                  queued.error().display());
            }
        }
    }
    bool stored = false;
    if (filing.local_copy && storage::insert_synced_email(db, *filing.local_copy)) {
        stored = true;
        // The copy and its count are kept together or not at all: the next sync brings the
        // copy either way.
        if (auto counted = storage::update_folder_counts(
                db, storage::folder_counts::RowsChanged{filing.sent_folder->id, 0, 1});
            !counted) {
            log::error(kSendTarget, "The sent message could not be filed locally: " +
                                        storage::format_storage_error(counted.error()));
            return filed;
        }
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
                warn_if_unkept(kSendTarget,
                               write_on_own_connection(env.database,
                                                       [&](storage::Connection& db) {
                                                           return storage::delete_operation(
                                                               db, *filed.append_entry);
                                                       }),
                               "Sent copy filed, its queue entry kept; the account's worker "
                               "finds the copy in place");
        } else {
            log::warn(kSendTarget, fmt("Failed to APPEND to Sent: {}", appended.error().display()));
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

Result<bool, CoreError> sent_folder_holds(const SendEnvironment& env, const Filing& filing) {
    if (!filing.sent_folder || !filing.imap)
        return Err(CoreError::missing("no Sent folder to look in"));
    if (!env.host_limiter) return Err(sync_not_initialized());
    auto session =
        sync::connect_with_host_permit(*env.host_limiter, *filing.imap, filing.imap_credentials);
    if (!session) return Err(std::move(session).error());
    auto there =
        queue::folder_has_message(session->client, filing.sent_folder->path, filing.message_id);
    if (there) (void)imap::imap_logout(session->client);
    return there;
}

Result<std::optional<Email>, CoreError> send_email(const SendEnvironment& env,
                                                   const SendEmailArgs& args) {
    auto prepared = prepare_send(env, args);
    if (!prepared) return Err(std::move(prepared.error().error));
    // Filed the moment the server took the message, on a connection opened before: a crash
    // after that keeps the Sent copy.
    auto db = storage::open_database(env.database);
    std::optional<Result<Filed, CoreError>> filed;
    auto delivered = deliver_prepared(env, *prepared, [&] {
        if (db)
            filed = file_durably(*db, prepared->filing, /*queue_append=*/true);
        else
            filed = Result<Filed, CoreError>(Err(CoreError::from(db.error())));
    });
    if (!delivered) return Err(std::move(delivered).error());
    Filed done;
    if (filed && *filed) {
        done = **filed;
    } else if (filed) {
        log::error(kSendTarget,
                   "The sent message could not be filed locally: " + filed->error().text());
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

Result<KeptDraftPlace, CoreError> kept_draft_place(storage::Connection& db,
                                                   const Uuid& account_id) {
    auto account = storage::get_account(db, account_id);
    if (!account) return Err(account_not_found());
    auto drafts = storage::get_folder_by_special_type(db, account->id, SpecialFolder::Drafts);
    if (!drafts) return Err(store_failure(std::move(drafts).error()));
    if (!*drafts) return Err(CoreError::missing("No Drafts folder to keep the message in"));
    return KeptDraftPlace{std::move(*account), std::move(**drafts)};
}

}  // namespace

Result<Uuid, CoreError> keep_as_draft(const std::filesystem::path& database,
                                      const SendEmailArgs& args, sync::IndexFeed* index) {
    auto db = storage::open_database(database);
    if (!db) return Err(store_failure(std::move(db).error()));
    WF_TRY(KeptDraftPlace place, kept_draft_place(*db, args.account_id));
    Email draft = local_email_of(place.account.id, account_sender(place.account), args.message,
                                 place.drafts.id);
    draft.flags.draft = true;
    // Listed by name, so the draft taken up again finds its files in its server copy; a file
    // that does not decode fails the send itself, and the draft keeps what it can.
    if (auto files = mime::outgoing_files(args.message.attachments))
        draft.attachments = listed_files(*files);
    auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
    if (!tx) return Err(store_failure(storage::StorageError(std::move(tx).error())));
    if (auto written = storage::upsert_email(*db, draft); !written)
        return Err(store_failure(std::move(written).error()));
    if (auto counted = storage::update_folder_counts(
            *db, storage::folder_counts::RowsChanged{place.drafts.id, 0, 1});
        !counted)
        return Err(store_failure(std::move(counted).error()));
    if (auto committed = tx->commit(); !committed)
        return Err(store_failure(storage::StorageError(std::move(committed).error())));
    sync::index_stored_row(index, *db, draft.id);
    return draft.id;
}

Result<void, CoreError> file_kept_draft(const std::filesystem::path& database, const Uuid& draft,
                                        const SendEmailArgs& args,
                                        const std::function<void(const Uuid&)>& wake) {
    auto db = storage::open_database(database);
    if (!db) return Err(store_failure(std::move(db).error()));
    WF_TRY(KeptDraftPlace place, kept_draft_place(*db, args.account_id));
    if (!std::holds_alternative<ImapConfig>(place.account.incoming)) return {};
    std::vector<mime::OutgoingAttachment> files;
    if (auto decoded = mime::outgoing_files(args.message.attachments)) files = std::move(*decoded);
    {
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) return Err(store_failure(storage::StorageError(std::move(tx).error())));
        auto row = storage::get_email_by_id(*db, draft);
        if (!row) return Err(store_failure(std::move(row).error()));
        queue::NewDraftCopy copy;
        copy.message_id = queue::new_draft_message_id(place.account.email);
        copy.bytes = queue::build_draft_message(*row, copy.message_id, files);
        WF_TRY_VOID(queue::queue_draft_copy(*db, place.account.id, place.drafts, draft, *row,
                                            std::move(copy)));
        if (auto committed = tx->commit(); !committed)
            return Err(store_failure(storage::StorageError(std::move(committed).error())));
    }
    log::info(kSendTarget, fmt("The kept draft {} waits in the queue for the server's Drafts",
                               draft.to_string()));
    if (wake) wake(place.account.id);
    return {};
}

void drop_kept_draft(const std::filesystem::path& database, const Uuid& draft,
                     const std::function<void(const Uuid&)>& wake, sync::IndexFeed* index) {
    auto failed = [](const CoreError& why) {
        log::error(kSendTarget, "Could not take back a held draft: " + why.display());
    };
    auto db = storage::open_database(database);
    if (!db) return failed(store_failure(std::move(db).error()));
    auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
    if (!tx) return failed(store_failure(storage::StorageError(std::move(tx).error())));
    auto row = storage::get_email_by_id(*db, draft);
    if (!row) return;  // the user deleted it meanwhile
    if (auto gone = storage::delete_email(*db, draft); !gone)
        return failed(store_failure(std::move(gone).error()));
    if (auto counted = storage::update_folder_counts(
            *db, storage::folder_counts::RowsChanged{row->folder_id, 0, -1});
        !counted)
        return failed(store_failure(std::move(counted).error()));
    // The user may have opened it in the composer and saved it to the server meanwhile.
    std::optional<Uuid> queued_for;
    auto account = storage::get_account(*db, row->account_id);
    auto folder = storage::get_folder(*db, row->folder_id);
    if (account && folder && std::holds_alternative<ImapConfig>(account->incoming)) {
        auto queued = queue::queue_draft_copy(*db, account->id, *folder, draft, *row, std::nullopt);
        if (!queued) return failed(queued.error());
        if (*queued) queued_for = account->id;
    }
    if (auto committed = tx->commit(); !committed)
        return failed(store_failure(storage::StorageError(std::move(committed).error())));
    if (index) index->remove({draft});
    if (queued_for && wake) wake(*queued_for);
}

}  // namespace wf::core::send
