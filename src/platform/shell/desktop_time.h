// Where the desktop keeps its clock (12 or 24 hours) and its time locale. The shell hands what
// it finds to the page (desktop_time_style_sheet), so every date the page writes follows the
// desktop rather than the web engine's own default.
#pragma once

#include <gio/gio.h>

#include "platform/shell/shell_rules.h"

namespace wf::platform::shell {

// GNOME's interface settings, when their schema with "clock-format" is installed; null
// otherwise. The caller owns the reference.
GSettings* open_desktop_interface_settings();

// The clock from `interface_settings` ("clock-format") when given, else from the time locale's
// own time pattern when that locale is installed; the locale is the first of LC_ALL, LC_TIME
// and LANG that is set.
DesktopTime read_desktop_time(GSettings* interface_settings);

}  // namespace wf::platform::shell
