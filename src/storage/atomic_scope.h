// Statements of one operation that land together or not at all, on the caller's connection:
// for a service that combines several store operations (a page of classifications, a blocked
// sender with its rule) as well as for the stores themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::storage {

// A savepoint around the statements of one store operation that must land together; it nests
// inside a caller's transaction. Dropped without release, it rolls its statements back.
class Savepoint {
  public:
    static Result<Savepoint, StorageError> begin(Connection& db, std::string_view name) {
        std::string sql = "SAVEPOINT ";
        sql += name;
        auto begun = execute_batch(db, sql);
        if (!begun) return Err{StorageError(std::move(begun).error())};
        return Savepoint(db, name);
    }
    Savepoint(Savepoint&& o) noexcept : db_(std::exchange(o.db_, nullptr)), name_(o.name_) {}
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint() {
        if (!db_) return;
        std::string name(name_);
        roll_back(*db_, "ROLLBACK TO " + name + "; RELEASE " + name);
    }
    Result<void, StorageError> release() {
        Connection* db = std::exchange(db_, nullptr);
        auto released = execute_batch(*db, "RELEASE " + std::string(name_));
        if (!released) {
            std::string name(name_);
            roll_back(*db, "ROLLBACK TO " + name + "; RELEASE " + name);
            return Err{StorageError(std::move(released).error())};
        }
        return {};
    }

  private:
    Savepoint(Connection& db, std::string_view name) : db_(&db), name_(name) {}
    Connection* db_;
    std::string_view name_;  // a literal of the caller
};

// The statements of one store operation that must land together, all or nothing: a
// transaction of the operation's own (IMMEDIATE, so the write lock is held before the first
// read) when none is open; inside a caller's transaction a savepoint, so a failure half-way takes
// back this operation's statements only and the caller's own earlier writes stay for the caller
// to commit or not. Dropped without commit(), it rolls its statements back.
class AtomicScope {
  public:
    static Result<AtomicScope, StorageError> begin(Connection& db, std::string_view name) {
        AtomicScope scope;
        if (db.in_transaction()) {
            WF_TRY(Savepoint savepoint, Savepoint::begin(db, name));
            scope.savepoint_.emplace(std::move(savepoint));
            return scope;
        }
        auto begun = Transaction::begin(db, Transaction::Mode::Immediate);
        if (!begun) return Err{StorageError(std::move(begun).error())};
        scope.tx_.emplace(std::move(begun).value());
        return scope;
    }
    AtomicScope(AtomicScope&& o) noexcept = default;
    AtomicScope(const AtomicScope&) = delete;
    AtomicScope& operator=(const AtomicScope&) = delete;
    AtomicScope& operator=(AtomicScope&&) = delete;

    Result<void, StorageError> commit() {
        if (savepoint_) {
            Savepoint savepoint = std::move(*savepoint_);
            savepoint_.reset();
            return savepoint.release();
        }
        if (!tx_) return {};
        Transaction tx = std::move(*tx_);
        tx_.reset();
        auto committed = tx.commit();
        if (!committed) return Err{StorageError(std::move(committed).error())};
        return {};
    }

  private:
    AtomicScope() = default;
    std::optional<Transaction> tx_;
    std::optional<Savepoint> savepoint_;
};

}  // namespace wf::storage
