#include "storage_fixtures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.h"
#include "util/log.h"

namespace wf::storage::testing {

Connection open_raw(const std::filesystem::path& path) {
    auto db = Connection::open(path);
    if (!db) ADD_FAILURE() << db.error().message;
    return std::move(db).value();
}

Connection open_at_version(const std::filesystem::path& path, int version) {
    Connection db = open_raw(path);
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    auto migrated = migrate_to(db, version);
    if (!migrated) ADD_FAILURE() << format_storage_error(migrated.error());
    return db;
}

void exec(Connection& db, const std::string& sql) {
    auto r = execute_batch(db, sql);
    if (!r) ADD_FAILURE() << r.error().message << "\n  in: " << sql;
}

std::vector<std::string> rows(Connection& db, const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = db.prepare(sql);
    if (!stmt) {
        ADD_FAILURE() << stmt.error().message;
        return out;
    }
    for (;;) {
        auto step = stmt->step();
        if (!step) {
            ADD_FAILURE() << step.error().message;
            return out;
        }
        if (*step == Step::Done) return out;
        std::string line;
        sqlite3_stmt* h = stmt->handle();
        for (int i = 0; i < sqlite3_column_count(h); ++i) {
            if (i) line += '|';
            if (sqlite3_column_type(h, i) == SQLITE_NULL) {
                line += "NULL";
            } else {
                const unsigned char* t = sqlite3_column_text(h, i);
                line.append(reinterpret_cast<const char*>(t),
                            static_cast<std::size_t>(sqlite3_column_bytes(h, i)));
            }
        }
        out.push_back(std::move(line));
    }
}

std::string scalar(Connection& db, const std::string& sql) {
    auto r = rows(db, sql);
    if (r.empty()) {
        ADD_FAILURE() << "no row: " << sql;
        return {};
    }
    return r.front().substr(0, r.front().find('|'));
}

std::int64_t count(Connection& db, const std::string& sql) {
    return std::stoll(scalar(db, sql));
}

std::string dump_schema(Connection& db) {
    // The same selection and order as the shell's ".schema".
    std::string out;
    for (const auto& sql :
         rows(db,
              "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL AND name NOT LIKE "
              "'sqlite_%' ORDER BY rowid")) {
        out += sql;
        out += ";\n";
    }
    return out;
}

std::vector<std::string> all_columns(Connection& db) {
    auto out =
        rows(db,
             "SELECT m.name || '.' || p.name FROM sqlite_schema m, pragma_table_info(m.name) p "
             "WHERE m.type = 'table' ORDER BY 1");
    return out;
}

void insert_account(Connection& db, const std::string& id, const std::string& name) {
    auto r = execute(db,
                     "INSERT INTO accounts (id, name, email, incoming_config, outgoing_config) "
                     "VALUES (?1, ?2, ?3, '{}', '{}')",
                     {id, name, name + "@example.com"});
    if (!r) ADD_FAILURE() << r.error().message;
}

void insert_folder(Connection& db, const std::string& id, const std::string& account_id,
                   const std::string& path, const char* special_type, const char* parent_id) {
    auto r = execute(db,
                     "INSERT INTO folders (id, account_id, name, path, special_type, parent_id) "
                     "VALUES (?1, ?2, ?3, ?3, ?4, ?5)",
                     {id, account_id, path, special_type ? Value(special_type) : Value(null),
                      parent_id ? Value(parent_id) : Value(null)});
    if (!r) ADD_FAILURE() << r.error().message;
}

LogCapture::LogCapture() {
    char tmpl[] = "/tmp/wf-storage-log-XXXXXX";
    dir_ = mkdtemp(tmpl);
    log::SinkOptions options;
    options.filter = *log::Filter::parse("debug");
    options.log_dir = dir_;
    auto installed = log::install(std::move(options));
    if (!installed) ADD_FAILURE() << installed.error().text;
}

LogCapture::~LogCapture() {
    log::shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<std::string> LogCapture::lines() {
    log::flush();
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) out.push_back(line);
    }
    return out;
}

void FreshDatabaseTest::SetUp() {
    auto opened = open_database(dir_.path() / "wrenfold.db");
    ASSERT_TRUE(opened) << format_storage_error(opened.error());
    db_.emplace(std::move(opened).value());
}

}  // namespace wf::storage::testing
