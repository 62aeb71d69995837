#include "core/sync/host_limiter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/sync/channels.h"
#include "core/sync/health.h"
#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {
constexpr std::string_view kHostLimiterTarget = "wrenfold_core::sync::host_limiter";
}

// One host's budget: free permits and the callers waiting for one, first come first served.
struct HostPermit::Slot {
    std::mutex mutex;  // guards free, next_ticket and waiting
    std::condition_variable_any changed;
    std::size_t free = 0;
    std::uint64_t next_ticket = 0;
    std::deque<std::uint64_t> waiting;

    void release() {
        std::lock_guard lock(mutex);
        ++free;
        changed.notify_all();
    }
};

struct HostLimiter::State {
    std::size_t max_per_host = 1;
    std::mutex mutex;  // guards hosts
    std::map<std::string, std::shared_ptr<HostPermit::Slot>> hosts;
};

HostPermit::HostPermit(HostPermit&& other) noexcept : slot_(std::move(other.slot_)) {}

HostPermit& HostPermit::operator=(HostPermit&& other) noexcept {
    if (this != &other) {
        if (slot_) slot_->release();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

HostPermit::~HostPermit() {
    if (slot_) slot_->release();
}

HostLimiter::HostLimiter(std::size_t max_per_host) : state_(std::make_shared<State>()) {
    state_->max_per_host = std::max<std::size_t>(max_per_host, 1);
}

std::size_t HostLimiter::max_per_host() const {
    return state_->max_per_host;
}

Result<HostPermit, CoreError> HostLimiter::acquire(const std::string& host, std::stop_token stop,
                                                   std::chrono::milliseconds limit) const {
    std::shared_ptr<HostPermit::Slot> slot;
    {
        std::lock_guard lock(state_->mutex);
        auto& entry = state_->hosts[host];
        if (!entry) {
            entry = std::make_shared<HostPermit::Slot>();
            entry->free = state_->max_per_host;
        }
        slot = entry;
    }
    const auto deadline = SteadyClock::now() + limit;
    std::unique_lock lock(slot->mutex);
    const std::uint64_t ticket = slot->next_ticket++;
    slot->waiting.push_back(ticket);
    const bool granted = wait_until_ready(slot->changed, lock, stop, deadline, [&] {
        return slot->free > 0 && slot->waiting.front() == ticket;
    });
    if (granted) {
        slot->waiting.pop_front();
        --slot->free;
        slot->changed.notify_all();  // the next in line may find a permit too
        return HostPermit(std::move(slot));
    }
    slot->waiting.erase(std::find(slot->waiting.begin(), slot->waiting.end(), ticket));
    slot->changed.notify_all();
    const char* why = stop.stop_requested() ? "Stopped waiting for connection permit to "
                                            : "Timed out waiting for connection permit to ";
    return Err{CoreError::busy(why + host)};
}

std::shared_ptr<HostPermit::Slot> HostLimiter::slot_of(const std::string& host) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->hosts.find(host);
    return it == state_->hosts.end() ? nullptr : it->second;
}

std::size_t HostLimiter::in_use(const std::string& host) const {
    auto slot = slot_of(host);
    if (!slot) return 0;
    std::lock_guard lock(slot->mutex);
    return state_->max_per_host - slot->free;
}

std::size_t HostLimiter::waiting(const std::string& host) const {
    auto slot = slot_of(host);
    if (!slot) return 0;
    std::lock_guard lock(slot->mutex);
    return slot->waiting.size();
}

Result<PermittedSession, CoreError> connect_with_host_permit(const HostLimiter& limiter,
                                                             const ImapConfig& config,
                                                             const imap::Credentials& credentials,
                                                             std::stop_token stop,
                                                             const imap::ImapTimeouts& timeouts) {
    WF_TRY(HostPermit permit, limiter.acquire(config.host, stop));
    auto client = imap::imap_connect_login(config, credentials, timeouts, stop);
    if (!client) return Err{CoreError::from(std::move(client).error())};
    return PermittedSession{std::move(permit), std::move(client).value()};
}

Result<PermittedSession, CoreError> connect_with_retry(
    const HostLimiter& limiter, const ImapConfig& config, const imap::Credentials& credentials,
    std::uint32_t max_attempts, std::stop_token stop, const imap::ImapTimeouts& timeouts) {
    WF_TRY(HostPermit permit, limiter.acquire(config.host, stop));
    std::chrono::seconds delay{1};
    std::optional<imap::ImapError> last;
    for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
        auto client = imap::imap_connect_login(config, credentials, timeouts, stop);
        if (client) {
            if (attempt >= 2)
                log::info(kHostLimiterTarget, fmt("IMAP reconnected to {}:{} after {} attempts",
                                                  config.host, config.port, attempt));
            return PermittedSession{std::move(permit), std::move(client).value()};
        }
        log::warn(kHostLimiterTarget,
                  fmt("IMAP connect attempt {}/{} to {}:{} failed: {}", attempt, max_attempts,
                      config.host, config.port, client.error().display()));
        last = std::move(client).error();
        // A refusal of the credentials or of the account does not pass by itself: asked again,
        // it only counts against the account at providers that lock it after a few.
        if (suspends(classify_net_error(*last))) break;
        if (attempt < max_attempts) {
            // A stop request ends the pause; the next attempt then fails at once.
            if (!sleep_unless_stopped(delay, stop)) break;
            delay = std::min(delay * 2, std::chrono::seconds(60));
        }
    }
    if (!last) return Err{CoreError::not_running("connect failed")};
    return Err{CoreError::from(std::move(*last))};
}

}  // namespace wf::core::sync
