// The database file as the program finds it at start: a file SQLite calls damaged, or one
// emptied after it held the program's data, is not opened (so not migrated over, nor taken for a
// new one) and is left as it was, so the user can keep it and start afresh beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/app_settings.h"

namespace wf::core {

struct DatabaseProblem {
    enum class Kind {
        Damaged,  // SQLite reads it as no sound database (SQLITE_CORRUPT, SQLITE_NOTADB)
        Emptied,  // zero bytes, though the settings show it held data (a default account, the
                  // templates stored at the first start)
    };
    Kind kind = Kind::Damaged;
    std::filesystem::path path;
    std::string damage;  // SQLite's words, for Damaged
};

// Looks at the file without writing to it. A problem found is logged (error level, with the
// path) and from then on in this process no opening touches the file: every one fails with
// "database error: the database file is left untouched: …". None: the file is opened as usual
// (a missing one is made new).
std::optional<DatabaseProblem> check_database_at_start(const std::filesystem::path& database,
                                                       const AppSettings& settings);

}  // namespace wf::core
