// Desktop notifications through libnotify (the freedesktop.org notification service on the
// session bus). No GTK type appears here.
#pragma once

#include <memory>
#include <string>

#include "core/desktop_services.h"

namespace wf::platform {

// app_name is shown as the sender; desktop_entry (the application id) lets the desktop find the
// program's icon and settings.
std::shared_ptr<core::Notifier> make_libnotify_notifier(std::string app_name,
                                                        std::string desktop_entry);

}  // namespace wf::platform
