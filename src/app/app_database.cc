/*
 * Borrows a connection to the program's database and turns a failure to open it into an AppError.
 */
#include "app/app_database.h"

#include "core/paths.h"

namespace wf::app {

Result<storage::SharedConnection, AppError> open_app_database() {
    auto db = storage::borrow_database(core::app_database_path());
    if (!db) return Err{AppError(std::move(db).error())};
    return std::move(db).value();
}

}  // namespace wf::app
