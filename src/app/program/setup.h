// The shell's setup step and the handlers that keep the main window reachable, in terms of the
// few things they need of the desktop shell. The platform implements ShellControl; the order
// and the rules live here so they run, and are tested, without a display.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"
#include "app/program/app_state.h"
#include "core/database_check.h"
#include "util/result.h"

namespace wf::app {

class ReadinessTask;

inline constexpr std::string_view kGlobalShortcut = "Ctrl+Shift+M";
inline constexpr std::string_view kAppReadyEvent = "app-ready";
// The page's word that its first screen is painted and its start's own work done: the engine
// starts then, so that its events and its work never hold up the first paint.
inline constexpr std::string_view kAppSettledEvent = "app-settled";

enum class AutostartChange { None, Enabled, Disabled };

// Brings the entry in line with start_on_login. A failed query counts as not enabled; failures
// to enable or disable are logged. Already aligned: nothing but the query happens.
AutostartChange align_autostart(bool start_on_login, Autostart& autostart);

// What the setup step and the readiness task need of the desktop shell.
class ShellControl {
  public:
    virtual ~ShellControl() = default;
    // The tray: menu "show"/"quit", the decoded tray image (also the main window's icon) and the
    // icon itself. An error ends the start.
    virtual Result<void, ShellError> build_tray() = 0;
    virtual Autostart& autostart() = 0;
    // Registers kGlobalShortcut system-wide; the error says why it could not be had.
    virtual Result<void, ShellError> register_global_shortcut() = 0;
    // Shows the main window (only show: no unminimize, no focus). Any thread.
    virtual void show_main_window() = 0;
    // Calls `handler` on the first time the front end sends `event` (later ones are ignored by
    // the handler itself). Any thread may emit to `events()`.
    virtual void on_frontend_event(std::string_view event, std::function<void()> handler) = 0;
    // Shared: what the setup step starts holds it, and may outlive the shell; once the shell is
    // gone its events go nowhere.
    virtual std::shared_ptr<EventSink> events() = 0;
};

// The settings the shell acts on itself, read from settings.json at each use (no cached copy).
struct SetupExtensions;

struct ShellSettings {
    bool close_to_tray = false;
    bool start_on_login = false;
    bool templates_seeded = false;
};

// The built-in templates, as the setup step uses them. Joined by the template store.
class TemplateSeeding {
  public:
    virtual ~TemplateSeeding() = default;
    // Number of seeded templates still stored; a failed count counts as 0.
    virtual std::uint32_t count_seeded_templates() = 0;
    // Stores the built-in templates (skipping those already present); the outcome is not examined.
    virtual void seed_quick_reply_templates() = 0;
};

// The shell's settings from settings.json (the defaults when it is missing or unusable).
ShellSettings read_shell_settings(const std::filesystem::path& data_dir);
// Stores templates_seeded = true (read, change, save under the settings lock); failures ignored.
void save_templates_seeded(const std::filesystem::path& data_dir);
// The extensions that exist in this build: the settings file. Later parts add theirs.
SetupExtensions default_setup_extensions();

// Seeds when templates_seeded is false, or when it is true but no seeded template is left.
// Returns true when templates_seeded must now be saved as true (it was false).
bool seed_templates_if_needed(bool templates_seeded, TemplateSeeding& templates);

// Points where later parts of the back end join the start. Each is optional: unset, the step
// it serves finds nothing to do.
struct SetupExtensions {
    // Reads the shell's settings from the data directory.
    std::function<ShellSettings(const std::filesystem::path& data_dir)> read_settings;
    // Saves the settings read at setup with templates_seeded set to true; failures are ignored.
    std::function<void(const std::filesystem::path& data_dir)> save_templates_seeded;
    // Opens the database at the path (applying migrations) and gives its templates; none when
    // the database cannot be opened, which skips seeding without a message.
    std::function<std::unique_ptr<TemplateSeeding>(const std::filesystem::path& database)>
        open_templates;
    // Stored account health, one "account-health-changed" payload per row (with
    // last_successful_sync null), read once the engine has started.
    std::function<std::vector<std::string>(const std::filesystem::path& database)>
        stored_account_health;
    // Starts the sync manager, the scheduled-send thread and their forwarders.
    std::function<void(const std::filesystem::path& data_dir, std::shared_ptr<EventSink> events)>
        start_background_services;
    // Looks at the database file before anything opens it (core::check_database_at_start): with a
    // problem found, the start opens no database, seeds nothing, starts no background work, and
    // the page is told what was found.
    std::function<std::optional<core::DatabaseProblem>(const std::filesystem::path& data_dir,
                                                       const std::filesystem::path& database)>
        check_database;
};

struct SetupContext {
    std::filesystem::path data_dir;
    std::filesystem::path database_path;
    // The longest the readiness task waits after "app-ready" before starting the background
    // work; the page's "app-settled" starts it sooner unless `start_on_settled` is false.
    std::chrono::milliseconds latest_start{15000};
    bool start_on_settled = true;
};

// The setup step: runs once on the main thread before the event loop. The returned task waits
// for the front end; the shell keeps it until the process ends.
// The error is the tray's, which ends the start.
Result<std::unique_ptr<ReadinessTask>, ShellError> app_setup(ShellControl& shell,
                                                             const SetupContext& context,
                                                             const SetupExtensions& extensions);

// Whether a close request of the main window hides it to the tray instead (reads the settings
// again for each request).
bool close_hides_to_tray(const std::filesystem::path& data_dir, const SetupExtensions& extensions);

}  // namespace wf::app
