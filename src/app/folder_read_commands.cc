// The stored folders with their counts: list_folders, list_all_folders, refresh_folder_counts.
// None of them talks to a server.
#include "app/commands.h"
#include "app/program/settings_file.h"
#include "core/mail/listing.h"
#include "core/paths.h"
#include "wire/encode/mail.h"

namespace wf::app {
namespace {

template <class T>
Result<T, AppError> from_store(Result<T, storage::StorageError> r) {
    if (!r) return Err{AppError(std::move(r).error())};
    return std::move(r).value();
}

// An inbox counts what its list shows: with the shield on, not the mail kept in Triage.
core::mail::FolderCounting counting() {
    return {load_settings_json(core::data_dir_path()).inbox_shield_enabled};
}

}  // namespace

void register_folder_read_commands(CommandRegistry& r) {
    r.at_once(
        "list_folders",
        [](Uuid account_id) {
            return from_store(
                core::mail::list_folders(core::app_database_path(), account_id, counting()));
        },
        arg<Uuid>("accountId"));
    r.at_once("list_all_folders", [] {
        return from_store(core::mail::list_all_folders(core::app_database_path(), counting()));
    });
    r.at_once("refresh_folder_counts", [] {
        return from_store(core::mail::refresh_folder_counts(core::app_database_path(), counting()));
    });
}

}  // namespace wf::app
