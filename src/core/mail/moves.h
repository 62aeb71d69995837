// Moving e-mails between folders of one account: the rows change folder at once (their UIDs
// cleared, the unread counters following), and one server move per source folder is queued for
// the account's worker. A message whose Message-ID the target already holds is a duplicate: its
// row and document go, and its server copy is deleted in its source folder, so the server does
// not keep a copy the store no longer shows.
#pragma once

#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/mail/handover.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::mail {

// Errors: "Invalid email ID: {id}" or the store's, before anything changes; the store's after
// the local move (nothing queued then); the hand-over's.
Result<void, CoreError> move_emails(const ChangeContext& c,
                                    const std::vector<std::string>& email_ids,
                                    const Uuid& target_folder_id);

// The server side shared by moving, deleting and archiving: the UIDs (with their Message-IDs) a
// group of messages had in one source folder.
struct ServerGroup {
    Uuid account_id;
    Uuid folder_id;
    std::vector<std::uint32_t> uids;
    std::vector<std::string> message_ids;  // parallel to uids; "" when unknown
};
// Adds each message that has a UID to its folder's group (groups in first-seen order).
void add_to_groups(std::vector<ServerGroup>& groups, const Email& e);

}  // namespace wf::core::mail
