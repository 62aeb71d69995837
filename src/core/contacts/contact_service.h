// The address book's services over the contact store: one shared list of contacts (addresses
// compared without regard to ASCII letter case), per-account groups, the mail exchanged with a
// contact, and bulk exchange with other programs as CSV and vCard text.
//
// Every operation runs on the caller's connection and thread; failures are the store's errors.
// Senders of new mail become contacts in the folder pass itself (core/sync).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/contact.h"
#include "model/contact_args.h"
#include "model/triage_results.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::core::contacts {

using storage::Connection;
using storage::StorageError;

// The contact with the id; NotFound when none has it.
Result<Contact, StorageError> load_contact(Connection& db, std::string_view id);
// Present fields replace the stored ones (an empty text is stored as empty); NotFound.
Result<Contact, StorageError> apply_contact_update(Connection& db, std::string_view id,
                                                   const ContactUpdate& update);
// Succeeds also when no contact has the id.
Result<void, StorageError> remove_contact(Connection& db, std::string_view id);
// Folds merge_id into keep_id; both naming one contact is refused and changes nothing.
Result<Contact, StorageError> combine_contacts(Connection& db, std::string_view keep_id,
                                               std::string_view merge_id);
Result<std::vector<Contact>, StorageError> search_contacts(Connection& db, std::string_view query,
                                                           std::uint32_t limit);
Result<std::vector<ContactEmailRef>, StorageError> load_contact_email_history(
    Connection& db, std::string_view contact_id, std::uint32_t limit);

Result<std::vector<ContactGroup>, StorageError> load_contact_groups(Connection& db,
                                                                    std::string_view account_id);
Result<ContactGroup, StorageError> add_contact_group(Connection& db, std::string_view account_id,
                                                     std::string_view name);
Result<void, StorageError> add_group_member(Connection& db, std::string_view group_id,
                                            std::string_view contact_id);
Result<void, StorageError> remove_group_member(Connection& db, std::string_view group_id,
                                               std::string_view contact_id);

// CSV with a header line naming the columns email (required), name, phone and company (letter
// case ignored), or the columns the common address books export (Google Contacts, Outlook,
// Thunderbird: "E-mail 1 - Value", "E-mail Address", "Primary Email", "First Name", "Last Name",
// "Mobile Phone", "Organization", "Notes", …; the first address of a row is its contact's).
// Per-row failures are counted in `skipped` with a message in `errors`
// ("Line {}: missing email", "Line {}: invalid email '{}'", "Line {}: {}"); a failed lookup
// ends the import with that error, keeping the rows stored before it.
Result<ImportResult, StorageError> import_contacts_from_csv(Connection& db, std::string_view csv);

// vCard 2.1, 3.0 or 4.0 text. FN (N where there is none), N's parts, EMAIL, TEL (a tel: URI as
// its number), ORG, UID, NOTE and PHOTO (the contact's picture) fill the contact; a card
// without an address is skipped without a message. A card for a stored contact (by its UID, the
// contact's id an export wrote as UID, or its address) counts as updated. CATEGORIES become groups
// of the account when `account_id` is a UUID (created when missing).
Result<ImportResult, StorageError> import_contacts_from_vcard(Connection& db, std::string_view vcf,
                                                              std::string_view account_id);

// Every contact as vCard 4.0 (N with the family name its card gave, the picture as PHOTO), with
// its groups of the account (when `account_id` is a UUID) as CATEGORIES; the empty text when
// there are no contacts.
Result<std::string, StorageError> export_contacts_to_vcard(Connection& db,
                                                           std::string_view account_id);

}  // namespace wf::core::contacts
