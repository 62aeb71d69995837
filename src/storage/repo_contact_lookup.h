// Contact lookups that the address book's services need beyond the plain store: an address
// found whatever its letter case, and the group memberships of an account by group name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/contact.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::storage {

// The contact with this address, ASCII letters compared without case (an exact match wins when
// both spellings are stored); none when there is none. A miss of both indexed spellings reads
// the whole table: for single lookups (an avatar), not for one per row of a bulk step.
Result<std::optional<Contact>, StorageError> find_contact_by_address(Connection& db,
                                                                     std::string_view email);

// Whether a contact is stored under this spelling or its lower-cased one (as imports store
// addresses): at most two look-ups in the address index alone, for steps that run once per
// address of many messages.
Result<bool, StorageError> contact_exists_by_address_or_lower(Connection& db,
                                                              std::string_view email);

struct GroupMembership {
    std::string contact_id;
    std::string group_name;
};

// Every (contact, group name) pair of the account's groups, by group name then contact id.
Result<std::vector<GroupMembership>, StorageError> list_account_group_memberships(
    Connection& db, std::string_view account_id);

}  // namespace wf::storage
