#include "app/app_error.h"

#include "util/log.h"

namespace wf::app {

std::string report_command_error(const AppError& error) {
    log::error(kErrorLogTarget, "Command error: " + error.text());
    return error.text();
}

}  // namespace wf::app
