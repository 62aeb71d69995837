#include "app/notification_commands.h"

#include "app/commands.h"
#include "app/log_commands.h"
#include "core/desktop_services.h"
#include "core/runtime/runtime.h"
#include "util/log.h"

namespace wf::app {

void notification_thread_main(std::string title, std::string body) {
    std::shared_ptr<core::Notifier> n = core::notifier();
    Result<void, std::string> shown =
        n ? n->show(core::Notification{std::move(title), std::move(body), true})
          : Result<void, std::string>(Err{std::string("no notification service in this process")});
    if (!shown) log::warn(kCommandsLogTarget, "Notification failed: " + shown.error());
}

void send_notification(std::string title, std::string body) {
    const bool queued = core::runtime::post(
        core::runtime::Lane::Network,
        [title = std::move(title), body = std::move(body)](std::stop_token) mutable {
            notification_thread_main(std::move(title), std::move(body));
        });
    if (!queued) log::warn(kCommandsLogTarget, "Notification failed: the program is closing");
}

bool wait_for_notifications(std::chrono::milliseconds timeout) {
    return core::runtime::wait_network_idle(timeout);
}

void register_notification_commands(CommandRegistry& r) {
    r.at_once("send_notification", &send_notification, arg<std::string>("title"),
              arg<std::string>("body"));
}

}  // namespace wf::app
