/*
 * Reads and writes the rules and blocked_senders tables. Each listing pairs a fixed statement with
 * a mapper that picks columns by position, so a select list and its mapper must change together. A
 * rule's conditions and actions are serialized to JSON text on writing and parsed back on reading.
 * Updates and deletes by id report NotFound when no row changes; inserts make no such demand.
 */
#include "storage/repo_rule.h"

#include <utility>

#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/rows.h"

namespace wf::storage {

using detail::list;
using detail::run;
using detail::run_one;

namespace {

// One column list for the four rule queries, in the order map_rule_row reads by index. The
// trailing space matters: adjacent literals are joined as they stand, so without it the text would
// run on as rulesWHERE.
#define WF_RULE_SELECT                                                                        \
    "SELECT id, account_id, name, conditions, actions, enabled, stop_processing, sort_order " \
    "FROM rules "

constexpr std::string_view kListEnabledSql =
    WF_RULE_SELECT "WHERE enabled = 1 ORDER BY sort_order, name";
constexpr std::string_view kListAllSql = WF_RULE_SELECT "ORDER BY sort_order, name";
constexpr std::string_view kListAccountSql =
    WF_RULE_SELECT "WHERE account_id = ?1 ORDER BY sort_order, name";
// In SQL a comparison with NULL is never true, so account_id = ?1 with a null value would find no
// global rules. They need IS NULL, and so a statement of their own.
constexpr std::string_view kListGlobalSql =
    WF_RULE_SELECT "WHERE account_id IS NULL ORDER BY sort_order, name";

#undef WF_RULE_SELECT

constexpr std::string_view kInsertRuleSql =
    "INSERT INTO rules (id, account_id, name, conditions, actions, enabled, stop_processing, "
    "sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// sort_order is not set, so an edited rule keeps its stored value. account_id is set, so an edit
// can move a rule between an account and the global ones.
constexpr std::string_view kUpdateRuleSql =
    "UPDATE rules SET account_id = ?1, name = ?2, conditions = ?3, actions = ?4, "
    "enabled = ?5, stop_processing = ?6 WHERE id = ?7";
constexpr std::string_view kDeleteRuleSql = "DELETE FROM rules WHERE id = ?1";

constexpr std::string_view kInsertBlockedSql =
    "INSERT OR IGNORE INTO blocked_senders (id, address, account_id, blocked_at) "
    "VALUES (?1, ?2, ?3, ?4)";
// blocked_at is compared as text, so newest first holds only while the stored times share one
// format whose text order follows time.
constexpr std::string_view kListBlockedSql =
    "SELECT id, address, account_id, blocked_at FROM blocked_senders "
    "WHERE account_id = ?1 ORDER BY blocked_at DESC";
constexpr std::string_view kDeleteBlockedSql = "DELETE FROM blocked_senders WHERE id = ?1";

}  // namespace

// ---- rules ----

Result<Rule, SqlError> map_rule_row(const Row& row) {
    Rule r;
    WF_TRY(r.id, row.uuid(0));
    WF_TRY(r.account_id, row.optional_uuid(1));
    WF_TRY(r.name, row.text(2));
    WF_TRY(std::string conditions, row.text(3));
    WF_TRY(std::string actions, row.text(4));
    WF_TRY(r.enabled, row.boolean(5));
    WF_TRY(r.stop_processing, row.boolean(6));
    // A damaged text fails its row (and so the listing) with the reader's message; it never
    // ends the program and never turns into a rule that matches or does something else.
    auto parsed_conditions = parse_rule_conditions(conditions);
    // The index given to conversion_error names the column at fault: 3 is conditions, 4 is
    // actions. Moving a column in the select list means changing these numbers too.
    if (!parsed_conditions)
        return Err{row.conversion_error(3, parsed_conditions.error().display())};
    r.conditions = std::move(parsed_conditions).value();
    auto parsed_actions = parse_rule_actions(actions);
    if (!parsed_actions) return Err{row.conversion_error(4, parsed_actions.error().display())};
    r.actions = std::move(parsed_actions).value();
    return r;
}

Result<std::vector<Rule>, StorageError> list_enabled_rules(Connection& db) {
    return list(db, kListEnabledSql, {}, map_rule_row);
}

Result<std::vector<Rule>, StorageError> list_all_rules(Connection& db) {
    return list(db, kListAllSql, {}, map_rule_row);
}

Result<std::vector<Rule>, StorageError> list_account_rules(Connection& db,
                                                           const std::optional<Uuid>& account_id) {
    if (account_id) return list(db, kListAccountSql, {*account_id}, map_rule_row);
    return list(db, kListGlobalSql, {}, map_rule_row);
}

Result<void, StorageError> insert_rule(Connection& db, const Rule& rule) {
    std::string conditions = serialize_rule_conditions(rule.conditions);
    std::string actions = serialize_rule_actions(rule.actions);
    // The final 0 is sort_order. Rules written here therefore tie on it and are listed by name, so
    // "Archive" comes before "Work" whichever was added first.
    return run(db, kInsertRuleSql,
               {rule.id, rule.account_id, rule.name, conditions, actions, rule.enabled,
                rule.stop_processing, 0});
}

Result<void, StorageError> update_rule_record(Connection& db, const Rule& rule) {
    std::string conditions = serialize_rule_conditions(rule.conditions);
    std::string actions = serialize_rule_actions(rule.actions);
    return run_one(db, kUpdateRuleSql,
                   {rule.account_id, rule.name, conditions, actions, rule.enabled,
                    rule.stop_processing, rule.id});
}

Result<void, StorageError> delete_rule_record(Connection& db, const Uuid& id) {
    return run_one(db, kDeleteRuleSql, {id});
}

// ---- blocked senders ----

Result<BlockedSender, SqlError> map_blocked_sender_row(const Row& row) {
    BlockedSender b;
    WF_TRY(b.id, row.uuid(0));
    WF_TRY(b.address, row.text(1));
    WF_TRY(b.account_id, row.uuid(2));
    WF_TRY(b.blocked_at, row.text(3));
    return b;
}

Result<void, StorageError> insert_blocked_sender(Connection& db, const BlockedSender& b) {
    // This uses run rather than run_one because an ignored duplicate changes no row, which run_one
    // would report as NotFound.
    return run(db, kInsertBlockedSql, {b.id, b.address, b.account_id, b.blocked_at});
}

Result<std::vector<BlockedSender>, StorageError> list_account_blocked_senders(
    Connection& db, const Uuid& account_id) {
    return list(db, kListBlockedSql, {account_id}, map_blocked_sender_row);
}

Result<void, StorageError> delete_blocked_sender(Connection& db, const Uuid& id) {
    return run_one(db, kDeleteBlockedSql, {id});
}

}  // namespace wf::storage
