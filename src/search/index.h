// The full-text index of the stored e-mails: one document per e-mail id in a directory of its
// own (the data directory's search_index), and the handle that opens, changes and searches it.
//
//   WF_TRY(auto index, search::open_index_read_only(dir));
//   WF_TRY(auto hits, search::search_free_text(index, "budget report", 50));
//
// A handle lives for one operation. Changes (index_email, remove_email_from_index,
// remove_account_from_index) become visible only at commit_search_index; dropping a writable
// handle discards what was not committed. The index has one writer at a time, in this process
// or another: a second writable open fails at once with an Engine error whose
// is_writer_locked() is true. Read-only handles take no lock, never change the index, and may be
// opened beside a writer; each sees the commits made before it was opened. In the program only
// the writer service (search/writer.h) opens the index writable.
//
// Opening writable creates a missing index. An index written with another schema, a folder that
// holds no index of this engine, or damaged index files are emptied and recreated with a
// warning; was_rebuilt() then says that the index must be filled again. Opening read-only never
// creates or rebuilds: it fails instead, and the searches answer from the store meanwhile.
//
// Xapian throws; every call here catches and answers with a SearchError value.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/email.h"
#include "model/search_args.h"
#include "search/error.h"
#include "search/header_docs.h"
#include "util/result.h"
#include "util/time.h"
#include "util/uuid.h"

namespace wf::search {

inline constexpr std::string_view kLogTarget = "wrenfold_search";

class SearchIndex {
  public:
    struct Impl;
    explicit SearchIndex(std::unique_ptr<Impl> impl);
    SearchIndex(SearchIndex&&) noexcept;
    SearchIndex& operator=(SearchIndex&&) noexcept;
    ~SearchIndex();

    bool writable() const;
    // The open found an index it could not use and emptied it.
    bool was_rebuilt() const;
    // Documents the handle's reader sees (committed ones).
    std::uint64_t document_count() const;

    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// How a writable open behaves on the way.
struct WritableOptions {
    // No fsync at each commit: for a rebuild that the caller makes durable itself
    // (sync_index_files).
    bool no_sync = false;
};

Result<SearchIndex, SearchError> open_index_writable(const std::filesystem::path& dir,
                                                     WritableOptions options = {});
Result<SearchIndex, SearchError> open_index_read_only(const std::filesystem::path& dir);

// Replaces the e-mail's document (there is never a second one for an id). A record that knows
// no body (body_fetched false, neither body) keeps the body words of the document it replaces:
// a header-only re-index never loses a body the index learnt.
Result<void, SearchError> index_email(SearchIndex& index, const Email& email);
// The same for a message stored from its header block alone.
Result<void, SearchError> index_header_doc(SearchIndex& index, const HeaderDocs::Doc& doc);
// The read and starred terms of the e-mail's document set as given, the rest kept; false when
// the e-mail has no document.
Result<bool, SearchError> set_email_flags(SearchIndex& index, const FlagUpdate& update);
// Removing an id that has no document succeeds.
Result<void, SearchError> remove_email_from_index(SearchIndex& index, const Uuid& email_id);
// Every document of the account.
Result<void, SearchError> remove_account_from_index(SearchIndex& index, const Uuid& account_id);
// Commits, then reloads the handle's reader so its searches see the commit.
Result<void, SearchError> commit_search_index(SearchIndex& index);
// The terms of the documents written since the last commit, each counted once per document:
// the engine holds every such pair in memory until the commit (some 60 to 100 bytes each), so
// a writer of many documents commits by this count to bound its memory.
std::uint64_t uncommitted_terms(const SearchIndex& index);

// Flushes the index files of a closed index to disk (after a rebuild made with no_sync).
Result<void, SearchError> sync_index_files(const std::filesystem::path& dir);

// ---- searches ----

struct SearchHit {
    Uuid email_id;
    std::string subject;  // empty when the document has none
    float score = 0;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchFilters {
    std::optional<std::string> query;  // free text over subject, body, sender and recipients
    std::optional<std::string> from;   // over the sender's name and address
    std::optional<std::string> to;     // over the To recipients
    std::optional<std::string> subject;
    std::optional<Instant> after;           // date not before (whole seconds)
    std::optional<Instant> before;          // date not after (whole seconds)
    std::optional<bool> has_attachment;     // true restricts; false is no restriction
    std::optional<std::string> account_id;  // the exact lower-case id text
    std::optional<bool> is_unread;
    std::optional<bool> is_starred;
    friend bool operator==(const SearchFilters&, const SearchFilters&) = default;
};

// "SearchFilters { query: Some(\"x\"), from: None, ... }", the form the advanced search logs.
std::string debug_form(const SearchFilters& filters);

// How a search answers: which hits come first, and the language whose word forms match ("patches"
// finds "patch": Xapian's stemmer for the interface's language, a code such as "en" or "de-AT";
// empty, or a language without a stemmer, matches words as written).
enum class HitOrder { BestFirst, NewestFirst, OldestFirst };
struct SearchOptions {
    HitOrder order = HitOrder::BestFirst;
    std::string language;
    // Search as the words are typed: when nothing matches and the text ends inside a word, that
    // word is taken as the start of one ("kowalsk" finds "kowalski"). Words found as written
    // never widen this way.
    bool complete_last_word = false;
};

// Query texts are data (quick_query.h): nothing in them is an operator, so neither search fails
// on what the user or a message typed. Every word, phrase and form must match; a text without a
// single criterion matches nothing. At most `limit` hits (0 gives none), in the order asked for:
// the best (by the engine's score) or the newest `limit` of all that match; a hit whose stored id
// is no UUID is skipped.
Result<std::vector<SearchHit>, SearchError> search_free_text(const SearchIndex& index,
                                                             std::string_view query,
                                                             std::size_t limit,
                                                             const SearchOptions& options = {});
// Every given criterion must match; `query` is read as the quick search reads its text. A `query`
// of only white space adds no criterion; any other text criterion without a single word in it
// ("--", "@") matches nothing, so that the caller's substring search of the store answers it.
// With no criterion every document matches, all with the same score.
Result<std::vector<SearchHit>, SearchError> search_advanced(const SearchIndex& index,
                                                            const SearchFilters& filters,
                                                            std::size_t limit,
                                                            const SearchOptions& options = {});

// How much of the index a search covered (model/search_args.h).
Result<SearchCoverage, SearchError> free_text_coverage(const SearchIndex& index,
                                                       std::string_view query,
                                                       const SearchOptions& options = {});
Result<SearchCoverage, SearchError> advanced_coverage(const SearchIndex& index,
                                                      const SearchFilters& filters,
                                                      const SearchOptions& options = {});

}  // namespace wf::search
