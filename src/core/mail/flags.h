// Flag changes: read, starred and the other three flags of stored e-mails. Each writes the
// store, keeps the folders' unread counters and the search index in step, and queues the server
// change for the account's worker (handover.h). A server change carries only the flags the user
// changed, so starring never undoes a read made elsewhere; a message without a Message-ID or
// whose folder is gone changes locally only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/mail/handover.h"
#include "model/email.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::mail {

// All five flags of one message. Errors: the store's ("not found" for no such message or
// account), or the hand-over's.
Result<void, CoreError> update_email_flags(const ChangeContext& c, const Uuid& email_id,
                                           const EmailFlags& flags);

// Seen set to `read` on each message; ids that are no UUID or name no message are skipped, and so
// are messages already in that state. Fails when the store cannot be opened or a server change
// cannot be queued.
Result<void, CoreError> mark_emails_read(const ChangeContext& c,
                                         const std::vector<std::string>& email_ids, bool read);

// The same for the starred flag.
Result<void, CoreError> star_emails(const ChangeContext& c,
                                    const std::vector<std::string>& email_ids, bool starred);

// Every message of the folder, or of every Inbox folder of every account, marked read or
// unread; the number of messages changed. One server change per folder.
Result<std::uint32_t, CoreError> mark_all_seen(const ChangeContext& c,
                                               const std::optional<Uuid>& folder_id, bool seen);

}  // namespace wf::core::mail
