#include "platform/window_driver.h"

#include <gtest/gtest.h>

#include "platform/shell/shell_rules.h"

// Xlib last: its macros (None, Status, ...) clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wf::testing {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The loop waits in its own poll, so the window's and the web view's messages are handled the
    // moment they come, as in the program (a sleep between turns delayed each step of every
    // frame); this timer wakes it at least every 2 ms to look at `done`, which may watch what
    // other threads do.
    const guint tick = g_timeout_add(
        2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            met = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return met;
}

void pump_for(std::chrono::milliseconds d) {
    pump_until([] { return false; }, d);
}

std::optional<std::string> run_in_page(WebKitWebView* view, const std::string& body) {
    struct Out {
        bool done = false;
        std::optional<std::string> json;
    };
    // Shared with the callback: a call that times out may still be answered later.
    auto out = std::make_shared<Out>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::shared_ptr<Out>> holder(static_cast<std::shared_ptr<Out>*>(p));
            Out& o = **holder;
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(src), res, &err);
            if (v) {
                char* j = jsc_value_to_json(v, 0);
                o.json = j ? j : "undefined";
                g_free(j);
                g_object_unref(v);
            } else {
                ADD_FAILURE() << "script failed: " << (err ? err->message : "?");
                g_clear_error(&err);
            }
            o.done = true;
        },
        new std::shared_ptr<Out>(out));
    if (!pump_until([&] { return out->done; }, 60s)) ADD_FAILURE() << "script timed out";
    return out->json;
}

bool click(WebKitWebView* view, const std::string& selector) {
    return run_in_page(view, "const el = document.querySelector(" +
                                 platform::shell::js_string_literal(selector) +
                                 "); if (!el) return false; el.click(); return true;") == "true";
}

void press_chord(Display* display, std::initializer_list<unsigned long> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, 0);
    for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *k), False, 0);
    XSync(display, False);
}

bool save_snapshot(WebKitWebView* view, const std::filesystem::path& png) {
    struct Shot {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    };
    auto taken = std::make_shared<Shot>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(p));
            (*holder)->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            (*holder)->done = true;
        },
        new std::shared_ptr<Shot>(taken));
    if (!pump_until([&] { return taken->done; }, 30s) || taken->surface == nullptr) return false;
    std::filesystem::create_directories(png.parent_path());
    const bool ok = cairo_surface_write_to_png(taken->surface, png.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(taken->surface);
    taken->surface = nullptr;
    return ok;
}

}  // namespace wf::testing
