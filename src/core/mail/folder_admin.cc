/*
 * Turns folder requests into operations for an account, and runs folder syncs and re-fetches on
 * request. Refresh, create, rename and delete each hand one operation to carry_and_wait and return
 * the folder list it answers with. The overloads taking a FolderPlace first settle the path, given
 * directly or built from a name and parent, and then call the overloads taking a path. The sync
 * and resync commands call the sync layer directly, and those that read the store first close
 * their connection before doing so.
 */
#include "core/mail/folder_admin.h"

#include <limits>

#include "core/accounts/credentials.h"
#include "core/sync/account_pass.h"
#include "core/sync/folder_list.h"
#include "core/sync/folder_on_request.h"
#include "core/sync/resync.h"
#include "core/sync/search_feed.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/shared_connection.h"

namespace wf::core::mail {

Result<std::vector<Folder>, CoreError> refresh_folders(const ChangeContext& c,
                                                       const Uuid& account_id) {
    return carry_and_wait(c, account_id, {queue::RefreshFolders{}});
}

// Both paths go into the operation as given; nothing is checked at this point.
Result<std::vector<Folder>, CoreError> rename_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& old_path,
                                                     const std::string& new_path) {
    return carry_and_wait(c, account_id, {queue::RenameFolder{old_path, new_path}});
}

Result<std::vector<Folder>, CoreError> create_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& path) {
    return carry_and_wait(c, account_id, {queue::CreateFolder{path}});
}

namespace {

CoreError bad_place(std::string text) {
    return CoreError::bad_request(std::move(text));
}

// Tests whether a field is given, not what it holds: an empty parent_path counts as naming a
// place.
bool names_a_place(const FolderPlace& p) {
    return p.name || p.parent_path;
}

// The path `place` names, or the one the back end makes for it.
Result<std::string, CoreError> new_folder_path(const ChangeContext& c, const Uuid& account_id,
                                               const FolderPlace& place) {
    // A full path excludes the other two fields, so there is no question of which one wins.
    if (place.path && names_a_place(place))
        return Err{bad_place("Give folderPath, or a name and its parent, not both")};
    if (place.path) return *place.path;
    // A parent alone is not enough to create a folder: parent "Work" without a name is refused
    // here.
    if (!place.name) return Err{bad_place("Missing folderPath or name")};
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    // An empty parent means the same as none, the top level, and takes the branch below.
    if (place.parent_path && !place.parent_path->empty())
        return sync::subfolder_path(*db, account_id, *place.parent_path, *place.name);
    // The account's folders are listed to find the delimiter the name is checked against. A name
    // that fails the check ends the call before a path is built.
    auto folders = storage::list_account_folders(*db, account_id);
    if (!folders) return Err{store_error(std::move(folders).error())};
    WF_TRY_VOID(sync::check_folder_name(*place.name, sync::personal_delimiter(*folders)));
    return sync::top_level_folder_path(*db, account_id, *place.name);
}

// Here a new name or a new parent is enough by itself, unlike for a new folder. Both optionals are
// passed on as they are, so with only the name "Bills" given the parent stays empty, which is
// distinct from a parent given as "".
Result<std::string, CoreError> renamed_folder_path(const ChangeContext& c, const Uuid& account_id,
                                                   const std::string& old_path,
                                                   const FolderPlace& place) {
    if (place.path && names_a_place(place))
        return Err{bad_place("Give newPath, or a new name or parent, not both")};
    if (place.path) return *place.path;
    if (!names_a_place(place)) return Err{bad_place("Missing newPath, newName or newParentPath")};
    auto db = storage::borrow_database(c.database);
    if (!db) return Err{store_error(std::move(db).error())};
    return sync::moved_folder_path(*db, account_id, old_path, place.name, place.parent_path);
}

}  // namespace

Result<std::vector<Folder>, CoreError> create_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const FolderPlace& place) {
    // The path is settled before anything is queued, so a place that is refused leaves no
    // operation behind.
    WF_TRY(std::string path, new_folder_path(c, account_id, place));
    return create_folder(c, account_id, path);
}

Result<std::vector<Folder>, CoreError> rename_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& old_path,
                                                     const FolderPlace& place) {
    WF_TRY(std::string new_path, renamed_folder_path(c, account_id, old_path, place));
    return rename_folder(c, account_id, old_path, new_path);
}

// The path is taken as given; there is no form with a FolderPlace for deletion.
Result<std::vector<Folder>, CoreError> delete_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& path) {
    return carry_and_wait(c, account_id, {queue::DeleteFolder{path}});
}

// Folders that fail during the sync do not fail the call: it answers with the statistics, and the
// account is listed in failed_accounts. Errors come from loading the account, from its
// credentials, or from the sync call itself.
Result<SyncStats, CoreError> sync_folder(const ChangeContext& c, const FolderSyncRequest& r,
                                         const Uuid& account_id, const std::string& folder_path) {
    Account account;
    {
        // The connection lives only in this block, so it is closed before the credentials are
        // resolved and the sync starts.
        auto db = storage::open_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        auto loaded = storage::get_account(*db, account_id);
        if (!loaded) return Err{store_error(std::move(loaded).error())};
        account = std::move(loaded).value();
    }
    auto credential = resolve_credentials(account);
    if (!credential) {
        const CredentialError& e = credential.error();
        // For a failure at the password stage the caller gets the underlying cause; at any other
        // stage it gets the credential error itself.
        if (e.stage == CredentialError::Stage::Password) return Err{e.cause_error()};
        return Err{e.as_error()};
    }
    sync::FolderRequest in;
    in.account = std::move(account);
    in.credentials = std::move(credential).value();
    in.database = c.database;
    in.folder_path = folder_path;
    in.sync_batch_size = r.sync_batch_size;
    in.prefetch_body_count = r.prefetch_body_count;
    in.host_limiter = r.host_limiter;
    in.stop = c.stop;
    // A borrowed pointer: `r` must keep its index alive until the sync call returns.
    in.index = r.index.get();
    in.run_elsewhere = sync::compute_lane_runner();
    in.shield = r.shield;
    // Copied from the request because `account` was moved into it above and is no longer usable;
    // the failure entry below is made from this copy.
    const Account named = in.account;
    WF_TRY(sync::AccountSyncOutcome outcome, sync::folder_sync_on_request(in));
    SyncStats stats{outcome.folders, outcome.emails, outcome.junk_emails, {}};
    // There is an entry only when failed_account_of returns one, so the list holds at most one
    // account.
    if (auto failed = sync::failed_account_of(named, outcome.failed_folders))
        stats.failed_accounts.push_back(std::move(*failed));
    return stats;
}

Result<std::uint32_t, CoreError> resync_emails(const ChangeContext& c,
                                               const std::optional<sync::HostLimiter>& limiter,
                                               const std::vector<Uuid>& email_ids, bool full) {
    return sync::resync_selected_emails(c.database, email_ids, full, limiter, c.stop);
}

// Gathers the ids of the folder's stored messages and re-fetches them through resync_emails. A
// message the store does not hold is therefore not among them.
Result<std::uint32_t, CoreError> resync_folder(const ChangeContext& c,
                                               const std::optional<sync::HostLimiter>& limiter,
                                               const Uuid& account_id,
                                               const std::string& folder_path, bool full) {
    std::vector<Uuid> ids;
    {
        auto db = storage::open_database(c.database);
        if (!db) return Err{store_error(std::move(db).error())};
        auto folder = storage::get_folder_by_path(*db, account_id, folder_path);
        if (!folder) return Err{store_error(std::move(folder).error())};
        // The look-up has two ways to miss: a store error, returned above, and a successful answer
        // without a folder, which becomes the "not found" text here.
        if (!*folder)
            return Err{CoreError::missing("Folder '" + folder_path + "' not found for account " +
                                          account_id.to_string())};
        // The largest 32-bit limit with offset 0 asks for the whole folder in one list; of the
        // rows just the ids are kept.
        auto emails = storage::list_folder_emails(
            *db, (*folder)->id, std::numeric_limits<std::uint32_t>::max(), 0, false, {});
        if (!emails) return Err{store_error(std::move(emails).error())};
        for (const auto& e : *emails) ids.push_back(e.id);
    }
    // An empty folder answers 0 without calling the sync layer.
    if (ids.empty()) return 0u;
    return resync_emails(c, limiter, ids, full);
}

}  // namespace wf::core::mail
