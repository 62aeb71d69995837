// The desktop shell: GTK 3 + WebKitGTK 4.1 showing the embedded front end, with the command
// bridge, events to every window, tray, global shortcut, close-to-tray, single instance and
// window state. No GTK type appears here.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch.h"
#include "app/program/readiness.h"
#include "app/program/setup.h"
#include "platform/shell/shell_config.h"

namespace wf::platform::shell {

// The back end's command entry (app::invoke_handler in the program).
using CommandEntry = std::function<void(std::string_view command, std::string_view args_json,
                                        app::EventSink& events, app::AnswerFn answer)>;

// The setup step, run once on the main thread when the first instance starts.
using SetupStep = std::function<Result<std::unique_ptr<app::ReadinessTask>, app::ShellError>(
    app::ShellControl& shell)>;

struct ShellOptions {
    std::filesystem::path data_dir;
    CommandEntry invoke;
    SetupStep setup;
    // Asked at each close request of the main window: hide to the tray instead of closing.
    std::function<bool()> close_hides_to_tray;
    // Run once the main loop has ended, while the window and its event sink still exist: the
    // back end's threads stop here, so none of them sends an event into a torn-down window.
    std::function<void()> before_teardown;
    const char* application_id = kApplicationId;
};

// Sets the environment the shell's toolkit reads when it starts. First thing in main, before any
// thread runs (it changes the environment).
void prepare_shell_environment();

// Runs the shell until the application exits and returns the process's exit status. In a
// second start this hands over to the running instance (which shows and focuses its window)
// and returns 0 at once.
int run_desktop_shell(ShellOptions options);

}  // namespace wf::platform::shell
