// The user's choice of a message's category: kept with the override mark, so the automatic
// classification never changes it again.
#pragma once

#include <string_view>

#include "model/email.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::triage {

// For the message, and when `apply_to_sender` for every categorised message of its sender in
// every account. A message that cannot be read gets an empty sender (and the sender step does
// nothing).
Result<void, storage::StorageError> set_email_category(storage::Connection& db,
                                                       std::string_view email_id,
                                                       EmailCategory category,
                                                       bool apply_to_sender);

}  // namespace wf::triage
