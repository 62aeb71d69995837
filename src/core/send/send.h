// Sending one composed message now: the account and its fresh credentials, the attachments,
// protection, tracking, one build of the bytes, SMTP delivery, then (best effort, never failing
// a delivered message) the tracking row, the Sent copy on the server (the delivered bytes
// themselves), the answered mark on the replied message, the local Sent copy and "email-sent".
//
// Filing is durable from the moment the server accepts the message: in one short transaction,
// taken before the SMTP session is even closed, the tracking row, the answered mark and the
// local copy are written and the Sent copy is queued as an operation of the account's queue.
// The copy is then appended at once; when that fails the account's operation worker carries
// it later, with the queue's back-off. Either looks for the Message-ID in Sent first, so the
// copy lands once, also after a crash.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/credentials.h"
#include "core/core_error.h"
#include "core/events.h"
#include "core/sync/host_limiter.h"
#include "core/sync/index_feed.h"
#include "mime/outgoing.h"
#include "model/account.h"
#include "model/compose.h"
#include "model/email.h"
#include "model/folder.h"
#include "model/send_args.h"
#include "smtp/smtp.h"
#include "storage/database.h"
#include "util/result.h"

namespace wf::core::send {

// One message to hand to SMTP: its bytes and envelope.
struct Delivery {
    mime::BuiltMessage message;
};

// Signs and/or encrypts; the first delivery is the one filed as the Sent copy. Encryption to
// Bcc recipients gives them deliveries of their own, so no copy reveals their keys. Errors are
// what the send fails with.
class Protection {
  public:
    virtual ~Protection() = default;
    virtual Result<std::vector<Delivery>, CoreError> protect(
        const CryptoOptions& options, const Account& account,
        const mime::OutgoingMessage& message) = 0;
};

struct SendEnvironment {
    std::filesystem::path database;
    // Open tracking: applies when the send asks for it, it is enabled and a base is set.
    bool tracking_enabled = false;
    std::optional<std::string> tracking_base_url;
    // The running engine's limiter for the Sent APPEND; without one the APPEND is skipped
    // with "Sync not yet initialized".
    std::optional<sync::HostLimiter> host_limiter;
    std::shared_ptr<Protection> protection;  // absent: protection cannot be applied
    EventSink* events = nullptr;
    std::chrono::milliseconds smtp_timeout = smtp::kSmtpTimeout;
    // Tells the account's operation worker that a Sent copy waits for it (none: the worker
    // finds it at its next look at the queue).
    std::function<void(const Uuid&)> wake_operations;
    // Learns of the local Sent copy (null: the search index learns nothing).
    std::shared_ptr<sync::IndexFeed> index;
};

// What is filed once the server accepted the main message.
struct Filing {
    Uuid account_id;
    std::string message_id;  // angle brackets included
    std::string bytes;       // the main message as delivered
    std::optional<Folder> sent_folder;
    std::optional<ImapConfig> imap;  // the account's IMAP server; none for other kinds
    imap::Credentials imap_credentials;
    std::optional<TrackedEmail> tracked;
    std::optional<std::string> answered;  // the Message-ID answered, as the store keeps it
    std::optional<Email> local_copy;      // without a Sent folder none
};

// A send made ready for SMTP: the account, fresh credentials, the built deliveries (the first is
// the main message) and what is filed afterwards.
struct PreparedSend {
    Account account;
    AccountCredentials credentials;
    std::vector<Delivery> deliveries;
    std::size_t to_count = 0;
    bool oauth = false;
    Filing filing;
};

struct PrepareError {
    // Account: missing or unreadable; Credentials: the password or token; Message: the
    // attachments, protection or build (nothing was sent in every case).
    enum class Kind { Account, Credentials, Message } kind;
    CoreError error;  // what send_email rejects with
};

// The Message-ID of a message the sender sends: "<unique@domain>", the domain the sender's own
// (in its IDNA ASCII form), so the ids of one's mail say whose they are; "localhost" for an
// address without a usable domain.
std::string sender_message_id(const Uuid& unique, std::string_view sender_email);

// Everything before delivery. `message_id` (angle brackets included) is used when given, else a
// fresh one is made for the account's address.
Result<PreparedSend, PrepareError> prepare_send(const SendEnvironment& env,
                                                const SendEmailArgs& args,
                                                std::optional<std::string> message_id = {});

// Delivers the main message, then any Bcc copies. `accepted` runs the moment the server has
// accepted the main message, before the session is closed; `before_end` just before the server
// can have it (SmtpTransport::send; false abandons the send). The error is send_email's: the
// SMTP error, shown after "SMTP: ".
Result<void, CoreError> deliver_prepared(const SendEnvironment& env, const PreparedSend& send,
                                         const std::function<void()>& accepted = {},
                                         const std::function<bool()>& before_end = {});

struct Filed {
    std::optional<std::string> append_entry;  // the queued Sent APPEND
    bool stored_copy = false;
    bool answered_queued = false;  // the answered mark waits in the account's queue
};

// The durable half of filing, on a connection the caller opened before the delivery. First one
// short transaction: `also` (a failure there rolls it back and is the error) and, with
// `queue_append`, the Sent APPEND queued for the account's worker. Then a second one: the
// tracking row, the answered mark (queued for the server as well) and the local copy (its
// failure is logged; stored_copy false). The error is the store's, or `also`'s.
Result<Filed, CoreError> file_durably(
    storage::Connection& db, const Filing& filing, bool queue_append,
    const std::function<Result<void, CoreError>(storage::Connection&)>& also = {});

// The rest of filing: the Sent APPEND now (its queue entry removed once it landed, the worker
// woken when it did not), then "email-sent" when the local copy was stored.
void finish_filing(const SendEnvironment& env, const Filing& filing, const Filed& filed);

// Whether the account's Sent folder on the server already holds `message_id`; an error when
// that cannot be told (no engine limiter, no connection, no Sent folder to look in).
Result<bool, CoreError> sent_folder_holds(const SendEnvironment& env, const Filing& filing);

// The send; the error is what the command rejects with. On success, the local Sent copy when one
// was stored.
Result<std::optional<Email>, CoreError> send_email(const SendEnvironment& env,
                                                   const SendEmailArgs& args);

// Delivers one built message over the account's SMTP configuration. Logs under wrenfold_smtp.
// `accepted` runs once the server took the message, before QUIT; `before_end` as in
// SmtpTransport::send.
Result<void, smtp::SmtpError> deliver_smtp(const SmtpConfig& config,
                                           const smtp::SmtpCredential& credential,
                                           const mime::BuiltMessage& message, std::size_t to_count,
                                           std::chrono::milliseconds timeout,
                                           const std::function<void()>& accepted = {},
                                           const std::function<bool()>& before_end = {});

// The sender as the account writes it: its address and its name.
Address account_sender(const Account& account);

// The plain message of the send arguments (attachments decoded; a text that is not base64
// fails with "Attachment {name} is not valid base64", a BadInput error).
Result<mime::OutgoingMessage, CoreError> outgoing_from_args(const Account& account,
                                                            const SendEmailArgs& args);

// The files' names, types and sizes as the store lists them (inline images with their ids).
std::vector<Attachment> listed_files(const std::vector<mime::OutgoingAttachment>& files);

// The stored form of what `from` wrote, filed locally in a folder of the account (the Sent copy,
// a kept draft, a cancelled scheduled message): seen, its body at hand. The callers add what
// differs.
Email local_email_of(const Uuid& account_id, const Address& from, const MessageContent& message,
                     const Uuid& folder);

// A local draft of the send arguments in the account's Drafts folder, with the names of its
// files (kept while a delayed send waits, or when it cannot go out); the draft's id, or the
// error (the store's shown bare, "not found" for the account, "No Drafts folder to keep the
// message in").
Result<Uuid, CoreError> keep_as_draft(const std::filesystem::path& database,
                                      const SendEmailArgs& args, sync::IndexFeed* index = nullptr);
// The kept draft's copy, built from the send arguments (with its files), queued for the server's
// Drafts folder as a draft left in the composer is; `wake` tells the account's worker. The
// message could not go out: the draft now stands for it, here and on the server.
Result<void, CoreError> file_kept_draft(const std::filesystem::path& database, const Uuid& draft,
                                        const SendEmailArgs& args,
                                        const std::function<void(const Uuid&)>& wake = {});
// Takes back a draft keep_as_draft made (the message it held went out, or was cancelled),
// together with any copy of it on the server or waiting to be filed there.
void drop_kept_draft(const std::filesystem::path& database, const Uuid& draft,
                     const std::function<void(const Uuid&)>& wake = {},
                     sync::IndexFeed* index = nullptr);

}  // namespace wf::core::send
