// A store write whose failure leaves the caller's answer as it is (a count nudge, a queue entry's
// bookkeeping, a best-effort cache) is never passed over unseen: its failure is logged with its
// cause and with what it means for the user ("the entry stays queued and is tried again").
#pragma once

#include <filesystem>
#include <string_view>

#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/log.h"
#include "util/result.h"
#include "util/strings.h"

namespace wf::core {

template <class T>
void warn_if_unkept(std::string_view target, const Result<T, storage::StorageError>& written,
                    std::string_view meaning) {
    if (!written)
        log::warn(target, fmt("{}: {}", meaning, storage::format_storage_error(written.error())));
}

// Opens the store at `path` for one write of its own; a store that does not open is that write's
// failure.
template <class Write>
Result<void, storage::StorageError> write_on_own_connection(const std::filesystem::path& path,
                                                            Write&& write) {
    auto db = storage::open_database(path);
    if (!db) return Err{std::move(db).error()};
    return write(*db);
}

}  // namespace wf::core
