#include "support/notification_server.h"

#include <thread>

#include "net/child_process.h"

namespace wf::testing {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The value inside the n-th argument of a recorded call (each is a variant).
GVariant* argument(GVariant* args, gsize n) {
    GVariant* boxed = g_variant_get_child_value(args, n);
    GVariant* v = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    return v;
}

std::string text_of(GVariant* args, gsize n) {
    GVariant* v = argument(args, n);
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return s;
}

}  // namespace

NotificationServer::NotificationServer(const std::string& python)
    : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)),
      process_(std::make_unique<ChildProcess>(std::vector<std::string>{
          python, "-m", "dbusmock", "--template", "notification_daemon"})) {}

NotificationServer::~NotificationServer() {
    process_.reset();
    if (bus_) g_object_unref(bus_);
}

bool NotificationServer::ready(std::chrono::milliseconds limit) {
    if (!bus_ || !process_->started()) return false;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
        }
        if (owned) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<NotifyCall> NotificationServer::calls() {
    std::vector<NotifyCall> out;
    GVariant* r = g_dbus_connection_call_sync(
        bus_, kName, kPath, "org.freedesktop.DBus.Mock", "GetMethodCalls",
        g_variant_new("(s)", "Notify"), G_VARIANT_TYPE("(a(tav))"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!r) return out;
    GVariant* list = g_variant_get_child_value(r, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        GVariant* call = g_variant_get_child_value(list, i);
        GVariant* args = g_variant_get_child_value(call, 1);
        NotifyCall c;
        c.app_name = text_of(args, 0);
        c.icon = text_of(args, 2);
        c.summary = text_of(args, 3);
        c.body = text_of(args, 4);
        GVariant* v = argument(args, 1);
        c.replaces_id = g_variant_get_uint32(v);
        g_variant_unref(v);
        v = argument(args, 5);
        c.actions = g_variant_n_children(v);
        g_variant_unref(v);
        v = argument(args, 7);
        c.expire_timeout = g_variant_get_int32(v);
        g_variant_unref(v);
        GVariant* hints = argument(args, 6);
        if (GVariant* s = g_variant_lookup_value(hints, "suppress-sound", nullptr)) {
            c.suppress_sound = g_variant_get_boolean(s);
            g_variant_unref(s);
        }
        if (GVariant* d = g_variant_lookup_value(hints, "desktop-entry", nullptr)) {
            c.desktop_entry = g_variant_get_string(d, nullptr);
            g_variant_unref(d);
        }
        g_variant_unref(hints);
        g_variant_unref(args);
        g_variant_unref(call);
        out.push_back(std::move(c));
    }
    g_variant_unref(list);
    g_variant_unref(r);
    return out;
}

bool NotificationServer::click(std::uint32_t id) {
    GVariant* r = g_dbus_connection_call_sync(
        bus_, kName, kPath, "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sss@av)", kName, "ActionInvoked", "us",
                      g_variant_new_parsed("[<%u>, <'default'>]", id)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return r != nullptr;
}

}  // namespace wf::testing
