/*
 * Builds the libnotify notifier and the GIO opener and hands each to the core, which from then on
 * holds them.
 */
#include "platform/desktop_services.h"

#include "core/desktop_services.h"
#include "platform/notify/libnotify_notifier.h"
#include "platform/open/gio_opener.h"
#include "platform/shell/shell_config.h"

namespace wf::platform {

void install_desktop_services() {
    core::set_notifier(
        make_libnotify_notifier(std::string(shell::kProductName), shell::kApplicationId));
    core::set_opener(make_gio_opener());
}

}  // namespace wf::platform
