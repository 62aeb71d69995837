// Filing a copy of a delivered message in a folder exactly once. The send path and the account's
// operation worker both file Sent copies; each looks for the message's Message-ID in the folder
// first and appends only when it is not there, and the two never do that for one Message-ID at
// the same moment in this process (the look and the APPEND are held together by a lock per
// Message-ID), so a copy is appended once whoever gets there first.
#pragma once

#include <string>
#include <string_view>

#include "core/core_error.h"
#include "imap/client.h"
#include "util/result.h"

namespace wf::core::queue {

enum class SentCopyOutcome { Appended, AlreadyThere };

// Holds the filing of one key (a Message-ID, a draft) in this process while it lives: another
// holder of the same key waits until this one is gone.
class FilingHold {
  public:
    explicit FilingHold(std::string key);
    ~FilingHold();
    FilingHold(const FilingHold&) = delete;
    FilingHold& operator=(const FilingHold&) = delete;

  private:
    std::string key_;
};

// On a logged-in session: SELECT `folder`, UID SEARCH HEADER Message-ID, APPEND when absent.
// The error names the failed step: "SELECT failed: …", "UID SEARCH failed: …", "APPEND failed: …",
// with the IMAP error's display and category.
Result<SentCopyOutcome, CoreError> file_copy_once(imap::ImapClient& client, std::string_view folder,
                                                  std::string_view message_id,
                                                  std::string_view flags, std::string_view message);

// Only the look (SELECT, UID SEARCH): whether the folder holds a message with this Message-ID.
Result<bool, CoreError> folder_has_message(imap::ImapClient& client, std::string_view folder,
                                           std::string_view message_id);

}  // namespace wf::core::queue
