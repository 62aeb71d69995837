// Sending one composed message now: the account and its fresh credentials, the attachments,
// protection, tracking, one build of the bytes, SMTP delivery, then (best effort, never failing
// a delivered message) the tracking row, the Sent copy on the server (the delivered bytes
// themselves), the answered mark on the replied message, the local Sent copy and "email-sent".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/sync/host_limiter.h"
#include "mime/outgoing.h"
#include "model/account.h"
#include "model/email.h"
#include "model/send_args.h"
#include "smtp/smtp.h"
#include "util/result.h"

namespace wf::core::send {

// One message to hand to SMTP: its bytes and envelope.
struct Delivery {
    mime::BuiltMessage message;
};

// Signs and/or encrypts; the first delivery is the one filed as the Sent copy. Encryption to
// Bcc recipients gives them deliveries of their own, so no copy reveals their keys. Errors are
// the texts the send fails with.
class Protection {
  public:
    virtual ~Protection() = default;
    virtual Result<std::vector<Delivery>, std::string> protect(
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
    std::string message_id_domain = "wrenfold.local";
    std::chrono::milliseconds smtp_timeout = smtp::kSmtpTimeout;
};

// The send; the error text is what the command rejects with. On success, the local Sent copy
// when one was stored.
Result<std::optional<Email>, std::string> send_email(const SendEnvironment& env,
                                                     const SendEmailArgs& args);

// Delivers one built message over the account's SMTP configuration. Logs under wrenfold_smtp.
Result<void, smtp::SmtpError> deliver_smtp(const SmtpConfig& config,
                                           const smtp::SmtpCredential& credential,
                                           const mime::BuiltMessage& message, std::size_t to_count,
                                           std::chrono::milliseconds timeout);

// The sender as the account writes it: its address and its name.
Address account_sender(const Account& account);

// The plain message of the send arguments (attachments decoded; a text that is not base64
// fails with "Attachment {name} is not valid base64").
Result<mime::OutgoingMessage, std::string> outgoing_from_args(const Account& account,
                                                              const SendEmailArgs& args);

// A local draft of the send arguments in the account's Drafts folder (kept when a delayed
// send cannot go out); the draft's id, or the error text.
Result<Uuid, std::string> keep_as_draft(const std::filesystem::path& database,
                                        const SendEmailArgs& args);
// Takes back a draft keep_as_draft made (the message it held went out, or was cancelled).
void drop_kept_draft(const std::filesystem::path& database, const Uuid& draft);

}  // namespace wf::core::send
