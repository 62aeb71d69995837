#include "storage/repo_contact_lookup.h"

#include "storage/repo_common.h"
#include "storage/repo_contact.h"

namespace wf::storage {

namespace {

constexpr std::string_view kByAddressSql =
    "SELECT id, name, email, avatar_url, priority, phone, company, notes, vcard_uid, updated_at "
    "FROM contacts WHERE email = ?1 COLLATE NOCASE ORDER BY (email = ?1) DESC, email LIMIT 1";

constexpr std::string_view kMembershipsSql =
    "SELECT m.contact_id, g.name FROM contact_group_members m "
    "JOIN contact_groups g ON g.id = m.group_id WHERE g.account_id = ?1 "
    "ORDER BY g.name, m.contact_id";

Result<GroupMembership, SqlError> map_membership_row(const Row& row) {
    GroupMembership m;
    WF_TRY(m.contact_id, row.text(0));
    WF_TRY(m.group_name, row.text(1));
    return m;
}

}  // namespace

Result<std::optional<Contact>, StorageError> find_contact_by_address(Connection& db,
                                                                     std::string_view email) {
    WF_TRY(auto rows, detail::list(db, kByAddressSql, {email}, map_contact_row));
    if (rows.empty()) return std::optional<Contact>{};
    return std::optional<Contact>(std::move(rows.front()));
}

Result<std::vector<GroupMembership>, StorageError> list_account_group_memberships(
    Connection& db, std::string_view account_id) {
    return detail::list(db, kMembershipsSql, {account_id}, map_membership_row);
}

}  // namespace wf::storage
