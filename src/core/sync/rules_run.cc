#include "core/sync/rules_run.h"

#include "core/sync/folder_steps.h"
#include "core/sync/new_mail_triage.h"
#include "core/sync/sync_manager.h"
#include "core/unkept_write.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"
#include "storage/repo_rule.h"
#include "storage/repo_triage.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {

constexpr std::string_view kRulesRunTarget = "wrenfold_core::rules";

}  // namespace

void wake_operation_worker(const std::shared_ptr<SyncManager>& manager, const Uuid& account_id) {
    if (manager) manager->wake_operation_worker(account_id);
}

Result<std::uint32_t, CoreError> run_rules_on_account(
    const std::filesystem::path& database, const Uuid& account_id,
    const std::function<void(const Uuid&)>& wake) {
    WF_TRY(auto db, open_store(database));
    auto enabled = storage::list_enabled_rules(db);
    if (!enabled) return Err{CoreError::from(std::move(enabled).error())};
    const triage::RuleSet set(triage::rules_for_account(*enabled, account_id));
    if (set.empty()) return 0u;
    auto folders = storage::list_account_folders(db, account_id);
    if (!folders) return Err{CoreError::from(std::move(folders).error())};

    // Every folder's messages are listed before any rule acts: a message a rule moves into a
    // folder listed later would otherwise be matched, acted on and counted a second time there.
    std::vector<std::vector<Uuid>> folder_ids;
    folder_ids.reserve(folders->size());
    for (const Folder& folder : *folders) {
        auto ids = storage::list_folder_email_ids_by_date(db, folder.id);
        if (!ids) return Err{CoreError::from(std::move(ids).error())};
        folder_ids.push_back(std::move(*ids));
    }

    std::uint32_t acted = 0;
    RuleEffects effects;
    bool queued = false;
    for (const std::vector<Uuid>& listed : folder_ids) {
        const std::vector<Uuid>* ids = &listed;
        for (std::size_t start = 0; start < ids->size(); start += kRuleRunBatch) {
            const std::size_t end = std::min(ids->size(), start + kRuleRunBatch);
            auto tx = storage::Transaction::begin(db, storage::Transaction::Mode::Immediate);
            if (!tx) return Err{CoreError::from(storage::StorageError(std::move(tx).error()))};
            // One read per batch; a batch that cannot be read is read message by message.
            auto batch = storage::list_emails_by_ids(
                db, std::span<const Uuid>(ids->data() + start, end - start));
            std::vector<Email> one_by_one;
            if (!batch)
                for (std::size_t i = start; i < end; ++i)
                    if (auto e = storage::get_email_by_id(db, (*ids)[i])) one_by_one.push_back(*e);
            for (const Email& e : batch ? *batch : one_by_one) {
                const Email* email = &e;
                const auto actions = set.match(*email);
                if (actions.empty()) continue;
                const triage::RulePlan plan = triage::plan_rule_actions(*email, actions);
                if (auto r = carry_rule_plan(db, *email, plan, effects); !r) {
                    log::debug(kRulesRunTarget, fmt("Rule actions on email {} failed: {}",
                                                    email->id.to_string(), r.error().display()));
                    continue;
                }
                queued = queued || plan.flags_changed || plan.move_to;
                ++acted;
            }
            if (auto r = tx->commit(); !r)
                return Err{CoreError::from(storage::StorageError(std::move(r).error()))};
        }
    }
    for (const Uuid& f : effects.touched_folders)
        warn_if_unkept(
            kRulesRunTarget, storage::update_folder_counts(db, storage::folder_counts::Recount{f}),
            "Unread count not recounted after the rules ran; the folder's next sync corrects it");
    if (queued && wake) wake(account_id);
    return acted;
}

}  // namespace wf::core::sync
