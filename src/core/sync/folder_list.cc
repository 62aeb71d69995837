#include "core/sync/folder_list.h"

#include <algorithm>
#include <map>
#include <string>

#include "imap/mailbox_name.h"
#include "storage/repo_account.h"
#include "storage/repo_folder.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kFolderListTarget = "wrenfold_core::sync::folder_list";

using SF = SpecialFolder;

struct NameRole {
    std::string_view key;
    SpecialFolder role;
};

// Lower-case keys; "[gmail]/" ones are the localised paths of Google's mail service.
constexpr NameRole kNames[] = {
    {"inbox", SF::Inbox},
    {"sent", SF::Sent},
    {"sent mail", SF::Sent},
    {"sent items", SF::Sent},
    {"sent messages", SF::Sent},
    {"gesendet", SF::Sent},
    {"enviados", SF::Sent},
    {"envoyés", SF::Sent},
    {"wysłane", SF::Sent},
    {"[gmail]/sent mail", SF::Sent},
    {"[gmail]/gesendet", SF::Sent},
    {"[gmail]/enviados", SF::Sent},
    {"[gmail]/envoyés", SF::Sent},
    {"[gmail]/wysłane", SF::Sent},
    {"draft", SF::Drafts},
    {"drafts", SF::Drafts},
    {"entwürfe", SF::Drafts},
    {"brouillons", SF::Drafts},
    {"borradores", SF::Drafts},
    {"kopie robocze", SF::Drafts},
    {"wersje robocze", SF::Drafts},
    {"[gmail]/drafts", SF::Drafts},
    {"[gmail]/entwürfe", SF::Drafts},
    {"[gmail]/brouillons", SF::Drafts},
    {"[gmail]/borradores", SF::Drafts},
    {"[gmail]/kopie robocze", SF::Drafts},
    {"[gmail]/wersje robocze", SF::Drafts},
    {"bin", SF::Trash},
    {"kosz", SF::Trash},
    {"trash", SF::Trash},
    {"deleted", SF::Trash},
    {"deleted items", SF::Trash},
    {"deleted messages", SF::Trash},
    {"papelera", SF::Trash},
    {"corbeille", SF::Trash},
    {"papierkorb", SF::Trash},
    {"[gmail]/bin", SF::Trash},
    {"[gmail]/kosz", SF::Trash},
    {"[gmail]/trash", SF::Trash},
    {"[gmail]/papelera", SF::Trash},
    {"[gmail]/corbeille", SF::Trash},
    {"[gmail]/papierkorb", SF::Trash},
    {"junk", SF::Junk},
    {"spam", SF::Junk},
    {"bulk mail", SF::Junk},
    {"[gmail]/spam", SF::Junk},
    {"archive", SF::Archive},
    {"archives", SF::Archive},
    {"archived", SF::Archive},
    {"snoozed", SF::Snoozed},
    {"odłożone", SF::Snoozed},
    {"en attente", SF::Snoozed},
    {"pospuestos", SF::Snoozed},
    {"posticipati", SF::Snoozed},
    {"zurückgestellt", SF::Snoozed},
    {"[gmail]/snoozed", SF::Snoozed},
    {"[gmail]/odłożone", SF::Snoozed},
    {"[gmail]/en attente", SF::Snoozed},
    {"[gmail]/pospuestos", SF::Snoozed},
    {"[gmail]/posticipati", SF::Snoozed},
    {"[gmail]/zurückgestellt", SF::Snoozed},
    {"starred", SF::Starred},
    {"suivis", SF::Starred},
    {"markiert", SF::Starred},
    {"speciali", SF::Starred},
    {"destacados", SF::Starred},
    {"oznaczone gwiazdką", SF::Starred},
    {"[gmail]/starred", SF::Starred},
    {"[gmail]/suivis", SF::Starred},
    {"[gmail]/markiert", SF::Starred},
    {"[gmail]/speciali", SF::Starred},
    {"[gmail]/destacados", SF::Starred},
    {"[gmail]/oznaczone gwiazdką", SF::Starred},
    {"important", SF::Important},
    {"importants", SF::Important},
    {"importanti", SF::Important},
    {"importantes", SF::Important},
    {"wichtig", SF::Important},
    {"ważne", SF::Important},
    {"[gmail]/important", SF::Important},
    {"[gmail]/importants", SF::Important},
    {"[gmail]/importanti", SF::Important},
    {"[gmail]/importantes", SF::Important},
    {"[gmail]/wichtig", SF::Important},
    {"[gmail]/ważne", SF::Important},
};
static_assert(std::size(kNames) == 85);

struct RequiredFolder {
    SpecialFolder role;
    const char* name;
};
constexpr RequiredFolder kRequired[] = {
    {SF::Starred, "Starred"},
    {SF::Important, "Important"},
    {SF::Snoozed, "Snoozed"},
};

CoreError storage_error(storage::StorageError e) {
    return CoreError::from(std::move(e));
}

CoreError bad_input(std::string text) {
    return CoreError::bad_request(std::move(text));
}

Result<std::vector<Folder>, CoreError> stored_folders(storage::Connection& db,
                                                      const Uuid& account_id) {
    auto folders = storage::list_account_folders(db, account_id);
    if (!folders) return Err{storage_error(std::move(folders).error())};
    return std::move(folders).value();
}

const Folder* find_path(const std::vector<Folder>& folders, std::string_view path) {
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&](const Folder& f) { return f.path == path; });
    return it == folders.end() ? nullptr : &*it;
}

// The delimiter a folder's children are joined with: its own, else the account's.
std::optional<std::string> delimiter_under(const std::vector<Folder>& folders,
                                           const Folder* parent) {
    if (parent && parent->delimiter) return parent->delimiter;
    return personal_delimiter(folders);
}

Result<std::string, CoreError> child_path(const std::vector<Folder>& folders,
                                          std::string_view parent_path, std::string_view name) {
    const Folder* parent = find_path(folders, parent_path);
    if (!parent)
        return Err{CoreError::not_found("Folder '" + std::string(parent_path) + "' not found")};
    const auto delimiter = delimiter_under(folders, parent);
    if (!delimiter)
        return Err{bad_input("The server keeps no folders inside others: '" +
                             std::string(parent_path) + "' cannot hold one")};
    WF_TRY_VOID(check_folder_name(name, delimiter));
    return imap::decode_modified_utf7(parent_path) + *delimiter + std::string(name);
}

}  // namespace

std::optional<std::string> personal_delimiter(std::span<const Folder> folders) {
    for (const Folder& f : folders)
        if (f.delimiter && (f.special == SF::Inbox || lower_ascii(f.path) == "inbox"))
            return f.delimiter;
    for (const Folder& f : folders)
        if (f.delimiter) return f.delimiter;
    return std::nullopt;
}

Result<void, CoreError> check_folder_name(std::string_view name,
                                          const std::optional<std::string>& delimiter) {
    if (name.empty()) return Err{bad_input("A folder needs a name")};
    if (delimiter && name.find(*delimiter) != std::string_view::npos)
        return Err{bad_input("A folder name cannot hold '" + *delimiter +
                             "': the server uses it between folders")};
    return {};
}

Result<std::string, CoreError> top_level_folder_path(storage::Connection& db,
                                                     const Uuid& account_id,
                                                     std::string_view name) {
    auto prefix = storage::get_personal_namespace_prefix(db, account_id);
    if (!prefix) return Err{storage_error(std::move(prefix).error())};
    return imap::decode_modified_utf7(prefix->value_or("")) + std::string(name);
}

Result<std::string, CoreError> subfolder_path(storage::Connection& db, const Uuid& account_id,
                                              std::string_view parent_path, std::string_view name) {
    WF_TRY(auto folders, stored_folders(db, account_id));
    return child_path(folders, parent_path, name);
}

Result<std::string, CoreError> moved_folder_path(
    storage::Connection& db, const Uuid& account_id, std::string_view old_path,
    const std::optional<std::string>& new_name, const std::optional<std::string>& new_parent_path) {
    WF_TRY(auto folders, stored_folders(db, account_id));
    const Folder* folder = find_path(folders, old_path);
    if (!folder)
        return Err{CoreError::not_found("Folder '" + std::string(old_path) + "' not found")};
    const auto delimiter = delimiter_under(folders, folder);
    const std::optional<char> cut =
        delimiter && delimiter->size() == 1 ? std::optional<char>((*delimiter)[0]) : std::nullopt;
    const std::string name = new_name ? *new_name : imap::decode_folder_leaf_name(old_path, cut);
    if (new_parent_path && !new_parent_path->empty())
        return child_path(folders, *new_parent_path, name);
    WF_TRY_VOID(check_folder_name(name, delimiter));
    if (new_parent_path) return top_level_folder_path(db, account_id, name);
    // Where it is: everything up to its last delimiter stays.
    const std::size_t last = delimiter ? old_path.rfind(*delimiter) : std::string_view::npos;
    if (last == std::string_view::npos) return name;
    return imap::decode_modified_utf7(old_path.substr(0, last + delimiter->size())) + name;
}

Result<std::optional<std::string>, CoreError> archive_year_path(storage::Connection& db,
                                                                const Uuid& account_id, int year) {
    WF_TRY(auto folders, stored_folders(db, account_id));
    WF_TRY(std::string archive, top_level_folder_path(db, account_id, "Archive"));
    const auto delimiter =
        delimiter_under(folders, find_path(folders, imap::encode_mailbox_name(archive)));
    if (!delimiter) return std::optional<std::string>();
    return archive + *delimiter + std::to_string(year);
}

std::optional<SpecialFolder> special_folder_from_name(std::string_view name_or_path) {
    static const std::map<std::string, SpecialFolder, std::less<>> table = [] {
        std::map<std::string, SpecialFolder, std::less<>> m;
        for (const NameRole& n : kNames) m.emplace(std::string(n.key), n.role);
        return m;
    }();
    auto it = table.find(to_lower_unicode(name_or_path));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<SpecialFolder> role_of(const imap::ListedFolder& listed) {
    if (listed.special) return listed.special;
    if (auto r = special_folder_from_name(listed.path)) return r;
    return special_folder_from_name(listed.name);
}

Result<std::vector<Folder>, CoreError> save_folder_list(storage::Connection& db,
                                                        const Uuid& account_id,
                                                        std::span<const imap::ListedFolder> list) {
    std::vector<std::string> present;
    for (const imap::ListedFolder& entry : list) {
        if (entry.no_select) continue;
        Folder folder;
        folder.id = Uuid::random_v4();
        folder.account_id = account_id;
        folder.name = entry.name;
        folder.path = entry.path;
        folder.special = role_of(entry);
        if (entry.delimiter) folder.delimiter = std::string(1, *entry.delimiter);
        if (auto r = storage::upsert_folder(db, folder); !r)
            return Err{storage_error(std::move(r).error())};
        present.push_back(entry.path);
    }
    if (auto r = storage::prune_missing_folders(db, account_id, present); !r)
        return Err{storage_error(std::move(r).error())};
    auto folders = storage::list_account_folders(db, account_id);
    if (!folders) return Err{storage_error(std::move(folders).error())};
    return std::move(folders).value();
}

Result<void, CoreError> ensure_special_folders(imap::ImapClient& session, storage::Connection& db,
                                               const Uuid& account_id) {
    auto stored = storage::list_account_folders(db, account_id);
    if (!stored) return Err{storage_error(std::move(stored).error())};
    bool list_changed = false;
    for (const RequiredFolder& required : kRequired) {
        const bool present = std::any_of(stored->begin(), stored->end(), [&](const Folder& f) {
            return f.special == required.role;
        });
        if (present) continue;
        log::info(kFolderListTarget,
                  fmt("ensure_special_folders: creating {} mailbox for account {}", required.name,
                      account_id.to_string()));
        WF_TRY(std::string path, top_level_folder_path(db, account_id, required.name));
        auto created = imap::imap_create_folder(session, path);
        if (created) {
            list_changed = true;
            continue;
        }
        const std::string text = created.error().display();
        if (imap::says_mailbox_exists(created.error())) {
            log::debug(kFolderListTarget,
                       fmt("{} mailbox already exists on server, proceeding", required.name));
            list_changed = true;
        } else {
            log::warn(kFolderListTarget,
                      fmt("Failed to create {} mailbox: {}", required.name, text));
        }
    }
    if (!list_changed) return {};
    auto listed = imap::imap_list_folders(session);
    if (!listed) return Err{CoreError::from(std::move(listed).error())};
    WF_TRY_VOID(save_folder_list(db, account_id, *listed));
    return {};
}

int folder_sync_priority(const Folder& folder) {
    if (!folder.special) return 7;
    switch (*folder.special) {
        case SF::Inbox:
            return 0;
        case SF::Starred:
            return 1;
        case SF::Important:
            return 2;
        case SF::Sent:
            return 3;
        case SF::Drafts:
            return 4;
        case SF::Archive:
            return 5;
        case SF::Trash:
        case SF::Junk:
        case SF::Snoozed:
            return 6;
    }
    return 7;
}

bool folder_due_in_cycle(const Folder& folder, std::uint32_t cycle, std::uint32_t normal_frequency,
                         std::uint32_t low_frequency) {
    if (folder.special) {
        switch (*folder.special) {
            case SF::Inbox:
            case SF::Sent:
            case SF::Drafts:
            case SF::Starred:
            case SF::Important:
                return true;
            case SF::Trash:
            case SF::Junk:
            case SF::Archive:
                return cycle == 0 || cycle % std::max<std::uint32_t>(low_frequency, 1) == 0;
            case SF::Snoozed:
                break;
        }
    }
    return cycle == 0 || cycle % std::max<std::uint32_t>(normal_frequency, 1) == 0;
}

std::vector<Folder> choose_folders_for_cycle(std::vector<Folder> folders, std::uint32_t cycle,
                                             std::uint32_t normal_frequency,
                                             std::uint32_t low_frequency) {
    std::stable_sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) {
        return folder_sync_priority(a) < folder_sync_priority(b);
    });
    std::erase_if(folders, [&](const Folder& f) {
        return !folder_due_in_cycle(f, cycle, normal_frequency, low_frequency);
    });
    return folders;
}

}  // namespace wf::core::sync
