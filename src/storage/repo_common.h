// Small statement helpers shared by the repo_* stores (not a public interface of the layer).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/atomic_scope.h"
#include "storage/database.h"
#include "storage/rows.h"

namespace wf::storage::detail {

// Whether the row shows attachments as shows_attachments (model/email.h) has it: an entry of its
// attachment list that is not an image its HTML body shows, or attachments its header announced
// while the body is not stored. `row` is the table's alias and its dot, or empty. A text that is
// no JSON at all counts as listing something, as the statistics have always counted it.
std::string shows_attachments_sql(std::string_view row);

// "?first<sep>?first+1<sep>..." for count placeholders; empty for 0.
inline std::string placeholders(int first, std::size_t count, std::string_view sep = ",") {
    std::string out;
    out.reserve(count * 6);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += sep;
        out += '?';
        out += std::to_string(first + static_cast<int>(i));
    }
    return out;
}

// Runs a fixed statement (cached on the connection); success whatever the rows changed.
inline Result<void, StorageError> run(Connection& db, std::string_view sql, Values values) {
    auto changed = execute(db, sql, values);
    if (!changed) return Err{StorageError(std::move(changed).error())};
    return {};
}
inline Result<void, StorageError> run(Connection& db, std::string_view sql,
                                      std::initializer_list<Value> values) {
    return run(db, sql, Values(values.begin(), values.size()));
}

// Runs a fixed statement; the number of rows it changed.
inline Result<std::uint32_t, StorageError> run_counted(Connection& db, std::string_view sql,
                                                       Values values) {
    auto changed = execute(db, sql, values);
    if (!changed) return Err{StorageError(std::move(changed).error())};
    return static_cast<std::uint32_t>(*changed);
}
inline Result<std::uint32_t, StorageError> run_counted(Connection& db, std::string_view sql,
                                                       std::initializer_list<Value> values) {
    return run_counted(db, sql, Values(values.begin(), values.size()));
}

// Runs a fixed statement that must change a row: NotFound when it changed none.
inline Result<void, StorageError> run_one(Connection& db, std::string_view sql, Values values) {
    WF_TRY(std::uint32_t changed, run_counted(db, sql, values));
    if (changed == 0) return Err{StorageError::not_found()};
    return {};
}
inline Result<void, StorageError> run_one(Connection& db, std::string_view sql,
                                          std::initializer_list<Value> values) {
    return run_one(db, sql, Values(values.begin(), values.size()));
}

// How many "?" parameters one statement may have on this connection (SQLite's limit); lists
// longer than this are run in parts.
std::size_t parameter_limit(Connection& db);

// A statement whose text depends on a list length: prepared fresh (so long lists do not crowd
// the connection's cache), run once, finalised; the number of rows changed.
inline Result<std::uint32_t, StorageError> run_once(Connection& db, std::string_view sql,
                                                    Values values) {
    auto stmt = db.prepare(sql);
    if (!stmt) return Err{StorageError(std::move(stmt).error())};
    auto changed = stmt->execute(values);
    if (!changed) return Err{StorageError(std::move(changed).error())};
    return static_cast<std::uint32_t>(*changed);
}

// Prepares (fresh or from the cache) and binds; the statement is ready to step.
inline Result<Statement, StorageError> prepare_bound(Connection& db, std::string_view sql,
                                                     Values values, bool cached) {
    auto stmt = cached ? db.prepare_cached(sql) : db.prepare(sql);
    if (!stmt) return Err{StorageError(std::move(stmt).error())};
    auto bound = stmt->bind(values);
    if (!bound) return Err{StorageError(std::move(bound).error())};
    return std::move(stmt).value();
}
inline Result<Statement, StorageError> prepare_bound(Connection& db, std::string_view sql,
                                                     std::initializer_list<Value> values,
                                                     bool cached) {
    return prepare_bound(db, sql, Values(values.begin(), values.size()), cached);
}

// Every row of a fixed statement (cached on the connection), read with reader; a failing step
// or a row that does not read is the error.
template <class Reader>
auto list(Connection& db, std::string_view sql, Values values, Reader&& reader)
    -> Result<std::vector<RowRecord<Reader>>, StorageError> {
    WF_TRY(Statement stmt, prepare_bound(db, sql, values, true));
    auto rows = collect_rows(stmt, reader);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}
template <class Reader>
auto list(Connection& db, std::string_view sql, std::initializer_list<Value> values,
          Reader&& reader) -> Result<std::vector<RowRecord<Reader>>, StorageError> {
    return list(db, sql, Values(values.begin(), values.size()), std::forward<Reader>(reader));
}

// As list, for a statement whose text depends on a list length: prepared fresh, finalised after.
template <class Reader>
auto list_once(Connection& db, std::string_view sql, Values values, Reader&& reader)
    -> Result<std::vector<RowRecord<Reader>>, StorageError> {
    WF_TRY(Statement stmt, prepare_bound(db, sql, values, false));
    auto rows = collect_rows(stmt, reader);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

// As list, with the rows that do not read left out (collect_readable_rows); a failing step is
// still the error.
template <class Reader>
auto list_readable(Connection& db, std::string_view sql, std::initializer_list<Value> values,
                   Reader&& reader) -> Result<std::vector<RowRecord<Reader>>, StorageError> {
    WF_TRY(Statement stmt, prepare_bound(db, sql, values, true));
    auto rows = collect_readable_rows(stmt, reader);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

}  // namespace wf::storage::detail
