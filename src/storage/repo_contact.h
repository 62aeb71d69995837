// The address book: contacts shared by every account, per-account contact groups and their
// members, and the stored messages exchanged with a contact.
//
// Contacts are keyed in practice by their e-mail address (the table's unique key); ids are
// passed as text. Every operation runs on the caller's connection and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/contact.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::storage {

// "SELECT <kContactColumns> FROM contacts …", in the order map_contact_row reads them.
inline constexpr std::string_view kContactColumns =
    "id, name, email, avatar_url, priority, phone, company, notes, vcard_uid, updated_at, "
    "family_name, given_name";

// The change set of patch_contact; an absent field keeps the stored value.
struct ContactUpdate {
    std::optional<std::string> display_name;
    std::optional<std::string> phone;
    std::optional<std::string> company;
    std::optional<std::string> notes;
    std::optional<Priority> priority;
    friend bool operator==(const ContactUpdate&, const ContactUpdate&) = default;
};

// The refusal of merge_contact_records when both ids name one contact.
inline constexpr std::string_view kMergeIntoItselfText = "cannot merge a contact into itself";

// The twelve contact columns. The priority reads exactly: "Vip" and "Low" give those, any other
// text Normal. An id that is not a UUID fails the row.
Result<Contact, SqlError> map_contact_row(const Row& row);

// Lookups by exact (case-sensitive) text; none when no row matches.
Result<std::optional<Contact>, StorageError> get_contact_by_id(Connection& db, std::string_view id);
Result<std::optional<Contact>, StorageError> get_contact_by_email(Connection& db,
                                                                  std::string_view email);
Result<std::optional<Contact>, StorageError> get_contact_by_vcard_uid(Connection& db,
                                                                      std::string_view vcard_uid);

// Every contact by COALESCE(name, email), then email.
Result<std::vector<Contact>, StorageError> list_contacts(Connection& db);

// Contacts whose name, email or company contains query (LIKE, ASCII case folded; the query's
// own % and _ keep their LIKE meaning), by COALESCE(name, email), at most limit.
Result<std::vector<Contact>, StorageError> find_contacts(Connection& db, std::string_view query,
                                                         std::uint32_t limit);

// Inserts, or on an existing e-mail address updates the row: it keeps its id and priority, takes
// every present value of name, avatar, phone, company, notes, vCard UID and the two name parts
// (a new name without parts drops the stored ones, which described the name it replaces), and
// updated_at = now.
// True when a row was written.
Result<bool, StorageError> upsert_contact(Connection& db, const Contact& contact);

// Remembers a sender (run on every new message): a new address becomes a contact without
// updated_at; an existing one keeps everything except that a missing or empty name takes the
// sender's display name and a given avatar URL replaces the stored one. A name the user gave
// is never overwritten by a sender's display name.
Result<void, StorageError> upsert_contact_basic(Connection& db, const Contact& contact);

// Applies the present fields and updated_at = now; the updated contact, or NotFound.
Result<Contact, StorageError> patch_contact(Connection& db, std::string_view id,
                                            const ContactUpdate& update);

// Merges contact merge_id into keep_id, in one transaction (joined to the caller's when one is
// open): the kept contact fills its missing name, phone and company from the other, gains the
// note line "Merged from {name or email} ({email}) on {YYYY-MM-DD}" and the other's group
// memberships; the other is deleted. NotFound when either is missing; both ids naming one
// contact is refused with kMergeIntoItselfText and changes nothing.
Result<Contact, StorageError> merge_contact_records(Connection& db, std::string_view keep_id,
                                                    std::string_view merge_id);

// Deletes the contact (its memberships by cascade); succeeds when none has the id.
Result<void, StorageError> delete_contact_record(Connection& db, std::string_view id);

// The newest messages (at most min(limit, 50)) in which the contact's address is the sender or a
// To or Cc recipient, compared exactly; every stored copy counts. Empty for an unknown id.
Result<std::vector<ContactEmailRef>, StorageError> list_contact_recent_emails(
    Connection& db, std::string_view contact_id, std::uint32_t limit);

// A new group (random id, created now). An account id that is not a UUID is refused with
// "invalid account_id" before anything is written; a repeated name in the account is Database.
Result<ContactGroup, StorageError> insert_contact_group(Connection& db, std::string_view account_id,
                                                        std::string_view name);

// The account's groups by name (byte order) with their member counts. A stored id that is not
// a UUID fails the listing with "bad group id" or "bad account_id".
Result<std::vector<ContactGroup>, StorageError> list_account_contact_groups(
    Connection& db, std::string_view account_id);

// INSERT OR IGNORE: a repeated membership is kept silently; a group or contact that does not
// exist is a Database error (foreign keys).
Result<void, StorageError> add_contact_group_member(Connection& db, std::string_view group_id,
                                                    std::string_view contact_id);
// Succeeds whether or not the membership existed.
Result<void, StorageError> remove_contact_group_member(Connection& db, std::string_view group_id,
                                                       std::string_view contact_id);

}  // namespace wf::storage
