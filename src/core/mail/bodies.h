// Fetching what the store does not hold from the message's IMAP server: the body of a message
// the sync stored with its headers only, its raw source, and the sizes the store lacks. Blocking;
// call from a task of the command runtime. Every fetch uses BODY.PEEK, so \Seen is never set.
#pragma once

#include <cstdint>
#include <string>

#include "core/mail/server_access.h"

namespace wf::core::sync {
class IndexFeed;
}

namespace wf::core::mail {

// An archive folder: role Archive, or a path that lower-cased is "archive", "archives" or
// "archived", or begins with one of them and "/".
bool is_archive_folder(const Folder& folder);

// The message with its body. A stored body of an ordinary folder is answered without any server
// contact. Otherwise the whole message is fetched (by its UID, or by a search for its
// Message-ID); an ordinary folder's row gets the body, attachments and body_fetched = 1 and the
// message is handed to `index` (when given) with its stored flags; an archive folder's body is
// answered without being stored. JMAP accounts: "JMAP not supported for body fetch".
Result<Email, CoreError> fetch_email_body(const ServerAccess& access, const Uuid& email_id,
                                          sync::IndexFeed* index);

// The whole message as text, invalid UTF-8 replaced by U+FFFD; nothing is stored.
Result<std::string, CoreError> fetch_email_raw_source(const ServerAccess& access,
                                                      const Uuid& email_id);

// Asks each account's server, one session per account, for the sizes of its stored messages
// that have a UID and size 0 (UID FETCH of at most 500 UIDs at a time) and writes them; the
// number written. A failing account or folder is logged and passed over; only the store ends the
// call early.
Result<std::uint32_t, CoreError> backfill_email_sizes(const ServerAccess& access);

}  // namespace wf::core::mail
