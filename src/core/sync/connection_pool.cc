#include "core/sync/connection_pool.h"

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
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        std::erase_if(idle_, [&](const Idle& e) { return now - e.returned_at >= kPoolMaxIdle; });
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
