/*
 * Files a message copy in an IMAP folder only when a search by Message-ID does not find it there.
 * Both public functions first take a FilingHold on the ID, which enters it in one process-wide set
 * and makes other threads with the same ID wait, while different IDs go ahead side by side. The
 * look selects the folder and searches it; file_copy_once appends under the same hold.
 */
#include "core/queue/sent_copy.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace wf::core::queue {
namespace {

// The Message-IDs being looked for or appended in this process.
class FilingLocks {
  public:
    // Not recursive: a thread that asks again for an ID it already holds waits forever, so a
    // caller of file_copy_once must not hold a FilingHold on that Message-ID.
    void lock(const std::string& id) {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [&] { return busy_.count(id) == 0; });
        busy_.insert(id);
    }
    void unlock(const std::string& id) {
        {
            std::lock_guard lock(mutex_);
            busy_.erase(id);
        }
        // Waiters for different IDs share this one condition variable. Waking a single one could
        // pick a thread whose ID is still busy and leave the right one asleep.
        free_.notify_all();
    }

  private:
    std::mutex mutex_;  // guards busy_
    std::condition_variable free_;
    std::set<std::string> busy_;
};

FilingLocks& filing_locks() {
    static FilingLocks locks;
    return locks;
}

// The IMAP error shown after the step that failed.
CoreError copy_step_failed(std::string_view step, imap::ImapError e) {
    return CoreError::from(std::move(e)).without_prefix().with_context(step);
}

Result<bool, CoreError> look_for_message(imap::ImapClient& client, std::string_view folder,
                                         std::string_view message_id) {
    // UID SEARCH works on the selected folder, so SELECT has to come first.
    if (auto selected = imap::select_folder(client, folder); !selected)
        return Err{copy_step_failed("SELECT failed: ", std::move(selected).error())};
    auto found = imap::uid_search_message_id(client, message_id);
    if (!found) return Err{copy_step_failed("UID SEARCH failed: ", std::move(found).error())};
    // A search that ran and matched nothing gives false; only a failed step is an error.
    return found->has_value();
}

}  // namespace

FilingHold::FilingHold(std::string key) : key_(std::move(key)) {
    filing_locks().lock(key_);
}

FilingHold::~FilingHold() {
    filing_locks().unlock(key_);
}

Result<SentCopyOutcome, CoreError> file_copy_once(imap::ImapClient& client, std::string_view folder,
                                                  std::string_view message_id,
                                                  std::string_view flags,
                                                  std::string_view message) {
    // Lives to the end of the function, so the ID is released on each return, early errors
    // included, and never between the look and the APPEND.
    FilingHold held{std::string(message_id)};
    WF_TRY(bool there, look_for_message(client, folder, message_id));
    if (there) return SentCopyOutcome::AlreadyThere;
    if (auto appended = imap::append_message(client, folder, flags, message); !appended)
        return Err{copy_step_failed("APPEND failed: ", std::move(appended).error())};
    return SentCopyOutcome::Appended;
}

Result<bool, CoreError> folder_has_message(imap::ImapClient& client, std::string_view folder,
                                           std::string_view message_id) {
    FilingHold held{std::string(message_id)};
    return look_for_message(client, folder, message_id);
}

}  // namespace wf::core::queue
