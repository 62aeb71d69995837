// Readers of the messages the front end sends, saves as drafts or schedules: `SendEmailArgs`
// (send_email, send_email_with_delay `args`), `SaveDraftArgs` (save_draft `args`) and
// `ComposeEmail` (schedule_email `email`), with the `Address`, `SendEmailAttachment` and
// `CryptoOptions` inside them. Keys are camelCase and matched byte for byte: `account_id` or
// `body_text` names no field and is passed over.
//
// Also what the sending commands make of two fields: the attachment's base64 data and media
// type, and the crypto protocol.
//
//     WF_TRY(SendEmailArgs args, wire::deserialize_send_email_args(v));
//     for (const auto& a : args.attachments) {
//         auto part = wire::decode_send_email_attachment(a);   // fails on bad base64
//         ...
//     }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/decode_error.h"
#include "json/value.h"
#include "model/email.h"
#include "model/send_args.h"
#include "util/result.h"
#include "wire/decode/forms.h"
#include "wire/error.h"

namespace wf::wire {

// 12 fields. The array form needs elements 0 to 6, 8 and 9 and may end after 9 or 10 (empty
// references, no trackOpens); one that ends after 6 gives attachments its default and then
// fails at 8 ("invalid length 8").
json::Decoded<SendEmailArgs> deserialize_send_email_args(const json::Value& v);
json::Decoded<SendEmailArgs> deserialize_send_email_args_seq(const json::Value& array);
json::Decoded<SendEmailArgs> deserialize_send_email_args_map(const json::Value& object);
std::optional<std::size_t> identify_send_email_args_field(std::string_view key);

json::Decoded<SaveDraftArgs> deserialize_save_draft_args(const json::Value& v);
json::Decoded<SaveDraftArgs> deserialize_save_draft_args_seq(const json::Value& array);
json::Decoded<SaveDraftArgs> deserialize_save_draft_args_map(const json::Value& object);
std::optional<std::size_t> identify_save_draft_args_field(std::string_view key);

json::Decoded<ComposeEmail> deserialize_compose_email(const json::Value& v);
json::Decoded<ComposeEmail> deserialize_compose_email_seq(const json::Value& array);
json::Decoded<ComposeEmail> deserialize_compose_email_map(const json::Value& object);
std::optional<std::size_t> identify_compose_email_field(std::string_view key);
// The compact text schedule_email stores: keys from, to, cc, bcc, subject, bodyText, bodyHtml
// in that order, each address as {"name":..,"email":..}, null for an absent name or body; then
// attachments, cryptoOptions, inReplyTo, references and trackOpens, each only when given.
std::string serialize_compose_email(const ComposeEmail& email);

// An object or a two-element array [name or null, email]; anything else "struct Address".
json::Decoded<Address> deserialize_address(const json::Value& v);
json::Decoded<Address> deserialize_address_seq(const json::Value& array);
json::Decoded<Address> deserialize_address_map(const json::Value& object);
json::Decoded<std::vector<Address>> deserialize_address_list(const json::Value& v);
json::Decoded<std::vector<Address>> collect_address_list(const json::Value& array);

json::Decoded<SendEmailAttachment> deserialize_send_email_attachment(const json::Value& v);
json::Decoded<SendEmailAttachment> deserialize_send_email_attachment_seq(const json::Value& array);
json::Decoded<SendEmailAttachment> deserialize_send_email_attachment_map(const json::Value& object);
json::Decoded<std::vector<SendEmailAttachment>> deserialize_send_email_attachment_list(
    const json::Value& v);
json::Decoded<std::vector<SendEmailAttachment>> collect_send_email_attachment_list(
    const json::Value& array);

// null gives none.
json::Decoded<std::optional<CryptoOptions>> deserialize_optional_crypto_options(
    const json::Value& v);
json::Decoded<CryptoOptions> deserialize_crypto_options_seq(const json::Value& array);
json::Decoded<CryptoOptions> deserialize_crypto_options_map(const json::Value& object);
std::optional<std::size_t> identify_crypto_options_field(std::string_view key);

// ---- what the sending commands make of the fields ----

// An attachment ready for the MIME builder.
struct OutgoingAttachment {
    std::string filename;
    std::string mime_type;  // the given media type, or "application/octet-stream"
    std::string content;    // the decoded bytes
    friend bool operator==(const OutgoingAttachment&, const OutgoingAttachment&) = default;
};

// Decodes `data` as strict base64 (standard alphabet, "=" padding, no line breaks). Data that
// does not decode fails the send with a message naming the file:
//     Attachment "report.pdf" is not valid base64
// so a broken upload is never sent as an empty attachment. Both errors are of kind Unusable.
Result<OutgoingAttachment, WireError> decode_send_email_attachment(const SendEmailAttachment& a);
Result<std::vector<OutgoingAttachment>, WireError> decode_send_email_attachments(
    const std::vector<SendEmailAttachment>& list);

// type "/" subtype with optional "; attribute=value" parameters (RFC 2045 tokens, quoted
// values allowed); "application/octet-stream" for anything else.
std::string usable_media_type(std::string_view mime_type);

// What the send asks of the crypto layer: none when neither sign nor encrypt is set (whatever
// `protocol` holds); otherwise "pgp" or "smime" in any letter case, else the error
// "Unknown crypto protocol: " followed by the protocol as given.
Result<std::optional<CryptoProtocol>, WireError> requested_crypto_protocol(
    const CryptoOptions& options);

struct SendEmailArgsForm {
    using type = SendEmailArgs;
    static json::Decoded<SendEmailArgs> from_value(const json::Value& v);
    static void write(json::Writer& w, const SendEmailArgs& a);
};
struct SaveDraftArgsForm {
    using type = SaveDraftArgs;
    static json::Decoded<SaveDraftArgs> from_value(const json::Value& v);
    static void write(json::Writer& w, const SaveDraftArgs& a);
};
// Read from a command argument and from the stored text (scheduled.h).
struct ComposeEmailForm {
    using type = ComposeEmail;
    static json::Decoded<ComposeEmail> from_value(const json::Value& v);
    static json::Decoded<ComposeEmail> from_text(json::TextReader& r);
    static void write(json::Writer& w, const ComposeEmail& e);
};
// The same record as the stored payload of a scheduled e-mail ("struct ScheduledEmailPayload" in
// its messages).
struct ScheduledEmailPayloadForm {
    using type = ComposeEmail;
    static json::Decoded<ComposeEmail> from_value(const json::Value& v);
    static json::Decoded<ComposeEmail> from_text(json::TextReader& r);
    static void write(json::Writer& w, const ComposeEmail& e);
};
struct SendEmailAttachmentForm {
    using type = SendEmailAttachment;
    static json::Decoded<SendEmailAttachment> from_value(const json::Value& v);
    static json::Decoded<SendEmailAttachment> from_text(json::TextReader& r);
    static void write(json::Writer& w, const SendEmailAttachment& a);
};
struct CryptoOptionsForm {
    using type = CryptoOptions;
    static json::Decoded<CryptoOptions> from_value(const json::Value& v);
    static json::Decoded<CryptoOptions> from_text(json::TextReader& r);
    static void write(json::Writer& w, const CryptoOptions& c);
};

}  // namespace wf::wire
