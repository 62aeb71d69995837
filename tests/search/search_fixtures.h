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

// A file system of its own, `bytes` large (a tmpfs mounted on a fresh folder for the fixture's
// life), that fill() fills to its last byte and make_room() empties again: the index on a full
// disk. Mounting needs root.
class SmallDisk {
  public:
    // What this machine lacks to mount one, empty when nothing.
    static std::string missing();
    SmallDisk(const std::filesystem::path& at, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void fill();
    void make_room();

  private:
    std::filesystem::path path_;
    std::size_t bytes_;
    bool mounted_ = false;
};

// Indexes the e-mails through a writable handle and commits.
void index_all(const std::filesystem::path& dir, const std::vector<Email>& emails);

// The ids of the hits, sorted, for comparing sets.
std::vector<Uuid> ids_of(const std::vector<SearchHit>& hits);
std::vector<Uuid> ids_of(const std::vector<Email>& emails);
std::vector<Uuid> sorted(std::vector<Uuid> ids);

}  // namespace wf::search::testing
