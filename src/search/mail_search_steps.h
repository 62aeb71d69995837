// The steps of the mail commands' searches (mail_search.h) over any form of the e-mails they
// answer with: the records themselves (mail_search.cc), or each e-mail's JSON written straight
// from its row, so that a search answer never builds the records it only writes (core/mail).
//
// A form is a type with
//   using Item = ...;                                         // one answered e-mail
//   static std::optional<Item> from_row(const storage::Row&); // none when the row does not read
//   static Item from_email(Email&&);                          // from the store's own searches
//   static Instant date_of(const Item&);
// and the steps give the answer's items in answer order. Only the files that run the searches
// include this header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "search/index.h"
#include "search/mail_search.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "storage/shared_connection.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::search::steps {

inline constexpr std::string_view kCommandsTarget = "wrenfold_app::commands";

inline std::uint32_t store_limit(std::size_t limit) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(limit, std::numeric_limits<std::uint32_t>::max()));
}

// A connection from the pool (one the process has open already, when idle), handed back when
// the search is done.
inline Result<storage::SharedConnection, storage::StorageError> open_store(
    const MailSearchPaths& paths) {
    return storage::borrow_database(paths.database_path);
}

// The stored e-mails of the hits, in hit order; `missing` counts the hits whose e-mail is no
// longer stored or does not read. One statement reads them all; should it fail, each is read on
// its own, so that a failure costs only the hits it touches.
template <class Form>
std::vector<typename Form::Item> load_hits(storage::Connection& db,
                                           const std::vector<SearchHit>& hits,
                                           std::size_t* missing = nullptr) {
    using Item = typename Form::Item;
    std::vector<Uuid> ids;
    ids.reserve(hits.size());
    for (const SearchHit& h : hits) ids.push_back(h.email_id);
    std::vector<std::optional<Item>> at(hits.size());
    const auto read = storage::visit_emails_by_ids(
        db, ids, [&](const storage::Row& row) -> Result<void, storage::SqlError> {
            auto position = row.i64(storage::kEmailColumnCount);
            if (!position || *position < 0 || static_cast<std::uint64_t>(*position) >= at.size())
                return {};
            at[static_cast<std::size_t>(*position)] = Form::from_row(row);
            return {};
        });
    std::vector<Item> out;
    out.reserve(hits.size());
    if (read) {
        for (auto& item : at) {
            if (item)
                out.push_back(std::move(*item));
            else if (missing)
                ++*missing;
        }
        return out;
    }
    for (const SearchHit& h : hits) {
        if (auto e = storage::get_email_by_id(db, h.email_id))
            out.push_back(Form::from_email(std::move(e).value()));
        else if (missing)
            ++*missing;
    }
    return out;
}

template <class Form>
std::vector<typename Form::Item> from_emails(std::vector<Email> emails) {
    std::vector<typename Form::Item> out;
    out.reserve(emails.size());
    for (Email& e : emails) out.push_back(Form::from_email(std::move(e)));
    return out;
}

inline std::string debug_text(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}
inline std::string debug_flag(const std::optional<bool>& v) {
    return v ? std::string(*v ? "Some(true)" : "Some(false)") : "None";
}

inline bool non_empty(const std::optional<std::string>& v) {
    return v && !v->empty();
}

// The stored columns of a criterion's field.
inline storage::StoreTextCriterion::Where store_columns(TextField field) {
    using Where = storage::StoreTextCriterion::Where;
    switch (field) {
        case TextField::From:
            return Where::Sender;
        case TextField::To:
            return Where::Recipients;
        case TextField::Cc:
            return Where::Cc;
        case TextField::Subject:
            return Where::Subject;
        case TextField::Anywhere:
            break;
    }
    return Where::Anywhere;
}

// The quick search's criteria as the store's substring search takes them: each criterion's text
// as typed, in the columns of its field.
inline void add_store_criteria(storage::AdvancedSearchFilters& sql, const QuickQuery& q) {
    for (const TextCriterion& t : q.texts)
        sql.texts.push_back(storage::StoreTextCriterion{store_columns(t.field), t.text});
    if (q.after) sql.after = format_rfc3339(*q.after, UtcSuffix::PlusZero);
    if (q.before) sql.before = format_rfc3339(*q.before, UtcSuffix::PlusZero);
    if (q.has_attachment) sql.attach = true;
    if (q.is_unread) sql.unread = true;
    if (q.is_starred) sql.starred = true;
}

// The filters of an advanced search as the index takes them, date bounds read.
inline SearchFilters index_filters(const SearchFiltersInput& f) {
    const std::optional<Instant> after = f.after ? read_date_bound(*f.after, false) : std::nullopt;
    const std::optional<Instant> before =
        f.before ? read_date_bound(*f.before, true) : std::nullopt;
    return SearchFilters{f.query, f.from,           f.to,         f.subject,   after,
                         before,  f.has_attachment, f.account_id, f.is_unread, f.is_starred};
}

// The advanced search's two questions that choose between the index and the store.
inline bool has_free_text(const SearchFiltersInput& f) {
    return (f.query && !trim_unicode_whitespace(*f.query).empty()) || non_empty(f.from) ||
           non_empty(f.to) || non_empty(f.subject);
}
inline bool has_folder_filter(const SearchFiltersInput& f) {
    return f.folder_id.has_value() || f.folder_ids.has_value();
}

template <class Form>
Result<std::vector<typename Form::Item>, storage::StorageError> search_emails(
    const MailSearchPaths& paths, std::string_view query, std::size_t limit,
    std::string_view language) {
    using Items = std::vector<typename Form::Item>;
    if (limit == 0) return Items();
    std::optional<storage::SharedConnection> db;
    if (auto index = open_index_read_only(paths.index_dir)) {
        auto hits = search_free_text(*index, query, limit,
                                     SearchOptions{HitOrder::NewestFirst, std::string(language),
                                                   /*complete_last_word=*/true});
        if (hits && !hits->empty()) {
            WF_TRY(auto opened, open_store(paths));
            db.emplace(std::move(opened));
            auto emails = load_hits<Form>(*db, *hits);
            if (!emails.empty()) return emails;
        }
    }
    if (!db) {
        WF_TRY(auto opened, open_store(paths));
        db.emplace(std::move(opened));
    }
    // A text without a single word or form ("(", "*") is looked for as it is.
    const QuickQuery q = read_quick_query(query);
    if (q.empty()) {
        WF_TRY(auto found, storage::search_emails_like(*db, query, store_limit(limit)));
        return from_emails<Form>(std::move(found));
    }
    // The same criteria as substrings of the stored texts, newest first.
    storage::AdvancedSearchFilters sql;
    add_store_criteria(sql, q);
    sql.limit = store_limit(limit);
    WF_TRY(auto found, storage::search_advanced_sql(*db, sql));
    return from_emails<Form>(std::move(found));
}

template <class Form>
Result<std::vector<typename Form::Item>, storage::StorageError> search_emails_advanced(
    const MailSearchPaths& paths, const SearchFiltersInput& f, std::size_t limit,
    std::string_view language) {
    using Item = typename Form::Item;
    if (limit == 0) return std::vector<Item>();
    log::info(kCommandsTarget,
              fmt("search_emails_advanced: query={} from={} to={} subject={} after={} before={} "
                  "attachment={} unread={} starred={} account={}",
                  debug_text(f.query), debug_text(f.from), debug_text(f.to), debug_text(f.subject),
                  debug_text(f.after), debug_text(f.before), debug_flag(f.has_attachment),
                  debug_flag(f.is_unread), debug_flag(f.is_starred), debug_text(f.account_id)));

    const SearchFilters filters = index_filters(f);
    const std::optional<Instant>& after = filters.after;
    const std::optional<Instant>& before = filters.before;
    WF_TRY(auto db, open_store(paths));

    const bool free_text = has_free_text(f);
    const bool folder_filter = has_folder_filter(f);

    if (free_text && !folder_filter) {
        if (auto index = open_index_read_only(paths.index_dir)) {
            const std::size_t wanted =
                limit > std::numeric_limits<std::size_t>::max() / 3 ? limit : limit * 3;
            const bool asc = f.sort_asc.value_or(false);
            auto hits =
                search_advanced(*index, filters, wanted,
                                SearchOptions{asc ? HitOrder::OldestFirst : HitOrder::NewestFirst,
                                              std::string(language)});
            const std::size_t hit_count = hits ? hits->size() : 0;
            log::info(kCommandsTarget,
                      fmt("search_emails_advanced: index returned {} hits", hit_count));
            if (hits && !hits->empty()) {
                std::size_t missing = 0;
                auto emails = load_hits<Form>(db, *hits, &missing);
                if (missing)
                    log::warn(kCommandsTarget,
                              fmt("search_emails_advanced: {} of {} index hits not found in the "
                                  "database (stale index)",
                                  missing, hit_count));
                if (!emails.empty()) {
                    std::stable_sort(emails.begin(), emails.end(),
                                     [asc](const Item& a, const Item& b) {
                                         const Instant date_a = Form::date_of(a);
                                         const Instant date_b = Form::date_of(b);
                                         return asc ? date_a < date_b : date_b < date_a;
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
    if (!result) return Err{std::move(result).error()};
    return from_emails<Form>(std::move(result).value());
}

}  // namespace wf::search::steps
