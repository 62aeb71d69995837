// The ordered schema migrations and the runner that applies them on every open.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::storage {

// The schema version this program writes and understands.
inline constexpr int kSchemaVersion = 58;

// One statement of a migration script. An ALTER TABLE … ADD COLUMN names its table and column.
struct MigrationStep {
    std::string_view sql;
    std::string_view table = {};
    std::string_view column = {};
};

// The statements of script `version` (1..kSchemaVersion), in order.
std::span<const MigrationStep> migration_steps(int version);

// The highest applied version, 0 for a new file. A failed read is an error, never 0.
Result<std::int64_t, SqlError> read_schema_version(Connection& db);

// Brings the schema to kSchemaVersion. Cheap when current: one version read. A database newer
// than this program is refused. Each script runs in its own BEGIN IMMEDIATE transaction, inside
// which the version is read again, so concurrent openers never apply a script twice.
Result<void, StorageError> run_migrations(Connection& db);

// As run_migrations, stopping after `target` (tests build old databases with it).
Result<void, StorageError> migrate_to(Connection& db, int target);

}  // namespace wf::storage
