// Mailbox statistics: read-only aggregates over emails and folders, of one account or of all.
// Ids and texts are returned as stored; nothing is parsed into a UUID. A row that does not read
// into its record is left out; a failing statement or step is an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/database.h"

namespace wf::storage {

struct DomainStat {
    std::string domain;
    std::uint32_t message_count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const DomainStat&, const DomainStat&) = default;
};

struct SenderStat {
    std::string email;
    std::optional<std::string> display_name;
    std::uint32_t message_count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const SenderStat&, const SenderStat&) = default;
};

struct FolderSizeStat {
    std::string folder_id;
    std::string folder_name;
    std::string folder_path;
    std::optional<std::string> special;  // special_type as stored, JSON quotes included
    std::string account_id;
    std::uint32_t message_count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const FolderSizeStat&, const FolderSizeStat&) = default;
};

struct AttachmentCategoryStat {
    std::string category;
    std::uint32_t count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const AttachmentCategoryStat&, const AttachmentCategoryStat&) = default;
};

struct AttachmentStat {
    std::string email_id;
    std::string filename;
    std::string mime_type;  // as stored
    std::uint64_t size_bytes = 0;
    std::string from_email;
    std::string date;
    friend bool operator==(const AttachmentStat&, const AttachmentStat&) = default;
};

struct LargeMessage {
    std::string email_id;
    std::string subject;
    std::string from_email;
    std::string date;
    std::uint64_t size_bytes = 0;
    std::string folder_path;
    friend bool operator==(const LargeMessage&, const LargeMessage&) = default;
};

struct VolumePoint {
    std::string period;
    std::uint32_t inbox_count = 0;
    std::uint32_t sent_count = 0;
    std::uint32_t other_count = 0;
    std::uint64_t inbox_bytes = 0;
    std::uint64_t sent_bytes = 0;
    std::uint64_t other_bytes = 0;
    friend bool operator==(const VolumePoint&, const VolumePoint&) = default;
};

struct SizeBucket {
    std::string label;
    std::uint64_t min_bytes = 0;
    std::uint64_t max_bytes = 0;
    std::uint32_t count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const SizeBucket&, const SizeBucket&) = default;
};

struct StatsOverview {
    std::uint32_t total_messages = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t total_attachments = 0;  // messages that have attachments
    std::uint64_t total_attachment_bytes = 0;
    std::uint64_t average_size_bytes = 0;
    std::uint32_t accounts_count = 0;  // always over all accounts
    std::uint32_t folders_count = 0;   // always over all accounts
    friend bool operator==(const StatsOverview&, const StatsOverview&) = default;
};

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
Result<std::pair<std::vector<AttachmentCategoryStat>, std::vector<AttachmentStat>>, StorageError>
query_attachment_stats(Connection& db, std::uint32_t limit, const StatsAccount& account_id);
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
