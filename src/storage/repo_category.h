// Triage categories of messages (email_categories) and the record of rollup digests shown
// (rollup_digests). A message without a category row counts as personal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/email.h"
#include "storage/database.h"

namespace wf::storage {

struct RollupSender {
    std::string sender_email;
    EmailCategory category = EmailCategory::Newsletter;
    bool is_rollup_enabled = true;
    std::uint32_t total_emails = 0;
    friend bool operator==(const RollupSender&, const RollupSender&) = default;
};

// A message the inbox shield may classify; from_address is the stored JSON text, unparsed.
struct ShieldCandidate {
    std::string id;
    std::string from_address;
    std::string subject;
    std::optional<std::string> list_unsubscribe;
    std::string snippet;  // empty when the column is NULL
    std::optional<std::string> precedence;
    std::optional<std::string> x_mailer;
    std::optional<std::string> x_campaign;
    friend bool operator==(const ShieldCandidate&, const ShieldCandidate&) = default;
};

// Personal when the message has no row; a stored word other than the four is Other
// "unknown category: <word>".
Result<EmailCategory, StorageError> lookup_email_category(Connection& db,
                                                          std::string_view email_id);
// The user's choice for one message: creates the row or sets category and the override mark;
// an existing row keeps its sender and rollup switch.
Result<void, StorageError> override_email_category(Connection& db, std::string_view email_id,
                                                   std::string_view sender_email,
                                                   EmailCategory category);
// The user's choice for every existing row of a sender; inserts nothing.
Result<void, StorageError> override_sender_category(Connection& db, std::string_view sender_email,
                                                    EmailCategory category);
// The classifier's result: creates the row, or updates an automatic one; a row the user chose
// stays unchanged.
Result<void, StorageError> save_classified_category(Connection& db, std::string_view email_id,
                                                    std::string_view sender_email,
                                                    EmailCategory category);
// The account's messages without a row, or with an automatic personal row.
// The eight candidate columns: id, from_address, subject, list_unsubscribe, snippet,
// precedence, x_mailer, x_campaign.
Result<ShieldCandidate, SqlError> map_shield_candidate_row(const Row& row);

Result<std::vector<ShieldCandidate>, StorageError> list_classification_candidates(
    Connection& db, std::string_view account_id);
Result<void, StorageError> set_sender_rollup_enabled(Connection& db, std::string_view sender_email,
                                                     bool enabled);
// One entry per (sender, category, switch) over newsletter and marketing rows, largest first.
Result<std::vector<RollupSender>, StorageError> load_rollup_sender_rows(Connection& db);
// Records one digest; a repeat for the same account, day and sender replaces the id list and
// created_at and keeps the first id and the read mark.
Result<void, StorageError> upsert_rollup_digest(Connection& db, std::string_view digest_id,
                                                std::string_view account_id, std::string_view day,
                                                std::string_view sender_email,
                                                std::span<const std::string> email_ids);
Result<void, StorageError> mark_rollup_digest_read(Connection& db, std::string_view digest_id);

}  // namespace wf::storage
