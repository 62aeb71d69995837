// The eight stats_ commands: each opens its own connection, runs one statistics query of the
// store and returns its records, written with camelCase keys.
#include "app/app_database.h"
#include "app/commands.h"
#include "core/paths.h"
#include "model/stats_results.h"
#include "storage/database.h"
#include "storage/repo_stats.h"
#include "wire/encode/stats.h"

namespace wf::app {
namespace {

// Stands in only for a limit that is absent. A limit of 0 is a value and goes to the query as 0.
constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::uint32_t kDefaultRangeMonths = 12;
constexpr const char* kDefaultGranularity = "month";

// Opens the database (creating and migrating it when needed), runs `query` on it and closes it.

Result<StatsOverview, AppError> stats_overview(std::optional<std::string> account) {
    // An absent account goes to the store as an empty optional, here and in the other commands;
    // the text is passed on without being parsed as an id.
    return on_database([&](auto& db) { return storage::query_overview(db, account); });
}

Result<std::vector<FolderSizeStat>, AppError> stats_folder_sizes(
    std::optional<std::string> account) {
    return on_database([&](auto& db) { return storage::query_folder_sizes(db, account); });
}

// An absent by_size counts as false, so ranking by size has to be asked for. Without arguments the
// query gets 20, false and no account.
Result<std::vector<SenderStat>, AppError> stats_top_senders(std::optional<std::uint32_t> limit,
                                                            std::optional<bool> by_size,
                                                            std::optional<std::string> account) {
    return on_database([&](auto& db) {
        return storage::query_top_senders(db, limit.value_or(kDefaultLimit),
                                          by_size.value_or(false), account);
    });
}

// Has no by_size choice, unlike the senders; only the limit has a default.
Result<std::vector<DomainStat>, AppError> stats_top_domains(std::optional<std::uint32_t> limit,
                                                            std::optional<std::string> account) {
    return on_database([&](auto& db) {
        return storage::query_top_domains(db, limit.value_or(kDefaultLimit), account);
    });
}

// Each default is filled in on its own: no arguments give "month" over 12 months, and a
// rangeMonths of 3 alone gives "month" over 3. A granularity that is present goes to the store as
// it came, so the store decides what it accepts.
Result<std::vector<VolumePoint>, AppError> stats_volume(std::optional<std::string> granularity,
                                                        std::optional<std::uint32_t> range_months,
                                                        std::optional<std::string> account) {
    return on_database([&](auto& db) {
        return storage::query_volume(db, granularity.value_or(kDefaultGranularity),
                                     range_months.value_or(kDefaultRangeMonths), account);
    });
}

Result<std::vector<SizeBucket>, AppError> stats_size_distribution(
    std::optional<std::string> account) {
    return on_database([&](auto& db) { return storage::query_size_distribution(db, account); });
}

// Answers single messages, with the same default limit as the rankings of senders and domains.
Result<std::vector<LargeMessage>, AppError> stats_largest_messages(
    std::optional<std::uint32_t> limit, std::optional<std::string> account) {
    return on_database([&](auto& db) {
        return storage::query_largest_messages(db, limit.value_or(kDefaultLimit), account);
    });
}

// The limit goes into the one query that fills the whole AttachmentStats record, so a caller gets
// all its parts from a single call.
Result<AttachmentStats, AppError> stats_attachments(std::optional<std::uint32_t> limit,
                                                    std::optional<std::string> account) {
    return on_database([&](auto& db) {
        return storage::query_attachment_stats(db, limit.value_or(kDefaultLimit), account);
    });
}

}  // namespace

// Every command here runs at once, since each only reads the local database. The two aliases have
// to stay the same types as the handlers' parameters, and the args keep the parameters' order.
void register_stats_commands(CommandRegistry& r) {
    using OptText = std::optional<std::string>;
    using OptU32 = std::optional<std::uint32_t>;
    // The interface's rangeMonths fills range_months. Leaving out any of the three is allowed,
    // because each is an optional.
    r.at_once("stats_volume", &stats_volume, arg<OptText>("granularity"),
              arg<OptU32>("rangeMonths"), arg<OptText>("accountId"));
    r.at_once("stats_overview", &stats_overview, arg<OptText>("accountId"));
    // All three are optional but of different types, so here a wrong order would not fit the
    // handler's parameters.
    r.at_once("stats_top_senders", &stats_top_senders, arg<OptU32>("limit"),
              arg<std::optional<bool>>("bySize"), arg<OptText>("accountId"));
    r.at_once("stats_top_domains", &stats_top_domains, arg<OptU32>("limit"),
              arg<OptText>("accountId"));
    r.at_once("stats_attachments", &stats_attachments, arg<OptU32>("limit"),
              arg<OptText>("accountId"));
    r.at_once("stats_folder_sizes", &stats_folder_sizes, arg<OptText>("accountId"));
    r.at_once("stats_largest_messages", &stats_largest_messages, arg<OptU32>("limit"),
              arg<OptText>("accountId"));
    r.at_once("stats_size_distribution", &stats_size_distribution, arg<OptText>("accountId"));
}

}  // namespace wf::app
