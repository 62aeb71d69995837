#include "search/mail_search.h"

#include "search/mail_search_steps.h"

namespace wf::search {
namespace {

// The answer as the records themselves.
struct EmailRecords {
    using Item = Email;
    static std::optional<Email> from_row(const storage::Row& row) {
        auto e = storage::email_row_mapper(row);
        if (!e) return std::nullopt;
        return std::move(e).value();
    }
    static Email from_email(Email&& e) { return std::move(e); }
    static Instant date_of(const Email& e) { return e.date; }
};

}  // namespace

Result<std::vector<Email>, storage::StorageError> search_emails(const MailSearchPaths& paths,
                                                                std::string_view query,
                                                                std::size_t limit,
                                                                std::string_view language) {
    return steps::search_emails<EmailRecords>(paths, query, limit, language);
}

Result<std::vector<Email>, storage::StorageError> search_emails_advanced(
    const MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit,
    std::string_view language) {
    return steps::search_emails_advanced<EmailRecords>(paths, filters, limit, language);
}

std::optional<SearchCoverage> quick_search_coverage(const MailSearchPaths& paths,
                                                    std::string_view query,
                                                    std::string_view language) {
    auto index = open_index_read_only(paths.index_dir);
    if (!index) return std::nullopt;
    auto c = free_text_coverage(*index, query,
                                SearchOptions{HitOrder::BestFirst, std::string(language)});
    if (!c) return std::nullopt;
    return *c;
}

std::optional<SearchCoverage> advanced_search_coverage(const MailSearchPaths& paths,
                                                       const SearchFiltersInput& filters,
                                                       std::string_view language) {
    // The store answers these, whatever the index holds.
    if (!steps::has_free_text(filters) || steps::has_folder_filter(filters)) return std::nullopt;
    auto index = open_index_read_only(paths.index_dir);
    if (!index) return std::nullopt;
    auto c = advanced_coverage(*index, steps::index_filters(filters),
                               SearchOptions{HitOrder::BestFirst, std::string(language)});
    if (!c) return std::nullopt;
    return *c;
}

}  // namespace wf::search
