// A stored message and the records it is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/time.h"
#include "util/uuid.h"

namespace wf {

struct Address {
    std::optional<std::string> name;
    std::string email;
    friend bool operator==(const Address&, const Address&) = default;
};

struct Attachment {
    std::string filename;
    std::string mime_type;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> content_id;  // what a "cid:" link in the HTML body names
    friend bool operator==(const Attachment&, const Attachment&) = default;
};

// The reduced reading of an attachment that the attachment statistics need.
struct Att {
    std::string filename;
    std::string mime_type;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> content_id;
    friend bool operator==(const Att&, const Att&) = default;
};

// True when the attachment has a content id and a MIME type beginning with "image/"
// (byte for byte, lower case): an image the HTML body shows, not a file the user attached.
bool is_inline_image(const Attachment& a);
bool is_inline_image(const std::optional<std::string>& content_id, std::string_view mime_type);
// True when at least one attachment is a file to its reader: not an image that the HTML body
// shows. What the paperclip, the "has attachments" filters, the statistics and the rules count.
bool has_real_attachment(const std::vector<Attachment>& attachments);

struct EmailFlags {
    bool seen = false;
    bool starred = false;
    bool answered = false;
    bool draft = false;
    bool deleted = false;
    friend bool operator==(const EmailFlags&, const EmailFlags&) = default;
};

enum class CryptoProtocol { Pgp, SMime };
enum class SignatureValidity { Valid, Unknown, Invalid };

struct EncryptionStatus {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    struct Signed {
        CryptoProtocol protocol = CryptoProtocol::Pgp;
        SignatureValidity validity = SignatureValidity::Unknown;
        std::optional<std::string> signer_email;
        friend bool operator==(const Signed&, const Signed&) = default;
    };
    struct Encrypted {
        CryptoProtocol protocol = CryptoProtocol::Pgp;
        bool decrypted = false;
        friend bool operator==(const Encrypted&, const Encrypted&) = default;
    };
    struct SignedAndEncrypted {
        CryptoProtocol protocol = CryptoProtocol::Pgp;
        bool decrypted = false;
        std::optional<SignatureValidity> validity;
        std::optional<std::string> signer_email;
        friend bool operator==(const SignedAndEncrypted&, const SignedAndEncrypted&) = default;
    };
    std::variant<None, Signed, Encrypted, SignedAndEncrypted> value;
    friend bool operator==(const EncryptionStatus&, const EncryptionStatus&) = default;
};

// One stored message, fields in the order the front end receives them.
struct Email {
    Uuid id;
    Uuid account_id;
    Uuid folder_id;
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    Instant date;
    std::vector<Attachment> attachments;
    EmailFlags flags;
    std::optional<Instant> snooze_until;
    EncryptionStatus encryption;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::uint64_t size = 0;  // 0 until known
    std::optional<std::uint32_t> imap_uid;
    bool body_fetched = false;
    std::optional<std::string> read_receipt_to;
    std::optional<std::string> thread_id;
    std::vector<std::string> keywords;
    std::string snippet;
    std::string bodystructure;
    std::optional<std::vector<std::uint8_t>> raw_encrypted_body;
    std::optional<std::string> list_unsubscribe;
    std::optional<std::string> precedence;
    std::optional<std::string> x_mailer;
    std::optional<std::string> x_campaign;
    friend bool operator==(const Email&, const Email&) = default;
};

// A message stored from its header block alone cannot list its attachments yet. When the header
// announces the form mail with attachments takes (a top-level Content-Type multipart/mixed),
// `bodystructure` holds kAnnouncedAttachments, and the message counts as having attachments until
// its body is stored: the body's own attachment list then decides, and the writers of bodies clear
// the announcement.
inline constexpr std::string_view kAnnouncedAttachments = "multipart/mixed";
bool announces_attachments(const Email& e);
// A real attachment listed, or one announced before the body is known: what the list's
// paperclip, the statistics, the rules and the index go by.
bool shows_attachments(const Email& e);

// The inbox-shield category of a message; a message without a stored category is Personal.
enum class EmailCategory { Personal, Newsletter, Marketing, Transactional };

// "personal", "newsletter", "marketing" or "transactional": the bare word stored in
// email_categories.category and bound wherever a statement takes a category.
std::string_view email_category_sql_text(EmailCategory c);
// The words of the categories the inbox shield keeps out of the inbox: newsletter, marketing.
const std::vector<std::string>& shield_category_words();
// The category whose word equals text exactly (case matters); none for any other text.
std::optional<EmailCategory> parse_email_category_word(std::string_view text);

}  // namespace wf
