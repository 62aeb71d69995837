// The stored folders with their counts: list_folders, list_all_folders, refresh_folder_counts.
// None of them talks to a server.
#include "app/commands.h"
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

}  // namespace

void register_folder_read_commands(CommandRegistry& r) {
    r.at_once(
        "list_folders",
        [](Uuid account_id) {
            return from_store(core::mail::list_folders(core::app_database_path(), account_id));
        },
        arg<Uuid>("accountId"));
    r.at_once("list_all_folders",
              [] { return from_store(core::mail::list_all_folders(core::app_database_path())); });
    r.at_once("refresh_folder_counts", [] {
        return from_store(core::mail::refresh_folder_counts(core::app_database_path()));
    });
}

}  // namespace wf::app
