// The write-ahead log is copied into the database file by a thread of its own, so that no commit
// (a user's change, the sync's writers) waits for that copy and its disk flushes.
#pragma once

#include <chrono>

namespace wf::storage {

class Connection;

// Log pages past which a commit asks the background thread to copy the log into the file.
inline constexpr int kCheckpointPages = 1000;
// Past this many pages (the thread falls behind, or a writer never pauses long enough for the
// log to start over) the committing connection copies the log itself, as SQLite would: the log
// stays bounded whatever happens.
inline constexpr int kInlineCheckpointPages = 16000;

// Hooks `db`'s commits as above. Replaces SQLite's own automatic checkpoint on that connection.
void checkpoint_in_background(Connection& db);

// Waits until no copy is asked for or running, at most `limit`; false when the limit passed.
bool wait_for_background_checkpoints(std::chrono::milliseconds limit);

}  // namespace wf::storage
