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

// What a message says and whom it goes to: the part that sending, saving as a draft and
// scheduling share.
struct MessageContent {
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::vector<SendEmailAttachment> attachments;
    std::optional<std::string> in_reply_to;  // Message-ID of the message answered
    std::vector<std::string> references;
    friend bool operator==(const MessageContent&, const MessageContent&) = default;
};

struct SendEmailArgs {
    Uuid account_id;
    MessageContent message;
    std::optional<CryptoOptions> crypto_options;
    std::optional<bool> track_opens;  // only true asks for tracking
    friend bool operator==(const SendEmailArgs&, const SendEmailArgs&) = default;
};

// A draft keeps its files (in the server copy) and the message it answers, so that taking it
// up again continues it.
struct SaveDraftArgs {
    std::string draft_id;  // UUID text, checked by the command ("Invalid draft ID")
    Uuid account_id;
    MessageContent message;
    bool upload_to_imap = false;  // also upload to the account's IMAP Drafts folder
    friend bool operator==(const SaveDraftArgs&, const SaveDraftArgs&) = default;
};

// The message of schedule_email, stored as JSON text in scheduled_emails.raw_email_json and
// sent at its time as send_email sends it (protection and tracking included).
struct ComposeEmail {
    Address from;
    MessageContent message;
    std::optional<CryptoOptions> crypto_options;
    std::optional<bool> track_opens;
    friend bool operator==(const ComposeEmail&, const ComposeEmail&) = default;
};

}  // namespace wf
