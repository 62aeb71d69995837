// Deleting e-mails and emptying folders. An e-mail in its account's Trash or Junk goes for
// good (row, document and, through the worker, the server copy); any other goes to the
// account's Trash. An account without a Trash folder keeps its e-mails and the call says so.
#pragma once

#include <string>
#include <vector>

#include "core/core_error.h"
#include "core/mail/handover.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::core::mail {

// Errors: "Invalid email ID: {id}" or the store's before anything changes; the store's or the
// hand-over's later; "No Trash folder found for account {id}" (after every other e-mail of the
// call was handled) when an account has no Trash folder.
Result<void, CoreError> delete_emails(const ChangeContext& c,
                                      const std::vector<std::string>& email_ids);

// Every e-mail of the folder: rows, documents and counters here, the server's copies through
// the worker.
Result<void, CoreError> empty_folder(const ChangeContext& c, const Uuid& folder_id);

}  // namespace wf::core::mail
