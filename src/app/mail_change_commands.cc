// The commands that change mail and folders: flags, moves, deletes, archive, empty, the folder
// commands that wait for the account's worker, and the syncs of one folder or chosen e-mails.
// Each decodes its arguments, calls the mail service and encodes the answer.
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/mail/archive.h"
#include "core/mail/deletes.h"
#include "core/mail/flags.h"
#include "core/mail/folder_admin.h"
#include "core/mail/moves.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "core/search_writer.h"
#include "core/sync/search_feed.h"
#include "core/sync/sync_manager.h"
#include "wire/decode/forms.h"
#include "wire/encode/mail.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace {

using Ids = std::vector<std::string>;

// How long a folder command of the window's first moments waits for the engine: it starts at
// most 15 s after the page is ready, and at once in the common case.
constexpr std::chrono::seconds kEngineComesWithin{20};

core::mail::ChangeContext changes() {
    const std::stop_token stop = core::runtime::shutdown_token();
    return {core::app_database_path(),
            app_state().sync_manager(),
            core::search_writer(),
            stop,
            app_state().queue_carry_limit(),
            [stop] { return app_state().await_sync_manager(stop, kEngineComesWithin); }};
}

// The running engine's host limiter; none before it runs (the call then takes no permit).
std::optional<core::sync::HostLimiter> engine_limiter() {
    if (auto m = app_state().sync_manager()) return m->host_limiter();
    return std::nullopt;
}

Result<void, AppError> done(Result<void, core::CoreError> r) {
    if (!r) return Err{AppError(std::move(r).error())};
    return {};
}

Result<SyncStats, AppError> sync_folder(Uuid account_id, std::string folder_path) {
    const AppSettings settings = load_settings_json(core::data_dir_path());
    core::mail::FolderSyncRequest r;
    r.sync_batch_size = std::max<std::size_t>(1, settings.sync_batch_size);
    r.prefetch_body_count = settings.prefetch_body_count;
    r.host_limiter = engine_limiter();
    r.index = core::sync::search_index_feed();
    r.shield = {settings.shield_marketing_keywords, settings.shield_newsletter_snippets,
                settings.inbox_shield_enabled};
    return app_result(core::mail::sync_folder(changes(), r, account_id, folder_path));
}

}  // namespace

void register_mail_change_commands(CommandRegistry& r) {
    r.task(
        "update_email_flags",
        [](Uuid id, EmailFlags flags) {
            return done(core::mail::update_email_flags(changes(), id, flags));
        },
        arg<Uuid>("emailId"), arg<EmailFlags, wire::EmailFlagsForm>("flags"));
    r.task(
        "mark_emails_read",
        [](Ids ids, bool read) { return done(core::mail::mark_emails_read(changes(), ids, read)); },
        arg<Ids>("emailIds"), arg<bool>("read"));
    r.task(
        "star_emails",
        [](Ids ids, bool starred) {
            return done(core::mail::star_emails(changes(), ids, starred));
        },
        arg<Ids>("emailIds"), arg<bool>("starred"));
    r.task(
        "mark_all_seen",
        [](std::optional<Uuid> folder, bool seen) {
            return app_result(core::mail::mark_all_seen(changes(), folder, seen));
        },
        arg<std::optional<Uuid>>("folderId"), arg<bool>("seen"));
    r.task(
        "move_emails",
        [](Ids ids, Uuid target) { return done(core::mail::move_emails(changes(), ids, target)); },
        arg<Ids>("emailIds"), arg<Uuid>("targetFolderId"));
    r.task(
        "delete_emails", [](Ids ids) { return done(core::mail::delete_emails(changes(), ids)); },
        arg<Ids>("emailIds"));
    r.task(
        "archive_emails", [](Ids ids) { return done(core::mail::archive_emails(changes(), ids)); },
        arg<Ids>("emailIds"));
    r.task(
        "archive_folder",
        [](std::string folder, std::string before) {
            return app_result(core::mail::archive_folder(changes(), folder, before));
        },
        arg<std::string>("folderId"), arg<std::string>("beforeDate"));
    r.task(
        "empty_folder",
        [](Uuid folder) { return done(core::mail::empty_folder(changes(), folder)); },
        arg<Uuid>("folderId"));
    r.task(
        "refresh_folders",
        [](Uuid account) { return app_result(core::mail::refresh_folders(changes(), account)); },
        arg<Uuid>("accountId"));
    using Text = std::optional<std::string>;
    r.task(
        "rename_folder",
        [](Uuid account, std::string old_path, Text new_path, Text new_name, Text new_parent) {
            return app_result(core::mail::rename_folder(
                changes(), account, old_path,
                {std::move(new_path), std::move(new_name), std::move(new_parent)}));
        },
        arg<Uuid>("accountId"), arg<std::string>("oldPath"), arg<Text>("newPath"),
        arg<Text>("newName"), arg<Text>("newParentPath"));
    r.task(
        "create_folder",
        [](Uuid account, Text path, Text name, Text parent) {
            return app_result(core::mail::create_folder(
                changes(), account, {std::move(path), std::move(name), std::move(parent)}));
        },
        arg<Uuid>("accountId"), arg<Text>("folderPath"), arg<Text>("name"),
        arg<Text>("parentPath"));
    r.task(
        "delete_folder",
        [](Uuid account, std::string path) {
            return app_result(core::mail::delete_folder(changes(), account, path));
        },
        arg<Uuid>("accountId"), arg<std::string>("folderPath"));
    r.at_once(
        "drop_failed_operation",
        [](std::string entry) { return done(core::mail::drop_refused_change(changes(), entry)); },
        arg<std::string>("entryId"));
    r.task("sync_folder", &sync_folder, arg<Uuid>("accountId"), arg<std::string>("folderPath"));
    r.task(
        "resync_emails",
        [](std::vector<Uuid> ids, bool full) {
            return app_result(core::mail::resync_emails(changes(), engine_limiter(), ids, full));
        },
        arg<std::vector<Uuid>>("emailIds"), arg<bool>("full"));
    r.task(
        "resync_folder",
        [](Uuid account, std::string path, bool full) {
            return app_result(
                core::mail::resync_folder(changes(), engine_limiter(), account, path, full));
        },
        arg<Uuid>("accountId"), arg<std::string>("folderPath"), arg<bool>("full"));
}

}  // namespace wf::app
