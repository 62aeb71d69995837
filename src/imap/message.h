// Raw RFC 5322 bytes (a header block alone or a whole message) to the stored message record,
// deciding there whether a received message is signed or encrypted. GMime does the MIME work;
// it stays inside message.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "imap/error.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::imap {

// The parsed message, field for field the stored e-mail record (same names, types and order),
// so the store maps it one to one.
struct ParsedAddress {
    std::optional<std::string> name;
    std::string email;
    friend bool operator==(const ParsedAddress&, const ParsedAddress&) = default;
};

struct ParsedAttachment {
    std::string filename;
    std::string mime_type;
    std::uint64_t size_bytes = 0;
    std::optional<std::string> content_id;
    friend bool operator==(const ParsedAttachment&, const ParsedAttachment&) = default;
};

struct ParsedFlags {
    bool seen = false;
    bool starred = false;
    bool answered = false;
    bool draft = false;
    bool deleted = false;
    friend bool operator==(const ParsedFlags&, const ParsedFlags&) = default;
};

enum class ParsedProtocol { Pgp, SMime };
enum class ParsedValidity { Valid, Unknown, Invalid };

struct ParsedEncryption {
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    struct Signed {
        ParsedProtocol protocol = ParsedProtocol::Pgp;
        ParsedValidity validity = ParsedValidity::Unknown;
        std::optional<std::string> signer_email;
        friend bool operator==(const Signed&, const Signed&) = default;
    };
    struct Encrypted {
        ParsedProtocol protocol = ParsedProtocol::Pgp;
        bool decrypted = false;
        friend bool operator==(const Encrypted&, const Encrypted&) = default;
    };
    // Parsing never produces SignedAndEncrypted; the record type has it.
    std::variant<None, Signed, Encrypted> value;
    friend bool operator==(const ParsedEncryption&, const ParsedEncryption&) = default;
};

struct ParsedMessage {
    Uuid id;
    Uuid account_id;
    Uuid folder_id;
    ParsedAddress from;
    std::vector<ParsedAddress> to;
    std::vector<ParsedAddress> cc;
    std::vector<ParsedAddress> bcc;
    std::string subject;
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    Instant date;
    std::vector<ParsedAttachment> attachments;
    ParsedFlags flags;
    std::optional<Instant> snooze_until;
    ParsedEncryption encryption;
    std::optional<std::string> message_id;  // in angle brackets
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> imap_uid;
    bool body_fetched = true;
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
};

// Fails only with Parse "failed to parse email" when the bytes make no message at all. A
// missing or unreadable Date takes `fallback_date`, or the current time without one.
Result<ParsedMessage, ImapError> parse_raw_message(std::string_view raw, const Uuid& account_id,
                                                   const Uuid& folder_id,
                                                   std::optional<Instant> fallback_date);
Result<ParsedMessage, ImapError> parse_raw_message_undated(std::string_view raw,
                                                           const Uuid& account_id,
                                                           const Uuid& folder_id);

// Flag texts (see flag_text) to the five stored flags; exact, case-sensitive.
ParsedFlags map_imap_flags(const std::vector<std::string>& flag_texts);

// Replaces every whole "cid:ID" reference in html (the next character does not continue the
// id) with the data: URI. Exposed for its tests.
std::string replace_cid_reference(std::string_view html, std::string_view content_id,
                                  std::string_view data_uri);

}  // namespace wf::imap
