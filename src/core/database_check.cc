#include "core/database_check.h"

#include "storage/database.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core {
namespace {

constexpr std::string_view kDatabaseCheckTarget = "wrenfold_app";

std::optional<DatabaseProblem> problem_of(const std::filesystem::path& database,
                                          const AppSettings& settings) {
    const storage::DatabaseFile file = storage::inspect_database_file(database);
    switch (file.state) {
        case storage::DatabaseFile::State::Damaged:
            return DatabaseProblem{DatabaseProblem::Kind::Damaged, database, file.damage};
        case storage::DatabaseFile::State::Empty:
            // A file made new is empty only until its first write, at the first start, before
            // the templates are stored and the settings say so.
            if (settings.templates_seeded || settings.default_account_id)
                return DatabaseProblem{DatabaseProblem::Kind::Emptied, database, {}};
            return std::nullopt;
        case storage::DatabaseFile::State::Missing:
        case storage::DatabaseFile::State::Readable:
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<DatabaseProblem> check_database_at_start(const std::filesystem::path& database,
                                                       const AppSettings& settings) {
    std::optional<DatabaseProblem> problem = problem_of(database, settings);
    if (!problem) return std::nullopt;
    const std::string why =
        problem->kind == DatabaseProblem::Kind::Damaged
            ? fmt("{} is damaged ({})", database.string(), problem->damage)
            : fmt("{} is empty, though the settings show it held data", database.string());
    log::error(kDatabaseCheckTarget,
               fmt("The database {}; it is left untouched and nothing syncs this run", why));
    storage::leave_database_untouched(database, why);
    return problem;
}

}  // namespace wf::core
