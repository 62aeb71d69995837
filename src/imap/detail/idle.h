// The classification of what ends an IDLE wait.
#pragma once

#include "imap/types.h"
#include "imap/wire/response.h"

namespace wf::imap::detail {

// Lines that do not end an IDLE wait: continuation requests, untagged OK (keep-alives) and
// tagged completions.
bool idle_ignores(const wire::Response& response);

// NewMail for EXISTS and for RECENT above 0, MailboxChanged for everything else. Writes one
// debug line.
IdleEvent classify_idle_response(const wire::Response& response);

}  // namespace wf::imap::detail
