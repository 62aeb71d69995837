// A draft row and the copy that stands for it on the server.
#include "storage/repo_common.h"
#include "storage/repo_email.h"
#include "storage/rows.h"

namespace wf::storage {

namespace {

std::string_view without_brackets(std::string_view id) {
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    return id;
}

}  // namespace

Result<void, StorageError> set_email_message_id(Connection& db, const Uuid& id,
                                                std::optional<std::string_view> message_id) {
    return detail::run_one(db, "UPDATE emails SET message_id = ?1 WHERE id = ?2", {message_id, id});
}

Result<DraftCopyRecord, StorageError> record_draft_copy_uid(Connection& db, const Uuid& draft_id,
                                                            std::string_view message_id,
                                                            std::optional<std::uint32_t> uid) {
    WF_TRY(auto scope, AtomicScope::begin(db, "record_draft_copy"));
    struct Named {
        Uuid folder;
        std::optional<std::string> message_id;
    };
    WF_TRY(auto rows, detail::list(db, "SELECT folder_id, message_id FROM emails WHERE id = ?1",
                                   {draft_id}, [](const Row& row) -> Result<Named, SqlError> {
                                       Named n;
                                       WF_TRY(n.folder, row.uuid(0));
                                       WF_TRY(n.message_id, row.optional_text(1));
                                       return n;
                                   }));
    if (rows.empty()) return DraftCopyRecord::Gone;
    if (!rows[0].message_id ||
        without_brackets(*rows[0].message_id) != without_brackets(message_id))
        return DraftCopyRecord::Superseded;
    if (uid)
        WF_TRY_VOID(detail::run(
            db, "DELETE FROM emails WHERE folder_id = ?1 AND imap_uid = ?2 AND id <> ?3",
            {rows[0].folder, *uid, draft_id}));
    WF_TRY_VOID(detail::run(db, "UPDATE emails SET imap_uid = ?1, orphaned_at = NULL WHERE id = ?2",
                            {uid, draft_id}));
    WF_TRY_VOID(scope.commit());
    return DraftCopyRecord::Recorded;
}

Result<std::uint32_t, StorageError> delete_draft_copy_rows(
    Connection& db, const Uuid& folder_id, const Uuid& keep, std::span<const std::uint32_t> uids,
    std::span<const std::string> message_ids) {
    std::uint32_t removed = 0;
    for (std::uint32_t uid : uids) {
        WF_TRY(std::uint32_t n,
               detail::run_counted(
                   db, "DELETE FROM emails WHERE folder_id = ?1 AND imap_uid = ?2 AND id <> ?3",
                   {folder_id, uid, keep}));
        removed += n;
    }
    for (const std::string& id : message_ids) {
        const std::string_view bare = without_brackets(id);
        if (bare.empty()) continue;
        WF_TRY(std::uint32_t n,
               detail::run_counted(db,
                                   "DELETE FROM emails WHERE folder_id = ?1 AND id <> ?3 AND "
                                   "TRIM(TRIM(message_id, '<'), '>') = ?2",
                                   {folder_id, bare, keep}));
        removed += n;
    }
    return removed;
}

}  // namespace wf::storage
