#include "core/sync/announced_attachments.h"

#include <algorithm>

#include "core/sync/headers.h"
#include "core/sync/index_feed.h"
#include "imap/body_structure.h"
#include "storage/atomic_scope.h"
#include "storage/repo_email.h"
#include "storage/repo_triage.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kAnnouncedTarget = "wrenfold_core::sync::headers";

CoreError storage_failure(storage::StorageError e) {
    return CoreError::from(std::move(e));
}

}  // namespace

Result<void, CoreError> check_announced_attachments(imap::ImapClient& session,
                                                    const FolderRef& folder,
                                                    std::span<const std::uint32_t> new_uids,
                                                    IndexFeed* index) {
    if (new_uids.empty()) return {};
    const auto checked = new_uids.size() > kAnnouncementChecks
                             ? new_uids.subspan(new_uids.size() - kAnnouncementChecks)
                             : new_uids;
    std::vector<std::pair<Uuid, std::uint32_t>> announced;
    {
        // Not held across the request.
        WF_TRY(auto db, borrow_store(folder.database));
        auto listed = storage::list_announced_attachments(db, folder.folder_id, checked);
        if (!listed) return Err{storage_failure(std::move(listed).error())};
        announced = std::move(listed).value();
    }
    if (announced.empty()) return {};
    std::vector<std::uint32_t> uids;
    uids.reserve(announced.size());
    for (const auto& [id, uid] : announced) uids.push_back(uid);

    auto structures = imap::uid_fetch_structures(session, uids, kHeaderFetchLimit);
    if (!structures) {
        log::warn(kAnnouncedTarget, fmt("Structures of new mail not fetched for {}: {}",
                                        folder.folder_path, structures.error().display()));
        return {};
    }
    std::vector<std::uint32_t> without_files;
    for (const auto& s : *structures)
        if (!imap::holds_files(s.structure)) without_files.push_back(s.uid);
    if (without_files.empty()) return {};
    std::sort(without_files.begin(), without_files.end());
    without_files.erase(std::unique(without_files.begin(), without_files.end()),
                        without_files.end());
    WF_TRY(auto db, borrow_store(folder.database));
    {
        auto scope = storage::AtomicScope::begin(db, "announcements");
        if (!scope) return Err{storage_failure(std::move(scope).error())};
        for (const auto& [id, uid] : announced)
            if (std::binary_search(without_files.begin(), without_files.end(), uid))
                if (auto dropped = storage::drop_attachment_announcement(db, id); !dropped)
                    return Err{storage_failure(std::move(dropped).error())};
        if (auto done = scope->commit(); !done)
            return Err{storage_failure(std::move(done).error())};
    }
    if (index) {
        auto rows = storage::list_folder_emails_by_uids(db, folder.folder_id, without_files);
        if (!rows) return Err{storage_failure(std::move(rows).error())};
        index->index(std::move(rows).value());
    }
    return {};
}

}  // namespace wf::core::sync
