// Triage of the mail a folder pass has just stored, and the server side of what rules do. A
// rule's flag change, move or deletion is written locally together with its entry in the
// operations queue (one transaction), so the account's worker carries it to the server and the
// next sync does not undo it; a moved message loses its UID until the server's copy is found
// again. A move to a folder of another account is refused. A deletion is the user's delete: to
// Trash, and expunged only from Trash.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>

#include "core/core_error.h"
#include "core/sync/folder_steps.h"
#include "core/sync/headers.h"
#include "core/triage/inbox_shield.h"
#include "core/triage/rule_engine.h"
#include "model/email.h"
#include "storage/database.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

// What carrying a plan touched: the folders whose unread counts need a recount.
struct RuleEffects {
    std::set<Uuid> touched_folders;
};

// One message's plan, on the caller's connection (inside the caller's transaction when one is
// open). Errors are the store's; a refused move is logged and leaves the rest of the plan.
Result<void, CoreError> carry_rule_plan(storage::Connection& db, const Email& email,
                                        const triage::RulePlan& plan, RuleEffects& effects);

// The inbox shield's classification and the rules over the folder's rows with these UIDs: the
// ones the pass inserted (ascending), never a message it only found again, which had its turn
// when it was new. Every pass runs it, background or asked for. Failures are logged: new mail
// stays stored whatever happens here. The read and starred states rules changed go to `index`
// once written. With `classified`, the rows got their shield categories as they were stored and
// only the rules run here.
void triage_new_mail(const FolderRef& folder, std::span<const std::uint32_t> inserted_uids,
                     const triage::ShieldWords& shield, IndexFeed* index = nullptr,
                     bool classified = false);

// The same after the mail steps of a pass. When the header step classified its rows as it
// stored them (HeaderStepResult::shielded), the shield has nothing left to do: the steps since
// wrote bodies, attachments and encryption, none of the fields it reads.
void triage_new_mail(const FolderRef& folder, const HeaderStepResult& headers,
                     const triage::ShieldWords& shield, IndexFeed* index = nullptr);

}  // namespace wf::core::sync
