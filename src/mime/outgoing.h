// Outgoing messages: one user's message turned into RFC 5322 bytes and its SMTP envelope, built
// once, so the bytes submitted are the bytes appended to Sent.
//
// Everything written is 7-bit: header texts outside ASCII become RFC 2047 encoded words (file
// names RFC 2231 as well), text parts are quoted-printable when they are not short-lined ASCII,
// binary parts base64. That keeps a signed entity byte for byte the same through any relay
// (RFC 3156 section 3) and needs no 8BITMIME from the server.
//
// Protection is composed by the caller: write_protected_entity() gives the bytes to sign or
// encrypt; the wrap_* functions put the results into their RFC 3156 / RFC 8551 bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/error.h"
#include "model/email.h"
#include "model/send_args.h"
#include "util/result.h"

namespace wf::mime {

struct OutgoingAttachment {
    std::string filename;
    std::string mime_type;   // as the front end gave it; an unusable type is sent as octet-stream
    std::string data;        // the bytes themselves
    std::string content_id;  // set for an inline image the HTML refers to as cid:...
};

// The files the front end gives with a message, as the builder takes them: the base64 decoded
// (spaces and line breaks allowed in it), content ids held to the characters of a message id.
// The error (kind Attachment) names the file: "Attachment {name} is not valid base64" or
// "Attachment {name} has an unusable content id".
Result<std::vector<OutgoingAttachment>, MimeError> outgoing_files(
    const std::vector<SendEmailAttachment>& files);

struct OutgoingMessage {
    Address from;
    std::vector<Address> to;
    std::vector<Address> cc;
    std::vector<Address> bcc;  // envelope only: never written into the header block
    std::string subject;
    std::vector<OutgoingAttachment> attachments;
    std::vector<std::string> references;  // Message-IDs, angle brackets included
    std::optional<std::string> body_text;
    std::optional<std::string> body_html;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> message_id;  // angle brackets included
    std::optional<std::int64_t> date;       // Unix seconds; now when absent
};

struct BuiltMessage {
    std::string bytes;  // header block, empty line, body; CRLF line ends
    std::string envelope_from;
    std::vector<std::string> envelope_to;  // To, then Cc, then Bcc
};

// A failed build is a MimeError of kind Build, whose text the sender puts after "failed to build
// message: ". Address faults: "Missing domain or user", "Unbalanced angle bracket", "Invalid
// email user", "Invalid email domain", "Invalid input"; no recipient at all: "missing
// destination address, invalid envelope"; a header value with CR or LF: "line break in the
// {name} header".

// The plain message: multipart/alternative of the texts (one empty text/plain when there is
// neither), multipart/related around the HTML and its inline images, multipart/mixed with the
// attachments.
Result<BuiltMessage, MimeError> build_message(const OutgoingMessage& message);

// The MIME entity (its own header lines, an empty line, its body) that is signed or encrypted:
// the same parts as build_message's body, canonical (CRLF) and 7-bit.
std::string write_protected_entity(const OutgoingMessage& message);

// multipart/signed; protocol="application/pgp-signature" around the entity exactly as signed and
// its armored detached signature.
Result<BuiltMessage, MimeError> wrap_pgp_signed(const OutgoingMessage& message,
                                                std::string_view signed_entity,
                                                std::string_view armored_signature);
// multipart/encrypted; protocol="application/pgp-encrypted" around an armored OpenPGP message.
Result<BuiltMessage, MimeError> wrap_pgp_encrypted(const OutgoingMessage& message,
                                                   std::string_view armored_message);

enum class SmimeKind { SignedData, EnvelopedData };
// application/pkcs7-mime with the DER of a CMS structure in base64.
Result<BuiltMessage, MimeError> wrap_smime(const OutgoingMessage& message, SmimeKind kind,
                                           std::string_view der);
// The signed-data DER as the MIME entity that sign-and-encrypt encrypts (RFC 8551 3.7), so the
// reader finds a MIME entity after decrypting, not bare DER.
std::string smime_signed_entity(std::string_view der);

// "Tue, 01 Dec 2026 10:00:00 +0000".
std::string format_mail_date(std::int64_t unix_seconds);

// A media type as "type/subtype" of token characters (lower-cased, parameters dropped), or
// "application/octet-stream" when the text is not one.
std::string usable_media_type(std::string_view text);

}  // namespace wf::mime
