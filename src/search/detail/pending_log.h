// Changes the writer could not carry into the index (a full queue, a lock held too long, a failed
// commit), recorded in a file beside the index so they are redone from the store later, also
// after a restart. One line per change: "email <id>" (index the stored e-mail again, or remove
// its document when it is no longer stored) or "account <id>" (remove the account's documents).
//
// Every access holds an exclusive flock on the file, so writers in this process and in another
// never lose each other's lines. Redoing is read_pending, the work, then drop_pending(bytes):
// lines recorded meanwhile stay, and a crash in between only makes the work run twice. A redo
// holds the index's writer lock from its read to its drop, so two never drop each other's lines.
// Failures are the operating system's (std::errc::no_space_on_device when the disk is full).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "util/result.h"
#include "util/uuid.h"

namespace wf::search::detail {

struct PendingChange {
    enum class Kind { Email, Account };
    Kind kind = Kind::Email;
    Uuid id;
    friend auto operator<=>(const PendingChange&, const PendingChange&) = default;
};

struct PendingRead {
    std::vector<PendingChange> changes;  // lines that do not read are dropped
    std::uint64_t bytes = 0;             // how much of the file they came from
};

// Appends the changes in one write and syncs them.
Result<void, std::error_code> append_pending(const std::filesystem::path& file,
                                             std::span<const PendingChange> changes);
// Everything recorded so far; nothing when there is no file.
Result<PendingRead, std::error_code> read_pending(const std::filesystem::path& file);
// Removes the first `bytes` bytes (what read_pending gave), keeping what was appended since. The
// rest is moved over them before the file is cut, so that on a full disk it needs no new room.
Result<void, std::error_code> drop_pending(const std::filesystem::path& file, std::uint64_t bytes);
bool has_pending(const std::filesystem::path& file);

}  // namespace wf::search::detail
