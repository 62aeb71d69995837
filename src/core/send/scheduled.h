// Scheduled sending: a service thread that, at every tick (60 s; the first at once), delivers
// the due scheduled messages one after another, at most three attempts each ("retry:{n}:{error}"
// notes between them), and reports each outcome as "scheduled-email-event"
// ({"type":"sent","id","subject"} or {"type":"failed","id","subject","error"}).
//
// A row is claimed before its message is handed to SMTP, so a cancel and a send never both
// happen. OAuth tokens are refreshed when due. A message that was delivered but whose "sent"
// mark could not be written is remembered and only marked at the next tick, never delivered
// again. The message goes out from the row's account only: a payload whose sender is not that
// account's address fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/events.h"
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
    std::string message_id_domain = "wrenfold.local";
};

// What a tick keeps for the next: messages delivered whose "sent" mark is still to be written.
struct ScheduledMemory {
    std::set<Uuid> delivered_unmarked;
};

// One tick. Fails only when the database cannot be opened or the due rows cannot be listed.
Result<void, std::string> send_due_scheduled_emails(const ScheduledEnvironment& env,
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
