// Shared pieces of the store tests: a migrated database in a private directory with two
// accounts and their folders, message records, and an SQL trace that records what ran.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/email.h"
#include "storage/database.h"
#include "storage_fixtures.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::storage::testing {

inline Uuid uuid_of(const char* text) {
    return *Uuid::parse(text);
}

inline Instant at(const char* rfc3339) {
    return *parse_rfc3339(rfc3339);
}

inline Instant seconds_from_now(std::int64_t s) {
    Instant t = Instant::now();
    t.unix_seconds += s;
    return t;
}

// A complete message of `folder` with every field set, so round trips show each column.
inline Email make_email(const Uuid& account, const Uuid& folder, const char* date,
                        std::optional<std::uint32_t> uid = std::nullopt,
                        std::optional<std::string> message_id = std::nullopt) {
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = account;
    e.folder_id = folder;
    e.from = Address{std::string("Anna Nowak"), "anna@example.com"};
    e.to = {Address{std::nullopt, "ben@example.org"}};
    e.subject = "Quarterly report";
    e.body_text = std::string("Hello");
    e.date = at(date);
    e.flags = EmailFlags{};
    e.message_id = std::move(message_id);
    e.imap_uid = uid;
    e.body_fetched = true;
    e.snippet = "Hello";
    return e;
}

// Records the text of every statement the connection runs (as prepared, placeholders kept).
class SqlTrace {
  public:
    explicit SqlTrace(Connection& db) : db_(db) {
        sqlite3_trace_v2(db_.handle(), SQLITE_TRACE_STMT, &SqlTrace::on_statement, this);
    }
    ~SqlTrace() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
    SqlTrace(const SqlTrace&) = delete;
    SqlTrace& operator=(const SqlTrace&) = delete;

    const std::vector<std::string>& statements() const { return statements_; }
    void clear() { statements_.clear(); }
    // The statements whose text contains `part`.
    std::vector<std::string> matching(std::string_view part) const {
        std::vector<std::string> out;
        for (const auto& s : statements_)
            if (s.find(part) != std::string::npos) out.push_back(s);
        return out;
    }

  private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        static_cast<SqlTrace*>(self)->statements_.emplace_back(sql ? sql : "");
        return 0;
    }
    Connection& db_;
    std::vector<std::string> statements_;
};

// Interrupts every statement of the connection after `opcodes` virtual-machine steps: a way to
// make a step fail in the middle of a listing.
class InterruptAfter {
  public:
    InterruptAfter(Connection& db, int opcodes) : db_(db) {
        sqlite3_progress_handler(
            db_.handle(), opcodes, [](void*) { return 1; }, nullptr);
    }
    ~InterruptAfter() { sqlite3_progress_handler(db_.handle(), 0, nullptr, nullptr); }
    InterruptAfter(const InterruptAfter&) = delete;
    InterruptAfter& operator=(const InterruptAfter&) = delete;

  private:
    Connection& db_;
};

// A migrated database with accounts A and B; A has INBOX (Inbox role), Archive and Sent (Sent
// role), B has its own INBOX.
class StoreTest : public ::testing::Test {
  protected:
    static constexpr const char* kAccountA = "0a0a0a0a-0000-4000-8000-00000000000a";
    static constexpr const char* kAccountB = "0b0b0b0b-0000-4000-8000-00000000000b";
    static constexpr const char* kInboxA = "1a1a1a1a-0000-4000-8000-00000000001a";
    static constexpr const char* kArchiveA = "2a2a2a2a-0000-4000-8000-00000000002a";
    static constexpr const char* kSentA = "3a3a3a3a-0000-4000-8000-00000000003a";
    static constexpr const char* kInboxB = "1b1b1b1b-0000-4000-8000-00000000001b";

    // Migrating a new file takes most of a second under the sanitizers; each test starts from a
    // copy of one migrated file instead.
    static const std::filesystem::path& migrated_template() {
        static wf::testing::TempDir dir;
        static const std::filesystem::path path = [] {
            auto p = dir.path() / "template.db";
            auto db = open_database(p);
            if (!db) ADD_FAILURE() << format_storage_error(db.error());
            return p;  // the connection closes here, checkpointing the log into the file
        }();
        return path;
    }

    void SetUp() override {
        std::filesystem::copy_file(migrated_template(), dir_.path() / "wrenfold.db");
        auto opened = open_database(dir_.path() / "wrenfold.db");
        ASSERT_TRUE(opened) << format_storage_error(opened.error());
        db_.emplace(std::move(opened).value());
        insert_account(db(), kAccountA, "A");
        insert_account(db(), kAccountB, "B");
        insert_folder(db(), kInboxA, kAccountA, "INBOX", "\"Inbox\"");
        insert_folder(db(), kArchiveA, kAccountA, "Archive");
        insert_folder(db(), kSentA, kAccountA, "Sent", "\"Sent\"");
        insert_folder(db(), kInboxB, kAccountB, "INBOX", "\"Inbox\"");
    }

    Connection& db() { return *db_; }
    Uuid account_a() const { return uuid_of(kAccountA); }
    Uuid account_b() const { return uuid_of(kAccountB); }
    Uuid inbox_a() const { return uuid_of(kInboxA); }
    Uuid archive_a() const { return uuid_of(kArchiveA); }
    Uuid sent_a() const { return uuid_of(kSentA); }
    Uuid inbox_b() const { return uuid_of(kInboxB); }

    wf::testing::TempDir dir_;
    std::optional<Connection> db_;
};

}  // namespace wf::storage::testing
