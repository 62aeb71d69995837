// Drafts: the message being composed kept as a row of the account's Drafts folder and, when
// asked, as one copy in the server's Drafts mailbox, with its files and the message it answers,
// so that taking it up again continues it. The row and the server side (the copy to file, the
// earlier copies to remove) are written in one transaction, the server side as an entry of the
// account's operations queue (core/queue/draft_copy.h); the command then carries that entry at
// once. When the server cannot be reached the draft stays saved and its copy waits in the queue
// for the account's worker: the save answers as saved. Local work comes first and stays when a
// server step fails.
#pragma once

#include <string>

#include "core/events.h"
#include "core/mail/server_access.h"
#include "model/send_args.h"

namespace wf::core::sync {
class IndexFeed;
}

namespace wf::core::mail {

// "draft-changed" is emitted once the local row is written. Errors before anything is stored:
// "No Drafts folder found for this account", "Invalid draft ID", a file that does not decode,
// the store's text. After the row is written (it stays, and the composer keeps saving into it):
// a refusal of the server or of the credential store ("IMAP: ...", the credential texts); a
// server that cannot be reached is no error, its copy waits in the queue.
// The row written goes to `index` (null: the search index learns nothing), and a deleted one
// leaves it.
Result<void, CoreError> save_draft(const ServerAccess& access, const SaveDraftArgs& args,
                                   EventSink& events, sync::IndexFeed* index = nullptr);

// Deletes the row, lowers the total of the folder it was in (never below 0; nothing when no row
// had the id), emits "draft-changed", then removes the copies on the server, the one its UID
// names and any still waiting to be filed (queued when the server cannot be reached).
Result<void, CoreError> delete_draft(const ServerAccess& access, const std::string& draft_id,
                                     const Uuid& account_id, EventSink& events,
                                     sync::IndexFeed* index = nullptr);

}  // namespace wf::core::mail
