#include "app/settings_source.h"

namespace wf::app {

// The settings file reader arrives with the settings record; until then every start uses the
// default retention.
std::uint32_t startup_log_retention_days(const std::filesystem::path&) { return 30; }

}  // namespace wf::app
