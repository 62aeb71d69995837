#include "app/notification_commands.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/commands.h"
#include "app/desktop_services.h"
#include "app/log_commands.h"
#include "util/log.h"

namespace wf::app {
namespace {

struct Running {
    std::mutex mutex;  // guards count
    std::condition_variable ended;
    int count = 0;
};

Running& running() {
    static Running* r = new Running;  // detached threads may still end after main returns
    return *r;
}

}  // namespace

void notification_thread_main(std::string title, std::string body) {
    std::shared_ptr<Notifier> n = notifier();
    Result<void, std::string> shown =
        n ? n->show(Notification{std::move(title), std::move(body), true})
          : Result<void, std::string>(Err{std::string("no notification service in this process")});
    if (!shown) log::warn(kCommandsLogTarget, "Notification failed: " + shown.error());
}

void send_notification(std::string title, std::string body) {
    {
        std::lock_guard lock(running().mutex);
        ++running().count;
    }
    try {
        std::thread([title = std::move(title), body = std::move(body)]() mutable {
            notification_thread_main(std::move(title), std::move(body));
            std::lock_guard lock(running().mutex);
            --running().count;
            running().ended.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        std::lock_guard lock(running().mutex);
        --running().count;
        log::warn(kCommandsLogTarget, std::string("Notification failed: ") + e.what());
    }
}

bool wait_for_notifications(std::chrono::milliseconds timeout) {
    std::unique_lock lock(running().mutex);
    return running().ended.wait_for(lock, timeout, [] { return running().count == 0; });
}

void register_notification_commands(CommandRegistry& r) {
    r.at_once("send_notification", &send_notification, arg<std::string>("title"),
              arg<std::string>("body"));
}

}  // namespace wf::app
