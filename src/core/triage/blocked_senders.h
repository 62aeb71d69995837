// Blocked senders: an entry per (account, address) and the rule that deletes the address's
// later mail and stops every later rule for it. Entry and rule are written and removed in one
// transaction, so neither is ever left without the other.
#pragma once

#include <string_view>
#include <vector>

#include "model/rule.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::triage {

// "[Blocked] " followed by the address: the name by which unblocking finds the rule.
std::string block_rule_name(std::string_view address);
// The rule for an address: From Equals the address → Delete, stop processing.
Rule make_block_rule(const Uuid& account_id, std::string_view address);

// A new entry with its rule; an address the account has blocked already answers the stored
// entry and adds no second rule (the rule is made again only when it has gone missing).
Result<BlockedSender, storage::StorageError> add_blocked_sender(storage::Connection& db,
                                                                const Uuid& account_id,
                                                                std::string_view address);
// The entry and every rule of the account with its block name; NotFound for an unknown id.
Result<void, storage::StorageError> remove_blocked_sender(storage::Connection& db, const Uuid& id);
// Newest first.
Result<std::vector<BlockedSender>, storage::StorageError> load_blocked_senders(
    storage::Connection& db, const Uuid& account_id);

}  // namespace wf::triage
