// The app's own URI scheme (wrenfold://app/): the embedded front end served from this process,
// and the rule that keeps the shell's scripts and style sheets to the app's pages.
#pragma once

#include <glib.h>

namespace wf::platform::shell {

// The scripts and style sheets the shell adds go only into the app's own page (the window goes
// nowhere else, but the rule says so).
inline constexpr const gchar* kOnlyTheApp[] = {"wrenfold://app/*", nullptr};

}  // namespace wf::platform::shell
