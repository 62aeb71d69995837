// The mailbox statistics as the statistics commands return them. Ids, names, paths and dates are
// text as the store returns it; counts are 32-bit, byte totals 64-bit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wf {

struct StatsOverview {
    std::uint32_t total_messages = 0;
    std::uint64_t total_bytes = 0;
    std::uint32_t total_attachments = 0;
    std::uint64_t total_attachment_bytes = 0;
    std::uint64_t average_size_bytes = 0;
    std::uint32_t accounts_count = 0;
    std::uint32_t folders_count = 0;
    friend bool operator==(const StatsOverview&, const StatsOverview&) = default;
};

struct FolderSizeStat {
    std::string folder_id;
    std::string folder_name;
    std::string folder_path;
    std::optional<std::string> special;  // the special role as stored; none for an ordinary folder
    std::string account_id;
    std::uint32_t message_count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const FolderSizeStat&, const FolderSizeStat&) = default;
};

// Attachments of one kind.
struct AttachmentCategoryStat {
    std::string category;
    std::uint32_t count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const AttachmentCategoryStat&, const AttachmentCategoryStat&) = default;
};

struct AttachmentStat {
    std::string email_id;
    std::string filename;
    std::string mime_type;
    std::uint64_t size_bytes = 0;
    std::string from_email;
    std::string date;
    friend bool operator==(const AttachmentStat&, const AttachmentStat&) = default;
};

// The result of the attachment statistics: written as [[categories...],[attachments...]].
using AttachmentStats = std::pair<std::vector<AttachmentCategoryStat>, std::vector<AttachmentStat>>;

struct SizeBucket {
    std::string label;
    std::uint64_t min_bytes = 0;
    std::uint64_t max_bytes = 0;
    std::uint32_t count = 0;
    std::uint64_t total_bytes = 0;
    friend bool operator==(const SizeBucket&, const SizeBucket&) = default;
};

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

// Mail volume of one period.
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

struct LargeMessage {
    std::string email_id;
    std::string subject;
    std::string from_email;
    std::string date;
    std::uint64_t size_bytes = 0;
    std::string folder_path;
    friend bool operator==(const LargeMessage&, const LargeMessage&) = default;
};

}  // namespace wf
