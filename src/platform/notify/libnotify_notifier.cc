#include "platform/notify/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <cstring>
#include <deque>
#include <mutex>

namespace wf::platform {
namespace {

// Notifications that open a message stay alive until the server closes them: libnotify hears
// of a click only through a notification object that still exists. Bounded: a server that never
// says it closed one (or a user who never looks) does not keep every one of a long run.
constexpr std::size_t kKeptClickable = 32;

class LibnotifyNotifier : public core::Notifier {
  public:
    LibnotifyNotifier(std::string app_name, std::string desktop_entry)
        : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

    ~LibnotifyNotifier() override {
        std::lock_guard lock(mutex_);
        for (NotifyNotification* note : clickable_) release(note);
        clickable_.clear();
    }

    Result<void, core::DesktopError> show(const core::Notification& n) override {
        // libnotify keeps process-wide state; one notification at a time.
        std::lock_guard lock(mutex_);
        if (!notify_is_initted() && !notify_init(app_name_.c_str()))
            return Err{core::DesktopError{core::DesktopError::Kind::Unavailable,
                                          "the notification library could not start"}};
        const std::string body = server_reads_markup() ? markup_escaped(n.body) : n.body;
        NotifyNotification* note = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
        if (!note)
            return Err{core::DesktopError{core::DesktopError::Kind::Failed,
                                          "the notification could not be built"}};
        notify_notification_set_timeout(note, NOTIFY_EXPIRES_DEFAULT);
        notify_notification_set_app_name(note, app_name_.c_str());
        notify_notification_set_hint(note, "desktop-entry",
                                     g_variant_new_string(desktop_entry_.c_str()));
        if (n.silent)
            notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
        if (!n.opens_email.empty()) {
            // The default action is what a click on the notification itself does.
            notify_notification_add_action(note, "default", "Open", &on_default_action,
                                           new std::string(n.opens_email), &free_email_id);
            g_signal_connect(note, "closed", G_CALLBACK(&on_closed), this);
        }
        GError* error = nullptr;
        const gboolean shown = notify_notification_show(note, &error);
        if (!shown) {
            std::string why = error && error->message ? error->message : "unknown error";
            if (error) g_error_free(error);
            release(note);
            return Err{core::DesktopError{core::DesktopError::Kind::Failed, std::move(why)}};
        }
        if (n.opens_email.empty()) {
            g_object_unref(note);
            return {};
        }
        clickable_.push_back(note);
        if (clickable_.size() > kKeptClickable) {
            release(clickable_.front());
            clickable_.pop_front();
        }
        return {};
    }

  private:
    // REQUIRES: mutex_ held. Asked once: the body is plain text, which a server that reads
    // markup would take "<" and "&" of a subject as its own.
    bool server_reads_markup() {
        if (!markup_known_) {
            GList* caps = notify_get_server_caps();
            for (GList* c = caps; c; c = c->next)
                if (c->data && std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0)
                    reads_markup_ = true;
            g_list_free_full(caps, g_free);
            markup_known_ = caps != nullptr;
        }
        return reads_markup_;
    }

    static std::string markup_escaped(const std::string& text) {
        gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
        std::string out(escaped);
        g_free(escaped);
        return out;
    }

    // REQUIRES: mutex_ held, or the notification never reached clickable_.
    void release(NotifyNotification* note) {
        g_signal_handlers_disconnect_by_data(note, this);
        g_object_unref(note);
    }

    // On the main loop's thread, as libnotify delivers the server's signals.
    static void on_default_action(NotifyNotification*, char*, gpointer email_id) {
        core::notification_clicked(*static_cast<const std::string*>(email_id));
    }
    static void free_email_id(gpointer email_id) { delete static_cast<std::string*>(email_id); }
    static void on_closed(NotifyNotification* note, gpointer self) {
        auto* notifier = static_cast<LibnotifyNotifier*>(self);
        std::lock_guard lock(notifier->mutex_);
        for (auto it = notifier->clickable_.begin(); it != notifier->clickable_.end(); ++it) {
            if (*it != note) continue;
            notifier->clickable_.erase(it);
            notifier->release(note);
            return;
        }
    }

    std::mutex mutex_;  // serialises libnotify calls; guards clickable_ and the markup answer
    std::string app_name_;
    std::string desktop_entry_;
    std::deque<NotifyNotification*> clickable_;
    bool markup_known_ = false;
    bool reads_markup_ = false;
};

}  // namespace

std::shared_ptr<core::Notifier> make_libnotify_notifier(std::string app_name,
                                                        std::string desktop_entry) {
    return std::make_shared<LibnotifyNotifier>(std::move(app_name), std::move(desktop_entry));
}

}  // namespace wf::platform
