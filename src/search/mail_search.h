// The searches of the mail commands: the index first, the store's own substring search when the
// index cannot answer (missing, damaged, still being built, or no hit that is still stored).
// Index trouble is never an error here; only the store's failures are.
//
//   auto emails = search::search_emails(paths, "budget", 50);
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "model/email.h"
#include "model/search_args.h"
#include "search/index.h"
#include "search/quick_query.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::search {

struct MailSearchPaths {
    std::filesystem::path index_dir;
    std::filesystem::path database_path;
};

// The newest `limit` stored e-mails that match every criterion of the query (quick_query.h), the
// words in their forms of `language` (index.h, SearchOptions); when the index cannot answer, or
// answers nothing, the store's substring search of the same criteria.
Result<std::vector<Email>, storage::StorageError> search_emails(const MailSearchPaths& paths,
                                                                std::string_view query,
                                                                std::size_t limit,
                                                                std::string_view language = {});

// The index answers when some free text is given and no folder is; its hits (the newest, or with
// sort_asc the oldest, three times `limit`) are ordered by date as asked and cut to `limit`.
// Otherwise, or when it answers nothing, the store's filters answer, with the folders, the order
// and the shield exclusion.
Result<std::vector<Email>, storage::StorageError> search_emails_advanced(
    const MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit,
    std::string_view language = {});

// What the index covered of a quick or an advanced search (index.h, SearchCoverage); none when
// the index cannot be read, or the store answers the advanced search (no free text, folders).
std::optional<SearchCoverage> quick_search_coverage(const MailSearchPaths& paths,
                                                    std::string_view query,
                                                    std::string_view language = {});
std::optional<SearchCoverage> advanced_search_coverage(const MailSearchPaths& paths,
                                                       const SearchFiltersInput& filters,
                                                       std::string_view language = {});

}  // namespace wf::search
