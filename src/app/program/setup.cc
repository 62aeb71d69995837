#include "app/program/setup.h"

#include "app/avatar_service.h"
#include "crypto/crypto_state.h"

#include "app/background.h"

#include "app/program/readiness.h"
#include "app/program/settings_file.h"
#include "app/program/startup.h"
#include "app/send_environment.h"
#include "crypto/crypto_state.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_template.h"
#include "util/log.h"
#include "wire/encode/account.h"

namespace wf::app {

AutostartChange align_autostart(bool start_on_login, Autostart& autostart) {
    auto enabled = autostart.is_enabled();
    const bool is_on = enabled.ok() && enabled.value();
    if (start_on_login && !is_on) {
        if (auto done = autostart.enable(); !done)
            log::warn(kLogTarget,
                      "The start-at-login entry could not be made; the program does "
                      "not start with the desktop: " +
                          done.error().text);
        return AutostartChange::Enabled;
    }
    if (!start_on_login && is_on) {
        if (auto done = autostart.disable(); !done)
            log::warn(kLogTarget,
                      "The start-at-login entry could not be removed; the program "
                      "still starts with the desktop: " +
                          done.error().text);
        return AutostartChange::Disabled;
    }
    return AutostartChange::None;
}

bool seed_templates_if_needed(bool templates_seeded, TemplateSeeding& templates) {
    if (templates_seeded && templates.count_seeded_templates() != 0) return false;
    templates.seed_quick_reply_templates();
    // All seeded templates deleted while the flag was set: seed again, save nothing.
    return !templates_seeded;
}

ShellSettings read_shell_settings(const std::filesystem::path& data_dir) {
    const AppSettings s = load_settings_json(data_dir);
    return ShellSettings{s.close_to_tray, s.start_on_login, s.templates_seeded};
}

void save_templates_seeded(const std::filesystem::path& data_dir) {
    if (auto saved =
            update_settings_json(data_dir, [](AppSettings& s) { s.templates_seeded = true; });
        !saved)
        log::warn(kLogTarget,
                  "Seeded templates not noted in the settings; they are looked for again at the "
                  "next start: " +
                      saved.error().text());
}

namespace {

// The template store over one connection that lives as long as the setup step needs it.
class StoredTemplates final : public TemplateSeeding {
  public:
    explicit StoredTemplates(storage::Connection db) : db_(std::move(db)) {}
    std::uint32_t count_seeded_templates() override {
        std::int64_t n = storage::count_seeded_templates(db_);
        return n > 0 ? static_cast<std::uint32_t>(n) : 0;
    }
    void seed_quick_reply_templates() override { storage::seed_quick_reply_templates(db_); }

  private:
    storage::Connection db_;
};

}  // namespace

SetupExtensions default_setup_extensions() {
    SetupExtensions ext;
    ext.read_settings = read_shell_settings;
    ext.save_templates_seeded = save_templates_seeded;
    // Opening the database here is also the start's first open, which runs the migrations.
    ext.open_templates =
        [](const std::filesystem::path& database) -> std::unique_ptr<TemplateSeeding> {
        auto db = storage::open_database(database);
        if (!db) return nullptr;
        return std::make_unique<StoredTemplates>(std::move(db).value());
    };
    ext.stored_account_health =
        [](const std::filesystem::path& database) -> std::vector<std::string> {
        std::vector<std::string> payloads;
        auto db = storage::open_database(database);
        if (!db) return payloads;
        auto rows = storage::list_account_health(*db);
        if (!rows) return payloads;
        for (AccountHealth& health : *rows) {
            health.last_successful_sync.reset();
            payloads.push_back(wire::encode(health));
        }
        return payloads;
    };
    ext.start_background_services = start_background_services;
    ext.check_database = [](const std::filesystem::path& data_dir,
                            const std::filesystem::path& database) {
        return core::check_database_at_start(database, load_settings_json(data_dir));
    };
    // Scheduled sending joins here.
    return ext;
}

namespace {

ShellSettings read_settings(const std::filesystem::path& data_dir, const SetupExtensions& ext) {
    return ext.read_settings ? ext.read_settings(data_dir) : ShellSettings{};
}

}  // namespace

Result<std::unique_ptr<ReadinessTask>, ShellError> app_setup(ShellControl& shell,
                                                             const SetupContext& context,
                                                             const SetupExtensions& ext) {
    install_avatar_state(make_avatar_state(context.data_dir, context.database_path));
    app_state().set_crypto_state(crypto::create_crypto_state(context.data_dir));
    // Here, not with the engine: a send with undo in the window's first seconds is held and
    // sent like any other.
    install_send_queue(shell.events());
    const ShellSettings settings = read_settings(context.data_dir, ext);
    std::optional<core::DatabaseProblem> problem;
    if (ext.check_database) problem = ext.check_database(context.data_dir, context.database_path);

    if (ext.open_templates && !problem) {
        if (std::unique_ptr<TemplateSeeding> templates =
                ext.open_templates(context.database_path)) {
            if (seed_templates_if_needed(settings.templates_seeded, *templates) &&
                ext.save_templates_seeded) {
                ext.save_templates_seeded(context.data_dir);
            }
        }
    }

    WF_TRY_VOID(shell.build_tray());

    align_autostart(settings.start_on_login, shell.autostart());

    if (auto shortcut = shell.register_global_shortcut(); !shortcut) {
        log::warn(kLogTarget, fmt("Failed to register global shortcut {}: {}", kGlobalShortcut,
                                  shortcut.error().text));
    }

    ReadinessSteps steps;
    steps.show_main_window = [&shell] { shell.show_main_window(); };
    steps.events = shell.events();
    steps.data_dir = context.data_dir;
    steps.database_path = context.database_path;
    steps.latest_start = context.latest_start;
    steps.start_on_settled = context.start_on_settled;
    if (!problem) {
        steps.start_background_services = ext.start_background_services;
        steps.stored_account_health = ext.stored_account_health;
    }
    steps.database_problem = std::move(problem);
    auto task = std::make_unique<ReadinessTask>(std::move(steps));
    ReadinessTask* raw = task.get();
    shell.on_frontend_event(kAppReadyEvent, [raw] { raw->on_app_ready(); });
    shell.on_frontend_event(kAppSettledEvent, [raw] { raw->on_app_settled(); });
    return task;
}

bool close_hides_to_tray(const std::filesystem::path& data_dir, const SetupExtensions& ext) {
    return read_settings(data_dir, ext).close_to_tray;
}

}  // namespace wf::app
