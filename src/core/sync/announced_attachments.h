// The attachments a new message's header announces (a top-level multipart/mixed), checked with
// the server before anyone reads the row: a mailing list's footer or a signed message wrapped
// for the list makes the same multipart/mixed as a file does, and only the message's structure
// tells them apart.
#pragma once

#include <cstdint>
#include <span>

#include "core/sync/folder_steps.h"
#include "imap/client.h"

namespace wf::core::sync {

class IndexFeed;

// The newest kAnnouncementChecks of these rows are checked at most in one pass.
inline constexpr std::size_t kAnnouncementChecks = 2000;

// Of the folder's rows with these UIDs (the pass's new mail), those that still announce
// attachments without a body get the server's BODYSTRUCTURE asked for in one request: a row
// whose structure holds no file (imap::holds_files) loses its announcement, in the store and in
// its document. A failed request is logged and leaves the announcements; only a store that cannot
// be read or written is an error.
Result<void, CoreError> check_announced_attachments(imap::ImapClient& session,
                                                    const FolderRef& folder,
                                                    std::span<const std::uint32_t> new_uids,
                                                    IndexFeed* index);

}  // namespace wf::core::sync
