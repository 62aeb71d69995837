#include "storage/repo_category.h"

#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/rows.h"

namespace wf::storage {

using detail::run;

Result<EmailCategory, StorageError> lookup_email_category(Connection& db,
                                                          std::string_view email_id) {
    auto word = query_row(db, "SELECT category FROM email_categories WHERE email_id = ?1",
                          {email_id}, [](const Row& row) { return row.text(0); });
    if (!word) {
        if (word.error().is_no_rows()) return EmailCategory::Personal;
        return Err{StorageError(std::move(word).error())};
    }
    auto category = parse_email_category_word(*word);
    if (!category) return Err{StorageError::other("unknown category: " + *word)};
    return *category;
}

Result<void, StorageError> override_email_category(Connection& db, std::string_view email_id,
                                                   std::string_view sender_email,
                                                   EmailCategory category) {
    return run(db,
               "INSERT INTO email_categories (email_id, sender_email, category, user_override, "
               "is_rollup_enabled, classified_at) VALUES (?1, ?2, ?3, 1, 1, datetime('now')) "
               "ON CONFLICT(email_id) DO UPDATE SET category = excluded.category, "
               "user_override = 1, classified_at = excluded.classified_at",
               {email_id, sender_email, email_category_sql_text(category)});
}

Result<void, StorageError> override_sender_category(Connection& db, std::string_view sender_email,
                                                    EmailCategory category) {
    return run(db,
               "UPDATE email_categories SET category = ?1, user_override = 1 WHERE "
               "sender_email = ?2",
               {email_category_sql_text(category), sender_email});
}

Result<void, StorageError> save_classified_category(Connection& db, std::string_view email_id,
                                                    std::string_view sender_email,
                                                    EmailCategory category) {
    return run(db,
               "INSERT INTO email_categories (email_id, sender_email, category, user_override, "
               "is_rollup_enabled, classified_at) VALUES (?1, ?2, ?3, 0, 1, datetime('now')) "
               "ON CONFLICT(email_id) DO UPDATE SET category = excluded.category, "
               "classified_at = excluded.classified_at WHERE email_categories.user_override = 0",
               {email_id, sender_email, email_category_sql_text(category)});
}

namespace {

Result<RollupSender, SqlError> map_rollup_sender_row(const Row& row) {
    RollupSender s;
    WF_TRY(s.sender_email, row.text(0));
    WF_TRY(std::string word, row.text(1));
    auto category = parse_email_category_word(word);
    if (!category) return Err{row.conversion_error(1, "unknown category: " + word)};
    s.category = *category;
    WF_TRY(s.is_rollup_enabled, row.boolean(2));
    WF_TRY(s.total_emails, row.u32(3));
    return s;
}

}  // namespace

Result<ShieldCandidate, SqlError> map_shield_candidate_row(const Row& row) {
    ShieldCandidate c;
    WF_TRY(c.id, row.text(0));
    WF_TRY(c.from_address, row.text(1));
    WF_TRY(c.subject, row.text(2));
    WF_TRY(c.list_unsubscribe, row.optional_text(3));
    WF_TRY(c.snippet, row.text(4));
    WF_TRY(c.precedence, row.optional_text(5));
    WF_TRY(c.x_mailer, row.optional_text(6));
    WF_TRY(c.x_campaign, row.optional_text(7));
    return c;
}

Result<std::vector<ShieldCandidate>, StorageError> list_classification_candidates(
    Connection& db, std::string_view account_id) {
    WF_TRY(Statement stmt,
           detail::prepare_bound(
               db,
               "SELECT e.id, e.from_address, e.subject, e.list_unsubscribe, "
               "COALESCE(e.snippet, '') as snippet, e.precedence, e.x_mailer, e.x_campaign "
               "FROM emails e LEFT JOIN email_categories ec ON e.id = ec.email_id "
               "WHERE e.account_id = ?1 AND "
               "(ec.email_id IS NULL OR (ec.category = 'personal' AND ec.user_override = 0))",
               {account_id}, true));
    auto rows = collect_rows(stmt, map_shield_candidate_row);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

Result<void, StorageError> set_sender_rollup_enabled(Connection& db, std::string_view sender_email,
                                                     bool enabled) {
    return run(db, "UPDATE email_categories SET is_rollup_enabled = ?1 WHERE sender_email = ?2",
               {enabled, sender_email});
}

Result<std::vector<RollupSender>, StorageError> load_rollup_sender_rows(Connection& db) {
    WF_TRY(Statement stmt,
           detail::prepare_bound(db,
                                 "SELECT sender_email, category, is_rollup_enabled, "
                                 "COUNT(*) as total_emails FROM email_categories "
                                 "WHERE category IN ('newsletter', 'marketing') "
                                 "GROUP BY sender_email, category, is_rollup_enabled "
                                 "ORDER BY total_emails DESC",
                                 {}, true));
    auto rows = collect_rows(stmt, map_rollup_sender_row);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

Result<void, StorageError> upsert_rollup_digest(Connection& db, std::string_view digest_id,
                                                std::string_view account_id, std::string_view day,
                                                std::string_view sender_email,
                                                std::span<const std::string> email_ids) {
    const std::string ids_json =
        serialize_string_list(std::vector<std::string>(email_ids.begin(), email_ids.end()));
    return run(db,
               "INSERT INTO rollup_digests (id, account_id, date, sender_email, email_ids, "
               "is_read, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, datetime('now')) "
               "ON CONFLICT(account_id, date, sender_email) DO UPDATE SET "
               "email_ids = excluded.email_ids, created_at = excluded.created_at",
               {digest_id, account_id, day, sender_email, ids_json});
}

Result<void, StorageError> mark_rollup_digest_read(Connection& db, std::string_view digest_id) {
    return run(db, "UPDATE rollup_digests SET is_read = 1 WHERE id = ?1", {digest_id});
}

}  // namespace wf::storage
