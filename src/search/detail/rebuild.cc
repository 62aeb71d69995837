#include "search/detail/rebuild.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "search/detail/pending_log.h"
#include "storage/database.h"
#include "storage/repo_email.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::search::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The page after the key, in the order of the date index (date newest first, then rowid), so
// SQLite reads the index range without sorting.
const std::string& first_page_sql() {
    static const std::string sql = "SELECT " + std::string(storage::kEmailColumns) +
                                   ", rowid FROM emails ORDER BY date DESC, rowid ASC LIMIT ?1";
    return sql;
}
const std::string& next_page_sql() {
    static const std::string sql =
        "SELECT " + std::string(storage::kEmailColumns) +
        ", rowid FROM emails WHERE date <= ?1 AND NOT (date = ?1 AND rowid <= ?2)"
        " ORDER BY date DESC, rowid ASC LIMIT ?3";
    return sql;
}
constexpr int kDateColumn = 10;
constexpr int kRowidColumn = storage::kEmailColumnCount;

}  // namespace

Result<void, std::string> write_rebuild_marker(const std::filesystem::path& marker) {
    const int fd =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Err{std::string(std::strerror(errno))};
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) return Err{std::string(std::strerror(errno))};
    return {};
}

Result<std::uint32_t, ReindexError> rebuild_from_store(RebuildSteps& steps) {
    const auto started = Clock::now();
    auto db = storage::open_database(steps.database_path);
    if (!db) return Err{ReindexError(std::move(db).error())};
    log::info(kLogTarget, "Search index rebuild started");

    if (auto m = write_rebuild_marker(steps.marker); !m)
        log::warn(kLogTarget, "Search index rebuild marker could not be written: " + m.error());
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
    std::optional<std::pair<std::string, std::int64_t>> key;  // (date text, rowid) of the last row
    for (;;) {
        auto stmt = db->prepare_cached(key ? next_page_sql() : first_page_sql());
        if (!stmt) return Err{ReindexError(storage::StorageError::other(stmt.error().message))};
        auto bound = key ? stmt->bind({key->first, key->second, kRebuildPageSize})
                         : stmt->bind({kRebuildPageSize});
        if (!bound) return Err{ReindexError(storage::StorageError::other(bound.error().message))};

        int rows = 0;
        for (;;) {
            auto step = stmt->step();
            if (!step || *step == storage::Step::Done) break;  // a failing read ends the page
            const storage::Row row = stmt->row();
            auto date = row.text(kDateColumn);
            auto rowid = row.i64(kRowidColumn);
            if (!date || !rowid) break;
            key.emplace(std::move(date).value(), *rowid);
            ++rows;
            ++total;
            auto email = storage::email_row_mapper(row);
            if (!email) {
                ++unreadable;
                continue;
            }
            if (!index_email(index, *email)) {
                ++unindexed;
                continue;
            }
            if (uncommitted_terms(index) >= std::max<std::uint64_t>(steps.commit_terms, 1)) {
                if (auto c = commit_search_index(index); !c) return Err{ReindexError(c.error())};
            }
        }
        if (rows == 0) break;
        if (total >= next_progress) {
            log::info(kLogTarget, fmt("Search index rebuild: {} e-mails read", total));
            next_progress += kRebuildProgressEvery;
        }
        if (!steps.between_pages(index)) {
            (void)commit_search_index(index);
            return Err{ReindexError(SearchError::index(
                "the rebuild stopped before its end; it starts again with the next writer"))};
        }
        if (rows < kRebuildPageSize) break;
    }
    if (auto c = commit_search_index(index); !c) return Err{ReindexError(c.error())};
    steps.close_writer();
    if (auto synced = sync_index_files(steps.index_dir); !synced)
        return Err{ReindexError(synced.error())};
    std::filesystem::remove(steps.marker, ignored);
    if (covered_bytes) (void)drop_pending(steps.pending_file, covered_bytes);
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
