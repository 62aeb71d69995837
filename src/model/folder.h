// A mailbox of an account and its special role.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/uuid.h"

namespace wf {

// A folder's first sync keeps its newest this many messages; older ones stay on the server (mail
// that comes later always arrives). Every folder answer carries it, so the list says what the
// engine did and not a copy of its own.
inline constexpr std::uint32_t kFirstSyncLimit = 2000;

enum class SpecialFolder { Inbox, Sent, Drafts, Trash, Junk, Archive, Snoozed, Starred, Important };

struct Folder {
    Uuid id;
    Uuid account_id;
    std::string name;
    std::string path;  // the mailbox name on the server
    std::optional<SpecialFolder> special;
    std::uint32_t unread_count = 0;
    std::uint32_t total_count = 0;
    std::optional<Uuid> parent_id;
    // The hierarchy delimiter LIST gave for the folder (one character); none for a flat
    // hierarchy, or for a folder not listed since this was first kept.
    std::optional<std::string> delimiter;
    friend bool operator==(const Folder&, const Folder&) = default;
};

}  // namespace wf
