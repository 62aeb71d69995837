// The write-ahead log is copied into the database file by a thread of its own, so that no commit
// (a user's change, the sync's writers) waits for that copy and its disk flushes.
#pragma once

#include <chrono>

namespace wf::storage {

class Connection;

// Bytes of log past which a commit asks the background thread to copy the log into the file
// (a thousand pages of 4 KiB; the same size of log whatever the file's pages).
inline constexpr long long kCheckpointBytes = 4LL << 20;
// The size a log file is cut back to when it starts over (each connection's journal size limit).
inline constexpr long long kLogSizeLimitBytes = 16LL << 20;
// Past this many (the thread falls behind, or a writer never pauses long enough for the log to
// start over) the committing connection copies the log itself, as SQLite would, so that its next
// transaction finds the log copied and starts it over: the log stays bounded whatever happens.
// At the size limit, not above it: a log let grow past it is cut back at each start-over and grown
// again by the next writes: while a sync copied every body, a star's 99th percentile was
// 24-60 ms with 64 MiB here and 20-32 ms with 16.
inline constexpr long long kInlineCheckpointBytes = kLogSizeLimitBytes;

// Hooks `db`'s commits as above, for the file's page size as it is now (call again once a new
// file has taken its pages). Replaces SQLite's own automatic checkpoint on that connection.
void checkpoint_in_background(Connection& db);

// Waits until no copy is asked for or running, at most `limit`; false when the limit passed.
bool wait_for_background_checkpoints(std::chrono::milliseconds limit);

}  // namespace wf::storage
