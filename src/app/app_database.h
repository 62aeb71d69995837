// The program's database as a command handler uses it: a connection borrowed for the call (kept
// open between calls), a failure to open (or of the store call) answered as the storage error.
#pragma once

#include <type_traits>
#include <utility>

#include "app/app_error.h"
#include "storage/database.h"
#include "storage/shared_connection.h"
#include "util/result.h"

namespace wf::app {

Result<storage::SharedConnection, AppError> open_app_database();

// work(db) returns Result<T, StorageError>; the answer is T or the AppError of either failure.
template <class Work>
auto on_database(Work&& work) -> Result<
    std::decay_t<decltype(std::declval<Work>()(std::declval<storage::Connection&>()).value())>,
    AppError> {
    WF_TRY(auto db, open_app_database());
    auto r = work(db.connection());
    if (!r) return Err{AppError(std::move(r).error())};
    return std::move(r).value();
}

template <class Work>
Result<void, AppError> on_database_void(Work&& work) {
    WF_TRY(auto db, open_app_database());
    auto r = work(db.connection());
    if (!r) return Err{AppError(std::move(r).error())};
    return {};
}

}  // namespace wf::app
