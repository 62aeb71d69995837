// What the front end sends to send, save or schedule a message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/email.h"
#include "util/uuid.h"

namespace wf {

// A file attached to an outgoing message, as the front end sends it.
struct SendEmailAttachment {
    std::string filename;
    std::string mime_type;  // as given; not checked when read
    std::string data;       // base64, decoded only when the message is built
    // Set for an inline image: the HTML refers to it as "cid:<content_id>".
    std::optional<std::string> content_id;
    friend bool operator==(const SendEmailAttachment&, const SendEmailAttachment&) = default;
};

struct CryptoOptions {
    std::string protocol;  // free text: "pgp" or "smime" in any letter case is understood
    bool sign = false;
    bool encrypt = false;
    std::optional<std::string> signing_fingerprint;
    friend bool operator==(const CryptoOptions&, const CryptoOptions&) = default;
};

struct SendEmailArgs {
    Uuid account_id;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<SendEmailAttachment> attachments;
    std::optional<CryptoOptions> crypto_options;
    std::optional<std::string> in_reply_to;  // Message-ID of the message answered
    std::vector<std::string> references;
    std::optional<bool> track_opens;  // only true asks for tracking
    friend bool operator==(const SendEmailArgs&, const SendEmailArgs&) = default;
};

struct SaveDraftArgs {
    std::string draft_id;  // UUID text, checked by the command ("Invalid draft ID")
    Uuid account_id;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    bool upload_to_imap = false;  // also upload to the account's IMAP Drafts folder
    // What a draft keeps so that taking it up again continues it: its files (in the server copy)
    // and the message it answers. Read from keys of their own beside the ones above.
    std::vector<SendEmailAttachment> attachments;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    friend bool operator==(const SaveDraftArgs&, const SaveDraftArgs&) = default;
};

// The message of schedule_email; stored as JSON text in scheduled_emails.raw_email_json.
// Attachments, protection, reply headers and tracking are kept too (absent when not given).
struct ComposeEmail {
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    // Sent at the tick as send_email sends them.
    std::vector<SendEmailAttachment> attachments;
    std::optional<CryptoOptions> crypto_options;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<bool> track_opens;
    friend bool operator==(const ComposeEmail&, const ComposeEmail&) = default;
};

// The same stored message as the scheduled-send service reads it.
struct ScheduledEmailPayload {
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<SendEmailAttachment> attachments;
    std::optional<CryptoOptions> crypto_options;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<bool> track_opens;
    friend bool operator==(const ScheduledEmailPayload&, const ScheduledEmailPayload&) = default;
};

}  // namespace wf
