// The free-text and the advanced search over a handle's reader.
#include <algorithm>
#include <optional>
#include <span>

#include "search/analysis.h"
#include "search/detail/schema.h"
#include "search/detail/stored_fields.h"
#include "search/detail/xapian_index.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::search {

using detail::Field;
using detail::spec;

namespace {

// One group (a word, or words that must stand together) in any of the fields.
Xapian::Query group_query(const std::vector<std::string>& words, std::span<const Field> fields) {
    std::vector<Xapian::Query> per_field;
    per_field.reserve(fields.size());
    for (Field f : fields) {
        const std::string_view prefix = spec(f).prefix;
        if (words.size() == 1) {
            per_field.emplace_back(detail::term(prefix, words[0]));
            continue;
        }
        std::vector<Xapian::Query> terms;
        terms.reserve(words.size());
        for (const std::string& w : words) terms.emplace_back(detail::term(prefix, w));
        per_field.emplace_back(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                               static_cast<Xapian::termcount>(words.size()));
    }
    return Xapian::Query(Xapian::Query::OP_OR, per_field.begin(), per_field.end());
}

// The text as data over the fields: its groups are alternatives; no group matches nothing.
Xapian::Query text_query(std::string_view text, std::span<const Field> fields) {
    const QueryGroups groups = query_groups(text);
    if (groups.empty()) return Xapian::Query::MatchNothing;
    std::vector<Xapian::Query> parts;
    parts.reserve(groups.size());
    for (const auto& g : groups) parts.push_back(group_query(g, fields));
    return Xapian::Query(Xapian::Query::OP_OR, parts.begin(), parts.end());
}

Xapian::Query flag_query(Field f) {
    return Xapian::Query(detail::term(spec(f).prefix, detail::kFlagSet));
}

std::string date_bound(const Instant& t) {
    return Xapian::sortable_serialise(static_cast<double>(t.unix_seconds));
}

// The top `limit` documents of the query, best first, as hits.
std::vector<SearchHit> collect(const Xapian::Database& db, const Xapian::Query& query,
                               std::size_t limit, std::size_t* engine_count = nullptr) {
    std::vector<SearchHit> hits;
    const std::size_t cap = std::min<std::size_t>(limit, db.get_doccount());
    if (cap == 0) {
        if (engine_count) *engine_count = 0;
        return hits;
    }
    Xapian::Enquire enquire(db);
    enquire.set_query(query);
    const Xapian::MSet mset = enquire.get_mset(0, static_cast<Xapian::doccount>(cap));
    if (engine_count) *engine_count = mset.size();
    struct Ranked {
        Xapian::docid doc;
        double weight;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) ranked.push_back({*it, it.get_weight()});
    // The stored fields are read in document order, not rank order: each read then moves the
    // table's cursor forwards, past blocks it holds already, instead of starting again from the
    // root for a document anywhere in the table. The documents are the match's own, so they are
    // not looked up again to see that they exist.
    std::vector<std::size_t> by_doc(ranked.size());
    for (std::size_t i = 0; i < by_doc.size(); ++i) by_doc[i] = i;
    std::sort(by_doc.begin(), by_doc.end(),
              [&](std::size_t a, std::size_t b) { return ranked[a].doc < ranked[b].doc; });
    std::vector<std::optional<SearchHit>> at(ranked.size());
    for (const std::size_t i : by_doc) {
        const auto stored = detail::decode_stored_fields(
            db.get_document(ranked[i].doc, Xapian::DOC_ASSUME_VALID).get_data());
        if (!stored) continue;
        auto id = Uuid::parse(stored->email_id);
        if (!id) continue;
        at[i] = SearchHit{*id, stored->subject, static_cast<float>(ranked[i].weight)};
    }
    hits.reserve(at.size());
    for (auto& hit : at)
        if (hit) hits.push_back(std::move(*hit));
    return hits;
}

std::string debug_text_option(const std::optional<std::string>& v) {
    return v ? "Some(" + debug_quoted(*v) + ")" : "None";
}
std::string debug_bool_option(const std::optional<bool>& v) {
    return v ? std::string(*v ? "Some(true)" : "Some(false)") : "None";
}
std::string debug_instant_option(const std::optional<Instant>& v) {
    return v ? "Some(" + format_rfc3339(*v, UtcSuffix::Z) + ")" : "None";
}

bool present(const std::optional<std::string>& v) {
    return v && !v->empty();
}

}  // namespace

std::string debug_form(const SearchFilters& f) {
    return fmt(
        "SearchFilters { query: {}, from: {}, to: {}, subject: {}, after: {}, before: {}, "
        "has_attachment: {}, account_id: {}, is_unread: {}, is_starred: {} }",
        debug_text_option(f.query), debug_text_option(f.from), debug_text_option(f.to),
        debug_text_option(f.subject), debug_instant_option(f.after), debug_instant_option(f.before),
        debug_bool_option(f.has_attachment), debug_text_option(f.account_id),
        debug_bool_option(f.is_unread), debug_bool_option(f.is_starred));
}

Result<std::vector<SearchHit>, SearchError> search_free_text(const SearchIndex& index,
                                                             std::string_view query,
                                                             std::size_t limit) {
    try {
        return collect(index.impl().reader, text_query(query, detail::kFreeTextFields), limit);
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
}

Result<std::vector<SearchHit>, SearchError> search_advanced(const SearchIndex& index,
                                                            const SearchFilters& f,
                                                            std::size_t limit) {
    log::info(kLogTarget, fmt("search_advanced: filters={}, limit={}", debug_form(f), limit));
    const Xapian::Database& db = index.impl().reader;
    try {
        log::info(kLogTarget, fmt("search_advanced: index has {} documents across {} segments",
                                  db.get_doccount(), db.size()));

        std::vector<Xapian::Query> weighted;  // the text criteria: they rank the hits
        std::vector<Xapian::Query> filters;   // the others only restrict
        auto text = [&](const std::optional<std::string>& value, std::span<const Field> fields,
                        std::string_view what) {
            log::debug(kLogTarget,
                       fmt("search_advanced: {} clause for {}", what, debug_quoted(*value)));
            weighted.push_back(text_query(*value, fields));
        };
        if (f.query && !trim_unicode_whitespace(*f.query).empty())
            text(f.query, detail::kFreeTextFields, "free-text");
        if (present(f.from)) text(f.from, detail::kSenderFields, "from");
        if (present(f.to)) text(f.to, detail::kRecipientFields, "to");
        if (present(f.subject)) text(f.subject, detail::kSubjectFields, "subject");
        if (f.after) {
            log::debug(kLogTarget,
                       fmt("search_advanced: date after clause ts={}", f.after->unix_seconds));
            filters.emplace_back(Xapian::Query::OP_VALUE_GE, detail::kDateSlot,
                                 date_bound(*f.after));
        }
        if (f.before) {
            log::debug(kLogTarget,
                       fmt("search_advanced: date before clause ts={}", f.before->unix_seconds));
            filters.emplace_back(Xapian::Query::OP_VALUE_LE, detail::kDateSlot,
                                 date_bound(*f.before));
        }
        if (f.has_attachment.value_or(false)) {
            log::debug(kLogTarget, "search_advanced: has_attachment clause");
            filters.push_back(flag_query(Field::HasAttachment));
        }
        if (f.is_unread.value_or(false)) {
            log::debug(kLogTarget, "search_advanced: is_unread clause");
            filters.push_back(flag_query(Field::IsUnread));
        }
        if (f.is_starred.value_or(false)) {
            log::debug(kLogTarget, "search_advanced: is_starred clause");
            filters.push_back(flag_query(Field::IsStarred));
        }
        if (present(f.account_id)) {
            log::debug(kLogTarget, fmt("search_advanced: account_id clause for {}",
                                       debug_quoted(*f.account_id)));
            filters.emplace_back(detail::term(spec(Field::AccountId).prefix, *f.account_id));
        }
        log::info(kLogTarget,
                  fmt("search_advanced: built {} clauses total", weighted.size() + filters.size()));

        Xapian::Query query;
        if (weighted.empty() && filters.empty()) {
            log::info(kLogTarget, "search_advanced: no clauses, using AllQuery");
            query = Xapian::Query::MatchAll;
        } else if (filters.empty()) {
            query = Xapian::Query(Xapian::Query::OP_AND, weighted.begin(), weighted.end());
        } else if (weighted.empty()) {
            query = Xapian::Query(
                Xapian::Query::OP_SCALE_WEIGHT,
                Xapian::Query(Xapian::Query::OP_AND, filters.begin(), filters.end()), 0.0);
        } else {
            query = Xapian::Query(
                Xapian::Query::OP_FILTER,
                Xapian::Query(Xapian::Query::OP_AND, weighted.begin(), weighted.end()),
                Xapian::Query(Xapian::Query::OP_AND, filters.begin(), filters.end()));
        }
        std::size_t returned = 0;
        auto hits = collect(db, query, limit, &returned);
        log::info(kLogTarget, fmt("search_advanced: {} returned {} hits", kEngineName, returned));
        return hits;
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
}

}  // namespace wf::search
