#include <algorithm>
#include <map>
#include "storage/repo_common.h"

#include "storage/repo_category.h"
#include "storage/repo_email.h"
#include "storage/repo_rule.h"
#include "storage/repo_triage.h"
#include "storage/rows.h"

namespace wf::storage {
namespace {

// The parameters of "folder_id = ?1 AND imap_uid IN (?2, ...)".
std::vector<Value> folder_and_uids(const Uuid& folder_id, std::span<const std::uint32_t> uids) {
    std::vector<Value> values;
    values.reserve(uids.size() + 1);
    values.emplace_back(folder_id);
    for (std::uint32_t uid : uids) values.emplace_back(static_cast<std::int64_t>(uid));
    return values;
}

}  // namespace

Result<std::vector<ShieldCandidate>, StorageError> list_classification_candidates_after(
    Connection& db, std::string_view account_id, std::string_view after_id, std::uint32_t limit) {
    return detail::list(
        db,
        "SELECT e.id, e.from_address, COALESCE(e.subject, ''), e.list_unsubscribe, "
        "COALESCE(e.snippet, ''), e.precedence, e.x_mailer, e.x_campaign "
        "FROM emails e LEFT JOIN email_categories ec ON e.id = ec.email_id "
        "WHERE +e.account_id = ?1 AND e.id > ?2 AND "
        "(ec.email_id IS NULL OR (ec.category = 'personal' AND ec.user_override = 0)) "
        "ORDER BY e.id LIMIT ?3",
        {account_id, after_id, static_cast<std::int64_t>(limit)}, map_shield_candidate_row);
}

Result<std::vector<Email>, StorageError> list_folder_emails_by_uids(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids) {
    if (uids.empty()) return std::vector<Email>();
    const std::string sql = "SELECT " + std::string(kEmailColumns) +
                            " FROM emails WHERE folder_id = ?1 AND imap_uid IN (" +
                            detail::placeholders(2, uids.size()) + ") ORDER BY imap_uid";
    const std::vector<Value> values = folder_and_uids(folder_id, uids);
    return detail::list_once(db, sql, Values(values.data(), values.size()), email_row_mapper);
}

Result<std::vector<ShieldCandidate>, StorageError> list_folder_shield_candidates_by_uids(
    Connection& db, const Uuid& folder_id, std::span<const std::uint32_t> uids) {
    if (uids.empty()) return std::vector<ShieldCandidate>();
    const std::string sql =
        "SELECT id, from_address, COALESCE(subject, ''), list_unsubscribe, COALESCE(snippet, ''), "
        "precedence, x_mailer, x_campaign FROM emails WHERE folder_id = ?1 AND imap_uid IN (" +
        detail::placeholders(2, uids.size()) + ") ORDER BY imap_uid";
    const std::vector<Value> values = folder_and_uids(folder_id, uids);
    return detail::list_once(db, sql, Values(values.data(), values.size()),
                             map_shield_candidate_row);
}

Result<std::vector<Email>, StorageError> list_folder_emails_page(Connection& db,
                                                                 const Uuid& folder_id,
                                                                 std::uint32_t limit,
                                                                 std::uint32_t offset) {
    const std::string sql = "SELECT " + std::string(kEmailColumns) +
                            " FROM emails WHERE folder_id = ?1 ORDER BY date DESC, id "
                            "LIMIT ?2 OFFSET ?3";
    return detail::list(
        db, sql, {folder_id, static_cast<std::int64_t>(limit), static_cast<std::int64_t>(offset)},
        email_row_mapper);
}

Result<std::vector<Email>, StorageError> list_emails_by_ids(Connection& db,
                                                            std::span<const Uuid> ids) {
    std::vector<Email> out;
    if (ids.empty()) return out;
    const std::string sql = "SELECT " + std::string(kEmailColumns) + " FROM emails WHERE id IN (" +
                            detail::placeholders(1, ids.size()) + ")";
    std::vector<Value> values(ids.begin(), ids.end());
    WF_TRY(auto rows,
           detail::list_once(db, sql, Values(values.data(), values.size()), email_row_mapper));
    std::map<Uuid, std::size_t> position;
    for (std::size_t i = 0; i < ids.size(); ++i) position.emplace(ids[i], i);
    std::sort(rows.begin(), rows.end(),
              [&](const Email& a, const Email& b) { return position[a.id] < position[b.id]; });
    return rows;
}

Result<std::optional<BlockedSender>, StorageError> find_blocked_sender(Connection& db,
                                                                       const Uuid& account_id,
                                                                       std::string_view address) {
    const std::string sql = "SELECT " + std::string(kBlockedSenderColumns) +
                            " FROM blocked_senders WHERE account_id = ?1 AND address = ?2";
    WF_TRY(auto rows, detail::list(db, sql, {account_id, address}, map_blocked_sender_row));
    if (rows.empty()) return std::optional<BlockedSender>();
    return std::optional<BlockedSender>(std::move(rows.front()));
}

Result<std::optional<BlockedSender>, StorageError> get_blocked_sender(Connection& db,
                                                                      const Uuid& id) {
    const std::string sql =
        "SELECT " + std::string(kBlockedSenderColumns) + " FROM blocked_senders WHERE id = ?1";
    WF_TRY(auto rows, detail::list(db, sql, {id}, map_blocked_sender_row));
    if (rows.empty()) return std::optional<BlockedSender>();
    return std::optional<BlockedSender>(std::move(rows.front()));
}

Result<std::optional<StoredDigest>, StorageError> find_rollup_digest(Connection& db,
                                                                     std::string_view account_id,
                                                                     std::string_view day,
                                                                     std::string_view sender) {
    WF_TRY(auto rows,
           detail::list(db,
                        "SELECT id, is_read FROM rollup_digests WHERE account_id = ?1 AND "
                        "date = ?2 AND sender_email = ?3",
                        {account_id, day, sender},
                        [](const Row& row) -> Result<StoredDigest, SqlError> {
                            StoredDigest d;
                            WF_TRY(d.id, row.text(0));
                            WF_TRY(d.is_read, row.boolean(1));
                            return d;
                        }));
    if (rows.empty()) return std::optional<StoredDigest>();
    return std::optional<StoredDigest>(std::move(rows.front()));
}

Result<std::string, StorageError> get_email_from_address(Connection& db,
                                                         std::string_view email_id) {
    return not_found_if_no_row(query_row(db, "SELECT from_address FROM emails WHERE id = ?1",
                                         {email_id}, [](const Row& row) { return row.text(0); }));
}

Result<std::vector<RollupGroup>, StorageError> list_rollup_groups(Connection& db,
                                                                  std::string_view account_id,
                                                                  std::string_view day) {
    return detail::list(
        db,
        "SELECT ec.sender_email, COUNT(*) AS n, COALESCE(MAX(e.subject), ''), "
        "COALESCE(GROUP_CONCAT(e.id), '') FROM emails e JOIN email_categories ec ON "
        "e.id = ec.email_id WHERE ec.category IN ('newsletter', 'marketing') AND "
        "ec.is_rollup_enabled = 1 AND e.account_id = ?1 AND (?2 = '' OR date(e.date) = ?2) "
        "GROUP BY ec.sender_email ORDER BY n DESC",
        {account_id, day}, [](const Row& row) -> Result<RollupGroup, SqlError> {
            RollupGroup g;
            WF_TRY(g.sender_email, row.text(0));
            WF_TRY(g.email_count, row.u64(1));
            WF_TRY(g.latest_subject, row.text(2));
            WF_TRY(std::string_view ids, row.text_view(3));
            while (!ids.empty()) {
                const auto comma = ids.find(',');
                const std::string_view piece = ids.substr(0, comma);
                if (!piece.empty()) g.email_ids.emplace_back(piece);
                if (comma == std::string_view::npos) break;
                ids.remove_prefix(comma + 1);
            }
            return g;
        });
}

namespace {

Result<std::uint64_t, StorageError> count_of(Connection& db, std::string_view sql,
                                             std::string_view account_id) {
    auto n = query_row(db, sql, {account_id}, [](const Row& row) { return row.u64(0); });
    if (!n) return Err{StorageError(std::move(n).error())};
    return *n;
}

}  // namespace

Result<std::uint64_t, StorageError> count_account_emails(Connection& db,
                                                         std::string_view account_id) {
    return count_of(db, "SELECT COUNT(*) FROM emails WHERE account_id = ?1", account_id);
}

Result<std::uint64_t, StorageError> count_uncategorised_emails(Connection& db,
                                                               std::string_view account_id) {
    return count_of(db,
                    "SELECT COUNT(*) FROM emails e LEFT JOIN email_categories ec ON "
                    "e.id = ec.email_id WHERE e.account_id = ?1 AND ec.email_id IS NULL",
                    account_id);
}

Result<std::uint64_t, StorageError> count_unsubscribe_snippets(Connection& db,
                                                               std::string_view account_id) {
    // A sender's unsubscribe line is its List-Unsubscribe header first: a newsletter's text
    // often says "unsubscribe" only at its end, far past the snippet.
    return count_of(db,
                    "SELECT COUNT(*) FROM emails WHERE account_id = ?1 AND ((list_unsubscribe IS "
                    "NOT NULL AND TRIM(list_unsubscribe) <> '') OR snippet LIKE '%unsubscribe%')",
                    account_id);
}

Result<std::vector<CategoryTally>, StorageError> tally_account_categories(
    Connection& db, std::string_view account_id) {
    return detail::list_readable(
        db,
        "SELECT ec.category, COUNT(*) FROM emails e JOIN email_categories ec ON "
        "e.id = ec.email_id WHERE e.account_id = ?1 GROUP BY ec.category",
        {account_id}, [](const Row& row) -> Result<CategoryTally, SqlError> {
            CategoryTally t;
            WF_TRY(t.category, row.text(0));
            WF_TRY(t.count, row.u64(1));
            return t;
        });
}

Result<std::vector<BulkSample>, StorageError> list_bulk_samples(Connection& db,
                                                                std::string_view account_id,
                                                                std::uint32_t limit) {
    return detail::list_readable(
        db,
        "SELECT COALESCE(e.subject, ''), ec.sender_email, ec.category FROM emails e JOIN "
        "email_categories ec ON e.id = ec.email_id WHERE e.account_id = ?1 AND "
        "ec.category IN ('newsletter', 'marketing') LIMIT ?2",
        {account_id, static_cast<std::int64_t>(limit)},
        [](const Row& row) -> Result<BulkSample, SqlError> {
            BulkSample s;
            WF_TRY(s.subject, row.text(0));
            WF_TRY(s.sender, row.text(1));
            WF_TRY(s.category, row.text(2));
            return s;
        });
}

Result<void, StorageError> move_email_locally(Connection& db, const Uuid& id,
                                              const Uuid& target_folder_id) {
    return detail::run_one(db, "UPDATE emails SET folder_id = ?1, imap_uid = NULL WHERE id = ?2",
                           {target_folder_id, id});
}

}  // namespace wf::storage
