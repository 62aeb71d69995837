// Scheduled sending: a service thread that, at every tick (60 s; the first at once), delivers
// the due scheduled messages one after another, at most three attempts each ("retry:{n}:{error}"
// notes between them), and reports each outcome as "scheduled-email-event"
// ({"type":"sent","id","subject"} or {"type":"failed","id","subject","error"}).
//
// A row is claimed before its message is handed to SMTP, so a cancel and a send never both
// happen. The message goes out as send_email sends it (attachments, protection, reply headers,
// tracking, OAuth tokens refreshed when due), from the row's account only: a payload whose
// sender is not that account's address fails. Its Message-ID is made from the row's id, so
// every attempt carries the same one.
//
// The "sent" mark is written the moment the server accepts the message, before the session is
// closed, in one transaction with the local Sent copy and the queued Sent APPEND. A mark that
// cannot be written is remembered and written at the next tick, never delivered again. A row
// still claimed by a process that died (its claim stale) may have been delivered just before
// the mark: the Sent folder on the server is searched for its Message-ID first, and found
// there, the row is marked sent without a second delivery.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/core_error.h"
#include "core/events.h"
#include "core/send/send.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::core::send {

// The attempt number of a retry note: "retry:{n}:..." gives n (one leading "+" allowed);
// 0 for anything else.
std::uint32_t parse_retry_count(const std::optional<std::string>& note);

struct ScheduledEnvironment {
    std::filesystem::path database;
    EventSink* events = nullptr;
    std::chrono::milliseconds smtp_timeout{30'000};
    // What each send is given (limiter, protection, tracking, events); without it, one made of
    // the fields above.
    std::function<SendEnvironment()> send_environment;
};

// What a tick keeps for the next: messages delivered whose "sent" mark is still to be written,
// with what is filed with it.
struct DeliveredUnmarked {
    Filing filing;
    std::string subject;
};
struct ScheduledMemory {
    std::map<Uuid, DeliveredUnmarked> delivered_unmarked;
};

// The Message-ID a scheduled row's message carries at every attempt (its sender's domain).
std::string scheduled_message_id(const Uuid& row, std::string_view sender_email);

// What a cancelled scheduled message left behind.
struct CancelledScheduled {
    Uuid account_id;
    std::optional<Uuid> draft;  // the draft it became; none when the account has no Drafts folder
    bool copy_queued = false;   // the draft's copy waits in the account's queue for the server
};

// Cancels a pending scheduled message and puts it back into its account's Drafts folder as a
// draft to take up again: its recipients, texts, files and the message it answers, and its copy
// for the server's Drafts queued in the account's operations queue (an IMAP account). The
// cancellation, the draft row and the queued copy are one transaction: the message is never
// cancelled without its draft, nor drafted while it is being sent. `wake` tells the account's
// worker that its queue grew. An account without a Drafts folder: cancelled, no draft.
// Errors: "not found" (no such row), "storage: cannot cancel scheduled email with status '{}'"
// (also 'sending' for one being sent), "storage: not found" (sent meanwhile), "Failed to parse
// scheduled email payload: {}", the store's text. The draft goes to `index` once written.
Result<CancelledScheduled, CoreError> cancel_scheduled_into_drafts(
    const std::filesystem::path& database, const Uuid& id,
    const std::function<void(const Uuid&)>& wake = {}, sync::IndexFeed* index = nullptr);

// One tick. Fails only when the database cannot be opened or the due rows cannot be listed
// (a storage error).
Result<void, CoreError> send_due_scheduled_emails(const ScheduledEnvironment& env,
                                                  ScheduledMemory& memory);

// The service thread. stop() (and the destructor) ends it between ticks or during a wait.
class ScheduledSendService {
  public:
    ScheduledSendService(ScheduledEnvironment env,
                         std::chrono::milliseconds interval = std::chrono::seconds(60));
    ~ScheduledSendService();
    void stop();

  private:
    void run(std::stop_token stop);
    ScheduledEnvironment env_;
    std::chrono::milliseconds interval_;
    std::jthread thread_;
};

}  // namespace wf::core::send
