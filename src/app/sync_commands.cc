// trigger_sync and trigger_sync_account: a sync the user asks for, now, with "sync-status"
// events as it goes; the answer is the run's SyncStats. They use the running sync manager's host
// limiter, or one of their own made from the settings before the manager runs.
#include "app/commands.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "app/queue_carrying.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "core/sync/on_demand.h"
#include "core/sync/search_feed.h"
#include "core/sync/sync_manager.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace {

core::sync::OnDemandSync on_demand() {
    core::sync::OnDemandSync in;
    in.database = core::app_database_path();
    in.config = usable_sync_config(sync_config_from(load_settings_json(core::data_dir_path())));
    if (auto m = app_state().sync_manager())
        in.host_limiter = m->host_limiter();
    else
        in.host_limiter = core::sync::HostLimiter(in.config.max_host_connections);
    in.stop = core::runtime::shutdown_token();
    in.index = core::sync::search_index_feed();
    return in;
}

}  // namespace

void register_sync_commands(CommandRegistry& r) {
    r.task("trigger_sync", [](CommandContext& ctx) {
        carry_queues_before_pass(std::nullopt, ctx.events);
        return app_result(core::sync::sync_all_accounts_now(on_demand(), ctx.events));
    });
    r.task(
        "trigger_sync_account",
        [](CommandContext& ctx, Uuid id) {
            carry_queues_before_pass(id, ctx.events);
            return app_result(core::sync::sync_account_now(on_demand(), id, ctx.events));
        },
        arg<Uuid>("accountId"));
}

}  // namespace wf::app
