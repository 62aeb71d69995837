#include "app/queue_carrying.h"

#include <set>
#include <vector>

#include "app/background.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "util/log.h"
#include "util/strings.h"
#include "wire/encode/events.h"

namespace wf::app {
namespace {

constexpr std::string_view kQueueCarryingTarget = "wrenfold_app::commands";

std::size_t open_in(const core::queue::OpenQueueEntries& entries,
                    const std::vector<Uuid>& accounts) {
    const std::set<Uuid> wanted(accounts.begin(), accounts.end());
    std::size_t n = 0;
    for (const auto& [id, account] : entries) n += wanted.contains(account) ? 1 : 0;
    return n;
}

// Carries the accounts' queues for `limit`; `open` is what they hold now, answered when nothing
// can be carried.
std::size_t carry(const std::vector<Uuid>& accounts, std::size_t open,
                  std::chrono::milliseconds limit, EventSink& events) {
    if (accounts.empty() || open == 0 || limit <= std::chrono::milliseconds::zero()) return open;
    core::queue::QueueCarry c;
    c.database = core::app_database_path();
    c.accounts = accounts;
    c.host_limiter = core::sync::HostLimiter(
        usable_sync_config(sync_config_from(load_settings_json(core::data_dir_path())))
            .max_host_connections);
    c.deadline = std::chrono::steady_clock::now() + limit;
    c.stop = core::runtime::shutdown_token();
    c.on_status = [&events](const std::vector<WorkerStatus>& statuses) {
        events.emit(wire::kBucketStatusEvent, bucket_status_payload(statuses));
    };
    auto left = core::queue::carry_queues(c);
    if (left) return *left;
    log::warn(kQueueCarryingTarget,
              "The operations queue could not be carried: " + left.error().display());
    return open;
}

}  // namespace

core::queue::OpenQueueEntries open_queue_entries_now() {
    auto entries = core::queue::open_queue_entries(core::app_database_path());
    if (entries) return std::move(entries).value();
    log::warn(kQueueCarryingTarget,
              "The operations queue could not be read: " + entries.error().display());
    return {};
}

std::size_t carry_new_queue_entries(const core::queue::OpenQueueEntries& before,
                                    std::chrono::milliseconds limit, EventSink& events) {
    if (app_state().sync_manager()) return 0;
    const core::queue::OpenQueueEntries after = open_queue_entries_now();
    const std::vector<Uuid> accounts = core::queue::accounts_with_new_entries(before, after);
    return carry(accounts, open_in(after, accounts), limit, events);
}

void carry_queues_before_pass(std::optional<Uuid> account, EventSink& events) {
    const auto limit = app_state().queue_carry_limit();
    if (!limit || app_state().sync_manager()) return;
    const core::queue::OpenQueueEntries open = open_queue_entries_now();
    std::set<Uuid> wanted;
    if (account)
        wanted.insert(*account);
    else
        for (const auto& [id, a] : open) wanted.insert(a);
    const std::vector<Uuid> accounts(wanted.begin(), wanted.end());
    const std::size_t left = carry(accounts, open_in(open, accounts), *limit, events);
    if (left > 0)
        log::warn(
            kQueueCarryingTarget,
            fmt("{} queued server operations not carried before the pass; they stay queued", left));
}

}  // namespace wf::app
