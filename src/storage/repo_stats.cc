#include "storage/repo_stats.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "model/email.h"
#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/row_readers.h"
#include "storage/rows.h"
#include "util/strings.h"

namespace wf::storage {

namespace {

// Values of a statement with the optional account filter as ?1 and, when it has one, the
// limit after it.
std::vector<Value> filter_values(const StatsAccount& account_id,
                                 std::optional<std::uint32_t> limit = std::nullopt) {
    std::vector<Value> values;
    if (account_id) values.emplace_back(*account_id);
    if (limit) values.emplace_back(*limit);
    return values;
}

std::string limit_clause(const StatsAccount& account_id) {
    return account_id ? " LIMIT ?2" : " LIMIT ?1";
}

std::string where_account(const StatsAccount& account_id) {
    return account_id ? " WHERE e.account_id = ?1" : "";
}

std::string and_account(const StatsAccount& account_id) {
    return account_id ? " AND e.account_id = ?1" : "";
}

template <class Reader>
auto collect_stats(Connection& db, const std::string& sql, const std::vector<Value>& values,
                   Reader&& reader) -> Result<std::vector<RowRecord<Reader>>, StorageError> {
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, values, true));
    auto rows = collect_readable_rows(stmt, reader);
    if (!rows) return Err{StorageError(std::move(rows).error())};
    return std::move(rows).value();
}

Result<DomainStat, SqlError> map_domain_stat_row(const Row& row) {
    DomainStat d;
    WF_TRY(d.domain, row.text(0));
    WF_TRY(d.message_count, row.u32(1));
    WF_TRY(d.total_bytes, row.u64(2));
    return d;
}

Result<SenderStat, SqlError> map_sender_stat_row(const Row& row) {
    SenderStat s;
    WF_TRY(s.email, row.text(0));
    WF_TRY(s.display_name, row.optional_text(1));
    if (s.display_name && s.display_name->empty()) s.display_name.reset();
    WF_TRY(s.message_count, row.u32(2));
    WF_TRY(s.total_bytes, row.u64(3));
    return s;
}

Result<FolderSizeStat, SqlError> map_folder_size_row(const Row& row) {
    FolderSizeStat f;
    WF_TRY(f.folder_id, row.text(0));
    WF_TRY(f.folder_name, row.text(1));
    WF_TRY(f.folder_path, row.text(2));
    WF_TRY(f.special, row.optional_text(3));
    WF_TRY(f.account_id, row.text(4));
    WF_TRY(f.message_count, row.u32(5));
    WF_TRY(f.total_bytes, row.u64(6));
    return f;
}

struct AttachmentSource {
    std::string email_id;
    std::string attachments;
    std::string from_email;  // empty when the sender has no address
    std::string date;
};

Result<AttachmentSource, SqlError> map_attachment_source_row(const Row& row) {
    AttachmentSource a;
    WF_TRY(a.email_id, row.text(0));
    WF_TRY(a.attachments, row.text(1));
    WF_TRY(auto from, row.optional_text(2));
    a.from_email = from.value_or("");
    WF_TRY(a.date, row.text(3));
    return a;
}

Result<LargeMessage, SqlError> map_large_message_row(const Row& row) {
    LargeMessage m;
    WF_TRY(m.email_id, row.text(0));
    WF_TRY(m.subject, row.text(1));
    WF_TRY(auto from, row.optional_text(2));
    m.from_email = from.value_or("");
    WF_TRY(m.date, row.text(3));
    WF_TRY(m.size_bytes, row.u64(4));
    WF_TRY(m.folder_path, row.text(5));
    return m;
}

Result<VolumePoint, SqlError> map_volume_row(const Row& row) {
    VolumePoint v;
    WF_TRY(v.period, row.text(0));
    WF_TRY(v.inbox_count, row.u32(1));
    WF_TRY(v.sent_count, row.u32(2));
    WF_TRY(v.other_count, row.u32(3));
    WF_TRY(v.inbox_bytes, row.u64(4));
    WF_TRY(v.sent_bytes, row.u64(5));
    WF_TRY(v.other_bytes, row.u64(6));
    return v;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
    for (auto n : needles)
        if (s.find(n) != std::string_view::npos) return true;
    return false;
}

struct BucketBounds {
    std::string_view label;
    std::uint64_t min_bytes;
    std::uint64_t max_bytes;
};
constexpr std::array<BucketBounds, 6> kBuckets = {{
    {"< 10 KB", 0, 10240},
    {"10-100 KB", 10240, 102400},
    {"100 KB - 1 MB", 102400, 1048576},
    {"1-5 MB", 1048576, 5242880},
    {"5-10 MB", 5242880, 10485760},
    {"> 10 MB", 10485760, std::numeric_limits<std::uint64_t>::max()},
}};

Result<std::uint32_t, StorageError> single_count(Connection& db, const std::string& sql,
                                                 const std::vector<Value>& values) {
    auto n = query_row(db, sql, values, read_u32_column0);
    if (!n) return Err{StorageError(std::move(n).error())};
    return *n;
}

}  // namespace

std::string_view attachment_kind(std::string_view mime_type) {
    // ASCII lower-casing equals full Unicode lower-casing for these rules: the only non-ASCII
    // letter that lower-cases to an ASCII one is U+212A KELVIN SIGN, giving "k", and no rule
    // contains a "k"; other non-ASCII letters stay non-ASCII and never complete a pattern.
    const std::string t = lower_ascii(mime_type);
    std::string_view m(t);
    if (m.starts_with("image/")) return "Images";
    if (m == "application/pdf") return "PDF";
    if (contains_any(m, {"zip", "rar", "tar", "7z", "gzip"})) return "Archives";
    // Spreadsheets and presentations before documents: the Office Open XML and OpenDocument
    // types of both contain "document".
    if (contains_any(m, {"sheet", "excel", "csv"})) return "Spreadsheets";
    if (contains_any(m, {"presentation", "powerpoint"})) return "Presentations";
    if (contains_any(m, {"word", "document", "opendocument.text"})) return "Documents";
    if (m.starts_with("audio/")) return "Audio";
    if (m.starts_with("video/")) return "Video";
    if (m.starts_with("text/")) return "Text";
    return "Other";
}

Result<std::vector<DomainStat>, StorageError> query_top_domains(Connection& db, std::uint32_t limit,
                                                                const StatsAccount& account_id) {
    const std::string sql =
        "SELECT LOWER(SUBSTR(json_extract(e.from_address, '$.email'),\n"
        "INSTR(json_extract(e.from_address, '$.email'), '@') + 1)) as domain, "
        "COUNT(*) as msg_count, COALESCE(SUM(e.size), 0) as total_bytes FROM emails e" +
        where_account(account_id) + " GROUP BY domain ORDER BY msg_count DESC" +
        limit_clause(account_id);
    return collect_stats(db, sql, filter_values(account_id, limit), map_domain_stat_row);
}

Result<std::vector<SenderStat>, StorageError> query_top_senders(Connection& db, std::uint32_t limit,
                                                                bool by_size,
                                                                const StatsAccount& account_id) {
    std::string sql =
        "SELECT LOWER(TRIM(json_extract(e.from_address, '$.email'))) as sender_email, "
        "json_extract(e.from_address, '$.name') as sender_name, COUNT(*) as msg_count, "
        "COALESCE(SUM(e.size), 0) as total_bytes FROM emails e WHERE sender_email IS NOT NULL";
    for (std::string_view pattern :
         {"noreply@%", "no-reply@%", "no.reply@%", "donotreply@%", "do-not-reply@%",
          "mailer-daemon@%", "bounce%@%", "%+bounce@%"}) {
        sql += " AND sender_email NOT LIKE '";
        sql += pattern;
        sql += '\'';
    }
    sql += and_account(account_id);
    sql += " GROUP BY sender_email ORDER BY ";
    sql += by_size ? "total_bytes DESC" : "msg_count DESC";
    sql += limit_clause(account_id);
    return collect_stats(db, sql, filter_values(account_id, limit), map_sender_stat_row);
}

Result<std::vector<FolderSizeStat>, StorageError> query_folder_sizes(
    Connection& db, const StatsAccount& account_id) {
    const std::string sql =
        "SELECT f.id, f.name, f.path, f.special_type, f.account_id, COUNT(e.id) as msg_count, "
        "COALESCE(SUM(e.size), 0) as total_bytes FROM folders f "
        "LEFT JOIN emails e ON e.folder_id = f.id" +
        where_account(account_id) + " GROUP BY f.id HAVING msg_count > 0 ORDER BY total_bytes DESC";
    return collect_stats(db, sql, filter_values(account_id), map_folder_size_row);
}

Result<AttachmentStats, StorageError> query_attachment_stats(Connection& db, std::uint32_t limit,
                                                             const StatsAccount& account_id) {
    const std::string sql =
        "SELECT e.id, e.attachments, json_extract(e.from_address, '$.email') as from_email, "
        "e.date FROM emails e WHERE e.attachments != '[]'" +
        and_account(account_id);
    WF_TRY(auto sources,
           collect_stats(db, sql, filter_values(account_id), map_attachment_source_row));

    std::map<std::string, AttachmentCategoryStat> kinds;
    std::vector<AttachmentStat> files;
    for (auto& source : sources) {
        auto list = parse_att_list(source.attachments);
        if (!list) continue;  // an attachment text that does not read leaves the message out
        for (auto& att : *list) {
            if (is_inline_image(att.content_id, att.mime_type)) continue;  // part of the text
            std::string kind(attachment_kind(att.mime_type));
            auto& stat = kinds[kind];
            stat.category = kind;
            stat.count += 1;
            stat.total_bytes += att.size_bytes;
            files.push_back({source.email_id, std::move(att.filename), std::move(att.mime_type),
                             att.size_bytes, source.from_email, source.date});
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.size_bytes > b.size_bytes; });
    if (files.size() > limit) files.resize(limit);

    std::vector<AttachmentCategoryStat> totals;
    totals.reserve(kinds.size());
    for (auto& [name, stat] : kinds) totals.push_back(std::move(stat));
    std::stable_sort(totals.begin(), totals.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    return AttachmentStats(std::move(totals), std::move(files));
}

Result<std::vector<LargeMessage>, StorageError> query_largest_messages(
    Connection& db, std::uint32_t limit, const StatsAccount& account_id) {
    const std::string sql =
        "SELECT e.id, e.subject, json_extract(e.from_address, '$.email') as from_email, "
        "e.date, e.size, f.path FROM emails e JOIN folders f ON f.id = e.folder_id" +
        where_account(account_id) + " ORDER BY e.size DESC" + limit_clause(account_id);
    return collect_stats(db, sql, filter_values(account_id, limit), map_large_message_row);
}

Result<std::vector<VolumePoint>, StorageError> query_volume(Connection& db,
                                                            std::string_view granularity,
                                                            std::uint32_t range_months,
                                                            const StatsAccount& account_id) {
    std::string period;
    if (granularity == "day") {
        period = "SUBSTR(e.date, 1, 10)";
    } else if (granularity == "week") {
        period = "STRFTIME('%Y-W%W', e.date)";
    } else {
        period = "SUBSTR(e.date, 1, 7)";
    }
    std::vector<std::string> conditions;
    if (range_months != 0)
        conditions.push_back("e.date >= DATE('now', '-" + std::to_string(range_months) +
                             " months')");
    if (account_id) conditions.push_back("e.account_id = ?1");

    constexpr std::string_view inbox = "json_extract(f.special_type, '$') = 'Inbox'";
    constexpr std::string_view sent = "json_extract(f.special_type, '$') = 'Sent'";
    constexpr std::string_view other =
        "json_extract(f.special_type, '$') NOT IN ('Inbox','Sent') OR f.special_type IS NULL";
    auto sum = [](std::string_view when, std::string_view then, std::string_view name) {
        return fmt("SUM(CASE WHEN {} THEN {} ELSE 0 END) as {}", when, then, name);
    };
    std::string sql =
        "SELECT " + period + " as period, " + sum(inbox, "1", "inbox_count") + ", " +
        sum(sent, "1", "sent_count") + ", " + sum(other, "1", "other_count") + ", " +
        sum(inbox, "e.size", "inbox_bytes") + ", " + sum(sent, "e.size", "sent_bytes") + ", " +
        sum(other, "e.size", "other_bytes") + " FROM emails e JOIN folders f ON f.id = e.folder_id";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        sql += i == 0 ? " WHERE " : " AND ";
        sql += conditions[i];
    }
    sql += " GROUP BY period ORDER BY period ASC";
    return collect_stats(db, sql, filter_values(account_id), map_volume_row);
}

Result<std::vector<SizeBucket>, StorageError> query_size_distribution(
    Connection& db, const StatsAccount& account_id) {
    const std::string sql =
        "SELECT CASE WHEN e.size < 10240 THEN 0 WHEN e.size < 102400 THEN 1 "
        "WHEN e.size < 1048576 THEN 2 WHEN e.size < 5242880 THEN 3 "
        "WHEN e.size < 10485760 THEN 4 ELSE 5 END as bucket, COUNT(*) as cnt, "
        "COALESCE(SUM(e.size), 0) as total FROM emails e" +
        where_account(account_id) + " GROUP BY bucket ORDER BY bucket";
    WF_TRY(auto rows, collect_stats(db, sql, filter_values(account_id), read_size_bucket_row));

    std::vector<SizeBucket> buckets;
    buckets.reserve(kBuckets.size());
    bool all_empty = true;
    for (std::size_t i = 0; i < kBuckets.size(); ++i) {
        SizeBucket b{std::string(kBuckets[i].label), kBuckets[i].min_bytes, kBuckets[i].max_bytes,
                     0, 0};
        auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const SizeBucketRow& r) { return r.bucket == i; });
        if (found != rows.end()) {
            b.count = found->count;
            b.total_bytes = found->total_bytes;
        }
        if (b.count != 0) all_empty = false;
        buckets.push_back(std::move(b));
    }
    if (all_empty) {
        // Every bucket row failed to read (a size stored as text, say): the messages still
        // count, in the first bucket.
        WF_TRY(std::uint32_t total,
               single_count(db,
                            account_id ? "SELECT COUNT(*) FROM emails WHERE account_id = ?1"
                                       : "SELECT COUNT(*) FROM emails",
                            filter_values(account_id)));
        if (total != 0) buckets[0].count = total;
    }
    return buckets;
}

Result<StatsOverview, StorageError> query_overview(Connection& db, const StatsAccount& account_id) {
    StatsOverview o;
    const auto values = filter_values(account_id);
    auto totals = query_row(
        db,
        "SELECT COUNT(*), COALESCE(SUM(e.size), 0) FROM emails e " +
            std::string(account_id ? "WHERE e.account_id = ?1" : ""),
        values, [](const Row& row) -> Result<std::pair<std::uint32_t, std::uint64_t>, SqlError> {
            WF_TRY(std::uint32_t n, row.u32(0));
            WF_TRY(std::uint64_t bytes, row.u64(1));
            return std::pair(n, bytes);
        });
    if (!totals) return Err{StorageError(std::move(totals).error())};
    o.total_messages = totals->first;
    o.total_bytes = totals->second;
    WF_TRY(o.accounts_count, single_count(db, "SELECT COUNT(DISTINCT account_id) FROM emails", {}));
    WF_TRY(o.folders_count, single_count(db, "SELECT COUNT(*) FROM folders", {}));
    // A message whose body is not stored yet counts by what its header announced.
    const std::string with_attachments = detail::shows_attachments_sql("e.");
    WF_TRY(o.total_attachments,
           single_count(db,
                        "SELECT COUNT(*) FROM emails e WHERE " + with_attachments +
                            (account_id ? " AND e.account_id = ?1" : ""),
                        values));
    o.average_size_bytes = o.total_messages == 0 ? 0 : o.total_bytes / o.total_messages;
    // The sizes of the attachments themselves; a list that is not a JSON array, and entries
    // without a whole non-negative size, count nothing.
    auto attachment_bytes = query_row(
        db,
        "SELECT COALESCE(SUM(json_extract(j.value, '$.size_bytes')), 0) FROM emails e, "
        "json_each(CASE WHEN json_valid(e.attachments) AND json_type(e.attachments) = 'array' "
        "THEN e.attachments ELSE '[]' END) j "
        "WHERE e.attachments != '[]' AND json_type(j.value, '$.size_bytes') = 'integer' "
        "AND (json_extract(j.value, '$.content_id') IS NULL OR "
        "substr(COALESCE(json_extract(j.value, '$.mime_type'), ''), 1, 6) != 'image/') "
        "AND json_extract(j.value, '$.size_bytes') >= 0" +
            std::string(account_id ? " AND e.account_id = ?1" : ""),
        values, [](const Row& row) { return row.u64(0); });
    if (!attachment_bytes) return Err{StorageError(std::move(attachment_bytes).error())};
    o.total_attachment_bytes = *attachment_bytes;
    return o;
}

}  // namespace wf::storage
