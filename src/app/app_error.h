// AppError: the one error of the command handlers, and the step that turns a failed command into
// the rejection of the front end's call. It keeps the error it was made from, so its category
// (core::ErrorCategory) stays readable up to here; its display text, made only when the answer
// is written, is exactly what the front end receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/core_error.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::app {

inline constexpr std::string_view kErrorLogTarget = "wrenfold_app::error";
inline constexpr std::string_view kCommandErrorPrefix = "Command error: ";

class AppError {
  public:
    enum class Kind { Core, Storage, Message };

    // An error of the store, held unchanged.
    AppError(storage::StorageError error) : held_(std::move(error)) {}
    // An error of the services and the synchronisation core ("storage: not found", "IMAP:
    // operation timed out", ...), held unchanged.
    AppError(core::CoreError error) : held_(std::move(error)) {}
    static AppError core(core::CoreError error) { return AppError(std::move(error)); }
    // A handler's own message (a precondition that failed, a save that did not go through).
    static AppError message(std::string text,
                            core::ErrorCategory category = core::ErrorCategory::Permanent) {
        return AppError(Held(MessageText{std::move(text), category}));
    }

    Kind kind() const { return static_cast<Kind>(held_.index()); }
    core::ErrorCategory category() const;
    // The store's error of a Storage error; nullptr for the other kinds.
    const storage::StorageError* storage_error() const {
        return std::get_if<storage::StorageError>(&held_);
    }
    // The core's error of a Core error; nullptr for the other kinds.
    const core::CoreError* core_error() const { return std::get_if<core::CoreError>(&held_); }

    // The display text of what the error holds, unchanged: nothing is added before or after.
    std::string text() const;

  private:
    struct MessageText {
        std::string text;
        core::ErrorCategory category;
    };
    // In the order of Kind.
    using Held = std::variant<core::CoreError, storage::StorageError, MessageText>;
    explicit AppError(Held held) : held_(std::move(held)) {}

    Held held_;
};

// A service's answer as a command's: the core's error held unchanged.
template <class T>
Result<T, AppError> app_result(Result<T, core::CoreError> r) {
    if (!r) return Err{AppError(std::move(r).error())};
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(r).value();
}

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
