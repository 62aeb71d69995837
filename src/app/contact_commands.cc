// The address-book commands: contacts, groups, a contact's mail history, and CSV and vCard
// import and export. Each opens its own connection for the one call.
#include "app/app_database.h"
#include "app/commands.h"
#include "core/contacts/contact_service.h"
#include "core/paths.h"
#include "storage/database.h"
#include "wire/decode/contact.h"
#include "wire/encode/triage.h"

namespace wf::app {
namespace {

namespace contacts = core::contacts;

Result<Contact, AppError> get_contact(std::string id) {
    return on_database([&](auto& db) { return contacts::load_contact(db, id); });
}

Result<Contact, AppError> update_contact(std::string id, ContactUpdate update) {
    return on_database([&](auto& db) { return contacts::apply_contact_update(db, id, update); });
}

Result<void, AppError> delete_contact(std::string id) {
    return on_database_void([&](auto& db) { return contacts::remove_contact(db, id); });
}

Result<Contact, AppError> merge_contacts(std::string keep_id, std::string merge_id) {
    return on_database([&](auto& db) { return contacts::combine_contacts(db, keep_id, merge_id); });
}

Result<std::vector<Contact>, AppError> search_contacts(std::string query, std::uint32_t limit) {
    return on_database([&](auto& db) { return contacts::search_contacts(db, query, limit); });
}

Result<std::vector<ContactEmailRef>, AppError> get_contact_email_history(std::string contact_id,
                                                                         std::uint32_t limit) {
    return on_database(
        [&](auto& db) { return contacts::load_contact_email_history(db, contact_id, limit); });
}

Result<std::vector<ContactGroup>, AppError> list_contact_groups(std::string account_id) {
    return on_database([&](auto& db) { return contacts::load_contact_groups(db, account_id); });
}

Result<ContactGroup, AppError> create_contact_group(std::string account_id, std::string name) {
    return on_database([&](auto& db) { return contacts::add_contact_group(db, account_id, name); });
}

Result<void, AppError> add_to_group(std::string group_id, std::string contact_id) {
    return on_database_void(
        [&](auto& db) { return contacts::add_group_member(db, group_id, contact_id); });
}

Result<void, AppError> remove_from_group(std::string group_id, std::string contact_id) {
    return on_database_void(
        [&](auto& db) { return contacts::remove_group_member(db, group_id, contact_id); });
}

// The account id is not used: the address book is shared by every account.
Result<ImportResult, AppError> import_contacts_csv(std::string, std::string csv) {
    return on_database([&](auto& db) { return contacts::import_contacts_from_csv(db, csv); });
}

// The account id names the account whose groups the cards' categories join.
Result<ImportResult, AppError> import_contacts_vcard(std::string account_id, std::string vcf) {
    return on_database(
        [&](auto& db) { return contacts::import_contacts_from_vcard(db, vcf, account_id); });
}

Result<std::string, AppError> export_contacts_vcard(std::string account_id) {
    return on_database(
        [&](auto& db) { return contacts::export_contacts_to_vcard(db, account_id); });
}

}  // namespace

void register_contact_commands(CommandRegistry& r) {
    r.at_once("get_contact", &get_contact, arg<std::string>("id"));
    r.at_once("update_contact", &update_contact, arg<std::string>("id"),
              arg<ContactUpdate, wire::ContactUpdateForm>("update"));
    r.at_once("delete_contact", &delete_contact, arg<std::string>("id"));
    r.at_once("merge_contacts", &merge_contacts, arg<std::string>("keepId"),
              arg<std::string>("mergeId"));
    r.at_once("search_contacts", &search_contacts, arg<std::string>("query"),
              arg<std::uint32_t>("limit"));
    r.at_once("get_contact_email_history", &get_contact_email_history,
              arg<std::string>("contactId"), arg<std::uint32_t>("limit"));
    r.at_once("list_contact_groups", &list_contact_groups, arg<std::string>("accountId"));
    r.at_once("create_contact_group", &create_contact_group, arg<std::string>("accountId"),
              arg<std::string>("name"));
    r.at_once("add_to_group", &add_to_group, arg<std::string>("groupId"),
              arg<std::string>("contactId"));
    r.at_once("remove_from_group", &remove_from_group, arg<std::string>("groupId"),
              arg<std::string>("contactId"));
    r.at_once("import_contacts_csv", &import_contacts_csv, arg<std::string>("accountId"),
              arg<std::string>("csvContent"));
    r.at_once("import_contacts_vcard", &import_contacts_vcard, arg<std::string>("accountId"),
              arg<std::string>("vcfContent"));
    r.at_once("export_contacts_vcard", &export_contacts_vcard, arg<std::string>("accountId"));
}

}  // namespace wf::app
