// What the running program shares with its command handlers beyond the data directory: small
// interfaces that the shell, the avatar resolver and the sync manager fill in once they exist.
// An empty slot means that part is not running (or not built yet): handlers then skip it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "model/app_settings.h"
#include "util/result.h"

namespace wf::core::sync {
class SyncManager;
}
namespace wf::crypto {
class CryptoState;
}
namespace wf::core::send {
class SendQueue;
}  // namespace wf::core::send

namespace wf::app {

// Why the desktop shell could not do what the program asked of it (the start-at-login entry here,
// the tray and the shortcut of setup.h's ShellControl); `text` for people.
struct ShellError {
    enum class Kind {
        BrokenBuild,  // the front end's tray image is missing or does not decode
        Unsupported,  // this display cannot do it (a system-wide shortcut without X11)
        Unavailable,  // the session does not give it: a home folder for the start-at-login entry,
                      // the tray's indicator, the key combination (held by another program)
        Io,           // a file of ours could not be written or removed: the tray's icon, the
                      // start-at-login entry or its folder
    };
    Kind kind = Kind::Io;
    std::string text;
};

// The platform's start-at-login entry.
class Autostart {
  public:
    virtual ~Autostart() = default;
    virtual Result<bool, ShellError> is_enabled() = 0;
    virtual Result<void, ShellError> enable() = 0;
    virtual Result<void, ShellError> disable() = 0;
};

// The avatar resolver's source switches.
class AvatarSwitches {
  public:
    virtual ~AvatarSwitches() = default;
    virtual void apply_avatar_settings(bool gravatar, bool bimi, bool favicon) = 0;
};

// The sync manager's configuration channel: a send replaces the value its run loop reads.
// A send that finds no receiver is dropped by the channel itself.
class SyncConfigSender {
  public:
    virtual ~SyncConfigSender() = default;
    virtual void send(const SyncConfig& config) = 0;
};

// Thread-safe slots; each is set by the part that owns the service and read by any handler.
class AppState {
  public:
    void set_autostart(std::shared_ptr<Autostart> a);
    void set_avatar_switches(std::shared_ptr<AvatarSwitches> a);
    void set_sync_config_sender(std::shared_ptr<SyncConfigSender> s);
    // The running sync manager, registered by the readiness task once it has started it.
    void set_sync_manager(std::shared_ptr<core::sync::SyncManager> m);
    std::shared_ptr<core::sync::SyncManager> sync_manager() const;
    // Whether the readiness task is to start a sync manager that is not registered yet: from
    // the setup step until it has started it, or has stopped without.
    void set_sync_manager_coming(bool coming);
    // The running sync manager; while one is coming, waits for it, at most `limit` or until
    // `stop`. Null when none runs by then.
    std::shared_ptr<core::sync::SyncManager> await_sync_manager(
        std::stop_token stop, std::chrono::milliseconds limit) const;
    std::shared_ptr<Autostart> autostart() const;
    std::shared_ptr<AvatarSwitches> avatar_switches() const;
    std::shared_ptr<SyncConfigSender> sync_config_sender() const;
    // The crypto state of this run, registered by the setup step before the database is opened.
    void set_crypto_state(std::shared_ptr<crypto::CryptoState> c);
    std::shared_ptr<crypto::CryptoState> crypto_state() const;
    // The undo-send queue, registered by the setup step (by the command line before its command).
    void set_send_queue(std::shared_ptr<core::send::SendQueue> q);
    std::shared_ptr<core::send::SendQueue> send_queue() const;

    // How long a command carries the operations queues itself while no engine runs: set by the
    // command line from its flag; unset (the window), they wait for the engine's workers.
    void set_queue_carry_limit(std::optional<std::chrono::milliseconds> limit);
    std::optional<std::chrono::milliseconds> queue_carry_limit() const;

  private:
    mutable std::mutex mutex_;  // guards the slots and sync_manager_coming_
    mutable std::condition_variable_any sync_manager_changed_;
    bool sync_manager_coming_ = false;
    std::shared_ptr<Autostart> autostart_;
    std::shared_ptr<AvatarSwitches> avatar_switches_;
    std::shared_ptr<SyncConfigSender> sync_config_sender_;
    std::shared_ptr<core::sync::SyncManager> sync_manager_;
    std::shared_ptr<crypto::CryptoState> crypto_state_;
    std::shared_ptr<core::send::SendQueue> send_queue_;
    std::optional<std::chrono::milliseconds> queue_carry_limit_;
};

// The process's one state.
AppState& app_state();

}  // namespace wf::app
