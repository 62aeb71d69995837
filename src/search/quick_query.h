// What people type into the search box, read as data: words, quoted phrases and the field forms
// of kQueryPrefixes. Every criterion must match (a search of several words finds the messages
// holding all of them). Nothing in the text is an error: a prefix the table does not know is
// plain text, a form without a value ("from:" while it is being typed) or with a date that does
// not read adds nothing.
//
//   auto q = read_quick_query("from:yara \"weekly digest\" is:unread before:2025-01-31");
//   // q.texts: {From, ["yara"]}, {Anywhere, ["weekly", "digest"], exact}; q.is_unread;
//   // q.before: 2025-01-31T23:59:59Z
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace wf::search {

// Where a text criterion is looked for.
enum class TextField {
    Anywhere,  // subject, body, sender, To and Cc
    From,      // the sender's name and address
    To,        // the recipients: To and Cc
    Cc,        // the Cc recipients alone
    Subject,
};

// One thing to find: a word, or words that must stand next to each other (a quoted phrase, or a
// word that analysis splits, such as an address or "o'brien").
struct TextCriterion {
    TextField field = TextField::Anywhere;
    std::vector<std::string> words;  // as analysis gives them (lower-cased)
    // Quoted, or split by analysis: matched as written, never by other forms of its words.
    bool exact = false;
    // The text as typed (without its prefix and quotes), for the store's substring search.
    std::string text;
    friend bool operator==(const TextCriterion&, const TextCriterion&) = default;
};

struct QuickQuery {
    std::vector<TextCriterion> texts;
    bool has_attachment = false;
    bool is_unread = false;
    bool is_starred = false;
    std::optional<Instant> after;   // not before this moment
    std::optional<Instant> before;  // not after this moment
    // The text ends inside the last criterion's last word (no space or closing quote after it):
    // a word perhaps still being typed.
    bool last_word_open = false;
    // No criterion at all: nothing to search for.
    bool empty() const {
        return texts.empty() && !has_attachment && !is_unread && !is_starred && !after && !before;
    }
    // Some criterion is looked for in the messages' text (an unprefixed word or phrase).
    bool searches_bodies() const;
    friend bool operator==(const QuickQuery&, const QuickQuery&) = default;
};

// The field forms, declared once: the query reader and the search's help read this table.
enum class PrefixKind { Text, Has, Is, After, Before };
struct QueryPrefix {
    std::string_view name;  // before the colon, matched without regard to ASCII case
    PrefixKind kind;
    TextField field = TextField::Anywhere;  // for PrefixKind::Text
};
inline constexpr QueryPrefix kQueryPrefixes[] = {
    {"from", PrefixKind::Text, TextField::From},
    {"to", PrefixKind::Text, TextField::To},
    {"cc", PrefixKind::Text, TextField::Cc},
    {"subject", PrefixKind::Text, TextField::Subject},
    {"has", PrefixKind::Has},        // has:attachment
    {"is", PrefixKind::Is},          // is:unread, is:starred
    {"after", PrefixKind::After},    // after:2025-01-01 (that day included)
    {"before", PrefixKind::Before},  // before:2025-01-31 (that day included)
};

// At most kMaxQueryGroups criteria of at most kMaxPhraseWords words are kept (analysis.h).
QuickQuery read_quick_query(std::string_view text);

// The words and quoted phrases of a text, all looked for in `field`; no prefixes (the advanced
// search's sender, recipient and subject fields).
std::vector<TextCriterion> read_text_criteria(std::string_view text, TextField field);

// A date bound as the app writes and reads it: an RFC 3339 date-time, or a plain YYYY-MM-DD that
// stands for 00:00:00 (`end_of_day` false) or 23:59:59 (true) UTC of that day; none otherwise.
std::optional<Instant> read_date_bound(std::string_view text, bool end_of_day);

}  // namespace wf::search
