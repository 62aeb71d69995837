#include "core/sync/sent_copy.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace wf::core::sync {
namespace {

// The Message-IDs being looked for or appended in this process.
class FilingLocks {
  public:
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

Result<bool, std::string> look_for_message(imap::ImapClient& client, std::string_view folder,
                                           std::string_view message_id) {
    if (auto selected = imap::select_folder(client, folder); !selected)
        return Err{"SELECT failed: " + selected.error().display()};
    auto found = imap::uid_search_message_id(client, message_id);
    if (!found) return Err{"UID SEARCH failed: " + found.error().display()};
    return found->has_value();
}

}  // namespace

FilingHold::FilingHold(std::string key) : key_(std::move(key)) {
    filing_locks().lock(key_);
}

FilingHold::~FilingHold() {
    filing_locks().unlock(key_);
}

Result<SentCopyOutcome, std::string> file_copy_once(imap::ImapClient& client,
                                                    std::string_view folder,
                                                    std::string_view message_id,
                                                    std::string_view flags,
                                                    std::string_view message) {
    FilingHold held{std::string(message_id)};
    WF_TRY(bool there, look_for_message(client, folder, message_id));
    if (there) return SentCopyOutcome::AlreadyThere;
    if (auto appended = imap::append_message(client, folder, flags, message); !appended)
        return Err{"APPEND failed: " + appended.error().display()};
    return SentCopyOutcome::Appended;
}

Result<bool, std::string> folder_has_message(imap::ImapClient& client, std::string_view folder,
                                             std::string_view message_id) {
    FilingHold held{std::string(message_id)};
    return look_for_message(client, folder, message_id);
}

}  // namespace wf::core::sync
