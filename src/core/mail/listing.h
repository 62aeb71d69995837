// Reading the stored mail: message lists with their counts and id lists, threads, one message,
// and the folders with their counts. Each call opens its own connection on `database`, makes
// its store calls and closes it; nothing here talks to a server or writes the search index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/command_results.h"
#include "model/email.h"
#include "model/folder.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::mail {

// Which messages a list shows: `folder_ids` as the caller gave them (texts, checked here),
// else `folder_id`, else the unified inbox of every account.
struct ListSelection {
    std::optional<Uuid> folder_id;
    std::optional<std::vector<std::string>> folder_ids;
};

struct PageRequest {
    ListSelection selection;
    std::uint32_t page_size = 0;
    std::uint32_t offset = 0;
    bool ascending = false;
    bool exclude_shield = false;  // leave out newsletter and marketing mail
};

// The shield categories, in the order the store receives them.
const std::vector<std::string>& shield_categories();

// The selection a list and its count use: a non-empty `folder_ids` wins (entries that are not
// UUIDs dropped, even when none is left); an empty or absent one falls back to `folder_id`,
// then to the unified inbox (nullopt).
std::optional<std::vector<Uuid>> list_folders_of(const ListSelection& s);
// The id list's selection: an empty `folder_ids` means the unified inbox, whatever
// `folder_id` says.
std::optional<std::vector<Uuid>> id_list_folders_of(const ListSelection& s);

Result<std::vector<Email>, storage::StorageError> list_emails(const std::filesystem::path& database,
                                                              const PageRequest& request);
// The same page as the JSON array the command answers with (the Email record's form), written
// row by row as the store reads them instead of through records.
Result<std::string, storage::StorageError> list_emails_json(const std::filesystem::path& database,
                                                            const PageRequest& request);
Result<std::uint32_t, storage::StorageError> count_emails(const std::filesystem::path& database,
                                                          const ListSelection& selection,
                                                          bool exclude_shield);
// Every message of the selection, newest first: no snooze or shield filter, no paging.
Result<std::vector<Uuid>, storage::StorageError> list_email_ids(
    const std::filesystem::path& database, const ListSelection& selection);
// The messages of the list list_emails pages through for the same selection (snoozed ones left
// out, and the shield's with `exclude_shield`), newest first: what "select all" takes.
Result<std::vector<Uuid>, storage::StorageError> list_listed_email_ids(
    const std::filesystem::path& database, const ListSelection& selection, bool exclude_shield);
Result<std::vector<Email>, storage::StorageError> list_thread(
    const std::filesystem::path& database, const std::vector<std::string>& message_ids);
Result<std::uint32_t, storage::StorageError> thread_count(
    const std::filesystem::path& database, const std::vector<std::string>& message_ids);
// "not found" when no message has the id.
Result<Email, storage::StorageError> get_email(const std::filesystem::path& database,
                                               const Uuid& id);
// The same, each body cut to at most `body_bytes` (at a character's boundary) where longer: what
// the reader and its read-ahead ask for. Such a body is shown bounded (shown_email_body) in any
// case, and megabytes of it read into the page, on its one thread, held up the next click.
Result<Email, storage::StorageError> get_email_to_read(const std::filesystem::path& database,
                                                       const Uuid& id, std::size_t body_bytes);
// The stored bodies as the reader shows them: bounded (mime::bound_mail_body) so that no mail
// keeps the page's one thread busy, HTML or plain text; null where the message has no such body
// (yet). "not found" when no message has the id.
Result<ShownBody, storage::StorageError> shown_email_body(const std::filesystem::path& database,
                                                          const Uuid& id);

// How the folder lists count unread mail. With `shield_on` an inbox counts what its list shows:
// its unread messages less those the shield keeps in Triage (and those snoozed away), so its
// badge never promises mail the list does not have.
struct FolderCounting {
    bool shield_on = false;
};

// The account's folders by name; an unknown account has none.
Result<std::vector<Folder>, storage::StorageError> list_folders(
    const std::filesystem::path& database, const Uuid& account_id, FolderCounting counting = {});
// Every account's folders by account id, then name.
Result<std::vector<Folder>, storage::StorageError> list_all_folders(
    const std::filesystem::path& database, FolderCounting counting = {});
// Every folder's unread count recomputed from its stored messages in one statement (totals
// untouched), then the list as list_all_folders gives it. A failed recount reads nothing.
Result<std::vector<Folder>, storage::StorageError> refresh_folder_counts(
    const std::filesystem::path& database, FolderCounting counting = {});

}  // namespace wf::core::mail
