/*
 * Launches the desktop's default handler for a URI; a path is first turned into a file URI and
 * then takes the same route.
 */
#include "platform/open/gio_opener.h"

#include <gio/gio.h>

namespace wf::platform {
namespace {

// Takes ownership of the error: the message is copied before the error is freed.
core::DesktopError take_error(GError* error) {
    std::string why = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return {core::DesktopError::Kind::Failed, std::move(why)};
}

class GioOpener : public core::Opener {
  public:
    Result<void, core::DesktopError> open_uri(const std::string& uri) override {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
            return Err{take_error(error)};
        return {};
    }

    Result<void, core::DesktopError> open_path(const std::filesystem::path& path) override {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
        if (!uri) return Err{take_error(error)};
        std::string text(uri);
        g_free(uri);
        return open_uri(text);
    }
};

}  // namespace

std::shared_ptr<core::Opener> make_gio_opener() {
    return std::make_shared<GioOpener>();
}

}  // namespace wf::platform
