// Archiving: chosen e-mails, or a folder's e-mails older than a cut-off, filed into their
// account's folder "Archive/{year}" (the year of the e-mail's date in UTC). A missing archive
// folder is created through the account's worker first (waited for); the moves themselves are
// queued. An e-mail whose Message-ID the archive folder already holds is a duplicate: its row
// and document go here and its server copy is deleted in its source folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_error.h"
#include "core/mail/handover.h"
#include "util/result.h"

namespace wf::core::mail {

// Errors: "Invalid email ID: {id}" or the store's before anything changes; "Sync not yet
// initialized", "No bucket for account {id}", the worker's text or "Failed to find created
// archive folder: {path}" when the folder must be created; the store's or the hand-over's.
// Groups handled before a failure stay changed.
Result<void, CoreError> archive_emails(const ChangeContext& c,
                                       const std::vector<std::string>& email_ids);

// The folder's e-mails whose stored date text sorts before `before_date`, oldest first, handed to
// archive_emails; the number selected. "Invalid folder ID: {text}" for a folder id that is no UUID.
Result<std::uint32_t, CoreError> archive_folder(const ChangeContext& c, std::string_view folder_id,
                                                std::string_view before_date);

}  // namespace wf::core::mail
