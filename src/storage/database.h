// The statement layer over SQLite: connections, bound values, statements, typed column reads,
// transactions, and open_database, the only way the program obtains a connection.
//
// Usage:
//   WF_TRY(auto db, storage::open_database(app::app_database_path()));
//   WF_TRY(int changed, storage::execute(db, "UPDATE folders SET name = ?1 WHERE id = ?2",
//                                        {name, folder_id}));
//   auto count = storage::query_row(db, "SELECT COUNT(*) FROM emails", {},
//                                   [](const storage::Row& r) { return r.u32(0); });
//
// A connection belongs to one operation on one thread at a time and is closed when dropped.
// Statements run through execute/query_row are kept prepared in a small per-connection cache,
// so a store operation called many times on one connection (a batch of headers) prepares its
// SQL once; the cache holds nothing between connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "storage/storage_error.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wf::storage {

// SQL NULL, for binding.
struct Null {};
inline constexpr Null null{};

// Bytes bound as a BLOB; borrowed.
struct BlobRef {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// One bound value: NULL, 64-bit integer, double, UTF-8 text or blob. Booleans bind as 1 and 0,
// identifiers as their 36-character text. Text and blobs given by reference are borrowed and
// must outlive the call that binds them; an identifier's text is held inside the value.
class Value {
  public:
    enum class Type { Null, Integer, Real, Text, Blob };

    Value() = default;
    Value(Null) {}
    Value(std::nullopt_t) {}
    Value(bool b) : type_(Type::Integer), integer_(b ? 1 : 0) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, char>,
                                        int> = 0>
    Value(I i) : type_(Type::Integer), integer_(static_cast<std::int64_t>(i)) {}
    Value(double d) : type_(Type::Real), real_(d) {}
    Value(std::string_view s) : type_(Type::Text), data_(s.data()), size_(s.size()) {}
    Value(const char* s) : Value(std::string_view(s)) {}
    Value(const std::string& s) : Value(std::string_view(s)) {}
    Value(const Uuid& id);
    Value(BlobRef b)
        : type_(Type::Blob), data_(reinterpret_cast<const char*>(b.data)), size_(b.size) {}
    Value(const std::vector<std::uint8_t>& b) : Value(BlobRef{b.data(), b.size()}) {}
    template <class T>
    Value(const std::optional<T>& o) : Value() {
        if (o) *this = Value(*o);
    }

    Type type() const { return type_; }
    std::int64_t integer() const { return integer_; }
    double real() const { return real_; }
    std::string_view text() const;
    // The text is held inside this value (an identifier), not borrowed.
    bool owns_text() const { return inline_text_; }
    BlobRef blob() const { return {reinterpret_cast<const std::uint8_t*>(data_), size_}; }

  private:
    Type type_ = Type::Null;
    std::int64_t integer_ = 0;
    double real_ = 0;
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool inline_text_ = false;  // the text lives in uuid_text_
    char uuid_text_[Uuid::kTextSize] = {};
};

using Values = std::span<const Value>;

// One result row, valid until the statement steps again. Columns are read by zero-based index.
// Required reads fail on NULL and on another storage class with the invalid-column-type failure;
// optional reads give none for NULL; integer reads fail outside their width.
class Row {
  public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int storage_class(int index) const;
    std::string column_name(int index) const;
    bool is_null(int index) const;

    Result<std::string, SqlError> text(int index) const;
    // The same text without a copy, valid until the row steps on or its column is read again
    // as another type.
    Result<std::string_view, SqlError> text_view(int index) const;
    Result<std::optional<std::string>, SqlError> optional_text(int index) const;
    Result<std::int64_t, SqlError> i64(int index) const;
    Result<std::optional<std::int64_t>, SqlError> optional_i64(int index) const;
    Result<std::int32_t, SqlError> i32(int index) const;
    Result<std::optional<std::int32_t>, SqlError> optional_i32(int index) const;
    Result<std::uint32_t, SqlError> u32(int index) const;
    Result<std::optional<std::uint32_t>, SqlError> optional_u32(int index) const;
    Result<std::uint64_t, SqlError> u64(int index) const;
    // An integer; any non-zero value is true.
    Result<bool, SqlError> boolean(int index) const;
    Result<double, SqlError> real(int index) const;
    Result<std::vector<std::uint8_t>, SqlError> blob(int index) const;
    Result<std::optional<std::vector<std::uint8_t>>, SqlError> optional_blob(int index) const;
    // Text parsed as an identifier; text that is no identifier is a conversion failure.
    Result<Uuid, SqlError> uuid(int index) const;
    Result<std::optional<Uuid>, SqlError> optional_uuid(int index) const;
    // Text parsed as RFC 3339 (any offset, converted to UTC); a conversion failure otherwise.
    Result<Instant, SqlError> rfc3339(int index) const;

    // A conversion failure of this column with a cause of the reader's own.
    SqlError conversion_error(int index, std::string_view cause) const;

    // The columns as stored, read with the fewest engine calls, for readers that go through many
    // rows and fall back to the checked readers above for anything unusual: the storage class,
    // the bytes of a text (not checked for UTF-8), the value of an integer. cells() sets every
    // member of each; a cell past the row's columns is a null cell that is `missing`. No
    // member initializers: a page's reader declares them by the dozen for every row.
    struct Cell {
        int storage_class;  // SQLITE_INTEGER ... SQLITE_NULL
        std::string_view bytes;
        std::int64_t integer;
        bool missing;
    };
    // The first out.size() columns at once, out[i] for column i.
    void cells(std::span<Cell> out) const;

  private:
    Result<void, SqlError> check_index(int index) const;
    Result<void, SqlError> require(int index, int storage_class) const;
    Result<std::int64_t, SqlError> integer_in(int index, std::int64_t lo, std::int64_t hi) const;

    sqlite3_stmt* stmt_;
};

class Connection;
class StatementCache;

enum class Step { Row, Done };

// A prepared statement. Dropping it finalises it, or hands it back to its connection's cache.
class Statement {
  public:
    Statement() = default;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;
    // Binds values to ?1..?n, copying texts and blobs; a count that differs from the
    // statement's parameter count fails before anything is bound.
    Result<void, SqlError> bind(Values values);
    Result<void, SqlError> bind(std::initializer_list<Value> values) {
        return bind(Values(values.begin(), values.size()));
    }
    // Steps once. An engine failure resets the statement before it is returned.
    Result<Step, SqlError> step();
    // Clears the statement to run again from its first row; keeps the bindings.
    Result<void, SqlError> reset();
    Row row() const { return Row(stmt_); }
    sqlite3_stmt* handle() const { return stmt_; }

    // Binds (without copying: the values must live until this returns), runs once, and returns
    // the number of rows changed; a row produced is the rows-returned failure.
    Result<int, SqlError> execute(Values values);

    // Binds (without copying), steps once and hands the first row to reader, which returns
    // Result<T, SqlError>. No row is the no-rows failure.
    template <class Reader>
    auto query_row(Values values, Reader&& reader) -> std::invoke_result_t<Reader&, const Row&>;

  private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache)
        : stmt_(stmt), cache_(std::move(cache)) {}
    Result<void, SqlError> bind_borrowed(Values values);
    SqlError engine_error(int rc) const;
    void release();

    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<StatementCache> cache_;  // set when the statement goes back to a cache
};

class Connection {
  public:
    // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
    static constexpr int kOpenFlags = 0x8046;
    // SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX: an existing file, for reading.
    static constexpr int kReadOnlyFlags = 0x8041;
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens the file without pragmas or migrations (open_database adds those): extended result
    // codes on; a locked database is tried again at once, then every millisecond, until 5000 ms
    // have passed. A missing file is created; a missing directory is not.
    static Result<Connection, SqlError> open(const std::filesystem::path& path,
                                             int flags = kOpenFlags);

    Connection(Connection&& o) noexcept;
    Connection& operator=(Connection&& o) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // A fresh statement, finalised when dropped.
    Result<Statement, SqlError> prepare(std::string_view sql);
    // A statement from this connection's cache (prepared on first use of this SQL text),
    // returned to the cache when dropped.
    Result<Statement, SqlError> prepare_cached(std::string_view sql);

    // The engine failure for the last error of this connection; the compile position, when
    // the engine knows one, as "{message} in {sql} at offset {n}".
    SqlError last_error(int rc, std::string_view sql = {}) const;
    // Inside an explicit transaction (not in autocommit mode).
    bool in_transaction() const;
    std::int64_t last_insert_rowid() const;
    sqlite3* handle() const { return db_; }

  private:
    explicit Connection(sqlite3* db);
    void close();

    sqlite3* db_ = nullptr;
    // Shared with the cached statements handed out, so one that outlives a move or the close
    // of its connection is still finalised safely.
    std::shared_ptr<StatementCache> cache_;
};

// What a database file is, found without writing to it (nor to its log): missing, empty (zero
// bytes), readable, or damaged, which SQLite says with SQLITE_CORRUPT or SQLITE_NOTADB as its
// schema and the accounts' and folders' tables are read. A failure of another kind (a lock, a
// file it may not read) is no verdict: Readable, and the opening that follows reports it.
struct DatabaseFile {
    enum class State { Missing, Empty, Readable, Damaged };
    State state = State::Missing;
    std::string damage;  // SQLite's words for Damaged
};
DatabaseFile inspect_database_file(const std::filesystem::path& path);

// From now on in this process every opening of `path` fails at once with the left-untouched
// failure, which carries `why`, and nothing touches the file: a damaged file stays as it was
// found. Any thread.
void leave_database_untouched(const std::filesystem::path& path, std::string why);

// Opens (creating when missing) the database file, runs "PRAGMA journal_mode=WAL;
// PRAGMA foreign_keys=ON;" and a journal size limit (the busy wait is the connection's own), brings
// the schema to the current version and leaves copying the log into the file to the background
// checkpointer (storage/checkpointer.h). Writes no log entry of its own.
Result<Connection, StorageError> open_database(const std::filesystem::path& path);

// The connection of a writer whose work the next run does again (the sync storing what it
// fetched): opened as open_database opens it, its commits do not wait for the disk
// (synchronous=NORMAL: a power cut may lose the last of them, and the file stays consistent),
// and it is marked a background writer (wait_as_background_writer below). Given `cache_kib`,
// its page cache holds that many KiB instead of SQLite's 2000.
Result<Connection, StorageError> open_background_writer(const std::filesystem::path& path,
                                                        int cache_kib = 0);

// An existing file opened for reading only, without pragmas or migrations, its page cache held
// to `cache_kib` KiB: for short look-ups that many jobs make side by side.
Result<Connection, SqlError> open_read_only(const std::filesystem::path& path, int cache_kib);

// A run of short look-ups read in one snapshot of the file: "BEGIN DEFERRED", the read taking
// its snapshot at the first statement, until end_reading. A statement outside a transaction
// reads on its own, and drops the connection's page cache whenever another connection committed
// since its last read: beside a writer committing every few milliseconds, every look-up read its
// index pages again. Not for a connection that writes.
Result<void, SqlError> begin_reading(Connection& db);
// Ends the read begun by begin_reading, if one is open ("ROLLBACK": it wrote nothing).
void end_reading(Connection& db);

// For a writer that commits many short transactions back to back (the sync storing headers and
// bodies), called before each one: while a connection of this process waits for the write lock,
// waits until it got in (at most kGiveWayLimit), so a short write such as a command's gets its
// turn instead of having to land in the instant between two of the writer's transactions.
// Returns at once when nobody waits.
inline constexpr std::chrono::milliseconds kGiveWayLimit{20};
void give_way_to_waiting_writers();

// Marks `db` as such a background writer: its own waits do not count for
// a_command_waits_to_write (they still do for give_way_to_waiting_writers).
void wait_as_background_writer(Connection& db);
// Whether a connection of this process that is not a background writer waits for the write lock
// now: a background writer inside a long transaction commits what it has and gives way.
bool a_command_waits_to_write();

// Settings of the SQLite library for the whole process, made before its first use (opening a
// connection does it).
void configure_sqlite_library();

// Runs every statement of text in order; rows are ignored; stops at the first failure.
Result<void, SqlError> execute_batch(Connection& db, std::string_view text);

// Runs a rollback on the way out of a failure, whose own failure has no caller to go to: it is
// logged, since the connection may then still be inside the transaction.
void roll_back(Connection& db, std::string_view text);

// Prepares one statement, binds values to ?1..?n, runs it; the number of rows changed.
Result<int, SqlError> execute(Connection& db, std::string_view sql, Values values);
inline Result<int, SqlError> execute(Connection& db, std::string_view sql,
                                     std::initializer_list<Value> values) {
    return execute(db, sql, Values(values.begin(), values.size()));
}

// Prepares, binds, steps once and reads the first row with reader (Row → Result<T, SqlError>).
template <class Reader>
auto query_row(Connection& db, std::string_view sql, Values values, Reader&& reader)
    -> std::invoke_result_t<Reader&, const Row&> {
    auto stmt = db.prepare_cached(sql);
    if (!stmt) return Err{std::move(stmt).error()};
    return stmt->query_row(values, reader);
}
template <class Reader>
auto query_row(Connection& db, std::string_view sql, std::initializer_list<Value> values,
               Reader&& reader) -> std::invoke_result_t<Reader&, const Row&> {
    return query_row(db, sql, Values(values.begin(), values.size()), std::forward<Reader>(reader));
}

// A transaction; dropped without commit (or after a failed commit) it is rolled back.
class Transaction {
  public:
    enum class Mode { Deferred, Immediate };

    // "BEGIN DEFERRED" or "BEGIN IMMEDIATE".
    static Result<Transaction, SqlError> begin(Connection& db, Mode mode = Mode::Deferred);

    Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();

    // "COMMIT"; when the connection is still inside a transaction afterwards, "ROLLBACK"
    // (its result ignored). The commit's failure is returned.
    Result<void, SqlError> commit();

  private:
    explicit Transaction(Connection* db) : db_(db) {}
    void rollback_if_open();
    Connection* db_;
};

template <class Reader>
auto Statement::query_row(Values values, Reader&& reader)
    -> std::invoke_result_t<Reader&, const Row&> {
    auto bound = bind_borrowed(values);
    if (!bound) return Err{std::move(bound).error()};
    auto stepped = step();
    if (!stepped) return Err{std::move(stepped).error()};
    if (*stepped == Step::Done) {
        (void)reset();
        return Err{SqlError::no_rows()};
    }
    auto result = reader(row());
    (void)reset();
    return result;
}

}  // namespace wf::storage
