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
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::search {

struct MailSearchPaths {
    std::filesystem::path index_dir;
    std::filesystem::path database_path;
};

// At most `limit` stored e-mails, best match first (the store's search: newest first).
Result<std::vector<Email>, storage::StorageError> search_emails(const MailSearchPaths& paths,
                                                                std::string_view query,
                                                                std::size_t limit);

// The index answers when some free text is given and no folder is; its hits (up to three times
// `limit`) are ordered by date as asked and cut to `limit`. Otherwise, or when it answers
// nothing, the store's filters answer, with the folders, the order and the shield exclusion.
Result<std::vector<Email>, storage::StorageError> search_emails_advanced(
    const MailSearchPaths& paths, const SearchFiltersInput& filters, std::size_t limit);

// A date bound as the front end sends it: an RFC 3339 date-time, or a plain YYYY-MM-DD that
// stands for 00:00:00 (`end_of_day` false) or 23:59:59 (true) UTC of that day; none otherwise.
std::optional<Instant> read_date_bound(std::string_view text, bool end_of_day);

}  // namespace wf::search
