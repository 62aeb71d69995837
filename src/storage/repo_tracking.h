// Sent messages with open and click tracking: one tracked_emails row per message, counted by
// the database itself, and one tracking_events row per recorded open or click.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/compose.h"
#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"
#include "util/uuid.h"

namespace wf::storage {

// "SELECT <kTrackedEmailColumns> FROM tracked_emails …".
inline constexpr std::string_view kTrackedEmailColumns =
    "id, message_id, tracking_id, account_id, subject, recipients, sent_at, opened_at, "
    "open_count, last_clicked_at, click_count";

// The eleven columns; times stay text. An id or account id that is not a UUID fails the row
// with "Query is not read-only"; a count outside 32 bits with the out-of-range failure.
Result<TrackedEmail, SqlError> map_tracked_email_row(const Row& row);

// A second row with the same Message-ID or tracking id is a Database error.
Result<void, StorageError> insert_tracked_email(Connection& db, const TrackedEmail& tracked);

// Counts one open (the first one sets opened_at), logs an "open" event, and returns the row
// afterwards. An unknown tracking id writes nothing and is a Database error (the event's
// foreign key).
Result<TrackedEmail, StorageError> record_tracking_open(Connection& db,
                                                        std::string_view tracking_id);
// Counts one click (last_clicked_at = now) and logs a "click" event with the URL.
Result<TrackedEmail, StorageError> record_tracking_click(Connection& db,
                                                         std::string_view tracking_id,
                                                         std::string_view url);

// NotFound for every failure of the lookup.
Result<TrackedEmail, StorageError> get_tracked_email_by_message_id(Connection& db,
                                                                   std::string_view message_id);
Result<TrackedEmail, StorageError> get_tracked_email_by_tracking_id(Connection& db,
                                                                    std::string_view tracking_id);

// One page of the account's tracked messages, newest sent_at first.
Result<std::vector<TrackedEmail>, StorageError> list_account_tracked_emails(Connection& db,
                                                                            const Uuid& account_id,
                                                                            std::uint32_t limit,
                                                                            std::uint32_t offset);

}  // namespace wf::storage
