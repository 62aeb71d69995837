// The stored message bodies as a cache: how big it is, what the writers added since the program
// started, and eviction of old bodies that the server still has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "storage/database.h"
#include "storage/storage_error.h"
#include "util/result.h"

namespace wf::storage {

// Bytes of body text and HTML handed to the e-mail writers since the program started, in every
// connection of the process. It only grows: an upper bound of the growth of the cache since a
// measurement, so the caller need not read every body to know it cannot have passed a limit.
std::uint64_t body_bytes_written();
// Called by the writers with what they store.
void count_body_bytes_written(const std::optional<std::string>& text,
                              const std::optional<std::string>& html);

// The characters of body_text plus body_html over the rows whose body is stored (NULL counts 0).
// Reads every body: run it rarely.
Result<std::int64_t, StorageError> measure_body_cache(Connection& db);

struct EvictedBodies {
    std::uint32_t rows = 0;
    std::int64_t characters = 0;  // what measure_body_cache no longer counts
};
// Clears body_text, body_html and body_fetched of at most `batch` rows, oldest date first, whose
// body is stored, whose date is more than `older_than_days` days ago and that have a UID: the
// server still holds them, so a local draft or an unsent message is never the one evicted.
Result<EvictedBodies, StorageError> evict_old_bodies(Connection& db, int older_than_days,
                                                     std::uint32_t batch);

}  // namespace wf::storage
