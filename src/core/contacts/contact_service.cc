#include "core/contacts/contact_service.h"

#include "storage/repo_contact.h"

namespace wf::core::contacts {

Result<Contact, StorageError> load_contact(Connection& db, std::string_view id) {
    WF_TRY(auto found, storage::get_contact_by_id(db, id));
    if (!found) return Err{StorageError::not_found()};
    return std::move(*found);
}

Result<Contact, StorageError> apply_contact_update(Connection& db, std::string_view id,
                                                   const ContactUpdate& update) {
    storage::ContactUpdate change{update.display_name, update.phone, update.company, update.notes,
                                  update.priority};
    return storage::patch_contact(db, id, change);
}

Result<void, StorageError> remove_contact(Connection& db, std::string_view id) {
    return storage::delete_contact_record(db, id);
}

Result<Contact, StorageError> combine_contacts(Connection& db, std::string_view keep_id,
                                               std::string_view merge_id) {
    return storage::merge_contact_records(db, keep_id, merge_id);
}

Result<std::vector<Contact>, StorageError> search_contacts(Connection& db, std::string_view query,
                                                           std::uint32_t limit) {
    return storage::find_contacts(db, query, limit);
}

Result<std::vector<ContactEmailRef>, StorageError> load_contact_email_history(
    Connection& db, std::string_view contact_id, std::uint32_t limit) {
    return storage::list_contact_recent_emails(db, contact_id, limit);
}

Result<std::vector<ContactGroup>, StorageError> load_contact_groups(Connection& db,
                                                                    std::string_view account_id) {
    return storage::list_account_contact_groups(db, account_id);
}

Result<ContactGroup, StorageError> add_contact_group(Connection& db, std::string_view account_id,
                                                     std::string_view name) {
    return storage::insert_contact_group(db, account_id, name);
}

Result<void, StorageError> add_group_member(Connection& db, std::string_view group_id,
                                            std::string_view contact_id) {
    return storage::add_contact_group_member(db, group_id, contact_id);
}

Result<void, StorageError> remove_group_member(Connection& db, std::string_view group_id,
                                               std::string_view contact_id) {
    return storage::remove_contact_group_member(db, group_id, contact_id);
}

}  // namespace wf::core::contacts
