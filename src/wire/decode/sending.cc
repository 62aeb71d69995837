/*
 * Reads the JSON of messages to send, save as drafts or schedule, writes it back, and turns some
 * of the fields into what a send needs. Compile-time field tables describe each record, and the
 * three message records share one block of keys for addressing, subject and bodies. The readers
 * and forms pass a table's spec to the json layer, and list and optional codecs call the forms for
 * nested records. Reading keeps attachment data, media type and crypto protocol as plain text; the
 * functions after the readers judge them later and report a WireError of their own.
 */
#include "wire/decode/sending.h"

#include <array>

#include "util/base64.h"
#include "util/strings.h"
#include "wire/decode/detail.h"

namespace wf::wire {
namespace {

using json::Decoded;
using json::defaulted;
using json::omitted_at_default;
using json::optional_field;
using json::required;
using json::Value;

constexpr json::Field<Address> kAddressFields[] = {
    optional_field<&Address::name>("name"),
    required<&Address::email>("email"),
};
constexpr json::RecordSpec<Address> kAddressSpec{"struct Address", kAddressFields};

// Lists of addresses and files are also read from stored text, so they use the text-capable
// list codec.
using AddressList = json::ListCodec<AddressForm>;

// The data member holds the base64 text as received. Bad base64 therefore passes this reader and
// is found only by decode_send_email_attachment.
constexpr json::Field<SendEmailAttachment> kAttachmentFields[] = {
    required<&SendEmailAttachment::filename>("filename"),
    required<&SendEmailAttachment::mime_type>("mimeType"),
    required<&SendEmailAttachment::data>("data"),
    omitted_at_default<&SendEmailAttachment::content_id>("contentId"),  // an inline image's
};
constexpr json::RecordSpec<SendEmailAttachment> kAttachmentSpec{"struct SendEmailAttachment",
                                                                kAttachmentFields};
using AttachmentList = json::ListCodec<SendEmailAttachmentForm>;

// The protocol key must be present even when sign and encrypt are both false, but its text is not
// judged here; requested_crypto_protocol does that.
constexpr json::Field<CryptoOptions> kCryptoFields[] = {
    required<&CryptoOptions::protocol>("protocol"),
    required<&CryptoOptions::sign>("sign"),
    required<&CryptoOptions::encrypt>("encrypt"),
    optional_field<&CryptoOptions::signing_fingerprint>("signingFingerprint"),
};
constexpr json::RecordSpec<CryptoOptions> kCryptoSpec{"struct CryptoOptions", kCryptoFields};
using OptionalCrypto = json::OptionalCodec<CryptoOptionsForm>;

// The keys of the message content stand beside the record's own, in one object.
using MC = MessageContent;
// Reaches a member of the message inside record R, so that keys lying flat in the JSON object fill
// a nested struct. It works only for records whose content member is called message.
template <class R, auto Member>
constexpr auto of_message = json::nested_member<&R::message, Member>;

// Addressing, subject and bodies: the same six keys in every record that carries a message.
template <class R>
constexpr std::array<json::Field<R>, 6> kMessageHeadFields = {
    required<of_message<R, &MC::to>, AddressList>("to"),
    required<of_message<R, &MC::cc>, AddressList>("cc"),
    required<of_message<R, &MC::bcc>, AddressList>("bcc"),
    required<of_message<R, &MC::subject>>("subject"),
    optional_field<of_message<R, &MC::body_text>>("bodyText"),
    optional_field<of_message<R, &MC::body_html>>("bodyHtml"),
};

using SE = SendEmailArgs;
// Positions in the array form follow this order: accountId is 0, the shared head takes 1 to 6, and
// attachments to trackOpens take 7 to 11. A key added to the shared head would shift all that
// follow it, here and in the two other message records.
constexpr auto kSendFields = json::join_fields(
    std::array{required<&SE::account_id>("accountId")}, kMessageHeadFields<SE>,
    std::array{
        defaulted<of_message<SE, &MC::attachments>, AttachmentList>("attachments"),
        optional_field<&SE::crypto_options, OptionalCrypto>("cryptoOptions"),
        optional_field<of_message<SE, &MC::in_reply_to>>("inReplyTo"),
        defaulted<of_message<SE, &MC::references>>("references"),
        defaulted<&SE::track_opens>("trackOpens"),
    });
constexpr json::RecordSpec<SE> kSendSpec{"struct SendEmailArgs", kSendFields};

using SD = SaveDraftArgs;
// Nine fields: draftId 0, accountId 1, the shared head 2 to 7, uploadToImap 8.
constexpr auto kDraftFields = json::join_fields(
    std::array{required<&SD::draft_id>("draftId"), required<&SD::account_id>("accountId")},
    kMessageHeadFields<SD>, std::array{required<&SD::upload_to_imap>("uploadToImap")});
constexpr json::RecordSpec<SD> kDraftSpec{"struct SaveDraftArgs", kDraftFields};
// Keys the composer adds for what a draft keeps, read from the same object after the record
// above, so the record's own form (its array form and its messages) stays as it is.
constexpr json::Field<SD> kDraftKeepsFields[] = {
    defaulted<of_message<SD, &MC::attachments>, AttachmentList>("attachments"),
    optional_field<of_message<SD, &MC::in_reply_to>>("inReplyTo"),
    defaulted<of_message<SD, &MC::references>>("references"),
};
// Bears the same record name as kDraftSpec, so an error in one of these keys names the record the
// caller knows.
constexpr json::RecordSpec<SD> kDraftKeepsSpec{"struct SaveDraftArgs", kDraftKeepsFields};

// Second pass over a draft that has already been read. An error from the first pass is returned
// untouched, so it takes precedence over one in the extra keys, and an array is returned as it is
// because it has no keys to look up. A bad extra key fails the whole draft.
Decoded<SD> with_draft_keeps(Decoded<SD> args, const Value& v) {
    if (!args || !json::is_object(v)) return args;
    // This spec knows three keys and passes over the others. The result is a SaveDraftArgs with
    // only those three members read, which is why they are moved over one by one: returning it
    // whole would lose the draft's ids, addresses and bodies.
    auto keeps = json::read_record_map(v, kDraftKeepsSpec);
    if (!keeps) return Err{std::move(keeps).error()};
    args->message.attachments = std::move(keeps->message.attachments);
    args->message.in_reply_to = std::move(keeps->message.in_reply_to);
    args->message.references = std::move(keeps->message.references);
    return args;
}

// The first seven keys are always written; the others only when given, so a plain message is
// stored as before they existed.
using CE = ComposeEmail;
// The omitted keys must stay optional for the reader, since a stored plain message does not
// contain them. Stored texts rely on these key names, so renaming one would make the reader miss
// it in messages that are already scheduled.
constexpr auto kComposeFields = json::join_fields(
    std::array{required<&CE::from, AddressForm>("from")}, kMessageHeadFields<CE>,
    std::array{
        omitted_at_default<of_message<CE, &MC::attachments>, AttachmentList>("attachments"),
        omitted_at_default<&CE::crypto_options, OptionalCrypto>("cryptoOptions"),
        omitted_at_default<of_message<CE, &MC::in_reply_to>>("inReplyTo"),
        omitted_at_default<of_message<CE, &MC::references>>("references"),
        omitted_at_default<&CE::track_opens>("trackOpens"),
    });
// One record under two names: the schedule_email argument and the stored payload that the
// scheduled-send service reads back name themselves apart in their messages.
constexpr json::RecordSpec<CE> kComposeSpec{"struct ComposeEmail", kComposeFields};
// Shares kComposeFields with kComposeSpec, so what is written under one name can be read under the
// other; only the name in the messages differs.
constexpr json::RecordSpec<CE> kPayloadSpec{"struct ScheduledEmailPayload", kComposeFields};

// RFC 2045 token characters: printable ASCII except space and the tspecials.
bool is_token_char(char c) {
    // The two tests together drop bytes from 0x80 up whatever the sign of char: where it is signed
    // they are negative and fail the first, where it is unsigned they fail the second.
    if (c <= ' ' || c >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// A forward-only reader over the text, with i never past the end. A failed take leaves i in place,
// but a failed quoted_string may have consumed part of the text, so a caller should give up then
// and not try another rule from there.
struct MediaTypeCursor {
    std::string_view s;
    std::size_t i = 0;
    bool at_end() const { return i >= s.size(); }
    void skip_space() {
        while (!at_end() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
    bool take(char c) {
        if (at_end() || s[i] != c) return false;
        ++i;
        return true;
    }
    // Takes the longest run of token characters; an empty run is a failure, which is what refuses
    // "text/" or "a/b;=c".
    bool token() {
        std::size_t start = i;
        while (!at_end() && is_token_char(s[i])) ++i;
        return i > start;
    }
    // Must start at the opening quote and succeeds only on reaching an unescaped closing one; text
    // that ends first is a failure.
    bool quoted_string() {
        if (!take('"')) return false;
        while (!at_end()) {
            char c = s[i++];
            if (c == '"') return true;
            // The character after a backslash is taken as content, so an escaped quote does not
            // close the string. A backslash at the very end has nothing to escape and fails.
            if (c == '\\') {
                if (at_end()) return false;
                c = s[i++];
            }
            // Applies to escaped characters too, so a backslash cannot bring in a line break or a
            // non-ASCII byte.
            if (c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x80) return false;
        }
        return false;
    }
};

// Accepts the text only if the grammar covers it to the end. For "text/plain; charset=utf-8" it
// takes text, the slash and plain, then one round of the loop takes the semicolon, the space,
// charset, the equals sign and utf-8, and the next round finds the end. "text/plain;" fails
// because a parameter must follow the semicolon, and so does a space on either side of the equals
// sign.
bool is_media_type(std::string_view text) {
    MediaTypeCursor c{text};
    if (!c.token() || !c.take('/') || !c.token()) return false;
    while (true) {
        c.skip_space();
        if (c.at_end()) return true;
        if (!c.take(';')) return false;
        c.skip_space();
        if (!c.token() || !c.take('=')) return false;
        // The cursor runs over this same text, so its index is valid here once at_end has been
        // ruled out; a value missing after the equals sign goes to token, which fails.
        const bool quoted = !c.at_end() && text[c.i] == '"';
        if (quoted ? !c.quoted_string() : !c.token()) return false;
    }
}

}  // namespace

// ---- SendEmailArgs ----

Decoded<SendEmailArgs> deserialize_send_email_args(const Value& v) {
    return json::read_record(v, kSendSpec);
}
Decoded<SendEmailArgs> deserialize_send_email_args_seq(const Value& array) {
    return json::read_record_seq(array, kSendSpec);
}
Decoded<SendEmailArgs> deserialize_send_email_args_map(const Value& object) {
    return json::read_record_map(object, kSendSpec);
}
std::optional<std::size_t> identify_send_email_args_field(std::string_view key) {
    return json::identify_field(kSendSpec, key);
}

// ---- SaveDraftArgs ----

Decoded<SaveDraftArgs> deserialize_save_draft_args(const Value& v) {
    // The value is handed over twice because the extra keys are looked up in the original object,
    // not in the record already read.
    return with_draft_keeps(json::read_record(v, kDraftSpec), v);
}
Decoded<SaveDraftArgs> deserialize_save_draft_args_seq(const Value& array) {
    // No second pass here: array elements have no keys, so attachments, inReplyTo and references
    // keep their defaults.
    return json::read_record_seq(array, kDraftSpec);
}
Decoded<SaveDraftArgs> deserialize_save_draft_args_map(const Value& object) {
    return with_draft_keeps(json::read_record_map(object, kDraftSpec), object);
}
std::optional<std::size_t> identify_save_draft_args_field(std::string_view key) {
    return json::identify_field(kDraftSpec, key);
}

// ---- ComposeEmail ----

Decoded<ComposeEmail> deserialize_compose_email(const Value& v) {
    return json::read_record(v, kComposeSpec);
}
Decoded<ComposeEmail> deserialize_compose_email_seq(const Value& array) {
    return json::read_record_seq(array, kComposeSpec);
}
Decoded<ComposeEmail> deserialize_compose_email_map(const Value& object) {
    return json::read_record_map(object, kComposeSpec);
}
std::optional<std::size_t> identify_compose_email_field(std::string_view key) {
    return json::identify_field(kComposeSpec, key);
}
// Ends in ComposeEmailForm::write, so the order of keys in the stored text is the order of
// kComposeFields.
std::string serialize_compose_email(const ComposeEmail& email) {
    return json::to_json<ComposeEmail, ComposeEmailForm>(email);
}

// ---- Address ----

Decoded<Address> deserialize_address(const Value& v) {
    return json::read_record(v, kAddressSpec);
}
Decoded<Address> deserialize_address_seq(const Value& array) {
    return json::read_record_seq(array, kAddressSpec);
}
Decoded<Address> deserialize_address_map(const Value& object) {
    return json::read_record_map(object, kAddressSpec);
}
Decoded<std::vector<Address>> deserialize_address_list(const Value& v) {
    return AddressList::from_value(v);
}
Decoded<std::vector<Address>> collect_address_list(const Value& array) {
    return AddressList::from_value(array);
}

// ---- SendEmailAttachment ----

Decoded<SendEmailAttachment> deserialize_send_email_attachment(const Value& v) {
    return json::read_record(v, kAttachmentSpec);
}
Decoded<SendEmailAttachment> deserialize_send_email_attachment_seq(const Value& array) {
    return json::read_record_seq(array, kAttachmentSpec);
}
Decoded<SendEmailAttachment> deserialize_send_email_attachment_map(const Value& object) {
    return json::read_record_map(object, kAttachmentSpec);
}
Decoded<std::vector<SendEmailAttachment>> deserialize_send_email_attachment_list(const Value& v) {
    return AttachmentList::from_value(v);
}
Decoded<std::vector<SendEmailAttachment>> collect_send_email_attachment_list(const Value& array) {
    return AttachmentList::from_value(array);
}

// ---- CryptoOptions ----

Decoded<std::optional<CryptoOptions>> deserialize_optional_crypto_options(const Value& v) {
    // The codec deals with null itself and leaves any other value to
    // CryptoOptionsForm::from_value.
    return OptionalCrypto::from_value(v);
}
Decoded<CryptoOptions> deserialize_crypto_options_seq(const Value& array) {
    return json::read_record_seq(array, kCryptoSpec);
}
Decoded<CryptoOptions> deserialize_crypto_options_map(const Value& object) {
    return json::read_record_map(object, kCryptoSpec);
}
std::optional<std::size_t> identify_crypto_options_field(std::string_view key) {
    return json::identify_field(kCryptoSpec, key);
}

// ---- what the sending commands make of the fields ----

std::string usable_media_type(std::string_view mime_type) {
    // Only outer spaces and tabs are trimmed: for " text/html " begin is 1 and end is 9, which
    // gives the nine characters between. Empty or blank text leaves begin at npos and falls
    // through to the default.
    std::size_t begin = mime_type.find_first_not_of(" \t");
    std::size_t end = mime_type.find_last_not_of(" \t");
    if (begin != std::string_view::npos) {
        std::string_view trimmed = mime_type.substr(begin, end - begin + 1);
        // An accepted type is returned with its letter case and parameters as given.
        if (is_media_type(trimmed)) return std::string(trimmed);
    }
    return "application/octet-stream";
}

// Unlike bad base64, a bad media type does not fail the attachment, since usable_media_type puts
// the generic type in its place.
Result<OutgoingAttachment, WireError> decode_send_email_attachment(const SendEmailAttachment& a) {
    auto content = base64_decode_strict(a.data);
    if (!content)
        return Err{WireError{WireError::Kind::Unusable,
                             fmt("Attachment \"{}\" is not valid base64", a.filename)}};
    return OutgoingAttachment{a.filename, usable_media_type(a.mime_type), std::move(*content)};
}

Result<std::vector<OutgoingAttachment>, WireError> decode_send_email_attachments(
    const std::vector<SendEmailAttachment>& list) {
    std::vector<OutgoingAttachment> out;
    out.reserve(list.size());
    for (const auto& a : list) {
        // The first attachment that fails ends the whole call with its error, and the parts
        // decoded before it are dropped. On success the result has one part per input, in the same
        // order.
        WF_TRY(OutgoingAttachment part, decode_send_email_attachment(a));
        out.push_back(std::move(part));
    }
    return out;
}

Result<std::optional<CryptoProtocol>, WireError> requested_crypto_protocol(
    const CryptoOptions& options) {
    // Tested before the protocol, so a message that wants neither signing nor encryption is not
    // refused for an unknown protocol text.
    if (!options.sign && !options.encrypt) return std::optional<CryptoProtocol>();
    std::string lower = options.protocol;
    // Folds ASCII letters only, independent of the locale. "SMIME" becomes "smime" and matches,
    // while "S/MIME" becomes "s/mime" and is refused.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "pgp") return std::optional<CryptoProtocol>(CryptoProtocol::Pgp);
    if (lower == "smime") return std::optional<CryptoProtocol>(CryptoProtocol::SMime);
    // Quotes options.protocol and not the folded copy, so the user sees the text as it was given.
    return Err{
        WireError{WireError::Kind::Unusable, "Unknown crypto protocol: " + options.protocol}};
}

// ---- forms ----

Decoded<SendEmailArgs> SendEmailArgsForm::from_value(const Value& v) {
    return deserialize_send_email_args(v);
}
void SendEmailArgsForm::write(json::Writer& w, const SendEmailArgs& a) {
    json::write_record(w, a, kSendSpec);
}
// Goes through deserialize_save_draft_args and not straight to kDraftSpec, as otherwise the
// attachments and reply keys of a draft would be skipped.
Decoded<SaveDraftArgs> SaveDraftArgsForm::from_value(const Value& v) {
    return deserialize_save_draft_args(v);
}
void SaveDraftArgsForm::write(json::Writer& w, const SaveDraftArgs& a) {
    json::write_record(w, a, kDraftSpec);
}
Decoded<ComposeEmail> ComposeEmailForm::from_value(const Value& v) {
    return deserialize_compose_email(v);
}
// Reads from the text without building a Value first. The nested addresses, attachments and crypto
// options are read the same way, which is why their forms have a from_text as well.
Decoded<ComposeEmail> ComposeEmailForm::from_text(json::TextReader& r) {
    return json::read_record_text(r, kComposeSpec);
}
void ComposeEmailForm::write(json::Writer& w, const ComposeEmail& e) {
    json::write_record(w, e, kComposeSpec);
}
// Uses kPayloadSpec directly, because deserialize_compose_email would report errors under the name
// ComposeEmail.
Decoded<ComposeEmail> ScheduledEmailPayloadForm::from_value(const Value& v) {
    return json::read_record(v, kPayloadSpec);
}
Decoded<ComposeEmail> ScheduledEmailPayloadForm::from_text(json::TextReader& r) {
    return json::read_record_text(r, kPayloadSpec);
}
void ScheduledEmailPayloadForm::write(json::Writer& w, const ComposeEmail& e) {
    json::write_record(w, e, kPayloadSpec);
}
Decoded<SendEmailAttachment> SendEmailAttachmentForm::from_value(const Value& v) {
    return deserialize_send_email_attachment(v);
}
Decoded<SendEmailAttachment> SendEmailAttachmentForm::from_text(json::TextReader& r) {
    return json::read_record_text(r, kAttachmentSpec);
}
void SendEmailAttachmentForm::write(json::Writer& w, const SendEmailAttachment& a) {
    json::write_record(w, a, kAttachmentSpec);
}
Decoded<CryptoOptions> CryptoOptionsForm::from_value(const Value& v) {
    return json::read_record(v, kCryptoSpec);
}
Decoded<CryptoOptions> CryptoOptionsForm::from_text(json::TextReader& r) {
    return json::read_record_text(r, kCryptoSpec);
}
void CryptoOptionsForm::write(json::Writer& w, const CryptoOptions& c) {
    json::write_record(w, c, kCryptoSpec);
}

}  // namespace wf::wire
