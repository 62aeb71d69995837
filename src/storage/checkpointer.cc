#include "storage/checkpointer.h"

#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "storage/database.h"
#include "util/thread_name.h"

namespace wf::storage {
namespace {

class Checkpointer {
  public:
    void ask(const char* path) {
        std::lock_guard lock(mutex_);
        for (const std::string& p : waiting_)
            if (p == path) return;  // one copy catches up with every commit before it
        waiting_.emplace_back(path);
        if (!thread_.joinable())
            thread_ = std::thread([this] {
                name_this_thread("wf-checkpoint");
                run();
            });
        changed_.notify_all();
    }

    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return waiting_.empty() && !copying_; });
    }

  private:
    void run() {
        for (;;) {
            std::string path;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !waiting_.empty(); });
                path = std::move(waiting_.front());
                waiting_.pop_front();
                copying_ = true;
            }
            copy_log(path);
            {
                std::lock_guard lock(mutex_);
                copying_ = false;
            }
            changed_.notify_all();
        }
    }

    // A connection of its own, opened for the copy and closed after it: the file may be gone
    // (a removed account's test directory), and then there is nothing to copy. A passive
    // checkpoint takes no lock a reader or the writer waits for.
    static void copy_log(const std::string& path) {
        configure_sqlite_library();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK)
            // A connection learns the file is in WAL mode at its first read; until then there is
            // no log to copy.
            if (sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK)
                (void)sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                                nullptr);
        sqlite3_close_v2(db);
    }

    std::mutex mutex_;  // guards waiting_, copying_ and starting thread_
    std::condition_variable changed_;
    std::deque<std::string> waiting_;  // database files whose log is to be copied
    bool copying_ = false;
    std::thread thread_;
};

// Never freed: its thread may still run while statics go. A child forked meanwhile has no such
// thread and may have been forked with its lock held, so it starts with one of its own.
std::atomic<Checkpointer*> g_checkpointer{nullptr};

Checkpointer& checkpointer() {
    static const bool set_up = [] {
        g_checkpointer.store(new Checkpointer);
        pthread_atfork(nullptr, nullptr, [] { g_checkpointer.store(new Checkpointer); });
        return true;
    }();
    (void)set_up;
    return *g_checkpointer.load();
}

// The hook's argument is the page size itself.
int after_commit(void* page_size, sqlite3* db, const char* schema, int pages) {
    const long long bytes = static_cast<long long>(pages) *
                            static_cast<long long>(reinterpret_cast<intptr_t>(page_size));
    if (bytes >= kInlineCheckpointBytes) {
        (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (bytes >= kCheckpointBytes) {
        const char* path = sqlite3_db_filename(db, schema);
        if (path && *path) checkpointer().ask(path);  // an in-memory database has no file
    }
    return SQLITE_OK;
}

}  // namespace

void checkpoint_in_background(Connection& db) {
    intptr_t page_size = 4096;  // SQLite's default, should the file not answer
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "PRAGMA page_size", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) > 0)
        page_size = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_wal_hook(db.handle(), after_commit, reinterpret_cast<void*>(page_size));
}

bool wait_for_background_checkpoints(std::chrono::milliseconds limit) {
    return checkpointer().wait_idle(limit);
}

}  // namespace wf::storage
