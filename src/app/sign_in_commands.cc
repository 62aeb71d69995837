// start_oauth and re_auth_oauth: the browser sign-in, on a thread of its own (LongWaits) so other
// task commands never queue behind its minutes.
#include "app/avatar_service.h"
#include "app/commands.h"
#include "app/program/app_state.h"
#include "core/accounts/sign_in.h"
#include "core/avatars/avatars.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "core/sync/sync_manager.h"

namespace wf::app {
namespace {

core::SignInPlaces sign_in_places() {
    return {core::app_database_path(), core::data_dir_path() / "avatar_cache", core::opener()};
}

core::SignInOptions sign_in_options() {
    core::SignInOptions options;
    options.wait.stop = core::runtime::shutdown_token();
    return options;
}

}  // namespace

void register_sign_in_commands(CommandRegistry& r) {
    r.waiting_task(
        "start_oauth",
        [](CommandContext& ctx, std::string provider) {
            auto added =
                core::start_oauth(provider, sign_in_places(), ctx.events, sign_in_options());
            // The new account's watcher and operation worker start at once (see add_account).
            if (added)
                if (auto m = app_state().sync_manager()) m->accounts_changed();
            return app_result(std::move(added));
        },
        arg<std::string>("provider"));
    r.waiting_task(
        "re_auth_oauth",
        [](CommandContext& ctx, Uuid id) {
            auto done = core::re_auth_oauth(id, sign_in_places(), ctx.events, sign_in_options());
            // The files are gone; the answers and People photos held in memory go too.
            if (done) core::avatars::clear_avatar_cache_dir(*avatar_state());
            return app_result(std::move(done));
        },
        arg<Uuid>("accountId"));
}

}  // namespace wf::app
