// The answers of the mail commands' searches (search/mail_search.h) as their JSON text: each
// found e-mail written straight from its stored row, exactly as the Email record's writer writes
// the record the row reader would build, so that a search never builds the records it only
// hands to the front end. The same steps, logs and fallbacks as the record-returning searches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/search_args.h"
#include "search/mail_search.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::core::mail {

// The JSON list of search::search_emails's answer.
Result<std::string, storage::StorageError> search_emails_json(const search::MailSearchPaths& paths,
                                                              std::string_view query,
                                                              std::size_t limit,
                                                              std::string_view language = {});

// The JSON list of search::search_emails_advanced's answer.
Result<std::string, storage::StorageError> search_emails_advanced_json(
    const search::MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit,
    std::string_view language = {});

// The search commands' answers: {"emails":[the list above],"incomplete":true|false}, where
// incomplete says that the index may lack changes handed over to it (a full disk, another
// program's changes not yet taken in, a rebuild under way), so the list may miss messages.
Result<std::string, storage::StorageError> search_emails_answer(
    const search::MailSearchPaths& paths, std::string_view query, std::size_t limit,
    std::string_view language = {});
Result<std::string, storage::StorageError> search_emails_advanced_answer(
    const search::MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit,
    std::string_view language = {});

}  // namespace wf::core::mail
