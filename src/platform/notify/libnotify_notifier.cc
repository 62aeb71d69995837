#include "platform/notify/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <mutex>

namespace wf::platform {
namespace {

class LibnotifyNotifier : public core::Notifier {
  public:
    LibnotifyNotifier(std::string app_name, std::string desktop_entry)
        : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

    Result<void, std::string> show(const core::Notification& n) override {
        // libnotify keeps process-wide state; one notification at a time.
        std::lock_guard lock(mutex_);
        if (!notify_is_initted() && !notify_init(app_name_.c_str()))
            return Err{std::string("the notification library could not start")};
        NotifyNotification* note =
            notify_notification_new(n.title.c_str(), n.body.c_str(), nullptr);
        if (!note) return Err{std::string("the notification could not be built")};
        notify_notification_set_timeout(note, NOTIFY_EXPIRES_DEFAULT);
        notify_notification_set_app_name(note, app_name_.c_str());
        notify_notification_set_hint(note, "desktop-entry",
                                     g_variant_new_string(desktop_entry_.c_str()));
        if (n.silent)
            notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
        GError* error = nullptr;
        const gboolean shown = notify_notification_show(note, &error);
        g_object_unref(note);
        if (!shown) {
            std::string why = error && error->message ? error->message : "unknown error";
            if (error) g_error_free(error);
            return Err{std::move(why)};
        }
        return {};
    }

  private:
    std::mutex mutex_;  // serialises libnotify calls
    std::string app_name_;
    std::string desktop_entry_;
};

}  // namespace

std::shared_ptr<core::Notifier> make_libnotify_notifier(std::string app_name,
                                                        std::string desktop_entry) {
    return std::make_shared<LibnotifyNotifier>(std::move(app_name), std::move(desktop_entry));
}

}  // namespace wf::platform
