// The rebuild of the index from the store, run by the writer service on its thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "search/index.h"
#include "search/writer.h"

namespace wf::search::detail {

inline constexpr int kRebuildPageSize = 500;
// A progress line after this many e-mails.
inline constexpr std::uint32_t kRebuildProgressEvery = 10'000;

struct RebuildSteps {
    std::filesystem::path index_dir;
    std::filesystem::path database_path;
    std::filesystem::path marker;        // exists from the start until the rebuild is durable
    std::filesystem::path pending_file;  // what it holds at the start is covered by the rebuild
    std::uint64_t commit_terms = 1;      // commits once this many terms wait (uncommitted_terms)
    std::function<void()> close_writer;  // before the old index is deleted
    std::function<Result<SearchIndex*, SearchError>()> open_writer;  // the fresh index
    // After each page: false stops the rebuild (the writer is stopping).
    std::function<bool(SearchIndex&)> between_pages;
};

// Creates the marker that says the index must be filled again from the store; synced, so it
// survives a crash.
Result<void, std::error_code> write_rebuild_marker(const std::filesystem::path& marker);

// Deletes the index, then indexes every stored e-mail, newest first, a page at a time by key
// (date, rowid): no page is read twice and none is skipped however many there are. Commits by
// commit_terms and at the end, syncs the files, removes the marker. The count of e-mails
// read, or why it stopped; a stopped or failed rebuild leaves the marker, so the next writer
// starts it again.
Result<std::uint32_t, ReindexError> rebuild_from_store(RebuildSteps& steps);

}  // namespace wf::search::detail
