// Mailbox statistics: read-only aggregates over emails and folders, of one account or of all.
// Ids and texts are returned as stored; nothing is parsed into a UUID. A row that does not read
// into its record is left out; a failing statement or step is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/stats_results.h"
#include "storage/database.h"

namespace wf::storage {

using StatsAccount = std::optional<std::string>;

// The kind of an attachment by its MIME type ("Images", "PDF", "Archives", "Documents",
// "Spreadsheets", "Presentations", "Audio", "Video", "Text" or "Other").
std::string_view attachment_kind(std::string_view mime_type);

Result<std::vector<DomainStat>, StorageError> query_top_domains(Connection& db, std::uint32_t limit,
                                                                const StatsAccount& account_id);
Result<std::vector<SenderStat>, StorageError> query_top_senders(Connection& db, std::uint32_t limit,
                                                                bool by_size,
                                                                const StatsAccount& account_id);
// Folders with at least one message (of the account), largest first.
Result<std::vector<FolderSizeStat>, StorageError> query_folder_sizes(
    Connection& db, const StatsAccount& account_id);
// Totals per kind (largest count first) and the `limit` largest attachments.
Result<AttachmentStats, StorageError> query_attachment_stats(Connection& db, std::uint32_t limit,
                                                             const StatsAccount& account_id);
Result<std::vector<LargeMessage>, StorageError> query_largest_messages(
    Connection& db, std::uint32_t limit, const StatsAccount& account_id);
// granularity "day", "week" or anything else for month; range_months 0 means all time.
Result<std::vector<VolumePoint>, StorageError> query_volume(Connection& db,
                                                            std::string_view granularity,
                                                            std::uint32_t range_months,
                                                            const StatsAccount& account_id);
// Always the six buckets, in order.
Result<std::vector<SizeBucket>, StorageError> query_size_distribution(
    Connection& db, const StatsAccount& account_id);
Result<StatsOverview, StorageError> query_overview(Connection& db, const StatsAccount& account_id);

}  // namespace wf::storage
