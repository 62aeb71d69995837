// The thread query, the advanced search and the plain substring search.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "storage/json_columns.h"
#include "storage/repo_common.h"
#include "storage/repo_email.h"
#include "storage/rows.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::storage {

namespace {

constexpr std::string_view kEmailThreadLogTarget = "wrenfold_storage::repo_email";

// A Message-ID without the '<' and '>' at either end, any number of them in any mix.
std::string_view normalise_message_id(std::string_view id) {
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    return id;
}

// The thread is gathered from one pass over the links of every stored message (Message-ID,
// In-Reply-To, References) held in memory, instead of one table scan per expansion step: the
// links of a message sit after its bodies in the row, so every scan reads the whole table.
// Links are compared exactly, so '%' or '_' in a Message-ID is an ordinary character, and a
// thread of any size needs no statement longer than a fixed text.
constexpr std::string_view kLinkScan =
    "SELECT rowid, message_id, in_reply_to, refs FROM emails "
    "WHERE message_id IS NOT NULL OR in_reply_to IS NOT NULL OR refs != '[]'";

// The gathered rows are fetched through a TEMP table of their rowids.
constexpr std::string_view kCreateRowTable =
    "CREATE TEMP TABLE IF NOT EXISTS _thread_rows (row_id INTEGER PRIMARY KEY)";
constexpr std::string_view kClearRowTable = "DELETE FROM temp._thread_rows";
constexpr std::string_view kInsertRow =
    "INSERT OR IGNORE INTO temp._thread_rows (row_id) VALUES (?1)";
constexpr std::string_view kDropRowTable = "DROP TABLE IF EXISTS temp._thread_rows";

const std::string& thread_fetch_sql() {
    static const std::string sql =
        "SELECT " + email_columns_aliased(kThreadColumnCount) +
        " FROM emails e WHERE e.rowid IN (SELECT row_id FROM temp._thread_rows)"
        " ORDER BY e.date ASC";
    return sql;
}

// The links of one stored message as stored. A value that does not read (not text, a refs
// text that is not a JSON list of strings) links nothing; the row itself is read strictly
// when it turns out to belong to the thread.
struct LinkRow {
    std::int64_t rowid = 0;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::vector<std::string> refs;
};

Result<LinkRow, SqlError> read_link_row(const Row& row) {
    LinkRow r;
    WF_TRY(r.rowid, row.i64(0));
    if (auto mid = row.optional_text(1)) r.message_id = std::move(mid).value();
    if (auto irt = row.optional_text(2)) r.in_reply_to = std::move(irt).value();
    if (auto text = row.text(3)) {
        if (*text != "[]")
            if (auto refs = parse_string_list(*text)) r.refs = std::move(refs).value();
    }
    return r;
}

// The rowids of every message linked to the start ids, transitively. A row is linked to a
// known id k when its Message-ID, its In-Reply-To or one of its references is k or <k>; it
// then makes its own ids known (stripped of brackets; an id that strips to nothing links
// nothing).
std::vector<std::int64_t> linked_rowids(const std::vector<LinkRow>& rows,
                                        std::vector<std::string> frontier) {
    std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_value;
    by_value.reserve(rows.size() * 2);
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        const LinkRow& r = rows[i];
        if (r.message_id) by_value[*r.message_id].push_back(i);
        if (r.in_reply_to) by_value[*r.in_reply_to].push_back(i);
        for (const auto& ref : r.refs) by_value[ref].push_back(i);
    }
    std::unordered_set<std::string> known(frontier.begin(), frontier.end());
    std::vector<bool> taken(rows.size(), false);
    std::vector<std::int64_t> out;
    std::vector<std::string> next;
    auto learn = [&](std::string_view id) {
        std::string_view n = normalise_message_id(id);
        if (!n.empty() && known.emplace(n).second) next.emplace_back(n);
    };
    while (!frontier.empty()) {
        next.clear();
        for (const auto& k : frontier) {
            const std::string bracketed = "<" + k + ">";
            for (std::string_view form : {std::string_view(k), std::string_view(bracketed)}) {
                auto hit = by_value.find(form);
                if (hit == by_value.end()) continue;
                for (std::uint32_t i : hit->second) {
                    if (taken[i]) continue;
                    taken[i] = true;
                    const LinkRow& r = rows[i];
                    out.push_back(r.rowid);
                    if (r.message_id) learn(*r.message_id);
                    if (r.in_reply_to) learn(*r.in_reply_to);
                    for (const auto& ref : r.refs) learn(ref);
                }
            }
        }
        frontier.swap(next);
    }
    return out;
}

Result<std::vector<Email>, StorageError> fetch_rows(Connection& db,
                                                    const std::vector<std::int64_t>& rowids) {
    WF_TRY_VOID(detail::run(db, kCreateRowTable, {}));
    auto fetched = [&]() -> Result<std::vector<Email>, StorageError> {
        {
            WF_TRY(auto fill, Savepoint::begin(db, "fill_thread_rows"));
            WF_TRY_VOID(detail::run(db, kClearRowTable, {}));
            auto insert = db.prepare_cached(kInsertRow);
            if (!insert) return Err{StorageError(std::move(insert).error())};
            for (std::int64_t rowid : rowids) {
                const Value v[] = {rowid};
                auto inserted = insert->execute(v);
                if (!inserted) return Err{StorageError(std::move(inserted).error())};
            }
            WF_TRY_VOID(fill.release());
        }
        WF_TRY(Statement stmt, detail::prepare_bound(db, thread_fetch_sql(), {}, true));
        auto emails = collect_rows(stmt, email_row_mapper);
        if (!emails) return Err{StorageError(std::move(emails).error())};
        return std::move(emails).value();
    }();
    auto dropped = detail::run(db, kDropRowTable, {});
    if (!fetched) return fetched;
    if (!dropped) return Err{std::move(dropped).error()};
    return fetched;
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

// Two rows are copies of one reply when they answer the same message, come from the same
// sender with the same subject and are dated less than 120 s apart; two different people's
// answers to one message are both kept. The caller compares rows that answer the same message.
bool is_copy_of_reply(const Email& row, const Email& accepted) {
    if (!equals_ignoring_ascii_case(row.from.email, accepted.from.email)) return false;
    if (row.subject != accepted.subject) return false;
    std::int64_t apart = whole_seconds_between(row.date, accepted.date);
    return apart < 120 && apart > -120;
}

void stable_sort_by_date(std::vector<Email>& emails) {
    std::stable_sort(emails.begin(), emails.end(),
                     [](const Email& a, const Email& b) { return a.date < b.date; });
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

    WF_TRY(Statement scan, detail::prepare_bound(db, kLinkScan, {}, true));
    auto links = collect_rows(scan, read_link_row);
    if (!links) return Err{StorageError(std::move(links).error())};
    const std::vector<std::int64_t> rowids = linked_rowids(*links, std::move(start));
    links->clear();
    links->shrink_to_fit();
    if (rowids.empty()) return std::vector<Email>();
    auto gathered = fetch_rows(db, rowids);
    if (!gathered) return Err{std::move(gathered).error()};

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

    // Copies of one reply: the accepted rows are grouped by the message they answer.
    std::vector<Email> accepted;
    accepted.reserve(unique.size());
    std::unordered_map<std::string, std::vector<std::size_t>> answering;
    for (auto& row : unique) {
        std::string parent;
        if (row.in_reply_to) parent = std::string(normalise_message_id(*row.in_reply_to));
        if (!parent.empty()) {
            auto& group = answering[parent];
            bool copy = std::any_of(group.begin(), group.end(), [&](std::size_t i) {
                return is_copy_of_reply(row, accepted[i]);
            });
            if (copy) continue;
            group.push_back(accepted.size());
        }
        accepted.push_back(std::move(row));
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

std::string debug_option(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}
std::string debug_option(const std::optional<bool>& v) {
    return v ? std::string(*v ? "Some(true)" : "Some(false)") : "None";
}
std::string debug_option(const std::optional<std::vector<std::string>>& v) {
    if (!v) return "None";
    std::string out = "Some([";
    for (std::size_t i = 0; i < v->size(); ++i) {
        if (i) out += ", ";
        out += debug_quoted((*v)[i]);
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
        kEmailThreadLogTarget,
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
    // Mail a list sends to its members in Cc is mail to them.
    if (present(f.to)) {
        const std::string pattern = "%" + *f.to + "%";
        int a = next(pattern), b = next(pattern);
        conditions.push_back(
            fmt("(to_addresses LIKE ?{} COLLATE NOCASE OR cc_addresses LIKE ?{} COLLATE NOCASE)", a,
                b));
    }
    if (present(f.subject))
        conditions.push_back(fmt("subject LIKE ?{} COLLATE NOCASE", next("%" + *f.subject + "%")));
    using Where = StoreTextCriterion::Where;
    for (const StoreTextCriterion& t : f.texts) {
        if (t.text.empty()) continue;
        const std::string pattern = "%" + t.text + "%";
        auto like = [&](std::initializer_list<std::string_view> columns) {
            std::string any;
            for (std::string_view column : columns) {
                if (!any.empty()) any += " OR ";
                any += fmt("{} LIKE ?{} COLLATE NOCASE", column, next(pattern));
            }
            conditions.push_back("(" + any + ")");
        };
        switch (t.where) {
            case Where::Anywhere:
                like({"subject", "from_address", "body_text", "to_addresses", "cc_addresses"});
                break;
            case Where::Sender:
                like({"from_address"});
                break;
            case Where::Recipients:
                like({"to_addresses", "cc_addresses"});
                break;
            case Where::Cc:
                like({"cc_addresses"});
                break;
            case Where::Subject:
                like({"subject"});
                break;
        }
    }
    if (present(f.after)) conditions.push_back(fmt("date >= ?{}", next(*f.after)));
    if (present(f.before)) conditions.push_back(fmt("date <= ?{}", next(*f.before)));
    // A message whose body is not stored yet counts by what its header announced.
    if (f.attach.value_or(false)) conditions.push_back(detail::shows_attachments_sql(""));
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
        log::info(kEmailThreadLogTarget,
                  "search_advanced_sql: no conditions built, returning empty");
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
    log::info(kEmailThreadLogTarget, fmt("search_advanced_sql: SQL={}", sql));
    log::debug(kEmailThreadLogTarget, fmt("search_advanced_sql: {} conditions, {} params",
                                          conditions.size(), params.size() + 1));

    std::vector<Value> values(params.begin(), params.end());
    values.emplace_back(f.limit);
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, values, false));
    WF_TRY(auto emails, collect_search_rows(stmt));
    log::info(kEmailThreadLogTarget,
              fmt("search_advanced_sql: returned {} results", emails.size()));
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

namespace {

// Reads through a memory map of the file for as long as it lives, then as the connection did
// before. A search's hits lie on pages scattered over the file; read by copy, each page lands in
// fresh memory the kernel must first give the process, which costs more than the read itself,
// while a mapped page is the file's own cached page. Only for a bounded number of pages: a
// mapped page counts toward the process's memory while it stays mapped.
class MappedReads {
  public:
    explicit MappedReads(Connection& db) : db_(db) {
        auto before = query_row(db_, "PRAGMA mmap_size", {}, [](const Row& r) { return r.i64(0); });
        if (!before) return;
        // SQLite's own upper bound for a map; it maps no more than the file holds.
        if (!execute_batch(db_, "PRAGMA mmap_size=2147418112")) return;
        before_ = *before;
    }
    ~MappedReads() {
        if (!before_) return;
        if (auto restored = execute_batch(db_, "PRAGMA mmap_size=" + std::to_string(*before_));
            !restored)
            log::warn(kEmailThreadLogTarget,
                      "The connection keeps its larger memory map: " + restored.error().message);
    }
    MappedReads(const MappedReads&) = delete;
    MappedReads& operator=(const MappedReads&) = delete;

  private:
    Connection& db_;
    std::optional<std::int64_t> before_;  // set while the map is on
};

}  // namespace

Result<void, StorageError> visit_emails_by_ids(Connection& db, std::span<const Uuid> ids,
                                               const EmailRowSink& each) {
    if (ids.empty()) return {};
    const MappedReads mapped(db);
    // The list drives the join, each of its ids looked up through the id's index.
    static const std::string sql = "SELECT " + email_columns_aliased() +
                                   ", j.key FROM json_each(?1) AS j JOIN emails AS e"
                                   " ON e.id = j.value";
    std::string id_list = "[";
    id_list.reserve(ids.size() * 39 + 1);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) id_list += ',';
        id_list += '"';
        id_list += ids[i].to_string();
        id_list += '"';
    }
    id_list += ']';
    WF_TRY(Statement stmt, detail::prepare_bound(db, sql, {id_list}, true));
    for (;;) {
        auto step = stmt.step();  // a failed step has reset the statement
        if (!step) return Err{StorageError(std::move(step).error())};
        if (*step == Step::Done) break;
        if (auto done = each(stmt.row()); !done) {
            (void)stmt.reset();
            return Err{StorageError(std::move(done).error())};
        }
    }
    auto reset = stmt.reset();
    if (!reset) return Err{StorageError(std::move(reset).error())};
    return {};
}

}  // namespace wf::storage
