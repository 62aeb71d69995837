#include "app/notification_commands.h"

#include "app/commands.h"
#include "app/log_commands.h"
#include "core/desktop_services.h"
#include "core/runtime/runtime.h"
#include "util/log.h"

namespace wf::app {

void notification_thread_main(std::string title, std::string body, std::string opens_email) {
    std::shared_ptr<core::Notifier> n = core::notifier();
    Result<void, core::DesktopError> shown =
        n ? n->show(
                core::Notification{std::move(title), std::move(body), true, std::move(opens_email)})
          : Result<void, core::DesktopError>(Err{core::DesktopError{
                core::DesktopError::Kind::Unavailable, "no notification service in this process"}});
    if (!shown) log::warn(kCommandsLogTarget, "Notification failed: " + shown.error().text);
}

void send_notification(std::string title, std::string body, std::optional<Uuid> email_id) {
    const bool queued = core::runtime::post(
        core::runtime::Lane::Network,
        [title = std::move(title), body = std::move(body),
         opens = email_id ? email_id->to_string() : std::string()](std::stop_token) mutable {
            notification_thread_main(std::move(title), std::move(body), std::move(opens));
        });
    if (!queued) log::warn(kCommandsLogTarget, "Notification failed: the program is closing");
}

bool wait_for_notifications(std::chrono::milliseconds timeout) {
    return core::runtime::wait_network_idle(timeout);
}

void register_notification_commands(CommandRegistry& r) {
    r.at_once("send_notification", &send_notification, arg<std::string>("title"),
              arg<std::string>("body"), arg<std::optional<Uuid>>("emailId"));
}

}  // namespace wf::app
