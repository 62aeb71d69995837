// Drafts: the message being composed kept as a row of the account's Drafts folder and, when
// asked, as one copy in the server's Drafts mailbox, with its files and the message it answers,
// so that taking it up again continues it. A save with upload first removes the copy
// the previous upload left, then appends the new one and remembers its UID, which comes from
// the server's APPENDUID answer or a search for the draft's own Message-ID, never from "the
// newest message" of the mailbox. Local work comes first and stays when a server step fails.
#pragma once

#include <string>
#include <vector>

#include "core/events.h"
#include "core/mail/server_access.h"
#include "mime/outgoing.h"
#include "model/send_args.h"

namespace wf::core::mail {

// The RFC 5322 bytes uploaded for a draft: From, To, Cc, Bcc, Subject, Date, the given
// Message-ID, In-Reply-To and References when it answers a message, and the body a sent message
// would have (the texts, inline images and `files`). Line breaks inside header values are
// replaced by spaces so no value can start a header.
std::string build_draft_message(const Email& draft, const std::string& message_id,
                                const std::vector<mime::OutgoingAttachment>& files);

// "draft-changed" is emitted once the local row is written. Errors: "No Drafts folder found for
// this account", "Invalid draft ID", the store's text, "Sync not yet initialized", the
// credential and connection texts, "IMAP: ..." for SELECT or APPEND.
Result<void, CoreError> save_draft(const ServerAccess& access, const SaveDraftArgs& args,
                                   EventSink& events);

// Deletes the row, lowers the Drafts total (never below 0), emits "draft-changed", then removes
// the server copy its UID names.
Result<void, CoreError> delete_draft(const ServerAccess& access, const std::string& draft_id,
                                     const Uuid& account_id, EventSink& events);

}  // namespace wf::core::mail
