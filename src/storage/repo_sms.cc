#include "storage/repo_sms.h"

#include <utility>

#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/rows.h"
#include "util/strings.h"

namespace wf::storage {

namespace {

constexpr std::string_view kSelectSql =
    "SELECT id, recipients, message, sender, message_type, flash, fast, scheduled_at, sent_at, "
    "success, message_id, error_code, error_message FROM sms_history";
constexpr std::string_view kCountSql = "SELECT COUNT(*) FROM sms_history ";
constexpr std::string_view kSmsInsertSql =
    "INSERT INTO sms_history (id, recipients, message, sender, message_type, flash, fast, "
    "scheduled_at, sent_at, success, message_id, error_code, error_message) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";

// The code point that starts s (valid UTF-8 assumed where it matters) and its length; a stray
// byte counts as one non-space unit.
std::pair<char32_t, std::size_t> decode_front(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return {b, 1};
    std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 || s.size() < n) return {0xFFFD, 1};
    char32_t c = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return {c, n};
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    while (!s.empty()) {
        auto [c, n] = decode_front(s);
        if (!is_white_space(c)) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        // Step back to the start of the last code point.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        auto [c, n] = decode_front(s.substr(start));
        if (start + n != s.size() || !is_white_space(c)) break;
        s.remove_suffix(n);
    }
    return s;
}

std::vector<Value> bindings(const std::vector<std::string>& texts) {
    std::vector<Value> values;
    values.reserve(texts.size() + 2);
    for (const auto& t : texts) values.emplace_back(t);
    return values;
}

}  // namespace

SmsHistoryFilter build_sms_history_filter(const std::optional<std::string>& search,
                                          const std::optional<std::string>& recipient) {
    std::vector<std::string> conditions;
    SmsHistoryFilter filter;
    if (search) {
        std::string_view s = trim_white_space(*search);
        if (!s.empty()) {
            std::size_t n = filter.params.size() + 1;
            conditions.push_back(fmt("(message LIKE ?{} OR recipients LIKE ?{})", n, n));
            filter.params.push_back(fmt("%{}%", s));
        }
    }
    if (recipient) {
        std::string_view r = trim_white_space(*recipient);
        if (!r.empty()) {
            std::size_t n = filter.params.size() + 1;
            conditions.push_back(fmt("recipients LIKE ?{}", n));
            filter.params.push_back(fmt("%{}%", r));
        }
    }
    for (std::size_t i = 0; i < conditions.size(); ++i)
        filter.where += (i == 0 ? "WHERE " : " AND ") + conditions[i];
    return filter;
}

Result<SmsHistoryEntry, SqlError> map_sms_history_row(const Row& row) {
    SmsHistoryEntry e;
    WF_TRY(std::string id, row.text(0));
    WF_TRY(std::string recipients, row.text(1));
    WF_TRY(e.message, row.text(2));
    WF_TRY(e.sender, row.optional_text(3));
    WF_TRY(e.message_type, row.optional_text(4));
    WF_TRY(std::int32_t flash, row.i32(5));
    WF_TRY(std::int32_t fast, row.i32(6));
    WF_TRY(e.scheduled_at, row.optional_text(7));
    WF_TRY(e.sent_at, row.text(8));
    WF_TRY(std::int32_t success, row.i32(9));
    WF_TRY(e.message_id, row.optional_text(10));
    WF_TRY(e.error_code, row.optional_i32(11));
    WF_TRY(e.error_message, row.optional_text(12));
    e.flash = flash != 0;
    e.fast = fast != 0;
    e.success = success != 0;
    // A recipients text that is not a JSON array of strings costs the list, not the entry.
    auto list = parse_string_list(recipients);
    if (list) e.recipients = std::move(list).value();
    auto parsed = Uuid::parse(id);
    if (!parsed)
        return Err{SqlError{SqlError::Kind::Conversion, 0, "Invalid parameter name: bad uuid"}};
    e.id = *parsed;
    return e;
}

Result<void, StorageError> insert_sms_history(Connection& db, const SmsHistoryEntry& e) {
    // The writer cannot fail for a list of strings (it repairs invalid UTF-8), so the
    // "Failed to serialise recipients: {}" refusal has nothing to report here.
    std::string recipients = serialize_string_list(e.recipients);
    return detail::run(
        db, kSmsInsertSql,
        {e.id, recipients, e.message, e.sender, e.message_type, e.flash, e.fast, e.scheduled_at,
         e.sent_at, e.success, e.message_id, e.error_code, e.error_message});
}

Result<std::vector<SmsHistoryEntry>, StorageError> list_sms_history(
    Connection& db, const std::optional<std::string>& search,
    const std::optional<std::string>& recipient, bool ascending, std::int64_t offset,
    std::int64_t limit) {
    SmsHistoryFilter filter = build_sms_history_filter(search, recipient);
    std::size_t k = filter.params.size();
    std::string sql = std::string(kSelectSql);
    if (!filter.where.empty()) sql += " " + filter.where;
    sql +=
        fmt(" ORDER BY sent_at {} LIMIT ?{} OFFSET ?{}", ascending ? "ASC" : "DESC", k + 1, k + 2);
    std::vector<Value> values = bindings(filter.params);
    values.emplace_back(limit);
    values.emplace_back(offset);
    return detail::list(db, sql, values, map_sms_history_row);
}

Result<std::int64_t, StorageError> count_sms_history(Connection& db,
                                                     const std::optional<std::string>& search,
                                                     const std::optional<std::string>& recipient) {
    SmsHistoryFilter filter = build_sms_history_filter(search, recipient);
    std::string sql = std::string(kCountSql) + filter.where;
    std::vector<Value> values = bindings(filter.params);
    auto counted = query_row(db, sql, Values(values), [](const Row& r) { return r.i64(0); });
    if (!counted) return Err{StorageError(std::move(counted).error())};
    return *counted;
}

}  // namespace wf::storage
