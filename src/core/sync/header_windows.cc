#include "core/sync/header_windows.h"

#include <algorithm>

#include "core/sync/headers.h"

namespace wf::core::sync {

bool wants_uid_search(const HeaderStepNumbers& numbers) {
    return numbers.last_uid != 0 && numbers.stored_uids &&
           numbers.exists > *numbers.stored_uids + kHeaderWindow;
}

HeaderRequests plan_header_requests(const HeaderStepNumbers& numbers,
                                    std::optional<std::span<const std::uint32_t>> all_uids) {
    HeaderRequests plan;
    if (numbers.last_uid == 0) {
        plan.kind = HeaderRequests::Kind::Positions;
        const std::uint32_t exists = numbers.exists;
        const std::uint32_t start = exists > kFirstSyncLimit ? exists - (kFirstSyncLimit - 1) : 1;
        // Counted in 64 bits: a server may say EXISTS 4294967295, and the last window must not
        // wrap around to position 0 and go on for ever.
        for (std::uint64_t s = start; s <= exists; s += kHeaderWindow)
            plan.windows.push_back(
                {static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                                    exists, s + kHeaderWindow - 1))});
        return plan;
    }
    if (!all_uids) return plan;  // EverythingAbove
    plan.kind = HeaderRequests::Kind::Uids;
    std::vector<std::uint32_t> fresh;
    for (std::uint32_t uid : *all_uids)
        if (uid > numbers.last_uid) fresh.push_back(uid);
    std::sort(fresh.begin(), fresh.end());
    for (std::size_t b = 0; b < fresh.size(); b += kHeaderWindow)
        plan.windows.push_back({fresh[b], fresh[std::min(fresh.size(), b + kHeaderWindow) - 1]});
    return plan;
}

}  // namespace wf::core::sync
