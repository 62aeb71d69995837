#include "core/mail/listing.h"

#include <algorithm>
#include <limits>

#include "core/mail/listing_json.h"
#include "mime/html_bounds.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/shared_connection.h"

namespace wf::core::mail {
namespace {

using storage::StorageError;

const std::vector<std::string> kNoCategories;

std::vector<Uuid> parsed_ids(const std::vector<std::string>& texts) {
    std::vector<Uuid> out;
    out.reserve(texts.size());
    for (const std::string& t : texts)
        if (auto id = Uuid::parse(t)) out.push_back(*id);
    return out;
}

}  // namespace

const std::vector<std::string>& shield_categories() {
    return shield_category_words();
}

std::optional<std::vector<Uuid>> list_folders_of(const ListSelection& s) {
    if (s.folder_ids && !s.folder_ids->empty()) return parsed_ids(*s.folder_ids);
    if (s.folder_id) return std::vector<Uuid>{*s.folder_id};
    return std::nullopt;
}

std::optional<std::vector<Uuid>> id_list_folders_of(const ListSelection& s) {
    if (!s.folder_ids) {
        if (s.folder_id) return std::vector<Uuid>{*s.folder_id};
        return std::nullopt;
    }
    if (s.folder_ids->empty()) return std::nullopt;
    return parsed_ids(*s.folder_ids);
}

Result<std::vector<Email>, StorageError> list_emails(const std::filesystem::path& database,
                                                     const PageRequest& r) {
    WF_TRY(auto db, storage::borrow_database(database));
    const auto& excluded = r.exclude_shield ? shield_categories() : kNoCategories;
    // One folder given as folderId keeps the single-folder statement (it has its own index use).
    if (!(r.selection.folder_ids && !r.selection.folder_ids->empty()) && r.selection.folder_id)
        return storage::list_folder_emails(db, *r.selection.folder_id, r.page_size, r.offset,
                                           r.ascending, excluded);
    auto folders = list_folders_of(r.selection);
    if (!folders)
        return storage::list_unified_inbox_emails(db, r.page_size, r.offset, r.ascending, excluded);
    return storage::list_emails_in_folders(db, *folders, r.page_size, r.offset, r.ascending,
                                           excluded);
}

namespace {

// Hands each row of the page `r` names to `each`, in the list's order.
Result<void, StorageError> visit_page(storage::Connection& db, const PageRequest& r,
                                      const storage::EmailRowSink& each) {
    const auto& excluded = r.exclude_shield ? shield_categories() : kNoCategories;
    if (!(r.selection.folder_ids && !r.selection.folder_ids->empty()) && r.selection.folder_id)
        return storage::visit_folder_emails(db, *r.selection.folder_id, r.page_size, r.offset,
                                            r.ascending, excluded, each);
    if (auto folders = list_folders_of(r.selection))
        return storage::visit_emails_in_folders(db, *folders, r.page_size, r.offset, r.ascending,
                                                excluded, each);
    return storage::visit_unified_inbox_emails(db, r.page_size, r.offset, r.ascending, excluded,
                                               each);
}

}  // namespace

Result<std::string, StorageError> list_emails_json(const std::filesystem::path& database,
                                                   const PageRequest& r) {
    WF_TRY(auto db, storage::borrow_database(database));
    std::string out;
    // About 1.4 KB a message with its text body: one allocation for most pages.
    out.reserve(2 + std::min<std::size_t>(r.page_size, 200) * 1536);
    json::StringSink sink(out);
    sink.put('[');
    const storage::EmailRowSink each = [&sink](const storage::Row& row) {
        if (sink.size() > 1) sink.put(',');
        return append_email_row_json(sink, row);
    };
    if (auto listed = visit_page(db, r, each); !listed) return Err{std::move(listed).error()};
    sink.put(']');
    sink.finish();
    return out;
}

Result<std::vector<Uuid>, StorageError> list_listed_email_ids(const std::filesystem::path& database,
                                                              const ListSelection& s,
                                                              bool exclude_shield) {
    WF_TRY(auto db, storage::borrow_database(database));
    PageRequest r;
    r.selection = s;
    r.page_size = std::numeric_limits<std::uint32_t>::max();
    r.exclude_shield = exclude_shield;
    std::vector<Uuid> ids;
    // Only the id column is read: the rest of each row (its bodies) is never decoded.
    const storage::EmailRowSink each =
        [&ids](const storage::Row& row) -> Result<void, storage::SqlError> {
        WF_TRY(Uuid id, row.uuid(0));
        ids.push_back(id);
        return {};
    };
    if (auto listed = visit_page(db, r, each); !listed) return Err{std::move(listed).error()};
    return ids;
}

Result<std::uint32_t, StorageError> count_emails(const std::filesystem::path& database,
                                                 const ListSelection& s, bool exclude_shield) {
    WF_TRY(auto db, storage::borrow_database(database));
    const auto& excluded = exclude_shield ? shield_categories() : kNoCategories;
    if (!(s.folder_ids && !s.folder_ids->empty()) && s.folder_id)
        return storage::count_folder_emails(db, *s.folder_id, excluded);
    auto folders = list_folders_of(s);
    if (!folders) return storage::count_unified_inbox_emails(db, excluded);
    return storage::count_emails_in_folders(db, *folders, excluded);
}

Result<std::vector<Uuid>, StorageError> list_email_ids(const std::filesystem::path& database,
                                                       const ListSelection& s) {
    WF_TRY(auto db, storage::borrow_database(database));
    if (!s.folder_ids && s.folder_id)
        return storage::list_folder_email_ids_by_date(db, *s.folder_id);
    auto folders = id_list_folders_of(s);
    if (!folders) return storage::list_unified_inbox_ids(db);
    return storage::list_email_ids_in_folders(db, *folders);
}

Result<std::vector<Email>, StorageError> list_thread(const std::filesystem::path& database,
                                                     const std::vector<std::string>& message_ids) {
    WF_TRY(auto db, storage::borrow_database(database));
    return storage::list_thread_emails(db, message_ids);
}

Result<std::uint32_t, StorageError> thread_count(const std::filesystem::path& database,
                                                 const std::vector<std::string>& message_ids) {
    WF_TRY(auto db, storage::borrow_database(database));
    return storage::count_thread_emails(db, message_ids);
}

Result<Email, StorageError> get_email(const std::filesystem::path& database, const Uuid& id) {
    WF_TRY(auto db, storage::borrow_database(database));
    return storage::get_email_by_id(db, id);
}

Result<Email, StorageError> get_email_to_read(const std::filesystem::path& database,
                                              const Uuid& id, std::size_t body_bytes) {
    WF_TRY(Email email, get_email(database, id));
    for (std::optional<std::string>* body : {&email.body_text, &email.body_html})
        if (*body && (*body)->size() > body_bytes)
            **body = mime::bound_mail_text(**body, body_bytes).text;
    return email;
}

Result<ShownBody, StorageError> shown_email_body(const std::filesystem::path& database,
                                                 const Uuid& id) {
    WF_TRY(Email email, get_email(database, id));
    mime::BoundedBody shown = mime::bound_mail_body(email.body_text, email.body_html);
    return ShownBody{std::move(shown.html), shown.simplified, std::move(shown.text)};
}

namespace {

template <class Db>
Result<std::vector<Folder>, StorageError> counted(Db& db, std::vector<Folder> folders,
                                                  FolderCounting counting) {
    if (!counting.shield_on) return folders;
    for (Folder& f : folders) {
        if (f.special != SpecialFolder::Inbox) continue;
        WF_TRY(f.unread_count, storage::count_folder_unread_emails(db, f.id, shield_categories()));
    }
    return folders;
}

}  // namespace

Result<std::vector<Folder>, StorageError> list_folders(const std::filesystem::path& database,
                                                       const Uuid& account_id,
                                                       FolderCounting counting) {
    WF_TRY(auto db, storage::borrow_database(database));
    WF_TRY(auto folders, storage::list_account_folders(db, account_id));
    return counted(db, std::move(folders), counting);
}

Result<std::vector<Folder>, StorageError> list_all_folders(const std::filesystem::path& database,
                                                           FolderCounting counting) {
    WF_TRY(auto db, storage::borrow_database(database));
    WF_TRY(auto folders, storage::load_all_folder_rows(db));
    return counted(db, std::move(folders), counting);
}

Result<std::vector<Folder>, StorageError> refresh_folder_counts(
    const std::filesystem::path& database, FolderCounting counting) {
    WF_TRY(auto db, storage::borrow_database(database));
    WF_TRY_VOID(storage::update_folder_counts(db, storage::folder_counts::Recount{}));
    WF_TRY(auto folders, storage::load_all_folder_rows(db));
    return counted(db, std::move(folders), counting);
}

}  // namespace wf::core::mail
