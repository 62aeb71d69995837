// The thread query, the advanced search and the plain substring search.
#include <algorithm>
#include <unordered_set>

#include "storage/repo_common.h"
#include "storage/repo_email.h"
#include "storage/rows.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::storage {

namespace {

constexpr std::string_view kLogTarget = "wrenfold_storage::repo_email";

// A Message-ID without the '<' and '>' at either end, any number of them in any mix.
std::string_view normalise_message_id(std::string_view id) {
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    return id;
}

// The known ids of one expansion step live in a TEMP table of this connection (both the bare
// form and the form in angle brackets), so a thread of any size is one statement with a fixed
// text, and ids are compared exactly: '%' or '_' in a Message-ID is an ordinary character.
constexpr std::string_view kCreateIdTable =
    "CREATE TEMP TABLE IF NOT EXISTS _thread_ids (id TEXT PRIMARY KEY)";
constexpr std::string_view kClearIdTable = "DELETE FROM temp._thread_ids";
constexpr std::string_view kInsertId = "INSERT OR IGNORE INTO temp._thread_ids (id) VALUES (?1)";
constexpr std::string_view kDropIdTable = "DROP TABLE IF EXISTS temp._thread_ids";

const std::string& thread_step_sql() {
    // A refs text that is not JSON links nothing rather than failing every thread query.
    static const std::string sql =
        "SELECT " + email_columns_aliased(kThreadColumnCount) +
        " FROM emails e WHERE e.message_id IN (SELECT id FROM temp._thread_ids)"
        " OR e.in_reply_to IN (SELECT id FROM temp._thread_ids)"
        " OR (e.refs != '[]' AND json_valid(e.refs) AND EXISTS (SELECT 1 FROM json_each(e.refs) r"
        " WHERE r.value IN (SELECT id FROM temp._thread_ids)))"
        " ORDER BY e.date ASC";
    return sql;
}

Result<void, StorageError> fill_id_table(Connection& db, const std::vector<std::string>& ids) {
    WF_TRY(auto fill, detail::Savepoint::begin(db, "fill_thread_ids"));
    WF_TRY_VOID(detail::run(db, kClearIdTable, {}));
    auto insert = db.prepare_cached(kInsertId);
    if (!insert) return Err{StorageError(std::move(insert).error())};
    for (const auto& id : ids) {
        const std::string bracketed = "<" + id + ">";
        for (const std::string* form : {&id, &bracketed}) {
            const Value v[] = {*form};
            auto inserted = insert->execute(v);
            if (!inserted) return Err{StorageError(std::move(inserted).error())};
        }
    }
    return fill.release();
}

// Whole seconds between two instants, fractions truncated toward zero.
std::int64_t whole_seconds_between(const Instant& a, const Instant& b) {
    std::int64_t seconds = a.unix_seconds - b.unix_seconds;
    std::int64_t nanos = static_cast<std::int64_t>(a.nanos) - static_cast<std::int64_t>(b.nanos);
    if (seconds > 0 && nanos < 0) {
        seconds -= 1;
    } else if (seconds < 0 && nanos > 0) {
        seconds += 1;
    }
    return seconds;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Two rows are copies of one reply when they answer the same message, come from the same
// sender with the same subject and are dated less than 120 s apart; two different people's
// answers to one message are both kept.
bool is_copy_of_reply(const Email& row, const Email& accepted) {
    if (!row.in_reply_to || !accepted.in_reply_to) return false;
    std::string_view mine = normalise_message_id(*row.in_reply_to);
    if (mine.empty() || mine != normalise_message_id(*accepted.in_reply_to)) return false;
    if (lower_ascii(row.from.email) != lower_ascii(accepted.from.email)) return false;
    if (row.subject != accepted.subject) return false;
    std::int64_t apart = whole_seconds_between(row.date, accepted.date);
    return apart < 120 && apart > -120;
}

void stable_sort_by_date(std::vector<Email>& emails) {
    std::stable_sort(emails.begin(), emails.end(),
                     [](const Email& a, const Email& b) { return a.date < b.date; });
}

Result<std::vector<Email>, StorageError> gather_thread(Connection& db,
                                                       std::vector<std::string> frontier) {
    std::unordered_set<std::string> known(frontier.begin(), frontier.end());
    std::unordered_set<std::string> gathered_ids;
    std::vector<Email> gathered;
    while (!frontier.empty()) {
        // Rows that match an id known from an earlier step were gathered in that step, so each
        // step asks only for the ids it added.
        WF_TRY_VOID(fill_id_table(db, frontier));
        frontier.clear();
        WF_TRY(Statement stmt, detail::prepare_bound(db, thread_step_sql(), {}, true));
        auto rows = collect_rows(stmt, email_row_mapper);
        if (!rows) return Err{StorageError(std::move(rows).error())};
        for (auto& row : *rows) {
            auto learn = [&](std::string_view id) {
                std::string_view n = normalise_message_id(id);
                if (n.empty()) return;  // an empty or "<>" id links nothing
                if (known.emplace(n).second) frontier.emplace_back(n);
            };
            if (row.message_id) learn(*row.message_id);
            if (row.in_reply_to) learn(*row.in_reply_to);
            for (const auto& ref : row.references) learn(ref);
            if (gathered_ids.insert(row.id.to_string()).second) gathered.push_back(std::move(row));
        }
    }
    return gathered;
}

}  // namespace

Result<std::vector<Email>, StorageError> list_thread_emails(
    Connection& db, std::span<const std::string> message_ids) {
    std::vector<std::string> start;
    std::unordered_set<std::string_view> seen;
    for (const auto& id : message_ids) {
        std::string_view n = normalise_message_id(id);
        if (!n.empty() && seen.insert(n).second) start.emplace_back(n);
    }
    if (start.empty()) return std::vector<Email>();

    WF_TRY_VOID(detail::run(db, kCreateIdTable, {}));
    auto gathered = gather_thread(db, std::move(start));
    auto dropped = detail::run(db, kDropIdTable, {});
    if (!gathered) return Err{std::move(gathered).error()};
    if (!dropped) return Err{std::move(dropped).error()};

    std::vector<Email> rows = std::move(gathered).value();
    stable_sort_by_date(rows);

    // One row per Message-ID: the earliest copy.
    std::vector<Email> unique;
    unique.reserve(rows.size());
    std::unordered_set<std::string> met;
    for (auto& row : rows) {
        if (row.message_id) {
            std::string n(normalise_message_id(*row.message_id));
            if (!met.insert(std::move(n)).second) continue;
        }
        unique.push_back(std::move(row));
    }

    std::vector<Email> accepted;
    accepted.reserve(unique.size());
    for (auto& row : unique) {
        bool copy = std::any_of(accepted.begin(), accepted.end(),
                                [&](const Email& a) { return is_copy_of_reply(row, a); });
        if (!copy) accepted.push_back(std::move(row));
    }
    stable_sort_by_date(accepted);
    return accepted;
}

Result<std::uint32_t, StorageError> count_thread_emails(Connection& db,
                                                        std::span<const std::string> message_ids) {
    WF_TRY(auto emails, list_thread_emails(db, message_ids));
    return static_cast<std::uint32_t>(emails.size());
}

// ---- searches ----

namespace {

// The debug form the log line shows: "text" with quotes, backslashes and control characters
// escaped.
std::string debug_text(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    static const char* hex = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string debug_option(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_text(*v) + ")" : "None";
}
std::string debug_option(const std::optional<bool>& v) {
    return v ? std::string(*v ? "Some(true)" : "Some(false)") : "None";
}
std::string debug_option(const std::optional<std::vector<std::string>>& v) {
    if (!v) return "None";
    std::string out = "Some([";
    for (std::size_t i = 0; i < v->size(); ++i) {
        if (i) out += ", ";
        out += debug_text((*v)[i]);
    }
    return out + "])";
}

bool present(const std::optional<std::string>& v) {
    return v && !v->empty();
}

// Rows that do not map are left out; a failing step is an error.
Result<std::vector<Email>, StorageError> collect_search_rows(Statement& stmt) {
    auto emails = collect_readable_rows(stmt, email_row_mapper);
    if (!emails) return Err{StorageError(std::move(emails).error())};
    return std::move(emails).value();
}

}  // namespace

Result<std::vector<Email>, StorageError> search_advanced_sql(Connection& db,
                                                             const AdvancedSearchFilters& f) {
    log::info(
        kLogTarget,
        fmt("search_advanced_sql: query={} from={} to={} subject={} after={} before={} "
            "attach={} unread={} starred={} account={} folder={} folders={} limit={}",
            debug_option(f.query), debug_option(f.from), debug_option(f.to),
            debug_option(f.subject), debug_option(f.after), debug_option(f.before),
            debug_option(f.attach), debug_option(f.unread), debug_option(f.starred),
            debug_option(f.account), debug_option(f.folder), debug_option(f.folders), f.limit));

    std::vector<std::string> conditions;
    std::vector<std::string> params;
    int counter = 0;
    auto next = [&](std::string value) {
        params.push_back(std::move(value));
        return ++counter;
    };
    auto list_of = [&](const std::vector<std::string>& values) {
        std::string list;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) list += ',';
            list += fmt("?{}", next(values[i]));
        }
        return list;
    };

    if (present(f.query)) {
        const std::string pattern = "%" + *f.query + "%";
        int a = next(pattern), b = next(pattern), c = next(pattern);
        conditions.push_back(
            fmt("(subject LIKE ?{} COLLATE NOCASE OR from_address LIKE ?{} COLLATE NOCASE OR "
                "body_text LIKE ?{} COLLATE NOCASE)",
                a, b, c));
    }
    if (present(f.from))
        conditions.push_back(
            fmt("from_address LIKE ?{} COLLATE NOCASE", next("%" + *f.from + "%")));
    if (present(f.to))
        conditions.push_back(fmt("to_addresses LIKE ?{} COLLATE NOCASE", next("%" + *f.to + "%")));
    if (present(f.subject))
        conditions.push_back(fmt("subject LIKE ?{} COLLATE NOCASE", next("%" + *f.subject + "%")));
    if (present(f.after)) conditions.push_back(fmt("date >= ?{}", next(*f.after)));
    if (present(f.before)) conditions.push_back(fmt("date <= ?{}", next(*f.before)));
    if (f.attach.value_or(false)) conditions.push_back("attachments LIKE '%\"content_id\":null%'");
    if (f.unread.value_or(false)) conditions.push_back("flags NOT LIKE '%\"seen\":true%'");
    if (f.starred.value_or(false)) conditions.push_back("flags LIKE '%\"starred\":true%'");
    if (present(f.account)) conditions.push_back(fmt("account_id = ?{}", next(*f.account)));
    if (present(f.folder)) {
        conditions.push_back(fmt("folder_id = ?{}", next(*f.folder)));
    } else if (!f.folder && f.folders && !f.folders->empty()) {
        conditions.push_back(fmt("folder_id IN ({})", list_of(*f.folders)));
    }
    if (!f.exclude_categories.empty())
        conditions.push_back(
            fmt("id NOT IN (SELECT email_id FROM email_categories WHERE category IN ({}))",
                list_of(f.exclude_categories)));

    if (conditions.empty()) {
        log::info(kLogTarget, "search_advanced_sql: no conditions built, returning empty");
        return std::vector<Email>();
    }

    const int limit_number = ++counter;
    std::string where;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i) where += " AND ";
        where += conditions[i];
    }
    const std::string sql = fmt("SELECT {} FROM emails WHERE {} ORDER BY date {} LIMIT ?{}",
                                kEmailColumns, where, f.sort_asc ? "ASC" : "DESC", limit_number);
    log::info(kLogTarget, fmt("search_advanced_sql: SQL={}", sql));
    log::debug(kLogTarget, fmt("search_advanced_sql: {} conditions, {} params", conditions.size(),
                               params.size() + 1));

    std::vector<Value> values(params.begin(), params.end());
    values.emplace_back(f.limit);
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, values, false));
    WF_TRY(auto emails, collect_search_rows(stmt));
    log::info(kLogTarget, fmt("search_advanced_sql: returned {} results", emails.size()));
    return emails;
}

Result<std::vector<Email>, StorageError> search_emails_like(Connection& db, std::string_view query,
                                                            std::uint32_t limit) {
    static const std::string sql = "SELECT " + std::string(kEmailColumns) +
                                   " FROM emails WHERE subject LIKE ?1 COLLATE NOCASE"
                                   " OR from_address LIKE ?1 COLLATE NOCASE"
                                   " OR body_text LIKE ?1 COLLATE NOCASE"
                                   " ORDER BY date DESC LIMIT ?2";
    const std::string pattern = "%" + std::string(query) + "%";
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, {pattern, limit}, true));
    return collect_search_rows(stmt);
}

}  // namespace wf::storage
