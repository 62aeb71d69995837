#include "storage/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "storage/checkpointer.h"
#include "storage/migrations.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::storage {

namespace {

// Threads of this process waiting for a lock right now: counted from a wait's first refused try
// until the call that waited returns (done_waiting), so background writers can give way.
std::atomic<int> g_waiting{0};
// Of them, those that are not background writers (commands): a background writer ends its
// transaction early for these, never for another background writer (they would take turns row
// by row).
std::atomic<int> g_foreground_waiting{0};
thread_local bool t_waiting = false;     // this thread is counted in g_waiting
thread_local bool t_foreground = false;  // ... and in g_foreground_waiting
thread_local std::chrono::steady_clock::time_point t_wait_began;  // of this thread's wait

// Set as the busy handler's argument of a background writer's connection.
constexpr int kBackgroundWriter = 1;

// After every engine call that may have waited for a lock.
void done_waiting() {
    if (!t_waiting) return;
    t_waiting = false;
    if (t_foreground) g_foreground_waiting.fetch_sub(1, std::memory_order_release);
    t_foreground = false;
    g_waiting.fetch_sub(1, std::memory_order_release);
}

}  // namespace

// ---- Value ----

Value::Value(const Uuid& id) : type_(Type::Text), size_(Uuid::kTextSize), inline_text_(true) {
    id.write_text(uuid_text_);
}

std::string_view Value::text() const {
    if (inline_text_) return {uuid_text_, 36};
    return {data_ ? data_ : "", size_};
}

// ---- Row ----

int Row::column_count() const {
    return sqlite3_column_count(stmt_);
}

int Row::storage_class(int index) const {
    return sqlite3_column_type(stmt_, index);
}

std::string Row::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

bool Row::is_null(int index) const {
    return index >= 0 && index < column_count() && storage_class(index) == SQLITE_NULL;
}

Result<void, SqlError> Row::check_index(int index) const {
    if (index < 0 || index >= column_count())
        return Err{SqlError{SqlError::Kind::InvalidColumnIndex, 0,
                            fmt("Invalid column index: {}", index)}};
    return {};
}

Result<void, SqlError> Row::require(int index, int wanted) const {
    WF_TRY_VOID(check_index(index));
    int found = storage_class(index);
    if (found != wanted)
        return Err{SqlError::invalid_column_type(found, index, column_name(index))};
    return {};
}

Result<std::string_view, SqlError> Row::text_view(int index) const {
    WF_TRY_VOID(require(index, SQLITE_TEXT));
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    int n = sqlite3_column_bytes(stmt_, index);
    std::string_view s(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
    if (!is_valid_utf8(s)) return Err{conversion_error(index, "invalid utf-8 sequence")};
    return s;
}

namespace {

// One engine call for the column's value, then reads of it that take no statement checks: a
// third of what sqlite3_column_type, _text and _bytes cost together. The connection is used by
// one thread at a time, which makes reading the unprotected value safe. Filled in place: a
// cell returned by value is stored piecewise and read back whole, which stalls.
inline void read_cell(sqlite3_stmt* stmt, int index, Row::Cell& c) {
    sqlite3_value* v = sqlite3_column_value(stmt, index);
    c.storage_class = sqlite3_value_type(v);
    c.bytes = {};
    c.integer = 0;
    c.missing = false;
    if (c.storage_class == SQLITE_TEXT) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        const int n = sqlite3_value_bytes(v);
        if (p) c.bytes = std::string_view(p, static_cast<std::size_t>(n));
    } else if (c.storage_class == SQLITE_INTEGER) {
        c.integer = sqlite3_value_int64(v);
    }
}

}  // namespace

void Row::cells(std::span<Cell> out) const {
    const int count = column_count();
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (static_cast<int>(i) < count) {
            read_cell(stmt_, static_cast<int>(i), out[i]);
        } else {
            out[i] = Cell{SQLITE_NULL, {}, 0, true};
        }
    }
}

Result<std::string, SqlError> Row::text(int index) const {
    WF_TRY(std::string_view s, text_view(index));
    return std::string(s);
}

Result<std::optional<std::string>, SqlError> Row::optional_text(int index) const {
    WF_TRY_VOID(check_index(index));
    if (storage_class(index) == SQLITE_NULL) return std::optional<std::string>();
    WF_TRY(auto s, text(index));
    return std::optional<std::string>(std::move(s));
}

Result<std::int64_t, SqlError> Row::i64(int index) const {
    WF_TRY_VOID(require(index, SQLITE_INTEGER));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::optional<std::int64_t>, SqlError> Row::optional_i64(int index) const {
    WF_TRY_VOID(check_index(index));
    if (storage_class(index) == SQLITE_NULL) return std::optional<std::int64_t>();
    WF_TRY(auto v, i64(index));
    return std::optional<std::int64_t>(v);
}

Result<std::int64_t, SqlError> Row::integer_in(int index, std::int64_t lo, std::int64_t hi) const {
    WF_TRY(std::int64_t v, i64(index));
    if (v < lo || v > hi) return Err{SqlError::integer_out_of_range(v, index)};
    return v;
}

Result<std::int32_t, SqlError> Row::i32(int index) const {
    WF_TRY(std::int64_t v, integer_in(index, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(v);
}

Result<std::optional<std::int32_t>, SqlError> Row::optional_i32(int index) const {
    WF_TRY_VOID(check_index(index));
    if (storage_class(index) == SQLITE_NULL) return std::optional<std::int32_t>();
    WF_TRY(auto v, i32(index));
    return std::optional<std::int32_t>(v);
}

Result<std::uint32_t, SqlError> Row::u32(int index) const {
    WF_TRY(std::int64_t v, integer_in(index, 0, std::numeric_limits<std::uint32_t>::max()));
    return static_cast<std::uint32_t>(v);
}

Result<std::optional<std::uint32_t>, SqlError> Row::optional_u32(int index) const {
    WF_TRY_VOID(check_index(index));
    if (storage_class(index) == SQLITE_NULL) return std::optional<std::uint32_t>();
    WF_TRY(auto v, u32(index));
    return std::optional<std::uint32_t>(v);
}

Result<std::uint64_t, SqlError> Row::u64(int index) const {
    WF_TRY(std::int64_t v, integer_in(index, 0, std::numeric_limits<std::int64_t>::max()));
    return static_cast<std::uint64_t>(v);
}

Result<bool, SqlError> Row::boolean(int index) const {
    WF_TRY(std::int64_t v, i64(index));
    return v != 0;
}

Result<double, SqlError> Row::real(int index) const {
    WF_TRY_VOID(check_index(index));
    int found = storage_class(index);
    if (found != SQLITE_FLOAT && found != SQLITE_INTEGER)
        return Err{SqlError::invalid_column_type(found, index, column_name(index))};
    return sqlite3_column_double(stmt_, index);
}

Result<std::vector<std::uint8_t>, SqlError> Row::blob(int index) const {
    WF_TRY_VOID(require(index, SQLITE_BLOB));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    int n = sqlite3_column_bytes(stmt_, index);
    if (!p || n <= 0) return std::vector<std::uint8_t>();
    return std::vector<std::uint8_t>(p, p + n);
}

Result<std::optional<std::vector<std::uint8_t>>, SqlError> Row::optional_blob(int index) const {
    WF_TRY_VOID(check_index(index));
    if (storage_class(index) == SQLITE_NULL) return std::optional<std::vector<std::uint8_t>>();
    WF_TRY(auto v, blob(index));
    return std::optional<std::vector<std::uint8_t>>(std::move(v));
}

Result<Uuid, SqlError> Row::uuid(int index) const {
    WF_TRY(std::string s, text(index));
    auto id = Uuid::parse(s);
    if (!id) return Err{conversion_error(index, id.error().text)};
    return *id;
}

Result<std::optional<Uuid>, SqlError> Row::optional_uuid(int index) const {
    WF_TRY_VOID(check_index(index));
    if (storage_class(index) == SQLITE_NULL) return std::optional<Uuid>();
    WF_TRY(Uuid id, uuid(index));
    return std::optional<Uuid>(id);
}

Result<Instant, SqlError> Row::rfc3339(int index) const {
    WF_TRY(std::string s, text(index));
    auto t = parse_rfc3339(s);
    if (!t) return Err{conversion_error(index, t.error().text)};
    return *t;
}

SqlError Row::conversion_error(int index, std::string_view cause) const {
    int cls = (index >= 0 && index < column_count()) ? storage_class(index) : SQLITE_NULL;
    return SqlError::conversion(cls, index, cause);
}

// ---- StatementCache ----

// The prepared statements of one connection, keyed by their SQL text.
class StatementCache {
  public:
    static constexpr std::size_t kCapacity = 32;

    ~StatementCache() { finalize_idle(); }

    // An idle statement for sql, or nullptr.
    sqlite3_stmt* take(std::string_view sql) {
        ++clock_;
        for (auto& e : entries_) {
            if (!e.in_use && e.sql == sql) {
                e.in_use = true;
                e.last_used = clock_;
                return e.stmt;
            }
        }
        return nullptr;
    }

    // Keeps a new statement (in use) when there is room; false when it was not kept.
    bool add(std::string_view sql, sqlite3_stmt* stmt) {
        if (closed_) return false;
        if (entries_.size() >= kCapacity) {
            auto victim = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (!it->in_use && (victim == entries_.end() || it->last_used < victim->last_used))
                    victim = it;
            if (victim == entries_.end()) return false;
            sqlite3_finalize(victim->stmt);
            entries_.erase(victim);
        }
        entries_.push_back({std::string(sql), stmt, true, clock_});
        return true;
    }

    void give_back(sqlite3_stmt* stmt) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->stmt != stmt) continue;
            if (closed_) {
                sqlite3_finalize(stmt);
                entries_.erase(it);
            } else {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
                it->in_use = false;
            }
            return;
        }
        sqlite3_finalize(stmt);
    }

    // The connection is closing: idle statements go now, busy ones when handed back.
    void close() {
        closed_ = true;
        finalize_idle();
    }

  private:
    void finalize_idle() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->in_use) {
                ++it;
                continue;
            }
            sqlite3_finalize(it->stmt);
            it = entries_.erase(it);
        }
    }

    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt = nullptr;
        bool in_use = false;
        std::uint64_t last_used = 0;
    };
    std::vector<Entry> entries_;
    std::uint64_t clock_ = 0;
    bool closed_ = false;
};

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), cache_(std::move(o.cache_)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        release();
        stmt_ = std::exchange(o.stmt_, nullptr);
        cache_ = std::move(o.cache_);
    }
    return *this;
}

Statement::~Statement() {
    release();
}

void Statement::release() {
    if (!stmt_) return;
    if (cache_) {
        cache_->give_back(stmt_);
        cache_.reset();
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(stmt_);
}

SqlError Statement::engine_error(int rc) const {
    sqlite3* db = sqlite3_db_handle(stmt_);
    return SqlError::engine(sqlite3_extended_errcode(db) ? sqlite3_extended_errcode(db) : rc,
                            sqlite3_errmsg(db));
}

namespace {

Result<void, SqlError> bind_values(sqlite3_stmt* stmt, Values values, bool copy) {
    int needed = sqlite3_bind_parameter_count(stmt);
    if (static_cast<int>(values.size()) != needed)
        return Err{SqlError::wrong_parameter_count(static_cast<int>(values.size()), needed)};
    sqlite3_destructor_type lifetime = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    for (int i = 0; i < needed; ++i) {
        const Value& v = values[static_cast<std::size_t>(i)];
        int rc = SQLITE_OK;
        int slot = i + 1;
        switch (v.type()) {
            case Value::Type::Null:
                rc = sqlite3_bind_null(stmt, slot);
                break;
            case Value::Type::Integer:
                rc = sqlite3_bind_int64(stmt, slot, v.integer());
                break;
            case Value::Type::Real:
                rc = sqlite3_bind_double(stmt, slot, v.real());
                break;
            case Value::Type::Text: {
                std::string_view t = v.text();
                // A Uuid's text lives inside the value, which may not outlive this call.
                rc = sqlite3_bind_text64(stmt, slot, t.data(), t.size(),
                                         v.owns_text() ? SQLITE_TRANSIENT : lifetime, SQLITE_UTF8);
                break;
            }
            case Value::Type::Blob: {
                BlobRef b = v.blob();
                static const std::uint8_t kEmpty = 0;
                rc = sqlite3_bind_blob64(stmt, slot, b.data ? b.data : &kEmpty, b.size, lifetime);
                break;
            }
        }
        if (rc != SQLITE_OK) {
            sqlite3* db = sqlite3_db_handle(stmt);
            return Err{SqlError::engine(sqlite3_extended_errcode(db), sqlite3_errmsg(db))};
        }
    }
    return {};
}

}  // namespace

Result<void, SqlError> Statement::bind(Values values) {
    sqlite3_reset(stmt_);
    return bind_values(stmt_, values, /*copy=*/true);
}

Result<void, SqlError> Statement::bind_borrowed(Values values) {
    sqlite3_reset(stmt_);
    return bind_values(stmt_, values, /*copy=*/false);
}

Result<Step, SqlError> Statement::step() {
    int rc = sqlite3_step(stmt_);
    done_waiting();
    if (rc == SQLITE_ROW) return Step::Row;
    if (rc == SQLITE_DONE) return Step::Done;
    SqlError e = engine_error(rc);
    sqlite3_reset(stmt_);
    return Err{std::move(e)};
}

Result<void, SqlError> Statement::reset() {
    int rc = sqlite3_reset(stmt_);
    if (rc != SQLITE_OK) return Err{engine_error(rc)};
    return {};
}

Result<int, SqlError> Statement::execute(Values values) {
    WF_TRY_VOID(bind_borrowed(values));
    sqlite3* db = sqlite3_db_handle(stmt_);
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE, so a statement of
    // another kind would report someone else's rows; the running total tells them apart.
    sqlite3_int64 total_before = sqlite3_total_changes64(db);
    WF_TRY(Step s, step());
    if (s == Step::Row) {
        sqlite3_reset(stmt_);
        return Err{SqlError::rows_returned()};
    }
    int changed = sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes(db);
    sqlite3_reset(stmt_);
    return changed;
}

// ---- Connection ----

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_shared<StatementCache>()) {}

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        close();
        db_ = std::exchange(o.db_, nullptr);
        cache_ = std::move(o.cache_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() {
    if (!db_) return;
    if (cache_) cache_->close();
    cache_.reset();
    // close_v2 waits for statements a caller still holds instead of failing; a failure to
    // close is ignored.
    sqlite3_close_v2(db_);
    done_waiting();
    db_ = nullptr;
}

namespace {

// SQLite's own busy handler sleeps 1, 2, 5, ... up to 100 ms between tries, so a short write
// waiting behind a writer that commits in quick succession (a sync storing headers or bodies)
// misses the gaps between its transactions and sits out the long sleeps. This one tries again at
// once (a yield: the holder may be about to commit), then every millisecond, until the busy
// time-out has passed since the first refusal.
int retry_every_millisecond(void* background, int tries) {
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) {
        t_wait_began = now;
        if (!t_waiting) {
            t_waiting = true;
            if (background != &kBackgroundWriter) {
                t_foreground = true;
                g_foreground_waiting.fetch_add(1, std::memory_order_acq_rel);
            }
            g_waiting.fetch_add(1, std::memory_order_acq_rel);
        }
        std::this_thread::yield();
        return 1;
    }
    if (now - t_wait_began >= std::chrono::milliseconds(Connection::kBusyTimeoutMs)) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

}  // namespace

void wait_as_background_writer(Connection& db) {
    sqlite3_busy_handler(db.handle(), &retry_every_millisecond,
                         const_cast<int*>(&kBackgroundWriter));
}

bool a_command_waits_to_write() {
    return g_foreground_waiting.load(std::memory_order_acquire) > 0;
}

void give_way_to_waiting_writers() {
    if (g_waiting.load(std::memory_order_acquire) == 0) return;
    const auto until = std::chrono::steady_clock::now() + kGiveWayLimit;
    // Bounded by the limit: a waiter retries every millisecond, so it is in well before that.
    while (g_waiting.load(std::memory_order_acquire) > 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void configure_sqlite_library() {
    // Without it, every allocation of every connection updates the library's memory statistics
    // under one process-wide mutex, which the sync's parsing jobs and its writer then take in
    // turn tens of thousands of times a second. Nothing here reads the statistics. Set too late
    // (another part of the process used the library first), it is refused and nothing changes.
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

namespace {

// The files this process leaves untouched, by their lexically normal path, with the reason;
// `any_left_untouched` spares every other opening the lock.
std::atomic<bool> any_left_untouched{false};
std::mutex left_untouched_mutex;  // guards left_untouched_files()
std::map<std::string, std::string>& left_untouched_files() {
    static std::map<std::string, std::string> files;
    return files;
}

std::optional<std::string> why_left_untouched(const std::filesystem::path& path) {
    if (!any_left_untouched.load()) return std::nullopt;
    std::lock_guard lock(left_untouched_mutex);
    const auto& files = left_untouched_files();
    auto it = files.find(path.lexically_normal().native());
    if (it == files.end()) return std::nullopt;
    return it->second;
}

}  // namespace

void leave_database_untouched(const std::filesystem::path& path, std::string why) {
    std::lock_guard lock(left_untouched_mutex);
    left_untouched_files()[path.lexically_normal().native()] = std::move(why);
    any_left_untouched.store(true);
}

DatabaseFile inspect_database_file(const std::filesystem::path& path) {
    using State = DatabaseFile::State;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return {State::Missing, {}};
    if (ec) return {State::Readable, {}};  // the opening that follows says what is wrong
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path, ec) == 0 &&
        !ec)
        return {State::Empty, {}};
    const auto verdict = [](const SqlError& e) -> DatabaseFile {
        if (e.is_damaged_file()) return {State::Damaged, e.message};
        return {State::Readable, {}};
    };
    auto db = Connection::open(path, Connection::kReadOnlyFlags);
    if (!db) return verdict(db.error());
    // What the window reads first: the schema, then every page of the accounts and the folders.
    auto tables = query_row(
        *db,
        "SELECT group_concat(name, ',') FROM sqlite_schema WHERE type = 'table' AND name IN "
        "('accounts', 'folders')",
        {}, [](const Row& r) { return r.optional_text(0); });
    if (!tables) return verdict(tables.error());
    for (std::string_view table : {"accounts", "folders"}) {
        if (!*tables || (*tables)->find(table) == std::string::npos) continue;
        auto counted = query_row(*db, fmt("SELECT count(*) FROM {} NOT INDEXED", table), {},
                                 [](const Row& r) { return r.i64(0); });
        if (!counted) return verdict(counted.error());
    }
    return {State::Readable, {}};
}

Result<Connection, SqlError> Connection::open(const std::filesystem::path& path, int flags) {
    const std::string& native = path.native();
    if (!is_valid_utf8(native)) return Err{SqlError::invalid_path(repair_utf8(native))};
    if (auto why = why_left_untouched(path)) return Err{SqlError::left_untouched(*why)};
    configure_sqlite_library();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int code = db ? sqlite3_extended_errcode(db) : rc;
        if ((rc & 0xff) == SQLITE_CANTOPEN) message = fmt("{}: {}", message, native);
        if (db) sqlite3_close_v2(db);
        return Err{SqlError::engine(code, std::move(message))};
    }
    sqlite3_extended_result_codes(db, 1);
    rc = sqlite3_busy_handler(db, &retry_every_millisecond, nullptr);
    if (rc != SQLITE_OK) {
        SqlError e = SqlError::engine(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return Err{std::move(e)};
    }
    return Connection(db);
}

SqlError Connection::last_error(int rc, std::string_view sql) const {
    int code = sqlite3_extended_errcode(db_);
    std::string message = sqlite3_errmsg(db_);
    int offset = sqlite3_error_offset(db_);
    if (!sql.empty() && offset >= 0) message = fmt("{} in {} at offset {}", message, sql, offset);
    return SqlError::engine(code ? code : rc, std::move(message));
}

Result<Statement, SqlError> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    done_waiting();
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return Err{last_error(rc, sql)};
    }
    if (!stmt) return Err{SqlError::engine(SQLITE_MISUSE, "not an SQL statement")};
    return Statement(stmt, nullptr);
}

Result<Statement, SqlError> Connection::prepare_cached(std::string_view sql) {
    if (sqlite3_stmt* stmt = cache_->take(sql)) return Statement(stmt, cache_);
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    done_waiting();
    if (rc != SQLITE_OK) {
        if (stmt) sqlite3_finalize(stmt);
        return Err{last_error(rc, sql)};
    }
    if (!stmt) return Err{SqlError::engine(SQLITE_MISUSE, "not an SQL statement")};
    if (!cache_->add(sql, stmt)) return Statement(stmt, nullptr);
    return Statement(stmt, cache_);
}

bool Connection::in_transaction() const {
    return sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_);
}

// ---- free functions ----

Result<void, SqlError> execute_batch(Connection& db, std::string_view text) {
    const char* tail = text.data();
    const char* end = text.data() + text.size();
    while (tail < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        std::string_view rest(tail, static_cast<std::size_t>(end - tail));
        int rc = sqlite3_prepare_v2(db.handle(), tail, static_cast<int>(end - tail), &stmt, &next);
        done_waiting();
        if (rc != SQLITE_OK) {
            if (stmt) sqlite3_finalize(stmt);
            return Err{db.last_error(rc, rest)};
        }
        if (!stmt) break;  // only white space or comments remain
        rc = sqlite3_step(stmt);
        done_waiting();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            SqlError e = db.last_error(rc);
            sqlite3_finalize(stmt);
            return Err{std::move(e)};
        }
        sqlite3_finalize(stmt);
        tail = next;
    }
    return {};
}

void roll_back(Connection& db, std::string_view text) {
    if (auto rolled = execute_batch(db, text); !rolled)
        log::error("wrenfold_storage::database",
                   fmt("{} failed, the connection may still hold the transaction: {}", text,
                       rolled.error().message));
}

Result<int, SqlError> execute(Connection& db, std::string_view sql, Values values) {
    WF_TRY(Statement stmt, db.prepare_cached(sql));
    return stmt.execute(values);
}

Result<Connection, StorageError> open_database(const std::filesystem::path& path) {
    auto opened = Connection::open(path);
    if (!opened) return Err{StorageError(std::move(opened).error())};
    Connection db = std::move(opened).value();
    checkpoint_in_background(db);
    // The log file shrinks back to the size limit when it starts over: a long sync's writes may
    // have grown it well past the pages at which it is copied.
    static const std::string kConnectionPragmas =
        "PRAGMA foreign_keys=ON; PRAGMA journal_size_limit=" + std::to_string(kLogSizeLimitBytes) +
        ";";
    // A file already in WAL mode and at this version (every open but the first ones) needs only
    // the connection's own settings: two reads that take no lock, and no turn behind the other
    // openers of this process (commands open a connection each, beside the sync's).
    {
        auto mode =
            query_row(db, "PRAGMA journal_mode", {}, [](const Row& r) { return r.text(0); });
        auto version = mode && *mode == "wal" ? read_schema_version(db)
                                              : Result<std::int64_t, SqlError>(std::int64_t{-1});
        if (version && *version == kSchemaVersion && execute_batch(db, kConnectionPragmas))
            return db;
    }
    // Several threads opening a new file at once (the first commands after the first start) make
    // SQLite refuse lock upgrades that could deadlock while the file turns to WAL and migrates:
    // "database is locked" at once, without waiting. One opener of this process at a time sets
    // up; on a current file that is a pragma batch and one read, so nobody waits long.
    static std::mutex setting_up;
    std::lock_guard lock(setting_up);
    // A new file takes pages of 16 KiB, set before its first table: a message's row and its
    // bodies span fewer pages, the indexes are shallower, and a sync's transaction of a thousand
    // rows writes each index page once for more of them (about twice as fast as 4 KiB pages,
    // and a scan of a folder about twice as fast too). An existing file keeps its pages: SQLite
    // changes them only by rebuilding the file.
    static constexpr std::string_view kSetUp = "PRAGMA page_size=16384; PRAGMA journal_mode=WAL;";
    // Other processes setting up the same new file (the window and the command-line program at a
    // first start) meet the same refusals, which SQLite answers at once instead of waiting: the
    // setup is tried again, every few milliseconds, for as long as a busy wait would last.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Connection::kBusyTimeoutMs);
    for (;;) {
        auto set_up = [&]() -> Result<void, StorageError> {
            auto pragmas = execute_batch(db, kSetUp);
            if (pragmas) pragmas = execute_batch(db, kConnectionPragmas);
            if (!pragmas) return Err{StorageError(std::move(pragmas).error())};
            WF_TRY_VOID(run_migrations(db));
            checkpoint_in_background(db);  // a new file has its pages now
            return {};
        }();
        if (set_up) return db;
        const SqlError* sql = set_up.error().sql_error();
        if (!sql || !sql->is_busy() || std::chrono::steady_clock::now() >= until)
            return Err{std::move(set_up).error()};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Result<Connection, StorageError> open_background_writer(const std::filesystem::path& path,
                                                        int cache_kib) {
    WF_TRY(Connection db, open_database(path));
    if (auto relaxed = execute_batch(db, "PRAGMA synchronous=NORMAL;"); !relaxed)
        return Err{StorageError(std::move(relaxed).error())};
    if (cache_kib > 0)
        if (auto sized = execute_batch(db, "PRAGMA cache_size=-" + std::to_string(cache_kib) + ";");
            !sized)
            return Err{StorageError(std::move(sized).error())};
    wait_as_background_writer(db);
    return db;
}

Result<Connection, SqlError> open_read_only(const std::filesystem::path& path, int cache_kib) {
    WF_TRY(Connection db, Connection::open(path, Connection::kReadOnlyFlags));
    WF_TRY_VOID(execute_batch(db, "PRAGMA cache_size=-" + std::to_string(cache_kib) + ";"));
    return db;
}

Result<void, SqlError> begin_reading(Connection& db) {
    return execute_batch(db, "BEGIN DEFERRED");
}

void end_reading(Connection& db) {
    if (db.in_transaction()) roll_back(db, "ROLLBACK");
}

// ---- Transaction ----

Result<Transaction, SqlError> Transaction::begin(Connection& db, Mode mode) {
    auto begun = execute_batch(db, mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    if (!begun) return Err{std::move(begun).error()};
    return Transaction(&db);
}

Transaction::~Transaction() {
    rollback_if_open();
}

void Transaction::rollback_if_open() {
    if (db_ && db_->in_transaction()) roll_back(*db_, "ROLLBACK");
    db_ = nullptr;
}

Result<void, SqlError> Transaction::commit() {
    if (!db_)
        return Err{SqlError::engine(SQLITE_MISUSE, "cannot commit - no transaction is active")};
    auto committed = execute_batch(*db_, "COMMIT");
    rollback_if_open();
    return committed;
}

namespace detail {
std::size_t parameter_limit(Connection& db) {
    const int limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    return static_cast<std::size_t>(limit > 2 ? limit : 2);
}
}  // namespace detail

}  // namespace wf::storage
