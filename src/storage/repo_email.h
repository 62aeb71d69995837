// The e-mail store: the `emails` table. Every operation takes an open connection first and runs
// on the caller's thread; none opens a transaction, so a caller that needs several writes to
// land together wraps them itself.
//
//   WF_TRY(auto db, storage::open_database(path));
//   WF_TRY(auto page, storage::list_folder_emails(db, folder_id, 50, 0, false, {}));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/email.h"
#include "storage/database.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::storage {

// ---- the row and its record ----

// The 31 columns every whole-message query selects, in the order email_row_mapper reads them.
inline constexpr std::string_view kEmailColumns =
    "id, account_id, folder_id, from_address, to_addresses, cc_addresses, bcc_addresses, "
    "subject, body_text, body_html, date, attachments, flags, snooze_until, encryption, "
    "message_id, in_reply_to, refs, imap_uid, body_fetched, read_receipt_to, size, thread_id, "
    "keywords, snippet, bodystructure, raw_encrypted_body, list_unsubscribe, precedence, "
    "x_mailer, x_campaign";
inline constexpr int kEmailColumnCount = 31;
// The thread query selects only the first 26 (id .. bodystructure).
inline constexpr int kThreadColumnCount = 26;

// The same columns with the alias "e." before each, first `count` of them.
std::string email_columns_aliased(int count = kEmailColumnCount);

// One row of the email column list (or of its first 26 columns) into an Email. Columns 0-20
// are strict; 21-30 are lenient and read as absent or empty when the statement lacks them.
Result<Email, SqlError> email_row_mapper(const Row& row);

// The stored keyword text: keywords joined by single spaces; empty text for none.
std::string join_keywords(const std::vector<std::string>& keywords);
// The inverse: empty text is no keyword; otherwise every piece between spaces, empty ones too.
std::vector<std::string> split_keywords(std::string_view text);

// The current time as the store writes and compares it: RFC 3339, UTC, "+00:00".
std::string store_time_text(const Instant& t);

// ---- single-message lookups ----

// NotFound when no row has the id; any other failure (a locked database, a row that does not
// map) is a Database error.
Result<Email, StorageError> get_email_by_id(Connection& db, const Uuid& id);
Result<std::optional<Email>, StorageError> get_email_by_uid(Connection& db, const Uuid& folder_id,
                                                            std::uint32_t uid);
// Exact text match, no bracket normalisation; any one row when several share the Message-ID.
Result<std::optional<Email>, StorageError> get_email_by_message_id(Connection& db,
                                                                   std::string_view message_id);

// ---- writes ----

// The stored texts of a message's address, date, flag, list and keyword columns, made from the
// record. Made ahead (a parsing thread does), they spare the writer's thread the work.
struct EmailColumnTexts {
    std::string from, to, cc, bcc, date, attachments, flags, encryption, refs, keywords;
    std::optional<std::string> snooze_until;

    explicit EmailColumnTexts(const Email& e);
};

// INSERT OR IGNORE of all 31 columns: false when an existing row (same id, or same folder and
// UID) made the insert be skipped. Rows sharing a Message-ID are each kept: every server message
// is a row of its own. Given `texts`, they are those of `email` as it is now.
Result<bool, StorageError> insert_synced_email(Connection& db, const Email& email);
Result<bool, StorageError> insert_synced_email(Connection& db, const Email& email,
                                               const EmailColumnTexts& texts);
// Inserts, or on an existing id rewrites exactly the recipients, subject, bodies, date and flags.
Result<void, StorageError> upsert_email(Connection& db, const Email& email);
// Rewrites headers and flags of row `id` (the record's own id is not used).
Result<void, StorageError> update_email_headers(Connection& db, const Uuid& id, const Email& email);
// As update_email_headers plus bodies and attachments; marks the row fetched. Every writer of a
// body clears what the header block announced of attachments (kAnnouncedAttachments): the body's
// own list decides from then on.
Result<void, StorageError> update_email_full(Connection& db, const Uuid& id, const Email& email);
Result<void, StorageError> update_email_body(Connection& db, const Uuid& id,
                                             const std::optional<std::string>& body_text,
                                             const std::optional<std::string>& body_html,
                                             const std::vector<Attachment>& attachments);
// Of the folder's rows with these UIDs, the ones whose header alone announces attachments
// (kAnnouncedAttachments, no body stored): id and UID, by UID. At most 500 UIDs a statement.
Result<std::vector<std::pair<Uuid, std::uint32_t>>, StorageError> list_announced_attachments(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids);
// The row's announcement goes, while it has no body: what the server says of its structure holds
// no file.
Result<void, StorageError> drop_attachment_announcement(Connection& db, const Uuid& id);
// The row is found by its UID in the account's folder with that path.
Result<void, StorageError> update_body_by_uid(Connection& db, const Uuid& account_id,
                                              std::string_view folder_path, std::uint32_t uid,
                                              const std::optional<std::string>& body_text,
                                              const std::optional<std::string>& body_html,
                                              const std::vector<Attachment>& attachments);
// A message's header block cannot show an OpenPGP message armored inline in its text, so a row
// stored from it reads as not encrypted until its body is known. Once the body's parse finds
// such a block, the row becomes Encrypted (OpenPGP, not decrypted) and keeps `payload` for
// decryption; a row stored with any protection is left alone, since its structure already told
// it. True when the row was revised.
Result<bool, StorageError> revise_inline_encryption(Connection& db, const Uuid& id,
                                                    const std::vector<std::uint8_t>& payload);
// The same for the row found by its UID in the account's folder with that path.
Result<bool, StorageError> revise_inline_encryption_by_uid(
    Connection& db, const Uuid& account_id, std::string_view folder_path, std::uint32_t uid,
    const std::vector<std::uint8_t>& payload);
// Keeps the encrypted payload of row `id` for the next decryption.
Result<void, StorageError> keep_encrypted_payload(Connection& db, const Uuid& id,
                                                  const std::vector<std::uint8_t>& payload);
// NotFound when no row has the id.
Result<void, StorageError> update_email_flags_row(Connection& db, const Uuid& id,
                                                  const EmailFlags& flags);
// One prepared statement run per pair in order; stops at the first failing pair, earlier pairs
// stay written. A size above the signed 64-bit range fails.
Result<void, StorageError> update_email_size(Connection& db,
                                             std::span<const std::pair<Uuid, std::uint64_t>> sizes);
// Sets flags.answered on every message of the account whose Message-ID is exactly
// `message_id` (the message a sent reply answers, in every folder that holds it). The number of
// rows changed, and the server paths of the folders holding such a message, each once, so the
// server's copies can be marked as well.
struct AnsweredMark {
    std::uint32_t changed = 0;
    std::vector<std::string> folder_paths;
};
Result<AnsweredMark, StorageError> mark_answered_by_message_id(Connection& db,
                                                               const Uuid& account_id,
                                                               std::string_view message_id);
// Sets flags.seen on every message of the folder (or, without one, of every Inbox folder) that
// is not in that state yet; the number of rows changed.
Result<std::uint32_t, StorageError> mark_folder_seen(Connection& db,
                                                     const std::optional<Uuid>& folder_id,
                                                     bool seen);
// Moves the rows locally and clears their UIDs; an empty list runs no statement.
Result<std::uint32_t, StorageError> move_emails_to_folder(Connection& db, std::span<const Uuid> ids,
                                                          const Uuid& target_folder_id);
// Puts back moved messages the server still has where they were (a move it refused): each row
// of `moved_to` without a UID whose Message-ID, angle brackets aside, is message_ids[i] returns
// to `back_to` with uids[i]. Pairs without a Message-ID are passed over. The rows moved back.
Result<std::uint32_t, StorageError> return_moved_emails(Connection& db, const Uuid& moved_to,
                                                        const Uuid& back_to,
                                                        std::span<const std::uint32_t> uids,
                                                        std::span<const std::string> message_ids);
// An empty list runs no statement.
Result<std::uint32_t, StorageError> delete_emails_by_ids(Connection& db, std::span<const Uuid> ids);
Result<void, StorageError> delete_email(Connection& db, const Uuid& id);
// Deletes the row; the folder it was in, none when no row had the id (so a caller lowers a
// folder's count only for a row that went).
Result<std::optional<Uuid>, StorageError> delete_email_returning_folder(Connection& db,
                                                                        const Uuid& id);
Result<std::uint32_t, StorageError> delete_folder_emails(Connection& db, const Uuid& folder_id);
// NotFound when no row has the id.
Result<void, StorageError> snooze_email_row(Connection& db, const Uuid& id, const Instant& until);
Result<void, StorageError> unsnooze_email_row(Connection& db, const Uuid& id);

// ---- a draft's copy on the server ----
// A draft row names the copy that stands for it on the server: `message_id` is the Message-ID
// of its newest copy (the one waiting to be filed, or the one filed), `imap_uid` the UID of the
// copy that landed last. A folder pass meeting the newest copy then finds it in the row (by
// Message-ID) instead of storing it a second time.

// Sets the row's Message-ID (none clears it). NotFound when no row has the id.
Result<void, StorageError> set_email_message_id(Connection& db, const Uuid& id,
                                                std::optional<std::string_view> message_id);

enum class DraftCopyRecord {
    Recorded,    // the row takes the UID of its newest copy
    Superseded,  // the row names a newer copy now: this one is not the draft any more
    Gone,        // the draft was deleted (sent or thrown away)
};
// A copy with `message_id` landed with `uid` in the draft's folder: the row takes the UID when it
// still names that copy. A row of the folder that a pass stored from that same copy meanwhile
// goes first, so the UID stays unique. Without a UID (the server did not say it) the row's UID
// is cleared, so the next pass gives it the copy's UID by its Message-ID. All or nothing.
Result<DraftCopyRecord, StorageError> record_draft_copy_uid(Connection& db, const Uuid& draft_id,
                                                            std::string_view message_id,
                                                            std::optional<std::uint32_t> uid);
// Removes the rows of the folder, other than `keep`, that stand for copies of a draft removed
// from the server: those with one of `uids`, or one of `message_ids` (compared without angle
// brackets). The number removed.
Result<std::uint32_t, StorageError> delete_draft_copy_rows(
    Connection& db, const Uuid& folder_id, const Uuid& keep, std::span<const std::uint32_t> uids,
    std::span<const std::string> message_ids);

// ---- listings and counts ----
// The folder, several-folder and unified-inbox forms hide messages snoozed past now and leave
// out messages whose category is in `exclude_categories` (a message without a category row is
// never left out). Pages are by date alone.

using Categories = std::span<const std::string>;

Result<std::vector<Email>, StorageError> list_folder_emails(Connection& db, const Uuid& folder_id,
                                                            std::uint32_t page_size,
                                                            std::uint32_t offset, bool ascending,
                                                            Categories exclude_categories);
Result<std::vector<Email>, StorageError> list_emails_in_folders(
    Connection& db, std::span<const Uuid> folder_ids, std::uint32_t page_size, std::uint32_t offset,
    bool ascending, Categories exclude_categories);
Result<std::vector<Email>, StorageError> list_unified_inbox_emails(Connection& db,
                                                                   std::uint32_t page_size,
                                                                   std::uint32_t offset,
                                                                   bool ascending,
                                                                   Categories exclude_categories);
// The same three listings row by row, for readers that write each row out without building
// records: `each` gets the rows of the page in order (the columns of kEmailColumns); the first
// failing step, or row that `each` fails, ends the listing with that failure.
using EmailRowSink = std::function<Result<void, SqlError>(const Row&)>;
Result<void, StorageError> visit_folder_emails(Connection& db, const Uuid& folder_id,
                                               std::uint32_t page_size, std::uint32_t offset,
                                               bool ascending, Categories exclude_categories,
                                               const EmailRowSink& each);
Result<void, StorageError> visit_emails_in_folders(Connection& db, std::span<const Uuid> folder_ids,
                                                   std::uint32_t page_size, std::uint32_t offset,
                                                   bool ascending, Categories exclude_categories,
                                                   const EmailRowSink& each);
Result<void, StorageError> visit_unified_inbox_emails(Connection& db, std::uint32_t page_size,
                                                      std::uint32_t offset, bool ascending,
                                                      Categories exclude_categories,
                                                      const EmailRowSink& each);
// Newest first, snoozed messages included; no account ids means every account.
Result<std::vector<Email>, StorageError> list_category_emails(
    Connection& db, std::span<const std::string> account_ids, std::string_view category,
    std::uint32_t page_size, std::uint32_t offset);

Result<std::uint32_t, StorageError> count_folder_emails(Connection& db, const Uuid& folder_id,
                                                        Categories exclude_categories);
// The folder's unread messages its listing shows: not snoozed into the future, not in one of
// `exclude_categories`.
Result<std::uint32_t, StorageError> count_folder_unread_emails(Connection& db,
                                                               const Uuid& folder_id,
                                                               Categories exclude_categories);
Result<std::uint32_t, StorageError> count_emails_in_folders(Connection& db,
                                                            std::span<const Uuid> folder_ids,
                                                            Categories exclude_categories);
Result<std::uint32_t, StorageError> count_unified_inbox_emails(Connection& db,
                                                               Categories exclude_categories);
// What of a folder's new mail stands out: its rows with these UIDs that are unread and not
// snoozed, and in none of `exclude_categories`; how many, and the newest `limit` of them (the
// highest UID first).
struct UnreadArrivals {
    std::uint32_t count = 0;
    std::vector<Email> newest;
};
Result<UnreadArrivals, StorageError> find_unread_arrivals(Connection& db, const Uuid& folder_id,
                                                          std::span<const std::uint32_t> uids,
                                                          Categories exclude_categories,
                                                          std::size_t limit);
struct CategoryCounts {
    std::uint32_t total = 0;
    std::uint32_t unread = 0;
    friend bool operator==(const CategoryCounts&, const CategoryCounts&) = default;
};
Result<CategoryCounts, StorageError> count_category_emails(Connection& db,
                                                           std::span<const std::string> account_ids,
                                                           std::string_view category);

// Id lists hold every message of the view, snoozed and of any category. A row whose id does not
// read is skipped; a failing step is an error.
Result<std::vector<Uuid>, StorageError> list_unified_inbox_ids(Connection& db);
Result<std::vector<Uuid>, StorageError> list_folder_email_ids_by_date(Connection& db,
                                                                      const Uuid& folder_id);
Result<std::vector<Uuid>, StorageError> list_folder_email_ids(Connection& db,
                                                              const Uuid& folder_id);
Result<std::vector<Uuid>, StorageError> list_email_ids_in_folders(Connection& db,
                                                                  std::span<const Uuid> folder_ids);
// (id, stored date text) of the folder's messages strictly older than the cutoff text,
// oldest first.
Result<std::vector<std::pair<Uuid, std::string>>, StorageError> list_emails_older_than(
    Connection& db, const Uuid& folder_id, std::string_view cutoff);
// Still snoozed (until later than now), the first to wake first.
Result<std::vector<Email>, StorageError> get_snoozed_emails(Connection& db,
                                                            const std::optional<Uuid>& account_id);
// Snooze time reached (until <= now), every account.
Result<std::vector<Email>, StorageError> list_due_snoozed_emails(Connection& db);

// A walk over every stored message, a page at a time, in the order of the date index (date
// newest first, then rowid), so SQLite reads the index range without sorting. `key` is where the
// walk stands: the date text and rowid of the last row read (none before the first page).
struct DatePageKey {
    std::string date;
    std::int64_t rowid = 0;
};
// Hands each row of the page after `key` to `each`, at most `limit` rows, as its record or the
// failure of reading it; `key` moves to each row handed over. A row whose date or rowid does not
// read, a failing step, or `each` returning false ends the page early. The number of rows
// handed over.
using DatePageVisitor = std::function<bool(Result<Email, SqlError>)>;
Result<std::uint32_t, StorageError> visit_email_page_by_date(Connection& db,
                                                             std::optional<DatePageKey>& key,
                                                             std::uint32_t limit,
                                                             const DatePageVisitor& each);

// ---- threads and search ----

// Every stored message linked to the given Message-IDs through Message-ID, In-Reply-To and
// References, transitively; oldest first, one row per Message-ID, copies of one reply dropped.
// Ids are compared exactly after stripping '<' and '>' from both ends; an id that strips to
// nothing links nothing. Threads of any size work.
Result<std::vector<Email>, StorageError> list_thread_emails(
    Connection& db, std::span<const std::string> message_ids);
Result<std::uint32_t, StorageError> count_thread_emails(Connection& db,
                                                        std::span<const std::string> message_ids);

// A text the quick search looks for, as a substring of the stored columns of its field.
struct StoreTextCriterion {
    enum class Where {
        Anywhere,    // subject, sender, plain-text body, To and Cc
        Sender,      // from_address
        Recipients,  // to_addresses and cc_addresses
        Cc,          // cc_addresses
        Subject,
    };
    Where where = Where::Anywhere;
    std::string text;
};

struct AdvancedSearchFilters {
    std::optional<std::string> query;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> subject;
    std::optional<std::string> after;
    std::optional<std::string> before;
    std::optional<bool> attach;
    std::optional<bool> unread;
    std::optional<bool> starred;
    std::optional<std::string> account;
    std::optional<std::string> folder;
    std::optional<std::vector<std::string>> folders;
    std::uint32_t limit = 0;
    bool sort_asc = false;
    std::vector<std::string> exclude_categories;
    std::vector<StoreTextCriterion> texts;  // each one more condition (empty texts are none)
};
// AND of the filters given; no filter at all gives an empty list without a statement. `to`
// looks in the To and the Cc recipients. Rows that do not map are left out.
Result<std::vector<Email>, StorageError> search_advanced_sql(Connection& db,
                                                             const AdvancedSearchFilters& filters);
// Substring of subject, sender or plain-text body, ASCII case ignored; newest first.
Result<std::vector<Email>, StorageError> search_emails_like(Connection& db, std::string_view query,
                                                            std::uint32_t limit);

// The rows of the e-mails with these ids (a search's hits), read in one statement and so from
// one state of the store: `each` gets the columns of kEmailColumns and then, as column
// kEmailColumnCount, the position in `ids` that the row answers (an id given twice is answered
// twice; an id without a row is not). The rows come in no given order. The ids go in as one
// parameter, so any number of them is one cached statement. The first failing step, or row that
// `each` fails, ends the visit with that failure.
Result<void, StorageError> visit_emails_by_ids(Connection& db, std::span<const Uuid> ids,
                                               const EmailRowSink& each);

// ---- server reconciliation ----

// Deletes the folder's UID-bearing messages whose UID is not in `server_uids` (all of them for
// an empty list) and returns their ids; messages without a UID are never deleted, nor those
// whose UID is above `covered_up_to` when it is given (the list could not have named them).
Result<std::vector<Uuid>, StorageError> reconcile_folder_uids(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> server_uids,
    std::optional<std::uint32_t> covered_up_to = std::nullopt);

struct UidMapEntry {
    Uuid id;
    std::uint32_t uid = 0;
    std::optional<std::string> message_id;
    friend bool operator==(const UidMapEntry&, const UidMapEntry&) = default;
};
Result<std::vector<UidMapEntry>, StorageError> list_folder_uid_map(Connection& db,
                                                                   const Uuid& folder_id);
// Gives the row a UID; an orphaned row stops being one.
Result<void, StorageError> set_email_imap_uid(Connection& db, const Uuid& id, std::uint32_t uid);
// Drops the UID and stamps orphaned_at with datetime('now').
Result<void, StorageError> mark_email_orphaned(Connection& db, const Uuid& id);
// The folder's rows that have a UID.
Result<std::uint32_t, StorageError> count_folder_uids(Connection& db, const Uuid& folder_id);
// Their UIDs up to `up_to`, ascending (read from the UID index alone).
Result<std::vector<std::uint32_t>, StorageError> list_folder_uids(Connection& db,
                                                                  const Uuid& folder_id,
                                                                  std::uint32_t up_to = 0xFFFFFFFF);
// Deletes messages orphaned more than seven days ago that still have no UID; the number deleted.
Result<std::uint32_t, StorageError> delete_expired_orphaned_emails(Connection& db);
// Gives the UID and flags text to one UID-less row of the folder whose Message-ID is the same
// after stripping '<' and '>'; true when a row was changed.
Result<bool, StorageError> attach_uid_by_message_id(Connection& db, const Uuid& folder_id,
                                                    std::string_view message_id, std::uint32_t uid,
                                                    std::string_view flags_json);
// The Message-IDs, stripped of '<' and '>' as attach_uid_by_message_id compares them, of the
// folder's rows still waiting for a UID (local copies the server has not yet numbered). Read
// through an index of those rows alone, so a folder pass asks once per transaction instead of
// once per new message.
Result<std::set<std::string>, StorageError> message_ids_waiting_for_uid(Connection& db,
                                                                        const Uuid& folder_id);
// The given Message-IDs that the folder holds in exactly that form.
Result<std::set<std::string>, StorageError> find_existing_message_ids(
    Connection& db, const Uuid& folder_id, std::span<const std::string> message_ids);
// What tells a copy of a message from another message under the same Message-ID (a list's copy
// has its own subject, a tracker's mails their own subjects and dates): that id, the subject and
// the stored date text.
struct MessageCopyKey {
    std::string message_id, subject, date;
    friend auto operator<=>(const MessageCopyKey&, const MessageCopyKey&) = default;
};
MessageCopyKey copy_key_of(const Email& email);  // an email without a Message-ID has ""
// The keys of the folder's rows whose Message-ID is one of `message_ids` (exact form).
Result<std::set<MessageCopyKey>, StorageError> find_existing_copies(
    Connection& db, const Uuid& folder_id, std::span<const std::string> message_ids);
Result<std::vector<std::pair<Uuid, std::uint32_t>>, StorageError> list_unsized_uids(
    Connection& db, const Uuid& folder_id);
// Messages with a Message-ID and no thread id, all folders, newest first.
// The thread id of the first stored message with this Message-ID (none when there is no such
// message or it has none); reads that one column only.
Result<std::optional<std::string>, StorageError> thread_id_of_message_id(
    Connection& db, std::string_view message_id);
// The thread id of a stored message whose Message-ID is `bare_id` in angle brackets or without
// them, among those that have one (none when no such message has a thread).
Result<std::optional<std::string>, StorageError> thread_id_of_linked_message(
    Connection& db, std::string_view bare_id);
// What threading needs of a message without a thread id, newest first, at most `limit`: its id
// and links, without the rest of the row (bodies included).
struct ThreadLinks {
    Uuid id;
    std::string message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
};
Result<std::vector<ThreadLinks>, StorageError> list_unthreaded_links(Connection& db,
                                                                     std::uint32_t limit);
Result<std::vector<Email>, StorageError> list_unthreaded_emails(Connection& db,
                                                                std::uint32_t limit);
Result<void, StorageError> set_email_thread_id(Connection& db, const Uuid& id,
                                               std::string_view thread_id);
// Gives each listed message its thread id in one statement (a temporary table joined to the
// messages); the number of rows changed.
Result<std::uint32_t, StorageError> set_email_thread_ids(
    Connection& db, std::span<const std::pair<Uuid, std::string>> thread_ids);
// What the flag merge needs of the folder's message with this UID: its id, Message-ID and
// stored flags (read as strictly as a whole row); none when the folder has no such message.
struct FlagRow {
    Uuid id;
    std::optional<std::string> message_id;
    EmailFlags flags;
};
Result<std::optional<FlagRow>, StorageError> get_flag_row_by_uid(Connection& db,
                                                                 const Uuid& folder_id,
                                                                 std::uint32_t uid);
// The same for many UIDs at once, by UID (a UID the folder lacks is absent): one pass over the
// folder's rows instead of a look-up per UID once there are many. Each row asked about is read as
// strictly as get_flag_row_by_uid reads it; rows not asked about are not decoded.
Result<std::map<std::uint32_t, FlagRow>, StorageError> get_flag_rows_by_uid(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids);

}  // namespace wf::storage
