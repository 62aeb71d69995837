/*
 * Turns a blocked address into a stored entry plus an ordinary mail rule, and takes both away
 * again. The two are tied only by the rule's name, so adding and removing must both build it with
 * block_rule_name. Each change opens an AtomicScope and commits as its last step, so an error on
 * the way returns before the commit.
 */
#include "core/triage/blocked_senders.h"

#include "storage/atomic_scope.h"
#include "storage/repo_rule.h"
#include "storage/repo_triage.h"
#include "util/time.h"

namespace wf::triage {

std::string block_rule_name(std::string_view address) {
    return "[Blocked] " + std::string(address);
}

Rule make_block_rule(const Uuid& account_id, std::string_view address) {
    Rule r;
    r.id = Uuid::random_v4();
    r.account_id = account_id;
    r.name = block_rule_name(address);
    // The rule engine compares Equals without regard to ASCII case, and tests the display name as
    // well as the address.
    r.conditions.push_back(Condition{Condition::Kind::From,
                                     StringMatch{StringMatch::Kind::Equals, std::string(address)}});
    r.actions.push_back(RuleAction{RuleAction::Delete{}});
    r.enabled = true;
    r.stop_processing = true;
    return r;
}

Result<BlockedSender, storage::StorageError> add_blocked_sender(storage::Connection& db,
                                                                const Uuid& account_id,
                                                                std::string_view address) {
    WF_TRY(auto scope, storage::AtomicScope::begin(db, "block_sender"));
    WF_TRY(auto existing, storage::find_blocked_sender(db, account_id, address));
    BlockedSender entry;
    if (existing) {
        // A repeated block keeps the first entry's id and blocked_at.
        entry = std::move(*existing);
    } else {
        entry.id = Uuid::random_v4();
        entry.address = std::string(address);
        entry.account_id = account_id;
        entry.blocked_at = format_rfc3339(Instant{Instant::now().unix_seconds, 0}, UtcSuffix::Z);
        WF_TRY_VOID(storage::insert_blocked_sender(db, entry));
    }
    WF_TRY(auto rules, storage::list_account_rules(db, account_id));
    bool has_rule = false;
    // Checked for new and stored entries alike. The name alone decides, so a rule of that name
    // with other conditions also counts.
    for (const Rule& r : rules) has_rule = has_rule || r.name == block_rule_name(address);
    if (!has_rule) WF_TRY_VOID(storage::insert_rule(db, make_block_rule(account_id, address)));
    WF_TRY_VOID(scope.commit());
    return entry;
}

Result<void, storage::StorageError> remove_blocked_sender(storage::Connection& db, const Uuid& id) {
    WF_TRY(auto scope, storage::AtomicScope::begin(db, "unblock_sender"));
    WF_TRY(auto entry, storage::get_blocked_sender(db, id));
    if (!entry) return Err{storage::StorageError::not_found()};
    // The caller has only the id, so the address comes from the stored entry, read before it is
    // deleted.
    const std::string name = block_rule_name(entry->address);
    WF_TRY(auto rules, storage::list_account_rules(db, entry->account_id));
    for (const Rule& r : rules)
        if (r.name == name) WF_TRY_VOID(storage::delete_rule_record(db, r.id));
    WF_TRY_VOID(storage::delete_blocked_sender(db, id));
    return scope.commit();
}

Result<std::vector<BlockedSender>, storage::StorageError> load_blocked_senders(
    storage::Connection& db, const Uuid& account_id) {
    return storage::list_account_blocked_senders(db, account_id);
}

}  // namespace wf::triage
