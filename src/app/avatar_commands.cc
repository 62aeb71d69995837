// The avatar commands: one sender's avatar, a batch of them, emptying the cache, and the
// colour and initials of a generated avatar.
#include "app/avatar_service.h"
#include "app/commands.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/avatars/avatars.h"
#include "core/paths.h"
#include "wire/decode/contact.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace {

namespace avatars = core::avatars;

class StateSwitches : public AvatarSwitches {
  public:
    explicit StateSwitches(std::shared_ptr<avatars::AvatarState> s) : state_(std::move(s)) {}
    void apply_avatar_settings(bool gravatar, bool bimi, bool favicon) override {
        avatars::apply_avatar_settings(*state_, gravatar, bimi, favicon);
    }

  private:
    std::shared_ptr<avatars::AvatarState> state_;
};

std::mutex g_state_mutex;  // guards g_state
std::shared_ptr<avatars::AvatarState> g_state;

AvatarResult resolve_avatar(std::string email, std::optional<std::string> display_name) {
    std::optional<std::string_view> name;
    if (display_name) name = *display_name;
    return avatars::resolve_sender_avatar(*avatar_state(), email, name);
}

std::vector<AvatarResult> resolve_avatars_batch(std::vector<SenderInfo> senders) {
    return avatars::resolve_avatars_batch(avatar_state(), senders);
}

void clear_avatar_cache() {
    avatars::clear_avatar_cache_dir(*avatar_state());
}

std::string get_avatar_color(std::string email) {
    return avatars::avatar_color_for(email);
}

std::string get_initials(std::optional<std::string> name, std::string email) {
    return avatars::compute_initials(name, email);
}

}  // namespace

void install_avatar_state(std::shared_ptr<avatars::AvatarState> state) {
    {
        std::lock_guard lock(g_state_mutex);
        g_state = state;
    }
    app_state().set_avatar_switches(std::make_shared<StateSwitches>(std::move(state)));
}

std::shared_ptr<avatars::AvatarState> make_avatar_state(const std::filesystem::path& data_dir,
                                                        const std::filesystem::path& db_path) {
    auto made = avatars::create_avatar_state(data_dir, db_path);
    // The stored choice holds from the first resolution, before any save.
    AppSettings settings = load_settings_json(data_dir);
    avatars::apply_avatar_settings(*made, settings.gravatar_enabled, settings.bimi_enabled,
                                   settings.favicon_enabled);
    return made;
}

std::shared_ptr<avatars::AvatarState> avatar_state() {
    {
        std::lock_guard lock(g_state_mutex);
        if (g_state) return g_state;
    }
    auto made = make_avatar_state(core::data_dir_path(), core::app_database_path());
    std::lock_guard lock(g_state_mutex);
    if (!g_state) {
        g_state = made;
        app_state().set_avatar_switches(std::make_shared<StateSwitches>(made));
    }
    return g_state;
}

void register_avatar_commands(CommandRegistry& r) {
    r.task("resolve_avatar", &resolve_avatar, arg<std::string>("email"),
           arg<std::optional<std::string>>("displayName"));
    r.task("resolve_avatars_batch", &resolve_avatars_batch,
           arg<std::vector<SenderInfo>, wire::SenderInfoListForm>("senders"));
    r.task("clear_avatar_cache", &clear_avatar_cache);
    r.at_once("get_avatar_color", &get_avatar_color, arg<std::string>("email"));
    r.at_once("get_initials", &get_initials, arg<std::optional<std::string>>("name"),
              arg<std::string>("email"));
}

}  // namespace wf::app
