#include "search/detail/rebuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "search/detail/pending_log.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::search::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The rebuild reports a failing read of the store in the database's own words.
storage::StorageError store_failure(storage::StorageError e) {
    if (const storage::SqlError* sql = e.sql_error())
        return storage::StorageError::other(sql->message);
    return e;
}

}  // namespace

Result<void, std::error_code> write_rebuild_marker(const std::filesystem::path& marker) {
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Err{std::error_code(errno, std::system_category())};
    // A line, not an empty file: an empty one is made even on a full disk, and the writer takes
    // a marker it could write for a sign that the disk has room again.
    constexpr std::string_view kText = "the search index is to be filled again from the store\n";
    const ssize_t written = ::write(fd, kText.data(), kText.size());
    int saved = errno;
    int rc = written == static_cast<ssize_t>(kText.size()) ? 0 : -1;
    if (rc == 0) {
        rc = ::fsync(fd);
        saved = errno;
    } else if (written >= 0) {
        saved = ENOSPC;  // a short write: the disk filled on the way
    }
    ::close(fd);
    // A marker left short still says that a rebuild is wanted.
    if (rc != 0) return Err{std::error_code(saved, std::system_category())};
    return {};
}

Result<std::uint32_t, ReindexError> rebuild_from_store(RebuildSteps& steps) {
    const auto started = Clock::now();
    auto db = storage::open_database(steps.database_path);
    if (!db) return Err{ReindexError(std::move(db).error())};
    log::info(kLogTarget, "Search index rebuild started");

    if (auto m = write_rebuild_marker(steps.marker); !m)
        log::warn(kLogTarget,
                  "Search index rebuild marker could not be written: " + m.error().message());
    // Changes recorded until now are covered: the rebuild reads every stored e-mail.
    std::uint64_t covered_bytes = 0;
    if (auto p = read_pending(steps.pending_file)) covered_bytes = p->bytes;

    steps.close_writer();
    std::error_code ignored;
    std::filesystem::remove_all(steps.index_dir, ignored);
    auto opened = steps.open_writer();
    if (!opened) return Err{ReindexError(std::move(opened).error())};
    SearchIndex& index = **opened;

    std::uint32_t total = 0;
    std::uint32_t unreadable = 0;
    std::uint32_t unindexed = 0;
    std::uint32_t next_progress = kRebuildProgressEvery;
    std::optional<storage::DatePageKey> key;  // the last row read
    for (;;) {
        std::optional<ReindexError> failed;
        auto rows = storage::visit_email_page_by_date(
            *db, key, kRebuildPageSize, [&](Result<Email, storage::SqlError> email) {
                ++total;
                if (!email) {
                    ++unreadable;
                    return true;
                }
                if (!index_email(index, *email)) {
                    ++unindexed;
                    return true;
                }
                if (uncommitted_terms(index) >= std::max<std::uint64_t>(steps.commit_terms, 1)) {
                    if (auto c = commit_search_index(index); !c) {
                        failed.emplace(c.error());
                        return false;
                    }
                }
                return true;
            });
        if (!rows) return Err{ReindexError(store_failure(std::move(rows).error()))};
        if (failed) return Err{std::move(*failed)};
        if (*rows == 0) break;
        if (total >= next_progress) {
            log::info(kLogTarget, fmt("Search index rebuild: {} e-mails read", total));
            next_progress += kRebuildProgressEvery;
        }
        if (!steps.between_pages(index)) {
            // What was written stays for the next writer, which starts the rebuild again anyway.
            if (auto c = commit_search_index(index); !c)
                log::warn(kLogTarget,
                          "Search index: a stopped rebuild's last pages were not kept: " +
                              c.error().display());
            return Err{ReindexError(SearchError::index(
                "the rebuild stopped before its end; it starts again with the next writer"))};
        }
        if (*rows < static_cast<std::uint32_t>(kRebuildPageSize)) break;
    }
    if (auto c = commit_search_index(index); !c) return Err{ReindexError(c.error())};
    steps.close_writer();
    if (auto synced = sync_index_files(steps.index_dir); !synced)
        return Err{ReindexError(synced.error())};
    std::filesystem::remove(steps.marker, ignored);
    if (covered_bytes) {
        // Lines left are redone once more, which does no harm.
        if (auto dropped = drop_pending(steps.pending_file, covered_bytes); !dropped)
            log::warn(kLogTarget, "Search index: changes the rebuild covered stay recorded: " +
                                      dropped.error().message());
    }
    if (unreadable || unindexed)
        log::warn(kLogTarget, fmt("Search index rebuild skipped {} rows that did not read and {} "
                                  "e-mails that could not be indexed",
                                  unreadable, unindexed));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    log::info(kLogTarget, fmt("Search index rebuild finished: {} e-mails read in {} ms", total,
                              static_cast<std::int64_t>(ms)));
    return total;
}

}  // namespace wf::search::detail
