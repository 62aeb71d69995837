#include "storage/shared_connection.h"

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wf::storage {

namespace {

// Enough for the command threads and the engine's short calls at once; more idle ones would
// only hold file handles.
constexpr std::size_t kIdleLimit = 8;

struct Idle {
    std::filesystem::path path;
    unsigned long long device;
    unsigned long long inode;
    Connection db;
};

struct Pool {
    std::mutex mutex;        // guards idle
    std::vector<Idle> idle;  // oldest first
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: connections may be handed back during exit
    return *p;
}

bool identify(const std::filesystem::path& path, unsigned long long& device,
              unsigned long long& inode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    device = static_cast<unsigned long long>(st.st_dev);
    inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

}  // namespace

SharedConnection::SharedConnection(SharedConnection&& o) noexcept
    : path_(std::move(o.path_)),
      file_(o.file_),
      db_(std::move(o.db_)),
      synchronous_to_restore_(std::exchange(o.synchronous_to_restore_, std::nullopt)) {
    o.db_.reset();
}

SharedConnection& SharedConnection::operator=(SharedConnection&& o) noexcept {
    if (this != &o) {
        give_back();
        path_ = std::move(o.path_);
        file_ = o.file_;
        db_ = std::move(o.db_);
        synchronous_to_restore_ = std::exchange(o.synchronous_to_restore_, std::nullopt);
        o.db_.reset();
    }
    return *this;
}

SharedConnection::~SharedConnection() {
    give_back();
}

void SharedConnection::give_back() {
    if (!db_) return;
    std::optional<Connection> db = std::move(db_);
    db_.reset();
    // Whoever left a transaction open is mid-failure; a fresh connection is the safe next state.
    if (db->in_transaction()) return;
    if (auto restore = std::exchange(synchronous_to_restore_, std::nullopt))
        if (!execute_batch(*db, "PRAGMA synchronous=" + std::to_string(*restore) + ";"))
            return;  // closed rather than lent on with the sync's setting
    std::optional<Idle> evicted;
    {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        p.idle.push_back(Idle{std::move(path_), file_.device, file_.inode, std::move(*db)});
        if (p.idle.size() > kIdleLimit) {
            evicted.emplace(std::move(p.idle.front()));
            p.idle.erase(p.idle.begin());
        }
    }
    // evicted closes here, outside the lock (closing may checkpoint).
}

Result<SharedConnection, StorageError> borrow_database(const std::filesystem::path& path) {
    SharedConnection::FileIdentity file;
    if (identify(path, file.device, file.inode)) {
        Pool& p = pool();
        std::optional<Connection> found;
        {
            std::lock_guard lock(p.mutex);
            for (auto it = p.idle.end(); it != p.idle.begin();) {
                --it;
                if (it->device == file.device && it->inode == file.inode && it->path == path) {
                    found.emplace(std::move(it->db));
                    p.idle.erase(it);
                    break;
                }
            }
        }
        if (found) return SharedConnection(path, file, std::move(*found));
    }
    WF_TRY(Connection db, open_database(path));
    // The file exists now (opening creates it); a file that cannot be named again is simply not
    // matched when handed back.
    if (!identify(path, file.device, file.inode)) file = {};
    return SharedConnection(path, file, std::move(db));
}

void close_idle_connections(const std::filesystem::path& path) {
    std::vector<Idle> closing;
    {
        Pool& p = pool();
        std::lock_guard lock(p.mutex);
        for (auto it = p.idle.begin(); it != p.idle.end();) {
            if (it->path == path) {
                closing.push_back(std::move(*it));
                it = p.idle.erase(it);
            } else {
                ++it;
            }
        }
    }
    // closing closes here, outside the lock.
}

Result<SharedConnection, StorageError> borrow_database_for_sync(const std::filesystem::path& path) {
    WF_TRY(SharedConnection shared, borrow_database(path));
    Connection& db = shared.connection();
    auto level = query_row(db, "PRAGMA synchronous", {}, [](const Row& row) { return row.i64(0); });
    if (!level) return Err{StorageError(std::move(level).error())};
    if (auto relaxed = execute_batch(db, "PRAGMA synchronous=NORMAL;"); !relaxed)
        return Err{StorageError(std::move(relaxed).error())};
    shared.synchronous_to_restore_ = static_cast<int>(*level);
    return shared;
}

}  // namespace wf::storage
