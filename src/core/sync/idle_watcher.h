// The push watcher of one account: one session on the INBOX in IDLE, which reports new mail to
// the run loop at once; every 120 s a report instead when the server offers no IDLE. It owns the
// account's connection health: every failure is classified, recorded and published, and followed
// by a back-off wait (or the end of the watcher, when only the user can help). The session takes
// a host permit to connect and log in only, so idling watchers never starve folder tasks of a
// shared host. A stop request interrupts IDLE and every wait.
#pragma once

#include <chrono>
#include <stop_token>

#include "core/sync/sync_manager.h"

namespace wf::core::sync {

inline constexpr std::chrono::seconds kIdleMaxWait{1500};
inline constexpr std::chrono::seconds kPollingInterval{120};
inline constexpr std::uint32_t kWatcherConnectAttempts = 3;

class IdleWatcher final : public AccountWorkerBody {
  public:
    void run(const AccountWorkerContext& context, std::stop_token stop) override;
};

}  // namespace wf::core::sync
