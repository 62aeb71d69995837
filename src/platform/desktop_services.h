// Puts the platform's notifier and opener into the application's slots (app/desktop_services.h).
// Both programs call this once at start; neither service needs a display.
#pragma once

namespace wf::platform {

void install_desktop_services();

}  // namespace wf::platform
