// A message's structure (BodyStructure, imap/types.h) as BODYSTRUCTURE gives it (RFC 3501,
// 7.4.2; RFC 9051, 7.5.2), read for what it says before the message is fetched: whether it holds
// a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "imap/types.h"
#include "imap/wire/response.h"

namespace wf::imap {

// None when the value is no body structure (or nested deeper than 32 levels).
std::optional<BodyStructure> read_body_structure(const wire::Value& value);

// Whether a reader would find a file among the parts: what the message parser lists as an
// attachment once the body is there (mime/message.h). The parts of the message's own encrypted
// container, a multipart/signed's signature, inline plain text and HTML without a name (the
// message's text) and images with a content id (shown by its HTML) are no files; every other
// part is one, an attached message as a whole.
bool holds_files(const BodyStructure& structure);

}  // namespace wf::imap
