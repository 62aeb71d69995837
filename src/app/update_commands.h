// check_for_update, install_update and update_server_configured. The back end never checks by
// itself; the front end decides when to ask and when to install. The two fail with plain texts
// (not logged).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "json/record_reader.h"
#include "update/updater.h"
#include "util/result.h"

namespace wf::app {

using update::Restarter;
using update::UpdateConfig;
using update::UpdateInfo;

// Tests point the commands at a fixture server and a key of their own, and catch the restart.
void set_update_config_override(std::optional<UpdateConfig> config);
void set_restarter(std::shared_ptr<Restarter> restarter);
UpdateConfig current_update_config();

}  // namespace wf::app

namespace wf::json {
inline constexpr Field<update::UpdateInfo> kUpdateInfoFields[] = {
    required<&update::UpdateInfo::version>("version"),
    optional_field<&update::UpdateInfo::body>("body"),
    optional_field<&update::UpdateInfo::date>("date"),
    required<&update::UpdateInfo::force>("force"),
};
inline constexpr RecordSpec<update::UpdateInfo> kUpdateInfoSpec{"struct UpdateInfo",
                                                                kUpdateInfoFields};
template <>
struct DefaultCodec<update::UpdateInfo> : RecordCodec<update::UpdateInfo, kUpdateInfoSpec> {};
}  // namespace wf::json
