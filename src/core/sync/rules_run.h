// The user's rules run over every stored message of one account on request. Actions reach the
// server through the operations queue like rules on new mail (new_mail_triage.h); writes go in
// short transactions of a batch of messages each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/core_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

class SyncManager;

// Tells the account's running operation worker that entries were queued (it would otherwise
// find them at its next look, within a few seconds). Nothing without a manager or worker.
void wake_operation_worker(const std::shared_ptr<SyncManager>& manager, const Uuid& account_id);

inline constexpr std::uint32_t kRuleRunBatch = 200;

// The number of messages to which at least one action applied (also when it changed nothing).
// Errors reading the rules, the folders or a folder's messages end the run (what was carried
// stays); errors on single messages are skipped. `wake` is told when operations were queued.
Result<std::uint32_t, CoreError> run_rules_on_account(
    const std::filesystem::path& database, const Uuid& account_id,
    const std::function<void(const Uuid&)>& wake = {});

}  // namespace wf::core::sync
