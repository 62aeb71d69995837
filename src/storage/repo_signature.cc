/*
 * Stores each account's signatures and keeps at most one of them the default. Both paths that set
 * the flag, insert_signature and set_default_signature_record, first clear it across the account
 * and then set it on one row, inside an AtomicScope that rolls back when dropped without a commit.
 * Calls that change a signature and return it read it back from the table, so the caller gets what
 * is stored.
 */
#include "storage/repo_signature.h"

#include <utility>

#include "storage/repo_common.h"
#include "storage/rows.h"

namespace wf::storage {

using detail::list;
using detail::run;
using detail::run_one;

namespace {

constexpr std::string_view kListSql =
    "SELECT id, account_id, name, content_html, is_default, created_at "
    "FROM signatures WHERE account_id = ?1 ORDER BY is_default DESC, name";
constexpr std::string_view kSignatureGetSql =
    "SELECT id, account_id, name, content_html, is_default, created_at "
    "FROM signatures WHERE id = ?1";
constexpr std::string_view kClearDefaultSql =
    "UPDATE signatures SET is_default = 0 WHERE account_id = ?1";
constexpr std::string_view kSignatureInsertSql =
    "INSERT INTO signatures (id, account_id, name, content_html, is_default, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The account test stops a signature of another account from becoming default while this account's
// own default is cleared: such a pair of ids matches no row.
constexpr std::string_view kSetDefaultSql =
    "UPDATE signatures SET is_default = 1 WHERE id = ?1 AND account_id = ?2";
constexpr std::string_view kRenameSql = "UPDATE signatures SET name = ?1 WHERE id = ?2";
constexpr std::string_view kSetHtmlSql = "UPDATE signatures SET content_html = ?1 WHERE id = ?2";
constexpr std::string_view kDeleteSql = "DELETE FROM signatures WHERE id = ?1";

}  // namespace

Result<Signature, SqlError> map_signature_row(const Row& row) {
    Signature s;
    WF_TRY(s.id, row.uuid(0));
    WF_TRY(s.account_id, row.uuid(1));
    WF_TRY(s.name, row.text(2));
    WF_TRY(s.content_html, row.text(3));
    WF_TRY(std::int32_t is_default, row.i32(4));
    s.is_default = is_default != 0;
    WF_TRY(s.created_at, row.text(5));
    return s;
}

Result<std::vector<Signature>, StorageError> list_account_signatures(Connection& db,
                                                                     const Uuid& account_id) {
    return list(db, kListSql, {account_id}, map_signature_row);
}

Result<Signature, StorageError> get_signature(Connection& db, const Uuid& id) {
    // Only a missing row is "not found"; a locked or damaged read is reported as it is.
    return not_found_if_no_row(query_row(db, kSignatureGetSql, {id}, map_signature_row));
}

Result<void, StorageError> insert_signature(Connection& db, const Signature& signature) {
    // Clearing the old default and writing the new one go together, or an insert that fails
    // would leave the account with no default at all.
    auto insert = [&]() {
        return run(db, kSignatureInsertSql,
                   {signature.id, signature.account_id, signature.name, signature.content_html,
                    signature.is_default, signature.created_at});
    };
    // Without the flag there is a single statement and no other row to touch, so no scope is
    // needed.
    if (!signature.is_default) return insert();
    WF_TRY(auto atomic, AtomicScope::begin(db, "insert_signature"));
    // Clearing must come first: it resets the flag on all the account's signatures and would take
    // it from the new row as well.
    WF_TRY_VOID(run(db, kClearDefaultSql, {signature.account_id}));
    WF_TRY_VOID(insert());
    return atomic.commit();
}

Result<Signature, StorageError> set_default_signature_record(Connection& db, const Uuid& account_id,
                                                             const Uuid& signature_id) {
    WF_TRY(auto atomic, AtomicScope::begin(db, "set_default_signature"));
    // Matching no row is no error here; the next statement decides whether the result is NotFound.
    WF_TRY_VOID(run(db, kClearDefaultSql, {account_id}));
    // None changed is NotFound; dropping the scope then rolls the clearing back: the old
    // default stays.
    WF_TRY_VOID(run_one(db, kSetDefaultSql, {signature_id, account_id}));
    WF_TRY_VOID(atomic.commit());
    return get_signature(db, signature_id);
}

Result<Signature, StorageError> update_signature_record(
    Connection& db, const Uuid& signature_id, const std::optional<std::string_view>& name,
    const std::optional<std::string_view>& content_html) {
    // An absent value leaves its column alone, while an empty string is written as given. Neither
    // update checks that the row exists, because the read at the end returns NotFound for a
    // missing one. With both absent, only that read takes place.
    if (name) WF_TRY_VOID(run(db, kRenameSql, {*name, signature_id}));
    if (content_html) WF_TRY_VOID(run(db, kSetHtmlSql, {*content_html, signature_id}));
    return get_signature(db, signature_id);
}

Result<void, StorageError> delete_signature_record(Connection& db, const Uuid& signature_id) {
    return run_one(db, kDeleteSql, {signature_id});
}

}  // namespace wf::storage
