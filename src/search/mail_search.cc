#include "search/mail_search.h"

#include <algorithm>
#include <limits>

#include "storage/database.h"
#include "storage/repo_email.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::search {
namespace {

constexpr std::string_view kCommandsTarget = "wrenfold_app::commands";

std::uint32_t store_limit(std::size_t limit) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(limit, std::numeric_limits<std::uint32_t>::max()));
}

// The stored e-mails of the hits, in hit order; `missing` counts those no longer stored.
std::vector<Email> load_hits(storage::Connection& db, const std::vector<SearchHit>& hits,
                             std::size_t* missing = nullptr) {
    std::vector<Email> out;
    out.reserve(hits.size());
    for (const SearchHit& h : hits) {
        if (auto e = storage::get_email_by_id(db, h.email_id)) {
            out.push_back(std::move(e).value());
        } else if (missing) {
            ++*missing;
        }
    }
    return out;
}

Result<storage::Connection, storage::StorageError> open_store(const MailSearchPaths& paths) {
    return storage::open_database(paths.database_path);
}

std::string debug_text(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}
std::string debug_flag(const std::optional<bool>& v) {
    return v ? std::string(*v ? "Some(true)" : "Some(false)") : "None";
}

bool non_empty(const std::optional<std::string>& v) {
    return v && !v->empty();
}

}  // namespace

std::optional<Instant> read_date_bound(std::string_view text, bool end_of_day) {
    if (auto t = parse_rfc3339(text)) return *t;
    if (auto d = parse_date(text)) {
        return Instant{days_from_civil(*d) * 86400 + (end_of_day ? 86399 : 0), 0};
    }
    return std::nullopt;
}

Result<std::vector<Email>, storage::StorageError> search_emails(const MailSearchPaths& paths,
                                                                std::string_view query,
                                                                std::size_t limit) {
    if (limit == 0) return std::vector<Email>();
    std::optional<storage::Connection> db;
    if (auto index = open_index_read_only(paths.index_dir)) {
        auto hits = search_free_text(*index, query, limit);
        if (hits && !hits->empty()) {
            WF_TRY(auto opened, open_store(paths));
            db.emplace(std::move(opened));
            auto emails = load_hits(*db, *hits);
            if (!emails.empty()) return emails;
        }
    }
    if (!db) {
        WF_TRY(auto opened, open_store(paths));
        db.emplace(std::move(opened));
    }
    return storage::search_emails_like(*db, query, store_limit(limit));
}

Result<std::vector<Email>, storage::StorageError> search_emails_advanced(
    const MailSearchPaths& paths, const SearchFiltersInput& f, std::size_t limit) {
    if (limit == 0) return std::vector<Email>();
    log::info(kCommandsTarget,
              fmt("search_emails_advanced: query={} from={} to={} subject={} after={} before={} "
                  "attachment={} unread={} starred={} account={}",
                  debug_text(f.query), debug_text(f.from), debug_text(f.to), debug_text(f.subject),
                  debug_text(f.after), debug_text(f.before), debug_flag(f.has_attachment),
                  debug_flag(f.is_unread), debug_flag(f.is_starred), debug_text(f.account_id)));

    const std::optional<Instant> after = f.after ? read_date_bound(*f.after, false) : std::nullopt;
    const std::optional<Instant> before =
        f.before ? read_date_bound(*f.before, true) : std::nullopt;
    WF_TRY(auto db, open_store(paths));

    const bool free_text = (f.query && !trim_unicode_whitespace(*f.query).empty()) ||
                           non_empty(f.from) || non_empty(f.to) || non_empty(f.subject);
    const bool folder_filter = f.folder_id.has_value() || f.folder_ids.has_value();

    if (free_text && !folder_filter) {
        if (auto index = open_index_read_only(paths.index_dir)) {
            SearchFilters filters{
                f.query, f.from,           f.to,         f.subject,   after,
                before,  f.has_attachment, f.account_id, f.is_unread, f.is_starred};
            const std::size_t wanted =
                limit > std::numeric_limits<std::size_t>::max() / 3 ? limit : limit * 3;
            auto hits = search_advanced(*index, filters, wanted);
            const std::size_t hit_count = hits ? hits->size() : 0;
            log::info(kCommandsTarget,
                      fmt("search_emails_advanced: index returned {} hits", hit_count));
            if (hits && !hits->empty()) {
                std::size_t missing = 0;
                auto emails = load_hits(db, *hits, &missing);
                if (missing)
                    log::warn(kCommandsTarget,
                              fmt("search_emails_advanced: {} of {} index hits not found in the "
                                  "database (stale index)",
                                  missing, hit_count));
                if (!emails.empty()) {
                    const bool asc = f.sort_asc.value_or(false);
                    std::stable_sort(emails.begin(), emails.end(),
                                     [asc](const Email& a, const Email& b) {
                                         return asc ? a.date < b.date : b.date < a.date;
                                     });
                    if (emails.size() > limit) emails.resize(limit);
                    log::info(kCommandsTarget,
                              fmt("search_emails_advanced: returning {} emails to frontend",
                                  emails.size()));
                    return emails;
                }
            }
        }
    }

    log::info(kCommandsTarget,
              fmt("search: using SQL (free_text={}, folder_filter={})", free_text, folder_filter));
    storage::AdvancedSearchFilters sql;
    sql.query = f.query;
    sql.from = f.from;
    sql.to = f.to;
    sql.subject = f.subject;
    if (after) sql.after = format_rfc3339(*after, UtcSuffix::PlusZero);
    if (before) sql.before = format_rfc3339(*before, UtcSuffix::PlusZero);
    sql.attach = f.has_attachment;
    sql.unread = f.is_unread;
    sql.starred = f.is_starred;
    sql.account = f.account_id;
    sql.folder = f.folder_id;
    sql.folders = f.folder_ids;
    sql.limit = store_limit(limit);
    sql.sort_asc = f.sort_asc.value_or(false);
    if (f.exclude_shield.value_or(false)) sql.exclude_categories = {"newsletter", "marketing"};
    auto result = storage::search_advanced_sql(db, sql);
    log::info(kCommandsTarget,
              fmt("SQL returned {} results", result ? result->size() : std::size_t{0}));
    return result;
}

}  // namespace wf::search
