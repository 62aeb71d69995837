// python-dbusmock's notification daemon on the session bus the test runs in: started here, what
// it was asked (every Notify call, with its arguments), and the server's word that the user
// clicked one of them.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wf::testing {

class ChildProcess;

struct NotifyCall {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::size_t actions = 0;  // the action list's entries (an id and a label each)
    std::optional<bool> suppress_sound;
    std::optional<std::string> desktop_entry;
    std::int32_t expire_timeout = 0;
};

class NotificationServer {
  public:
    // `python` runs dbusmock (Debian's, /usr/bin/python3).
    explicit NotificationServer(const std::string& python);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    // Once it owns org.freedesktop.Notifications (false after `limit`).
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Every Notify call so far, in order: the n-th one's notification has the id n.
    std::vector<NotifyCall> calls();
    // The user clicks notification `id`: the server emits ActionInvoked(id, "default").
    bool click(std::uint32_t id);

  private:
    GDBusConnection* bus_ = nullptr;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace wf::testing
