// An account's folders on the server, and a folder or chosen e-mails fetched again now. The folder
// changes go through the account's worker and wait for it: the answer is the account's folders
// as the worker stored them afterwards. The syncs run here, beside the engine, on sessions of
// their own (under the engine's host limiter when it runs).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/mail/handover.h"
#include "core/sync/host_limiter.h"
#include "core/triage/shield_words.h"
#include "model/command_results.h"
#include "model/folder.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {
class IndexFeed;
}

namespace wf::core::mail {

// Errors: "Sync not yet initialized", "No bucket for account {id}", or the worker's text
// ("CREATE failed: …", "RENAME failed: …", "LIST folders failed: …").
Result<std::vector<Folder>, CoreError> refresh_folders(const ChangeContext& c,
                                                       const Uuid& account_id);
Result<std::vector<Folder>, CoreError> rename_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& old_path,
                                                     const std::string& new_path);
Result<std::vector<Folder>, CoreError> create_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& path);
Result<std::vector<Folder>, CoreError> delete_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& path);

// Where a folder goes as a command names it: a whole server path taken as given (`path`), or a
// `name` the back end places with the server's own delimiter, inside `parent_path` ("" or none:
// at the top of the account's own folders). A rename may leave the name or the parent none: the
// folder keeps its name, or its place.
struct FolderPlace {
    std::optional<std::string> path;
    std::optional<std::string> name;
    std::optional<std::string> parent_path;
};
// Errors as above, and BadInput for a place given both ways or not at all, or a name holding
// the server's delimiter; NotFound for a parent or folder not stored.
Result<std::vector<Folder>, CoreError> create_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const FolderPlace& place);
Result<std::vector<Folder>, CoreError> rename_folder(const ChangeContext& c, const Uuid& account_id,
                                                     const std::string& old_path,
                                                     const FolderPlace& place);

struct FolderSyncRequest {
    std::size_t sync_batch_size = 10;
    std::size_t prefetch_body_count = 50;
    std::optional<sync::HostLimiter> host_limiter;  // none: no permit is taken
    std::shared_ptr<sync::IndexFeed> index;         // null: the search index learns nothing
    triage::ShieldWords shield;                     // the settings' lists, to sort new mail
};

// One folder's pass now. Errors: the store's ("not found" for no such account), the credential
// ("keyring: …", or the OAuth message), the pass's.
Result<SyncStats, CoreError> sync_folder(const ChangeContext& c, const FolderSyncRequest& r,
                                         const Uuid& account_id, const std::string& folder_path);

// Chosen e-mails fetched again (headers, or whole messages with `full`); the number rewritten.
Result<std::uint32_t, CoreError> resync_emails(const ChangeContext& c,
                                               const std::optional<sync::HostLimiter>& limiter,
                                               const std::vector<Uuid>& email_ids, bool full);
// Every e-mail of the folder that is not snoozed into the future. "Folder '{path}' not found for
// account {id}" when the account has no folder at that path.
Result<std::uint32_t, CoreError> resync_folder(const ChangeContext& c,
                                               const std::optional<sync::HostLimiter>& limiter,
                                               const Uuid& account_id,
                                               const std::string& folder_path, bool full);

}  // namespace wf::core::mail
