#include "app/program/settings_source.h"

#include "app/program/settings_file.h"

namespace wf::app {

std::uint32_t startup_log_retention_days(const std::filesystem::path& data_dir) {
    return load_settings_json(data_dir).log_retention_days;
}

}  // namespace wf::app
