#include "storage/repo_tracking.h"

#include <string>
#include <utility>

#include "storage/repo_common.h"
#include "storage/rows.h"
#include "util/time.h"

namespace wf::storage {

using detail::list;
using detail::run;

namespace {

#define WF_TRACKED_SELECT                                                                       \
    "SELECT id, message_id, tracking_id, account_id, subject, recipients, sent_at, opened_at, " \
    "open_count, last_clicked_at, click_count FROM tracked_emails "

constexpr std::string_view kByMessageIdSql = WF_TRACKED_SELECT "WHERE message_id = ?1";
constexpr std::string_view kByTrackingIdSql = WF_TRACKED_SELECT "WHERE tracking_id = ?1";
constexpr std::string_view kTrackingListSql =
    WF_TRACKED_SELECT "WHERE account_id = ?1 ORDER BY sent_at DESC LIMIT ?2 OFFSET ?3";

#undef WF_TRACKED_SELECT

constexpr std::string_view kTrackingInsertSql =
    "INSERT INTO tracked_emails (id, message_id, tracking_id, account_id, subject, recipients, "
    "sent_at, opened_at, open_count, last_clicked_at, click_count) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
constexpr std::string_view kOpenSql =
    "UPDATE tracked_emails SET open_count = open_count + 1, opened_at = COALESCE(opened_at, ?1) "
    "WHERE tracking_id = ?2";
constexpr std::string_view kOpenEventSql =
    "INSERT INTO tracking_events (id, tracking_id, event_type, url, occurred_at) "
    "VALUES (?1, ?2, 'open', NULL, ?3)";
constexpr std::string_view kClickSql =
    "UPDATE tracked_emails SET click_count = click_count + 1, last_clicked_at = ?1 "
    "WHERE tracking_id = ?2";
constexpr std::string_view kClickEventSql =
    "INSERT INTO tracking_events (id, tracking_id, event_type, url, occurred_at) "
    "VALUES (?1, ?2, 'click', ?3, ?4)";

SqlError not_read_only() {
    return SqlError{SqlError::Kind::Conversion, 0, "Query is not read-only"};
}

Result<TrackedEmail, StorageError> lookup(Connection& db, std::string_view sql,
                                          std::string_view key) {
    // Only a missing row is "not found"; a locked or damaged read is reported as it is.
    return not_found_if_no_row(query_row(db, sql, {key}, map_tracked_email_row));
}

}  // namespace

Result<TrackedEmail, SqlError> map_tracked_email_row(const Row& row) {
    TrackedEmail t;
    WF_TRY(std::string id, row.text(0));
    WF_TRY(t.message_id, row.text(1));
    WF_TRY(t.tracking_id, row.text(2));
    WF_TRY(std::string account_id, row.text(3));
    WF_TRY(t.subject, row.text(4));
    WF_TRY(t.recipients, row.text(5));
    WF_TRY(t.sent_at, row.text(6));
    WF_TRY(t.opened_at, row.optional_text(7));
    WF_TRY(t.open_count, row.u32(8));
    WF_TRY(t.last_clicked_at, row.optional_text(9));
    WF_TRY(t.click_count, row.u32(10));
    auto parsed_id = Uuid::parse(id);
    auto parsed_account = Uuid::parse(account_id);
    if (!parsed_id || !parsed_account) return Err{not_read_only()};
    t.id = *parsed_id;
    t.account_id = *parsed_account;
    return t;
}

Result<void, StorageError> insert_tracked_email(Connection& db, const TrackedEmail& t) {
    return run(db, kTrackingInsertSql,
               {t.id, t.message_id, t.tracking_id, t.account_id, t.subject, t.recipients, t.sent_at,
                t.opened_at, t.open_count, t.last_clicked_at, t.click_count});
}

Result<TrackedEmail, StorageError> record_tracking_open(Connection& db,
                                                        std::string_view tracking_id) {
    std::string now = format_rfc3339(Instant::now(), UtcSuffix::PlusZero);
    WF_TRY_VOID(run(db, kOpenSql, {now, tracking_id}));
    WF_TRY_VOID(run(db, kOpenEventSql, {Uuid::random_v4(), tracking_id, now}));
    return get_tracked_email_by_tracking_id(db, tracking_id);
}

Result<TrackedEmail, StorageError> record_tracking_click(Connection& db,
                                                         std::string_view tracking_id,
                                                         std::string_view url) {
    std::string now = format_rfc3339(Instant::now(), UtcSuffix::PlusZero);
    WF_TRY_VOID(run(db, kClickSql, {now, tracking_id}));
    WF_TRY_VOID(run(db, kClickEventSql, {Uuid::random_v4(), tracking_id, url, now}));
    return get_tracked_email_by_tracking_id(db, tracking_id);
}

Result<TrackedEmail, StorageError> get_tracked_email_by_message_id(Connection& db,
                                                                   std::string_view message_id) {
    return lookup(db, kByMessageIdSql, message_id);
}

Result<TrackedEmail, StorageError> get_tracked_email_by_tracking_id(Connection& db,
                                                                    std::string_view tracking_id) {
    return lookup(db, kByTrackingIdSql, tracking_id);
}

Result<std::vector<TrackedEmail>, StorageError> list_account_tracked_emails(Connection& db,
                                                                            const Uuid& account_id,
                                                                            std::uint32_t limit,
                                                                            std::uint32_t offset) {
    return list(db, kTrackingListSql, {account_id, limit, offset}, map_tracked_email_row);
}

}  // namespace wf::storage
