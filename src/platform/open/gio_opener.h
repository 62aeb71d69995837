// Opens folders, files and URIs with the desktop's default handler (GIO's mime associations:
// mimeapps.list and the .desktop files of the XDG data directories). No GTK type appears here.
#pragma once

#include <memory>

#include "core/desktop_services.h"

namespace wf::platform {

std::shared_ptr<core::Opener> make_gio_opener();

}  // namespace wf::platform
