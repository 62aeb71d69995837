// The account's folder list: the special role a listed mailbox plays (from its special-use
// attribute, else from its path or name in several languages), storing the server's list
// (save_folder_list), creating the mailboxes Starred, Important and Snoozed when the account has
// no folder with that role (ensure_special_folders), and the order and per-cycle choice of the
// folders a pass synchronises.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "imap/client.h"
#include "imap/types.h"
#include "model/folder.h"
#include "storage/database.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

// The role a folder name or path stands for: the whole text, lower-cased (full Unicode), looked
// up exactly in a fixed table of names in several languages and of Google's "[gmail]/" paths.
std::optional<SpecialFolder> special_folder_from_name(std::string_view name_or_path);

// The role of a listed mailbox: its attribute's, else its path's, else its name's.
std::optional<SpecialFolder> role_of(const imap::ListedFolder& listed);

// Stores every selectable entry (new ones with a fresh id, known paths keep id and counters and
// get the new name and role), then deletes the account's stored folders the list no longer
// holds (nothing when the list holds no selectable entry). The first failing write ends it.
// Returns the account's stored folders by name. Errors kind Storage.
Result<std::vector<Folder>, CoreError> save_folder_list(storage::Connection& db,
                                                        const Uuid& account_id,
                                                        std::span<const imap::ListedFolder> list);

// For each of Starred, Important, Snoozed (in that order) that no stored folder has as its role:
// CREATE of that name at the top of the account's own folders (top_level_folder_path). A failure
// that says the mailbox exists (imap::says_mailbox_exists) counts as created; other failures
// are warned about and the next one is tried. When any counts as
// created, the server's list is read again and stored once.
Result<void, CoreError> ensure_special_folders(imap::ImapClient& session, storage::Connection& db,
                                               const Uuid& account_id);

// ---- The paths the program makes, joined as the server joins them. Each is in plain form (the
// IMAP layer encodes it for the wire); a stored path it starts from is decoded first.

// The delimiter of the account's own folders: the one LIST gave for the inbox, else for any
// folder listed with one. None before a list with delimiters was stored, or on a server whose
// folders hold no others.
std::optional<std::string> personal_delimiter(std::span<const Folder> folders);

// A name the user gave a folder: not empty, and holding no delimiter of the place it goes (it
// would make folders inside folders the user never asked for). Errors kind BadInput.
Result<void, CoreError> check_folder_name(std::string_view name,
                                          const std::optional<std::string>& delimiter);

// At the top of the account's own folders: the personal namespace's prefix ("INBOX." on some
// servers, stored by the account pass) and the name.
Result<std::string, CoreError> top_level_folder_path(storage::Connection& db,
                                                     const Uuid& account_id, std::string_view name);
// Inside a stored folder: its path, the delimiter LIST gave for it, the name. Errors kind
// NotFound for a parent not stored, BadInput where the server has no hierarchy.
Result<std::string, CoreError> subfolder_path(storage::Connection& db, const Uuid& account_id,
                                              std::string_view parent_path, std::string_view name);
// A stored folder renamed, moved or both: named `new_name` (none: as it is) inside
// `new_parent_path` ("": at the top; none: where it is now).
Result<std::string, CoreError> moved_folder_path(storage::Connection& db, const Uuid& account_id,
                                                 std::string_view old_path,
                                                 const std::optional<std::string>& new_name,
                                                 const std::optional<std::string>& new_parent_path);
// The archive folder of a year: the top-level "Archive", the delimiter LIST gave for it (else
// the personal one), the year. None while no delimiter is known (the folder list not read since
// delimiters were first kept): the caller reads the list and asks again.
Result<std::optional<std::string>, CoreError> archive_year_path(storage::Connection& db,
                                                                const Uuid& account_id, int year);

// Inbox 0, Starred 1, Important 2, Sent 3, Drafts 4, Archive 5, Trash/Junk/Snoozed 6, none 7.
int folder_sync_priority(const Folder& folder);

// Inbox, Sent, Drafts, Starred and Important every cycle; Trash, Junk and Archive in cycle 0
// and every `low_frequency`-th; Snoozed and folders without a role in cycle 0 and every
// `normal_frequency`-th. A frequency of 0 counts as 1.
bool folder_due_in_cycle(const Folder& folder, std::uint32_t cycle, std::uint32_t normal_frequency,
                         std::uint32_t low_frequency);

// The folders (as the store returns them, by name) in priority order (stable), keeping those
// due in this cycle.
std::vector<Folder> choose_folders_for_cycle(std::vector<Folder> folders, std::uint32_t cycle,
                                             std::uint32_t normal_frequency,
                                             std::uint32_t low_frequency);

}  // namespace wf::core::sync
