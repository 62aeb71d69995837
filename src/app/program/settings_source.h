// The settings start-up needs before anything else exists.
#pragma once

#include <cstdint>
#include <filesystem>

namespace wf::app {

// log_retention_days of the settings stored in data_dir (30 when there is no settings file).
std::uint32_t startup_log_retention_days(const std::filesystem::path& data_dir);

}  // namespace wf::app
