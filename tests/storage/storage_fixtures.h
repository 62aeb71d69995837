// Helpers shared by the storage tests: raw connections, databases at old versions, rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/database.h"
#include "storage/migrations.h"
#include "support/temp_dir.h"

namespace wf::storage::testing {

// Opens without pragmas or migrations (foreign keys off, as SQLite starts).
Connection open_raw(const std::filesystem::path& path);
// A database at `version`, built by running the first `version` scripts; WAL and foreign keys on.
Connection open_at_version(const std::filesystem::path& path, int version);

// Runs SQL that must succeed.
void exec(Connection& db, const std::string& sql);
// The first column of the first row as text ("NULL" for NULL).
std::string scalar(Connection& db, const std::string& sql);
std::int64_t count(Connection& db, const std::string& sql);
// Rows as "a|b|c" strings (NULL as "NULL"), in the order the statement yields them.
std::vector<std::string> rows(Connection& db, const std::string& sql);

// The schema as the sqlite3 shell's ".schema" prints it.
std::string dump_schema(Connection& db);
// "table.column" for every column of every table, sorted.
std::vector<std::string> all_columns(Connection& db);

// Minimal rows for tests of cascades and migrations.
void insert_account(Connection& db, const std::string& id, const std::string& name = "Acct");
void insert_folder(Connection& db, const std::string& id, const std::string& account_id,
                   const std::string& path, const char* special_type = nullptr,
                   const char* parent_id = nullptr);

// A test with a fresh, fully migrated database file of its own (open_database, as the program).
class FreshDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override;
    Connection& db() { return *db_; }

    wf::testing::TempDir dir_;
    std::optional<Connection> db_;
};

// A test with a database file path of its own, opened as the program opens it when asked.
class DatabaseFileTest : public ::testing::Test {
  protected:
    std::filesystem::path db_path() const { return dir_.path() / "wrenfold.db"; }
    Connection open() {
        auto db = open_database(db_path());
        EXPECT_TRUE(db) << (db ? "" : format_storage_error(db.error()));
        return std::move(db).value();
    }
    wf::testing::TempDir dir_;
};

// Every log line written while the capture lives (the process-wide sink, into a temp dir).
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines();  // flushes first

  private:
    std::filesystem::path dir_;
};

}  // namespace wf::storage::testing
