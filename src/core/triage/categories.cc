#include "core/triage/categories.h"

#include "core/triage/inbox_shield.h"
#include "storage/repo_category.h"
#include "storage/repo_triage.h"

namespace wf::triage {

Result<void, storage::StorageError> set_email_category(storage::Connection& db,
                                                       std::string_view email_id,
                                                       EmailCategory category,
                                                       bool apply_to_sender) {
    std::string sender;
    // A message that cannot be read still takes the category; it names no sender then.
    if (auto from = storage::get_email_from_address(db, email_id))
        sender = sender_of_from_json(*from);
    WF_TRY_VOID(storage::override_email_category(db, email_id, sender, category));
    if (apply_to_sender && !sender.empty())
        WF_TRY_VOID(storage::override_sender_category(db, sender, category));
    return {};
}

}  // namespace wf::triage
