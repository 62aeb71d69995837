// check_for_update and install_update. The back end never checks by itself; the front end
// decides when to ask and when to install. Both fail with plain texts (not logged).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/updater.h"
#include "json/record.h"
#include "util/result.h"

namespace wf::app {

// What check_for_update answers when a newer release exists.
struct UpdateInfo {
    std::string version;
    std::optional<std::string> body;  // the release notes
    std::optional<std::string> date;  // the publication time, see format_publication_time
    bool force = false;
};

// Ends the program after an install so the new one runs. Does not return in the program.
class Restarter {
  public:
    virtual ~Restarter() = default;
    virtual void restart(const std::filesystem::path& installed_program) = 0;
};

// The execv-based restart: the same arguments when the installed file is the running program;
// otherwise (the command-line tool updated the desktop program beside it) the process just ends.
std::shared_ptr<Restarter> process_restarter();

// Tests point the commands at a fixture server and a key of their own, and catch the restart.
void set_update_config_override(std::optional<UpdateConfig> config);
void set_restarter(std::shared_ptr<Restarter> restarter);
UpdateConfig current_update_config();

Result<std::optional<UpdateInfo>, std::string> check_for_update(const UpdateConfig& config);
// Answers none when there is nothing to install; after a successful install it restarts.
Result<void, std::string> install_update(const UpdateConfig& config, Restarter& restarter);

}  // namespace wf::app

namespace wf::json {
inline constexpr Field<app::UpdateInfo> kUpdateInfoFields[] = {
    required<&app::UpdateInfo::version>("version"),
    optional_field<&app::UpdateInfo::body>("body"),
    optional_field<&app::UpdateInfo::date>("date"),
    required<&app::UpdateInfo::force>("force"),
};
inline constexpr RecordSpec<app::UpdateInfo> kUpdateInfoSpec{"struct UpdateInfo",
                                                             kUpdateInfoFields};
template <>
struct DefaultCodec<app::UpdateInfo> : RecordCodec<app::UpdateInfo, kUpdateInfoSpec> {};
}  // namespace wf::json
