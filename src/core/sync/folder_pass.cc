#include "core/sync/folder_pass.h"

#include <mutex>
#include <set>
#include <utility>

#include "storage/database.h"
#include "storage/repo_folder.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kOrchestrator = "wrenfold_core::sync::orchestrator";
constexpr std::string_view kCount = "wrenfold_core::sync::count";

struct BusyFolders {
    std::mutex mutex;  // guards held
    std::set<std::pair<Uuid, std::string>> held;
};

BusyFolders& busy_folders() {
    static BusyFolders* b = new BusyFolders;  // passes may still end while statics go
    return *b;
}

bool timed_out(const imap::ImapError& e) {
    return e.cause() == imap::ImapError::Cause::TimedOut;
}

}  // namespace

struct FolderLock::Key {
    Uuid account_id;
    std::string path;
};

std::optional<FolderLock> FolderLock::try_take(const Uuid& account_id, const std::string& path) {
    BusyFolders& busy = busy_folders();
    std::lock_guard lock(busy.mutex);
    if (!busy.held.emplace(account_id, path).second) return std::nullopt;
    return FolderLock(std::make_shared<Key>(Key{account_id, path}));
}

FolderLock::~FolderLock() {
    if (!key_) return;
    BusyFolders& busy = busy_folders();
    std::lock_guard lock(busy.mutex);
    busy.held.erase({key_->account_id, key_->path});
}

Result<FolderSyncOutcome, CoreError> folder_sync_pass(const FolderPassInputs& in) {
    const std::string& path = in.folder.path;
    auto held = FolderLock::try_take(in.account_id, path);
    if (!held) {
        log::info(kOrchestrator, fmt("Folder {} is being synced already; skipped", path));
        return FolderSyncOutcome{};
    }
    log::info(kOrchestrator, fmt("Syncing folder: {}", path));
    WF_TRY(imap::ImapClient session, in.pool->take());

    auto selected = imap::select_folder(session, path, kSelectLimit);
    if (!selected) {
        if (timed_out(selected.error()))
            log::warn(kCount, fmt("SELECT timed out for folder '{}'", path));
        else
            log::warn(kCount, fmt("Skipping folder '{}': {}", path, selected.error().display()));
        in.pool->give_back(std::move(session));
        return FolderSyncOutcome{};
    }
    std::uint32_t unseen = 0;
    if (auto count = imap::search_unseen_count(session, kUnseenLimit)) {
        unseen = *count;
    } else if (timed_out(count.error())) {
        log::warn(kCount, fmt("SEARCH UNSEEN timed out for {}", path));
    } else {
        log::warn(kCount, fmt("SEARCH UNSEEN failed for {}: {}", path, count.error().display()));
    }
    {
        auto db = storage::open_database(in.database);
        if (!db) return Err{CoreError::from(std::move(db).error())};
        if (auto saved =
                storage::set_folder_counts(*db, in.account_id, path, unseen, selected->exists);
            !saved)
            return Err{CoreError::from(std::move(saved).error())};
    }
    FolderSyncOutcome outcome;
    in.pool->give_back(std::move(session));
    log::info(kOrchestrator, fmt("Folder sync complete for {}: {} fetched ({} new unseen)", path,
                                 outcome.fetched, outcome.new_unseen));
    return outcome;
}

}  // namespace wf::core::sync
