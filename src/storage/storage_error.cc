#include "storage/storage_error.h"

#include <sqlite3.h>

#include "util/strings.h"

namespace wf::storage {

bool SqlError::is_busy() const {
    if (kind != Kind::Engine) return false;
    int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool SqlError::is_disk_full() const {
    return kind == Kind::Engine && (code & 0xff) == SQLITE_FULL;
}

SqlError SqlError::engine(int code, std::string message) {
    return {Kind::Engine, code, std::move(message)};
}

SqlError SqlError::no_rows() {
    return {Kind::NoRows, 0, "Query returned no rows"};
}

SqlError SqlError::rows_returned() {
    return {Kind::RowsReturned, 0, "Execute returned results - did you mean to call query?"};
}

SqlError SqlError::wrong_parameter_count(int got, int needed) {
    return {Kind::WrongParameterCount, 0,
            fmt("Wrong number of parameters passed to query. Got {}, needed {}", got, needed)};
}

SqlError SqlError::invalid_column_type(int storage_class, int index, std::string_view name) {
    return {Kind::InvalidColumnType, 0,
            fmt("Invalid column type {} at index: {}, name: {}", storage_class_name(storage_class),
                index, name)};
}

SqlError SqlError::integer_out_of_range(long long value, int index) {
    return {Kind::IntegerOutOfRange, 0, fmt("Integer {} out of range at index {}", value, index)};
}

SqlError SqlError::conversion(int storage_class, int index, std::string_view cause) {
    return {Kind::Conversion, 0,
            fmt("Conversion error from type {} at index: {}, {}", storage_class_name(storage_class),
                index, cause)};
}

SqlError SqlError::invalid_path(std::string_view path) {
    return {Kind::InvalidPath, 0, fmt("Invalid path: {}", path)};
}

SqlError SqlError::left_untouched(std::string_view why) {
    return {Kind::LeftUntouched, 0, fmt("the database file is left untouched: {}", why)};
}

bool SqlError::is_damaged_file() const {
    if (kind != Kind::Engine) return false;
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

const char* storage_class_name(int storage_class) {
    switch (storage_class) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

const SqlError* StorageError::sql_error() const {
    if (auto* d = std::get_if<Database>(&v_)) return &d->error;
    return nullptr;
}

std::string format_storage_error(const StorageError& e) {
    struct Visitor {
        std::string operator()(const StorageError::Database& d) const {
            return "database error: " + d.error.message;
        }
        std::string operator()(const StorageError::Migration& m) const {
            return "migration error: " + m.text;
        }
        std::string operator()(const StorageError::NotFound&) const { return "not found"; }
        std::string operator()(const StorageError::Other& o) const { return o.text; }
    };
    return std::visit(Visitor{}, e.variant());
}

}  // namespace wf::storage
