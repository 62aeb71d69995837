#include "core/mail/search_answers.h"

#include "core/mail/listing_json.h"
#include "search/mail_search_steps.h"
#include "search/writer.h"
#include "wire/encode/mail.h"

namespace wf::core::mail {
namespace {

constexpr int kDateColumn = 10;  // "date" in storage::kEmailColumns

// One answered e-mail: its JSON object, and its date for the advanced search's order.
struct WrittenEmail {
    std::string json;
    Instant date;
};

struct WrittenEmails {
    using Item = WrittenEmail;
    // A row the row reader fails fails its writer too: it is left out, as its record would be.
    static std::optional<WrittenEmail> from_row(const storage::Row& row) {
        auto date = row.rfc3339(kDateColumn);
        if (!date) return std::nullopt;
        WrittenEmail e{std::string(), *date};
        if (!append_email_row_json(e.json, row)) return std::nullopt;
        return e;
    }
    static WrittenEmail from_email(Email&& e) { return WrittenEmail{wire::encode(e), e.date}; }
    static Instant date_of(const WrittenEmail& e) { return e.date; }
};

std::string json_list(const std::vector<WrittenEmail>& emails) {
    std::size_t size = 2;
    for (const auto& e : emails) size += e.json.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < emails.size(); ++i) {
        if (i) out += ',';
        out += emails[i].json;
    }
    out += ']';
    return out;
}

// The commands' answer around the list.
std::string answer(bool incomplete, const std::string& emails) {
    std::string out;
    out.reserve(emails.size() + 40);
    out += "{\"emails\":";
    out += emails;
    out += ",\"incomplete\":";
    out += incomplete ? "true" : "false";
    out += '}';
    return out;
}

}  // namespace

Result<std::string, storage::StorageError> search_emails_json(const search::MailSearchPaths& paths,
                                                              std::string_view query,
                                                              std::size_t limit,
                                                              std::string_view language) {
    WF_TRY(auto found, search::steps::search_emails<WrittenEmails>(paths, query, limit, language));
    return json_list(found);
}

Result<std::string, storage::StorageError> search_emails_advanced_json(
    const search::MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit,
    std::string_view language) {
    WF_TRY(auto found,
           search::steps::search_emails_advanced<WrittenEmails>(paths, filters, limit, language));
    return json_list(found);
}

Result<std::string, storage::StorageError> search_emails_answer(
    const search::MailSearchPaths& paths, std::string_view query, std::size_t limit,
    std::string_view language) {
    // Looked at before the search: what the index lacks then may be missing from its hits.
    const bool incomplete = search::index_may_lack_changes(paths.index_dir);
    WF_TRY(auto emails, search_emails_json(paths, query, limit, language));
    return answer(incomplete, emails);
}

Result<std::string, storage::StorageError> search_emails_advanced_answer(
    const search::MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit,
    std::string_view language) {
    const bool incomplete = search::index_may_lack_changes(paths.index_dir);
    WF_TRY(auto emails, search_emails_advanced_json(paths, filters, limit, language));
    return answer(incomplete, emails);
}

}  // namespace wf::core::mail
