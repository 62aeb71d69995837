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

struct HeldFiling {
    explicit HeldFiling(std::string id) : id_(std::move(id)) { filing_locks().lock(id_); }
    ~HeldFiling() { filing_locks().unlock(id_); }
    HeldFiling(const HeldFiling&) = delete;
    HeldFiling& operator=(const HeldFiling&) = delete;
    std::string id_;
};

Result<bool, std::string> look_for_message(imap::ImapClient& client, std::string_view folder,
                                           std::string_view message_id) {
    if (auto selected = imap::select_folder(client, folder); !selected)
        return Err{"SELECT failed: " + selected.error().display()};
    auto found = imap::uid_search_message_id(client, message_id);
    if (!found) return Err{"UID SEARCH failed: " + found.error().display()};
    return found->has_value();
}

}  // namespace

Result<SentCopyOutcome, std::string> file_copy_once(imap::ImapClient& client,
                                                    std::string_view folder,
                                                    std::string_view message_id,
                                                    std::string_view flags,
                                                    std::string_view message) {
    HeldFiling held{std::string(message_id)};
    WF_TRY(bool there, look_for_message(client, folder, message_id));
    if (there) return SentCopyOutcome::AlreadyThere;
    if (auto appended = imap::append_message(client, folder, flags, message); !appended)
        return Err{"APPEND failed: " + appended.error().display()};
    return SentCopyOutcome::Appended;
}

Result<bool, std::string> folder_has_message(imap::ImapClient& client, std::string_view folder,
                                             std::string_view message_id) {
    HeldFiling held{std::string(message_id)};
    return look_for_message(client, folder, message_id);
}

}  // namespace wf::core::sync
