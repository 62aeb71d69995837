/*
 * Gives an AppError its text and category by visiting the core error, storage error or plain
 * message it holds. report_command_error logs that text behind a prefix and returns it unprefixed
 * in a rejection, whose json() yields one JSON string.
 */
#include "app/app_error.h"

#include "json/writer.h"
#include "util/log.h"

namespace wf::app {

std::string AppError::text() const {
    // std::visit needs a call operator for each type held_ can hold, so a new alternative needs
    // one here and in category().
    struct Display {
        std::string operator()(const core::CoreError& c) const { return c.display(); }
        std::string operator()(const storage::StorageError& e) const {
            return storage::format_storage_error(e);
        }
        std::string operator()(const MessageText& m) const { return m.text; }
    };
    return std::visit(Display{}, held_);
}

core::ErrorCategory AppError::category() const {
    struct Category {
        core::ErrorCategory operator()(const core::CoreError& c) const { return c.category(); }
        core::ErrorCategory operator()(const storage::StorageError& e) const {
            return core::category_of(e);
        }
        core::ErrorCategory operator()(const MessageText& m) const { return m.category; }
    };
    return std::visit(Category{}, held_);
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
