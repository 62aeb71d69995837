#include "storage/repo_contact.h"

#include <algorithm>
#include <utility>

#include "storage/repo_common.h"
#include "storage/row_readers.h"
#include "storage/rows.h"
#include "util/strings.h"
#include "util/time.h"

namespace wf::storage {

using detail::list;
using detail::run;

namespace {

#define WF_CONTACT_SELECT                                                              \
    "SELECT id, name, email, avatar_url, priority, phone, company, notes, vcard_uid, " \
    "updated_at, family_name, given_name FROM contacts "

constexpr std::string_view kByIdSql = WF_CONTACT_SELECT "WHERE id = ?1";
constexpr std::string_view kByEmailSql = WF_CONTACT_SELECT "WHERE email = ?1";
constexpr std::string_view kByVcardUidSql = WF_CONTACT_SELECT "WHERE vcard_uid = ?1";
constexpr std::string_view kContactListSql =
    WF_CONTACT_SELECT "ORDER BY COALESCE(name, email), email";
constexpr std::string_view kFindSql = WF_CONTACT_SELECT
    "WHERE name LIKE ?1 COLLATE NOCASE OR email LIKE ?1 COLLATE NOCASE "
    "OR company LIKE ?1 COLLATE NOCASE ORDER BY COALESCE(name, email) LIMIT ?2";

#undef WF_CONTACT_SELECT

// The stored name parts stay while the name they describe does: no new name, or the same name
// given without parts (a CSV row naming the contact as a card did).
#define WF_KEEPS_NAME_PARTS                                                                 \
    "(excluded.name IS NULL OR (excluded.name = contacts.name AND excluded.family_name IS " \
    "NULL AND excluded.given_name IS NULL))"

constexpr std::string_view kContactUpsertSql =
    "INSERT INTO contacts (id, name, email, avatar_url, priority, phone, company, notes, "
    "vcard_uid, updated_at, family_name, given_name) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
    "ON CONFLICT(email) DO UPDATE SET "
    "family_name = CASE WHEN " WF_KEEPS_NAME_PARTS
    " THEN contacts.family_name "
    "ELSE excluded.family_name END, "
    "given_name = CASE WHEN " WF_KEEPS_NAME_PARTS
    " THEN contacts.given_name "
    "ELSE excluded.given_name END, "
    "name       = COALESCE(excluded.name, contacts.name), "
    "avatar_url = COALESCE(excluded.avatar_url, contacts.avatar_url), "
    "phone      = COALESCE(excluded.phone, contacts.phone), "
    "company    = COALESCE(excluded.company, contacts.company), "
    "notes      = COALESCE(excluded.notes, contacts.notes), "
    "vcard_uid  = COALESCE(excluded.vcard_uid, contacts.vcard_uid), "
    "updated_at = excluded.updated_at";

#undef WF_KEEPS_NAME_PARTS

// A sender's display name only fills a name the contact does not have yet: the name the user
// typed (or imported) must survive every new message from that address.
constexpr std::string_view kUpsertBasicSql =
    "INSERT INTO contacts (id, name, email, avatar_url, priority) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(email) DO UPDATE SET "
    "name = CASE WHEN contacts.name IS NULL OR contacts.name = '' "
    "THEN COALESCE(NULLIF(excluded.name, ''), contacts.name) ELSE contacts.name END, "
    "avatar_url = COALESCE(excluded.avatar_url, contacts.avatar_url)";

// A new display name drops the name parts that described the one before.
constexpr std::string_view kPatchSql =
    "UPDATE contacts SET "
    "family_name = CASE WHEN ?1 IS NULL OR ?1 = name THEN family_name END, "
    "given_name = CASE WHEN ?1 IS NULL OR ?1 = name THEN given_name END, "
    "name       = COALESCE(?1, name), "
    "phone      = COALESCE(?2, phone), "
    "company    = COALESCE(?3, company), "
    "notes      = COALESCE(?4, notes), "
    "priority   = COALESCE(?5, priority), "
    "updated_at = ?6 "
    "WHERE id = ?7";

constexpr std::string_view kMergeUpdateSql =
    "UPDATE contacts SET name = ?1, phone = ?2, company = ?3, notes = ?4, updated_at = ?5 "
    "WHERE id = ?6";
constexpr std::string_view kMergeGroupsSql =
    "INSERT OR IGNORE INTO contact_group_members (group_id, contact_id) "
    "SELECT group_id, ?1 FROM contact_group_members WHERE contact_id = ?2";

constexpr std::string_view kDeleteSql = "DELETE FROM contacts WHERE id = ?1";

constexpr std::string_view kRecentEmailsSql =
    "SELECT e.id, COALESCE(e.subject, ''), datetime(e.date), e.from_address, "
    "COALESCE(e.snippet, '') "
    "FROM emails e JOIN contacts c ON c.id = ?1 "
    "WHERE json_extract(e.from_address, '$.email') = c.email "
    "OR EXISTS (SELECT 1 FROM json_each(COALESCE(e.to_addresses, '[]')) t "
    "WHERE json_extract(t.value, '$.email') = c.email) "
    "OR EXISTS (SELECT 1 FROM json_each(COALESCE(e.cc_addresses, '[]')) t "
    "WHERE json_extract(t.value, '$.email') = c.email) "
    "ORDER BY e.date DESC LIMIT ?2";
constexpr std::uint32_t kRecentEmailsCap = 50;

constexpr std::string_view kInsertGroupSql =
    "INSERT INTO contact_groups (id, account_id, name, created_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kListGroupsSql =
    "SELECT g.id, g.account_id, g.name, g.created_at, COUNT(m.contact_id) as member_count "
    "FROM contact_groups g LEFT JOIN contact_group_members m ON m.group_id = g.id "
    "WHERE g.account_id = ?1 GROUP BY g.id ORDER BY g.name";
constexpr std::string_view kAddMemberSql =
    "INSERT OR IGNORE INTO contact_group_members (group_id, contact_id) VALUES (?1, ?2)";
constexpr std::string_view kRemoveMemberSql =
    "DELETE FROM contact_group_members WHERE group_id = ?1 AND contact_id = ?2";

std::string now_text() {
    return format_rfc3339(Instant::now(), UtcSuffix::PlusZero);
}

Result<std::optional<Contact>, StorageError> lookup(Connection& db, std::string_view sql,
                                                    std::string_view key) {
    return none_if_no_rows(query_row(db, sql, {key}, map_contact_row));
}

template <class T>
const std::optional<T>& first_present(const std::optional<T>& a, const std::optional<T>& b) {
    return a ? a : b;
}

}  // namespace

Result<Contact, SqlError> map_contact_row(const Row& row) {
    Contact c;
    WF_TRY(c.id, row.uuid(0));
    WF_TRY(c.name, row.optional_text(1));
    WF_TRY(c.email, row.text(2));
    WF_TRY(c.avatar_url, row.optional_text(3));
    WF_TRY(std::string priority, row.text(4));
    c.priority = parse_priority_word(priority).value_or(Priority::Normal);
    WF_TRY(c.phone, row.optional_text(5));
    WF_TRY(c.company, row.optional_text(6));
    WF_TRY(c.notes, row.optional_text(7));
    WF_TRY(c.vcard_uid, row.optional_text(8));
    WF_TRY(c.updated_at, row.optional_text(9));
    WF_TRY(c.family_name, row.optional_text(10));
    WF_TRY(c.given_name, row.optional_text(11));
    return c;
}

Result<std::optional<Contact>, StorageError> get_contact_by_id(Connection& db,
                                                               std::string_view id) {
    return lookup(db, kByIdSql, id);
}

Result<std::optional<Contact>, StorageError> get_contact_by_email(Connection& db,
                                                                  std::string_view email) {
    return lookup(db, kByEmailSql, email);
}

Result<std::optional<Contact>, StorageError> get_contact_by_vcard_uid(Connection& db,
                                                                      std::string_view vcard_uid) {
    return lookup(db, kByVcardUidSql, vcard_uid);
}

Result<std::vector<Contact>, StorageError> list_contacts(Connection& db) {
    return list(db, kContactListSql, {}, map_contact_row);
}

Result<std::vector<Contact>, StorageError> find_contacts(Connection& db, std::string_view query,
                                                         std::uint32_t limit) {
    std::string pattern = fmt("%{}%", query);
    return list(db, kFindSql, {pattern, limit}, map_contact_row);
}

Result<bool, StorageError> upsert_contact(Connection& db, const Contact& contact) {
    std::string now = now_text();
    auto changed =
        execute(db, kContactUpsertSql,
                {contact.id, contact.name, contact.email, contact.avatar_url,
                 format_priority(contact.priority), contact.phone, contact.company, contact.notes,
                 contact.vcard_uid, now, contact.family_name, contact.given_name});
    if (!changed) return Err{StorageError(std::move(changed).error())};
    return *changed > 0;
}

Result<void, StorageError> upsert_contact_basic(Connection& db, const Contact& contact) {
    return run(db, kUpsertBasicSql,
               {contact.id, contact.name, contact.email, contact.avatar_url,
                format_priority(contact.priority)});
}

Result<Contact, StorageError> patch_contact(Connection& db, std::string_view id,
                                            const ContactUpdate& update) {
    std::string now = now_text();
    std::optional<std::string_view> priority;
    if (update.priority) priority = format_priority(*update.priority);
    WF_TRY_VOID(
        run(db, kPatchSql,
            {update.display_name, update.phone, update.company, update.notes, priority, now, id}));
    WF_TRY(auto patched, get_contact_by_id(db, id));
    if (!patched) return Err{StorageError::not_found()};
    return std::move(*patched);
}

Result<Contact, StorageError> merge_contact_records(Connection& db, std::string_view keep_id,
                                                    std::string_view merge_id) {
    // All or nothing, also inside a caller's transaction: a failure half-way must not leave the
    // kept contact rewritten while the other still exists, or the other deleted before its
    // groups were copied.
    WF_TRY(auto atomic, AtomicScope::begin(db, "merge_contact_records"));

    WF_TRY(auto kept, get_contact_by_id(db, keep_id));
    if (!kept) return Err{StorageError::not_found()};
    WF_TRY(auto merged, get_contact_by_id(db, merge_id));
    if (!merged) return Err{StorageError::not_found()};
    // The same contact under two spellings of its id would otherwise be deleted by step 8.
    if (kept->id == merged->id) return Err{StorageError::other(std::string(kMergeIntoItselfText))};

    const auto& name = first_present(kept->name, merged->name);
    const auto& phone = first_present(kept->phone, merged->phone);
    const auto& company = first_present(kept->company, merged->company);
    Instant now = Instant::now();
    std::string note_line = fmt("Merged from {} ({}) on {}", merged->name.value_or(merged->email),
                                merged->email, format_date(utc_date_of(now)));
    std::string notes = kept->notes ? *kept->notes + "\n" + note_line : note_line;
    std::string now_text = format_rfc3339(now, UtcSuffix::PlusZero);

    WF_TRY_VOID(run(db, kMergeUpdateSql, {name, phone, company, notes, now_text, keep_id}));
    WF_TRY_VOID(run(db, kMergeGroupsSql, {keep_id, merge_id}));
    WF_TRY_VOID(delete_contact_record(db, merge_id));
    WF_TRY(auto result, get_contact_by_id(db, keep_id));
    if (!result) return Err{StorageError::not_found()};
    WF_TRY_VOID(atomic.commit());
    return std::move(*result);
}

Result<void, StorageError> delete_contact_record(Connection& db, std::string_view id) {
    return run(db, kDeleteSql, {id});
}

Result<std::vector<ContactEmailRef>, StorageError> list_contact_recent_emails(
    Connection& db, std::string_view contact_id, std::uint32_t limit) {
    std::uint32_t capped = std::min(limit, kRecentEmailsCap);
    return list(db, kRecentEmailsSql, {contact_id, capped}, map_contact_email_ref_row);
}

Result<ContactGroup, StorageError> insert_contact_group(Connection& db, std::string_view account_id,
                                                        std::string_view name) {
    // Checked before the insert: a group written under an account id that is no UUID could
    // never be listed by any account and would only fail later listings.
    auto account = Uuid::parse(account_id);
    if (!account) return Err{StorageError::other("invalid account_id")};
    ContactGroup group;
    group.id = Uuid::random_v4();
    group.account_id = *account;
    group.name = std::string(name);
    group.member_count = 0;
    group.created_at = now_text();
    WF_TRY_VOID(run(db, kInsertGroupSql, {group.id, account_id, name, group.created_at}));
    return group;
}

Result<std::vector<ContactGroup>, StorageError> list_account_contact_groups(
    Connection& db, std::string_view account_id) {
    WF_TRY(auto rows, list(db, kListGroupsSql, {account_id}, map_contact_group_row));
    std::vector<ContactGroup> groups;
    groups.reserve(rows.size());
    for (auto& r : rows) {
        auto id = Uuid::parse(r.id);
        if (!id) return Err{StorageError::other("bad group id")};
        auto account = Uuid::parse(r.account_id);
        if (!account) return Err{StorageError::other("bad account_id")};
        groups.push_back(ContactGroup{*id, *account, std::move(r.name), r.member_count,
                                      std::move(r.created_at)});
    }
    return groups;
}

Result<void, StorageError> add_contact_group_member(Connection& db, std::string_view group_id,
                                                    std::string_view contact_id) {
    return run(db, kAddMemberSql, {group_id, contact_id});
}

Result<void, StorageError> remove_contact_group_member(Connection& db, std::string_view group_id,
                                                       std::string_view contact_id) {
    return run(db, kRemoveMemberSql, {group_id, contact_id});
}

}  // namespace wf::storage
