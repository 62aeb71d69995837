// send_notification: shows a silent desktop notification from the runtime's Network lane; the
// call answers at once and never waits for the notification server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "util/uuid.h"

namespace wf::app {

// Queues the notification and returns. Once the program is closing it is dropped with the
// warning line. With `email_id`, a click on it shows that message (core::notification_clicked).
void send_notification(std::string title, std::string body, std::optional<Uuid> email_id = {});

// The job: shows the notification, logs "Notification failed: <why>" at warn
// level (wrenfold_app::commands) when that fails.
void notification_thread_main(std::string title, std::string body, std::string opens_email = {});

// Waits until every queued notification has been shown (or failed), or the time is up; true
// when none is left.
// The command-line tool calls this before it exits so its notification is not cut off.
bool wait_for_notifications(std::chrono::milliseconds timeout);

}  // namespace wf::app
