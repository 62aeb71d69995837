// Failures of the statement layer (SqlError) and the one error type of the storage layer
// (StorageError), with the display texts the command layer hands to the front end.
#pragma once

#include <string>
#include <variant>

namespace wf::storage {

// One failure of the statement layer or of the engine; `message` is its display text.
struct SqlError {
    enum class Kind {
        Engine,               // SQLite returned an error code; `code` is the extended code
        NoRows,               // "Query returned no rows"
        RowsReturned,         // "Execute returned results - did you mean to call query?"
        WrongParameterCount,  // "Wrong number of parameters passed to query. Got {}, needed {}"
        InvalidColumnType,    // "Invalid column type {} at index: {}, name: {}"
        IntegerOutOfRange,    // "Integer {} out of range at index {}"
        Conversion,           // "Conversion error from type {} at index: {}, {}"
        InvalidPath,          // "Invalid path: {}"
        InvalidColumnIndex,   // "Invalid column index: {}": a reader asked past the SELECT list
        LeftUntouched,        // "the database file is left untouched: {}": held back at start
    };
    Kind kind = Kind::Engine;
    int code = 0;  // extended result code for Engine, else 0
    std::string message;

    bool is_no_rows() const { return kind == Kind::NoRows; }
    // SQLITE_BUSY or SQLITE_LOCKED, with any extended code.
    bool is_busy() const;
    // SQLITE_FULL: the disk had no room for what was written.
    bool is_disk_full() const;
    // SQLITE_CORRUPT or SQLITE_NOTADB, with any extended code: the file is no sound database.
    bool is_damaged_file() const;

    static SqlError engine(int code, std::string message);
    static SqlError no_rows();
    static SqlError rows_returned();
    static SqlError wrong_parameter_count(int got, int needed);
    static SqlError invalid_column_type(int storage_class, int index, std::string_view name);
    static SqlError integer_out_of_range(long long value, int index);
    static SqlError conversion(int storage_class, int index, std::string_view cause);
    static SqlError invalid_path(std::string_view path);
    static SqlError left_untouched(std::string_view why);
};

// "Null", "Integer", "Real", "Text" or "Blob" for a SQLite storage class.
const char* storage_class_name(int storage_class);

class StorageError {
  public:
    struct Database {
        SqlError error;
    };
    struct Migration {
        std::string text;
    };
    struct NotFound {};
    struct Other {
        std::string text;
    };

    StorageError(Database d) : v_(std::move(d)) {}
    StorageError(SqlError e) : v_(Database{std::move(e)}) {}
    StorageError(Migration m) : v_(std::move(m)) {}
    StorageError(NotFound n) : v_(n) {}
    StorageError(Other o) : v_(std::move(o)) {}

    static StorageError migration(std::string text) { return Migration{std::move(text)}; }
    static StorageError not_found() { return NotFound{}; }
    static StorageError other(std::string text) { return Other{std::move(text)}; }

    bool is_database() const { return std::holds_alternative<Database>(v_); }
    bool is_migration() const { return std::holds_alternative<Migration>(v_); }
    bool is_not_found() const { return std::holds_alternative<NotFound>(v_); }
    bool is_other() const { return std::holds_alternative<Other>(v_); }
    // The statement-layer failure of a Database error; nullptr for the other variants.
    const SqlError* sql_error() const;

    const std::variant<Database, Migration, NotFound, Other>& variant() const { return v_; }

  private:
    std::variant<Database, Migration, NotFound, Other> v_;
};

// "database error: …", "migration error: …", "not found", or the text of Other unchanged.
std::string format_storage_error(const StorageError& e);

// The single-row outcome most stores want: a missing row is NotFound, and every other failure
// (a locked database, a damaged file, an unreadable column) stays a Database error.
inline StorageError not_found_if_no_rows(SqlError e) {
    if (e.is_no_rows()) return StorageError::not_found();
    return StorageError(std::move(e));
}

}  // namespace wf::storage
