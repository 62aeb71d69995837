#include "platform/shell/web_sandbox.h"

#include <glib.h>

#include <string>

#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::platform::shell {
namespace {

constexpr std::string_view kSandboxLogTarget = "wrenfold_app::shell";

bool try_bubblewrap() {
    gchar* bwrap = g_find_program_in_path("bwrap");
    if (!bwrap) {
        log::error(kSandboxLogTarget,
                   "The web process runs without its sandbox: bubblewrap (bwrap) is not installed");
        return false;
    }
    const std::string program = bwrap;
    g_free(bwrap);
    // The namespaces and mounts WebKit's launcher asks for first.
    const gchar* argv[] = {program.c_str(), "--unshare-pid", "--unshare-net", "--ro-bind", "/",
                           "/",             "--dev",         "/dev",          "--proc",    "/proc",
                           "true",          nullptr};
    gchar* err = nullptr;
    gint status = -1;
    GError* error = nullptr;
    const bool ran =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &err, &status, &error);
    const std::string said = err ? std::string(trim_unicode_whitespace(err)) : std::string();
    g_free(err);
    if (!ran) {
        log::error(kSandboxLogTarget, fmt("The web process runs without its sandbox: bubblewrap could "
                                   "not be started ({})",
                                   error ? error->message : "unknown"));
        if (error) g_error_free(error);
        return false;
    }
    if (!g_spawn_check_wait_status(status, nullptr)) {
        log::error(kSandboxLogTarget,
                   fmt("The web process runs without its sandbox: bubblewrap cannot make one on "
                       "this machine ({})",
                       said.empty() ? "no reason given" : said));
        return false;
    }
    return true;
}

}  // namespace

bool web_sandbox_available() {
    static const bool available = try_bubblewrap();
    return available;
}

}  // namespace wf::platform::shell
