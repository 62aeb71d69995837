// Message listings, their counts, the id lists and the snooze queries.
#include "storage/repo_common.h"
#include "storage/repo_email.h"
#include "storage/row_readers.h"
#include "storage/rows.h"
#include "util/strings.h"

namespace wf::storage {

using detail::placeholders;

namespace {

const std::string& plain_columns() {
    static const std::string cols(kEmailColumns);
    return cols;
}
const std::string& aliased_columns() {
    static const std::string cols = email_columns_aliased();
    return cols;
}

const char* direction(bool ascending) {
    return ascending ? "ASC" : "DESC";
}

// "AND (ec.category IS NULL OR ec.category NOT IN (?s,...))"
std::string category_test(int first, std::size_t count) {
    return " AND (ec.category IS NULL OR ec.category NOT IN (" + placeholders(first, count) + "))";
}

constexpr std::string_view kCategoryJoin = " LEFT JOIN email_categories ec ON e.id = ec.email_id";
constexpr std::string_view kInboxJoin = " JOIN folders f ON e.folder_id = f.id";
constexpr std::string_view kInboxTest = "f.special_type = '\"Inbox\"'";

// The folder's messages snoozed past the time bound at ?{now}, by row id, for "rowid NOT IN":
// the same rows as "snooze_until IS NULL OR snooze_until <= now" keeps (a text after the time
// is after ''), found in the snoozed-message index. A page far into the folder then skips its
// first rows on the folder's date index alone, where the plain test reads every row it passes.
std::string snoozed_in_folder(int now) {
    return fmt(
        "(SELECT rowid FROM emails WHERE folder_id = ?1 AND snooze_until > '' AND snooze_until > "
        "?{})",
        now);
}

// A count of the rows `from_where` selects that are not snoozed past the time bound at ?{now}:
// all of them less the snoozed ones, two counts on indexes alone (the folders' date index, the
// snoozed-message index), where "snooze_until IS NULL OR snooze_until <= now" reads every row:
// some 200 ms for an inbox of 100,000 messages with their bodies.
std::string count_not_snoozed(const std::string& from_where, int now) {
    const std::string all = "SELECT COUNT(*) " + from_where;
    return "SELECT (" + all + ") - (" + all +
           fmt(" AND e.snooze_until > '' AND e.snooze_until > ?{})", now);
}

// "ec.category IN (?s,...)"
std::string in_categories(int first, std::size_t count) {
    return "ec.category IN (" + placeholders(first, count) + ")";
}

// The count `kept` less the rows among them in a left-out category, `categorised_where` naming
// those rows. There is one category row per message, so the two parts are exact complements. The
// categorised rows are found from the category index outward (the join's order fixed), reading
// only their own rows: a join from the folder's rows to their categories reads every row, some
// 230 ms for an inbox of 100,000 messages, 600 ms when half of them are classified.
std::string count_outside_categories(const std::string& kept, std::string_view joins,
                                     const std::string& categorised_where) {
    return "SELECT (" + kept +
           ") - (SELECT COUNT(*) FROM email_categories ec CROSS JOIN emails e ON e.id = "
           "ec.email_id" +
           std::string(joins) + " WHERE " + categorised_where + ")";
}

void append_texts(std::vector<Value>& values, std::span<const std::string> texts) {
    for (const auto& t : texts) values.emplace_back(t);
}

// A listing's statement: its text and bound values, the texts borrowing the caller's time and
// categories. Statements whose text depends on a list length are prepared fresh and own their
// text; the others come from the cache, their texts made once.
struct Listing {
    const std::string* fixed = nullptr;
    std::string own;
    std::vector<Value> values;
    bool cached = true;

    std::string_view sql() const {
        return fixed ? std::string_view(*fixed) : std::string_view(own);
    }
};

// Runs a listing of whole messages; the first row that fails ends it with the error.
Result<std::vector<Email>, StorageError> collect_emails(Connection& db, std::string_view sql,
                                                        Values values, bool cached) {
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, values, cached));
    auto emails = collect_rows(stmt, email_row_mapper);
    if (!emails) return Err{StorageError(std::move(emails).error())};
    return std::move(emails).value();
}

Result<std::vector<Email>, StorageError> collect_emails(Connection& db, const Listing& l) {
    return collect_emails(db, l.sql(), l.values, l.cached);
}

// Hands each row of a listing to `each`, in order; the first failing step or row ends it with
// the error, the statement reset as collect_rows leaves it.
Result<void, StorageError> visit_emails(Connection& db, const Listing& l,
                                        const EmailRowSink& each) {
    WF_TRY(Statement stmt, detail::prepare_bound(db, l.sql(), l.values, l.cached));
    for (;;) {
        auto step = stmt.step();  // a failed step has reset the statement
        if (!step) return Err{StorageError(std::move(step).error())};
        if (*step == Step::Done) break;
        auto done = each(stmt.row());
        if (!done) {
            (void)stmt.reset();
            return Err{StorageError(std::move(done).error())};
        }
    }
    auto reset = stmt.reset();
    if (!reset) return Err{StorageError(std::move(reset).error())};
    return {};
}

Result<std::uint32_t, StorageError> count_of(Connection& db, const std::string& sql,
                                             Values values) {
    auto n = query_row(db, sql, values, read_u32_column0);
    if (!n) return Err{StorageError(std::move(n).error())};
    return *n;
}

Result<std::vector<Uuid>, StorageError> collect_ids(Connection& db, const std::string& sql,
                                                    Values values, bool cached) {
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, values, cached));
    auto ids = collect_readable_rows(stmt, [](const Row& row) { return row.uuid(0); });
    if (!ids) return Err{StorageError(std::move(ids).error())};
    return std::move(ids).value();
}

}  // namespace

// ---- listings ----

namespace {

std::string folder_sql(bool ascending, std::size_t categories) {
    if (categories == 0)
        return "SELECT " + plain_columns() + " FROM emails WHERE folder_id = ?1 AND rowid NOT IN " +
               snoozed_in_folder(4) + " ORDER BY date " + direction(ascending) +
               " LIMIT ?2 OFFSET ?3";
    return "SELECT " + aliased_columns() + " FROM emails e" + std::string(kCategoryJoin) +
           " WHERE e.folder_id = ?1 AND e.rowid NOT IN " + snoozed_in_folder(4) +
           category_test(5, categories) + " ORDER BY e.date " + direction(ascending) +
           " LIMIT ?2 OFFSET ?3";
}

std::string unified_inbox_sql(bool ascending, std::size_t categories) {
    std::string sql = "SELECT " + aliased_columns() + " FROM emails e" + std::string(kInboxJoin);
    if (categories > 0) sql += kCategoryJoin;
    sql += " WHERE " + std::string(kInboxTest) +
           " AND (e.snooze_until IS NULL OR e.snooze_until <= ?3)";
    if (categories > 0) sql += category_test(4, categories);
    sql += " ORDER BY e.date " + std::string(direction(ascending)) + " LIMIT ?1 OFFSET ?2";
    return sql;
}

// The cached listings' texts (up to two excluded categories, the shield's two), by direction.
constexpr std::size_t kCachedCategories = 2;
struct FixedTexts {
    std::string folder[2][kCachedCategories + 1];
    std::string unified_inbox[2][kCachedCategories + 1];
};

const FixedTexts& fixed_texts() {
    static const FixedTexts texts = [] {
        FixedTexts t;
        for (int asc = 0; asc < 2; ++asc) {
            for (std::size_t n = 0; n <= kCachedCategories; ++n) {
                t.folder[asc][n] = folder_sql(asc == 1, n);
                t.unified_inbox[asc][n] = unified_inbox_sql(asc == 1, n);
            }
        }
        return t;
    }();
    return texts;
}

Listing folder_listing(const Uuid& folder_id, std::uint32_t page_size, std::uint32_t offset,
                       bool ascending, Categories exclude_categories, const std::string& now) {
    Listing l;
    l.values = {folder_id, page_size, offset, now};
    append_texts(l.values, exclude_categories);
    const std::size_t n = exclude_categories.size();
    l.cached = n <= kCachedCategories;
    if (l.cached)
        l.fixed = &fixed_texts().folder[ascending ? 1 : 0][n];
    else
        l.own = folder_sql(ascending, n);
    return l;
}

Listing folders_listing(std::span<const Uuid> folder_ids, std::uint32_t page_size,
                        std::uint32_t offset, bool ascending, Categories exclude_categories,
                        const std::string& now) {
    const std::size_t n = folder_ids.size();
    const int k = static_cast<int>(n);
    Listing l;
    l.values.assign(folder_ids.begin(), folder_ids.end());
    l.values.emplace_back(now);
    l.values.emplace_back(page_size);
    l.values.emplace_back(offset);
    append_texts(l.values, exclude_categories);
    const std::string folders = placeholders(1, n);
    const std::string paging = fmt(" LIMIT ?{} OFFSET ?{}", k + 2, k + 3);
    if (exclude_categories.empty()) {
        l.own = "SELECT " + plain_columns() + " FROM emails WHERE folder_id IN (" + folders +
                fmt(") AND (snooze_until IS NULL OR snooze_until <= ?{})", k + 1) +
                " ORDER BY date " + direction(ascending) + paging;
    } else {
        l.own = "SELECT " + aliased_columns() + " FROM emails e" + std::string(kCategoryJoin) +
                " WHERE e.folder_id IN (" + folders +
                fmt(") AND (e.snooze_until IS NULL OR e.snooze_until <= ?{})", k + 1) +
                category_test(k + 4, exclude_categories.size()) + " ORDER BY e.date " +
                direction(ascending) + paging;
    }
    l.cached = false;
    return l;
}

Listing unified_inbox_listing(std::uint32_t page_size, std::uint32_t offset, bool ascending,
                              Categories exclude_categories, const std::string& now) {
    Listing l;
    l.values = {page_size, offset, now};
    append_texts(l.values, exclude_categories);
    const std::size_t n = exclude_categories.size();
    l.cached = n <= kCachedCategories;
    if (l.cached)
        l.fixed = &fixed_texts().unified_inbox[ascending ? 1 : 0][n];
    else
        l.own = unified_inbox_sql(ascending, n);
    return l;
}

}  // namespace

Result<std::vector<Email>, StorageError> list_folder_emails(Connection& db, const Uuid& folder_id,
                                                            std::uint32_t page_size,
                                                            std::uint32_t offset, bool ascending,
                                                            Categories exclude_categories) {
    const std::string now = store_time_text(Instant::now());
    return collect_emails(
        db, folder_listing(folder_id, page_size, offset, ascending, exclude_categories, now));
}

Result<std::vector<Email>, StorageError> list_emails_in_folders(
    Connection& db, std::span<const Uuid> folder_ids, std::uint32_t page_size, std::uint32_t offset,
    bool ascending, Categories exclude_categories) {
    if (folder_ids.empty()) return std::vector<Email>();
    const std::string now = store_time_text(Instant::now());
    return collect_emails(
        db, folders_listing(folder_ids, page_size, offset, ascending, exclude_categories, now));
}

Result<std::vector<Email>, StorageError> list_unified_inbox_emails(Connection& db,
                                                                   std::uint32_t page_size,
                                                                   std::uint32_t offset,
                                                                   bool ascending,
                                                                   Categories exclude_categories) {
    const std::string now = store_time_text(Instant::now());
    return collect_emails(
        db, unified_inbox_listing(page_size, offset, ascending, exclude_categories, now));
}

Result<std::uint32_t, StorageError> visit_email_page_by_date(Connection& db,
                                                             std::optional<DatePageKey>& key,
                                                             std::uint32_t limit,
                                                             const DatePageVisitor& each) {
    static const std::string first_page = "SELECT " + std::string(kEmailColumns) +
                                          ", rowid FROM emails ORDER BY date DESC, rowid ASC "
                                          "LIMIT ?1";
    static const std::string next_page =
        "SELECT " + std::string(kEmailColumns) +
        ", rowid FROM emails WHERE date <= ?1 AND NOT (date = ?1 AND rowid <= ?2)"
        " ORDER BY date DESC, rowid ASC LIMIT ?3";
    constexpr int kDateColumn = 10;
    constexpr int kRowidColumn = kEmailColumnCount;
    const auto page_size = static_cast<std::int64_t>(limit);
    auto stmt = key ? detail::prepare_bound(db, next_page, {key->date, key->rowid, page_size}, true)
                    : detail::prepare_bound(db, first_page, {page_size}, true);
    if (!stmt) return Err{std::move(stmt).error()};
    std::uint32_t rows = 0;
    for (;;) {
        auto step = stmt->step();
        if (!step || *step == Step::Done) break;
        const Row row = stmt->row();
        auto date = row.text(kDateColumn);
        auto rowid = row.i64(kRowidColumn);
        if (!date || !rowid) break;
        key = DatePageKey{std::move(date).value(), *rowid};
        ++rows;
        if (!each(email_row_mapper(row))) break;
    }
    return rows;
}

Result<void, StorageError> visit_folder_emails(Connection& db, const Uuid& folder_id,
                                               std::uint32_t page_size, std::uint32_t offset,
                                               bool ascending, Categories exclude_categories,
                                               const EmailRowSink& each) {
    const std::string now = store_time_text(Instant::now());
    return visit_emails(
        db, folder_listing(folder_id, page_size, offset, ascending, exclude_categories, now), each);
}

Result<void, StorageError> visit_emails_in_folders(Connection& db, std::span<const Uuid> folder_ids,
                                                   std::uint32_t page_size, std::uint32_t offset,
                                                   bool ascending, Categories exclude_categories,
                                                   const EmailRowSink& each) {
    if (folder_ids.empty()) return {};
    const std::string now = store_time_text(Instant::now());
    return visit_emails(
        db, folders_listing(folder_ids, page_size, offset, ascending, exclude_categories, now),
        each);
}

Result<void, StorageError> visit_unified_inbox_emails(Connection& db, std::uint32_t page_size,
                                                      std::uint32_t offset, bool ascending,
                                                      Categories exclude_categories,
                                                      const EmailRowSink& each) {
    const std::string now = store_time_text(Instant::now());
    return visit_emails(
        db, unified_inbox_listing(page_size, offset, ascending, exclude_categories, now), each);
}

Result<std::vector<Email>, StorageError> list_category_emails(
    Connection& db, std::span<const std::string> account_ids, std::string_view category,
    std::uint32_t page_size, std::uint32_t offset) {
    const int n = static_cast<int>(account_ids.size());
    std::vector<Value> values{category};
    append_texts(values, account_ids);
    values.emplace_back(page_size);
    values.emplace_back(offset);
    std::string sql = "SELECT " + aliased_columns() +
                      " FROM emails e JOIN email_categories ec ON e.id = ec.email_id"
                      " WHERE ec.category = ?1";
    if (n > 0) sql += " AND e.account_id IN (" + placeholders(2, account_ids.size()) + ")";
    sql += fmt(" ORDER BY e.date DESC LIMIT ?{} OFFSET ?{}", n + 2, n + 3);
    return collect_emails(db, sql, values, n <= 2);
}

// ---- counts ----

Result<std::uint32_t, StorageError> count_folder_emails(Connection& db, const Uuid& folder_id,
                                                        Categories exclude_categories) {
    const std::string now = store_time_text(Instant::now());
    std::vector<Value> values{folder_id, now};
    append_texts(values, exclude_categories);
    std::string sql =
        "SELECT COUNT(*) FROM emails WHERE folder_id = ?1 AND rowid NOT IN " + snoozed_in_folder(2);
    if (!exclude_categories.empty())
        sql = count_outside_categories(sql, "",
                                       in_categories(3, exclude_categories.size()) +
                                           " AND e.folder_id = ?1 AND e.rowid NOT IN " +
                                           snoozed_in_folder(2));
    return count_of(db, sql, values);
}

Result<std::uint32_t, StorageError> count_folder_unread_emails(Connection& db,
                                                               const Uuid& folder_id,
                                                               Categories exclude_categories) {
    const std::string now = store_time_text(Instant::now());
    std::vector<Value> values{folder_id, now};
    append_texts(values, exclude_categories);
    std::string sql =
        "SELECT COUNT(*) FROM emails e WHERE e.folder_id = ?1 AND json_extract(e.flags, "
        "'$.seen') IS NOT 1 AND (e.snooze_until IS NULL OR e.snooze_until = '' OR "
        "e.snooze_until <= ?2)";
    if (!exclude_categories.empty())
        sql += " AND NOT EXISTS (SELECT 1 FROM email_categories ec WHERE ec.email_id = e.id AND " +
               in_categories(3, exclude_categories.size()) + ")";
    return count_of(db, sql, values);
}

Result<std::uint32_t, StorageError> count_emails_in_folders(Connection& db,
                                                            std::span<const Uuid> folder_ids,
                                                            Categories exclude_categories) {
    if (folder_ids.empty()) return 0u;
    const std::size_t n = folder_ids.size();
    const int k = static_cast<int>(n);
    const std::string now = store_time_text(Instant::now());
    std::vector<Value> values(folder_ids.begin(), folder_ids.end());
    values.emplace_back(now);
    append_texts(values, exclude_categories);
    const std::string folders = placeholders(1, n);
    std::string sql =
        count_not_snoozed("FROM emails e WHERE e.folder_id IN (" + folders + ")", k + 1);
    if (!exclude_categories.empty())
        sql = count_outside_categories(
            sql, "",
            in_categories(k + 2, exclude_categories.size()) + " AND e.folder_id IN (" + folders +
                fmt(") AND (e.snooze_until IS NULL OR e.snooze_until <= ?{})", k + 1));
    // Prepared fresh: its text depends on the folder count.
    auto stmt = db.prepare(sql);
    if (!stmt) return Err{StorageError(std::move(stmt).error())};
    auto count = stmt->query_row(values, read_u32_column0);
    if (!count) return Err{StorageError(std::move(count).error())};
    return *count;
}

Result<std::uint32_t, StorageError> count_unified_inbox_emails(Connection& db,
                                                               Categories exclude_categories) {
    const std::string now = store_time_text(Instant::now());
    std::vector<Value> values{now};
    append_texts(values, exclude_categories);
    std::string sql = count_not_snoozed(
        "FROM emails e" + std::string(kInboxJoin) + " WHERE " + std::string(kInboxTest), 1);
    if (!exclude_categories.empty())
        sql = count_outside_categories(sql, kInboxJoin,
                                       in_categories(2, exclude_categories.size()) + " AND " +
                                           std::string(kInboxTest) +
                                           " AND (e.snooze_until IS NULL OR e.snooze_until <= ?1)");
    return count_of(db, sql, values);
}

Result<UnreadArrivals, StorageError> find_unread_arrivals(Connection& db, const Uuid& folder_id,
                                                          std::span<const std::uint32_t> uids,
                                                          Categories exclude_categories,
                                                          std::size_t limit) {
    // In chunks: a catch-up brings thousands of UIDs, more than one statement may bind.
    constexpr std::size_t kChunk = 500;
    const std::string now = store_time_text(Instant::now());
    const std::size_t categories = exclude_categories.size();
    UnreadArrivals out;
    // The newest come from the last chunks: UIDs rise in the order the pass stored them.
    std::vector<std::span<const std::uint32_t>> chunks;
    for (std::size_t start = 0; start < uids.size(); start += kChunk)
        chunks.push_back(uids.subspan(start, std::min(kChunk, uids.size() - start)));
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
        const std::size_t n = it->size();
        std::vector<Value> values{folder_id, now};
        append_texts(values, exclude_categories);
        for (std::uint32_t uid : *it) values.emplace_back(static_cast<std::int64_t>(uid));
        const int first_uid = 3 + static_cast<int>(categories);
        std::string where = std::string(" FROM emails e") + std::string(kCategoryJoin) +
                            " WHERE e.folder_id = ?1 AND json_extract(e.flags, '$.seen') IS NOT 1"
                            " AND (e.snooze_until IS NULL OR e.snooze_until <= ?2)";
        if (categories > 0) where += category_test(3, categories);
        where += " AND e.imap_uid IN (" + placeholders(first_uid, n) + ")";
        WF_TRY(std::uint32_t here, count_of(db, "SELECT COUNT(*)" + where, values));
        out.count += here;
        if (here == 0 || out.newest.size() >= limit) continue;
        values.emplace_back(static_cast<std::int64_t>(limit - out.newest.size()));
        WF_TRY(std::vector<Email> rows,
               collect_emails(db,
                              "SELECT " + aliased_columns() + where +
                                  fmt(" ORDER BY e.imap_uid DESC LIMIT ?{}", first_uid + static_cast<int>(n)),
                              values, false));
        for (Email& e : rows) out.newest.push_back(std::move(e));
    }
    return out;
}

Result<CategoryCounts, StorageError> count_category_emails(Connection& db,
                                                           std::span<const std::string> account_ids,
                                                           std::string_view category) {
    std::vector<Value> values{category};
    append_texts(values, account_ids);
    std::string sql =
        "SELECT COUNT(*) FROM emails e JOIN email_categories ec ON e.id = ec.email_id WHERE "
        "ec.category = ?1";
    if (!account_ids.empty())
        sql += " AND e.account_id IN (" + placeholders(2, account_ids.size()) + ")";
    CategoryCounts counts;
    WF_TRY(counts.total, count_of(db, sql, values));
    sql += " AND json_extract(e.flags, '$.seen') IS NOT 1";
    WF_TRY(counts.unread, count_of(db, sql, values));
    return counts;
}

// ---- id lists ----

Result<std::vector<Uuid>, StorageError> list_unified_inbox_ids(Connection& db) {
    static const std::string sql = "SELECT e.id FROM emails e" + std::string(kInboxJoin) +
                                   " WHERE " + std::string(kInboxTest) + " ORDER BY e.date DESC";
    return collect_ids(db, sql, {}, true);
}

Result<std::vector<Uuid>, StorageError> list_folder_email_ids_by_date(Connection& db,
                                                                      const Uuid& folder_id) {
    static const std::string sql = "SELECT id FROM emails WHERE folder_id = ?1 ORDER BY date DESC";
    const Value values[] = {folder_id};
    return collect_ids(db, sql, values, true);
}

Result<std::vector<Uuid>, StorageError> list_folder_email_ids(Connection& db,
                                                              const Uuid& folder_id) {
    static const std::string sql = "SELECT id FROM emails WHERE folder_id = ?1";
    const Value values[] = {folder_id};
    return collect_ids(db, sql, values, true);
}

Result<std::vector<Uuid>, StorageError> list_email_ids_in_folders(
    Connection& db, std::span<const Uuid> folder_ids) {
    if (folder_ids.empty()) return std::vector<Uuid>();
    std::vector<Value> values(folder_ids.begin(), folder_ids.end());
    const std::string sql = "SELECT id FROM emails WHERE folder_id IN (" +
                            placeholders(1, folder_ids.size()) + ") ORDER BY date DESC";
    return collect_ids(db, sql, values, false);
}

Result<std::vector<std::pair<Uuid, std::string>>, StorageError> list_emails_older_than(
    Connection& db, const Uuid& folder_id, std::string_view cutoff) {
    WF_TRY(
        Statement stmt,
        detail::prepare_bound(
            db, "SELECT id, date FROM emails WHERE folder_id = ?1 AND date < ?2 ORDER BY date ASC",
            {folder_id, cutoff}, true));
    auto rows = collect_rows(stmt, map_older_email_row);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

// ---- snooze ----

Result<std::vector<Email>, StorageError> get_snoozed_emails(Connection& db,
                                                            const std::optional<Uuid>& account_id) {
    const std::string now = store_time_text(Instant::now());
    if (account_id) {
        static const std::string sql =
            "SELECT " + plain_columns() +
            " FROM emails WHERE snooze_until IS NOT NULL AND snooze_until > ?1 AND account_id = ?2"
            " ORDER BY snooze_until ASC";
        const Value values[] = {now, *account_id};
        return collect_emails(db, sql, values, true);
    }
    static const std::string sql = "SELECT " + plain_columns() +
                                   " FROM emails WHERE snooze_until IS NOT NULL AND "
                                   "snooze_until > ?1 ORDER BY snooze_until ASC";
    const Value values[] = {now};
    return collect_emails(db, sql, values, true);
}

Result<std::vector<Email>, StorageError> list_due_snoozed_emails(Connection& db) {
    static const std::string sql =
        "SELECT " + plain_columns() +
        " FROM emails WHERE snooze_until IS NOT NULL AND snooze_until <= ?1";
    const std::string now = store_time_text(Instant::now());
    const Value values[] = {now};
    return collect_emails(db, sql, values, true);
}

}  // namespace wf::storage
