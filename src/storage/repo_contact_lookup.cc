#include "storage/repo_contact_lookup.h"

#include "storage/repo_common.h"
#include "storage/repo_contact.h"
#include "util/text_case.h"

namespace wf::storage {

namespace {

#define WF_CONTACT_SELECT                                                              \
    "SELECT id, name, email, avatar_url, priority, phone, company, notes, vcard_uid, " \
    "updated_at, family_name, given_name FROM contacts "

constexpr std::string_view kExactSql = WF_CONTACT_SELECT "WHERE email = ?1";

constexpr std::string_view kByAddressSql =
    WF_CONTACT_SELECT "WHERE email = ?1 COLLATE NOCASE ORDER BY (email = ?1) DESC, email LIMIT 1";

#undef WF_CONTACT_SELECT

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

Result<std::optional<Contact>, StorageError> first_of(Connection& db, std::string_view sql,
                                                      std::string_view email) {
    WF_TRY(auto rows, detail::list(db, sql, {email}, map_contact_row));
    if (rows.empty()) return std::optional<Contact>{};
    return std::optional<Contact>(std::move(rows.front()));
}

}  // namespace

Result<bool, StorageError> contact_exists_by_address_or_lower(Connection& db,
                                                              std::string_view email) {
    auto stored = [&](std::string_view address) -> Result<bool, StorageError> {
        auto one = query_row(db, "SELECT 1 FROM contacts WHERE email = ?1", {address},
                             [](const Row&) -> Result<bool, SqlError> { return true; });
        if (one) return true;
        if (one.error().is_no_rows()) return false;
        return Err{StorageError(std::move(one).error())};
    };
    WF_TRY(bool exact, stored(email));
    if (exact) return true;
    std::string lower = to_lower_unicode(email);
    if (lower == email) return false;
    return stored(lower);
}

Result<std::optional<Contact>, StorageError> find_contact_by_address(Connection& db,
                                                                     std::string_view email) {
    WF_TRY(auto exact, first_of(db, kExactSql, email));
    if (exact) return exact;
    if (std::string lower = to_lower_unicode(email); lower != email) {
        WF_TRY(auto lowered, first_of(db, kExactSql, lower));
        if (lowered) return lowered;
    }
    return first_of(db, kByAddressSql, email);
}

Result<std::vector<GroupMembership>, StorageError> list_account_group_memberships(
    Connection& db, std::string_view account_id) {
    return detail::list(db, kMembershipsSql, {account_id}, map_membership_row);
}

}  // namespace wf::storage
