#include "core/desktop_services.h"

#include <mutex>

namespace wf::core {
namespace {

struct Slots {
    std::mutex mutex;  // guards both slots
    std::shared_ptr<Opener> opener;
    std::shared_ptr<Notifier> notifier;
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

}  // namespace wf::core
