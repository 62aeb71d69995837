#include "storage/repo_body_cache.h"

#include <atomic>
#include <vector>

#include "storage/repo_common.h"
#include "util/strings.h"

namespace wf::storage {
namespace {
std::atomic<std::uint64_t> g_body_bytes_written{0};
}

std::uint64_t body_bytes_written() {
    return g_body_bytes_written.load(std::memory_order_relaxed);
}

void count_body_bytes_written(const std::optional<std::string>& text,
                              const std::optional<std::string>& html) {
    const std::uint64_t n = (text ? text->size() : 0) + (html ? html->size() : 0);
    if (n > 0) g_body_bytes_written.fetch_add(n, std::memory_order_relaxed);
}

Result<std::int64_t, StorageError> measure_body_cache(Connection& db) {
    auto size = query_row(db,
                          "SELECT COALESCE(SUM(COALESCE(LENGTH(body_text), 0) + "
                          "COALESCE(LENGTH(body_html), 0)), 0) FROM emails WHERE body_fetched = 1",
                          {}, [](const Row& row) { return row.i64(0); });
    if (!size) return Err{StorageError(std::move(size).error())};
    return *size;
}

Result<EvictedBodies, StorageError> evict_old_bodies(Connection& db, int older_than_days,
                                                     std::uint32_t batch) {
    WF_TRY(auto scope, AtomicScope::begin(db, "evict_bodies"));
    struct Candidate {
        std::string id;
        std::int64_t characters = 0;
    };
    const std::string age = fmt("-{} days", older_than_days);
    WF_TRY(
        auto candidates,
        detail::list(db,
                     "SELECT id, COALESCE(LENGTH(body_text), 0) + COALESCE(LENGTH(body_html), 0) "
                     "FROM emails WHERE body_fetched = 1 AND imap_uid IS NOT NULL "
                     "AND date < datetime('now', ?1) ORDER BY date LIMIT ?2",
                     {age, static_cast<std::int64_t>(batch)},
                     [](const Row& row) -> Result<Candidate, SqlError> {
                         Candidate c;
                         WF_TRY(c.id, row.text(0));
                         WF_TRY(c.characters, row.i64(1));
                         return c;
                     }));
    EvictedBodies evicted;
    for (const Candidate& c : candidates) {
        WF_TRY(std::uint32_t changed,
               detail::run_counted(db,
                                   "UPDATE emails SET body_text = NULL, body_html = NULL, "
                                   "body_fetched = 0 WHERE id = ?1",
                                   {c.id}));
        if (changed == 0) continue;
        ++evicted.rows;
        evicted.characters += c.characters;
    }
    WF_TRY_VOID(scope.commit());
    return evicted;
}

}  // namespace wf::storage
