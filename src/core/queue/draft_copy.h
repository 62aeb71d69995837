// A draft's one copy in the server's Drafts folder. Every save that asks for the server, every
// draft the undo-send queue keeps, and every draft that goes (sent or thrown away) queues the
// server side in the account's operations queue, in the transaction that changes the row: a
// later save replaces the copy still waiting instead of adding one, and a draft that goes takes
// its waiting copy with it. The command carries the entry at once when it can; when the server
// cannot be reached the entry waits and the account's worker carries it once the server is
// back. Either carrier files the newest copy once (found by its Message-ID before it is appended
// again), gives its UID to the row, and only then removes the earlier copies, so the server
// keeps exactly one copy and a folder pass in between never sees the draft without one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/queue/operations.h"
#include "imap/client.h"
#include "mime/outgoing.h"
#include "model/email.h"
#include "model/folder.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::queue {

// The RFC 5322 bytes of a draft's copy: From, To, Cc, Bcc, Subject, Date, the given
// Message-ID, In-Reply-To and References when it answers a message, and the body a sent message
// would have (the texts, inline images and `files`). Line breaks inside header values are
// replaced by spaces so no value can start a header.
std::string build_draft_message(const Email& draft, const std::string& message_id,
                                const std::vector<mime::OutgoingAttachment>& files);

// A fresh Message-ID for a copy of a draft of `account_email` (each copy has its own, so the one
// to keep and the ones to remove are told apart on the server).
std::string new_draft_message_id(const std::string& account_email);

struct NewDraftCopy {
    std::string message_id;  // with its angle brackets
    std::string bytes;
};

struct QueuedDraftCopy {
    std::string entry;  // the queue entry's id
    DraftCopy op;
};

// Queues the server side of a draft whose row was just written or deleted, on `db` inside the
// caller's transaction: the draft's open entries are taken out of the queue and folded into one
// that files `copy` (when given; the row is made to name it) and removes every earlier copy: the
// one `before` (the row as it was) names and those of the entries taken out. None when there is
// nothing to do on the server; the error is the store's, shown bare.
Result<std::optional<QueuedDraftCopy>, CoreError> queue_draft_copy(
    storage::Connection& db, const Uuid& account_id, const Folder& drafts, const Uuid& draft_id,
    const std::optional<Email>& before, std::optional<NewDraftCopy> copy);

struct DraftCopyCarried {
    std::optional<std::uint32_t> uid;  // the filed copy's UID, when one was filed and is known
    storage::DraftCopyRecord record = storage::DraftCopyRecord::Recorded;
    std::size_t removed = 0;  // copies removed from the server
};

// Carries one entry on a logged-in session: SELECT, the copy filed and recorded on the row,
// the earlier copies removed (from the server and any row a pass stored for them). A copy whose
// draft is gone or was replaced meanwhile is removed again. Errors are the IMAP or store
// failure with its category; a session lost on the way is a passing failure.
Result<DraftCopyCarried, CoreError> carry_draft_copy(imap::ImapClient& client,
                                                     const std::filesystem::path& database,
                                                     const Uuid& account_id, const DraftCopy& op);

}  // namespace wf::core::queue
