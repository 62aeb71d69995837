// How text becomes index terms, and what of an e-mail each field holds. Pure functions, the same
// for indexing and for queries, so a word found in mail is found by the same word typed.
//
// Standard analysis: the text is split into words at every character that is not a letter or a
// digit (Unicode Alphabetic or Numeric); a word longer than kMaxWordBytes bytes is dropped; words
// are lower-cased (full Unicode mapping). Invalid UTF-8 bytes separate words.
//
//   WordCursor words(text);
//   while (auto w = words.next()) use(*w);   // "Hello, Wörld!" gives "hello", "wörld"
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/email.h"

namespace wf::search {

inline constexpr std::size_t kMaxWordBytes = 40;

// The words of a text, one after another, lower-cased. The view returned stays valid until the
// next call.
class WordCursor {
  public:
    explicit WordCursor(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next();

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string word_;
};

// Every word of the text, in order.
std::vector<std::string> analyse(std::string_view text);

// The HTML body as the index sees it: every character outside "<...>" copied, nothing inside;
// "<" and ">" never copied; entities kept. A tag that styles text inside a line (b, i, span, a,
// font ...) leaves nothing, every other tag a space, so the words of two paragraphs never join.
// A "<" with no later ">" drops the rest.
std::string strip_tags(std::string_view html);

// The To recipients as one text: each "name address" (the address twice without a name), the
// recipients joined by one space.
std::string recipients_text(const std::vector<Address>& to);
// The same text appended to `out`.
void append_recipients_text(std::string& out, const std::vector<Address>& to);

// The sender's display name, or its address when it has none.
std::string_view sender_name_text(const Address& from);

// The e-mail's has_attachment as the index keeps it: shows_attachments (model/email.h).
bool has_attachment(const Email& e);

// A query text read as data. Each group is one thing to find: a single word, or words that must
// stand next to each other (a word that analysis splits, such as an address, or a span between
// double quotes). Nothing else in the text has a meaning: no operators, no field names, no
// wildcards. At most kMaxQueryGroups groups of at most kMaxPhraseWords words are kept, which
// bounds the cost of a pasted page of text.
inline constexpr std::size_t kMaxQueryGroups = 64;
inline constexpr std::size_t kMaxPhraseWords = 32;
using QueryGroups = std::vector<std::vector<std::string>>;
QueryGroups query_groups(std::string_view text);

// The pieces a query text falls into: runs between white space, and spans between double quotes
// (an open quote runs to the end). `begin` and `end` are the piece's offsets in the text, its
// quotes included, so that a piece that follows another without a space between is known.
struct QueryPiece {
    std::string_view text;  // without the quotes
    bool quoted = false;
    std::size_t begin = 0;
    std::size_t end = 0;
};
// Calls `each` for every piece in order, until it returns false.
void for_each_query_piece(std::string_view text,
                          const std::function<bool(const QueryPiece&)>& each);
// The words of a piece as one group: at most kMaxPhraseWords of them.
std::vector<std::string> piece_words(std::string_view piece);

}  // namespace wf::search
