// The program's one avatar state, made on first use (at start-up by the setup step) from the
// data directory and the database with the stored source switches applied, and registered as
// the settings' avatar switches so each save reaches it.
#pragma once

#include <filesystem>
#include <memory>

namespace wf::core::avatars {
class AvatarState;
}

namespace wf::app {

std::shared_ptr<core::avatars::AvatarState> avatar_state();
// A new state over that data directory and database, with the switches stored there applied.
std::shared_ptr<core::avatars::AvatarState> make_avatar_state(const std::filesystem::path& data_dir,
                                                              const std::filesystem::path& db_path);
// Replaces the state (tests point its sources at local fixtures); also registers its switches.
void install_avatar_state(std::shared_ptr<core::avatars::AvatarState> state);

}  // namespace wf::app
