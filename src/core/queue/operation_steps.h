// One server operation of an account carried to its IMAP server as a fixed list of named steps:
// its own connection under a host permit, the kind's commands, LOGOUT. The outcome is success
// (with the account's refreshed folder list for the folder kinds) or one error: the lower layer's
// error with its category, which the retry rule decides on, shown to the user after a prefix
// naming the failed step. UIDs queued under another UIDVALIDITY are found again by Message-ID or
// the operation fails; they are never applied to whatever messages now carry them.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/queue/operations.h"
#include "core/sync/sync_manager.h"
#include "core/sync/worker_status.h"
#include "model/folder.h"
#include "util/result.h"

namespace wf::core::queue {

using OpOutcome = Result<std::optional<std::vector<Folder>>, CoreError>;

// A session carried from one flag change to the next one queued behind it, so that a change of
// many messages costs one connection. Only a session whose operation succeeded is kept; end()
// (or the destructor) says LOGOUT and lets it go.
struct KeptSession {
    KeptSession() = default;
    KeptSession(const KeptSession&) = delete;
    KeptSession& operator=(const KeptSession&) = delete;
    ~KeptSession() { end(); }
    void end();
    bool held() const { return session.has_value(); }
    std::optional<sync::PermittedSession> session;
};

// With `keep`, a SetFlags runs on the session kept there when one is (else on a new one) and
// leaves its session there after a success instead of closing it.
OpOutcome op_bucket_execute(const BucketOp& op, const sync::AccountWorkerContext& context,
                            sync::StatusTracker& tracker, std::stop_token stop = {},
                            KeptSession* keep = nullptr);

// "12,15,20": in the order given, no ranges.
std::string uid_set_text(const std::vector<std::uint32_t>& uids);

}  // namespace wf::core::queue
