// The eight stats_ commands: each opens its own connection, runs one statistics query of the
// store and returns its records, written with camelCase keys.
#include "app/commands.h"
#include "app/paths.h"
#include "model/stats_results.h"
#include "storage/database.h"
#include "storage/repo_stats.h"
#include "wire/encode/stats.h"

namespace wf::app {
namespace {

constexpr std::uint32_t kDefaultLimit = 20;
constexpr std::uint32_t kDefaultRangeMonths = 12;
constexpr const char* kDefaultGranularity = "month";

// The store returns its own records; the command interface writes the model's.
StatsOverview to_result(const storage::StatsOverview& o) {
    return {o.total_messages,     o.total_bytes,    o.total_attachments, o.total_attachment_bytes,
            o.average_size_bytes, o.accounts_count, o.folders_count};
}
FolderSizeStat to_result(storage::FolderSizeStat f) {
    return {std::move(f.folder_id), std::move(f.folder_name), std::move(f.folder_path),
            std::move(f.special),   std::move(f.account_id),  f.message_count,
            f.total_bytes};
}
AttachmentCategoryStat to_result(storage::AttachmentCategoryStat c) {
    return {std::move(c.category), c.count, c.total_bytes};
}
AttachmentStat to_result(storage::AttachmentStat a) {
    return {std::move(a.email_id), std::move(a.filename),   std::move(a.mime_type),
            a.size_bytes,          std::move(a.from_email), std::move(a.date)};
}
SizeBucket to_result(storage::SizeBucket b) {
    return {std::move(b.label), b.min_bytes, b.max_bytes, b.count, b.total_bytes};
}
DomainStat to_result(storage::DomainStat d) {
    return {std::move(d.domain), d.message_count, d.total_bytes};
}
SenderStat to_result(storage::SenderStat s) {
    return {std::move(s.email), std::move(s.display_name), s.message_count, s.total_bytes};
}
VolumePoint to_result(storage::VolumePoint v) {
    return {std::move(v.period), v.inbox_count, v.sent_count, v.other_count,
            v.inbox_bytes,       v.sent_bytes,  v.other_bytes};
}
LargeMessage to_result(storage::LargeMessage m) {
    return {std::move(m.email_id), std::move(m.subject), std::move(m.from_email),
            std::move(m.date),     m.size_bytes,         std::move(m.folder_path)};
}
template <class T>
auto to_results(std::vector<T> rows) {
    std::vector<decltype(to_result(std::move(rows.front())))> out;
    out.reserve(rows.size());
    for (T& r : rows) out.push_back(to_result(std::move(r)));
    return out;
}

// Opens the database (creating and migrating it when needed), runs `query` on it and closes it.
template <class Query>
auto on_database(Query&& query) -> Result<
    std::decay_t<decltype(std::declval<Query>()(std::declval<storage::Connection&>()).value())>,
    AppError> {
    auto db = storage::open_database(app_database_path());
    if (!db) return Err{AppError(std::move(db).error())};
    auto r = query(*db);
    if (!r) return Err{AppError(std::move(r).error())};
    return std::move(r).value();
}

Result<StatsOverview, AppError> stats_overview(std::optional<std::string> account) {
    WF_TRY(auto o, on_database([&](auto& db) { return storage::query_overview(db, account); }));
    return to_result(o);
}

Result<std::vector<FolderSizeStat>, AppError> stats_folder_sizes(
    std::optional<std::string> account) {
    WF_TRY(auto rows,
           on_database([&](auto& db) { return storage::query_folder_sizes(db, account); }));
    return to_results(std::move(rows));
}

Result<std::vector<SenderStat>, AppError> stats_top_senders(std::optional<std::uint32_t> limit,
                                                            std::optional<bool> by_size,
                                                            std::optional<std::string> account) {
    WF_TRY(auto rows, on_database([&](auto& db) {
               return storage::query_top_senders(db, limit.value_or(kDefaultLimit),
                                                 by_size.value_or(false), account);
           }));
    return to_results(std::move(rows));
}

Result<std::vector<DomainStat>, AppError> stats_top_domains(std::optional<std::uint32_t> limit,
                                                            std::optional<std::string> account) {
    WF_TRY(auto rows, on_database([&](auto& db) {
               return storage::query_top_domains(db, limit.value_or(kDefaultLimit), account);
           }));
    return to_results(std::move(rows));
}

Result<std::vector<VolumePoint>, AppError> stats_volume(std::optional<std::string> granularity,
                                                        std::optional<std::uint32_t> range_months,
                                                        std::optional<std::string> account) {
    WF_TRY(auto rows, on_database([&](auto& db) {
               return storage::query_volume(db, granularity.value_or(kDefaultGranularity),
                                            range_months.value_or(kDefaultRangeMonths), account);
           }));
    return to_results(std::move(rows));
}

Result<std::vector<SizeBucket>, AppError> stats_size_distribution(
    std::optional<std::string> account) {
    WF_TRY(auto rows,
           on_database([&](auto& db) { return storage::query_size_distribution(db, account); }));
    return to_results(std::move(rows));
}

Result<std::vector<LargeMessage>, AppError> stats_largest_messages(
    std::optional<std::uint32_t> limit, std::optional<std::string> account) {
    WF_TRY(auto rows, on_database([&](auto& db) {
               return storage::query_largest_messages(db, limit.value_or(kDefaultLimit), account);
           }));
    return to_results(std::move(rows));
}

Result<AttachmentStats, AppError> stats_attachments(std::optional<std::uint32_t> limit,
                                                    std::optional<std::string> account) {
    WF_TRY(auto pair, on_database([&](auto& db) {
               return storage::query_attachment_stats(db, limit.value_or(kDefaultLimit), account);
           }));
    return AttachmentStats{to_results(std::move(pair.first)), to_results(std::move(pair.second))};
}

}  // namespace

void register_stats_commands(CommandRegistry& r) {
    using OptText = std::optional<std::string>;
    using OptU32 = std::optional<std::uint32_t>;
    r.at_once("stats_volume", &stats_volume, arg<OptText>("granularity"),
              arg<OptU32>("rangeMonths"), arg<OptText>("accountId"));
    r.at_once("stats_overview", &stats_overview, arg<OptText>("accountId"));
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
