// Keeps the store from growing without end: bodies of old mail are evicted once the stored bodies
// pass a limit (the server still has them; they are fetched again when opened), orphans past
// their week are deleted, and finished or hopeless entries of the operations queue go.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/core_error.h"
#include "util/result.h"

namespace wf::core::sync {

struct CacheLimits {
    std::int64_t body_cache_limit = 524'288'000;  // characters; shown as 500 MB
    int eviction_age_days = 30;                   // younger mail keeps its body
    std::uint32_t eviction_batch = 1000;          // bodies per call; the next call goes on
    std::int32_t failed_entry_retries = 3;        // failed queue entries tried this often go
    // After a call that found fewer old bodies than a batch while still above the limit, the
    // size is not looked at again for this long: what is left is recent mail.
    std::chrono::seconds stalled_pause = std::chrono::hours(1);
};

struct CacheCleanupCounts {
    std::uint32_t bodies_evicted = 0;
    std::uint32_t orphans_removed = 0;
    std::uint32_t queue_entries_cleaned = 0;  // done and failed together
};

// What one caller (the maintenance loop) carries from call to call so that the bodies are read
// in full only when the writers may have taken the cache past its limit, not every minute.
struct BodyCacheTally {
    std::optional<std::int64_t> measured;  // at the last full measure, less what was evicted since
    std::uint64_t written_at_measure = 0;  // storage::body_bytes_written() at that measure
    std::chrono::steady_clock::time_point not_before{};
};

// Orphans older than 7 days and still without a UID, done queue entries older than a day and
// failed ones out of retries are deleted; then, when the bodies may be above the limit, they are
// measured and, if above, the oldest old bodies of rows with a UID are evicted (info "Body cache
// {}MB exceeds {}MB limit, evicting ~{}MB"). Info "Cache cleanup: {} bodies evicted, {} orphans
// removed, {} queue entries cleaned" when any count is above 0. Opens and closes its own
// connection; the first failing delete or eviction is the error (earlier deletions stay done).
Result<CacheCleanupCounts, CoreError> cache_cleanup(const std::filesystem::path& database,
                                                    BodyCacheTally& tally,
                                                    const CacheLimits& limits = {});

}  // namespace wf::core::sync
