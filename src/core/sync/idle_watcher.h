// The push watcher of one account: one session on the INBOX in IDLE, which reports new mail to
// the run loop at once; every 120 s a report instead when the server offers no IDLE. It owns the
// account's connection health: every failure is classified, recorded and published, and followed
// by a back-off wait (or the end of the watcher, when only the user can help). The session takes
// a host permit to connect and log in only, so idling watchers never starve folder tasks of a
// shared host. A stop request interrupts IDLE and every wait. Mail that arrives while no session
// idles is announced by nobody: a session that follows a lost one compares INBOX with what the
// lost one saw and reports a change. An account whose sign-in the server refused (its stored
// health says so) is not signed in by the watcher: the passes ask again, one attempt each.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "core/sync/sync_manager.h"
#include "imap/types.h"

namespace wf::core::sync {

inline constexpr std::chrono::seconds kIdleMaxWait{1500};
inline constexpr std::chrono::seconds kPollingInterval{120};
inline constexpr std::uint32_t kWatcherConnectAttempts = 3;

// Whether INBOX as a new session selected it (`now`) may hold changes the session before it
// (`before`; none for the watcher's first) never reported: another UIDVALIDITY, another count,
// another HIGHESTMODSEQ, or no HIGHESTMODSEQ on either side to rule a change out.
bool inbox_changed_while_away(const std::optional<imap::SelectedMailbox>& before,
                              const imap::SelectedMailbox& now);

class IdleWatcher final : public AccountWorkerBody {
  public:
    void run(const AccountWorkerContext& context, std::stop_token stop) override;
};

}  // namespace wf::core::sync
