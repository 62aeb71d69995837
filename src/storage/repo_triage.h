// Reads and writes of the triage services beyond the per-table stores: classification
// candidates a page at a time, the new mail of a folder pass, one blocked sender, one stored
// digest, the rollup's groups, the counts of the shield's report, and the moves and flag changes
// that rules make locally. Each runs on the caller's
// connection and opens no transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/email.h"
#include "model/rule.h"
#include "storage/database.h"
#include "storage/repo_category.h"
#include "storage/storage_error.h"
#include "util/uuid.h"

namespace wf::storage {

// Candidates of the account (no category row, or an automatic personal one) whose id sorts
// after `after_id` (all when empty), by id, at most `limit`.
Result<std::vector<ShieldCandidate>, StorageError> list_classification_candidates_after(
    Connection& db, std::string_view account_id, std::string_view after_id, std::uint32_t limit);

// The folder's messages with these UIDs, by UID (UIDs without a row are left out): the rows a
// folder pass inserted. One statement, so the list must stay within the connection's parameter
// limit.
Result<std::vector<Email>, StorageError> list_folder_emails_by_uids(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids);
// The same rows, only what the inbox shield reads of them (no category test): for a pass without
// rules, which needs no more.
Result<std::vector<ShieldCandidate>, StorageError> list_folder_shield_candidates_by_uids(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids);

// The account's messages of one folder by date (newest first), whole records, a page at a time.
Result<std::vector<Email>, StorageError> list_folder_emails_page(Connection& db,
                                                                 const Uuid& folder_id,
                                                                 std::uint32_t limit,
                                                                 std::uint32_t offset);

// The rows with these ids in the order of the list (ids without a row are left out); one
// statement, so the list must stay within the connection's parameter limit.
Result<std::vector<Email>, StorageError> list_emails_by_ids(Connection& db,
                                                            std::span<const Uuid> ids);

// The account's entry for exactly this address (byte for byte), if any.
Result<std::optional<BlockedSender>, StorageError> find_blocked_sender(Connection& db,
                                                                       const Uuid& account_id,
                                                                       std::string_view address);
Result<std::optional<BlockedSender>, StorageError> get_blocked_sender(Connection& db,
                                                                      const Uuid& id);

struct StoredDigest {
    std::string id;
    bool is_read = false;
};
// The digest row of (account, day, sender), if any.
Result<std::optional<StoredDigest>, StorageError> find_rollup_digest(Connection& db,
                                                                     std::string_view account_id,
                                                                     std::string_view day,
                                                                     std::string_view sender);

// The stored From of a message (JSON text, unparsed). NotFound when no row has the id.
Result<std::string, StorageError> get_email_from_address(Connection& db, std::string_view email_id);

// The account's newsletter and marketing mail with the rollup switched on, one group per sender
// of the category row, the largest first. An empty `day` takes every day; otherwise only the
// messages whose date falls on that UTC day ("%Y-%m-%d"). The subject is the greatest of the
// group by byte order (empty when none has one); the ids come in no defined order.
struct RollupGroup {
    std::string sender_email;
    std::uint64_t email_count = 0;
    std::string latest_subject;
    std::vector<std::string> email_ids;
};
Result<std::vector<RollupGroup>, StorageError> list_rollup_groups(Connection& db,
                                                                  std::string_view account_id,
                                                                  std::string_view day);

// What the inbox shield's report reads of one account: every message, those without a category
// row, and those whose snippet holds "unsubscribe" (ASCII case ignored).
Result<std::uint64_t, StorageError> count_account_emails(Connection& db,
                                                         std::string_view account_id);
Result<std::uint64_t, StorageError> count_uncategorised_emails(Connection& db,
                                                               std::string_view account_id);
// Messages with an unsubscribe line: a List-Unsubscribe header, or "unsubscribe" in the snippet.
Result<std::uint64_t, StorageError> count_unsubscribe_snippets(Connection& db,
                                                               std::string_view account_id);
// The category rows of the account's messages, counted per stored word; a row that does not
// read is passed over.
struct CategoryTally {
    std::string category;
    std::uint64_t count = 0;
};
Result<std::vector<CategoryTally>, StorageError> tally_account_categories(
    Connection& db, std::string_view account_id);
// At most `limit` of the account's newsletter and marketing messages, in no defined order; a row
// that does not read is passed over.
struct BulkSample {
    std::string subject;  // empty when the message has none
    std::string sender;   // the category row's
    std::string category;
};
Result<std::vector<BulkSample>, StorageError> list_bulk_samples(Connection& db,
                                                                std::string_view account_id,
                                                                std::uint32_t limit);

// A rule's local move: the row goes to the folder and loses its UID until the server's answer
// gives it the new one. NotFound when no row has the id.
Result<void, StorageError> move_email_locally(Connection& db, const Uuid& id,
                                              const Uuid& target_folder_id);

}  // namespace wf::storage
