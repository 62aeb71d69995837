/*
 * Translates a server operation between its forms: a line of text for people, the record kept in
 * the operations queue, and the in-memory operation rebuilt from that record. Three stateless
 * visitors hold one overload per kind, and the public functions at the end pick the overload
 * through std::visit, so a kind without one fails to compile rather than being skipped at run
 * time. Conversion copies fields and checks or fills in nothing. A separate rule sorts errors into
 * those worth another attempt and refusals, by category alone.
 */
#include "core/queue/operations.h"

#include "core/core_error.h"
#include "util/strings.h"

namespace wf::core::queue {
namespace {

struct Display {
    std::string operator()(const CreateFolder& op) const { return "CreateFolder " + op.path; }
    std::string operator()(const DeleteFolder& op) const { return "DeleteFolder " + op.path; }
    std::string operator()(const RenameFolder& op) const {
        return "RenameFolder " + op.old_path + " \u2192 " + op.new_path;
    }
    std::string operator()(const RefreshFolders&) const { return "RefreshFolders"; }
    std::string operator()(const SetFlags& op) const { return "SetFlags " + op.folder_path; }
    std::string operator()(const MoveMessages& op) const {
        // The number in brackets counts UIDs, not message_ids: uids {4, 7, 9} from INBOX to
        // Archive gives "MoveMessages INBOX→Archive (3)".
        return fmt("MoveMessages {}\u2192{} ({})", op.source_folder, op.target_folder,
                   op.uids.size());
    }
    std::string operator()(const DeleteMessages& op) const {
        return fmt("DeleteMessages {} ({})", op.folder_path, op.uids.size());
    }
    std::string operator()(const MarkAllSeen& op) const {
        return fmt("MarkAll{}seen {}", op.seen ? "" : "Un", op.folder_path);
    }
    std::string operator()(const EmptyFolder& op) const { return "EmptyFolder " + op.folder_path; }
    std::string operator()(const AppendMessage& op) const {
        return "AppendMessage " + op.folder_path;
    }
    std::string operator()(const DraftCopy& op) const {
        // Both uses of a draft copy share one kind, so message_id alone decides the wording;
        // nothing else in the operation tells a save from a removal.
        return (op.message_id.empty() ? "DeleteDraft " : "SaveDraft ") + op.folder_path;
    }
};

// Fields are passed by position, and neighbours often share a type (AppendMessage has four strings
// in a row). Swapping two would still compile and put wrong values in the queue, so keep the order
// in step with the storage struct.
struct ToPending {
    storage::PendingOp operator()(const CreateFolder& op) const {
        return {storage::CreateFolderOp{op.path}};
    }
    storage::PendingOp operator()(const DeleteFolder& op) const {
        return {storage::DeleteFolderOp{op.path}};
    }
    storage::PendingOp operator()(const RenameFolder& op) const {
        return {storage::RenameFolderOp{op.old_path, op.new_path}};
    }
    storage::PendingOp operator()(const RefreshFolders&) const {
        return {storage::RefreshFoldersOp{}};
    }
    storage::PendingOp operator()(const SetFlags& op) const {
        // The flags stay optional here: seen = true with starred and answered unset is stored just
        // so, and the unset two are not turned into false, which would clear them on the server.
        return {
            storage::FlagChangeOp{op.folder_path, op.message_id, op.seen, op.starred, op.answered}};
    }
    storage::PendingOp operator()(const MoveMessages& op) const {
        // The UIDs travel with their uid_validity and message_ids, since an entry may be carried
        // long after it was queued. An unknown validity of 0 passes through unchanged.
        return {storage::MoveOp{op.source_folder, op.target_folder, op.uids, op.uid_validity,
                                op.message_ids}};
    }
    storage::PendingOp operator()(const DeleteMessages& op) const {
        return {storage::DeleteOp{op.folder_path, op.uids, op.uid_validity, op.message_ids}};
    }
    storage::PendingOp operator()(const MarkAllSeen& op) const {
        return {storage::MarkAllSeenOp{op.folder_path, op.seen}};
    }
    storage::PendingOp operator()(const EmptyFolder& op) const {
        return {storage::EmptyFolderOp{op.folder_path}};
    }
    storage::PendingOp operator()(const AppendMessage& op) const {
        return {storage::AppendOp{op.folder_path, op.message_id, op.flags, op.message}};
    }
    storage::PendingOp operator()(const DraftCopy& op) const {
        return {storage::DraftCopyOp{op.folder_path, op.draft_id, op.message_id, op.message,
                                     op.old_uids, op.uid_validity, op.old_message_ids}};
    }
};

// Mirrors ToPending field for field, so an operation read back from the queue equals the one
// written. A field added to an operation has to be added in both visitors, or it falls back to its
// default after the round trip.
struct FromPending {
    BucketOp operator()(const storage::FlagChangeOp& op) const {
        return {SetFlags{op.folder_path, op.message_id, op.seen, op.starred, op.answered}};
    }
    BucketOp operator()(const storage::MoveOp& op) const {
        return {MoveMessages{op.source_folder, op.target_folder, op.uids, op.uid_validity,
                             op.message_ids}};
    }
    BucketOp operator()(const storage::DeleteOp& op) const {
        return {DeleteMessages{op.folder_path, op.uids, op.uid_validity, op.message_ids}};
    }
    BucketOp operator()(const storage::MarkAllSeenOp& op) const {
        return {MarkAllSeen{op.folder_path, op.seen}};
    }
    BucketOp operator()(const storage::EmptyFolderOp& op) const {
        return {EmptyFolder{op.folder_path}};
    }
    BucketOp operator()(const storage::CreateFolderOp& op) const { return {CreateFolder{op.path}}; }
    BucketOp operator()(const storage::DeleteFolderOp& op) const { return {DeleteFolder{op.path}}; }
    BucketOp operator()(const storage::RenameFolderOp& op) const {
        return {RenameFolder{op.old_path, op.new_path}};
    }
    BucketOp operator()(const storage::RefreshFoldersOp&) const { return {RefreshFolders{}}; }
    BucketOp operator()(const storage::AppendOp& op) const {
        return {AppendMessage{op.folder_path, op.message_id, op.flags, op.message}};
    }
    BucketOp operator()(const storage::DraftCopyOp& op) const {
        return {DraftCopy{op.folder_path, op.draft_id, op.message_id, op.message, op.old_uids,
                          op.uid_validity, op.old_message_ids}};
    }
};

}  // namespace

std::string display_text(const BucketOp& op) {
    return std::visit(Display{}, op.value);
}

// The message text plays no part, so whoever creates an error decides its retry through the
// category: an internal error given the Transient category counts as passing.
bool is_passing_failure(const CoreError& error) {
    switch (error.category()) {
        case ErrorCategory::Transient:
        // Trying again cannot mend a wrong sign-in by itself, but the user can, so the operation
        // is not treated as refused.
        case ErrorCategory::Authentication:
            return true;
        case ErrorCategory::Permanent:
        case ErrorCategory::NotFound:
        case ErrorCategory::BadInput:
            return false;
    }
    // Reached only by a value outside the cases above, which then counts as a refusal. With no
    // default label, the compiler can warn when a new category is left out of the switch.
    return false;
}

storage::PendingOp to_pending_op(const BucketOp& op) {
    return std::visit(ToPending{}, op.value);
}

// Dispatch goes by type, not by variant index, so the two variants may list their kinds in
// different orders.
BucketOp from_pending_op(const storage::PendingOp& op) {
    return std::visit(FromPending{}, op.value);
}

}  // namespace wf::core::queue
