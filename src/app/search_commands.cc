// The search commands: the quick search, the advanced search, what each covered, and the rebuild
// of the index. The words match in their forms of the interface's language (settings).
#include "app/commands.h"
#include "app/program/settings_file.h"
#include "core/mail/search_answers.h"
#include "core/paths.h"
#include "core/search_writer.h"
#include "search/mail_search.h"
#include "wire/decode/search.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace {

std::string interface_language() {
    return load_settings_json(core::data_dir_path()).language;
}

// Written straight from the store's rows, as the message list is, with whether the index may lack
// changes.
Result<json::RawJson, AppError> search_emails(std::string query, std::uint64_t limit) {
    auto found = core::mail::search_emails_answer(core::mail_search_paths(), query, limit,
                                                  interface_language());
    if (!found) return Err{AppError(std::move(found).error())};
    return json::RawJson{std::move(found).value()};
}

Result<json::RawJson, AppError> search_emails_advanced(SearchFiltersInput filters,
                                                       std::uint64_t limit) {
    auto found = core::mail::search_emails_advanced_answer(core::mail_search_paths(), filters,
                                                           limit, interface_language());
    if (!found) return Err{AppError(std::move(found).error())};
    return json::RawJson{std::move(found).value()};
}

// The quick search's `query`, or else the advanced search's `filters`; null when the index did
// not answer it.
Result<std::optional<SearchCoverage>, AppError> search_coverage(
    std::optional<std::string> query, std::optional<SearchFiltersInput> filters) {
    if (query)
        return search::quick_search_coverage(core::mail_search_paths(), *query,
                                             interface_language());
    if (filters)
        return search::advanced_search_coverage(core::mail_search_paths(), *filters,
                                                interface_language());
    return Err{AppError::message("search_coverage needs `query` or `filters`")};
}

// A task: the rebuild runs on the index writer's thread, which answers when it is done.
Result<std::uint32_t, AppError> reindex_search() {
    auto count = core::search_writer()->reindex();
    if (!count) {
        if (auto* store = std::get_if<storage::StorageError>(&count.error()))
            return Err{AppError(std::move(*store))};
        return Err{AppError::message(search::display_reindex_error(count.error()))};
    }
    return *count;
}

}  // namespace

void register_search_commands(CommandRegistry& r) {
    r.at_once("search_emails", &search_emails, arg<std::string>("query"),
              arg<std::uint64_t, json::UsizeCodec>("limit"));
    r.at_once("search_emails_advanced", &search_emails_advanced,
              arg<SearchFiltersInput, wire::SearchFiltersInputForm>("filters"),
              arg<std::uint64_t, json::UsizeCodec>("limit"));
    r.at_once("search_coverage", &search_coverage, arg<std::optional<std::string>>("query"),
              arg<std::optional<SearchFiltersInput>, wire::SearchFiltersInputForm>("filters"));
    r.task("reindex_search", &reindex_search);
}

}  // namespace wf::app
