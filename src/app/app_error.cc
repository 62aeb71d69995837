#include "app/app_error.h"

#include "json/writer.h"
#include "util/log.h"

namespace wf::app {

std::string AppError::text() const {
    struct Display {
        std::string operator()(const CoreText& c) const { return c.text; }
        std::string operator()(const storage::StorageError& e) const {
            return storage::format_storage_error(e);
        }
        std::string operator()(const MessageText& m) const { return m.text; }
    };
    return std::visit(Display{}, held_);
}

std::string display_app_error(const AppError& error) {
    return error.text();
}

std::string CommandRejection::json() const {
    std::string out;
    json::append_json_string(out, text);
    return out;
}

CommandRejection report_command_error(const AppError& error) {
    CommandRejection rejection{display_app_error(error)};
    log::error(kErrorLogTarget, std::string(kCommandErrorPrefix) + rejection.text);
    return rejection;
}

}  // namespace wf::app
