#include "app/command_limiter.h"

#include <mutex>
#include <optional>

#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/paths.h"
#include "core/sync/sync_manager.h"

namespace wf::app {

core::sync::HostLimiter command_host_limiter() {
    if (auto m = app_state().sync_manager()) return m->host_limiter();
    static std::once_flag once;
    static std::optional<core::sync::HostLimiter> own;
    std::call_once(once, [] {
        const SyncConfig config =
            usable_sync_config(sync_config_from(load_settings_json(core::data_dir_path())));
        own.emplace(config.max_host_connections);
    });
    return *own;
}

}  // namespace wf::app
