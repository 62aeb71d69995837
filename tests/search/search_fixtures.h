// A migrated store in a private directory with two accounts (one folder each), the index
// directory beside it, and e-mail records to fill them with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/email.h"
#include "search/index.h"
#include "storage/database.h"
#include "support/temp_dir.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::search::testing {

Instant at(const char* rfc3339);

class MailStore {
  public:
    MailStore();

    storage::Connection& db() { return db_; }
    // A complete record of account `a` (0 or 1), seen, unstarred, without attachments.
    Email make(int a, std::string subject, std::string body,
               const char* date = "2024-03-05T10:00:00Z");
    // Inserts into the store; returns the record.
    const Email& add(Email e);
    // make + add
    const Email& add(int a, std::string subject, std::string body,
                     const char* date = "2024-03-05T10:00:00Z");
    void remove_from_store(const Uuid& id);

    wf::testing::TempDir dir;
    std::filesystem::path db_path;
    std::filesystem::path index_dir;
    Uuid account[2];
    Uuid folder[2];
    std::vector<Email> stored;

  private:
    storage::Connection db_;
};

// Indexes the e-mails through a writable handle and commits.
void index_all(const std::filesystem::path& dir, const std::vector<Email>& emails);

// The ids of the hits, sorted, for comparing sets.
std::vector<Uuid> ids_of(const std::vector<SearchHit>& hits);
std::vector<Uuid> ids_of(const std::vector<Email>& emails);
std::vector<Uuid> sorted(std::vector<Uuid> ids);

}  // namespace wf::search::testing
