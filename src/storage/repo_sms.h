// The history of SMS sends: one sms_history row per send, paged, filtered and sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/sms.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::storage {

// "SELECT <kSmsHistoryColumns> FROM sms_history …".
inline constexpr std::string_view kSmsHistoryColumns =
    "id, recipients, message, sender, message_type, flash, fast, scheduled_at, sent_at, success, "
    "message_id, error_code, error_message";

// The WHERE text of a history query (empty, or "WHERE " and conditions) and the texts bound to
// its numbered placeholders ?1.. in order.
struct SmsHistoryFilter {
    std::string where;
    std::vector<std::string> params;
    friend bool operator==(const SmsHistoryFilter&, const SmsHistoryFilter&) = default;
};

// A search (message or recipients) and a recipient filter, each trimmed of white space and left
// out when empty; both are LIKE patterns "%text%" whose own % and _ stay wildcards.
SmsHistoryFilter build_sms_history_filter(const std::optional<std::string>& search,
                                          const std::optional<std::string>& recipient);

// The thirteen columns. Recipients that are not a JSON array of strings read as none; an id that
// is not a UUID fails the row ("Invalid parameter name: bad uuid").
Result<SmsHistoryEntry, SqlError> map_sms_history_row(const Row& row);

// Writes the entry as given, the recipients as a compact JSON array of strings.
Result<void, StorageError> insert_sms_history(Connection& db, const SmsHistoryEntry& entry);

// One page of the filtered history by sent_at text (oldest first when ascending).
Result<std::vector<SmsHistoryEntry>, StorageError> list_sms_history(
    Connection& db, const std::optional<std::string>& search,
    const std::optional<std::string>& recipient, bool ascending, std::int64_t offset,
    std::int64_t limit);

// The number of entries the same filter selects over all pages.
Result<std::int64_t, StorageError> count_sms_history(Connection& db,
                                                     const std::optional<std::string>& search,
                                                     const std::optional<std::string>& recipient);

}  // namespace wf::storage
