// Connections to a database file kept open between short calls. Opening one runs the set-up
// pragmas and the migration check and starts with empty statement caches — about a millisecond,
// more than a page of the message list costs — so the commands that read and write in one quick
// step borrow an idle connection instead and give it back when done.
#pragma once

#include <filesystem>
#include <optional>

#include "storage/database.h"
#include "util/result.h"

namespace wf::storage {

// A connection borrowed from the pool: used by one thread at a time, handed back when dropped.
// A connection still inside a transaction when handed back is closed instead.
class SharedConnection {
  public:
    SharedConnection(SharedConnection&& o) noexcept;
    SharedConnection& operator=(SharedConnection&& o) noexcept;
    SharedConnection(const SharedConnection&) = delete;
    SharedConnection& operator=(const SharedConnection&) = delete;
    ~SharedConnection();

    Connection& connection() { return *db_; }
    operator Connection&() { return *db_; }
    Connection* operator->() { return &*db_; }

  private:
    friend Result<SharedConnection, StorageError> borrow_database(const std::filesystem::path&);
    friend Result<SharedConnection, StorageError> borrow_database_for_sync(
        const std::filesystem::path&);
    struct FileIdentity {
        unsigned long long device = 0;
        unsigned long long inode = 0;
    };
    SharedConnection(std::filesystem::path path, FileIdentity file, Connection db)
        : path_(std::move(path)), file_(file), db_(std::move(db)) {}
    void give_back();

    std::filesystem::path path_;
    FileIdentity file_;
    std::optional<Connection> db_;
    // The synchronous setting to put back before the connection goes back to the pool, when
    // borrowed for the sync; none otherwise.
    std::optional<int> synchronous_to_restore_;
};

// An idle connection to the file at `path` when one was handed back and the path still names
// the same file; otherwise a new one opened as open_database does.
Result<SharedConnection, StorageError> borrow_database(const std::filesystem::path& path);

// The same, for the sync's short writes (its counts, mod-sequences, flags and removals from the
// server): until it is handed back, a commit does not wait for the disk (synchronous=NORMAL), as
// the sync's own writer does not. A power cut may lose the last of them; the file stays
// consistent, and the next pass writes them again. Otherwise such a commit would wait for the
// disk to take everything the sync's writer wrote before it. Handed back, the connection has
// its own setting again before anyone else borrows it.
Result<SharedConnection, StorageError> borrow_database_for_sync(const std::filesystem::path& path);

// Closes the idle connections kept for `path`, on the calling thread, for a caller about to
// replace or remove the file there. Such a connection would never be lent again (the path then
// names another file), yet it would keep its slot until a later hand-back pushed it out and
// closed it, on whichever thread handed back, and such a close can take several milliseconds.
// Connections lent out are untouched.
void close_idle_connections(const std::filesystem::path& path);

}  // namespace wf::storage
