// AppError: the one error of the command layer. Its text is exactly what the front end receives
// as the rejection of its call.
#pragma once

#include <string>
#include <string_view>

namespace wf::app {

inline constexpr std::string_view kErrorLogTarget = "wrenfold_app::error";

class AppError {
  public:
    // A handler's own message (a precondition that failed, a save that did not go through).
    static AppError message(std::string text) { return AppError(std::move(text)); }

    // The display text of what the error holds, unchanged.
    const std::string& text() const { return text_; }

  private:
    explicit AppError(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// Logs "Command error: <text>" at error level under wrenfold_app::error and returns the text
// (without the prefix) that rejects the call.
std::string report_command_error(const AppError& error);

}  // namespace wf::app
