// The user's mail rules (conditions and actions kept as JSON text) and each account's blocked
// sender addresses. Matching and applying rules happens elsewhere; this only stores them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/rule.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::storage {

// ---- rules ----

// "SELECT <kRuleColumns> FROM rules …"; sort_order is selected but not part of a Rule.
inline constexpr std::string_view kRuleColumns =
    "id, account_id, name, conditions, actions, enabled, stop_processing, sort_order";

// The eight columns. Conditions or actions that do not read fail the row with the conversion
// failure of their column, carrying the JSON reader's message.
Result<Rule, SqlError> map_rule_row(const Row& row);

// Enabled rules of every account and the global ones, by sort order then name (byte order);
// callers keep those of the message's account and the global ones.
Result<std::vector<Rule>, StorageError> list_enabled_rules(Connection& db);
Result<std::vector<Rule>, StorageError> list_all_rules(Connection& db);
// The account's own rules only; without an account, the global rules only.
Result<std::vector<Rule>, StorageError> list_account_rules(Connection& db,
                                                           const std::optional<Uuid>& account_id);

// The caller's id; sort_order 0.
Result<void, StorageError> insert_rule(Connection& db, const Rule& rule);
// Replaces all six fields; NotFound when no rule has the id.
Result<void, StorageError> update_rule_record(Connection& db, const Rule& rule);
// NotFound when no rule has the id.
Result<void, StorageError> delete_rule_record(Connection& db, const Uuid& id);

// ---- blocked senders ----

// "SELECT <kBlockedSenderColumns> FROM blocked_senders …".
inline constexpr std::string_view kBlockedSenderColumns = "id, address, account_id, blocked_at";

Result<BlockedSender, SqlError> map_blocked_sender_row(const Row& row);

// INSERT OR IGNORE: an address already blocked on the account (or a repeated id) keeps the
// first row and still succeeds.
Result<void, StorageError> insert_blocked_sender(Connection& db, const BlockedSender& sender);
// The account's blocked senders, most recently blocked first.
Result<std::vector<BlockedSender>, StorageError> list_account_blocked_senders(
    Connection& db, const Uuid& account_id);
// NotFound when no row has the id.
Result<void, StorageError> delete_blocked_sender(Connection& db, const Uuid& id);

}  // namespace wf::storage
