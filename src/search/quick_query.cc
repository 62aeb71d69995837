#include "search/quick_query.h"

#include "search/analysis.h"

namespace wf::search {
namespace {

bool same_ascii_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

const QueryPrefix* find_prefix(std::string_view name) {
    for (const QueryPrefix& p : kQueryPrefixes)
        if (same_ascii_letters(p.name, name)) return &p;
    return nullptr;
}

void add_text(std::vector<TextCriterion>& out, TextField field, std::string_view text,
              bool quoted) {
    if (out.size() >= kMaxQueryGroups) return;
    auto words = piece_words(text);
    if (words.empty()) return;
    const bool exact = quoted || words.size() > 1;
    out.push_back(TextCriterion{field, std::move(words), exact, std::string(text)});
}

}  // namespace

bool QuickQuery::searches_bodies() const {
    for (const TextCriterion& t : texts)
        if (t.field == TextField::Anywhere) return true;
    return false;
}

std::optional<Instant> read_date_bound(std::string_view text, bool end_of_day) {
    if (auto t = parse_rfc3339(text)) return *t;
    if (auto d = parse_date(text)) {
        return Instant{days_from_civil(*d) * 86400 + (end_of_day ? 86399 : 0), 0};
    }
    return std::nullopt;
}

QuickQuery read_quick_query(std::string_view text) {
    std::vector<QueryPiece> pieces;
    // Twice the groups kept: a prefix and its quoted value are two pieces.
    for_each_query_piece(text, [&](const QueryPiece& p) {
        pieces.push_back(p);
        return pieces.size() < 2 * kMaxQueryGroups;
    });
    QuickQuery q;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const QueryPiece& p = pieces[i];
        const std::size_t before = q.texts.size();
        // Set once the piece is read: whether the text ends in the word it added.
        const auto note_open_end = [&](const QueryPiece& last) {
            const bool closed =
                last.quoted && text[last.end - 1] == '"' && last.end - 1 != last.begin;
            q.last_word_open = q.texts.size() > before && last.end == text.size() && !closed &&
                               i + 1 == pieces.size();
        };
        const std::size_t colon = p.quoted ? std::string_view::npos : p.text.find(':');
        const QueryPrefix* prefix = colon == std::string_view::npos || colon == 0
                                        ? nullptr
                                        : find_prefix(p.text.substr(0, colon));
        if (!prefix) {
            add_text(q.texts, TextField::Anywhere, p.text, p.quoted);
            note_open_end(p);
            continue;
        }
        std::string_view value = p.text.substr(colon + 1);
        bool quoted = false;
        // from:"Yara Kowalski": the quoted span right after the colon is the value.
        if (value.empty() && i + 1 < pieces.size() && pieces[i + 1].quoted &&
            pieces[i + 1].begin == p.end) {
            value = pieces[++i].text;
            quoted = true;
        }
        if (value.empty()) continue;  // a form still being typed
        switch (prefix->kind) {
            case PrefixKind::Text:
                add_text(q.texts, prefix->field, value, quoted);
                note_open_end(pieces[i]);
                break;
            case PrefixKind::Has:
                if (same_ascii_letters(value, "attachment") ||
                    same_ascii_letters(value, "attachments"))
                    q.has_attachment = true;
                else
                    add_text(q.texts, TextField::Anywhere, p.text, false);
                break;
            case PrefixKind::Is:
                if (same_ascii_letters(value, "unread"))
                    q.is_unread = true;
                else if (same_ascii_letters(value, "starred"))
                    q.is_starred = true;
                else
                    add_text(q.texts, TextField::Anywhere, p.text, false);
                break;
            case PrefixKind::After:
                if (auto t = read_date_bound(value, false); t && (!q.after || *q.after < *t))
                    q.after = t;
                break;
            case PrefixKind::Before:
                if (auto t = read_date_bound(value, true); t && (!q.before || *t < *q.before))
                    q.before = t;
                break;
        }
    }
    return q;
}

std::vector<TextCriterion> read_text_criteria(std::string_view text, TextField field) {
    std::vector<TextCriterion> out;
    for_each_query_piece(text, [&](const QueryPiece& p) {
        add_text(out, field, p.text, p.quoted);
        return out.size() < kMaxQueryGroups;
    });
    return out;
}

}  // namespace wf::search
