// The server operations an account's operation worker carries: the kinds with their fields, the
// text that names an operation to the user and in the log, the rule that tells a passing
// failure (worth another attempt) from a refusal, decided on the error's category, and the
// stored form of an operation in the operations queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/event_results.h"
#include "storage/repo_operations.h"

namespace wf::core {
class CoreError;
}

namespace wf::core::queue {

// Paths are server paths as the store records them; CreateFolder's path and RenameFolder's
// new_path are plain names (encoded for the wire by the IMAP layer).
struct CreateFolder {
    std::string path;
    friend bool operator==(const CreateFolder&, const CreateFolder&) = default;
};
struct DeleteFolder {
    std::string path;
    friend bool operator==(const DeleteFolder&, const DeleteFolder&) = default;
};
struct RenameFolder {
    std::string old_path;
    std::string new_path;
    friend bool operator==(const RenameFolder&, const RenameFolder&) = default;
};
struct RefreshFolders {
    friend bool operator==(const RefreshFolders&, const RefreshFolders&) = default;
};
// \Seen when `seen` is given, \Flagged when `starred` is given and \Answered when `answered`
// is given, of the one message with this Message-ID: a flag the user did not change is left as
// the server has it.
struct SetFlags {
    std::string folder_path;
    std::string message_id;
    std::optional<bool> seen;
    std::optional<bool> starred;
    std::optional<bool> answered;
    friend bool operator==(const SetFlags&, const SetFlags&) = default;
};
// UIDs are valid under `uid_validity` of their folder (0: unknown, taken from the store when
// queued); `message_ids` (parallel, "" when unknown) find them again after it changed.
struct MoveMessages {
    std::string source_folder;
    std::string target_folder;
    std::vector<std::uint32_t> uids;
    std::uint32_t uid_validity = 0;
    std::vector<std::string> message_ids;
    friend bool operator==(const MoveMessages&, const MoveMessages&) = default;
};
struct DeleteMessages {
    std::string folder_path;
    std::vector<std::uint32_t> uids;
    std::uint32_t uid_validity = 0;
    std::vector<std::string> message_ids;
    friend bool operator==(const DeleteMessages&, const DeleteMessages&) = default;
};
struct MarkAllSeen {
    std::string folder_path;
    bool seen = false;
    friend bool operator==(const MarkAllSeen&, const MarkAllSeen&) = default;
};
struct EmptyFolder {
    std::string folder_path;
    friend bool operator==(const EmptyFolder&, const EmptyFolder&) = default;
};

// A delivered message's copy filed in a folder exactly once: a copy already there (found by its
// Message-ID) is not appended again, so a crash after the server took it costs no duplicate.
struct AppendMessage {
    std::string folder_path;
    std::string message_id;
    std::string flags;
    std::string message;
    friend bool operator==(const AppendMessage&, const AppendMessage&) = default;
};

// A draft's one copy in its folder: the newest version filed once (found by its Message-ID
// before it is appended again) and named on the draft's row, then the earlier copies removed,
// found by Message-ID or by a UID still valid under `uid_validity`. With no `message_id` only
// the earlier copies go (the draft was sent or deleted). A copy filed for a draft that is gone,
// or that a later save replaced meanwhile, is removed again at once.
struct DraftCopy {
    std::string folder_path;
    std::string draft_id;
    std::string message_id;
    std::string message;
    std::vector<std::uint32_t> old_uids;
    std::uint32_t uid_validity = 0;
    std::vector<std::string> old_message_ids;
    friend bool operator==(const DraftCopy&, const DraftCopy&) = default;
};

struct BucketOp {
    std::variant<CreateFolder, DeleteFolder, RenameFolder, RefreshFolders, SetFlags, MoveMessages,
                 DeleteMessages, MarkAllSeen, EmptyFolder, AppendMessage, DraftCopy>
        value;
    friend bool operator==(const BucketOp&, const BucketOp&) = default;
};

// "CreateFolder Work", "RenameFolder Work → Archive/Work", "SetFlags INBOX",
// "MoveMessages INBOX→Archive (3)", "DeleteMessages Trash (2)", "MarkAllseen INBOX",
// "MarkAllUnseen INBOX", "EmptyFolder Junk", "RefreshFolders", "AppendMessage Sent",
// "SaveDraft Drafts" (a draft's copy to file) and "DeleteDraft Drafts" (its copies to remove).
std::string display_text(const BucketOp& op);

// A failure worth another attempt, now and later with the queue's back-off: a passing one (the
// network, a time-out, a busy store, a server that says "not now") or a sign-in the user can put
// right. Anything else is the operation refused as it stands, by the server or the store.
bool is_passing_failure(const CoreError& error);

// The stored form and back.
storage::PendingOp to_pending_op(const BucketOp& op);
BucketOp from_pending_op(const storage::PendingOp& op);

}  // namespace wf::core::queue
