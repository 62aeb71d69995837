// AppError: the one error of the command handlers, and the step that turns a failed command into
// the rejection of the front end's call. Its display text is exactly what the front end receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "storage/storage_error.h"

namespace wf::app {

inline constexpr std::string_view kErrorLogTarget = "wrenfold_app::error";
inline constexpr std::string_view kCommandErrorPrefix = "Command error: ";

class AppError {
  public:
    enum class Kind { Core, Storage, Message };

    // An error of the store, held unchanged.
    AppError(storage::StorageError error) : held_(std::move(error)) {}
    // A handler's own message (a precondition that failed, a save that did not go through).
    static AppError message(std::string text) {
        return AppError(Held(MessageText{std::move(text)}));
    }
    // An error of the synchronisation and service core, held by its display text ("storage: not
    // found", "IMAP: operation timed out", ...).
    static AppError core(std::string display_text) {
        return AppError(Held(CoreText{std::move(display_text)}));
    }

    Kind kind() const { return static_cast<Kind>(held_.index()); }
    // The store's error of a Storage error; nullptr for the other kinds.
    const storage::StorageError* storage_error() const {
        return std::get_if<storage::StorageError>(&held_);
    }

    // The display text of what the error holds, unchanged: nothing is added before or after.
    std::string text() const;

  private:
    struct CoreText {
        std::string text;
    };
    struct MessageText {
        std::string text;
    };
    // In the order of Kind.
    using Held = std::variant<CoreText, storage::StorageError, MessageText>;
    explicit AppError(Held held) : held_(std::move(held)) {}

    Held held_;
};

// The display text of the error (the same as error.text()).
std::string display_app_error(const AppError& error);

// The value that rejects a failed call: the bare display text, which the front end receives as a
// JSON string.
struct CommandRejection {
    std::string text;
    // The text as a JSON string value: quoted, with the escapes JSON requires.
    std::string json() const;
};

// Logs "Command error: <text>" once at error level under wrenfold_app::error (when the logging
// filter lets such events through) and returns the rejection, whose text has no prefix.
CommandRejection report_command_error(const AppError& error);

}  // namespace wf::app
