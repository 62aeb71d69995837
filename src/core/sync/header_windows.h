// Which requests the header step sends: a pure plan made from the step's numbers, so that each
// case (first sync, short catch-up, long catch-up, a UID SEARCH that failed) reads as one row of
// a table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace wf::core::sync {

// Both ends included: message positions at a first sync, UIDs at a long catch-up.
struct HeaderWindow {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    friend bool operator==(const HeaderWindow&, const HeaderWindow&) = default;
};

// What the step knows before its first request.
struct HeaderStepNumbers {
    std::uint32_t last_uid = 0;  // stored before the step; 0: first sync
    std::uint32_t exists = 0;    // messages in the folder, as SELECT said
    // The folder's rows that have a UID; none when the count could not be read.
    std::optional<std::uint32_t> stored_uids;
};

struct HeaderRequests {
    enum class Kind {
        Positions,        // a first sync: `windows` are message positions
        Uids,             // a long catch-up: `windows` are UIDs, each holding some new ones
        EverythingAbove,  // one request for every UID above last_uid ("{last_uid + 1}:*")
    };
    Kind kind = Kind::EverythingAbove;
    std::vector<HeaderWindow> windows;  // empty for EverythingAbove
    friend bool operator==(const HeaderRequests&, const HeaderRequests&) = default;
};

// Whether a catch-up first asks UID SEARCH ALL: more than a window may be waiting, and knowing
// the new UIDs lets them come in windows that overlap with their parsing instead of sitting in
// memory all at once. Never at a first sync, nor when the stored count is unknown.
bool wants_uid_search(const HeaderStepNumbers& numbers);

// A first sync takes the newest kFirstSyncLimit positions in windows of kHeaderWindow. A catch-up
// given the UID SEARCH ALL answer (`all_uids`, in any order) takes the UIDs in it above last_uid
// in windows of kHeaderWindow of them (none when there are none); without it, everything above
// last_uid in one request.
HeaderRequests plan_header_requests(const HeaderStepNumbers& numbers,
                                    std::optional<std::span<const std::uint32_t>> all_uids);

}  // namespace wf::core::sync
