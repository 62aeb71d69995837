// load_settings and save_settings: the settings view reads and writes the whole record.
#include "app/commands.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "app/program/setup.h"
#include "core/paths.h"

namespace wf::app {
namespace {

AppSettings load_settings() {
    return load_settings_json(core::app_data_dir());
}

Result<void, AppError> save_settings(AppSettings settings) {
    AppState& state = app_state();
    // The autostart entry follows start_on_login; its failures never stop the save.
    if (auto autostart = state.autostart()) align_autostart(settings.start_on_login, *autostart);
    if (auto saved = save_settings_json(core::app_data_dir(), settings); !saved) {
        return Err{std::move(saved).error()};
    }
    if (auto avatars = state.avatar_switches()) {
        avatars->apply_avatar_settings(settings.gravatar_enabled, settings.bimi_enabled,
                                       settings.favicon_enabled);
    }
    // Before the sync manager runs there is no sender: it starts with what is stored.
    if (auto sender = state.sync_config_sender()) sender->send(sync_config_from(settings));
    return {};
}

}  // namespace

void register_settings_commands(CommandRegistry& r) {
    r.at_once("load_settings", &load_settings);
    r.at_once("save_settings", &save_settings, arg<AppSettings>("settings"));
}

}  // namespace wf::app
