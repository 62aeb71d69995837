// Raw RFC 5322 bytes (a header block alone or a whole message) to the stored message record Email,
// deciding there whether a received message is signed or encrypted. GMime does the MIME work;
// it stays inside this folder's .cc files and detail/ headers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/error.h"
#include "model/email.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::mime {

// Fails only with Parse "failed to parse email" when the bytes make no message at all. A
// missing or unreadable Date takes `fallback_date`, or the current time without one.
Result<Email, MimeError> parse_raw_message(std::string_view raw, const Uuid& account_id,
                                           const Uuid& folder_id,
                                           std::optional<Instant> fallback_date);
Result<Email, MimeError> parse_raw_message_undated(std::string_view raw, const Uuid& account_id,
                                                   const Uuid& folder_id);

// A header block alone (a header fetch's bytes): the record parse_raw_message makes of it, with
// no body text, no HTML, no attachments and body_fetched false; a top-level multipart/mixed is
// announced in `bodystructure` (kAnnouncedAttachments, model/email.h). Quicker than
// parse_raw_message on the plain blocks most servers send.
Result<Email, MimeError> parse_header_block(std::string_view raw, const Uuid& account_id,
                                            const Uuid& folder_id,
                                            std::optional<Instant> fallback_date);

// The same parse as parse_raw_message_undated, with the decoded content of every attachment
// beside it: contents[i] belongs to email.attachments[i] (an attached message as its bytes).
struct ParsedWithContents {
    Email email;
    std::vector<std::string> contents;
};
Result<ParsedWithContents, MimeError> parse_raw_message_with_contents(std::string_view raw,
                                                                      const Uuid& account_id,
                                                                      const Uuid& folder_id);

// A whole message kept in a file, parsed without reading its parts' bodies into memory: for
// attachments too large to hold. Its attachments are the ones parse_raw_message_with_contents
// lists, in the same order (their sizes unknown: 0), with the same contents.
class MessageFile {
  public:
    // Reads the message from the start of the regular file `fd`, which stays the caller's and
    // must not change while this lives. None for a message with a header block that lacks the
    // blank line ending it, which only the parse from memory mends: read it whole with that.
    // Fails with Parse "failed to parse email".
    static Result<std::optional<MessageFile>, MimeError> open(int fd);
    MessageFile(MessageFile&&) noexcept;
    MessageFile& operator=(MessageFile&&) noexcept;
    ~MessageFile();

    const std::vector<Attachment>& attachments() const;
    // Writes the content of attachment `index` to `out_fd` piece by piece as it is decoded: its
    // transfer encoding undone, its bytes as sent (a text keeps its charset), an attached message
    // as its bytes. Fails with kind Write.
    Result<void, MimeError> write_attachment(std::size_t index, int out_fd) const;

  private:
    struct Impl;
    explicit MessageFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The halves of a multipart/signed entity (RFC 1847): the signed part as its bytes stand
// between the first two delimiter lines, line ends made CRLF as the signature was made over them
// (RFC 3156, 5), and the signature part's decoded body, with the entity's protocol parameter
// (lower-cased). None for any other entity.
struct SignedEntity {
    std::string content;
    std::string signature;
    std::string protocol;
};
std::optional<SignedEntity> split_signed_entity(std::string_view entity);

// Replaces every whole "cid:ID" reference in html (the next character does not continue the
// id) with the data: URI. Exposed for its tests.
std::string replace_cid_reference(std::string_view html, std::string_view content_id,
                                  std::string_view data_uri);

}  // namespace wf::mime
