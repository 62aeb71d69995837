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
    return steps::search_emails<EmailRecords>(paths, query, limit);
}

Result<std::vector<Email>, storage::StorageError> search_emails_advanced(
    const MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit) {
    return steps::search_emails_advanced<EmailRecords>(paths, filters, limit);
}

}  // namespace wf::search
