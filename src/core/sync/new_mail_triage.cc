#include "core/sync/new_mail_triage.h"

#include <algorithm>

#include "core/unkept_write.h"
#include "storage/atomic_scope.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_operations.h"
#include "storage/repo_rule.h"
#include "storage/repo_sync_state.h"
#include "storage/repo_triage.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kNewMailTriageTarget = "wrenfold_core::rules";
constexpr std::size_t kTriageBatch = 200;

Result<void, storage::StorageError> enqueue(storage::Connection& db, const Uuid& account_id,
                                            storage::PendingOp op) {
    const auto type = storage::queue_op_type_of(op);
    return storage::enqueue_operation(
        db, storage::new_queued_operation(account_id, type, std::move(op)));
}

// A rule's Delete does what the user's delete does, here and on the server: a message outside
// Trash moves to the account's Trash (a move its server copy follows), and only one in Trash
// already is flagged deleted and expunged. Junk is no exception: a rule never wipes mail the
// user has not had a chance to see in Trash. Without a Trash folder the Delete is left out and
// the rest of the plan stands.
Result<void, CoreError> delete_as_the_user_does(storage::Connection& db, const Email& email,
                                                const Folder& source, triage::RulePlan& plan) {
    if (!plan.deleted_changed || source.special == SpecialFolder::Trash) return {};
    plan.flags.deleted = false;
    plan.deleted_changed = false;
    plan.flags_changed = plan.seen_changed || plan.starred_changed;
    auto trash = storage::get_folder_by_special_type(db, email.account_id, SpecialFolder::Trash);
    if (!trash) return Err{CoreError::from(std::move(trash).error())};
    if (!*trash) {
        log::warn(kNewMailTriageTarget,
                  fmt("No Trash folder found for account {}: rule delete of email {} skipped",
                      email.account_id.to_string(), email.id.to_string()));
        return {};
    }
    plan.move_to = (*trash)->id;
    return {};
}

}  // namespace

Result<void, CoreError> carry_rule_plan(storage::Connection& db, const Email& email,
                                        const triage::RulePlan& planned, RuleEffects& effects) {
    if (!planned.flags_changed && !planned.move_to) return {};
    auto fail = [](storage::StorageError e) { return Err{CoreError::from(std::move(e))}; };
    auto source = storage::get_folder(db, email.folder_id);
    if (!source) return fail(std::move(source).error());
    triage::RulePlan plan = planned;
    WF_TRY_VOID(delete_as_the_user_does(db, email, *source, plan));
    std::optional<Folder> target;
    if (plan.move_to && !plan.flags.deleted) {
        auto t = storage::get_folder(db, *plan.move_to);
        if (t && t->account_id == email.account_id) {
            target = std::move(t).value();
        } else {
            log::warn(kNewMailTriageTarget,
                      fmt("Rule move of email {} refused: folder {} is not a folder of "
                          "its account",
                          email.id.to_string(), plan.move_to->to_string()));
        }
    }
    const std::string message_id = email.message_id.value_or("");
    std::uint32_t uid_validity = 0;
    if (email.imap_uid)
        if (auto v = storage::get_uidvalidity(db, email.account_id, source->path))
            uid_validity = *v;

    auto scope = storage::AtomicScope::begin(db, "rule_plan");
    if (!scope) return fail(std::move(scope).error());
    if (plan.flags_changed) {
        if (auto r = storage::update_email_flags_row(db, email.id, plan.flags); !r)
            return fail(std::move(r).error());
        effects.touched_folders.insert(email.folder_id);
        if ((plan.seen_changed || plan.starred_changed) && !message_id.empty()) {
            storage::FlagChangeOp change{source->path, message_id, plan.flags.seen, std::nullopt};
            if (plan.starred_changed) change.starred = plan.flags.starred;
            if (auto r = enqueue(db, email.account_id, {change}); !r)
                return fail(std::move(r).error());
        }
        if (plan.deleted_changed && email.imap_uid) {
            storage::DeleteOp del{source->path, {*email.imap_uid}, uid_validity, {message_id}};
            if (auto r = enqueue(db, email.account_id, {del}); !r)
                return fail(std::move(r).error());
        }
    }
    if (target) {
        if (auto r = storage::move_email_locally(db, email.id, target->id); !r)
            return fail(std::move(r).error());
        effects.touched_folders.insert(email.folder_id);
        effects.touched_folders.insert(target->id);
        if (email.imap_uid) {
            storage::MoveOp move{
                source->path, target->path, {*email.imap_uid}, uid_validity, {message_id}};
            if (auto r = enqueue(db, email.account_id, {move}); !r)
                return fail(std::move(r).error());
        }
        log::info(kNewMailTriageTarget,
                  "Moved email " + email.id.to_string() + " to folder " + target->id.to_string());
    }
    if (auto r = scope->commit(); !r) return fail(std::move(r).error());
    return {};
}

void triage_new_mail(const FolderRef& folder, std::span<const std::uint32_t> inserted_uids,
                     const triage::ShieldWords& shield, IndexFeed* index, bool classified) {
    if (inserted_uids.empty()) return;
    // The pass's own kind of connection: these small writes need not wait for the disk to take
    // everything the header writer wrote just before.
    auto db = borrow_store(folder.database);
    if (!db) {
        log::warn(kNewMailTriageTarget, fmt("New mail triage skipped for {}: {}",
                                            folder.folder_path, db.error().display()));
        return;
    }
    auto rules = storage::list_enabled_rules(db->connection());
    if (!rules) {
        log::warn(kNewMailTriageTarget, fmt("Rules not read for {}: {}", folder.folder_path,
                                            storage::format_storage_error(rules.error())));
        return;
    }
    const triage::RuleSet set(triage::rules_for_account(*rules, folder.account_id));
    if (classified && set.empty()) return;
    RuleEffects effects;
    std::vector<search::FlagUpdate> changed_states;  // of the batch under way
    auto sort_out = [&](const std::string& email_id, const std::string& sender,
                        const triage::ShieldInput& in) {
        keep_shield_category(*db, email_id, sender, triage::shield_classify(in, shield),
                             kNewMailTriageTarget);
    };
    auto triage_one = [&](const Email& email) {
        if (!classified)
            sort_out(email.id.to_string(), email.from.email, triage::shield_input_of(email));
        const auto actions = set.match(email);
        if (actions.empty()) return;
        const triage::RulePlan plan = triage::plan_rule_actions(email, actions);
        if (auto r = carry_rule_plan(*db, email, plan, effects); !r) {
            log::warn(kNewMailTriageTarget, fmt("Rule actions on email {} failed: {}",
                                                email.id.to_string(), r.error().display()));
            return;
        }
        if (plan.seen_changed || plan.starred_changed)
            changed_states.push_back({email.id, !plan.flags.seen, plan.flags.starred});
    };
    auto not_read = [&](const storage::StorageError& e) {
        log::warn(kNewMailTriageTarget, fmt("New mail of {} not read for triage: {}",
                                            folder.folder_path, storage::format_storage_error(e)));
        return false;
    };
    // Without rules the shield's columns are all a row needs; reading whole rows costs more than
    // classifying them.
    auto triage_batch = [&](std::span<const std::uint32_t> uids) -> bool {
        if (set.empty()) {
            auto fresh =
                storage::list_folder_shield_candidates_by_uids(*db, folder.folder_id, uids);
            if (!fresh) return not_read(fresh.error());
            for (const storage::ShieldCandidate& c : *fresh) {
                const std::string sender = triage::sender_of_from_json(c.from_address);
                sort_out(c.id, sender, triage::shield_input_of(c, sender));
            }
            return true;
        }
        auto fresh = storage::list_folder_emails_by_uids(*db, folder.folder_id, uids);
        if (!fresh) return not_read(fresh.error());
        for (const Email& email : *fresh) triage_one(email);
        return true;
    };
    // Short transactions, so a command waiting to write never waits long; each batch's rows are
    // read inside its transaction, as they are when the rules act on them.
    for (std::size_t start = 0; start < inserted_uids.size(); start += kTriageBatch) {
        auto tx = storage::Transaction::begin(*db, storage::Transaction::Mode::Immediate);
        if (!tx) {
            log::warn(kNewMailTriageTarget, fmt("New mail triage stopped for {}: {}",
                                                folder.folder_path, tx.error().message));
            break;
        }
        const std::size_t count = std::min(inserted_uids.size() - start, kTriageBatch);
        changed_states.clear();
        if (!triage_batch(inserted_uids.subspan(start, count))) break;
        if (auto r = tx->commit(); !r) {
            log::warn(kNewMailTriageTarget, fmt("New mail triage of {} not stored: {}",
                                                folder.folder_path, r.error().message));
        } else if (index && !changed_states.empty()) {
            index->update_flags(std::move(changed_states));
            changed_states = {};
        }
    }
    for (const Uuid& f : effects.touched_folders)
        warn_if_unkept(kNewMailTriageTarget,
                       storage::update_folder_counts(*db, storage::folder_counts::Recount{f}),
                       "Unread count not recounted after new mail was sorted; the folder's next "
                       "sync corrects it");
}

void triage_new_mail(const FolderRef& folder, const HeaderStepResult& headers,
                     const triage::ShieldWords& shield, IndexFeed* index) {
    triage_new_mail(folder, headers.inserted_uids, shield, index, headers.shielded);
}

}  // namespace wf::core::sync
