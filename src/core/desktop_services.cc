#include "core/desktop_services.h"

#include <mutex>

namespace wf::core {
namespace {

struct Slots {
    std::mutex mutex;  // guards the three slots
    std::shared_ptr<Opener> opener;
    std::shared_ptr<Notifier> notifier;
    std::function<void(const std::string&)> on_click;
};

Slots& slots() {
    static Slots* s = new Slots;  // never destroyed: notification threads may outlive main
    return *s;
}

}  // namespace

void set_opener(std::shared_ptr<Opener> o) {
    std::lock_guard lock(slots().mutex);
    slots().opener = std::move(o);
}
std::shared_ptr<Opener> opener() {
    std::lock_guard lock(slots().mutex);
    return slots().opener;
}
void set_notifier(std::shared_ptr<Notifier> n) {
    std::lock_guard lock(slots().mutex);
    slots().notifier = std::move(n);
}
std::shared_ptr<Notifier> notifier() {
    std::lock_guard lock(slots().mutex);
    return slots().notifier;
}

void set_notification_click_handler(std::function<void(const std::string& email_id)> handler) {
    std::lock_guard lock(slots().mutex);
    slots().on_click = std::move(handler);
}
void notification_clicked(const std::string& email_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(slots().mutex);
        handler = slots().on_click;
    }
    if (handler) handler(email_id);
}

}  // namespace wf::core
