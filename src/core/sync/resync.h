// The resync of chosen e-mails: each folder's messages fetched again from the server in one
// command, and their stored rows rewritten: the envelope and the flags (header mode) or the
// envelope and the body (full mode, the stored flags kept). One fresh session per folder, one
// folder after another, under a host permit when a limiter is given. A folder whose UIDVALIDITY
// changed since its UIDs were stored is left alone: its UIDs now name other messages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/core_error.h"
#include "core/sync/host_limiter.h"
#include "imap/timeouts.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::sync {

// The number of rows rewritten. Any failure but a single message that does not parse or write
// ends the call (rows already rewritten stay).
Result<std::uint32_t, CoreError> resync_selected_emails(
    const std::filesystem::path& database, const std::vector<Uuid>& email_ids, bool full,
    const std::optional<HostLimiter>& host_limiter, std::stop_token stop = {},
    const imap::ImapTimeouts& timeouts = {});

}  // namespace wf::core::sync
