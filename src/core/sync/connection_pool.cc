#include "core/sync/connection_pool.h"

#include <algorithm>
#include <iterator>

#include "util/log.h"
#include "util/strings.h"

namespace wf::core::sync {
namespace {
constexpr std::string_view kConnectionPoolTarget = "wrenfold_core::sync::connection_pool";
}

ImapConnectionPool::ImapConnectionPool(ImapConfig config, imap::Credentials credentials,
                                       std::size_t max_size, std::stop_token stop,
                                       imap::ImapTimeouts timeouts,
                                       std::function<SteadyClock::time_point()> now)
    : config_(std::move(config)),
      credentials_(std::move(credentials)),
      max_size_(max_size),
      stop_(std::move(stop)),
      timeouts_(timeouts),
      now_(std::move(now)) {}

Result<imap::ImapClient, CoreError> ImapConnectionPool::take() {
    // Sessions idle too long are logged out after the lock is let go: a goodbye takes a round
    // trip that no other folder task waits for.
    std::vector<Idle> expired;
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        const auto stale = std::stable_partition(idle_.begin(), idle_.end(), [&](const Idle& e) {
            return now - e.returned_at < kPoolMaxIdle;
        });
        std::move(stale, idle_.end(), std::back_inserter(expired));
        idle_.erase(stale, idle_.end());
        if (!idle_.empty()) {
            imap::ImapClient client = std::move(idle_.back().client);
            idle_.pop_back();
            log::debug(kConnectionPoolTarget,
                       fmt("IMAP pool: reusing idle connection (pool size now {})", idle_.size()));
            return client;
        }
    }
    log::debug(kConnectionPoolTarget,
               fmt("IMAP pool: creating new connection to {}:{}", config_.host, config_.port));
    return connect();
}

Result<imap::ImapClient, CoreError> ImapConnectionPool::connect() {
    auto client = imap::imap_connect_login(config_, credentials_, timeouts_, stop_);
    if (!client) return Err{CoreError::from(std::move(client).error())};
    return std::move(client).value();
}

void ImapConnectionPool::give_back(imap::ImapClient client) {
    // A session that broke must not carry another folder pass.
    if (!client.has_session()) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() >= max_size_) {
        log::debug(kConnectionPoolTarget, "IMAP pool: pool full, dropping connection");
        return;
    }
    idle_.push_back(Idle{std::move(client), now_()});
    log::debug(kConnectionPoolTarget,
               fmt("IMAP pool: returning connection (pool size now {})", idle_.size()));
}

std::size_t ImapConnectionPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

ImapCapabilities detect_capabilities(imap::ImapClient& client) {
    auto caps = imap::imap_capabilities(client);
    if (caps) return *caps;
    log::warn(kConnectionPoolTarget,
              fmt("Failed to detect capabilities: {}", caps.error().display()));
    return ImapCapabilities{};
}

}  // namespace wf::core::sync
