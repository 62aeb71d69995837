// The free-text and the advanced search over a handle's reader.
#include <algorithm>
#include <optional>
#include <span>

#include "search/analysis.h"
#include "search/detail/schema.h"
#include "search/detail/stored_fields.h"
#include "search/detail/xapian_index.h"
#include "search/quick_query.h"
#include "util/debug_text.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/text_case.h"

namespace wf::search {

using detail::Field;
using detail::spec;

namespace {

// Indexed words of a field that have another's stem, looked up in the index's own word list: the
// index keeps words as written, so a change of the interface's language needs no new index.
class WordForms {
  public:
    explicit WordForms(std::string_view language) {
        std::string code;
        for (char c : language) {
            if (c == '-' || c == '_') break;
            code += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (code.empty()) return;
        try {
            stem_.emplace(code);
        } catch (const Xapian::Error&) {
            // No stemmer for the language: words match as written.
        }
    }

    // The word's terms in the field: the word itself, and the words the field holds with its stem.
    std::vector<std::string> terms(const Xapian::Database& db, std::string_view prefix,
                                   const std::string& word) const {
        std::vector<std::string> out{detail::term(prefix, word)};
        if (!stem_ || word.size() < kShortestStemmed) return out;
        const std::string root = (*stem_)(word);
        if (root.empty()) return out;
        // The forms of a word share the start of its stem, short of the stem's last letter: that
        // letter may be one the stemmer put in ("happy" and "happiness" give "happi").
        std::size_t common = 0;
        while (common < root.size() && common < word.size() && root[common] == word[common])
            ++common;
        if (common > kShortestStemmed) --common;
        const std::string from = detail::term(prefix, std::string_view(word).substr(0, common));
        std::size_t scanned = 0;
        for (auto t = db.allterms_begin(from); t != db.allterms_end(from); ++t) {
            if (++scanned > kMostScanned || out.size() >= kMostForms) break;
            const std::string candidate = (*t).substr(prefix.size());
            if (candidate != word && (*stem_)(candidate) == root)
                out.push_back(detail::term(prefix, candidate));
        }
        return out;
    }

  private:
    static constexpr std::size_t kShortestStemmed = 3;
    static constexpr std::size_t kMostScanned = 400;
    static constexpr std::size_t kMostForms = 32;
    std::optional<Xapian::Stem> stem_;
};

std::span<const Field> fields_of(TextField where) {
    switch (where) {
        case TextField::Anywhere:
            return detail::kFreeTextFields;
        case TextField::From:
            return detail::kSenderFields;
        case TextField::To:
            return detail::kRecipientFields;
        case TextField::Cc:
            return detail::kCcFields;
        case TextField::Subject:
            return detail::kSubjectFields;
    }
    return detail::kFreeTextFields;
}

// The indexed words of a field that begin with `start`, the most frequent first; at most
// kMostCompletions of the first kMostScanned, so that a single letter costs a bounded scan.
std::vector<std::string> completions(const Xapian::Database& db, std::string_view prefix,
                                     const std::string& start) {
    constexpr std::size_t kMostScanned = 2000;
    constexpr std::size_t kMostCompletions = 64;
    const std::string from = detail::term(prefix, start);
    std::vector<std::pair<Xapian::doccount, std::string>> found;
    for (auto t = db.allterms_begin(from); t != db.allterms_end(from); ++t) {
        if (found.size() == kMostScanned) break;
        found.emplace_back(t.get_termfreq(), *t);
    }
    const std::size_t keep = std::min(found.size(), kMostCompletions);
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(found[i].second));
    return out;
}

// A criterion's last word as the start of a word: the words it may be completed to, as one.
Xapian::Query completed(const Xapian::Database& db, std::string_view prefix,
                        const std::string& start) {
    const auto terms = completions(db, prefix, start);
    if (terms.empty()) return Xapian::Query::MatchNothing;
    return Xapian::Query(Xapian::Query::OP_SYNONYM, terms.begin(), terms.end());
}

// One criterion (a word, or words that must stand together) in any of its fields; with
// `open_end`, its last word may be the start of a longer one.
Xapian::Query criterion_query(const Xapian::Database& db, const TextCriterion& c,
                              const WordForms& forms, bool open_end = false) {
    std::vector<Xapian::Query> per_field;
    for (Field f : fields_of(c.field)) {
        const std::string_view prefix = spec(f).prefix;
        if (open_end) {
            std::vector<Xapian::Query> terms;
            for (std::size_t i = 0; i + 1 < c.words.size(); ++i)
                terms.emplace_back(detail::term(prefix, c.words[i]));
            terms.push_back(completed(db, prefix, c.words.back()));
            if (terms.size() == 1)
                per_field.push_back(std::move(terms[0]));
            else
                per_field.emplace_back(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                                       static_cast<Xapian::termcount>(terms.size()));
            continue;
        }
        if (c.words.size() == 1) {
            if (c.exact || !detail::matches_word_forms(f)) {
                per_field.emplace_back(detail::term(prefix, c.words[0]));
                continue;
            }
            const auto terms = forms.terms(db, prefix, c.words[0]);
            per_field.emplace_back(Xapian::Query::OP_SYNONYM, terms.begin(), terms.end());
            continue;
        }
        std::vector<Xapian::Query> terms;
        terms.reserve(c.words.size());
        for (const std::string& w : c.words) terms.emplace_back(detail::term(prefix, w));
        per_field.emplace_back(Xapian::Query::OP_PHRASE, terms.begin(), terms.end(),
                               static_cast<Xapian::termcount>(c.words.size()));
    }
    return Xapian::Query(Xapian::Query::OP_OR, per_field.begin(), per_field.end());
}

Xapian::Query flag_query(Field f) {
    return Xapian::Query(detail::term(spec(f).prefix, detail::kFlagSet));
}

std::string date_bound(const Instant& t) {
    return Xapian::sortable_serialise(static_cast<double>(t.unix_seconds));
}

bool present(const std::optional<std::string>& v) {
    return v && !v->empty();
}

// A search as the engine runs it: the criteria that rank (words, phrases), those that only
// restrict (flags, dates, the account), and whether any words are looked for in bodies.
struct Plan {
    std::vector<Xapian::Query> weighted;
    std::vector<Xapian::Query> filters;
    bool searches_bodies = false;
    // A text was given whose criteria hold no word: nothing can match it.
    bool matches_nothing = false;

    // One clause of all the criteria of one text.
    // With `open_end`, the last criterion's last word may be the start of a longer one.
    void add_criteria(const Xapian::Database& db, const std::vector<TextCriterion>& texts,
                      const WordForms& forms, bool open_end = false) {
        if (texts.empty()) return;
        std::vector<Xapian::Query> all;
        all.reserve(texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const TextCriterion& t = texts[i];
            all.push_back(criterion_query(db, t, forms, open_end && i + 1 == texts.size()));
            searches_bodies = searches_bodies || t.field == TextField::Anywhere;
        }
        weighted.emplace_back(Xapian::Query::OP_AND, all.begin(), all.end());
    }
    // A filter's text: one without a word matches nothing.
    void add_texts(const Xapian::Database& db, const std::vector<TextCriterion>& texts,
                   const WordForms& forms) {
        if (texts.empty()) matches_nothing = true;
        add_criteria(db, texts, forms);
    }
    // The advanced search logs each clause it adds.
    bool log_steps = false;

    void add_flags_and_dates(bool attachment, bool unread, bool starred,
                             const std::optional<Instant>& after,
                             const std::optional<Instant>& before) {
        auto debug = [&](const std::string& line) {
            if (log_steps) log::debug(kLogTarget, line);
        };
        if (after) {
            debug(fmt("search_advanced: date after clause ts={}", after->unix_seconds));
            filters.emplace_back(Xapian::Query::OP_VALUE_GE, detail::kDateSlot, date_bound(*after));
        }
        if (before) {
            debug(fmt("search_advanced: date before clause ts={}", before->unix_seconds));
            filters.emplace_back(Xapian::Query::OP_VALUE_LE, detail::kDateSlot,
                                 date_bound(*before));
        }
        if (attachment) {
            debug("search_advanced: has_attachment clause");
            filters.push_back(flag_query(Field::HasAttachment));
        }
        if (unread) {
            debug("search_advanced: is_unread clause");
            filters.push_back(flag_query(Field::IsUnread));
        }
        if (starred) {
            debug("search_advanced: is_starred clause");
            filters.push_back(flag_query(Field::IsStarred));
        }
    }
    // A quick search's text as criteria.
    void add_quick(const Xapian::Database& db, const QuickQuery& q, const WordForms& forms,
                   bool open_end = false) {
        add_criteria(db, q.texts, forms, open_end);
        add_flags_and_dates(q.has_attachment, q.is_unread, q.is_starred, q.after, q.before);
    }

    std::size_t clauses() const { return weighted.size() + filters.size(); }

    // The whole query; `empty` is what a plan without any criterion matches.
    Xapian::Query query(const Xapian::Query& empty) const {
        if (matches_nothing) return Xapian::Query::MatchNothing;
        if (weighted.empty() && filters.empty()) return empty;
        if (filters.empty())
            return Xapian::Query(Xapian::Query::OP_AND, weighted.begin(), weighted.end());
        const Xapian::Query restrict(Xapian::Query::OP_AND, filters.begin(), filters.end());
        if (weighted.empty()) return Xapian::Query(Xapian::Query::OP_SCALE_WEIGHT, restrict, 0.0);
        return Xapian::Query(Xapian::Query::OP_FILTER,
                             Xapian::Query(Xapian::Query::OP_AND, weighted.begin(), weighted.end()),
                             restrict);
    }
};

Plan quick_plan(const Xapian::Database& db, const QuickQuery& q, const WordForms& forms,
                bool open_end = false) {
    Plan plan;
    plan.add_quick(db, q, forms, open_end);
    return plan;
}

Plan advanced_plan(const Xapian::Database& db, const SearchFilters& f, const WordForms& forms,
                   bool log_steps) {
    Plan plan;
    plan.log_steps = log_steps;
    auto text = [&](const std::optional<std::string>& value, TextField where,
                    std::string_view what) {
        if (log_steps)
            log::debug(kLogTarget,
                       fmt("search_advanced: {} clause for {}", what, debug_quoted(*value)));
        plan.add_texts(db, read_text_criteria(*value, where), forms);
    };
    if (f.query && !trim_unicode_whitespace(*f.query).empty()) {
        if (log_steps)
            log::debug(kLogTarget,
                       fmt("search_advanced: free-text clause for {}", debug_quoted(*f.query)));
        const QuickQuery q = read_quick_query(*f.query);
        if (q.empty()) plan.matches_nothing = true;
        plan.add_quick(db, q, forms);
    }
    if (present(f.from)) text(f.from, TextField::From, "from");
    if (present(f.to)) text(f.to, TextField::To, "to");
    if (present(f.subject)) text(f.subject, TextField::Subject, "subject");
    plan.add_flags_and_dates(f.has_attachment.value_or(false), f.is_unread.value_or(false),
                             f.is_starred.value_or(false), f.after, f.before);
    if (present(f.account_id)) {
        if (log_steps)
            log::debug(kLogTarget, fmt("search_advanced: account_id clause for {}",
                                       debug_quoted(*f.account_id)));
        plan.filters.emplace_back(detail::term(spec(Field::AccountId).prefix, *f.account_id));
    }
    return plan;
}

// The top `limit` documents of the query in the order asked for, as hits.
std::vector<SearchHit> collect(const Xapian::Database& db, const Xapian::Query& query,
                               std::size_t limit, HitOrder order,
                               std::size_t* engine_count = nullptr) {
    std::vector<SearchHit> hits;
    const std::size_t cap = std::min<std::size_t>(limit, db.get_doccount());
    if (cap == 0) {
        if (engine_count) *engine_count = 0;
        return hits;
    }
    Xapian::Enquire enquire(db);
    enquire.set_query(query);
    // By date, the best first among equal dates; Xapian's "reverse" is the descending order.
    if (order != HitOrder::BestFirst)
        enquire.set_sort_by_value_then_relevance(detail::kDateSlot, order == HitOrder::NewestFirst);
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

// The documents that match, counted exactly.
std::uint64_t count_matches(const Xapian::Database& db, const Xapian::Query& query) {
    Xapian::Enquire enquire(db);
    enquire.set_query(query);
    enquire.set_weighting_scheme(Xapian::BoolWeight());
    return enquire.get_mset(0, 0, db.get_doccount()).get_matches_estimated();
}

SearchCoverage coverage_of(const Xapian::Database& db, const Plan& plan,
                           const Xapian::Query& empty) {
    SearchCoverage c;
    c.matches = count_matches(db, plan.query(empty));
    const std::string known_term = detail::term(spec(Field::BodyKnown).prefix, detail::kFlagSet);
    if (plan.filters.empty()) {
        c.searched = db.get_doccount();
        if (plan.searches_bodies) c.headers_only = c.searched - db.get_termfreq(known_term);
        return c;
    }
    const Xapian::Query known(known_term);
    const Xapian::Query restrict(Xapian::Query::OP_AND, plan.filters.begin(), plan.filters.end());
    c.searched = count_matches(db, restrict);
    if (plan.searches_bodies)
        c.headers_only =
            count_matches(db, Xapian::Query(Xapian::Query::OP_AND_NOT, restrict, known));
    return c;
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
                                                             std::size_t limit,
                                                             const SearchOptions& options) {
    const Xapian::Database& db = index.impl().reader;
    try {
        const QuickQuery q = read_quick_query(query);
        const WordForms forms(options.language);
        auto hits = collect(db, quick_plan(db, q, forms).query(Xapian::Query::MatchNothing), limit,
                            options.order);
        if (hits.empty() && options.complete_last_word && q.last_word_open)
            hits = collect(db, quick_plan(db, q, forms, true).query(Xapian::Query::MatchNothing),
                           limit, options.order);
        return hits;
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
}

Result<std::vector<SearchHit>, SearchError> search_advanced(const SearchIndex& index,
                                                            const SearchFilters& f,
                                                            std::size_t limit,
                                                            const SearchOptions& options) {
    log::info(kLogTarget, fmt("search_advanced: filters={}, limit={}", debug_form(f), limit));
    const Xapian::Database& db = index.impl().reader;
    try {
        log::info(kLogTarget, fmt("search_advanced: index has {} documents across {} segments",
                                  db.get_doccount(), db.size()));
        const Plan plan = advanced_plan(db, f, WordForms(options.language), true);
        log::info(kLogTarget, fmt("search_advanced: built {} clauses total", plan.clauses()));
        if (plan.clauses() == 0 && !plan.matches_nothing)
            log::info(kLogTarget, "search_advanced: no clauses, using AllQuery");
        std::size_t returned = 0;
        auto hits =
            collect(db, plan.query(Xapian::Query::MatchAll), limit, options.order, &returned);
        log::info(kLogTarget, fmt("search_advanced: {} returned {} hits", kEngineName, returned));
        return hits;
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
}

Result<SearchCoverage, SearchError> free_text_coverage(const SearchIndex& index,
                                                       std::string_view query,
                                                       const SearchOptions& options) {
    const Xapian::Database& db = index.impl().reader;
    try {
        return coverage_of(db, quick_plan(db, read_quick_query(query), WordForms(options.language)),
                           Xapian::Query::MatchNothing);
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
}

Result<SearchCoverage, SearchError> advanced_coverage(const SearchIndex& index,
                                                      const SearchFilters& filters,
                                                      const SearchOptions& options) {
    const Xapian::Database& db = index.impl().reader;
    try {
        return coverage_of(db, advanced_plan(db, filters, WordForms(options.language), false),
                           Xapian::Query::MatchAll);
    } catch (const Xapian::Error& e) {
        return Err{detail::engine_error(e)};
    }
}

}  // namespace wf::search
