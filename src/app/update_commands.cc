#include "app/update_commands.h"

#include <mutex>

#include "app/commands.h"

namespace wf::app {

namespace {

struct UpdateSlots {
    std::mutex mutex;  // guards both
    std::optional<UpdateConfig> config;
    std::shared_ptr<Restarter> restarter;
};

UpdateSlots& slots() {
    static UpdateSlots s;
    return s;
}

}  // namespace

void set_update_config_override(std::optional<UpdateConfig> config) {
    std::lock_guard lock(slots().mutex);
    slots().config = std::move(config);
}

void set_restarter(std::shared_ptr<Restarter> restarter) {
    std::lock_guard lock(slots().mutex);
    slots().restarter = std::move(restarter);
}

UpdateConfig current_update_config() {
    std::lock_guard lock(slots().mutex);
    return slots().config ? *slots().config : update::built_in_update_config();
}

namespace {

// Both fail with the updater's plain text.
Result<std::optional<UpdateInfo>, update::UpdateError> check_for_update_command() {
    return update::check_for_update(current_update_config());
}

Result<void, update::UpdateError> install_update_command() {
    std::shared_ptr<Restarter> restarter;
    {
        std::lock_guard lock(slots().mutex);
        restarter = slots().restarter;
    }
    if (!restarter) restarter = update::process_restarter();
    return update::install_update(current_update_config(), *restarter);
}

}  // namespace

void register_update_commands(CommandRegistry& r) {
    // Whether this build names an update server and its key, so the window can say that it
    // does not look for updates instead of offering a switch that does nothing.
    r.at_once("update_server_configured", [] {
        const UpdateConfig c = current_update_config();
        return !c.endpoint.empty() && !c.public_key.empty();
    });
    r.task("check_for_update", &check_for_update_command);
    r.task("install_update", &install_update_command);
}

}  // namespace wf::app
