#include "app/program/app_state.h"

#include <utility>

namespace wf::app {

void AppState::set_autostart(std::shared_ptr<Autostart> a) {
    std::lock_guard lock(mutex_);
    autostart_ = std::move(a);
}
void AppState::set_avatar_switches(std::shared_ptr<AvatarSwitches> a) {
    std::lock_guard lock(mutex_);
    avatar_switches_ = std::move(a);
}
void AppState::set_sync_config_sender(std::shared_ptr<SyncConfigSender> s) {
    std::lock_guard lock(mutex_);
    sync_config_sender_ = std::move(s);
}
std::shared_ptr<Autostart> AppState::autostart() const {
    std::lock_guard lock(mutex_);
    return autostart_;
}
std::shared_ptr<AvatarSwitches> AppState::avatar_switches() const {
    std::lock_guard lock(mutex_);
    return avatar_switches_;
}
std::shared_ptr<SyncConfigSender> AppState::sync_config_sender() const {
    std::lock_guard lock(mutex_);
    return sync_config_sender_;
}

void AppState::set_sync_manager(std::shared_ptr<core::sync::SyncManager> m) {
    std::lock_guard lock(mutex_);
    sync_manager_ = std::move(m);
    sync_manager_changed_.notify_all();
}
std::shared_ptr<core::sync::SyncManager> AppState::sync_manager() const {
    std::lock_guard lock(mutex_);
    return sync_manager_;
}
void AppState::set_sync_manager_coming(bool coming) {
    std::lock_guard lock(mutex_);
    sync_manager_coming_ = coming;
    sync_manager_changed_.notify_all();
}
std::shared_ptr<core::sync::SyncManager> AppState::await_sync_manager(
    std::stop_token stop, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    sync_manager_changed_.wait_for(lock, stop, limit,
                                   [this] { return sync_manager_ || !sync_manager_coming_; });
    return sync_manager_;
}

void AppState::set_send_queue(std::shared_ptr<core::send::SendQueue> q) {
    std::shared_ptr<core::send::SendQueue> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(send_queue_, std::move(q));
    }
    // Ended outside the lock: its sends under way read this state as they finish.
}
std::shared_ptr<core::send::SendQueue> AppState::send_queue() const {
    std::lock_guard lock(mutex_);
    return send_queue_;
}

void AppState::set_queue_carry_limit(std::optional<std::chrono::milliseconds> limit) {
    std::lock_guard lock(mutex_);
    queue_carry_limit_ = limit;
}
std::optional<std::chrono::milliseconds> AppState::queue_carry_limit() const {
    std::lock_guard lock(mutex_);
    return queue_carry_limit_;
}

AppState& app_state() {
    static AppState state;
    return state;
}

void AppState::set_crypto_state(std::shared_ptr<crypto::CryptoState> c) {
    std::lock_guard lock(mutex_);
    crypto_state_ = std::move(c);
}

std::shared_ptr<crypto::CryptoState> AppState::crypto_state() const {
    std::lock_guard lock(mutex_);
    return crypto_state_;
}

}  // namespace wf::app
