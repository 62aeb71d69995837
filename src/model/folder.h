// A mailbox of an account and its special role.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "util/uuid.h"

namespace wf {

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
