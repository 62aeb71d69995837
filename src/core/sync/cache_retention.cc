#include "core/sync/cache_retention.h"

#include "storage/repo_body_cache.h"
#include "storage/repo_email.h"
#include "storage/repo_operations.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {
constexpr std::string_view kCacheRetentionTarget = "wrenfold_core::sync::cache_retention";
constexpr std::int64_t kMiB = 1'048'576;

// The size as far as the tally knows it, measuring in full only when it has never measured or
// when the writers may have taken it past the limit since. A failed measure counts as empty.
std::int64_t current_size(storage::Connection& db, BodyCacheTally& tally,
                          const CacheLimits& limits) {
    const std::uint64_t written = storage::body_bytes_written();
    if (tally.measured) {
        const auto grown = static_cast<std::int64_t>(written - tally.written_at_measure);
        if (*tally.measured + grown <= limits.body_cache_limit) return *tally.measured + grown;
    }
    auto measured = storage::measure_body_cache(db);
    if (!measured) {
        tally.measured.reset();
        return 0;
    }
    tally.measured = *measured;
    tally.written_at_measure = written;
    return *measured;
}
}  // namespace

Result<CacheCleanupCounts, CoreError> cache_cleanup(const std::filesystem::path& database,
                                                    BodyCacheTally& tally,
                                                    const CacheLimits& limits) {
    auto db = storage::open_database(database);
    if (!db) return Err{CoreError::from(std::move(db).error())};
    CacheCleanupCounts counts;
    auto orphans = storage::delete_expired_orphaned_emails(*db);
    if (!orphans) return Err{CoreError::from(std::move(orphans).error())};
    counts.orphans_removed = *orphans;
    auto done = storage::delete_finished_operations(*db);
    if (!done) return Err{CoreError::from(std::move(done).error())};
    auto failed = storage::delete_exhausted_failed_operations(*db, limits.failed_entry_retries);
    if (!failed) return Err{CoreError::from(std::move(failed).error())};
    counts.queue_entries_cleaned = *done + *failed;

    const auto now = std::chrono::steady_clock::now();
    if (now >= tally.not_before) {
        const std::int64_t size = current_size(*db, tally, limits);
        if (size > limits.body_cache_limit) {
            log::info(kCacheRetentionTarget,
                      fmt("Body cache {}MB exceeds {}MB limit, evicting ~{}MB", size / kMiB,
                          limits.body_cache_limit / kMiB, (size - limits.body_cache_limit) / kMiB));
            auto evicted =
                storage::evict_old_bodies(*db, limits.eviction_age_days, limits.eviction_batch);
            if (!evicted) return Err{CoreError::from(std::move(evicted).error())};
            counts.bodies_evicted = evicted->rows;
            if (tally.measured) *tally.measured -= evicted->characters;
            if (evicted->rows < limits.eviction_batch)
                tally.not_before = now + limits.stalled_pause;
        }
    }
    if (counts.bodies_evicted > 0 || counts.orphans_removed > 0 || counts.queue_entries_cleaned > 0)
        log::info(kCacheRetentionTarget,
                  fmt("Cache cleanup: {} bodies evicted, {} orphans removed, {} queue "
                      "entries cleaned",
                      counts.bodies_evicted, counts.orphans_removed, counts.queue_entries_cleaned));
    return counts;
}

}  // namespace wf::core::sync
