// Database files as a user's disk may leave them: a program database that SQLite calls
// malformed, for the tests of what the program does with one it finds at start.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "storage/checkpointer.h"
#include "storage/database.h"

namespace wf::testing {

// A database made by the program (migrated, with `sql` run on it), copied wholly into the
// file, then its schema page's b-tree header overwritten: SQLite answers "database disk image is
// malformed" (SQLITE_CORRUPT) to any read of it.
inline void make_malformed_database(const std::filesystem::path& path,
                                    const std::string& sql = {}) {
    {
        auto db = storage::open_database(path);
        if (!db) throw std::runtime_error("cannot make " + path.string());
        if (!sql.empty() && !storage::execute_batch(*db, sql))
            throw std::runtime_error("cannot fill " + path.string());
        if (!storage::execute_batch(*db, "PRAGMA wal_checkpoint(TRUNCATE);"))
            throw std::runtime_error("cannot checkpoint " + path.string());
    }
    // The file stays in WAL mode, as the program's is; its log is empty and gone with the last
    // connection.
    storage::wait_for_background_checkpoints(std::chrono::seconds(5));
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100);  // page 1's b-tree header follows the 100-byte file header
    const std::string garbage(40, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
}

}  // namespace wf::testing
