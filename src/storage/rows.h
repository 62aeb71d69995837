// Reading the rows of a bound statement into records.
//
//   WF_TRY(auto stmt, db.prepare_cached("SELECT ... FROM folders WHERE account_id = ?1"));
//   WF_TRY_VOID(stmt.bind({account_id}));
//   WF_TRY(auto folders, storage::collect_rows(stmt, map_folder_row));
//
// A row reader takes a `const Row&` and returns Result<T, SqlError>; it reads columns by
// position. Records keep the order in which the statement returned the rows. When either
// helper returns, the statement has been reset, so stepping it again starts from its first row.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/database.h"

namespace wf::storage {

template <class Reader>
using RowRecord = typename std::invoke_result_t<Reader&, const Row&>::value_type;

// Every row's record, or the first failure (of a step, of the final reset or of the reader);
// the records gathered before a failure are dropped.
template <class Reader>
Result<std::vector<RowRecord<Reader>>, SqlError> collect_rows(Statement& stmt, Reader&& reader) {
    std::vector<RowRecord<Reader>> out;
    for (;;) {
        auto step = stmt.step();  // a failed step has reset the statement
        if (!step) return Err{std::move(step).error()};
        if (*step == Step::Done) {
            auto reset = stmt.reset();
            if (!reset) return Err{std::move(reset).error()};
            return out;
        }
        auto record = reader(stmt.row());
        if (!record) {
            (void)stmt.reset();
            return Err{std::move(record).error()};
        }
        out.push_back(std::move(record).value());
    }
}

// The records of the rows that read; unreadable rows are left out, and a failing step ends the
// list with what was read so far. Never fails.
template <class Reader>
std::vector<RowRecord<Reader>> collect_valid_rows(Statement& stmt, Reader&& reader) {
    std::vector<RowRecord<Reader>> out;
    for (;;) {
        auto step = stmt.step();
        if (!step) return out;
        if (*step == Step::Done) {
            (void)stmt.reset();
            return out;
        }
        auto record = reader(stmt.row());
        if (record) out.push_back(std::move(record).value());
    }
}

// The records of the rows that read; unreadable rows are left out, but a failing step (or the
// final reset) is returned as the failure: a short list is never passed off as complete.
template <class Reader>
Result<std::vector<RowRecord<Reader>>, SqlError> collect_readable_rows(Statement& stmt,
                                                                       Reader&& reader) {
    std::vector<RowRecord<Reader>> out;
    for (;;) {
        auto step = stmt.step();
        if (!step) return Err{std::move(step).error()};
        if (*step == Step::Done) {
            auto reset = stmt.reset();
            if (!reset) return Err{std::move(reset).error()};
            return out;
        }
        auto record = reader(stmt.row());
        if (record) out.push_back(std::move(record).value());
    }
}

// A single-row read whose missing row means "absent": no row gives none; every other failure
// (a locked database, an unreadable column) stays a Database error.
template <class T>
Result<std::optional<T>, StorageError> none_if_no_rows(Result<T, SqlError> r) {
    if (r) return std::optional<T>(std::move(r).value());
    if (r.error().is_no_rows()) return std::optional<T>();
    return Err{StorageError(std::move(r).error())};
}

// A single-row read whose missing row is NotFound; every other failure is a Database error.
template <class T>
Result<T, StorageError> not_found_if_no_row(Result<T, SqlError> r) {
    if (r) return std::move(r).value();
    return Err{not_found_if_no_rows(std::move(r).error())};
}

}  // namespace wf::storage
