// The store's floor: rows copied out of a database as SQLite values, then written through one
// prepared INSERT, in transactions of a fixed number of rows, into a scratch table of the same
// columns (no constraint, no index) of a fresh file with the store's journal settings (WAL,
// synchronous=NORMAL), or into the store's own table of a copy of the database (its indexes kept
// up as well).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace wf::bench {

class BareRows {
  public:
    BareRows() = default;
    BareRows(const BareRows&) = delete;
    BareRows& operator=(const BareRows&) = delete;
    ~BareRows() { clear(); }

    // The rows of `select_sql` (its parameters bound from `params` as text), each column kept as
    // an unprotected copy of its value. False on an engine failure.
    bool load(sqlite3* db, const std::string& select_sql, const std::vector<std::string>& params) {
        clear();
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, select_sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        for (std::size_t i = 0; i < params.size(); ++i)
            sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1,
                              SQLITE_TRANSIENT);
        columns_ = sqlite3_column_count(stmt);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<sqlite3_value*> row;
            row.reserve(static_cast<std::size_t>(columns_));
            for (int c = 0; c < columns_; ++c)
                row.push_back(sqlite3_value_dup(sqlite3_column_value(stmt, c)));
            rows_.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE;
    }

    std::size_t size() const { return rows_.size(); }

    // Milliseconds to insert every row into a new table `scratch` of `column_names` (comma
    // separated) in the new file `path` (journal_mode=WAL, pages of `page_size` bytes as the
    // store's file has them, the engine's other defaults), one transaction per
    // `rows_per_transaction`. Negative on an engine failure.
    double insert_timed(const std::filesystem::path& path, const std::string& column_names,
                        std::size_t rows_per_transaction, int page_size) const {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path.string() + suffix, ignored);
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
        const std::string create = "CREATE TABLE scratch (" + column_names + ")";
        double ms = -1;
        const std::string pages = "PRAGMA page_size=" + std::to_string(page_size) + ";";
        if (exec(db, pages.c_str()) &&
            exec(db, "PRAGMA journal_mode=WAL; PRAGMA busy_timeout=5000;") && sync_like_store(db) &&
            exec(db, create.c_str()))
            ms = timed_inserts(db, "scratch", column_names, rows_per_transaction);
        sqlite3_close(db);
        return ms;
    }

    // The same inserts into `table` of the existing database `path`, with whatever indexes and
    // rows it holds: the cost of the rows themselves in the store's own table.
    double insert_timed_into(const std::filesystem::path& path, const std::string& table,
                             const std::string& column_names,
                             std::size_t rows_per_transaction) const {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
        double ms = -1;
        if (exec(db, "PRAGMA busy_timeout=5000;") && sync_like_store(db))
            ms = timed_inserts(db, table, column_names, rows_per_transaction);
        sqlite3_close(db);
        return ms;
    }

  private:
    double timed_inserts(sqlite3* db, const std::string& table, const std::string& column_names,
                         std::size_t rows_per_transaction) const {
        std::string marks;
        for (int c = 0; c < columns_; ++c) marks += c == 0 ? "?" : ", ?";
        const std::string insert =
            "INSERT INTO " + table + " (" + column_names + ") VALUES (" + marks + ")";
        sqlite3_stmt* stmt = nullptr;
        const auto start = std::chrono::steady_clock::now();
        bool ok = sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) == SQLITE_OK;
        for (std::size_t b = 0; ok && b < rows_.size(); b += rows_per_transaction) {
            ok = exec(db, "BEGIN IMMEDIATE");
            for (std::size_t r = b; ok && r < std::min(rows_.size(), b + rows_per_transaction);
                 ++r) {
                for (int c = 0; c < columns_; ++c)
                    sqlite3_bind_value(stmt, c + 1, rows_[r][static_cast<std::size_t>(c)]);
                ok = sqlite3_step(stmt) == SQLITE_DONE;
                sqlite3_reset(stmt);
            }
            ok = ok && exec(db, "COMMIT");
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!ok)
            std::fprintf(stderr, "bare insert into %s: %s\n", table.c_str(), sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return ok ? ms : -1;
    }

  public:
    // The page size of the database file `path`; SQLite's default when it cannot be read.
    static int page_size_of(const std::filesystem::path& path) {
        int size = 4096;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW)
                size = sqlite3_column_int(stmt, 0);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return size;
    }

  private:
    // The store's writers wait for the disk only at checkpoints (synchronous=NORMAL in WAL
    // mode); the floor must not wait at every commit either.
    static bool sync_like_store(sqlite3* db) { return exec(db, "PRAGMA synchronous=NORMAL;"); }

    static bool exec(sqlite3* db, const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    void clear() {
        for (auto& row : rows_)
            for (sqlite3_value* v : row) sqlite3_value_free(v);
        rows_.clear();
    }

    int columns_ = 0;
    std::vector<std::vector<sqlite3_value*>> rows_;
};

}  // namespace wf::bench
